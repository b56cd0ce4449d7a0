// CSamplePosition: resetting, advancing and reading the sample position, and
// counting laps of the ring into it.
#include "sample_position.h"

#include "cs_lock.h"
#include "device/ring.h"

namespace {

// A position answer's time may lie this far past the driver's own clock
// (both count whole milliseconds); later ones are not believed.
constexpr int32_t kUnitClockAheadMs = 2;
// How far the time of a lap may stray from a whole number of rings: the unit's
// whole milliseconds and a kernel driver that stamps its periods somewhat late,
// and never more than a quarter ring. docs/position-laps.md says why a gap far
// from whole rings is taken for a unit that paused, not for a lap.
constexpr uint64_t kLapSlackPeriods = 2;
constexpr uint64_t kLapSlackMs = 2;
constexpr uint64_t kLapSlackMax = device::kRingPeriods / 4;

}  // namespace

void CSamplePosition::Reset(DWORD nowMs) {
    m_nBufIndex = 0;
    m_nSamples = 0;
    m_nDevMs = nowMs;
    m_nDevPeriod = 0;
    m_bLapBase = false;
    m_bLapsOff = false;
    m_nLapMs = nowMs;
    m_nLapPeriod = 0;
    m_nLapStampNs = 0;
    LARGE_INTEGER perSecond;
    m_nTicksPerSecond = QueryPerformanceFrequency(&perSecond) ? perSecond.QuadPart : 0;
    CCsLock pos(m_pPosLock);
    m_samplePos = 0;
    m_timeStamp = uint64_t{nowMs} * 1000000u;
}

// The ring's period indexes count modulo 64, so a unit that completed 64
// periods or more while the streaming thread was held back (a machine stall, a
// host whose bufferSwitch overran) shows only the remainder, and the position
// would stay whole rings behind the unit's for good. The answer's time tells
// the laps apart: the unit's time since the previous answer, in periods,
// against the periods its index moved by. Each lap goes into the sample
// position, and its duration into the time stamp, as periods the host missed;
// the periods still in the ring are then the newest. docs/position-laps.md
// draws it.
//
// Only what both clocks agree on counts: the unit's milliseconds may come in
// coarse steps, so this driver's own fine clock must also have seen the
// periods go by. The kernel driver is not trusted: an answer whose time lies
// before the previous believed one or past the driver's own clock counts
// nothing and forgets the base, so that periods processed meanwhile are never
// counted again as a lap; the next believed answer only sets a new base, as
// the first one after a start does.
//
// What cannot be told apart: a unit that paused for about a whole ring while
// its time ran on reads as a lap, as does a thread the machine held back in its
// wait. A pause that is not close to whole rings is taken for a pause. Laps
// are measured with the stream's rate: a unit that runs at another rate
// without a word reads as laps too; once it asks for a reset, none are counted
// until the next start.
void CSamplePosition::TakeAnswer(DWORD devMs, DWORD devPeriod, uint32_t rate, int32_t frames, bool started) {
    m_nDevMs = devMs;
    m_nDevPeriod = devPeriod;
    if (devPeriod >= device::kRingPeriods || m_bLapsOff) return;
    const DWORD now = timeGetTime();
    LARGE_INTEGER ticks;
    if (!QueryPerformanceCounter(&ticks)) ticks.QuadPart = m_nLapTicks;
    const int32_t since = static_cast<int32_t>(devMs - m_nLapMs);
    if (static_cast<int32_t>(devMs - now) > kUnitClockAheadMs || since < 0) {
        m_bLapBase = false;
        return;
    }
    const bool measured = m_bLapBase;
    const uint64_t counted = (devPeriod + device::kRingPeriods - m_nLapPeriod) % device::kRingPeriods;
    const int64_t ownTicks = ticks.QuadPart - m_nLapTicks;
    m_bLapBase = true;
    m_nLapMs = devMs;
    m_nLapPeriod = devPeriod;
    m_nLapTicks = ticks.QuadPart;
    if (!measured || !started || rate == 0 || frames <= 0 || ownTicks <= 0 || m_nTicksPerSecond <= 0) return;
    const uint64_t perFrames = static_cast<uint64_t>(frames);
    const uint64_t unitTimed = static_cast<uint64_t>(since) * rate / (perFrames * 1000u);
    const uint64_t perSecond = static_cast<uint64_t>(m_nTicksPerSecond);
    const uint64_t own = static_cast<uint64_t>(ownTicks);
    const uint64_t ownTimed = ((own / perSecond) * rate + (own % perSecond) * rate / perSecond) / perFrames;
    const uint64_t timed = unitTimed < ownTimed ? unitTimed : ownTimed;
    if (timed <= counted) return;
    const uint64_t unseen = timed - counted;
    const uint64_t laps = (unseen + device::kRingPeriods / 2) / device::kRingPeriods;
    if (laps == 0) return;
    const uint64_t whole = laps * device::kRingPeriods;
    const uint64_t stray = unseen > whole ? unseen - whole : whole - unseen;
    uint64_t slack = kLapSlackPeriods + (kLapSlackMs * rate + perFrames * 1000u - 1) / (perFrames * 1000u);
    if (slack > kLapSlackMax) slack = kLapSlackMax;
    if (stray > slack) return;
    m_nSamples += whole * perFrames;
    m_nLapStampNs += whole * perFrames * 1000000000u / rate;
}

uint32_t CSamplePosition::Advance(uint64_t frames, uint32_t userPeriod, uint32_t rate) {
    m_nSamples += frames;
    const uint64_t limit = static_cast<uint64_t>(m_nDevMs) * 1000000u;
    {
        CCsLock pos(m_pPosLock);
        // The position counts the period being processed.
        m_samplePos = m_nSamples;
        // Hosts pair the position with the time stamp and expect both to move
        // forward; a kernel driver whose position answer reports an earlier
        // time than before must not move the stamp back.
        const uint64_t previous = m_timeStamp;
        if (userPeriod < m_nDevPeriod && rate != 0) {
            // Behind the unit: one buffer's duration per period, and the laps
            // counted into the position since the previous period, but never
            // past the time the unit completed its latest period.
            m_timeStamp += frames * 1000000000u / rate + m_nLapStampNs;
            if (m_timeStamp > limit) m_timeStamp = limit;
        } else {
            m_timeStamp = limit;
        }
        if (m_timeStamp < previous) m_timeStamp = previous;
        m_nLapStampNs = 0;
    }
    return m_nBufIndex != 0 ? 1u : 0u;
}

void CSamplePosition::Read(uint64_t* position, uint64_t* stamp) const {
    // Taken as a pair: the streaming thread updates both under this lock.
    CCsLock pos(m_pPosLock);
    *position = m_samplePos;
    *stamp = m_timeStamp;
}
