// A kernel-driver model in front of another one that passes every call
// through, except one request code, which it never answers: the call stays in
// the kernel driver as a hung request would, and the driver's thread that made
// it waits. For trying what a host does when the driver stops answering.
#pragma once

#include <cstdint>

#include "device_port.h"
#include "win32.h"

namespace session {

class HeldRequest final : public IKernelDriverModel {
public:
    // Holds the `code` requests from the `from`-th one on (1: the first).
    HeldRequest(IKernelDriverModel& inner, uint32_t code, uint32_t from);
    ~HeldRequest();
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;

    HANDLE Open(LPCWSTR path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override;
    BOOL Control(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                 LPDWORD bytesReturned, LPOVERLAPPED overlapped) override;
    BOOL Close(HANDLE device) override;

private:
    IKernelDriverModel& m_inner;
    uint32_t m_code;
    uint32_t m_from;
    HANDLE m_never = nullptr;  // set only when the model goes, so that the held calls end
    CRITICAL_SECTION m_cs;
    uint32_t m_seen = 0;
};

// The code of the request named `name` ("IOCTL_STOP_STREAM"); 0 when the
// catalogue has no such request.
uint32_t RequestCodeByName(const char* name);

}  // namespace session
