// Period processing at class level: the unit streams in stepped mode without a
// period event, so nothing runs on the streaming thread and the test calls
// processPeriods itself after each step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "asio_test_support.h"
#include "stepped_host.h"
#include "virtual_unit/test_signal.h"

namespace {

using asiotest::SteppedHost;
using asiotest::Units;

constexpr int32_t kFrames = 256;
constexpr uint64_t kPeriodNs = uint64_t{kFrames} * 1000000000u / 44100;  // one buffer at 44100 Hz

class PeriodProcessing : public ::testing::Test {
protected:
    void Open(const char* units, int32_t frames = kFrames) {
        TearDown();
        m_unit = std::make_unique<vu::VirtualUnit>(Units(units));
        m_install = std::make_unique<vu::ScopedInstall>(*m_unit);
        m_host = std::make_unique<SteppedHost>(*m_unit);
        m_host->Create();
        // The host writes no output unless a test asks, and answers no reset
        // request.
        m_host->writeOutputs = false;
        m_host->AcceptResets(false);
        ASSERT_TRUE(m_host->StartDirect(frames, false));
        m_unit->ClearLog();
    }
    // The driver goes first, then the port is given back, then the unit.
    void TearDown() override {
        m_host.reset();
        m_install.reset();
        m_unit.reset();
    }
    AsioOurs* Driver() { return m_host->Driver(); }
    // Completes `periods` periods at `timeMs` and lets the driver process them.
    void Step(uint32_t periods, DWORD timeMs = 1000) {
        ASSERT_EQ(m_unit->StepAt(1, timeMs, periods), periods);
        Driver()->processPeriods();
    }
    CDevAll& Devices() { return AsioOursTestSeam::Devices(Driver()); }
    uint32_t UserPeriod() { return Devices().Main()->UserPeriod(); }
    // The lap base's time, as if the start had been at `ms`.
    void SetLapBaseMs(DWORD ms) {
        CCsLock stream(AsioOursTestSeam::StreamLock(Driver()));
        CSamplePositionTestSeam::SetLapBaseMs(AsioOursTestSeam::Position(Driver()), ms);
    }
    // Input channel 0 of the call's half; a call missing from the record fails
    // the test (and reads as one sample of 0).
    std::vector<int32_t> Input(size_t call) {
        std::vector<int32_t> samples = m_host->Input(call, 0);
        if (samples.empty()) {
            ADD_FAILURE() << "call " << call << " is not in the record";
            samples.resize(1);
        }
        return samples;
    }

