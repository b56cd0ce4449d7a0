// What hosts do from inside the driver's callbacks and around a start: stop
// inside the first bufferSwitch or from another thread while start runs, and
// the last Release inside bufferSwitch or asioMessage on the streaming thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "asio_test_support.h"
#include "stepped_host.h"
#include "win32_linux.h"

namespace {

using asiotest::Describe;
using asiotest::Join;
using asiotest::SteppedHost;
using asiotest::Units;
using asiotest::WaitUntil;

constexpr int32_t kFrames = 256;
constexpr DWORD kWaitMs = 20000;  // only a bound on waits for what must happen

// Buffers for the unit's two inputs and two outputs.
ASIOError CreateBuffers(IASIO* asio, ASIOCallbacks* callbacks, ASIOLong frames = kFrames) {
    ASIOBufferInfo infos[4] = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    return asio->createBuffers(infos, 4, frames, callbacks);
}

// A unit and the host around a driver object whose only reference is the
// host's (its last Release ends it), with the handle and object counts from
// before the object was made.
struct HostsOnlySession {
    vu::VirtualUnit unit{Units("1:")};
    vu::ScopedInstall install{unit};
    SteppedHost host{unit};
    const DWORD handles = MxOpenHandleCount();
    const LONG objects = ComObjectCount();
    ASIOCallbacks* callbacks = host.DirectCallbacks();

    HostsOnlySession() { host.Create(); }
};

// A unit, a driver object with buffers for all of it, and the host.
struct Session {
    vu::VirtualUnit unit{Units("1:")};
    vu::ScopedInstall install{unit};
    SteppedHost host{unit};
    ASIOCallbacks* callbacks = host.DirectCallbacks();

    Session() {
        host.Create();
        EXPECT_EQ(CreateBuffers(host.Asio(), callbacks), ASE_OK);
    }
};

// A stop that comes while start runs wins: once both have returned the unit is
// stopped, and the next start begins from a stopped unit and a fresh header.
TEST(HostCallbacks, StopDuringStartLeavesTheUnitStopped) {
    for (const bool fromAnotherThread : {false, true}) {
        SCOPED_TRACE(fromAnotherThread ? "stop from another thread while start runs"
                                       : "stop inside the first bufferSwitch");
        Session session;
        vu::VirtualUnit& unit = session.unit;
        SteppedHost& host = session.host;
        IASIO* asio = host.Asio();
        AsioOurs* driver = host.Driver();

        std::thread stopper;
        std::atomic<ASIOError> stopResult{ASE_HWMalfunction};
        host.actAtCall = 1;
        host.action = [&] {
            if (fromAnotherThread)
                stopper = std::thread([&] { stopResult = asio->stop(); });
            else
                stopResult = asio->stop();
        };
        EXPECT_EQ(asio->start(), ASE_OK);
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(stopResult.load(), ASE_OK);
        EXPECT_FALSE(driver->IsStarted());
        EXPECT_FALSE(unit.Inspect(1).streaming) << "the unit streams on after stop";
        EXPECT_EQ(unit.Step(1, 40), 0u);

        host.actAtCall = 0;
        ASSERT_EQ(asio->start(), ASE_OK);
        ASSERT_EQ(unit.Step(1), 1u);
        ASSERT_TRUE(host.WaitForCalls(3, kWaitMs));
        {
            CCsLock stream(AsioOursTestSeam::StreamLock(driver));  // the pass that called the host is over
        }
        EXPECT_EQ(host.Positions(), (std::vector<uint64_t>{kFrames, kFrames, 2 * kFrames}))
            << "one period after the second start, not a burst of the periods before it";
    }
}

// The unit was removed before the host called start, and the driver has not
// yet heard of it (every request fails, no unit event was handled). A stop that
// wins the race with the start leaves no start request to fail: the start must
// still not answer ASE_OK for a unit that is gone.
TEST(HostCallbacks, StopDuringStartOfARemovedUnitIsNoSuccess) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "unit removed before the start" : "unit there");
        Session session;
        SteppedHost& host = session.host;
        IASIO* asio = host.Asio();
        if (removed) {
            for (const uint32_t code : {IOCTL_GET_SETTINGS, IOCTL_START_STREAM, IOCTL_STOP_STREAM})
                ASSERT_NE(session.unit.AddFault(vu::Fault::Fail(code, ERROR_DEVICE_NOT_CONNECTED)), 0);
        }
        std::atomic<ASIOError> stopResult{ASE_HWMalfunction};
        host.actAtCall = 1;
        host.action = [&] { stopResult = asio->stop(); };
        EXPECT_EQ(asio->start(), removed ? ASE_NotPresent : ASE_OK);
        EXPECT_EQ(stopResult.load(), ASE_OK);
        EXPECT_FALSE(host.Driver()->IsStarted());
    }
}

