// AsioOurs: sample rate, clock source and the latency safety margins, after the
// checks of their IASIO methods.
#include <cstring>

#include "asio_ours.h"
#include "latency_safety.h"

namespace {

// The rate a host means by `rate`: the nearest whole hertz. False for values no
// unit rate can be: not a number, past 32 bits (whose conversion to an integer
// would be undefined), and whatever rounds to 0 Hz or below, which is no rate
// even when a unit lists it.
bool NearestWholeRate(ASIOSampleRate rate, uint32_t* whole) {
    const double rounded = rate + 0.5;
    if (!(rounded >= 1.0 && rounded < 4294967296.0)) return false;
    *whole = static_cast<uint32_t>(rounded);
    return true;
}

}  // namespace

ASIOError AsioOurs::IsRateOk(ASIOSampleRate rate) {
    uint32_t whole;
    if (!NearestWholeRate(rate, &whole)) return ASE_NoClock;
    // The unit is asked first; only then does the tolerance count, so 44100.2 is
    // refused even by a unit that runs at 44100.
    if (!m_devAll.CheckFreq(whole)) return ASE_NoClock;
    const double exact = static_cast<double>(whole);
    return rate > exact - 0.1 && rate < exact + 0.1 ? ASE_OK : ASE_NoClock;
}

ASIOError AsioOurs::AnswerCanSampleRate(ASIOSampleRate sampleRate) { return IsRateOk(sampleRate); }

// No lock: the streaming thread holds m_csStream across the host's bufferSwitch,
// and a host may ask for the rate while its own bufferSwitch waits for it.
ASIOError AsioOurs::AnswerGetSampleRate(ASIOSampleRate* sampleRate) {
    // An idle unit may have been moved to another rate (by the settings
    // program); the host asking is told the rate it would stream at. Never
    // while this object streams (the rate is its own then), and never waiting:
    // a host call that holds m_csApi may be changing the rate itself. Inside
    // a bufferSwitch the units run, so no lock is tried under the stream lock.
    if (!m_devAll.IsRunning() && TryEnterCriticalSection(&m_csApi)) {
        if (!m_devAll.IsRunning()) FollowUnitRate();
        LeaveCriticalSection(&m_csApi);
    }
    *sampleRate = static_cast<ASIOSampleRate>(m_devAll.Rate());
    return ASE_OK;
}

// Runs under m_csApi (taken by setSampleRate); also answers the no-unit case.
ASIOError AsioOurs::AnswerSetSampleRate(ASIOSampleRate sampleRate) {
    ASIOError result = RecordOutcome(ASE_NoClock);
    if (!HasDevice()) {
        result = RecordOutcome(ASE_NotPresent);
    } else if (canSampleRate(sampleRate) != ASE_OK) {
        result = RecordOutcome(ASE_NoClock);
    } else {
        result = RecordOutcome(ASE_OK);
        uint32_t whole = 0;
        NearestWholeRate(sampleRate, &whole);  // canSampleRate accepted it, so it converts
        // The same rate may still need setting: the settings program or another
        // application can have moved the unit away from it.
        bool change = whole != m_devAll.Rate();
        if (!change) {
            CDevOne* main = m_devAll.Main();
            change = main != nullptr && main->GetDeviceRate() != whole;
        }
        if (change) {
            if (m_devAll.SetFreq(whole)) {
                result = RecordOutcome(ASE_OK);
                RecheckChanges();
            } else {
                result = RecordOutcome(ASE_NoClock);
            }
        }
    }
    // The host hears of a change through a reset request, never through
    // sampleRateDidChange; this runs whatever the rate step answered.
    if (HasPendingChange() && callAsioResetRequest() != 0) MarkResetPending();
    return result;
}

// Under m_csApi, while this object's units are stopped.
bool AsioOurs::FollowUnitRate() {
    uint32_t unitRate = 0;
    if (!m_devAll.ReadMainRate(&unitRate) || unitRate == m_devAll.Rate()) return false;
    m_devAll.AdoptRate(unitRate);
    // As after a rate change of our own: buffers in force were made for the
    // old rate, and the next start asks the host for a reset.
    RecheckChanges();
    return true;
}

ASIOError AsioOurs::AnswerGetClockSources(ASIOClockSource* clocks, ASIOLong* numSources) {
    // The number in *numSources is the room the host gave; with none, only the
    // count is answered rather than writing past the host's array.
    if (*numSources >= 1) {
        ASIOClockSource& device = clocks[0];
        device.index = 0;
        device.associatedChannel = 0;
        device.associatedGroup = 0;
        device.isCurrentSource = ASIOTrue;
        std::memset(device.name, 0, sizeof device.name);
        std::strcpy(device.name, "Device");
    }
    *numSources = 1;
    return ASE_OK;
}

ASIOError AsioOurs::AnswerSetClockSource(ASIOLong reference) {
    // The unit is the only clock there is.
    return reference == 0 ? ASE_OK : ASE_InvalidParameter;
}

// Any thread; waits for nothing (getLatencies is a host query).
BOOL AsioOurs::CalcSafety(uint32_t nFrames, uint32_t nRate, uint32_t* pS1, uint32_t* pS2) {
    return ComputeLatencySafety(nFrames, nRate, BufPos(), pS1, pS2) ? TRUE : FALSE;
}
