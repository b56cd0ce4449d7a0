// createBuffers against the unit's limits and the host's channel lists,
// getBufferSize, getLatencies and the sample position after start.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "asio_test_support.h"
#include "stepped_host.h"
#include "latency_safety.h"

namespace {

using asiotest::Describe;
using asiotest::SteppedHost;
using asiotest::Join;
using asiotest::Units;

// Each Open builds a fresh virtual unit from its text form, installs it behind the device port,
// and has a host create and query a driver. Any previous host and install are dropped first, in
// the reverse order of their making.
class Buffers : public ::testing::Test {
protected:
    void Open(const char* units) {
        m_host.reset();
        m_install.reset();
        m_unit = std::make_unique<vu::VirtualUnit>(Units(units));
        m_install = std::make_unique<vu::ScopedInstall>(*m_unit);
        m_host = std::make_unique<SteppedHost>(*m_unit);
        m_host->Create();
        ASSERT_EQ(m_host->Query(), ASE_OK);
    }
    // The host goes first, then the install, then the unit it refers to.
    void TearDown() override {
        m_host.reset();
        m_install.reset();
        m_unit.reset();
    }
    AsioOurs* Driver() { return m_host->Driver(); }
    AsioOurs::ChangeFlags Flags() { return AsioOursTestSeam::Flags(Driver()); }
    // Entries for one input or one output channel, with no buffers placed yet.
    static ASIOBufferInfo In(ASIOLong channel) { return ASIOBufferInfo{ASIOTrue, channel, {nullptr, nullptr}}; }
    static ASIOBufferInfo Out(ASIOLong channel) { return ASIOBufferInfo{ASIOFalse, channel, {nullptr, nullptr}}; }

    std::unique_ptr<vu::VirtualUnit> m_unit;
    std::unique_ptr<vu::ScopedInstall> m_install;
    std::unique_ptr<SteppedHost> m_host;
};

TEST_F(Buffers, SizesAgainstTheUnitsLimits) {
    struct Case {
        const char* name;
        const char* units;
        int32_t size;
        ASIOError result;
        bool mismatch;
    };
    // The limits are minimum 64, maximum 2048 and granularity 32. A size off the granularity or
    // above the maximum is accepted but flagged as a mismatch; one beyond what the driver can hold
    // fails with ASE_NoMemory. With granularity 0, only the minimum is a match.
    static const Case kCases[] = {
        {"offered size", "1:min=64,max=2048,pref=256,gran=32", 256, ASE_OK, false},
        {"not a multiple of the granularity", "1:min=64,max=2048,pref=256,gran=32", 100, ASE_OK, true},
        {"above the maximum", "1:min=64,max=2048,pref=256,gran=32", 4096, ASE_OK, true},
        {"above what the driver holds", "1:min=64,max=2048,pref=256,gran=32", 20000, ASE_NoMemory, true},
        {"negative, with a granularity", "1:min=64,max=2048,pref=256,gran=32", -64, ASE_InvalidParameter, false},
        {"negative granularity still divides", "1:min=64,max=2048,pref=256,gran=-32", 512, ASE_OK, false},
        {"granularity 0: the minimum", "1:min=256,max=2048,pref=512,gran=0", 256, ASE_OK, false},
        {"granularity 0: anything else", "1:min=256,max=2048,pref=512,gran=0", 512, ASE_OK, true},
        // A size of 0 or below is no buffer at all, whatever the limits say (0
        // marks "no buffers"; the unit would be mapped for nothing).
        {"size 0 is no buffer at all", "1:min=0,max=2048,pref=256,gran=0", 0, ASE_InvalidParameter, true},
        {"size 0, with a granularity", "1:min=64,max=2048,pref=256,gran=32", 0, ASE_InvalidParameter, true},
        {"negative, granularity 0", "1:min=256,max=2048,pref=512,gran=0", -256, ASE_InvalidParameter, true},
    };
    // Every case gets a new unit, and the log is cleared so that only the requests of
    // createBuffers are counted.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open(c.units);
        m_unit->ClearLog();
        const ASIOError result = m_host->CreateBuffers(c.size);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(AsioOursTestSeam::LastError(Driver()), c.result);
        const AsioOurs::ChangeFlags flags = Flags();
        EXPECT_EQ(flags.bSizeMismatch, c.mismatch ? 1 : 0);
        // bBufCreated stays only when buffers exist.
        EXPECT_EQ(flags.bBufCreated, result == ASE_OK ? 1 : 0);
        // A failed creation leaves the driver with no buffer size at all, not the size that was
        // asked for.
        EXPECT_EQ(Driver()->BufferSize(), result == ASE_OK ? c.size : 0);
        EXPECT_EQ(m_unit->Inspect(1).mapped, result == ASE_OK);
        if (result == ASE_OK) {
            const std::vector<vu::LogEntry> maps = m_unit->Requests(IOCTL_MAP_BUFFER);
            ASSERT_EQ(maps.size(), 1u);
            // The map request's second word is the frame count and its third is that count times
            // 64; for 256 frames that is 16384.
            EXPECT_EQ(maps[0].Word(1), static_cast<uint32_t>(c.size));
            EXPECT_EQ(maps[0].Word(2), static_cast<uint32_t>(c.size) * 64);
        }
        if (c.mismatch && result == ASE_OK) {
            // The next start asks the host for a reset and refuses.
            EXPECT_EQ(m_host->Start(), ASE_InvalidMode);
            // A mismatched size makes the refused start ask the host for exactly one reset, and
            // the unit does not start streaming.
            EXPECT_EQ(m_host->ResetRequests(), 1);
            EXPECT_FALSE(m_unit->Inspect(1).streaming);
        }
    }
}

