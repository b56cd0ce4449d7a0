// AsioOurs: period processing. Everything here runs on the streaming thread at
// time-critical priority (processPeriod also once on the host's thread inside
// start): no allocation, no formatting, no sleeping, never m_csApi, and one
// IOCTL_GET_POSITION per pass over the ready periods.
#include "asio_ours.h"
#include "cs_lock.h"
#include "device/ring.h"

namespace {

// One pass handles at most a ring's worth of periods. A unit that keeps
// reporting periods beyond that (or header words that never settle) cannot hold
// the thread away from its stop event: the next period event starts a new pass.
constexpr int kMaxPassesPerRun = static_cast<int>(device::kRingPeriods);
constexpr int kMaxCatchUp = static_cast<int>(device::kRingPeriods);

}  // namespace

// Streaming thread. The whole run holds m_csStream: a host call that swaps the
// units' blocks or resets their headers (all under that lock) waits for the run
// to end, so the blocks the run reads stay in place.
void AsioOurs::processPeriods() {
    CCsLock stream(&m_csStream);
    // A host that released the driver inside bufferSwitch is not called again.
    for (int pass = 0; pass < kMaxPassesPerRun && !m_devAll.Thread().EndingWithOwner() && m_devAll.DevsReady();
         ++pass) {
        CDevOne* main = m_devAll.Main();
        DWORD devMs = 0;
        DWORD devPeriod = 0;
        if (main == nullptr || !main->GetPosition(&devMs, &devPeriod)) return;
        m_position.TakeAnswer(devMs, devPeriod, m_devAll.Rate(), m_nBufferSize, m_bStarted != FALSE);
        if (!m_devAll.AdvanceRings()) return;

        // More than one period behind the unit: the surplus periods go through the
        // rings without the host, so the host is called at most one period late.
        // The position answer only says where the unit claims to be; a period
        // is taken only once the ring header says the unit completed it (usrPeriod
        // never passes devPeriod), so a wrong answer cannot run us ahead of it.
        uint32_t current = m_devAll.MainUserPeriod();
        for (int skipped = 0; skipped < kMaxCatchUp && current != m_position.DevPeriod() &&
                              (current + 1) % device::kRingPeriods != m_position.DevPeriod();
             ++skipped) {
            const uint32_t completedTo = m_devAll.MainDevicePeriod();
            if (completedTo >= device::kRingPeriods || current == completedTo) break;
            processPeriod(true);
            if (!m_devAll.AdvanceRings()) return;
            current = m_devAll.MainUserPeriod();
        }
        processPeriod(false);
    }
}

// Streaming thread, and once from start on the host's thread.
void AsioOurs::processPeriod(bool skipHost) {
    CCsLock stream(&m_csStream);
    if (!m_bStarted || m_pCallbacks == nullptr) return;
    const uint64_t frames = m_nBufferSize > 0 ? static_cast<uint64_t>(m_nBufferSize) : 0;
    const uint32_t half = m_position.Advance(frames, m_devAll.MainUserPeriod(), m_devAll.Rate());
    m_devAll.ReadInputs(half);
    if (!skipHost && m_pCallbacks->bufferSwitch != nullptr && !m_devAll.Thread().EndingWithOwner()) {
        const DWORD outer = m_dwInCallback.exchange(GetCurrentThreadId());
        m_pCallbacks->bufferSwitch(half, ASIOTrue);
        m_dwInCallback.store(outer);
    }
    m_devAll.WriteOutputs(half);
    m_position.EndPeriod(half);
}

// Streaming thread: the unit event of slot index + 1. Without the stream lock:
// closing the unit waits for the kernel driver.
void AsioOurs::OnUnitLost(int index) {
    if (!m_devAll.DropDev(index)) ReportLoss();
}
