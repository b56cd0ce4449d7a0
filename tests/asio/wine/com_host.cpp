// An ASIO host as real hosts reach the driver, for the Windows builds under
// Wine: COM initialised for an apartment, the driver found in the list under
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO by its entry name, its "CLSID" value passed
// to CoCreateInstance as class id and as interface id, the result taken as
// IASIO and called through its vtable with the compiler's member-function
// convention (thiscall in the 32-bit build, as 32-bit hosts call). The driver
// must be registered (the check script runs regsvr32 first).
//
//   com_host [--entry NAME] FILE          the object without a unit
//   com_host [--entry NAME] FILE panel    also controlPanel (the settings
//                                         program must be on the search path)
//   com_host [--entry NAME] FILE stream   a unit is there (a virtual-unit
//                                         build): init, buffers, a few periods
//
// NAME is the entry under SOFTWARE\ASIO (default "Calvera"); FILE is the file
// name COM must have loaded for it. One line per check; exit code 0 when every
// answer is as expected.
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "asioapi/iasio.h"
#include "com.h"
#include "win32.h"

#if defined(__i386__)
// What the 32-bit hosts rely on: IUnknown's methods are stdcall, IASIO's the
// compiler's member-function convention, which mingw's 32-bit g++ makes
// thiscall. Had either drifted, every call below would take its arguments from
// the wrong place and the checks would fail or crash.
// (g++ keeps the convention in the member-function pointer's type.)
static_assert(std::is_same_v<decltype(&IUnknown::AddRef), ULONG (__attribute__((stdcall)) IUnknown::*)()>,
              "IUnknown methods are stdcall");
static_assert(std::is_same_v<decltype(&IASIO::getDriverVersion), ASIOLong (__attribute__((thiscall)) IASIO::*)()>,
              "IASIO methods are thiscall");
static_assert(std::is_same_v<decltype(&IASIO::createBuffers), ASIOError (__attribute__((thiscall)) IASIO::*)(
                                                                  ASIOBufferInfo*, ASIOLong, ASIOLong, ASIOCallbacks*)>,
              "IASIO methods are thiscall");
#endif

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

using CanUnloadNowFn = HRESULT(WINAPI*)();

// The export of the module COM loaded, as the host's process sees it.
CanUnloadNowFn FindCanUnloadNow(const char* file) {
    HMODULE module = GetModuleHandleA(file);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
}

// The class id of the entry `name` under SOFTWARE\ASIO, found by walking the
// list as hosts build their driver menu.
bool FindDriverClass(const char* name, CLSID* clsid) {
    HKEY asio = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", 0, KEY_READ, &asio) != ERROR_SUCCESS) return false;
    bool found = false;
    char entry[256];
    for (DWORD i = 0; !found; ++i) {
        DWORD length = sizeof entry;
        if (RegEnumKeyExA(asio, i, entry, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        std::printf("      listed: %s\n", entry);
        if (std::strcmp(entry, name) != 0) continue;
        char text[64] = {};
        DWORD size = sizeof text - 1;
        HKEY key = nullptr;
        if (RegOpenKeyExA(asio, entry, 0, KEY_READ, &key) != ERROR_SUCCESS) break;
        const bool read = RegQueryValueExA(key, "CLSID", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) ==
                          ERROR_SUCCESS;
        RegCloseKey(key);
        wchar_t wide[64] = {};
        found = read && MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 64) > 0 &&
                SUCCEEDED(CLSIDFromString(wide, clsid));
    }
    RegCloseKey(asio);
    return found;
}

volatile LONG g_switches = 0;
void BufferSwitch(ASIOLong, ASIOBool) { InterlockedIncrement(&g_switches); }
void RateChanged(ASIOSampleRate) {}
ASIOLong Message(ASIOLong, ASIOLong, void*, double*) { return 0; }
ASIOTime* SwitchTimeInfo(ASIOTime*, ASIOLong index, ASIOBool direct) {
    BufferSwitch(index, direct);
    return nullptr;
}
ASIOCallbacks g_callbacks = {BufferSwitch, RateChanged, Message, SwitchTimeInfo};

// Two channels each way at the preferred size, started until the unit has
// delivered a few periods, then stopped and disposed. The wait is for periods,
// not for a time: a slow machine only makes it longer.
void Stream(IASIO* asio) {
    ASIOLong minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    Check(asio->getBufferSize(&minSize, &maxSize, &preferred, &granularity) == ASE_OK && preferred > 0,
          "getBufferSize");
    ASIOSampleRate rate = 0;
    Check(asio->getSampleRate(&rate) == ASE_OK && rate > 0, "getSampleRate");
    ASIOBufferInfo infos[4] = {};
    for (int i = 0; i < 4; ++i) {
        infos[i].isInput = i < 2 ? ASIOTrue : ASIOFalse;
        infos[i].channelNum = i % 2;
    }
    Check(asio->createBuffers(infos, 4, preferred, &g_callbacks) == ASE_OK, "createBuffers");
    Check(infos[0].buffers[0] != nullptr && infos[3].buffers[1] != nullptr, "the buffers are there");
    Check(asio->start() == ASE_OK, "start");
    const LONG wanted = 8;
    for (int waited = 0; g_switches < wanted && waited < 3000; ++waited) Sleep(10);
    Check(g_switches >= wanted, "bufferSwitch arrives period after period");
    ASIOSamples position = {};
    ASIOTimeStamp stamp = {};
    Check(asio->getSamplePosition(&position, &stamp) == ASE_OK && (position.lo != 0 || position.hi != 0),
          "getSamplePosition moves");
    Check(asio->stop() == ASE_OK, "stop");
    Check(asio->disposeBuffers() == ASE_OK, "disposeBuffers");
}

}  // namespace

