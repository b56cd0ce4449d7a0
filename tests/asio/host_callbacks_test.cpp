// What hosts do from inside the driver's callbacks and around a start: stop
// inside the first bufferSwitch or from another thread while start runs, and
// the last Release inside bufferSwitch or asioMessage on the streaming thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asio_test_support.h"
#include "driver_ids.h"
#include "win32_linux.h"

namespace {

using asiotest::Describe;
using asiotest::DriverRef;
using asiotest::Join;
using asiotest::Units;
using asiotest::WaitUntil;

constexpr int32_t kFrames = 256;
constexpr DWORD kWaitMs = 20000;  // only a bound on waits for what must happen

// The host of these tests; its callbacks act on the driver as configured.
struct CallbackHost {
    IASIO* asio = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint64_t> positions;  // getSamplePosition in each bufferSwitch
    size_t stopAtCall = 0;            // 1-based; 0: never
    bool stopFromAnotherThread = false;
    std::thread stopper;
    std::atomic<ASIOError> stopResult{ASE_HWMalfunction};
    size_t releaseAtCall = 0;
    std::atomic<bool> releaseOnReset{false};
    std::atomic<int> resetRequests{0};
    size_t actAtCall = 0;          // 1-based; 0: never
    std::function<void()> action;  // run inside that bufferSwitch
    std::function<void()> onReset;  // run inside a reset request

    static CallbackHost*& Current() {
        static CallbackHost* host = nullptr;
        return host;
    }
    static ASIOCallbacks Callbacks() {
        ASIOCallbacks callbacks{};
        callbacks.bufferSwitch = &BufferSwitch;
        callbacks.asioMessage = &AsioMessage;
        return callbacks;
    }
    size_t Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return positions.size();
    }
    bool WaitForCalls(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return positions.size() >= count; });
    }

    static void BufferSwitch(ASIOLong index, ASIOBool directProcess) {
        (void)index;
        (void)directProcess;
        CallbackHost& host = *Current();
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        host.asio->getSamplePosition(&position, &stamp);
        size_t call;
        {
            std::lock_guard<std::mutex> lock(host.mutex);
            host.positions.push_back((uint64_t{position.hi} << 32) | position.lo);
            call = host.positions.size();
        }
        host.changed.notify_all();
        if (call == host.stopAtCall) {
            if (host.stopFromAnotherThread) {
                host.stopper = std::thread([&host] { host.stopResult = host.asio->stop(); });
            } else {
                host.stopResult = host.asio->stop();
            }
        }
        if (call == host.actAtCall && host.action) host.action();
        if (call == host.releaseAtCall) host.asio->Release();
    }
    static ASIOLong AsioMessage(ASIOLong selector, ASIOLong value, void* message, double* opt) {
        (void)message;
        (void)opt;
        CallbackHost& host = *Current();
        if (selector == kAsioSelectorSupported) return value == kAsioResetRequest ? 1 : 0;
        if (selector != kAsioResetRequest) return 0;
        ++host.resetRequests;
        if (host.onReset) host.onReset();
        // A host that resets at once, from inside the request.
        if (host.releaseOnReset) host.asio->Release();
        return 1;
    }
};

// Buffers for the unit's two inputs and two outputs.
ASIOError CreateBuffers(IASIO* asio, ASIOCallbacks* callbacks, ASIOLong frames = kFrames) {
    ASIOBufferInfo infos[4] = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    return asio->createBuffers(infos, 4, frames, callbacks);
}

// A driver object made as the class factory makes it, whose only reference is
// the host's: its last Release ends it.
IASIO* CreateHostsOnly() {
    CUnknown* object = DriverRef::CreateDriverObjectForTest();
    if (object == nullptr) return nullptr;
    void* pointer = nullptr;
    if (object->NonDelegatingQueryInterface(kDriverClassId, &pointer) != S_OK) return nullptr;
    return static_cast<IASIO*>(pointer);
}

// A unit and this file's host around a driver object whose only reference is
// the host's, with the handle and object counts from before it was made.
struct HostsOnlySession {
    vu::VirtualUnit unit{Units("1:")};
    vu::ScopedInstall install{unit};
    const DWORD handles = MxOpenHandleCount();
    const LONG objects = ComObjectCount();
    CallbackHost host;
    ASIOCallbacks callbacks = CallbackHost::Callbacks();

