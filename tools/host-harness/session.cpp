/*
 * Runs one measured streaming session against an ASIO driver. The driver is loaded from a file or
 * an installed entry; with a virtual unit, the driver's unit calls pass through a period-event
 * relay. Requests are checked, an optional trial runs, buffers are made and started, and streaming
 * goes on by stepping or in real time. On stop, the host records, clock stamps, probe wakes and
 * loopback capture are summarised into m_report. Each step reads what earlier ones left in m_facts
 * and m_report: CreateBuffers needs the facts from Query, Start and Stream use the period length,
 * buffer size and clock flags it set, and Stop returns early unless both buffers and start
 * succeeded.
 */
#include "session.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "call_watchdog.h"
#include "host_signal.h"
#include "unit_text.h"

namespace session {

namespace {

// The capture of all inputs together stays below this many samples (256 MiB).
constexpr uint64_t kMaxCaptureSamples = uint64_t{1} << 26;
// Caps the period records and the reserved clock stamps; Start allows four times this many probe
// wakes.
constexpr uint64_t kMaxRecords = uint64_t{1} << 22;
constexpr DWORD kProgressMs = 100;

int64_t Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int64_t TicksPerSecond() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    // The frequency is kept at 1 or more, so the divisions by it below never divide by zero.
    return f.QuadPart > 0 ? f.QuadPart : 1;
}

// Converts through double. At 10,000,000 ticks per second, 25,000 ticks give 2,500,000 ns.
int64_t TicksToNs(int64_t ticks) {
    return static_cast<int64_t>(static_cast<double>(ticks) * 1e9 / static_cast<double>(TicksPerSecond()));
}

int64_t ProcessCpuNanoseconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    // A FILETIME counts 100 ns units in two 32-bit halves. The halves are joined, and kernel plus
    // user time is scaled by 100 to give nanoseconds. A failed GetProcessTimes gives 0.
    const auto hundreds = [](const FILETIME& t) {
        return static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    };
    return (hundreds(kernel) + hundreds(user)) * 100;
#else
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
#endif
}

// On Windows the driver library's device port is its own: the virtual-unit
// build of the driver makes its unit from MX_VIRTUAL_UNITS when it is loaded,
// so the session's units are handed over there, a stepped one on the
// real-time clock (no one here can step a unit inside the library). A request
// never to be answered is the streamed unit's to hold, so it travels with the
// units in either case.
SessionOptions ForThisPlatform(SessionOptions options) {
    // The hold is moved onto the unit only when a request code is set and the unit number lies in
    // 1..kMaxUnits.
    if (options.heldRequest != 0 && options.unit >= 1 && options.unit <= vu::kMaxUnits) {
        vu::UnitConfig& streamed = options.units.units[options.unit - 1];
        streamed.holdCode = options.heldRequest;
        streamed.holdFrom = options.heldRequestFrom;
    }
#ifdef _WIN32
    // Every stepped unit, not only the streamed one, runs on the real-time clock here.
    for (vu::UnitConfig& u : options.units.units)
        if (u.clock == vu::ClockMode::Stepped) u.clock = vu::ClockMode::RealTime;
#endif
    return options;
}

// The unit's clock stamps of periods first.. (as far as the unit keeps them).
size_t ReadClockStamps(const vu::VirtualUnit& unit, int number, uint64_t first, ClockStamp* out, size_t count) {
    // At most 256 records are read per call, whatever count asks for, and fewer may come back;
    // ReadClock loops for more.
    constexpr size_t kChunk = 256;
    vu::ClockRecord records[kChunk];
    const size_t got = unit.ReadClockRecords(number, first, records, std::min(count, kChunk));
    for (size_t i = 0; i < got; ++i) out[i] = ClockStamp{records[i].dueNs, records[i].doneNs};
    return got;
}

}  // namespace

