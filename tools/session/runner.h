// The four modes of mxsession (facts, click check, sweep, latency check), each
// writing to an Output and answering the exit status.
#pragma once

#include "options.h"
#include "output.h"

namespace session {

int RunMode(const CommandLine& line, Output& out);

// What a run that cannot go on (a driver call that never returned) can still
// say: the sweep's results so far.
void PrintPartialResults(std::FILE* out);

}  // namespace session
