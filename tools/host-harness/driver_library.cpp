/*
 * Turns the registry spelling of a class id into a GUID, and loads a driver library the way a
 * host's COM runtime loads an in-process server before asking its class factory for the driver
 * object. ParseGuid feeds DriverClassId, which parses once and keeps the result.
 * DriverLibrary::Load opens the library through the platform loader, checks its exports and keeps
 * two of them. CreateDriver goes through DllGetClassObject and the factory, and a closing caller
 * asks CanUnloadNow before Unload. CreateDriver answers E_UNEXPECTED until a Load has succeeded.
 */
#include "driver_library.h"

#ifdef _WIN32
#include "win32.h"
#else
#include <dlfcn.h>
#endif

#include "device/identity.h"

namespace session {

namespace {

// Gives 0 to 15 for a hex digit in either case and -1 for anything else, the terminating zero
// included, so ReadHex stops at the end of the text and never reads past it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at `text`; false when one is missing.
bool ReadHex(const char*& text, int digits, uint64_t* value) {
    // Shifts each digit in, most significant first: "1a2b" gives 0x1A2B. On failure neither `text`
    // nor *value changes.
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    text += digits;
    *value = v;
    return true;
}

// Consumes one expected character; on a mismatch `text` stays where it was.
bool Expect(const char*& text, char c) {
    if (*text != c) return false;
    ++text;
    return true;
}

}  // namespace

bool ParseGuid(const char* text, GUID* guid) {
    if (text == nullptr || guid == nullptr) return false;
    GUID g{};
    uint64_t v = 0;
    const char* p = text;
    // The text must be the braced 8-4-4-4-12 hex form with its dashes, 38 characters, and nothing
    // may follow the closing brace.
    if (!Expect(p, '{') || !ReadHex(p, 8, &v)) return false;
    g.Data1 = static_cast<uint32_t>(v);
    if (!Expect(p, '-') || !ReadHex(p, 4, &v)) return false;
    g.Data2 = static_cast<uint16_t>(v);
    if (!Expect(p, '-') || !ReadHex(p, 4, &v)) return false;
    g.Data3 = static_cast<uint16_t>(v);
    if (!Expect(p, '-')) return false;
    // Data4's eight bytes are spelt as 4 digits, a dash, then 12 digits, so the dash comes before
    // byte 2: "...-89ab-cdef01234567}" gives 89 ab cd ef 01 23 45 67.
    for (int i = 0; i < 8; ++i) {
        if (i == 2 && !Expect(p, '-')) return false;
        if (!ReadHex(p, 2, &v)) return false;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    if (!Expect(p, '}') || *p != '\0') return false;
    *guid = g;
    return true;
}

const CLSID& DriverClassId() {
    // The initialiser of a function-local static runs once, on the first call, and later calls
    // return the same parsed id.
    static const CLSID id = [] {
        CLSID parsed{};
        ParseGuid(device::kDriverClassIdString, &parsed);
        return parsed;
    }();
    return id;
}

namespace {

// The library's own loader: LoadLibrary and GetProcAddress on Windows, as a
// host's COM runtime loads an in-process server; dlopen and dlsym elsewhere.
#ifdef _WIN32
void* OpenLibrary(const char* path, std::string* error) {
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr && error != nullptr)
        *error = "LoadLibrary failed (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
}
void* FindExport(void* handle, const char* name) {
    // Through void*: GetProcAddress answers a generic function pointer.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenLibrary(const char* path, std::string* error) {
    // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here rather than at
    // a later call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "the library does not load";
    }
    return handle;
}
void* FindExport(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

bool DriverLibrary::Load(const char* path, std::string* error) {
    // Any library held before is let go first, so a failed Load leaves nothing loaded.
    Unload();
    void* handle = OpenLibrary(path, error);
    if (handle == nullptr) return false;
    // All five must be present, as in a COM in-process server, although only two are kept; the
    // first missing one closes the handle and is named in the error.
    static const char* const kExports[] = {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                                           "DllUnregisterServer", "DllEntryPoint"};
    for (const char* name : kExports) {
        if (FindExport(handle, name) == nullptr) {
            if (error != nullptr) *error = std::string("the library does not export ") + name;
            CloseLibrary(handle);
            return false;
        }
    }
    m_handle = handle;
    m_getClassObject = reinterpret_cast<GetClassObjectFn>(FindExport(handle, "DllGetClassObject"));
    m_canUnloadNow = reinterpret_cast<CanUnloadNowFn>(FindExport(handle, "DllCanUnloadNow"));
    return true;
}

void DriverLibrary::Unload() {
    if (m_handle == nullptr) return;
    CloseLibrary(m_handle);
    m_handle = nullptr;
    m_getClassObject = nullptr;
    m_canUnloadNow = nullptr;
}

HRESULT DriverLibrary::CreateDriver(IASIO** driver) {
    if (driver == nullptr) return E_POINTER;
    *driver = nullptr;
    if (m_getClassObject == nullptr) return E_UNEXPECTED;
    IClassFactory* factory = nullptr;
    // The class id finds the class object here and serves as the interface id in CreateInstance,
    // so the object that comes back is taken as an IASIO.
    HRESULT hr = m_getClassObject(DriverClassId(), IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (factory == nullptr) return E_POINTER;
    void* object = nullptr;
    hr = factory->CreateInstance(nullptr, DriverClassId(), &object);
    // The factory is released whether or not CreateInstance succeeded.
    factory->Release();
    if (FAILED(hr)) return hr;
    // A success that hands back no object is reported as E_POINTER, and *driver stays null.
    if (object == nullptr) return E_POINTER;
    *driver = static_cast<IASIO*>(object);
    return S_OK;
}

// With no export held, the answer is S_OK.
HRESULT DriverLibrary::CanUnloadNow() { return m_canUnloadNow != nullptr ? m_canUnloadNow() : S_OK; }

}  // namespace session
