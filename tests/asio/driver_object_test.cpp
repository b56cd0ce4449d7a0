// The driver object's answers by state, the methods that need no state, and the
// control panel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "asio_test_support.h"
#include "driver_ids.h"
#include "driver_exports.h"
#include "stepped_host.h"
#include "win32_linux.h"

namespace {

using asiotest::DriverRef;
using asiotest::SteppedHost;
using asiotest::Units;

// A marker value that is not zero, so the checks below can tell an output the driver set to zero
// from one it left untouched.
constexpr ASIOLong kUnset = 0x5A5A5A5A;

// An empty unit description means nothing can be opened. init reports failure, and every
// state-dependent call answers ASE_NotPresent. Count outputs are zeroed, while the rate and
// position outputs keep their old values.
TEST(DriverObject, WithoutAUnitEveryStateCheckAnswersNotPresent) {
    vu::VirtualUnit unit(Units(""));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    IASIO* asio = driver.object;

    EXPECT_EQ(asio->init(nullptr), ASIOFalse);
    // 124 bytes is the size getErrorMessage fills: the text, zero fill, and a zero at index 123.
    char message[124];
    asio->getErrorMessage(message);
    EXPECT_STREQ(message, "Can not found a device. Please connect the device.");

    // Both outputs are preset to the marker, so seeing 0 afterwards proves getChannels and
    // getLatencies wrote zeros before refusing.
    ASIOLong in = kUnset, out = kUnset;
    EXPECT_EQ(asio->getChannels(&in, &out), ASE_NotPresent);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
    in = out = kUnset;
    EXPECT_EQ(asio->getLatencies(&in, &out), ASE_NotPresent);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
    ASIOLong sizes[4] = {kUnset, kUnset, kUnset, kUnset};
    EXPECT_EQ(asio->getBufferSize(&sizes[0], &sizes[1], &sizes[2], &sizes[3]), ASE_NotPresent);
    for (ASIOLong size : sizes) EXPECT_EQ(size, 0);
    // Unlike the counts, the rate is left alone on refusal, so 12345.0 must survive the call.
    ASIOSampleRate rate = 12345.0;
    EXPECT_EQ(asio->getSampleRate(&rate), ASE_NotPresent);
    EXPECT_EQ(rate, 12345.0);
    ASIOSamples position{7, 7};
    ASIOTimeStamp stamp{7, 7};
    EXPECT_EQ(asio->getSamplePosition(&position, &stamp), ASE_NotPresent);
    EXPECT_EQ(position.lo, 7u) << "outputs stay untouched";
    EXPECT_EQ(stamp.hi, 7u);

    // Each entry pairs a trace name with a captureless lambda, which converts to the plain
    // function pointer stored here.
    struct Call {
        const char* name;
        ASIOError (*call)(IASIO*);
    };
    // Every call must both return ASE_NotPresent and store it as the last error, whatever its
    // arguments are, including null out-pointers.
    static const Call kCalls[] = {
        {"start", [](IASIO* a) { return a->start(); }},
        {"stop", [](IASIO* a) { return a->stop(); }},
        {"disposeBuffers", [](IASIO* a) { return a->disposeBuffers(); }},
        {"createBuffers", [](IASIO* a) { return a->createBuffers(nullptr, 0, 256, nullptr); }},
        {"canSampleRate", [](IASIO* a) { return a->canSampleRate(44100.0); }},
        {"setSampleRate", [](IASIO* a) { return a->setSampleRate(44100.0); }},
        {"getClockSources",
         [](IASIO* a) {
             // A one-entry array with a count of 1 gives getClockSources real storage, so its
             // refusal comes from the missing unit and not from the arguments.
             ASIOClockSource clocks[1];
             ASIOLong count = 1;
             return a->getClockSources(clocks, &count);
         }},
        {"setClockSource", [](IASIO* a) { return a->setClockSource(0); }},
        {"getChannelInfo",
         [](IASIO* a) {
             // A zeroed record is a well-formed request.
             ASIOChannelInfo info{};
             return a->getChannelInfo(&info);
         }},
        {"null out-pointers", [](IASIO* a) { return a->getChannels(nullptr, nullptr); }},
    };
    for (const Call& c : kCalls) {
        SCOPED_TRACE(c.name);
        // The last error is reset to ASE_OK before each call, so a value left by the previous
        // entry cannot satisfy the check that follows.
        AsioOursTestSeam::SetLastError(driver, ASE_OK);
        EXPECT_EQ(c.call(asio), ASE_NotPresent);
        EXPECT_EQ(AsioOursTestSeam::LastError(driver), ASE_NotPresent);
    }

    // What needs no unit still works.
    EXPECT_EQ(asio->getDriverVersion(), 1);
    // These calls need no unit: outputReady gives ASE_OK, and kAsioCanInputMonitor gives
    // ASE_SUCCESS, as in the selector table further down.
    EXPECT_EQ(asio->outputReady(), ASE_OK);
    EXPECT_EQ(asio->future(kAsioCanInputMonitor, nullptr), ASE_SUCCESS);
}

// Walks one unit through the open, prepared and running states. It checks which transport calls
// each state refuses with ASE_InvalidMode, and which requests reach the unit.
TEST(DriverObject, StateChecksOfTransportWithAUnit) {
    vu::VirtualUnit unit(Units("1:"));
    vu::ScopedInstall install(unit);
    SteppedHost host(unit);
    host.Create();
    IASIO* asio = host.Asio();
    AsioOurs* driver = host.Driver();
    char message[124];
    asio->getErrorMessage(message);
    // With a unit present, init leaves the error text empty.
    EXPECT_STREQ(message, "");

    // Open: nothing created yet.
    unit.ClearLog();
    // Nothing is created yet, so start, stop and disposeBuffers are each refused, and the
    // empty-log check below shows none of them reached the unit.
    EXPECT_EQ(asio->start(), ASE_InvalidMode);
    EXPECT_EQ(asio->stop(), ASE_InvalidMode);
    EXPECT_EQ(asio->disposeBuffers(), ASE_InvalidMode);
    EXPECT_TRUE(unit.Log().empty()) << "out-of-state calls send nothing";

    // Prepared (buffers in force): a second createBuffers is refused and the
    // buffer flags are cleared.
    ASSERT_TRUE(host.StartDirect(256));
    {
        // Both buffer flags are set by hand, so the refused createBuffers can be seen clearing
        // them.
        AsioOurs::ChangeFlags flags = AsioOursTestSeam::Flags(driver);
        flags.bBufCreated = 1;
        flags.bBufChanged = 1;
        AsioOursTestSeam::SetFlags(driver, flags);
    }
    EXPECT_EQ(asio->createBuffers(nullptr, 0, 256, host.DirectCallbacks()), ASE_InvalidMode);
    EXPECT_EQ(AsioOursTestSeam::Flags(driver).bBufCreated, 0);
    EXPECT_EQ(AsioOursTestSeam::Flags(driver).bBufChanged, 0);
    // 256 is the size StartDirect created, and the refused second request must not replace it.
    EXPECT_EQ(driver->BufferSize(), 256) << "the first buffers stay";

    // Running: stop stops the units and leaves the buffers.
    unit.ClearLog();
    // Stopping from the running state sends IOCTL_STOP_STREAM twice to unit 1 and keeps the
    // buffers.
    EXPECT_EQ(asio->stop(), ASE_OK);
    EXPECT_FALSE(driver->IsStarted());
    EXPECT_EQ(asiotest::Describe(unit.Log()), (std::vector<std::string>{"1 IOCTL_STOP_STREAM", "1 IOCTL_STOP_STREAM"}));
    const std::vector<vu::LogEntry> stops = unit.Requests(IOCTL_STOP_STREAM);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].Word(1), 0u);
    // The two stop requests differ only in payload word 1: 0 on the first, 1 on the last one, sent
    // for the main unit.
    EXPECT_EQ(stops[1].Word(1), 1u) << "the main unit last, with its flag";

    // Prepared: disposeBuffers releases the ring; the stream was stopped
    // already, and another stop could end another application's.
    unit.ClearLog();
    // From the prepared state, disposeBuffers sends only IOCTL_RELEASE_BUFFER, with no further
    // stop. It unmaps the ring and sets the buffer size back to 0.
    EXPECT_EQ(asio->disposeBuffers(), ASE_OK);
    EXPECT_EQ(driver->BufferSize(), 0);
    EXPECT_EQ(asiotest::Describe(unit.Log()), (std::vector<std::string>{"1 IOCTL_RELEASE_BUFFER"}));
    EXPECT_FALSE(unit.Inspect(1).mapped);
    // A refused disposal clears the buffer flags all the same.
    {
        // The flags are set again so the next, refused disposal can be seen clearing them.
        AsioOurs::ChangeFlags flags = AsioOursTestSeam::Flags(driver);
        flags.bBufCreated = 1;
        flags.bBufChanged = 1;
        AsioOursTestSeam::SetFlags(driver, flags);
    }
    // The buffers are already gone, so this second disposal is out of state.
    EXPECT_EQ(asio->disposeBuffers(), ASE_InvalidMode);
    EXPECT_EQ(AsioOursTestSeam::Flags(driver).bBufCreated, 0);
    EXPECT_EQ(AsioOursTestSeam::Flags(driver).bBufChanged, 0);
}

