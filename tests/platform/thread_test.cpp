// Threads, critical sections, last error and clocks.
#include "win32.h"
#include "test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Stored with SetLastError before a call; if GetLastError still returns it afterwards, the call
// left the thread's last error untouched, which the tests expect of calls that succeed.
constexpr DWORD kSentinel = 0xdeadbeef;

// Shared by a test and RunWorker. `go` is manual-reset, so one SetEvent releases the worker and
// stays set. `exitCode` must be filled in before the thread starts, since the thread returns it.
struct Worker {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD exitCode = 0;
    std::atomic<DWORD> seenId{0};
    ~Worker() { CloseHandle(go); }
};

// Records its own id first, then blocks on `go`. The thread stays alive, reporting STILL_ACTIVE,
// until the test sets the event. The routine's result becomes the thread's exit code.
DWORD WINAPI RunWorker(LPVOID param) {
    auto* worker = static_cast<Worker*>(param);
    worker->seenId = GetCurrentThreadId();
    WaitForSingleObject(worker->go, INFINITE);
    return worker->exitCode;
}

TEST(Threads, HandleIsSignalledAtExitWithTheRoutinesResult) {
    // Counted before the Worker's event exists, so once the thread handle is closed that event is
    // the only extra open handle.
    const DWORD handlesBefore = MxOpenHandleCount();
    Worker worker;
    worker.exitCode = 42;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, RunWorker, &worker, 0, &id);
    ASSERT_NE(thread, nullptr);
    // CreateThread fills in a nonzero id that differs from the calling thread's id.
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());

    DWORD code = 0;
    SetLastError(kSentinel);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(GetLastError(), kSentinel);
    // The worker is still blocked on `go`, so a short wait on its handle times out.
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);

    SetEvent(worker.go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // The id the thread saw for itself matches the one CreateThread reported.
    EXPECT_EQ(worker.seenId.load(), id);
    EXPECT_TRUE(CloseHandle(thread));
#ifndef _WIN32                                          // Wine does not count handles
    EXPECT_EQ(MxOpenHandleCount(), handlesBefore + 1);  // the worker's event
#else
    (void)handlesBefore;
#endif
}

TEST(Threads, ClosingTheHandleEarlyLetsTheThreadFinish) {
    Worker worker;
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    struct Args {
        Worker* worker;
        HANDLE done;
    } args{&worker, done};
    // The handle is closed at once, so the test cannot wait on it. The thread therefore sets
    // `done` after RunWorker returns, and the test waits on that instead.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            RunWorker(a->worker);
            SetEvent(a->done);
            return 0;
        },
        &args, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    SetLastError(kSentinel);
    // After the first close, the same handle value is no longer valid.
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetEvent(worker.go);
    // Reaching `done` shows that closing the handle early did not stop the thread.
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    CloseHandle(done);
}

TEST(Threads, PriorityIsKeptAndTimeCriticalNeverFails) {
    Worker worker;
    HANDLE thread = CreateThread(nullptr, 0, RunWorker, &worker, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    static const int kLevels[] = {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_LOWEST,
                                  THREAD_PRIORITY_NORMAL};
    for (int level : kLevels) {
        SCOPED_TRACE(level);
        SetLastError(kSentinel);
        EXPECT_TRUE(SetThreadPriority(thread, level));
        EXPECT_EQ(GetLastError(), kSentinel);
        EXPECT_EQ(GetThreadPriority(thread), level);
    }
    SetLastError(kSentinel);
    // A level outside the accepted ones is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(SetThreadPriority(thread, 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The calling thread through its pseudo-handle, as a streaming thread raises itself.
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    SetEvent(worker.go);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL));  // ended: only recorded
    CloseHandle(thread);
}

