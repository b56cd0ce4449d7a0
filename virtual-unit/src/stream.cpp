// The unit's stream: the period exchange through the ring, output capture,
// loopback, the clock records, and the clock thread of the timed clocks.
#include <cstring>
#include <new>

#include "clock_wait.h"
#include "device/ring.h"
#include "model_state.h"

namespace vu {

namespace {

// The capture of all output channels together stays below this.
constexpr uint64_t kMaxCaptureBytes = uint64_t{64} << 20;
// Periods the clock completes in one pass before it lets the lock go. A clock
// further behind than that (the process was stopped in a debugger, or the
// machine held the clock thread) passes over the older periods: a ring holds
// no more, and whoever reads it has lost them either way.
constexpr uint32_t kMaxCatchUpPeriods = 64;

constexpr int64_t kNsPerSecond = 1000000000;
// How often a paced clock looks again at a process that is behind: from the
// first value, doubling up to the last while it waits.
constexpr int64_t kFirstPollNs = 50000;
constexpr int64_t kLastPollNs = 1000000;

// Nanoseconds of `frames` frames at `rate`, without overflow for any stream length.
int64_t NsOfFrames(uint64_t frames, uint32_t rate) {
    const uint64_t perSecond = static_cast<uint64_t>(kNsPerSecond);
    return static_cast<int64_t>((frames / rate) * perSecond + ((frames % rate) * perSecond) / rate);
}

bool Timed(ClockMode clock) { return clock == ClockMode::RealTime || clock == ClockMode::Paced; }

// Periods of `frames` frames at `rate` whose deadlines lie in the `ns` after the anchor.
uint64_t PeriodsIn(int64_t ns, uint32_t frames, uint32_t rate) {
    if (ns <= 0 || frames == 0) return 0;
    const uint64_t t = static_cast<uint64_t>(ns);
    const uint64_t perSecond = static_cast<uint64_t>(kNsPerSecond);
    return ((t / perSecond) * rate + ((t % perSecond) * rate) / perSecond) / frames;
}

// The position answer's time: the start's time plus the stream's own.
DWORD StreamMs(const StreamState& s) {
    return s.startMs + static_cast<DWORD>(static_cast<uint64_t>(s.streamNs) / 1000000u);
}

DWORD WINAPI ClockThreadProc(LPVOID param) {
    auto* impl = static_cast<VirtualUnit::Model*>(param);
    // Like the interrupt behind a real unit's periods, the clock must not queue
    // behind ordinary threads.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    DeadlineWait wait(impl->clockWake);
    for (;;) {
        if (const DWORD stall = impl->TakeClockStall()) Sleep(stall);
        const int64_t next = impl->RunClockOnce();
        if (next == VirtualUnit::Model::kClockQuit) break;
        if (next == VirtualUnit::Model::kClockIdle)
            wait.UntilWoken();
        else
            wait.Until(next);
    }
    return 0;
}

// Paced: whether the process has finished the period before the stream's next
// one. usrPeriod moves when the process takes a period, before it copies; outPos
// moves once its output is in the ring, so a unit that reads outputs waits for
// that too.
bool ProcessCaughtUp(const StreamState& s, const Mapping& ring, bool takesOutputs) {
    const RING_HEADER* header = ring.Header();
    if (device::LoadShared(header->usrPeriod) != s.devPeriod) return false;
    if (!takesOutputs || !s.outPosKnown || ring.outputs == 0) return true;
    const uint64_t ringBytes = device::RingLength(ring.PeriodBytes());
    const uint64_t expected = (s.outPosBase + (s.periods % device::kRingPeriods) * ring.PeriodBytes()) % ringBytes;
    return device::LoadShared(header->outPos) == expected;
}

}  // namespace

Mapping* VirtualUnit::Model::StreamRing(UnitState& u) {
    HandleState* owner = u.stream.owner;
    return owner != nullptr && owner->mapping.pending ? &owner->mapping : nullptr;
}

Mapping* VirtualUnit::Model::NewestRing(int unit) {
    UnitState* u = Unit(unit);
    if (u == nullptr) return nullptr;
    if (Mapping* ring = StreamRing(*u)) return ring;
    Mapping* newest = nullptr;
    for (auto& entry : handles) {
        HandleState& h = *entry.second;
        if (h.unit == unit && Alive(h) && h.mapping.pending && (newest == nullptr || h.mapping.serial > newest->serial))
            newest = &h.mapping;
    }
    return newest;
}

DWORD VirtualUnit::Model::StartStream(UnitState& u, HandleState& h, HANDLE periodEvent) {
    StreamState& s = u.stream;
    // The unit has one stream. A main start on another handle's running stream
    // takes it over: that stream ends as every stream ends, visibly in its ring,
    // and its owner is woken to see it. On the same handle it starts over. The
    // new ring is the mapping of this handle, which the request checked.
    if (s.running && s.owner != &h) EndStream(u, true);
    const Mapping* ring = &h.mapping;
    const uint32_t inputs = ring->inputs;
    const uint32_t outputs = ring->outputs;
    const uint32_t width = ring->width;

    // Everything the period exchange needs is allocated here, never per period.
    uint32_t capacity = u.config.captureFrames;
    if (outputs > 0 && uint64_t{capacity} * outputs * sizeof(int32_t) > kMaxCaptureBytes)
        capacity = static_cast<uint32_t>(kMaxCaptureBytes / (uint64_t{outputs} * sizeof(int32_t)));
    const uint64_t captureSamples = uint64_t{capacity} * outputs;
    std::unique_ptr<int32_t[]> capture;
    if (captureSamples > 0) {
        capture.reset(new (std::nothrow) int32_t[captureSamples]());
        if (!capture) return ERROR_NOT_ENOUGH_MEMORY;
    }
    const uint32_t delayChannels = inputs < outputs ? inputs : outputs;
    const uint32_t delayFrames =
        u.config.source == InputSource::Loopback ? u.config.loopbackDelayFrames + u.config.readAheadFrames : 0;
    const uint64_t delayBytes = uint64_t{delayChannels} * delayFrames * width;
    std::unique_ptr<uint8_t[]> delay;
    if (delayBytes > 0) {
        delay.reset(new (std::nothrow) uint8_t[delayBytes]());
        if (!delay) return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (!s.history) {
        s.history.reset(new (std::nothrow) ClockRecord[kClockHistory]);
        if (!s.history) return ERROR_NOT_ENOUGH_MEMORY;
    }

    s.running = true;
    s.owner = &h;
    s.periodEvent = periodEvent;
    s.periods = 0;
    s.frames = 0;
    s.captureStart = 0;
    s.captureEnd = 0;
    s.devPeriod = 0;
    s.startMs = timeGetTime();
    s.lastMs = s.startMs;
    s.streamNs = 0;
    s.capture = std::move(capture);
    s.captureChannels = outputs;
    s.captureCapacity = capacity;
    s.delay = std::move(delay);
    s.delayChannels = delayChannels;
    s.delayFrames = delayFrames;
    s.delayWidth = width;
    s.startSerial = nextStartSerial++;
    // The process has put its output position at the pre-roll (and beyond, by
    // what it wrote before the start); a paced unit counts from there.
    const uint32_t outPos = device::LoadShared(ring->Header()->outPos);
    s.outPosKnown = outPos < device::RingLength(ring->PeriodBytes());
    s.outPosBase = s.outPosKnown ? outPos : 0;
    s.pollNs = kFirstPollNs;
    s.anchored = false;
    if (Timed(u.config.clock)) AnchorClock(u);
    return 0;
}

bool VirtualUnit::Model::EndStream(UnitState& u, bool wakeOwner) {
    StreamState& s = u.stream;
    if (!s.running) return false;
    if (Mapping* ring = StreamRing(u)) device::StoreShared(ring->Header()->devState, 1);
    if (wakeOwner && s.periodEvent != nullptr) SetEvent(s.periodEvent);
    s.running = false;
    s.owner = nullptr;
    s.periodEvent = nullptr;
    s.anchored = false;
    return true;  // the capture stays for inspection until the next start
}

// One period: outputs taken, inputs written, then devPeriod released, then the
// event. The lock is held, so the process's own requests never see half a period.
void VirtualUnit::Model::CompletePeriod(UnitState& u, int64_t dueNs, int64_t doneNs) {
    StreamState& s = u.stream;
    if (s.history) s.history[s.periods % kClockHistory] = ClockRecord{dueNs, doneNs};
    s.streamNs += PeriodNs(u);
    if (Mapping* ring = StreamRing(u)) {
        const uint32_t frames = ring->frames;
        const uint32_t width = ring->width;
        const uint64_t periodBytes = ring->PeriodBytes();
        const uint64_t offset = uint64_t{s.devPeriod} * periodBytes;
        uint8_t* const block = ring->block;
        // The mapping was checked to hold every ring of its shape in full.
        auto channelPeriod = [&](uint64_t channel) {
            return block + device::RingOffsetOfChannel(channel, periodBytes) + offset;
        };

        const bool take = u.config.takeOutputs;
        for (uint32_t o = 0; take && o < ring->outputs && o < s.captureChannels && s.capture; ++o) {
            const uint8_t* src = channelPeriod(uint64_t{ring->inputs} + o);
            int32_t* dest = s.capture.get() + uint64_t{o} * s.captureCapacity;
            for (uint32_t i = 0; i < frames; ++i)
                dest[(s.frames + i) % s.captureCapacity] = LoadSample(src + uint64_t{i} * width, width);
        }

        const InputSource source = u.config.source;
        const uint32_t rate = u.config.unitRate;
        for (uint32_t c = 0; c < ring->inputs; ++c) {
            uint8_t* dest = channelPeriod(c);
            if (source == InputSource::Ramp || source == InputSource::Sine) {
                for (uint32_t i = 0; i < frames; ++i)
                    StoreSample(dest + uint64_t{i} * width, SourceSample(source, c, s.frames + i, width, rate), width);
            } else if (source == InputSource::Loopback && take && c < ring->outputs) {
                const uint8_t* src = channelPeriod(uint64_t{ring->inputs} + c);
                if (s.delayFrames == 0) {
                    std::memcpy(dest, src, periodBytes);
                } else if (c < s.delayChannels && s.delayWidth == width) {
                    uint8_t* line = s.delay.get() + uint64_t{c} * s.delayFrames * width;
                    for (uint32_t i = 0; i < frames; ++i) {
                        uint8_t* slot = line + ((s.frames + i) % s.delayFrames) * width;
                        std::memcpy(dest + uint64_t{i} * width, slot, width);
                        std::memcpy(slot, src + uint64_t{i} * width, width);
                    }
                } else {
                    std::memset(dest, 0, periodBytes);
                }
            } else {
                std::memset(dest, 0, periodBytes);
            }
        }
        if (take && s.capture) {
            if (s.captureEnd != s.frames) s.captureStart = s.frames;  // a gap: the window starts over
            s.captureEnd = s.frames + frames;
        }
        s.frames += frames;
        s.devPeriod = device::NextPeriod(s.devPeriod);
        device::StoreShared(ring->Header()->devPeriod, s.devPeriod);
    } else {
        s.devPeriod = device::NextPeriod(s.devPeriod);
    }
    ++s.periods;
    s.lastMs = StreamMs(s);
    if (s.periodEvent != nullptr) SetEvent(s.periodEvent);
    if (u.config.unplugAfterPeriods != 0 && s.periods >= u.config.unplugAfterPeriods)
        UnplugLocked(static_cast<int>(&u - units) + 1);
}

void VirtualUnit::Model::SkipPeriods(UnitState& u, uint64_t count, int64_t doneNs) {
    StreamState& s = u.stream;
    const int64_t periodNs = PeriodNs(u);
    // Only the newest records are kept anyway.
    const uint64_t recorded = count < kClockHistory ? count : kClockHistory;
    for (uint64_t i = count - recorded; s.history && i < count; ++i) {
        const uint64_t n = s.periods + i - s.anchorPeriods;
        s.history[(s.periods + i) % kClockHistory] =
            ClockRecord{s.anchorNs + NsOfFrames((n + 1) * s.anchorFrames, s.anchorRate), doneNs};
    }
    const Mapping* ring = StreamRing(u);
    s.periods += count;
    s.frames += count * (ring != nullptr ? ring->frames : s.anchorFrames);
    s.streamNs += static_cast<int64_t>(count) * periodNs;
    s.devPeriod = static_cast<uint32_t>((s.devPeriod + count) % device::kRingPeriods);
    if (ring != nullptr) device::StoreShared(ring->Header()->devPeriod, s.devPeriod);
    s.lastMs = StreamMs(s);
}

// One period's duration: that of the clock's schedule, or for a stepped
// stream that of its ring at the unit's rate.
int64_t VirtualUnit::Model::PeriodNs(UnitState& u) {
    const StreamState& s = u.stream;
    if (s.anchored) return NsOfFrames(s.anchorFrames, s.anchorRate);
    const Mapping* ring = StreamRing(u);
    const uint32_t rate = CurrentRate(u, false);
    return ring != nullptr && rate != 0 ? NsOfFrames(ring->frames, rate) : 0;
}

void VirtualUnit::Model::AnchorClock(UnitState& u) {
    StreamState& s = u.stream;
    const Mapping* ring = StreamRing(u);
    const int32_t preferred = u.config.bufferSizes.nPreferred;
    s.anchored = true;
    s.anchorNs = SteadyNowNs();
    s.anchorPeriods = s.periods;
    s.anchorRate = u.config.unitRate != 0 ? u.config.unitRate : 44100;
    s.anchorFrames = ring ? ring->frames : (preferred > 0 && preferred <= device::kMaxBufferFrames ? preferred : 256);
    EnsureClockThread();
    if (clockWake != nullptr) SetEvent(clockWake);
}

void VirtualUnit::Model::EnsureClockThread() {
    if (clockThread != nullptr) return;
    if (clockWake == nullptr) clockWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (clockWake == nullptr) return;
    clockThread = CreateThread(nullptr, 0, ClockThreadProc, this, 0, nullptr);
}

int64_t VirtualUnit::Model::RunClockOnce() {
    Lock lock(cs);
    if (clockQuit) return kClockQuit;
    int64_t next = kClockIdle;
    for (UnitState& u : units) {
        StreamState& s = u.stream;
        if (!s.running || !s.anchored || !Timed(u.config.clock)) continue;
        // A new rate or period size starts a new count at the deadline of the
        // latest period, so that no time is lost or gained across the change.
        const uint32_t rate = CurrentRate(u, false);
        const Mapping* ring = StreamRing(u);
        const uint32_t frames = ring ? ring->frames : s.anchorFrames;
        if (rate != 0 && (rate != s.anchorRate || frames != s.anchorFrames)) {
            s.anchorNs += NsOfFrames((s.periods - s.anchorPeriods) * s.anchorFrames, s.anchorRate);
            s.anchorPeriods = s.periods;
            s.anchorRate = rate;
            s.anchorFrames = frames;
        }
        auto deadline = [&] {
            return s.anchorNs + NsOfFrames((s.periods - s.anchorPeriods + 1) * s.anchorFrames, s.anchorRate);
        };
        const bool paced = u.config.clock == ClockMode::Paced;
        int64_t unitNext = kClockIdle;
        for (uint32_t done = 0; s.running; ++done) {
            const int64_t due = deadline();
            const int64_t now = SteadyNowNs();
            if (due > now) {
                unitNext = due;
                break;
            }
            if (done == kMaxCatchUpPeriods) {
                unitNext = now;  // more are due: again once the lock was free
                break;
            }
            if (now - due > NsOfFrames(uint64_t{kMaxCatchUpPeriods} * s.anchorFrames, s.anchorRate)) {
                if (paced) {
                    // A paced clock waits for the process: it counts again
                    // from now instead of racing on.
                    s.anchorNs = now;
                    s.anchorPeriods = s.periods;
                    unitNext = deadline();
                    break;
                }
                // Like a sample clock, this one ran on: the periods older than
                // a ring's worth pass, the newest are completed as usual.
                const uint64_t dueCount =
                    PeriodsIn(now - s.anchorNs, s.anchorFrames, s.anchorRate) - (s.periods - s.anchorPeriods);
                if (dueCount > kMaxCatchUpPeriods) SkipPeriods(u, dueCount - kMaxCatchUpPeriods, now);
                continue;
            }
            if (paced && s.periods > 0 && ring != nullptr && !ProcessCaughtUp(s, *ring, u.config.takeOutputs)) {
                unitNext = now + s.pollNs;
                s.pollNs = s.pollNs * 2 < kLastPollNs ? s.pollNs * 2 : kLastPollNs;
                break;
            }
            CompletePeriod(u, due, now);
            s.pollNs = kFirstPollNs;
        }
        if (unitNext < next) next = unitNext;
    }
    return next;
}

DWORD VirtualUnit::Model::TakeClockStall() {
    Lock lock(cs);
    const DWORD stall = clockStallMs;
    clockStallMs = 0;
    return stall;
}

void VirtualUnit::Model::StopClockThread() {
    HANDLE thread = nullptr;
    {
        Lock lock(cs);
        clockQuit = true;
        thread = clockThread;
        clockThread = nullptr;
        if (clockWake != nullptr) SetEvent(clockWake);
    }
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (clockWake != nullptr) {
        CloseHandle(clockWake);
        clockWake = nullptr;
    }
}

}  // namespace vu