    HostsOnlySession() {
        CallbackHost::Current() = &host;
        host.asio = CreateHostsOnly();
    }
    ~HostsOnlySession() { CallbackHost::Current() = nullptr; }
};

// A unit, a driver object with buffers for all of it, and this file's host.
struct Session {
    vu::VirtualUnit unit{Units("1:")};
    vu::ScopedInstall install{unit};
    DriverRef driver;
    CallbackHost host;
    ASIOCallbacks callbacks = CallbackHost::Callbacks();

    Session() {
        CallbackHost::Current() = &host;
        host.asio = driver.object;
        EXPECT_EQ(CreateBuffers(host.asio, &callbacks), ASE_OK);
    }
    ~Session() {
        driver.Release();
        CallbackHost::Current() = nullptr;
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
        DriverRef& driver = session.driver;
        CallbackHost& host = session.host;

        host.stopAtCall = 1;
        host.stopFromAnotherThread = fromAnotherThread;
        EXPECT_EQ(host.asio->start(), ASE_OK);
        if (host.stopper.joinable()) host.stopper.join();
        EXPECT_EQ(host.stopResult.load(), ASE_OK);
        EXPECT_FALSE(driver->IsStarted());
        EXPECT_FALSE(unit.Inspect(1).streaming) << "the unit streams on after stop";
        EXPECT_EQ(unit.Step(1, 40), 0u);

        host.stopAtCall = 0;
        ASSERT_EQ(host.asio->start(), ASE_OK);
        ASSERT_EQ(unit.Step(1), 1u);
        ASSERT_TRUE(host.WaitForCalls(3));
        {
            CCsLock stream(AsioOursTestSeam::StreamLock(driver));  // the pass that called the host is over
        }
        std::lock_guard<std::mutex> lock(host.mutex);
        EXPECT_EQ(host.positions, (std::vector<uint64_t>{kFrames, kFrames, 2 * kFrames}))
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
        CallbackHost& host = session.host;
        if (removed) {
            for (const uint32_t code : {IOCTL_GET_SETTINGS, IOCTL_START_STREAM, IOCTL_STOP_STREAM})
                ASSERT_NE(session.unit.AddFault(vu::Fault::Fail(code, ERROR_DEVICE_NOT_CONNECTED)), 0);
        }
        host.stopAtCall = 1;
        EXPECT_EQ(host.asio->start(), removed ? ASE_NotPresent : ASE_OK);
        EXPECT_EQ(host.stopResult.load(), ASE_OK);
        EXPECT_FALSE(session.driver->IsStarted());
    }
}

