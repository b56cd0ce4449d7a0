// The four transport calls in each of the driver object's four states, and the
// two conditions that lie over the states: an accepted reset request and a lost
// unit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asio_test_support.h"
#include "stepped_host.h"

namespace {

using asiotest::Describe;
using asiotest::SteppedHost;
using asiotest::Join;
using asiotest::Units;

enum class State { NoDevice, Open, Prepared, Running };

const char* Name(State state) {
    switch (state) {
        case State::NoDevice: return "NoDevice";
        case State::Open: return "Open";
        case State::Prepared: return "Prepared";
        case State::Running: return "Running";
    }
    return "?";
}

// A host with its driver brought into `state`.
struct Scene {
    std::unique_ptr<vu::VirtualUnit> unit;
    std::unique_ptr<vu::ScopedInstall> install;
    std::unique_ptr<SteppedHost> host;

    explicit Scene(State state) {
        unit = std::make_unique<vu::VirtualUnit>(Units(state == State::NoDevice ? "" : "1:"));
        install = std::make_unique<vu::ScopedInstall>(*unit);
        host = std::make_unique<SteppedHost>(*unit);
        host->Create();
        if (state == State::NoDevice) return;
        EXPECT_EQ(host->Query(), ASE_OK);
        if (state == State::Open) return;
        EXPECT_EQ(host->CreateBuffers(256), ASE_OK);
        if (state == State::Prepared) return;
        EXPECT_EQ(host->Start(), ASE_OK);
        EXPECT_TRUE(host->Period());
    }
    ~Scene() {
        host.reset();
        install.reset();
        unit.reset();
    }
    State Now() {
        AsioOurs* driver = host->Driver();
        if (!AsioOursTestSeam::Devices(driver).IsPresent()) return State::NoDevice;
        if (driver->IsStarted()) return State::Running;
        return driver->BufferSize() > 0 ? State::Prepared : State::Open;
    }
};

TEST(DriverStates, TransportCallsInEveryState) {
    struct Case {
        const char* call;
        State from;
        ASIOError result;
        State to;
        std::vector<std::string> log;  // requests the call sends
    };
    const std::vector<std::string> none;
    const std::vector<std::string> stops = {"1 IOCTL_STOP_STREAM", "1 IOCTL_STOP_STREAM"};
    // A start first asks whether the unit still runs at the object's rate and
    // whether another application streams through it.
    const std::vector<std::string> starts = {"1 IOCTL_GET_UNIT_RATE", "1 IOCTL_GET_IN_USE", "1 IOCTL_START_STREAM",
                                             "1 IOCTL_START_STREAM"};
    std::vector<std::string> restart = stops;
    restart.insert(restart.end(), starts.begin(), starts.end());
    std::vector<std::string> stopAndRelease = stops;
    stopAndRelease.push_back("1 IOCTL_RELEASE_BUFFER");
    // Stops go only to a stream the object started: the unit's one stream may
    // be another application's.
    const std::vector<std::string> release = {"1 IOCTL_RELEASE_BUFFER"};
    const std::vector<std::string> create = {"1 IOCTL_GET_BUFFER_SIZES",   "1 IOCTL_GET_SAMPLE_SIZE",
                                             "1 IOCTL_GET_CHANNEL_COUNTS", "1 IOCTL_GET_BUFFER_SIZES",
                                             "1 IOCTL_MAP_BUFFER",         "1 IOCTL_GET_SETTINGS",
                                             "1 IOCTL_GET_SETTINGS"};
    const Case kCases[] = {
        {"createBuffers", State::NoDevice, ASE_NotPresent, State::NoDevice, none},
        {"createBuffers", State::Open, ASE_OK, State::Prepared, create},
        {"createBuffers", State::Prepared, ASE_InvalidMode, State::Prepared, none},
        {"createBuffers", State::Running, ASE_InvalidMode, State::Running, none},
        {"start", State::NoDevice, ASE_NotPresent, State::NoDevice, none},
        {"start", State::Open, ASE_InvalidMode, State::Open, none},
        {"start", State::Prepared, ASE_OK, State::Running, starts},
        {"start", State::Running, ASE_OK, State::Running, restart},
        {"stop", State::NoDevice, ASE_NotPresent, State::NoDevice, none},
        {"stop", State::Open, ASE_InvalidMode, State::Open, none},
        {"stop", State::Prepared, ASE_OK, State::Prepared, none},
        {"stop", State::Running, ASE_OK, State::Prepared, stops},
        {"disposeBuffers", State::NoDevice, ASE_NotPresent, State::NoDevice, none},
        {"disposeBuffers", State::Open, ASE_InvalidMode, State::Open, none},
        {"disposeBuffers", State::Prepared, ASE_OK, State::Open, release},
        {"disposeBuffers", State::Running, ASE_OK, State::Open, stopAndRelease},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.call) + " in " + Name(c.from));
        Scene scene(c.from);
        SteppedHost& host = *scene.host;
        ASSERT_EQ(scene.Now(), c.from);
        scene.unit->ClearLog();
        AsioOursTestSeam::SetLastError(host.Driver(), ASE_HWMalfunction);
        const std::string call = c.call;
        ASIOError result;
        if (call == "createBuffers")
            result = host.CreateBuffers(256, {ASIOBufferInfo{ASIOTrue, 0, {}}, ASIOBufferInfo{ASIOFalse, 0, {}}});
        else if (call == "start")
            result = host.Start();
        else if (call == "stop")
            result = host.Stop();
        else
            result = host.Dispose();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(AsioOursTestSeam::LastError(host.Driver()), c.result);
        EXPECT_EQ(scene.Now(), c.to) << Name(scene.Now());
        const std::vector<std::string> log = Describe(scene.unit->Log());
        EXPECT_EQ(log, c.log) << Join(log);
        EXPECT_EQ(scene.unit->Inspect(1).streaming, c.to == State::Running);
        EXPECT_EQ(scene.unit->Inspect(1).mapped, c.to == State::Prepared || c.to == State::Running);
    }
}

