// The driver found as hosts find it: by its entry under
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO (in this program's own registry view, so a
// 32-bit program finds the 32-bit driver and a 64-bit one the 64-bit driver),
// the entry's class id, and CoCreateInstance with that class id as class and
// interface id. Windows only; elsewhere there is no COM to ask and the lookup
// says so.
#pragma once

#include <string>
#include <vector>

#include "asioapi/iasio.h"

namespace session {

// The entry the installed driver writes.
inline constexpr char kDefaultAsioEntry[] = "Calvera";

struct AsioEntry {
    std::string name;
    std::string classId;      // the CLSID value as written
    std::string description;  // the Description value
    std::string file;         // the class's InprocServer32 default value, "" when unreadable
};

// Every entry under SOFTWARE\ASIO of this program's view, in registry order.
std::vector<AsioEntry> ListAsioEntries();

// The entry `name`; false with a reason (naming the entries there are) when it
// is missing or carries no class id.
bool FindAsioEntry(const char* name, AsioEntry* entry, std::string* error);

// CoCreateInstance of the entry's class (COM must be initialised on this
// thread). *driver is null unless S_OK.
HRESULT CreateFromEntry(const AsioEntry& entry, IASIO** driver);

}  // namespace session