    std::unique_ptr<vu::VirtualUnit> m_unit;
    std::unique_ptr<vu::ScopedInstall> m_install;
    std::unique_ptr<SteppedHost> m_host;
};

TEST_F(PeriodProcessing, PeriodEventWithNothingReadyDoesNothing) {
    Open("1:");
    Driver()->processPeriods();
    EXPECT_EQ(m_host->CallCount(), 0u);
    EXPECT_TRUE(m_unit->Log().empty()) << "not even a position request";
    EXPECT_EQ(UserPeriod(), 0u);
}

TEST_F(PeriodProcessing, HalvesAlternateAndThePositionCountsEachPeriod) {
    Open("1:source=ramp");
    for (int i = 0; i < 5; ++i) Step(1);
    SteppedHost& host = *m_host;
    EXPECT_EQ(host.Halves(), (std::vector<ASIOLong>{0, 1, 0, 1, 0}));
    EXPECT_EQ(host.Positions(), (std::vector<uint64_t>{256, 512, 768, 1024, 1280}));
    EXPECT_EQ(m_unit->CountRequests(IOCTL_GET_POSITION), 5u);
    // Each call's input half holds that period of the unit's ramp.
    for (size_t call = 0; call < 5; ++call) {
        const std::vector<int32_t> samples = Input(call);
        ASSERT_EQ(samples.size(), static_cast<size_t>(kFrames));
        for (int32_t i = 0; i < kFrames; ++i)
            ASSERT_EQ(samples[i], vu::RampSample(0, call * kFrames + i, 3)) << "call " << call << " frame " << i;
    }
}

TEST_F(PeriodProcessing, ThreePeriodsBehindCatchesUpWithoutTheHost) {
    Open("1:source=ramp");
    Step(3);
    SteppedHost& host = *m_host;
    // Period 0 goes through the rings unheard; periods 1 and 2 reach the host.
    EXPECT_EQ(host.Halves(), (std::vector<ASIOLong>{1, 0}));
    EXPECT_EQ(host.Positions(), (std::vector<uint64_t>{512, 768}));
    EXPECT_EQ(m_unit->CountRequests(IOCTL_GET_POSITION), 2u) << "one position request per pass";
    EXPECT_EQ(Input(0).front(), vu::RampSample(0, kFrames, 3));
    EXPECT_EQ(UserPeriod(), 3u);
}

TEST_F(PeriodProcessing, SixtyThreeToZeroIsNotFallingBehind) {
    Open("1:");
    for (int i = 0; i < 62; ++i) Step(1);
    ASSERT_EQ(UserPeriod(), 62u);
    ASSERT_EQ(m_host->CallCount(), 62u);
    // The unit completes periods 62 and 63; its index is 0 again. After the
    // first advance usrPeriod is 63 and 63 + 1 wraps to the unit's 0: both
    // periods reach the host.
    Step(2);
    EXPECT_EQ(m_host->CallCount(), 64u);
    EXPECT_EQ(m_host->Positions().back(), 64u * kFrames);
    EXPECT_EQ(UserPeriod(), 0u);
    Step(1);
    EXPECT_EQ(m_host->CallCount(), 65u);
    EXPECT_EQ(UserPeriod(), 1u);
}

// The ring's indexes count modulo 64: a unit that ran a whole ring or more
// ahead while the driver was held back shows only the remainder. The position
// answer's time tells the laps apart, when the driver's own clock saw that time
// go by too, and the host's position stays with the unit's; a time the driver
// cannot believe counts no lap.
TEST_F(PeriodProcessing, LapsOfTheRingCountIntoThePosition) {
    constexpr int32_t frames = 32;  // 0.73 ms at 44100 Hz: the waits below stay short
    // Milliseconds that `periods` periods take, rounded up.
    auto msOf = [](uint32_t periods) {
        return static_cast<DWORD>((uint64_t{periods} * frames * 1000 + 44099) / 44100);
    };
    enum class Time { Periods, PeriodsInRing, Ahead, BeforeBase, FirstAnswer, NotWaited };
    struct Case {
        const char* name;
        uint32_t periods;  // completed at once after one period the host heard
        Time time;         // what the position answer claims
        uint64_t lastPosition;
    };
    static const Case kCases[] = {
        {"63 periods: no lap", 63, Time::Periods, 64},
        {"70 periods: one lap, six in the ring", 70, Time::Periods, 71},
        {"200 periods: three laps, eight in the ring", 200, Time::Periods, 201},
        {"70 periods, but the time of the six in the ring", 70, Time::PeriodsInRing, 7},
        {"70 periods at a time still to come", 70, Time::Ahead, 7},
        {"70 periods at a time before the previous answer", 70, Time::BeforeBase, 7},
        {"the first answer after the start only sets the base", 70, Time::FirstAnswer, 6},
        {"the time of 70 periods that the driver did not wait for", 70, Time::NotWaited, 7},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open("1:source=ramp", frames);
        // As if the start had been two seconds ago, so that the answers' times
        // can lie in the past.
        const DWORD base = timeGetTime() - 2000;
        SetLapBaseMs(base);
        DWORD at = base + 10;
        if (c.time != Time::FirstAnswer) {
            Step(1, at);
            ASSERT_EQ(m_host->Positions().back(), 1u * frames);
        }
        // The driver is held back while the unit completes the periods.
        if (c.time != Time::NotWaited) Sleep(msOf(c.periods) + 1);
        switch (c.time) {
            case Time::Periods:
            case Time::FirstAnswer:
            case Time::NotWaited: at += msOf(c.periods); break;
            case Time::PeriodsInRing: at += msOf(c.periods % 64); break;
            case Time::Ahead: at = timeGetTime() + 1000; break;
            case Time::BeforeBase: at -= 5; break;
        }
        Step(c.periods, at);
        SteppedHost& host = *m_host;
        EXPECT_EQ(host.Positions().back(), c.lastPosition * frames);
        // Laps are whole rings: the halves keep alternating, and the call holds
        // the input of the period its position names.
        EXPECT_EQ(host.Halves().back(), static_cast<ASIOLong>((c.lastPosition - 1) % 2));
        const std::vector<int32_t> input = Input(host.CallCount() - 1);
        ASSERT_FALSE(input.empty());
        if (c.time == Time::Periods) {
            EXPECT_EQ(input.front(), vu::RampSample(0, c.periods * frames, 3));
        }
        // The next period counts on from there.
        Step(1, at + msOf(1));
        EXPECT_EQ(host.Positions().back(), (c.lastPosition + 1) * frames);
    }
}

// Answers whose time the driver does not believe come while periods go on
// being processed on time. The periods they went with are in the position
// already; a later believed answer must not count them again as laps. The
// times are chosen so that a base kept from before them would read as exactly
// two laps.
TEST_F(PeriodProcessing, UnbelievedAnswersCountNoLapAfterThem) {
    constexpr int32_t frames = 32;
    auto msOf = [](uint32_t periods) {
        return static_cast<DWORD>((uint64_t{periods} * frames * 1000 + 44099) / 44100);
    };
    enum class Time { Ahead3, Ahead15, FasterThanRealTime };
    struct Case {
        const char* name;
        Time time;
    };
    static const Case kCases[] = {
        {"answers 3 ms ahead of the driver's clock", Time::Ahead3},
        {"answers 15 ms ahead of the driver's clock", Time::Ahead15},
        {"a unit faster than real time, then paused until real time caught up", Time::FasterThanRealTime},
    };
    constexpr uint32_t kOnTime = 100;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open("1:", frames);
        const DWORD now = timeGetTime();
        // The faster unit starts now; the others as if two seconds ago.
        const DWORD at0 = c.time == Time::FasterThanRealTime ? now : now - 2000;
        SetLapBaseMs(at0 - 10);
        Step(1, at0);
        for (uint32_t i = 1; i <= kOnTime; ++i) {
            DWORD at = at0 + msOf(i);
            if (c.time == Time::Ahead3) at = timeGetTime() + 3;
            if (c.time == Time::Ahead15) at = timeGetTime() + 15;
            Step(1, at);
        }
        // A believed answer that claims the time of 165 periods since the first.
        const DWORD last = at0 + msOf(kOnTime + 1 + 64);
        while (static_cast<int32_t>(timeGetTime() - last) < 10) Sleep(1);
        Step(1, last);
        EXPECT_EQ(m_host->Positions().back(), uint64_t{kOnTime + 2} * frames)
            << "every period processed once, none invented";
    }
}