TEST(DriverStates, AcceptedResetRequestRefusesCreateAndStartForGood) {
    Scene scene(State::Prepared);
    SteppedHost& host = *scene.host;
    // A buffer size the unit does not offer makes the next start ask for a reset.
    ASSERT_EQ(host.Dispose(), ASE_OK);
    ASSERT_EQ(host.CreateBuffers(100), ASE_OK);
    EXPECT_EQ(host.Start(), ASE_InvalidMode);
    EXPECT_EQ(host.ResetRequests(), 1);
    EXPECT_EQ(AsioOursTestSeam::Flags(host.Driver()).bResetPending, 1);
    // Every later start asks again and fails; createBuffers fails even after
    // the buffers are gone.
    EXPECT_EQ(host.Start(), ASE_InvalidMode);
    EXPECT_EQ(host.ResetRequests(), 2);
    EXPECT_EQ(host.Dispose(), ASE_OK);
    scene.unit->ClearLog();
    EXPECT_EQ(host.CreateBuffers(256), ASE_InvalidMode);
    EXPECT_EQ(host.Start(), ASE_InvalidMode);
    EXPECT_EQ(host.ResetRequests(), 2) << "without buffers no request reaches the host";
    EXPECT_TRUE(scene.unit->Log().empty()) << Join(Describe(scene.unit->Log()));
}

