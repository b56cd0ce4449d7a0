// Where mxsession writes: the console, and the report file when one is asked
// for, which gets the same text (the live progress line aside) and the error
// lines too, so that the file a user sends holds everything they saw.
#pragma once

#include <cstdio>
#include <string>

namespace session {

class Output {
public:
    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Creates the report file; false with a reason when it cannot be written.
    bool OpenFile(const std::string& path, std::string* error);
    const std::string& Path() const { return m_path; }

    // Runs `print` for the console's standard output and for the file.
    template <class Print>
    void Both(Print print) {
        print(stdout);
        if (m_file != nullptr) print(m_file);
    }
    // printf-style text to both.
    void Text(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
    // "mxsession: " and the text, to standard error and the file.
    void Error(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
    void Flush();
    // Flushes and closes the file (also done by the destructor).
    void Close();

private:
    std::FILE* m_file = nullptr;
    std::string m_path;
};

}  // namespace session