int main(int argc, char** argv) {
    const char* entry = "Calvera";
    int arg = 1;
    if (argc > 2 && std::strcmp(argv[1], "--entry") == 0) {
        entry = argv[2];
        arg = 3;
    }
    const char* file = arg < argc ? argv[arg] : nullptr;
    const char* mode = arg + 1 < argc ? argv[arg + 1] : "";
    if (file == nullptr || arg + 2 < argc ||
        (*mode != '\0' && std::strcmp(mode, "panel") != 0 && std::strcmp(mode, "stream") != 0)) {
        std::printf("usage: com_host [--entry NAME] <driver file name> [panel|stream]\n");
        return 2;
    }
    const bool panel = std::strcmp(mode, "panel") == 0;
    const bool stream = std::strcmp(mode, "stream") == 0;
    Check(SUCCEEDED(CoInitialize(nullptr)), "CoInitialize");

    CLSID clsid = {};
    const bool listed = FindDriverClass(entry, &clsid);
    Check(listed, (std::string("the entry \"") + entry + "\" is listed with a class id").c_str());
    void* pointer = nullptr;
    const HRESULT created = listed ? CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &pointer) : E_FAIL;
    Check(created == S_OK && pointer != nullptr, "CoCreateInstance with the class id as interface id");
    auto* asio = static_cast<IASIO*>(pointer);
    const CanUnloadNowFn canUnloadNow = FindCanUnloadNow(file);
    Check(canUnloadNow != nullptr, (std::string("COM loaded ") + file + ", which exports DllCanUnloadNow").c_str());

    if (asio != nullptr) {
        if (stream) {
            Check(asio->init(GetDesktopWindow()) == ASIOTrue, "init with a unit");
            char name[32] = {};
            asio->getDriverName(name);
            Check(std::strcmp(name, "Calvera") == 0, "getDriverName");
            ASIOLong in = 0, out = 0;
            Check(asio->getChannels(&in, &out) == ASE_OK && in >= 2 && out >= 2, "getChannels");
            Stream(asio);
        } else {
            Check(asio->init(GetDesktopWindow()) == ASIOFalse, "init without a unit");
            char message[124] = {};
            asio->getErrorMessage(message);
            Check(std::strcmp(message, "Can not found a device. Please connect the device.") == 0, "getErrorMessage");
        }
        if (canUnloadNow != nullptr) Check(canUnloadNow() == S_FALSE, "DllCanUnloadNow while the object lives");
        if (panel) Check(asio->controlPanel() == ASE_OK, "controlPanel");
        Check(asio->Release() == 0, "the last release");
    }
    if (canUnloadNow != nullptr) Check(canUnloadNow() == S_OK, "DllCanUnloadNow after the release");

    CoUninitialize();
    std::printf("%d failure(s)\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
