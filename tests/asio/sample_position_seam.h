// Stands in for what a unit cannot produce on cue: a stamp or a lap base set
// before a period, and the frame count the position has taken so far.
#pragma once

#include <cstdint>

#include "cs_lock.h"
#include "sample_position.h"

class CSamplePositionTestSeam {
public:
    // The caller holds the driver object's stream lock.
    static uint64_t Samples(const CSamplePosition& position) { return position.m_nSamples; }
    static void SetLapBaseMs(CSamplePosition& position, uint32_t ms) { position.m_nLapMs = ms; }

    // These take the position lock themselves, as the streaming thread does.
    static void SetTimeStamp(CSamplePosition& position, uint64_t stamp) {
        CCsLock lock(position.m_pPosLock);
        position.m_timeStamp = stamp;
    }
    static void SetPair(CSamplePosition& position, uint64_t samplePos, uint64_t stamp) {
        CCsLock lock(position.m_pPosLock);
        position.m_samplePos = samplePos;
        position.m_timeStamp = stamp;
    }
};
