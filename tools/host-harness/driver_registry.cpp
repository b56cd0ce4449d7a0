/*
 * Finds ASIO drivers as hosts do, by their registry entries, and creates one through COM.
 * ListAsioEntries walks the subkeys of SOFTWARE\ASIO in this program's view and reads each one's
 * CLSID and Description. Through the class id it also reads the InprocServer32 file. FindAsioEntry
 * picks an entry by name, and CreateFromEntry turns that entry's class id into a driver with
 * CoCreateInstance. Off Windows the list is empty, creation answers E_NOTIMPL, and the lookup says
 * the library must be given with --driver.
 */
#include "driver_registry.h"

#include "driver_library.h"
#include "win32.h"

namespace session {

#ifdef _WIN32

namespace {

constexpr char kAsioKey[] = "SOFTWARE\\ASIO";

// A string value of `key\sub` (sub may be null), "" when it is missing or no string.
std::string ReadText(HKEY root, const std::string& path, const char* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
    char text[512] = {};
    // One byte is held back, so a value stored without its terminating zero still gets one
    // appended.
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    // Values of any type other than REG_SZ or REG_EXPAND_SZ, such as REG_DWORD, read as missing.
    const bool ok = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                        ERROR_SUCCESS &&
                    (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(key);
    if (!ok) return "";
    // size is the byte count written, the value's own zero included, so the text is cut at that
    // count; the clamp keeps the index inside the buffer.
    text[size < sizeof text ? size : sizeof text - 1] = '\0';
    return text;
}

}  // namespace

std::vector<AsioEntry> ListAsioEntries() {
    std::vector<AsioEntry> entries;
    HKEY asio = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_READ, &asio) != ERROR_SUCCESS) return entries;
    // Reads at most 256 subkeys; the walk ends at the first index RegEnumKeyExA fails for,
    // ERROR_NO_MORE_ITEMS included.
    for (DWORD i = 0; i < 256; ++i) {
        char name[256];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(asio, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        AsioEntry e;
        e.name = name;
        const std::string path = std::string(kAsioKey) + "\\" + name;
        e.classId = ReadText(HKEY_LOCAL_MACHINE, path, "CLSID");
        e.description = ReadText(HKEY_LOCAL_MACHINE, path, "Description");
        // The file is looked up only when a class id was read; an entry without a class id is
        // still listed.
        if (!e.classId.empty())
            e.file = ReadText(HKEY_CLASSES_ROOT, "CLSID\\" + e.classId + "\\InprocServer32", nullptr);
        entries.push_back(e);
    }
    RegCloseKey(asio);
    return entries;
}

HRESULT CreateFromEntry(const AsioEntry& entry, IASIO** driver) {
    if (driver == nullptr) return E_POINTER;
    *driver = nullptr;
    CLSID clsid{};
    // A class id that does not parse is reported as an unregistered class.
    if (!ParseGuid(entry.classId.c_str(), &clsid)) return REGDB_E_CLASSNOTREG;
    void* object = nullptr;
    // The class id doubles as the interface id, as hosts ask for IASIO.
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &object);
    if (FAILED(hr)) return hr;
    if (object == nullptr) return E_POINTER;
    *driver = static_cast<IASIO*>(object);
    return S_OK;
}

#else

std::vector<AsioEntry> ListAsioEntries() { return {}; }

HRESULT CreateFromEntry(const AsioEntry&, IASIO** driver) {
    if (driver != nullptr) *driver = nullptr;
    return E_NOTIMPL;
}

#endif

bool FindAsioEntry(const char* name, AsioEntry* entry, std::string* error) {
#ifndef _WIN32
    if (error != nullptr)
        *error = std::string("no ASIO entries on this system: give the driver library with --driver (entry '") + name +
                 "' asked for)";
    (void)entry;
    return false;
#else
    const std::vector<AsioEntry> entries = ListAsioEntries();
    std::string listed;
    for (const AsioEntry& e : entries) {
        // The first entry with this name and a class id wins; one with the name but no class id is
        // passed over and appears in the error's list.
        if (e.name == name && !e.classId.empty()) {
            *entry = e;
            return true;
        }
        listed += (listed.empty() ? "" : ", ") + std::string("\"") + e.name + "\"";
    }
    if (error != nullptr) {
        *error = std::string("no ASIO driver \"") + name + "\" is registered for " +
                 (sizeof(void*) == 8 ? "64" : "32") +
                 "-bit programs (entries there: " + (listed.empty() ? "none" : listed) + "); is the driver installed?";
    }
    return false;
#endif
}

}  // namespace session