// Whatever the driver's flag says, a unit that was sent a start is stopped
// before the next start.
TEST(HostCallbacks, StartStopsAUnitLeftRunningFirst) {
    Session session;
    vu::VirtualUnit& unit = session.unit;
    AsioOurs* driver = session.host.Driver();
    ASSERT_TRUE(AsioOursTestSeam::Devices(driver).PreStartDevs());
    ASSERT_TRUE(AsioOursTestSeam::Devices(driver).StartDevs());
    ASSERT_FALSE(driver->IsStarted());
    unit.ClearLog();
    EXPECT_EQ(session.host.Asio()->start(), ASE_OK);
    const std::vector<std::string> log = Describe(unit.Log());
    EXPECT_EQ(log, (std::vector<std::string>{"1 IOCTL_STOP_STREAM", "1 IOCTL_STOP_STREAM", "1 IOCTL_GET_UNIT_RATE",
                                             "1 IOCTL_GET_IN_USE", "1 IOCTL_START_STREAM", "1 IOCTL_START_STREAM"}))
        << Join(log);
}

// The host drops its last reference inside a callback on the streaming thread:
// the object ends on that thread once the callback has returned, nothing is left
// behind, and the host can create the driver again.
TEST(HostCallbacks, LastReleaseOnTheStreamingThread) {
    enum class Where { BufferSwitch, ResetFromTheUnit, ResetAfterLoss };
    struct Case {
        const char* name;
        Where where;
    };
    static const Case kCases[] = {
        {"inside bufferSwitch", Where::BufferSwitch},
        {"inside the reset request the unit asked for", Where::ResetFromTheUnit},
        {"inside the reset request after the unit was lost", Where::ResetAfterLoss},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HostsOnlySession session;
        vu::VirtualUnit& unit = session.unit;
        const DWORD handles = session.handles;
        const LONG objects = session.objects;
        SteppedHost& host = session.host;
        ASSERT_NE(host.Asio(), nullptr);
        ASIOCallbacks* callbacks = session.callbacks;
        ASSERT_EQ(CreateBuffers(host.Asio(), callbacks), ASE_OK);
        ASSERT_EQ(host.Asio()->start(), ASE_OK);
        switch (c.where) {
            case Where::BufferSwitch:
                host.actAtCall = 2;  // the first period on the streaming thread
                host.action = [&] { host.Release(); };
                ASSERT_EQ(unit.Step(1), 1u);
                break;
            case Where::ResetFromTheUnit:
                host.onResetRequest = [&] { host.Release(); };
                ASSERT_TRUE(unit.RaiseMessages(1, kMessageResetRequest));
                break;
            case Where::ResetAfterLoss:
                host.onResetRequest = [&] { host.Release(); };
                ASSERT_TRUE(unit.Unplug(1));
                break;
        }
        ASSERT_TRUE(WaitUntil([&] { return ComObjectCount() == objects; })) << "the driver object never ended";
        EXPECT_TRUE(WaitUntil([&] { return MxOpenHandleCount() == handles; }))
            << "thread, events, blocks and device handle all closed";
        const vu::UnitSnapshot after = unit.Inspect(1);
        EXPECT_EQ(after.openHandles, 0u);
        EXPECT_FALSE(after.mapped);
        EXPECT_FALSE(after.streaming);
        EXPECT_EQ(host.CallCount(), c.where == Where::BufferSwitch ? 2u : 1u) << "no call after the release";

        // The host creates the driver again and streams.
        if (c.where == Where::ResetAfterLoss) {
            ASSERT_TRUE(unit.Plug(1));
        }
        host.actAtCall = 0;
        host.action = nullptr;
        host.onResetRequest = nullptr;
        host.Create();
        EXPECT_EQ(host.Asio()->init(nullptr), ASIOTrue);
        ASSERT_EQ(CreateBuffers(host.Asio(), callbacks), ASE_OK);
        const size_t calls = host.CallCount();
        ASSERT_EQ(host.Asio()->start(), ASE_OK);
        ASSERT_EQ(unit.Step(1), 1u);
        EXPECT_TRUE(host.WaitForCalls(calls + 2, kWaitMs));
        host.Release();
        EXPECT_EQ(ComObjectCount(), objects);
    }
}