TEST_F(Buffers, RequestsOfACreationAndItsFailures) {
    Open("1:");
    m_unit->ClearLog();
    // The default unit "1:" accepts 256 frames.
    ASSERT_EQ(m_host->CreateBuffers(256), ASE_OK);
    const std::vector<std::string> log = Describe(m_unit->Log());
    // The unit's width and channel counts are asked again: buffers are laid out by them.
    EXPECT_EQ(log, (std::vector<std::string>{"1 IOCTL_GET_BUFFER_SIZES", "1 IOCTL_GET_SAMPLE_SIZE",
                                             "1 IOCTL_GET_CHANNEL_COUNTS", "1 IOCTL_GET_BUFFER_SIZES",
                                             "1 IOCTL_MAP_BUFFER", "1 IOCTL_GET_SETTINGS", "1 IOCTL_GET_SETTINGS"}))
        << Join(log);
    // Disposing returns the buffers, so each later creation starts with none.
    EXPECT_EQ(m_host->Dispose(), ASE_OK);

    // The limits cannot be read: nothing is created.
    int fault = m_unit->AddFault(vu::Fault::Fail(IOCTL_GET_BUFFER_SIZES));
    m_unit->ClearLog();
    EXPECT_EQ(m_host->CreateBuffers(256), ASE_NotPresent);
    // Only the failed limits request appears: nothing after it is sent.
    EXPECT_EQ(Describe(m_unit->Log()), (std::vector<std::string>{"1 IOCTL_GET_BUFFER_SIZES failed"}));
    EXPECT_EQ(Flags().bBufCreated, 0);
    m_unit->RemoveFault(fault);

    // The ring cannot be handed over: everything is released again.
    fault = m_unit->AddFault(vu::Fault::Fail(IOCTL_MAP_BUFFER));
    EXPECT_EQ(m_host->CreateBuffers(256), ASE_NoMemory);
    EXPECT_EQ(Driver()->BufferSize(), 0);
    // After the failed map, the main unit holds no ring, so nothing of the failed creation
    // remains.
    EXPECT_EQ(AsioOursTestSeam::Devices(Driver()).Main()->Ring(), nullptr);
    m_unit->RemoveFault(fault);

    // A negative channel count is no count: refused before anything is made.
    ASIOBufferInfo info = In(0);
    m_unit->ClearLog();
    // The count -1 is passed straight to the driver, bypassing the host's list.
    EXPECT_EQ(m_host->Asio()->createBuffers(&info, -1, 256, m_host->Callbacks()), ASE_InvalidParameter);
    EXPECT_EQ(m_unit->CountRequests(IOCTL_MAP_BUFFER), 0u);
    EXPECT_EQ(Driver()->BufferSize(), 0);
    // The refusal writes nothing into the host's entry.
    EXPECT_EQ(info.buffers[0], nullptr);

    EXPECT_EQ(m_host->CreateBuffers(256), ASE_OK) << "a later creation is not hindered";
}

