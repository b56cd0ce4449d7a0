// The streaming thread: periods from the virtual unit through processPeriods to
// the host and back, units going away, and the thread's own start and stop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asio_test_support.h"
#include "stepped_host.h"
#include "virtual_unit/test_signal.h"

namespace {

using asiotest::Describe;
using asiotest::HostRecorder;
using asiotest::Join;
using asiotest::SteppedHost;
using asiotest::Units;

constexpr int32_t kFrames = 256;
constexpr DWORD kWaitMs = 10000;  // only a bound on a wait for something that must happen

class StreamingThread : public ::testing::Test {
protected:
    void Open(const char* units, int32_t frames = kFrames, uint32_t preRoll = 0) {
        Make(units);
        ASSERT_TRUE(m_host->StartDirect(frames, true, preRoll));
    }
    // The unit and the driver, not yet streaming: the host's settings that its
    // thread reads are made before the start. The host writes no output unless
    // a test asks, and answers no reset request.
    SteppedHost& Make(const char* units) {
        m_unit = std::make_unique<vu::VirtualUnit>(Units(units));
        m_install = std::make_unique<vu::ScopedInstall>(*m_unit);
        m_host = std::make_unique<SteppedHost>(*m_unit);
        m_host->Create();
        m_host->writeOutputs = false;
        m_host->AcceptResets(false);
        return *m_host;
    }
    // The driver goes first, then the port is given back, then the unit.
    void TearDown() override {
        m_host.reset();
        m_install.reset();
        m_unit.reset();
    }
    AsioOurs* Driver() { return m_host->Driver(); }
    // Waits until the thread has finished the pass in which the host was called
    // for the `count`-th time: the pass holds the stream lock throughout.
    void AwaitCall(size_t count) {
        ASSERT_TRUE(m_host->WaitForCalls(count)) << "call " << count << " never came";
        CCsLock stream(AsioOursTestSeam::StreamLock(Driver()));
    }
    // The unit's capture of output `channel`: period 0 was the silent pre-roll,
    // period n carries what the host wrote in call n - 1.
    void ExpectCapturedOutput(int periods) {
        for (uint32_t channel = 0; channel < 2; ++channel) {
            std::vector<int32_t> captured(size_t(periods) * kFrames);
            ASSERT_EQ(m_unit->ReadCapture(1, channel, 0, captured.data(), captured.size()), captured.size());
            for (int n = 0; n < periods; ++n) {
                for (uint32_t i = 0; i < kFrames; ++i) {
                    const int32_t expected = n == 0 ? 0 : HostRecorder::OutputSample(n - 1, channel, i, kFrames, 3);
                    ASSERT_EQ(captured[n * kFrames + i], expected)
                        << "channel " << channel << " period " << n << " frame " << i;
                }
            }
        }
    }

