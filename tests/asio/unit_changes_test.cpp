// What the driver does when the unit is not as it left it: another driver
// object on the same unit, a stream that ended under the driver, a unit whose
// width, channels or rate changed since the object was made, and a unit whose
// buffer sizes no host could use.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "asio_test_support.h"
#include "stepped_host.h"

namespace {

using asiotest::SteppedHost;
using asiotest::Units;
using asiotest::WaitUntil;

class UnitChanges : public ::testing::Test {
protected:
    void Open(const char* units) {
        m_hosts.clear();
        m_install.reset();
        m_unit = std::make_unique<vu::VirtualUnit>(Units(units));
        m_install = std::make_unique<vu::ScopedInstall>(*m_unit);
    }
    // A host with its own driver object on unit 1, after its opening queries
    // (which stop at a failing one).
    SteppedHost& NewHost(ASIOError queries = ASE_OK) {
        m_hosts.push_back(std::make_unique<SteppedHost>(*m_unit));
        SteppedHost& host = *m_hosts.back();
        host.Create();
        EXPECT_EQ(host.Query(), queries);
        return host;
    }
    void TearDown() override {
        m_hosts.clear();
        m_install.reset();
        m_unit.reset();
    }
    // The settings program picks a rate: one request on a handle of its own.
    void SettingsProgramSetsRate(uint32_t rate) {
        const HANDLE handle = DevPort_CreateFileW(L"\\\\.\\Mxkd4410001", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        RATE_REQ request{};
        request.nRate = rate;
        DWORD returned = 0;
        EXPECT_TRUE(DevPort_DeviceIoControl(handle, IOCTL_SET_DRIVER_RATE, &request, sizeof request, &request,
                                            sizeof request, &returned, nullptr));
        DevPort_CloseHandle(handle);
    }

    std::unique_ptr<vu::VirtualUnit> m_unit;
    std::unique_ptr<vu::ScopedInstall> m_install;
    std::vector<std::unique_ptr<SteppedHost>> m_hosts;
};

// Two applications on one unit: the second neither retunes, stops nor takes
// over the stream of the first, and the first keeps streaming through all of it.
TEST_F(UnitChanges, ASecondObjectLeavesTheFirstOnesStreamAlone) {
    Open("1:rate=44100");
    SteppedHost& first = NewHost();
    ASSERT_EQ(first.Asio()->setSampleRate(48000), ASE_OK);
    ASSERT_EQ(first.CreateBuffers(256), ASE_OK);
    ASSERT_EQ(first.Start(), ASE_OK);
    ASSERT_TRUE(first.Periods(2));

    SteppedHost& second = NewHost();
    EXPECT_EQ(m_unit->Config(1).unitRate, 48000u) << "the second object's construction retuned the stream";
    EXPECT_EQ(second.facts().rate, 48000.0) << "it reports the rate the unit runs at";
    EXPECT_EQ(second.Asio()->setSampleRate(44100), ASE_NoClock);
    EXPECT_EQ(m_unit->Config(1).unitRate, 48000u);

    ASSERT_EQ(second.CreateBuffers(256), ASE_OK) << "a ring of its own is no harm";
    EXPECT_EQ(second.Stop(), ASE_OK);
    EXPECT_EQ(second.Dispose(), ASE_OK);
    EXPECT_TRUE(m_unit->Inspect(1).streaming) << "a stop for a stream the second object never started";
    ASSERT_TRUE(first.Periods(2));

    ASSERT_EQ(second.CreateBuffers(256), ASE_OK);
    EXPECT_NE(second.Start(), ASE_OK) << "the unit streams for another application";
    EXPECT_EQ(second.Dispose(), ASE_OK);
    second.Release();
    EXPECT_TRUE(m_unit->Inspect(1).streaming);
    ASSERT_TRUE(first.Periods(2)) << "the first object's stream was taken over";
    EXPECT_EQ(first.ResetRequests(), 0);
}

// However the stream ends under the driver (the unit, or another opener that
// stops it or takes it over), the host hears of it once, and the driver's own
// stop afterwards leaves whatever streams now alone.
TEST_F(UnitChanges, AStreamThatEndedUnderTheDriverIsReportedOnce) {
    enum class End { ByUnit, ByForeignStop, ByForeignStart };
    struct Case {
        const char* name;
        End end;
    };
    static const Case kCases[] = {
        {"the unit ends it", End::ByUnit},
        {"another opener stops it", End::ByForeignStop},
        {"another opener takes it over", End::ByForeignStart},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open("1:");
        SteppedHost& host = NewHost();
        ASSERT_EQ(host.CreateBuffers(256), ASE_OK);
        ASSERT_EQ(host.Start(), ASE_OK);
        ASSERT_TRUE(host.Periods(1));

        // A foreign opener: its own handle and ring, as the contract allows.
        const HANDLE foreign = DevPort_CreateFileW(L"\\\\.\\Mxkd4410001", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(foreign, INVALID_HANDLE_VALUE);
        std::vector<uint64_t> ring(device::RingBlockBytes(256, 3, 4) / sizeof(uint64_t) + 1, 0);
        reinterpret_cast<RING_HEADER*>(ring.data())->cbHeader = device::kRingHeaderBytes;
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const HANDLE foreignPeriods = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        DWORD returned = 0;
        switch (c.end) {
            case End::ByUnit: ASSERT_TRUE(m_unit->EndStream(1)); break;
            case End::ByForeignStop: {
                STOP_STREAM_REQ stop{};
                ASSERT_TRUE(DevPort_DeviceIoControl(foreign, IOCTL_STOP_STREAM, &stop, sizeof stop, &stop, sizeof stop,
                                                    &returned, nullptr));
                break;
            }
            case End::ByForeignStart: {
                MAP_BUFFER_REQ map{};
                map.nFrames = 256;
                map.nRingFrames = 256 * device::kRingPeriods;
                DevPort_DeviceIoControl(foreign, IOCTL_MAP_BUFFER, &map, sizeof map, ring.data(),
                                        static_cast<DWORD>(ring.size() * sizeof(uint64_t)), &returned, &overlapped);
                START_STREAM_REQ start{};
                start.bMain = 1;
                start.hPeriodEvent = HandleToWire(foreignPeriods);
                ASSERT_TRUE(DevPort_DeviceIoControl(foreign, IOCTL_START_STREAM, &start, sizeof start, &start,
                                                    sizeof start, &returned, nullptr));
                break;
            }
        }
        EXPECT_TRUE(WaitUntil([&] { return host.ResetRequests() == 1; })) << host.ResetRequests();
        const size_t calls = host.CallCount();

        // The host stops as it was asked to: a stream that is no longer its own
        // is not stopped.
        const bool foreignStreams = m_unit->Inspect(1).streaming;
        EXPECT_EQ(foreignStreams, c.end == End::ByForeignStart);
        EXPECT_EQ(host.Stop(), ASE_OK);
        EXPECT_EQ(host.Dispose(), ASE_OK);
        EXPECT_EQ(m_unit->Inspect(1).streaming, foreignStreams);
        EXPECT_EQ(host.ResetRequests(), 1) << "once per ended stream";
        EXPECT_EQ(host.CallCount(), calls) << "no bufferSwitch after the end";

        if (c.end == End::ByForeignStart) {
            DevPort_DeviceIoControl(foreign, IOCTL_RELEASE_BUFFER, nullptr, 0, nullptr, 0, &returned, nullptr);
            WaitForSingleObject(overlapped.hEvent, 10000);
        }
        DevPort_CloseHandle(foreign);
        CloseHandle(overlapped.hEvent);
        CloseHandle(foreignPeriods);
    }
}

// The unit's width or channel counts changed after the object was made: the
// host learnt the old ones, and buffers made for them would carry every input
// in the wrong place.
TEST_F(UnitChanges, CreateBuffersRefusesAUnitThatChangedShape) {
    struct Case {
        const char* name;
        uint32_t width;
        uint8_t inputs;
        uint8_t outputs;
        ASIOError result;
    };
    static const Case kCases[] = {
        {"unchanged", 3, 2, 2, ASE_OK},
        {"wider samples", 4, 2, 2, ASE_NotPresent},
        {"narrower samples", 2, 2, 2, ASE_NotPresent},
        {"more inputs", 3, 4, 2, ASE_NotPresent},
        {"fewer inputs", 3, 1, 2, ASE_NotPresent},
        {"more outputs", 3, 2, 4, ASE_NotPresent},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open("1:in=2,out=2,width=3");
        SteppedHost& host = NewHost();
        vu::UnitConfig config = m_unit->Config(1);
        config.sampleBytes = c.width;
        config.inputs = c.inputs;
        config.outputs = c.outputs;
        ASSERT_TRUE(m_unit->Configure(1, config));
        EXPECT_EQ(host.CreateBuffers(256), c.result);
        EXPECT_EQ(m_unit->Inspect(1).mapped, c.result == ASE_OK);
        EXPECT_EQ(host.Start(), c.result == ASE_OK ? ASE_OK : ASE_InvalidMode);
    }
}

// The settings program moved the idle unit to another rate: the driver answers
// the unit's rate, and a start with buffers made at the old one asks the host
// for a reset instead of streaming.
TEST_F(UnitChanges, ARateChangedOutsideTheDriverReachesTheHost) {
    struct Case {
        const char* name;
        bool buffers;
        bool askRateFirst;
    };
    static const Case kCases[] = {
        {"no buffers", false, true},
        {"buffers, rate asked", true, true},
        {"buffers, straight to start", true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open("1:rate=48000");
        SteppedHost& host = NewHost();
        ASSERT_EQ(host.facts().rate, 48000.0);
        if (c.buffers) {
            ASSERT_EQ(host.CreateBuffers(256), ASE_OK);
        }
        SettingsProgramSetsRate(96000);
        ASSERT_EQ(m_unit->Config(1).unitRate, 96000u);
        if (c.askRateFirst) {
            ASIOSampleRate rate = 0;
            EXPECT_EQ(host.Asio()->getSampleRate(&rate), ASE_OK);
            EXPECT_EQ(rate, 96000.0);
        }
        if (!c.buffers) {
            EXPECT_EQ(host.ResetRequests(), 0) << "without buffers there is no one to ask";
            continue;
        }
        EXPECT_EQ(host.Start(), ASE_InvalidMode);
        EXPECT_EQ(host.ResetRequests(), 1);
        EXPECT_FALSE(m_unit->Inspect(1).streaming);
        ASIOSampleRate rate = 0;
        EXPECT_EQ(host.Asio()->getSampleRate(&rate), ASE_OK);
        EXPECT_EQ(rate, 96000.0);
    }
}

// Whatever a unit answers about its buffer sizes, the host is only offered
// sizes it can use, and the preferred one streams without a reset request.
TEST_F(UnitChanges, BufferSizesAHostCanUse) {
    struct Case {
        const char* units;
        ASIOError result;
        ASIOLong expected[4];  // min, max, preferred, granularity when ASE_OK
    };
    static const Case kCases[] = {
        {"1:min=64,max=2048,pref=256,gran=32", ASE_OK, {64, 2048, 256, 32}},
        {"1:min=64,max=2048,pref=256,gran=-1", ASE_OK, {64, 2048, 256, -1}},
        {"1:min=128,max=128,pref=128,gran=0", ASE_OK, {128, 128, 128, 0}},
        {"1:min=2048,max=64,pref=256,gran=32", ASE_OK, {256, 256, 256, 0}},
        {"1:min=-5,max=99999,pref=300,gran=7", ASE_OK, {7, 16380, 294, 7}},
        {"1:min=64,max=2048,pref=256,gran=-7", ASE_OK, {70, 2044, 252, 7}},
        {"1:min=64,max=2048,pref=20000,gran=32", ASE_OK, {64, 2048, 2048, 32}},
        {"1:min=64,max=2048,pref=256,gran=0", ASE_OK, {64, 64, 64, 0}},
        {"1:min=64,max=2048,pref=256,gran=-2147483648", ASE_OK, {256, 256, 256, 0}},
        {"1:min=0,max=0,pref=0,gran=0", ASE_NotPresent, {0, 0, 0, 0}},
        {"1:min=-2147483648,max=-2147483648,pref=-2147483648,gran=-2147483648", ASE_NotPresent, {0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.units);
        Open(c.units);
        SteppedHost& host = NewHost(c.result);
        ASIOLong sizes[4] = {1, 1, 1, 1};
        ASSERT_EQ(host.Asio()->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), c.result);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(sizes[i], c.expected[i]) << "value " << i;
        ASIOLong in = -1;
        ASIOLong out = -1;
        EXPECT_EQ(host.Asio()->getLatencies(&in, &out), ASE_OK);
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        if (c.result != ASE_OK) {
            EXPECT_EQ(host.CreateBuffers(256), ASE_NotPresent);
            continue;
        }
        ASSERT_EQ(host.CreateBuffers(sizes[2]), ASE_OK);
        EXPECT_EQ(host.Start(), ASE_OK) << "the preferred size was taken as one the unit does not offer";
        EXPECT_EQ(host.ResetRequests(), 0);
    }
}

TEST_F(UnitChanges, NegativeLatencyTermsCountAsNone) {
    Open("1:pref=256,inlat=-2147483648,outlat=-40");
    SteppedHost& host = NewHost();
    ASIOLong in = -1;
    ASIOLong out = -1;
    ASSERT_EQ(host.Asio()->getLatencies(&in, &out), ASE_OK);
    uint32_t s1 = 0, s2 = 0;
    ASSERT_TRUE(host.Driver()->CalcSafety(256, 44100, &s1, &s2));
    EXPECT_EQ(in, 256);
    EXPECT_EQ(out, static_cast<ASIOLong>(s1 + s2));
}

// Without a bufferSwitch nothing would ever run: such a record is refused.
TEST_F(UnitChanges, CreateBuffersRefusesCallbacksWithoutABufferSwitch) {
    Open("1:");
    SteppedHost& host = NewHost();
    ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {nullptr, nullptr}}, {ASIOFalse, 0, {nullptr, nullptr}}};
    ASIOCallbacks noSwitch{};  // every function null
    ASIOCallbacks* const kRecords[] = {nullptr, &noSwitch};
    for (ASIOCallbacks* record : kRecords) {
        SCOPED_TRACE(record == nullptr ? "no record" : "no bufferSwitch");
        EXPECT_EQ(host.Asio()->createBuffers(infos, 2, 256, record), ASE_InvalidParameter);
        EXPECT_FALSE(m_unit->Inspect(1).mapped);
        EXPECT_EQ(host.Asio()->start(), ASE_InvalidMode);
    }
}

}  // namespace
