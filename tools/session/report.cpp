/*
 * Formats the tool's printed sections: the virtual unit setup, the driver's answers, the trial
 * run, buffer creation, start, a live progress line and the final report with its verdict. Every
 * function takes the FILE* to write to, so a caller can run it once for the console and once for
 * the report file, and no function keeps state between calls. Rows use a 16-column left-aligned
 * label followed by the value, and driver result codes are shown by name through AsioErrorName.
 * PrintReport builds the final section from helpers for the machine's behaviour, the lost periods
 * and the cause of a failure.
 */
#include "report.h"

#include <string>

#include "host_signal.h"

namespace session {

namespace {

// Nanoseconds as microseconds with one decimal.
double Us(int64_t ns) { return static_cast<double>(ns) / 1000.0; }

// Lists channels four to a row, and each continuation row is padded with an empty label so the
// values line up. A channel whose query failed shows only its number and the error name. An empty
// list prints "none" and then the closing newline.
void PrintChannels(std::FILE* out, const char* title, const std::vector<ChannelFacts>& channels) {
    std::fprintf(out, "  %-16s", title);
    if (channels.empty()) std::fprintf(out, "none");
    size_t column = 0;
    for (const ChannelFacts& c : channels) {
        // After four entries a new row starts, so 9 channels give rows of 4, 4 and 1.
        if (column == 4) {
            std::fprintf(out, "\n  %-16s", "");
            column = 0;
        }
        if (c.result != ASE_OK) {
            std::fprintf(out, "%d: %s   ", c.info.channel, AsioErrorName(c.result));
        } else {
            // A name whose first byte is zero shows as "(no name)" instead of an empty pair of
            // quotes.
            const std::string name = c.info.name[0] != '\0' ? std::string("\"") + c.info.name + "\"" : "(no name)";
            std::fprintf(out, "%d %s %s%s%s   ", c.info.channel, name.c_str(), SampleTypeName(c.info.type),
                         c.info.isActive ? " active" : "", c.nameTerminated ? "" : " (name not terminated)");
        }
        ++column;
    }
    std::fprintf(out, "\n");
}

}  // namespace

// Without a virtual unit only one line is printed. Otherwise it prints the unit list text, noting
// when it came from the environment variable, then one line per present slot numbered from 1. If
// no slot is present, a single line says so.
void PrintUnit(std::FILE* out, const CommandLine& line) {
    const SessionOptions& o = line.session;
    if (!o.virtualUnit) {
        std::fprintf(out, "unit: whichever the driver finds (this program adds no virtual unit)\n\n");
        return;
    }
    if (!line.unitsText.empty())
        std::fprintf(out, "virtual units%s: %s\n", line.unitsFromEnvironment ? " (from MX_VIRTUAL_UNITS)" : "",
                     line.unitsText.c_str());
    bool any = false;
    // Slots are numbered 1..kMaxUnits for the reader but stored from index 0.
    for (int n = 1; n <= vu::kMaxUnits; ++n) {
        const vu::UnitConfig& u = o.units.units[n - 1];
        if (!u.present) continue;
        any = true;
        // Any source other than loopback, ramp or sine is printed as silence.
        const char* source = u.source == vu::InputSource::Loopback ? "loopback"
                             : u.source == vu::InputSource::Ramp   ? "ramp"
                             : u.source == vu::InputSource::Sine   ? "sine"
                                                                   : "silence";
        std::fprintf(out,
                     "virtual unit %d: %u in / %u out, %u-byte samples, %u Hz, buffer sizes %d..%d (preferred %d, "
                     "granularity %d),\n  latency terms %d in / %d out, inputs %s (delay %u frames), output read-ahead "
                     "%u frames, %s clock, buffer position %d%s\n",
                     n, u.inputs, u.outputs, u.sampleBytes, u.unitRate, u.bufferSizes.nMinimum, u.bufferSizes.nMaximum,
                     u.bufferSizes.nPreferred, u.bufferSizes.nGranularity, u.inputLatency, u.outputLatency, source,
                     u.loopbackDelayFrames, u.readAheadFrames,
                     u.clock == vu::ClockMode::RealTime ? "real-time"
                     : u.clock == vu::ClockMode::Paced  ? "paced"
                                                        : "stepped",
                     u.settings.nBufPos, u.primary ? "" : ", not primary");
    }
    if (!any) std::fprintf(out, "virtual units: none present\n");
    std::fprintf(out, "\n");
}

// Prints what the driver answered to the queries. When init failed, only the name, init and the
// error message appear, and the function returns. Otherwise each query shows its value on success
// or its error name on failure, followed by both channel lists and the sample width check.
void PrintFacts(std::FILE* out, const DriverFacts& f, uint32_t unitWidth) {
    std::fprintf(out, "Driver\n");
    std::fprintf(out, "  %-16s%s (version %d)\n", "name", f.name.c_str(), f.version);
    std::fprintf(out, "  %-16s%s\n", "init", f.initialised ? "ASIOTrue" : "ASIOFalse");
    if (!f.initialised) {
        std::fprintf(out, "  %-16s\"%s\"\n", "error message", f.errorMessage.c_str());
        return;
    }
    // After a successful init, the error message is shown only when it is not empty.
    if (!f.errorMessage.empty()) std::fprintf(out, "  %-16s\"%s\"\n", "error message", f.errorMessage.c_str());
    if (f.channelsResult == ASE_OK)
        std::fprintf(out, "  %-16s%d in, %d out\n", "channels", f.inputs, f.outputs);
    else
        std::fprintf(out, "  %-16s%s\n", "channels", AsioErrorName(f.channelsResult));
    std::fprintf(out, "  %-16s%s\n", "buffer sizes", BufferSizesText(f).c_str());
    if (f.sampleRateResult == ASE_OK)
        std::fprintf(out, "  %-16s%.0f Hz\n", "sample rate", f.sampleRate);
    else
        std::fprintf(out, "  %-16s%s\n", "sample rate", AsioErrorName(f.sampleRateResult));
    // Refused rates are collected into one space-separated list. ASE_NoClock is printed as the
    // bare rate, and a rate refused with any other code gets that code's name in parentheses after
    // it.
    std::string refused;
    for (const RateAnswer& r : f.rates) {
        if (r.result == ASE_OK) continue;
        if (!refused.empty()) refused += ' ';
        refused += RateText(r.rate);
        if (r.result != ASE_NoClock) refused += std::string("(") + AsioErrorName(r.result) + ")";
    }
    std::fprintf(out, "  %-16s%s\n", "rates accepted", AcceptedRatesText(f).c_str());
    std::fprintf(out, "  %-16s%s\n", "rates refused", refused.empty() ? "none" : refused.c_str());
    std::fprintf(out, "  %-16s%s\n", "outputReady", AsioErrorName(f.outputReadyResult));
    if (f.latenciesResult == ASE_OK)
        std::fprintf(out, "  %-16sin %d, out %d frames (before createBuffers)\n", "latencies", f.inputLatency,
                     f.outputLatency);
    else
        std::fprintf(out, "  %-16s%s\n", "latencies", AsioErrorName(f.latenciesResult));
    if (f.clockResult != ASE_OK) {
        std::fprintf(out, "  %-16s%s\n", "clock sources", AsioErrorName(f.clockResult));
    } else {
        // Clock sources share one line, each with its index, name and a mark on the current one.
        // An empty list ends the line with "none".
        std::fprintf(out, "  %-16s", "clock sources");
        for (const ASIOClockSource& c : f.clocks)
            std::fprintf(out, "%d \"%s\"%s   ", c.index, FieldText(c.name, sizeof c.name).c_str(),
                         c.isCurrentSource ? " (current)" : "");
        std::fprintf(out, "%s\n", f.clocks.empty() ? "none" : "");
    }
    PrintChannels(out, "inputs", f.inputChannels);
    PrintChannels(out, "outputs", f.outputChannels);
    // Warns when the byte width of the channels' common sample type differs from the virtual
    // unit's width. A negative type, or a unitWidth of 0 (which UnitWidth in the runner gives when
    // there is no virtual unit or the slot is empty), skips the check.
    const ASIOSampleType type = f.CommonSampleType();
    const uint32_t bytes = BytesOfSampleType(type);
    if (type >= 0 && unitWidth != 0 && bytes != unitWidth)
        std::fprintf(out, "  %-16s%s holds %u-byte samples, but the unit's are %u bytes wide\n", "WARNING",
                     SampleTypeName(type), bytes, unitWidth);
    std::fprintf(out, "\n");
}

// Nothing is printed when no trial run was made. Otherwise it prints the results of the four calls
// and the count of bufferSwitch calls. A note is added when the trial did not pass.
void PrintTrial(std::FILE* out, const TrialReport& t) {
    if (!t.done) return;
    std::fprintf(out, "Trial run\n");
    std::fprintf(out, "  %-16screateBuffers %s, start %s, stop %s, disposeBuffers %s\n", "calls",
                 AsioErrorName(t.createResult), AsioErrorName(t.startResult), AsioErrorName(t.stopResult),
                 AsioErrorName(t.disposeResult));
    std::fprintf(out, "  %-16s%llu bufferSwitch calls%s\n\n", "periods", static_cast<unsigned long long>(t.switches),
                 t.Passed() ? "" : " -- a host would declare the device dead");
}

// Stops after the first refused step: there is no createBuffers line after a refused sample rate
// and no latencies line after refused buffers.
void PrintBuffers(std::FILE* out, const StreamReport& r) {
    std::fprintf(out, "Streaming\n");
    std::fprintf(out, "  %-16s%s Hz: %s\n", "setSampleRate", RateText(r.requestedRate).c_str(),
                 AsioErrorName(r.setRateResult));
    if (r.setRateResult != ASE_OK) return;
    // The size shown is the one the buffers got on success and the requested one on failure.
    std::fprintf(out, "  %-16s%d frames, %u-byte samples: %s\n", "createBuffers",
                 r.createResult == ASE_OK ? r.bufferSize : r.requestedSize, r.width, AsioErrorName(r.createResult));
    if (r.createResult != ASE_OK) return;
    if (r.latenciesResult == ASE_OK)
        std::fprintf(out, "  %-16sin %d, out %d frames\n", "latencies", r.inputLatency, r.outputLatency);
    else
        std::fprintf(out, "  %-16s%s\n", "latencies", AsioErrorName(r.latenciesResult));
}

void PrintRefusal(std::FILE* out, const StreamReport& r) {
    // Reset requests are mentioned only when there were any. The refusal text is printed as the
    // session gave it.
    if (r.resetRequests > 0)
        std::fprintf(out, "  %-16s%u (the driver asked to be reopened)\n", "reset requests", r.resetRequests);
    std::fprintf(out, "  %-16sFAILED: %s\n", "result", r.refusal.c_str());
}

// Draws one line that starts with a carriage return, so each call overwrites the previous one on a
// terminal. It flushes so the line appears at once.
void PrintProgress(std::FILE* out, const HostLive& live, double seconds, int32_t bufferSize) {
    // A bufferSize of 0 or less divides the position by 1 instead.
    const uint64_t frames = bufferSize > 0 ? static_cast<uint64_t>(bufferSize) : 1;
    // Periods are derived from the position. With bufferSize 256 and position 2560, 2560/256 = 10,
    // which is shown as 9 periods. A position under one buffer shows 0.
    const uint64_t periods = live.position / frames > 0 ? live.position / frames - 1 : 0;
    std::fprintf(out, "\r  %6.1f s  periods %-8llu position %-10llu catch-up %-4llu callback %6.1f us", seconds,
                 static_cast<unsigned long long>(periods), static_cast<unsigned long long>(live.position),
                 static_cast<unsigned long long>(live.skippedPeriods), Us(live.lastCallbackCpuNs));
    // A negative wake value is left out of the line.
    if (live.lastWakeTicks >= 0) std::fprintf(out, "  wake %7.1f us", Us(live.lastWakeTicks));
    std::fprintf(out, "  ");
    std::fflush(out);
}

void EndProgress(std::FILE* out) {
    // Overwrites the progress line with 100 spaces and returns to column 0, so the next output
    // starts on a clean line.
    std::fprintf(out, "\r%100s\r", "");
    std::fflush(out);
}

void PrintStart(std::FILE* out, const StreamReport& r) {
    std::fprintf(out, "  %-16s%s\n", "start", AsioErrorName(r.startResult));
    // Flushed so the start result is visible before streaming begins.
    std::fflush(out);
}

// The wording of the two non-clean verdicts. It is declared in the header so the same text is
// available outside this file.
const char* const kFaultText =
    "the driver altered or lost audio in a period it processed on time, or lost periods the machine did not explain";
const char* const kLostToMachineText = "periods were lost to machine stalls";

// Below one million nanoseconds the value is shown in microseconds with one decimal, and from
// there in milliseconds with two. For example, 999999 ns gives "1000.0 us" and 1500000 ns gives
// "1.50 ms".
std::string Duration(int64_t ns) {
    char text[32];
    if (ns < 1000000)
        std::snprintf(text, sizeof text, "%.1f us", Us(ns));
    else
        std::snprintf(text, sizeof text, "%.2f ms", static_cast<double>(ns) / 1e6);
    return text;
}

namespace {

std::string Spread(const Distribution& d) {
    // The four points of a distribution in one phrase, each formatted through Duration.
    return "median " + Duration(d.median) + ", p99 " + Duration(d.p99) + ", p99.9 " + Duration(d.p999) + ", max " +
           Duration(d.max);
}

// Prints nothing when no period was lost. Otherwise it prints the totals, one row per cause that
// lost any period, the two "not explained" counts, and then the lost periods grouped into runs.
void PrintLosses(std::FILE* out, const StreamReport& r) {
    const LossReport& l = r.losses;
    if (l.Lost() == 0) return;
    std::fprintf(out, "  %-16s%llu: %llu skipped, %llu called late (returned after the unit took their output)\n",
                 "lost periods", static_cast<unsigned long long>(l.Lost()), static_cast<unsigned long long>(l.skipped),
                 static_cast<unsigned long long>(l.late));
    for (size_t c = 0; c < kLossCauses; ++c) {
        // Causes are walked by index and converted back to LossCause for their text. A cause with
        // nothing skipped and nothing late gets no row.
        if (l.skippedBy[c] + l.lateBy[c] == 0) continue;
        std::fprintf(out, "    %-56s%6llu skipped, %6llu late\n", LossCauseText(static_cast<LossCause>(c)),
                     static_cast<unsigned long long>(l.skippedBy[c]), static_cast<unsigned long long>(l.lateBy[c]));
    }
    std::fprintf(out, "  %-16s%llu not explained by the probe, %llu not explained by the machine\n", "",
                 static_cast<unsigned long long>(l.NotExplainedByProbe()),
                 static_cast<unsigned long long>(l.NotExplainedByMachine()));
    // The first runs of lost periods, one line per run of the same kind and cause.
    constexpr size_t kRunsShown = 8;
    size_t runs = 0, i = 0;
    // A run grows while the period numbers are consecutive and the kind and cause match the run's
    // first entry. For example, periods 10, 11 and 12 skipped for one cause, followed by 13 late,
    // make two runs: "periods 10-12" and "period 13".
    while (i < l.periods.size()) {
        size_t j = i + 1;
        while (j < l.periods.size() && l.periods[j].period == l.periods[j - 1].period + 1 &&
               l.periods[j].skipped == l.periods[i].skipped && l.periods[j].cause == l.periods[i].cause)
            ++j;
        // Every run is counted, but only the first kRunsShown are printed. The count of the rest
        // goes on the closing line.
        if (runs++ < kRunsShown) {
            const LostPeriod& p = l.periods[i];
            if (j - i == 1)
                std::fprintf(out, "    period %llu %s: %s\n", static_cast<unsigned long long>(p.period),
                             p.skipped ? "skipped" : "late", LossCauseText(p.cause));
            else
                std::fprintf(out, "    periods %llu-%llu %s: %s\n", static_cast<unsigned long long>(p.period),
                             static_cast<unsigned long long>(l.periods[j - 1].period), p.skipped ? "skipped" : "late",
                             LossCauseText(p.cause));
        }
        i = j;
    }
    if (runs > kRunsShown) std::fprintf(out, "    ... %zu more runs of lost periods\n", runs - kRunsShown);
}

}  // namespace

// A held or refused latency request is always described. When none was asked, stepped and paced
// runs get an empty string and free-running runs get a note that the machine's own idle behaviour
// applied.
std::string CpuIdleText(const StreamReport& r) {
    switch (r.latencyRequest) {
        case StreamReport::LatencyRequest::Held:
            return "latency request of 0 us held: idle CPUs poll instead of halting";
        case StreamReport::LatencyRequest::Refused:
            return "no latency request (" + r.latencyRefusal + "): a period may pay for waking a halted CPU";
        case StreamReport::LatencyRequest::NotAsked: break;
    }
    return r.stepped || r.paced ? "" : "as the machine has them (no --latency-request)";
}

namespace {

// The CPU idle line is printed only when CpuIdleText gives text. The stall probe and unit clock
// each print "not run" or "not measured" when absent, except in stepped runs, where those lines
// are left out.
void PrintMachine(std::FILE* out, const StreamReport& r) {
    const std::string idle = CpuIdleText(r);
    if (!idle.empty()) std::fprintf(out, "  %-16s%s\n", "CPU idle", idle.c_str());
    if (r.probeRan) {
        const ProbeSummary& p = r.probe;
        std::fprintf(
            out,
            "  %-16s%zu thread(s), one per CPU: %llu wakes, one every %s%s; %llu stalls of %s or more (%.1f per second, %llu over 1 ms), longest %s, %s held back in all\n",
            "stall probe", r.probeThreads, static_cast<unsigned long long>(p.wakes), Duration(p.intervalNs).c_str(),
            r.probeTimeCritical ? "" : " (time-critical priority refused: normal priority)",
            static_cast<unsigned long long>(p.stalls), Duration(p.stallNs).c_str(),
            p.seconds > 0 ? static_cast<double>(p.stalls) / p.seconds : 0.0,
            static_cast<unsigned long long>(p.stallsOver1ms), Duration(p.longestNs).c_str(),
            Duration(p.stalledNs).c_str());
        std::fprintf(out, "  %-16slateness %s\n", "", Spread(p.lateNs).c_str());
        if (!r.probeTimer.empty()) std::fprintf(out, "  %-16s%s\n", "probe timer", r.probeTimer.c_str());
        if (!r.longestStalls.empty()) {
            std::fprintf(out, "  %-16s", "longest stalls");
            for (size_t i = 0; i < r.longestStalls.size(); ++i) {
                const StallSpan& s = r.longestStalls[i];
                // Each stall's start is placed in seconds relative to the stream's start. A stall
                // that began before start gives a negative value and prints as "just before
                // start".
                const double at = static_cast<double>(s.beginNs - r.startSteadyNs) / 1e9;
                std::fprintf(out, "%s%s ", i == 0 ? "" : ", ", Duration(s.endNs - s.beginNs).c_str());
                if (at < 0)
                    std::fprintf(out, "just before start");
                else
                    std::fprintf(out, "at %.2f s", at);
            }
            std::fprintf(out, " (after start)\n");
        }
    } else if (!r.stepped) {
        std::fprintf(out, "  %-16snot run\n", "stall probe");
    }
    if (r.clockPeriods > 0)
        std::fprintf(out, "  %-16slate by %s (done - due, %llu periods%s)\n", "unit clock",
                     Spread(r.clockLateNs).c_str(), static_cast<unsigned long long>(r.clockPeriods),
                     r.paced ? ", paced: it waits for the driver" : "");
    else if (!r.stepped)
        std::fprintf(out, "  %-16snot measured\n", "unit clock");
}

// Why a run failed, in the words of the verdict.
const char* FaultText(const StreamReport& r) {
    // The checks go from the broadest failure to the narrowest, so the first match names the
    // reason. When none applies, the shared fault text is returned.
    if (r.trial.done && !r.trial.Passed()) return "the trial run found no period after start";
    if (r.unitLost) return "the unit went away during the run";
    if (r.stalled) return "the driver stopped processing periods";
    if (r.unitPeriods == 0) return "no period was processed";
    if (r.positionErrors != 0 || r.timeStampBackwards != 0 || r.halfOrderErrors != 0)
        return "sample positions, time stamps or buffer halves misbehaved";
    if (r.losses.positionBehind != 0) return "the driver's sample position fell a whole ring behind the unit";
    return kFaultText;
}

}  // namespace

// A refused start gets only the refusal lines. Otherwise it prints, in this order: the stop
// result, the run summary, any problems, the machine section, the lost periods, the wake-up and
// CPU figures, the audio comparison and the verdict.
void PrintReport(std::FILE* out, const StreamReport& r) {
    if (r.startResult != ASE_OK) {
        PrintRefusal(out, r);
        return;
    }
    std::fprintf(out, "  %-16s%s\n", "stop", AsioErrorName(r.stopResult));
    std::fprintf(out, "\nReport\n");
    std::fprintf(out, "  %-16s%.2f s, %s clock\n", "ran", r.wallSeconds,
                 r.stepped ? "stepped"
                 : r.paced ? "paced real-time"
                           : "real-time");
    std::fprintf(out,
                 "  %-16sprocessed %llu, skipped %llu, late %llu (bufferSwitch calls %llu, one of them inside start)\n",
                 "periods", static_cast<unsigned long long>(r.unitPeriods),
                 static_cast<unsigned long long>(r.skippedPeriods), static_cast<unsigned long long>(r.losses.late),
                 static_cast<unsigned long long>(r.switches));
    // Problem rows use capitalised labels so they stand out from the ordinary rows.
    if (r.stalled) std::fprintf(out, "  %-16sthe driver stopped processing periods\n", "STALLED");
    if (r.unitLost)
        std::fprintf(out, "  %-16sthe unit went away during the run; the driver says: \"%s\"\n", "UNIT GONE",
                     r.unitLostMessage.c_str());
    if (r.positionErrors != 0 || r.timeStampBackwards != 0 || r.halfOrderErrors != 0)
        std::fprintf(out, "  %-16sposition errors %llu, time stamp backwards %llu, wrong buffer half %llu\n",
                     "PROBLEMS", static_cast<unsigned long long>(r.positionErrors),
                     static_cast<unsigned long long>(r.timeStampBackwards),
                     static_cast<unsigned long long>(r.halfOrderErrors));
    // A position a whole ring behind is reported with its count and the first period it happened
    // at.
    if (r.losses.positionBehind != 0)
        std::fprintf(out,
                     "  %-16s%llu calls, from period %llu on, came for a period the unit had passed by a whole ring\n",
                     "POSITION BEHIND", static_cast<unsigned long long>(r.losses.positionBehind),
                     static_cast<unsigned long long>(r.losses.firstBehind));
    if (r.notDirectProcess != 0)
        std::fprintf(out, "  %-16s%llu calls without directProcess\n", "note",
                     static_cast<unsigned long long>(r.notDirectProcess));
    PrintMachine(out, r);
    PrintLosses(out, r);
    // Wake-up timing is shown only when periods were measured. When the probe ran, a second line
    // repeats it for the periods outside the probe's stalls.
    if (r.wakeNs.count > 0) {
        std::fprintf(out, "  %-16s%s (period event set -> bufferSwitch, %zu periods)\n", "wake-up",
                     Spread(r.wakeNs).c_str(), r.wakeNs.count);
        if (r.probeRan)
            std::fprintf(out, "  %-16s%s outside the probe's stalls (%zu periods)\n", "",
                         Spread(r.wakeOutsideStallsNs).c_str(), r.wakeOutsideStallsNs.count);
    } else {
        std::fprintf(out, "  %-16snot measured\n", "wake-up");
    }
    std::fprintf(out, "  %-16sdriver %.1f us (median, p99 %.1f), host callback %.1f us, whole process %.1f us\n",
                 "CPU per period", Us(r.driverCpuNs.median), Us(r.driverCpuNs.p99), Us(r.callbackCpuNs.median),
                 r.processCpuNsPerPeriod / 1000.0);
    // The callback counts line appears only when at least one count is nonzero.
    if (r.resetRequests || r.rateChanges || r.timeInfoSwitches)
        std::fprintf(out, "  %-16sreset requests %u, sampleRateDidChange %u, bufferSwitchTimeInfo %u\n", "callbacks",
                     r.resetRequests, r.rateChanges, r.timeInfoSwitches);

    const LoopbackResult& l = r.loopback;
    // There are three cases: no sample-by-sample comparison on this unit, a test signal that never
    // came back within the capture, or a found delay with its comparison result.
    if (!l.Checked()) {
        std::fprintf(out,
                     "  %-16snot compared sample by sample (no digital loopback on this unit): the periods\n"
                     "  %-16sabove are the driver's own accounting\n",
                     "audio", "");
    } else if (!l.delayFound) {
        std::fprintf(out, "  %-16sthe test signal did not come back within %llu captured frames\n", "audio",
                     static_cast<unsigned long long>(r.capturedFrames));
    } else {
        // Widened to long long before adding, so the sum and the difference are computed in 64
        // bits. For example, in 256 + out 288 = 544 reported, and 550 measured frames gives
        // reported - measured = -6.
        const long long reported = static_cast<long long>(r.inputLatency) + r.outputLatency;
        const long long measured = static_cast<long long>(l.delayFrames);
        std::fprintf(
            out, "  %-16s%lld frames measured; the driver reports in %d + out %d = %lld; reported - measured: %lld\n",
            "round trip", measured, r.inputLatency, r.outputLatency, reported, reported - measured);
        if (l.mismatches == 0)
            std::fprintf(
                out,
                "  %-16sintact: %u looped channel(s), %llu samples of %llu periods processed on time compared one by one\n",
                "audio", l.loopChannels, static_cast<unsigned long long>(l.comparedSamples),
                static_cast<unsigned long long>(l.comparedPeriods));
        else
            std::fprintf(
                out,
                "  %-16s%llu of %llu samples of periods processed on time differ; first at input %u, frame %llu: expected %d, got %d\n",
                "AUDIO ALTERED", static_cast<unsigned long long>(l.mismatches),
                static_cast<unsigned long long>(l.comparedSamples), l.mismatchChannel,
                static_cast<unsigned long long>(l.mismatchFrame), l.expected, l.actual);
        // The periods left out are listed only when at least one period was excluded from the
        // comparison.
        if (l.LeftOut() > 0)
            std::fprintf(
                out,
                "  %-16s%llu periods not compared: %llu skipped, %llu called late, %llu carrying output of a skipped or late period\n",
                "left out", static_cast<unsigned long long>(l.LeftOut()),
                static_cast<unsigned long long>(l.leftOutSkipped), static_cast<unsigned long long>(l.leftOutLate),
                static_cast<unsigned long long>(l.leftOutCarried));
    }
    // This line is printed only when DllCanUnloadNow did not answer S_OK.
    if (r.unloadable != S_OK) std::fprintf(out, "  %-16sDllCanUnloadNow answered S_FALSE\n", "note");
    // The verdict: a failure names its reason through FaultText, a pass with machine losses gives
    // their counts, and otherwise it prints a plain PASSED.
    if (!r.Passed())
        std::fprintf(out, "  %-16sFAILED: %s\n", "result", FaultText(r));
    else if (r.LostToMachine())
        std::fprintf(out, "  %-16sPASSED, but %s: %llu skipped, %llu late (see stall probe and lost periods)\n",
                     "result", kLostToMachineText, static_cast<unsigned long long>(r.losses.skipped),
                     static_cast<unsigned long long>(r.losses.late));
    else
        std::fprintf(out, "  %-16sPASSED\n", "result");
}

}  // namespace session