// Destroying a host that is still streaming must do the work of stop, disposeBuffers and Release,
// in that order: two stops, the buffer release, event unregistration, then the close.
TEST(DriverObject, ReleaseWithoutStopOrDisposeEndsEverything) {
    vu::VirtualUnit unit(Units("1:"));
    vu::ScopedInstall install(unit);
    // Counted before the host exists, so the final equality shows every COM object the driver made
    // was released.
    const LONG objects = ComObjectCount();
    {
        SteppedHost host(unit);
        host.Create();
        ASSERT_TRUE(host.StartDirect(256));
        EXPECT_TRUE(unit.Inspect(1).streaming);
        // The log is cleared inside the scope, so it holds only the requests sent while the host
        // is destroyed.
        unit.ClearLog();
    }
    EXPECT_EQ(asiotest::Describe(unit.Log()),
              (std::vector<std::string>{"1 IOCTL_STOP_STREAM", "1 IOCTL_STOP_STREAM", "1 IOCTL_RELEASE_BUFFER",
                                        "1 IOCTL_UNREGISTER_EVENTS", "close 1"}));
    // The snapshot confirms the unit's own state, not just the request list: no stream, no
    // mapping, no open handles.
    const vu::UnitSnapshot after = unit.Inspect(1);
    EXPECT_FALSE(after.streaming);
    EXPECT_FALSE(after.mapped);
    EXPECT_EQ(after.openHandles, 0u);
    EXPECT_EQ(ComObjectCount(), objects);
}