// A unit that completes no period for a while but whose time runs on, then
// resumes. The driver's thread waited all along; from the answers alone this
// looks like a thread held back while the unit ran, except that the time is
// not close to whole rings. A pause of about one ring's duration still reads as
// a lap: that much cannot be told apart.
TEST_F(PeriodProcessing, UnitThatPausedIsNotALapUnlessThePauseIsAboutARing) {
    constexpr int32_t frames = 32;
    auto msOf = [](uint32_t periods) {
        return static_cast<DWORD>((uint64_t{periods} * frames * 1000 + 44099) / 44100);
    };
    struct Case {
        const char* name;
        DWORD pauseMs;
        uint64_t lastPosition;  // in periods
    };
    static const Case kCases[] = {
        {"40 ms", 40, 2},
        {"100 ms", 100, 2},
        {"300 ms", 300, 2},
        {"one ring's duration: counted as a lap", msOf(64), 66},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open("1:", frames);
        const DWORD at0 = timeGetTime() - 2000;
        SetLapBaseMs(at0 - 10);
        Step(1, at0);
        Sleep(c.pauseMs + msOf(1));
        Step(1, at0 + c.pauseMs + msOf(1));
        EXPECT_EQ(m_host->Positions().back(), c.lastPosition * frames);
    }
}

