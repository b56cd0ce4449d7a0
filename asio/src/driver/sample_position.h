// The sample position and time stamp a host reads, and everything the
// streaming thread keeps to move them: the unit's latest position answer, the
// lap base (docs/position-laps.md) and the half of the host buffers in turn.
//
// One owner for all of it: the start resets it, each period advances it, the
// host reads it, and nothing else touches it. Two locks guard it, both the
// driver object's: the stream lock (held by the caller of every operation but
// Read) the streaming thread's working fields, the position lock the pair the
// host reads. Read takes only the position lock, so a host's query never waits
// behind a bufferSwitch (the stream lock is held across it). Nothing here
// allocates or waits beyond the position lock.
#pragma once

#include <cstdint>

#include "win32.h"

class CSamplePosition {
public:
    // The driver object's position lock.
    void SetPositionLock(CRITICAL_SECTION* posLock) { m_pPosLock = posLock; }

    // Stream lock held. A start at `nowMs` (the driver's clock): position 0,
    // stamped now, the first half next, no lap base yet.
    void Reset(DWORD nowMs);

    // Stream lock held. The unit's position answer of a pass over the ready
    // periods: its time and period index are kept, and the whole rings' worth of
    // periods it completed unseen since the previous believed answer are
    // counted into the position (with their duration for the stamp), when the
    // stream runs at `rate` with `frames` per period.
    void TakeAnswer(DWORD devMs, DWORD devPeriod, uint32_t rate, int32_t frames, bool started);
    // Stream lock held. The unit asked for a reset: its periods may no longer
    // last what the stream's rate says (its rate changed, another opener took
    // it), so until the next start no answer's time counts laps.
    void StopCountingLaps() {
        m_bLapsOff = true;
        m_bLapBase = false;
    }
    // The period index of the latest answer.
    uint32_t DevPeriod() const { return m_nDevPeriod; }

    // Stream lock held. One period of `frames` frames is processed: the
    // position counts it and the stamp moves with it (`userPeriod` is the main
    // ring's usrPeriod, `rate` the stream's). Returns the half of the host
    // buffers it goes through.
    uint32_t Advance(uint64_t frames, uint32_t userPeriod, uint32_t rate);
    // Stream lock held. The period through `half` is done: the next one goes
    // through the other half.
    void EndPeriod(uint32_t half) { m_nBufIndex = half == 0 ? 1 : 0; }

    // Any thread, holding no lock of the driver object: the position and its
    // stamp (nanoseconds) as a pair.
    void Read(uint64_t* position, uint64_t* stamp) const;

private:
    // Tests set a stamp or a lap base a unit could not produce on cue.
    friend class CSamplePositionTestSeam;

    CRITICAL_SECTION* m_pPosLock = nullptr;
    uint64_t m_nSamples = 0;    // stream lock
    uint64_t m_samplePos = 0;   // position lock
    uint32_t m_nDevMs = 0;      // stream lock
    uint64_t m_timeStamp = 0;   // position lock, nanoseconds
    uint32_t m_nDevPeriod = 0;  // stream lock
    // The latest position answer whose time was believed, which the next is
    // measured against for laps of the ring (none yet after a start), and when
    // this driver had it, in performance-counter ticks. Stream lock.
    bool m_bLapBase = false;
    bool m_bLapsOff = false;  // stream lock
    uint32_t m_nLapMs = 0;
    uint32_t m_nLapPeriod = 0;
    int64_t m_nLapTicks = 0;
    int64_t m_nTicksPerSecond = 0;
    // The duration of the laps counted into m_nSamples that the time stamp has
    // not yet taken: both move together when the next period is processed.
    uint64_t m_nLapStampNs = 0;  // stream lock
    int32_t m_nBufIndex = 0;     // stream lock
};