bool StreamReport::Passed() const {
    // An untried trial does not fail the report. Losses the machine explains are allowed, but no
    // other losses, position or order errors are.
    return (!trial.done || trial.Passed()) && startResult == ASE_OK && !stalled && !unitLost && unitPeriods > 0 &&
           losses.NotExplainedByMachine() == 0 && losses.positionBehind == 0 && positionErrors == 0 &&
           timeStampBackwards == 0 && halfOrderErrors == 0 && loopback.Intact();
}

// The options are adjusted before m_unit is built from m_options.units, which needs m_options to
// be initialised first.
Session::Session(SessionOptions options) : m_options(ForThisPlatform(std::move(options))), m_unit(m_options.units) {}

Session::~Session() { Close(); }

bool Session::Load(std::string* error) {
    // Without a unit of its own (the installed driver and a real unit) this
    // process's device port stays the system's.
    if (m_options.virtualUnit) {
        // The relay wraps m_unit, and m_install is given the relay rather than the unit, so driver
        // calls to the unit pass through the relay.
        m_relay = std::make_unique<PeriodEventRelay>(m_unit);
        m_install.emplace(*m_relay);
    }
#ifdef _WIN32
    // The unit set must be in the environment before the driver library is loaded below, since the
    // library builds its unit when it loads.
    if (m_options.virtualUnit)
        SetEnvironmentVariableA(vu::kUnitsEnvironmentVariable, FormatUnitSet(m_options.units).c_str());
#endif
    // An empty driver path means the driver comes from an installed entry.
    if (m_options.driverPath.empty()) return LoadFromEntry(error);
    if (!m_host.Load(m_options.driverPath.c_str(), error)) return false;
    const HRESULT hr = m_host.Create();
    if (FAILED(hr) || m_host.Driver() == nullptr) {
        // The buffer holds the fixed text plus eight hex digits of the HRESULT.
        char text[96];
        std::snprintf(text, sizeof text, "the class factory did not create the driver object (HRESULT 0x%08X)",
                      static_cast<unsigned>(hr));
        if (error != nullptr) *error = text;
        return false;
    }
    m_host.SetAnswersResetRequest(m_options.answerResetRequests);
    return true;
}

bool Session::LoadFromEntry(std::string* error) {
#ifdef _WIN32
    // An apartment, as hosts open drivers from their user-interface thread.
    m_comInitialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
#endif
    if (!FindAsioEntry(m_options.asioEntry.c_str(), &m_entry, error)) return false;
    IASIO* driver = nullptr;
    HRESULT hr = E_FAIL;
    {
        // The DriverCall lives only for the creation, so it names that call alone.
        DriverCall call("CoCreateInstance");
        hr = CreateFromEntry(m_entry, &driver);
    }
    if (FAILED(hr) || driver == nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "(HRESULT 0x%08X)", static_cast<unsigned>(hr));
        if (error != nullptr)
            *error = "CoCreateInstance of the class " + m_entry.classId + " of the entry \"" + m_entry.name +
                     "\" (file " + (m_entry.file.empty() ? std::string("unknown") : m_entry.file) + ") failed " + text;
        return false;
    }
    m_host.Attach(driver);
    m_host.SetAnswersResetRequest(m_options.answerResetRequests);
    return true;
}

bool Session::Query() { return m_host.Driver() != nullptr && QueryDriver(m_host.Driver(), &m_facts); }

bool Session::CheckRequests() {
    IASIO* driver = m_host.Driver();
    std::string& refusal = m_report.refusal;
    const int32_t size = m_options.bufferSize;
    const double rate = m_options.sampleRate;
    // A zero size or rate means none was asked for. A refused size skips the rate check, so only
    // one refusal is reported. The rate check needs a driver.
    if (size != 0 && !OffersBufferSize(m_facts, size)) {
        refusal = "the driver does not offer buffers of " + std::to_string(size) +
                  " frames (its buffer sizes: " + BufferSizesText(m_facts) + ")";
    } else if (rate != 0 && driver != nullptr) {
        DriverCall call("canSampleRate");
        const ASIOError answer = driver->canSampleRate(rate);
        m_report.rateRefused = answer != ASE_OK;
        if (answer != ASE_OK)
            refusal = "the driver does not take " + RateText(rate) + " Hz (canSampleRate answered " +
                      AsioErrorName(answer) + "; of the usual rates it takes " + AcceptedRatesText(m_facts) + ")";
    }
    return refusal.empty();
}