// After a lap the position and the time stamp move together: the stamp the
// host reads with each position is when the unit completed that period, not a
// ring's duration earlier.
TEST_F(PeriodProcessing, TimeStampMovesWithTheLaps) {
    constexpr int32_t frames = 64;
    constexpr uint32_t rate = 44100;
    auto msOf = [](uint32_t periods) {
        return static_cast<DWORD>((uint64_t{periods} * frames * 1000 + rate - 1) / rate);
    };
    auto nsOf = [](uint64_t periods) { return periods * frames * 1000000000u / rate; };
    for (const uint32_t periods : {70u, 260u}) {
        SCOPED_TRACE(testing::Message() << periods << " periods at once");
        Open("1:", frames);
        const DWORD at0 = timeGetTime() - 2000;
        SetLapBaseMs(at0 - 10);
        Step(1, at0);
        Sleep(msOf(periods) + 1);
        const DWORD last = at0 + msOf(periods);
        Step(periods, last);
        SteppedHost& host = *m_host;
        const std::vector<uint64_t> positions = host.Positions();
        const std::vector<uint64_t> stamps = host.Stamps();
        ASSERT_EQ(positions.size(), host.CallCount()) << "every call in the record";
        ASSERT_EQ(positions.back(), uint64_t{periods + 1} * frames);
        const uint64_t first = uint64_t{at0} * 1000000u;
        for (size_t i = 1; i < positions.size(); ++i) {
            // Period n (1-based in frames / frames) completed n - 1 periods after the first.
            const uint64_t n = positions[i] / frames;
            const uint64_t expected = first + nsOf(n - 1);
            const int64_t off = static_cast<int64_t>(stamps[i] - expected);
            EXPECT_LE(std::llabs(off), 2000000)
                << "call " << i << " position " << positions[i] << " off by " << off << " ns";
        }
    }
}

