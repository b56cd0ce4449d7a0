/*
 * Mirrors what the program prints into an optional report file. Text goes to standard output and
 * the file, and Error adds the "mxsession: " prefix and goes to standard error and the file. Only
 * the console gets output until OpenFile succeeds, and again after Close.
 */
#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace session {

Output::~Output() { Close(); }

bool Output::OpenFile(const std::string& path, std::string* error) {
    // Closing first means a second OpenFile call does not leave the earlier file open.
    Close();
    m_file = std::fopen(path.c_str(), "w");
    if (m_file == nullptr) {
        if (error != nullptr) *error = std::string("cannot create the file (") + std::strerror(errno) + ")";
        return false;
    }
    m_path = path;
    return true;
}

void Output::Text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (m_file != nullptr) {
        va_list copy;
        // A va_list can be walked only once, so the file gets a copy and standard output gets the
        // original.
        va_copy(copy, args);
        std::vfprintf(m_file, format, copy);
        va_end(copy);
    }
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void Output::Error(const char* format, ...) {
    // What came before on standard output goes first, as a console shows it.
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    if (m_file != nullptr) {
        va_list copy;
        va_copy(copy, args);
        std::fputs("mxsession: ", m_file);
        std::vfprintf(m_file, format, copy);
        std::fputc('\n', m_file);
        va_end(copy);
    }
    std::fputs("mxsession: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::fflush(stderr);
}

void Output::Flush() {
    std::fflush(stdout);
    if (m_file != nullptr) std::fflush(m_file);
}

void Output::Close() {
    std::fflush(stdout);
    if (m_file != nullptr) std::fclose(m_file);
    m_file = nullptr;
}

}  // namespace session
