// The virtual unit: a model of the kernel driver, put behind the device port by
// tests, benchmarks and demos (see device_port.h and ScopedInstall below).
//
// It serves up to eight units, \\.\Mxkd4410001 .. \\.\Mxkd4410008, answers the
// twenty-nine requests of the contract with their payloads and sizes, and is as
// strict as a kernel driver about what a sender may send: what the contract rules
// out fails (as listed below), so a deliverable that departs from it finds out here.
//
//  - Opening: a path of an absent unit, or any other path, fails with
//    ERROR_FILE_NOT_FOUND; creation must be OPEN_EXISTING (else
//    ERROR_INVALID_PARAMETER), the access must include GENERIC_READ and
//    GENERIC_WRITE (else ERROR_ACCESS_DENIED) and the share mode must be 0 (else
//    ERROR_SHARING_VIOLATION). Any number of such handles per unit may be open at
//    once. Handles are event handles minted for the purpose, so they are unique in
//    the process.
//  - Requests: an unknown handle fails with ERROR_INVALID_HANDLE; a handle of a unit
//    that was unplugged since it was opened with ERROR_DEVICE_NOT_CONNECTED; a code
//    outside the catalogue with ERROR_INVALID_FUNCTION. A buffered request needs
//    both buffers, each of exactly the catalogue size (else ERROR_INVALID_PARAMETER,
//    or ERROR_INSUFFICIENT_BUFFER when smaller), and a byte-count variable when it
//    has no OVERLAPPED record. Every input byte the contract fixes to 0 or reserves
//    must be 0: the first words, the reserved words and tails of the payloads, the
//    alignment word of IOCTL_START_STREAM, nResult of IOCTL_SET_SETTINGS (not the
//    inputs of IOCTL_GET_SETTINGS and IOCTL_GET_CLOCK_STATUS, which carry an earlier
//    answer back). Defaults the sender puts where the unit answers (the 2 of
//    IOCTL_GET_SAMPLE_SIZE, the 44100 of the rate queries) are not checked.
//    Flags the contract gives as 0 or 1 (the main flags of
//    IOCTL_START_STREAM, IOCTL_STOP_STREAM and IOCTL_SET_STREAM_RATE) must be 0 or
//    1. Any of these wrong: ERROR_INVALID_PARAMETER. Input and output may be the
//    same buffer or two; the unit reads the input once and writes the whole answer,
//    so bytes it does not answer keep their input value. A failed request writes
//    nothing.
//  - IOCTL_MAP_BUFFER needs a handle opened with FILE_FLAG_OVERLAPPED, an OVERLAPPED
//    record with an event, the input {0, F, F × 64} with F in 1..16384, cbHeader =
//    104 in the block and a block of at least 104 + (in + out) × 64 × F × W bytes
//    (the unit's counts and W at that moment). One mapping per handle at a time (a
//    second fails with ERROR_BUSY, 170). The unit then shares the block until
//    IOCTL_RELEASE_BUFFER on the same handle, the closing of the handle or the
//    unplugging of the unit. With MapCompletion::Pending (the default) the request
//    stays pending (FALSE with ERROR_IO_PENDING) and that end completes it by
//    signalling the record's event; with MapCompletion::AtOnce it completes at once
//    (TRUE, the event signalled, the record untouched afterwards), which the
//    contract also allows.
//  - Streaming: IOCTL_START_STREAM {0, 0, 0, 0, 0} arms the unit. With the main flag
//    it starts the unit's stream; that needs the period event (nonzero) and a
//    mapping of the same handle (else ERROR_NOT_READY), and the stream exchanges
//    samples through that ring. A start without the main flag must carry no event.
//    For its k-th period since the start the unit writes each input channel's
//    samples at offset (k mod 64) × P of the channel's ring and, at the same
//    instant, takes each output channel's P bytes from the same offset of its ring
//    (see the output read-ahead below); then it stores (k + 1) mod 64 in devPeriod
//    (a release store, after the samples), records the time and the period for
//    IOCTL_GET_POSITION and signals the period event. The stream ends on
//    IOCTL_STOP_STREAM (either flag), on IOCTL_RELEASE_BUFFER of its mapping, on the
//    closing of its handle, on unplugging and on EndStream; it sets devState = 1 in
//    its ring first.
//  - Several openers: the unit has one stream, and every handle may do what the
//    contract lets any sender do. A second handle may query, read the settings,
//    register its events and map a ring of its own; its IOCTL_SET_STREAM_RATE
//    retunes the unit (IOCTL_GET_RATE_LOCK answers only for another kind of
//    client, `locked`), its IOCTL_STOP_STREAM ends the unit's stream whoever
//    started it, and its main start takes the stream over: the running stream
//    ends as above and continues through the new handle's ring. An end the
//    stream's owner did not ask for (another handle's stop or start, EndStream)
//    also signals the owner's period event, so that it looks at its ring and
//    finds devState = 1 there. IOCTL_GET_IN_USE answers nonzero while the unit
//    streams, to every handle.
//  - Clocks (UnitConfig::clock): a stepped unit completes periods only in Step. The
//    real-time clock completes period k at start + (k + 1) × F frames at the unit's
//    rate, on a time-critical thread that sleeps to each deadline with
//    sub-millisecond resolution; a process that falls behind misses periods, as
//    with the real unit. A real-time clock held back by more than a ring (64
//    periods) passes over the older periods without an exchange, as a sample clock
//    runs on, and completes the newest 64. The paced clock keeps the same deadlines
//    but completes period k + 1 only once the process has finished period k: its
//    usrPeriod has moved past k and, when the unit takes outputs, its outPos has
//    moved one period further than after period k − 1 (the process moves usrPeriod
//    when it takes a period, before it copies, and outPos once its output is in the
//    ring; outPos counts from its value at the start). Until then the unit looks
//    again every 50 µs to 1 ms. Late threads then delay periods but never skip one,
//    and the unit never reads output the process is still writing: a test with real
//    threads sees exact audio. Both timed clocks end promptly on a stop, a release,
//    a close, unplugging, EndStream and the unit's destruction.
//  - Time of a period (IOCTL_GET_POSITION): the start's timeGetTime() plus the
//    duration of the periods completed since: a real-time period's deadline,
//    however late the clock thread completed it; a paced clock's waits for the
//    process and a stepped stream's pauses do not count (and a stream stepped
//    faster than its rate gets ahead of timeGetTime()), so the time stays in
//    step with the periods counted.
//  - Events: IOCTL_REGISTER_EVENTS needs the enable word 1 and both events
//    (nonzero); it takes the status and the unit event of its handle.
//    IOCTL_UNREGISTER_EVENTS must carry the record exactly as registered (with no
//    registration any well-formed record is accepted and changes nothing) and drops
//    them, as does closing the handle. RaiseMessages signals every registered
//    status event of the unit; Unplug every registered unit event.
//  - Rates: IOCTL_CHECK_STREAM_RATE fails (ERROR_NOT_SUPPORTED) for a rate outside
//    the unit's list, IOCTL_CHECK_RATE answers 0 or 1 at offset 8. IOCTL_SET_STREAM_RATE
//    and IOCTL_SET_DRIVER_RATE fail for such a rate. IOCTL_GET_STREAM_RATE answers the
//    unit rate, like IOCTL_GET_UNIT_RATE, but does not count as a poll.
//  - IOCTL_GET_MESSAGES answers the bits raised since the last one and clears them.
//  - Misbehaviour from the configuration (UnitConfig): a unit with
//    unplugAfterPeriods = N unplugs itself (as Unplug) right after completing the
//    N-th period of a stream; a unit with holdCode leaves those requests
//    unanswered from the holdFrom-th one on: the call does not return until the
//    unit is unplugged (ERROR_DEVICE_NOT_CONNECTED) or the model is destroyed
//    (ERROR_OPERATION_ABORTED), and is logged only then.
//
// Tests pin answers with faults (request_log.h), e.g. the period index of the
// position answer: AddFault(Fault::Answer(IOCTL_GET_POSITION, 12, 200)).
//
// Loopback timing and the output read-ahead: input frame n of the stream
// (absolute, from the start) carries output frame n − loopbackDelayFrames −
// readAheadFrames as the unit took it from the output ring (silence before the
// first). A host that writes its output D frames ahead (its pre-roll) therefore
// hears it D + loopbackDelayFrames + readAheadFrames frames later. The unit takes
// each period's output at the same instant it writes that period's input; a
// physical unit takes its output some frames before its converters play them, and
// the driver's latency safety counts that read-ahead in the output latency it
// reports (the term S1). With readAheadFrames = 0 the round trip measured through
// the loopback is therefore S1 shorter than the one the driver reports; set it to
// S1 to make them agree.
//
// Clock records: every completed period records when it was due and when it was
// completed (ReadClockRecords), for measuring the wake-up path.
//
// Thread safety: every function may be called from any thread at any time; one
// lock serialises the model (the period exchange included) and is held only
// briefly. The unit never calls into the process; it only signals events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/records.h"
#include "device_port.h"
#include "virtual_unit/request_log.h"
#include "virtual_unit/test_signal.h"
#include "virtual_unit/unit_config.h"

