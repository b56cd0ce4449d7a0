// The request log and fault injection.
#include "vu_test_support.h"

namespace vutest {
namespace {

// Fixture that configures unit 2 with default settings and holds one handle on unit 1, which each
// test may use and the destructor closes.
class LogFaultTest : public VirtualUnitTest {
protected:
    LogFaultTest() {
        model.Configure(2, vu::UnitConfig{});
        device = OpenUnit(1);
    }
    ~LogFaultTest() override { DevPort_CloseHandle(device); }

    // Presets the rate word to 44100 and copies out whatever the buffer holds after the send, so a
    // failed request that writes nothing reports 44100 rather than the unit's answer.
    BOOL DriverRate(HANDLE h, uint32_t* rate) {
        RATE_REQ req{0, 44100};
        const BOOL ok = Send(h, IOCTL_GET_DRIVER_RATE, &req);
        *rate = req.nRate;
        return ok;
    }

    HANDLE device;
};

TEST_F(LogFaultTest, LogsOpensRequestsAndClosesWithTheirKeyWords) {
    // The fixture's own open is already in the log; clearing it makes this test's open the first
    // entry.
    model.ClearLog();
    HANDLE h = OpenUnit(1);
    RATE_FLAG_REQ rate{0, 48000, 1};
    ASSERT_TRUE(Send(h, IOCTL_SET_STREAM_RATE, &rate));
    RingBlock block{128, 3, 4};
    PendingMap map;
    // The mapping stays pending, so its entry records a FALSE result with ERROR_IO_PENDING rather
    // than a completion.
    ASSERT_TRUE(map.Send(h, block, 128));
    HANDLE period = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    START_STREAM_REQ start{0, 0, 1, 0, HandleToWire(period)};
    ASSERT_TRUE(Send(h, IOCTL_START_STREAM, &start));
    uint32_t bad = 0;
    // 0x4321 was never opened, so its entry carries unit 0 and ERROR_INVALID_HANDLE.
    EXPECT_FALSE(Send(reinterpret_cast<HANDLE>(0x4321), IOCTL_GET_PRIMARY_FLAG, &bad));
    DevPort_CloseHandle(h);
    CloseHandle(period);

    const std::vector<vu::LogEntry> log = model.Log();
    // The open, four requests (the pending map and the refused one included) and the close make
    // six entries; the fixture's handle stays open, so no second close appears.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].kind, vu::LogKind::Open);
    EXPECT_EQ(log[0].handle, h);
    EXPECT_EQ(log[0].Word(2), static_cast<uint32_t>(OPEN_EXISTING));
    EXPECT_EQ(log[0].Word(3), static_cast<uint32_t>(FILE_FLAG_OVERLAPPED));
    EXPECT_EQ(log[1].code, IOCTL_SET_STREAM_RATE);
    EXPECT_EQ(log[1].unit, 1);
    EXPECT_EQ(log[1].Word(1), 48000u);
    EXPECT_EQ(log[1].Word(2), 1u);
    EXPECT_TRUE(log[1].result);
    EXPECT_EQ(log[2].code, IOCTL_MAP_BUFFER);
    EXPECT_EQ(log[2].Word(1), 128u);
    // The ring frame count is F x 64, so 128 frames give 8192.
    EXPECT_EQ(log[2].Word(2), 128u * 64);
    EXPECT_EQ(log[2].outSize, block.Size());
    EXPECT_FALSE(log[2].result);
    EXPECT_EQ(log[2].error, static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(log[3].code, IOCTL_START_STREAM);
    uint64_t event = 0;
    // The 64-bit event value spans two 32-bit words from index 4; memcpy joins them without
    // reinterpreting the word array.
    std::memcpy(&event, &log[3].words[4], sizeof event);
    EXPECT_EQ(event, HandleToWire(period));
    EXPECT_TRUE(log[3].result);
    EXPECT_EQ(log[4].unit, 0);
    EXPECT_EQ(log[4].error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(log[5].kind, vu::LogKind::Close);
    // Sequence numbers rise strictly in log order, across opens, requests and closes alike.
    for (size_t i = 1; i < log.size(); ++i) EXPECT_GT(log[i].sequence, log[i - 1].sequence);

    EXPECT_EQ(model.CountRequests(IOCTL_SET_STREAM_RATE, 1), 1u);
    EXPECT_EQ(model.CountRequests(IOCTL_SET_STREAM_RATE, 2), 0u);
    // Code 0 counts every request of every unit, the bad-handle one included, but not the open or
    // the close: four here.
    EXPECT_EQ(model.CountRequests(0), 4u);
    model.ClearLog();
    EXPECT_TRUE(model.Log().empty());
}

// Each case adds one fault, sends five requests and removes the fault. Earlier cases have already
// sent requests, so the patterns show that a window counts only matching requests sent after its
// fault was added: From(2).Times(2) fails requests 2 and 3.
TEST_F(LogFaultTest, FailingFaultsFollowTheirWindow) {
    struct Case {
        const char* name;
        vu::Fault fault;
        const char* pattern;  // per request: '.' answered, 'x' failed
    };
    const Case cases[] = {
        {"at once, for ever", vu::Fault::Fail(IOCTL_GET_DRIVER_RATE), "xxxxx"},
        {"from the third", vu::Fault::Fail(IOCTL_GET_DRIVER_RATE).From(3), "..xxx"},
        {"twice from the second", vu::Fault::Fail(IOCTL_GET_DRIVER_RATE).From(2).Times(2), ".xx.."},
        {"on another unit", vu::Fault::Fail(IOCTL_GET_DRIVER_RATE, ERROR_GEN_FAILURE, 2), "....."},
        {"on this unit", vu::Fault::Fail(IOCTL_GET_DRIVER_RATE, ERROR_NOT_READY, 1), "xxxxx"},
        {"another code", vu::Fault::Fail(IOCTL_GET_UNIT_RATE), "....."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused fault yields id 0, as the unknown code in FailedMappingAndStartDoNothing
        // shows.
        const int id = model.AddFault(c.fault);
        ASSERT_NE(id, 0);
        for (size_t i = 0; c.pattern[i] != '\0'; ++i) {
            uint32_t rate = 0;
            // The sentinel ensures that the error read after a failure was set by this request.
            SetLastError(kSentinel);
            const BOOL ok = DriverRate(device, &rate);
            EXPECT_EQ(ok, c.pattern[i] == '.') << "request " << i + 1;
            if (ok) {
                EXPECT_EQ(rate, 44100u);
            } else {
                EXPECT_EQ(GetLastError(), c.fault.error);
                EXPECT_EQ(rate, 44100u) << "a failed request wrote its answer";
            }
        }
        // An id removes its fault once; a second removal finds nothing and returns false.
        EXPECT_TRUE(model.RemoveFault(id));
        EXPECT_FALSE(model.RemoveFault(id));
    }
}

// The offsets are byte offsets into the request buffer: 12 and 8 in POSITION_REQ land in nPeriod
// and nDevMs, and 4 in RATE_FLAG_REQ lands in nRate.
TEST_F(LogFaultTest, AnsweringFaultsOverwriteChosenWords) {
    model.AddFault(vu::Fault::Answer(IOCTL_GET_POSITION, 12, 200).AndAnswer(8, 77));
    model.AddFault(vu::Fault::Answer(IOCTL_CHECK_STREAM_RATE, 4, 48000));
    model.AddFault(vu::Fault::Answer(IOCTL_GET_MESSAGES, 4, 3).AndAnswer(400, 1));  // beyond the size: ignored
    POSITION_REQ pos{0, 0, 0, 0};
    ASSERT_TRUE(Send(device, IOCTL_GET_POSITION, &pos));
    EXPECT_EQ(pos.nPeriod, 200u);
    EXPECT_EQ(pos.nDevMs, 77u);
    RATE_FLAG_REQ check{0, 44100, 0};
    ASSERT_TRUE(Send(device, IOCTL_CHECK_STREAM_RATE, &check));
    EXPECT_EQ(check.nRate, 48000u);
    RATE_FLAG_REQ unsupported{0, 12345, 0};
    // 12345 is an unsupported rate, so the request fails and the answering fault does not turn it
    // into a success.
    EXPECT_FALSE(Send(device, IOCTL_CHECK_STREAM_RATE, &unsupported)) << "a failing request stays failed";
    MESSAGES_REQ messages{0, 0};
    ASSERT_TRUE(Send(device, IOCTL_GET_MESSAGES, &messages));
    EXPECT_EQ(messages.nBits, 3u);

    // With every fault gone, the position answer returns to the unit's own 0.
    model.ClearFaults();
    pos = {0, 0, 0, 0};
    ASSERT_TRUE(Send(device, IOCTL_GET_POSITION, &pos));
    EXPECT_EQ(pos.nPeriod, 0u);
}

TEST_F(LogFaultTest, FailedMappingAndStartDoNothing) {
    // Times(1) fails only the first mapping; From(2) lets the first start through and fails the
    // later ones.
    model.AddFault(vu::Fault::Fail(IOCTL_MAP_BUFFER).Times(1));
    model.AddFault(vu::Fault::Fail(IOCTL_START_STREAM).From(2));
    RingBlock block{64, 3, 4};
    PendingMap map;
    EXPECT_FALSE(map.Send(device, block, 64));
    EXPECT_EQ(map.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
    // The failed mapping leaves the unit unmapped.
    EXPECT_FALSE(model.Inspect(1).mapped);

    START_STREAM_REQ arm{0, 0, 0, 0, 0};
    // This all-zero start is the first START_STREAM, outside the From(2) window, so it succeeds.
    EXPECT_TRUE(Send(device, IOCTL_START_STREAM, &arm));
    // A mapping of its own, so that only the fault stops the start.
    RingBlock other{64, 3, 4};
    PendingMap otherMap;
    ASSERT_TRUE(otherMap.Send(device, other, 64));
    HANDLE period = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    START_STREAM_REQ main{0, 0, 1, 0, HandleToWire(period)};
    SetLastError(kSentinel);
    // This start has a mapping and a period event, so only the fault refuses it, and the unit is
    // left not streaming.
    EXPECT_FALSE(Send(device, IOCTL_START_STREAM, &main));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_FALSE(model.Inspect(1).streaming);
    // The release completes the pending mapping of the second block.
    EXPECT_TRUE(Release(device));
    EXPECT_TRUE(otherMap.Completed());
    CloseHandle(period);
    // 0x222000 is not a catalogue code, so AddFault refuses it with id 0.
    EXPECT_EQ(model.AddFault(vu::Fault::Fail(0x222000)), 0) << "not a catalogue code";
}

// A second thread sends three GET_MESSAGES requests on the fixture's handle while the main thread
// waits on the model for them to appear in the log.
TEST_F(LogFaultTest, WaitsForRequestsFromOtherThreads) {
    struct Sender {
        static DWORD WINAPI Run(LPVOID param) {
            HANDLE h = static_cast<HANDLE>(param);
            for (int i = 0; i < 3; ++i) {
                MESSAGES_REQ messages{0, 0};
                Send(h, IOCTL_GET_MESSAGES, &messages);
            }
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, Sender::Run, device, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(model.WaitForRequests(IOCTL_GET_MESSAGES, 3, 30000, 1));
    // The sender is joined before the destructor can close the handle it uses.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // Only three such requests were sent, so with a zero wait the call reports false.
    EXPECT_FALSE(model.WaitForRequests(IOCTL_GET_MESSAGES, 4, 0));
}

}  // namespace
}  // namespace vutest
