// Movable global memory.
#include "win32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Set before a call so the test can tell whether the call changed the last error or left it alone.
constexpr DWORD kSentinel = 0xdeadbeef;

TEST(GlobalMemory, ZeroInitialisedBlocksCountTheirLocks) {
    // From 1 byte up to 1 MiB, each block must come back zeroed and report exactly the size asked
    // for.
    static const SIZE_T kSizes[] = {1, 100, 4096, 1u << 20};
    for (SIZE_T size : kSizes) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
        ASSERT_NE(mem, nullptr);
        EXPECT_EQ(GlobalSize(mem), size);
        auto* data = static_cast<unsigned char*>(GlobalLock(mem));
        ASSERT_NE(data, nullptr);
        EXPECT_NE(static_cast<void*>(data), mem);  // the handle is not the address
        for (SIZE_T i = 0; i < size; ++i) ASSERT_EQ(data[i], 0) << "byte " << i;
        std::memset(data, 0xA5, size);
        EXPECT_EQ(GlobalLock(mem), data);  // second lock, same address

        // Two locks need two unlocks. The first returns TRUE and keeps the last error. The second
        // returns FALSE but sets NO_ERROR to show success. A third, with the count already 0,
        // fails with ERROR_NOT_LOCKED.
        SetLastError(kSentinel);
        EXPECT_TRUE(GlobalUnlock(mem));
        EXPECT_EQ(GetLastError(), kSentinel);
        SetLastError(kSentinel);
        EXPECT_FALSE(GlobalUnlock(mem));  // count reached 0
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
        SetLastError(kSentinel);
        EXPECT_FALSE(GlobalUnlock(mem));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

        SetLastError(kSentinel);
        // Success returns null and leaves the last error alone.
        EXPECT_EQ(GlobalFree(mem), nullptr);
        EXPECT_EQ(GetLastError(), kSentinel);
    }
}

TEST(GlobalMemory, EmptyBlockHasNoAddress) {
    // GHND is movable and zero-initialised. A zero-byte block still gets a handle and a size of 0.
    HGLOBAL mem = GlobalAlloc(GHND, 0);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(GlobalSize(mem), 0u);
    SetLastError(kSentinel);
    EXPECT_EQ(GlobalLock(mem), nullptr);  // Windows: a discarded block
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISCARDED));
    EXPECT_EQ(GlobalFree(mem), nullptr);
}

TEST(GlobalMemory, SizesThatCannotBeHadFailCleanly) {
    // 1 TiB where sizes are 64 bits wide, 3 GiB where they are 32.
    static const SIZE_T kSizes[] = {~SIZE_T{0}, ~SIZE_T{0} / 2,
                                    static_cast<SIZE_T>(sizeof(SIZE_T) > 4 ? uint64_t{1} << 40 : uint64_t{3} << 30)};
    // Each size must fail with null and ERROR_NOT_ENOUGH_MEMORY, not return a block.
    for (SIZE_T size : kSizes) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        SetLastError(kSentinel);
        EXPECT_EQ(GlobalAlloc(GHND, size), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
}

TEST(GlobalMemory, FreedOrForeignHandlesFail) {
    HGLOBAL freed = GlobalAlloc(GHND, 8);
    ASSERT_EQ(GlobalFree(freed), nullptr);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
#ifdef _WIN32
    const HGLOBAL bad[] = {freed, reinterpret_cast<HGLOBAL>(0x1236)};
#else  // Windows takes any other value for the address of a fixed block
    const HGLOBAL bad[] = {freed, nullptr, event, reinterpret_cast<HGLOBAL>(0x1236)};
#endif
    for (HGLOBAL mem : bad) {
        SCOPED_TRACE(testing::Message() << "handle " << mem);
        SetLastError(kSentinel);
        EXPECT_EQ(GlobalLock(mem), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(kSentinel);
        EXPECT_FALSE(GlobalUnlock(mem));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(kSentinel);
        EXPECT_EQ(GlobalSize(mem), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(kSentinel);
        // A failing GlobalFree hands back the handle it was given.
        EXPECT_EQ(GlobalFree(mem), mem);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_TRUE(CloseHandle(event));  // GlobalFree did not take the event
}

}  // namespace
