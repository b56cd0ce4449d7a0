/*
 * Measures how late the machine lets time-critical threads wake. Start makes one thread per usable
 * CPU, pinned to it. Each thread sleeps to absolute deadlines spaced one interval apart from a
 * shared origin and stores how late it woke into a buffer allocated beforehand. Stop raises the
 * quit flag, joins each thread and trims its lane to the wakes actually recorded. SummariseProbe,
 * StallSpans and AnyStallIn then turn the wakes at least stallNs late into counts, merged time
 * spans, and an overlap test for a given interval. All times are on SteadyNs's clock.
 */
#include "stall_probe.h"

#include <algorithm>
#include <chrono>

#ifdef _WIN32
#include <mmsystem.h>  // after <windows.h>: the system's timer period
#else
#include <sched.h>
#include <time.h>
#endif

namespace session {

// The common timebase of the probe's deadlines, the host's period records and the stall spans.
int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

#ifdef _WIN32
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
// Defined where the headers lack it, so the high-resolution timer can still be requested.
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// Windows has no absolute sleep on the steady clock: a waitable timer is set
// to what is left until the deadline, which keeps the deadlines absolute.
class DeadlineSleeper {
public:
    // Falls back to a plain waitable timer; if neither can be made, Until uses Sleep.
    DeadlineSleeper() {
        m_timer = CreateHighResolutionTimer();
        if (m_timer == nullptr) m_timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    }
    static HANDLE CreateHighResolutionTimer() {
        return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    }
    ~DeadlineSleeper() {
        if (m_timer != nullptr) CloseHandle(m_timer);
    }
    void Until(int64_t deadlineNs) {
        const int64_t left = deadlineNs - SteadyNs();
        if (left <= 0) return;
        LARGE_INTEGER due;
        // What is left becomes a relative due time in 100 ns units, at least one: 250,000 ns left
        // gives -2500.
        due.QuadPart = -std::max<int64_t>(left / 100, 1);  // relative, in 100 ns
        if (m_timer != nullptr && SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE)) {
            WaitForSingleObject(m_timer, INFINITE);
        } else {
            // Sleep takes whole milliseconds, so less than 1 ms left becomes Sleep(0), which only
            // yields.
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
        // 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
        ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
        ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
        // A signal interrupting the sleep makes it return nonzero; sleeping again to the same
        // absolute deadline still wakes at that deadline.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
    }
};
#endif

// Checks whether the priority request took effect; on Linux that means running under SCHED_FIFO.
bool RunsTimeCritical() {
#ifdef _WIN32
    return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_TIME_CRITICAL;
#else
    return sched_getscheduler(0) == SCHED_FIFO;
#endif
}

}  // namespace

// Splits the period into the fewest equal parts no longer than kLongestProbeIntervalNs. Were that
// limit 1,000,000 ns, a 2,666,666 ns period would take 3 parts of 888,888 ns. A non-positive
// period gives 0, which Start refuses.
int64_t ProbeInterval(int64_t periodNs) {
    if (periodNs <= 0) return 0;
    const int64_t parts = (periodNs + kLongestProbeIntervalNs - 1) / kLongestProbeIntervalNs;
    return periodNs / parts;
}

namespace {

// The CPUs the process may run on (at most 64); empty when that is not known.
std::vector<int> UsableCpus() {
    std::vector<int> cpus;
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (int cpu = 0; cpu < static_cast<int>(sizeof(DWORD_PTR) * 8); ++cpu)
            if (process & (static_cast<DWORD_PTR>(1) << cpu)) cpus.push_back(cpu);
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 64; ++cpu)
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
#endif
    return cpus;
}

// Keeps the calling thread on `cpu`; where that fails it runs wherever it is put.
void KeepOnCpu(int cpu) {
    // -1 stands for an unknown CPU and leaves the thread unpinned.
    if (cpu < 0) return;
#ifdef _WIN32
    SetThreadAffinityMask(GetCurrentThread(), static_cast<DWORD_PTR>(1) << cpu);
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
#endif
}

}  // namespace

