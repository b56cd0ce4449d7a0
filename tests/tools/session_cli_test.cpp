// mxsession as a user runs it: exit status, what it prints, the WAV file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef MX_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "host_signal.h"
#include "loopback_check.h"
#include "options.h"
#include "tool_runner.h"
#include "virtual_unit/unit_config.h"

namespace {

using session::kExitCheckFailed;
using session::kExitDriverHung;
using session::kExitNoLoopback;
using session::kExitUnitLost;
using session::kExitNoStream;
using session::kExitPassed;
using session::kExitRefused;
using session::kExitUsage;

toolrun::Result Session(std::vector<std::string> args) {
    unsetenv(vu::kUnitsEnvironmentVariable);
    args.insert(args.begin(), {"--driver", MX_DRIVER_LIBRARY, "--no-progress"});
    return toolrun::Run(MX_SESSION_TOOL, args);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadFile(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char chunk[4096];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

TEST(SessionTool, StreamsIntactAtEveryWidth) {
    for (const char* width : {"2", "3", "4"}) {
        SCOPED_TRACE(std::string("width ") + width);
        const toolrun::Result r = Session({"--clock", "step", "--periods", "32", "--width", width});
        EXPECT_EQ(r.status, kExitPassed) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "Calvera (version 1)")) << r.out;
        EXPECT_TRUE(Contains(r.out, "processed 32, skipped 0")) << r.out;
        EXPECT_TRUE(Contains(r.out, "intact")) << r.out;
        EXPECT_TRUE(Contains(r.out, "PASSED")) << r.out;
    }
}

TEST(SessionTool, SkippedPeriodsFailTheRun) {
    const toolrun::Result r = Session({"--clock", "step", "--periods", "12", "--burst", "3"});
    EXPECT_EQ(r.status, kExitCheckFailed) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "skipped 4")) << r.out;
    EXPECT_TRUE(Contains(r.out, "FAILED")) << r.out;
}

TEST(SessionTool, NoDeviceExitsWithTheDriversMessage) {
    const toolrun::Result r = Session({"--no-unit"});
    EXPECT_EQ(r.status, kExitNoStream) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "ASIOFalse")) << r.out;
    EXPECT_TRUE(Contains(r.err, "Can not found a device. Please connect the device.")) << r.err;

    // The driver looks at units 1 to 4 only.
    const toolrun::Result late = Session({"--slot", "5"});
    EXPECT_EQ(late.status, kExitNoStream) << late.out << late.err;
}

TEST(SessionTool, CommandLineErrorsAndHelp) {
    const toolrun::Result bad = Session({"--width", "9"});
    EXPECT_EQ(bad.status, kExitUsage);
    EXPECT_TRUE(Contains(bad.err, "--width")) << bad.err;

    const toolrun::Result help = toolrun::Run(MX_SESSION_TOOL, {"--help"});
    EXPECT_EQ(help.status, kExitPassed);
    EXPECT_TRUE(Contains(help.out, "usage: mxsession [--mode click|facts|sweep|latency] --driver LIBRARY")) << help.out;

    const toolrun::Result missing = toolrun::Run(MX_SESSION_TOOL, {"--driver", "/nonexistent/Mxsb4410.so"});
    EXPECT_EQ(missing.status, kExitNoStream);
    EXPECT_TRUE(Contains(missing.err, "cannot load the driver")) << missing.err;
}

TEST(SessionTool, AWavFileThatCannotBeWrittenStopsItBeforeItRuns) {
    const toolrun::Result r = Session({"--clock", "step", "--periods", "8", "--wav", "/nonexistent-dir/x.wav"});
    EXPECT_EQ(r.status, kExitUsage) << r.out << r.err;
#ifdef MX_HAVE_SNDFILE
    EXPECT_TRUE(Contains(r.err, "--wav /nonexistent-dir/x.wav: cannot create the file")) << r.err;
#else
    // A build without WAV output (the 32-bit Linux tree has no libsndfile)
    // refuses --wav as such, also before anything runs.
    EXPECT_TRUE(Contains(r.err, "--wav is not available: this build has no libsndfile")) << r.err;
#endif
    EXPECT_EQ(r.out, "") << "nothing may run before the command line is known to be good";
}

