// Sleeping to a deadline with sub-millisecond resolution while staying wakeable.
//
// Linux: a long sleep waits on the wake event until shortly before the deadline,
// so that a stop ends it at once, and the last stretch is an absolute
// clock_nanosleep. Windows: a high-resolution waitable timer, waited on together
// with the wake event; where there is none, event waits on a 1 ms timer tick and
// a spin that gives way to other threads for the last stretch.
#include "clock_wait.h"

#include <chrono>

#ifndef _WIN32
#include <cerrno>
#include <ctime>
#endif

namespace vu {

namespace {

constexpr int64_t kNsPerMs = 1000000;
// How long before the deadline an event wait with a millisecond time-out ends:
// such a wait may overrun by up to a millisecond (more on Windows without a
// fine timer period).
constexpr int64_t kCoarseMarginNs = 2 * kNsPerMs;

#ifdef _WIN32
// Not named by every toolchain's headers; Windows 10 1803 and later know it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#endif

// Waits on `wake` for the whole milliseconds that end kCoarseMarginNs before
// `dueNs`; true when woken. Nothing to wait when the deadline is near.
bool CoarseWait(HANDLE wake, int64_t dueNs) {
    const int64_t ahead = dueNs - SteadyNowNs();
    if (ahead <= kCoarseMarginNs + kNsPerMs) return false;
    const int64_t ms = (ahead - kCoarseMarginNs) / kNsPerMs;
    const DWORD wait = ms > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<DWORD>(ms);
    return WaitForSingleObject(wake, wait) == WAIT_OBJECT_0;
}

}  // namespace

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

#ifdef _WIN32

DeadlineWait::DeadlineWait(HANDLE wake) : m_wake(wake) {
    m_timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    m_highResolution = m_timer != nullptr;
    // Without a fine timer, waits end on the system's timer tick: make it 1 ms.
    if (!m_highResolution) timeBeginPeriod(1);
}

DeadlineWait::~DeadlineWait() {
    if (m_timer != nullptr) CloseHandle(m_timer);
    if (!m_highResolution) timeEndPeriod(1);
}

void DeadlineWait::Until(int64_t dueNs) {
    for (;;) {
        const int64_t ahead = dueNs - SteadyNowNs();
        if (ahead <= 0) return;
        if (m_highResolution) {
            // The timer and the wake event in one wait: no coarse stretch needed.
            LARGE_INTEGER due;
            due.QuadPart = -((ahead + 99) / 100);  // relative, in 100 ns units
            if (SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE)) {
                HANDLE objects[2] = {m_wake, m_timer};
                const DWORD woke = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
                if (woke == WAIT_OBJECT_0) {
                    CancelWaitableTimer(m_timer);
                    return;
                }
                if (woke == WAIT_OBJECT_0 + 1) continue;  // a timer may end a hair early: look again
            }
            m_highResolution = false;  // the timer failed: fall back for good
            timeBeginPeriod(1);
            continue;
        }
        // The finest wait left ends on the 1 ms tick: wait on the event while
        // that cannot overrun the deadline, then spin, giving way to other
        // threads, for the last stretch.
        if (ahead > kCoarseMarginNs + kNsPerMs) {
            if (CoarseWait(m_wake, dueNs)) return;
        } else {
            if (WaitForSingleObject(m_wake, 0) == WAIT_OBJECT_0) return;
            SwitchToThread();
        }
    }
}

#else

DeadlineWait::DeadlineWait(HANDLE wake) : m_wake(wake) {}

DeadlineWait::~DeadlineWait() = default;

void DeadlineWait::Until(int64_t dueNs) {
    if (CoarseWait(m_wake, dueNs)) return;
    // The steady clock is CLOCK_MONOTONIC in glibc's C++ library; converting
    // through the two readings keeps this right even where it is not (read in
    // this order, the sleep can only end late, never early).
    const int64_t ahead = dueNs - SteadyNowNs();
    if (ahead <= 0) return;
    timespec monotonic;
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const int64_t until = static_cast<int64_t>(monotonic.tv_sec) * 1000000000 + monotonic.tv_nsec + ahead;
    timespec deadline;
    deadline.tv_sec = static_cast<time_t>(until / 1000000000);
    deadline.tv_nsec = static_cast<long>(until % 1000000000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

#endif

void DeadlineWait::UntilWoken() { WaitForSingleObject(m_wake, INFINITE); }

}  // namespace vu
