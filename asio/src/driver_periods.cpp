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
        m_nDevMs = devMs;
        m_nDevPeriod = devPeriod;
        countLappedPeriods(devMs, devPeriod);
        if (!m_devAll.AdvanceRings()) return;

        // More than one period behind the unit: the surplus periods go through the
        // rings without the host, so the host is called at most one period late.
        // The position answer only says where the unit claims to be; a period
        // is taken only once the ring header says the unit completed it (usrPeriod
        // never passes devPeriod), so a wrong answer cannot run us ahead of it.
        uint32_t current = m_devAll.MainUserPeriod();
        for (int skipped = 0; skipped < kMaxCatchUp && current != m_nDevPeriod &&
                              (current + 1) % device::kRingPeriods != m_nDevPeriod;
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

// Streaming thread, under m_csStream. The ring's period indexes count modulo
// 64, so a unit that completed 64 periods or more while this thread was held
// back (a machine stall, a host whose bufferSwitch overran) shows only the
// remainder, and the position would stay whole rings behind the unit's for
// good. The answer's time tells the laps apart: the unit's time since the
// previous answer, in periods, against the periods its index moved by. Each
// lap goes into the sample position, and its duration into the time stamp, as
// periods the host missed; the periods still in the ring are then the newest.
// docs/position-laps.md draws it.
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
// wait. A pause that is not close to whole rings is taken for a pause.
void AsioOurs::countLappedPeriods(DWORD devMs, DWORD devPeriod) {
    if (devPeriod >= device::kRingPeriods) return;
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
    const uint32_t rate = m_devAll.Rate();
    const int32_t frames = m_nBufferSize;
    if (!measured || !m_bStarted || rate == 0 || frames <= 0 || ownTicks <= 0 || m_nTicksPerSecond <= 0) return;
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

// Streaming thread, and once from start on the host's thread.
void AsioOurs::processPeriod(bool skipHost) {
    CCsLock stream(&m_csStream);
    if (!m_bStarted || m_pCallbacks == nullptr) return;
    const uint64_t frames = m_nBufferSize > 0 ? static_cast<uint64_t>(m_nBufferSize) : 0;
    m_nSamples += frames;
    const uint64_t limit = static_cast<uint64_t>(m_nDevMs) * 1000000u;
    {
        CCsLock pos(&m_csPos);
        // The position counts the period being processed.
        m_samplePos = m_nSamples;
        const uint32_t current = m_devAll.MainUserPeriod();
        const uint32_t rate = m_devAll.Rate();
        // Hosts pair the position with the time stamp and expect both to move
        // forward; a kernel driver whose position answer reports an earlier
        // time than before must not move the stamp back.
        const uint64_t previous = m_timeStamp;
        if (current < m_nDevPeriod && rate != 0) {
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
    const uint32_t half = m_nBufIndex != 0 ? 1u : 0u;
    m_devAll.ReadInputs(half);
    if (!skipHost && m_pCallbacks->bufferSwitch != nullptr && !m_devAll.Thread().EndingWithOwner()) {
        const DWORD outer = m_dwInCallback.exchange(GetCurrentThreadId());
        m_pCallbacks->bufferSwitch(half, ASIOTrue);
        m_dwInCallback.store(outer);
    }
    m_devAll.WriteOutputs(half);
    m_nBufIndex = half == 0 ? 1 : 0;
}

// Streaming thread: the unit event of slot index + 1. Without the stream lock:
// closing the unit waits for the kernel driver.
void AsioOurs::dropUnit(int index) {
    if (!m_devAll.DropDev(index)) ReportLoss();
}
