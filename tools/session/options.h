// The command line of mxsession.
#pragma once

#include <string>

#include "session.h"

namespace session {

struct CommandLine {
    SessionOptions session;
    std::string wavPath;
    std::string unitsText;     // the unit set in text form, when given (or from the environment)
    bool unitsFromEnvironment = false;
    bool progress = true;      // a live line while streaming (only on a terminal)
    bool help = false;
};

// Exit statuses.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitCheckFailed = 1;   // a fault: audio altered or lost by the driver, periods lost unexplained
inline constexpr int kExitNoStream = 2;      // no driver, no device, or a sample type this host does not fill
inline constexpr int kExitRefused = 3;       // the driver refused, or does not offer, the buffer size or rate asked for
inline constexpr int kExitUsage = 64;        // a bad command line, or a --wav file that cannot be written

// Parses argv (and MX_VIRTUAL_UNITS when no unit set is given). False with a
// message for anything it does not understand.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error);

// The text of --help.
const char* UsageText();

}  // namespace session