TEST_F(Buffers, ChannelListsTheHostMayPass) {
    struct Case {
        const char* name;
        std::vector<ASIOBufferInfo> infos;
        ASIOError result;
        // Per entry: whether it gets buffers.
        std::vector<bool> placed;
        std::vector<int> activeIn;
        std::vector<int> activeOut;
    };
    // The default unit has two inputs and two outputs. The number of entries per direction is
    // checked against these counts. A channel number past the unit's channels but below 512 is
    // marked active yet gets no buffers; 512 or more, or a negative number, is neither placed nor
    // marked.
    const Case kCases[] = {
        {"every channel", {In(0), In(1), Out(0), Out(1)}, ASE_OK, {true, true, true, true}, {0, 1}, {0, 1}},
        {"no channel at all", {}, ASE_OK, {}, {}, {}},
        {"more inputs than exist", {In(0), In(1), In(0)}, ASE_InvalidParameter, {}, {}, {}},
        {"more outputs than exist", {Out(0), Out(1), Out(1)}, ASE_InvalidParameter, {}, {}, {}},
        {"an input beyond the total (active, but no buffers)", {In(5), Out(0)}, ASE_OK, {false, true}, {5}, {0}},
        {"numbers of 512 and more touch no table", {In(512), Out(100000)}, ASE_OK, {false, false}, {}, {}},
        {"a negative number", {In(-1), Out(1)}, ASE_OK, {false, true}, {}, {1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Open("1:");
        m_unit->ClearLog();
        const ASIOError result = m_host->CreateBuffers(256, c.infos);
        EXPECT_EQ(result, c.result);
        // A refused list must leave no mapping and no size behind.
        if (result != ASE_OK) {
            EXPECT_EQ(m_unit->CountRequests(IOCTL_MAP_BUFFER), 0u) << "nothing allocated";
            EXPECT_EQ(Driver()->BufferSize(), 0);
            continue;
        }
        // The entries as the host holds them after the driver filled in their addresses.
        const std::vector<ASIOBufferInfo>& infos = m_host->Buffers();
        for (size_t i = 0; i < infos.size(); ++i) {
            EXPECT_EQ(infos[i].buffers[0] != nullptr, c.placed[i]) << "entry " << i;
            EXPECT_EQ(infos[i].buffers[1] != nullptr, c.placed[i]) << "entry " << i;
        }
        CDevAll& devices = AsioOursTestSeam::Devices(Driver());
        // Every slot of the active table is checked, so a stray mark on a channel not in the case
        // fails too.
        for (int channel = 0; channel < CDevAll::kActiveChannels; ++channel) {
            const bool in = std::find(c.activeIn.begin(), c.activeIn.end(), channel) != c.activeIn.end();
            const bool out = std::find(c.activeOut.begin(), c.activeOut.end(), channel) != c.activeOut.end();
            ASSERT_EQ(devices.IsChannelActive(true, channel), in) << "input " << channel;
            ASSERT_EQ(devices.IsChannelActive(false, channel), out) << "output " << channel;
        }
    }
}

TEST_F(Buffers, BufferPlacementInTheHostBlock) {
    // Two inputs, three outputs, 3-byte samples.
    Open("1:in=2,out=3,width=3");
    const std::vector<ASIOBufferInfo> infos = {Out(2), In(1), Out(0), In(0), Out(0)};
    ASSERT_EQ(m_host->CreateBuffers(100, infos), ASE_OK);
    const std::vector<ASIOBufferInfo>& placed = m_host->Buffers();
    const uint8_t* base = AsioOursTestSeam::Devices(Driver()).Main()->HostBase();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 64, 0u) << "the block's usable start is 64-byte aligned";
    // One half holds 100 frames of 3 bytes, which is 300 bytes.
    const size_t half = 100 * 3;
    // Input c half h at (2c + h) × P; output c behind the two inputs.
    const size_t expectedHalf[][2] = {{(2 * 4) * half, (2 * 4 + 1) * half},
                                      {2 * half, 3 * half},
                                      {(2 * 2) * half, (2 * 2 + 1) * half},
                                      {0, half},
                                      {(2 * 2) * half, (2 * 2 + 1) * half}};
    for (size_t i = 0; i < placed.size(); ++i) {
        for (int h = 0; h < 2; ++h) {
            ASSERT_NE(placed[i].buffers[h], nullptr);
            EXPECT_EQ(static_cast<const uint8_t*>(placed[i].buffers[h]) - base,
                      static_cast<ptrdiff_t>(expectedHalf[i][h]))
                << "entry " << i << " half " << h;
        }
    }
    EXPECT_EQ(placed[2].buffers[1], placed[4].buffers[1]) << "the same channel twice gets the same addresses";
}

TEST_F(Buffers, GetBufferSizeAnswersUsableSizesOrNone) {
    // Sizes no buffer can have are brought within 1..16384 and onto the
    // granularity (more cases in unit_changes_test.cpp).
    Open("1:min=-5,max=99999,pref=300,gran=7");
    ASIOLong sizes[4] = {};
    EXPECT_EQ(Driver()->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), ASE_OK);
    EXPECT_EQ(sizes[0], 7);
    EXPECT_EQ(sizes[1], 16380);
    EXPECT_EQ(sizes[2], 294);
    EXPECT_EQ(sizes[3], 7);

    // A failed limits request yields ASE_NotPresent and zero for every size.
    const int fault = m_unit->AddFault(vu::Fault::Fail(IOCTL_GET_BUFFER_SIZES));
    EXPECT_EQ(Driver()->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), ASE_NotPresent);
    for (ASIOLong size : sizes) EXPECT_EQ(size, 0);
    m_unit->RemoveFault(fault);

    // The main unit lost: 0, 0, 0, 0.
    ASSERT_TRUE(m_unit->Unplug(1));
    ASSERT_TRUE(asiotest::WaitUntil([&] { return Driver()->IsLost(); })) << "the thread dropped the unit";
    // The sizes are preset to 1 so that the check proves the call wrote zeros.
    sizes[0] = sizes[1] = sizes[2] = sizes[3] = 1;
    EXPECT_EQ(Driver()->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), ASE_NotPresent);
    for (ASIOLong size : sizes) EXPECT_EQ(size, 0);
}