namespace {

// The host side of the trial run: silence out, nothing kept.
class TrialHost final : public IHostProcessor {
public:
    // Clears each output half of m_halfBytes; Trial sets this to the preferred size times the
    // sample width.
    void OnBufferSwitch(HostHarness& host, ASIOLong index, ASIOBool) override {
        for (int32_t c = 0; c < host.Outputs(); ++c)
            if (void* out = host.OutputBuffer(c, index)) std::memset(out, 0, m_halfBytes);
    }
    size_t m_halfBytes = 0;
};

constexpr int32_t kTrialChannels = 2;
constexpr uint32_t kTrialPeriods = 4;

}  // namespace

void Session::Trial() {
    TrialReport& t = m_report.trial;
    t = TrialReport{};
    IASIO* driver = m_host.Driver();
    const uint32_t width = BytesOfSampleType(m_facts.CommonSampleType());
    // Done stays false when no trial is asked for, there is no driver or no fillable common sample
    // type, so Passed ignores the trial.
    if (!m_options.trialRun || driver == nullptr || width == 0) return;
    t.done = true;
    TrialHost trial;
    trial.m_halfBytes = static_cast<size_t>(std::max<ASIOLong>(m_facts.preferredSize, 0)) * width;
    const uint64_t before = m_host.Switches();
    // At most two inputs and two outputs are made, at the preferred size.
    t.createResult = m_host.CreateBuffers(std::clamp<ASIOLong>(m_facts.inputs, 0, kTrialChannels),
                                          std::clamp<ASIOLong>(m_facts.outputs, 0, kTrialChannels),
                                          m_facts.preferredSize, &trial);
    if (t.createResult != ASE_OK) return;
    t.startResult = m_host.Start();
    if (t.startResult == ASE_OK) {
        // The unit number is clamped to 1..kMaxUnits before it indexes the units.
        const int unitIndex = std::clamp(m_options.unit, 1, vu::kMaxUnits) - 1;
        if (m_options.units.units[unitIndex].clock == vu::ClockMode::Stepped) {
            UnitStepper stepper(m_unit, m_options.unit);
            // Steps one period at a time up to four; a step that fails within stallMs ends the
            // loop early.
            if (stepper.Arm())
                for (uint32_t i = 0; i < kTrialPeriods && stepper.Step(1, m_options.stallMs); ++i) {
                }
        } else {
            // Until the periods came, or for as long as a host waits before it
            // declares the device dead: a busy machine may delay the periods, and
            // that must not read as a dead device.
            m_host.WaitForSwitches(before + 1 + kTrialPeriods, m_options.stallMs);
        }
        t.stopResult = m_host.Stop();
    }
    // The switches are counted even when start failed, so the report shows whether any came.
    t.switches = m_host.Switches() - before;
    t.disposeResult = m_host.DisposeBuffers();
}

uint64_t Session::PlannedPeriods() const {
    // Example: 2 s at 48000 Hz with 256 frames gives ceil(375) = 375 periods. 44100 Hz stands in
    // when no rate is known, and the size is at least 1.
    if (m_options.periods != 0) return m_options.periods;
    const double rate = m_report.sampleRate > 0 ? m_report.sampleRate : 44100.0;
    const int32_t size = std::max<int32_t>(m_report.bufferSize, 1);
    return static_cast<uint64_t>(std::ceil(std::max(m_options.seconds, 0.0) * rate / size));
}

