/*
 * Runs a thread at time-critical priority that sleeps to absolute deadlines one interval apart and
 * records how late it woke for each. The records go into a buffer sized at Start, and wakes beyond
 * its end are still counted. Start launches the thread through ThreadProc into Run; Stop raises
 * the quit flag, joins the thread and trims the buffer to the wakes actually written. The free
 * functions turn a wake list into a summary, into a list of stall spans, and into a test of
 * whether a time window overlaps those spans.
 */
#include "stall_probe.h"

#include <algorithm>
#include <chrono>

#ifndef _WIN32
#include <sched.h>
#include <time.h>
#endif

namespace session {

// Measured from steady_clock's epoch, so the values are only comparable with one another within a
// run.
int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

#ifdef _WIN32
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Windows has no absolute sleep on the steady clock: a waitable timer is set
// to what is left until the deadline, which keeps the deadlines absolute.
class DeadlineSleeper {
public:
    // Asks for a high-resolution timer first and falls back to an ordinary one where the system
    // refuses the flag. With neither timer, Until sleeps with Sleep.
    DeadlineSleeper() {
        m_timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (m_timer == nullptr) m_timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    }
    ~DeadlineSleeper() {
        if (m_timer != nullptr) CloseHandle(m_timer);
    }
    // A deadline that has already passed returns at once, so a late wake goes straight on to the
    // next deadline.
    void Until(int64_t deadlineNs) {
        const int64_t left = deadlineNs - SteadyNs();
        if (left <= 0) return;
        LARGE_INTEGER due;
        // A negative due time is relative in SetWaitableTimer. It is at least one 100 ns unit, so
        // a remainder under 100 ns still gives a relative wait.
        due.QuadPart = -std::max<int64_t>(left / 100, 1);  // relative, in 100 ns
        if (m_timer != nullptr && SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(m_timer, INFINITE);
        } else {
            Sleep(static_cast<DWORD>(left / 1000000));
        }
    }

private:
    HANDLE m_timer = nullptr;
};
#else
class DeadlineSleeper {
public:
    // steady_clock is CLOCK_MONOTONIC here.
    void Until(int64_t deadlineNs) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
        ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
        // clock_nanosleep returns nonzero when interrupted. With TIMER_ABSTIME, each retry sleeps
        // to the same deadline rather than starting a fresh span.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
    }
};
#endif

// Reads back the priority actually in force rather than trusting the request. Elsewhere, only the
// SCHED_FIFO policy counts as time-critical.
bool RunsTimeCritical() {
#ifdef _WIN32
    return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_TIME_CRITICAL;
#else
    return sched_getscheduler(0) == SCHED_FIFO;
#endif
}

}  // namespace

// Splits the period into the fewest equal parts no longer than kLongestProbeIntervalNs. A
// 2,666,666 ns period needs 3 parts of 888,888 ns. A period of a millisecond or less is used as it
// is. Zero or negative gives 0, which Start refuses.
int64_t ProbeInterval(int64_t periodNs) {
    if (periodNs <= 0) return 0;
    const int64_t parts = (periodNs + kLongestProbeIntervalNs - 1) / kLongestProbeIntervalNs;
    return periodNs / parts;
}

// Calls Stop first, so a second Start ends the earlier thread before the buffer and counters are
// reset. The buffer is sized here, so the thread itself never allocates.
bool StallProbe::Start(int64_t intervalNs, size_t capacity) {
    Stop();
    if (intervalNs <= 0) return false;
    m_periodNs = intervalNs;
    m_wakes.assign(capacity, ProbeWake{});
    m_count.store(0);
    m_quit.store(false);
    m_timeCritical.store(false);
    m_thread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
    return m_thread != nullptr;
}

void StallProbe::Stop() {
    if (m_thread == nullptr) return;
    m_quit.store(true, std::memory_order_release);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
    // Keeps only the filled slots: with 10 slots, 4 wakes keep 4 and 500 wakes keep all 10.
    m_wakes.resize(std::min(m_wakes.size(), m_count.load(std::memory_order_acquire)));
}

