// What the report says about the machine it ran on: the date, the system and
// its version, the CPUs, the power plan (Windows) or frequency governor
// (Linux) where they can be read, and whether the program runs under Wine,
// where Windows' timers and priorities are Wine's and the figures say little
// about a Windows machine.
#pragma once

#include <cstdio>
#include <string>

namespace session {

struct MachineFacts {
    std::string date;    // "2026-12-13 19:45:01 (local time)"
    std::string system;  // "Windows 10.0 build 19045 (Windows 10 Pro 22H2), 64-bit program"
    int cpus = 0;        // logical CPUs the system has
    int usableCpus = 0;  // those this process may run on
    std::string power;   // "power plan: High performance", "" when not readable
    std::string wine;    // Wine's version when under Wine, else ""
};

MachineFacts ReadMachine();
void PrintMachine(std::FILE* out, const MachineFacts& machine);

// The version of the installed package as its installation record gives it;
// "" when there is none.
std::string InstalledVersion();

// A file name for "--report auto": the date and time in the user's documents
// folder (Windows), the home folder elsewhere.
std::string AutomaticReportPath();

// Started from Explorer, the console is the program's own and closes with it:
// it then waits for a key before it ends. From a console that was there before,
// or with standard input redirected, it does not.
void KeepWindowOpenIfOwnConsole();

}  // namespace session