bool Session::CreateBuffers(std::string* error) {
    IASIO* driver = m_host.Driver();
    StreamReport& r = m_report;
    const int unitIndex = std::clamp(m_options.unit, 1, vu::kMaxUnits) - 1;
    r.unitWidth = m_options.units.units[unitIndex].sampleBytes;
    r.stepped = m_options.units.units[unitIndex].clock == vu::ClockMode::Stepped;
    r.paced = m_options.units.units[unitIndex].clock == vu::ClockMode::Paced;
    r.sampleType = m_facts.CommonSampleType();
    r.width = BytesOfSampleType(r.sampleType);
    if (driver == nullptr || r.width == 0) {
        if (error != nullptr)
            *error = r.sampleType < 0 ? "the channels do not report one common sample type"
                                      : std::string("the channels report sample type ") + SampleTypeName(r.sampleType) +
                                            ", which this host does not fill";
        return false;
    }

    // The real open of a host: the rate first, then the buffers. What was
    // asked for is what is measured: a refusal ends the session rather than
    // streaming at a rate or size nobody asked for.
    r.requestedRate = m_options.sampleRate != 0 ? m_options.sampleRate : m_facts.sampleRate;
    {
        DriverCall call("setSampleRate");
        r.setRateResult = driver->setSampleRate(r.requestedRate);
    }
    if (r.setRateResult != ASE_OK) {
        r.rateRefused = true;
        r.refusal = "setSampleRate(" + RateText(r.requestedRate) + ") answered " + AsioErrorName(r.setRateResult) +
                    " (of the usual rates the driver takes " + AcceptedRatesText(m_facts) + ")";
        if (error != nullptr) *error = r.refusal;
        return false;
    }
    r.sampleRate = m_facts.sampleRate;
    ASIOError rateAnswer = ASE_NotPresent;
    {
        DriverCall call("getSampleRate");
        rateAnswer = driver->getSampleRate(&r.sampleRate);
    }
    // If getSampleRate fails or gives a rate that is not positive, including NaN, the requested
    // rate is reported.
    if (rateAnswer != ASE_OK || !(r.sampleRate > 0)) r.sampleRate = r.requestedRate;
    const int32_t inputs = std::clamp<ASIOLong>(m_facts.inputs, 0, kMaxChannelsAsked);
    const int32_t outputs = std::clamp<ASIOLong>(m_facts.outputs, 0, kMaxChannelsAsked);
    const int32_t size = m_options.bufferSize != 0 ? m_options.bufferSize : m_facts.preferredSize;
    r.requestedSize = size;
    r.createResult = m_host.CreateBuffers(inputs, outputs, size, &m_processor);
    if (r.createResult != ASE_OK) {
        r.refusal = "createBuffers(" + std::to_string(size) + ") answered " + AsioErrorName(r.createResult) +
                    " (the driver's buffer sizes: " + BufferSizesText(m_facts) + ")";
        if (error != nullptr) *error = r.refusal;
        return false;
    }
    r.bufferSize = size;
    const double rate = r.sampleRate > 0 ? r.sampleRate : 44100.0;
    // Example: 256 frames at 48000 Hz give 5,333,333 ns per period.
    r.periodNs = static_cast<int64_t>(static_cast<double>(size) * 1e9 / rate);
    {
        DriverCall call("getLatencies");
        r.latenciesResult = driver->getLatencies(&r.inputLatency, &r.outputLatency);
    }

    const uint64_t planned = PlannedPeriods();
    HostSetup setup;
    setup.driver = driver;
    setup.width = r.width;
    setup.inputs = inputs;
    setup.outputs = outputs;
    setup.bufferSize = size;
    // Room for the call inside start, and for a real-time run that overshoots.
    setup.maxPeriods = std::min(kMaxRecords, planned + planned / 4 + 64);
    setup.captureFrames = setup.maxPeriods * static_cast<uint64_t>(size);
    // Capture frames are capped so that inputs times frames stays within 2^26 samples; with 8
    // inputs that is at most 8,388,608 frames.
    if (inputs > 0) setup.captureFrames = std::min(setup.captureFrames, kMaxCaptureSamples / inputs);
    // The relay is handed over only when its thread runs; otherwise the host gets none.
    setup.relay = m_relay && m_relay->Ready() ? m_relay.get() : nullptr;
    setup.corruptFrame = m_options.corruptFrame;
    setup.corruptChannel = m_options.corruptChannel;
    setup.outputShift = m_options.outputShift;
    m_clock.clear();
    // ReadClock fills m_clock only up to its capacity, so this reserve also bounds how many clock
    // stamps are kept.
    m_clock.reserve(setup.maxPeriods);
    // A size of zero or less fails here even though createBuffers answered ASE_OK.
    if (size <= 0 || !m_processor.Prepare(setup)) {
        if (error != nullptr) *error = "the buffer size " + std::to_string(size) + " leaves nothing to stream";
        return false;
    }
    return true;
}

