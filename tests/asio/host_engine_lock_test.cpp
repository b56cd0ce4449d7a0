// A host that guards its engine with one lock: its bufferSwitch takes the lock,
// and its UI thread holds it while it asks the driver for the rate, the
// latencies and the channels. The driver's queries must answer while that
// bufferSwitch waits, or the two threads wait for each other for ever.
//
// The unit is stepped, so the order is fixed: the UI thread holds the lock, the
// unit completes a period, the streaming thread's bufferSwitch waits for the
// lock, and only then does the UI thread ask. A watchdog ends the wait and fails
// the test when a query does not come back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "asio_test_support.h"
#include "stepped_host.h"
#include "latency_safety.h"

namespace {

using asiotest::SteppedHost;
using asiotest::Units;

// Long enough for any stall of a shared machine; reached only when the driver
// makes a query wait for the bufferSwitch.
constexpr DWORD kWatchdogMs = 20000;

// What the UI thread learnt while it held the engine lock.
struct Answers {
    bool switchWaitedBefore = false;  // a bufferSwitch was waiting for the lock before the first query
    bool switchWaitedAfter = false;   // and still after the last one
    ASIOError rateResult = ASE_NotPresent;
    ASIOSampleRate rate = 0;
    ASIOError latencyResult = ASE_NotPresent;
    ASIOLong inputLatency = 0;
    ASIOLong outputLatency = 0;
    ASIOError inputInfoResult = ASE_NotPresent;
    ASIOChannelInfo inputInfo{};
    ASIOError outputInfoResult = ASE_NotPresent;
    ASIOChannelInfo outputInfo{};
    ASIOError channelsResult = ASE_NotPresent;
    ASIOLong inputs = 0;
    ASIOLong outputs = 0;
    ASIOError canRateResult = ASE_NotPresent;
    ASIOError sizesResult = ASE_NotPresent;
    ASIOLong preferred = 0;
    ASIOError clocksResult = ASE_NotPresent;
    ASIOError positionResult = ASE_NotPresent;
};

// The UI thread: takes the engine lock, waits until the streaming thread's
// bufferSwitch waits for it too, asks, and lets go.
void AskWhileHoldingTheEngine(SteppedHost* host, std::promise<void>* holding, Answers* answers) {
    IASIO* asio = host->Asio();
    host->LockEngine();
    holding->set_value();
    answers->switchWaitedBefore = host->WaitForBufferSwitchAtEngine(kWatchdogMs);
    answers->rateResult = asio->getSampleRate(&answers->rate);
    answers->latencyResult = asio->getLatencies(&answers->inputLatency, &answers->outputLatency);
    answers->inputInfo.channel = 0;
    answers->inputInfo.isInput = ASIOTrue;
    answers->inputInfoResult = asio->getChannelInfo(&answers->inputInfo);
    answers->outputInfo.channel = 1;
    answers->outputInfo.isInput = ASIOFalse;
    answers->outputInfoResult = asio->getChannelInfo(&answers->outputInfo);
    answers->channelsResult = asio->getChannels(&answers->inputs, &answers->outputs);
    answers->canRateResult = asio->canSampleRate(48000.0);
    ASIOLong minSize = 0, maxSize = 0, granularity = 0;
    answers->sizesResult = asio->getBufferSize(&minSize, &maxSize, &answers->preferred, &granularity);
    ASIOClockSource clock{};
    ASIOLong clocks = 1;
    answers->clocksResult = asio->getClockSources(&clock, &clocks);
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    answers->positionResult = asio->getSamplePosition(&position, &stamp);
    answers->switchWaitedAfter = host->BufferSwitchAtEngine();
    host->UnlockEngine();
}

TEST(HostEngineLock, QueriesAnswerWhileTheBufferSwitchWaitsForTheHostsLock) {
    constexpr int32_t kFrames = 64;
    vu::VirtualUnit unit(Units("1:rate=48000,rates=44100/48000,inlat=32,outlat=48,bufpos=2"));
    vu::ScopedInstall install(unit);
    SteppedHost host(unit);
    host.Create();
    ASSERT_EQ(host.Query(), ASE_OK);
    ASSERT_EQ(host.CreateBuffers(kFrames, {ASIOBufferInfo{ASIOTrue, 0, {}}, ASIOBufferInfo{ASIOFalse, 1, {}}}), ASE_OK);
    host.engineLockInBufferSwitch = true;
    ASSERT_EQ(host.Start(), ASE_OK);
    ASSERT_EQ(host.CallCount(), 1u);

    // Twice: the second time the streaming thread has processed periods before.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Answers answers;
        std::promise<void> holding;
        std::future<void> held = holding.get_future();
        std::packaged_task<void()> ask([&] { AskWhileHoldingTheEngine(&host, &holding, &answers); });
        std::future<void> asked = ask.get_future();
        std::thread ui(std::move(ask));
        held.wait();
        const size_t before = host.CallCount();
        ASSERT_EQ(unit.Step(1), 1u);
        const bool answered = asked.wait_for(std::chrono::milliseconds(kWatchdogMs)) == std::future_status::ready;
        if (!answered) host.AbortEngineWaits();  // ends the deadlock, so that the test can fail
        ui.join();
        ASSERT_TRUE(answered) << "a query waited for the bufferSwitch that waited for the host's lock";
        EXPECT_TRUE(answers.switchWaitedBefore);
        EXPECT_TRUE(answers.switchWaitedAfter) << "every query answered while the bufferSwitch was waiting";
        ASSERT_TRUE(host.WaitForCalls(before + 1)) << "the bufferSwitch went on once the lock was free";
        {
            CCsLock stream(AsioOursTestSeam::StreamLock(host.Driver()));  // the pass has written its outputs
        }

        EXPECT_EQ(answers.rateResult, ASE_OK);
        EXPECT_EQ(answers.rate, 48000.0);
        uint32_t s1 = 0;
        uint32_t s2 = 0;
        ASSERT_TRUE(ComputeLatencySafety(kFrames, 48000, 2, &s1, &s2));
        EXPECT_EQ(answers.latencyResult, ASE_OK);
        EXPECT_EQ(answers.inputLatency, kFrames + 32);
        EXPECT_EQ(answers.outputLatency, static_cast<ASIOLong>(48 + s1 + s2));
        EXPECT_EQ(answers.inputInfoResult, ASE_OK);
        EXPECT_EQ(answers.inputInfo.isActive, ASIOTrue);
        EXPECT_STREQ(answers.inputInfo.name, "IN");
        EXPECT_EQ(answers.outputInfoResult, ASE_OK);
        EXPECT_EQ(answers.outputInfo.isActive, ASIOTrue);
        EXPECT_STREQ(answers.outputInfo.name, "OUT(R)");
        EXPECT_EQ(answers.channelsResult, ASE_OK);
        EXPECT_EQ(answers.inputs, 2);
        EXPECT_EQ(answers.outputs, 2);
        EXPECT_EQ(answers.canRateResult, ASE_OK);
        EXPECT_EQ(answers.sizesResult, ASE_OK);
        EXPECT_EQ(answers.preferred, 256);
        EXPECT_EQ(answers.clocksResult, ASE_OK);
        EXPECT_EQ(answers.positionResult, ASE_OK);
    }
    host.engineLockInBufferSwitch = false;
    EXPECT_EQ(host.Stop(), ASE_OK);
    EXPECT_EQ(host.Dispose(), ASE_OK);
}

}  // namespace