TEST_F(Buffers, LatenciesUseThePreferredSizeUntilBuffersExist) {
    // Unit terms 32 in and 48 out; position 5 at 44100 Hz.
    Open("1:pref=256,inlat=32,outlat=48");
    ASIOLong in = 0;
    ASIOLong out = 0;
    m_unit->ClearLog();
    EXPECT_EQ(Driver()->getLatencies(&in, &out), ASE_OK);
    // Before buffers exist, the preferred size is read from the unit along with its latency terms.
    EXPECT_EQ(Describe(m_unit->Log()), (std::vector<std::string>{"1 IOCTL_GET_LATENCIES", "1 IOCTL_GET_BUFFER_SIZES"}));
    // 256 frames plus the unit's 32 gives 288.
    EXPECT_EQ(in, 256 + 32);
    EXPECT_EQ(out, 48 + 252 + 143) << "CalcSafety(256, 44100) at position 5: 252 and 143";

    // Once buffers exist, their size of 512 replaces the preferred size in both answers.
    ASSERT_EQ(m_host->CreateBuffers(512), ASE_OK);
    EXPECT_EQ(Driver()->getLatencies(&in, &out), ASE_OK);
    uint32_t s1 = 0, s2 = 0;
    ASSERT_TRUE(Driver()->CalcSafety(512, 44100, &s1, &s2));
    EXPECT_EQ(in, 512 + 32);
    EXPECT_EQ(out, static_cast<ASIOLong>(48 + s1 + s2));

    // Failing requests: no unit terms, and no preferred size before buffers.
    ASSERT_EQ(m_host->Dispose(), ASE_OK);
    m_unit->AddFault(vu::Fault::Fail(IOCTL_GET_LATENCIES));
    m_unit->AddFault(vu::Fault::Fail(IOCTL_GET_BUFFER_SIZES));
    // With neither answer available, both latencies are 0, yet the call still reports ASE_OK.
    EXPECT_EQ(Driver()->getLatencies(&in, &out), ASE_OK);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
}