bool Session::Start() {
    StreamReport& r = m_report;
    // The CPU latency request is made only for a unit that is neither stepped nor paced.
    if (!r.stepped && !r.paced && m_options.cpuLatencyRequest) {
        const bool held = m_latency.Hold();
        r.latencyRequest = held ? StreamReport::LatencyRequest::Held : StreamReport::LatencyRequest::Refused;
        r.latencyRefusal = m_latency.Refusal();
    }
    if (!r.stepped && m_options.stallProbe && r.periodNs > 0) {
        const int64_t interval = ProbeInterval(r.periodNs);
        // Probe wakes per period use integer division of the period by the probe interval. Room is
        // 25% more plus 64, capped at four times kMaxRecords.
        const uint64_t wakes = PlannedPeriods() * static_cast<uint64_t>(r.periodNs / interval);
        r.probeRan = m_probe.Start(interval, static_cast<size_t>(std::min(kMaxRecords * 4, wakes + wakes / 4 + 64)));
    }
    // The baselines are taken just before start, so wall time, CPU time and ticks include the call
    // inside start.
    m_startProcessCpuNs = ProcessCpuNanoseconds();
    m_report.startSteadyNs = SteadyNs();
    m_startTicks = Ticks();
    m_report.startResult = m_host.Start();
    if (m_report.startResult != ASE_OK) {
        // A driver refuses to start buffers of a size it does not offer (and asks
        // the host for a reset); whatever the reason, its sizes are named.
        m_report.refusal = std::string("start answered ") + AsioErrorName(m_report.startResult) + " for buffers of " +
                           std::to_string(r.bufferSize) +
                           " frames (the driver's buffer sizes: " + BufferSizesText(m_facts) + ")";
        // The probe and the latency hold are released here because Stop returns early when start
        // failed.
        m_probe.Stop();
        m_latency.Release();
        return false;
    }
    if (m_report.stepped) {
        m_stepper.emplace(m_unit, m_options.unit);
        // A stepper that cannot arm marks the run stalled, so Stream then does nothing.
        if (!m_stepper->Arm()) m_report.stalled = true;
    }
    return true;
}

void Session::Stream(const Progress& progress) {
    if (m_report.startResult != ASE_OK || m_report.stalled) return;
    if (m_report.stepped)
        StreamStepped(progress);
    else
        StreamRealTime(progress);
}

void Session::StreamStepped(const Progress& progress) {
    const uint64_t planned = PlannedPeriods();
    const uint32_t burst = std::max<uint32_t>(m_options.stepBurst, 1);
    DWORD lastShown = timeGetTime();
    uint64_t stepped = 0;
    while (stepped < planned) {
        // The last burst is shortened so that exactly the planned periods are stepped. Planned 10
        // with burst 4 steps 4, 4, then 2.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(burst, planned - stepped));
        if (!m_stepper->Step(n, m_options.stallMs)) {
            m_report.stalled = true;
            break;
        }
        stepped += n;
        // Progress is shown at most every 100 ms while stepping, and once more at the end.
        if (progress && timeGetTime() - lastShown >= kProgressMs) {
            lastShown = timeGetTime();
            progress(m_processor.Live(), static_cast<double>(Ticks() - m_startTicks) / TicksPerSecond());
        }
    }
    if (progress) progress(m_processor.Live(), static_cast<double>(Ticks() - m_startTicks) / TicksPerSecond());
}

