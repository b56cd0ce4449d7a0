#include "loss_causes.h"

#include <algorithm>

namespace session {

const char* LossCauseText(LossCause cause) {
    switch (cause) {
        case LossCause::MachineStall: return "the machine stalled (the probe saw a stall then)";
        case LossCause::UnitClockLate: return "the unit's clock was late";
        case LossCause::HostCallbackOverran: return "the host callback overran";
        case LossCause::DriverWokeLate: return "the driver's thread woke late while the probe did not";
    }
    return "unknown";
}

namespace {

class Attribution {
public:
    explicit Attribution(const LossInputs& in) : m_in(in) { m_report.clockKnown = !in.clock.empty(); }

    LossReport Run() {
        const CallbackStamp* prev = nullptr;
        const auto& calls = m_in.callbacks;
        for (size_t i = 0; i < calls.size(); ++i) {
            const CallbackStamp& cur = calls[i];
            const uint64_t expected = prev != nullptr ? prev->period + 1 : m_in.firstPeriod;
            if (cur.period < expected) continue;  // a position that went back: not a period of ours
            if (cur.period > expected) Skipped(prev, cur, expected);
            if (Behind(cur)) {
                if (m_report.positionBehind++ == 0) m_report.firstBehind = cur.period;
                m_hasLast = false;
            } else {
                CheckLate(cur, i + 1 < calls.size() ? &calls[i + 1] : nullptr);
            }
            prev = &cur;
        }
        return m_report;
    }

private:
    bool Clock(uint64_t k, ClockStamp* stamp) const {
        if (k < m_in.clockFirst || k - m_in.clockFirst >= m_in.clock.size()) return false;
        *stamp = m_in.clock[k - m_in.clockFirst];
        return true;
    }

    // When period k was due: the unit's schedule, else `fallback`.
    int64_t Due(uint64_t k, int64_t fallback) const {
        ClockStamp c;
        return Clock(k, &c) ? c.dueNs : fallback;
    }

    static int64_t EventOrEntry(const CallbackStamp& c) { return c.eventNs >= 0 ? c.eventNs : c.entryNs; }

    // The unit had completed the period a whole ring after this call's before
    // the call began.
    bool Behind(const CallbackStamp& cur) const {
        ClockStamp c;
        return m_in.timed && Clock(cur.period + device::kRingPeriods, &c) && c.doneNs <= cur.entryNs;
    }

    // The unit completed one of periods first..last late, or the period
    // event of `cur` (the last of them) reached the driver's thread late: set
    // long after the unit completed the period, while the unit's clock ran on.
    bool ClockLate(uint64_t first, const CallbackStamp& cur) const {
        if (m_in.pacedClock) return false;
        ClockStamp c;
        for (uint64_t k = first; k <= cur.period; ++k)
            if (Clock(k, &c) && c.doneNs - c.dueNs >= m_in.stallNs) return true;
        return cur.eventNs >= 0 && Clock(cur.period, &c) && cur.eventNs - c.doneNs >= m_in.stallNs;
    }

    // A stall the probe saw that covers `from` (or began by its first deadline
    // after it) until `to` or later.
    bool HeldFrom(int64_t from, int64_t to) const {
        const int64_t firstSeen = from + std::max<int64_t>(m_in.probeIntervalNs, 0);
        for (const StallSpan& s : m_in.stalls)
            if (s.beginNs <= firstSeen && s.endNs >= to && s.endNs >= from) return true;
        return false;
    }

    // A loss the previous loss carried over into shares its cause.
    bool Inherits(uint64_t period, int64_t dueNs, LossCause* cause) const {
        if (!m_hasLast || m_lastPeriod + 1 != period || m_lastEndNs <= dueNs) return false;
        *cause = m_lastCause;
        return true;
    }

