// Giving a unit up while host calls and the kernel driver misbehave around it: a
// release the kernel driver accepts but never completes, a unit unplugged while
// a host query is on its way to it, and unplugs racing host queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asio_test_support.h"
#include "device/ring.h"
#include "stepped_host.h"
#include "win32_linux.h"

namespace {

using asiotest::Describe;
using asiotest::SteppedHost;
using asiotest::Join;
using asiotest::Units;
using asiotest::WaitUntil;

constexpr DWORD kWaitMs = 20000;  // only a bound on waits for what must happen

// A kernel driver that the virtual unit alone cannot play.
//  - With holdMappings, the driver's mapping completes only when its handle is
//    closed: the unit completes a record of this model's own, and the driver's
//    event is signalled at the closing. IOCTL_RELEASE_BUFFER is accepted (the
//    unit completes our record) and the driver's mapping stays pending.
//  - A request with gateCode waits, once, at a gate until the test opens it;
//    `reached` is signalled when it arrives there.
//  - A request with notifyCode signals `notified` once it was answered.
//  - With keepMappingsAfterClose, not even closing the handle ends a held
//    mapping: the kernel driver keeps the ring block, and may write into it,
//    for good (WriteKeptRings does).
class FaultyKernelDriver final : public IKernelDriverModel {
public:
    explicit FaultyKernelDriver(vu::VirtualUnit& unit) : m_unit(unit) {
        reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        notified = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~FaultyKernelDriver() {
        for (auto& entry : m_held) CloseHandle(entry.second->own.hEvent);
        CloseHandle(reached);
        CloseHandle(gate);
        CloseHandle(notified);
    }

    HANDLE Open(LPCWSTR path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override {
        return m_unit.Open(path, access, shareMode, creation, flags);
    }

    BOOL Control(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                 LPDWORD bytesReturned, LPOVERLAPPED overlapped) override {
        if (code == gateCode.load() && !m_gatePassed.exchange(true)) {
            SetEvent(reached);
            WaitForSingleObject(gate, INFINITE);
        }
        BOOL result;
        DWORD error;
        if (holdMappings && code == IOCTL_MAP_BUFFER && overlapped != nullptr) {
            auto held = std::make_unique<Held>();
            held->driverEvent = overlapped->hEvent;
            held->ring = static_cast<uint8_t*>(outBuffer);
            held->ringBytes = outSize;
            held->own.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            Held* record = held.get();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_held[device] = std::move(held);
            }
            result = m_unit.Control(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, &record->own);
            error = GetLastError();
        } else {
            result = m_unit.Control(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, overlapped);
            error = GetLastError();
        }
        if (code == notifyCode.load()) SetEvent(notified);
        SetLastError(error);
        return result;
    }

    BOOL Close(HANDLE device) override {
        const BOOL result = m_unit.Close(device);
        if (keepMappingsAfterClose) return result;
        std::unique_ptr<Held> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_held.find(device);
            if (it != m_held.end()) {
                held = std::move(it->second);
                m_held.erase(it);
            }
        }
        if (held) {
            // Only the closing of the handle ends the driver's mapping.
            SetEvent(held->driverEvent);
            CloseHandle(held->own.hEvent);
        }
        return result;
    }

    // Writes into every ring block a mapping still holds, as a kernel driver
    // that kept them may; the number of blocks written.
    int WriteKeptRings() {
        std::lock_guard<std::mutex> lock(m_mutex);
        int written = 0;
        for (auto& entry : m_held) {
            if (entry.second->ring == nullptr || entry.second->ringBytes <= device::kRingHeaderBytes) continue;
            std::memset(entry.second->ring + device::kRingHeaderBytes, 0x5a,
                        entry.second->ringBytes - device::kRingHeaderBytes);
            ++written;
        }
        return written;
    }