void Session::StreamRealTime(const Progress& progress) {
    const int64_t perSecond = TicksPerSecond();
    const uint64_t frames = static_cast<uint64_t>(std::max<int32_t>(m_report.bufferSize, 1));
    uint64_t lastSwitches = m_processor.Switches();
    DWORD lastChange = timeGetTime();
    const uint32_t resetsBefore = m_host.ResetRequests();
    bool unplugged = false;
    for (;;) {
        const double elapsed = static_cast<double>(Ticks() - m_startTicks) / perSecond;
        DWORD wait = kProgressMs;
        if (m_options.periods == 0) {
            const double left = m_options.seconds - elapsed;
            // With a duration, the sleep is trimmed so the loop wakes just after the end. With
            // 0.0372 s left it sleeps 38 ms; with none left it does not sleep.
            if (left * 1000 < wait) wait = left > 0 ? static_cast<DWORD>(left * 1000) + 1 : 0;
        }
        if (wait > 0) Sleep(wait);
        ReadClock();
        const HostLive live = m_processor.Live();
        const double now = static_cast<double>(Ticks() - m_startTicks) / perSecond;
        if (progress) progress(live, now);
        // The unit is unplugged once; a negative time never unplugs it.
        if (!unplugged && m_options.unplugAfterSeconds >= 0 && now >= m_options.unplugAfterSeconds) {
            m_unit.Unplug(m_options.unit);
            unplugged = true;
        }
        // A reset request while streaming: the unit may have gone.
        if (m_host.ResetRequests() != resetsBefore && CheckUnitLost()) break;
        // One period is dropped for the call inside start. Position 2560 with 256 frames gives 10
        // - 1 = 9 unit periods.
        const uint64_t unitPeriods = live.position / frames > 0 ? live.position / frames - 1 : 0;
        if (m_options.periods != 0 ? unitPeriods >= m_options.periods : now >= m_options.seconds) break;
        if (live.switches != lastSwitches) {
            lastSwitches = live.switches;
            lastChange = timeGetTime();
        } else if (timeGetTime() - lastChange >= m_options.stallMs) {
            m_report.stalled = !CheckUnitLost();
            break;
        }
    }
}

