// The variant of the settings program with a virtual unit behind the device
// port, for trying the dialogs where no kernel driver is installed.
//
// The units come from the environment variable MX_VIRTUAL_UNITS in the text
// form of unit_config.h (for example "1:rate=48000;2"). Without the variable
// unit 1 is present with its defaults; an empty value leaves every unit absent,
// which shows the no-device dialog. A value that does not parse is a typing
// error of whoever set it: a message says what is wrong, and the program ends.
#include <windows.h>

#include <string>

#include "device_port_setup.h"
#include "settings/virtual_units_problem.h"
#include "virtual_unit/virtual_unit.h"

namespace settings {

namespace {

constexpr char kDefaultUnits[] = "1";

// The value as the virtual unit reads it: the process environment itself, in
// the ANSI code page; empty when the variable is unset or empty.
std::string VariableValue() {
    const DWORD needed = ::GetEnvironmentVariableA(vu::kUnitsEnvironmentVariable, nullptr, 0);
    if (needed <= 1) return std::string();
    std::string value(needed, '\0');
    const DWORD copied = ::GetEnvironmentVariableA(vu::kUnitsEnvironmentVariable, value.data(), needed);
    value.resize(copied < needed ? copied : 0);
    return value;
}

}  // namespace

bool PrepareDevicePort() {
    const std::wstring problem = VirtualUnitsProblem(VariableValue());
    if (!problem.empty()) {
        // Named after the program file: this is the test build speaking, not the
        // product, whose message boxes carry no caption.
        ::MessageBoxW(nullptr, problem.c_str(), L"Mxcp4410-vu", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        return false;
    }
    // Lives until the process ends; the program closes every unit it opens
    // before then.
    static vu::VirtualUnit unit(vu::UnitsFromEnvironment(kDefaultUnits));
    DevPort_Install(&unit);
    return true;
}

}  // namespace settings
