/*
 * Runs the tool's modes on top of Session and prints their results through Output. RunSession
 * drives one session in the order a host uses: load, describe, query, check requests, trial run,
 * create buffers, start, stream, stop and close. It then turns the report into an exit status, and
 * every earlier failure closes the session and returns its own status. The click and latency modes
 * attach an AfterStop hook that works on the captured audio after the report is printed. The sweep
 * repeats RunSession over buffer sizes and rates, keeping a log that PrintPartialResults can print
 * while the sweep is still running.
 */
#include "runner.h"

#ifdef _WIN32
#include <io.h>
// The Windows C runtime spells these calls with a leading underscore, so these macros let the same
// isatty(fileno(stdout)) call build on both platforms.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "loop_correlation.h"
#include "report.h"
#include "session.h"
#include "sweep.h"
#include "unit_settings.h"
#include "wav_file.h"

namespace session {

namespace {

// The status starts as passed and is overwritten on each early return. The report and facts stay
// default-constructed when the session ended before they were taken.
struct Outcome {
    int status = kExitPassed;
    bool streamed = false;  // it got as far as stop
    StreamReport report;
    DriverFacts facts;
};

// Full prints every section. Brief leaves only the Error lines, which is what the sweep's many
// sessions use.
enum class Detail { Full, Brief };

// Runs after stop, before the session closes; may answer a status of its own
// (0: the session's).
using AfterStop = std::function<int(Session&)>;

// An explicit driver path takes priority. Otherwise the entry's name, class and file are shown,
// along with this process's pointer width in bits.
void PrintDriverSource(std::FILE* f, const Session& session) {
    const SessionOptions& o = session.Options();
    if (!o.driverPath.empty()) {
        std::fprintf(f, "driver: %s, loaded by its file\n\n", o.driverPath.c_str());
        return;
    }
    const AsioEntry& e = session.Entry();
    std::fprintf(f, "driver: ASIO entry \"%s\" -> class %s -> %s, created through CoCreateInstance (%d-bit)\n\n",
                 e.name.c_str(), e.classId.c_str(), e.file.empty() ? "(file not readable)" : e.file.c_str(),
                 static_cast<int>(sizeof(void*) * 8));
}

// How the driver was found, and the unit's settings record (read before the
// driver opens the unit).
void DescribeSource(Output& out, const Session& session) {
    DRV_SETTINGS_BUFFER settings{};
    int unit = 0;
    // A failed read does not stop anything; it reaches PrintUnitSettings as read = false.
    const bool read = ReadUnitSettings(&settings, &unit);
    out.Both([&](std::FILE* f) {
        PrintDriverSource(f, session);
        std::fprintf(f, "Unit\n");
        PrintUnitSettings(f, read, settings, unit);
        std::fprintf(f, "\n");
    });
}

uint32_t UnitWidth(const SessionOptions& o) {
    // The unit number is clamped into 1..kMaxUnits before indexing, so a unit of 0 or less reads
    // slot 1. The function answers 0 when there is no virtual unit or the slot is empty.
    const vu::UnitConfig& unit = o.units.units[std::clamp(o.unit, 1, vu::kMaxUnits) - 1];
    return o.virtualUnit && unit.present ? unit.sampleBytes : 0;
}

// One session from loading the driver to closing it, as a host opens a device.
Outcome RunSession(const CommandLine& line, const SessionOptions& options, Output& out, Detail detail,
                   const AfterStop& afterStop) {
    Outcome o;
    const bool full = detail == Detail::Full;
    // A real unit's outputs reach speakers: silence, but for the latency
    // check's test signal, 30 dB down (the cable brings it back all the same).
    SessionOptions chosen = options;
    // Applied to a copy, so the caller's options are unchanged for the next session a sweep runs.
    if (!chosen.virtualUnit) chosen.outputShift = line.mode == Mode::Latency ? 5 : 32;
    Session session(chosen);
    std::string error;
    if (!session.Load(&error)) {
        out.Error("cannot load the driver: %s", error.c_str());
        o.status = kExitNoStream;
        return o;
    }
    if (full) DescribeSource(out, session);
    const bool found = session.Query();
    // The facts are taken even when no device was found, so the caller still gets the error
    // message.
    o.facts = session.Facts();
    if (full) out.Both([&](std::FILE* f) { PrintFacts(f, o.facts, UnitWidth(options)); });
    if (!found) {
        session.Close();
        out.Error("the driver found no device: %s", o.facts.errorMessage.c_str());
        o.status = kExitNoStream;
        return o;
    }
    // A refused request ends the session as a failed run that names what the
    // driver offers.
    const auto refused = [&]() {
        // The report is read after Close, as on the normal ending. The lambda fills o and returns
        // it, so each refusing step can end with return refused().
        session.Close();
        o.report = session.Report();
        if (full) out.Both([&](std::FILE* f) { PrintRefusal(f, o.report); });
        out.Error("%s", o.report.refusal.c_str());
        o.status = kExitRefused;
        return o;
    };
    // Checked before streaming, so a capture with no inputs fails as a usage error rather than
    // after a whole run.
    if (line.mode == Mode::Click && !line.wavPath.empty() && o.facts.inputs <= 0) {
        session.Close();
        out.Error("--wav %s: the driver reports no inputs to capture", line.wavPath.c_str());
        o.status = kExitUsage;
        return o;
    }
    if (!session.CheckRequests()) return refused();
    // The trial's result does not stop the session here. PrintTrial shows it, and FaultText names
    // it when the run fails.
    session.Trial();
    if (full) out.Both([&](std::FILE* f) { PrintTrial(f, session.Report().trial); });
    if (!session.CreateBuffers(&error)) {
        if (full) out.Both([&](std::FILE* f) { PrintBuffers(f, session.Report()); });
        // A buffer failure that leaves refusal text is handled as a refused request. Without that
        // text it ends as no stream.
        if (!session.Report().refusal.empty()) return refused();
        session.Close();
        out.Error("no buffers to stream with: %s", error.c_str());
        o.status = kExitNoStream;
        return o;
    }
    if (full) out.Both([&](std::FILE* f) { PrintBuffers(f, session.Report()); });
    // Flushed so everything printed so far is out before the stream starts.
    out.Flush();

    const bool started = session.Start();
    if (full) out.Both([&](std::FILE* f) { PrintStart(f, session.Report()); });
    if (started) {
        // The progress line is drawn only when standard output is a terminal, and never goes to
        // the report file.
        const bool live = line.progress && isatty(fileno(stdout));
        const int32_t size = session.Report().bufferSize;
        session.Stream([&](const HostLive& l, double seconds) {
            if (live) PrintProgress(stdout, l, seconds, size);
        });
        if (live) EndProgress(stdout);
    }
    // Stop is called even when start failed, before the refusal path closes the session.
    session.Stop();
    if (!started) return refused();
    o.streamed = true;
    int own = 0;
    // With a hook, the report is printed before the hook runs, so the hook's output follows it.
    if (afterStop) {
        // What the hook prints belongs after the report; it is computed while
        // the session's capture is still there.
        session.Close();
        o.report = session.Report();
        if (full) out.Both([&](std::FILE* f) { PrintReport(f, o.report); });
        own = afterStop(session);
    } else {
        session.Close();
        o.report = session.Report();
        if (full) out.Both([&](std::FILE* f) { PrintReport(f, o.report); });
    }
    // Unit loss decides the status first, then pass or fail. The hook's own status replaces only a
    // pass, so a failed run whose hook answers kExitNoLoopback still ends with kExitCheckFailed.
    o.status = o.report.unitLost ? kExitUnitLost : o.report.Passed() ? kExitPassed : kExitCheckFailed;
    if (o.report.unitLost) out.Error("the unit went away during the run: %s", o.report.unitLostMessage.c_str());
    if (own != 0 && o.status == kExitPassed) o.status = own;
    return o;
}

// --- facts ---

// A session of its own that only opens the driver and prints what it reports;
// the facts for the caller. kExitPassed, or the status the run ends with.
int DescribeDriver(const CommandLine& line, Output& out, DriverFacts* facts) {
    // Uses the command line's options unchanged, with no output shift applied.
    Session session(line.session);
    std::string error;
    if (!session.Load(&error)) {
        out.Error("cannot load the driver: %s", error.c_str());
        return kExitNoStream;
    }
    DescribeSource(out, session);
    const bool found = session.Query();
    *facts = session.Facts();
    out.Both([&](std::FILE* f) { PrintFacts(f, *facts, UnitWidth(line.session)); });
    // Closed before found is checked, so both paths leave the session closed.
    session.Close();
    if (!found) {
        out.Error("the driver found no device: %s", facts->errorMessage.c_str());
        return kExitNoStream;
    }
    return kExitPassed;
}

int RunFacts(const CommandLine& line, Output& out) {
    DriverFacts facts;
    return DescribeDriver(line, out, &facts);
}

// --- click check ---

int RunClick(const CommandLine& line, Output& out) {
    AfterStop wav;
    // Without a --wav path the hook stays empty, and RunSession's if (afterStop) skips it.
    if (!line.wavPath.empty()) {
        wav = [&](Session& session) {
            std::string error;
            const SessionHost& host = session.Host();
            const double streamed = session.Report().sampleRate;
            // The streamed rate is rounded to the nearest whole number, so 47999.6 becomes 48000.
            // When no rate was reported, 44100 is written.
            const uint32_t rate = streamed > 0 ? static_cast<uint32_t>(streamed + 0.5) : 44100;
            if (WriteWav(line.wavPath, host.Captured(), host.CapturedFrames(), session.Report().width, rate, &error)) {
                out.Text("  %-16s%s (%zu channels, %llu frames)\n", "wav", line.wavPath.c_str(), host.Captured().size(),
                         static_cast<unsigned long long>(host.CapturedFrames()));
                return 0;
            }
            // Checked before the run, so it is rare (a full disk); a fault found
            // by the run still decides the status.
            out.Error("cannot write %s: %s", line.wavPath.c_str(), error.c_str());
            return kExitUsage;
        };
    }
    return RunSession(line, line.session, out, Detail::Full, wav).status;
}

// --- latency check ---

struct LoopFinding {
    bool found = false;
    int output = -1;
    int input = -1;
    CorrelatedDelay delay;
};

// Where the test signal of an output comes back: on the input named, or on the
// first input that carries any output's signal. Round trips longer than a
// quarter of a second are not looked for.
LoopFinding FindLoop(const SessionHost& host, int outputs, uint32_t width, double rate, int wantOutput, int wantInput) {
    LoopFinding l;
    const auto& captured = host.Captured();
    const uint64_t frames = host.CapturedFrames();
    // A window a quarter into the capture: the first periods may have been
    // skipped while the stream settled.
    const uint64_t from = frames / 4;
    // The longest round trip looked for is a quarter second in frames: 12000 at 48000 Hz. A rate
    // below 1 counts as 1, which gives 0.
    const uint64_t longest = static_cast<uint64_t>(std::max(rate, 1.0) / 4);
    // At most 32 inputs and 32 outputs are tried, so a large unit costs at most 1024 correlations.
    constexpr int kMostTried = 32;
    // The search stops at the first pair that correlates. Inputs are the outer loop, so the
    // lowest-numbered input wins, then the lowest output on it.
    for (int in = 0; in < static_cast<int>(captured.size()) && in < kMostTried && !l.found; ++in) {
        if (wantInput >= 0 && in != wantInput) continue;
        for (int out = 0; out < outputs && out < kMostTried && !l.found; ++out) {
            if (wantOutput >= 0 && out != wantOutput) continue;
            const std::vector<int32_t>& samples = captured[static_cast<size_t>(in)];
            // The frame count is capped at the channel's own sample count.
            const CorrelatedDelay d = CorrelateSignal(samples.data(), std::min<uint64_t>(frames, samples.size()),
                                                      static_cast<uint32_t>(out), width, from, longest);
            if (d.found) l = LoopFinding{true, out, in, d};
        }
    }
    return l;
}

void PrintLatency(std::FILE* f, const LoopFinding& l, const StreamReport& r, bool named) {
    // A missing rate counts as 1, so the millisecond conversion never divides by zero.
    const double rate = r.sampleRate > 0 ? r.sampleRate : 1;
    const auto ms = [&](long long frames) { return static_cast<double>(frames) * 1000.0 / rate; };
    std::fprintf(f, "\nLatency\n");
    const long long measured = static_cast<long long>(l.delay.delay);
    const long long reported = static_cast<long long>(r.inputLatency) + r.outputLatency;
    // A positive difference means recordings land late. For example, 550 measured and 544 reported
    // give 6, printed as 6 samples late with a recording offset of 6 that moves them earlier. A
    // negative difference prints its absolute value as the distance, and the word "early".
    const long long difference = measured - reported;
    std::fprintf(f, "  %-16soutput %d -> input %d (%s; correlation %.2f%s)\n", "loopback", l.output, l.input,
                 named ? "as named with --loop" : "found by the test signal", l.delay.strength,
                 l.delay.inverted ? ", polarity inverted" : "");
    std::fprintf(f, "  %-16s%lld frames = %.2f ms round trip at %s Hz, %d-frame buffers\n", "measured", measured,
                 ms(measured), RateText(r.sampleRate).c_str(), r.bufferSize);
    std::fprintf(f, "  %-16sinput %d + output %d = %lld frames = %.2f ms (getLatencies)\n", "reported", r.inputLatency,
                 r.outputLatency, reported, ms(reported));
    std::fprintf(f, "  %-16smeasured - reported: %lld frames (%.2f ms)\n", "difference", difference, ms(difference));
    if (difference == 0)
        std::fprintf(f,
                     "  %-16s0 samples: a host that trusts the reported latencies lines recordings up exactly;\n"
                     "  %-16sleave its recording offset at 0\n",
                     "host offset", "");
    else
        std::fprintf(f,
                     "  %-16s%lld samples: recordings land %lld samples (%.2f ms) %s in a host that trusts\n"
                     "  %-16sthe reported latencies; enter %lld as its recording offset (moving them %s)\n",
                     "host offset", difference, difference < 0 ? -difference : difference,
                     ms(difference < 0 ? -difference : difference), difference > 0 ? "late" : "early", "", difference,
                     difference > 0 ? "earlier" : "later");
}

int RunLatency(const CommandLine& line, Output& out) {
    const AfterStop measure = [&](Session& session) {
        const StreamReport& r = session.Report();
        // The driver's output count is clamped to 0..kMaxChannelsAsked, so a negative count tries
        // no output.
        const int outputs = static_cast<int>(std::clamp<ASIOLong>(session.Facts().outputs, 0, kMaxChannelsAsked));
        const LoopFinding l = FindLoop(session.Host(), outputs, r.width, r.sampleRate, line.loopOutput, line.loopInput);
        if (!l.found) {
            out.Text("\nLatency\n  %-16snothing came back: ", "loopback");
            // With --loop, the message names the pair that was looked for. Otherwise it says no
            // input carried any output's signal.
            if (line.loopOutput >= 0)
                out.Text("output %d's test signal is not on input %d\n", line.loopOutput, line.loopInput);
            else
                out.Text("no input carries any output's test signal\n");
            out.Error(
                "latency check: no loopback found; wire an output to an input with a cable (and name them "
                "with --loop OUT:IN)");
            return kExitNoLoopback;
        }
        out.Both([&](std::FILE* f) { PrintLatency(f, l, r, line.loopOutput >= 0); });
        return 0;
    };
    return RunSession(line, line.session, out, Detail::Full, measure).status;
}

// --- sweep ---

std::string FramesText(int32_t size, double rate) {
    // For example, 256 frames at 48000 Hz gives "256 frames (5.33 ms)", and a rate of 0 shows 0.00
    // ms.
    char text[64];
    std::snprintf(text, sizeof text, "%d frames (%.2f ms)", size, rate > 0 ? size * 1000.0 / rate : 0.0);
    return text;
}

// The sweep's results so far, for the end and for a run the watchdog ends.
struct SweepLog {
    // A refused rate keeps its reason, and PrintSweepVerdict then prints only that reason, even
    // when some sizes ran before the refusal.
    struct RateResult {
        double rate = 0;
        std::string refused;  // the rate was refused: why
        std::vector<SweepStep> steps;
    };
    std::vector<RateResult> rates;
};

void PrintSweepVerdict(std::FILE* f, const SweepLog& log) {
    std::fprintf(f, "Sweep result\n");
    for (const SweepLog::RateResult& r : log.rates) {
        std::fprintf(f, "  at %s Hz\n", RateText(r.rate).c_str());
        if (!r.refused.empty()) {
            std::fprintf(f, "    not swept: %s\n", r.refused.c_str());
            continue;
        }
        // Each rate's steps are judged on their own. A smallest size of 0 means no size met that
        // condition.
        const SweepVerdict v = JudgeSweep(r.steps);
        std::fprintf(f, "    %-34s%s\n", "smallest size, no fault:",
                     v.smallestNoFault != 0 ? FramesText(v.smallestNoFault, r.rate).c_str()
                                            : "none (every size lost periods the machine does not explain)");
        std::fprintf(f, "    %-34s%s\n", "smallest size, no lost period:",
                     v.smallestClean != 0 ? FramesText(v.smallestClean, r.rate).c_str() : "none");
    }
    std::fprintf(f,
                 "  (no fault: no period lost that the machine's stalls do not explain; no lost period: none\n"
                 "  skipped or late at all, for whatever reason, in the time each size ran)\n");
}

// Points at RunSweep's local log only while the sweep runs. Both of RunSweep's returns that follow
// the assignment reset it to null first.
SweepLog* g_sweepLog = nullptr;  // for the watchdog's last words

void PrintSweepStep(std::FILE* f, const SweepStep& s, const Outcome& o, double rate) {
    const StreamReport& r = o.report;
    std::fprintf(f, "  %-24s", FramesText(s.size, rate).c_str());
    // A size that did not stream shows the refusal text, or a general note when there is none.
    if (!s.ran) {
        std::fprintf(f, "not run: %s\n", r.refusal.empty() ? "the driver did not stream" : r.refusal.c_str());
        return;
    }
    const LossReport& l = r.losses;
    // Losses blamed on the machine are the total lost minus those the machine does not explain.
    std::fprintf(f, "periods %llu, skipped %llu, late %llu; by the machine %llu, not explained %llu; ",
                 static_cast<unsigned long long>(r.unitPeriods), static_cast<unsigned long long>(l.skipped),
                 static_cast<unsigned long long>(l.late),
                 static_cast<unsigned long long>(l.Lost() - l.NotExplainedByMachine()),
                 static_cast<unsigned long long>(l.NotExplainedByMachine()));
    if (r.probeRan)
        std::fprintf(f, "longest stall %s; ", r.probe.longestNs > 0 ? Duration(r.probe.longestNs).c_str() : "none");
    const char* audio = !r.loopback.Checked() ? "audio not compared"
                        : r.loopback.Intact() ? "audio intact"
                                              : "AUDIO ALTERED";
    // The last word uses the same order as RunSession's status: unit gone, then fault, then
    // machine losses, then clean.
    std::fprintf(f, "%s; %s\n", audio,
                 r.unitLost     ? "UNIT GONE"
                 : !r.Passed()  ? "FAULT"
                 : l.Lost() > 0 ? "lost to the machine"
                                : "clean");
}

int RunSweep(const CommandLine& line, Output& out) {
    // The facts once, from a session of their own, give the sizes and the rate.
    Outcome first;
    // The facts session prints the driver description once. Every session after it is Brief.
    if (const int status = DescribeDriver(line, out, &first.facts); status != kExitPassed) return status;
    const std::vector<int32_t> sizes = SweepSizes(first.facts);
    if (sizes.empty()) {
        out.Error("the driver offers no buffer size to sweep (its buffer sizes: %s)",
                  BufferSizesText(first.facts).c_str());
        return kExitRefused;
    }
    std::vector<double> rates = line.sweepRates;
    // With no rates on the command line, the sweep uses the rate the driver reported.
    if (rates.empty()) rates.push_back(first.facts.sampleRate);

    SweepLog log;
    g_sweepLog = &log;
    int status = kExitPassed;
    // Only the first session of the whole sweep makes a trial run, and only if one was asked for.
    // The flag is cleared after the first size and stays cleared across rates.
    bool trial = line.session.trialRun;
    for (double rate : rates) {
        log.rates.push_back(SweepLog::RateResult{rate, "", {}});
        SweepLog::RateResult& result = log.rates.back();
        out.Text("Sweep at %s Hz, %.1f s per size, largest first\n", RateText(rate).c_str(), line.session.seconds);
        for (int32_t size : sizes) {
            SessionOptions options = line.session;
            options.bufferSize = size;
            options.sampleRate = rate;
            options.units = UnitsFor(line, size, rate);
            // One trial run, as a host makes one when it opens the device.
            options.trialRun = trial;
            trial = false;
            const Outcome o = RunSession(line, options, out, Detail::Brief, nullptr);
            SweepStep step;
            step.size = size;
            step.ran = o.streamed;
            step.fault = o.streamed && !o.report.Passed();
            step.lost = o.report.losses.Lost();
            // A refusal marked as a rate refusal ends this rate's sizes. The sweep goes on with
            // the next rate, and the status becomes kExitRefused.
            if (o.status == kExitRefused && o.report.rateRefused) {
                // The rate itself is refused: no size will do.
                result.refused = o.report.refusal;
                status = kExitRefused;
                break;
            }
            result.steps.push_back(step);
            out.Both([&](std::FILE* f) { PrintSweepStep(f, step, o, rate); });
            out.Flush();
            // Losing the unit or getting no stream ends the whole sweep at once, after printing
            // the verdict so far.
            if (o.status == kExitUnitLost || o.status == kExitNoStream) {
                out.Both([&](std::FILE* f) { PrintSweepVerdict(f, log); });
                g_sweepLog = nullptr;
                return o.status;
            }
        }
        out.Text("\n");
    }
    out.Both([&](std::FILE* f) { PrintSweepVerdict(f, log); });
    g_sweepLog = nullptr;
    // Any swept rate without a fault-free size makes the sweep fail, and kExitCheckFailed
    // overrides an earlier kExitRefused.
    for (const SweepLog::RateResult& r : log.rates)
        if (r.refused.empty() && JudgeSweep(r.steps).smallestNoFault == 0) status = kExitCheckFailed;
    return status;
}

}  // namespace

void PrintPartialResults(std::FILE* f) {
    // Prints the verdict of a sweep in progress, and nothing when no sweep is running.
    if (g_sweepLog != nullptr) PrintSweepVerdict(f, *g_sweepLog);
}

int RunMode(const CommandLine& line, Output& out) {
    switch (line.mode) {
        case Mode::Facts: return RunFacts(line, out);
        case Mode::Sweep: return RunSweep(line, out);
        case Mode::Latency: return RunLatency(line, out);
        // Click falls through to the call after the switch, which also covers any mode value the
        // switch does not name.
        case Mode::Click: break;
    }
    return RunClick(line, out);
}

}  // namespace session
