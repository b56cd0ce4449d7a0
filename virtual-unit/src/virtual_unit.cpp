// The kernel driver's three entry points: open, control, close.
#include "virtual_unit/virtual_unit.h"

#include <cstring>

#include "device/identity.h"
#include "device/ioctl.h"
#include "model_state.h"

namespace vu {

namespace {

// The unit number (1..8) a device path names, or 0. The object manager compares
// names without regard to case, so the unit does too.
int UnitOfPath(LPCWSTR path) {
    if (path == nullptr) return 0;
    wchar_t prefix[32] = L"\\\\.\\";
    size_t n = 4;
    for (const wchar_t* b = device::kDeviceBaseNameW; *b != L'\0' && n + 3 < 32; ++b) prefix[n++] = *b;
    prefix[n++] = L'0';
    prefix[n++] = L'0';
    prefix[n] = L'\0';
    auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    for (size_t i = 0; i < n; ++i)
        if (path[i] == L'\0' || lower(path[i]) != lower(prefix[i])) return 0;
    const wchar_t digit = path[n];
    if (digit < L'1' || digit > L'0' + kMaxUnits || path[n + 1] != L'\0') return 0;
    return static_cast<int>(digit - L'0');
}

}  // namespace

// The log is sized to kLogCapacity entries up front, and every unit starts absent, so Open answers
// ERROR_FILE_NOT_FOUND for all paths until Configure marks units present.
VirtualUnit::Model::Model() {
    InitializeCriticalSection(&cs);
    log.resize(kLogCapacity);
    for (UnitState& u : units) u.config.present = false;
}

VirtualUnit::Model::~Model() {
    // Held requests end before the model does; their senders still log them.
    for (bool waiting = true; waiting;) {
        {
            Lock lock(cs);
            // Each pass aborts whatever is held and then checks whether any sender in Control has
            // yet removed its own record. The one-millisecond sleep happens outside the lock so
            // those senders can take it, log their entry and erase themselves.
            ReleaseHeld(0, ERROR_OPERATION_ABORTED);
            waiting = !held.empty();
        }
        if (waiting) Sleep(1);
    }
    // The clock thread stops only after the held list is empty.
    StopClockThread();
    // Handles still open belong to a process that broke the port's rule; their
    // mappings are not completed, only the handle events go.
    for (auto& entry : handles) CloseHandle(entry.second->token);
    handles.clear();
    DeleteCriticalSection(&cs);
}

VirtualUnit::VirtualUnit() : m_model(std::make_unique<Model>()) {}

// This delegates first so the model and its lock exist before Configure touches them.
VirtualUnit::VirtualUnit(const UnitSet& units) : VirtualUnit() { Configure(units); }

VirtualUnit::~VirtualUnit() = default;

// The log entry records the raw arguments before any check. A path that names no unit is logged
// with unit 0, and the handle stays INVALID_HANDLE_VALUE unless a handle is made.
HANDLE VirtualUnit::Open(LPCWSTR path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) {
    Model& m = *m_model;
    LogEntry entry;
    entry.kind = LogKind::Open;
    entry.words[0] = access;
    entry.words[1] = shareMode;
    entry.words[2] = creation;
    entry.words[3] = flags;
    entry.threadId = GetCurrentThreadId();
    entry.unit = UnitOfPath(path);
    entry.handle = INVALID_HANDLE_VALUE;

    DWORD error = 0;
    {
        Lock lock(m.cs);
        UnitState* u = m.Unit(entry.unit);
        // The order of the checks decides which error wins. For example, a read-only open with a
        // nonzero share mode of an existing unit reports ERROR_ACCESS_DENIED, not a sharing
        // violation.
        if (u == nullptr || !u->config.present) {
            error = ERROR_FILE_NOT_FOUND;
        } else if (creation != OPEN_EXISTING) {
            error = ERROR_INVALID_PARAMETER;
        } else if ((access & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE)) {
            error = ERROR_ACCESS_DENIED;
        } else if (shareMode != 0) {
            // The device object is opened without sharing; the unit still lets
            // several such handles coexist, as the senders rely on.
            error = ERROR_SHARING_VIOLATION;
        } else {
            // A fresh event stands for the handle: its value is unique in the
            // process for as long as the handle is open.
            HANDLE token = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (token == nullptr) {
                error = ERROR_NOT_ENOUGH_MEMORY;
            } else {
                auto h = std::make_unique<HandleState>();
                h->token = token;
                h->unit = entry.unit;
                // The unit's generation is captured at open, and Control asks Alive about this
                // handle before serving any request on it.
                h->generation = u->generation;
                h->overlappedIo = (flags & FILE_FLAG_OVERLAPPED) != 0;
                // Handles are keyed by the event's value, which is exactly what Control and Close
                // receive back from the caller.
                m.handles[token] = std::move(h);
                entry.handle = token;
            }
        }
        entry.result = error == 0;
        entry.error = error;
        // Appending while still holding the lock keeps the log in the same order as the state
        // changes.
        m.Append(entry);
    }
    // The last error is set even on success, where it becomes 0.
    SetLastError(error);
    return error == 0 ? entry.handle : INVALID_HANDLE_VALUE;
}

BOOL VirtualUnit::Control(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                          LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    Model& m = *m_model;
    LogEntry entry;
    entry.kind = LogKind::Request;
    entry.handle = device;
    entry.code = code;
    entry.inSize = inSize;
    entry.outSize = outSize;
    entry.threadId = GetCurrentThreadId();
    // At most sizeof words bytes of input are copied into the log, and this happens before any
    // validation, so rejected requests still show their first bytes.
    if (inBuffer != nullptr && inSize > 0)
        std::memcpy(entry.words, inBuffer, inSize < sizeof entry.words ? inSize : sizeof entry.words);

    DWORD error = 0;
    DWORD answered = 0;
    HeldCall* call = nullptr;
    {
        Lock lock(m.cs);
        auto it = m.handles.find(device);
        // The code is looked up before the handle is checked, but a bad handle still outranks an
        // unknown code in the error chosen below.
        const device::RequestInfo* info = device::FindRequest(code);
        if (device == nullptr || device == INVALID_HANDLE_VALUE || it == m.handles.end()) {
            error = ERROR_INVALID_HANDLE;
        } else {
            HandleState& h = *it->second;
            UnitState& u = m.units[h.unit - 1];
            entry.unit = h.unit;
            if (!m.Alive(h)) {
                error = ERROR_DEVICE_NOT_CONNECTED;
            } else if (info == nullptr) {
                error = ERROR_INVALID_FUNCTION;
            } else if (code == u.config.holdCode && ++u.holdSeen >= u.config.holdFrom) {
                HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                if (release == nullptr) {
                    error = ERROR_NOT_ENOUGH_MEMORY;
                } else {
                    m.held.push_back(std::make_unique<HeldCall>());
                    call = m.held.back().get();
                    call->unit = h.unit;
                    call->release = release;
                }
            } else if (overlapped == nullptr && bytesReturned == nullptr) {
                // Windows needs the byte count of a synchronous request.
                error = ERROR_INVALID_PARAMETER;
            } else if (code == IOCTL_MAP_BUFFER) {
                // MapBuffer may return ERROR_IO_PENDING. Its overlapped record is then left to the
                // mapping's own completion rather than the immediate completion below.
                error = m.MapBuffer(h, u, inBuffer, inSize, outBuffer, outSize, overlapped);
            } else if (code == IOCTL_RELEASE_BUFFER) {
                if (inSize != 0 || outSize != 0) error = ERROR_INVALID_PARAMETER;
                Fault::Word unused[1];
                uint32_t unusedCount = 0;
                // A capacity of 0 means no fault overwrite words can be returned for a release,
                // which carries no buffers.
                if (error == 0) error = m.CheckFaults(code, h.unit, unused, &unusedCount, 0);
                if (error == 0) error = m.ReleaseBuffer(h, u);
            } else {
                const uint32_t size = info->size;
                alignas(8) uint8_t buffer[sizeof(UNIT_ID)];
                static_assert(sizeof(UNIT_ID) >= sizeof(DRV_SETTINGS_BUFFER));
                if (inBuffer == nullptr || outBuffer == nullptr) {
                    error = ERROR_INVALID_PARAMETER;
                } else if (inSize < size || outSize < size) {
                    // Buffers must match the request's size exactly. With a size of 24, an input
                    // of 16 gives ERROR_INSUFFICIENT_BUFFER and an input of 32 gives
                    // ERROR_INVALID_PARAMETER.
                    error = ERROR_INSUFFICIENT_BUFFER;
                } else if (inSize != size || outSize != size || size > sizeof buffer) {
                    error = ERROR_INVALID_PARAMETER;
                } else {
                    std::memcpy(buffer, inBuffer, size);
                    if (!ReservedBytesAreZero(code, buffer)) error = ERROR_INVALID_PARAMETER;
                }
                Fault::Word words[16];
                uint32_t wordCount = 0;
                // Fault words are gathered before Answer runs but applied after it, so they
                // overwrite what the unit would have answered.
                if (error == 0) error = m.CheckFaults(code, h.unit, words, &wordCount, 16);
                if (error == 0) error = m.Answer(h, u, code, buffer);
                if (error == 0) {
                    // offset <= size is tested first so that size - offset cannot wrap. With a
                    // size of 16, a word at offset 12 fits and one at offset 13 is dropped.
                    for (uint32_t i = 0; i < wordCount; ++i)
                        if (words[i].offset <= size && size - words[i].offset >= 4)
                            std::memcpy(buffer + words[i].offset, &words[i].value, 4);
                    // outBuffer is written only on success, and on any failure it is left
                    // untouched.
                    std::memcpy(outBuffer, buffer, size);
                    answered = size;
                }
            }
        }
        // Held calls and pending mappings skip this step; a held call's result is decided later by
        // whoever releases it.
        if (error == 0 && call == nullptr && overlapped != nullptr && code != IOCTL_MAP_BUFFER) {
            // A request sent with a record completes at once, as the I/O manager
            // reports a synchronous completion: status, count, event.
            overlapped->Internal = 0;
            overlapped->InternalHigh = answered;
            if (overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
        }
        // A held call is logged only once it is released, so its entry appears at release time
        // with that error.
        if (call == nullptr) {
            entry.result = error == 0;
            entry.error = error;
            m.Append(entry);
        }
    }
    if (call != nullptr) {
        // Outside the lock: the unit goes on streaming and answering the rest.
        WaitForSingleObject(call->release, INFINITE);
        Lock lock(m.cs);
        // A held request always fails with the error its releaser stored, and answered stays 0.
        error = call->error;
        CloseHandle(call->release);
        // Erasing the record destroys it. The model's destructor is waiting for exactly this to
        // empty the held list.
        for (auto it = m.held.begin(); it != m.held.end(); ++it) {
            if (it->get() != call) continue;
            m.held.erase(it);
            break;
        }
        entry.result = FALSE;
        entry.error = error;
        m.Append(entry);
    }
    // The count is written as 0 on ordinary failures but left alone for a pending request.
    if (bytesReturned != nullptr && error != ERROR_IO_PENDING) *bytesReturned = answered;
    // Unlike Open, a successful request leaves the thread's last error as it was.
    if (error != 0) SetLastError(error);
    return error == 0;
}

BOOL VirtualUnit::Close(HANDLE device) {
    Model& m = *m_model;
    LogEntry entry;
    entry.kind = LogKind::Close;
    entry.handle = device;
    entry.threadId = GetCurrentThreadId();
    DWORD error = 0;
    {
        Lock lock(m.cs);
        auto it = m.handles.find(device);
        if (device == nullptr || device == INVALID_HANDLE_VALUE || it == m.handles.end()) {
            error = ERROR_INVALID_HANDLE;
        } else {
            HandleState& h = *it->second;
            UnitState& u = m.units[h.unit - 1];
            entry.unit = h.unit;
            // The stream stops touching the ring before its mapping completes,
            // since the process may free the block as soon as it sees the event.
            if (u.stream.owner == &h) m.EndStream(u, false);
            // A pending mapping is completed here, after the stream has stopped using the ring.
            if (h.mapping.pending) m.CompleteMapping(h);
            CloseHandle(h.token);
            // The entry is removed at once because the event's value may be reused by a later
            // CreateEventW, and a stale entry would then match the new handle.
            m.handles.erase(it);
        }
        entry.result = error == 0;
        entry.error = error;
        m.Append(entry);
    }
    if (error != 0) SetLastError(error);
    return error == 0;
}

}  // namespace vu
