#include "unit_choice.h"

#include <limits>

#include "latency_safety.h"

namespace session {

namespace {

// The unit's output read-ahead when none is given: what the driver counts for
// it in the output latency it reports, at the buffer size and rate the host
// will stream at, so that the measured round trip matches the reported one.
uint32_t ModelledReadAhead(const UnitChoice& c, int32_t bufferSize, double sampleRate) {
    const int64_t size = bufferSize != 0 ? bufferSize : c.preferred;
    const double rate = sampleRate != 0 ? sampleRate + 0.5 : static_cast<double>(c.rate);
    uint32_t s1 = 0, s2 = 0;
    if (size <= 0 || size > std::numeric_limits<int32_t>::max() || !(rate >= 1 && rate < 4e9) ||
        !ComputeLatencySafety(static_cast<uint32_t>(size), static_cast<uint32_t>(rate),
                              static_cast<int32_t>(c.bufferPosition), &s1, &s2))
        return 0;
    return s1;
}

}  // namespace

vu::UnitSet MakeUnits(const UnitChoice& c, int32_t bufferSize, double sampleRate) {
    vu::UnitSet set;
    if (!c.present) return set;
    vu::UnitConfig& u = set.units[c.slot - 1];
    u.present = true;
    u.inputs = static_cast<uint8_t>(c.inputs);
    u.outputs = static_cast<uint8_t>(c.outputs);
    u.sampleBytes = static_cast<uint32_t>(c.width);
    u.bufferSizes = BUFFER_SIZES_REQ{static_cast<int32_t>(c.minSize), static_cast<int32_t>(c.maxSize),
                                     static_cast<int32_t>(c.preferred), static_cast<int32_t>(c.granularity)};
    u.inputLatency = static_cast<int32_t>(c.inputLatency);
    u.outputLatency = static_cast<int32_t>(c.outputLatency);
    u.driverRate = u.unitRate = static_cast<uint32_t>(c.rate);
    // The unit offers its own rate beside the usual ones.
    bool listed = false;
    for (uint32_t i = 0; i < u.rateCount; ++i) listed = listed || u.rates[i] == u.unitRate;
    if (!listed && u.rateCount < vu::kMaxRates) u.rates[u.rateCount++] = u.unitRate;
    u.settings.nBufPos = static_cast<int32_t>(c.bufferPosition);
    u.source = vu::InputSource::Loopback;
    const int64_t delay = c.loopDelay >= 0 ? c.loopDelay : c.inputLatency + c.outputLatency;
    u.loopbackDelayFrames = static_cast<uint32_t>(delay < 0 ? 0 : delay);
    u.readAheadFrames = c.readAhead >= 0 ? static_cast<uint32_t>(c.readAhead)
                                         : ModelledReadAhead(c, bufferSize, sampleRate);
    u.clock = c.clock;
    return set;
}

}  // namespace session