    std::atomic<bool> holdMappings{false};
    std::atomic<bool> keepMappingsAfterClose{false};
    std::atomic<uint32_t> gateCode{0};
    std::atomic<uint32_t> notifyCode{0};
    HANDLE reached = nullptr;
    HANDLE gate = nullptr;
    HANDLE notified = nullptr;

private:
    struct Held {
        HANDLE driverEvent = nullptr;
        OVERLAPPED own{};
        uint8_t* ring = nullptr;
        DWORD ringBytes = 0;
    };
    vu::VirtualUnit& m_unit;
    std::mutex m_mutex;
    std::map<HANDLE, std::unique_ptr<Held>> m_held;
    std::atomic<bool> m_gatePassed{false};
};

// The kernel driver accepts the release and never completes the mapping: the
// host's disposeBuffers ends all the same (the wait is bounded), the unit is
// given up as lost, and the host hears of it from the answers to its next calls
// (no reset request inside or after its own disposeBuffers). When the unit is unplugged
// during that wait, the streaming thread's drop of the unit does not hold the
// stream lock while it waits, so host calls taking that lock go on.
TEST(UnitTeardown, ReleaseTheKernelDriverNeverCompletes) {
    for (const bool unplugged : {false, true}) {
        SCOPED_TRACE(unplugged ? "unit unplugged during the wait" : "unit still there");
        vu::VirtualUnit unit(Units("1:"));
        FaultyKernelDriver driver(unit);
        vu::ScopedInstall install(driver);
        const DWORD handles = MxOpenHandleCount();
        const LONG objects = ComObjectCount();
        {
            SteppedHost host(unit);
            host.Create();
            ASSERT_EQ(host.Query(), ASE_OK);
            driver.holdMappings = true;
            ASSERT_EQ(host.CreateBuffers(256), ASE_OK);
            ASSERT_EQ(host.Start(), ASE_OK);
            ASSERT_TRUE(host.Period());
            driver.notifyCode = IOCTL_RELEASE_BUFFER;
            unit.ClearLog();

            std::atomic<ASIOError> disposed{ASE_HWMalfunction};
            std::atomic<bool> done{false};
            std::thread disposer([&] {
                disposed = host.Dispose();
                done = true;
            });
            ASSERT_EQ(WaitForSingleObject(driver.notified, kWaitMs), WAIT_OBJECT_0);
            if (unplugged) {
                ASSERT_TRUE(unit.Unplug(1));
                // Calls that take the stream lock or the position lock answer
                // while both the disposal and the drop wait for the kernel driver.
                ASIOSampleRate rate = 0;
                const ASIOError rateResult = host.Asio()->getSampleRate(&rate);
                EXPECT_TRUE(rateResult == ASE_OK || rateResult == ASE_NotPresent) << rateResult;
                ASIOSamples position{};
                ASIOTimeStamp stamp{};
                const ASIOError positionResult = host.Asio()->getSamplePosition(&position, &stamp);
                EXPECT_TRUE(positionResult == ASE_OK || positionResult == ASE_NotPresent) << positionResult;
                EXPECT_FALSE(host.Driver()->IsStarted());
            }
            const bool ended = WaitUntil([&] { return done.load(); });
            if (!ended) {
                // The disposal hangs: nothing here can be cleaned up any more.
                disposer.detach();
                FAIL() << "disposeBuffers never returned";
            }
            disposer.join();
            EXPECT_EQ(disposed.load(), ASE_OK);
            EXPECT_TRUE(host.Driver()->IsLost());
            EXPECT_EQ(host.Asio()->init(nullptr), ASIOFalse);
            EXPECT_EQ(host.Driver()->BufferSize(), 0);
            if (!unplugged) {
                const std::vector<std::string> log = Describe(unit.Log());
                EXPECT_EQ(log,
                          (std::vector<std::string>{"1 IOCTL_STOP_STREAM", "1 IOCTL_STOP_STREAM",
                                                    "1 IOCTL_RELEASE_BUFFER", "1 IOCTL_UNREGISTER_EVENTS", "close 1"}))
                    << Join(log);
            }
            EXPECT_EQ(host.CreateBuffers(256), ASE_NotPresent);
            host.Release();
            EXPECT_EQ(host.ResetRequests(), 0) << "the host was disposing: no reset request into it";
        }
        const vu::UnitSnapshot after = unit.Inspect(1);
        EXPECT_EQ(after.openHandles, 0u);
        EXPECT_FALSE(after.mapped);
        EXPECT_EQ(MxOpenHandleCount(), handles) << "the ring block and its event were freed once the mapping ended";
        EXPECT_EQ(ComObjectCount(), objects);
    }
}

// Not even closing the handle ends the mapping: the kernel driver keeps the ring
// block and may go on writing into it. The block (and the mapping's event) stay
// allocated for the life of the process rather than be handed to someone else:
// the writes after the driver object is gone land in memory nobody else owns
// (the AddressSanitizer tree sees any write into freed memory).
TEST(UnitTeardown, RingOfAMappingThatNeverEndsStaysAllocated) {
    vu::VirtualUnit unit(Units("1:"));
    FaultyKernelDriver driver(unit);
    vu::ScopedInstall install(driver);
    const DWORD handles = MxOpenHandleCount();
    {
        SteppedHost host(unit);
        host.Create();
        ASSERT_EQ(host.Query(), ASE_OK);
        driver.holdMappings = true;
        driver.keepMappingsAfterClose = true;
        ASSERT_EQ(host.CreateBuffers(256), ASE_OK);
        ASSERT_EQ(host.Start(), ASE_OK);
        ASSERT_TRUE(host.Period());
        EXPECT_EQ(host.Dispose(), ASE_OK) << "the wait for the kernel driver is bounded";
        EXPECT_TRUE(host.Driver()->IsLost());
        host.Release();
    }
    EXPECT_EQ(driver.WriteKeptRings(), 1);
    // The ring block and the mapping's event stay with the kernel driver, and
    // this model's own event for the mapping it holds.
    EXPECT_EQ(MxOpenHandleCount(), handles + 3);
}

// The release of a driver object stops its streaming thread before it closes
// the units, so that the thread cannot be polling or dropping a unit while it
// closes: a status poll held up in the kernel driver keeps the units open until
// it is answered and the thread has ended.
TEST(UnitTeardown, ReleaseStopsTheThreadBeforeClosingTheUnits) {
    vu::VirtualUnit unit(Units("1:"));
    FaultyKernelDriver driver(unit);
    vu::ScopedInstall install(driver);
    SteppedHost host(unit);
    host.Create();
    ASSERT_EQ(host.Query(), ASE_OK);
    ASSERT_EQ(host.CreateBuffers(256), ASE_OK);
    driver.gateCode = IOCTL_GET_MESSAGES;
    ASSERT_TRUE(unit.RaiseMessages(1, 2));  // a message the driver ignores once read
    ASSERT_EQ(WaitForSingleObject(driver.reached, kWaitMs), WAIT_OBJECT_0);
    unit.ClearLog();
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        host.Release();
        released = true;
    });
    // A driver that closed the units first would unregister them now; give it
    // the chance (this window cannot fail a driver that waits for the thread).
    const bool closedEarly = WaitUntil([&] { return unit.CountRequests(IOCTL_UNREGISTER_EVENTS) > 0; }, 300);
    EXPECT_FALSE(closedEarly) << "the units were closed while the thread was inside a request to one";
    EXPECT_FALSE(released.load());
    SetEvent(driver.gate);
    releaser.join();
    const std::vector<std::string> log = Describe(unit.Log());
    const auto poll = std::find(log.begin(), log.end(), "1 IOCTL_GET_MESSAGES");
    const auto unregister = std::find(log.begin(), log.end(), "1 IOCTL_UNREGISTER_EVENTS");
    EXPECT_TRUE(poll != log.end() && unregister != log.end() && poll < unregister)
        << "the held poll is answered before the unit is closed: " << Join(log);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "close 1") << Join(log);
}

