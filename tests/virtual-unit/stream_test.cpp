// The period exchange: inputs written, outputs taken, devPeriod and the period
// event, in stepped mode; the clock records; the real-time and the paced clock.
#include <chrono>

#include "vu_test_support.h"

namespace vutest {
namespace {

constexpr uint32_t kFrames = 64;
constexpr uint32_t kWidth = 3;
constexpr uint32_t kIns = 2;
constexpr uint32_t kOuts = 2;

// The clock of ClockRecord.
int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class StreamTest : public VirtualUnitTest {
protected:
    StreamTest() {
        config.inputs = kIns;
        config.outputs = kOuts;
        config.sampleBytes = kWidth;
        config.source = vu::InputSource::Ramp;
        model.Configure(1, config);
        periodEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        device = OpenUnit(1);
    }
    ~StreamTest() override {
        DevPort_CloseHandle(device);
        CloseHandle(periodEvent);
    }

    // What the ASIO driver does from createBuffers to start.
    void MapAndStart() {
        ASSERT_TRUE(model.Configure(1, config));
        ASSERT_TRUE(map.Send(device, block, kFrames));
        Start();
    }
    void Start() {
        START_STREAM_REQ arm{0, 0, 0, 0, 0};
        ASSERT_TRUE(Send(device, IOCTL_START_STREAM, &arm));
        START_STREAM_REQ main{0, 0, 1, 0, HandleToWire(periodEvent)};
        ASSERT_TRUE(Send(device, IOCTL_START_STREAM, &main));
    }
    BOOL Stop() {
        STOP_STREAM_REQ stop{0, 0, 0};
        Send(device, IOCTL_STOP_STREAM, &stop);
        stop.bMain = 1;
        return Send(device, IOCTL_STOP_STREAM, &stop);
    }
    POSITION_REQ Position() {
        POSITION_REQ pos{0, 0, 0, 0};
        EXPECT_TRUE(Send(device, IOCTL_GET_POSITION, &pos));
        return pos;
    }
    uint32_t DevPeriod() { return device::LoadShared(block.Header()->devPeriod); }
    // Output channel o's period p filled with a value per frame that names both.
    void WriteOutput(uint32_t o, uint32_t period, int32_t base) {
        for (uint32_t i = 0; i < kFrames; ++i)
            vu::StoreSample(block.Period(kIns + o, period) + i * kWidth, base + static_cast<int32_t>(i), kWidth);
    }

    vu::UnitConfig config;
    HANDLE periodEvent = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
    RingBlock block{kFrames, kWidth, kIns + kOuts};
    PendingMap map;
};

TEST_F(StreamTest, EachStepCompletesOnePeriodAndSignals) {
    MapAndStart();
    EXPECT_TRUE(model.Inspect(1).streaming);
    EXPECT_FALSE(Signalled(periodEvent));
    EXPECT_EQ(model.StepAt(1, 5000), 1u);
    EXPECT_TRUE(Signalled(periodEvent));
    EXPECT_EQ(DevPeriod(), 1u);
    POSITION_REQ pos = Position();
    EXPECT_EQ(pos.nDevMs, 5000u);
    EXPECT_EQ(pos.nPeriod, 1u);

    EXPECT_EQ(model.StepAt(1, 5100, 3), 3u);
    EXPECT_EQ(DevPeriod(), 4u);
    pos = Position();
    EXPECT_EQ(pos.nDevMs, 5100u);
    EXPECT_EQ(pos.nPeriod, 4u);
    EXPECT_EQ(model.Inspect(1).periodsCompleted, 4u);

    uint32_t inUse = 0;
    ASSERT_TRUE(Send(device, IOCTL_GET_IN_USE, &inUse));
    EXPECT_EQ(inUse, 1u);
    STREAM_STATUS_REQ status{};
    ASSERT_TRUE(Send(device, IOCTL_GET_STREAM_STATUS, &status));
    EXPECT_EQ(status.bStreaming, 1u);
    EXPECT_EQ(status.nRate, 44100u);
}

TEST_F(StreamTest, InputsLandAtPeriodOffsetsAndDevPeriodWraps) {
    MapAndStart();
    model.Step(1, 63);
    EXPECT_EQ(DevPeriod(), 63u);
    model.Step(1);
    EXPECT_EQ(DevPeriod(), 0u) << "63 + 1 wraps to 0";
    EXPECT_EQ(Position().nPeriod, 0u);
    model.Step(1, 6);  // periods 64..69; period 69 lies at offset 5 × P
    EXPECT_EQ(DevPeriod(), 6u);

    struct Case {
        uint64_t period;  // since the start
    };
    static const Case kCases[] = {{0}, {1}, {62}, {63}, {64}, {69}};
    for (const Case& c : kCases) {
        // Periods 0..5 were overwritten by 64..69.
        const uint64_t shown = c.period < 6 ? c.period + 64 : c.period;
        SCOPED_TRACE("period " + std::to_string(shown));
        for (uint32_t ch = 0; ch < kIns; ++ch) {
            const uint8_t* period = block.Period(ch, static_cast<uint32_t>(shown % 64));
            for (uint32_t i = 0; i < kFrames; i += 21)
                ASSERT_EQ(vu::LoadSample(period + i * kWidth, kWidth), vu::RampSample(ch, shown * kFrames + i, kWidth))
                    << "channel " << ch << " frame " << i;
        }
    }
    // The output rings are the process's: the unit never writes them.
    for (uint32_t o = 0; o < kOuts; ++o)
        for (uint32_t p = 0; p < 64; ++p)
            for (uint32_t b = 0; b < kFrames * kWidth; ++b) ASSERT_EQ(block.Period(kIns + o, p)[b], 0);
}

TEST_F(StreamTest, TakesTheOutputOfEachPeriod) {
    MapAndStart();
    for (uint32_t k = 0; k < 3; ++k) {
        for (uint32_t o = 0; o < kOuts; ++o) WriteOutput(o, k, static_cast<int32_t>(-1000 * (k + 1) - 100 * o));
        model.Step(1);
    }
    EXPECT_EQ(model.CapturedFrames(1), 3u * kFrames);
    for (uint32_t o = 0; o < kOuts; ++o) {
        SCOPED_TRACE("output " + std::to_string(o));
        std::vector<int32_t> taken(3 * kFrames + 10, 0);
        ASSERT_EQ(model.ReadCapture(1, o, 0, taken.data(), taken.size()), 3u * kFrames);
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t i = 0; i < kFrames; ++i)
                ASSERT_EQ(taken[k * kFrames + i], -1000 * static_cast<int32_t>(k + 1) - 100 * static_cast<int32_t>(o) +
                                                      static_cast<int32_t>(i));
    }
    int32_t sample = 0;
    EXPECT_EQ(model.ReadCapture(1, kOuts, 0, &sample, 1), 0u) << "no such output";
    EXPECT_EQ(model.ReadCapture(1, 0, 3 * kFrames, &sample, 1), 0u) << "not taken yet";
}

TEST_F(StreamTest, CaptureKeepsTheNewestFrames) {
    config.captureFrames = 100;
    MapAndStart();
    for (uint32_t k = 0; k < 4; ++k) {
        WriteOutput(0, k, static_cast<int32_t>(k * kFrames));
        model.Step(1);
    }
    int32_t samples[200];
    EXPECT_EQ(model.ReadCapture(1, 0, 0, samples, 200), 0u) << "dropped";
    ASSERT_EQ(model.ReadCapture(1, 0, 4 * kFrames - 100, samples, 200), 100u);
    for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(samples[i], static_cast<int32_t>(4 * kFrames - 100 + i));
}

TEST_F(StreamTest, LoopbackReturnsOutputAfterItsDelay) {
    struct Case {
        uint32_t delay;
    };
    static const Case kCases[] = {{0}, {1}, {kFrames}, {100}};
    ASSERT_TRUE(map.Send(device, block, kFrames));
    for (const Case& c : kCases) {
        SCOPED_TRACE("delay " + std::to_string(c.delay));
        config.source = vu::InputSource::Loopback;
        config.loopbackDelayFrames = c.delay;
        ASSERT_TRUE(model.Configure(1, config));
        ASSERT_TRUE(Stop());
        Start();
        constexpr uint32_t kPeriods = 4;
        for (uint32_t k = 0; k < kPeriods; ++k) {
            for (uint32_t o = 0; o < kOuts; ++o) WriteOutput(o, k, static_cast<int32_t>(10000 * (o + 1) + k * kFrames));
            model.Step(1);
        }
        for (uint32_t ch = 0; ch < kIns; ++ch) {
            for (uint32_t n = 0; n < kPeriods * kFrames; ++n) {
                const int32_t expected = n < c.delay ? 0 : static_cast<int32_t>(10000 * (ch + 1) + (n - c.delay));
                const uint8_t* at = block.Period(ch, n / kFrames) + (n % kFrames) * kWidth;
                ASSERT_EQ(vu::LoadSample(at, kWidth), expected) << "channel " << ch << " frame " << n;
            }
        }
    }
}

TEST_F(StreamTest, AUnitThatTakesNoOutputNeverReadsIt) {
    config.source = vu::InputSource::Loopback;
    config.takeOutputs = false;
    MapAndStart();
    WriteOutput(0, 0, 500);
    model.Step(1);
    EXPECT_EQ(model.CapturedFrames(1), 0u);
    int32_t sample = 0;
    EXPECT_EQ(model.ReadCapture(1, 0, 0, &sample, 1), 0u);
    EXPECT_EQ(vu::LoadSample(block.Period(0, 0) + kWidth, kWidth), 0) << "loopback without output is silence";

    // Taking again later starts a new capture window at the current frame.
    config.takeOutputs = true;
    ASSERT_TRUE(model.Configure(1, config));
    WriteOutput(0, 1, 700);
    model.Step(1);
    EXPECT_EQ(model.CapturedFrames(1), 2u * kFrames);
    EXPECT_EQ(model.ReadCapture(1, 0, 0, &sample, 1), 0u) << "period 0 was not taken";
    ASSERT_EQ(model.ReadCapture(1, 0, kFrames + 3, &sample, 1), 1u);
    EXPECT_EQ(sample, 703);
    EXPECT_EQ(model.Inspect(1).framesCompleted, 2u * kFrames);
}

TEST_F(StreamTest, StoppingMarksTheRingAndEndsThePeriods) {
    MapAndStart();
    model.Step(1, 2);
    ResetEvent(periodEvent);
    ASSERT_TRUE(Stop());
    EXPECT_EQ(device::LoadShared(block.Header()->devState), 1u);
    EXPECT_FALSE(model.Inspect(1).streaming);
    EXPECT_EQ(model.Step(1), 0u);
    EXPECT_FALSE(Signalled(periodEvent));
    EXPECT_EQ(DevPeriod(), 2u);

    // The process resets the header after a stop; a second stop leaves it alone.
    block.Header()->devState = 0;
    ASSERT_TRUE(Stop());
    EXPECT_EQ(device::LoadShared(block.Header()->devState), 0u);

    // Started again, the count starts over at 0.
    block.Header()->devPeriod = 0;
    Start();
    model.Step(1);
    EXPECT_EQ(DevPeriod(), 1u);
    EXPECT_EQ(model.Inspect(1).periodsCompleted, 1u);
}

TEST_F(StreamTest, EndStreamAndSetDevStateReachTheRing) {
    MapAndStart();
    model.Step(1);
    RING_HEADER header{};
    ASSERT_TRUE(model.ReadRingHeader(1, &header));
    EXPECT_EQ(header.cbHeader, 104u);
    EXPECT_EQ(header.devPeriod, 1u);
    EXPECT_EQ(header.devState, 0u);

    EXPECT_TRUE(model.EndStream(1));
    EXPECT_EQ(device::LoadShared(block.Header()->devState), 1u);
    EXPECT_EQ(model.Step(1), 0u);
    EXPECT_FALSE(model.EndStream(1)) << "already ended";

    EXPECT_TRUE(model.SetDevState(1, 0));
    ASSERT_TRUE(model.ReadRingHeader(1, &header));
    EXPECT_EQ(header.devState, 0u);
    EXPECT_TRUE(Release(device));
    EXPECT_FALSE(model.ReadRingHeader(1, &header)) << "no ring after the release";
    EXPECT_FALSE(model.SetDevState(1, 1));
}

TEST_F(StreamTest, ReleasingTheStreamsRingEndsTheStream) {
    MapAndStart();
    model.Step(1);
    EXPECT_TRUE(Release(device));
    EXPECT_TRUE(map.Completed());
    EXPECT_EQ(device::LoadShared(block.Header()->devState), 1u);
    EXPECT_FALSE(model.Inspect(1).streaming);
}

TEST_F(StreamTest, AMainStartNeedsItsEventAndAMappingOfItsHandle) {
    HANDLE other = OpenUnit(1);
    RingBlock otherBlock{kFrames, kWidth, kIns + kOuts};
    PendingMap otherMap;
    ASSERT_TRUE(otherMap.Send(other, otherBlock, kFrames));
    struct Case {
        const char* name;
        START_STREAM_REQ request;
        DWORD error;
    };
    const Case cases[] = {
        {"no mapping on this handle", {0, 0, 1, 0, HandleToWire(periodEvent)}, ERROR_NOT_READY},
        {"no period event", {0, 0, 1, 0, 0}, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        START_STREAM_REQ request = c.request;
        SetLastError(kSentinel);
        EXPECT_FALSE(Send(device, IOCTL_START_STREAM, &request));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(model.Inspect(1).streaming);
    }
    // Mapped, the same start goes through, and without an event it still fails.
    ASSERT_TRUE(map.Send(device, block, kFrames));
    START_STREAM_REQ noEvent{0, 0, 1, 0, 0};
    EXPECT_FALSE(Send(device, IOCTL_START_STREAM, &noEvent));
    Start();
    EXPECT_TRUE(model.Inspect(1).streaming);
    model.Step(1);
    EXPECT_EQ(DevPeriod(), 1u) << "the stream runs through this handle's ring";
    EXPECT_EQ(device::LoadShared(otherBlock.Header()->devPeriod), 0u);
    DevPort_CloseHandle(other);
    EXPECT_TRUE(model.Inspect(1).streaming) << "another handle's mapping is not the stream's";
}

TEST_F(StreamTest, ClockRecordsOfASteppedStream) {
    MapAndStart();
    vu::ClockRecord records[4];
    EXPECT_EQ(model.ReadClockRecords(1, 0, records, 4), 0u) << "no period yet";
    const int64_t before = SteadyNs();
    ASSERT_EQ(model.Step(1, 3), 3u);
    const int64_t after = SteadyNs();
    ASSERT_EQ(model.ReadClockRecords(1, 0, records, 4), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].dueNs, records[i].doneNs) << "a step is due when it is done";
        EXPECT_GE(records[i].dueNs, before);
        EXPECT_LE(records[i].dueNs, after);
    }
    EXPECT_EQ(model.ReadClockRecords(1, 2, records, 4), 1u);
    EXPECT_EQ(model.ReadClockRecords(1, 3, records, 4), 0u);
    EXPECT_EQ(model.ReadClockRecords(2, 0, records, 4), 0u) << "unit 2 never streamed";

