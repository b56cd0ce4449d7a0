/*
 * Forwards every call to another kernel-driver model, except a main start-stream request that
 * carries a period event. For that request it stores the driver's event in m_target and sends the
 * inner model the relay's own proxy event instead. A time-critical thread waits on the proxy and a
 * quit event. Each time the proxy is set, it writes a QueryPerformanceCounter stamp into a 16-slot
 * ring, raises the passed count and then sets the stored driver event. A main stop-stream clears
 * m_target after the inner call, so later proxy signals wake nobody. The destructor sets the quit
 * event and joins the thread before it closes the handles.
 */
#include "period_event_relay.h"

#include <cstring>

#include "device/ioctl.h"
#include "device/records.h"

namespace session {

PeriodEventRelay::PeriodEventRelay(IKernelDriverModel& inner) : m_inner(inner) {
    // The proxy is auto-reset, so each set by the inner model wakes the relay once. The quit event
    // is manual-reset, so it stays set until the thread has seen it.
    m_proxy = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The thread is made only when both events exist. With m_thread null, Control passes every
    // start through unchanged.
    if (m_proxy != nullptr && m_quit != nullptr) m_thread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
}

PeriodEventRelay::~PeriodEventRelay() {
    if (m_thread != nullptr) {
        SetEvent(m_quit);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    if (m_quit != nullptr) CloseHandle(m_quit);
    if (m_proxy != nullptr) CloseHandle(m_proxy);
}

HANDLE PeriodEventRelay::Open(LPCWSTR path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) {
    return m_inner.Open(path, access, shareMode, creation, flags);
}

BOOL PeriodEventRelay::Close(HANDLE device) { return m_inner.Close(device); }

BOOL PeriodEventRelay::Control(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                               DWORD outSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    if (code == IOCTL_STOP_STREAM && inBuffer != nullptr && inSize == sizeof(STOP_STREAM_REQ)) {
        // The driver's event may be closed once its stream is stopped.
        STOP_STREAM_REQ request;
        std::memcpy(&request, inBuffer, sizeof request);
        const BOOL result =
            m_inner.Control(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, overlapped);
        // Only a main stop drops the target, and only after the inner call has returned; a
        // non-main stop leaves it in place.
        if (request.bMain != 0) m_target.store(nullptr, std::memory_order_release);
        return result;
    }
    // Only synchronous start requests whose input and output are both exactly one START_STREAM_REQ
    // are rewritten; any other call goes through as given.
    if (code != IOCTL_START_STREAM || m_thread == nullptr || inBuffer == nullptr ||
        inSize != sizeof(START_STREAM_REQ) || outSize != sizeof(START_STREAM_REQ) || overlapped != nullptr)
        return m_inner.Control(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, overlapped);
    START_STREAM_REQ request;
    std::memcpy(&request, inBuffer, sizeof request);
    if (request.bMain == 0 || request.hPeriodEvent == 0)
        return m_inner.Control(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, overlapped);
    // The answer of a start is not read, so our copy may serve as both buffers.
    m_target.store(WireToHandle(request.hPeriodEvent), std::memory_order_release);
    request.hPeriodEvent = HandleToWire(m_proxy);
    return m_inner.Control(device, code, &request, sizeof request, &request, sizeof request, bytesReturned, nullptr);
}

// The ring has no order, so all 16 slots are scanned; a zero slot has never been written. Example:
// slots hold 100, 250 and 400, and ticks is 300; the result is 250.
int64_t PeriodEventRelay::LatestSetAtOrBefore(int64_t ticks) const {
    int64_t best = 0;
    for (const auto& stamp : m_stamps) {
        const int64_t t = stamp.load(std::memory_order_acquire);
        if (t != 0 && t <= ticks && t > best) best = t;
    }
    return best;
}

DWORD WINAPI PeriodEventRelay::ThreadProc(LPVOID param) {
    static_cast<PeriodEventRelay*>(param)->Run();
    return 0;
}

void PeriodEventRelay::Run() {
    // As urgent as the driver's own streaming thread, so that the hop costs as
    // little as the system allows.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    const HANDLE waits[2] = {m_quit, m_proxy};
    for (;;) {
        const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        // Any result other than the proxy's index ends the thread, whether the quit event is set
        // or the wait fails.
        if (which != WAIT_OBJECT_0 + 1) break;
        const HANDLE target = m_target.load(std::memory_order_acquire);
        if (target == nullptr) continue;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        const uint64_t n = m_passed.load(std::memory_order_relaxed);
        // The stamp goes into slot n % 16 before the count is published. After 20 events, slots
        // 0..15 hold events 16..19 and 4..15.
        m_stamps[n % kStamps].store(now.QuadPart, std::memory_order_release);
        m_passed.store(n + 1, std::memory_order_release);
        SetEvent(target);
    }
}

}  // namespace session
