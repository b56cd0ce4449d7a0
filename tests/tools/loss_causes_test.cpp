// The stall probe's figures and the attribution of lost periods, fed made-up
// runs: which cause each skipped or late period is put down to.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "loss_causes.h"
#include "stall_probe.h"

namespace {

using namespace session;

constexpr int64_t kUs = 1000;
constexpr int64_t kPeriod = 1000 * kUs;
constexpr int64_t kBase = 50 * kPeriod;

// A clean run of `periods` periods: the unit completes each 20 us after it is
// due, the driver is called 50 us later and returns after 10 us.
struct MadeRun {
    explicit MadeRun(uint64_t periods) {
        in.periodNs = kPeriod;
        in.stallNs = 250 * kUs;
        in.probeIntervalNs = 100 * kUs;
        for (uint64_t k = 0; k < periods; ++k) {
            const int64_t due = kBase + static_cast<int64_t>(k) * kPeriod;
            in.clock.push_back(ClockStamp{due, due + 20 * kUs});
            const int64_t event = due + 20 * kUs;
            in.callbacks.push_back(CallbackStamp{k, event + 50 * kUs, event + 60 * kUs, event});
        }
    }
    int64_t Due(uint64_t k) const { return kBase + static_cast<int64_t>(k) * kPeriod; }
    CallbackStamp& Call(uint64_t k) {
        for (CallbackStamp& c : in.callbacks)
            if (c.period == k) return c;
        ADD_FAILURE() << "no call for period " << k;
        return in.callbacks.front();
    }
    // The driver was not called for period k: it woke once k + 1 was ready too.
    void Skip(uint64_t k) {
        for (size_t i = 0; i < in.callbacks.size(); ++i)
            if (in.callbacks[i].period == k) in.callbacks.erase(in.callbacks.begin() + static_cast<long>(i));
    }
    // The call for period k entered `delay` after its period event.
    void Delay(uint64_t k, int64_t delay) {
        CallbackStamp& c = Call(k);
        c.entryNs = c.eventNs + delay;
        c.exitNs = c.entryNs + 10 * kUs;
    }
    void Stall(int64_t begin, int64_t end) { in.stalls.push_back(StallSpan{begin, end}); }
    LossInputs in;
};

TEST(LossCauses, EachLostPeriodGetsItsCause) {
    struct Case {
        const char* name;
        std::function<void(MadeRun&)> make;
        uint64_t skipped, late;
        LossCause cause;  // of every lost period
    };
    const Case kCases[] = {
        {"probe held back while the driver missed a period",
         [](MadeRun& r) {
             r.Skip(10);
             r.Stall(r.Due(10) - 100 * kUs, r.Due(10) + 1200 * kUs);
         },
         1, 0, LossCause::MachineStall},
        {"the stall ended just before the period was due",
         [](MadeRun& r) {
             r.Skip(10);
             r.Stall(r.Due(10) - 900 * kUs, r.Due(10) - 400 * kUs);
         },
         1, 0, LossCause::MachineStall},
        {"the unit completed two periods at once",
         [](MadeRun& r) {
             r.Skip(10);
             r.in.clock[10].doneNs = r.in.clock[11].doneNs;
         },
         1, 0, LossCause::UnitClockLate},
        {"the unit's period event reached the driver late",
         [](MadeRun& r) {
             r.Skip(10), r.Skip(11);
             r.Call(12).eventNs = r.in.clock[12].doneNs + 600 * kUs;
             r.Delay(12, 30 * kUs);
         },
         2, 0, LossCause::UnitClockLate},
        {"the host's previous callback ran over a period (late itself, then a skip)",
         [](MadeRun& r) {
             r.Skip(10);
             r.Call(9).exitNs = r.Call(9).entryNs + 1500 * kUs;
         },
         1, 1, LossCause::HostCallbackOverran},
        {"nothing else: the driver", [](MadeRun& r) { r.Skip(10); }, 1, 0, LossCause::DriverWokeLate},
        {"three periods in a row behind one stall",
         [](MadeRun& r) {
             r.Skip(10), r.Skip(11), r.Skip(12);
             r.Stall(r.Due(10) + 100 * kUs, r.Due(10) + 300 * kUs);
         },
         3, 0, LossCause::MachineStall},
        {"a late call while the probe was held back",
         [](MadeRun& r) {
             r.Delay(20, 1200 * kUs);
             r.Stall(r.Due(20) + 500 * kUs, r.Due(20) + 900 * kUs);
         },
         0, 1, LossCause::MachineStall},
        {"a late call with the probe running freely", [](MadeRun& r) { r.Delay(20, 1200 * kUs); }, 0, 1,
         LossCause::DriverWokeLate},
        {"a late call that spent its time in the host",
         [](MadeRun& r) { r.Call(20).exitNs = r.Call(20).entryNs + 1300 * kUs; }, 0, 1, LossCause::HostCallbackOverran},
        {"held back after its callback, before the driver copied the output",
         [](MadeRun& r) {
             r.Stall(r.Call(20).exitNs + 100 * kUs, r.in.clock[21].doneNs + 300 * kUs);
             r.Delay(21, 400 * kUs);  // the driver's next call came after the unit took period 21
         },
         0, 1, LossCause::MachineStall},
        {"the unit, late, raced through its backlog while the driver copied",
         [](MadeRun& r) {
             // Held 4 ms, the unit completes periods 21..25 at once, taking
             // period 21's output 5 us after the call for period 20 returned.
             for (uint64_t k = 21; k <= 25; ++k) r.in.clock[k].doneNs = r.Due(25) + static_cast<int64_t>(k) * kUs;
             r.Call(20).exitNs = r.in.clock[21].doneNs - 5 * kUs;
             r.Call(20).entryNs = r.Call(20).exitNs - 5 * kUs;
             r.Skip(21), r.Skip(22), r.Skip(23), r.Skip(24);
             r.Call(25).entryNs = r.in.clock[25].doneNs + 40 * kUs;
             r.Call(25).exitNs = r.Call(25).entryNs + 10 * kUs;
         },
         4, 1, LossCause::UnitClockLate},
        {"the backlog of a stall makes the next call late too",
         [](MadeRun& r) {
             r.Skip(30);
             r.Stall(r.Due(30), r.Due(30) + 400 * kUs);
             r.Delay(31, 1500 * kUs);  // long after the stall ended
         },
         1, 1, LossCause::MachineStall},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MadeRun run(40);
        c.make(run);
        const LossReport r = AttributeLosses(run.in);
        EXPECT_TRUE(r.clockKnown);
        EXPECT_EQ(r.skipped, c.skipped);
        EXPECT_EQ(r.late, c.late);
        ASSERT_EQ(r.periods.size(), c.skipped + c.late);
        for (const LostPeriod& p : r.periods) EXPECT_EQ(p.cause, c.cause) << "period " << p.period;
        EXPECT_EQ(r.LostBy(c.cause), c.skipped + c.late);
        EXPECT_EQ(r.NotExplainedByProbe(), c.cause == LossCause::MachineStall ? 0u : c.skipped + c.late);
        EXPECT_EQ(r.NotExplainedByMachine(), MachineExplains(c.cause) ? 0u : c.skipped + c.late);
    }
}

TEST(LossCauses, ACleanRunLosesNothing) {
    MadeRun run(40);
    const LossReport r = AttributeLosses(run.in);
    EXPECT_EQ(r.Lost(), 0u);
    EXPECT_TRUE(r.periods.empty());
}

TEST(LossCauses, TheSkippedPeriodsAreTheOnesBetweenCalls) {
    MadeRun run(40);
    run.Skip(0);  // before the first call
    run.Skip(7);
    run.Skip(8);
    const LossReport r = AttributeLosses(run.in);
    ASSERT_EQ(r.periods.size(), 3u);
    EXPECT_EQ(r.periods[0].period, 0u);
    EXPECT_EQ(r.periods[1].period, 7u);
    EXPECT_EQ(r.periods[2].period, 8u);
    EXPECT_EQ(r.periods[1].dueNs, run.Due(7));
    for (const LostPeriod& p : r.periods) EXPECT_TRUE(p.skipped);
}

TEST(LossCauses, AnOutputIsLateOnlyOnceTheUnitTookIt) {
    // The call for period 20 returns 1.5 periods after its event: the unit has
    // taken period 21's output by then, unless the pre-roll keeps a whole
    // period in hand, or the unit itself completed period 21 late.
    struct Case {
        const char* name;
        uint64_t slack;
        int64_t unitLateness21;
        uint64_t late;
    };
    const Case kCases[] = {
        {"no pre-roll to spare", 0, 20 * kUs, 1},
        {"a period of pre-roll", 1, 20 * kUs, 0},
        {"the unit took period 21 late", 0, 1600 * kUs, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MadeRun run(40);
        run.in.slackPeriods = c.slack;
        run.Delay(20, 1500 * kUs);
        run.in.clock[21].doneNs = run.in.clock[21].dueNs + c.unitLateness21;
        EXPECT_EQ(AttributeLosses(run.in).late, c.late);
    }
}

TEST(LossCauses, APacedClockIsNeverTheCause) {
    // A paced unit waits for the driver: its lateness follows from the
    // driver's, and it takes no output before the driver wrote it.
    MadeRun run(40);
    run.in.pacedClock = true;
    run.Skip(10);
    run.in.clock[10].doneNs = run.in.clock[11].doneNs;
    run.Delay(20, 1500 * kUs);
    const LossReport r = AttributeLosses(run.in);
    ASSERT_EQ(r.skipped, 1u);
    EXPECT_EQ(r.late, 0u);
    EXPECT_EQ(r.periods[0].cause, LossCause::DriverWokeLate);
}

TEST(LossCauses, WithoutTheUnitsClockTheEventsTellTheTime) {
    MadeRun run(40);
    run.in.clock.clear();
    run.Delay(20, 1500 * kUs);
    run.Skip(30);
    run.Stall(run.Due(30), run.Due(30) + 400 * kUs);
    const LossReport r = AttributeLosses(run.in);
    EXPECT_FALSE(r.clockKnown);
    EXPECT_EQ(r.late, 1u);
    EXPECT_EQ(r.lateBy[static_cast<size_t>(LossCause::DriverWokeLate)], 1u);
    EXPECT_EQ(r.skippedBy[static_cast<size_t>(LossCause::MachineStall)], 1u);
}

TEST(LossCauses, ASteppedUnitHasNoTime) {
    // Stepped periods come when a test says so: skipped periods are the
    // driver's, and no call is late however long it took.
    MadeRun run(40);
    run.in.timed = false;
    run.Skip(10);
    run.Stall(run.Due(10), run.Due(10) + 2 * kPeriod);
    run.Delay(20, 5 * kPeriod);
    const LossReport r = AttributeLosses(run.in);
    EXPECT_EQ(r.skipped, 1u);
    EXPECT_EQ(r.late, 0u);
    EXPECT_EQ(r.NotExplainedByMachine(), 1u);
}

// The driver's thread is held from period 100 for 93 periods while the unit
// runs on: 29 periods are in the ring when it comes back, and the ring went
// round once. It takes the 28 older ones without the host and calls it for the
// newest. A driver that counts the lap calls that one period 192; one that
// does not calls it 128, 64 short, and every call after it too: a fault of the
// driver's, not lateness the stall explains.
TEST(LossCauses, APositionAWholeRingBehindIsTheDriversFault) {
    struct Case {
        const char* name;
        uint64_t shortBy;  // how far the driver's count fell behind the unit's
        uint64_t skipped, late, behind;
    };
    const Case kCases[] = {
        {"the lap counted: 100-191 skipped, 192 late", 0, 92, 1, 0},
        {"the lap missed: 100-127 skipped, then every call a ring behind", 64, 28, 0, 108},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        MadeRun run(300);
        const int64_t back = run.in.clock[193].doneNs;
        run.Stall(run.Due(100) - 10 * kUs, back);
        std::vector<CallbackStamp> calls(run.in.callbacks.begin(), run.in.callbacks.begin() + 100);
        calls.push_back(CallbackStamp{192 - c.shortBy, back + 20 * kUs, back + 30 * kUs, back});
        for (uint64_t k = 193; k < 300; ++k) {
            CallbackStamp call = run.Call(k);
            call.period -= c.shortBy;
            calls.push_back(call);
        }
        run.in.callbacks = calls;
        const LossReport r = AttributeLosses(run.in);
        EXPECT_EQ(r.skipped, c.skipped);
        EXPECT_EQ(r.late, c.late);
        EXPECT_EQ(r.LostBy(LossCause::MachineStall), r.Lost());
        EXPECT_EQ(r.positionBehind, c.behind);
        if (c.behind != 0) {
            EXPECT_EQ(r.firstBehind, 128u);
        }
    }
}

TEST(StallProbe, SummaryAndSpans) {
    std::vector<ProbeWake> wakes;
    for (int64_t i = 0; i < 1000; ++i) wakes.push_back(ProbeWake{i * kPeriod, 30 * kUs});
    wakes[100].lateNs = 300 * kUs;
    wakes[500].lateNs = 4000 * kUs;
    const ProbeSummary s = SummariseProbe(wakes, kPeriod, 250 * kUs);
    EXPECT_EQ(s.wakes, 1000u);
    EXPECT_EQ(s.stalls, 2u);
    EXPECT_EQ(s.stallsOver1ms, 1u);
    EXPECT_EQ(s.longestNs, 4000 * kUs);
    EXPECT_EQ(s.stalledNs, 4300 * kUs);
    EXPECT_EQ(s.lateNs.median, 30 * kUs);

    const std::vector<StallSpan> spans = StallSpans(wakes, 250 * kUs);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[1].beginNs, 500 * kPeriod);
    EXPECT_EQ(spans[1].endNs, 500 * kPeriod + 4000 * kUs);
    struct Case {
        int64_t begin, end;
        bool stalled;
    };
    const Case kCases[] = {
        {0, 99 * kPeriod, false},
        {100 * kPeriod + 100 * kUs, 100 * kPeriod + 200 * kUs, true},  // inside
        {99 * kPeriod, 100 * kPeriod, true},                           // touches the beginning
        {100 * kPeriod + 300 * kUs, 100 * kPeriod + 300 * kUs, true},  // touches the end
        {100 * kPeriod + 301 * kUs, 500 * kPeriod - 1, false},         // between the two
        {400 * kPeriod, 600 * kPeriod, true},                          // around one
    };
    for (const Case& c : kCases) EXPECT_EQ(AnyStallIn(spans, c.begin, c.end), c.stalled) << c.begin << ".." << c.end;
    EXPECT_FALSE(AnyStallIn({}, 0, kBase));
}

TEST(StallProbe, StallsOfSeveralThreadsBecomeOneOrderedList) {
    // Two probe threads, one per CPU, their wakes one list after the other: one
    // saw a stall the other did not, and both saw a longer one that began at
    // different deadlines. The spans come out in time order, overlaps merged,
    // so that the search over them still finds each.
    std::vector<ProbeWake> wakes;
    for (int64_t i = 0; i < 100; ++i) wakes.push_back(ProbeWake{i * kPeriod, 10 * kUs});
    wakes[70].lateNs = 2 * kPeriod + 100 * kUs;  // first CPU: 70 .. 72 + 100 us
    for (int64_t i = 0; i < 100; ++i) wakes.push_back(ProbeWake{i * kPeriod, 10 * kUs});
    wakes[100 + 20].lateNs = 500 * kUs;    // second CPU only
    wakes[100 + 71].lateNs = 3 * kPeriod;  // second CPU: 71 .. 74
    const std::vector<StallSpan> spans = StallSpans(wakes, 250 * kUs);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0].beginNs, 20 * kPeriod);
    EXPECT_EQ(spans[0].endNs, 20 * kPeriod + 500 * kUs);
    EXPECT_EQ(spans[1].beginNs, 70 * kPeriod);
    EXPECT_EQ(spans[1].endNs, 74 * kPeriod);
    EXPECT_TRUE(AnyStallIn(spans, 20 * kPeriod + 1, 20 * kPeriod + 2));
    EXPECT_TRUE(AnyStallIn(spans, 73 * kPeriod, 73 * kPeriod + 1));
    EXPECT_FALSE(AnyStallIn(spans, 30 * kPeriod, 60 * kPeriod));

    const ProbeSummary s = SummariseProbe(wakes, kPeriod, 250 * kUs);
    EXPECT_EQ(s.stalls, 3u);
    EXPECT_EQ(s.longestNs, 3 * kPeriod);
    EXPECT_NEAR(s.seconds, static_cast<double>(99 * kPeriod + 10 * kUs) / 1e9, 1e-9);
}

