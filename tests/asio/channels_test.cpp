// getChannels and getChannelInfo: counts, names, activity, sample types, and
// channel numbers the tables do not hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asio_test_support.h"
#include "dev_all_seam.h"
#include "stepped_host.h"
#include "sample_type.h"

namespace {

using asiotest::SteppedHost;
using asiotest::Units;

// Builds the query a host would pass: the name "host's" and the value 7 in isActive, channelGroup
// and type are markers, so a test can tell which fields getChannelInfo wrote and which it left
// alone.
ASIOChannelInfo InfoFor(ASIOLong channel, bool input) {
    ASIOChannelInfo info{};
    info.channel = channel;
    info.isInput = input ? ASIOTrue : ASIOFalse;
    std::strcpy(info.name, "host's");
    info.isActive = 7;
    info.channelGroup = 7;
    info.type = 7;
    return info;
}

// Only the first two channels of each direction have a name ("IN"/"IN(R)", "OUT"/"OUT(R)"); a slot
// other than 1 adds " (n)" to the name, while slot 1 adds nothing.
TEST(Channels, NamesBySlotAndPlaceInTheUnit) {
    struct Case {
        const char* units;
        ASIOLong channel;
        bool input;
        const char* name;
    };
    static const Case kCases[] = {
        {"1:in=3,out=2", 0, true, "IN"},
        {"1:in=3,out=2", 1, true, "IN(R)"},
        // Later channels have no name: an empty one, not the host's text.
        {"1:in=3,out=2", 2, true, ""},
        {"1:in=2,out=4", 3, false, ""},
        {"2:in=3,out=2", 2, true, ""},
        {"1:in=3,out=2", 0, false, "OUT"},
        {"1:in=3,out=2", 1, false, "OUT(R)"},
        {"2:in=2,out=2", 0, true, "IN (2)"},
        {"2:in=2,out=2", 1, true, "IN(R) (2)"},
        {"3:in=2,out=2", 0, false, "OUT (3)"},
        {"3:in=2,out=2", 1, false, "OUT(R) (3)"},
    };
    // Each case installs a fresh unit and driver, so no state carries over from one row to the
    // next.
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.units) + (c.input ? " input " : " output ") + std::to_string(c.channel));
        vu::VirtualUnit unit(Units(c.units));
        vu::ScopedInstall install(unit);
        asiotest::DriverRef driver;
        ASIOChannelInfo info = InfoFor(c.channel, c.input);
        // No buffers exist yet, so every channel reports inactive, in group 0, with the 24-bit
        // little-endian type these units give.
        ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(info.channel, c.channel);
        EXPECT_EQ(info.isActive, ASIOFalse);
        EXPECT_EQ(info.channelGroup, 0);
        EXPECT_EQ(info.type, ASIOSTInt24LSB);
    }
}

TEST(Channels, CountsAndTheRecordOfWhatTheHostSaw) {
    vu::VirtualUnit unit(Units("1:in=4,out=6"));
    vu::ScopedInstall install(unit);
    asiotest::DriverRef driver;
    // The change flag is set before the call, so the test shows that getChannels both records the
    // counts it answered and clears the flag.
    AsioOurs::ChangeFlags flags = AsioOursTestSeam::Flags(driver.object);
    flags.bChChanged = 1;
    AsioOursTestSeam::SetFlags(driver.object, flags);
    ASIOLong in = 0;
    ASIOLong out = 0;
    ASSERT_EQ(driver->getChannels(&in, &out), ASE_OK);
    EXPECT_EQ(in, 4);
    EXPECT_EQ(out, 6);
    flags = AsioOursTestSeam::Flags(driver.object);
    EXPECT_EQ(flags.nLastIn, 4);
    EXPECT_EQ(flags.nLastOut, 6);
    EXPECT_EQ(flags.bChChanged, 0);
}

TEST(Channels, SampleTypeDescribesTheUnitsWidth) {
    struct Case {
        const char* name;
        const char* units;
        uint32_t answered;    // width the unit answers through a pinned answer; 0: its own
        ASIOSampleType type;  // kNoSampleType: the unit counts as absent
    };
    static const Case kCases[] = {
        {"2 bytes", "1:width=2", 0, ASIOSTInt16LSB},
        {"3 bytes", "1:width=3", 0, ASIOSTInt24LSB},
        {"4 bytes", "1:width=4", 0, ASIOSTInt32LSB},
        // No type of the interface has these widths: such a unit is not offered
        // at all, so init, the queries and buffer creation agree about it.
        {"1 byte", "1:width=1", 0, kNoSampleType},
        {"5 bytes", "1:", 5, kNoSampleType},
        {"8 bytes", "1:", 8, kNoSampleType},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        vu::VirtualUnit unit(Units(c.units));
        vu::ScopedInstall install(unit);
        // A pinned answer to IOCTL_GET_SAMPLE_SIZE overrides the unit's own width; the row "5
        // bytes", for example, makes a unit described as "1:" report 5.
        if (c.answered != 0) unit.AddFault(vu::Fault::Answer(IOCTL_GET_SAMPLE_SIZE, 4, c.answered));
        SteppedHost host(unit);
        host.Create();
        // An absent unit must fail consistently: init returns false, the queries return
        // ASE_NotPresent, and the output fields keep the host's markers (type 7, out 0).
        const bool present = c.type != kNoSampleType;
        EXPECT_EQ(host.Asio()->init(nullptr), present ? ASIOTrue : ASIOFalse);
        ASIOChannelInfo info = InfoFor(1, false);
        EXPECT_EQ(host.Asio()->getChannelInfo(&info), present ? ASE_OK : ASE_NotPresent);
        EXPECT_EQ(info.type, present ? c.type : 7);
        ASIOLong in = 0;
        ASIOLong out = 0;
        EXPECT_EQ(host.Asio()->getChannels(&in, &out), present ? ASE_OK : ASE_NotPresent);
        EXPECT_EQ(out, present ? 2 : 0);
        host.Query();
        // The log is cleared after Query, so the count of IOCTL_MAP_BUFFER below covers only
        // buffer creation.
        unit.ClearLog();
        EXPECT_EQ(host.CreateBuffers(256, {ASIOBufferInfo{ASIOFalse, 0, {}}}), present ? ASE_OK : ASE_NotPresent);
        EXPECT_EQ(unit.CountRequests(IOCTL_MAP_BUFFER), present ? 1u : 0u);
        if (!present) {
            char message[124];
            host.Asio()->getErrorMessage(message);
            EXPECT_STREQ(message, AsioOursBase::kNoDeviceMessage);
            // After refusing the unit, the driver must have closed every handle to it.
            EXPECT_EQ(unit.Inspect(1).openHandles, 0u) << "the unit is closed again";
        }
    }
}

