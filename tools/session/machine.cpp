/*
 * Gathers the facts a report prints about the machine and prints them. It also gives the installed
 * version, a default report path and a console pause. On Windows, ReadMachine fills a MachineFacts
 * from system calls, many looked up by name through Export, so a missing function leaves its field
 * empty. Elsewhere it uses uname, sysconf and sysfs. PrintMachine writes the facts under
 * fixed-width labels. Readers return "" when a value cannot be read, and the printer shows a
 * fallback phrase in its place.
 */
#include "machine.h"

#include <cstdio>
#include <ctime>

#include "device/identity.h"
#include "win32.h"

#ifdef _WIN32
#include <conio.h>
#include <shlobj.h>
#else
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#endif

namespace session {

namespace {

// Formats the current local time with strftime into a 64-byte buffer.
std::string LocalTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[64] = {};
    std::strftime(text, sizeof text, format, &local);
    return text;
}

#ifdef _WIN32

// Gives "" on any failure: a missing key or value, a value that is not REG_SZ, or one too long for
// the buffer. size leaves one byte spare, and the text is cut at the returned length, since a
// stored value need not end in a NUL. view picks a registry view; 0 means the program's own.
std::string RegistryText(HKEY root, const char* path, const char* value, REGSAM view = 0) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return "";
    char text[256] = {};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const bool ok = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_SZ;
    RegCloseKey(key);
    if (!ok) return "";
    text[size < sizeof text ? size : sizeof text - 1] = '\0';
    return text;
}

// Finds a named function in a system library at run time, using the already-loaded module where
// there is one. It returns null when the library or the function is absent, so each caller decides
// what to do without it.
template <class Fn>
Fn Export(const char* module, const char* name) {
    HMODULE m = GetModuleHandleA(module);
    if (m == nullptr) m = LoadLibraryA(module);
    return m != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// The version the system really has: GetVersionEx answers what the program's
// manifest claims to know about.
std::string WindowsVersion() {
    // Laid out as the record RtlGetVersion fills, with size set before the call. A return of 0
    // means success.
    struct VersionInfo {
        ULONG size, major, minor, build, platform;
        WCHAR servicePack[128];
    };
    using RtlGetVersionFn = LONG(WINAPI*)(VersionInfo*);
    VersionInfo v{};
    v.size = sizeof v;
    std::string text = "Windows";
    if (auto get = Export<RtlGetVersionFn>("ntdll.dll", "RtlGetVersion"); get != nullptr && get(&v) == 0) {
        char number[64];
        std::snprintf(number, sizeof number, " %lu.%lu build %lu", v.major, v.minor, v.build);
        text.append(number);
    }
    // DisplayVersion is tried first, and ReleaseId is used when it is empty. The 64-bit view makes
    // a 32-bit program read the same key a 64-bit one does.
    const char* current = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    const std::string product = RegistryText(HKEY_LOCAL_MACHINE, current, "ProductName", KEY_WOW64_64KEY);
    std::string release = RegistryText(HKEY_LOCAL_MACHINE, current, "DisplayVersion", KEY_WOW64_64KEY);
    if (release.empty()) release = RegistryText(HKEY_LOCAL_MACHINE, current, "ReleaseId", KEY_WOW64_64KEY);
    if (!product.empty()) {
        text.append(" (").append(product);
        if (!release.empty()) text.append(" ").append(release);
        text.append(")");
    }
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    // A 64-bit build is recognised by its pointer size. A 32-bit build asks IsWow64Process whether
    // the system beneath it is 64-bit.
    text += sizeof(void*) == 8 ? ", 64-bit program" : wow64 ? ", 32-bit program on 64-bit Windows" : ", 32-bit program";
    return text;
}

// The active power plan's name, from powrprof where the system answers.
std::string PowerPlan() {
    using ActiveFn = DWORD(WINAPI*)(HKEY, GUID**);
    using NameFn = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, UCHAR*, DWORD*);
    // Both functions are looked up at run time. Without the active-scheme function, or when it
    // fails, the result is "".
    const auto active = Export<ActiveFn>("powrprof.dll", "PowerGetActiveScheme");
    const auto name = Export<NameFn>("powrprof.dll", "PowerReadFriendlyName");
    GUID* scheme = nullptr;
    if (active == nullptr || active(nullptr, &scheme) != ERROR_SUCCESS || scheme == nullptr) return "";
    std::string text;
    WCHAR wide[128] = {};
    // The size is in bytes and leaves one WCHAR free, so the name stays terminated.
    DWORD size = sizeof wide - sizeof(WCHAR);
    if (name != nullptr && name(nullptr, scheme, nullptr, nullptr, reinterpret_cast<UCHAR*>(wide), &size) == 0) {
        char narrow[256] = {};
        // Converts the name to UTF-8; a failed conversion leaves the text empty and the result "".
        if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, narrow, sizeof narrow - 1, nullptr, nullptr) > 0) text = narrow;
    }
    // The scheme GUID was allocated by PowerGetActiveScheme and is freed whether or not its name
    // was read.
    LocalFree(scheme);
    return text.empty() ? text : std::string("power plan: ").append(text);
}

