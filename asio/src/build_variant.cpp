#include "build_variant.h"

#include <cstdio>

#include "device/identity.h"
#include "driver_ids.h"

#ifndef MX_DRIVER_BUILD_32
#error "MX_DRIVER_BUILD_32 must be 0 (Mxsb4410) or 1 (Mxsa4410)"
#endif

// The settings program ignores its arguments; "DrvConfig 0" tells a person
// reading a process list who started it.
int FormatControlPanelCommand(char* buffer, size_t size) {
#if MX_DRIVER_BUILD_32
    return std::snprintf(buffer, size, "%s %s DrvConfig %d", device::kLauncherFile, device::kSettingsProgramFile, 0);
#else
    return std::snprintf(buffer, size, "%s DrvConfig %d", device::kSettingsProgramFile, 0);
#endif
}

const char* DriverFileName() {
#if MX_DRIVER_BUILD_32
    return device::kDriverFile32;
#else
    return device::kDriverFile64;
#endif
}

const DriverRegistration kShippedRegistration = {device::kDriverClassIdString, device::kModelName,
                                                 device::kModelName, false};
const DriverRegistration kVirtualUnitRegistration = {"{901A161F-990E-43CF-A6FA-0C7EC6E58D0E}",
                                                     "Calvera (virtual unit)", "Calvera (virtual unit)", true};
const GUID kVirtualUnitClassId = {0x901A161F, 0x990E, 0x43CF, {0xA6, 0xFA, 0x0C, 0x7E, 0xC6, 0xE5, 0x8D, 0x0E}};

#ifdef MX_DRIVER_VIRTUAL_UNIT
const DriverRegistration& ThisDriverRegistration() { return kVirtualUnitRegistration; }

bool IsDriverClassId(REFGUID id) { return IsEqualGUID(id, kDriverClassId) || IsEqualGUID(id, kVirtualUnitClassId); }
#else
const DriverRegistration& ThisDriverRegistration() { return kShippedRegistration; }

bool IsDriverClassId(REFGUID id) { return IsEqualGUID(id, kDriverClassId); }

// The shipped builds register the system directory's path, never their own.
bool ThisModulePath(char* path, size_t size) {
    if (path != nullptr && size > 0) path[0] = '\0';
    return false;
}

// The shipped builds talk to the kernel driver as the device port finds it.
void PrepareDevicePort() {}
#endif
