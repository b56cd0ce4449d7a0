// The host's callbacks. The callback record carries no context, so each object
// gets the functions of a slot of its own; on entry they check what a host may
// rely on, and do the re-entrant call the walk armed them with, if any.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "asioapi/iasio.h"
#include "world.h"

namespace fz {

inline constexpr int kSlots = 64;
extern std::atomic<Obj*> g_slots[kSlots];
extern std::atomic<uint32_t> g_nextSlot;

// What a callback may do besides its own work (a bit each in --reentry).
enum Reentry : int {
    kReNone = 0,
    kReQueries,
    kReProbe,
    kReStop,
    kReStart,
    kReDispose,
    kReRelease,
    kReSetRate,
    kReCreate,
    kReCount
};
inline constexpr const char* kReentryNames[] = {"none",    "queries", "probe",   "stop",  "start",
                                                "dispose", "release", "setRate", "create"};

struct SlotCallbacks {
    void (*bufferSwitch)(ASIOLong, ASIOBool);
    void (*rateChanged)(ASIOSampleRate);
    ASIOLong (*message)(ASIOLong, ASIOLong, void*, double*);
    ASIOTime* (*timeInfo)(ASIOTime*, ASIOLong, ASIOBool);
};
extern const std::array<SlotCallbacks, kSlots> kSlotCallbacks;

// Objects whose slot was taken again; kept a while so that a late callback
// still finds its record.
extern std::mutex g_graveLock;
extern std::deque<std::unique_ptr<Obj>> g_grave;

}  // namespace fz