// The settings program may move the buffer position while the driver object
// lives: createBuffers reads the record again, and the latencies and the
// pre-roll of the next start follow the new position.
TEST_F(Buffers, CreateBuffersReadsTheBufferPositionAgain) {
    constexpr int32_t kFrames = 64;
    Open("1:pref=64,inlat=32,outlat=48,bufpos=5");
    uint32_t s1At5 = 0, s2At5 = 0, s1At2 = 0, s2At2 = 0;
    ASSERT_TRUE(ComputeLatencySafety(kFrames, 44100, 5, &s1At5, &s2At5));
    ASSERT_TRUE(ComputeLatencySafety(kFrames, 44100, 2, &s1At2, &s2At2));
    // The two positions must give different pre-rolls, or the test could not tell which one the
    // driver used.
    ASSERT_NE(s2At5, s2At2);
    vu::UnitConfig config = m_unit->Config(1);
    config.settings.nBufPos = 2;
    // Only the unit's record changes; the driver object made in Open still holds its copy from
    // position 5.
    ASSERT_TRUE(m_unit->Configure(1, config));

    ASIOLong in = 0;
    ASIOLong out = 0;
    ASSERT_EQ(Driver()->getLatencies(&in, &out), ASE_OK);
    EXPECT_EQ(out, static_cast<ASIOLong>(48 + s1At5 + s2At5)) << "the copy read when the object was made";
    // createBuffers rereads the record, so the answers below follow position 2.
    ASSERT_EQ(m_host->CreateBuffers(kFrames), ASE_OK);
    ASSERT_EQ(Driver()->getLatencies(&in, &out), ASE_OK);
    EXPECT_EQ(in, kFrames + 32);
    EXPECT_EQ(out, static_cast<ASIOLong>(48 + s1At2 + s2At2));

    // The host's first output reaches the unit a pre-roll of S2 frames late.
    ASSERT_EQ(m_host->Start(), ASE_OK);
    constexpr int kPeriods = 6;
    ASSERT_TRUE(m_host->Periods(kPeriods));
    // Six periods of 64 frames give 384 frames. This must exceed the larger pre-roll plus one
    // period, so the window covers both the silence and the first output.
    const uint64_t captured = uint64_t{kPeriods} * kFrames;
    ASSERT_GT(captured, uint64_t{s2At5} + kFrames);
    std::vector<int32_t> samples(captured);
    ASSERT_EQ(m_unit->ReadCapture(1, 1, 0, samples.data(), samples.size()), samples.size());
    const uint32_t width = AsioOursTestSeam::Devices(Driver()).SampleBytes();
    // The first s2At2 frames are silence; after that, frame n carries the host's output sample n -
    // s2At2.
    for (uint64_t n = 0; n < uint64_t{s2At2} + kFrames; ++n) {
        const int32_t expected =
            n < s2At2 ? 0 : SteppedHost::OutputSample(0, 1, static_cast<uint32_t>(n - s2At2), kFrames, width);
        ASSERT_EQ(samples[n], expected) << "frame " << n;
    }
}