TEST(StallProbe, IntervalIsThePeriodOrAnEqualPartOfIt) {
    EXPECT_EQ(ProbeInterval(666666), 666666);  // 32 frames at 48 kHz
    EXPECT_EQ(ProbeInterval(1000000), 1000000);
    EXPECT_EQ(ProbeInterval(5333333), 888888);  // 256 frames: six parts
    EXPECT_EQ(ProbeInterval(0), 0);
}

TEST(StallProbe, WakesAtItsDeadlines) {
    // Only that it runs and keeps its records in order; how late it wakes is
    // the machine's business. A busy machine may hold a thread back for long,
    // so the test waits until every thread has woken a few times, however long
    // that takes, rather than for a fixed time.
    StallProbe probe;
    ASSERT_TRUE(probe.Start(1000 * kUs, 1000));
    const auto everyThreadWoke = [&] {
        for (size_t lane = 0; lane < probe.Lanes(); ++lane)
            if (probe.WakeCount(lane) < 3) return false;
        return true;
    };
    while (!everyThreadWoke()) Sleep(1);
    probe.Stop();
    ASSERT_GE(probe.Lanes(), 1u);
    size_t kept = 0;
    for (size_t lane = 0; lane < probe.Lanes(); ++lane) {
        const std::vector<ProbeWake>& wakes = probe.Wakes(lane);
        ASSERT_GE(wakes.size(), 3u) << "thread " << lane;
        kept += wakes.size();
        for (size_t i = 1; i < wakes.size(); ++i) {
            EXPECT_GT(wakes[i].deadlineNs, wakes[i - 1].deadlineNs);
            // Every thread keeps the same deadlines.
            EXPECT_EQ((wakes[i].deadlineNs - probe.Wakes(0)[0].deadlineNs) % (1000 * kUs), 0);
            EXPECT_GE(wakes[i].lateNs, 0);
        }
    }
    EXPECT_EQ(probe.AllWakes().size(), kept);
    EXPECT_LE(kept, probe.WakeCount());
}

}  // namespace
