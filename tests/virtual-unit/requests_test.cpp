// The answers of the buffered requests, and the requests that must fail.
#include "vu_test_support.h"

namespace vutest {
namespace {

// A byte offset in a request buffer and the 32-bit value written there or expected there.
struct WordAt {
    uint32_t offset;
    uint32_t value;
};

// A unit whose every answer is distinct from the defaults and from the others.
vu::UnitConfig DistinctUnit() {
    vu::UnitConfig c;
    c.inputs = 4;
    c.outputs = 6;
    c.sampleBytes = 4;
    // GET_BUFFER_SIZES answers these four words in this order at offsets 0, 4, 8 and 12.
    c.bufferSizes = {32, 4096, 512, 16};
    c.inputLatency = 11;
    c.outputLatency = 22;
    c.driverRate = 48000;
    c.unitRate = 96000;
    c.rateLocked = true;
    c.getResult = 7;
    c.setResult = 2;
    // The third value is 0 because GET_CLOCK_STATUS answers the driver rate at offset 8, as the
    // "clock status follows the driver rate" case shows.
    c.clockStatus = {1, 2, 0, 4, 5};
    // With three identity bytes, GET_UNIT_ID answers cbId 3 at offset 4 and the bytes 'A', 'B',
    // 'C' at offset 8, which read little-endian as 0x00434241.
    c.idBytes = 3;
    c.id[0] = 'A';
    c.id[1] = 'B';
    c.id[2] = 'C';
    // nBufPos shows up at offset 288 of the GET_SETTINGS answer.
    c.settings.nBufPos = 8;
    return c;
}

// Fixture configuring unit 1 with DistinctUnit and holding one handle on it, so each answer can be
// traced to one config field.
class RequestsTest : public VirtualUnitTest {
protected:
    RequestsTest() {
        model.Configure(1, DistinctUnit());
        device = OpenUnit(1);
    }
    ~RequestsTest() override { DevPort_CloseHandle(device); }

    // Sends `code` with a buffer of its catalogue size holding `in`; the answer stays in `buffer`.
    BOOL SendWords(uint32_t code, std::initializer_list<WordAt> in) {
        // The code must be in the catalogue, since the result of FindRequest is dereferenced.
        const uint32_t size = device::FindRequest(code)->size;
        // Every word not named in `in` is 0, so the first word and any reserved words go out as
        // zero.
        std::memset(buffer, 0, sizeof buffer);
        for (const WordAt& w : in) std::memcpy(buffer + w.offset, &w.value, 4);
        DWORD bytes = 0;
        // Input and output share the buffer, so the answer overwrites the input in place.
        return DevPort_DeviceIoControl(device, code, buffer, size, buffer, size, &bytes, nullptr);
    }