void Session::Stop() {
    StreamReport& r = m_report;
    // These counters are read before the early return, so a run that failed to start still reports
    // them; they are read again at the end.
    r.resetRequests = m_host.ResetRequests();
    r.rateChanges = m_host.RateChanges();
    r.timeInfoSwitches = m_host.TimeInfoSwitches();
    if (m_host.Driver() == nullptr || r.createResult != ASE_OK || r.startResult != ASE_OK) return;
    r.stopResult = m_host.Stop();
    r.wallSeconds = static_cast<double>(Ticks() - m_startTicks) / TicksPerSecond();
    // Process CPU is measured before the probe thread is stopped.
    const int64_t processCpu = ProcessCpuNanoseconds() - m_startProcessCpuNs;
    m_probe.Stop();
    m_latency.Release();
    ReadClock();

    const SessionHost& host = m_processor;
    const uint64_t frames = static_cast<uint64_t>(std::max<int32_t>(r.bufferSize, 1));
    r.switches = host.Switches();
    const uint64_t position = host.Live().position;
    r.unitPeriods = position / frames > 0 ? position / frames - 1 : 0;
    r.skippedPeriods = host.SkippedPeriods();
    r.positionErrors = host.PositionErrors();
    r.timeStampBackwards = host.TimeStampBackwards();
    r.halfOrderErrors = host.HalfOrderErrors();
    r.notDirectProcess = host.NotDirectProcess();
    r.processCpuNsPerPeriod = r.unitPeriods > 0 ? static_cast<double>(processCpu) / r.unitPeriods : 0;

    std::vector<StallSpan> stalls;
    if (r.probeRan) {
        r.probeTimeCritical = m_probe.TimeCritical();
        r.probeThreads = m_probe.Lanes();
        const std::vector<ProbeWake> wakes = m_probe.AllWakes();
        r.probe = SummariseProbe(wakes, ProbeInterval(r.periodNs), m_options.stallNs);
        stalls = StallSpans(wakes, m_options.stallNs);
        r.probeTimer = m_probe.TimerText();
        constexpr size_t kLongestShown = 5;
        r.longestStalls = stalls;
        std::sort(r.longestStalls.begin(), r.longestStalls.end(),
                  [](const StallSpan& a, const StallSpan& b) { return a.endNs - a.beginNs > b.endNs - b.beginNs; });
        // Only the five longest stalls are kept for the report.
        if (r.longestStalls.size() > kLongestShown) r.longestStalls.resize(kLongestShown);
    }
    std::vector<int64_t> wake, wakeOutside, callback, driverCpu, clockLate;
    const uint64_t count = host.RecordCount();
    for (uint64_t i = 0; i < count; ++i) {
        const PeriodRecord& p = host.Records()[i];
        callback.push_back(p.callbackCpuNs);
        if (p.wakeTicks >= 0) {
            const int64_t ns = TicksToNs(p.wakeTicks);
            wake.push_back(ns);
            // A wake counts as outside stalls only when no stall overlaps the span from the event
            // to the callback's entry.
            if (!AnyStallIn(stalls, p.entryNs - ns, p.entryNs)) wakeOutside.push_back(ns);
        }
        if (p.driverCpuNs >= 0) driverCpu.push_back(p.driverCpuNs);
    }
    r.wakeNs = Summarise(std::move(wake));
    r.wakeOutsideStallsNs = Summarise(std::move(wakeOutside));
    r.callbackCpuNs = Summarise(std::move(callback));
    r.driverCpuNs = Summarise(std::move(driverCpu));
    r.clockPeriods = m_clock.size();
    // Each clock period's lateness is its done time minus its due time.
    for (const ClockStamp& c : m_clock) clockLate.push_back(c.doneNs - c.dueNs);
    r.clockLateNs = Summarise(std::move(clockLate));

    r.resetRequests = m_host.ResetRequests();
    r.rateChanges = m_host.RateChanges();
    r.timeInfoSwitches = m_host.TimeInfoSwitches();
    r.capturedFrames = host.CapturedFrames();
    // What became of each host period: the one inside start (host period 0)
    // and every unit period k (host period k + 1) the driver called for.
    std::vector<PeriodFate> fates(static_cast<size_t>(r.unitPeriods + 1), PeriodFate::Skipped);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t position = host.Records()[i].position;
        // Position 256 with 256 frames marks fate 0 (start), and 512 marks fate 1. Positions below
        // one buffer, or past the fates, mark nothing.
        if (position >= frames && position / frames - 1 < fates.size())
            fates[position / frames - 1] = PeriodFate::OnTime;
    }
    Attribute(stalls, fates);
    for (const LostPeriod& p : r.losses.periods)
        if (!p.skipped && p.period + 1 < fates.size()) fates[p.period + 1] = PeriodFate::Late;
    // Samples come back exactly only through a unit that loops back digitally,
    // as the virtual unit does with source=loop; converters and cables change
    // them, so with any other unit there is nothing to compare sample by sample.
    const vu::UnitConfig& unit = m_options.units.units[std::clamp(m_options.unit, 1, vu::kMaxUnits) - 1];
    if (m_options.virtualUnit && unit.source == vu::InputSource::Loopback)
        r.loopback = CheckLoopback(host.Captured(), r.capturedFrames, static_cast<uint32_t>(m_host.Outputs()), r.width,
                                   &fates, static_cast<uint32_t>(frames));
}