#endif

}  // namespace

MachineFacts ReadMachine() {
    MachineFacts m;
    m.date = LocalTime("%Y-%m-%d %H:%M:%S (local time)");
#ifdef _WIN32
    m.system = WindowsVersion();
    using ActiveCountFn = DWORD(WINAPI*)(WORD);
    const auto count = Export<ActiveCountFn>("kernel32.dll", "GetActiveProcessorCount");
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // GetActiveProcessorCount with 0xFFFF counts CPUs across all processor groups. Where that
    // function is absent, GetSystemInfo's count is used.
    m.cpus = count != nullptr ? static_cast<int>(count(0xFFFF)) : static_cast<int>(info.dwNumberOfProcessors);
    DWORD_PTR process = 0, system = 0;
    // Counts the set bits of the process affinity mask by clearing the lowest one on each turn, so
    // 0b1011 takes three turns. If the call fails, usableCpus stays 0.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process != 0; process &= process - 1) ++m.usableCpus;
    m.power = PowerPlan();
    using WineVersionFn = const char*(CDECL*)();
    // wine_get_version is looked up in ntdll. Finding it marks a Wine run and gives Wine's
    // version.
    if (const auto wine = Export<WineVersionFn>("ntdll.dll", "wine_get_version")) m.wine = wine();
#else
    utsname u{};
    if (uname(&u) == 0) m.system = std::string(u.sysname) + " " + u.release + " " + u.machine;
    // The configured CPUs stand for the total and the online CPUs for the usable ones; the
    // process's affinity is not consulted here.
    m.cpus = static_cast<int>(sysconf(_SC_NPROCESSORS_CONF));
    m.usableCpus = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    // Only cpu0's governor is read, and only its first word. A missing file leaves power empty.
    std::ifstream governor("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
    std::string g;
    if (governor >> g) m.power = "CPU frequency governor: " + g;
#endif
    return m;
}

void PrintMachine(std::FILE* out, const MachineFacts& m) {
    std::fprintf(out, "Machine\n");
    std::fprintf(out, "  %-16s%s\n", "date", m.date.c_str());
    std::fprintf(out, "  %-16s%s\n", "system", m.system.empty() ? "not known" : m.system.c_str());
    // The two empty label arguments indent the note's continuation lines under its first line.
    if (!m.wine.empty())
        std::fprintf(out,
                     "  %-16sWine %s: timers, thread priorities and CPU placement are Wine's on the host\n"
                     "  %-16ssystem, so the stall probe and the wake-up figures say how this machine runs\n"
                     "  %-16sWine, not how Windows would run\n",
                     "NOTE", m.wine.c_str(), "", "");
    // Shows both counts, so a process limited to fewer CPUs than the machine has stands out.
    std::fprintf(out, "  %-16s%d (this program may run on %d)\n", "CPUs", m.cpus, m.usableCpus);
    std::fprintf(out, "  %-16s%s\n", "power", m.power.empty() ? "not readable" : m.power.c_str());
    std::fprintf(out, "\n");
}

// Does the same read as RegistryText, but under HKEY_CLASSES_ROOT with a fixed 32-bit view, for
// the "version" value of the install record's key. It gives "" when any step fails.
std::string InstalledVersion() {
    const std::string path =
        std::string("CLSID\\") + device::kInstallRecordClassIdString + "\\" + device::kInstallRecordId;
    HKEY key = nullptr;
    // The record is in the 32-bit view whatever the program's width.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return "";
    char text[128] = {};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const bool ok = RegQueryValueExA(key, "version", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_SZ;
    RegCloseKey(key);
    if (!ok) return "";
    text[size < sizeof text ? size : sizeof text - 1] = '\0';
    return text;
}

std::string AutomaticReportPath() {
    // The time is written without colons, since colons may not appear in Windows file names.
    const std::string name = std::string(device::kModelName) + " test " + LocalTime("%Y-%m-%d %H%M%S") + ".txt";
#ifdef _WIN32
    char folder[MAX_PATH] = {};
    // Uses the documents folder where the shell gives it. Otherwise it uses the bare name, which
    // lands in the current directory.
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, folder)))
        return std::string(folder) + "\\" + name;
    return name;
#else
    // An unset or empty HOME also gives the bare name.
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/" + name : name;
#endif
}

void KeepWindowOpenIfOwnConsole() {
#ifdef _WIN32
    // A list of two is enough: the call returns how many processes share the console, and only an
    // answer of 1 matters.
    DWORD processes[2] = {};
    DWORD mode = 0;
    // Only this process on its console: Explorer (or the Start menu) made the
    // console for it. A redirected input has no key to wait for.
    if (GetConsoleProcessList(processes, 2) != 1 || !GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return;
    std::fputs("\nPress any key to close this window.\n", stdout);
    std::fflush(stdout);
    // _getch reads one key without waiting for Enter. On other systems the function does nothing.
    _getch();
#endif
}

}  // namespace session
