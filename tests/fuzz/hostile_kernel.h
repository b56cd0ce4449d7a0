// A hostile kernel driver for the fuzzer: the virtual unit behind the device
// port, wrapped so that any request can fail or lie, a pending mapping can be
// answered without ever being completed, a release can be accepted and never
// completed, and the ring header can be scribbled on while the process uses it.
//
// Several fuzzing worlds share the process and therefore the one device port.
// Each world has a virtual unit of its own; a handle belongs to the world of the
// thread that opened it (SetThreadWorld), and every later request on it goes to
// that world's unit, whichever thread sends it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "device_port.h"
#include "virtual_unit/virtual_unit.h"

namespace fz {

// Which world, and which driver object of it, the calling thread acts for.
void SetThreadWorld(int world, const void* object);
int ThreadWorld();

enum class RuleMode : uint8_t {
    Fail,            // the request fails with `error` before reaching the unit
    Lie,             // the request runs; on success two answer words are overwritten
    FakePending,     // IOCTL_MAP_BUFFER: pending, but the unit never sees it (completed only on close/unplug)
    SwallowRelease,  // IOCTL_RELEASE_BUFFER: answered TRUE, the mapping stays pending until close/unplug
};

// Open failures are planned with this pseudo code.
inline constexpr uint32_t kOpenCode = 0xFFFF0001u;
// A rule with this code matches every request.
inline constexpr uint32_t kAnyCode = 0;

struct Rule {
    uint32_t code = kAnyCode;
    RuleMode mode = RuleMode::Fail;
    uint32_t skip = 0;       // matching requests let through first
    uint32_t remaining = 1;  // requests affected
    DWORD error = ERROR_GEN_FAILURE;
    uint32_t offset[2] = {4, 0xFFFFFFFFu};  // Lie: byte offsets of u32 words (0xFFFFFFFF: unused)
    uint32_t value[2] = {0, 0};
};

class HostileKernel final : public IKernelDriverModel {
public:
    static constexpr int kMaxWorlds = 8;

    // Registers a world's unit; answers the world's number. Reset forgets every
    // world (between runs, once no handle is open any more).
    int AddWorld(vu::VirtualUnit* unit);
    void Reset();

    HANDLE Open(LPCWSTR path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override;
    BOOL Control(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                 LPDWORD bytesReturned, LPOVERLAPPED overlapped) override;
    BOOL Close(HANDLE device) override;

    // --- the world's hostility ---
    void AddRule(int world, const Rule& rule);
    void ClearRules(int world);
    // How many requests (of `code`, or of any code for kAnyCode) a rule has hit in
    // this world so far; tells a check whether an answer could be a lie.
    uint64_t RuleHits(int world, uint32_t code) const;
    bool Unplug(int world, int unit);
    bool Plug(int world, int unit);
    // The unit ends its stream on its own (devState = 1).
    bool EndStream(int world, int unit);
    // The unit's rate was changed behind the driver's back (a new
    // configuration): handles opened before it stream at a rate their driver
    // was not told until it asks the unit for its stream rate again.
    void RateChanged(int world, int unit);
    // Handles still open in a world.
    size_t OpenHandles(int world) const;
    // Writes `value` into the header word at `offset` (a multiple of 4 below 104)
    // of one live mapping of the world, chosen by `pick`; false when none is live.
    bool Scribble(int world, uint32_t pick, uint32_t offset, uint32_t value);
    // Completes periods of the world's unit and counts them for the handle whose
    // main start runs the stream.
    uint32_t Step(int world, int unit, uint32_t periods);

    // --- what the checks need to know about one driver object ---
    struct ObjectView {
        bool known = false;        // a handle of the object is open
        int unit = 0;              // unit of its persistent handle
        bool streaming = false;    // its handle runs the unit's stream
        bool stopFaulted = false;  // a stop request of it was failed by a rule
        bool endClaimed = false;   // its ring header was made to say the stream ended, and no stop reset it
        bool honestStream = true;  // since it was mapped: no scribble on its ring header, no stop of the unit failed,
                                   // no rate the driver was not told
        uint64_t periods = 0;      // periods completed for its handle since that start
    };
    ObjectView View(const void* object) const;

private:
    struct Entry {
        int world = 0;
        int unit = 0;
        const void* object = nullptr;
        bool mapped = false;     // a mapping is pending (real or fake)
        bool fake = false;       // the unit never saw the mapping
        HANDLE event = nullptr;  // the mapping's OVERLAPPED event
        uint8_t* ring = nullptr;
        DWORD ringSize = 0;
        bool started = false;  // main start succeeded, not yet ended
        bool stopFaulted = false;
        bool endClaimed = false;  // devState scribbled to say the stream ended, no stop since
        bool honest = true;
        bool rateStale = false;  // the unit's rate changed since the driver last asked for it
        uint64_t periods = 0;
    };
    struct World {
        vu::VirtualUnit* unit = nullptr;
        std::vector<Rule> rules;
        std::map<uint32_t, uint64_t> hits;  // by code; kAnyCode counts all
    };

    // Under m_lock: the rule that takes this request, if any.
    bool TakeRule(World& world, uint32_t code, Rule* rule);
    void EndStreamOf(int world, int unit);
    void CompleteFakes(int world, int unit, HANDLE only);

    mutable std::recursive_mutex m_lock;
    World m_worlds[kMaxWorlds];
    int m_worldCount = 0;
    std::map<HANDLE, Entry> m_handles;
};

}  // namespace fz