// Hosts call through the vtable by slot. On this ABI a pointer to a virtual
// member holds 1 + the slot's byte offset in the vtable.
template <typename Member>
int SlotOf(Member member) {
    // The member pointer's bytes are copied into words, and the first word holds the offset plus
    // 1. For example, on a 64-bit build a first word of 25 gives (25 - 1) / 8 = slot 3, which is
    // init.
    uintptr_t words[sizeof(Member) / sizeof(uintptr_t)];
    std::memcpy(words, &member, sizeof words);
    return static_cast<int>((words[0] - 1) / sizeof(void*));
}

// Hosts call the driver by vtable slot, so each IASIO method's slot must equal its asio_slots
// constant. IUnknown's three methods come first, at slots 0 to 2.
TEST(DriverObject, IasioSlotsFollowTheInterfaceOrder) {
    struct Case {
        const char* name;
        int slot;
        int expected;
    };
    const Case kCases[] = {
        {"QueryInterface", SlotOf(&IUnknown::QueryInterface), 0},
        {"AddRef", SlotOf(&IUnknown::AddRef), 1},
        {"Release", SlotOf(&IUnknown::Release), 2},
        {"init", SlotOf(&IASIO::init), asio_slots::kInit},
        {"getDriverName", SlotOf(&IASIO::getDriverName), asio_slots::kGetDriverName},
        {"getDriverVersion", SlotOf(&IASIO::getDriverVersion), asio_slots::kGetDriverVersion},
        {"getErrorMessage", SlotOf(&IASIO::getErrorMessage), asio_slots::kGetErrorMessage},
        {"start", SlotOf(&IASIO::start), asio_slots::kStart},
        {"stop", SlotOf(&IASIO::stop), asio_slots::kStop},
        {"getChannels", SlotOf(&IASIO::getChannels), asio_slots::kGetChannels},
        {"getLatencies", SlotOf(&IASIO::getLatencies), asio_slots::kGetLatencies},
        {"getBufferSize", SlotOf(&IASIO::getBufferSize), asio_slots::kGetBufferSize},
        {"canSampleRate", SlotOf(&IASIO::canSampleRate), asio_slots::kCanSampleRate},
        {"getSampleRate", SlotOf(&IASIO::getSampleRate), asio_slots::kGetSampleRate},
        {"setSampleRate", SlotOf(&IASIO::setSampleRate), asio_slots::kSetSampleRate},
        {"getClockSources", SlotOf(&IASIO::getClockSources), asio_slots::kGetClockSources},
        {"setClockSource", SlotOf(&IASIO::setClockSource), asio_slots::kSetClockSource},
        {"getSamplePosition", SlotOf(&IASIO::getSamplePosition), asio_slots::kGetSamplePosition},
        {"getChannelInfo", SlotOf(&IASIO::getChannelInfo), asio_slots::kGetChannelInfo},
        {"createBuffers", SlotOf(&IASIO::createBuffers), asio_slots::kCreateBuffers},
        {"disposeBuffers", SlotOf(&IASIO::disposeBuffers), asio_slots::kDisposeBuffers},
        {"controlPanel", SlotOf(&IASIO::controlPanel), asio_slots::kControlPanel},
        {"future", SlotOf(&IASIO::future), asio_slots::kFuture},
        {"outputReady", SlotOf(&IASIO::outputReady), asio_slots::kOutputReady},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.slot, c.expected) << c.name;
    // IASIO is the object's first base: the object's address is its IASIO*.
    vu::VirtualUnit unit(Units(""));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    // If IASIO were not the first base, the cast would move the pointer and the two addresses
    // would differ.
    EXPECT_EQ(static_cast<void*>(static_cast<IASIO*>(driver.object)), static_cast<void*>(driver.object));
}

