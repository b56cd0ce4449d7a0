#include "options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "latency_safety.h"
#include "virtual_unit/unit_config.h"

namespace session {

namespace {

bool ParseInt(const char* text, int64_t low, int64_t high, int64_t* value) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

constexpr int64_t kMaxRate = 1000000;

// A number above 0 and up to `high` (seconds, a rate).
bool ParsePositive(const char* text, double high, double* value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v > 0) || v > high) return false;
    *value = v;
    return true;
}

// The unit's output read-ahead when none is given: what the driver counts for
// it in the output latency it reports, at the buffer size and rate the host
// will stream at, so that the measured round trip matches the reported one.
uint32_t ModelledReadAhead(const UnitChoice& c, int32_t bufferSize, double sampleRate) {
    const int64_t size = bufferSize != 0 ? bufferSize : c.preferred;
    const double rate = sampleRate != 0 ? sampleRate + 0.5 : static_cast<double>(c.rate);
    uint32_t s1 = 0, s2 = 0;
    if (size <= 0 || size > std::numeric_limits<int32_t>::max() || !(rate >= 1 && rate < 4e9) ||
        !ComputeLatencySafety(static_cast<uint32_t>(size), static_cast<uint32_t>(rate),
                              static_cast<int32_t>(c.bufferPosition), &s1, &s2))
        return 0;
    return s1;
}

vu::UnitSet MakeUnits(const UnitChoice& c, int32_t bufferSize, double sampleRate) {
    vu::UnitSet set;
    if (!c.present) return set;
    vu::UnitConfig& u = set.units[c.slot - 1];
    u.present = true;
    u.inputs = static_cast<uint8_t>(c.inputs);
    u.outputs = static_cast<uint8_t>(c.outputs);
    u.sampleBytes = static_cast<uint32_t>(c.width);
    u.bufferSizes = BUFFER_SIZES_REQ{static_cast<int32_t>(c.minSize), static_cast<int32_t>(c.maxSize),
                                     static_cast<int32_t>(c.preferred), static_cast<int32_t>(c.granularity)};
    u.inputLatency = static_cast<int32_t>(c.inputLatency);
    u.outputLatency = static_cast<int32_t>(c.outputLatency);
    u.driverRate = u.unitRate = static_cast<uint32_t>(c.rate);
    // The unit offers its own rate beside the usual ones.
    bool listed = false;
    for (uint32_t i = 0; i < u.rateCount; ++i) listed = listed || u.rates[i] == u.unitRate;
    if (!listed && u.rateCount < vu::kMaxRates) u.rates[u.rateCount++] = u.unitRate;
    u.settings.nBufPos = static_cast<int32_t>(c.bufferPosition);
    u.source = vu::InputSource::Loopback;
    const int64_t delay = c.loopDelay >= 0 ? c.loopDelay : c.inputLatency + c.outputLatency;
    u.loopbackDelayFrames = static_cast<uint32_t>(delay < 0 ? 0 : delay);
    u.readAheadFrames = c.readAhead >= 0 ? static_cast<uint32_t>(c.readAhead)
                                         : ModelledReadAhead(c, bufferSize, sampleRate);
    u.clock = c.clock;
    return set;
}

// "44100,48000" into rates; false for anything else.
bool ParseRates(const char* text, std::vector<double>* rates) {
    std::vector<double> list;
    std::string rest = text != nullptr ? text : "";
    size_t at = 0;
    while (at <= rest.size()) {
        const size_t comma = rest.find(',', at);
        const std::string item = rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        double rate = 0;
        if (!ParsePositive(item.c_str(), kMaxRate, &rate)) return false;
        list.push_back(rate);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    *rates = list;
    return !list.empty();
}

// "OUT:IN", channel numbers from 0.
bool ParseLoop(const char* text, int* output, int* input) {
    const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
    if (colon == nullptr) return false;
    int64_t out = 0, in = 0;
    if (!ParseInt(std::string(text, colon).c_str(), 0, 1023, &out) || !ParseInt(colon + 1, 0, 1023, &in)) return false;
    *output = static_cast<int>(out);
    *input = static_cast<int>(in);
    return true;
}

}  // namespace

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::Facts: return "facts";
        case Mode::Sweep: return "sweep";
        case Mode::Latency: return "latency";
        case Mode::Click: break;
    }
    return "click";
}

