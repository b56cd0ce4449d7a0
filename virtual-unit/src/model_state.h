// The virtual unit's inner state, shared by its source files. Everything here is
// guarded by Model::cs unless a comment says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "virtual_unit/virtual_unit.h"

namespace vu {

// A pending IOCTL_MAP_BUFFER: the ring block the process lent the unit.
struct Mapping {
    bool pending = false;
    OVERLAPPED* overlapped = nullptr;
    HANDLE event = nullptr;
    uint8_t* block = nullptr;
    uint64_t blockBytes = 0;
    uint32_t frames = 0;  // F
    uint32_t width = 0;   // W at the time of the mapping
    uint32_t inputs = 0;  // channel counts at the time of the mapping
    uint32_t outputs = 0;
    uint64_t serial = 0;           // orders mappings, newest highest
    bool completedAtOnce = false;  // the request already completed (MapCompletion::AtOnce): the
                                   // record and its event are the process's again

    uint64_t PeriodBytes() const { return uint64_t{frames} * width; }
    RING_HEADER* Header() const { return reinterpret_cast<RING_HEADER*>(block); }
};

struct HandleState {
    HANDLE token = nullptr;   // the handle the process holds
    int unit = 0;             // 1..8
    uint32_t generation = 0;  // the unit's plug generation when opened
    bool overlappedIo = false;
    bool registered = false;
    NOTIFY_REG registration{};  // the record as registered; unregistering must name it
    HANDLE statusEvent = nullptr;
    HANDLE unitEvent = nullptr;
    Mapping mapping;
};

struct StreamState {
    bool armed = false;
    bool running = false;
    HandleState* owner = nullptr;  // the handle whose main start began the stream
    HANDLE periodEvent = nullptr;
    uint64_t periods = 0;  // completed since the start
    uint64_t frames = 0;   // exchanged through the ring since the start
    uint32_t devPeriod = 0;
    // The position answer's time of the latest period: the start's time plus the
    // stream's own time, the duration of the periods completed since the start.
    // A paced clock's waits for the process and the pauses between steps do not
    // count, as a unit's sample clock would not have run through them (a stepped
    // stream stepped faster than its rate runs ahead of the system's time);
    // skipped periods of a clock that fell far behind do.
    DWORD lastMs = 0;
    DWORD startMs = 0;
    int64_t streamNs = 0;
    uint64_t startSerial = 0;  // counts main starts, so a reader sees a restart

    // Timed clocks (real-time, paced): period n (counted from anchorPeriods) is
    // due at anchorNs + the duration of (n + 1) × anchorFrames frames at anchorRate,
    // on the steady clock.
    bool anchored = false;
    int64_t anchorNs = 0;
    uint64_t anchorPeriods = 0;
    uint32_t anchorRate = 0;
    uint32_t anchorFrames = 0;
    // Paced clock: the process's outPos at the start, when it lay inside the ring
    // (the base its output position advances from), and how long the clock
    // thread waits before it looks again at a process that is behind.
    bool outPosKnown = false;
    uint32_t outPosBase = 0;
    int64_t pollNs = 0;

    // When each period was due and completed: period p at history[p % kClockHistory].
    // Allocated at the first main start and kept for the unit's life.
    std::unique_ptr<ClockRecord[]> history;

    // Output capture: channel c, frame f at capture[c × captureCapacity + f mod captureCapacity].
    std::unique_ptr<int32_t[]> capture;
    uint32_t captureChannels = 0;
    uint32_t captureCapacity = 0;
    uint64_t captureStart = 0;  // frames [captureStart, captureEnd) were taken without a gap
    uint64_t captureEnd = 0;