// Whatever the driver's flag says, a unit that was sent a start is stopped
// before the next start.
TEST(HostCallbacks, StartStopsAUnitLeftRunningFirst) {
    Session session;
    vu::VirtualUnit& unit = session.unit;
    DriverRef& driver = session.driver;
    CallbackHost& host = session.host;
    ASSERT_TRUE(AsioOursTestSeam::Devices(driver).PreStartDevs());
    ASSERT_TRUE(AsioOursTestSeam::Devices(driver).StartDevs());
    ASSERT_FALSE(driver->IsStarted());
    unit.ClearLog();
    EXPECT_EQ(host.asio->start(), ASE_OK);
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
        CallbackHost& host = session.host;
        ASSERT_NE(host.asio, nullptr);
        ASIOCallbacks& callbacks = session.callbacks;
        ASSERT_EQ(CreateBuffers(host.asio, &callbacks), ASE_OK);
        ASSERT_EQ(host.asio->start(), ASE_OK);
        switch (c.where) {
            case Where::BufferSwitch:
                host.releaseAtCall = 2;  // the first period on the streaming thread
                ASSERT_EQ(unit.Step(1), 1u);
                break;
            case Where::ResetFromTheUnit:
                host.releaseOnReset = true;
                ASSERT_TRUE(unit.RaiseMessages(1, kMessageResetRequest));
                break;
            case Where::ResetAfterLoss:
                host.releaseOnReset = true;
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
        EXPECT_EQ(host.Calls(), c.where == Where::BufferSwitch ? 2u : 1u) << "no call after the release";

        // The host creates the driver again and streams.
        if (c.where == Where::ResetAfterLoss) {
            ASSERT_TRUE(unit.Plug(1));
        }
        host.releaseAtCall = 0;
        host.releaseOnReset = false;
        {
            DriverRef again;
            host.asio = again.object;
            EXPECT_EQ(host.asio->init(nullptr), ASIOTrue);
            ASSERT_EQ(CreateBuffers(host.asio, &callbacks), ASE_OK);
            const size_t calls = host.Calls();
            ASSERT_EQ(host.asio->start(), ASE_OK);
            ASSERT_EQ(unit.Step(1), 1u);
            EXPECT_TRUE(host.WaitForCalls(calls + 2));
        }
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
        CallbackHost& host = session.host;
        ASSERT_NE(host.asio, nullptr);
        ASIOCallbacks& callbacks = session.callbacks;
        // A size off the unit's granularity makes the next start ask for a reset.
        ASSERT_EQ(CreateBuffers(host.asio, &callbacks, c.where == Where::ResetInsideStart ? kFrames + 1 : kFrames),
                  ASE_OK);
        switch (c.where) {
            case Where::PreRollInsideStart:
                host.releaseAtCall = 1;
                host.asio->start();
                break;
            case Where::ResetInsideSetSampleRate:
                host.releaseOnReset = true;
                host.asio->setSampleRate(48000.0);
                break;
            case Where::ResetInsideStart:
                host.releaseOnReset = true;
                host.asio->start();
                break;
        }
        EXPECT_EQ(ComObjectCount(), objects) << "the object ended when the call returned";
        EXPECT_TRUE(WaitUntil([&] { return MxOpenHandleCount() == handles; }));
        EXPECT_EQ(unit.Inspect(1).openHandles, 0u);
        if (c.where != Where::PreRollInsideStart) {
            EXPECT_EQ(host.resetRequests.load(), 1);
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
        CallbackHost& host = session.host;
        AsioOurs* driver = session.driver.object;
        ASSERT_EQ(host.asio->start(), ASE_OK);
        std::atomic<ASIOError> inside{ASE_OK};
        std::atomic<bool> otherEntered{false};
        std::atomic<bool> actionDone{false};
        std::thread other;
        host.actAtCall = 2;  // the first period on the streaming thread
        host.action = [&] {
            // The other thread's disposeBuffers takes the API lock, then waits
            // for this period to end.
            other = std::thread([&] { host.asio->disposeBuffers(); });
            const bool entered = WaitUntil([&] {
                if (TryEnterCriticalSection(AsioOursTestSeam::ApiLock(driver)) == FALSE) return true;
                LeaveCriticalSection(AsioOursTestSeam::ApiLock(driver));
                return false;
            });
            otherEntered = entered;
            if (entered) inside = c.call(host.asio, &session.callbacks);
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
        CallbackHost& host = session.host;
        std::atomic<ASIOError> created{ASE_OK};
        std::atomic<ASIOError> disposed{ASE_OK};
        std::atomic<ASIOError> queried{ASE_NotPresent};
        std::atomic<bool> done{false};
        auto act = [&] {
            created = CreateBuffers(host.asio, &session.callbacks);
            disposed = host.asio->disposeBuffers();
            ASIOLong in = 0, out = 0;
            queried = host.asio->getChannels(&in, &out);
            done = true;
        };
        if (where == Where::BufferSwitchOnTheStreamingThread) {
            ASSERT_EQ(host.asio->start(), ASE_OK);
            host.actAtCall = 2;
            host.action = act;
            ASSERT_EQ(session.unit.Step(1), 1u);
            ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
        } else {
            host.onReset = act;
            host.asio->setSampleRate(48000.0);
            ASSERT_TRUE(done.load());
        }
        EXPECT_EQ(created.load(), ASE_InvalidMode);
        EXPECT_EQ(disposed.load(), ASE_InvalidMode);
        EXPECT_EQ(queried.load(), ASE_OK);
        EXPECT_GT(session.driver->BufferSize(), 0) << "the buffers are still there";
        EXPECT_EQ(host.asio->stop(), ASE_OK);
        EXPECT_EQ(host.asio->disposeBuffers(), ASE_OK) << "outside the callback it works";
    }
}

}  // namespace
