// The process-wide handle table and the namespace of named objects.
//
// A lookup (every wait, SetEvent and handle-taking call) takes only the lock of the
// handle's own slot, long enough to copy a reference, so it never waits behind a
// thread that creates or closes other handles. The table's own lock orders only
// inserting and removing. Slots come in chunks that are made as the table grows
// and never freed, so a lookup finds its slot without that lock.
#include "kernel.h"
#include "win32_linux.h"

#include <deque>
#include <map>

namespace mx {
namespace {

constexpr size_t kChunkSlots = 1024;
constexpr size_t kMaxHandles = size_t{1} << 20;
constexpr size_t kChunks = kMaxHandles / kChunkSlots;

struct Slot {
    PiLock lock;
    std::shared_ptr<Object> object;  // guarded by lock
};

// Process-wide state lives until the process ends (never destroyed), so detached
// threads still running at exit never see it torn down.
struct HandleTable {
    PiLock lock;                           // orders inserts and removals
    std::atomic<Slot*> chunks[kChunks]{};  // made under lock, published with release, never freed
    size_t used = 0;                       // slots ever handed out (guarded by lock)
    size_t open = 0;                       // handles open now (guarded by lock)
    std::deque<size_t> freeSlots;          // reused oldest first, so a stale handle stays invalid for a while
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

HANDLE HandleFromIndex(size_t index) { return reinterpret_cast<HANDLE>((index + 1) * 4); }

// The slot index of a handle value, or kMaxHandles when it cannot be one of ours.
size_t IndexFromHandle(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value % 4 != 0 || value / 4 > kMaxHandles) return kMaxHandles;
    return value / 4 - 1;
}

// The slot of `index` if its chunk exists; null otherwise.
Slot* FindSlot(size_t index) {
    if (index >= kMaxHandles) return nullptr;
    Slot* chunk = Table().chunks[index / kChunkSlots].load(std::memory_order_acquire);
    return chunk ? &chunk[index % kChunkSlots] : nullptr;
}

std::shared_ptr<Object> CopyFromSlot(HANDLE handle) {
    Slot* slot = FindSlot(IndexFromHandle(handle));
    if (!slot) return nullptr;
    std::lock_guard<PiLock> guard(slot->lock);
    return slot->object;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<Object> object) {
    HandleTable& table = Table();
    std::lock_guard<PiLock> guard(table.lock);
    size_t index;
    if (!table.freeSlots.empty() && (table.freeSlots.size() > 64 || table.used >= kMaxHandles)) {
        index = table.freeSlots.front();
        table.freeSlots.pop_front();
    } else if (table.used < kMaxHandles) {
        index = table.used;
        std::atomic<Slot*>& chunk = table.chunks[index / kChunkSlots];
        if (!chunk.load(std::memory_order_relaxed)) {
            Slot* made = new (std::nothrow) Slot[kChunkSlots];
            if (!made) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            chunk.store(made, std::memory_order_release);
        }
        ++table.used;
    } else {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Slot* slot = FindSlot(index);
    {
        std::lock_guard<PiLock> slotGuard(slot->lock);
        slot->object = std::move(object);
    }
    ++table.open;
    return HandleFromIndex(index);
}

std::shared_ptr<Object> LookupHandle(HANDLE handle, ObjectType type) {
    std::shared_ptr<Object> object = CopyFromSlot(handle);
    if (!object || object->Type() != type) return nullptr;
    return object;
}

std::shared_ptr<WaitableObject> LookupWaitable(HANDLE handle) {
    return std::dynamic_pointer_cast<WaitableObject>(CopyFromSlot(handle));
}

std::shared_ptr<Object> RemoveHandle(HANDLE handle, std::initializer_list<ObjectType> types) {
    HandleTable& table = Table();
    const size_t index = IndexFromHandle(handle);
    std::lock_guard<PiLock> guard(table.lock);
    Slot* slot = FindSlot(index);
    if (!slot) return nullptr;
    std::shared_ptr<Object> object;
    {
        std::lock_guard<PiLock> slotGuard(slot->lock);
        if (!slot->object) return nullptr;
        for (ObjectType type : types) {
            if (slot->object->Type() == type) {
                object = std::move(slot->object);
                slot->object.reset();
                break;
            }
        }
    }
    if (object) {
        table.freeSlots.push_back(index);
        --table.open;
    }
    return object;
}

namespace {
std::map<std::string, std::weak_ptr<Object>>& Names() {
    static auto* names = new std::map<std::string, std::weak_ptr<Object>>;
    return *names;
}
}  // namespace

std::mutex& NamespaceLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::shared_ptr<Object> FindNamed(const std::string& name) {
    auto found = Names().find(name);
    if (found == Names().end()) return nullptr;
    std::shared_ptr<Object> object = found->second.lock();
    if (!object) Names().erase(found);
    return object;
}

void AddNamed(const std::string& name, const std::shared_ptr<Object>& object) {
    std::erase_if(Names(), [](const auto& entry) { return entry.second.expired(); });
    Names()[name] = object;
}

}  // namespace mx

// Linux only: how many handles are open, for leak checks in tests.
DWORD MxOpenHandleCount(void) {
    auto& table = mx::Table();
    std::lock_guard<mx::PiLock> guard(table.lock);
    return static_cast<DWORD>(table.open);
}

// Windows: closes a kernel-object handle; the object goes when its last reference does.
BOOL WINAPI CloseHandle(HANDLE h) {
    std::shared_ptr<mx::Object> object =
        mx::RemoveHandle(h, {mx::ObjectType::Event, mx::ObjectType::Thread, mx::ObjectType::Mutex});
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
