// AsioOurs: reset requests to the host, the change flags that decide them, and
// the unit's status messages.
//
// The only message the driver ever sends a host besides bufferSwitch is a reset
// request (asioMessage with kAsioResetRequest), after asking whether the host
// supports it. Hosts answer it by releasing the driver and creating a new one.
#include "asio_ours.h"
#include "cs_lock.h"
#include "device/ioctl.h"

int AsioOurs::callAsioResetRequest() {
    // This thread may hold m_csApi already (setSampleRate, start); the streaming
    // thread (PollStatus) waits here for a running host call to end first.
    CCsLock api(&m_csApi);
    // Without buffers the host has nothing to reset, and no callbacks either.
    if (BufferSize() == 0) return 0;
    // Never while a period is processed: the host's handler does not overlap
    // its bufferSwitch.
    CCsLock stream(&m_csStream);
    ASIOCallbacks* callbacks = m_pCallbacks;
    if (callbacks == nullptr || callbacks->asioMessage == nullptr) return 0;
    const DWORD outer = m_dwInCallback.exchange(GetCurrentThreadId());
    const bool supported = callbacks->asioMessage(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr) != 0;
    if (supported) callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    m_dwInCallback.store(outer);
    return supported ? 1 : 0;
}

void AsioOurs::AsioReset() {
    if (callAsioResetRequest() == 0) return;
    MarkResetPending();
}

// Any thread, holding no lock of this object but m_csApi. Destruction tells no
// one: the host is releasing the object already. The report is claimed under
// m_csApi, so that a disposal in progress cannot take the buffers (and with them
// the host's callbacks) between the claim and the request.
void AsioOurs::ReportLoss() {
    if (!IsOwned()) return;
    CCsLock api(&m_csApi);
    // Asked again: a release may have begun while this waited for the lock.
    if (!IsOwned() || !m_devAll.ClaimLossReport()) return;
    AsioReset();
}

void AsioOurs::ResetFlags(AsioOurs* owner) {
    CCsLock lock(&m_csFlags);
    m_flags = ChangeFlags{};
    m_flags.pOwner = owner;
}

bool AsioOurs::IsOwned() {
    CCsLock lock(&m_csFlags);
    return m_flags.pOwner != nullptr;
}

bool AsioOurs::ResetPending() {
    CCsLock lock(&m_csFlags);
    return m_flags.bResetPending != 0;
}

void AsioOurs::MarkResetPending() {
    CCsLock lock(&m_csFlags);
    m_flags.bResetPending = 1;
}

void AsioOurs::NoteBuffersRequested() {
    CCsLock lock(&m_csFlags);
    m_flags.bSizeMismatch = 0;
    m_flags.bBufCreated = 1;
}

// The size is still used as the host gave it; the next start asks the host
// for a reset, so that it reads the sizes again.
void AsioOurs::NoteSizeMismatch() {
    CCsLock lock(&m_csFlags);
    m_flags.bSizeMismatch = 1;
    m_flags.bBufCreated = 1;
}

void AsioOurs::ForgetBuffers() {
    CCsLock lock(&m_csFlags);
    m_flags.bBufCreated = 0;
    m_flags.bBufChanged = 0;
}

// What the host last saw decides whether a later rate change needs a reset.
void AsioOurs::NoteChannelsSeen(int32_t inputs, int32_t outputs) {
    CCsLock lock(&m_csFlags);
    m_flags.nLastIn = inputs;
    m_flags.nLastOut = outputs;
    m_flags.bChChanged = 0;
}

BOOL AsioOurs::HasPendingChange() {
    CCsLock lock(&m_csFlags);
    return m_flags.bChChanged != 0 || m_flags.bSizeMismatch != 0 || m_flags.bBufChanged != 0 ? TRUE : FALSE;
}

// After a successful rate change.
void AsioOurs::RecheckChanges() {
    // Channel counts are fixed once the device set has opened; read them before
    // the flags lock, which is taken alone.
    const int32_t inputs = m_devAll.Channels(true);
    const int32_t outputs = m_devAll.Channels(false);
    CCsLock lock(&m_csFlags);
    const bool owned = m_flags.pOwner != nullptr;
    const int32_t in = owned ? inputs : 0;
    const int32_t out = owned ? outputs : 0;
    m_flags.bChChanged = in != m_flags.nLastIn || out != m_flags.nLastOut ? 1 : 0;
    if (m_flags.bBufCreated != 0) m_flags.bBufChanged = 1;
}

// Streaming thread, on the status event.
void AsioOurs::PollStatus() {
    CDevOne* main = m_devAll.OpenMain();
    if (main == nullptr) return;
    MESSAGES_REQ messages{};
    if (!main->Request(IOCTL_GET_MESSAGES, &messages, sizeof messages)) return;
    // Only bit 0 means anything to the driver: the unit asks for a reset.
    if ((messages.nBits & kMessageResetRequest) == 0) return;
    {
        CCsLock stream(&m_csStream);
        m_position.StopCountingLaps();
    }
    AsioReset();
}