    // The history keeps the newest kClockHistory periods; a restart starts it over.
    const uint64_t total = vu::VirtualUnit::kClockHistory + 5;
    for (uint64_t done = 3; done < total; done += 1000)
        model.Step(1, static_cast<uint32_t>(total - done < 1000 ? total - done : 1000));
    ASSERT_EQ(model.Inspect(1).periodsCompleted, total);
    std::vector<vu::ClockRecord> all(vu::VirtualUnit::kClockHistory + 10);
    EXPECT_EQ(model.ReadClockRecords(1, 4, all.data(), all.size()), 0u) << "dropped";
    EXPECT_EQ(model.ReadClockRecords(1, 5, all.data(), all.size()), vu::VirtualUnit::kClockHistory);
    ASSERT_TRUE(Stop());
    block.Header()->devPeriod = 0;
    Start();
    EXPECT_EQ(model.ReadClockRecords(1, 0, records, 4), 0u);
    model.Step(1);
    EXPECT_EQ(model.ReadClockRecords(1, 0, records, 4), 1u);
}

TEST_F(StreamTest, ArmingAloneCompletesNothing) {
    ASSERT_TRUE(map.Send(device, block, kFrames));
    START_STREAM_REQ arm{0, 0, 0, 0, 0};
    ASSERT_TRUE(Send(device, IOCTL_START_STREAM, &arm));
    EXPECT_TRUE(model.Inspect(1).armed);
    EXPECT_FALSE(model.Inspect(1).streaming);
    EXPECT_EQ(model.Step(1), 0u);
    EXPECT_EQ(DevPeriod(), 0u);
}