bool StallProbe::Start(int64_t intervalNs, size_t capacity) {
    // Ends any earlier run first, so its threads are joined and its timer period released before
    // the lanes are rebuilt.
    Stop();
    m_lanes.clear();
    if (intervalNs <= 0) return false;
    m_periodNs = intervalNs;
#ifdef _WIN32
    // The timer the threads will get: high resolution where the system has it;
    // otherwise the plain waitable timer fires on the system's timer tick, so
    // the tick is set to the finest the system offers while the probe runs.
    if (HANDLE t = DeadlineSleeper::CreateHighResolutionTimer()) {
        CloseHandle(t);
        m_timerText = "high-resolution waitable timers";
    } else {
        TIMECAPS caps{};
        const bool known = timeGetDevCaps(&caps, sizeof caps) == MMSYSERR_NOERROR && caps.wPeriodMin > 0;
        // The tick is raised only when the system reports its minimum; m_timerPeriodMs remembers
        // it so that Stop pairs timeEndPeriod with this call.
        if (known && timeBeginPeriod(caps.wPeriodMin) == TIMERR_NOERROR) m_timerPeriodMs = caps.wPeriodMin;
        m_timerText = "no high-resolution waitable timers here: waitable timers at the system's finest timer period (" +
                      (m_timerPeriodMs != 0 ? std::to_string(m_timerPeriodMs) + " ms" : std::string("not known")) +
                      "), too coarse to show stalls shorter than that";
    }
#else
    m_timerText = "clock_nanosleep to absolute deadlines (CLOCK_MONOTONIC)";
#endif
    // One origin for all lanes, so deadline n is the same instant on every CPU.
    m_originNs = SteadyNs();
    m_quit.store(false);
    std::vector<int> cpus = UsableCpus();
    // Without affinity information, a single unpinned lane still runs.
    if (cpus.empty()) cpus.push_back(-1);
    for (int cpu : cpus) {
        auto lane = std::make_unique<Lane>();
        lane->probe = this;
        lane->cpu = cpu;
        // Filled in advance so the thread never allocates; wakes past capacity are counted but not
        // stored.
        lane->wakes.assign(capacity, ProbeWake{});
        m_lanes.push_back(std::move(lane));
    }
    for (std::unique_ptr<Lane>& lane : m_lanes) {
        // Every lane exists before any thread starts, so no thread sees m_lanes change. A failed
        // creation stops the threads already running and leaves no lanes.
        lane->thread = CreateThread(nullptr, 0, ThreadProc, lane.get(), 0, nullptr);
        if (lane->thread == nullptr) {
            Stop();
            m_lanes.clear();
            return false;
        }
    }
    return true;
}

void StallProbe::Stop() {
    m_quit.store(true, std::memory_order_release);
    for (std::unique_ptr<Lane>& lane : m_lanes) {
        if (lane->thread == nullptr) continue;
        WaitForSingleObject(lane->thread, INFINITE);
        CloseHandle(lane->thread);
        lane->thread = nullptr;
        // After the join the count is final. The buffer shrinks to it, or stays at capacity when
        // more wakes happened than fit.
        lane->wakes.resize(std::min(lane->wakes.size(), lane->count.load(std::memory_order_acquire)));
    }
#ifdef _WIN32
    if (m_timerPeriodMs != 0) timeEndPeriod(m_timerPeriodMs);
#endif
    m_timerPeriodMs = 0;
}

std::vector<ProbeWake> StallProbe::AllWakes() const {
    std::vector<ProbeWake> all;
    for (const std::unique_ptr<Lane>& lane : m_lanes) all.insert(all.end(), lane->wakes.begin(), lane->wakes.end());
    return all;
}

size_t StallProbe::WakeCount() const {
    size_t count = 0;
    // Includes wakes past a lane's capacity, which AllWakes does not hold.
    for (const std::unique_ptr<Lane>& lane : m_lanes) count += lane->count.load(std::memory_order_acquire);
    return count;
}

bool StallProbe::TimeCritical() const {
    for (const std::unique_ptr<Lane>& lane : m_lanes)
        if (!lane->timeCritical.load(std::memory_order_acquire)) return false;
    // True only when every lane reached that priority; with no lanes, false.
    return !m_lanes.empty();
}