TEST_F(Buffers, UntrustedLatencyAnswersNeitherOverflowNorUseImpossibleSizes) {
    // The preferred size is below any minimum, the input term is the largest 32-bit value and the
    // output term the smallest.
    Open("1:pref=-100,inlat=2147483647,outlat=-2147483648");
    ASIOLong in = 0;
    ASIOLong out = 0;
    EXPECT_EQ(Driver()->getLatencies(&in, &out), ASE_OK);
    // 64 plus 2147483647 would overflow; the sum is held at the largest value instead.
    EXPECT_EQ(in, 2147483647) << "held at the largest value";
    uint32_t s1AtMinimum = 0, s2AtMinimum = 0;
    ASSERT_TRUE(ComputeLatencySafety(64, 44100, 5, &s1AtMinimum, &s2AtMinimum));
    EXPECT_EQ(out, static_cast<ASIOLong>(s1AtMinimum + s2AtMinimum))
        << "a negative term counts as none; the preferred size is held at the minimum";

    // The latencies are those of the preferred size getBufferSize answers: one
    // past the unit's maximum or past 16384 frames is held at the largest.
    struct Case {
        const char* units;
        int32_t frames;  // the frame count the latencies are computed for
    };
    // A preferred size of 16384 within the maximum is used as is. 16385 is past the unit's
    // maximum, which is held at 2048. 20000 within a maximum of 20000 is held at 16384.
    static const Case kCases[] = {
        {"1:max=16384,pref=16384,inlat=32,outlat=48", 16384},
        {"1:pref=16385,inlat=32,outlat=48", 2048},
        {"1:max=20000,pref=20000,inlat=32,outlat=48", 16384},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.units);
        Open(c.units);
        uint32_t s1 = 0, s2 = 0;
        ASSERT_TRUE(ComputeLatencySafety(static_cast<uint32_t>(c.frames), 44100, 5, &s1, &s2));
        ASSERT_EQ(Driver()->getLatencies(&in, &out), ASE_OK);
        EXPECT_EQ(in, c.frames + 32);
        EXPECT_EQ(out, static_cast<ASIOLong>(48 + s1 + s2));
    }
}

TEST_F(Buffers, SamplePositionAfterStartCountsThePreStartPeriod) {
    Open("1:");
    ASIOSamples position{9, 9};
    ASIOTimeStamp stamp{9, 9};
    ASSERT_EQ(m_host->CreateBuffers(256), ASE_OK);
    // Before any start, both the position and the stamp read 0 over the preset 9s.
    EXPECT_EQ(Driver()->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.lo, 0u);
    EXPECT_EQ(stamp.lo, 0u);
    const DWORD before = timeGetTime();
    ASSERT_EQ(m_host->Start(), ASE_OK);
    const DWORD after = timeGetTime();
    EXPECT_EQ(Driver()->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.hi, 0u);
    // The start counts one period of 256 frames before any period has run.
    EXPECT_EQ(position.lo, 256u);
    // The stamp is in nanoseconds, so it must lie between the millisecond readings taken around
    // Start, each times 1000000.
    const uint64_t ns = (uint64_t{stamp.hi} << 32) | stamp.lo;
    EXPECT_GE(ns, uint64_t{before} * 1000000u);
    EXPECT_LE(ns, uint64_t{after} * 1000000u);

    // A start while running restarts the count and the halves.
    ASSERT_TRUE(m_host->Periods(3));
    ASSERT_EQ(m_host->Start(), ASE_OK);
    EXPECT_EQ(Driver()->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.lo, 256u);
    const std::vector<SteppedHost::Call> calls = m_host->Calls();
    // One call came at the first start, three from the periods, and the fifth from the restart.
    // That last one is for half 0 on the starting thread.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].half, 0);
    EXPECT_TRUE(calls[4].onStartThread);
}

}  // namespace
