#include "hostile_kernel.h"

#include <cstddef>
#include <cstring>

#include "device/ioctl.h"
#include "device/records.h"

namespace fz {

namespace {

thread_local int t_world = 0;
thread_local const void* t_object = nullptr;

// Unit number of a device path \\.\Mxkd441000<n>, 0 for anything else.
int UnitOfPath(LPCWSTR path) {
    if (path == nullptr) return 0;
    size_t length = 0;
    while (path[length] != 0) ++length;
    if (length == 0) return 0;
    const wchar_t last = path[length - 1];
    return last >= L'1' && last <= L'8' ? static_cast<int>(last - L'0') : 0;
}

}  // namespace

void SetThreadWorld(int world, const void* object) {
    t_world = world;
    t_object = object;
}

int ThreadWorld() { return t_world; }

int HostileKernel::AddWorld(vu::VirtualUnit* unit) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_worldCount >= kMaxWorlds) return -1;
    m_worlds[m_worldCount].unit = unit;
    return m_worldCount++;
}

void HostileKernel::Reset() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (World& world : m_worlds) world = World();
    m_worldCount = 0;
    m_handles.clear();
}

bool HostileKernel::EndStream(int world, int unit) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    EndStreamOf(world, unit);
    return m_worlds[world].unit->EndStream(unit);
}

void HostileKernel::RateChanged(int world, int unit) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The driver counts laps of its ring from the answers' time at the rate it
    // streams at: periods of another length may read as laps it cannot tell
    // from a held-back thread, so the position is no longer checked against
    // the unit's count.
    for (auto& [handle, entry] : m_handles)
        if (entry.world == world && entry.unit == unit) {
            entry.rateStale = true;
            entry.honest = false;
        }
}

size_t HostileKernel::OpenHandles(int world) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    size_t count = 0;
    for (const auto& [handle, entry] : m_handles)
        if (entry.world == world) ++count;
    return count;
}

bool HostileKernel::TakeRule(World& world, uint32_t code, Rule* rule) {
    for (size_t i = 0; i < world.rules.size(); ++i) {
        Rule& r = world.rules[i];
        if (r.code != kAnyCode && r.code != code) continue;
        if (r.code == kAnyCode && code == kOpenCode) continue;
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        *rule = r;
        if (--r.remaining == 0) world.rules.erase(world.rules.begin() + static_cast<long>(i));
        ++world.hits[code];
        ++world.hits[kAnyCode];
        return true;
    }
    return false;
}

