// What distinguishes the builds of the driver: the 32-bit build starts the
// settings program through the launcher, the 64-bit build starts it directly;
// each registers its own file name. The virtual-unit builds (Mxsa4410-vu.dll,
// Mxsb4410-vu.dll) also register under a class id and an ASIO entry of their
// own. One small source, compiled once per build with MX_DRIVER_BUILD_32 set to
// 1 or 0 (and MX_DRIVER_VIRTUAL_UNIT for the virtual-unit builds), supplies them.
#pragma once

#include <cstddef>

#include "com.h"
#include "device/identity.h"

// Formats the command line controlPanel hands to the program launcher into
// `buffer`; answers the length written, or a negative value on failure.
int FormatControlPanelCommand(char* buffer, size_t size);

// The file name this build registers ("Mxsa4410.dll" or "Mxsb4410.dll").
const char* DriverFileName();

// What a build writes into the registry.
struct DriverRegistration {
    const char* classId;      // HKEY_CLASSES_ROOT\CLSID\<classId>, braces included
    const char* entryName;    // HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\<entryName>
    const char* description;  // the class's default value and the entry's "Description"
    // The shipped builds live in the system directory and register that path;
    // a class already registered to another file is someone else's and stays.
    // The virtual-unit builds live wherever the user put them and register
    // their own full path, rewriting their class every time: it is theirs alone.
    bool ownPath;
};

// The shipped driver, and the virtual-unit builds beside it: another class and
// another entry, so that a host lists both and the real driver's entries are
// never touched by the virtual-unit ones. Defined here, not in a source, so that
// only the builds that use one carry it (no trace of the virtual unit in the
// shipped libraries).
inline constexpr DriverRegistration kShippedRegistration = {device::kDriverClassIdString, device::kModelName,
                                                            device::kModelName, false};
inline constexpr DriverRegistration kVirtualUnitRegistration = {"{901A161F-990E-43CF-A6FA-0C7EC6E58D0E}",
                                                                "Calvera (virtual unit)", "Calvera (virtual unit)",
                                                                true};
// The class id of kVirtualUnitRegistration.
inline constexpr GUID kVirtualUnitClassId = {0x901A161F,
                                             0x990E,
                                             0x43CF,
                                             {0xA6, 0xFA, 0x0C, 0x7E, 0xC6, 0xE5, 0x8D, 0x0E}};

// This build's registration.
const DriverRegistration& ThisDriverRegistration();

// The class ids this build creates its object for, which are also the interface
// ids it answers IASIO to (hosts pass the class id as both). The virtual-unit
// builds answer the shipped id too: a program that loads the file itself (the
// session tool) asks by that id, and through COM the shipped id always leads to
// the real driver's file, never to these.
bool IsDriverClassId(REFGUID id);

// The full path of the module this build is linked into; false when it cannot
// be found. Only the virtual-unit builds use it (they register where they are).
bool ThisModulePath(char* path, size_t size);

// Called once at the library's process attach, before any driver object exists.
// Does nothing in the shipped builds; the virtual-unit builds put their unit
// behind the device port here (virtual_unit_setup.cpp).
void PrepareDevicePort();
