// Why periods were lost: for every period the host was not called for (a
// skipped period) and every period whose bufferSwitch returned only after the
// unit took (part of) the output it wrote (a late callback: the unit completed
// period k + 1 + the whole periods of the driver's pre-roll before the call for
// period k returned; or it took it after the return but before the driver's
// next call, the driver's output copy coming in between, while a stall the
// probe saw covered the return until the taking, or moments after the return
// while the unit, its clock late, raced through its backlog), which of these caused it:
//
//   MachineStall        the stall probe was held back at that time: the machine
//                       stalled every thread, the driver's included;
//   UnitClockLate       the unit completed the period late (its clock thread was
//                       held back while the probe was not), or its period event
//                       reached the driver's thread late: set (relayed) long
//                       after the unit completed the period, while the driver's
//                       thread then woke promptly;
//   HostCallbackOverran the host's own callback before it ran for longer than a
//                       period;
//   DriverWokeLate      none of those: the driver's thread woke late (or the
//                       driver lost the period for a reason of its own) while
//                       the probe did not.
//
// A period lost while the previous one was still being caught up with (its
// handling ended after this one was due) shares the previous one's cause: one
// stall makes a run of losses behind it.
//
// A call for period k that came after the unit had completed period k + a whole
// ring (64 periods: the ring's slot of k already held a newer period) is none
// of those: the driver's position fell behind the unit's, a fault of the
// driver's. Such calls are counted apart, and a loss after one inherits nothing.
//
// Pure functions of time stamps (steady-clock nanoseconds), so that the
// attribution is tested with made-up runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/ring.h"
#include "stall_probe.h"

namespace session {

enum class LossCause : uint8_t { MachineStall, UnitClockLate, HostCallbackOverran, DriverWokeLate };
inline constexpr size_t kLossCauses = 4;
const char* LossCauseText(LossCause cause);
// The machine, not the driver: a stall the probe saw, or the unit's clock
// thread held back.
inline bool MachineExplains(LossCause cause) {
    return cause == LossCause::MachineStall || cause == LossCause::UnitClockLate;
}

// When the unit was to complete a period and when it did.
struct ClockStamp {
    int64_t dueNs = 0;
    int64_t doneNs = 0;
};

// One bufferSwitch on the streaming thread.
struct CallbackStamp {
    uint64_t period = 0;  // the unit period it was for, 0-based since the start
    int64_t entryNs = 0;
    int64_t exitNs = 0;
    int64_t eventNs = -1;  // when the driver's period event was set; -1 when unknown
};

struct LossInputs {
    int64_t periodNs = 0;
    int64_t stallNs = kDefaultStallNs;  // lateness that counts (probe, unit clock, wake-up)
    std::vector<StallSpan> stalls;      // the probe's, in time order
    int64_t probeIntervalNs = 0;        // between the probe's deadlines
    std::vector<ClockStamp> clock;      // clock[k - clockFirst] for period k; may be empty
    uint64_t clockFirst = 0;
    // The unit waits for the driver before completing a period, so its
    // lateness follows from the driver's and causes nothing.
    bool pacedClock = false;
    // Periods have a time at all: false for a stepped unit, whose periods come
    // when a test says so; then only skipped periods count.
    bool timed = true;
    // Whole periods of output the driver keeps ahead of the unit (its pre-roll).
    uint64_t slackPeriods = 0;
    std::vector<CallbackStamp> callbacks;  // in call order
    uint64_t firstPeriod = 0;              // the period the first callback should be for
};

struct LostPeriod {
    uint64_t period = 0;
    bool skipped = false;  // else: called late
    LossCause cause = LossCause::DriverWokeLate;
    int64_t dueNs = 0;  // when it was due (or, without the unit's clock, its period event or call)
};

struct LossReport {
    uint64_t skipped = 0;
    uint64_t late = 0;
    uint64_t skippedBy[kLossCauses] = {};
    uint64_t lateBy[kLossCauses] = {};
    std::vector<LostPeriod> periods;  // every lost period, in period order
    bool clockKnown = false;          // the unit's clock stamps were available
    // Calls for a period the unit had passed by a whole ring (the driver lost
    // count of the unit's periods); the first of them.
    uint64_t positionBehind = 0;
    uint64_t firstBehind = 0;

    uint64_t Lost() const { return skipped + late; }
    uint64_t LostBy(LossCause c) const { return skippedBy[static_cast<size_t>(c)] + lateBy[static_cast<size_t>(c)]; }
    // Lost periods the probe does not explain (any cause but a stall it saw).
    uint64_t NotExplainedByProbe() const { return Lost() - LostBy(LossCause::MachineStall); }
    // Lost periods the machine does not explain: the driver's (or the host's).
    uint64_t NotExplainedByMachine() const {
        return Lost() - LostBy(LossCause::MachineStall) - LostBy(LossCause::UnitClockLate);
    }
};

LossReport AttributeLosses(const LossInputs& in);

}  // namespace session