// The host drops its last reference inside a callback that a call of its own
// makes on its own thread: the object lives on until that call has returned,
// then ends, and nothing is left behind (the AddressSanitizer tree sees any use
// after the end).
TEST(HostCallbacks, LastReleaseInsideACallbackOnTheHostsThread) {
    enum class Where { PreRollInsideStart, ResetInsideSetSampleRate, ResetInsideStart };
    struct Case {
        const char* name;
        Where where;
    };
    static const Case kCases[] = {
        {"the first bufferSwitch, inside start", Where::PreRollInsideStart},
        {"a reset request inside setSampleRate", Where::ResetInsideSetSampleRate},
        {"a reset request inside start", Where::ResetInsideStart},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HostsOnlySession session;
        vu::VirtualUnit& unit = session.unit;
        const DWORD handles = session.handles;
        const LONG objects = session.objects;
        SteppedHost& host = session.host;
        IASIO* asio = host.Asio();
        ASSERT_NE(asio, nullptr);
        ASIOCallbacks* callbacks = session.callbacks;
        // A size off the unit's granularity makes the next start ask for a reset.
        ASSERT_EQ(CreateBuffers(asio, callbacks, c.where == Where::ResetInsideStart ? kFrames + 1 : kFrames), ASE_OK);
        switch (c.where) {
            case Where::PreRollInsideStart:
                host.actAtCall = 1;
                host.action = [&] { host.Release(); };
                asio->start();
                break;
            case Where::ResetInsideSetSampleRate:
                host.onResetRequest = [&] { host.Release(); };
                asio->setSampleRate(48000.0);
                break;
            case Where::ResetInsideStart:
                host.onResetRequest = [&] { host.Release(); };
                asio->start();
                break;
        }
        EXPECT_EQ(ComObjectCount(), objects) << "the object ended when the call returned";
        EXPECT_TRUE(WaitUntil([&] { return MxOpenHandleCount() == handles; }));
        EXPECT_EQ(unit.Inspect(1).openHandles, 0u);
        if (c.where != Where::PreRollInsideStart) {
            EXPECT_EQ(host.ResetRequests(), 1);
        }
    }
}

