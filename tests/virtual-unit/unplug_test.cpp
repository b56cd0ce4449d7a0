// Unplugging and plugging a unit in again, and the misbehaviour a unit can be
// configured with: unplugging itself during a stream, holding a request.
#include <memory>
#include <thread>

#include "vu_test_support.h"

namespace vutest {
namespace {

// Each test starts with unit 1 open on `device` and with the status and unit events registered on
// that handle, so an unplug shows up on unitEvent; periodEvent is not registered here and is only
// given to the unit inside START_STREAM requests.
class UnplugTest : public VirtualUnitTest {
protected:
    UnplugTest() {
        // The three events are auto-reset, so a successful Signalled check also clears the event:
        // a later check is true only if the unit signalled it again.
        statusEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        unitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        periodEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        device = OpenUnit(1);
        NOTIFY_REG reg{0, 1, HandleToWire(statusEvent), 0, HandleToWire(unitEvent), 0};
        EXPECT_TRUE(Send(device, IOCTL_REGISTER_EVENTS, &reg));
    }
    ~UnplugTest() override {
        // Tests that swap `device` for a fresh handle leave the newest one here, so the destructor
        // always closes whichever handle is current.
        DevPort_CloseHandle(device);
        CloseHandle(statusEvent);
        CloseHandle(unitEvent);
        CloseHandle(periodEvent);
    }

