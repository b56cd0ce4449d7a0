// DllRegisterServer and DllUnregisterServer against the platform registry: the
// entries hosts and COM read, what a second registration rewrites, another
// file's class, and what unregistering leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "build_variant.h"
#include "driver_exports.h"
#include "registration.h"
#include "win32_linux.h"

namespace {

// The class key holds the description as its default value, and the server key beneath it holds
// the module path and threading model.
constexpr char kClassKey[] = "CLSID\\{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}";
constexpr char kServerKey[] = "CLSID\\{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}\\InprocServer32";
constexpr char kAsioKey[] = "SOFTWARE\\ASIO";
// The driver's entry under the ASIO key, which holds the class id and description that the tests
// check.
constexpr char kDriverKey[] = "SOFTWARE\\ASIO\\Calvera";
// The expected server path is the system directory set in SetUp, without its trailing backslash,
// joined with the file name of the 64-bit library.
constexpr char kModule64[] = "C:\\Windows\\System32\\Mxsb4410.dll";

// Opens the key read-only and closes it at once, so each probe leaves the open-handle count
// checked in TearDown unchanged.
bool KeyExists(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Returns the value's text or a bracketed marker naming why none could be read, so a failed
// expectation shows the reason beside the expected text. A null name reads the key's default
// value.
std::string Value(HKEY root, const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    char buffer[512] = {};
    // One byte is held back, so the zero-filled buffer stays terminated even when a value fills
    // all the room it is given.
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    const LSTATUS read = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS) return "<no value>";
    if (type != REG_SZ) return "<not a string>";
    // Written with the terminating zero.
    if (size == 0 || buffer[size - 1] != '\0') return "<unterminated>";
    return buffer;
}

// Creates the key path as needed and stores text, with its terminating zero, as a string value. A
// null text creates only the key. A failing ASSERT ends the helper early but still fails the test.
void Put(HKEY root, const char* path, const char* name, const char* text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    if (text != nullptr) {
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 static_cast<DWORD>(std::strlen(text) + 1)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

// Each test starts from a reset registry and a fixed system directory, and must close every key it
// opens.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        MxRegistryUseFile(nullptr);
        MxRegistryReset();
        // Whether the variable was set is kept apart from its text, so TearDown can restore it or
        // unset it exactly as it was found.
        const char* dir = std::getenv("MX_SYSTEM_DIR");
        m_savedDir = dir != nullptr ? dir : "";
        m_hadDir = dir != nullptr;
        // One trailing backslash is dropped from the system directory.
        setenv("MX_SYSTEM_DIR", "C:\\Windows\\System32\\", 1);
        // The baseline for TearDown's check that every key the test opened was closed again.
        m_handles = MxOpenHandleCount();
    }
    void TearDown() override {
        EXPECT_EQ(MxOpenHandleCount(), m_handles) << "every registry key is closed again";
        if (m_hadDir)
            setenv("MX_SYSTEM_DIR", m_savedDir.c_str(), 1);
        else
            unsetenv("MX_SYSTEM_DIR");
        MxRegistryReset();
    }
    // Checks the five values a registration writes for the driver, with module as the expected
    // server path.
    void ExpectRegistered(const char* module) {
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kClassKey, nullptr), "Calvera");
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kServerKey, nullptr), module);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kServerKey, "ThreadingModel"), "Apartment");
        EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID"), "{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}");
        EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDriverKey, "Description"), "Calvera");
    }

    std::string m_savedDir;
    bool m_hadDir = false;
    DWORD m_handles = 0;
};

TEST_F(Registration, FreshRegistryGetsBothEntries) {
    EXPECT_EQ(RegisterDriver(), S_OK);
    ExpectRegistered(kModule64);
}

TEST_F(Registration, RegisteringAgainRewritesBothEntries) {
    ASSERT_EQ(RegisterDriver(), S_OK);
    // Values and keys added by hand under both entries.
    Put(HKEY_LOCAL_MACHINE, kDriverKey, "Extra", "by hand");
    Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Calvera\\Deep\\Deeper\\Deepest", "x", "y");
    Put(HKEY_CLASSES_ROOT, kServerKey, "ThreadingModel", "Free");
    Put(HKEY_CLASSES_ROOT, "CLSID\\{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}\\Extra", nullptr, nullptr);
    // The second registration rebuilds both entries: hand-added values, nested keys and extra
    // subkeys are gone, and ThreadingModel is back to Apartment.
    EXPECT_EQ(RegisterDriver(), S_OK);
    ExpectRegistered(kModule64);
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDriverKey, "Extra"), "<no value>");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Calvera\\Deep"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}\\Extra"));
}

