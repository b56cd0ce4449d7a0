// Every request the driver sends, failing at each stage of a host's session:
// the outcome each failure is meant to have, and after it a session that still
// ends cleanly: no hang, no handle, block, mapping or registration left behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asio_test_support.h"
#include "stepped_host.h"
#include "win32_linux.h"

namespace {

using asiotest::Describe;
using asiotest::SteppedHost;
using asiotest::Join;
using asiotest::Units;

// The order of these stages counts, because the test below compares with >=. Start, Streaming,
// Disposal and Destruction all pass through a start. RateChange is left out of that by name, so
// setSampleRate runs on prepared buffers that were never started.
enum class Stage { Construction, BufferCreation, Start, Streaming, RateChange, Disposal, Destruction };

const char* Name(Stage stage) {
    static const char* const kNames[] = {"construction", "buffer creation", "start",      "streaming",
                                         "rate change",  "disposal",        "destruction"};
    // The stage's underlying value indexes kNames directly, so the seven names must keep the
    // enum's order and count.
    return kNames[static_cast<int>(stage)];
}

// This is what a case's check sees. For Construction, result holds init's ASIOTrue or ASIOFalse.
// For every other stage it holds the ASIOError of the last stage call that set it. Streaming and
// Destruction leave start's answer there.
struct Session {
    vu::VirtualUnit& unit;
    SteppedHost& host;
    ASIOError result;  // of the stage's own call
    AsioOurs* Driver() const { return host.Driver(); }
};

// units is the text handed to Units to build the virtual unit. fault is added at the stage's own
// point, not before. check runs after that stage for every stage but Destruction.
struct FaultCase {
    const char* name;
    Stage stage;
    const char* units;
    vu::Fault fault;
    void (*check)(Session&);
};

// A failing getSampleRate records a test failure here and returns 0, so a later comparison with
// 44100 or 48000 fails as well.
ASIOSampleRate Rate(Session& run) {
    ASIOSampleRate rate = 0;
    EXPECT_EQ(run.host.Asio()->getSampleRate(&rate), ASE_OK);
    return rate;
}

// At Construction, result is init's answer, so ASIOTrue means the unit is kept despite the failed
// request.
void Present(Session& run) { EXPECT_EQ(run.result, ASIOTrue) << "the unit is still used"; }
void NoDevice(Session& run) {
    EXPECT_EQ(run.result, ASIOFalse);
    char message[124];
    run.host.Asio()->getErrorMessage(message);
    EXPECT_STREQ(message, "Can not found a device. Please connect the device.");
}
void Succeeds(Session& run) { EXPECT_EQ(run.result, ASE_OK); }
// A refused createBuffers must leave no buffer size and no mapping on unit 1, whichever error it
// gives.
void BuffersRefused(Session& run, ASIOError code) {
    EXPECT_EQ(run.result, code);
    EXPECT_EQ(run.Driver()->BufferSize(), 0);
    EXPECT_FALSE(run.unit.Inspect(1).mapped) << "nothing stays mapped";
}

const FaultCase kCases[] = {
    // --- construction ---
    {"primary flag", Stage::Construction, "1:", vu::Fault::Fail(IOCTL_GET_PRIMARY_FLAG), NoDevice},
    {"driver rate: 44100 is taken", Stage::Construction, "1:rate=48000", vu::Fault::Fail(IOCTL_GET_DRIVER_RATE),
     [](Session& run) {
         Present(run);
         EXPECT_EQ(Rate(run), 44100.0);
     }},
    {"stream rate", Stage::Construction, "1:", vu::Fault::Fail(IOCTL_SET_STREAM_RATE), Present},
    {"sample size: 2 bytes, and a ring the 3-byte unit will not take", Stage::Construction,
     "1:", vu::Fault::Fail(IOCTL_GET_SAMPLE_SIZE),
     [](Session& run) {
         // Init succeeds, but the driver then reports 16-bit samples, and creating 256-frame
         // buffers fails with ASE_NoMemory.
         Present(run);
         EXPECT_EQ(run.host.Query(), ASE_OK);
         EXPECT_EQ(run.host.facts().type, ASIOSTInt16LSB);
         EXPECT_EQ(run.host.CreateBuffers(256), ASE_NoMemory);
     }},
    {"channel counts: no channels", Stage::Construction, "1:", vu::Fault::Fail(IOCTL_GET_CHANNEL_COUNTS),
     [](Session& run) {
         Present(run);
         EXPECT_EQ(run.host.Query(), ASE_OK);
         EXPECT_EQ(run.host.facts().inputs, 0);
         EXPECT_EQ(run.host.facts().outputs, 0);
     }},
    {"event registration", Stage::Construction, "1:", vu::Fault::Fail(IOCTL_REGISTER_EVENTS), NoDevice},
    {"unit id", Stage::Construction, "1:", vu::Fault::Fail(IOCTL_GET_UNIT_ID), NoDevice},
    {"first settings read", Stage::Construction, "1:", vu::Fault::Fail(IOCTL_GET_SETTINGS).Times(1), NoDevice},
    {"second settings read: the default position", Stage::Construction, "1:bufpos=9",
     vu::Fault::Fail(IOCTL_GET_SETTINGS).From(2).Times(1),
     [](Session& run) {
         Present(run);
         // From(2).Times(1) fails only the second settings read. The unit was set up with
         // bufpos=9, yet the copy holds 5.
         EXPECT_EQ(AsioOursTestSeam::Settings(run.Driver()).settings.nBufPos, 5);
     }},
    {"group config", Stage::Construction, "1:", vu::Fault::Fail(IOCTL_SET_GROUP_CONFIG), Present},
    {"unit option", Stage::Construction, "1:", vu::Fault::Fail(IOCTL_SET_UNIT_OPTION), Present},

    // --- buffer creation ---
    {"limits for the size check", Stage::BufferCreation, "1:", vu::Fault::Fail(IOCTL_GET_BUFFER_SIZES),
     [](Session& run) { BuffersRefused(run, ASE_NotPresent); }},
    {"limits for the device set", Stage::BufferCreation, "1:", vu::Fault::Fail(IOCTL_GET_BUFFER_SIZES).From(2),
     [](Session& run) { BuffersRefused(run, ASE_NoMemory); }},
    {"mapping", Stage::BufferCreation, "1:", vu::Fault::Fail(IOCTL_MAP_BUFFER),
     [](Session& run) { BuffersRefused(run, ASE_NoMemory); }},
    {"settings reads: the copy stays", Stage::BufferCreation, "1:bufpos=9", vu::Fault::Fail(IOCTL_GET_SETTINGS),
     [](Session& run) {
         Succeeds(run);
         // Every settings read fails during createBuffers, yet it still succeeds, and the copy
         // keeps the 9 read at construction.
         EXPECT_EQ(AsioOursTestSeam::Settings(run.Driver()).settings.nBufPos, 9);
     }},

    // --- start ---
    {"start of every unit", Stage::Start, "1:", vu::Fault::Fail(IOCTL_START_STREAM),
     [](Session& run) {
         // If every start request fails, the object goes back to prepared: not started, its
         // 256-frame buffers kept, and the unit not streaming.
         EXPECT_EQ(run.result, ASE_NotPresent);
         EXPECT_FALSE(run.Driver()->IsStarted()) << "Prepared again";
         EXPECT_EQ(run.Driver()->BufferSize(), 256);
         EXPECT_FALSE(run.unit.Inspect(1).streaming);
     }},
    {"start of the main unit", Stage::Start, "1:", vu::Fault::Fail(IOCTL_START_STREAM).From(2),
     [](Session& run) {
         // From(2) lets the first start request through and fails the second. The unit must still
         // not be left streaming.
         EXPECT_EQ(run.result, ASE_NotPresent);
         EXPECT_FALSE(run.Driver()->IsStarted());
         EXPECT_FALSE(run.unit.Inspect(1).streaming);
     }},

    // --- streaming ---
    {"position: the period comes with the next one", Stage::Streaming,
     "1:", vu::Fault::Fail(IOCTL_GET_POSITION).Times(1),
     [](Session& run) {
         // Session stepped twice after the fault; the host was called for both.
         EXPECT_TRUE(run.host.WaitForCalls(3));
         // Two unit steps gave three host calls, the first coming from inside start. With 256
         // frames, 512 is 2×256 and 768 is 3×256, so the period whose position read failed is
         // neither dropped nor doubled.
         const std::vector<SteppedHost::Call> calls = run.host.Calls();
         ASSERT_EQ(calls.size(), 3u);
         EXPECT_EQ(calls[1].position, 512u);
         EXPECT_EQ(calls[2].position, 768u);
     }},
    {"messages: nothing reported", Stage::Streaming, "1:", vu::Fault::Fail(IOCTL_GET_MESSAGES),
     [](Session& run) {
         // The reset message raised in the loop below never reaches the host when every message
         // read fails.
         EXPECT_EQ(run.host.SelectorChecks(), 0);
         EXPECT_TRUE(run.host.Period()) << "the stream goes on";
     }},

    // --- rate change ---
    {"rate check", Stage::RateChange, "1:", vu::Fault::Fail(IOCTL_CHECK_STREAM_RATE),
     [](Session& run) {
         // A failed rate check refuses the change with ASE_NoClock and leaves the old rate
         // readable.
         EXPECT_EQ(run.result, ASE_NoClock);
         EXPECT_EQ(Rate(run), 44100.0);
     }},
    {"rate lock: not locked", Stage::RateChange, "1:locked=1", vu::Fault::Fail(IOCTL_GET_RATE_LOCK),
     [](Session& run) {
         // The unit reports a locked rate, but that read fails, so the change goes ahead as if
         // unlocked.
         Succeeds(run);
         EXPECT_EQ(Rate(run), 48000.0);
     }},
    {"setting the rate on every unit", Stage::RateChange, "1:", vu::Fault::Fail(IOCTL_SET_STREAM_RATE).Times(1),
     [](Session& run) {
         // Times(1) fails only the first rate request, which refuses the change. The next case's
         // From(2) fails only the second, and the change is still taken.
         EXPECT_EQ(run.result, ASE_NoClock);
         EXPECT_EQ(Rate(run), 44100.0);
     }},
    {"setting the rate on the main unit", Stage::RateChange, "1:", vu::Fault::Fail(IOCTL_SET_STREAM_RATE).From(2),
     [](Session& run) {
         Succeeds(run);
         EXPECT_EQ(Rate(run), 48000.0);
     }},
    {"unit rate: one poll more", Stage::RateChange, "1:", vu::Fault::Fail(IOCTL_GET_UNIT_RATE).Times(1),
     [](Session& run) {
         Succeeds(run);
         // The log was cleared just before setSampleRate, so two rate reads are one failed read
         // plus one retry.
         EXPECT_EQ(run.unit.CountRequests(IOCTL_GET_UNIT_RATE), 2u);
     }},
    {"stream rate read back: 44100 is taken", Stage::RateChange, "1:", vu::Fault::Fail(IOCTL_GET_STREAM_RATE),
     [](Session& run) {
         Succeeds(run);
         // The device set keeps 44100 because its read-back failed, while the unit itself runs at
         // 48000.
         EXPECT_EQ(AsioOursTestSeam::Devices(run.host.Driver()).Rate(), 44100u);
         EXPECT_EQ(Rate(run), 48000.0) << "getSampleRate asks the idle unit, which runs at 48000";
         EXPECT_EQ(run.unit.Inspect(1).config.unitRate, 48000u);
     }},
    {"group config after the change", Stage::RateChange, "1:", vu::Fault::Fail(IOCTL_SET_GROUP_CONFIG),
     [](Session& run) {
         Succeeds(run);
         EXPECT_EQ(Rate(run), 48000.0);
     }},

    // --- disposal ---
    {"stop", Stage::Disposal, "1:", vu::Fault::Fail(IOCTL_STOP_STREAM),
     [](Session& run) {
         // No readable ring header means the mapping was released even though the stop request
         // failed.
         Succeeds(run);
         RING_HEADER header{};
         EXPECT_FALSE(run.unit.ReadRingHeader(1, &header)) << "released all the same";
     }},
    {"release of the mapping: the unit is given up, and the host hears of it from the answers", Stage::Disposal,
     "1:", vu::Fault::Fail(IOCTL_RELEASE_BUFFER),
     [](Session& run) {
         // The last three log entries show the order: the failed release, then the unregistering
         // while the handle is still open, then the close.
         Succeeds(run);
         EXPECT_FALSE(run.unit.Inspect(1).mapped);
         EXPECT_FALSE(AsioOursTestSeam::Devices(run.Driver()).Main()->IsOpen());
         EXPECT_EQ(run.Driver()->BufferSize(), 0);
         // Unregistered while the handle still reaches the unit, then closed.
         const std::vector<std::string> log = Describe(run.unit.Log());
         ASSERT_GE(log.size(), 3u);
         EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
                   (std::vector<std::string>{"1 IOCTL_RELEASE_BUFFER failed", "1 IOCTL_UNREGISTER_EVENTS", "close 1"}))
             << Join(log);
         // Not inside the host's own disposeBuffers, nor after it: its
         // callbacks are its own again.
         EXPECT_EQ(run.host.ResetRequests(), 0);
         // After giving the unit up, the object answers as for a lost unit: init fails,
         // createBuffers says not present, and there is an error text.
         EXPECT_EQ(run.host.Asio()->init(nullptr), ASIOFalse);
         EXPECT_EQ(run.host.CreateBuffers(256), ASE_NotPresent);
         char message[124];
         run.host.Asio()->getErrorMessage(message);
         EXPECT_STRNE(message, "") << "says the unit went away";
     }},