    HANDLE device = INVALID_HANDLE_VALUE;
    // The buffer must hold every catalogue size, plus the four extra bytes of the wrong-size test.
    alignas(8) uint8_t buffer[4096];
};

TEST_F(RequestsTest, AnswersAtTheContractsOffsets) {
    struct Case {
        const char* name;
        uint32_t code;
        std::initializer_list<WordAt> in;
        std::initializer_list<WordAt> out;
    };
    // Worked traces against DistinctUnit: channel counts answer 6 outputs in the byte at 4 and 4
    // inputs in the byte at 5, so the word at 4 reads 0x0406. The clock status ignores the 77
    // written at 0, answers 1 there and answers the driver rate 48000 at 8. GET_SETTINGS answers
    // nBufPos 8 at 288 and getResult 7 at 336, while SET_SETTINGS echoes the 3 it was given and
    // answers setResult 2. CHECK_RATE answers 1 at 8 for 88200 and 0 for 12345.
    static const Case kCases[] = {
        {"unit id", IOCTL_GET_UNIT_ID, {}, {{4, 3}, {8, 0x00434241}}},
        {"channel counts: outputs at 4, inputs at 5", IOCTL_GET_CHANNEL_COUNTS, {}, {{0, 0}, {4, 0x0406}}},
        {"primary", IOCTL_GET_PRIMARY_FLAG, {}, {{0, 1}}},
        {"latencies", IOCTL_GET_LATENCIES, {}, {{4, 11}, {8, 22}}},
        {"buffer sizes", IOCTL_GET_BUFFER_SIZES, {}, {{0, 32}, {4, 4096}, {8, 512}, {12, 16}}},
        {"sample size", IOCTL_GET_SAMPLE_SIZE, {{4, 2}}, {{4, 4}}},
        {"position before a start", IOCTL_GET_POSITION, {{4, 1234}}, {{4, 1234}, {8, 0}, {12, 0}}},
        {"stream status while idle", IOCTL_GET_STREAM_STATUS, {}, {{4, 0}, {8, 96000}}},
        {"settings", IOCTL_GET_SETTINGS, {}, {{0, 44100}, {28, 48000}, {288, 8}, {292, 1}, {300, 1}, {336, 7}}},
        {"set settings", IOCTL_SET_SETTINGS, {{288, 3}}, {{288, 3}, {336, 2}}},
        {"in use while idle", IOCTL_GET_IN_USE, {}, {{0, 0}}},
        {"driver rate", IOCTL_GET_DRIVER_RATE, {{4, 44100}}, {{4, 48000}}},
        {"unit rate", IOCTL_GET_UNIT_RATE, {{4, 44100}}, {{4, 96000}}},
        {"stream rate", IOCTL_GET_STREAM_RATE, {{4, 44100}}, {{4, 96000}}},
        {"check a supported rate", IOCTL_CHECK_RATE, {{4, 88200}}, {{4, 88200}, {8, 1}}},
        {"check an unsupported rate", IOCTL_CHECK_RATE, {{4, 12345}}, {{4, 12345}, {8, 0}}},
        {"clock status follows the driver rate",
         IOCTL_GET_CLOCK_STATUS,
         {{0, 77}},
         {{0, 1}, {4, 2}, {8, 48000}, {12, 4}, {16, 5}}},
        {"rate lock", IOCTL_GET_RATE_LOCK, {}, {{0, 1}}},
        {"check a supported stream rate", IOCTL_CHECK_STREAM_RATE, {{4, 192000}}, {{4, 192000}}},
        {"messages", IOCTL_GET_MESSAGES, {}, {{4, 0}}},
        {"set stream rate", IOCTL_SET_STREAM_RATE, {{4, 96000}, {8, 1}}, {{4, 96000}, {8, 1}}},
        {"set driver rate", IOCTL_SET_DRIVER_RATE, {{4, 48000}}, {{4, 48000}}},
        {"group config", IOCTL_SET_GROUP_CONFIG, {{4, 1}, {8, 96000}}, {{4, 1}, {8, 96000}}},
        {"unit option", IOCTL_SET_UNIT_OPTION, {}, {{4, 0}}},
        {"register", IOCTL_REGISTER_EVENTS, {{4, 1}, {8, 0x2A4}, {24, 0x2A8}}, {{4, 1}, {8, 0x2A4}, {24, 0x2A8}}},
        {"unregister as registered", IOCTL_UNREGISTER_EVENTS, {{4, 1}, {8, 0x2A4}, {24, 0x2A8}}, {{4, 1}}},
        {"unregister with nothing registered", IOCTL_UNREGISTER_EVENTS, {}, {{4, 0}}},
        {"arm", IOCTL_START_STREAM, {}, {{8, 0}}},
        {"stop", IOCTL_STOP_STREAM, {}, {{4, 0}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetLastError(kSentinel);
        // ASSERT stops at the first case the unit refuses and prints its error.
        ASSERT_TRUE(SendWords(c.code, c.in)) << "error " << GetLastError();
        // Each expected word is read back at its byte offset; words that are not listed go
        // unchecked.
        for (const WordAt& w : c.out) EXPECT_EQ(Word(buffer, w.offset), w.value) << "offset " << w.offset;
    }
}

TEST_F(RequestsTest, EveryCatalogueCodeRefusesAWrongSizeWithoutWriting) {
    // MAP_BUFFER is skipped; every other catalogue code is sent once one byte short and once four
    // bytes long.
    for (const device::RequestInfo& info : device::kRequestCatalogue) {
        if (info.code == IOCTL_MAP_BUFFER) continue;  // its own tests
        for (const int delta : {-1, 4}) {
            SCOPED_TRACE(std::string(info.name) + (delta < 0 ? " one byte short" : " four bytes long"));
            // For a 104-byte request this gives 103 and 108, used for both input and output.
            const DWORD size = static_cast<DWORD>(static_cast<int>(info.size) + delta);
            // A zero-size request has no short size, since 0 - 1 would wrap to 0xFFFFFFFF as a
            // DWORD.
            if (info.size == 0 && delta < 0) continue;
            std::memset(buffer, 0xA5, sizeof buffer);
            DWORD bytes = kSentinel;
            SetLastError(kSentinel);
            EXPECT_FALSE(DevPort_DeviceIoControl(device, info.code, buffer, size, buffer, size, &bytes, nullptr));
            // Short sizes fail with ERROR_INSUFFICIENT_BUFFER, and long ones fail with
            // ERROR_INVALID_PARAMETER.
            EXPECT_EQ(GetLastError(),
                      static_cast<DWORD>(delta < 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER));
            // The 0xA5 fill must survive in full, so a refused request writes no byte of the
            // buffer.
            for (size_t i = 0; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i << " written";
        }
    }
}

TEST_F(RequestsTest, MalformedRequestsFailWithoutWriting) {
    // A handle value that was valid once and is now closed.
    const HANDLE closed = OpenUnit(1);
    DevPort_CloseHandle(closed);
    alignas(8) uint8_t out[64];
    struct Case {
        const char* name;
        HANDLE handle;
        uint32_t code;
        bool nullIn;
        bool nullOut;
        bool nullBytes;
        DWORD inSize;
        uint32_t firstWord;
        uint32_t rate;  // word at 4
        DWORD error;
    };
    const HANDLE h = device;
    // Each case differs from a valid request in one respect. For example, "setting an unsupported
    // driver rate" sends a rate of 0 in a well-formed buffer and gets ERROR_NOT_SUPPORTED rather
    // than ERROR_INVALID_PARAMETER.
    const Case cases[] = {
        {"unknown handle", reinterpret_cast<HANDLE>(0x1234), IOCTL_GET_DRIVER_RATE, false, false, false, 8, 0, 0,
         ERROR_INVALID_HANDLE},
        {"null handle", nullptr, IOCTL_GET_DRIVER_RATE, false, false, false, 8, 0, 0, ERROR_INVALID_HANDLE},
        {"invalid handle value", INVALID_HANDLE_VALUE, IOCTL_GET_DRIVER_RATE, false, false, false, 8, 0, 0,
         ERROR_INVALID_HANDLE},
        {"closed handle", closed, IOCTL_GET_DRIVER_RATE, false, false, false, 8, 0, 0, ERROR_INVALID_HANDLE},
        {"unknown code", h, 0x222000, false, false, false, 8, 0, 0, ERROR_INVALID_FUNCTION},
        {"other method bits", h, IOCTL_GET_DRIVER_RATE | 1, false, false, false, 8, 0, 0, ERROR_INVALID_FUNCTION},
        {"null input", h, IOCTL_GET_DRIVER_RATE, true, false, false, 8, 0, 0, ERROR_INVALID_PARAMETER},
        {"null output", h, IOCTL_GET_DRIVER_RATE, false, true, false, 8, 0, 0, ERROR_INVALID_PARAMETER},
        {"no byte count", h, IOCTL_GET_DRIVER_RATE, false, false, true, 8, 0, 0, ERROR_INVALID_PARAMETER},
        {"first word not 0", h, IOCTL_GET_DRIVER_RATE, false, false, false, 8, 1, 0, ERROR_INVALID_PARAMETER},
        {"in size differs from out size", h, IOCTL_GET_DRIVER_RATE, false, false, false, 12, 0, 0,
         ERROR_INVALID_PARAMETER},
        {"unsupported stream rate", h, IOCTL_CHECK_STREAM_RATE, false, false, false, 12, 0, 12345, ERROR_NOT_SUPPORTED},
        {"setting an unsupported stream rate", h, IOCTL_SET_STREAM_RATE, false, false, false, 12, 0, 12345,
         ERROR_NOT_SUPPORTED},
        {"setting an unsupported driver rate", h, IOCTL_SET_DRIVER_RATE, false, false, false, 8, 0, 0,
         ERROR_NOT_SUPPORTED},
        {"release with a buffer", h, IOCTL_RELEASE_BUFFER, false, false, false, 4, 0, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alignas(8) uint8_t in[64] = {};
        // The first word and the rate word go in at offsets 0 and 4; the rest of the input stays
        // zero.
        std::memcpy(in, &c.firstWord, 4);
        std::memcpy(in + 4, &c.rate, 4);
        std::memset(out, 0xA5, sizeof out);
        // The two low method bits are masked off before the lookup, so IOCTL_GET_DRIVER_RATE | 1
        // still gets its catalogue size; a code not in the catalogue falls back to 8.
        const uint32_t size = device::FindRequest(c.code & ~3u) ? device::FindRequest(c.code & ~3u)->size : 8;
        DWORD bytes = kSentinel;
        SetLastError(kSentinel);
        // The output size always comes from the catalogue and the input size from the case, so "in
        // size differs from out size" sends 12 bytes in against 8 out.
        EXPECT_FALSE(DevPort_DeviceIoControl(c.handle, c.code, c.nullIn ? nullptr : in, c.inSize,
                                             c.nullOut ? nullptr : out, size, c.nullBytes ? nullptr : &bytes, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(out[i], 0xA5) << "byte " << i << " written";
    }
    // The unit rate is still DistinctUnit's 96000, so no refused rate request took effect.
    EXPECT_EQ(model.Config(1).unitRate, 96000u) << "a refused rate changed the unit";
}

// What the contract fixes or reserves in an input is refused when it is wrong, as
// a kernel driver would; each case is a request that succeeds with the byte or
// word left as the contract says.
TEST_F(RequestsTest, RefusesReservedBytesAndBadFlags) {
    HANDLE status = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE unitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Only the low 32 bits of each wire handle are written; the buffer is zeroed first, so the
    // high word at 12 or 28 stays 0.
    const uint32_t statusWire = static_cast<uint32_t>(HandleToWire(status));
    const uint32_t unitWire = static_cast<uint32_t>(HandleToWire(unitEvent));
    struct Case {
        const char* name;
        uint32_t code;
        std::initializer_list<WordAt> valid;
        WordAt spoil;  // written over the valid input
    };
    // Examples: "unit id: cbId" writes 8 over the 0 at offset 4; "arm with a period event" puts an
    // event at 16 while the main flag at 8 stays 0; "register: enable word 2" replaces the valid 1
    // at offset 4 with 2.
    const Case cases[] = {
        {"unit id: last identity byte", IOCTL_GET_UNIT_ID, {}, {2052, 0x01000000}},
        {"unit id: cbId", IOCTL_GET_UNIT_ID, {}, {4, 8}},
        {"channel counts: the output count's byte", IOCTL_GET_CHANNEL_COUNTS, {}, {4, 2}},
        {"channel counts: reserved tail", IOCTL_GET_CHANNEL_COUNTS, {}, {4, 0x01000000}},
        {"primary flag", IOCTL_GET_PRIMARY_FLAG, {}, {0, 1}},
        {"start: word 4", IOCTL_START_STREAM, {}, {4, 1}},
        {"start: alignment word", IOCTL_START_STREAM, {}, {12, 1}},
        {"start: main flag 2", IOCTL_START_STREAM, {}, {8, 2}},
        {"arm with a period event", IOCTL_START_STREAM, {}, {16, statusWire}},
        {"stop: main flag 2", IOCTL_STOP_STREAM, {}, {4, 2}},
        {"stop: word 8", IOCTL_STOP_STREAM, {{4, 1}}, {8, 1}},
        {"latencies: the input term", IOCTL_GET_LATENCIES, {}, {4, 5}},
        {"buffer sizes: granularity", IOCTL_GET_BUFFER_SIZES, {}, {12, 1}},
        {"position: reserved word 8", IOCTL_GET_POSITION, {{4, 1234}}, {8, 1}},
        {"position: reserved word 12", IOCTL_GET_POSITION, {{4, 1234}}, {12, 1}},
        {"register: reserved word 16", IOCTL_REGISTER_EVENTS, {{4, 1}, {8, statusWire}, {24, unitWire}}, {16, 1}},
        {"register: reserved word 36", IOCTL_REGISTER_EVENTS, {{4, 1}, {8, statusWire}, {24, unitWire}}, {36, 1}},
        {"register: enable word 0", IOCTL_REGISTER_EVENTS, {{4, 1}, {8, statusWire}, {24, unitWire}}, {4, 0}},
        {"register: enable word 2", IOCTL_REGISTER_EVENTS, {{4, 1}, {8, statusWire}, {24, unitWire}}, {4, 2}},
        {"register: no status event", IOCTL_REGISTER_EVENTS, {{4, 1}, {8, statusWire}, {24, unitWire}}, {8, 0}},
        {"register: no unit event", IOCTL_REGISTER_EVENTS, {{4, 1}, {8, statusWire}, {24, unitWire}}, {24, 0}},
        {"unregister: enable word 2", IOCTL_UNREGISTER_EVENTS, {}, {4, 2}},
        {"group config: reserved tail", IOCTL_SET_GROUP_CONFIG, {{4, 1}, {8, 44100}}, {28, 1}},
        {"stream status: reserved tail", IOCTL_GET_STREAM_STATUS, {}, {28, 1}},
        {"stream status: rate", IOCTL_GET_STREAM_STATUS, {}, {8, 44100}},
        {"set settings: nResult", IOCTL_SET_SETTINGS, {{288, 5}}, {336, 1}},
        {"in use", IOCTL_GET_IN_USE, {}, {0, 1}},
        {"check rate: word 8", IOCTL_CHECK_RATE, {{4, 48000}}, {8, 1}},
        {"check stream rate: word 8", IOCTL_CHECK_STREAM_RATE, {{4, 48000}}, {8, 1}},
        {"set stream rate: flag 2", IOCTL_SET_STREAM_RATE, {{4, 48000}, {8, 1}}, {8, 2}},
        {"messages: word 4", IOCTL_GET_MESSAGES, {}, {4, 1}},
        {"unit option: first word", IOCTL_SET_UNIT_OPTION, {}, {0, 1}},
        {"stream rate: first word", IOCTL_GET_STREAM_RATE, {{4, 44100}}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(kSentinel);
        // The spoilt word goes last, so it overwrites any valid word at the same offset.
        std::vector<WordAt> spoilt(c.valid);
        spoilt.push_back(c.spoil);
        const uint32_t size = device::FindRequest(c.code)->size;
        std::memset(buffer, 0, sizeof buffer);
        for (const WordAt& w : spoilt) std::memcpy(buffer + w.offset, &w.value, 4);
        DWORD bytes = 0;
        EXPECT_FALSE(DevPort_DeviceIoControl(device, c.code, buffer, size, buffer, size, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // The same request without the spoilt word goes through.
        EXPECT_TRUE(SendWords(c.code, c.valid)) << "error " << GetLastError();
        // The valid send of a register case leaves events registered; unregistering with the same
        // record restores the state for the next case.
        if (c.code == IOCTL_REGISTER_EVENTS) {
            NOTIFY_REG reg{0, 1, HandleToWire(status), 0, HandleToWire(unitEvent), 0};
            EXPECT_TRUE(Send(device, IOCTL_UNREGISTER_EVENTS, &reg));
        }
    }
    CloseHandle(status);
    CloseHandle(unitEvent);
}

TEST_F(RequestsTest, UnregisteringMustNameTheRegistration) {
    HANDLE status = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE unitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const NOTIFY_REG reg{0, 1, HandleToWire(status), 0, HandleToWire(unitEvent), 0};
    // request is a working copy, while reg keeps the registration that each case starts from.
    NOTIFY_REG request = reg;
    ASSERT_TRUE(Send(device, IOCTL_REGISTER_EVENTS, &request));

    struct Case {
        const char* name;
        void (*spoil)(NOTIFY_REG&);
    };
    // Each spoilt unregister differs from the registration in one field, or in the order of the
    // two events.
    static const Case kCases[] = {
        {"cleared record", [](NOTIFY_REG& r) { r = NOTIFY_REG{}; }},
        {"enable word 0", [](NOTIFY_REG& r) { r.bEnable = 0; }},
        {"other status event", [](NOTIFY_REG& r) { r.hStatusEvent += 4; }},
        {"events swapped", [](NOTIFY_REG& r) { std::swap(r.hStatusEvent, r.hUnitEvent); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        request = reg;
        c.spoil(request);
        SetLastError(kSentinel);
        EXPECT_FALSE(Send(device, IOCTL_UNREGISTER_EVENTS, &request));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // A mismatched unregister leaves the registration in place.
        EXPECT_TRUE(model.Inspect(1).eventsRegistered);
    }
    // A registration of another handle of the unit is not this handle's to drop.
    HANDLE other = OpenUnit(1);
    request = reg;
    // The other handle has no registration, so its unregister succeeds and does nothing, and unit
    // 1 stays registered through the fixture's handle.
    EXPECT_TRUE(Send(other, IOCTL_UNREGISTER_EVENTS, &request)) << "nothing registered there: nothing to do";
    EXPECT_TRUE(model.Inspect(1).eventsRegistered);
    DevPort_CloseHandle(other);

    request = reg;
    // Only the unchanged record, sent on the registering handle, drops the registration.
    ASSERT_TRUE(Send(device, IOCTL_UNREGISTER_EVENTS, &request));
    EXPECT_FALSE(model.Inspect(1).eventsRegistered);
    CloseHandle(status);
    CloseHandle(unitEvent);
}

TEST_F(RequestsTest, SeparateInputAndOutputBuffersWork) {
    RATE_REQ in{0, 44100};
    RATE_REQ out{99, 99};
    DWORD bytes = 0;
    ASSERT_TRUE(
        DevPort_DeviceIoControl(device, IOCTL_GET_DRIVER_RATE, &in, sizeof in, &out, sizeof out, &bytes, nullptr));
    // The output gets the reserved word 0 and the driver rate 48000 over its 99s, the input keeps
    // 44100, and the byte count is the output's size.
    EXPECT_EQ(out.dwReserved, 0u);
    EXPECT_EQ(out.nRate, 48000u);
    EXPECT_EQ(in.nRate, 44100u);
    EXPECT_EQ(bytes, sizeof out);
}

TEST_F(RequestsTest, SettingsRecordRoundTrips) {
    DRV_SETTINGS_BUFFER set = device::DefaultSettingsBuffer();
    set.settings.rates[3].params[5] = -17;
    set.settings.nBufPos = 2;
    set.settings.dwUnused332 = 0xC0FFEE;
    ASSERT_TRUE(Send(device, IOCTL_SET_SETTINGS, &set));
    // SET_SETTINGS answers setResult 2; GET_SETTINGS then returns every field written, dwUnused332
    // included, and answers getResult 7.
    EXPECT_EQ(set.nResult, 2u);

    DRV_SETTINGS_BUFFER get = device::DefaultSettingsBuffer();
    ASSERT_TRUE(Send(device, IOCTL_GET_SETTINGS, &get));
    EXPECT_EQ(get.settings.rates[3].params[5], -17);
    EXPECT_EQ(get.settings.nBufPos, 2);
    EXPECT_EQ(get.settings.dwUnused332, 0xC0FFEEu);
    EXPECT_EQ(get.nResult, 7u);
    // The stored config itself now holds nBufPos 2.
    EXPECT_EQ(model.Config(1).settings.nBufPos, 2);
}

TEST_F(RequestsTest, StreamRateIsReachedAfterTheConfiguredPolls) {
    struct Case {
        const char* name;
        uint32_t settlePolls;
        uint32_t oldAnswers;  // GET_UNIT_RATE answers still giving the old rate
    };
    static const Case kCases[] = {
        {"at once", 0, 0},
        {"after two polls", 2, 2},
        {"never", vu::kNever, 30},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        vu::UnitConfig config = DistinctUnit();
        config.unitRate = 44100;
        config.settlePolls = c.settlePolls;
        // Each case reconfigures unit 1 at 44100 before asking for 48000 with flag 1.
        model.Configure(1, config);
        RATE_FLAG_REQ set{0, 48000, 1};
        ASSERT_TRUE(Send(device, IOCTL_SET_STREAM_RATE, &set));
        RATE_REQ stream{0, 44100};
        ASSERT_TRUE(Send(device, IOCTL_GET_STREAM_RATE, &stream));  // looks, does not poll
        // With settlePolls N, the first N GET_UNIT_RATE answers keep 44100; for "after two polls",
        // polls 1 and 2 answer 44100 and poll 3 answers 48000.
        for (uint32_t i = 0; i < c.oldAnswers; ++i) {
            RATE_REQ poll{0, 44100};
            ASSERT_TRUE(Send(device, IOCTL_GET_UNIT_RATE, &poll));
            EXPECT_EQ(poll.nRate, 44100u) << "poll " << i;
        }
        // kNever never reaches the new rate: the case gives 30 old answers and skips the final
        // check.
        if (c.settlePolls == vu::kNever) continue;
        RATE_REQ poll{0, 44100};
        ASSERT_TRUE(Send(device, IOCTL_GET_UNIT_RATE, &poll));
        EXPECT_EQ(poll.nRate, 48000u);
        // Once the rate is reached, the pending target rate is cleared to 0.
        EXPECT_EQ(model.Inspect(1).targetRate, 0u);
    }
}

TEST_F(RequestsTest, DriverRateMovesAnIdleUnitAndTheClockStatus) {
    RATE_REQ set{0, 176400};
    // On an idle unit, SET_DRIVER_RATE 176400 moves both the clock status's driver rate and the
    // unit rate answer.
    ASSERT_TRUE(Send(device, IOCTL_SET_DRIVER_RATE, &set));
    UNIT_STATUS status{};
    ASSERT_TRUE(Send(device, IOCTL_GET_CLOCK_STATUS, &status));
    EXPECT_EQ(status.nDriverRate, 176400u);
    RATE_REQ unit{0, 44100};
    ASSERT_TRUE(Send(device, IOCTL_GET_UNIT_RATE, &unit));
    EXPECT_EQ(unit.nRate, 176400u);
}

TEST_F(RequestsTest, MessagesAreAnsweredOnceAndSignalTheStatusEvent) {
    HANDLE status = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE unitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    NOTIFY_REG reg{0, 1, HandleToWire(status), 0, HandleToWire(unitEvent), 0};
    // The registration carries enable 1 and the two event handles at offsets 8 and 24.
    ASSERT_TRUE(Send(device, IOCTL_REGISTER_EVENTS, &reg));
    EXPECT_TRUE(model.Inspect(1).eventsRegistered);

    // Raised message bits accumulate: 1 and then 2 read back as 3.
    ASSERT_TRUE(model.RaiseMessages(1, 1));
    ASSERT_TRUE(model.RaiseMessages(1, 2));
    EXPECT_TRUE(Signalled(status));
    // Raised messages signal the status event but not the unit event.
    EXPECT_FALSE(Signalled(unitEvent));
    MESSAGES_REQ messages{0, 0};
    ASSERT_TRUE(Send(device, IOCTL_GET_MESSAGES, &messages));
    EXPECT_EQ(messages.nBits, 3u);
    messages = {0, 0};
    // Reading the messages clears them, so the second read answers 0.
    ASSERT_TRUE(Send(device, IOCTL_GET_MESSAGES, &messages));
    EXPECT_EQ(messages.nBits, 0u);

    // Unregistered, the unit no longer signals the event.
    ASSERT_TRUE(Send(device, IOCTL_UNREGISTER_EVENTS, &reg));
    EXPECT_FALSE(model.Inspect(1).eventsRegistered);
    // After unregistering, messages can still be raised, but no event is signalled.
    ASSERT_TRUE(model.RaiseMessages(1, 1));
    EXPECT_FALSE(Signalled(status));
    CloseHandle(status);
    CloseHandle(unitEvent);
}

TEST_F(RequestsTest, PinnedReportsOverrideTheStreamState) {
    vu::UnitConfig config = DistinctUnit();
    // Pinned Yes reports make GET_IN_USE and GET_STREAM_STATUS answer 1 with no stream running,
    // while the status rate is still the unit rate 96000.
    config.inUse = vu::Report::Yes;
    config.streaming = vu::Report::Yes;
    model.Configure(1, config);
    uint32_t inUse = 0;
    ASSERT_TRUE(Send(device, IOCTL_GET_IN_USE, &inUse));
    EXPECT_EQ(inUse, 1u);
    STREAM_STATUS_REQ status{};
    ASSERT_TRUE(Send(device, IOCTL_GET_STREAM_STATUS, &status));
    EXPECT_EQ(status.bStreaming, 1u);
    EXPECT_EQ(status.nRate, 96000u);
}

TEST_F(RequestsTest, GroupConfigAndOptionAreKeptForInspection) {
    GROUP_CONFIG_REQ group{};
    group.nUnits = 1;
    group.nRate = 96000;
    // The group config's unit count and rate, and the unit option, are stored and read back
    // through Inspect.
    ASSERT_TRUE(Send(device, IOCTL_SET_GROUP_CONFIG, &group));
    UNIT_OPTION_REQ option{0, 0};
    ASSERT_TRUE(Send(device, IOCTL_SET_UNIT_OPTION, &option));
    const vu::UnitSnapshot snap = model.Inspect(1);
    EXPECT_EQ(snap.groupUnits, 1u);
    EXPECT_EQ(snap.groupRate, 96000u);
    EXPECT_EQ(snap.unitOption, 0u);
}

}  // namespace
}  // namespace vutest
