// WaitForSingleObject and WaitForMultipleObjects over every waitable object, and
// the pieces they are made of: priority-inheriting locks, waiter lists and the
// futex a waiting thread sleeps on.
//
// A wait takes the locks of just the objects it names (in address order, so two
// waits never deadlock), looks at them, and applies the side effects (auto-reset,
// mutex ownership) before it lets go: two waiters can never both take one SetEvent,
// wait-any takes the lowest signalled index and wait-all takes all at one instant.
// Otherwise it links one block of its thread's record into each object's waiter
// list, arms the record's futex word, lets go of the locks and sleeps on the word.
// Whoever makes an object signalled marks every linked record woken under that
// object's lock, and wakes the sleeping ones after letting go of it; a woken
// thread takes the locks again and looks again. The
// ordering that matters is carried by the object locks (pthread mutexes, which
// ThreadSanitizer follows); the futex word only decides whether to sleep.
#include "kernel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace mx {

void InitPiMutex(pthread_mutex_t* mutex, bool recursive) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    if (recursive) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const bool inherit = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0;
    if (pthread_mutex_init(mutex, &attr) != 0 && inherit) {
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
        pthread_mutex_init(mutex, &attr);
    }
    pthread_mutexattr_destroy(&attr);
}

PiLock::PiLock() { InitPiMutex(&m_mutex, false); }
PiLock::~PiLock() { pthread_mutex_destroy(&m_mutex); }

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is a plain 32-bit word");

uint32_t* FutexAddress(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

// Sleeps while `word` holds `expected`, until woken or `deadline` (CLOCK_MONOTONIC,
// null: none) passes. Any return means "look again".
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline) {
    syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, deadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeOne(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

}  // namespace

ThreadRecord::ThreadRecord() {
    for (WaitBlock& block : blocks) block.thread = this;
}

namespace {

// Records of ended threads, waiting for a new thread. Made once and never
// destroyed, so a record outlives every late wake of its word.
struct RecordPool {
    std::mutex lock;
    std::vector<ThreadRecord*> spare;
};

RecordPool& Pool() {
    static RecordPool* const pool = new RecordPool;
    return *pool;
}

}  // namespace

void RecordRecycler::operator()(ThreadRecord* record) const {
    // Its thread ended: no block is linked, no mutex owned (abandoned before).
    record->word.store(ThreadRecord::kArmed, std::memory_order_relaxed);
    record->owned = nullptr;
    RecordPool& pool = Pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.spare.push_back(record);
}

RecordPtr MakeRecord() {
    RecordPool& pool = Pool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        if (!pool.spare.empty()) {
            ThreadRecord* record = pool.spare.back();
            pool.spare.pop_back();
            return RecordPtr(record);
        }
    }
    return RecordPtr(new ThreadRecord);
}

void PendingWakes::Add(ThreadRecord& record) {
    // A thread that has not gone to sleep yet sees kWoken before it does, so the
    // system call is needed only for one that sleeps.
    if (record.word.exchange(ThreadRecord::kWoken, std::memory_order_acq_rel) != ThreadRecord::kSleeping) return;
    if (m_count < kRoom) {
        m_sleepers[m_count++] = &record;
    } else {
        FutexWakeOne(record.word);
    }
}

PendingWakes::~PendingWakes() {
    for (size_t i = 0; i < m_count; ++i) FutexWakeOne(m_sleepers[i]->word);
}

void WaitableObject::WakeWaiters(PendingWakes& wakes) {
    for (WaitBlock* block = m_first; block; block = block->next) wakes.Add(*block->thread);
}

void WaitableObject::Link(WaitBlock& block) {
    block.next = nullptr;
    block.prev = m_last;
    if (m_last) {
        m_last->next = &block;
    } else {
        m_first = &block;
    }
    m_last = &block;
}

void WaitableObject::Unlink(WaitBlock& block) {
    if (block.prev) {
        block.prev->next = block.next;
    } else {
        m_first = block.next;
    }
    if (block.next) {
        block.next->prev = block.prev;
    } else {
        m_last = block.prev;
    }
    block.prev = block.next = nullptr;
}