TEST_F(StreamTest, RealTimeClockCompletesPeriodsOnItsOwn) {
    config.clock = vu::ClockMode::RealTime;
    config.unitRate = 48000;
    MapAndStart();
    EXPECT_EQ(model.Step(1), 0u) << "stepping is for stepped streams";
    ASSERT_TRUE(model.WaitForPeriods(1, 8, 10000));
    EXPECT_EQ(WaitForSingleObject(periodEvent, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(Stop());
    const uint64_t stopped = model.Inspect(1).periodsCompleted;
    ResetEvent(periodEvent);
    Sleep(10);
    EXPECT_EQ(model.Inspect(1).periodsCompleted, stopped);
    EXPECT_FALSE(Signalled(periodEvent));
    // The ramp continues across periods: frame n holds n. Each slot holds the
    // newest period that went there (nobody took the periods here).
    for (uint64_t slot = 0; slot < 64 && slot < stopped; ++slot) {
        const uint64_t period = slot + 64 * ((stopped - 1 - slot) / 64);
        EXPECT_EQ(vu::LoadSample(block.Period(0, static_cast<uint32_t>(slot)), kWidth),
                  vu::RampSample(0, period * kFrames, kWidth))
            << "slot " << slot;
    }
    // Every period was recorded, never completed before it was due.
    std::vector<vu::ClockRecord> records(stopped + 1);
    ASSERT_EQ(model.ReadClockRecords(1, 0, records.data(), records.size()), stopped);
    for (uint64_t k = 0; k < stopped; ++k) {
        EXPECT_GE(records[k].doneNs, records[k].dueNs) << "period " << k;
        if (k > 0) {
            EXPECT_GT(records[k].dueNs, records[k - 1].dueNs) << "period " << k;
        }
    }
}

// The process's side of the ring, as the ASIO driver handles a period: usrPeriod
// moves first, then the input is read and the output written at outPos, which
// moves last.
void TakePeriod(RingBlock& block, bool writeOutput) {
    RING_HEADER* header = block.Header();
    device::StoreShared(header->usrPeriod, device::NextPeriod(device::LoadShared(header->usrPeriod)));
    if (writeOutput) {
        const uint32_t ringBytes = 64 * kFrames * kWidth;
        device::StoreShared(header->outPos, (device::LoadShared(header->outPos) + kFrames * kWidth) % ringBytes);
    }
}

// A paced unit keeps its deadlines but completes period k + 1 only once the
// process has finished period k: usrPeriod moved and, when the unit takes
// outputs, outPos too. The waits give a wrong unit ample time to run ahead.
TEST_F(StreamTest, PacedClockWaitsForTheProcessToFinishEachPeriod) {
    struct Case {
        const char* name;
        bool takeOutputs;
        bool movesOutPos;  // what the process does per period besides usrPeriod
        bool completes;
    };
    static const Case kCases[] = {
        {"usrPeriod and outPos moved", true, true, true},
        {"only usrPeriod moved, outputs taken", true, false, false},
        {"only usrPeriod moved, no outputs taken", false, false, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        config.clock = vu::ClockMode::Paced;
        config.unitRate = 48000;
        config.takeOutputs = c.takeOutputs;
        RingBlock ring{kFrames, kWidth, kIns + kOuts};
        ring.Header()->outPos = 40 * kWidth;  // a pre-roll of 40 frames
        PendingMap mapping;
        ASSERT_TRUE(model.Configure(1, config));
        ASSERT_TRUE(mapping.Send(device, ring, kFrames));
        Start();
        int64_t takenNs[4] = {};
        for (uint64_t k = 1; k <= 3; ++k) {
            ASSERT_TRUE(model.WaitForPeriods(1, k, 10000));
            Sleep(15);  // about eleven deadlines
            EXPECT_EQ(model.Inspect(1).periodsCompleted, k) << "ran ahead of the process";
            takenNs[k] = SteadyNs();
            TakePeriod(ring, c.movesOutPos);
            if (!c.completes) {
                Sleep(15);
                EXPECT_EQ(model.Inspect(1).periodsCompleted, k);
                break;
            }
        }
        if (c.completes) {
            ASSERT_TRUE(model.WaitForPeriods(1, 4, 10000));
            // Each period was completed only after the process took the one before.
            vu::ClockRecord records[4];
            ASSERT_EQ(model.ReadClockRecords(1, 0, records, 4), 4u);
            for (int k = 0; k < 4; ++k) {
                EXPECT_GE(records[k].doneNs, records[k].dueNs) << "period " << k;
                EXPECT_GE(records[k].doneNs, takenNs[k]) << "period " << k;
            }
        }
        ASSERT_TRUE(Stop());
        EXPECT_TRUE(Release(device));
        EXPECT_TRUE(mapping.Completed());
    }
}

// A sample clock runs on whoever is late: a real-time clock held back by more
// than a ring still counts the periods it missed (due in the stall, recorded
// as done after it), completes the newest, and keeps its deadlines.
TEST_F(StreamTest, RealTimeClockHeldBackRunsOnPastTheOlderPeriods) {
    config.clock = vu::ClockMode::RealTime;
    config.unitRate = 48000;  // 64 frames: 1.33 ms, a ring 85 ms
    MapAndStart();
    ASSERT_TRUE(model.WaitForPeriods(1, 4, 10000));
    const int64_t stallFrom = SteadyNs();
    ASSERT_TRUE(model.StallClock(300));
    const uint64_t before = model.Inspect(1).periodsCompleted;
    ASSERT_TRUE(model.WaitForPeriods(1, before + 300, 10000));
    ASSERT_TRUE(Stop());
    const vu::UnitSnapshot snap = model.Inspect(1);
    std::vector<vu::ClockRecord> records(snap.periodsCompleted);
    ASSERT_EQ(model.ReadClockRecords(1, 0, records.data(), records.size()), records.size());
    const int64_t periodNs = int64_t{kFrames} * 1000000000 / 48000;
    uint64_t dueInStall = 0;
    for (size_t k = 0; k < records.size(); ++k) {
        if (k > 0) {
            EXPECT_NEAR(records[k].dueNs - records[k - 1].dueNs, periodNs, 1) << "period " << k;
        }
        EXPECT_GE(records[k].doneNs, records[k].dueNs) << "period " << k;
        if (records[k].dueNs > stallFrom + 50 * periodNs && records[k].dueNs < stallFrom + 150 * periodNs) ++dueInStall;
    }
    EXPECT_GE(dueInStall, 99u) << "every period due in the stall is counted";
    EXPECT_LE(dueInStall, 100u);
    EXPECT_EQ(snap.devPeriod, snap.periodsCompleted % 64);
}

// The position answer's time is the start's plus the duration of the periods
// completed: whatever the process or a test does between them.
TEST_F(StreamTest, PeriodTimesFollowTheStreamsOwnTime) {
    const int32_t periodsOf100Ms = 145;  // 100 periods of 64 frames at 44100 Hz: 145.1 ms
    MapAndStart();
    const DWORD start = model.Inspect(1).lastPeriodMs;
    ASSERT_EQ(model.Step(1, 100), 100u);
    EXPECT_NEAR(static_cast<int32_t>(Position().nDevMs - start), periodsOf100Ms, 1)
        << "stepped at once, in the stream's own time";
    ASSERT_TRUE(Stop());
    EXPECT_TRUE(Release(device));

    // A paced clock that waited well over a ring for the process: the wait does
    // not count.
    config.clock = vu::ClockMode::Paced;
    config.unitRate = 48000;  // 64 frames: 1.33 ms
    RingBlock ring{kFrames, kWidth, kIns + kOuts};
    PendingMap mapping;
    ASSERT_TRUE(model.Configure(1, config));
    ASSERT_TRUE(mapping.Send(device, ring, kFrames));
    Start();
    ASSERT_TRUE(model.WaitForPeriods(1, 1, 10000));
    const vu::UnitSnapshot first = model.Inspect(1);  // period 1 waits for the process
    Sleep(200);
    TakePeriod(ring, true);
    ASSERT_TRUE(model.WaitForPeriods(1, 2, 10000));
    TakePeriod(ring, true);
    ASSERT_TRUE(model.WaitForPeriods(1, 3, 10000));
    const vu::UnitSnapshot snap = model.Inspect(1);
    EXPECT_NEAR(static_cast<int32_t>(snap.lastPeriodMs - first.lastPeriodMs),
                static_cast<int32_t>((snap.periodsCompleted - first.periodsCompleted) * kFrames * 1000 / 48000), 1);
    ASSERT_TRUE(Stop());
}

TEST_F(StreamTest, TimedClocksEndPromptlyWhileWaiting) {
    // Periods of 16384 frames at 44100 Hz last 371 ms; a paced unit whose process
    // never moves waits for ever. Ending the stream, or the unit, must not wait
    // for either. Nothing here is timed: a clock that did not end would hang.
    struct Case {
        const char* name;
        vu::ClockMode clock;
        int how;  // 0 stop, 1 release, 2 unplug, 3 EndStream
    };
    static const Case kCases[] = {
        {"real-time, stopped", vu::ClockMode::RealTime, 0}, {"paced, stopped", vu::ClockMode::Paced, 0},
        {"paced, released", vu::ClockMode::Paced, 1},       {"paced, unplugged", vu::ClockMode::Paced, 2},
        {"real-time, ended", vu::ClockMode::RealTime, 3},
    };
    constexpr uint32_t kLong = 16384;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        vu::VirtualUnit unit;
        vu::ScopedInstall here(unit);
        vu::UnitConfig longPeriods = config;
        longPeriods.clock = c.clock;
        longPeriods.inputs = 1;
        longPeriods.outputs = 1;
        ASSERT_TRUE(unit.Configure(1, longPeriods));
        HANDLE h = OpenUnit(1);
        RingBlock ring{kLong, kWidth, 2};
        PendingMap mapping;
        ASSERT_TRUE(mapping.Send(h, ring, kLong));
        START_STREAM_REQ start{0, 0, 1, 0, HandleToWire(periodEvent)};
        ASSERT_TRUE(Send(h, IOCTL_START_STREAM, &start));
        if (c.clock == vu::ClockMode::Paced) {
            ASSERT_TRUE(unit.WaitForPeriods(1, 1, 10000));
        }
        STOP_STREAM_REQ stop{0, 1, 0};
        switch (c.how) {
            case 0: EXPECT_TRUE(Send(h, IOCTL_STOP_STREAM, &stop)); break;
            case 1: EXPECT_TRUE(Release(h)); break;
            case 2: EXPECT_TRUE(unit.Unplug(1)); break;
            default: EXPECT_TRUE(unit.EndStream(1)); break;
        }
        EXPECT_FALSE(unit.Inspect(1).streaming);
        EXPECT_EQ(device::LoadShared(ring.Header()->devState), 1u);
        DevPort_CloseHandle(h);
        // `unit` goes here with its clock thread.
    }
}

}  // namespace
}  // namespace vutest
