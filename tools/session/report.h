// What mxsession prints: the virtual unit, the driver's answers, the buffers,
// a live progress line and the final report.
#pragma once

#include <cstdio>
#include <string>

#include "options.h"
#include "session.h"

namespace session {

void PrintUnit(std::FILE* out, const CommandLine& line);
void PrintFacts(std::FILE* out, const DriverFacts& facts, uint32_t unitWidth);
void PrintTrial(std::FILE* out, const TrialReport& trial);
void PrintBuffers(std::FILE* out, const StreamReport& report);
void PrintStart(std::FILE* out, const StreamReport& report);
// The verdict of a session that ended on a refused request (Report().refusal).
void PrintRefusal(std::FILE* out, const StreamReport& report);
// One line, redrawn in place on a terminal.
void PrintProgress(std::FILE* out, const HostLive& live, double seconds, int32_t bufferSize);
void EndProgress(std::FILE* out);
void PrintReport(std::FILE* out, const StreamReport& report);
// How the CPUs idled during a free-running stream ("" for stepped and paced
// runs, which cannot lose a period to it).
std::string CpuIdleText(const StreamReport& report);

// "12.3 us" below a millisecond, "4.56 ms" above.
std::string Duration(int64_t ns);

// The verdict's two outcomes besides a clean run.
extern const char* const kFaultText;          // a fault (exit status 1)
extern const char* const kLostToMachineText;  // not a failure

}  // namespace session
