// What hosts do from inside the driver's callbacks and around a start: stop
// inside the first bufferSwitch or from another thread while start runs, and
// the last Release inside bufferSwitch or asioMessage on the streaming thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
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
        if (call == host.releaseAtCall) host.asio->Release();
    }
    static ASIOLong AsioMessage(ASIOLong selector, ASIOLong value, void* message, double* opt) {
        (void)message;
        (void)opt;
        CallbackHost& host = *Current();
        if (selector == kAsioSelectorSupported) return value == kAsioResetRequest ? 1 : 0;
        if (selector != kAsioResetRequest) return 0;
        ++host.resetRequests;
        // A host that resets at once, from inside the request.
        if (host.releaseOnReset) host.asio->Release();
        return 1;
    }
};

// Buffers for the unit's two inputs and two outputs.
ASIOError CreateBuffers(IASIO* asio, ASIOCallbacks* callbacks) {
    ASIOBufferInfo infos[4] = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
    return asio->createBuffers(infos, 4, kFrames, callbacks);
}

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
            CCsLock stream(&driver->m_csStream);  // the pass that called the host is over
        }
        std::lock_guard<std::mutex> lock(host.mutex);
        EXPECT_EQ(host.positions, (std::vector<uint64_t>{kFrames, kFrames, 2 * kFrames}))
            << "one period after the second start, not a burst of the periods before it";
    }
}

// Whatever the driver's flag says, a unit that was sent a start is stopped
// before the next start.
TEST(HostCallbacks, StartStopsAUnitLeftRunningFirst) {
    Session session;
    vu::VirtualUnit& unit = session.unit;
    DriverRef& driver = session.driver;
    CallbackHost& host = session.host;
    ASSERT_TRUE(driver->m_devAll.PreStartDevs());
    ASSERT_TRUE(driver->m_devAll.StartDevs());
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
        vu::VirtualUnit unit(Units("1:"));
        vu::ScopedInstall install(unit);
        const DWORD handles = MxOpenHandleCount();
        const LONG objects = ComObjectCount();
        CallbackHost host;
        CallbackHost::Current() = &host;
        {
            CUnknown* object = DriverRef::CreateDriverObjectForTest();
            ASSERT_NE(object, nullptr);
            void* pointer = nullptr;
            ASSERT_EQ(object->NonDelegatingQueryInterface(kDriverClassId, &pointer), S_OK);
            host.asio = static_cast<IASIO*>(pointer);
        }
        ASIOCallbacks callbacks = CallbackHost::Callbacks();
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
        CallbackHost::Current() = nullptr;
    }
}

}  // namespace