// A host releases the driver while its unit goes away. From the moment the
// release begins the object no longer reports to its host: a reset request
// now would reach a host that is tearing the object down. The unplug is made
// while the release's stop waits in the kernel driver, so that the loss report
// and the disposal race for the API lock once it goes on; each round gives a
// driver that still reported then a chance to do so.
TEST(UnitTeardown, NoResetRequestIntoAReleasingHost) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        vu::VirtualUnit unit(Units("1:"));
        FaultyKernelDriver driver(unit);
        vu::ScopedInstall install(driver);
        SteppedHost host(unit);
        host.Create();
        host.AcceptResets(true);
        ASSERT_EQ(host.Query(), ASE_OK);
        ASSERT_EQ(host.CreateBuffers(256), ASE_OK);
        ASSERT_EQ(host.Start(), ASE_OK);
        ASSERT_TRUE(host.Period());
        driver.gateCode = IOCTL_STOP_STREAM;
        std::thread releaser([&] { host.Release(); });
        ASSERT_EQ(WaitForSingleObject(driver.reached, kWaitMs), WAIT_OBJECT_0);
        ASSERT_TRUE(unit.Unplug(1));
        SetEvent(driver.gate);
        releaser.join();
        EXPECT_EQ(host.ResetRequests(), 0);
    }
}