vu::UnitSet UnitsFor(const CommandLine& line, int32_t bufferSize, double rate) {
    if (!line.unitsText.empty()) return line.session.units;
    return MakeUnits(line.unit, bufferSize, rate);
}

const char* UsageText() {
    return "usage: mxsession [--mode click|facts|sweep|latency] --driver LIBRARY [options]\n"
           "       (on Windows without --driver: the installed driver, found as hosts find it)\n"
           "\n"
           "A command-line ASIO host and test program. It opens the driver as a host does,\n"
           "prints what the driver reports, streams a test signal through it and reports\n"
           "what it measured. On Linux, and with the virtual-unit builds, it streams\n"
           "through a virtual unit it describes (below); on Windows without --driver,\n"
           "through the installed driver and the unit that is plugged in.\n"
           "\n"
           "Modes:\n"
           "  click    (default) stream at one buffer size and rate (--buffer, --set-rate;\n"
           "           default: what the driver is set to) for --seconds, with the stall\n"
           "           probe beside it, and put every lost period down to its cause: the\n"
           "           machine held threads back, the driver, or the host callback\n"
           "  facts    only what the driver reports, the unit's settings and the versions\n"
           "  sweep    every offered buffer size from the largest down (the maximum, the\n"
           "           powers of two, the minimum), --seconds each (default 10), at each\n"
           "           rate of --rates; then the smallest size that lost no period the\n"
           "           machine does not explain, and the smallest that lost none at all\n"
           "  latency  stream for --seconds (default 2) and measure the round trip through\n"
           "           a loopback (a cable from an output to an input) beside the latencies\n"
           "           the driver reports, and what to enter as a host's recording offset\n"
           "\n"
           "The driver and the report:\n"
           "  --driver LIBRARY the driver library by its file, loaded through its exports\n"
           "  --entry NAME     Windows, without --driver: the driver registered under this\n"
           "                   ASIO entry (default \"Calvera\"), created through\n"
           "                   CoCreateInstance in this program's width, as hosts create it\n"
           "  --report FILE    also write the whole report to FILE; \"auto\": a file named\n"
           "                   with the date and time in your documents folder\n"
           "  --rates HZ,HZ..  sweep: the rates to sweep at (default: the driver's rate)\n"
           "  --loop OUT:IN    latency: the output (from 0) wired to the input (from 0);\n"
           "                   default: found by the test signal on every input\n"
           "  --call-timeout S a driver call that takes this long ends the run (default 10)\n"
           "\n"
           "The virtual unit:\n"
           "  --slot N         unit number 1..8 (default 1; the driver looks at 1..4)\n"
           "  --inputs N       input channels 0..255 (default 2)\n"
           "  --outputs N      output channels 0..255 (default 2)\n"
           "  --width W        bytes per sample 1..4 (default 4)\n"
           "  --rate HZ        sample rate (default 48000)\n"
           "  --min N --max N --pref N --gran N\n"
           "                   buffer-size limits in frames (default 64 2048 256 32)\n"
           "  --inlat N --outlat N\n"
           "                   the unit's latency terms in frames (default 32 48)\n"
           "  --loopdelay N    loopback delay in frames (default: inlat + outlat)\n"
           "  --readahead N    the unit's output read-ahead in frames: how long before it\n"
           "                   plays an output frame it takes it from the ring (default: the\n"
           "                   term the driver counts for it in its output latency, at the\n"
           "                   buffer size and rate streamed, as with the real unit; the\n"
           "                   measured round trip then equals the reported latencies)\n"
           "  --bufpos N       buffer position 0..9 of the unit's settings record (default 5)\n"
           "  --clock rt|paced|step\n"
           "                   the unit's own real-time clock, which lets a driver that falls\n"
           "                   behind miss periods as a real unit does (default); the paced\n"
           "                   clock, which keeps the same deadlines but completes a period only\n"
           "                   once the driver has finished the one before (late threads delay\n"
           "                   periods, never skip one); or one period at a time, stepped by\n"
           "                   the tool as soon as the driver is done\n"
           "  --no-unit        no unit at all: the driver finds no device\n"
           "  --units TEXT     the whole unit set in the virtual unit's text form, instead of\n"
           "                   the options above (default: $MX_VIRTUAL_UNITS when set); the\n"
           "                   loopback check needs source=loop, a timed run clock=rt or paced\n"
           "  --unplug-after S unplug the unit this long after the start (Linux)\n"
           "  --hold-request NAME[@N]\n"
           "                   never answer the driver's request NAME (IOCTL_STOP_STREAM ...),\n"
           "                   from its N-th time on (default 1), as a hung kernel driver\n"
           "                   would not (Linux)\n"
           "\n"
           "The host:\n"
           "  --buffer N       buffer size for createBuffers (default: the preferred size);\n"
           "                   one the driver does not offer ends the run before it streams\n"
           "  --set-rate HZ    the rate setSampleRate asks for (default: the rate the driver\n"
           "                   reports); one the driver does not take ends the run likewise\n"
           "  --seconds S      streaming time (default 3, sweep 10 per size, latency 2;\n"
           "                   stepped: the periods S seconds hold)\n"
           "  --periods N      stream this many of the unit's periods instead\n"
           "  --burst N        stepped clock: periods per step; 3 or more make the driver\n"
           "                   catch up without calling the host (default 1)\n"
           "  --stall-us N     a stall-probe wake, unit period or driver wake-up this many\n"
           "                   microseconds late counts as held back (default 250)\n"
           "  --no-probe       no stall probe\n"
           "  --latency-request\n"
           "                   keep idle CPUs from halting while streaming (see below)\n"
           "  --no-trial       skip the trial run (two channels, start, a few periods, stop,\n"
           "                   disposeBuffers) that comes before the real open, as in large hosts\n"
           "  --no-reset       answer that reset requests are not supported\n"
           "  --wav FILE       write what the inputs captured to a WAV file\n"
           "  --no-progress    no live progress line\n"
           "  --help           this text\n"
           "\n"
           "\n"
           "Beside a timed stream runs a stall probe: a thread on each CPU, at the\n"
           "streaming thread's priority, that wakes at the period rate on its own absolute\n"
           "deadlines, touches no driver and notes how late it woke. Every skipped period,\n"
           "and every period whose bufferSwitch returned only after the unit took the\n"
           "output it wrote, is put down to one cause: the machine stalled (the probe saw a\n"
           "stall then); the unit's clock was late (a period, or its period event reaching\n"
           "the driver's thread); the host callback overran; the driver's thread woke late\n"
           "while the probe did not. The loopback check compares only the periods processed\n"
           "on time and says how many it left out and why.\n"
           "\n"
           "The tool measures the machine as it is. With --latency-request, while the\n"
           "unit's clock runs free, it holds a zero wake latency request\n"
           "(/dev/cpu_dma_latency on Linux), as a machine set up for audio does: idle CPUs\n"
           "then poll instead of halting, so a period does not pay for waking a halted CPU,\n"
           "which on a virtual machine takes tens of microseconds. On a virtual machine the\n"
           "polling uses up the machine's share of its host, which can bring more stalls.\n"
           "The report says whether the request was held.\n"
           "\n"
           "Exit status:\n"
           "  0   no fault: a clean run, or one in which periods were lost to machine stalls\n"
           "      (the report gives their figures; that is not a failure)\n"
           "  1   a fault: the driver altered or lost audio in a period it processed on\n"
           "      time, or lost periods the machine did not explain; or it stopped\n"
           "      processing periods, misreported the sample position or failed the trial run\n"
           "  2   nothing could be streamed (no library, no device, or a sample type this\n"
           "      host does not fill)\n"
           "  3   the driver refused, or does not offer, the buffer size or sample rate\n"
           "      asked for (setSampleRate, createBuffers or start); the report names the\n"
           "      sizes and rates it offers\n"
           "  4   the unit went away during the run\n"
           "  5   the driver did not answer a call within --call-timeout\n"
           "  6   latency: no output came back on any input (no loopback cable)\n"
           "  64  a bad command line, or a --wav or --report file that cannot be created\n"
           "Whatever the status, the report holds what was measured up to then.\n";
}

bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
    UnitChoice unit;
    bool slotGiven = false;
    CommandLine result;
    bool unitOption = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                *error = std::string(arg) + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        auto integer = [&](int64_t low, int64_t high, int64_t* out) {
            const char* text = nullptr;
            if (!value(&text)) return false;
            if (!ParseInt(text, low, high, out)) {
                *error = std::string(arg) + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'";
                return false;
            }
            return true;
        };
        constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
        constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
        const char* text = nullptr;
        int64_t n = 0;
        bool ok = true;
        static const char* const kUnitOptions[] = {"--slot",    "--inputs",    "--outputs",   "--width",  "--rate",
                                                   "--min",     "--max",       "--pref",      "--gran",   "--inlat",
                                                   "--outlat",  "--loopdelay", "--readahead", "--bufpos", "--clock",
                                                   "--no-unit", "--units"};
        for (const char* option : kUnitOptions) unitOption = unitOption || std::strcmp(arg, option) == 0;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            result.help = true;
        } else if (std::strcmp(arg, "--driver") == 0) {
            ok = value(&text);
            if (ok) result.session.driverPath = text;
        } else if (std::strcmp(arg, "--slot") == 0) {
            ok = integer(1, vu::kMaxUnits, &n);
            unit.slot = static_cast<int>(n);
            slotGiven = true;
        } else if (std::strcmp(arg, "--inputs") == 0) {
            ok = integer(0, 255, &unit.inputs);
        } else if (std::strcmp(arg, "--outputs") == 0) {
            ok = integer(0, 255, &unit.outputs);
        } else if (std::strcmp(arg, "--width") == 0) {
            ok = integer(1, 4, &unit.width);
        } else if (std::strcmp(arg, "--rate") == 0) {
            ok = integer(1000, kMaxRate, &unit.rate);
        } else if (std::strcmp(arg, "--min") == 0) {
            ok = integer(kI32Min, kI32Max, &unit.minSize);
        } else if (std::strcmp(arg, "--max") == 0) {
            ok = integer(kI32Min, kI32Max, &unit.maxSize);
        } else if (std::strcmp(arg, "--pref") == 0) {
            ok = integer(kI32Min, kI32Max, &unit.preferred);
        } else if (std::strcmp(arg, "--gran") == 0) {
            ok = integer(kI32Min, kI32Max, &unit.granularity);
        } else if (std::strcmp(arg, "--inlat") == 0) {
            ok = integer(kI32Min, kI32Max, &unit.inputLatency);
        } else if (std::strcmp(arg, "--outlat") == 0) {
            ok = integer(kI32Min, kI32Max, &unit.outputLatency);
        } else if (std::strcmp(arg, "--loopdelay") == 0) {
            ok = integer(0, vu::kMaxDelayFrames, &unit.loopDelay);
        } else if (std::strcmp(arg, "--readahead") == 0) {
            ok = integer(0, vu::kMaxDelayFrames, &unit.readAhead);
        } else if (std::strcmp(arg, "--bufpos") == 0) {
            ok = integer(0, 9, &unit.bufferPosition);
        } else if (std::strcmp(arg, "--clock") == 0) {
            ok = value(&text);
            if (ok && std::strcmp(text, "rt") == 0) {
                unit.clock = vu::ClockMode::RealTime;
            } else if (ok && std::strcmp(text, "step") == 0) {
                unit.clock = vu::ClockMode::Stepped;
            } else if (ok && std::strcmp(text, "paced") == 0) {
                unit.clock = vu::ClockMode::Paced;
            } else if (ok) {
                *error = std::string("--clock takes rt, step or paced, not '") + text + "'";
                ok = false;
            }
        } else if (std::strcmp(arg, "--no-unit") == 0) {
            unit.present = false;
        } else if (std::strcmp(arg, "--units") == 0) {
            ok = value(&text);
            if (ok) result.unitsText = text;
        } else if (std::strcmp(arg, "--buffer") == 0) {
            ok = integer(kI32Min, kI32Max, &n);
            result.session.bufferSize = static_cast<int32_t>(n);
        } else if (std::strcmp(arg, "--set-rate") == 0) {
            ok = value(&text);
            if (ok && !ParsePositive(text, kMaxRate, &result.session.sampleRate)) {
                *error = std::string("--set-rate takes a rate in Hz above 0 and up to 1000000, not '") + text + "'";
                ok = false;
            }
        } else if (std::strcmp(arg, "--seconds") == 0) {
            ok = value(&text);
            if (ok && !ParsePositive(text, 24 * 3600, &result.session.seconds)) {
                *error = std::string("--seconds takes a positive number of seconds, not '") + text + "'";
                ok = false;
            }
            result.secondsGiven = true;
        } else if (std::strcmp(arg, "--periods") == 0) {
            ok = integer(1, int64_t{1} << 40, &n);
            result.session.periods = static_cast<uint64_t>(n);
        } else if (std::strcmp(arg, "--burst") == 0) {
            ok = integer(1, 63, &n);
            result.session.stepBurst = static_cast<uint32_t>(n);
        } else if (std::strcmp(arg, "--stall-us") == 0) {
            ok = integer(1, 1000000, &n);
            result.session.stallNs = n * 1000;
        } else if (std::strcmp(arg, "--no-probe") == 0) {
            result.session.stallProbe = false;
        } else if (std::strcmp(arg, "--latency-request") == 0) {
            result.session.cpuLatencyRequest = true;
        } else if (std::strcmp(arg, "--no-trial") == 0) {
            result.session.trialRun = false;
        } else if (std::strcmp(arg, "--no-reset") == 0) {
            result.session.answerResetRequests = false;
        } else if (std::strcmp(arg, "--wav") == 0) {
            ok = value(&text);
            if (ok) result.wavPath = text;
        } else if (std::strcmp(arg, "--mode") == 0) {
            ok = value(&text);
            const Mode modes[] = {Mode::Click, Mode::Facts, Mode::Sweep, Mode::Latency};
            bool known = false;
            for (Mode m : modes)
                if (ok && std::strcmp(text, ModeName(m)) == 0) {
                    result.mode = m;
                    known = true;
                }
            if (ok && !known) {
                *error = std::string("--mode takes click, facts, sweep or latency, not '") + text + "'";
                ok = false;
            }
        } else if (std::strcmp(arg, "--entry") == 0) {
            ok = value(&text);
            if (ok) result.session.asioEntry = text;
        } else if (std::strcmp(arg, "--report") == 0) {
            ok = value(&text);
            if (ok) result.reportPath = text;
        } else if (std::strcmp(arg, "--rates") == 0) {
            ok = value(&text);
            if (ok && !ParseRates(text, &result.sweepRates)) {
                *error = std::string("--rates takes rates in Hz separated by commas, not '") + text + "'";
                ok = false;
            }
        } else if (std::strcmp(arg, "--loop") == 0) {
            ok = value(&text);
            if (ok && !ParseLoop(text, &result.loopOutput, &result.loopInput)) {
                *error = std::string("--loop takes OUT:IN, channel numbers from 0, not '") + text + "'";
                ok = false;
            }
        } else if (std::strcmp(arg, "--call-timeout") == 0) {
            ok = value(&text);
            double seconds = 0;
            if (ok && !ParsePositive(text, 3600, &seconds)) {
                *error = std::string("--call-timeout takes a positive number of seconds, not '") + text + "'";
                ok = false;
            }
            result.callTimeoutMs = static_cast<int64_t>(seconds * 1000 + 0.5);
        } else if (std::strcmp(arg, "--unplug-after") == 0) {
            ok = value(&text);
            if (ok && !ParsePositive(text, 24 * 3600, &result.session.unplugAfterSeconds)) {
                *error = std::string("--unplug-after takes a positive number of seconds, not '") + text + "'";
                ok = false;
            }
        } else if (std::strcmp(arg, "--hold-request") == 0) {
            ok = value(&text);
            if (ok) {
                std::string name = text;
                int64_t from = 1;
                const size_t at = name.find('@');
                if (at != std::string::npos && !ParseInt(name.substr(at + 1).c_str(), 1, 1000000, &from)) from = 0;
                if (at != std::string::npos) name.resize(at);
                result.session.heldRequest = RequestCodeByName(name.c_str());
                result.session.heldRequestFrom = static_cast<uint32_t>(from);
                if (result.session.heldRequest == 0 || from == 0) {
                    *error = std::string(
                                 "--hold-request takes a request name such as IOCTL_STOP_STREAM, "
                                 "optionally with @N, not '") +
                             text + "'";
                    ok = false;
                }
            }
        } else if (std::strcmp(arg, "--no-progress") == 0) {
            result.progress = false;
        } else {
            *error = std::string("unknown option '") + arg + "' (see --help)";
            ok = false;
        }
        if (!ok) return false;
    }
    if (result.help) {
        *line = result;
        return true;
    }
