/*
 * Holds a zero CPU wake-latency request by keeping the device file open after writing to it; on
 * Windows, Hold always fails with a fixed reason.
 */
#include "cpu_latency_request.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace session {

bool CpuLatencyRequest::Hold(const char* device) {
    Release();
#ifdef _WIN32
    (void)device;
    m_refusal = "no per-process request on Windows (the power plan decides)";
    return false;
#else
    const int fd = open(device, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        m_refusal = std::string(device) + ": " + std::strerror(errno);
        return false;
    }
    // The device takes the latency in microseconds as a binary 32-bit value.
    const int32_t zero = 0;
    // Any failure closes the file at once, so Held stays false and Refusal names the device and
    // the error.
    const ssize_t written = write(fd, &zero, sizeof zero);
    if (written != static_cast<ssize_t>(sizeof zero)) {
        m_refusal = std::string(device) + ": " + (written < 0 ? std::strerror(errno) : "short write");
        close(fd);
        return false;
    }
    m_fd = fd;
    m_refusal.clear();
    return true;
#endif
}

void CpuLatencyRequest::Release() {
#ifndef _WIN32
    if (m_fd >= 0) close(m_fd);
#endif
    // Refusal is left unchanged, so it still describes the last Hold.
    m_fd = -1;
}

}  // namespace session
