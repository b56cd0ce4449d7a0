// The driver's controlPanel reaches the settings program: the 32-bit build
// through the launcher, found like the settings program on the search path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver_loader.h"
#include "package_test_support.h"
#include "win32_linux.h"

namespace {

using package_test::DriverLibrary;
using package_test::ReadLines;
using package_test::TempDir;
using package_test::WaitForFile;
using package_test::WriteStandIn;

// Counts each message box the driver shows through the responder hook and keeps the text of the
// last one only (null text becomes empty); answering IDOK lets the driver carry on with no dialog
// waiting for a user.
struct MessageBoxes {
    int shown = 0;
    std::string text;
    static int Respond(void* context, HWND, const char* text, const char*, UINT) {
        auto* self = static_cast<MessageBoxes*>(context);
        ++self->shown;
        self->text = text != nullptr ? text : "";
        return IDOK;
    }
};

class ControlPanel : public ::testing::Test {
protected:
    // PATH is saved here because every case overwrites it with setenv, and TearDown puts it back
    // for the tests that follow.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        savedPath_ = path != nullptr ? path : "";
        std::filesystem::create_directory(dir_ / "settings");
        // A stand-in for the settings program that records how it was started.
        WriteStandIn(dir_ / "settings" / "Mxcp4410.exe", record_);
        MxSetMessageBoxResponder(&MessageBoxes::Respond, &boxes_);
    }
    // The responder holds a pointer to boxes_, so it is cleared before the fixture's members are
    // destroyed.
    void TearDown() override {
        MxSetMessageBoxResponder(nullptr, nullptr);
        setenv("PATH", savedPath_.c_str(), 1);
    }

    TempDir dir_;
    // Built from dir_, which works only because dir_ is declared first and members are initialised
    // in declaration order.
    const std::filesystem::path record_ = dir_ / "record";
    std::string savedPath_;
    MessageBoxes boxes_;
};

TEST_F(ControlPanel, EachBuildReachesTheSettingsProgram) {
    const std::string launcherDir = std::filesystem::path(MX_LAUNCHER).parent_path().string();
    const std::string settingsDir = (dir_ / "settings").string();
    struct Case {
        const char* library;
        bool launcherOnPath;
        bool started;               // the settings program runs
        const char* failedCommand;  // else: the command line the message box shows
    };
    // The 32-bit build starts the settings program only through the launcher; without the launcher
    // on PATH it shows the command it could not run. The 64-bit build starts the program even
    // without the launcher.
    static const Case kCases[] = {
        {MX_DRIVER_LIBRARY_32, true, true, nullptr},
        {MX_DRIVER_LIBRARY_32, false, false, "Mxlh4410.dat Mxcp4410.exe DrvConfig 0"},
        {MX_DRIVER_LIBRARY_64, false, true, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.library) + (c.launcherOnPath ? " with the launcher" : " without the launcher"));
        // Removing the previous case's record keeps WaitForFile from being satisfied by an old
        // file.
        std::filesystem::remove(record_);
        boxes_ = {};
        // Entries are joined with ':' as on Linux, and the settings directory is always on the
        // path, so only the launcher's presence changes between cases.
        const std::string path = c.launcherOnPath ? settingsDir + ":" + launcherDir : settingsDir;
        setenv("PATH", path.c_str(), 1);

        DriverLibrary library(c.library);
        ASSERT_TRUE(library.Loaded());
        IASIO* driver = library.CreateDriver();
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(driver->controlPanel(), ASE_OK);
        driver->Release();

        if (c.started) {
            EXPECT_EQ(boxes_.shown, 0) << boxes_.text;
            // The record is written by the started process, so the check waits for the file to
            // appear instead of reading it at once.
            ASSERT_TRUE(WaitForFile(record_));
            const std::vector<std::string> expected = {"Mxcp4410.exe", "DrvConfig", "0"};
            EXPECT_EQ(ReadLines(record_), expected);
        } else {
            EXPECT_EQ(boxes_.shown, 1);
            EXPECT_EQ(boxes_.text, c.failedCommand);
        }
    }
}

}  // namespace
