// The device set: buffer creation and its bounds, starting and stopping the
// units, dropping a unit, and rates.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asio_test_support.h"

namespace {

using asiotest::Describe;
using asiotest::DriverRef;
using asiotest::Join;
using asiotest::Units;

// Each case first marks input channel 3 active, so the test can check that CreateBuf clears the
// activity tables whether it succeeds or not. The expected logs show that -1 and 16385 frames stop
// after the buffer-size query, while 0 and 16384 go on to the map request.
TEST(DevAll, CreateBufChecksTheSizeBeforeItMapsAnything) {
    vu::VirtualUnit unit(Units("1:"));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    CDevAll& devices = AsioOursTestSeam::Devices(driver);
    struct Case {
        const char* name;
        int32_t frames;
        bool result;
        std::vector<std::string> log;
    };
    // A refused size ends after the query: no map request and no settings request follow.
    const std::vector<std::string> refused = {"1 IOCTL_GET_BUFFER_SIZES"};
    // A successful creation asks for the sizes, maps the ring and then reads the settings.
    const std::vector<std::string> mapped = {"1 IOCTL_GET_BUFFER_SIZES", "1 IOCTL_MAP_BUFFER", "1 IOCTL_GET_SETTINGS"};
    static const Case kCases[] = {
        {"-1 frames", -1, false, refused},
        {"16385 frames", 16385, false, refused},
        // 0 passes the size test; this unit refuses to map an empty ring.
        {"0 frames", 0, false, {"1 IOCTL_GET_BUFFER_SIZES", "1 IOCTL_MAP_BUFFER failed", "1 IOCTL_GET_SETTINGS"}},
        {"16384 frames", 16384, true, mapped},
        {"256 frames", 256, true, mapped},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        unit.ClearLog();
        devices.MarkActive(true, 3);
        ASSERT_TRUE(devices.IsChannelActive(true, 3));
        // CreateBuf's result must match the case; the log and ring checks below show how far it
        // got.
        EXPECT_EQ(devices.CreateBuf(c.frames), c.result);
        EXPECT_FALSE(devices.IsChannelActive(true, 3)) << "buffer creation starts from no active channel";
        const std::vector<std::string> log = Describe(unit.Log());
        EXPECT_EQ(log, c.log) << Join(log);
        // The main unit holds a ring exactly when creation succeeded, so a refused or failed
        // mapping leaves no pointer behind.
        EXPECT_EQ(devices.Main()->Ring() != nullptr, c.result);
        if (c.result) {
            // HalfBytes is expected to be the frame count times three. For example, 256 frames
            // give 768 bytes and 16384 frames give 49152.
            EXPECT_EQ(devices.HalfBytes(), static_cast<uint32_t>(c.frames) * 3);
        }
        unit.ClearLog();
        // DisposeBuf sends a release only for a ring that was mapped. After a refused creation the
        // log stays empty.
        devices.DisposeBuf();
        EXPECT_EQ(Describe(unit.Log()),
                  c.result ? std::vector<std::string>{"1 IOCTL_RELEASE_BUFFER"} : std::vector<std::string>{});
        EXPECT_EQ(devices.Main()->Ring(), nullptr);
    }

    // Failing buffer-size query: nothing is created.
    unit.ClearLog();
    // With the size query failing, CreateBuf stops at once: the log holds only the failed query,
    // with no map or settings request after it.
    const int fault = unit.AddFault(vu::Fault::Fail(IOCTL_GET_BUFFER_SIZES));
    EXPECT_FALSE(devices.CreateBuf(256));
    EXPECT_EQ(Describe(unit.Log()), (std::vector<std::string>{"1 IOCTL_GET_BUFFER_SIZES failed"}));
    unit.RemoveFault(fault);
}

// The tables hold channels 0 to 511 of each direction; other numbers are
// neither stored nor reported active, and buffer creation clears them.
TEST(DevAll, ActivityTablesKeepTheDirectionsApartAndIgnoreNumbersOutsideThem) {
    vu::VirtualUnit unit(Units("1:"));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    CDevAll& devices = AsioOursTestSeam::Devices(driver);
    // Input channel 0 and output channel 511 are the two ends of the tables and are stored. The
    // -1, 512 and INT32_MIN calls must be ignored rather than written anywhere.
    devices.MarkActive(true, 0);
    devices.MarkActive(false, 511);
    devices.MarkActive(true, -1);
    devices.MarkActive(false, 512);
    devices.MarkActive(true, INT32_MIN);
    struct Case {
        bool input;
        int32_t channel;
        bool active;
    };
    static const Case kCases[] = {{true, 0, true},          {false, 0, false},       {false, 511, true},
                                  {true, 511, false},       {true, -1, false},       {false, 512, false},
                                  {true, INT32_MIN, false}, {true, INT32_MAX, false}};
    // Each direction is checked against the other's marks: input 0 does not make output 0 active,
    // and output 511 does not make input 511 active. INT32_MAX was never marked and is checked as
    // well.
    for (const Case& c : kCases)
        EXPECT_EQ(devices.IsChannelActive(c.input, c.channel), c.active)
            << (c.input ? "input " : "output ") << c.channel;
    // A successful CreateBuf clears the marks of both directions.
    ASSERT_TRUE(devices.CreateBuf(256));
    EXPECT_FALSE(devices.IsChannelActive(true, 0));
    EXPECT_FALSE(devices.IsChannelActive(false, 511));
    devices.DisposeBuf();
}

// With no input or output channels, CreateBuf still succeeds but sends no map request. That leaves
// no ring, and DevsReady reports false.
TEST(DevAll, UnitWithoutChannelsGetsNoBlocks) {
    vu::VirtualUnit unit(Units("1:in=0,out=0"));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    unit.ClearLog();
    EXPECT_TRUE(AsioOursTestSeam::Devices(driver).CreateBuf(256));
    EXPECT_EQ(Describe(unit.Log()), (std::vector<std::string>{"1 IOCTL_GET_BUFFER_SIZES", "1 IOCTL_GET_SETTINGS"}));
    EXPECT_EQ(AsioOursTestSeam::Devices(driver).Main()->Ring(), nullptr);
    EXPECT_FALSE(AsioOursTestSeam::Devices(driver).DevsReady());
}

// Two START_STREAM requests reach the single unit. The first has word 2 equal to 0 and no event in
// word 4. The second has word 2 equal to 1 and carries the period event's handle.
TEST(DevAll, StartSendsEveryUnitThenTheMainUnitWithThePeriodEvent) {
    vu::VirtualUnit unit(Units("1:"));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    CDevAll& devices = AsioOursTestSeam::Devices(driver);
    ASSERT_TRUE(devices.CreateBuf(256));
    ASSERT_TRUE(devices.PreStartDevs());
    unit.ClearLog();
    ASSERT_TRUE(devices.StartDevs());
    const std::vector<vu::LogEntry> starts = unit.Requests(IOCTL_START_STREAM);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].Word(2), 0u);
    EXPECT_EQ(starts[0].Word(4), 0u);
    EXPECT_EQ(starts[1].Word(2), 1u);
    // The handle is widened to 64 bits, and the request carries its low half in word 4 and its
    // high half in word 5.
    const uint64_t event = HandleToWire(devices.Thread().PeriodEvent());
    EXPECT_EQ(starts[1].Word(4), static_cast<uint32_t>(event));
    EXPECT_EQ(starts[1].Word(5), static_cast<uint32_t>(event >> 32));
    EXPECT_TRUE(unit.Inspect(1).periodEvent);
    devices.StopDevs();
    devices.DisposeBuf();
}