#ifndef _WIN32
// Windows would start a thread at a null address, and it supports CREATE_SUSPENDED.
TEST(Threads, BadCreateArgumentsFail) {
    SetLastError(kSentinel);
    // A null start routine is refused.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    Worker worker;
    SetLastError(kSentinel);
    // Suspended creation is refused as unsupported rather than silently ignored.
    EXPECT_EQ(CreateThread(nullptr, 0, RunWorker, &worker, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}
#endif

TEST(LastError, IsPerThread) {
    SetLastError(1234);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            // Read before this thread sets its own error, and returned as the exit code, so the
            // test can check that a new thread starts clear. The caller's 1234 staying put shows
            // that 5678 stayed in this thread.
            const DWORD initial = GetLastError();
            SetLastError(5678);
            return initial;
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u);  // a new thread starts with no error
    EXPECT_EQ(GetLastError(), 1234u);
    CloseHandle(thread);
}

struct Counter {
    CRITICAL_SECTION cs;
    long value = 0;  // plain: only the critical section protects it
};

// Each of the 20000 rounds enters twice and leaves twice. A non-recursive lock would hang on the
// second enter. A lost exclusion would let increments race and leave the total short of 4 * 20000.
DWORD WINAPI CountUp(LPVOID param) {
    auto* counter = static_cast<Counter*>(param);
    for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&counter->cs);
        EnterCriticalSection(&counter->cs);  // recursion by the owner
        ++counter->value;
        LeaveCriticalSection(&counter->cs);
        LeaveCriticalSection(&counter->cs);
    }
    return 0;
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    Counter counter;
    InitializeCriticalSection(&counter.cs);
    // Held twice by this thread, so after one Leave it is still held.
    EnterCriticalSection(&counter.cs);
    EnterCriticalSection(&counter.cs);
    // The other thread returns 0 when TryEnter fails and 1 when it entered. The initial 2 stays if
    // GetExitCodeThread fails.
    auto tryFromOtherThread = [&] {
        HANDLE t = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* cs = static_cast<LPCRITICAL_SECTION>(p);
                if (!TryEnterCriticalSection(cs)) return 0;
                LeaveCriticalSection(cs);
                return 1;
            },
            &counter.cs, 0, nullptr);
        WaitForSingleObject(t, INFINITE);
        DWORD entered = 2;
        GetExitCodeThread(t, &entered);
        CloseHandle(t);
        return entered;
    };
    EXPECT_EQ(tryFromOtherThread(), 0u);
    LeaveCriticalSection(&counter.cs);
    EXPECT_EQ(tryFromOtherThread(), 0u);  // still held once
    // The owner may still re-enter, raising its hold back to two, so two Leaves are needed before
    // another thread can enter.
    EXPECT_TRUE(TryEnterCriticalSection(&counter.cs));
    LeaveCriticalSection(&counter.cs);
    LeaveCriticalSection(&counter.cs);
    EXPECT_EQ(tryFromOtherThread(), 1u);

    HANDLE threads[4];
    for (HANDLE& t : threads) t = CreateThread(nullptr, 0, CountUp, &counter, 0, nullptr);
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE t : threads) CloseHandle(t);
    EXPECT_EQ(counter.value, 4 * 20000);
    DeleteCriticalSection(&counter.cs);
}

TEST(Clocks, AreMonotonic) {
    LARGE_INTEGER frequency, first, second;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_GT(frequency.QuadPart, 0);
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    const DWORD before = timeGetTime(), ticksBefore = GetTickCount();
    Sleep(5);
    const DWORD after = timeGetTime(), ticksAfter = GetTickCount();
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    // After a 5 ms sleep the performance counter must have advanced strictly.
    EXPECT_GT(second.QuadPart, first.QuadPart);
    // Unsigned subtraction handles wraparound. For example, before = 0xFFFFFFFE and after = 3
    // gives 5, while a clock going backwards gives a difference of at least 0x80000000.
    EXPECT_LT(after - before, 0x80000000u);  // moved forward (modulo 2^32)
    EXPECT_LT(ticksAfter - ticksBefore, 0x80000000u);
}

TEST(Interlocked, ReturnsWindowsValues) {
    LONG value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    // Exchange and exchange-add return the value held before the change: 5, then 9, leaving 12.
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
    // The value is 12, so it matches the comparand, becomes 1, and the old 12 is returned. The
    // next call's comparand no longer matches, so it returns 1 and changes nothing.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
    EXPECT_EQ(InterlockedCompareExchange(&value, 2, 12), 1);
    EXPECT_EQ(value, 1);
}

}  // namespace