// future answers from the selector alone. The two input-monitor selectors give ASE_SUCCESS, the
// other listed selectors give ASE_NotPresent, and 0, negatives and values outside the list give
// ASE_InvalidParameter.
TEST(DriverObject, FutureAnswersBySelector) {
    vu::VirtualUnit unit(Units(""));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    struct Case {
        ASIOLong selector;
        ASIOError expected;
    };
    static const Case kCases[] = {
        {-1, ASE_InvalidParameter},
        {0, ASE_InvalidParameter},
        {kAsioEnableTimeCodeRead, ASE_NotPresent},
        {kAsioDisableTimeCodeRead, ASE_NotPresent},
        {kAsioSetInputMonitor, ASE_SUCCESS},
        {kAsioTransport, ASE_NotPresent},
        {kAsioSetInputGain, ASE_NotPresent},
        {kAsioGetInputMeter, ASE_NotPresent},
        {kAsioSetOutputGain, ASE_NotPresent},
        {kAsioGetOutputMeter, ASE_NotPresent},
        {kAsioCanInputMonitor, ASE_SUCCESS},
        {kAsioCanTimeInfo, ASE_NotPresent},
        {kAsioCanTimeCode, ASE_NotPresent},
        {kAsioCanTransport, ASE_NotPresent},
        {kAsioCanInputGain, ASE_NotPresent},
        {kAsioCanInputMeter, ASE_NotPresent},
        {kAsioCanOutputGain, ASE_NotPresent},
        {kAsioCanOutputMeter, ASE_NotPresent},
        {17, ASE_InvalidParameter},
        {0x23111961, ASE_InvalidParameter},
    };
    // The last error is preset to a value no case here returns, so finding it unchanged after the
    // loop shows future never writes it.
    AsioOursTestSeam::SetLastError(driver, ASE_NoMemory);
    for (const Case& c : kCases) {
        SCOPED_TRACE("selector " + std::to_string(c.selector));
        // The second argument is never read, whatever it points at.
        EXPECT_EQ(driver->future(c.selector, reinterpret_cast<void*>(0x10)), c.expected);
    }
    EXPECT_EQ(AsioOursTestSeam::LastError(driver), ASE_NoMemory) << "future does not touch the last error";
}

