// AsioOurs: the checks and locks of start, stop, createBuffers and
// disposeBuffers, and the stop and release work they share with destruction.
#include "api_call.h"
#include "asio_ours.h"
#include "cs_lock.h"

int32_t AsioOurs::BufferSize() {
    CCsLock lock(&m_csStream);
    return m_nBufferSize;
}

bool AsioOurs::IsStarted() {
    CCsLock lock(&m_csStream);
    return m_bStarted != FALSE;
}

ASIOError AsioOurs::canCreateBuffers() {
    if (!HasDevice() || IsLost()) return RecordOutcome(ASE_NotPresent);
    if (BufferSize() != 0) return RecordOutcome(ASE_InvalidMode);
    const bool resetPending = ResetPending();
    // After the host accepted a reset request it is expected to release this
    // object; nothing is created any more.
    if (resetPending) return RecordOutcome(ASE_InvalidMode);
    return RecordOutcome(ASE_OK);
}

ASIOError AsioOurs::createBuffers(ASIOBufferInfo* bufferInfos, ASIOLong numChannels, ASIOLong bufferSize,
                                  ASIOCallbacks* callbacks) {
    if (InsideCallback()) return RecordOutcome(ASE_InvalidMode);
    CApiCall call(this);
    if (!call.Entered()) return RecordOutcome(ASE_InvalidMode);
    ASIOError result = canCreateBuffers();
    if (result == ASE_OK) result = checkBufferSize(bufferSize);
    if (result == ASE_OK) result = AsioOursBase::createBuffers(bufferInfos, numChannels, bufferSize, callbacks);
    RecordOutcome(result);
    if (result != ASE_OK) ForgetBuffers();
    return result;
}

ASIOError AsioOurs::releaseBuffers() {
    stop();
    // The units give their rings back without the stream lock (the kernel
    // driver may take its time); nothing streams any more. A unit whose kernel
    // driver keeps its ring is lost. The host is not asked for a reset from
    // inside its own disposeBuffers (one that reopens on a reset would reopen
    // the device it is closing) nor after it (its callbacks are its own again):
    // its next createBuffers or start answers ASE_NotPresent, and
    // getErrorMessage says the unit went away.
    m_devAll.DisposeBuf();
    CCsLock lock(&m_csStream);
    m_pCallbacks = nullptr;
    m_nBufferSize = 0;
    return ASE_OK;
}

ASIOError AsioOurs::disposeBuffers() {
    if (InsideCallback()) return RecordOutcome(ASE_InvalidMode);
    CApiCall call(this);
    if (!call.Entered()) return RecordOutcome(ASE_InvalidMode);
    ASIOError result;
    if (!HasDevice())
        result = ASE_NotPresent;
    else if (BufferSize() == 0)
        result = ASE_InvalidMode;
    else
        result = releaseBuffers();
    RecordOutcome(result);
    ForgetBuffers();
    return result;
}

ASIOError AsioOurs::canStart() {
    if (!HasDevice() || IsLost()) return RecordOutcome(ASE_NotPresent);
    if (BufferSize() == 0) return RecordOutcome(ASE_InvalidMode);
    const bool resetPending = ResetPending();
    if (resetPending || HasPendingChange()) {
        AsioReset();
        return RecordOutcome(ASE_InvalidMode);
    }
    // Whatever the flag says, a unit that was sent a start is stopped first, so
    // that every start begins from a stopped unit and a fresh header.
    bool running;
    {
        CCsLock lock(&m_csStream);
        running = m_bStarted != FALSE || m_devAll.IsRunning();
    }
    if (running) stop();
    return RecordOutcome(ASE_OK);
}

ASIOError AsioOurs::start() {
    CApiCall call(this);
    if (!call.Entered()) return RecordOutcome(ASE_InvalidMode);
    ASIOError result = canStart();
    if (result == ASE_OK) result = startStreaming();
    // A unit lost while the start ran had its requests skipped, not answered:
    // the start did not happen.
    if (result == ASE_OK && IsLost()) {
        stopStreaming();
        result = ASE_NotPresent;
    }
    return RecordOutcome(result);
}

// The flag and the units change together, under the stream lock, so that a
// start in progress on another thread sees either both or neither.
ASIOError AsioOurs::stopStreaming() {
    CCsLock lock(&m_csStream);
    m_bStarted = FALSE;
    m_devAll.StopDevs();
    return ASE_OK;
}

// Takes no lock of its own beyond the stream lock: a host may call it from
// inside bufferSwitch, also the one start makes on the host's thread.
ASIOError AsioOurs::stop() {
    if (!HasDevice()) return RecordOutcome(ASE_NotPresent);
    if (BufferSize() == 0) return RecordOutcome(ASE_InvalidMode);
    m_nStopRequests.fetch_add(1);
    stopStreaming();
    // Also after a loss: the stream has stopped, which is all a host stopping
    // asks, and host libraries turn any other answer here into a second error.
    return RecordOutcome(ASE_OK);
}