#ifndef _WIN32
    if (result.session.driverPath.empty()) {
        *error = "--driver LIBRARY is required (see --help)";
        return false;
    }
#else
    // Only a driver that shares this process's unit can be unplugged or made
    // to hang from here; the virtual-unit build keeps its unit to itself, and
    // takes the same misbehaviour from the unit text handed to it.
    if (result.session.unplugAfterSeconds >= 0 || result.session.heldRequest != 0) {
        *error =
            "--unplug-after and --hold-request need a driver that shares this program's unit (the Linux build); "
            "for the -vu driver give the unit unplugafter=N or hold=NAME[@N] in --units";
        return false;
    }
#endif
    if (!result.secondsGiven && result.mode == Mode::Sweep) result.session.seconds = 10;
    if (!result.secondsGiven && result.mode == Mode::Latency) result.session.seconds = 2;

    if (result.unitsText.empty()) {
        const char* env = std::getenv(vu::kUnitsEnvironmentVariable);
        if (env != nullptr && *env != '\0') {
            result.unitsText = env;
            result.unitsFromEnvironment = true;
        }
    }
    result.unitGiven = unitOption || !result.unitsText.empty();
    // Without a unit of its own the driver's figures are all there is: the
    // installed driver found by its entry streams through whatever unit is there.
#ifdef _WIN32
    result.session.virtualUnit = !result.session.driverPath.empty() || result.unitGiven;
#endif
    if (!result.unitsText.empty()) {
        vu::ParseError parseError;
        if (!vu::ParseUnitSet(result.unitsText.c_str(), &result.session.units, &parseError)) {
            *error = std::string(result.unitsFromEnvironment ? vu::kUnitsEnvironmentVariable : "--units") + ": " +
                     parseError.message + " at offset " + std::to_string(parseError.offset);
            return false;
        }
        // The unit streamed through: the one named, else the first present one.
        result.session.unit = slotGiven ? unit.slot : 1;
        for (int n = 1; !slotGiven && n <= vu::kMaxUnits; ++n) {
            if (result.session.units.units[n - 1].present) {
                result.session.unit = n;
                break;
            }
        }
    } else {
        result.session.units = MakeUnits(unit, result.session.bufferSize, result.session.sampleRate);
        result.session.unit = unit.slot;
        if (unit.present && !vu::IsValid(result.session.units.units[unit.slot - 1])) {
            *error = "the unit options do not describe a valid unit";
            return false;
        }
    }
    result.unit = unit;
    *line = result;
    return true;
}

}  // namespace session