// A server key naming another file is left alone. One naming the same path in any letter case, or
// naming no file, is overwritten along with its other values.
TEST_F(Registration, ExistingClassEntries) {
    struct Case {
        const char* name;
        const char* registered;  // InprocServer32 default value; null: none
        bool kept;
    };
    static const Case kCases[] = {
        {"another file: left pointing there", "D:\\Copies\\Mxsb4410.dll", true},
        {"the same file in other case: rewritten", "c:\\WINDOWS\\system32\\MXSB4410.DLL", false},
        {"no file to compare: rewritten", nullptr, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty registry, so entries from the previous case cannot decide
        // this one.
        MxRegistryReset();
        Put(HKEY_CLASSES_ROOT, kClassKey, nullptr, "someone's");
        Put(HKEY_CLASSES_ROOT, kServerKey, nullptr, c.registered);
        // Marker tells a key kept as found from one rewritten from scratch.
        Put(HKEY_CLASSES_ROOT, kServerKey, "Marker", "theirs");
        EXPECT_EQ(RegisterDriver(), S_OK);
        if (c.kept) {
            EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kServerKey, nullptr), c.registered);
            EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kServerKey, "Marker"), "theirs");
            EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kClassKey, nullptr), "someone's");
            EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID"), "{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}")
                << "the ASIO entry is written all the same";
        } else {
            ExpectRegistered(kModule64);
            EXPECT_EQ(Value(HKEY_CLASSES_ROOT, kServerKey, "Marker"), "<no value>");
        }
    }
}

TEST_F(Registration, UnregisteringRemovesOnlyTheDriversEntries) {
    // Nothing registered: success, and no key appears.
    EXPECT_EQ(UnregisterDriver(), S_OK);
    // Checking that no key exists shows that unregistering creates no parent keys while it looks
    // for the entries.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kAsioKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));

    ASSERT_EQ(RegisterDriver(), S_OK);
    // Another driver's entries are added to show that unregistering deletes only this driver's
    // keys.
    Put(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Other Driver", "CLSID", "{other}");
    Put(HKEY_CLASSES_ROOT, "CLSID\\{other}", nullptr, "other");
    // Pointing elsewhere does not protect the class from unregistering.
    Put(HKEY_CLASSES_ROOT, kServerKey, nullptr, "D:\\Copies\\Mxsb4410.dll");
    EXPECT_EQ(UnregisterDriver(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kDriverKey));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Other Driver"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{other}"));

    // The last driver gone: SOFTWARE\ASIO stays, empty.
    ASSERT_EQ(RegisterDriver(), S_OK);
    // With the other driver deleted by hand, this driver is the only entry left under the ASIO
    // key.
    HKEY asio = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_ALL_ACCESS, &asio), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(asio, "Other Driver"), ERROR_SUCCESS);
    RegCloseKey(asio);
    EXPECT_EQ(UnregisterDriver(), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kAsioKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kDriverKey));
}

TEST_F(Registration, RegistryThatCannotBeWrittenIsReported) {
    // mkstemp replaces the X's with a unique name and creates the file.
    char path[] = "/tmp/mxregXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Bytes that are not a registry file: registering must fail with SELFREG_E_CLASS and leave
    // them untouched.
    const char garbage[] = "this is no registry\n";
    ASSERT_EQ(write(fd, garbage, sizeof garbage - 1), static_cast<ssize_t>(sizeof garbage - 1));
    close(fd);
    MxRegistryUseFile(path);
    EXPECT_EQ(RegisterDriver(), SELFREG_E_CLASS);
    MxRegistryUseFile(nullptr);
    FILE* file = std::fopen(path, "r");
    ASSERT_NE(file, nullptr);
    char contents[64] = {};
    // The read asks for up to 63 bytes and expects exactly the garbage's length, which shows that
    // nothing was appended.
    EXPECT_EQ(std::fread(contents, 1, sizeof contents - 1, file), sizeof garbage - 1);
    std::fclose(file);
    EXPECT_STREQ(contents, garbage) << "the file is left as it was";
    unlink(path);
}

