// Mutexes: names visible across processes, gone with their last holder.
#include "win32.h"
#include "win32_linux.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

// Set before a call so the test sees whether the call set the last error or kept it.
constexpr DWORD kSentinel = 0xdeadbeef;
using platform_test::Child;
using platform_test::StartChild;
using platform_test::WaitChild;

// A name no other test run uses.
std::string UniqueName(const char* what) {
    // The process id keeps runs that happen at the same time from sharing a name.
    return std::string("com.example.test.") + what + "." + std::to_string(getpid());
}

// Runs the helper's mutex-probe command in a child process. The tests expect exit 0 when the name
// exists and 1 when it does not.
int Probe(const std::string& name) {
    Child child = StartChild({"mutex-probe", name});
    return WaitChild(child);
}

TEST(Mutex, NameExistsWhileAHandleIsOpen) {
    const std::string name = UniqueName("in-process");
    SetLastError(kSentinel);
    // Opening a name nobody created fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    SetLastError(kSentinel);
    HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    // A new name clears the last error to ERROR_SUCCESS. Creating it again returns a second handle
    // and sets ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    SetLastError(kSentinel);
    HANDLE second = CreateMutexA(nullptr, FALSE, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    const std::wstring wideName(name.begin(), name.end());
    // The wide-character open finds the name that was made through the narrow call.
    HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wideName.c_str());
    EXPECT_NE(opened, nullptr);
    EXPECT_EQ(Probe(name), 0);  // and another process sees it

    // The name lives as long as any handle is open, not just the first one. With two of three
    // handles closed the probe still finds it; after the third is closed it does not.
    CloseHandle(first);
    CloseHandle(second);
    EXPECT_EQ(Probe(name), 0);  // one handle still holds it
    CloseHandle(opened);
    EXPECT_EQ(Probe(name), 1);
    SetLastError(kSentinel);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // A name already used by an event is not a mutex.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    SetLastError(kSentinel);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}

TEST(Mutex, NameHeldByAnotherProcessGoesWhenItEnds) {
    const std::string name = UniqueName("other-process");
    Child holder = StartChild({"mutex-hold", name}, {}, true);
    // The holder reports only after creating the mutex, so waiting for its line puts the open and
    // create below after that creation.
    EXPECT_EQ(platform_test::ReadLine(holder), "0");  // created anew over there

    HANDLE opened = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
    SetLastError(kSentinel);
    HANDLE created = CreateMutexA(nullptr, FALSE, name.c_str());
    EXPECT_NE(created, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(created);

    kill(holder.pid, SIGKILL);  // no chance to clean up: the system must drop the name
    // The test expects -1 from WaitChild for a child ended by a signal.
    EXPECT_EQ(WaitChild(holder), -1);
    SetLastError(kSentinel);
    EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SetLastError(kSentinel);
    created = CreateMutexA(nullptr, FALSE, name.c_str());
    // A fresh creation reports ERROR_SUCCESS, so no stale name outlived the killed holder.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(created);
}

TEST(Mutex, OwnershipIsRecursiveAndOnlyTheOwnerReleases) {
    // Unnamed and owned by this thread from creation, so the count starts at 1.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owner again: count 2
    // Runs the routine on a new thread with the mutex as its argument and returns the thread's
    // exit code. Each attempt is therefore made by a thread that does not own the mutex.
    auto fromOtherThread = [&](LPTHREAD_START_ROUTINE routine) {
        HANDLE thread = CreateThread(nullptr, 0, routine, mutex, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        DWORD code = 0;
        GetExitCodeThread(thread, &code);
        CloseHandle(thread);
        return code;
    };
    const LPTHREAD_START_ROUTINE tryTake = [](LPVOID m) -> DWORD {
        // If the take succeeds, the routine releases the mutex at once so the thread does not end
        // while still holding it.
        const DWORD result = WaitForSingleObject(m, 0);
        if (result == WAIT_OBJECT_0) ReleaseMutex(m);
        return result;
    };
    const LPTHREAD_START_ROUTINE tryRelease = [](LPVOID m) -> DWORD {
        SetLastError(kSentinel);
        return ReleaseMutex(m) ? 0 : GetLastError();
    };
    // While this thread holds the mutex, another thread can neither take it nor release it. After
    // one of two releases it is still held, and only after the second can another thread take it.
    EXPECT_EQ(fromOtherThread(tryTake), WAIT_TIMEOUT);
    EXPECT_EQ(fromOtherThread(tryRelease), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(fromOtherThread(tryTake), WAIT_TIMEOUT);  // still held once
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(fromOtherThread(tryTake), WAIT_OBJECT_0);
    SetLastError(kSentinel);
    // With the count back at 0, even the former owner gets ERROR_NOT_OWNER.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(mutex);
}

}  // namespace
