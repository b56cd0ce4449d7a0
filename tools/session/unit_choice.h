// The virtual unit the session tool's unit options describe.
#pragma once

#include <cstdint>

#include "virtual_unit/unit_config.h"

namespace session {

// The virtual unit as the unit options describe it, before it becomes a unit
// set (which depends on the buffer size and rate the host streams at).
struct UnitChoice {
    int slot = 1;
    bool present = true;
    int64_t inputs = 2, outputs = 2, width = 4, rate = 48000;
    int64_t minSize = 64, maxSize = 2048, preferred = 256, granularity = 32;
    int64_t inputLatency = 32, outputLatency = 48;
    int64_t loopDelay = -1;  // -1: the two latency terms together
    int64_t readAhead = -1;  // -1: the driver's term for it at the buffer size and rate streamed
    int64_t bufferPosition = 5;
    vu::ClockMode clock = vu::ClockMode::RealTime;
};

// The unit set `c` describes, for a host streaming at `bufferSize` frames
// and `sampleRate` Hz (0: the unit's preferred size and its own rate).
vu::UnitSet MakeUnits(const UnitChoice& c, int32_t bufferSize, double sampleRate);

}  // namespace session