// The virtual-unit builds register beside the real driver: their own class id,
// entry name and full path, never touching the real driver's entries, and they
// follow the file when it is registered again from another folder.
TEST_F(Registration, VirtualUnitBuildsSitBesideTheRealDriver) {
    const DriverRegistration& vu = kVirtualUnitRegistration;
    ASSERT_STRNE(vu.classId, kShippedRegistration.classId);
    ASSERT_STRNE(vu.entryName, kShippedRegistration.entryName);
    // Formats the class id in registry form, with groups of eight, four, four, four and twelve hex
    // digits in braces, so it can be compared with the registered string.
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(kVirtualUnitClassId.Data1), kVirtualUnitClassId.Data2,
                  kVirtualUnitClassId.Data3, kVirtualUnitClassId.Data4[0], kVirtualUnitClassId.Data4[1],
                  kVirtualUnitClassId.Data4[2], kVirtualUnitClassId.Data4[3], kVirtualUnitClassId.Data4[4],
                  kVirtualUnitClassId.Data4[5], kVirtualUnitClassId.Data4[6], kVirtualUnitClassId.Data4[7]);
    EXPECT_STREQ(formatted, vu.classId) << "the registered class id is the one the library answers to";
    EXPECT_FALSE(IsDriverClassId(kVirtualUnitClassId)) << "the shipped build answers only its own class id";

    const std::string classKey = std::string("CLSID\\") + vu.classId;
    const std::string serverKey = classKey + "\\InprocServer32";
    const std::string entryKey = std::string("SOFTWARE\\ASIO\\") + vu.entryName;
    // The shipped driver is registered first, so each virtual-unit registration can be shown to
    // leave its entries as they were.
    ASSERT_EQ(RegisterDriver(), S_OK);
    // The second path registers over the first, and the server path must move to the new folder.
    for (const char* path : {"D:\\Tools\\Mxsb4410-vu.dll", "E:\\Moved\\Mxsb4410-vu.dll"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(RegisterDriverAs(vu, path), S_OK);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, classKey.c_str(), nullptr), vu.description);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, serverKey.c_str(), nullptr), path);
        EXPECT_EQ(Value(HKEY_CLASSES_ROOT, serverKey.c_str(), "ThreadingModel"), "Apartment");
        EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, entryKey.c_str(), "CLSID"), vu.classId);
        EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, entryKey.c_str(), "Description"), vu.description);
        ExpectRegistered(kModule64);
    }

    EXPECT_EQ(UnregisterDriverAs(vu), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey.c_str()));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, entryKey.c_str()));
    ExpectRegistered(kModule64);

    // Unregistering the shipped driver afterwards must leave the virtual-unit entries in place.
    ASSERT_EQ(RegisterDriverAs(vu, "D:\\Tools\\Mxsb4410-vu.dll"), S_OK);
    EXPECT_EQ(UnregisterDriver(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kDriverKey));
    EXPECT_EQ(Value(HKEY_CLASSES_ROOT, serverKey.c_str(), nullptr), "D:\\Tools\\Mxsb4410-vu.dll");
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, entryKey.c_str(), "CLSID"), vu.classId);
}

// Through each library's exports, as an installer calls them: each registers
// its own file name. The libraries have their own registry store, so both share
// a file with this process.
TEST_F(Registration, EachBuildRegistersItsOwnFile) {
    struct Case {
        const char* library;
        const char* module;
    };
    static const Case kCases[] = {
        {MX_DRIVER_LIBRARY_64, "C:\\Windows\\System32\\Mxsb4410.dll"},
        {MX_DRIVER_LIBRARY_32, "C:\\Windows\\System32\\Mxsa4410.dll"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.library);
        // mkstemp only reserves a unique name. The file is removed again so each library starts
        // from an empty registry.
        char path[] = "/tmp/mxregXXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        unlink(path);  // a missing file is an empty registry
        // The variable points the loaded library's own store at the file. MxRegistryUseFile,
        // called after loading, points this process's store at the same file, so both see the same
        // entries.
        setenv("MX_REGISTRY_FILE", path, 1);
        {
            asiotest::DriverExports library(c.library);
            ASSERT_TRUE(library.Loaded());
            MxRegistryUseFile(path);
            EXPECT_EQ(library.RegisterServer(), S_OK);
            ExpectRegistered(c.module);
            EXPECT_EQ(library.UnregisterServer(), S_OK);
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kDriverKey));
            EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kAsioKey));
            MxRegistryUseFile(nullptr);
        }
        unsetenv("MX_REGISTRY_FILE");
        unlink(path);
        // A lock file, named by appending .lock to the registry file's path, is removed as well.
        const std::string lock = std::string(path) + ".lock";
        unlink(lock.c_str());
    }
}

}  // namespace