TEST(DriverObject, NamesMessagesAndVersion) {
    vu::VirtualUnit unit(Units(""));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    // Both getters accept a null buffer and write nothing.
    driver->getDriverName(nullptr);  // writes nothing, and does not fail
    driver->getErrorMessage(nullptr);
    char name[32];
    // The 0x7F fill marks untouched bytes. The seven-letter name plus its zero fills indices 0 to
    // 7, so index 8 must still hold 0x7F.
    std::memset(name, 0x7F, sizeof name);
    driver->getDriverName(name);
    EXPECT_STREQ(name, "Calvera");
    EXPECT_EQ(name[8], 0x7F) << "only the name and its zero are written";

    // The message buffer is 124 bytes: text, zero fill, a zero at 123.
    char message[130];
    // The 'x' fill beyond 124 bytes shows the copy never writes past index 123.
    std::memset(message, 'x', sizeof message);
    char* text = AsioOursTestSeam::ErrorText(driver);
    // Every byte of the stored text is 'm' with no terminator. The copy still stops with 123
    // characters and a zero at index 123.
    std::memset(text, 'm', AsioOursTestSeam::ErrorTextSize(driver));  // even an unterminated message
    driver->getErrorMessage(message);
    EXPECT_EQ(std::strlen(message), 123u);
    EXPECT_EQ(message[123], '\0');
    EXPECT_EQ(message[124], 'x');
    // A short text is copied and then zero-filled to index 123, so no 'm' from the previous call
    // remains.
    std::strcpy(text, "short");
    driver->getErrorMessage(message);
    EXPECT_STREQ(message, "short");
    for (int i = 5; i < 124; ++i) ASSERT_EQ(message[i], '\0') << "byte " << i;
    EXPECT_EQ(driver->getDriverVersion(), 1);
}

TEST(DriverObject, SamplePositionHalvesAreHighThenLow) {
    vu::VirtualUnit unit(Units("1:"));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    // Preset to 1, so the zeros read back prove getSamplePosition wrote all four halves.
    ASIOSamples position{1, 1};
    ASIOTimeStamp stamp{1, 1};
    EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.hi, 0u);
    EXPECT_EQ(position.lo, 0u);
    EXPECT_EQ(stamp.hi, 0u);
    EXPECT_EQ(stamp.lo, 0u);
    // The pair sets the position to 0x0000000500000007 and the stamp to 0x000000090000000B. Each
    // is split with hi as the upper 32 bits (5 and 9) and lo as the lower 32 bits (7 and 11).
    CSamplePositionTestSeam::SetPair(AsioOursTestSeam::Position(driver.object), 0x0000000500000007ull,
                                     0x000000090000000Bull);
    EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.hi, 5u);
    EXPECT_EQ(position.lo, 7u);
    EXPECT_EQ(stamp.hi, 9u);
    EXPECT_EQ(stamp.lo, 11u);
    // A null position is refused with ASE_InvalidParameter, even though the stamp pointer is
    // valid.
    EXPECT_EQ(driver->getSamplePosition(nullptr, &stamp), ASE_InvalidParameter);
}

// --- controlPanel: the launcher is found on PATH like the real one ---

struct MessageBoxes {
    // Records how many boxes were shown and the arguments of the last one. owner and type start at
    // values different from the expected ones, so a box that was never shown fails those checks.
    int shown = 0;
    std::string text;
    std::string caption;
    HWND owner = reinterpret_cast<HWND>(1);
    UINT type = 0xFFFF;
    // Installed as the responder with this object as context. A null caption is stored as
    // "(null)", so the test can tell that the default caption was passed and not null. Returning
    // IDOK stands in for the user's answer.
    static int Respond(void* context, HWND owner, const char* text, const char* caption, UINT type) {
        auto* self = static_cast<MessageBoxes*>(context);
        ++self->shown;
        self->text = text != nullptr ? text : "";
        self->caption = caption != nullptr ? caption : "(null)";
        self->owner = owner;
        self->type = type;
        return IDOK;
    }
};