    std::unique_ptr<vu::VirtualUnit> m_unit;
    std::unique_ptr<vu::ScopedInstall> m_install;
    std::unique_ptr<SteppedHost> m_host;
};

TEST_F(StreamingThread, StreamsPeriodsFromTheUnitToTheHostAndBack) {
    // A pre-roll of one period puts each period's output where the unit takes
    // its next period from.
    SteppedHost& host = Make("1:source=ramp");
    host.writeOutputs = true;
    ASSERT_TRUE(host.StartDirect(kFrames, true, kFrames));
    constexpr int kPeriods = 8;
    for (int n = 0; n < kPeriods; ++n) {
        ASSERT_EQ(m_unit->Step(1), 1u);
        AwaitCall(n + 1);
    }
    EXPECT_EQ(host.Halves(), (std::vector<ASIOLong>{0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(host.Positions().back(), uint64_t{kPeriods} * kFrames);
    EXPECT_EQ(m_unit->CountRequests(IOCTL_GET_POSITION), size_t{kPeriods});

    for (int n = 0; n < kPeriods; ++n) {
        SCOPED_TRACE("period " + std::to_string(n));
        const std::vector<int32_t> samples = host.Input(n, 0);
        ASSERT_EQ(samples.size(), size_t{kFrames});
        for (int i = 0; i < kFrames; ++i) ASSERT_EQ(samples[i], vu::RampSample(0, uint64_t(n) * kFrames + i, 3)) << i;
    }
    // The unit took period 0 as silence (the pre-roll) and, in period n + 1, the
    // output the host wrote in its call n.
    ASSERT_EQ(m_unit->CapturedFrames(1), uint64_t{kPeriods} * kFrames);
    ExpectCapturedOutput(kPeriods);
    host.StopDirect();
}

// The same exchange with real threads on the paced clock: however late the
// streaming thread runs, the host gets every period and the unit takes every
// output, sample for sample.
TEST_F(StreamingThread, PacedClockStreamsExactAudio) {
    SteppedHost& host = Make("1:source=ramp,clock=paced");
    host.writeOutputs = true;
    ASSERT_TRUE(host.StartDirect(kFrames, true, kFrames));
    constexpr int kPeriods = 32;
    ASSERT_TRUE(host.WaitForCalls(kPeriods));
    host.StopDirect();

    ASSERT_GE(host.Calls().size(), size_t{kPeriods});
    for (int n = 0; n < kPeriods; ++n) {
        SCOPED_TRACE("period " + std::to_string(n));
        const std::vector<int32_t> samples = host.Input(n, 0);
        ASSERT_EQ(samples.size(), size_t{kFrames});
        for (int i = 0; i < kFrames; ++i) ASSERT_EQ(samples[i], vu::RampSample(0, uint64_t(n) * kFrames + i, 3)) << i;
    }
    // Period 0 was the silent pre-roll; period n carries what call n - 1 wrote.
    ASSERT_GE(m_unit->CapturedFrames(1), uint64_t{kPeriods} * kFrames);
    ExpectCapturedOutput(kPeriods);
}

// A host whose bufferSwitch held the thread for two seconds, while the unit's
// clock ran on through the ring more than twice: every call still names, by its
// sample position, the unit period whose input it holds.
TEST_F(StreamingThread, HostThatOverranPastTheRingKeepsItsPositionWithTheUnit) {
    SteppedHost& host = Make("1:source=ramp,clock=rt");
    host.overrunMs = 2000;  // in the first call
    // Meanwhile the unit's clock runs round the ring, over the slots the call
    // read and the one it is to write. A kernel driver orders those accesses;
    // here a request to the unit before and after the wait does, so that
    // ThreadSanitizer sees them in the order they happen.
    host.overrunSync = [unit = m_unit.get()] { unit->Inspect(1); };
    constexpr int32_t frames = 512;  // a ring: 743 ms
    ASSERT_TRUE(host.StartDirect(frames, true));
    ASSERT_TRUE(host.WaitForCalls(20));
    host.StopDirect();

    const std::vector<uint64_t> positions = host.Positions();
    ASSERT_EQ(positions.size(), host.CallCount()) << "every call in the record";
    ASSERT_GT(positions.back(), 2 * 64 * uint64_t{frames}) << "the unit ran through the ring twice";
    for (size_t n = 0; n < positions.size(); ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        ASSERT_EQ(positions[n] % frames, 0u);
        ASSERT_GE(positions[n], uint64_t{frames});
        const std::vector<int32_t> input = host.Input(n, 0);
        ASSERT_EQ(input.size(), size_t{frames});
        EXPECT_EQ(input.front(), vu::RampSample(0, positions[n] - frames, 3));
    }
}

TEST_F(StreamingThread, PeriodEventWithNothingReadyIsIgnored) {
    Open("1:");
    m_unit->ClearLog();
    SetEvent(AsioOursTestSeam::Devices(Driver()).Thread().PeriodEvent());
    Sleep(20);  // give the thread the chance to see the empty event on its own
    ASSERT_EQ(m_unit->Step(1), 1u);
    AwaitCall(1);
    EXPECT_EQ(m_host->CallCount(), 1u);
    EXPECT_EQ(m_unit->CountRequests(IOCTL_GET_POSITION), 1u);
    m_host->StopDirect();
}

TEST_F(StreamingThread, UnitEventOfTheMainSlotDropsTheUnit) {
    Open("1:");
    ASSERT_EQ(m_unit->Step(1), 1u);
    AwaitCall(1);
    CDevOne* main = AsioOursTestSeam::Devices(Driver()).Main();
    m_unit->ClearLog();
    ASSERT_TRUE(m_unit->Unplug(1));
    // Lost once no other main unit was found, and then closed: the loss is
    // marked first, so the wait is for both, and for the close to reach the unit.
    ASSERT_TRUE(asiotest::WaitUntil([&] {
        const std::vector<std::string> log = Describe(m_unit->Log());
        return Driver()->IsLost() && !main->IsOpen() && !log.empty() && log.back() == "close 1";
    }));
    EXPECT_EQ(AsioOursTestSeam::Devices(Driver()).Main(), main);
    const std::vector<std::string> log = Describe(m_unit->Log());
    EXPECT_EQ(log, (std::vector<std::string>{"1 IOCTL_RELEASE_BUFFER failed", "1 IOCTL_UNREGISTER_EVENTS failed",
                                             "close 1"}))
        << Join(log);
    EXPECT_EQ(m_host->CallCount(), 1u);

    // The host's later calls find a lost device: nothing more reaches the unit.
    m_unit->ClearLog();
    m_host->StopDirect();
    EXPECT_EQ(Driver()->stop(), ASE_InvalidMode);
    m_host->Release();
    EXPECT_TRUE(m_unit->Log().empty()) << Join(Describe(m_unit->Log()));
}

TEST_F(StreamingThread, UnitEventOfAnotherSlotLeavesTheMainUnitStreaming) {
    Open("1:");
    m_unit->ClearLog();
    SetEvent(AsioOursTestSeam::Devices(Driver()).Thread().UnitEvent(3));
    // Signalled later, the period event is seen after the unit event.
    ASSERT_EQ(m_unit->Step(1), 1u);
    AwaitCall(1);
    EXPECT_TRUE(AsioOursTestSeam::Devices(Driver()).Main()->IsOpen());
    const std::vector<std::string> log = Describe(m_unit->Log());
    EXPECT_EQ(log, (std::vector<std::string>{"1 IOCTL_GET_POSITION"})) << Join(log);
    m_host->StopDirect();
}

TEST_F(StreamingThread, ThreadRunsTimeCriticalAndEndsOnItsStopEvent) {
    Open("1:");
    CAsioTh& thread = AsioOursTestSeam::Devices(Driver()).Thread();
    ASSERT_NE(thread.m_hThread, nullptr);
    EXPECT_NE(thread.m_dwThreadId, 0u);
    EXPECT_TRUE(
        asiotest::WaitUntil([&] { return GetThreadPriority(thread.m_hThread) == THREAD_PRIORITY_TIME_CRITICAL; }));
    ASSERT_TRUE(SetEvent(thread.m_hEvent[0]));
    ASSERT_EQ(WaitForSingleObject(thread.m_hThread, kWaitMs), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.m_hThread, &exitCode));
    EXPECT_EQ(exitCode, 1u);
    m_host->StopDirect();
}

TEST_F(StreamingThread, StopEventEndsTheThreadWhilePeriodsArrive) {
    Open("1:clock=rt", 64);
    AwaitCall(5);
    CAsioTh& thread = AsioOursTestSeam::Devices(Driver()).Thread();
    thread.Stop();
    EXPECT_EQ(thread.m_hThread, nullptr);
    EXPECT_EQ(thread.m_dwThreadId, 0u);
    const size_t calls = m_host->CallCount();
    // The unit keeps completing periods; nobody processes them any more.
    const uint64_t completed = m_unit->Inspect(1).periodsCompleted;
    EXPECT_TRUE(m_unit->WaitForPeriods(1, completed + 5, kWaitMs));
    EXPECT_EQ(m_host->CallCount(), calls);
    m_host->StopDirect();
}

TEST_F(StreamingThread, HostReleasingWhileStreamingEndsEverything) {
    Open("1:clock=paced", 64);
    AwaitCall(5);
    m_host->Release();  // no stop, no disposeBuffers
    const vu::UnitSnapshot after = m_unit->Inspect(1);
    EXPECT_FALSE(after.streaming);
    EXPECT_FALSE(after.mapped);
    EXPECT_FALSE(after.eventsRegistered);
    EXPECT_EQ(after.openHandles, 0u);
    const size_t calls = m_host->CallCount();
    Sleep(20);
    EXPECT_EQ(m_host->CallCount(), calls);
}

// Hosts read the position from their own threads while periods run: each read
// is a matching pair, and neither half ever goes backwards.
TEST_F(StreamingThread, PositionReadFromAnotherThreadNeverGoesBackwards) {
    Open("1:clock=paced", 64);
    AwaitCall(1);
    struct Poll {
        AsioOurs* driver;
        int reads = 0;
        int backwards = 0;
        int failures = 0;
        static DWORD WINAPI Run(LPVOID param) {
            Poll* self = static_cast<Poll*>(param);
            uint64_t lastPosition = 0;
            uint64_t lastStamp = 0;
            while (self->reads < 2000) {
                ASIOSamples position{};
                ASIOTimeStamp stamp{};
                if (self->driver->getSamplePosition(&position, &stamp) != ASE_OK) ++self->failures;
                const uint64_t p = (uint64_t{position.hi} << 32) | position.lo;
                const uint64_t t = (uint64_t{stamp.hi} << 32) | stamp.lo;
                if (p < lastPosition || t < lastStamp) ++self->backwards;
                lastPosition = p;
                lastStamp = t;
                ++self->reads;
                if (self->reads % 100 == 0) Sleep(1);
            }
            return 0;
        }
    } poll{Driver()};
    HANDLE thread = CreateThread(nullptr, 0, &Poll::Run, &poll, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, kWaitMs * 6), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(poll.failures, 0);
    EXPECT_EQ(poll.backwards, 0);
    m_host->StopDirect();
}

}  // namespace