// The unit goes away under the driver: the stream falls silent, and a host that
// takes reset requests gets exactly one. What the object learned when it opened
// stays readable, because hosts read the old object's channels and rate to
// reopen a replugged unit with the same ones; what needs the unit says so; and
// stop and disposeBuffers answer ASE_OK for the teardown they did.
TEST(DriverStates, LostUnitAnswersFollowOneTable) {
    struct Case {
        const char* name;
        State state;
        bool acceptsResets;
        int selectorChecks;
        int resetRequests;
    };
    static const Case kCases[] = {
        {"buffers in force", State::Prepared, true, 1, 1},
        {"streaming", State::Running, true, 1, 1},
        {"a host without reset requests", State::Prepared, false, 1, 0},
        {"no buffers: no callbacks to ask through", State::Open, true, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Scene scene(c.state);
        SteppedHost& host = *scene.host;
        host.AcceptResets(c.acceptsResets);
        IASIO* asio = host.Asio();
        ASIOLong inputs = 0, outputs = 0;
        ASSERT_EQ(asio->getChannels(&inputs, &outputs), ASE_OK);
        ASIOSampleRate rateBefore = 0;
        ASSERT_EQ(asio->getSampleRate(&rateBefore), ASE_OK);
        ASIOChannelInfo infoBefore{};
        infoBefore.channel = 1;
        infoBefore.isInput = ASIOTrue;
        ASSERT_EQ(asio->getChannelInfo(&infoBefore), ASE_OK);
        const size_t calls = host.CallCount();
        ASSERT_TRUE(scene.unit->Unplug(1));
        ASSERT_TRUE(scene.unit->WaitForRequests(IOCTL_UNREGISTER_EVENTS, 1, 10000));
        ASSERT_TRUE(
            asiotest::WaitUntil([&] { return host.Driver()->IsLost() && host.SelectorChecks() >= c.selectorChecks; }));
        scene.unit->ClearLog();

        EXPECT_EQ(asio->init(nullptr), ASIOFalse);
        char message[124];
        asio->getErrorMessage(message);
        EXPECT_STREQ(message, "The device was disconnected. Please connect it and open the driver again.");

        // Readable: what the object knew.
        ASIOLong a = 7, b = 7, d = 7, e = 7;
        EXPECT_EQ(asio->getChannels(&a, &b), ASE_OK);
        EXPECT_EQ(a, inputs);
        EXPECT_EQ(b, outputs);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(asio->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(rate, rateBefore);
        ASIOChannelInfo info{};
        info.channel = 1;
        info.isInput = ASIOTrue;
        EXPECT_EQ(asio->getChannelInfo(&info), ASE_OK);
        EXPECT_STREQ(info.name, infoBefore.name);
        EXPECT_EQ(info.type, infoBefore.type);
        ASIOClockSource clocks[2] = {};
        ASIOLong count = 2;
        EXPECT_EQ(asio->getClockSources(clocks, &count), ASE_OK);
        EXPECT_EQ(asio->setClockSource(0), ASE_OK) << "the only clock, nothing sent to the unit";

        // Needs the unit: not present.
        EXPECT_EQ(asio->getBufferSize(&a, &b, &d, &e), ASE_NotPresent);
        EXPECT_EQ(asio->getLatencies(&a, &b), ASE_NotPresent);
        EXPECT_EQ(asio->canSampleRate(44100.0), ASE_NotPresent);
        EXPECT_EQ(asio->setSampleRate(48000.0), ASE_NotPresent);
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        EXPECT_EQ(asio->getSamplePosition(&position, &stamp), ASE_NotPresent);
        EXPECT_EQ(host.Start(), ASE_NotPresent);
        EXPECT_EQ(AsioOursTestSeam::LastError(host.Driver()), ASE_NotPresent);
        EXPECT_EQ(host.CallCount(), calls) << "no bufferSwitch after the loss, not even the one inside start";

        // Teardown: done, and said so.
        if (c.state != State::Open) {
            EXPECT_EQ(host.Stop(), ASE_OK) << "stopped, although the unit it would have stopped is gone";
            EXPECT_FALSE(host.Driver()->IsStarted());
            EXPECT_EQ(host.Dispose(), ASE_OK) << "the buffers still go";
            EXPECT_EQ(host.Driver()->BufferSize(), 0);
        } else {
            EXPECT_EQ(host.Stop(), ASE_InvalidMode) << "no buffers: nothing to stop, as before the loss";
        }
        EXPECT_EQ(host.CreateBuffers(256), ASE_NotPresent);
        host.Release();
        EXPECT_TRUE(scene.unit->Log().empty()) << Join(Describe(scene.unit->Log()));
        // The thread has ended with the release: these are final.
        EXPECT_EQ(host.SelectorChecks(), c.selectorChecks);
        EXPECT_EQ(host.ResetRequests(), c.resetRequests) << "once per loss, whatever the host called since";
    }
}

}  // namespace