bool Session::CheckUnitLost() {
    IASIO* driver = m_host.Driver();
    if (driver == nullptr) return false;
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASIOError answer = ASE_OK;
    {
        DriverCall call("getSamplePosition");
        answer = driver->getSamplePosition(&position, &stamp);
    }
    // Only ASE_NotPresent counts as a lost unit; any other answer, even an error, means the unit
    // is there.
    if (answer != ASE_NotPresent) return false;
    m_report.unitLost = true;
    m_report.unitLostMessage = m_host.ErrorMessage();
    return true;
}

// The unit's periods completed since the last read (the unit keeps only the
// newest of them, so a long run reads as it goes).
void Session::ReadClock() {
    // Stepped runs read no clock stamps here.
    if (m_report.stepped) return;
    constexpr size_t kChunk = 256;
    ClockStamp chunk[kChunk];
    for (;;) {
        // Each read starts at the next period index, m_clock.size(). The loop ends when the
        // reserve is full or the unit returns fewer stamps than asked for.
        const size_t want = std::min(kChunk, m_clock.capacity() - m_clock.size());
        if (want == 0) return;
        const size_t got = ReadClockStamps(m_unit, m_options.unit, m_clock.size(), chunk, want);
        m_clock.insert(m_clock.end(), chunk, chunk + got);  // within the reserved room
        if (got < want) return;
    }
}

void Session::Attribute(const std::vector<StallSpan>& stalls, const std::vector<PeriodFate>& called) {
    StreamReport& r = m_report;
    const uint64_t frames = static_cast<uint64_t>(std::max<int32_t>(r.bufferSize, 1));
    LossInputs in;
    in.periodNs = r.periodNs;
    in.stallNs = m_options.stallNs;
    in.stalls = stalls;
    in.probeIntervalNs = ProbeInterval(r.periodNs);
    in.clock = m_clock;
    in.pacedClock = r.paced;
    in.timed = !r.stepped;
    // The pre-roll, from the loopback's delay: a sample written at host frame h
    // comes back one period, the pre-roll and the unit's loop delay later.
    const int unitIndex = std::clamp(m_options.unit, 1, vu::kMaxUnits) - 1;
    const vu::UnitConfig& unit = m_options.units.units[unitIndex];
    uint64_t delay = 0;
    const auto& captured = m_processor.Captured();
    if (unit.source == vu::InputSource::Loopback && !captured.empty() &&
        FindLoopDelay(captured[0], m_processor.CapturedFrames(), r.width, &called, static_cast<uint32_t>(frames),
                      &delay) &&
        delay >= frames + unit.loopbackDelayFrames + unit.readAheadFrames)
        in.slackPeriods = (delay - frames - unit.loopbackDelayFrames - unit.readAheadFrames) / frames;
    const SessionHost& host = m_processor;
    for (uint64_t i = 0; i < host.RecordCount(); ++i) {
        const PeriodRecord& p = host.Records()[i];
        // The call inside start has position one buffer; unit period k brings k + 2.
        if (!p.streamingThread || p.position < 2 * frames || p.position % frames != 0) continue;
        CallbackStamp c;
        c.period = p.position / frames - 2;
        c.entryNs = p.entryNs;
        c.exitNs = p.exitNs;
        // The event time is the entry time minus the wake time; without a wake stamp it is left
        // unset.
        if (p.wakeTicks >= 0) c.eventNs = p.entryNs - TicksToNs(p.wakeTicks);
        in.callbacks.push_back(c);
    }
    r.losses = AttributeLosses(in);
}

void Session::Close() {
    // Buffers are disposed only when they were created and the host still holds a size.
    if (m_host.Driver() != nullptr && m_report.createResult == ASE_OK && m_host.BufferSize() != 0)
        m_report.disposeResult = m_host.DisposeBuffers();
    m_host.Close(&m_report.unloadable);
#ifdef _WIN32
    if (m_comInitialised) CoUninitialize();
#endif
    m_comInitialised = false;
    // These are reset after the host is closed, with the relay last, since the install was given
    // it.
    m_stepper.reset();
    m_install.reset();
    m_relay.reset();
}

}  // namespace session