TEST(SessionTool, ARequestTheDriverDoesNotTakeFailsTheRunNamingWhatItOffers) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* refusal;
        bool checkedBeforeTheRun;  // found from the driver's answers, before the trial run
    };
    const std::string sizes = "min 64, max 2048, preferred 256, granularity 32)";
    const std::string locked = "1:width=4,rate=48000,source=loop,loopdelay=80,clock=step,locked=1";
    const Case kCases[] = {
        {"a size below the minimum",
         {"--buffer", "17"},
         "the driver does not offer buffers of 17 frames (its buffer sizes: ",
         true},
        {"a size above the maximum",
         {"--buffer", "100000"},
         "the driver does not offer buffers of 100000 frames (its buffer sizes: ",
         true},
        {"a size off the granularity",
         {"--buffer", "100"},
         "the driver does not offer buffers of 100 frames (its buffer sizes: ",
         true},
        {"a rate it does not take",
         {"--set-rate", "32000"},
         "the driver does not take 32000 Hz (canSampleRate answered ASE_NoClock; of the usual rates it takes 44100 "
         "48000 88200 96000 176400 192000)",
         true},
        {"a rate change while the unit's rate is locked",
         {"--units", locked, "--set-rate", "44100"},
         "setSampleRate(44100) answered ASE_NoClock (of the usual rates the driver takes 44100 48000 88200 96000 "
         "176400 192000)",
         false},
        // A unit minimum off its own granularity: the driver answers the
        // smallest size it can make (64), so 80 is off the host's grid too.
        {"a size the unit's minimum suggests but the driver cannot make",
         {"--min", "48", "--buffer", "80"},
         "the driver does not offer buffers of 80 frames (its buffer sizes: ",
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--clock", "step", "--periods", "8"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const toolrun::Result r = Session(args);
        std::string refusal = c.refusal;
        if (refusal.back() == ' ') refusal += sizes;
        EXPECT_EQ(r.status, kExitRefused) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "result          FAILED: " + refusal + "\n")) << r.out;
        EXPECT_TRUE(Contains(r.err, "mxsession: " + refusal + "\n")) << r.err;
        EXPECT_EQ(Contains(r.out, "Trial run"), !c.checkedBeforeTheRun) << r.out;
        EXPECT_FALSE(Contains(r.out, "Report\n")) << "nothing was streamed: " << r.out;
    }
}

TEST(SessionTool, MeasuredRoundTripEqualsTheReportedLatencies) {
    // The default unit reads its output as far ahead as the driver counts on,
    // as the real unit does: the round trip through the loopback then equals
    // the reported input and output latencies at every size, rate and buffer
    // position, on whichever branch the driver's safety terms take.
    static const std::vector<std::string> kCases[] = {
        {"--buffer", "64", "--rate", "44100"},
        {"--buffer", "256"},
        {"--buffer", "2048", "--bufpos", "9"},
        {"--buffer", "64", "--bufpos", "2"},
        {"--min", "32", "--gran", "16", "--buffer", "48", "--bufpos", "0"},     // the buffer equals the margin
        {"--min", "32", "--buffer", "32", "--rate", "44100", "--bufpos", "0"},  // shorter than the margin
        {"--buffer", "512", "--rate", "96000", "--bufpos", "7"},
        {"--buffer", "1024", "--set-rate", "192000", "--bufpos", "8"},  // the host changes the rate
        {"--buffer", "128", "--set-rate", "88200", "--bufpos", "3"},
    };
    for (const auto& c : kCases) {
        std::string joined;
        for (const std::string& a : c) joined += a + " ";
        SCOPED_TRACE(joined);
        std::vector<std::string> args = {"--clock", "step", "--periods", "24"};
        args.insert(args.end(), c.begin(), c.end());
        const toolrun::Result r = Session(args);
        EXPECT_EQ(r.status, kExitPassed) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "reported - measured: 0\n")) << r.out;
    }
    // Without the read-ahead the loop comes back that much sooner than reported
    // (228 frames: the driver's term at 256 frames, 48000 Hz, position 5).
    const toolrun::Result none = Session({"--clock", "step", "--periods", "24", "--readahead", "0"});
    EXPECT_EQ(none.status, kExitPassed) << none.out << none.err;
    EXPECT_TRUE(Contains(none.out, "reported - measured: 228\n")) << none.out;
}