namespace {

using Objects = std::array<std::shared_ptr<WaitableObject>, MAXIMUM_WAIT_OBJECTS>;

// The distinct objects of a wait in address order, the one order in which any
// thread holds several object locks.
class LockSet {
public:
    LockSet(const Objects& objects, DWORD count) {
        for (DWORD i = 0; i < count; ++i) m_order[i] = objects[i].get();
        std::sort(m_order.begin(), m_order.begin() + count, std::less<WaitableObject*>());
        m_count = static_cast<DWORD>(std::unique(m_order.begin(), m_order.begin() + count) - m_order.begin());
    }
    void Lock() {
        for (DWORD i = 0; i < m_count; ++i) m_order[i]->m_lock.lock();
    }
    void Unlock() {
        for (DWORD i = m_count; i > 0; --i) m_order[i - 1]->m_lock.unlock();
    }

private:
    std::array<WaitableObject*, MAXIMUM_WAIT_OBJECTS> m_order;
    DWORD m_count = 0;
};

// The index that satisfies the wait now, or -1. Wait-any: the lowest signalled
// index. Wait-all: 0 when every object is signalled.
int ReadyIndex(const Objects& objects, DWORD count, bool waitAll, DWORD threadId) {
    for (DWORD i = 0; i < count; ++i) {
        const bool signalled = objects[i]->IsSignalled(threadId);
        if (!waitAll && signalled) return static_cast<int>(i);
        if (waitAll && !signalled) return -1;
    }
    return waitAll ? 0 : -1;
}

timespec DeadlineAfter(DWORD milliseconds) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

bool Passed(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

DWORD Wait(const Objects& objects, DWORD count, bool waitAll, DWORD milliseconds) {
    const DWORD threadId = CurrentThreadId();
    ThreadRecord& self = CurrentRecord();
    const bool timed = milliseconds != INFINITE && milliseconds != 0;
    const timespec deadline = timed ? DeadlineAfter(milliseconds) : timespec{};
    LockSet locks(objects, count);
    bool linked = false;
    locks.Lock();
    for (;;) {
        const int ready = ReadyIndex(objects, count, waitAll, threadId);
        const bool giveUp = ready < 0 && (milliseconds == 0 || (timed && Passed(deadline)));
        if (ready >= 0 || giveUp) {
            if (linked)
                for (DWORD i = 0; i < count; ++i) objects[i]->Unlink(self.blocks[i]);
            bool abandoned = false;
            if (waitAll && ready >= 0) {
                for (DWORD i = 0; i < count; ++i) abandoned |= objects[i]->Consume(self, threadId);
            } else if (ready >= 0) {
                abandoned = objects[ready]->Consume(self, threadId);
            }
            locks.Unlock();
            if (giveUp) return WAIT_TIMEOUT;
            return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(ready);
        }
        if (!linked) {
            for (DWORD i = 0; i < count; ++i) objects[i]->Link(self.blocks[i]);
            linked = true;
        }
        // Armed while every lock is held: a change made after we let go finds us
        // linked and marks the word, so the sleep below cannot miss it.
        self.word.store(ThreadRecord::kArmed, std::memory_order_relaxed);
        locks.Unlock();
        uint32_t armed = ThreadRecord::kArmed;
        if (self.word.compare_exchange_strong(armed, ThreadRecord::kSleeping, std::memory_order_acq_rel))
            FutexWait(self.word, ThreadRecord::kSleeping, timed ? &deadline : nullptr);
        locks.Lock();
    }
}

bool HasDuplicates(const HANDLE* handles, DWORD count) {
    for (DWORD i = 0; i < count; ++i)
        for (DWORD j = i + 1; j < count; ++j)
            if (handles[i] == handles[j]) return true;
    return false;
}

}  // namespace
}  // namespace mx

// Windows: waits until the object is signalled or the time runs out.
DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

// Windows: waits for any (lowest signalled index wins, only it is consumed) or all
// of up to 64 objects; WAIT_FAILED with ERROR_INVALID_HANDLE for a bad handle.
// WAIT_ABANDONED_0 + index when the wait took a mutex whose owner ended without
// releasing it (for wait-all: WAIT_ABANDONED_0).
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles || (waitAll && mx::HasDuplicates(handles, count))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    mx::Objects objects;
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = mx::LookupWaitable(handles[i]);
        if (!objects[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    return mx::Wait(objects, count, waitAll != FALSE, milliseconds);
}
