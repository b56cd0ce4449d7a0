// mxsession: a command-line ASIO host and the driver's test program (see --help).
#ifdef _WIN32
#include "win32.h"
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

#include "call_watchdog.h"
#include "device/identity.h"
#include "machine.h"
#include "options.h"
#include "output.h"
#include "report.h"
#include "runner.h"
#include "wav_file.h"

#ifndef MX_PACKAGE_VERSION
#define MX_PACKAGE_VERSION "unknown"
#endif

using namespace session;

namespace {

// The watchdog's handler: the call that never returned is named, what was
// measured before it stays in the report, and the process ends at once (its
// stuck thread cannot be taken back from the driver).
void DriverHung(const char* call, int64_t waitedMs, void* context) {
    Output& out = *static_cast<Output*>(context);
    out.Both([](std::FILE* f) { PrintPartialResults(f); });
    out.Error("the driver did not answer %s within %.1f s: the run ends here (what was measured before is above)", call,
              static_cast<double>(waitedMs) / 1000.0);
    out.Close();
    std::fflush(stderr);
#ifdef _WIN32
    // Not ExitProcess: that would call into the stuck driver's DLL again.
    TerminateProcess(GetCurrentProcess(), kExitDriverHung);
#else
    _exit(kExitDriverHung);
#endif
}

void PrintHeader(std::FILE* f, const CommandLine& line, const std::string& installed) {
    std::fprintf(f, "%s test report: %s (mxsession %s, %d-bit)\n", device::kModelName, ModeName(line.mode),
                 MX_PACKAGE_VERSION, static_cast<int>(sizeof(void*) * 8));
    std::fprintf(f, "  %-16s%s\n", "package",
                 installed.empty() ? "no installation record found" : ("installed version " + installed).c_str());
    std::fprintf(f, "\n");
}

int Run(const CommandLine& line, Output& out) {
    std::string error;
    // What can be found wrong without the driver is found before anything runs.
    if (!line.wavPath.empty() && !CanWriteWav()) {
        out.Error("--wav is not available: this build has no libsndfile");
        return kExitUsage;
    }
    if (!line.wavPath.empty() && !CanCreateFile(line.wavPath, &error)) {
        out.Error("--wav %s: %s", line.wavPath.c_str(), error.c_str());
        return kExitUsage;
    }
    if (!line.reportPath.empty()) {
        const std::string path = line.reportPath == "auto" ? AutomaticReportPath() : line.reportPath;
        if (!out.OpenFile(path, &error)) {
            out.Error("--report %s: %s", path.c_str(), error.c_str());
            return kExitUsage;
        }
    }
    const std::string installed = InstalledVersion();
    const MachineFacts machine = ReadMachine();
    out.Both([&](std::FILE* f) {
        PrintHeader(f, line, installed);
        PrintMachine(f, machine);
        PrintUnit(f, line);
    });
    out.Flush();
    CallWatchdog::Start(line.callTimeoutMs, DriverHung, &out);
    const int status = RunMode(line, out);
    CallWatchdog::Stop();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(argc, argv, &line, &error)) {
        std::fprintf(stderr, "mxsession: %s\n", error.c_str());
        KeepWindowOpenIfOwnConsole();
        return kExitUsage;
    }
    if (line.help) {
        std::fputs(UsageText().c_str(), stdout);
        KeepWindowOpenIfOwnConsole();
        return kExitPassed;
    }
    Output out;
    const int status = Run(line, out);
    const std::string path = out.Path();
    out.Close();
    if (!path.empty()) std::printf("\nThe report is in %s\n", path.c_str());
    KeepWindowOpenIfOwnConsole();
    return status;
}