HANDLE HostileKernel::Open(LPCWSTR path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int w = t_world >= 0 && t_world < m_worldCount ? t_world : 0;
    World& world = m_worlds[w];
    if (world.unit == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Rule rule;
    if (TakeRule(world, kOpenCode, &rule)) {
        SetLastError(rule.error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = world.unit->Open(path, access, shareMode, creation, flags);
    if (handle != INVALID_HANDLE_VALUE) {
        Entry entry;
        entry.world = w;
        entry.unit = UnitOfPath(path);
        entry.object = t_object;
        m_handles[handle] = entry;
    }
    return handle;
}

void HostileKernel::EndStreamOf(int world, int unit) {
    for (auto& [handle, entry] : m_handles)
        if (entry.world == world && entry.unit == unit) entry.started = false;
}

// Completes the fake mappings of a unit (or of one handle), as the system
// completes the requests still pending on a handle that goes away.
void HostileKernel::CompleteFakes(int world, int unit, HANDLE only) {
    for (auto& [handle, entry] : m_handles) {
        if (entry.world != world || entry.unit != unit) continue;
        if (only != nullptr && handle != only) continue;
        if (entry.mapped && entry.fake && entry.event != nullptr) SetEvent(entry.event);
        if (entry.mapped) {
            entry.mapped = false;
            entry.fake = false;
            entry.ring = nullptr;
        }
    }
}

BOOL HostileKernel::Control(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                            LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_handles.find(device);
    if (it == m_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Entry& entry = it->second;
    World& world = m_worlds[entry.world];
    vu::VirtualUnit& unit = *world.unit;

    Rule rule;
    const bool ruled = TakeRule(world, code, &rule);
    if (ruled && rule.mode == RuleMode::Fail) {
        if (code == IOCTL_STOP_STREAM) {
            // The unit goes on streaming with its own period count, which the
            // next start does not reset: its periods no longer count from there.
            entry.stopFaulted = true;
            for (auto& [other, e] : m_handles)
                if (e.world == entry.world && e.unit == entry.unit) e.honest = false;
        }
        SetLastError(rule.error);
        return FALSE;
    }

    if (code == IOCTL_MAP_BUFFER) {
        const bool fake = ruled && rule.mode == RuleMode::FakePending;
        if (entry.mapped) {
            SetLastError(vu::kErrorBusy);
            return FALSE;
        }
        BOOL result = FALSE;
        DWORD error = ERROR_IO_PENDING;
        if (!fake) {
            result = unit.Control(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, overlapped);
            error = GetLastError();
        } else if (overlapped == nullptr || overlapped->hEvent == nullptr || outBuffer == nullptr ||
                   outSize < sizeof(RING_HEADER)) {
            error = ERROR_INVALID_PARAMETER;
        }
        if (!result && error == ERROR_IO_PENDING) {
            entry.honest = !entry.rateStale;
            entry.mapped = true;
            entry.fake = fake;
            entry.event = overlapped->hEvent;
            entry.ring = static_cast<uint8_t*>(outBuffer);
            entry.ringSize = outSize;
        }
        SetLastError(error);
        return result;
    }

    if (code == IOCTL_RELEASE_BUFFER && entry.mapped) {
        if (ruled && rule.mode == RuleMode::SwallowRelease) {
            // Accepted, never completed: only closing the handle ends it.
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        if (entry.fake) {
            CompleteFakes(entry.world, entry.unit, device);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        // From here the unit lets the ring go; no scribble may touch it again.
        entry.mapped = false;
        entry.ring = nullptr;
        entry.endClaimed = false;
        if (entry.started) entry.started = false;
    }

    const BOOL result = unit.Control(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, overlapped);
    const DWORD error = GetLastError();
    if (result) {
        if (code == IOCTL_START_STREAM && inBuffer != nullptr && inSize >= sizeof(START_STREAM_REQ)) {
            START_STREAM_REQ request;
            std::memcpy(&request, inBuffer, sizeof request);
            if (request.bMain != 0) {
                EndStreamOf(entry.world, entry.unit);
                entry.started = true;
                entry.periods = 0;
                entry.stopFaulted = false;
            }
        } else if (code == IOCTL_STOP_STREAM) {
            EndStreamOf(entry.world, entry.unit);
            entry.endClaimed = false;
        } else if (code == IOCTL_GET_STREAM_RATE) {
            entry.rateStale = false;  // honest again from its next mapping
        }
        if (ruled && rule.mode == RuleMode::Lie && outBuffer != nullptr) {
            // The driver counts laps of its ring from the position answer's
            // time: a unit that lies about it may move the position ahead.
            if (code == IOCTL_GET_POSITION)
                for (auto& [other, e] : m_handles)
                    if (e.world == entry.world && e.unit == entry.unit) e.honest = false;
            for (int i = 0; i < 2; ++i) {
                if (rule.offset[i] == 0xFFFFFFFFu || rule.offset[i] + 4 > outSize) continue;
                std::memcpy(static_cast<uint8_t*>(outBuffer) + rule.offset[i], &rule.value[i], 4);
            }
        }
    }
    SetLastError(error);
    return result;
}

BOOL HostileKernel::Close(HANDLE device) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_handles.find(device);
    if (it == m_handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const int w = it->second.world;
    if (it->second.started) EndStreamOf(w, it->second.unit);
    const bool fake = it->second.mapped && it->second.fake;
    HANDLE event = it->second.event;
    it->second.mapped = false;
    it->second.ring = nullptr;
    m_handles.erase(it);
    // Closing ends what is pending on the handle: the unit completes its own
    // mapping, and the fake one is completed here.
    const BOOL result = m_worlds[w].unit->Close(device);
    if (fake && event != nullptr) SetEvent(event);
    return result;
}

void HostileKernel::AddRule(int world, const Rule& rule) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (rule.remaining > 0) m_worlds[world].rules.push_back(rule);
}

void HostileKernel::ClearRules(int world) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_worlds[world].rules.clear();
}

uint64_t HostileKernel::RuleHits(int world, uint32_t code) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = m_worlds[world].hits.find(code);
    return it == m_worlds[world].hits.end() ? 0 : it->second;
}

bool HostileKernel::Unplug(int world, int unit) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    EndStreamOf(world, unit);
    // The unit completes its own mappings; the ring memory may be freed as soon
    // as it has, so nothing scribbles on it from here.
    for (auto& [handle, entry] : m_handles)
        if (entry.world == world && entry.unit == unit && !entry.fake) {
            entry.mapped = false;
            entry.ring = nullptr;
        }
    const bool done = m_worlds[world].unit->Unplug(unit);
    CompleteFakes(world, unit, nullptr);
    return done;
}

bool HostileKernel::Plug(int world, int unit) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_worlds[world].unit->Plug(unit);
}

bool HostileKernel::Scribble(int world, uint32_t pick, uint32_t offset, uint32_t value) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::vector<Entry*> live;
    for (auto& [handle, entry] : m_handles)
        if (entry.world == world && entry.mapped && entry.ring != nullptr) live.push_back(&entry);
    if (live.empty() || offset + 4 > sizeof(RING_HEADER)) return false;
    Entry& entry = *live[pick % live.size()];
    // Whole aligned words, as the kernel driver writes them.
    uint32_t* word = reinterpret_cast<uint32_t*>(entry.ring + (offset & ~3u));
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
    entry.honest = false;
    // devState: the kernel driver says the stream ended, which is also how a
    // takeover by another opener looks; the driver then stops nothing until
    // it has reset the header with a stop of its own.
    if ((offset & ~3u) == offsetof(RING_HEADER, devState) && value != 0) entry.endClaimed = true;
    return true;
}

uint32_t HostileKernel::Step(int world, int unit, uint32_t periods) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const uint32_t done = m_worlds[world].unit->Step(unit, periods);
    for (auto& [handle, entry] : m_handles)
        if (entry.world == world && entry.unit == unit && entry.started) entry.periods += done;
    return done;
}

HostileKernel::ObjectView HostileKernel::View(const void* object) const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ObjectView view;
    for (const auto& [handle, entry] : m_handles) {
        if (entry.object != object) continue;
        // The persistent handle is the one that maps, starts or outlives the
        // opening; short-lived handles are closed again at once.
        if (!view.known || entry.started || entry.mapped) {
            view.known = true;
            view.unit = entry.unit;
            view.streaming = entry.started;
            view.stopFaulted = entry.stopFaulted;
            view.endClaimed = entry.endClaimed;
            view.honestStream = entry.honest;
            view.periods = entry.periods;
        }
    }
    return view;
}

}  // namespace fz
