// The text form of a unit set.
#include "vu_test_support.h"

namespace vutest {
namespace {

// Unit numbers in the text are 1-based: "1:" fills units[0] and "3:" units[2], while unit 2 stays
// absent. rate= sets both driverRate and unitRate. A unit named with only primary=0 is still
// present.
TEST(ConfigParserTest, ReadsTheExampleAndEveryKey) {
    vu::UnitSet set;
    vu::ParseError error;
    ASSERT_TRUE(
        vu::ParseUnitSet("1:in=2,out=2,width=3,rate=48000,min=64,max=2048,pref=256,gran=32;3:primary=0", &set, &error))
        << error.message << " at " << error.offset;
    const vu::UnitConfig& one = set.units[0];
    EXPECT_TRUE(one.present);
    EXPECT_EQ(one.driverRate, 48000u);
    EXPECT_EQ(one.unitRate, 48000u);
    EXPECT_EQ(one.bufferSizes.nMinimum, 64);
    EXPECT_EQ(one.bufferSizes.nGranularity, 32);
    EXPECT_FALSE(set.units[1].present);
    EXPECT_TRUE(set.units[2].present);
    EXPECT_FALSE(set.units[2].primary);

    // Spaces around numbers, keys, '=', ',' and ';' are skipped. id is hex, two digits per byte,
    // so 0aFF10 is 3 bytes with FF second. The other keys use short value words: never, loop, rt,
    // now.
    ASSERT_TRUE(
        vu::ParseUnitSet(" 8 : in = 0 , out=255, width=4, inlat=-5, outlat=7, driverrate=44100, unitrate=96000,"
                         " rates=44100/96000, settle=never, settlems=20, locked=1, inuse=1, streaming=0, getresult=0,"
                         " setresult=3, bufpos=9, source=loop, loopdelay=12, readahead=21, clock=rt, capture=0, take=0,"
                         " map=now, id=0aFF10 ; 2",
                         &set, &error))
        << error.message << " at " << error.offset;
    const vu::UnitConfig& eight = set.units[7];
    EXPECT_EQ(eight.inputs, 0);
    EXPECT_EQ(eight.outputs, 255);
    EXPECT_EQ(eight.sampleBytes, 4u);
    EXPECT_EQ(eight.inputLatency, -5);
    EXPECT_EQ(eight.outputLatency, 7);
    EXPECT_EQ(eight.driverRate, 44100u);
    EXPECT_EQ(eight.unitRate, 96000u);
    ASSERT_EQ(eight.rateCount, 2u);
    EXPECT_EQ(eight.rates[1], 96000u);
    EXPECT_EQ(eight.settlePolls, vu::kNever);
    EXPECT_EQ(eight.settleMs, 20u);
    EXPECT_TRUE(eight.rateLocked);
    EXPECT_EQ(eight.inUse, vu::Report::Yes);
    EXPECT_EQ(eight.streaming, vu::Report::No);
    EXPECT_EQ(eight.getResult, 0u);
    EXPECT_EQ(eight.setResult, 3u);
    EXPECT_EQ(eight.settings.nBufPos, 9);
    EXPECT_EQ(eight.source, vu::InputSource::Loopback);
    EXPECT_EQ(eight.loopbackDelayFrames, 12u);
    EXPECT_EQ(eight.readAheadFrames, 21u);
    EXPECT_EQ(eight.clock, vu::ClockMode::RealTime);
    EXPECT_EQ(eight.mapCompletion, vu::MapCompletion::AtOnce);
    EXPECT_EQ(eight.captureFrames, 0u);
    EXPECT_FALSE(eight.takeOutputs);
    ASSERT_EQ(eight.idBytes, 3u);
    EXPECT_EQ(eight.id[1], 0xFF);
    // The trailing "; 2" names unit 2 with no keys; its defaults include 2 inputs, the stepped
    // clock and pending map completion.
    EXPECT_TRUE(set.units[1].present) << "a bare number is a present unit with the defaults";
    EXPECT_EQ(set.units[1].inputs, 2);
    EXPECT_FALSE(set.units[0].present) << "a parse starts from an empty set";
    EXPECT_EQ(set.units[1].clock, vu::ClockMode::Stepped);
    EXPECT_EQ(set.units[1].mapCompletion, vu::MapCompletion::Pending);

    // Paced and stepped are named paced and step; pend gives pending completion.
    ASSERT_TRUE(vu::ParseUnitSet("1:clock=paced,map=pend;2:clock=step", &set, &error)) << error.message;
    EXPECT_EQ(set.units[0].clock, vu::ClockMode::Paced);
    EXPECT_EQ(set.units[0].mapCompletion, vu::MapCompletion::Pending);
    EXPECT_EQ(set.units[1].clock, vu::ClockMode::Stepped);
}

// Without the keys, nothing is unplugged, nothing is held and holdFrom is 1. "@n" sets holdFrom up
// to the full 32-bit range. A second hold replaces the first, resetting holdFrom to 1 when it has
// no "@". Every parsed unit also passes IsValid.
TEST(ConfigParserTest, ReadsTheMisbehaviourAHostAsksFor) {
    struct Case {
        const char* text;
        uint32_t unplugAfter;
        uint32_t holdCode;
        uint32_t holdFrom;
    };
    static const Case kCases[] = {
        {"1", 0, 0, 1},
        {"1:unplugafter=40", 40, 0, 1},
        {"1:unplugafter=0", 0, 0, 1},
        {"1:hold=IOCTL_STOP_STREAM", 0, IOCTL_STOP_STREAM, 1},
        {"1: hold = IOCTL_GET_POSITION@3 , unplugafter=7", 7, IOCTL_GET_POSITION, 3},
        {"1:hold=IOCTL_GET_STREAM_RATE@4294967295", 0, IOCTL_GET_STREAM_RATE, 0xFFFFFFFFu},
        {"1:hold=IOCTL_START_STREAM@2,hold=IOCTL_MAP_BUFFER", 0, IOCTL_MAP_BUFFER, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        vu::UnitSet set;
        vu::ParseError error;
        ASSERT_TRUE(vu::ParseUnitSet(c.text, &set, &error)) << error.message << " at " << error.offset;
        const vu::UnitConfig& unit = set.units[0];
        EXPECT_EQ(unit.unplugAfterPeriods, c.unplugAfter);
        EXPECT_EQ(unit.holdCode, c.holdCode);
        EXPECT_EQ(unit.holdFrom, c.holdFrom);
        EXPECT_TRUE(vu::IsValid(unit));
    }
}

// Naming a unit again adds to its earlier keys rather than starting it over. Empty items between
// or after ';' are allowed. The smallest int32 is accepted for min, and empty text parses to a set
// with no units.
TEST(ConfigParserTest, NamingAUnitTwiceKeepsBothLists) {
    vu::UnitSet set;
    ASSERT_TRUE(vu::ParseUnitSet("1:in=4;;1:out=6;", &set));
    EXPECT_EQ(set.units[0].inputs, 4);
    EXPECT_EQ(set.units[0].outputs, 6);
    ASSERT_TRUE(vu::ParseUnitSet("1:min=-2147483648", &set));
    EXPECT_EQ(set.units[0].bufferSizes.nMinimum, INT32_MIN);
    ASSERT_TRUE(vu::ParseUnitSet("", &set));
    for (const vu::UnitConfig& unit : set.units) EXPECT_FALSE(unit.present);
}

// The offset points where the text goes wrong: the value's start for a range error, the stray
// character after a number, the key for an unknown key, and the end of text where '=' is missing.
// Unit numbers outside 1 to 8 fail at their digits. Hold names match exactly, case included. The
// 17th rate starts at offset 47. A loop delay that passes on its own but exceeds the limit with
// readahead is reported at 0, the start of the unit.
TEST(ConfigParserTest, RefusesBadTextAndSaysWhere) {
    struct Case {
        const char* text;
        size_t offset;
    };
    static const Case kCases[] = {
        {"0:in=2", 0},
        {"9", 0},
        {"x", 0},
        {"1:in=256", 5},
        {"1:in=-1", 5},
        {"1:in=2x", 6},
        {"1:in=", 5},
        {"1:in", 4},
        {"1:=2", 2},
        {"1:colour=red", 2},
        {"1:width=0", 8},
        {"1:width=5", 8},
        {"1:min=2147483648", 6},
        {"1:min=-2147483649", 7},
        {"1:rates=44100//48000", 14},
        {"1:rates=1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17", 47},
        {"1:settle=sometimes", 9},
        {"1:inuse=2", 8},
        {"1:source=noise", 9},
        {"1:clock=fast", 8},
        {"1:bufpos=10", 9},
        {"1:id=abc", 5},
        {"1:id=zz", 5},
        {"1:loopdelay=1048577", 12},
        {"1:readahead=1048577", 12},
        {"1:loopdelay=1048576,readahead=1", 0},
        {"1:map=later", 6},
        {"1 2", 2},
        {"1:in=2;12", 7},
        {"1:unplugafter=-1", 14},
        {"1:unplugafter=4294967296", 14},
        {"1:hold=", 7},
        {"1:hold=IOCTL_NONE", 7},
        {"1:hold=ioctl_stop_stream", 7},
        {"1:hold=IOCTL_STOP_STREAMS", 7},
        {"1:hold=@2", 7},
        {"1:hold=IOCTL_STOP_STREAM@0", 25},
        {"1:hold=IOCTL_STOP_STREAM@", 25},
        {"1:hold=IOCTL_STOP_STREAM@2x", 26},
        {"1:hold=IOCTL_STOP_STREAM@2@3", 26},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        vu::UnitSet set;
        // Units untouched by the text keep this marker only if a failed parse leaves the set as it
        // was.
        set.units[4].present = true;  // a marker that a failed parse must leave
        vu::ParseError error;
        const bool ok = vu::ParseUnitSet(c.text, &set, &error);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.offset, c.offset) << error.message;
        EXPECT_STRNE(error.message, "");
        EXPECT_TRUE(set.units[4].present);
    }
    vu::UnitSet set;
    // A null text is refused like bad text.
    EXPECT_FALSE(vu::ParseUnitSet(nullptr, &set));
}

TEST(ConfigParserTest, ConfiguresAModel) {
    vu::VirtualUnit model;
    // Installs the model so OpenUnit and Send reach it for the length of the test.
    vu::ScopedInstall install(model);
    vu::ParseError error;
    ASSERT_TRUE(model.ConfigureFromText("2:in=1,out=3,width=2", &error)) << error.message;
    // Inspect takes the 1-based unit number, unlike the units array, so unit 1 is absent and unit
    // 2 is the one configured.
    EXPECT_FALSE(model.Inspect(1).present);
    HANDLE h = OpenUnit(2);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CHANNEL_COUNTS_REQ counts{};
    // The parsed counts reach a host through the handle, not only through the stored config.
    ASSERT_TRUE(Send(h, IOCTL_GET_CHANNEL_COUNTS, &counts));
    EXPECT_EQ(counts.nInputs, 1);
    EXPECT_EQ(counts.nOutputs, 3);
    DevPort_CloseHandle(h);
    EXPECT_FALSE(model.ConfigureFromText("2:in=x"));
    // A parse failure leaves the earlier configuration of unit 2 in place.
    EXPECT_TRUE(model.Inspect(2).present) << "a bad text changes nothing";
}

// A default UnitConfig is valid, as the final Configure(8) shows, so each case breaks one rule
// alone. Clock 3 and completion 2 are out of their enums. A hold needs holdFrom of at least 1 and
// a code from the catalogue.
TEST(ConfigParserTest, ConfigureRefusesInvalidUnits) {
    vu::VirtualUnit model;
    vu::UnitConfig config;
    struct Case {
        const char* name;
        void (*spoil)(vu::UnitConfig&);
    };
    static const Case kCases[] = {
        {"width 0", [](vu::UnitConfig& c) { c.sampleBytes = 0; }},
        {"width 5", [](vu::UnitConfig& c) { c.sampleBytes = 5; }},
        {"17 rates", [](vu::UnitConfig& c) { c.rateCount = 17; }},
        {"long id", [](vu::UnitConfig& c) { c.idBytes = vu::kMaxIdBytes + 1; }},
        {"long delay", [](vu::UnitConfig& c) { c.loopbackDelayFrames = vu::kMaxDelayFrames + 1; }},
        {"long delay and read-ahead",
         [](vu::UnitConfig& c) {
             c.loopbackDelayFrames = vu::kMaxDelayFrames;
             c.readAheadFrames = 1;
         }},
        {"no such clock", [](vu::UnitConfig& c) { c.clock = static_cast<vu::ClockMode>(3); }},
        {"no such completion", [](vu::UnitConfig& c) { c.mapCompletion = static_cast<vu::MapCompletion>(2); }},
        {"long capture", [](vu::UnitConfig& c) { c.captureFrames = vu::kMaxCaptureFrames + 1; }},
        {"hold from 0",
         [](vu::UnitConfig& c) {
             c.holdCode = IOCTL_STOP_STREAM;
             c.holdFrom = 0;
         }},
        {"hold a code outside the catalogue", [](vu::UnitConfig& c) { c.holdCode = 1; }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case spoils its own copy, so one case's change never reaches the next.
        vu::UnitConfig spoilt = config;
        c.spoil(spoilt);
        EXPECT_FALSE(vu::IsValid(spoilt));
        EXPECT_FALSE(model.Configure(1, spoilt));
        // A refused Configure leaves the unit absent.
        EXPECT_FALSE(model.Inspect(1).present);
    }
    // Unit numbers run from 1 to 8; 0 and 9 are refused.
    EXPECT_FALSE(model.Configure(0, config));
    EXPECT_FALSE(model.Configure(9, config));
    EXPECT_TRUE(model.Configure(8, config));
}

}  // namespace
}  // namespace vutest
