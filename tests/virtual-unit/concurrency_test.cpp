// Requests from several threads on one handle while the stream runs, and a
// process thread exchanging periods with the unit as the ASIO driver does.
#include <atomic>

#include "vu_test_support.h"

namespace vutest {
namespace {

constexpr uint32_t kWidth = 3;

// Members are public: the threads of a test reach them through Shared.
class ConcurrencyTest : public VirtualUnitTest {
public:
    ConcurrencyTest() {
        config.inputs = 1;
        config.outputs = 1;
        config.sampleBytes = kWidth;
        config.source = vu::InputSource::Ramp;
        periodEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ackEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~ConcurrencyTest() override {
        CloseHandle(periodEvent);
        CloseHandle(ackEvent);
    }

    // What the ASIO driver does from createBuffers to start, with its output
    // `preRollFrames` ahead of the unit's reading.
    void OpenMapStart(uint32_t frames, uint32_t preRollFrames) {
        ASSERT_TRUE(model.Configure(1, config));
        device = OpenUnit(1);
        block = std::make_unique<RingBlock>(frames, kWidth, 2);
        block->Header()->outPos = preRollFrames * kWidth;
        ASSERT_TRUE(map.Send(device, *block, frames));
        START_STREAM_REQ start{0, 0, 1, 0, HandleToWire(periodEvent)};
        ASSERT_TRUE(Send(device, IOCTL_START_STREAM, &start));
    }
    void StopReleaseClose() {
        STOP_STREAM_REQ stop{0, 1, 0};
        EXPECT_TRUE(Send(device, IOCTL_STOP_STREAM, &stop));
        EXPECT_TRUE(Release(device));
        EXPECT_EQ(WaitForSingleObject(map.overlapped.hEvent, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(DevPort_CloseHandle(device));
    }

    // The process's side of one ready period k (absolute count), in the ASIO
    // driver's order: usrPeriod moves when the period is taken; then the input is
    // checked against the ramp and the negated input written at outPos (when
    // `writeOutput`), which moves last.
    bool ProcessPeriod(uint64_t k, uint32_t frames, bool writeOutput) {
        RING_HEADER* header = block->Header();
        const uint32_t usr = device::LoadShared(header->usrPeriod);
        device::StoreShared(header->usrPeriod, device::NextPeriod(usr));
        const uint8_t* in = block->Period(0, usr);
        uint8_t* outRing = block->Period(1, 0);
        const uint32_t ringBytes = 64 * frames * kWidth;
        const uint32_t outPos = device::LoadShared(header->outPos);
        bool ok = true;
        for (uint32_t i = 0; i < frames; ++i) {
            const int32_t sample = vu::LoadSample(in + i * kWidth, kWidth);
            ok = ok && sample == vu::RampSample(0, k * frames + i, kWidth);
            if (writeOutput) vu::StoreSample(outRing + (outPos + i * kWidth) % ringBytes, -sample, kWidth);
        }
        device::StoreShared(header->outPos, (outPos + frames * kWidth) % ringBytes);
        return ok;
    }

    vu::UnitConfig config;
    HANDLE periodEvent = nullptr;
    HANDLE ackEvent = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
    std::unique_ptr<RingBlock> block;
    PendingMap map;
};

struct Shared {
    Shared(ConcurrencyTest* t, uint32_t periodFrames, uint64_t periodCount)
        : test(t), device(t->device), frames(periodFrames), periods(periodCount) {}

    ConcurrencyTest* test = nullptr;
    HANDLE device = INVALID_HANDLE_VALUE;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> failures{0};
    std::atomic<uint64_t> processed{0};
    uint32_t frames = 0;
    uint64_t periods = 0;
    bool ackEach = false;  // signal the test's ack event after each period (lock step)

    // The process's thread: waits for each period event, asks the position and
    // takes the period, checking its input and writing its output.
    static DWORD WINAPI Process(LPVOID param) {
        auto* s = static_cast<Shared*>(param);
        RING_HEADER* header = s->test->block->Header();
        for (uint64_t k = 0; k < s->periods; ++k) {
            if (WaitForSingleObject(s->test->periodEvent, 30000) != WAIT_OBJECT_0) {
                ++s->failures;
                return 1;
            }
            POSITION_REQ pos{0, timeGetTime(), 0, 0};
            if (!Send(s->device, IOCTL_GET_POSITION, &pos) || pos.nPeriod != (k + 1) % 64) ++s->failures;
            // Stepped in lock step or paced, the unit is never more than one period ahead.
            if (device::LoadShared(header->devPeriod) != (k + 1) % 64) ++s->failures;
            if (!s->test->ProcessPeriod(k, s->frames, true)) ++s->failures;
            s->processed = k + 1;
            if (s->ackEach) SetEvent(s->test->ackEvent);
        }
        return 0;
    }
};

TEST_F(ConcurrencyTest, LockStepExchangeWithAProcessThread) {
    constexpr uint32_t kFrames = 32;
    constexpr uint64_t kPeriods = 100;  // wraps the ring
    OpenMapStart(kFrames, kFrames);
    Shared shared(this, kFrames, kPeriods);
    shared.ackEach = true;
    HANDLE thread = CreateThread(nullptr, 0, Shared::Process, &shared, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    for (uint64_t k = 0; k < kPeriods; ++k) {
        ASSERT_EQ(model.Step(1), 1u);
        ASSERT_EQ(WaitForSingleObject(ackEvent, 30000), WAIT_OBJECT_0) << "period " << k;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(shared.failures.load(), 0u);

    // The unit took, in period k + 1, what the process wrote after period k.
    std::vector<int32_t> taken(kPeriods * kFrames);
    ASSERT_EQ(model.ReadCapture(1, 0, 0, taken.data(), taken.size()), taken.size());
    for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(taken[i], 0) << "before the first output";
    for (uint64_t n = kFrames; n < taken.size(); ++n)
        ASSERT_EQ(taken[n], -vu::RampSample(0, n - kFrames, kWidth)) << "frame " << n;
    StopReleaseClose();
}

// The paced clock with a process thread that only reacts to the period event:
// real threads, real time, and still every period and every sample exact. The
// output goes less than two periods ahead of the unit's reading (like the ASIO
// driver's pre-roll behind the period it writes before the start), so the unit's
// reading of period k + 1 overlaps the process's writing of period k: the unit
// must wait for outPos, not only for usrPeriod (ThreadSanitizer sees it
// otherwise, and the samples come out wrong).
TEST_F(ConcurrencyTest, PacedClockExchangesEveryPeriodExactly) {
    constexpr uint32_t kFrames = 32;  // 0.67 ms at 48 kHz
    constexpr uint32_t kPreRoll = kFrames + 20;
    constexpr uint64_t kPeriods = 300;
    config.clock = vu::ClockMode::Paced;
    config.unitRate = 48000;
    OpenMapStart(kFrames, kPreRoll);
    Shared shared(this, kFrames, kPeriods);
    HANDLE thread = CreateThread(nullptr, 0, Shared::Process, &shared, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(shared.failures.load(), 0u);
    EXPECT_EQ(shared.processed.load(), kPeriods);
    StopReleaseClose();

    // The unit took frame n of its stream as what the process wrote kPreRoll
    // frames earlier: silence before the first output, then the negated ramp.
    const uint64_t taken = model.CapturedFrames(1);
    ASSERT_GE(taken, kPeriods * kFrames);
    std::vector<int32_t> samples(taken);
    ASSERT_EQ(model.ReadCapture(1, 0, 0, samples.data(), samples.size()), samples.size());
    for (uint64_t n = 0; n < kPeriods * kFrames; ++n)
        ASSERT_EQ(samples[n], n < kPreRoll ? 0 : -vu::RampSample(0, n - kPreRoll, kWidth)) << "frame " << n;

    std::vector<vu::ClockRecord> records(kPeriods);
    ASSERT_EQ(model.ReadClockRecords(1, 0, records.data(), records.size()), records.size());
    for (uint64_t k = 0; k < kPeriods; ++k) ASSERT_GE(records[k].doneNs, records[k].dueNs) << "period " << k;
}

TEST_F(ConcurrencyTest, ManyThreadsOneHandleWhileTheClockRuns) {
    constexpr uint32_t kFrames = 256;
    config.clock = vu::ClockMode::Paced;  // however the threads are scheduled, no period is missed
    config.unitRate = 48000;
    HANDLE statusEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE unitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    OpenMapStart(kFrames, kFrames);
    NOTIFY_REG reg{0, 1, HandleToWire(statusEvent), 0, HandleToWire(unitEvent), 0};
    ASSERT_TRUE(Send(device, IOCTL_REGISTER_EVENTS, &reg));

    struct Threads {
        // Takes every ready period, as the streaming thread does.
        static DWORD WINAPI Stream(LPVOID param) {
            auto* s = static_cast<Shared*>(param);
            RING_HEADER* header = s->test->block->Header();
            while (s->processed.load() < s->periods) {
                if (WaitForSingleObject(s->test->periodEvent, 30000) != WAIT_OBJECT_0) {
                    ++s->failures;
                    return 1;
                }
                POSITION_REQ pos{0, timeGetTime(), 0, 0};
                if (!Send(s->device, IOCTL_GET_POSITION, &pos) || pos.nPeriod > 63) ++s->failures;
                while (device::LoadShared(header->usrPeriod) != device::LoadShared(header->devPeriod)) {
                    if (!s->test->ProcessPeriod(s->processed.load(), s->frames, false)) ++s->failures;
                    ++s->processed;
                }
            }
            return 0;
        }
        // Status and rate queries on the same handle.
        static DWORD WINAPI Poll(LPVOID param) {
            auto* s = static_cast<Shared*>(param);
            while (!s->stop.load()) {
                MESSAGES_REQ messages{0, 0};
                RATE_REQ rate{0, 44100};
                STREAM_STATUS_REQ status{};
                if (!Send(s->device, IOCTL_GET_MESSAGES, &messages) || !Send(s->device, IOCTL_GET_UNIT_RATE, &rate) ||
                    !Send(s->device, IOCTL_GET_STREAM_STATUS, &status) || rate.nRate != 48000)
                    ++s->failures;
            }
            return 0;
        }
        // Short-lived handles beside the persistent one.
        static DWORD WINAPI Probe(LPVOID param) {
            auto* s = static_cast<Shared*>(param);
            while (!s->stop.load()) {
                HANDLE h = OpenUnit(1);
                uint32_t lock = 0;
                if (h == INVALID_HANDLE_VALUE || !Send(h, IOCTL_GET_RATE_LOCK, &lock) || !DevPort_CloseHandle(h))
                    ++s->failures;
            }
            return 0;
        }
    };
    Shared shared(this, kFrames, 30);
    HANDLE threads[3] = {CreateThread(nullptr, 0, Threads::Stream, &shared, 0, nullptr),
                         CreateThread(nullptr, 0, Threads::Poll, &shared, 0, nullptr),
                         CreateThread(nullptr, 0, Threads::Probe, &shared, 0, nullptr)};
    for (HANDLE t : threads) ASSERT_NE(t, nullptr);
    while (WaitForSingleObject(threads[0], 5) == WAIT_TIMEOUT) {
        model.RaiseMessages(1, 2);
        RING_HEADER header{};
        model.ReadRingHeader(1, &header);
        model.Inspect(1);
        model.CountRequests(IOCTL_GET_POSITION);
        int32_t sample;
        model.ReadCapture(1, 0, 0, &sample, 1);
    }
    shared.stop = true;
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    EXPECT_EQ(shared.failures.load(), 0u);
    EXPECT_GE(shared.processed.load(), 30u);
    StopReleaseClose();
    CloseHandle(statusEvent);
    CloseHandle(unitEvent);
}

}  // namespace
}  // namespace vutest
