// The command line of mxsession.
#pragma once

#include <string>
#include <vector>

#include "session.h"
#include "unit_choice.h"
#include "virtual_unit/unit_config.h"

namespace session {

// What one run does. Each mode first prints what the driver reports.
enum class Mode {
    Click,    // stream at one buffer size and rate and account for every period
    Facts,    // only what the driver reports
    Sweep,    // every offered size from the largest down, a fixed time each, per rate
    Latency,  // the round trip through a loopback against the reported latencies
};

struct CommandLine {
    Mode mode = Mode::Click;
    SessionOptions session;
    UnitChoice unit;
    bool unitGiven = false;          // any unit option, --units or MX_VIRTUAL_UNITS
    std::string reportPath;          // the report file ("" none; "auto": a dated name in the user's documents)
    std::vector<double> sweepRates;  // empty: the driver's rate
    bool secondsGiven = false;
    int64_t callTimeoutMs = 10000;  // the watchdog's bound on one driver call
    int loopOutput = -1;            // the loopback named on the command line (-1: found by the probe signal)
    int loopInput = -1;
    std::string wavPath;
    std::string unitsText;  // the unit set in text form, when given (or from the environment)
    bool unitsFromEnvironment = false;
    bool progress = true;  // a live line while streaming (only on a terminal)
    bool help = false;
};

// Exit statuses.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitCheckFailed = 1;  // a fault: audio altered or lost by the driver, periods lost unexplained
inline constexpr int kExitNoStream = 2;     // no driver, no device, or a sample type this host does not fill
inline constexpr int kExitRefused = 3;      // the driver refused, or does not offer, the buffer size or rate asked for
inline constexpr int kExitUnitLost = 4;     // the unit went away during the run
inline constexpr int kExitDriverHung = 5;   // the driver did not answer a call within the watchdog's bound
inline constexpr int kExitNoLoopback = 6;   // latency check: no output came back on any input
inline constexpr int kExitUsage = 64;       // a bad command line, or a --wav file that cannot be written

// Parses argv (and MX_VIRTUAL_UNITS when no unit set is given). False with a
// message for anything it does not understand.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error);

// The text of --help.
std::string UsageText();

// The unit set to stream through at `bufferSize` frames and `rate` Hz (0: the
// defaults): the unit options' unit reads its output as far ahead as the
// driver counts on at that size and rate; a set given as text stays as given.
vu::UnitSet UnitsFor(const CommandLine& line, int32_t bufferSize, double rate);

// "click", "facts", "sweep", "latency".
const char* ModeName(Mode mode);

}  // namespace session