// In both cases the failure is followed by two STOP_STREAM requests, and the main unit ends
// neither active nor streaming.
TEST(DevAll, FailedStartStopsTheUnitsAgain) {
    struct Case {
        const char* name;
        vu::Fault fault;
        std::vector<std::string> log;
    };
    static const Case kCases[] = {
        {"first start failing",
         vu::Fault::Fail(IOCTL_START_STREAM),
         {"1 IOCTL_START_STREAM failed", "1 IOCTL_STOP_STREAM", "1 IOCTL_STOP_STREAM"}},
        {"the main unit's start failing",
         vu::Fault::Fail(IOCTL_START_STREAM).From(2),
         {"1 IOCTL_START_STREAM", "1 IOCTL_START_STREAM failed", "1 IOCTL_STOP_STREAM", "1 IOCTL_STOP_STREAM"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        vu::VirtualUnit unit(Units("1:"));
        vu::ScopedInstall install(unit);
        DriverRef driver;
        CDevAll& devices = AsioOursTestSeam::Devices(driver);
        ASSERT_TRUE(devices.CreateBuf(256));
        ASSERT_TRUE(devices.PreStartDevs());
        // A nonzero id means the unit accepted the fault. With From(2), the expected log shows the
        // first start passing and the second failing.
        ASSERT_NE(unit.AddFault(c.fault), 0);
        unit.ClearLog();
        EXPECT_FALSE(devices.StartDevs());
        const std::vector<std::string> log = Describe(unit.Log());
        EXPECT_EQ(log, c.log) << Join(log);
        EXPECT_FALSE(devices.Main()->IsActive());
        EXPECT_FALSE(unit.Inspect(1).streaming);
    }
}

// The unit is installed as "2:" and reached through slot 1, which is why its log lines start with
// 2.
TEST(DevAll, DroppingTheMainUnitLeavesADeviceThatAnswersNothing) {
    vu::VirtualUnit unit(Units("2:"));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    CDevAll& devices = AsioOursTestSeam::Devices(driver);
    ASSERT_TRUE(devices.CreateBuf(256));
    CDevOne* main = devices.Main();
    unit.ClearLog();
    // As the streaming thread calls it: without the stream lock, which it takes
    // itself only to elect the main unit.
    EXPECT_FALSE(devices.DropDev(8)) << "no such slot";
    EXPECT_FALSE(devices.DropDev(-1));
    // Slot 0 is not the main unit, so dropping it succeeds without sending anything to the unit.
    EXPECT_TRUE(devices.DropDev(0)) << "not the main unit";
    EXPECT_TRUE(unit.Log().empty());
    // Dropping the main unit sends the release, the event unregistration and the close. It then
    // returns false because no open slot remains to become main.
    EXPECT_FALSE(devices.DropDev(1)) << "no unit remains";
    EXPECT_EQ(Describe(unit.Log()),
              (std::vector<std::string>{"2 IOCTL_RELEASE_BUFFER", "2 IOCTL_UNREGISTER_EVENTS", "close 2"}));
    EXPECT_EQ(devices.Main(), main) << "the main pointer stays on the closed unit";
    EXPECT_FALSE(main->IsOpen());
    // Loss is recorded apart from presence: IsPresent stays true while IsLost turns true, and the
    // slot still counts as opened with its two channels per unit.
    EXPECT_TRUE(devices.IsPresent()) << "the presence test does not change";
    EXPECT_TRUE(devices.IsLost());
    EXPECT_EQ(driver->init(nullptr), ASIOFalse) << "the object answers like one that found no unit";
    EXPECT_TRUE(devices.SlotOpened(1));
    EXPECT_EQ(devices.ChannelsPerUnit(true), 2);

    // Every later request to the unit is skipped or fails.
    unit.ClearLog();
    // After the loss, the pre-start and start calls report success, DevsReady reports false and
    // CreateBuf fails. None of these calls sends a request to the unit.
    EXPECT_TRUE(devices.PreStartDevs());
    EXPECT_TRUE(devices.StartDevs()) << "a closed unit counts as started";
    EXPECT_FALSE(devices.DevsReady());
    devices.StopDevs();
    EXPECT_FALSE(devices.CreateBuf(256));
    devices.DisposeBuf();
    EXPECT_TRUE(unit.Log().empty()) << Join(Describe(unit.Log()));
    // DisposeBuf frees the host-side blocks even though it sends no release request.
    EXPECT_EQ(main->Ring(), nullptr) << "the blocks are freed once the host disposes of them";
}

// Passes requests to the unit and notes whether the device set already counted
// its unit lost when the unit's teardown reached the kernel driver.
class LossAtTeardown final : public IKernelDriverModel {
public:
    // Every call is forwarded to the given virtual unit, so the model only observes the traffic.
    explicit LossAtTeardown(vu::VirtualUnit& unit) : m_unit(unit) {}
    HANDLE Open(LPCWSTR path, DWORD access, DWORD share, DWORD creation, DWORD flags) override {
        return m_unit.Open(path, access, share, creation, flags);
    }
    BOOL Control(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                 LPOVERLAPPED overlapped) override {
        // Records whether the set already counted itself lost at the moment the release reaches
        // the kernel driver. Nothing is recorded while devices is null.
        if (code == IOCTL_RELEASE_BUFFER && devices != nullptr) lostAtRelease.push_back(devices->IsLost());
        return m_unit.Control(device, code, in, inSize, out, outSize, returned, overlapped);
    }
    BOOL Close(HANDLE device) override {
        // Records the same for the close, just before forwarding it.
        if (devices != nullptr) lostAtClose.push_back(devices->IsLost());
        return m_unit.Close(device);
    }
    // Set by the test after the driver exists, so requests made while the driver is being set up
    // are not recorded.
    const CDevAll* devices = nullptr;
    std::vector<bool> lostAtRelease;
    std::vector<bool> lostAtClose;

private:
    vu::VirtualUnit& m_unit;
};

// A host call made while the last unit is being closed must already find it
// lost: a closed main unit's requests are skipped, so a start in between would
// otherwise answer as if the unit ran.
TEST(DevAll, TheLastUnitCountsAsLostBeforeItIsClosed) {
    vu::VirtualUnit unit(Units("1:"));
    LossAtTeardown model(unit);
    vu::ScopedInstall install(model);
    DriverRef driver;
    model.devices = &AsioOursTestSeam::Devices(driver);
    ASSERT_TRUE(AsioOursTestSeam::Devices(driver).CreateBuf(256));
    // Slot 0 is the only unit here, so dropping it returns false.
    EXPECT_FALSE(AsioOursTestSeam::Devices(driver).DropDev(0));
    // Each vector holds one true: the release and the close each happen once, and both happen
    // after the set counts itself lost.
    EXPECT_EQ(model.lostAtRelease, std::vector<bool>{true});
    EXPECT_EQ(model.lostAtClose, std::vector<bool>{true});
}

// The units sit in slots 0 and 2, and slot 0 starts out as the main unit.
TEST(DevAll, DroppingTheMainUnitElectsAnotherOpenSlot) {
    vu::VirtualUnit unit(Units("1:;3:"));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    CDevAll& devices = AsioOursTestSeam::Devices(driver);
    ASSERT_EQ(devices.Main(), &devices.Unit(0));
    // Only one slot is ever opened by the set; a second one is opened here to
    // stand for the others the loops provide for.
    ASSERT_TRUE(devices.Unit(2).Open());
    // Dropping slot 0 while slot 2 is open succeeds and makes slot 2 the main unit. The set does
    // not count itself lost, and init succeeds.
    EXPECT_TRUE(devices.DropDev(0));
    EXPECT_EQ(devices.Main(), &devices.Unit(2));
    EXPECT_FALSE(devices.IsLost());
    EXPECT_EQ(driver->init(nullptr), ASIOTrue);
}

TEST(DevAll, RateCheckAndChange) {
    vu::VirtualUnit unit(Units("1:rates=44100/48000/96000,settle=2"));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    CDevAll& devices = AsioOursTestSeam::Devices(driver);
    // 48000 is among the unit's listed rates; 22050 is not.
    EXPECT_TRUE(devices.CheckFreq(48000));
    EXPECT_FALSE(devices.CheckFreq(22050));

    unit.ClearLog();
    // The log shows the order of a change. The rate is checked first, and the lock is queried on a
    // handle of its own that is opened and closed around it. The in-use query follows, then two
    // set-stream-rate requests. With settle=2 the unit rate is read three times before the stream
    // rate is read, and the group configuration is sent last.
    EXPECT_TRUE(devices.SetFreq(96000));
    EXPECT_EQ(devices.Rate(), 96000u);
    const std::vector<std::string> expected = {"1 IOCTL_CHECK_STREAM_RATE", "open 1",
                                               "1 IOCTL_GET_RATE_LOCK",     "close 1",
                                               "1 IOCTL_GET_IN_USE",        "1 IOCTL_SET_STREAM_RATE",
                                               "1 IOCTL_SET_STREAM_RATE",   "1 IOCTL_GET_UNIT_RATE",
                                               "1 IOCTL_GET_UNIT_RATE",     "1 IOCTL_GET_UNIT_RATE",
                                               "1 IOCTL_GET_STREAM_RATE",   "1 IOCTL_SET_GROUP_CONFIG"};
    const std::vector<std::string> log = Describe(unit.Log());
    EXPECT_EQ(log, expected) << Join(log);
    const std::vector<vu::LogEntry> sets = unit.Requests(IOCTL_SET_STREAM_RATE);
    ASSERT_EQ(sets.size(), 2u);
    // The two set requests differ in word 2, which is 0 for the first and 1 for the second.
    EXPECT_EQ(sets[0].Word(2), 0u);
    EXPECT_EQ(sets[1].Word(2), 1u);
    const std::vector<vu::LogEntry> group = unit.Requests(IOCTL_SET_GROUP_CONFIG);
    ASSERT_EQ(group.size(), 1u);
    // The group configuration carries the new rate in word 2.
    EXPECT_EQ(group[0].Word(2), 96000u);

    // A unit that reports itself busy refuses the change and keeps the rate.
    vu::UnitConfig locked = unit.Config(1);
    // With the rate lock reported, SetFreq fails before any set request and the stored rate stays
    // 96000.
    locked.rateLocked = true;
    ASSERT_TRUE(unit.Configure(1, locked));
    unit.ClearLog();
    EXPECT_FALSE(devices.SetFreq(48000));
    EXPECT_EQ(devices.Rate(), 96000u);
    EXPECT_EQ(unit.CountRequests(IOCTL_SET_STREAM_RATE), 0u);
}

}  // namespace