namespace vu {

// ERROR_BUSY, which the Win32 subset does not name.
inline constexpr DWORD kErrorBusy = 170;

// When the unit's clock completed one period: both on std::chrono::steady_clock,
// in nanoseconds since its epoch. late = doneNs - dueNs (0 or more). Paced and
// real-time clocks record it; a stepped unit records dueNs = doneNs = the time of Step.
// A paced period's lateness includes the time it waited for the process.
struct ClockRecord {
    int64_t dueNs = 0;
    int64_t doneNs = 0;
};

// What a test may want to know about a unit's state.
struct UnitSnapshot {
    bool present = false;
    uint32_t openHandles = 0;       // open handles that still reach the unit (opened since it was last plugged)
    bool eventsRegistered = false;  // some handle holds a registration
    bool mapped = false;            // some handle holds a pending mapping
    uint32_t mappedFrames = 0;      // F of the unit's ring (its stream's, else the newest mapping)
    bool armed = false;             // a start without the main flag, not yet stopped
    bool streaming = false;         // a main start, not yet ended
    bool periodEvent = false;       // the running stream has a period event
    uint64_t periodsCompleted = 0;  // since the last main start
    uint64_t framesCompleted = 0;   // frames exchanged through the ring since then
    uint32_t devPeriod = 0;         // (periodsCompleted mod 64), what IOCTL_GET_POSITION answers
    DWORD lastPeriodMs = 0;         // time of the latest period (of the start before the first)
    uint32_t targetRate = 0;        // a stream rate not yet reached, 0 when none
    uint32_t groupUnits = 0;        // last IOCTL_SET_GROUP_CONFIG
    uint32_t groupRate = 0;
    uint32_t unitOption = 0;  // last IOCTL_SET_UNIT_OPTION
    uint32_t pendingMessages = 0;
    uint32_t heldRequests = 0;  // requests left unanswered now (UnitConfig::holdCode)
    UnitConfig config;          // the live configuration (settings, rates as changed by requests)
};

class VirtualUnit final : public IKernelDriverModel {
public:
    VirtualUnit();  // no unit present
    explicit VirtualUnit(const UnitSet& units);
    ~VirtualUnit();
    VirtualUnit(const VirtualUnit&) = delete;
    VirtualUnit& operator=(const VirtualUnit&) = delete;

