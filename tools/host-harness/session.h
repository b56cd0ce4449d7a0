// One session: a virtual unit behind the device port of this process, the
// driver library loaded and driven by the host harness, a test signal streamed
// through the unit's loopback, and what was measured.
//
// The phases follow a host's own order and can be run one by one, so that a
// command line prints what it learnt before it streams:
//   Load -> Query -> CreateBuffers -> Start -> Stream -> Stop -> Close.
// Each returns false when the session cannot go on; the report says why.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cpu_latency_request.h"
#include "distribution.h"
#include "driver_facts.h"
#include "driver_registry.h"
#include "host_harness.h"
#include "loopback_check.h"
#include "loss_causes.h"
#include "period_event_relay.h"
#include "session_host.h"
#include "stall_probe.h"
#include "unit_stepper.h"
#include "virtual_unit/virtual_unit.h"

namespace session {

struct SessionOptions {
    // The driver library by its file (loaded through its exports); when empty,
    // the driver registered under the ASIO entry `asioEntry`, created through
    // CoCreateInstance as hosts create it (Windows).
    std::string driverPath;
    std::string asioEntry = kDefaultAsioEntry;
    // Whether this process's own virtual unit is the one streamed through: it
    // is wherever the driver shares the process's device port (Linux), or
    // takes its units from MX_VIRTUAL_UNITS (the virtual-unit builds). False for
    // the installed driver and a real unit: the unit's figures are then not read.
    bool virtualUnit = true;
    vu::UnitSet units;       // what the virtual unit offers
    int unit = 1;            // the unit the driver is expected to stream through (1..8)
    double seconds = 3.0;    // streaming time (stepped: the periods this much audio takes)
    uint64_t periods = 0;    // when not 0: stop after this many of the unit's periods instead
    int32_t bufferSize = 0;  // frames per half; 0: the driver's preferred size
    double sampleRate = 0;   // what setSampleRate asks for; 0: the rate the driver reports
    uint32_t stepBurst = 1;  // stepped clock: periods the unit completes per step (3 or more make the driver catch up)
    bool answerResetRequests = true;
    // Before the real open, a trial run as large hosts make one: two channels
    // each way at the preferred size, start, a few periods, stop, disposeBuffers.
    bool trialRun = true;
    DWORD stallMs = 3000;  // a run without any bufferSwitch for this long ends
    // A timed run has a stall probe beside it; a probe wake this late (or a unit
    // period, or a wake-up of the driver) counts as held back.
    bool stallProbe = true;
    int64_t stallNs = kDefaultStallNs;
    // A run on the unit's free-running clock may hold a zero CPU wake latency
    // request, as a machine set up for audio does (see CpuLatencyRequest).
    bool cpuLatencyRequest = false;
    // Trying what the host does when things go wrong: the unit is unplugged
    // this long after the start (< 0: never; the process's own unit only);
    // the streamed unit never answers requests with the code `heldRequest`
    // (0: none) from the `heldRequestFrom`-th one on.
    double unplugAfterSeconds = -1;
    uint32_t heldRequest = 0;
    uint32_t heldRequestFrom = 1;
    // How much quieter the outputs play than the full-scale test signal (see
    // HostSetup::outputShift).
    uint32_t outputShift = 0;
    // A deliberate fault, for tests of the check (see HostSetup).
    int64_t corruptFrame = -1;
    uint32_t corruptChannel = 0;
};

struct TrialReport {
    bool done = false;
    ASIOError createResult = ASE_NotPresent;
    ASIOError startResult = ASE_NotPresent;
    ASIOError stopResult = ASE_NotPresent;
    ASIOError disposeResult = ASE_NotPresent;
    uint64_t switches = 0;  // bufferSwitch calls it saw, the one inside start included
    // A host declares the device dead when no period follows the start.
    bool Passed() const {
        return createResult == ASE_OK && startResult == ASE_OK && stopResult == ASE_OK && disposeResult == ASE_OK &&
               switches > 1;
    }
};

struct StreamReport {
    // --- buffers ---
    int32_t requestedSize = 0;
    double requestedRate = 0;  // what setSampleRate asked for
    ASIOError setRateResult = ASE_NotPresent;
    double sampleRate = 0;  // the rate streamed at, as getSampleRate answers after setSampleRate
    ASIOError createResult = ASE_NotPresent;
    int32_t bufferSize = 0;
    ASIOSampleType sampleType = -1;
    uint32_t width = 0;      // bytes per sample the host fills
    uint32_t unitWidth = 0;  // the virtual unit's sample width
    ASIOError latenciesResult = ASE_NotPresent;
    ASIOLong inputLatency = 0;
    ASIOLong outputLatency = 0;

    // The driver refused, or does not offer, the buffer size or rate the host
    // asks for (setSampleRate, createBuffers, start): what and what it offers
    // instead; empty when it took them.
    std::string refusal;
    bool rateRefused = false;  // it was the rate

    // --- transport ---
    ASIOError startResult = ASE_NotPresent;
    ASIOError stopResult = ASE_NotPresent;
    ASIOError disposeResult = ASE_NotPresent;
    HRESULT unloadable = S_OK;

