// Internals shared by the Linux Win32 subset: kernel objects, the process-wide
// handle table, the per-object locks and per-thread wait records, and the
// conversion of host errors to Windows error codes.
//
// A time-critical thread must never wait behind an ordinary one that holds a lock
// every thread needs, and must not allocate once it streams. So there is no
// process-wide lock on a wait, a SetEvent or a handle lookup: every waitable object
// has its own short priority-inheriting lock, every handle-table slot has its own,
// and a waiting thread links nodes of its own wait record (made before its first
// wait) into the objects' waiter lists. See ../REALTIME.md.
#pragma once

#include "win32.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace mx {

// The one place where a host error (errno) becomes a GetLastError value.
DWORD ErrorFromErrno(int error);

// A short non-recursive lock whose holder inherits the priority of a higher
// priority thread that waits for it (a priority-inheriting futex underneath).
// Meets BasicLockable, so std::lock_guard takes it.
class PiLock {
public:
    PiLock();
    ~PiLock();
    PiLock(const PiLock&) = delete;
    PiLock& operator=(const PiLock&) = delete;
    void lock() { pthread_mutex_lock(&m_mutex); }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

// Initialises `mutex` priority-inheriting (and recursive when asked); falls back
// to the plain kind where the system refuses priority inheritance.
void InitPiMutex(pthread_mutex_t* mutex, bool recursive);

enum class ObjectType { Event, Thread, Mutex, Memory, RegistryKey };

// Anything a handle can name. Objects are reference-counted through shared_ptr:
// each handle holds one reference, and so does whatever else keeps the object
// alive (a running thread holds its own thread object, a wait holds what it waits on).
class Object {
public:
    explicit Object(ObjectType type) : m_type(type) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ObjectType Type() const { return m_type; }

private:
    const ObjectType m_type;
};

struct ThreadRecord;
class WaitableObject;

// One entry of an object's waiter list; a thread's record has one per wait slot,
// so registering a wait never allocates.
struct WaitBlock {
    WaitBlock* prev = nullptr;
    WaitBlock* next = nullptr;
    ThreadRecord* thread = nullptr;
};

// Links of a mutex into its owner's list of owned mutexes (for abandonment).
struct OwnedLink {
    OwnedLink* prev = nullptr;
    OwnedLink* next = nullptr;
    WaitableObject* object = nullptr;
};

// What a thread needs to wait, made once per thread: by CreateThread for its
// threads, at the first wait for any other thread. When the thread ends, the
// record goes back to a pool for a later thread instead of being freed, because a
// waker may still make a futex wake on its word after letting go of the lock under
// which it found the record linked (see PendingWakes); a late wake then meets, at
// worst, another waiting thread, which takes it for a reason to look again.
struct ThreadRecord {
    ThreadRecord();

    // The futex word: kArmed while the thread looks for a reason to sleep,
    // kSleeping while it sleeps (or is about to), kWoken once a waker came by.
    static constexpr uint32_t kArmed = 0, kWoken = 1, kSleeping = 2;
    std::atomic<uint32_t> word{kArmed};
    WaitBlock blocks[MAXIMUM_WAIT_OBJECTS];
    // Mutexes this thread owns. Only the thread itself changes the list (taking,
    // releasing, abandoning at its end), so it needs no lock of its own.
    OwnedLink* owned = nullptr;
};

// Gives a record back to the pool (the deleter of RecordPtr).
struct RecordRecycler {
    void operator()(ThreadRecord* record) const;
};
using RecordPtr = std::unique_ptr<ThreadRecord, RecordRecycler>;
// A record from the pool, or a new one when the pool is empty.
RecordPtr MakeRecord();

// The futex wakes a change owes to the threads it marked woken. They are made when
// this goes out of scope: declare it before the lock guard of the changed object,
// so that the wakes come after the lock is let go. Waking under the lock would let
// a woken thread of higher priority run at once, only to block on the lock its
// waker still holds and hand the processor back and forth twice more.
class PendingWakes {
public:
    PendingWakes() = default;
    ~PendingWakes();
    PendingWakes(const PendingWakes&) = delete;
    PendingWakes& operator=(const PendingWakes&) = delete;
    // Marks `record` woken; a record that sleeps is kept for the wake (woken at
    // once when there is no room left). Caller holds the lock of an object in
    // whose list the record is linked.
    void Add(ThreadRecord& record);

private:
    static constexpr size_t kRoom = 8;
    std::array<ThreadRecord*, kRoom> m_sleepers{};
    size_t m_count = 0;
};

// The calling thread's record; made (allocated) at its first use on a thread that
// CreateThread did not start.
ThreadRecord& CurrentRecord();
// Hands a record made by CreateThread to the new thread, at its start.
void AdoptRecord(RecordPtr record);
// Abandons the mutexes the calling thread still owns (it is ending).
void AbandonOwnedMutexes(ThreadRecord& record);

// An object a thread can wait on. Its state, in derived classes too, is guarded by
// m_lock, and so is its waiter list.
class WaitableObject : public Object {
public:
    using Object::Object;
    // Would a wait by `threadId` be satisfied now? Caller holds m_lock.
    virtual bool IsSignalled(DWORD threadId) const = 0;
    // Applies the side effect of a satisfied wait (auto-reset, mutex ownership);
    // true when that wait takes an abandoned mutex. Caller holds m_lock.
    virtual bool Consume(ThreadRecord& self, DWORD threadId) = 0;
    // Marks every thread waiting on this object woken, so that it looks again;
    // `wakes` wakes the sleeping ones once m_lock is let go. Caller holds m_lock.
    void WakeWaiters(PendingWakes& wakes);
    void Link(WaitBlock& block);    // caller holds m_lock
    void Unlink(WaitBlock& block);  // caller holds m_lock

    PiLock m_lock;

private:
    WaitBlock* m_first = nullptr;
    WaitBlock* m_last = nullptr;
};

// Handle table. Handle values are multiples of 4, never NULL or INVALID_HANDLE_VALUE.
// Insert returns NULL with ERROR_NOT_ENOUGH_MEMORY when the table is full. Lookups
// take only the lock of the handle's own slot.
HANDLE InsertHandle(std::shared_ptr<Object> object);
// The object behind `handle` if it is open and of `type`; null otherwise.
std::shared_ptr<Object> LookupHandle(HANDLE handle, ObjectType type);
// Any waitable object behind `handle`; null otherwise.
std::shared_ptr<WaitableObject> LookupWaitable(HANDLE handle);
// Removes `handle` if it names an object of one of the `types`; returns that object
// (its last reference may then be dropped by the caller, outside the table lock).
std::shared_ptr<Object> RemoveHandle(HANDLE handle, std::initializer_list<ObjectType> types);

template <class T>
std::shared_ptr<T> Lookup(HANDLE handle, ObjectType type) {
    return std::static_pointer_cast<T>(LookupHandle(handle, type));
}

// In-process namespace of named kernel objects (events and mutexes share it, as on
// Windows). Callers hold NamespaceLock() across a find and the following add.
std::mutex& NamespaceLock();
std::shared_ptr<Object> FindNamed(const std::string& name);
void AddNamed(const std::string& name, const std::shared_ptr<Object>& object);

// Text conversion between the W functions' wchar_t strings and the UTF-8 that
// the A functions and the host use.
std::string NarrowFromWide(const WCHAR* text, size_t units);
std::string NarrowFromWide(const WCHAR* text);  // zero-terminated
std::wstring WideFromNarrow(const char* text, size_t bytes);

// Current thread's process-unique id (GetCurrentThreadId).
DWORD CurrentThreadId();

}  // namespace mx