#ifdef MX_HAVE_SNDFILE
TEST(SessionTool, WritesWhatTheInputsCaptured) {
    struct Case {
        const char* width;
        int format;
        int shift;  // libsndfile's integers are full scale
    };
    static const Case kCases[] = {{"2", SF_FORMAT_PCM_16, 16}, {"3", SF_FORMAT_PCM_24, 8}, {"4", SF_FORMAT_PCM_32, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("width ") + c.width);
        const std::string path = toolrun::TempPath(".wav");
        const toolrun::Result r =
            Session({"--clock", "step", "--periods", "20", "--width", c.width, "--inputs", "3", "--wav", path});
        ASSERT_EQ(r.status, kExitPassed) << r.out << r.err;

        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.channels, 3);
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.frames, 21 * 256);  // the period inside start and 20 more
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.format);
        std::vector<int> interleaved(static_cast<size_t>(info.frames) * 3);
        EXPECT_EQ(sf_readf_int(file, interleaved.data(), info.frames), info.frames);
        sf_close(file);
        unlink(path.c_str());

        // The file holds the test signal on the looped inputs, silence on the third.
        const uint32_t width = static_cast<uint32_t>(std::atoi(c.width));
        std::vector<std::vector<int32_t>> channels(3, std::vector<int32_t>(static_cast<size_t>(info.frames)));
        for (size_t t = 0; t < channels[0].size(); ++t)
            for (size_t ch = 0; ch < 3; ++ch) channels[ch][t] = interleaved[t * 3 + ch] >> c.shift;
        const session::LoopbackResult check =
            session::CheckLoopback(channels, static_cast<uint64_t>(info.frames), 2, width);
        EXPECT_TRUE(check.delayFound);
        EXPECT_EQ(check.mismatches, 0u);
    }
}
#endif

TEST(SessionTool, PacedRunComesBackExact) {
    // The paced clock completes a period only once the driver has finished the
    // one before: scheduling can delay the run but never lose a period, so the
    // audio must come back exact, with nothing left out.
    const toolrun::Result r = Session({"--clock", "paced", "--periods", "150", "--buffer", "64"});
    EXPECT_EQ(r.status, kExitPassed) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "paced real-time clock")) << r.out;
    EXPECT_TRUE(Contains(r.out, "skipped 0, late 0")) << r.out;
    EXPECT_TRUE(Contains(r.out, "audio           intact")) << r.out;
    EXPECT_FALSE(Contains(r.out, "left out")) << r.out;
    EXPECT_TRUE(Contains(r.out, "stall probe")) << r.out;
    // A paced run cannot lose a period, so it leaves the CPUs' idle states alone.
    EXPECT_FALSE(Contains(r.out, "CPU idle")) << r.out;
    EXPECT_TRUE(Contains(r.out, "result          PASSED\n")) << r.out;
}

TEST(SessionTool, RealTimeRunReports) {
#if defined(__SANITIZE_THREAD__)
    // On the unit's own clock the unit reads the output ring while the driver
    // writes ahead of it, unsynchronised as with real hardware; the stepped
    // and paced runs cover the road race-free.
    GTEST_SKIP() << "real-time runs are not checked under ThreadSanitizer";
#else
    // As the machine is, and with the CPUs kept from halting: held or refused
    // (an unprivileged user may not ask), the report says which.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> idle;  // one of these lines
    };
    const Case kCases[] = {
        {{"--seconds", "0.5"}, {"CPU idle        as the machine has them"}},
        {{"--seconds", "0.5", "--latency-request"},
         {"CPU idle        latency request of 0 us held",
          "CPU idle        no latency request (/dev/cpu_dma_latency: "}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.args.back());
        const toolrun::Result r = Session(c.args);
        // Whether every period arrives in time depends on the machine, so only the
        // report is checked, not the verdict.
        EXPECT_TRUE(r.status == kExitPassed || r.status == kExitCheckFailed) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "real-time clock")) << r.out;
        EXPECT_TRUE(Contains(r.out, "stall probe")) << r.out;
        EXPECT_TRUE(Contains(r.out, "unit clock      late by")) << r.out;
        EXPECT_TRUE(std::any_of(c.idle.begin(), c.idle.end(), [&](const std::string& line) {
            return Contains(r.out, line);
        })) << r.out;
        EXPECT_TRUE(Contains(r.out, "wake-up")) << r.out;
        EXPECT_TRUE(Contains(r.out, "round trip")) << r.out;
        EXPECT_TRUE(Contains(r.out, "result")) << r.out;
    }