    // Loopback delay line: channel c holds delayFrames samples of delayWidth bytes.
    std::unique_ptr<uint8_t[]> delay;
    uint32_t delayChannels = 0;
    uint32_t delayFrames = 0;
    uint32_t delayWidth = 0;
};

struct UnitState {
    UnitConfig config;
    uint32_t generation = 0;  // bumped by unplugging: older handles are dead
    uint32_t targetRate = 0;  // a rate not yet reached, 0 when none
    uint32_t pollsLeft = 0;
    DWORD settleStartMs = 0;
    uint32_t messages = 0;
    uint32_t groupUnits = 0;
    uint32_t groupRate = 0;
    uint32_t unitOption = 0;
    uint32_t holdSeen = 0;  // requests with config.holdCode since the unit was configured
    StreamState stream;
};

// A request the unit leaves unanswered (UnitConfig::holdCode): its sender waits
// on `release` until the unit is unplugged or the model goes, then the request
// fails with `error`.
struct HeldCall {
    int unit = 0;
    HANDLE release = nullptr;
    DWORD error = ERROR_OPERATION_ABORTED;
    bool released = false;
};

struct FaultSlot {
    int id = 0;
    Fault fault;
    uint32_t seen = 0;     // matching requests since the fault was added
    uint32_t applied = 0;  // requests it affected
};

// Whether every input byte of a buffered request that the contract fixes to 0
// or reserves is 0; `input` holds the request's catalogue size.
bool ReservedBytesAreZero(uint32_t code, const uint8_t* input);

class Lock {
public:
    explicit Lock(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
    ~Lock() { LeaveCriticalSection(&m_cs); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};

struct VirtualUnit::Model {
    Model();
    ~Model();

    mutable CRITICAL_SECTION cs;
    UnitState units[kMaxUnits];
    std::map<HANDLE, std::unique_ptr<HandleState>> handles;
    uint64_t nextMapSerial = 1;

    // Request log: a ring of kLogCapacity entries.
    std::vector<LogEntry> log;
    size_t logFirst = 0;
    size_t logCount = 0;
    uint64_t nextSequence = 0;

    std::vector<FaultSlot> faults;
    int nextFaultId = 1;

    std::vector<std::unique_ptr<HeldCall>> held;

    // The clock thread of the timed clocks, made on the first timed start.
    HANDLE clockThread = nullptr;
    HANDLE clockWake = nullptr;  // auto-reset: a new deadline, or the end
    bool clockQuit = false;
    DWORD clockStallMs = 0;  // StallClock: how long the thread's next pass waits
    uint64_t nextStartSerial = 1;

    UnitState* Unit(int unit) { return unit >= 1 && unit <= kMaxUnits ? &units[unit - 1] : nullptr; }
    const UnitState* Unit(int unit) const { return unit >= 1 && unit <= kMaxUnits ? &units[unit - 1] : nullptr; }
    bool Alive(const HandleState& h) const {
        const UnitState& u = units[h.unit - 1];
        return u.config.present && u.generation == h.generation;
    }

    // --- requests (requests.cpp) ---
    // Runs a buffered request on `buf` (the request's size); answers 0 or an error.
    DWORD Answer(HandleState& h, UnitState& u, uint32_t code, uint8_t* buf);
    DWORD MapBuffer(HandleState& h, UnitState& u, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                    LPOVERLAPPED overlapped);
    DWORD ReleaseBuffer(HandleState& h, UnitState& u);
    void CompleteMapping(HandleState& h);
    uint32_t CurrentRate(UnitState& u, bool poll);
    void BeginRateChange(UnitState& u, uint32_t rate);

    // --- stream (stream.cpp) ---
    DWORD StartStream(UnitState& u, HandleState& h, HANDLE periodEvent);
    // Ends a running stream: devState = 1 in its ring, no more periods. False when not running.
    // With wakeOwner, an end the owner did not ask for (another handle's stop or
    // start, EndStream) also signals the stream's period event, so that the
    // owner looks at its ring and finds the end there.
    bool EndStream(UnitState& u, bool wakeOwner);
    // One period, recorded as due at dueNs and completed at doneNs (steady clock).
    void CompletePeriod(UnitState& u, int64_t dueNs, int64_t doneNs);
    // A real-time clock that fell more than a ring behind: `count` periods pass
    // without an exchange, as a unit's sample clock runs on whoever is late.
    void SkipPeriods(UnitState& u, uint64_t count, int64_t doneNs);
    int64_t PeriodNs(UnitState& u);
    // Completes `periods` periods of a stepped stream; their time is *timeMs, or
    // the stream's own when null.
    uint32_t Step(int unit, const DWORD* timeMs, uint32_t periods);
    Mapping* StreamRing(UnitState& u);
    Mapping* NewestRing(int unit);
    void AnchorClock(UnitState& u);
    void EnsureClockThread();
    // One pass of the clock thread: completes what is due; answers the steady-clock
    // time at which to look again, or kClockIdle / kClockQuit.
    static constexpr int64_t kClockIdle = INT64_MAX;
    static constexpr int64_t kClockQuit = -1;
    int64_t RunClockOnce();
    // The stall StallClock asked for, once.
    DWORD TakeClockStall();
    void StopClockThread();

    // --- units (virtual_unit.cpp, unit_control.cpp) ---
    void UnplugLocked(int unit);
    // Ends the held requests of `unit` (every unit when 0) with `error`.
    void ReleaseHeld(int unit, DWORD error);

    // --- log and faults (request_log.cpp) ---
    void Append(LogEntry& entry);
    // Counts the request against the faults; answers the error of a failing
    // fault (0 for none) and collects the words of answering faults.
    DWORD CheckFaults(uint32_t code, int unit, Fault::Word* words, uint32_t* wordCount, uint32_t maxWords);
    size_t CountLocked(uint32_t code, int unit) const;
};

}  // namespace vu
