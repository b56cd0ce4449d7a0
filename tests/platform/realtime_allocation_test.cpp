// A time-critical thread that waits, sets events, enters critical sections and
// takes mutexes allocates nothing in the Win32 subset: a thread started by
// CreateThread not even at its first wait, any other thread only at its first.
// The program's allocations go through a counting hook that counts on threads
// which have switched counting on.
//
// The streaming thread's first wait has a short time limit and nothing ever sets
// its events before that: the wait cannot be satisfied, so it registers with all
// twelve objects and sleeps, whatever the scheduling. That is the path a blocking
// wait takes, and the one that used to grow the objects' waiter lists.
#include "win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "allocation_hook.h"

namespace {

thread_local bool t_counted = false;
std::atomic<long> g_allocations{0};

void Count() {
    if (t_counted) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

constexpr int kWaitCount = 12;  // the driver's streaming thread waits on twelve
constexpr int kPong = kWaitCount - 1;
constexpr int kRounds = 300;

// The streaming thread and a normal-priority peer that answers each of its pings,
// sharing a critical section and a mutex with it.
struct Rig {
    Rig() {
        for (HANDLE& e : events) e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        InitializeCriticalSection(&cs);
    }
    ~Rig() {
        for (HANDLE e : events) CloseHandle(e);
        CloseHandle(ping);
        CloseHandle(mutex);
        DeleteCriticalSection(&cs);
    }
    HANDLE events[kWaitCount];  // [kPong] is set by the peer
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    CRITICAL_SECTION cs;
    long touches = 0;          // under cs
    bool warmUpFirst = false;  // count only after one wait (threads CreateThread did not start)
    std::atomic<bool> done{false};
    int wrongResults = 0;  // the streaming thread's own
    std::atomic<int> mutexFailures{0};
};

void Touch(Rig& rig) {
    EnterCriticalSection(&rig.cs);
    EnterCriticalSection(&rig.cs);
    ++rig.touches;
    LeaveCriticalSection(&rig.cs);
    LeaveCriticalSection(&rig.cs);
    if (WaitForSingleObject(rig.mutex, INFINITE) != WAIT_OBJECT_0 || !ReleaseMutex(rig.mutex)) ++rig.mutexFailures;
}

DWORD WINAPI Peer(LPVOID param) {
    Rig& rig = *static_cast<Rig*>(param);
    for (;;) {
        WaitForSingleObject(rig.ping, INFINITE);
        if (rig.done.load()) return 0;
        Touch(rig);
        SetEvent(rig.events[kPong]);
    }
}

DWORD WINAPI Stream(LPVOID param) {
    Rig& rig = *static_cast<Rig*>(param);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    if (rig.warmUpFirst) WaitForSingleObject(rig.ping, 0);
    t_counted = true;
    if (WaitForMultipleObjects(kWaitCount, rig.events, FALSE, 1) != WAIT_TIMEOUT) ++rig.wrongResults;
    for (int i = 0; i < kRounds; ++i) {
        SetEvent(rig.ping);
        if (WaitForMultipleObjects(kWaitCount, rig.events, FALSE, INFINITE) != WAIT_OBJECT_0 + kPong)
            ++rig.wrongResults;
        Touch(rig);
    }
    t_counted = false;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    return 0;
}

TEST(RealTime, WaitsSetsAndCriticalSectionsAllocateNothingOnAStreamingThread) {
    allochook::Set(&Count);
    // The counter itself works.
    t_counted = true;
    int* volatile probe = new int(1);
    t_counted = false;
    delete probe;
    ASSERT_EQ(g_allocations.exchange(0), 1);

    for (const bool createThread : {true, false}) {
        SCOPED_TRACE(createThread ? "a thread CreateThread started, from its start"
                                  : "another thread, after its first wait");
        Rig rig;
        rig.warmUpFirst = !createThread;
        HANDLE peer = CreateThread(nullptr, 0, Peer, &rig, 0, nullptr);
        ASSERT_NE(peer, nullptr);
        if (createThread) {
            HANDLE stream = CreateThread(nullptr, 0, Stream, &rig, 0, nullptr);
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(WaitForSingleObject(stream, INFINITE), WAIT_OBJECT_0);
            CloseHandle(stream);
        } else {
            std::thread other([&rig] { Stream(&rig); });
            other.join();
        }
        rig.done = true;
        SetEvent(rig.ping);
        EXPECT_EQ(WaitForSingleObject(peer, INFINITE), WAIT_OBJECT_0);
        CloseHandle(peer);
        EXPECT_EQ(rig.wrongResults, 0);
        EXPECT_EQ(rig.touches, 2 * kRounds);
        EXPECT_EQ(rig.mutexFailures.load(), 0);
        EXPECT_EQ(g_allocations.exchange(0), 0);
    }
}

}  // namespace