    // --- the run ---
    bool stepped = false;
    bool paced = false;           // the unit's clock waits for the driver
    bool stalled = false;         // the driver stopped calling, or did not follow a step
    bool unitLost = false;        // the unit went away while streaming (the driver said so)
    std::string unitLostMessage;  // the driver's getErrorMessage then
    double wallSeconds = 0;
    uint64_t switches = 0;        // bufferSwitch calls, the one inside start included
    uint64_t unitPeriods = 0;     // periods the driver processed after start (position / buffer - 1)
    uint64_t skippedPeriods = 0;  // as the sample positions show them
    uint64_t positionErrors = 0;
    uint64_t timeStampBackwards = 0;
    uint64_t halfOrderErrors = 0;
    uint64_t notDirectProcess = 0;
    Distribution wakeNs;               // period event set -> bufferSwitch entry
    Distribution wakeOutsideStallsNs;  // the same, without the periods the probe saw a stall in
    Distribution callbackCpuNs;        // the host's own work per period
    Distribution driverCpuNs;          // the driver thread's work per period, outside the callback
    double processCpuNsPerPeriod = 0;  // all threads of the process, per period
    uint32_t resetRequests = 0;
    uint32_t rateChanges = 0;
    uint32_t timeInfoSwitches = 0;

    // --- the machine: the stall probe and the unit's clock ---
    bool probeRan = false;
    bool probeTimeCritical = false;  // the probe got the streaming thread's priority
    size_t probeThreads = 0;         // one per CPU
    enum class LatencyRequest { NotAsked, Held, Refused };
    LatencyRequest latencyRequest = LatencyRequest::NotAsked;
    std::string latencyRefusal;  // why the system refused it
    ProbeSummary probe;
    std::string probeTimer;                // how the probe slept to its deadlines
    std::vector<StallSpan> longestStalls;  // the longest few, longest first
    int64_t startSteadyNs = 0;             // when start was called, on the probe's clock
    uint64_t clockPeriods = 0;             // unit periods whose due and done times were read
    Distribution clockLateNs;              // done - due, per unit period
    int64_t periodNs = 0;
    LossReport losses;  // every skipped or late period and its cause

    // --- the audio ---
    uint64_t capturedFrames = 0;
    LoopbackResult loopback;

    TrialReport trial;

    // No fault: the driver did not alter or lose audio in a period it processed
    // on time, and lost no period the machine did not explain (nor stalled,
    // misreported its position or failed the trial).
    bool Passed() const;  // a lost unit is not a pass
    // Passed, but periods were lost to machine stalls.
    bool LostToMachine() const { return Passed() && losses.Lost() > 0; }
};

class Session {
public:
    explicit Session(SessionOptions options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Puts the virtual unit behind the device port, loads the library and
    // creates the driver object. False (with a reason) when any of that fails.
    bool Load(std::string* error);
    // init and the queries; false when init fails (Facts().errorMessage says why).
    bool Query();
    // Before anything streams: whether the driver offers the buffer size and
    // accepts the rate the options ask for (the defaults, the driver's own, need
    // no check). False with Report().refusal saying what it offers instead.
    bool CheckRequests();
    // The trial run (when the options ask for one); its outcome is Report().trial.
    void Trial();
    // setSampleRate, then createBuffers for every channel; false when the
    // driver refused either (Report().refusal says so), or the driver's sample
    // type is not one this host fills (*error says why, in both cases).
    bool CreateBuffers(std::string* error);
    bool Start();
    // Streams until the time or the period count is reached, or the driver
    // stalls. `progress` is called from this thread about ten times a second.
    using Progress = std::function<void(const HostLive& live, double seconds)>;
    void Stream(const Progress& progress);
    // stop, then the measurements and the loopback check.
    void Stop();
    // disposeBuffers, Release and unloading; also done by the destructor.
    void Close();

    const SessionOptions& Options() const { return m_options; }
    const DriverFacts& Facts() const { return m_facts; }
    const StreamReport& Report() const { return m_report; }
    const SessionHost& Host() const { return m_processor; }
    vu::VirtualUnit& Unit() { return m_unit; }
    HostHarness& Harness() { return m_host; }
    // The ASIO entry the driver was created from (empty name when it was
    // loaded by its file).
    const AsioEntry& Entry() const { return m_entry; }

private:
    uint64_t PlannedPeriods() const;
    void ReadClock();
    // Attributes the lost periods; `called` marks the host periods the driver called for.
    void Attribute(const std::vector<StallSpan>& stalls, const std::vector<PeriodFate>& called);
    void StreamStepped(const Progress& progress);
    void StreamRealTime(const Progress& progress);
    // After the driver stopped calling or asked for a reset: whether the unit
    // is gone (the driver answers that no stream runs and says why).
    bool CheckUnitLost();
    bool LoadFromEntry(std::string* error);

    SessionOptions m_options;
    // Destroyed in reverse order: the driver goes before the port is given back.
    vu::VirtualUnit m_unit;
    std::unique_ptr<PeriodEventRelay> m_relay;
    bool m_comInitialised = false;
    AsioEntry m_entry;
    std::optional<vu::ScopedInstall> m_install;
    SessionHost m_processor;
    HostHarness m_host;
    std::optional<UnitStepper> m_stepper;
    DriverFacts m_facts;
    StreamReport m_report;
    StallProbe m_probe;
    CpuLatencyRequest m_latency;
    std::vector<ClockStamp> m_clock;  // the unit's periods 0.. as read so far
    int64_t m_startTicks = 0;
    int64_t m_startProcessCpuNs = 0;
};

}  // namespace session