// The host calls, from inside its bufferSwitch on the streaming thread, one of
// the calls that change buffers, transport or rate, while another of its threads
// is inside one of them and waits for the period to end. Waiting there would
// deadlock the two; the call from inside bufferSwitch is refused instead, and
// both threads go on.
TEST(HostCallbacks, ReentryFromBufferSwitchWhileAnotherCallRunsIsRefused) {
    struct Case {
        const char* name;
        std::function<ASIOError(IASIO*, ASIOCallbacks*)> call;
    };
    static const Case kCases[] = {
        {"start", [](IASIO* asio, ASIOCallbacks*) { return asio->start(); }},
        {"createBuffers", [](IASIO* asio, ASIOCallbacks* callbacks) { return CreateBuffers(asio, callbacks); }},
        {"disposeBuffers", [](IASIO* asio, ASIOCallbacks*) { return asio->disposeBuffers(); }},
        {"setSampleRate", [](IASIO* asio, ASIOCallbacks*) { return asio->setSampleRate(48000.0); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Session session;
        SteppedHost& host = session.host;
        IASIO* asio = host.Asio();
        AsioOurs* driver = host.Driver();
        ASSERT_EQ(asio->start(), ASE_OK);
        std::atomic<ASIOError> inside{ASE_OK};
        std::atomic<bool> otherEntered{false};
        std::atomic<bool> actionDone{false};
        std::thread other;
        host.actAtCall = 2;  // the first period on the streaming thread
        host.action = [&] {
            // The other thread's disposeBuffers takes the API lock, then waits
            // for this period to end.
            other = std::thread([&] { asio->disposeBuffers(); });
            const bool entered = WaitUntil([&] {
                if (TryEnterCriticalSection(AsioOursTestSeam::ApiLock(driver)) == FALSE) return true;
                LeaveCriticalSection(AsioOursTestSeam::ApiLock(driver));
                return false;
            });
            otherEntered = entered;
            if (entered) inside = c.call(asio, session.callbacks);
            actionDone = true;
        };
        ASSERT_EQ(session.unit.Step(1), 1u);
        ASSERT_TRUE(WaitUntil([&] { return actionDone.load(); }));
        other.join();
        EXPECT_TRUE(otherEntered.load());
        EXPECT_EQ(inside.load(), ASE_InvalidMode);
        EXPECT_EQ(driver->BufferSize(), 0) << "the other thread's disposeBuffers went through";
    }
}

// From inside bufferSwitch or asioMessage the host holds the driver's stream
// lock; making or disposing buffers there would wait for the kernel driver
// under a lock that comes before it, so both are refused with
// ASE_InvalidMode, while stop and the queries work as anywhere.
TEST(HostCallbacks, BuffersAreNeitherMadeNorDisposedFromInsideACallback) {
    enum class Where { BufferSwitchOnTheStreamingThread, ResetInsideSetSampleRate };
    for (const Where where : {Where::BufferSwitchOnTheStreamingThread, Where::ResetInsideSetSampleRate}) {
        SCOPED_TRACE(where == Where::BufferSwitchOnTheStreamingThread ? "inside bufferSwitch"
                                                                      : "inside the reset request of setSampleRate");
        Session session;
        SteppedHost& host = session.host;
        IASIO* asio = host.Asio();
        std::atomic<ASIOError> created{ASE_OK};
        std::atomic<ASIOError> disposed{ASE_OK};
        std::atomic<ASIOError> queried{ASE_NotPresent};
        std::atomic<bool> done{false};
        auto act = [&] {
            created = CreateBuffers(asio, session.callbacks);
            disposed = asio->disposeBuffers();
            ASIOLong in = 0, out = 0;
            queried = asio->getChannels(&in, &out);
            done = true;
        };
        if (where == Where::BufferSwitchOnTheStreamingThread) {
            ASSERT_EQ(asio->start(), ASE_OK);
            host.actAtCall = 2;
            host.action = act;
            ASSERT_EQ(session.unit.Step(1), 1u);
            ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
        } else {
            host.onResetRequest = act;
            asio->setSampleRate(48000.0);
            ASSERT_TRUE(done.load());
        }
        EXPECT_EQ(created.load(), ASE_InvalidMode);
        EXPECT_EQ(disposed.load(), ASE_InvalidMode);
        EXPECT_EQ(queried.load(), ASE_OK);
        EXPECT_GT(host.Driver()->BufferSize(), 0) << "the buffers are still there";
        EXPECT_EQ(asio->stop(), ASE_OK);
        EXPECT_EQ(asio->disposeBuffers(), ASE_OK) << "outside the callback it works";
    }
}

}  // namespace