    HANDLE statusEvent, unitEvent, periodEvent;
    HANDLE device;
};

TEST_F(UnplugTest, SignalsTheUnitEventAndFailsEverythingAfter) {
    // 64 frames of 3-byte samples on 4 channels, so one period is 64 × 3 = 192 bytes per channel.
    RingBlock block{64, 3, 4};
    PendingMap map;
    // The mapping request stays pending while the stream runs; the unplug below has to complete
    // it.
    ASSERT_TRUE(map.Send(device, block, 64));
    START_STREAM_REQ start{0, 0, 1, 0, HandleToWire(periodEvent)};
    ASSERT_TRUE(Send(device, IOCTL_START_STREAM, &start));
    // One period runs first, so the unplug happens in the middle of a live stream.
    model.Step(1);

    ASSERT_TRUE(model.Unplug(1));
    EXPECT_TRUE(Signalled(unitEvent));
    // An unplug is reported through the unit event only, never through the status event.
    EXPECT_FALSE(Signalled(statusEvent));
    EXPECT_TRUE(map.Completed()) << "a sender waiting for its mapping must not hang";
    EXPECT_EQ(device::LoadShared(block.Header()->devState), 1u);
    EXPECT_FALSE(model.Inspect(1).present);
    // An absent unit produces no periods, so Step reports 0.
    EXPECT_EQ(model.Step(1), 0u);

    // Every request on the old handle fails, whatever it is, without writing.
    for (const device::RequestInfo& info : device::kRequestCatalogue) {
        SCOPED_TRACE(info.name);
        alignas(8) uint8_t buffer[2056];
        std::memset(buffer, 0, sizeof buffer);
        DWORD bytes = 0;
        // The sentinel is set before each call, so the error checked next can only have come from
        // this call.
        SetLastError(kSentinel);
        EXPECT_FALSE(DevPort_DeviceIoControl(device, info.code, info.size ? buffer : nullptr, info.size,
                                             info.size ? buffer : nullptr, info.size, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    }
    SetLastError(kSentinel);
    EXPECT_EQ(OpenUnit(1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Once the unit is absent, raising messages fails and a second unplug returns false instead of
    // repeating.
    EXPECT_FALSE(model.RaiseMessages(1, 1));
    EXPECT_FALSE(model.Unplug(1));
}

TEST_F(UnplugTest, PluggingInAgainServesNewHandlesOnly) {
    ASSERT_TRUE(model.Unplug(1));
    // Plugging in succeeds once; the second Plug returns false because the unit is already
    // present.
    ASSERT_TRUE(model.Plug(1));
    EXPECT_FALSE(model.Plug(1));
    uint32_t primary = 0;
    SetLastError(kSentinel);
    // The handle opened before the unplug stays dead even after the unit is back.
    EXPECT_FALSE(Send(device, IOCTL_GET_PRIMARY_FLAG, &primary));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));

    HANDLE fresh = OpenUnit(1);
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Send(fresh, IOCTL_GET_PRIMARY_FLAG, &primary));
    EXPECT_EQ(primary, 1u);
    EXPECT_EQ(model.Inspect(1).openHandles, 1u);
    // The new handle carries no events, because they were registered only on the old handle.
    EXPECT_FALSE(model.Inspect(1).eventsRegistered) << "the registration died with the old handle";
    EXPECT_TRUE(DevPort_CloseHandle(fresh));
    EXPECT_TRUE(DevPort_CloseHandle(device)) << "a dead handle still closes";
    // `device` was just closed, so a new handle is opened to keep the fixture's destructor from
    // closing a closed handle.
    device = OpenUnit(1);
}

// Setting present to false through Configure unplugs the unit the same way Unplug does, while unit
// 2 keeps answering requests.
TEST_F(UnplugTest, ConfiguringAbsentUnplugsAndOtherUnitsCarryOn) {
    model.Configure(2, vu::UnitConfig{});
    HANDLE second = OpenUnit(2);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    vu::UnitConfig absent;
    absent.present = false;
    ASSERT_TRUE(model.Configure(1, absent));
    EXPECT_TRUE(Signalled(unitEvent));
    uint32_t primary = 0;
    EXPECT_TRUE(Send(second, IOCTL_GET_PRIMARY_FLAG, &primary));
    DevPort_CloseHandle(second);
}

TEST_F(UnplugTest, UnplugsItselfAfterTheConfiguredPeriodsOfAStream) {
    vu::UnitConfig config;
    config.unplugAfterPeriods = 3;
    ASSERT_TRUE(model.Configure(1, config));
    RingBlock block{64, 3, 4};
    PendingMap map;
    ASSERT_TRUE(map.Send(device, block, 64));
    START_STREAM_REQ start{0, 0, 1, 0, HandleToWire(periodEvent)};
    ASSERT_TRUE(Send(device, IOCTL_START_STREAM, &start));

    // Two periods out of the three allowed: the unit stays present and only periodEvent fires.
    EXPECT_EQ(model.Step(1, 2), 2u);
    EXPECT_TRUE(model.Inspect(1).present);
    EXPECT_FALSE(Signalled(unitEvent));
    // This check also clears the auto-reset period event, so the check after the next Step shows a
    // fresh signal from the third period.
    EXPECT_TRUE(Signalled(periodEvent));
    // Of five steps asked for, the third period is the last: the unit is gone after it.
    EXPECT_EQ(model.Step(1, 5), 1u);
    EXPECT_FALSE(model.Inspect(1).present);
    EXPECT_TRUE(Signalled(unitEvent));
    EXPECT_TRUE(Signalled(periodEvent)) << "the last period was delivered before the unit went";
    EXPECT_EQ(device::LoadShared(block.Header()->devPeriod), 3u);
    EXPECT_EQ(device::LoadShared(block.Header()->devState), 1u);
    EXPECT_TRUE(map.Completed());
    uint32_t primary = 0;
    SetLastError(kSentinel);
    EXPECT_FALSE(Send(device, IOCTL_GET_PRIMARY_FLAG, &primary));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));

    // Plugged in again, a new stream counts from its own start.
    ASSERT_TRUE(model.Plug(1));
    // The old handle never serves again, so it is closed and a new one is opened on the unit that
    // was plugged back in.
    DevPort_CloseHandle(device);
    device = OpenUnit(1);
    RingBlock again{64, 3, 4};
    PendingMap remap;
    ASSERT_TRUE(remap.Send(device, again, 64));
    ASSERT_TRUE(Send(device, IOCTL_START_STREAM, &start));
    EXPECT_EQ(model.Step(1, 2), 2u);
    EXPECT_TRUE(model.Inspect(1).present);
    // The count restarts with the new stream and the setting survives the re-plug: 2 periods, then
    // only 1 of 2, for 3 in all.
    EXPECT_EQ(model.Step(1, 2), 1u);
    EXPECT_FALSE(model.Inspect(1).present);
}

// A request the unit holds keeps its sender waiting; nothing else waits.
struct HeldSend {
    // `result` and `error` are written by the thread and may be read only after `thread` has been
    // joined; a HeldSend whose thread is still joinable must not be destroyed.
    std::thread thread;
    BOOL result = TRUE;
    DWORD error = 0;