    // --- the kernel driver, as the device port calls it ---
    HANDLE Open(LPCWSTR path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override;
    BOOL Control(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                 LPDWORD bytesReturned, LPOVERLAPPED overlapped) override;
    BOOL Close(HANDLE device) override;

    // --- configuration; unit numbers 1..8, false for others or an invalid config ---
    // Replaces a unit's configuration. Making a present unit absent unplugs it,
    // making an absent one present plugs it in; a running stream keeps running
    // with the new answers (its ring shape stays that of its mapping).
    bool Configure(int unit, const UnitConfig& config);
    bool Configure(const UnitSet& units);
    bool ConfigureFromText(const char* text, ParseError* error = nullptr);
    UnitConfig Config(int unit) const;
    UnitSnapshot Inspect(int unit) const;

    // Unplugging ends the stream (devState = 1), completes every pending mapping of
    // the unit, signals its registered unit events and makes later requests on its
    // handles fail with ERROR_DEVICE_NOT_CONNECTED and opens with
    // ERROR_FILE_NOT_FOUND. Plugging it in again makes it present with its
    // configuration; old handles stay dead.
    bool Unplug(int unit);
    bool Plug(int unit);

    // Raises message bits for IOCTL_GET_MESSAGES and signals the status events.
    bool RaiseMessages(int unit, uint32_t bits);

    // --- the stream ---
    // Completes up to `periods` periods of a running stepped stream at once;
    // answers how many were completed (0 when the unit does not stream or runs on
    // a timed clock). StepAt answers `timeMs` as their time in IOCTL_GET_POSITION
    // instead of the stream's own, for tests of time stamps.
    uint32_t Step(int unit, uint32_t periods = 1);
    uint32_t StepAt(int unit, DWORD timeMs, uint32_t periods = 1);

    // Ends the stream as a unit that stops on its own: devState = 1 in its ring, no
    // more periods, and its period event signalled once so that the process
    // looks. False when the unit does not stream.
    bool EndStream(int unit);

    // The unit's ring (that of its stream, else its newest pending mapping):
    // header words read one by one with atomic acquire loads, and devState
    // written with a release store. False when there is no ring. Words the
    // process writes plainly are only safe to read once the process has
    // synchronised with the caller (for example after its thread waited).
    bool ReadRingHeader(int unit, RING_HEADER* header) const;
    bool SetDevState(int unit, uint32_t value);

    // Holds the timed clocks' thread back for `ms` from its next pass, as a
    // machine that stalls it would. False when no timed clock has run.
    bool StallClock(DWORD ms);

    // Waits until the unit has completed `count` periods since its start; false
    // after timeoutMs. For the timed clocks.
    bool WaitForPeriods(int unit, uint64_t count, DWORD timeoutMs) const;

    // Copies the records of periods firstPeriod.. (0-based since the stream's last
    // main start) as far as they are still kept (the newest kClockHistory);
    // answers how many.
    static constexpr size_t kClockHistory = 65536;
    size_t ReadClockRecords(int unit, uint64_t firstPeriod, ClockRecord* records, size_t count) const;

    // The output the unit took: frames counted from 0 at the start, like
    // framesCompleted; CapturedFrames is the end of what was taken. ReadCapture
    // copies up to `frames` samples (sign-extended) of output channel `channel`
    // (0-based), beginning with frame `firstFrame`, as far as they are still kept;
    // answers how many it copied.
    uint64_t CapturedFrames(int unit) const;
    size_t ReadCapture(int unit, uint32_t channel, uint64_t firstFrame, int32_t* samples, size_t frames) const;

    // --- the request log (the newest kLogCapacity entries) ---
    static constexpr size_t kLogCapacity = 16384;
    std::vector<LogEntry> Log() const;
    // Requests with `code` (any code when 0) on `unit` (any unit when 0).
    size_t CountRequests(uint32_t code, int unit = 0) const;
    std::vector<LogEntry> Requests(uint32_t code, int unit = 0) const;
    void ClearLog();
    // Waits until CountRequests(code, unit) reaches `count`; false after timeoutMs.
    bool WaitForRequests(uint32_t code, size_t count, DWORD timeoutMs, int unit = 0) const;

    // --- fault injection ---
    // Answers an id for RemoveFault, or 0 when the fault names no catalogue code.
    int AddFault(const Fault& fault);
    bool RemoveFault(int id);
    void ClearFaults();

    // The units' state and the kernel driver's behaviour (src/model_state.h).
    struct Model;

private:
    std::unique_ptr<Model> m_model;
};

// Puts a model behind the device port for the life of this object and then gives
// the port back to whatever it had before.
class ScopedInstall {
public:
    explicit ScopedInstall(IKernelDriverModel& model) : m_previous(DevPort_Installed()) { DevPort_Install(&model); }
    ~ScopedInstall() { DevPort_Install(m_previous); }
    ScopedInstall(const ScopedInstall&) = delete;
    ScopedInstall& operator=(const ScopedInstall&) = delete;

private:
    IKernelDriverModel* m_previous;
};

}  // namespace vu