DWORD WINAPI StallProbe::ThreadProc(LPVOID param) {
    Lane* lane = static_cast<Lane*>(param);
    lane->probe->Run(*lane);
    return 0;
}

void StallProbe::Run(Lane& lane) {
    KeepOnCpu(lane.cpu);
    // The priority the driver gives its streaming thread.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    lane.timeCritical.store(RunsTimeCritical(), std::memory_order_release);
    DeadlineSleeper sleeper;
    // The first deadline is one interval after the origin.
    uint64_t n = 1;
    size_t count = 0;
    while (!m_quit.load(std::memory_order_acquire)) {
        const int64_t deadline = m_originNs + static_cast<int64_t>(n) * m_periodNs;
        sleeper.Until(deadline);
        const int64_t now = SteadyNs();
        if (count < lane.wakes.size()) lane.wakes[count] = ProbeWake{deadline, now - deadline};
        lane.count.store(++count, std::memory_order_release);
        // A stall that swallowed several deadlines is one late wake; the next
        // deadline is the first one still ahead.
        const uint64_t passed = static_cast<uint64_t>((now - m_originNs) / m_periodNs);
        // With a 1 ms interval, n = 5 and a wake 8.3 ms after the origin, passed is 8, so the next
        // deadline is n = 9, at 9 ms.
        n = std::max(n + 1, passed + 1);
    }
}

ProbeSummary SummariseProbe(const std::vector<ProbeWake>& wakes, int64_t intervalNs, int64_t stallNs) {
    ProbeSummary s;
    s.intervalNs = intervalNs;
    s.stallNs = stallNs;
    s.wakes = wakes.size();
    std::vector<int64_t> late;
    late.reserve(wakes.size());
    for (const ProbeWake& w : wakes) {
        late.push_back(w.lateNs);
        // Every wake enters the lateness distribution; only those at least stallNs late count as
        // stalls.
        if (w.lateNs < stallNs) continue;
        ++s.stalls;
        if (w.lateNs > 1000000) ++s.stallsOver1ms;
        s.stalledNs += w.lateNs;
        s.longestNs = std::max(s.longestNs, w.lateNs);
    }
    // From the first deadline to the last wake of any thread.
    if (!wakes.empty()) {
        int64_t first = wakes.front().deadlineNs, last = first;
        for (const ProbeWake& w : wakes) {
            first = std::min(first, w.deadlineNs);
            // The end is the latest actual wake, its deadline plus its lateness, across all lanes.
            last = std::max(last, w.deadlineNs + w.lateNs);
        }
        s.seconds = static_cast<double>(last - first) / 1e9;
    }
    s.lateNs = Summarise(std::move(late));
    return s;
}

std::vector<StallSpan> StallSpans(const std::vector<ProbeWake>& wakes, int64_t stallNs) {
    std::vector<StallSpan> spans;
    for (const ProbeWake& w : wakes)
        if (w.lateNs >= stallNs) spans.push_back(StallSpan{w.deadlineNs, w.deadlineNs + w.lateNs});
    // Sorting by start lets overlapping or touching spans from different lanes merge: 10–15 and
    // 12–20 become 10–20, while 21–25 stays separate.
    std::sort(spans.begin(), spans.end(), [](const StallSpan& a, const StallSpan& b) { return a.beginNs < b.beginNs; });
    std::vector<StallSpan> merged;
    for (const StallSpan& span : spans) {
        if (!merged.empty() && span.beginNs <= merged.back().endNs) {
            merged.back().endNs = std::max(merged.back().endNs, span.endNs);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

bool AnyStallIn(const std::vector<StallSpan>& spans, int64_t beginNs, int64_t endNs) {
    // The first span that ends at or after beginNs; spans do not overlap each other.
    auto it = std::lower_bound(spans.begin(), spans.end(), beginNs,
                               [](const StallSpan& s, int64_t t) { return s.endNs < t; });
    // The binary search relies on the sorted, disjoint spans StallSpans returns. With spans 10–20
    // and 30–40 and the interval 22–29, it finds 30–40, which starts after 29, so the answer is
    // false.
    return it != spans.end() && it->beginNs <= endNs;
}

}  // namespace session