class ControlPanel : public ::testing::Test {
protected:
    // PATH is set to a fresh empty directory alone, so the launcher is found only when a test
    // installs it there. Message boxes are then routed to m_boxes.
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the name must be a writable array and
        // not a string literal.
        char dir[] = "/tmp/mxcpXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        const char* path = std::getenv("PATH");
        m_savedPath = path != nullptr ? path : "";
        setenv("PATH", m_dir.c_str(), 1);
        MxSetMessageBoxResponder(&MessageBoxes::Respond, &m_boxes);
    }
    // Resets the responder and PATH, then removes both files a test may install. unlink of a file
    // that was never installed just fails, and rmdir needs the directory to be empty.
    void TearDown() override {
        MxSetMessageBoxResponder(nullptr, nullptr);
        setenv("PATH", m_savedPath.c_str(), 1);
        for (const char* file : {"Mxcp4410.exe", "Mxlh4410.dat"}) unlink((m_dir + "/" + file).c_str());
        rmdir(m_dir.c_str());
    }
    // A program of that name that only exits.
    void Install(const char* file) {
        // Writes a shell script that exits with 0 and marks it executable with 0755, so starting
        // it succeeds.
        const std::string path = m_dir + "/" + file;
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("#!/bin/sh\nexit 0\n", f);
        std::fclose(f);
        chmod(path.c_str(), 0755);
    }

    std::string m_dir;
    std::string m_savedPath;
    MessageBoxes m_boxes;
};

// The launcher is absent from PATH, so starting it fails. controlPanel still returns ASE_OK,
// resets the last error, and shows the command line in a box with no owner, the default caption,
// and MB_OK.
TEST_F(ControlPanel, LauncherThatFailsShowsTheCommandLine) {
    vu::VirtualUnit unit(Units(""));
    vu::ScopedInstall install(unit);
    DriverRef driver;  // no unit needed
    AsioOursTestSeam::SetLastError(driver, ASE_NoMemory);
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    EXPECT_EQ(AsioOursTestSeam::LastError(driver), ASE_OK);
    EXPECT_EQ(m_boxes.shown, 1);
    EXPECT_EQ(m_boxes.text, "Mxcp4410.exe DrvConfig 0");
    EXPECT_EQ(m_boxes.caption, "Error") << "the system's default caption";
    EXPECT_EQ(m_boxes.owner, nullptr);
    EXPECT_EQ(m_boxes.type, static_cast<UINT>(MB_OK));
}

// With the launcher installed the start succeeds, so no box appears.
TEST_F(ControlPanel, LauncherThatStartsShowsNothing) {
    Install("Mxcp4410.exe");
    vu::VirtualUnit unit(Units("1:"));
    vu::ScopedInstall install(unit);
    DriverRef driver;
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    EXPECT_EQ(m_boxes.shown, 0);
}

// The two builds differ in the command line: the 32-bit one starts the settings
// program through the launcher. Through each library's exports, as a host would.
TEST_F(ControlPanel, EachBuildStartsItsOwnCommandLine) {
    struct Case {
        const char* library;
        const char* command;
    };
    static const Case kCases[] = {
        {MX_DRIVER_LIBRARY_64, "Mxcp4410.exe DrvConfig 0"},
        {MX_DRIVER_LIBRARY_32, "Mxlh4410.dat Mxcp4410.exe DrvConfig 0"},
    };
    // One virtual unit serves both libraries. Each library is loaded with dlopen through
    // DriverExports and closed when it leaves scope.
    vu::VirtualUnit unit(Units(""));
    vu::ScopedInstall install(unit);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.library);
        asiotest::DriverExports library(c.library);
        ASSERT_TRUE(library.Loaded());
        void* factory = nullptr;
        // The object is made the way a host makes it: the class factory from DllGetClassObject,
        // then CreateInstance. The factory is released before the object is used.
        ASSERT_EQ(library.GetClassObject(kDriverClassId, IID_IClassFactory, &factory), S_OK);
        void* object = nullptr;
        ASSERT_EQ(static_cast<IClassFactory*>(factory)->CreateInstance(nullptr, kDriverClassId, &object), S_OK);
        static_cast<IClassFactory*>(factory)->Release();
        IASIO* asio = static_cast<IASIO*>(object);
        // Reset for each library, so the check below counts this library's box only.
        m_boxes.shown = 0;
        EXPECT_EQ(asio->controlPanel(), ASE_OK);
        EXPECT_EQ(m_boxes.shown, 1);
        // Neither program is installed in the test PATH, so the launch fails and the box shows the
        // exact command line each build tried.
        EXPECT_EQ(m_boxes.text, c.command);
        asio->Release();
        // With both the object and the factory released, DllCanUnloadNow must answer S_OK before
        // the library is closed.
        EXPECT_EQ(library.CanUnloadNow(), S_OK);
    }
}

}  // namespace