// A host query is on its way to the unit when the streaming thread drops it: the
// handle the query carries stays open until the query is answered, and is
// closed after it, never before (a closed handle value may be reused).
TEST(UnitTeardown, QueryInFlightKeepsTheHandleUntilItIsAnswered) {
    vu::VirtualUnit unit(Units("1:"));
    FaultyKernelDriver driver(unit);
    vu::ScopedInstall install(driver);
    SteppedHost host(unit);
    host.Create();
    ASSERT_EQ(host.Query(), ASE_OK);
    unit.ClearLog();
    driver.gateCode = IOCTL_GET_BUFFER_SIZES;
    std::atomic<ASIOError> answered{ASE_HWMalfunction};
    std::thread query([&] {
        ASIOLong sizes[4];
        answered = host.Asio()->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]);
    });
    ASSERT_EQ(WaitForSingleObject(driver.reached, kWaitMs), WAIT_OBJECT_0);
    ASSERT_TRUE(unit.Unplug(1));
    ASSERT_TRUE(WaitUntil([&] { return host.Driver()->IsLost(); })) << "the thread dropped the unit";
    SetEvent(driver.gate);
    query.join();
    EXPECT_EQ(answered.load(), ASE_NotPresent);

    const std::vector<vu::LogEntry> log = unit.Log();
    size_t request = log.size();
    size_t close = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == vu::LogKind::Request && log[i].code == IOCTL_GET_BUFFER_SIZES) request = i;
        if (log[i].kind == vu::LogKind::Close && log[i].unit == 1) close = i;
    }
    ASSERT_LT(request, log.size());
    ASSERT_LT(close, log.size());
    EXPECT_EQ(log[request].unit, 1) << "the query reached an open handle of the unit";
    EXPECT_EQ(log[request].error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_LT(request, close) << Join(Describe(log));
    host.Release();
    EXPECT_EQ(unit.Inspect(1).openHandles, 0u);
}

// Host queries on several threads while the unit streams, reports messages and
// is unplugged: every answer is a success or ASE_NotPresent, no request ever
// reaches a closed handle, and nothing is left behind.
TEST(UnitTeardown, UnplugRacingHostQueries) {
    constexpr int kRounds = 6;
    constexpr int kThreads = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const DWORD handles = MxOpenHandleCount();
        vu::VirtualUnit unit(Units("1:"));
        vu::ScopedInstall install(unit);
        {
            SteppedHost host(unit);
            host.Create();
            ASSERT_EQ(host.Query(), ASE_OK);
            ASSERT_EQ(host.CreateBuffers(64), ASE_OK);
            ASSERT_EQ(host.Start(), ASE_OK);
            IASIO* asio = host.Asio();
            std::atomic<bool> stop{false};
            std::atomic<int> unexpected{0};
            std::atomic<int> afterLoss{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    int i = t;
                    while (!stop) {
                        const bool lost = host.Driver()->IsLost();
                        ASIOError result;
                        ASIOLong a, b, c, d;
                        ASIOSampleRate rate;
                        ASIOSamples position;
                        ASIOTimeStamp stamp;
                        switch (i++ % 5) {
                            case 0: result = asio->getBufferSize(&a, &b, &c, &d); break;
                            case 1: result = asio->getLatencies(&a, &b); break;
                            case 2:
                                // A unit that closes during the question cannot confirm the rate.
                                result = asio->canSampleRate(44100.0);
                                if (result == ASE_NoClock) result = ASE_NotPresent;
                                break;
                            case 3: result = asio->getSampleRate(&rate); break;
                            default: result = asio->getSamplePosition(&position, &stamp); break;
                        }
                        if (result != ASE_OK && result != ASE_NotPresent) {
                            ++unexpected;
                            ADD_FAILURE() << "call " << (i - 1) % 5 << " answered " << result;
                        }
                        if (lost) ++afterLoss;
                    }
                });
            }
            // Lock step: the unit takes a period's output only once the driver
            // has written it, as the stepped unit is meant to be driven.
            for (int n = 0; n < round; ++n) {
                EXPECT_TRUE(host.Period());
                unit.RaiseMessages(1, 2);
            }
            ASSERT_TRUE(unit.Unplug(1));
            ASSERT_TRUE(WaitUntil([&] { return host.Driver()->IsLost(); }));
            ASSERT_TRUE(WaitUntil([&] { return afterLoss.load() >= kThreads; }));
            stop = true;
            for (std::thread& thread : threads) thread.join();
            EXPECT_EQ(unexpected.load(), 0);
            host.Release();
        }
        for (const vu::LogEntry& entry : unit.Log())
            EXPECT_NE(entry.error, static_cast<DWORD>(ERROR_INVALID_HANDLE)) << "a request on a closed handle";
        EXPECT_EQ(unit.Inspect(1).openHandles, 0u);
        EXPECT_EQ(MxOpenHandleCount(), handles);
    }
}

}  // namespace