TEST_F(PeriodProcessing, TimeStampsFollowTheUnitsTimeAndNeverPassIt) {
    constexpr DWORD kUnitMs = 5000;
    constexpr uint64_t kLimit = uint64_t{kUnitMs} * 1000000u;
    struct Case {
        const char* name;
        uint64_t startStamp;
        uint32_t periods;
        std::vector<uint64_t> seen;  // the time stamps the host reads in bufferSwitch
    };
    static const Case kCases[] = {
        {"in step with the unit: the unit's time", 0, 1, {kLimit}},
        {"behind: one buffer's duration per period, then the unit's time",
         kLimit - 10 * kPeriodNs,
         3,
         {kLimit - 8 * kPeriodNs, kLimit}},
        {"behind but close: clamped to the unit's time", kLimit - kPeriodNs / 2, 3, {kLimit, kLimit}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open("1:");
        CSamplePositionTestSeam::SetTimeStamp(AsioOursTestSeam::Position(Driver()), c.startStamp);
        Step(c.periods, kUnitMs);
        EXPECT_EQ(m_host->Stamps(), c.seen);
    }
}

// A unit whose position answer reports an earlier time than its last one
// must not move the host's time stamp back: position and stamp only go forward.
TEST_F(PeriodProcessing, TimeStampNeverMovesBackWhenTheUnitsTimeDoes) {
    Open("1:");
    Step(1, 5000);
    Step(1, 4000);
    Step(1, 6000);
    const uint64_t ms = 1000000u;
    EXPECT_EQ(m_host->Stamps(), (std::vector<uint64_t>{5000 * ms, 5000 * ms, 6000 * ms}));
}

// Answers no unit should give, and failures, stop the pass; nothing is read
// or written on their account.
TEST_F(PeriodProcessing, UnusablePositionAnswersStopThePass) {
    struct Case {
        const char* name;
        vu::Fault fault;
    };
    static const Case kCases[] = {
        {"position request failing", vu::Fault::Fail(IOCTL_GET_POSITION).Times(1)},
        {"period index 200", vu::Fault::Answer(IOCTL_GET_POSITION, 12, 200).Times(1)},
        {"period index 64", vu::Fault::Answer(IOCTL_GET_POSITION, 12, 64).Times(1)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open("1:");
        ASSERT_NE(m_unit->AddFault(c.fault), 0);
        Step(1);
        EXPECT_EQ(m_host->CallCount(), 0u);
        EXPECT_EQ(UserPeriod(), 0u);
        EXPECT_EQ(m_unit->CountRequests(IOCTL_GET_POSITION), 1u);
        // The next period event finds the period still ready.
        Driver()->processPeriods();
        EXPECT_EQ(m_host->CallCount(), 1u);
    }
}

// A position answer in the ring's range that is simply wrong: the catch-up takes
// only the periods the ring header says the unit completed.
TEST_F(PeriodProcessing, WrongPositionCannotRunAheadOfTheUnit) {
    struct Case {
        const char* name;
        uint32_t claimed;  // period index the position answer gives
        std::vector<uint64_t> positions;
    };
    static const Case kCases[] = {
        {"far ahead of the three completed", 40, {768}},
        {"one behind the ring's end", 63, {768}},
        {"where the unit is", 3, {512, 768}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open("1:source=ramp");
        ASSERT_NE(m_unit->AddFault(vu::Fault::Answer(IOCTL_GET_POSITION, 12, c.claimed)), 0);
        Step(3);
        EXPECT_EQ(m_host->Positions(), c.positions);
        EXPECT_EQ(UserPeriod(), 3u) << "never past the unit's devPeriod";
        RING_HEADER header{};
        ASSERT_TRUE(m_unit->ReadRingHeader(1, &header));
        EXPECT_EQ(header.inPos, 3u * kFrames * 3) << "three periods read, no more";
        // The host heard period 2, the last one the unit completed.
        EXPECT_EQ(Input(m_host->CallCount() - 1).front(), vu::RampSample(0, 2 * kFrames, 3));
    }
}

TEST_F(PeriodProcessing, EndedStreamIsSilencedAndNotPassedOn) {
    Open("1:source=ramp");
    Step(1);
    ASSERT_EQ(m_host->CallCount(), 1u);
    ASSERT_TRUE(m_unit->EndStream(1));
    Driver()->processPeriods();
    EXPECT_EQ(m_host->CallCount(), 1u);
    CDevOne* main = Devices().Main();
    EXPECT_EQ(main->Ring()->ack, 1u);
    EXPECT_FALSE(main->IsActive());
    const uint8_t* half = main->HostHalf(0, 0);
    for (uint32_t i = 0; i < Devices().HalfBytes(); ++i) ASSERT_EQ(half[i], 0) << "byte " << i;
}

TEST_F(PeriodProcessing, StoppedDriverCountsPeriodsOffWithoutTheHost) {
    Open("1:");
    AsioOursTestSeam::SetStarted(Driver(), false);
    Step(2);
    EXPECT_EQ(m_host->CallCount(), 0u);
    EXPECT_EQ(UserPeriod(), 2u);
    CCsLock stream(AsioOursTestSeam::StreamLock(Driver()));
    EXPECT_EQ(CSamplePositionTestSeam::Samples(AsioOursTestSeam::Position(Driver())), 0u);
}

// The widest unit the counts can describe streams without a copy outside its
// blocks (AddressSanitizer watches).
TEST_F(PeriodProcessing, UnitWith255ChannelsEachWay) {
    Open("1:in=255,out=255,width=4,source=ramp", 64);
    m_host->writeOutputs = true;
    Step(1);
    Step(1);
    ASSERT_EQ(m_host->CallCount(), 2u);
    const uint8_t* last = Devices().Main()->HostHalf(254, 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(vu::LoadSample(last, 4), vu::RampSample(254, 64, 4));
}

}  // namespace

// Laps are measured with the stream's rate. A unit that goes on at a lower
// rate (here 44.1 kHz under a 192 kHz stream) takes longer per period: 19 of
// its periods last as long as 83 at the stream's rate, which reads as one lap
// past the 19 the index moved by. Without a word from the unit that cannot be
// told from a thread held back; once the unit has asked for a reset, its time
// counts no laps until the next start.
TEST_F(PeriodProcessing, UnitAtAnotherRateCountsNoLapOnceItAskedForAReset) {
    constexpr int32_t frames = 32;
    struct Case {
        const char* name;
        bool resetRequest;
        uint64_t lastPosition;  // in periods
    };
    static const Case kCases[] = {
        {"after its reset request", true, 20},
        {"without a word: read as a lap", false, 84},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open("1:rate=192000", frames);
        Step(1, timeGetTime());
        vu::UnitConfig config = m_unit->Config(1);
        config.unitRate = 44100;
        ASSERT_TRUE(m_unit->Configure(1, config));
        if (c.resetRequest) {
            ASSERT_TRUE(m_unit->RaiseMessages(1, kMessageResetRequest));
            Driver()->PollStatus();
        }
        // The driver's own clock sees at least the time the periods take.
        Sleep(40);
        ASSERT_EQ(m_unit->Step(1, 19), 19u);
        Driver()->processPeriods();
        EXPECT_EQ(m_host->Positions().back(), c.lastPosition * frames);
    }
}