#endif
}

}  // namespace

namespace {

TEST(SessionTool, FactsModeReportsWithoutStreaming) {
    const toolrun::Result r = Session({"--mode", "facts", "--bufpos", "7"});
    EXPECT_EQ(r.status, kExitPassed) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "Calvera test report: facts")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Machine\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "package ")) << r.out;
    // The unit's settings record, read as the settings program reads it.
    EXPECT_TRUE(Contains(r.out, "unit settings   unit 1: buffer position 7")) << r.out;
    EXPECT_TRUE(Contains(r.out, "buffer sizes    min 64, max 2048, preferred")) << r.out;
    EXPECT_FALSE(Contains(r.out, "Streaming")) << r.out;
}

TEST(SessionTool, SweepGivesTheSmallestSizesPerRate) {
    // The paced clock delays periods but never loses one: every size holds, so
    // the smallest is the answer at both rates.
    const toolrun::Result r =
        Session({"--mode", "sweep", "--clock", "paced", "--seconds", "0.2", "--max", "512", "--rates", "48000,96000"});
    EXPECT_EQ(r.status, kExitPassed) << r.out << r.err;
    for (const char* line : {"Sweep at 48000 Hz", "Sweep at 96000 Hz", "512 frames (10.67 ms)", "256 frames (5.33 ms)",
                             "128 frames (2.67 ms)", "64 frames (1.33 ms)", "64 frames (0.67 ms)"})
        EXPECT_TRUE(Contains(r.out, line)) << line << "\n" << r.out;
    EXPECT_TRUE(Contains(r.out, "smallest size, no fault:          64 frames (1.33 ms)")) << r.out;
    EXPECT_TRUE(Contains(r.out, "smallest size, no lost period:    64 frames (0.67 ms)")) << r.out;
    EXPECT_FALSE(Contains(r.out, "FAULT")) << r.out;
    // Largest first.
    EXPECT_LT(r.out.find("512 frames (10.67 ms)"), r.out.find("64 frames (1.33 ms)")) << r.out;
}

TEST(SessionTool, SweepNamesARateTheDriverRefuses) {
    const toolrun::Result r =
        Session({"--mode", "sweep", "--clock", "step", "--seconds", "0.05", "--max", "128", "--rates", "32000,48000"});
    EXPECT_EQ(r.status, kExitRefused) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "not swept: the driver does not take 32000 Hz")) << r.out;
    EXPECT_TRUE(Contains(r.out, "smallest size, no fault:          64 frames (1.33 ms)")) << r.out;
}

TEST(SessionTool, LatencyCheckSetsMeasuredBesideReported) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* loop;
        const char* difference;
        const char* offset;
    };
    const Case kCases[] = {
        // The unit reads its output as far ahead as the driver counts on.
        {"as reported",
         {},
         "output 0 -> input 0 (found by the test signal; correlation 1.00)",
         "measured - reported: 0 frames (0.00 ms)",
         "host offset     0 samples: a host that trusts"},
        // Without the read-ahead the loop comes back 228 frames sooner.
        {"sooner than reported",
         {"--readahead", "0"},
         "output 0 -> input 0",
         "measured - reported: -228 frames (-4.75 ms)",
         "host offset     -228 samples: recordings land 228 samples (4.75 ms) early"},
        // A longer cable path than the driver knows of (100 frames more).
        {"later than reported",
         {"--loopdelay", "180"},
         "output 0 -> input 0",
         "measured - reported: 100 frames (2.08 ms)",
         "enter 100 as its recording offset (moving them earlier)"},
        {"named on the command line",
         {"--loop", "1:1"},
         "output 1 -> input 1 (as named with --loop; correlation 1.00)",
         "measured - reported: 0 frames",
         "host offset     0 samples"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--mode", "latency", "--clock", "step", "--periods", "48"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const toolrun::Result r = Session(args);
        EXPECT_EQ(r.status, kExitPassed) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, c.loop)) << r.out;
        EXPECT_TRUE(Contains(r.out, c.difference)) << r.out;
        EXPECT_TRUE(Contains(r.out, c.offset)) << r.out;
    }
}

