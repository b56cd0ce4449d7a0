/*
 * Turns mxsession's argv into a CommandLine, with one table, kOptions, driving both getopt_long
 * and the --help text. ReadOptions gives each table entry a getopt_long code, refuses anything not
 * named in full, and calls that entry's apply function to write into a Reading. The Reading holds
 * the CommandLine being built, the unit options collected apart, and the message for the first
 * error. ParseCommandLine then checks platform rules, fills mode defaults and the unit set from
 * --units or the environment, and picks the unit slot. UsageText walks the same table section by
 * section, so every option appears in --help exactly as the parser knows it.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "device/ioctl.h"
#include "virtual_unit/unit_config.h"

namespace session {

namespace {

// Accepts only a whole base-10 number within [low, high], and writes *value only then. "12x" stops
// strtoll at 'x' and fails; "99999999999999999999" overflows, sets errno and fails. Leading white
// space and a sign pass, as strtoll allows them.
bool ParseInt(const char* text, int64_t low, int64_t high, int64_t* value) {
    if (text == nullptr || *text == '\0') return false;
    // strtoll sets errno only on failure, so it is cleared first; a stale ERANGE from an earlier
    // call would otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

// The upper bound in Hz shared by --rates, --rate and --set-rate.
constexpr int64_t kMaxRate = 1000000;

// A number above 0 and up to `high` (seconds, a rate).
bool ParsePositive(const char* text, double high, double* value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // !(v > 0) also turns away "nan", which strtod parses and which fails every comparison; "inf"
    // fails v > high. "1e3" passes as 1000.
    if (end == text || *end != '\0' || !(v > 0) || v > high) return false;
    *value = v;
    return true;
}

// "44100,48000" into rates; false for anything else.
bool ParseRates(const char* text, std::vector<double>* rates) {
    // Items go into a local list, so *rates stays as it was when any item is bad.
    std::vector<double> list;
    std::string rest = text != nullptr ? text : "";
    size_t at = 0;
    // The <= lets an empty last item be read and refused: "44100," gives a second item "" that
    // ParsePositive rejects. "44100,48000" reads "44100" (comma at 5), then from 6 reads "48000"
    // and stops.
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
    // The first colon splits the text; "1:2:3" leaves "2:3" for the input, which ParseInt refuses.
    const char* colon = text != nullptr ? std::strchr(text, ':') : nullptr;
    if (colon == nullptr) return false;
    int64_t out = 0, in = 0;
    // std::string(text, colon) is the text before the colon. "3:0" gives output 3 and input 0;
    // each side must lie in 0..1023.
    if (!ParseInt(std::string(text, colon).c_str(), 0, 1023, &out) || !ParseInt(colon + 1, 0, 1023, &in)) return false;
    *output = static_cast<int>(out);
    *input = static_cast<int>(in);
    return true;
}

}  // namespace

// Click is named after the switch, so every path returns a name and a value outside the enum also
// reads "click".
const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::Facts: return "facts";
        case Mode::Sweep: return "sweep";
        case Mode::Latency: return "latency";
        case Mode::Click: break;
    }
    return "click";
}

// A set given as text, or taken from the environment, was parsed once in ParseCommandLine and is
// returned unchanged; otherwise the set is rebuilt from the unit options for this size and rate.
vu::UnitSet UnitsFor(const CommandLine& line, int32_t bufferSize, double rate) {
    if (!line.unitsText.empty()) return line.session.units;
    return MakeUnits(line.unit, bufferSize, rate);
}

namespace {

// One command line being read: what the options have set so far.
struct Reading {
    // The unit options are gathered here, apart from line.unit, and copied into the result only
    // once ParseCommandLine has finished with them.
    CommandLine line;
    UnitChoice unit;
    // Tells an explicit --slot apart from the default, so that with a unit set in text the first
    // present unit can be chosen instead.
    bool slotGiven = false;
    std::string option;  // the option being read, as "--name", for messages
    std::string error;
};

// "--name takes WHAT, not 'TEXT'".
bool Refuse(Reading& r, const char* what, const char* text) {
    // Always false, so apply functions can write "parse(...) || Refuse(...)". Example: "--burst
    // takes a whole number from 1 to 63, not '0'".
    r.error = r.option + " takes " + what + ", not '" + text + "'";
    return false;
}

// The message states the range actually checked, so it stays true if a bound changes.
bool Whole(Reading& r, const char* text, int64_t low, int64_t high, int64_t* out) {
    if (ParseInt(text, low, high, out)) return true;
    const std::string what = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return Refuse(r, what.c_str(), text);
}

// A whole number into a field of another type; the range keeps it within that type.
template <typename Field>
bool WholeInto(Reading& r, const char* text, int64_t low, int64_t high, Field* out) {
    // Callers pass a range that fits Field, e.g. 1..63 for stepBurst, so the cast never truncates.
    int64_t n = 0;
    if (!Whole(r, text, low, high, &n)) return false;
    *out = static_cast<Field>(n);
    return true;
}

// Zero and negative times are refused; `high` caps them, e.g. 3600 for --call-timeout.
bool Seconds(Reading& r, const char* text, double high, double* out) {
    return ParsePositive(text, high, out) || Refuse(r, "a positive number of seconds", text);
}

// The buffer-size and latency options accept any int32 value; whether they describe a usable unit
// is judged later by vu::IsValid.
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();

// The --help groups, printed in the order kSections lists them.
enum class Section { Driver, Unit, Host };

// One option: its name, its value's placeholder (nullptr: a switch), where
// --help lists it and what it says there, and what it does. An option whose
// text is nullptr shares the next one's text and line ("--min N --max N ...").
struct Option {
    const char* name;
    const char* value;
    Section section;
    bool describesUnit;  // the options that describe the virtual unit
    const char* help;
    // Gets optarg (nullptr for a switch) and returns false only after setting r.error.
    bool (*apply)(Reading& r, const char* value);
};

// The one list of options: the parser reads it and --help is written from it.
const Option kOptions[] = {
    // clang-format off
    {"driver", "LIBRARY", Section::Driver, false,
     "the driver library by its file, loaded through its exports",
     [](Reading& r, const char* v) { r.line.session.driverPath = v; return true; }},
    {"entry", "NAME", Section::Driver, false,
     "Windows, without --driver: the driver registered under this\n"
     "ASIO entry (default \"Calvera\"), created through\n"
     "CoCreateInstance in this program's width, as hosts create it",
     [](Reading& r, const char* v) { r.line.session.asioEntry = v; return true; }},
    {"report", "FILE", Section::Driver, false,
     "also write the whole report to FILE; \"auto\": a file named\n"
     "with the date and time in your documents folder",
     [](Reading& r, const char* v) { r.line.reportPath = v; return true; }},
    {"rates", "HZ,HZ..", Section::Driver, false,
     "sweep: the rates to sweep at (default: the driver's rate)",
     [](Reading& r, const char* v) {
         // On failure sweepRates keeps whatever an earlier --rates set.
         return ParseRates(v, &r.line.sweepRates) || Refuse(r, "rates in Hz separated by commas", v);
     }},
    {"loop", "OUT:IN", Section::Driver, false,
     "latency: the output (from 0) wired to the input (from 0);\n"
     "default: found by the test signal on every input",
     [](Reading& r, const char* v) {
         // ParseLoop writes both channels only when both parse, so a refused value changes
         // neither.
         return ParseLoop(v, &r.line.loopOutput, &r.line.loopInput) ||
                Refuse(r, "OUT:IN, channel numbers from 0", v);
     }},
    {"call-timeout", "S", Section::Driver, false,
     "a driver call that takes this long ends the run (default 10)",
     [](Reading& r, const char* v) {
         // Seconds become whole milliseconds, rounded to nearest: 1.2345 s gives 1234.5 + 0.5 =
         // 1235 ms.
         double seconds = 0;
         if (!Seconds(r, v, 3600, &seconds)) return false;
         r.line.callTimeoutMs = static_cast<int64_t>(seconds * 1000 + 0.5);
         return true;
     }},

    {"slot", "N", Section::Unit, true,
     "unit number 1..8 (default 1; the driver looks at 1..4)",
     [](Reading& r, const char* v) {
         // Set even when the value is then refused; a refusal ends the parse, so that never
         // matters.
         r.slotGiven = true;
         // The range comes from vu::kMaxUnits; the value is later used as a 1-based index into the
         // unit set.
         return WholeInto(r, v, 1, vu::kMaxUnits, &r.unit.slot);
     }},
    {"inputs", "N", Section::Unit, true, "input channels 0..255 (default 2)",
     [](Reading& r, const char* v) { return Whole(r, v, 0, 255, &r.unit.inputs); }},
    {"outputs", "N", Section::Unit, true, "output channels 0..255 (default 2)",
     [](Reading& r, const char* v) { return Whole(r, v, 0, 255, &r.unit.outputs); }},
    {"width", "W", Section::Unit, true, "bytes per sample 1..4 (default 4)",
     [](Reading& r, const char* v) { return Whole(r, v, 1, 4, &r.unit.width); }},
    {"rate", "HZ", Section::Unit, true, "sample rate (default 48000)",
     [](Reading& r, const char* v) { return Whole(r, v, 1000, kMaxRate, &r.unit.rate); }},
    {"min", "N", Section::Unit, true, nullptr,
     [](Reading& r, const char* v) { return Whole(r, v, kI32Min, kI32Max, &r.unit.minSize); }},
    {"max", "N", Section::Unit, true, nullptr,
     [](Reading& r, const char* v) { return Whole(r, v, kI32Min, kI32Max, &r.unit.maxSize); }},
    {"pref", "N", Section::Unit, true, nullptr,
     [](Reading& r, const char* v) { return Whole(r, v, kI32Min, kI32Max, &r.unit.preferred); }},
    {"gran", "N", Section::Unit, true, "buffer-size limits in frames (default 64 2048 256 32)",
     [](Reading& r, const char* v) { return Whole(r, v, kI32Min, kI32Max, &r.unit.granularity); }},
    {"inlat", "N", Section::Unit, true, nullptr,
     [](Reading& r, const char* v) { return Whole(r, v, kI32Min, kI32Max, &r.unit.inputLatency); }},
    {"outlat", "N", Section::Unit, true, "the unit's latency terms in frames (default 32 48)",
     [](Reading& r, const char* v) { return Whole(r, v, kI32Min, kI32Max, &r.unit.outputLatency); }},
    {"loopdelay", "N", Section::Unit, true, "loopback delay in frames (default: inlat + outlat)",
     [](Reading& r, const char* v) { return Whole(r, v, 0, vu::kMaxDelayFrames, &r.unit.loopDelay); }},
    {"readahead", "N", Section::Unit, true,
     "the unit's output read-ahead in frames: how long before it\n"
     "plays an output frame it takes it from the ring (default: the\n"
     "term the driver counts for it in its output latency, at the\n"
     "buffer size and rate streamed, as with the real unit; the\n"
     "measured round trip then equals the reported latencies)",
     [](Reading& r, const char* v) { return Whole(r, v, 0, vu::kMaxDelayFrames, &r.unit.readAhead); }},
    {"bufpos", "N", Section::Unit, true, "buffer position 0..9 of the unit's settings record (default 5)",
     [](Reading& r, const char* v) { return Whole(r, v, 0, 9, &r.unit.bufferPosition); }},
    {"clock", "rt|paced|step", Section::Unit, true,
     "the unit's own real-time clock, which lets a driver that falls\n"
     "behind miss periods as a real unit does (default); the paced\n"
     "clock, which keeps the same deadlines but completes a period only\n"
     "once the driver has finished the one before (late threads delay\n"
     "periods, never skip one); or one period at a time, stepped by\n"
     "the tool as soon as the driver is done",
     [](Reading& r, const char* v) {
         // Names must match exactly, case included; "RT" is refused.
         static const struct {
             const char* name;
             vu::ClockMode mode;
         } kClocks[] = {{"rt", vu::ClockMode::RealTime}, {"step", vu::ClockMode::Stepped},
                        {"paced", vu::ClockMode::Paced}};
         for (const auto& clock : kClocks) {
             if (std::strcmp(v, clock.name) != 0) continue;
             r.unit.clock = clock.mode;
             return true;
         }
         return Refuse(r, "rt, step or paced", v);
     }},
    {"no-unit", nullptr, Section::Unit, true, "no unit at all: the driver finds no device",
     [](Reading& r, const char*) { r.unit.present = false; return true; }},
    {"units", "TEXT", Section::Unit, true,
     "the whole unit set in the virtual unit's text form, instead of\n"
     "the options above (default: $MX_VIRTUAL_UNITS when set); the\n"
     "loopback check needs source=loop, a timed run clock=rt or paced",
     [](Reading& r, const char* v) { r.line.unitsText = v; return true; }},
    {"unplug-after", "S", Section::Unit, false, "unplug the unit this long after the start (Linux)",
     [](Reading& r, const char* v) { return Seconds(r, v, 24 * 3600, &r.line.session.unplugAfterSeconds); }},
    {"hold-request", "NAME[@N]", Section::Unit, false,
     "never answer the driver's request NAME (IOCTL_STOP_STREAM ...),\n"
     "from its N-th time on (default 1), as a hung kernel driver\n"
     "would not (a virtual unit only)",
     [](Reading& r, const char* v) {
         // "IOCTL_STOP_STREAM@3" splits into the name and 3; without '@' the count stays 1.
         std::string name = v;
         int64_t from = 1;
         const size_t at = name.find('@');
         // A bad count ("@0", "@x") sets from to 0, which the return below turns into a refusal.
         if (at != std::string::npos && !ParseInt(name.substr(at + 1).c_str(), 1, 1000000, &from)) from = 0;
         if (at != std::string::npos) name.resize(at);
         const device::RequestInfo* request = device::FindRequestNamed(name);
         // An unknown name leaves the code 0, which likewise refuses. Both fields are written even
         // then, but the parse stops.
         r.line.session.heldRequest = request != nullptr ? request->code : 0;
         r.line.session.heldRequestFrom = static_cast<uint32_t>(from);
         return (r.line.session.heldRequest != 0 && from != 0) ||
                Refuse(r, "a request name such as IOCTL_STOP_STREAM, optionally with @N", v);
     }},

    {"mode", "MODE", Section::Host, false, "click (default), facts, sweep or latency: what the run does",
     [](Reading& r, const char* v) {
         // Comparing against ModeName keeps the accepted words identical to the names reports
         // print.
         for (Mode m : {Mode::Click, Mode::Facts, Mode::Sweep, Mode::Latency}) {
             if (std::strcmp(v, ModeName(m)) != 0) continue;
             r.line.mode = m;
             return true;
         }
         return Refuse(r, "click, facts, sweep or latency", v);
     }},
    {"buffer", "N", Section::Host, false,
     "buffer size for createBuffers (default: the preferred size);\n"
     "one the driver does not offer ends the run before it streams",
     [](Reading& r, const char* v) { return WholeInto(r, v, kI32Min, kI32Max, &r.line.session.bufferSize); }},
    {"set-rate", "HZ", Section::Host, false,
     "the rate setSampleRate asks for (default: the rate the driver\n"
     "reports); one the driver does not take ends the run likewise",
     [](Reading& r, const char* v) {
         // Unlike --rate, this is not limited to whole numbers.
         return ParsePositive(v, kMaxRate, &r.line.session.sampleRate) ||
                Refuse(r, "a rate in Hz above 0 and up to 1000000", v);
     }},
    {"seconds", "S", Section::Host, false,
     "streaming time (default 3, sweep 10 per size, latency 2;\n"
     "stepped: the periods S seconds hold)",
     [](Reading& r, const char* v) {
         // Lets ParseCommandLine apply the sweep and latency defaults only when --seconds was not
         // given.
         r.line.secondsGiven = true;
         return Seconds(r, v, 24 * 3600, &r.line.session.seconds);
     }},
    {"periods", "N", Section::Host, false, "stream this many of the unit's periods instead",
     [](Reading& r, const char* v) { return WholeInto(r, v, 1, int64_t{1} << 40, &r.line.session.periods); }},
    {"burst", "N", Section::Host, false,
     "stepped clock: periods per step; 3 or more make the driver\n"
     "catch up without calling the host (default 1)",
     [](Reading& r, const char* v) { return WholeInto(r, v, 1, 63, &r.line.session.stepBurst); }},
    {"stall-us", "N", Section::Host, false,
     "a stall-probe wake, unit period or driver wake-up this many\n"
     "microseconds late counts as held back (default 250)",
     [](Reading& r, const char* v) {
         // Microseconds become nanoseconds: the default 250 would be 250000.
         int64_t n = 0;
         if (!Whole(r, v, 1, 1000000, &n)) return false;
         r.line.session.stallNs = n * 1000;
         return true;
     }},
    {"no-probe", nullptr, Section::Host, false, "no stall probe",
     [](Reading& r, const char*) { r.line.session.stallProbe = false; return true; }},
    {"latency-request", nullptr, Section::Host, false, "keep idle CPUs from halting while streaming (see below)",
     [](Reading& r, const char*) { r.line.session.cpuLatencyRequest = true; return true; }},
    {"no-trial", nullptr, Section::Host, false,
     "skip the trial run (two channels, start, a few periods, stop,\n"
     "disposeBuffers) that comes before the real open, as in large hosts",
     [](Reading& r, const char*) { r.line.session.trialRun = false; return true; }},
    {"no-reset", nullptr, Section::Host, false, "answer that reset requests are not supported",
     [](Reading& r, const char*) { r.line.session.answerResetRequests = false; return true; }},
    {"wav", "FILE", Section::Host, false, "write what the inputs captured to a WAV file",
     [](Reading& r, const char* v) { r.line.wavPath = v; return true; }},
    {"no-progress", nullptr, Section::Host, false, "no live progress line",
     [](Reading& r, const char*) { r.line.progress = false; return true; }},
    {"help", nullptr, Section::Host, false, "this text (also -h)",
     [](Reading& r, const char*) { r.line.help = true; return true; }},
    // clang-format on
};
// The option count sizes getopt_long's table and bounds the codes kFirstCode + i.
constexpr int kOptionCount = static_cast<int>(sizeof kOptions / sizeof kOptions[0]);

// getopt_long's code for kOptions[i] (above every character an option could be).
constexpr int kFirstCode = 0x100;

// The part of --help before the option sections.
const char kIntroduction[] =
    "usage: mxsession [--mode click|facts|sweep|latency] --driver LIBRARY [options]\n"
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
    "           the driver reports, and what to enter as a host's recording offset\n";

// The part of --help after the option sections.
const char kAfterOptions[] =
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

// The option getopt_long has just read from `argv`, as typed ("--name" or
// "--name=value"): the one before a value given as the next argument.
const char* TypedOption(char** argv, int next, const char* value) {
    // With "--rate 48000", optind is past the value, so argv[next - 1] is optarg itself; the
    // pointer match steps back one to "--rate". With "--rate=48000" optarg points inside that
    // element, so it is taken as is; a switch has no optarg.
    return value != nullptr && next >= 2 && argv[next - 1] == value ? argv[next - 2] : argv[next - 1];
}

// Whether `typed` names `option` in full: getopt_long would also take any
// unambiguous abbreviation, which a script could come to rely on until a new
// option makes it ambiguous.
bool NamedInFull(const char* typed, const Option& option) {
    // strcspn stops at '=', so "--sec=3" compares "sec" (3 characters) against "seconds" (7) and
    // is refused.
    if (std::strncmp(typed, "--", 2) != 0) return false;
    const size_t length = std::strcspn(typed + 2, "=");
    return length == std::strlen(option.name) && std::strncmp(typed + 2, option.name, length) == 0;
}

// Reads the options into `r`; false with r.error for anything it does not understand.
bool ReadOptions(int argc, char** argv, Reading& r) {
    // The zero-filled last entry ends the table for getopt_long.
    option longOptions[kOptionCount + 1] = {};
    for (int i = 0; i < kOptionCount; ++i)
        longOptions[i] = {kOptions[i].name, kOptions[i].value != nullptr ? required_argument : no_argument, nullptr,
                          kFirstCode + i};
    // '+': stop at the first argument that is not an option, rather than
    // moving it to the end; ':': missing values are reported, not printed.
    optind = 0;  // start over: the parser may run more than once in a process
    // getopt_long prints nothing itself; every message comes from r.error.
    opterr = 0;
    for (;;) {
        // The only short option is -h.
        const int code = getopt_long(argc, argv, "+:h", longOptions, nullptr);
        if (code == -1) break;
        // The argument getopt_long has just consumed, quoted when an option is unknown.
        const char* typed = argv[optind - 1];
        if (code == 'h') {
            r.line.help = true;
            continue;
        }
        if (code == ':' || code == '?') {
            // A known option's fault is its value: missing, or given to a
            // switch (which glibc and mingw-w64 report with different codes).
            const bool known = optopt >= kFirstCode && optopt < kFirstCode + kOptionCount;
            if (known) {
                const Option& option = kOptions[optopt - kFirstCode];
                r.error =
                    std::string("--") + option.name + (option.value != nullptr ? " needs a value" : " takes no value");
            } else if (optopt != 0) {
                r.error = std::string("unknown option '-") + static_cast<char>(optopt) + "' (see --help)";
            } else {
                // An unknown long option leaves optopt 0, so the whole argument is quoted.
                r.error = std::string("unknown option '") + typed + "' (see --help)";
            }
            return false;
        }
        // Every other code was handled above, so this indexes within kOptions.
        const Option& option = kOptions[code - kFirstCode];
        typed = TypedOption(argv, optind, optarg);
        // getopt_long matched an abbreviation such as "--sec"; it is refused as unknown.
        if (!NamedInFull(typed, option)) {
            r.error = std::string("unknown option '") + typed + "' (see --help)";
            return false;
        }
        r.option = std::string("--") + option.name;
        // Set before apply, so even a switch such as --no-unit counts as a unit given.
        if (option.describesUnit) r.line.unitGiven = true;
        if (!option.apply(r, optarg)) return false;
    }
    // '+' stops at the first non-option, so "mxsession --mode sweep extra" ends on "unknown option
    // 'extra'"; so does anything after "--".
    if (optind < argc) {
        r.error = std::string("unknown option '") + argv[optind] + "' (see --help)";
        return false;
    }
    return true;
}

// "  --min N --max N" and the text, the text from column 19 as in the rest of --help.
void AppendOption(std::string* text, const std::string& synopsis, const char* help) {
    // A synopsis shorter than the column is padded: "  --rate HZ" (10 characters) gets 9 spaces. A
    // longer one, such as "  --min N --max N --pref N --gran N", puts its text on the next line,
    // indented 19.
    constexpr size_t kTextColumn = 19;
    *text += synopsis;
    if (synopsis.size() < kTextColumn) {
        text->append(kTextColumn - synopsis.size(), ' ');
    } else {
        *text += '\n';
        text->append(kTextColumn, ' ');
    }
    for (const char* c = help; *c != '\0'; ++c) {
        *text += *c;
        // Each line inside an option's help starts at the same column.
        if (*c == '\n') text->append(kTextColumn, ' ');
    }
    *text += '\n';
}

}  // namespace

// Options appear by section, in table order within each. One with no help text only adds its
// synopsis, so --min, --max and --pref share the line --gran prints.
std::string UsageText() {
    static const struct {
        Section section;
        const char* title;
    } kSections[] = {
        {Section::Driver, "The driver and the report:"},
        {Section::Unit, "The virtual unit:"},
        {Section::Host, "The host:"},
    };
    std::string text = kIntroduction;
    for (const auto& section : kSections) {
        text.append("\n").append(section.title).append("\n");
        std::string synopsis = " ";
        for (const Option& option : kOptions) {
            if (option.section != section.section) continue;
            synopsis.append(" --").append(option.name);
            if (option.value != nullptr) synopsis.append(" ").append(option.value);
            if (option.help == nullptr) continue;  // listed with the next one
            AppendOption(&text, synopsis, option.help);
            // Keeps the first space; " --" then adds the second, so each synopsis starts two
            // spaces in.
            synopsis.resize(1);  // the leading space
        }
    }
    text.append(kAfterOptions);
    return text;
}

// Steps run in order: options, --help, platform rules, mode defaults, environment, then the unit
// set. *line and *error are written only at the end of the path that sets them.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
    Reading r;
    if (!ReadOptions(argc, argv, r)) {
        *error = r.error;
        return false;
    }
    CommandLine& result = r.line;
    const UnitChoice& unit = r.unit;
    // Returned before any other check, so --help works with an otherwise incomplete command line.
    if (result.help) {
        *line = result;
        return true;
    }
#ifndef _WIN32
    // Outside Windows there is no registered driver to fall back on.
    if (result.session.driverPath.empty()) {
        *error = "--driver LIBRARY is required (see --help)";
        return false;
    }
#else
    // Only a driver that shares this process's unit can be unplugged at a
    // time from here; the virtual-unit build keeps its unit to itself, and
    // takes an unplug after some periods from the unit text handed to it.
    if (result.session.unplugAfterSeconds >= 0) {
        *error =
            "--unplug-after needs a driver that shares this program's unit (the Linux build); "
            "for the -vu driver give the unit unplugafter=N in --units";
        return false;
    }
#endif
    // Only when --seconds was absent; click keeps the session's default.
    if (!result.secondsGiven && result.mode == Mode::Sweep) result.session.seconds = 10;
    if (!result.secondsGiven && result.mode == Mode::Latency) result.session.seconds = 2;

    if (result.unitsText.empty()) {
        // Read only without --units, so --units always wins; an empty variable counts as unset.
        const char* env = std::getenv(vu::kUnitsEnvironmentVariable);
        if (env != nullptr && *env != '\0') {
            result.unitsText = env;
            result.unitsFromEnvironment = true;
        }
    }
    // A set taken from the environment also counts as a unit given.
    result.unitGiven = result.unitGiven || !result.unitsText.empty();
    // Without a unit of its own the driver's figures are all there is: the
    // installed driver found by its entry streams through whatever unit is there.
#ifdef _WIN32
    result.session.virtualUnit = !result.session.driverPath.empty() || result.unitGiven;
    if (!result.session.virtualUnit && result.session.heldRequest != 0) {
        *error = "--hold-request needs a virtual unit: the -vu driver given with --driver, or a unit described here";
        return false;
    }
#endif
    if (!result.unitsText.empty()) {
        vu::ParseError parseError;
        // The message names its source and offset, so a fault in the environment variable is not
        // blamed on --units.
        if (!vu::ParseUnitSet(result.unitsText.c_str(), &result.session.units, &parseError)) {
            *error = std::string(result.unitsFromEnvironment ? vu::kUnitsEnvironmentVariable : "--units") + ": " +
                     parseError.message + " at offset " + std::to_string(parseError.offset);
            return false;
        }
        // The unit streamed through: the one named, else the first present one.
        result.session.unit = r.slotGiven ? unit.slot : 1;
        for (int n = 1; !r.slotGiven && n <= vu::kMaxUnits; ++n) {
            if (result.session.units.units[n - 1].present) {
                result.session.unit = n;
                break;
            }
        }
    } else {
        // Built with the --buffer and --set-rate values as they stand now; UnitsFor rebuilds it
        // for each size and rate actually streamed.
        result.session.units = MakeUnits(unit, result.session.bufferSize, result.session.sampleRate);
        result.session.unit = unit.slot;
        // Checked only for a present unit, so --no-unit skips it; slot - 1 turns the 1-based slot
        // into an index.
        if (unit.present && !vu::IsValid(result.session.units.units[unit.slot - 1])) {
            *error = "the unit options do not describe a valid unit";
            return false;
        }
    }
    // Kept so UnitsFor can rebuild the unit later from the same options.
    result.unit = unit;
    *line = result;
    return true;
}

}  // namespace session