    void Start(vu::VirtualUnit& unit, HANDLE device) {
        thread = std::thread([this, &unit, device] {
            STOP_STREAM_REQ stop{0, 1, 0};
            DWORD bytes = 0;
            // No OVERLAPPED is passed, so the call is synchronous and the thread blocks for as
            // long as the unit holds the request.
            result = unit.Control(device, IOCTL_STOP_STREAM, &stop, sizeof stop, &stop, sizeof stop, &bytes, nullptr);
            // The last error belongs to each thread, so it has to be read here, inside the thread
            // that made the call.
            error = GetLastError();
        });
    }
};

// Waits (a minute at most: only a unit that never holds the request fails) for
// the unit to hold `count` requests.
bool HoldsRequests(const vu::VirtualUnit& unit, uint32_t count) {
    // Polls unit 1 about once per millisecond, for 60000 rounds.
    for (int i = 0; i < 60000; ++i) {
        if (unit.Inspect(1).heldRequests == count) return true;
        Sleep(1);
    }
    return false;
}

TEST_F(UnplugTest, AHeldRequestWaitsUntilTheUnitGoes) {
    vu::UnitConfig config;
    config.holdCode = IOCTL_STOP_STREAM;
    // With holdFrom = 2, the first STOP_STREAM is answered and the second one, sent by HeldSend,
    // is held.
    config.holdFrom = 2;
    ASSERT_TRUE(model.Configure(1, config));
    STOP_STREAM_REQ stop{0, 1, 0};
    EXPECT_TRUE(Send(device, IOCTL_STOP_STREAM, &stop)) << "the first one is answered";

    HeldSend held;
    held.Start(model, device);
    ASSERT_TRUE(HoldsRequests(model, 1));
    // The unit answers everything else meanwhile, and has not logged the held one.
    uint32_t primary = 0;
    EXPECT_TRUE(Send(device, IOCTL_GET_PRIMARY_FLAG, &primary));
    // A held request is logged only when it ends, so the count is still 1 here.
    EXPECT_EQ(model.CountRequests(IOCTL_STOP_STREAM), 1u);

    ASSERT_TRUE(model.Unplug(1));
    held.thread.join();
    EXPECT_FALSE(held.result);
    EXPECT_EQ(held.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(model.Inspect(1).heldRequests, 0u);
    const std::vector<vu::LogEntry> stops = model.Requests(IOCTL_STOP_STREAM);
    // After the unplug the held request ends and is logged as the second STOP_STREAM, with its
    // failure.
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_FALSE(stops[1].result);
    EXPECT_EQ(stops[1].error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

// This test has no fixture, so the model is not installed behind the device port and the handle
// comes from unit->Open directly. Destroying the model ends the held request with
// ERROR_OPERATION_ABORTED, not the ERROR_DEVICE_NOT_CONNECTED that an unplug gives.
TEST(HeldRequestTest, EndsWhenTheModelGoes) {
    auto unit = std::make_unique<vu::VirtualUnit>();
    vu::UnitConfig config;
    config.holdCode = IOCTL_STOP_STREAM;
    ASSERT_TRUE(unit->Configure(1, config));
    const std::wstring path = UnitPath(1);
    HANDLE device = unit->Open(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);

    HeldSend held;
    held.Start(*unit, device);
    ASSERT_TRUE(HoldsRequests(*unit, 1));
    unit.reset();
    held.thread.join();
    EXPECT_FALSE(held.result);
    EXPECT_EQ(held.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

}  // namespace
}  // namespace vutest
