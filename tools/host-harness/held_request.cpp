/*
 * Wraps another kernel-driver model and passes its calls through, except one request code. From a
 * chosen count on, requests with that code block on an event that is set only in the destructor,
 * and then fail with ERROR_OPERATION_ABORTED. RequestCodeByName looks up a catalogue name to get
 * the code the wrapper is built with.
 */
#include "held_request.h"

#include <cstring>

#include "device/ioctl.h"

namespace session {

HeldRequest::HeldRequest(IKernelDriverModel& inner, uint32_t code, uint32_t from)
    : m_inner(inner), m_code(code), m_from(from < 1 ? 1 : from) {
    // Manual-reset and unset while the model lives, so every held call waits; the destructor sets
    // it once and all of them return together.
    m_never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    InitializeCriticalSection(&m_cs);
}

HeldRequest::~HeldRequest() {
    if (m_never != nullptr) {
        SetEvent(m_never);
        CloseHandle(m_never);
    }
    DeleteCriticalSection(&m_cs);
}

HANDLE HeldRequest::Open(LPCWSTR path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) {
    return m_inner.Open(path, access, shareMode, creation, flags);
}

BOOL HeldRequest::Close(HANDLE device) { return m_inner.Close(device); }

BOOL HeldRequest::Control(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                          LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    bool hold = false;
    if (code == m_code) {
        EnterCriticalSection(&m_cs);
        // Counted under the lock, so concurrent calls get distinct numbers: with `from` 3 the
        // first two pass and the third and later are held.
        hold = ++m_seen >= m_from;
        LeaveCriticalSection(&m_cs);
    }
    // If the event could not be created, matching calls pass through.
    if (hold && m_never != nullptr) {
        WaitForSingleObject(m_never, INFINITE);
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    return m_inner.Control(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, overlapped);
}

uint32_t RequestCodeByName(const char* name) {
    if (name == nullptr) return 0;
    for (const device::RequestInfo& info : device::kRequestCatalogue)
        if (std::strcmp(info.name, name) == 0) return info.code;
    return 0;
}

}  // namespace session
