// What tests, tools and demos do to the units from outside: configure, plug,
// raise messages, step the stream and look at what it exchanged.
#include <cstring>

#include "clock_wait.h"
#include "device/ring.h"
#include "model_state.h"

namespace vu {

namespace {

// Polls `done` under the lock until it holds or `timeoutMs` passed.
template <typename Done>
bool WaitUntil(CRITICAL_SECTION& cs, DWORD timeoutMs, Done done) {
    // The subtraction below is unsigned, so the elapsed time stays correct even when the
    // millisecond counter wraps between the start and a later check.
    const DWORD start = timeGetTime();
    for (;;) {
        {
            // The lock is held only while `done` runs and is released before the sleep, so the
            // clock thread and request handlers can make progress between checks.
            Lock lock(cs);
            if (done()) return true;
        }
        // With a `timeoutMs` of 0, `done` is checked exactly once and false is returned right
        // after it.
        if (timeGetTime() - start >= timeoutMs) return false;
        Sleep(1);
    }
}

}  // namespace

// The caller holds `cs`, and `unit` is 1-based. The steps run in order: the stream is ended
// without waking its owner, whom the unit events tell instead. Held calls are then failed, open
// mappings are completed, and only after that does the generation move on.
void VirtualUnit::Model::UnplugLocked(int unit) {
    UnitState& u = units[unit - 1];
    if (!u.config.present) return;
    // The ring is marked before any mapping completes: afterwards the block may
    // already be the process's again. The unit events tell the owner.
    EndStream(u, false);
    u.stream.armed = false;
    // As a removed device's pending requests are cancelled.
    ReleaseHeld(unit, ERROR_DEVICE_NOT_CONNECTED);
    for (auto& entry : handles) {
        HandleState& h = *entry.second;
        // Only handles of the current generation are touched. Handles left over from an earlier
        // unplug were already dealt with then.
        if (h.unit != unit || h.generation != u.generation) continue;
        if (h.mapping.pending) CompleteMapping(h);
        if (h.registered && h.unitEvent != nullptr) SetEvent(h.unitEvent);
    }
    // The generation is raised after the loop because the loop selects handles by the current
    // generation. Raising it first would skip every one of them.
    ++u.generation;
    u.config.present = false;
    u.messages = 0;
    u.targetRate = 0;
}

void VirtualUnit::Model::ReleaseHeld(int unit, DWORD error) {
    for (const std::unique_ptr<HeldCall>& call : held) {
        // A `unit` of 0 releases the held calls of every unit. Calls already released are skipped,
        // so their first error stays and their event is set only once.
        if (call->released || (unit != 0 && call->unit != unit)) continue;
        call->error = error;
        call->released = true;
        SetEvent(call->release);
    }
}

bool VirtualUnit::Configure(int unit, const UnitConfig& config) {
    Model& m = *m_model;
    // The config is validated before the lock is taken, so a rejected config changes nothing.
    if (!IsValid(config)) return false;
    Lock lock(m.cs);
    UnitState* u = m.Unit(unit);
    if (u == nullptr) return false;
    // The unplug runs while the old config still says present, because `UnplugLocked` returns at
    // once for an absent unit.
    if (u->config.present && !config.present) m.UnplugLocked(unit);
    u->config = config;
    u->targetRate = 0;
    u->holdSeen = 0;
    // On a running stream, a switch to a timed clock anchors it at the current time. A switch to
    // Stepped drops the anchor, so `PeriodNs` goes back to the ring's frames at the current rate.
    if (u->stream.running) {
        const bool timed = config.clock == ClockMode::RealTime || config.clock == ClockMode::Paced;
        if (timed && !u->stream.anchored) m.AnchorClock(*u);
        if (!timed) u->stream.anchored = false;
    }
    return true;
}

bool VirtualUnit::Configure(const UnitSet& units) {
    // Every entry is checked before the first change, so one invalid entry leaves all units as
    // they were.
    for (const UnitConfig& config : units.units)
        if (!IsValid(config)) return false;
    for (int unit = 1; unit <= kMaxUnits; ++unit) Configure(unit, units.units[unit - 1]);
    return true;
}

bool VirtualUnit::ConfigureFromText(const char* text, ParseError* error) {
    UnitSet units;
    if (!ParseUnitSet(text, &units, error)) return false;
    return Configure(units);
}

// An unknown unit number yields a default config whose only guarantee is `present == false`.
UnitConfig VirtualUnit::Config(int unit) const {
    Lock lock(m_model->cs);
    const UnitState* u = m_model->Unit(unit);
    if (u != nullptr) return u->config;
    UnitConfig absent;
    absent.present = false;
    return absent;
}

UnitSnapshot VirtualUnit::Inspect(int unit) const {
    Model& m = *m_model;
    Lock lock(m.cs);
    UnitSnapshot snap;
    UnitState* u = m.Unit(unit);
    if (u == nullptr) {
        snap.config.present = false;
        return snap;
    }
    // Its return value is not used here. The call comes before `targetRate` and the group fields
    // are copied.
    m.CurrentRate(*u, false);
    snap.present = u->config.present;
    // The counts cover only alive handles. The two flags become true if any such handle is
    // registered or has a pending mapping.
    for (auto& entry : m.handles) {
        const HandleState& h = *entry.second;
        if (h.unit != unit || !m.Alive(h)) continue;
        ++snap.openHandles;
        snap.eventsRegistered = snap.eventsRegistered || h.registered;
        snap.mapped = snap.mapped || h.mapping.pending;
    }
    // `NewestRing` prefers the stream owner's ring and otherwise takes the pending mapping with
    // the highest serial.
    if (const Mapping* ring = m.NewestRing(unit)) snap.mappedFrames = ring->frames;
    const StreamState& s = u->stream;
    snap.armed = s.armed;
    snap.streaming = s.running;
    snap.periodEvent = s.running && s.periodEvent != nullptr;
    snap.periodsCompleted = s.periods;
    snap.framesCompleted = s.frames;
    snap.devPeriod = s.devPeriod;
    snap.lastPeriodMs = s.lastMs;
    snap.targetRate = u->targetRate;
    snap.groupUnits = u->groupUnits;
    snap.groupRate = u->groupRate;
    snap.unitOption = u->unitOption;
    snap.pendingMessages = u->messages;
    // This counts every held call for the unit still in `held`, including calls already released.
    for (const std::unique_ptr<HeldCall>& call : m.held) snap.heldRequests += call->unit == unit ? 1 : 0;
    snap.config = u->config;
    return snap;
}

bool VirtualUnit::Unplug(int unit) {
    Lock lock(m_model->cs);
    UnitState* u = m_model->Unit(unit);
    if (u == nullptr || !u->config.present) return false;
    m_model->UnplugLocked(unit);
    return true;
}

bool VirtualUnit::Plug(int unit) {
    Lock lock(m_model->cs);
    UnitState* u = m_model->Unit(unit);
    if (u == nullptr || u->config.present) return false;
    // Only the flag is set. The messages, the target rate and the generation were already reset by
    // the unplug.
    u->config.present = true;
    return true;
}

bool VirtualUnit::RaiseMessages(int unit, uint32_t bits) {
    Model& m = *m_model;
    Lock lock(m.cs);
    UnitState* u = m.Unit(unit);
    if (u == nullptr || !u->config.present) return false;
    // Bits are ORed, so repeated raises accumulate until the unit is unplugged, which clears them.
    u->messages |= bits;
    for (auto& entry : m.handles) {
        const HandleState& h = *entry.second;
        if (h.unit == unit && m.Alive(h) && h.registered && h.statusEvent != nullptr) SetEvent(h.statusEvent);
    }
    return true;
}

// This fails while no clock thread exists. The thread takes the value and zeroes it, so a second
// call before the thread wakes replaces the stall rather than adding to it.
bool VirtualUnit::StallClock(DWORD ms) {
    Model& m = *m_model;
    Lock lock(m.cs);
    if (m.clockThread == nullptr || m.clockWake == nullptr) return false;
    m.clockStallMs = ms;
    SetEvent(m.clockWake);
    return true;
}

uint32_t VirtualUnit::Step(int unit, uint32_t periods) { return m_model->Step(unit, nullptr, periods); }

uint32_t VirtualUnit::StepAt(int unit, DWORD timeMs, uint32_t periods) { return m_model->Step(unit, &timeMs, periods); }

uint32_t VirtualUnit::Model::Step(int unit, const DWORD* timeMs, uint32_t periods) {
    Lock lock(cs);
    UnitState* u = Unit(unit);
    // Only a running Stepped stream is driven from here. Timed clocks advance on their own thread.
    if (u == nullptr || !u->stream.running || u->config.clock != ClockMode::Stepped) return 0;
    const int64_t now = SteadyNowNs();
    uint32_t done = 0;
    // The stream may end on the way: a unit that unplugs itself after some periods.
    for (; done < periods && u->stream.running; ++done) {
        // Every period in one call records the same `now` as both due and done time.
        CompletePeriod(*u, now, now);
        // `StepAt` overrides the time that `CompletePeriod` derived from the stream's nanoseconds.
        if (timeMs != nullptr) u->stream.lastMs = *timeMs;
    }
    return done;
}

bool VirtualUnit::EndStream(int unit) {
    Lock lock(m_model->cs);
    UnitState* u = m_model->Unit(unit);
    return u != nullptr && m_model->EndStream(*u, true);
}

bool VirtualUnit::ReadRingHeader(int unit, RING_HEADER* header) const {
    if (header == nullptr) return false;
    Lock lock(m_model->cs);
    const Mapping* ring = m_model->NewestRing(unit);
    if (ring == nullptr) return false;
    const RING_HEADER* shared = ring->Header();
    // The header is filled in a local copy first, so the caller's header is written only when a
    // ring exists.
    RING_HEADER copy{};
    // Word by word, as the process and the unit share them.
    copy.cbHeader = device::LoadShared(shared->cbHeader);
    copy.reserved = device::LoadShared(shared->reserved);
    copy.devState = device::LoadShared(shared->devState);
    copy.ack = device::LoadShared(shared->ack);
    copy.devPeriod = device::LoadShared(shared->devPeriod);
    copy.usrPeriod = device::LoadShared(shared->usrPeriod);
    copy.inStart = __atomic_load_n(&shared->inStart, __ATOMIC_ACQUIRE);
    copy.inEnd = __atomic_load_n(&shared->inEnd, __ATOMIC_ACQUIRE);
    copy.inPos = device::LoadShared(shared->inPos);
    copy.inWraps = device::LoadShared(shared->inWraps);
    copy.inReserved = __atomic_load_n(&shared->inReserved, __ATOMIC_ACQUIRE);
    copy.inLen = device::LoadShared(shared->inLen);
    copy.unused60 = device::LoadShared(shared->unused60);
    copy.outStart = __atomic_load_n(&shared->outStart, __ATOMIC_ACQUIRE);
    copy.outEnd = __atomic_load_n(&shared->outEnd, __ATOMIC_ACQUIRE);
    copy.outReserved = __atomic_load_n(&shared->outReserved, __ATOMIC_ACQUIRE);
    copy.outPos = device::LoadShared(shared->outPos);
    copy.outWraps = device::LoadShared(shared->outWraps);
    copy.outLen = device::LoadShared(shared->outLen);
    copy.unused100 = device::LoadShared(shared->unused100);
    *header = copy;
    return true;
}

bool VirtualUnit::SetDevState(int unit, uint32_t value) {
    Lock lock(m_model->cs);
    // The write goes to the newest ring, even when no stream is running on it.
    Mapping* ring = m_model->NewestRing(unit);
    if (ring == nullptr) return false;
    device::StoreShared(ring->Header()->devState, value);
    return true;
}

bool VirtualUnit::WaitForPeriods(int unit, uint64_t count, DWORD timeoutMs) const {
    // The unit is looked up without the lock, while `periods` is read under it. A restart sets
    // `periods` back to 0, so an earlier count must be reached again.
    const UnitState* u = m_model->Unit(unit);
    if (u == nullptr) return false;
    return WaitUntil(m_model->cs, timeoutMs, [&] { return u->stream.periods >= count; });
}

size_t VirtualUnit::ReadClockRecords(int unit, uint64_t firstPeriod, ClockRecord* records, size_t count) const {
    if (records == nullptr) return 0;
    const UnitState* u = m_model->Unit(unit);
    if (u == nullptr) return 0;
    // In slices, so that a reader of the whole history never holds the clock up
    // for long; a restart between slices ends the copy.
    constexpr size_t kSlice = 4096;
    size_t copied = 0;
    uint64_t serial = 0;
    while (copied < count) {
        Lock lock(m_model->cs);
        const StreamState& s = u->stream;
        // The serial is taken on the first slice. If `StartStream` raises `startSerial` before a
        // later slice, the copy stops with what it already has.
        if (!s.history || (copied > 0 && s.startSerial != serial)) break;
        serial = s.startSerial;
        // Only the last `kClockHistory` periods are kept, at index `period % kClockHistory`. A
        // period that has fallen out of that window between slices also stops the copy.
        const uint64_t oldest = s.periods > kClockHistory ? s.periods - kClockHistory : 0;
        const uint64_t period = firstPeriod + copied;
        if (period < oldest || period >= s.periods) break;
        uint64_t n = s.periods - period;
        if (n > count - copied) n = count - copied;
        if (n > kSlice) n = kSlice;
        for (uint64_t i = 0; i < n; ++i) records[copied + i] = s.history[(period + i) % kClockHistory];
        copied += static_cast<size_t>(n);
    }
    return copied;
}

uint64_t VirtualUnit::CapturedFrames(int unit) const {
    Lock lock(m_model->cs);
    const UnitState* u = m_model->Unit(unit);
    // `captureEnd` is a stream frame index, the end of the last captured period, and not the
    // number of frames held.
    return u != nullptr ? u->stream.captureEnd : 0;
}

size_t VirtualUnit::ReadCapture(int unit, uint32_t channel, uint64_t firstFrame, int32_t* samples,
                                size_t frames) const {
    Lock lock(m_model->cs);
    const UnitState* u = m_model->Unit(unit);
    if (u == nullptr || samples == nullptr) return 0;
    const StreamState& s = u->stream;
    if (!s.capture || channel >= s.captureChannels || s.captureCapacity == 0) return 0;
    const uint64_t total = s.captureEnd;
    // The readable window is [max(captureStart, captureEnd − capacity), captureEnd). For example,
    // with a capacity of 1000, captureStart 0 and captureEnd 2500, oldest is 1500. A request for
    // 200 frames at 2400 returns 100 frames, read from slots 400 to 499.
    uint64_t oldest = total > s.captureCapacity ? total - s.captureCapacity : 0;
    // After a gap, `captureStart` moves up to the gap, so older slots that still hold data from
    // before it are not returned.
    if (oldest < s.captureStart) oldest = s.captureStart;
    if (firstFrame < oldest || firstFrame >= total) return 0;
    const uint64_t available = total - firstFrame;
    const size_t count = available < frames ? static_cast<size_t>(available) : frames;
    const int32_t* line = s.capture.get() + uint64_t{channel} * s.captureCapacity;
    for (size_t i = 0; i < count; ++i) samples[i] = line[(firstFrame + i) % s.captureCapacity];
    return count;
}

}  // namespace vu