    void Note(uint64_t period, bool skipped, LossCause cause, int64_t dueNs, int64_t endNs) {
        m_report.periods.push_back(LostPeriod{period, skipped, cause, dueNs});
        const size_t c = static_cast<size_t>(cause);
        if (skipped) {
            ++m_report.skipped;
            ++m_report.skippedBy[c];
        } else {
            ++m_report.late;
            ++m_report.lateBy[c];
        }
        m_hasLast = true;
        m_lastPeriod = period;
        m_lastEndNs = endNs;
        m_lastCause = cause;
    }

    // Periods first..cur.period-1 went by without a call.
    void Skipped(const CallbackStamp* prev, const CallbackStamp& cur, uint64_t first) {
        const int64_t fallback = prev != nullptr
                                     ? EventOrEntry(*prev) + m_in.periodNs
                                     : EventOrEntry(cur) - static_cast<int64_t>(cur.period - first) * m_in.periodNs;
        const int64_t due = Due(first, fallback);
        LossCause cause;
        if (!m_in.timed) {
            cause = LossCause::DriverWokeLate;
        } else if (!Inherits(first, due, &cause)) {
            if (AnyStallIn(m_in.stalls, due - m_in.periodNs, cur.entryNs))
                cause = LossCause::MachineStall;
            else if (ClockLate(first, cur))
                cause = LossCause::UnitClockLate;
            else if (prev != nullptr && prev->exitNs - prev->entryNs > m_in.periodNs)
                cause = LossCause::HostCallbackOverran;
            else
                cause = LossCause::DriverWokeLate;
        }
        for (uint64_t k = first; k < cur.period; ++k)
            Note(k, true, cause, Due(k, due + static_cast<int64_t>(k - first) * m_in.periodNs), cur.entryNs);
    }

    // A call that returned after the unit took the output it wrote: the unit
    // completed period k + 1 + slack (its actual completion counts, not the
    // schedule). The driver copies the output after the call returns, before
    // its next call: a stall the probe saw between the return and the taking,
    // with the next call after the taking, may have held that copy back too.
    void CheckLate(const CallbackStamp& cur, const CallbackStamp* next) {
        // A paced unit takes no output before the driver has written it.
        if (!m_in.timed || m_in.pacedClock) return;
        const int64_t due = Due(cur.period, EventOrEntry(cur));
        const uint64_t taker = cur.period + 1 + m_in.slackPeriods;
        ClockStamp c;
        const int64_t taken = Clock(taker, &c) ? c.doneNs
                                               : due + static_cast<int64_t>(1 + m_in.slackPeriods) * m_in.periodNs;
        if (cur.exitNs <= taken) {
            // Taken between the return and the driver's next call: the copy
            // may have come too late if the machine held the driver, or if
            // the unit, its clock late, raced through its backlog and took
            // the output moments after the return.
            if (next == nullptr || next->entryNs <= taken) return;
            if (HeldFrom(cur.exitNs, taken))
                Note(cur.period, false, LossCause::MachineStall, due, next->entryNs);
            else if (taken - cur.exitNs <= m_in.stallNs && Clock(taker, &c) && c.doneNs - c.dueNs >= m_in.stallNs)
                Note(cur.period, false, LossCause::UnitClockLate, due, next->entryNs);
            return;
        }
        LossCause cause;
        if (!Inherits(cur.period, due, &cause)) {
            if (AnyStallIn(m_in.stalls, due - m_in.periodNs, cur.exitNs))
                cause = LossCause::MachineStall;
            else if (ClockLate(cur.period, cur))
                cause = LossCause::UnitClockLate;
            else if (cur.exitNs - cur.entryNs >= cur.entryNs - due)
                cause = LossCause::HostCallbackOverran;
            else
                cause = LossCause::DriverWokeLate;
        }
        Note(cur.period, false, cause, due, cur.exitNs);
    }

    const LossInputs& m_in;
    LossReport m_report;
    bool m_hasLast = false;
    uint64_t m_lastPeriod = 0;
    int64_t m_lastEndNs = 0;
    LossCause m_lastCause = LossCause::DriverWokeLate;
};

}  // namespace

LossReport AttributeLosses(const LossInputs& in) {
    if (in.periodNs <= 0) return LossReport{};
    return Attribution(in).Run();
}

}  // namespace session