    // --- destruction ---
    {"stop", Stage::Destruction, "1:", vu::Fault::Fail(IOCTL_STOP_STREAM), Succeeds},
    {"release of the mapping", Stage::Destruction, "1:", vu::Fault::Fail(IOCTL_RELEASE_BUFFER), Succeeds},
    {"unregistering the events", Stage::Destruction, "1:", vu::Fault::Fail(IOCTL_UNREGISTER_EVENTS), Succeeds},
};

TEST(FaultTable, EveryRequestFailingAtEachStage) {
    for (const FaultCase& c : kCases) {
        SCOPED_TRACE(std::string(Name(c.stage)) + ": " + c.name);
        vu::VirtualUnit unit(Units(c.units));
        vu::ScopedInstall install(unit);
        // The counts are taken once the unit is installed but before any driver object exists, so
        // the checks at the end see only what the session left.
        const DWORD handles = MxOpenHandleCount();
        const LONG objects = ComObjectCount();
        {
            SteppedHost host(unit);
            Session run{unit, host, ASE_OK};
            if (c.stage == Stage::Construction) {
                // The fault goes in before Create, so the object's first requests meet it.
                ASSERT_NE(unit.AddFault(c.fault), 0);
            }
            host.Create();
            // For every stage but Construction this result is overwritten below.
            run.result = host.Asio()->init(nullptr);
            if (c.stage != Stage::Construction) {
                ASSERT_EQ(host.Query(), ASE_OK);
                if (c.stage == Stage::BufferCreation) {
                    ASSERT_NE(unit.AddFault(c.fault), 0);
                }
                run.result = host.CreateBuffers(256);
            }
            // Start, Streaming, Disposal and Destruction all need buffers created with ASE_OK,
            // then a start.
            if (c.stage >= Stage::Start && c.stage != Stage::RateChange) {
                ASSERT_EQ(run.result, ASE_OK);
                if (c.stage == Stage::Start) {
                    ASSERT_NE(unit.AddFault(c.fault), 0);
                }
                run.result = host.Start();
            }
            if (c.stage == Stage::RateChange) {
                ASSERT_EQ(run.result, ASE_OK);
                ASSERT_NE(unit.AddFault(c.fault), 0);
                // The log is cleared so that checks count only the requests setSampleRate made.
                unit.ClearLog();
                run.result = host.Asio()->setSampleRate(48000.0);
            }
            if (c.stage == Stage::Streaming) {
                ASSERT_EQ(run.result, ASE_OK);
                ASSERT_NE(unit.AddFault(c.fault), 0);
                if (c.fault.code == IOCTL_GET_POSITION) {
                    const size_t asked = unit.CountRequests(IOCTL_GET_POSITION);
                    // The first step's position read, which is the failing one, must be seen
                    // before the second step. Otherwise the two periods could be handled together
                    // and the fault would land elsewhere.
                    ASSERT_EQ(unit.Step(1), 1u);
                    ASSERT_TRUE(unit.WaitForRequests(IOCTL_GET_POSITION, asked + 1, 10000));
                    ASSERT_EQ(unit.Step(1), 1u);
                } else {
                    // Waiting until the messages were asked for makes sure the failing read
                    // happened before the check runs.
                    ASSERT_TRUE(unit.RaiseMessages(1, kMessageResetRequest));
                    ASSERT_TRUE(unit.WaitForRequests(IOCTL_GET_MESSAGES, 1, 10000));
                }
            }
            if (c.stage == Stage::Disposal || c.stage == Stage::Destruction) {
                ASSERT_EQ(run.result, ASE_OK);
                // One period first, so disposal and release tear down a stream that has already
                // called the host.
                ASSERT_TRUE(host.Period());
                ASSERT_NE(unit.AddFault(c.fault), 0);
                if (c.stage == Stage::Disposal) run.result = host.Dispose();
                // Destruction has no check: the Release is itself the stage, and the leak counts
                // after the scope judge it.
                if (c.stage == Stage::Destruction) host.Release();
            }
            if (c.stage != Stage::Destruction) c.check(run);

            // The rest of the session, with the fault still in place.
            if (host.Asio() != nullptr) {
                // The results are ignored here. These calls run against whatever state the fault
                // left, and only the leak checks below judge them.
                host.Stop();
                host.Dispose();
                host.Release();
            }
        }
        // By now the host and its object are gone, so unit 1 must show no open handle, no mapping
        // and no stream, even with the fault still installed.
        const vu::UnitSnapshot after = unit.Inspect(1);
        EXPECT_EQ(after.openHandles, 0u);
        EXPECT_FALSE(after.mapped);
        EXPECT_FALSE(after.streaming);
        EXPECT_EQ(MxOpenHandleCount(), handles) << "no event, block or device handle left";
        EXPECT_EQ(ComObjectCount(), objects);
    }
}

}  // namespace
