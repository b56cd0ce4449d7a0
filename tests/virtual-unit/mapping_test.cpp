// The ring mapping: pending until released, refused when it cannot be served.
#include "vu_test_support.h"

namespace vutest {
namespace {

// The contract's example: F = 256, W = 3, two inputs, two outputs.
constexpr uint32_t kFrames = 256;

// Fixture holding one handle on unit 1 and a ring block built for kFrames. Tests that close the
// handle themselves set device to INVALID_HANDLE_VALUE so the destructor skips it.
class MappingTest : public VirtualUnitTest {
protected:
    MappingTest() { device = OpenUnit(1); }
    ~MappingTest() override {
        if (device != INVALID_HANDLE_VALUE) DevPort_CloseHandle(device);
    }

    HANDLE device = INVALID_HANDLE_VALUE;
    RingBlock block{kFrames, 3, 4};
};

TEST_F(MappingTest, StaysPendingUntilReleased) {
    // The size is 104 header bytes plus the ring: for kFrames = 256 this is 104 + 196608 = 196712.
    ASSERT_EQ(block.Size(), 104u + 4 * 64 * 768);
    PendingMap map;
    // Send reports TRUE for a mapping left pending; a mapping completed at once reports FALSE with
    // result set, as the AtOnce test below shows.
    ASSERT_TRUE(map.Send(device, block, kFrames)) << "result " << map.result << " error " << map.error;
    EXPECT_FALSE(map.Completed());
    EXPECT_TRUE(model.Inspect(1).mapped);
    EXPECT_EQ(model.Inspect(1).mappedFrames, kFrames);

    // Other requests on the handle, and a release on another handle, leave it pending.
    uint32_t primary = 0;
    EXPECT_TRUE(Send(device, IOCTL_GET_PRIMARY_FLAG, &primary));
    HANDLE other = OpenUnit(1);
    // A release on another handle of the same unit does not touch this handle's mapping, and
    // neither does closing that handle.
    EXPECT_TRUE(Release(other));
    EXPECT_FALSE(map.Completed());
    DevPort_CloseHandle(other);
    EXPECT_FALSE(map.Completed());

    // Only a release on the mapping handle completes the record and unmaps the unit.
    EXPECT_TRUE(Release(device));
    EXPECT_TRUE(map.Completed());
    EXPECT_FALSE(model.Inspect(1).mapped);
    EXPECT_TRUE(Release(device)) << "a release without a mapping is harmless";
}

TEST_F(MappingTest, ClosingTheHandleCompletesIt) {
    PendingMap map;
    ASSERT_TRUE(map.Send(device, block, kFrames));
    // Closing the handle completes the pending mapping without a release; device is then cleared
    // so the destructor does not close it a second time.
    EXPECT_TRUE(DevPort_CloseHandle(device));
    device = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(map.Completed());
}

TEST_F(MappingTest, OnePerHandleButManyPerUnit) {
    PendingMap first;
    ASSERT_TRUE(first.Send(device, block, kFrames));
    RingBlock second{kFrames, 3, 4};
    PendingMap again;
    // A second mapping on the same handle is refused with kErrorBusy, and its record never
    // completes.
    EXPECT_FALSE(again.Send(device, second, kFrames));
    EXPECT_EQ(again.error, vu::kErrorBusy);
    EXPECT_FALSE(again.Completed());

    HANDLE other = OpenUnit(1);
    PendingMap parallel;
    // Another handle on the same unit maps its own block alongside the first.
    EXPECT_TRUE(parallel.Send(other, second, kFrames));
    DevPort_CloseHandle(other);
    // Closing that handle completes only its own mapping; the first stays pending until its own
    // release.
    EXPECT_TRUE(parallel.Completed());
    EXPECT_FALSE(first.Completed());
    EXPECT_TRUE(Release(device));
    EXPECT_TRUE(first.Completed());
}

TEST_F(MappingTest, RefusesWhatItCannotServe) {
    const HANDLE plain = OpenUnit(1, 0);  // without FILE_FLAG_OVERLAPPED
    // The extra argument builds a block whose Data() + 4 is used below as an off-alignment ring
    // start.
    RingBlock misaligned{kFrames, 3, 4, 8};
    RingBlock wrongHeader{kFrames, 3, 4};
    // Zeroing cbHeader makes the header check fail while everything else stays valid.
    wrongHeader.Header()->cbHeader = 0;
    struct Case {
        const char* name;
        HANDLE handle;
        MAP_BUFFER_REQ req;
        uint8_t* data;
        DWORD size;
        bool noEvent;
        DWORD error;
    };
    // Each case spoils one thing in an otherwise valid mapping. For example, "ring sized for a
    // larger F" asks for 512 frames with the 256-frame block, so the block is too small.
    const Case cases[] = {
        {"ring one byte too small",
         device,
         {0, kFrames, kFrames * 64},
         block.Data(),
         block.Size() - 1,
         false,
         ERROR_INSUFFICIENT_BUFFER},
        {"ring sized for a larger F",
         device,
         {0, kFrames * 2, kFrames * 128},
         block.Data(),
         block.Size(),
         false,
         ERROR_INSUFFICIENT_BUFFER},
        {"F of 0", device, {0, 0, 0}, block.Data(), block.Size(), false, ERROR_INVALID_PARAMETER},
        {"F above 16384", device, {0, 16385, 16385 * 64}, block.Data(), block.Size(), false, ERROR_INVALID_PARAMETER},
        {"ring frames not F x 64",
         device,
         {0, kFrames, kFrames * 32},
         block.Data(),
         block.Size(),
         false,
         ERROR_INVALID_PARAMETER},
        {"first word not 0",
         device,
         {1, kFrames, kFrames * 64},
         block.Data(),
         block.Size(),
         false,
         ERROR_INVALID_PARAMETER},
        {"no ring", device, {0, kFrames, kFrames * 64}, nullptr, block.Size(), false, ERROR_INVALID_PARAMETER},
        {"misaligned ring",
         device,
         {0, kFrames, kFrames * 64},
         misaligned.Data() + 4,
         block.Size(),
         false,
         ERROR_INVALID_PARAMETER},
        {"cbHeader not 104",
         device,
         {0, kFrames, kFrames * 64},
         wrongHeader.Data(),
         wrongHeader.Size(),
         false,
         ERROR_INVALID_PARAMETER},
        {"no event in the record",
         device,
         {0, kFrames, kFrames * 64},
         block.Data(),
         block.Size(),
         true,
         ERROR_INVALID_PARAMETER},
        {"handle without overlapped I/O",
         plain,
         {0, kFrames, kFrames * 64},
         block.Data(),
         block.Size(),
         false,
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingMap map;
        // The event is saved so the noEvent case can clear it from the record and give it back
        // afterwards.
        const HANDLE event = map.overlapped.hEvent;
        if (c.noEvent) map.overlapped.hEvent = nullptr;
        EXPECT_FALSE(map.SendRaw(c.handle, c.req, c.data, c.size));
        EXPECT_FALSE(map.result);
        EXPECT_EQ(map.error, c.error);
        // The event is restored before map leaves scope, so the record again holds its own event.
        map.overlapped.hEvent = event;
        // No refused case may leave a mapping behind.
        EXPECT_FALSE(model.Inspect(1).mapped);
    }
    // Nothing but the header was ever written, and the header only by the test.
    for (DWORD i = device::kRingHeaderBytes; i < block.Size(); ++i) ASSERT_EQ(block.Data()[i], 0) << "byte " << i;

    // Without a record at all.
    MAP_BUFFER_REQ req{0, kFrames, kFrames * 64};
    DWORD bytes = 0;
    SetLastError(kSentinel);
    // A null OVERLAPPED on a handle opened for overlapped I/O is refused with
    // ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(DevPort_DeviceIoControl(device, IOCTL_MAP_BUFFER, &req, sizeof req, block.Data(), block.Size(), &bytes,
                                         nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DevPort_CloseHandle(plain);
}

// A kernel driver may complete the mapping at once and go on sharing the block:
// the sender sees TRUE and a signalled event, and the unit leaves the record and
// its event alone from then on, through streaming and the release.
TEST_F(MappingTest, CompletedAtOnceTheBlockStaysSharedUntilTheRelease) {
    struct Case {
        const char* name;
        bool closeInsteadOfRelease;
    };
    // Both ways of ending the mapping run against a freshly configured unit.
    static const Case kCases[] = {{"released", false}, {"handle closed", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        vu::UnitConfig config;
        // AtOnce completes the mapping during the send; the ramp source writes samples that can be
        // checked after stepping.
        config.mapCompletion = vu::MapCompletion::AtOnce;
        config.source = vu::InputSource::Ramp;
        ASSERT_TRUE(model.Configure(1, config));
        // Reopens the handle when an earlier case has closed it.
        if (device == INVALID_HANDLE_VALUE) device = OpenUnit(1);
        RingBlock ring{kFrames, 3, 4};
        PendingMap map;
        SetLastError(kSentinel);
        // FALSE with result TRUE and a completed record means the mapping finished during the send
        // instead of staying pending.
        EXPECT_FALSE(map.Send(device, ring, kFrames)) << "not pending";
        EXPECT_TRUE(map.result);
        EXPECT_TRUE(map.Completed());
        // Internal holds the completion status, which is 0 for success.
        EXPECT_EQ(map.overlapped.Internal, 0u);
        EXPECT_TRUE(model.Inspect(1).mapped);

        // The process reuses its record's event as it likes; the unit no longer signals it.
        ResetEvent(map.overlapped.hEvent);
        map.overlapped.Internal = 0x5A5A;
        PendingMap second;
        // A mapping completed at once still counts, so a second mapping on the handle is busy.
        EXPECT_FALSE(second.Send(device, ring, kFrames));
        EXPECT_EQ(second.error, vu::kErrorBusy) << "still one mapping per handle";

        HANDLE period = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        START_STREAM_REQ start{0, 0, 1, 0, HandleToWire(period)};
        ASSERT_TRUE(Send(device, IOCTL_START_STREAM, &start));
        // Two periods are stepped; the shared header's devPeriod then reads 2 and the ramp data
        // appear in the block, so the unit is still writing into it.
        ASSERT_EQ(model.Step(1, 2), 2u);
        EXPECT_EQ(device::LoadShared(ring.Header()->devPeriod), 2u);
        EXPECT_EQ(vu::LoadSample(ring.Period(1, 1) + 3, 3), vu::RampSample(1, kFrames + 1, 3));

        if (c.closeInsteadOfRelease) {
            EXPECT_TRUE(DevPort_CloseHandle(device));
            device = INVALID_HANDLE_VALUE;
        } else {
            EXPECT_TRUE(Release(device));
        }
        // Either ending unmaps and stops the unit and leaves devState at 1 in the shared header,
        // while the record's event stays reset and Internal keeps 0x5A5A.
        EXPECT_FALSE(model.Inspect(1).mapped);
        EXPECT_FALSE(model.Inspect(1).streaming);
        EXPECT_EQ(device::LoadShared(ring.Header()->devState), 1u);
        EXPECT_FALSE(map.Completed()) << "the completed request's event was signalled again";
        EXPECT_EQ(map.overlapped.Internal, 0x5A5Au);
        CloseHandle(period);
    }
}

// With 3 inputs, 5 outputs and 4-byte samples, the block built for the defaults is too small and
// fails with ERROR_INSUFFICIENT_BUFFER, while the block built with the larger arguments maps.
TEST_F(MappingTest, ChecksTheUnitsOwnShape) {
    vu::UnitConfig config;
    config.inputs = 3;
    config.outputs = 5;
    config.sampleBytes = 4;
    model.Configure(1, config);
    RingBlock exact{128, 4, 8};
    RingBlock forDefaults{128, 3, 4};
    PendingMap small;
    EXPECT_FALSE(small.Send(device, forDefaults, 128));
    EXPECT_EQ(small.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    PendingMap fits;
    EXPECT_TRUE(fits.Send(device, exact, 128));
    EXPECT_TRUE(Release(device));
    EXPECT_TRUE(fits.Completed());
}

}  // namespace
}  // namespace vutest