TEST(SessionTool, LatencyCheckWithoutALoopbackSaysSo) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case kCases[] = {
        {"inputs silent", {"--units", "1:source=silence,clock=step"}},
        {"the wrong pair named", {"--loop", "0:1"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--mode", "latency", "--clock", "step", "--periods", "32"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const toolrun::Result r = Session(args);
        EXPECT_EQ(r.status, kExitNoLoopback) << r.out << r.err;
        EXPECT_TRUE(Contains(r.out, "nothing came back")) << r.out;
        EXPECT_TRUE(Contains(r.err, "no loopback found")) << r.err;
        EXPECT_TRUE(Contains(r.out, "Report\n")) << "the stream's report stays: " << r.out;
    }
}

TEST(SessionTool, TheReportFileHoldsWhatTheUserSaw) {
    const std::string path = toolrun::TempPath(".txt");
    const toolrun::Result r = Session({"--clock", "step", "--periods", "16", "--report", path});
    EXPECT_EQ(r.status, kExitPassed) << r.out << r.err;
    const std::string file = ReadFile(path);
    EXPECT_TRUE(Contains(r.out, "The report is in " + path)) << r.out;
    EXPECT_EQ(r.out.substr(0, file.size()), file) << "the file is the console's text";
    EXPECT_TRUE(Contains(file, "result          PASSED")) << file;
    std::remove(path.c_str());

    // A refusal: the error line is in the file too.
    const toolrun::Result refused = Session({"--clock", "step", "--periods", "8", "--buffer", "17", "--report", path});
    EXPECT_EQ(refused.status, session::kExitRefused);
    EXPECT_TRUE(Contains(ReadFile(path), "mxsession: the driver does not offer buffers of 17 frames"))
        << ReadFile(path);
    std::remove(path.c_str());

    const toolrun::Result unwritable = Session({"--report", "/nonexistent-dir/r.txt"});
    EXPECT_EQ(unwritable.status, kExitUsage);
    EXPECT_TRUE(Contains(unwritable.err, "--report /nonexistent-dir/r.txt: cannot create the file")) << unwritable.err;
}

TEST(SessionTool, AnUnplugDuringTheRunEndsItWithItsOwnStatus) {
    const std::string path = toolrun::TempPath(".txt");
    const toolrun::Result r =
        Session({"--clock", "paced", "--seconds", "30", "--unplug-after", "0.2", "--report", path});
    EXPECT_EQ(r.status, kExitUnitLost) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out,
                         "UNIT GONE       the unit went away during the run; the driver says: \"The device "
                         "was disconnected."))
        << r.out;
    EXPECT_TRUE(Contains(r.err, "the unit went away during the run")) << r.err;
    // What was measured until then is in the report.
    EXPECT_TRUE(Contains(ReadFile(path), "periods         processed ")) << ReadFile(path);
    std::remove(path.c_str());
}

TEST(SessionTool, ADriverCallThatNeverReturnsEndsTheRun) {
    // The unit never answers the stream's stop request: the driver's stop
    // waits, and the watchdog ends the run.
    const std::string path = toolrun::TempPath(".txt");
    const toolrun::Result r = Session({"--clock", "paced", "--seconds", "0.2", "--no-trial", "--hold-request",
                                       "IOCTL_STOP_STREAM", "--call-timeout", "0.5", "--report", path});
    EXPECT_EQ(r.status, kExitDriverHung) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "the driver did not answer stop within")) << r.err;
    const std::string file = ReadFile(path);
    EXPECT_TRUE(Contains(file, "the driver did not answer stop within")) << file;
    EXPECT_TRUE(Contains(file, "start           ASE_OK")) << file;
    std::remove(path.c_str());
}

}  // namespace
