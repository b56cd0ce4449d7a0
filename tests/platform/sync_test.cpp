// Events and waits.
#include "win32.h"
#include "test_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#ifndef _WIN32
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#endif

namespace {

// The system's id of the calling thread, for BlockedIn.
long SystemThreadId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentThreadId());
#else
    return static_cast<long>(syscall(SYS_gettid));
#endif
}

// Returns once the thread whose SystemThreadId lands in `id` sleeps, which for
// the threads below means it is inside its wait: a test that closes a handle
// under a waiting thread must not close it before the wait began. On Linux the
// thread's state says so, however long a busy machine holds the thread back.
// Windows shows no thread's state to a test, so there the same source only
// gives the thread time.
void BlockedIn(const std::atomic<long>& id) {
    while (id.load() == 0) Sleep(1);
#ifdef _WIN32
    Sleep(20);
#else
    for (;;) {
        std::ifstream stat("/proc/self/task/" + std::to_string(id.load()) + "/stat");
        const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
        // "tid (name) S ...": the state follows the name, which may hold blanks.
        const size_t name = text.rfind(')');
        if (name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S') return;
        Sleep(1);
    }
#endif
}

constexpr DWORD kSentinel = 0xdeadbeef;
constexpr int kWaitCount = 12;  // the streaming thread's wait

// Twelve events, some manual-reset, some initially signalled (bit i = event i).
struct EventSet {
    EventSet(unsigned manualMask, unsigned signalledMask) {
        for (int i = 0; i < kWaitCount; ++i) {
            handles[i] = CreateEventA(nullptr, (manualMask >> i) & 1, (signalledMask >> i) & 1, nullptr);
            EXPECT_NE(handles[i], nullptr);
        }
    }
    ~EventSet() {
        for (HANDLE h : handles) CloseHandle(h);
    }
    // Which events are signalled now (probing consumes auto-reset ones).
    unsigned ProbeSignalled() {
        unsigned mask = 0;
        for (int i = 0; i < kWaitCount; ++i)
            if (WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) mask |= 1u << i;
        return mask;
    }
    HANDLE handles[kWaitCount];
};

TEST(Waits, WaitAnyOnTwelveTakesLowestSignalledAndConsumesOnlyIt) {
    struct Case {
        const char* name;
        unsigned manual, signalled;
        DWORD timeout, expected;
        unsigned signalledAfter;
    };
    static const Case kCases[] = {
        {"nothing signalled, poll", 0x000, 0x000, 0, WAIT_TIMEOUT, 0x000},
        {"nothing signalled, timeout", 0x000, 0x000, 20, WAIT_TIMEOUT, 0x000},
        {"only the period event", 0x000, 0x800, INFINITE, WAIT_OBJECT_0 + 11, 0x000},
        {"two auto events: lower wins, higher stays", 0x000, 0x088, INFINITE, WAIT_OBJECT_0 + 3, 0x080},
        {"stop event beats everything", 0x000, 0xFFF, 0, WAIT_OBJECT_0, 0xFFE},
        {"manual event wins and stays set", 0x001, 0x021, 0, WAIT_OBJECT_0, 0x021},
        {"auto below manual", 0x200, 0x204, 5, WAIT_OBJECT_0 + 2, 0x200},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EventSet events(c.manual, c.signalled);
        SetLastError(kSentinel);
        EXPECT_EQ(WaitForMultipleObjects(kWaitCount, events.handles, FALSE, c.timeout), c.expected);
        EXPECT_EQ(GetLastError(), kSentinel);
        EXPECT_EQ(events.ProbeSignalled(), c.signalledAfter);
    }
}

DWORD WINAPI WaitOnTwelve(LPVOID param) {
    auto* events = static_cast<EventSet*>(param);
    return WaitForMultipleObjects(kWaitCount, events->handles, FALSE, INFINITE);
}

TEST(Waits, BlockedWaitWakesOnTheEventThatIsSet) {
    EventSet events(0, 0);
    HANDLE thread = CreateThread(nullptr, 0, WaitOnTwelve, &events, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    Sleep(20);  // usually lets the thread block first; the outcome is the same either way
    ASSERT_TRUE(SetEvent(events.handles[7]));
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, WAIT_OBJECT_0 + 7);
    EXPECT_EQ(events.ProbeSignalled(), 0u);
    CloseHandle(thread);
}

TEST(Waits, WaitAllNeedsEveryObjectAndConsumesThemTogether) {
    EventSet events(0, 0x3);
    HANDLE three[] = {events.handles[0], events.handles[1], events.handles[2]};
    EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 10), WAIT_TIMEOUT);
    EXPECT_EQ(events.ProbeSignalled(), 0x3u);  // probing consumed them; set them again
    SetEvent(events.handles[0]);
    SetEvent(events.handles[1]);
    SetEvent(events.handles[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(events.ProbeSignalled(), 0u);
}

TEST(Waits, BadArgumentsFail) {
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE closed = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    CloseHandle(closed);
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event);
    [[maybe_unused]] HANDLE twice[] = {event, event};
    [[maybe_unused]] HANDLE withClosed[] = {event, closed};
    struct Case {
        const char* name;
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
    };
    const Case cases[] = {
        {"no handles", 0, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"65 handles", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
#ifndef _WIN32  // Windows faults on a null array, and reuses closed handle values at once
        {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {"closed handle after a signalled one", 2, withClosed, FALSE, ERROR_INVALID_HANDLE},
        // Windows documents that a wait-all array may not hold one handle twice; Wine
        // does not check it.
        {"wait-all on one handle twice", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(kSentinel);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Nothing was consumed by the failed waits.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // 64 handles (one event many times) is the most a wait-any takes.
    SetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

struct Contention {
    HANDLE event;
    std::atomic<int> released{0};
};

DWORD WINAPI WaitOnce(LPVOID param) {
    auto* shared = static_cast<Contention*>(param);
    if (WaitForSingleObject(shared->event, INFINITE) != WAIT_OBJECT_0) return 1;
    shared->released.fetch_add(1);
    return 0;
}

// Waits (without a time limit on the outcome) until `released` reaches `count`.
void AwaitCount(const std::atomic<int>& released, int count) {
    while (released.load() < count) Sleep(1);
    Sleep(10);  // room for a wrong extra release to show up
}

TEST(Events, AutoResetReleasesExactlyOneWaiterPerSet) {
    constexpr int kThreads = 8;
    Contention shared;
    shared.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE threads[kThreads];
    for (HANDLE& t : threads) t = CreateThread(nullptr, 0, WaitOnce, &shared, 0, nullptr);
    Sleep(20);
    for (int i = 1; i <= kThreads; ++i) {
        SCOPED_TRACE(i);
        SetLastError(kSentinel);
        ASSERT_TRUE(SetEvent(shared.event));
        EXPECT_EQ(GetLastError(), kSentinel);
        AwaitCount(shared.released, i);
        EXPECT_EQ(shared.released.load(), i);
    }
    EXPECT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(shared.event, 0), WAIT_TIMEOUT);  // every set was consumed
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(shared.event);
}

TEST(Events, ManualResetReleasesEveryoneUntilReset) {
    constexpr int kThreads = 6;
    Contention shared;
    shared.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[kThreads];
    for (HANDLE& t : threads) t = CreateThread(nullptr, 0, WaitOnce, &shared, 0, nullptr);
    ASSERT_TRUE(SetEvent(shared.event));
    EXPECT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(shared.released.load(), kThreads);
    EXPECT_EQ(WaitForSingleObject(shared.event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(shared.event, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(shared.event));
    EXPECT_EQ(WaitForSingleObject(shared.event, 15), WAIT_TIMEOUT);
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(shared.event);
}

TEST(Events, NamedEventIsSharedWithinTheProcess) {
    SetLastError(kSentinel);
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "platform-test-event");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, L"platform-test-event");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(first, second);
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    CloseHandle(first);
    CloseHandle(second);
    // Once every handle is closed the name is free again.
    HANDLE again = CreateEventA(nullptr, TRUE, FALSE, "platform-test-event");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
    CloseHandle(again);
}

// A thread that blocks in a wait on some of 64 events; the test sets some of them
// once the thread (usually) sleeps. The result does not depend on when it sleeps.
struct BlockedWait {
    static constexpr int kPool = MAXIMUM_WAIT_OBJECTS;
    BlockedWait() {
        for (HANDLE& e : pool) e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    ~BlockedWait() {
        for (HANDLE e : pool) CloseHandle(e);
    }
    static DWORD WINAPI Run(LPVOID param) {
        auto* self = static_cast<BlockedWait*>(param);
        return WaitForMultipleObjects(self->count, self->handles, self->waitAll, INFINITE);
    }
    HANDLE pool[kPool];
    HANDLE handles[kPool];
    DWORD count = 0;
    BOOL waitAll = FALSE;
};

TEST(Waits, BlockedWaitsWakeWithTheRightResult) {
    struct Case {
        const char* name;
        std::vector<int> waitOn;  // pool indexes, in wait order
        bool waitAll;
        std::vector<int> set;  // pool indexes set, in this order
        DWORD expected;
        unsigned signalledAfterLow;  // pool events 0..31 still signalled afterwards
    };
    std::vector<int> all64;
    for (int i = 0; i < BlockedWait::kPool; ++i) all64.push_back(i);
    const Case cases[] = {
        {"one event listed three times", {5, 5, 5}, false, {5}, WAIT_OBJECT_0, 0},
        {"wait-any of 64, the last set", all64, false, {63}, WAIT_OBJECT_0 + 63, 0},
        {"wait-all of 64 takes all once the last is set", all64, true, all64, WAIT_OBJECT_0, 0},
        {"wait-all of three, set one by one", {2, 0, 1}, true, {0, 1, 2}, WAIT_OBJECT_0, 0},
        {"wait-all leaves alone what it does not name", {3, 4}, true, {1, 3, 4}, WAIT_OBJECT_0, 0x2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockedWait wait;
        wait.count = static_cast<DWORD>(c.waitOn.size());
        for (size_t i = 0; i < c.waitOn.size(); ++i) wait.handles[i] = wait.pool[c.waitOn[i]];
        wait.waitAll = c.waitAll;
        HANDLE thread = CreateThread(nullptr, 0, BlockedWait::Run, &wait, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        Sleep(20);  // usually lets the thread block first; the outcome is the same either way
        for (int i : c.set) ASSERT_TRUE(SetEvent(wait.pool[i]));
        ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, c.expected);
        unsigned after = 0;
        for (int i = 0; i < 32; ++i)
            if (WaitForSingleObject(wait.pool[i], 0) == WAIT_OBJECT_0) after |= 1u << i;
        EXPECT_EQ(after, c.signalledAfterLow);
        CloseHandle(thread);
    }
}

// Round trips between two threads through auto-reset events: a wake-up lost
// between a wait's look and its sleep would leave both waiting for ever.
struct PingPong {
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    int answered = 0;  // the answering thread's own, read after it ended
    ~PingPong() {
        CloseHandle(ping);
        CloseHandle(pong);
        CloseHandle(stop);
    }
};

TEST(Events, RoundTripsNeverLoseAWakeUp) {
    constexpr int kRounds = 5000;
    for (const bool timeCritical : {false, true}) {
        SCOPED_TRACE(timeCritical ? "answering thread time-critical" : "both normal");
        PingPong game;
        HANDLE answering = CreateThread(
            nullptr, 0,
            [](LPVOID param) -> DWORD {
                auto* g = static_cast<PingPong*>(param);
                HANDLE waits[] = {g->stop, g->ping};  // the stop wins over a ping
                while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                    ++g->answered;
                    SetEvent(g->pong);
                }
                return 0;
            },
            &game, 0, nullptr);
        ASSERT_NE(answering, nullptr);
        if (timeCritical) SetThreadPriority(answering, THREAD_PRIORITY_TIME_CRITICAL);
        int returned = 0;
        for (int i = 0; i < kRounds; ++i) {
            SetEvent(game.ping);
            if (WaitForSingleObject(game.pong, INFINITE) == WAIT_OBJECT_0) ++returned;
        }
        SetEvent(game.stop);
        ASSERT_EQ(WaitForSingleObject(answering, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(returned, kRounds);
        EXPECT_EQ(game.answered, kRounds);
        EXPECT_EQ(WaitForSingleObject(game.pong, 0), WAIT_TIMEOUT);
        CloseHandle(answering);
    }
}

// Several threads take turns on one auto-reset event; each SetEvent is answered
// by exactly one of them before the next.
struct Turns {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE taken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> count{0};
    ~Turns() {
        CloseHandle(event);
        CloseHandle(taken);
        CloseHandle(stop);
    }
};

TEST(Events, ManyWaitersOnOneAutoResetEventTakeOneSetEach) {
    constexpr int kThreads = 4, kSets = 2000;
    Turns turns;
    HANDLE threads[kThreads];
    for (HANDLE& t : threads) {
        t = CreateThread(
            nullptr, 0,
            [](LPVOID param) -> DWORD {
                auto* shared = static_cast<Turns*>(param);
                HANDLE waits[] = {shared->stop, shared->event};
                while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
                    shared->count.fetch_add(1);
                    SetEvent(shared->taken);
                }
                return 0;
            },
            &turns, 0, nullptr);
        ASSERT_NE(t, nullptr);
    }
    for (int i = 0; i < kSets; ++i) {
        SetEvent(turns.event);
        WaitForSingleObject(turns.taken, INFINITE);
    }
    EXPECT_EQ(WaitForSingleObject(turns.taken, 0), WAIT_TIMEOUT);  // no set was taken twice
    SetEvent(turns.stop);
    EXPECT_EQ(WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(turns.count.load(), kSets);
    for (HANDLE t : threads) CloseHandle(t);
}

// Two mutexes taken by wait-all in both orders, and one at a time in a fixed
// order, by four threads at once. Only a wait-all that takes both at one instant
// can neither deadlock with the others nor let two threads hold one mutex.
struct TwoMutexes {
    HANDLE first = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE second = CreateMutexA(nullptr, FALSE, nullptr);
    std::atomic<int> holders[2] = {0, 0};
    std::atomic<int> violations{0};
    ~TwoMutexes() {
        CloseHandle(first);
        CloseHandle(second);
    }
    void Hold(int which) {
        if (holders[which].fetch_add(1) != 0) violations.fetch_add(1);
    }
    void Drop(int which) { holders[which].fetch_sub(1); }
};

struct MutexWorker {
    TwoMutexes* shared;
    int style;  // 0, 1: wait-all in either order; 2: one then the other; 3: wait-any
};

DWORD WINAPI TakeMutexes(LPVOID param) {
    auto* worker = static_cast<MutexWorker*>(param);
    TwoMutexes& m = *worker->shared;
    HANDLE both[] = {m.first, m.second};
    HANDLE reversed[] = {m.second, m.first};
    DWORD failures = 0;
    for (int i = 0; i < 1000; ++i) {
        if (worker->style == 3) {
            const DWORD got = WaitForMultipleObjects(2, both, FALSE, INFINITE);
            if (got > WAIT_OBJECT_0 + 1) {
                ++failures;
                continue;
            }
            m.Hold(static_cast<int>(got));
            m.Drop(static_cast<int>(got));
            if (!ReleaseMutex(both[got])) ++failures;
            continue;
        }
        if (worker->style == 2) {
            if (WaitForSingleObject(m.first, INFINITE) != WAIT_OBJECT_0) ++failures;
            if (WaitForSingleObject(m.second, INFINITE) != WAIT_OBJECT_0) ++failures;
        } else if (WaitForMultipleObjects(2, worker->style == 0 ? both : reversed, TRUE, INFINITE) != WAIT_OBJECT_0) {
            ++failures;
        }
        m.Hold(0);
        m.Hold(1);
        m.Drop(1);
        m.Drop(0);
        if (!ReleaseMutex(m.second) || !ReleaseMutex(m.first)) ++failures;
    }
    return failures;
}

TEST(Waits, WaitAllTakesMutexesTogetherUnderContention) {
    TwoMutexes shared;
    MutexWorker workers[] = {{&shared, 0}, {&shared, 1}, {&shared, 2}, {&shared, 3}};
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i) {
        threads[i] = CreateThread(nullptr, 0, TakeMutexes, &workers[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    ASSERT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    for (HANDLE t : threads) {
        DWORD failures = 1;
        GetExitCodeThread(t, &failures);
        EXPECT_EQ(failures, 0u);
        CloseHandle(t);
    }
    EXPECT_EQ(shared.violations.load(), 0);
}

// A mutex whose owner ends without releasing it is abandoned: the next wait that
// takes it says so (at the mutex's index), and then owns it as usual.
struct Abandoning {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE idle[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    HANDLE owned = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // the holder owns the mutex
    HANDLE end = CreateEventA(nullptr, FALSE, FALSE, nullptr);    // the holder may end
    ~Abandoning() {
        for (HANDLE h : {mutex, idle[0], idle[1], owned, end}) CloseHandle(h);
    }
    // Starts a thread that takes the mutex twice and ends; returns once it ended.
    void AbandonFromAnotherThread() {
        HANDLE owner = CreateThread(
            nullptr, 0,
            [](LPVOID m) -> DWORD {
                WaitForSingleObject(m, INFINITE);
                return WaitForSingleObject(m, INFINITE);
            },
            mutex, 0, nullptr);
        WaitForSingleObject(owner, INFINITE);
        CloseHandle(owner);
    }
};

DWORD WINAPI WaitForAbandoned(LPVOID param) {
    auto* shared = static_cast<Abandoning*>(param);
    HANDLE waits[] = {shared->idle[0], shared->idle[1], shared->mutex};
    const DWORD result = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    if (result == WAIT_ABANDONED_0 + 2) ReleaseMutex(shared->mutex);
    return result;
}

TEST(Mutexes, OwnerEndingAbandonsTheMutex) {
    {
        SCOPED_TRACE("waited for after the owner ended");
        Abandoning shared;
        shared.AbandonFromAnotherThread();
        EXPECT_EQ(WaitForSingleObject(shared.mutex, INFINITE), WAIT_ABANDONED_0);
        EXPECT_EQ(WaitForSingleObject(shared.mutex, 0), WAIT_OBJECT_0);  // owned now, recursively
        EXPECT_TRUE(ReleaseMutex(shared.mutex));
        EXPECT_TRUE(ReleaseMutex(shared.mutex));
        SetLastError(kSentinel);
        EXPECT_FALSE(ReleaseMutex(shared.mutex));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
        EXPECT_EQ(WaitForSingleObject(shared.mutex, 0), WAIT_OBJECT_0);  // abandoned only once
        EXPECT_TRUE(ReleaseMutex(shared.mutex));
    }
    {
        SCOPED_TRACE("a blocked wait-any when the owner ends");
        Abandoning shared;
        HANDLE holder = CreateThread(
            nullptr, 0,
            [](LPVOID param) -> DWORD {
                auto* s = static_cast<Abandoning*>(param);
                WaitForSingleObject(s->mutex, INFINITE);
                SetEvent(s->owned);
                return WaitForSingleObject(s->end, INFINITE);
            },
            &shared, 0, nullptr);
        ASSERT_NE(holder, nullptr);
        ASSERT_EQ(WaitForSingleObject(shared.owned, INFINITE), WAIT_OBJECT_0);
        HANDLE waiter = CreateThread(nullptr, 0, WaitForAbandoned, &shared, 0, nullptr);
        ASSERT_NE(waiter, nullptr);
        Sleep(20);  // usually lets the waiter block first; the outcome is the same either way
        SetEvent(shared.end);
        ASSERT_EQ(WaitForSingleObject(holder, INFINITE), WAIT_OBJECT_0);
        ASSERT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(waiter, &code);
        EXPECT_EQ(code, WAIT_ABANDONED_0 + 2);
        EXPECT_EQ(WaitForSingleObject(shared.mutex, 0), WAIT_OBJECT_0);  // the waiter released it
        EXPECT_TRUE(ReleaseMutex(shared.mutex));
        CloseHandle(holder);
        CloseHandle(waiter);
    }
}

// Closing a handle that a thread waits on leaves the wait alone: the object lives
// on while waited on, and another handle to it still wakes the waiter.
TEST(Handles, ObjectOutlivesItsClosedHandleWhileWaitedOn) {
    struct Shared {
        HANDLE waitedOn;
        HANDLE go;
        std::atomic<long> waiter{0};
        // The waiting thread: it names itself, then waits (nothing else blocks).
        static DWORD WINAPI Wait(LPVOID p) {
            auto* shared = static_cast<Shared*>(p);
            shared->waiter.store(SystemThreadId());
            return WaitForSingleObject(shared->waitedOn, INFINITE);
        }
    };
    {
        SCOPED_TRACE("an event with a second handle");
        HANDLE first = CreateEventA(nullptr, FALSE, FALSE, "platform-test-closed-while-waited");
        HANDLE second = CreateEventA(nullptr, FALSE, FALSE, "platform-test-closed-while-waited");
        ASSERT_NE(second, nullptr);
        Shared shared{first, nullptr};
        HANDLE thread = CreateThread(nullptr, 0, Shared::Wait, &shared, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        BlockedIn(shared.waiter);
        EXPECT_TRUE(CloseHandle(first));
        EXPECT_TRUE(SetEvent(second));
        ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeThread(thread, &code);
        EXPECT_EQ(code, WAIT_OBJECT_0);
        CloseHandle(thread);
        CloseHandle(second);
    }
    {
        SCOPED_TRACE("a thread whose handle the waiter's was");
        Shared shared{nullptr, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        shared.waitedOn = CreateThread(
            nullptr, 0, [](LPVOID go) -> DWORD { return WaitForSingleObject(go, INFINITE); }, shared.go, 0, nullptr);
        ASSERT_NE(shared.waitedOn, nullptr);
        HANDLE waiter = CreateThread(nullptr, 0, Shared::Wait, &shared, 0, nullptr);
        ASSERT_NE(waiter, nullptr);
        BlockedIn(shared.waiter);
        EXPECT_TRUE(CloseHandle(shared.waitedOn));
        SetEvent(shared.go);
        ASSERT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeThread(waiter, &code);
        EXPECT_EQ(code, WAIT_OBJECT_0);
        CloseHandle(waiter);
        CloseHandle(shared.go);
    }
}

TEST(Handles, ValuesAreMultiplesOfFourAndClosedOrForeignHandlesFail) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_NE(event, INVALID_HANDLE_VALUE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(event) % 4, 0u);
    HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetLastError(kSentinel);
    EXPECT_TRUE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), kSentinel);
    HGLOBAL memory = GlobalAlloc(GHND, 16);

    const HANDLE bad[] = {closed,
                          nullptr,
                          reinterpret_cast<HANDLE>(0x1235),
                          reinterpret_cast<HANDLE>(0x7ffffff0),
                          memory,
#ifndef _WIN32  // on Windows the pseudo-handle of the current process
                          INVALID_HANDLE_VALUE
#endif
    };
    for (HANDLE h : bad) {
        SCOPED_TRACE(testing::Message() << "handle " << h);
        DWORD code = 0;
        SetLastError(kSentinel);
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(kSentinel);
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(kSentinel);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(kSentinel);
        EXPECT_FALSE(GetExitCodeThread(h, &code));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(kSentinel);
        EXPECT_FALSE(SetThreadPriority(h, THREAD_PRIORITY_NORMAL));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(kSentinel);
        EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_ERROR_RETURN);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(kSentinel);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(GlobalFree(memory), nullptr);  // CloseHandle did not take the memory handle
    CloseHandle(event);
}

}  // namespace