TEST(Channels, ActivityFollowsTheBuffers) {
    vu::VirtualUnit unit(Units("1:"));
    vu::ScopedInstall install(unit);
    SteppedHost host(unit);
    host.Create();
    ASSERT_EQ(host.Query(), ASE_OK);
    // Buffers are asked for input 1 and output 0 only, so exactly those two channels report active
    // and their neighbours stay inactive.
    ASSERT_EQ(host.CreateBuffers(256, {ASIOBufferInfo{ASIOTrue, 1, {}}, ASIOBufferInfo{ASIOFalse, 0, {}}}), ASE_OK);
    struct Case {
        ASIOLong channel;
        bool input;
        ASIOBool active;
    };
    static const Case kCases[] = {{0, true, ASIOFalse},
                                  {1, true, ASIOTrue},
                                  {0, false, ASIOTrue},
                                  {1, false, ASIOFalse}};
    for (const Case& c : kCases) {
        ASIOChannelInfo info = InfoFor(c.channel, c.input);
        ASSERT_EQ(host.Asio()->getChannelInfo(&info), ASE_OK);
        EXPECT_EQ(info.isActive, c.active) << (c.input ? "input " : "output ") << c.channel;
    }
    ASSERT_EQ(host.Dispose(), ASE_OK);
    ASIOChannelInfo info = InfoFor(1, true);
    ASSERT_EQ(host.Asio()->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOFalse) << "disposeBuffers clears the tables";
}

TEST(Channels, NumbersWithoutAChannelAreRefusedAndLeaveTheRecordAlone) {
    vu::VirtualUnit unit(Units("1:in=2,out=2"));
    vu::ScopedInstall install(unit);
    asiotest::DriverRef driver;
    struct Case {
        ASIOLong channel;
        bool input;
    };
    // The list covers a negative number, the first number past each direction's count of 2, and
    // large values up to the highest positive ASIOLong.
    static const Case kCases[] = {{-1, true}, {2, true}, {2, false}, {511, true}, {512, false}, {0x7FFFFFFF, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.channel));
        ASIOChannelInfo info = InfoFor(c.channel, c.input);
        EXPECT_EQ(driver->getChannelInfo(&info), ASE_InvalidParameter);
        // A refused query also records ASE_InvalidParameter as the driver's last error.
        EXPECT_EQ(AsioOursTestSeam::LastError(driver), ASE_InvalidParameter);
        EXPECT_STREQ(info.name, "host's");
        EXPECT_EQ(info.isActive, 7);
        EXPECT_EQ(info.type, 7);
    }
}

TEST(Channels, MapChannelWalksTheOpenSlots) {
    vu::VirtualUnit unit(Units(""));
    vu::ScopedInstall install(unit);
    asiotest::DriverRef driver;
    CDevAll& devices = AsioOursTestSeam::Devices(driver);
    CDevAllTestSeam::MarkSlotOpened(devices, 1, true);
    CDevAllTestSeam::MarkSlotOpened(devices, 4, true);
    struct Case {
        int32_t channel;
        int slot;
        int32_t inside;
    };
    // MapChannel walks the opened slots in order and subtracts 3 channels for each slot it passes.
    // For 5, slot 1 takes 3 and leaves 2 inside slot 4. For 10, both slots are passed, 10-3-3=4
    // remains, and -1 means no slot holds it.
    static const Case kCases[] = {{0, 1, 0}, {2, 1, 2}, {3, 4, 0}, {5, 4, 2}, {6, -1, 0}, {10, -1, 4}};
    for (const Case& c : kCases) {
        int32_t k = c.channel;
        EXPECT_EQ(devices.MapChannel(&k, 3), c.slot) << c.channel;
        EXPECT_EQ(k, c.inside) << c.channel;
    }
    // The slots are unmarked again so the driver does not treat them as open when it is torn down.
    CDevAllTestSeam::MarkSlotOpened(devices, 1, false);
    CDevAllTestSeam::MarkSlotOpened(devices, 4, false);
}

}  // namespace
