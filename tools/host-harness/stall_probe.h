// A stall probe: threads at the streaming thread's priority that keep their own
// absolute deadlines at the period rate, touch no driver and note how late they
// woke for each deadline. On a shared or virtual machine every thread is now and
// then held back for milliseconds; the probe says when and for how long that
// happened during a run, so that a period lost at the same moment is not blamed
// on the driver.
//
// Times are std::chrono::steady_clock nanoseconds, the clock the virtual unit
// stamps its periods with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "distribution.h"
#include "win32.h"

namespace session {

// Now, in steady-clock nanoseconds.
int64_t SteadyNs();

// One wake of the probe: the deadline it slept until and how much later it ran.
struct ProbeWake {
    int64_t deadlineNs = 0;
    int64_t lateNs = 0;
};

// A span in which the probe was held back: from its deadline to when it ran.
struct StallSpan {
    int64_t beginNs = 0;
    int64_t endNs = 0;
};

// A probe that woke this much after its deadline or more saw the machine stall.
inline constexpr int64_t kDefaultStallNs = 250000;

// The probe's deadlines: the period, or an equal part of it no longer than a
// millisecond. A stall shows only if it covers a deadline, and at large buffer
// sizes a stall shorter than the period can already cost the output its place
// in the ring (the driver's pre-roll is less than a period there).
inline constexpr int64_t kLongestProbeIntervalNs = 1000000;
int64_t ProbeInterval(int64_t periodNs);

// One probe thread per CPU the process may run on, each kept on its CPU: on a
// virtual machine each virtual CPU is held back on its own, and a thread on one
// of them does not see the other stall. A period's hand-over from the unit's
// clock thread to the driver's streaming thread can run through either.
class StallProbe {
public:
    StallProbe() = default;
    ~StallProbe() { Stop(); }
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    // Starts the threads with deadlines every `intervalNs` (the same deadlines on
    // every CPU), each with room for `capacity` wakes (allocated here; later wakes
    // are counted but not kept). False when no thread can be made.
    bool Start(int64_t intervalNs, size_t capacity);
    // Ends the threads (within a period); the wakes stay readable.
    void Stop();
    bool Running() const { return !m_lanes.empty() && m_lanes.front()->thread != nullptr; }

    // The probe threads; read the wakes after Stop.
    size_t Lanes() const { return m_lanes.size(); }
    const std::vector<ProbeWake>& Wakes(size_t lane) const { return m_lanes[lane]->wakes; }
    // Every thread's kept wakes in one list, thread after thread.
    std::vector<ProbeWake> AllWakes() const;
    size_t WakeCount() const;
    // The wakes of one thread so far (readable while it runs).
    size_t WakeCount(size_t lane) const { return m_lanes[lane]->count.load(std::memory_order_acquire); }
    // Whether the system gave every probe thread the time-critical priority it
    // asked for (known once the threads run).
    bool TimeCritical() const;
    // How the threads sleep to their deadlines: on Windows a high-resolution
    // waitable timer where the system has them, otherwise a waitable timer with
    // the system's timer resolution set to its finest while the probe runs.
    const std::string& TimerText() const { return m_timerText; }

private:
    struct Lane {
        StallProbe* probe = nullptr;
        int cpu = -1;  // the CPU it is kept on; -1: not kept on one
        HANDLE thread = nullptr;
        std::vector<ProbeWake> wakes;
        std::atomic<size_t> count{0};
        std::atomic<bool> timeCritical{false};
    };
    static DWORD WINAPI ThreadProc(LPVOID param);
    void Run(Lane& lane);

    int64_t m_periodNs = 0;
    int64_t m_originNs = 0;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::atomic<bool> m_quit{false};
    std::string m_timerText;
    UINT m_timerPeriodMs = 0;  // a timeBeginPeriod to undo at Stop
};

// What a probe saw over a run.
struct ProbeSummary {
    uint64_t wakes = 0;
    int64_t intervalNs = 0;             // between deadlines
    int64_t stallNs = kDefaultStallNs;  // the threshold used
    uint64_t stalls = 0;                // wakes at least stallNs late
    uint64_t stallsOver1ms = 0;
    int64_t stalledNs = 0;  // the stalls' lateness added up
    int64_t longestNs = 0;
    double seconds = 0;   // from the first deadline to the last
    Distribution lateNs;  // every wake's lateness
};

ProbeSummary SummariseProbe(const std::vector<ProbeWake>& wakes, int64_t intervalNs, int64_t stallNs);
// The stalls as spans in time order, overlapping ones (seen by several probe
// threads) merged into one.
std::vector<StallSpan> StallSpans(const std::vector<ProbeWake>& wakes, int64_t stallNs);
// Whether any span overlaps [beginNs, endNs] (the spans in time order).
bool AnyStallIn(const std::vector<StallSpan>& spans, int64_t beginNs, int64_t endNs);

}  // namespace session