DWORD WINAPI StallProbe::ThreadProc(LPVOID param) {
    static_cast<StallProbe*>(param)->Run();
    return 0;
}

void StallProbe::Run() {
    // The priority the driver gives its streaming thread.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    // Stored for TimeCritical once the thread knows its real priority.
    m_timeCritical.store(RunsTimeCritical(), std::memory_order_release);
    DeadlineSleeper sleeper;
    const int64_t origin = SteadyNs();
    // n counts deadlines from origin; the first deadline is one interval after origin.
    uint64_t n = 1;
    size_t count = 0;
    while (!m_quit.load(std::memory_order_acquire)) {
        const int64_t deadline = origin + static_cast<int64_t>(n) * m_periodNs;
        sleeper.Until(deadline);
        const int64_t now = SteadyNs();
        if (count < m_wakes.size()) m_wakes[count] = ProbeWake{deadline, now - deadline};
        // The count keeps going past the buffer's end. Stop uses it to tell filled slots from
        // empty ones, and it also counts wakes that had no slot.
        m_count.store(++count, std::memory_order_release);
        // A stall that swallowed several deadlines is one late wake; the next
        // deadline is the first one still ahead.
        const uint64_t passed = static_cast<uint64_t>((now - origin) / m_periodNs);
        // With a 1 ms interval, a wake for the 3 ms deadline that runs at 7.4 ms gives passed 7
        // and n 8. The next deadline is then 8 ms, and the deadlines at 4 to 7 ms leave no wakes.
        // An on-time wake gives n + 1.
        n = std::max(n + 1, passed + 1);
    }
}

// Wakes at least stallNs late count as stalls, and only those add to stalledNs and longestNs.
// stallsOver1ms needs more than 1,000,000 ns. Every wake's lateness goes into the distribution.
ProbeSummary SummariseProbe(const std::vector<ProbeWake>& wakes, int64_t intervalNs, int64_t stallNs) {
    ProbeSummary s;
    s.intervalNs = intervalNs;
    s.stallNs = stallNs;
    s.wakes = wakes.size();
    std::vector<int64_t> late;
    late.reserve(wakes.size());
    for (const ProbeWake& w : wakes) {
        late.push_back(w.lateNs);
        if (w.lateNs < stallNs) continue;
        ++s.stalls;
        if (w.lateNs > 1000000) ++s.stallsOver1ms;
        s.stalledNs += w.lateNs;
        s.longestNs = std::max(s.longestNs, w.lateNs);
    }
    // Runs from the first deadline to the time the last wake actually ran, which is its deadline
    // plus its lateness. An empty list leaves 0.
    if (!wakes.empty())
        s.seconds = static_cast<double>(wakes.back().deadlineNs + wakes.back().lateNs - wakes.front().deadlineNs) / 1e9;
    s.lateNs = Summarise(std::move(late));
    return s;
}

// Makes one span per wake at least stallNs late, from its deadline to when it ran, in the order of
// the wake list.
std::vector<StallSpan> StallSpans(const std::vector<ProbeWake>& wakes, int64_t stallNs) {
    std::vector<StallSpan> spans;
    for (const ProbeWake& w : wakes)
        if (w.lateNs >= stallNs) spans.push_back(StallSpan{w.deadlineNs, w.deadlineNs + w.lateNs});
    return spans;
}

// The binary search needs the spans ordered by their ends. The bounds are inclusive, so spans
// touching the window's edges count. With spans [10,20] and [40,55], the window [25,45] finds
// [40,55], and 40 <= 45 gives true. The window [21,30] finds the same span, but 40 > 30 gives
// false.
bool AnyStallIn(const std::vector<StallSpan>& spans, int64_t beginNs, int64_t endNs) {
    // The first span that ends at or after beginNs; spans do not overlap each other.
    auto it = std::lower_bound(spans.begin(), spans.end(), beginNs,
                               [](const StallSpan& s, int64_t t) { return s.endNs < t; });
    return it != spans.end() && it->beginNs <= endNs;
}

}  // namespace session
