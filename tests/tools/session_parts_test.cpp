// The session tool's parts on their own: the loopback check, the test signal,
// the statistics, the class id, the callback slots, the CPU latency request and
// the command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "callback_slots.h"
#include "cpu_latency_request.h"
#include "distribution.h"
#include "driver_library.h"
#include "host_signal.h"
#include "loop_correlation.h"
#include "loopback_check.h"
#include "options.h"
#include "call_watchdog.h"
#include "device/ioctl.h"
#include "report.h"
#include "sweep.h"
#include "unit_text.h"

namespace {

using namespace session;

// What a loopback of `delay` frames brings back on `inputs` channels when the
// host wrote the signal to `outputs` channels.
std::vector<std::vector<int32_t>> LoopedBack(uint32_t inputs, uint32_t outputs, uint64_t frames, uint64_t delay,
                                             uint32_t width) {
    // Every input starts silent, so inputs with no matching output and the first `delay` frames
    // stay zero.
    std::vector<std::vector<int32_t>> capture(inputs, std::vector<int32_t>(frames, 0));
    // Only the first min(inputs, outputs) inputs carry a signal: with 4 inputs and 2 outputs,
    // inputs 2 and 3 stay silent, and with 1 input and 8 outputs, only output 0's signal comes
    // back.
    for (uint32_t c = 0; c < inputs && c < outputs; ++c)
        for (uint64_t t = delay; t < frames; ++t) capture[c][t] = HostSignal(c, t - delay, width);
    return capture;
}

// Each case builds an exact loopback and expects CheckLoopback to find the same delay with no
// mismatch. It must also compare every sample of every input, the silent ones and the frames
// before the delay included.
TEST(LoopbackCheck, FindsTheDelayAndComparesEverySample) {
    struct Case {
        const char* name;
        uint32_t inputs, outputs, width;
        uint64_t frames, delay;
    };
    // The delays cover the edges: 0, a single frame, and 2048 - 16, which leaves only 16 frames of
    // signal at the end of the capture.
    static const Case kCases[] = {
        {"stereo, 4 bytes", 2, 2, 4, 4096, 515},
        {"stereo, 3 bytes", 2, 2, 3, 4096, 1},
        {"stereo, 2 bytes", 2, 2, 2, 4096, 0},
        {"one byte", 1, 1, 1, 4096, 700},
        {"more inputs than outputs", 4, 2, 4, 2048, 100},
        {"more outputs than inputs", 1, 8, 2, 2048, 100},
        {"delay near the end", 2, 2, 2, 2048, 2048 - 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto capture = LoopedBack(c.inputs, c.outputs, c.frames, c.delay, c.width);
        // The third argument is the number of outputs the host wrote, which tells the check how
        // many inputs should carry a signal. The last argument is the sample width in bytes.
        const LoopbackResult r = CheckLoopback(capture, c.frames, c.outputs, c.width);
        EXPECT_TRUE(r.Checked());
        EXPECT_TRUE(r.delayFound);
        EXPECT_EQ(r.delayFrames, c.delay);
        EXPECT_EQ(r.mismatches, 0u) << "first at input " << r.mismatchChannel << " frame " << r.mismatchFrame;
        // The product is taken in 64 bits: with 4 inputs and 2048 frames it is 8192 compared
        // samples.
        EXPECT_EQ(r.comparedSamples, uint64_t{c.inputs} * c.frames);
        EXPECT_TRUE(r.Intact());
    }
}

// Each case alters one sample in a capture of 3 inputs fed from 2 outputs at width 2. The check
// must report exactly that sample: its channel, its frame and the value found there.
TEST(LoopbackCheck, ReportsTheFirstAlteredSample) {
    struct Case {
        const char* name;
        uint32_t channel;
        uint64_t frame;  // capture frame altered
        int32_t value;
    };
    // The delay is 300 frames: before it the inputs must be silent.
    static const Case kCases[] = {
        {"inside the window that finds the delay", 0, 310, 7},
        {"late on the second channel", 1, 3000, 7},
        {"noise before the signal arrives", 0, 12, 1},
        {"a silent input that is not", 2, 50, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Input 2 has no output behind it, so it must stay silent for the whole capture. Every
        // input must also be silent before frame 300.
        auto capture = LoopedBack(3, 2, 4096, 300, 2);
        capture[c.channel][c.frame] = c.value;
        const LoopbackResult r = CheckLoopback(capture, 4096, 2, 2);
        ASSERT_TRUE(r.delayFound);
        EXPECT_EQ(r.delayFrames, 300u);
        // A single mismatch also shows that the sample altered at frame 310, just after the delay,
        // did not move the delay that was found.
        EXPECT_EQ(r.mismatches, 1u);
        EXPECT_EQ(r.mismatchChannel, c.channel);
        EXPECT_EQ(r.mismatchFrame, c.frame);
        // `actual` is the value that was captured, not the value that was expected.
        EXPECT_EQ(r.actual, c.value);
        EXPECT_FALSE(r.Intact());
    }
}

TEST(LoopbackCheck, ASkippedPeriodShiftsTheSignal) {
    // A period processed without the host: from there on, the input the host
    // sees is one period further on than what it wrote.
    auto capture = LoopedBack(2, 2, 4096, 200, 4);
    // The second capture is 256 frames longer, so reading at t + 256 stays in range up to t =
    // 4095.
    auto later = LoopedBack(2, 2, 4096 + 256, 200, 4);
    // From frame 2048 on, the capture runs one period (256 frames) ahead of what the host wrote,
    // as it would after a period processed without the host.
    for (uint32_t c = 0; c < 2; ++c)
        for (uint64_t t = 2048; t < 4096; ++t) capture[c][t] = later[c][t + 256];
    const LoopbackResult r = CheckLoopback(capture, 4096, 2, 4);
    EXPECT_TRUE(r.delayFound);
    // The first mismatch falls exactly where the shift begins.
    EXPECT_EQ(r.mismatchFrame, 2048u);
    // Almost every later sample on both channels differs, so the count is far above one.
    EXPECT_GT(r.mismatches, 1000u);
    EXPECT_FALSE(r.Intact());
}

// With the per-period fates, the check leaves out the periods that went wrong instead of counting
// their samples as mismatches.
TEST(LoopbackCheck, LeavesOutPeriodsNotProcessedOnTime) {
    // 16 periods of 256 frames, a delay of 200: period 5 skipped (nothing
    // captured, and its output slot held stale samples), period 9 called late
    // (its output missed the unit).
    constexpr uint32_t kFrames = 256;
    auto capture = LoopedBack(2, 2, 16 * kFrames, 200, 4);
    // The fates are indexed by period, each period being kFrames frames long.
    std::vector<PeriodFate> fates(16, PeriodFate::OnTime);
    fates[5] = PeriodFate::Skipped;
    fates[9] = PeriodFate::Late;
    for (uint32_t c = 0; c < 2; ++c) {
        // Skipped period 5 captured nothing, so frames 1280 to 1535 are zero.
        for (uint64_t t = 5 * kFrames; t < 6 * kFrames; ++t) capture[c][t] = 0;
        // Period 5's stale output comes back 200 frames later, at frames 1480 to 1735. XOR with a
        // constant only makes those samples wrong.
        for (uint64_t t = 5 * kFrames + 200; t < 6 * kFrames + 200; ++t) capture[c][t] ^= 0x5555;
        // Late period 9's output comes back at frames 2504 to 2759, which reaches into period 10
        // (2560 to 2815).
        for (uint64_t t = 9 * kFrames + 200; t < 10 * kFrames + 200; ++t) capture[c][t] ^= 0x5555;
    }
    // The last two arguments are the fates and the period length in frames. The fates are what
    // make left-out periods possible.
    LoopbackResult r = CheckLoopback(capture, 16 * kFrames, 2, 4, &fates, kFrames);
    EXPECT_TRUE(r.delayFound);
    EXPECT_EQ(r.delayFrames, 200u);
    EXPECT_EQ(r.mismatches, 0u);
    EXPECT_TRUE(r.Intact());
    EXPECT_EQ(r.leftOutSkipped, 1u);
    EXPECT_EQ(r.leftOutLate, 1u);
    // Skipped period 5's damage reaches period 6 (from frame 1536), and late period 9's reaches
    // period 10.
    EXPECT_EQ(r.leftOutCarried, 2u);  // periods 6 and 10 carry the lost outputs
    // 16 periods less 1 skipped, 1 late and 2 carried leaves 12 compared periods.
    EXPECT_EQ(r.comparedPeriods, 12u);

    // A sample altered in a period processed on time still counts.
    capture[1][3000] ^= 1;
    // Frame 3000 lies in period 11 (2816 to 3071), which was on time, so the change at that frame
    // must be counted.
    r = CheckLoopback(capture, 16 * kFrames, 2, 4, &fates, kFrames);
    EXPECT_EQ(r.mismatches, 1u);
    EXPECT_EQ(r.mismatchChannel, 1u);
    EXPECT_EQ(r.mismatchFrame, 3000u);
    EXPECT_FALSE(r.Intact());

    // The first periods lost: the delay is found from a later run of periods.
    fates[0] = fates[1] = PeriodFate::Skipped;
    // Periods 0 and 1 are now skipped, and their looped-back output at frames 200 to 711 is
    // altered. The damage reaches into period 2.
    for (uint32_t c = 0; c < 2; ++c)
        for (uint64_t t = 200; t < 2 * kFrames + 200; ++t) capture[c][t] ^= 0x3333;
    r = CheckLoopback(capture, 16 * kFrames, 2, 4, &fates, kFrames);
    EXPECT_TRUE(r.delayFound);
    EXPECT_EQ(r.delayFrames, 200u);
    // The only mismatch left is still the one at frame 3000.
    EXPECT_EQ(r.mismatches, 1u);
    // Without the fates, the altered start leaves no delay to be found at all.
    EXPECT_FALSE(CheckLoopback(capture, 16 * kFrames, 2, 4).delayFound);

    // Periods beyond what is known count as skipped.
    fates.resize(8);
    // With only 8 fates, periods 8 to 15 count as skipped: 3 known skips (0, 1 and 5) plus 8 gives
    // 11. Period 11, which holds frame 3000, is among them, so no mismatch is left.
    r = CheckLoopback(capture, 16 * kFrames, 2, 4, &fates, kFrames);
    EXPECT_EQ(r.leftOutSkipped, 3u + 8u);
    EXPECT_EQ(r.mismatches, 0u);
}

TEST(LoopbackCheck, NothingComesBack) {
    // Both inputs are silent for all 4096 frames.
    const std::vector<std::vector<int32_t>> silent(2, std::vector<int32_t>(4096, 0));
    const LoopbackResult r = CheckLoopback(silent, 4096, 2, 4);
    // There were outputs to look for, so a check did run, but no delay was found, and the result
    // is not intact.
    EXPECT_TRUE(r.Checked());
    EXPECT_FALSE(r.delayFound);
    EXPECT_FALSE(r.Intact());

    // With zero outputs there is nothing to look for. The check does not count as run, yet nothing
    // contradicts the capture, so it is intact.
    const LoopbackResult none = CheckLoopback(silent, 4096, 0, 4);
    EXPECT_FALSE(none.Checked());
    EXPECT_TRUE(none.Intact());
}

// The signal sent is output 1's test signal at width 4.
TEST(LoopCorrelation, FindsTheDelayThroughAPathThatChangesTheSamples) {
    // What an analog cable brings back: the signal scaled down, with noise and
    // perhaps inverted. The exact comparison finds nothing there; the
    // correlation finds the delay.
    constexpr uint64_t kFrames = 24000;
    struct Case {
        const char* name;
        // A gain of 0 with noise, or with no noise, means nothing came back, so `found` must be
        // false in those cases.
        double gain;    // negative: inverted
        int32_t noise;  // peak of the added noise
        uint64_t delay;
        bool found;
    };
    const Case kCases[] = {
        {"quieter", 0.25, 0, 743, true},       {"quieter with noise", 0.1, 1 << 26, 1500, true},
        {"inverted", -0.5, 1 << 24, 96, true}, {"only noise", 0.0, 1 << 28, 0, false},
        {"silence", 0.0, 0, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> capture(kFrames, 0);
        // The seed is fixed, so each run uses the same noise and the outcome does not vary between
        // runs.
        uint32_t seed = 12345;
        for (uint64_t t = 0; t < kFrames; ++t) {
            // This is a linear congruential step on 32 bits, and it wraps by unsigned overflow.
            seed = seed * 1664525u + 1013904223u;
            // The zero check keeps the modulo from dividing by zero in the noise-free cases.
            // Otherwise the signed remainder lies strictly between -noise and noise.
            const double noise = c.noise == 0 ? 0 : static_cast<double>(static_cast<int32_t>(seed) % c.noise);
            // Frames before the delay hold only noise.
            const double signal = t >= c.delay ? c.gain * HostSignal(1, t - c.delay, 4) : 0;
            capture[t] = static_cast<int32_t>(signal + noise);
        }
        // The third argument selects output 1, whose signal the capture holds. The frame count is
        // kFrames, and the last two arguments are kFrames / 4 and 12000.
        const CorrelatedDelay d = CorrelateSignal(capture.data(), kFrames, 1, 4, kFrames / 4, 12000);
        // On a mismatch the correlation strength is printed, to show how near the decision was.
        EXPECT_EQ(d.found, c.found) << d.strength;
        if (!c.found) continue;
        EXPECT_EQ(d.delay, c.delay);
        // The delay is reported inverted exactly when the gain is negative.
        EXPECT_EQ(d.inverted, c.gain < 0);
        // Another output's signal is not this one.
        EXPECT_FALSE(CorrelateSignal(capture.data(), kFrames, 0, 4, kFrames / 4, 12000).found);
    }
}

TEST(HostSignal, FitsTheWidthAndIsNeverSilence) {
    // Each width from 1 to 4 bytes is tried over 20000 frames of channel 1.
    for (uint32_t width = 1; width <= 4; ++width) {
        SCOPED_TRACE(width);
        // The limit is the signed range of 8 * width bits: 128 for width 1 and 8388608 for width
        // 3.
        const int64_t limit = int64_t{1} << (8 * width - 1);
        for (uint64_t frame = 0; frame < 20000; ++frame) {
            const int32_t v = HostSignal(1, frame, width);
            // A zero sample would look the same as silence, which the loopback check reads as
            // nothing having come back.
            ASSERT_NE(v, 0);
            ASSERT_GE(v, -limit);
            ASSERT_LT(v, limit);
            // Four bytes hold the widest sample. The stored value must load back unchanged at each
            // width.
            uint8_t bytes[4] = {};
            StoreHostSample(bytes, v, width);
            ASSERT_EQ(LoadHostSample(bytes, width), v);
        }
        // Channels 0 and 1 differ at the same frame, so each output's signal can be told apart.
        EXPECT_NE(HostSignal(0, 5, width), HostSignal(1, 5, width));
    }
    EXPECT_EQ(BytesOfSampleType(ASIOSTInt16LSB), 2u);
    EXPECT_EQ(BytesOfSampleType(ASIOSTInt24LSB), 3u);
    EXPECT_EQ(BytesOfSampleType(ASIOSTInt32LSB), 4u);
    // Float and big-endian sample types yield 0, meaning the host does not write them as integer
    // samples.
    EXPECT_EQ(BytesOfSampleType(ASIOSTFloat32LSB), 0u);
    EXPECT_EQ(BytesOfSampleType(ASIOSTInt16MSB), 0u);
}

TEST(Distribution, MedianPercentileAndMaximum) {
    std::vector<int64_t> values;
    // The values are given in descending order, 200 down to 1, so the summary cannot rely on the
    // order in which they arrive.
    for (int64_t v = 1; v <= 200; ++v) values.push_back(201 - v);
    const Distribution d = Summarise(values);
    EXPECT_EQ(d.count, 200u);
    // With 200 values, the median is the lower middle value, 100. The mean is (1 + 200) / 2 =
    // 100.5.
    EXPECT_EQ(d.median, 100);
    // The 99th percentile of 200 ranked values is the 198th.
    EXPECT_EQ(d.p99, 198);
    EXPECT_EQ(d.max, 200);
    EXPECT_EQ(d.min, 1);
    EXPECT_DOUBLE_EQ(d.mean, 100.5);
    // An empty input gives a count of zero. A single value is every percentile at once.
    EXPECT_EQ(Summarise({}).count, 0u);
    EXPECT_EQ(Summarise({7}).p99, 7);
    EXPECT_EQ(Summarise({7}).p999, 7);

    std::vector<int64_t> many;
    for (int64_t v = 1; v <= 2000; ++v) many.push_back(v);
    // With 2000 values, 99% gives 1980 and 99.9% gives 1998.
    EXPECT_EQ(Summarise(many).p99, 1980);
    EXPECT_EQ(Summarise(many).p999, 1998);
}

TEST(DriverClassId, ParsedFromTheRegistrySpelling) {
    // A few fields of the parsed id are checked against their expected values.
    const CLSID& id = DriverClassId();
    EXPECT_EQ(id.Data1, 0x5B3E0C71u);
    EXPECT_EQ(id.Data2, 0x7A24u);
    EXPECT_EQ(id.Data3, 0x4D19u);
    EXPECT_EQ(id.Data4[0], 0x8Eu);
    EXPECT_EQ(id.Data4[7], 0x35u);
    GUID g;
    // The spellings refused are: empty, no braces, a last group one digit short, a missing hyphen
    // between the last two groups, a trailing character and a character that is not hex.
    for (const char* bad : {"", "5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35", "{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B3}",
                            "{5B3E0C71-7A24-4D19-8E620F4A9C2D7B35}", "{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}x",
                            "{5B3E0C71-7A24-4D19-8E62-0F4A9C2D7BZ5}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseGuid(bad, &g));
    }
}

// Each slot's functions reach the object registered in it, and only that one.
class Recorder final : public IHostCallbacks {
public:
    // Adding 1 + index means the slot test, which always passes index 0, counts exactly one per
    // call.
    void BufferSwitch(ASIOLong index, ASIOBool) override { switches += 1 + index; }
    void SampleRateDidChange(ASIOSampleRate) override { ++rates; }
    // The answer, ten times the selector, shows that the call reached a Recorder.
    ASIOLong AsioMessage(ASIOLong selector, ASIOLong, void*, double*) override { return selector * 10; }
    ASIOTime* BufferSwitchTimeInfo(ASIOTime* params, ASIOLong, ASIOBool) override { return params; }
    int switches = 0;
    int rates = 0;
};

TEST(CallbackSlots, EachRecordReachesItsOwnObject) {
    // One more recorder and one more slot than the slots available, so the last Claim must fail
    // while all the others are held.
    Recorder recorders[CallbackSlot::kSlots + 1];
    CallbackSlot slots[CallbackSlot::kSlots + 1];
    for (int i = 0; i < CallbackSlot::kSlots; ++i) ASSERT_TRUE(slots[i].Claim(&recorders[i])) << i;
    EXPECT_FALSE(slots[CallbackSlot::kSlots].Claim(&recorders[CallbackSlot::kSlots]));

    for (int i = 0; i < CallbackSlot::kSlots; ++i) {
        ASIOCallbacks* record = slots[i].Record();
        // Slot i receives i + 1 buffer switches, so each recorder's count identifies which slot
        // reached it.
        for (int k = 0; k <= i; ++k) record->bufferSwitch(0, ASIOTrue);
        record->sampleRateDidChange(48000);
        // Selector 3 answers 30 only if the record reached a Recorder.
        EXPECT_EQ(record->asioMessage(3, 0, nullptr, nullptr), 30);
    }
    for (int i = 0; i < CallbackSlot::kSlots; ++i) {
        EXPECT_EQ(recorders[i].switches, i + 1) << i;
        EXPECT_EQ(recorders[i].rates, 1) << i;
    }

    // A driver calling a released record reaches nobody; the slot is free again.
    const ASIOCallbacks stale = *slots[2].Record();
    slots[2].Release();
    stale.bufferSwitch(1, ASIOTrue);
    // Through the released record, selector 1 answers 0, not 10, and slot 2's switch count stays
    // at the 3 it had before.
    EXPECT_EQ(stale.asioMessage(1, 3, nullptr, nullptr), 0);
    EXPECT_EQ(recorders[2].switches, 3);
    // With slot 2 released, the extra slot that was refused earlier can now claim.
    EXPECT_TRUE(slots[CallbackSlot::kSlots].Claim(&recorders[CallbackSlot::kSlots]));
}

// The command line of mxsession: the unit it describes and its refusals.
bool Parse(std::vector<const char*> args, CommandLine* line, std::string* error) {
    // The program name is put in as argv[0], so the options start at argv[1].
    args.insert(args.begin(), "mxsession");
    return ParseCommandLine(static_cast<int>(args.size()), const_cast<char**>(args.data()), line, error);
}

// Whether `path` is open in this process.
bool OpenHere(const std::filesystem::path& path) {
    // Each entry in /proc/self/fd is a symbolic link to what that descriptor has open.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // The error_code form does not throw. An entry that cannot be read gives an empty path,
        // which matches nothing.
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec) == path) return true;
    }
    return false;
}

TEST(CpuLatencyRequest, HeldOpenUntilReleasedAndRefusalsSayWhy) {
    // The system keeps the request only while the file stays open, so the
    // request must write a binary zero and keep it open, not close it.
    const std::filesystem::path device =
        std::filesystem::temp_directory_path() / ("latency-request-" + std::to_string(getpid()));
    { std::ofstream create(device); }
    {
        // Nested blocks close the reader before each OpenHere check, and end the request before
        // the final one.
        CpuLatencyRequest request;
        ASSERT_TRUE(request.Hold(device.c_str())) << request.Refusal();
        EXPECT_TRUE(request.Held());
        // The request keeps its descriptor on the file open after writing.
        EXPECT_TRUE(OpenHere(device));
        {
            // This reader is closed at the end of its block, before the next OpenHere check, which
            // would otherwise find the reader's own descriptor.
            std::ifstream written(device, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
            // The request is four zero bytes, a 32-bit value of 0.
            EXPECT_EQ(bytes, std::string(4, '\0'));
        }
        request.Release();
        EXPECT_FALSE(request.Held());
        EXPECT_FALSE(OpenHere(device));

        ASSERT_TRUE(request.Hold(device.c_str()));
        // This path lies under a regular file, so opening it fails with ENOTDIR.
        const std::string missing = (device / "missing").string();
        // A failed Hold still drops the request held before it.
        EXPECT_FALSE(request.Hold(missing.c_str()));  // lets go of the first one too
        EXPECT_FALSE(request.Held());
        EXPECT_FALSE(OpenHere(device));
        // The refusal names the path and the system's error text.
        EXPECT_NE(request.Refusal().find(missing), std::string::npos) << request.Refusal();
        EXPECT_NE(request.Refusal().find(std::strerror(ENOTDIR)), std::string::npos) << request.Refusal();

        ASSERT_TRUE(request.Hold(device.c_str()));
        // A later successful Hold clears the old refusal.
        EXPECT_TRUE(request.Refusal().empty());
    }
    // The request goes out of scope here with the file still held.
    EXPECT_FALSE(OpenHere(device));  // the destructor ends it
    std::filesystem::remove(device);
}

TEST(CommandLine, DescribesTheVirtualUnit) {
    // Clearing the environment variable keeps the unit description from coming from the
    // surroundings.
    unsetenv(vu::kUnitsEnvironmentVariable);
    CommandLine line;
    std::string error;
    // With only the driver given, unit 1 alone is present, with the defaults below.
    ASSERT_TRUE(Parse({"--driver", "x.so"}, &line, &error)) << error;
    const vu::UnitConfig& u = line.session.units.units[0];
    EXPECT_TRUE(u.present);
    EXPECT_FALSE(line.session.units.units[1].present);
    EXPECT_EQ(u.inputs, 2);
    EXPECT_EQ(u.outputs, 2);
    EXPECT_EQ(u.sampleBytes, 4u);
    EXPECT_EQ(u.unitRate, 48000u);
    EXPECT_EQ(u.driverRate, 48000u);
    EXPECT_EQ(u.bufferSizes.nMinimum, 64);
    EXPECT_EQ(u.bufferSizes.nMaximum, 2048);
    EXPECT_EQ(u.bufferSizes.nPreferred, 256);
    EXPECT_EQ(u.bufferSizes.nGranularity, 32);
    EXPECT_EQ(u.source, vu::InputSource::Loopback);
    EXPECT_EQ(u.loopbackDelayFrames, 80u);    // the two latency terms
    EXPECT_EQ(u.readAheadFrames, 228u);       // the driver's term at 256 frames, 48000 Hz, position 5
    EXPECT_EQ(line.session.sampleRate, 0.0);  // the host asks for the rate the driver reports
    EXPECT_EQ(u.clock, vu::ClockMode::RealTime);
    EXPECT_EQ(line.session.unit, 1);
    EXPECT_EQ(line.session.bufferSize, 0);
    EXPECT_FALSE(line.session.cpuLatencyRequest);

    // Every unit and session option is given a non-default value in one parse.
    ASSERT_TRUE(
        Parse({"--driver",          "x.so",        "--slot",    "3",          "--inputs", "8",  "--outputs", "4",
               "--width",           "3",           "--rate",    "44100",      "--min",    "32", "--pref",    "128",
               "--inlat",           "10",          "--outlat",  "20",         "--bufpos", "9",  "--clock",   "step",
               "--buffer",          "512",         "--periods", "40",         "--burst",  "3",  "--seconds", "0.5",
               "--latency-request", "--readahead", "7",         "--set-rate", "44100.05"},
              &line, &error))
        << error;
    // --slot 3 puts the unit at index 2 and leaves index 0 empty.
    const vu::UnitConfig& v = line.session.units.units[2];
    EXPECT_FALSE(line.session.units.units[0].present);
    EXPECT_TRUE(v.present);
    EXPECT_EQ(line.session.unit, 3);
    EXPECT_EQ(v.inputs, 8);
    EXPECT_EQ(v.outputs, 4);
    EXPECT_EQ(v.sampleBytes, 3u);
    EXPECT_EQ(v.unitRate, 44100u);
    EXPECT_EQ(v.bufferSizes.nMinimum, 32);
    EXPECT_EQ(v.bufferSizes.nPreferred, 128);
    // The loopback delay is the sum of the latency terms: --inlat 10 plus --outlat 20 gives 30.
    EXPECT_EQ(v.loopbackDelayFrames, 30u);
    // An explicit --readahead replaces the computed read-ahead.
    EXPECT_EQ(v.readAheadFrames, 7u);
    // A rate that is not a whole number is kept as a double.
    EXPECT_DOUBLE_EQ(line.session.sampleRate, 44100.05);
    EXPECT_EQ(v.settings.nBufPos, 9);
    EXPECT_EQ(v.clock, vu::ClockMode::Stepped);
    EXPECT_EQ(line.session.bufferSize, 512);
    EXPECT_EQ(line.session.periods, 40u);
    EXPECT_EQ(line.session.stepBurst, 3u);
    EXPECT_DOUBLE_EQ(line.session.seconds, 0.5);
    EXPECT_TRUE(line.session.cpuLatencyRequest);

    // --no-unit leaves every unit slot absent.
    ASSERT_TRUE(Parse({"--driver", "x.so", "--no-unit"}, &line, &error));
    for (const vu::UnitConfig& unit : line.session.units.units) EXPECT_FALSE(unit.present);

    // A --units text describes several units at once, each by its number. Here the session's unit
    // follows it to unit 2.
    ASSERT_TRUE(Parse({"--driver", "x.so", "--units", "2:width=2;4:primary=0"}, &line, &error)) << error;
    EXPECT_EQ(line.session.unit, 2);
    EXPECT_EQ(line.session.units.units[1].sampleBytes, 2u);
    EXPECT_TRUE(line.session.units.units[3].present);

    // The variable is read only when the command line describes no unit. It is removed right after
    // the parse, so later tests start clean.
    setenv(vu::kUnitsEnvironmentVariable, "3:in=1", 1);
    ASSERT_TRUE(Parse({"--driver", "x.so"}, &line, &error)) << error;
    unsetenv(vu::kUnitsEnvironmentVariable);
    // unitsFromEnvironment records where the units came from.
    EXPECT_TRUE(line.unitsFromEnvironment);
    EXPECT_EQ(line.session.unit, 3);
    EXPECT_EQ(line.session.units.units[2].inputs, 1);
}

// Each case parses a unit text, formats it again, and parses the result, so the text handed on to
// the driver makes the same unit.
TEST(UnitText, HandsTheMisbehaviourAskedForToADriverWithItsOwnUnit) {
    // What a -vu driver build reads from MX_VIRTUAL_UNITS must make the same unit.
    struct Case {
        const char* text;
        bool mentionsMisbehaviour;
    };
    static const Case kCases[] = {
        {"1:source=loop,clock=paced", false},
        {"1:source=loop,clock=paced,unplugafter=40", true},
        {"2:hold=IOCTL_STOP_STREAM", true},
        {"1:hold=IOCTL_GET_POSITION@7,unplugafter=3;3:in=1", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        vu::UnitSet asked;
        ASSERT_TRUE(vu::ParseUnitSet(c.text, &asked));
        const std::string text = FormatUnitSet(asked);
        vu::UnitSet handed;
        vu::ParseError error;
        ASSERT_TRUE(vu::ParseUnitSet(text.c_str(), &handed, &error)) << text << ": " << error.message;
        // All kMaxUnits slots are compared, absent ones included.
        for (int n = 0; n < vu::kMaxUnits; ++n) {
            EXPECT_EQ(handed.units[n].present, asked.units[n].present);
            EXPECT_EQ(handed.units[n].unplugAfterPeriods, asked.units[n].unplugAfterPeriods);
            EXPECT_EQ(handed.units[n].holdCode, asked.units[n].holdCode);
            EXPECT_EQ(handed.units[n].holdFrom, asked.units[n].holdFrom);
        }
        // The formatted text names the hold and unplug settings only when they were asked for.
        EXPECT_EQ(text.find("hold=") != std::string::npos || text.find("unplugafter=") != std::string::npos,
                  c.mentionsMisbehaviour)
            << text;
    }
}

TEST(CommandLine, ModesAndTheirDefaults) {
    // The default length depends on the mode: 3 s for click and facts, 10 s for sweep, 2 s for
    // latency.
    unsetenv(vu::kUnitsEnvironmentVariable);
    struct Case {
        std::vector<const char*> args;
        Mode mode;
        double seconds;
    };
    const Case kCases[] = {
        {{"--driver", "x.so"}, Mode::Click, 3},
        {{"--driver", "x.so", "--mode", "facts"}, Mode::Facts, 3},
        {{"--driver", "x.so", "--mode", "sweep"}, Mode::Sweep, 10},
        {{"--driver", "x.so", "--mode", "latency"}, Mode::Latency, 2},
        {{"--driver", "x.so", "--seconds", "1.5", "--mode", "sweep"}, Mode::Sweep, 1.5},
    };
    for (const Case& c : kCases) {
        CommandLine line;
        std::string error;
        ASSERT_TRUE(Parse(c.args, &line, &error)) << error;
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_DOUBLE_EQ(line.session.seconds, c.seconds);
    }
    CommandLine line;
    std::string error;
    ASSERT_TRUE(Parse({"--driver", "x.so", "--rates", "44100,96000", "--loop", "3:1", "--call-timeout", "2.5",
                       "--hold-request", "IOCTL_STOP_STREAM@2", "--report", "r.txt"},
                      &line, &error))
        << error;
    // --rates splits on commas. --loop "3:1" gives output 3 and input 1.
    EXPECT_EQ(line.sweepRates, (std::vector<double>{44100, 96000}));
    EXPECT_EQ(line.loopOutput, 3);
    EXPECT_EQ(line.loopInput, 1);
    // --call-timeout is in seconds and is stored in milliseconds: 2.5 gives 2500.
    EXPECT_EQ(line.callTimeoutMs, 2500);
    EXPECT_EQ(line.session.heldRequest, IOCTL_STOP_STREAM);
    // The number after '@' in --hold-request is stored as heldRequestFrom.
    EXPECT_EQ(line.session.heldRequestFrom, 2u);
    EXPECT_EQ(line.reportPath, "r.txt");

    // The sweep remakes the unit for each size, so that the unit reads ahead
    // what the driver counts on at that size (228 frames at 256, 48000 Hz).
    ASSERT_TRUE(Parse({"--driver", "x.so"}, &line, &error)) << error;
    // UnitsFor computes the read-ahead again for each size and rate, so the value differs between
    // 256 and 2048 frames.
    EXPECT_EQ(UnitsFor(line, 256, 48000).units[0].readAheadFrames, 228u);
    EXPECT_NE(UnitsFor(line, 2048, 48000).units[0].readAheadFrames, 228u);
    ASSERT_TRUE(Parse({"--driver", "x.so", "--units", "1:readahead=7"}, &line, &error)) << error;
    // A read-ahead written in --units stays at every size.
    EXPECT_EQ(UnitsFor(line, 2048, 48000).units[0].readAheadFrames, 7u);
}

TEST(Sweep, SizesFromTheLargestDown) {
    struct Case {
        const char* name;
        ASIOLong min, max, preferred, granularity;
        std::vector<int32_t> sizes;
    };
    // A max that is not a power of two, such as 1000, is tried first, then the powers of two below
    // it, then the min.
    const Case kCases[] = {
        {"steps of 32", 64, 2048, 256, 32, {2048, 1024, 512, 256, 128, 64}},
        {"ends off the powers of two", 96, 1000, 256, 8, {1000, 512, 256, 128, 96}},
        {"powers of two only", 32, 4096, 256, -1, {4096, 2048, 1024, 512, 256, 128, 64, 32}},
        {"one size", 256, 256, 256, 0, {256}},
        {"a step that misses the powers of two", 100, 700, 300, 200, {700, 100}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DriverFacts f;
        f.bufferSizeResult = ASE_OK;
        f.minSize = c.min;
        f.maxSize = c.max;
        f.preferredSize = c.preferred;
        f.granularity = c.granularity;
        EXPECT_EQ(SweepSizes(f), c.sizes);
    }
    DriverFacts refused;
    // If the driver refused the buffer-size query, there is nothing to sweep.
    refused.bufferSizeResult = ASE_NotPresent;
    EXPECT_TRUE(SweepSizes(refused).empty());
}

TEST(Sweep, TheSmallestSizesThatHeld) {
    struct Case {
        const char* name;
        std::vector<SweepStep> steps;  // {size, ran, fault, lost}
        int32_t noFault, clean;
    };
    // smallestNoFault allows periods lost to the machine, while smallestClean allows no lost
    // periods at all. A 0 means no size qualified.
    const Case kCases[] = {
        {"all clean", {{512, true, false, 0}, {256, true, false, 0}, {128, true, false, 0}}, 128, 128},
        {"the smallest lost periods to the machine",
         {{512, true, false, 0}, {256, true, false, 0}, {128, true, false, 3}},
         128,
         256},
        {"the smallest lost periods to the driver", {{512, true, false, 0}, {256, true, true, 5}}, 512, 512},
        {"a refused size counts for nothing", {{512, true, false, 0}, {256, false, false, 0}}, 512, 512},
        {"nothing held", {{512, true, true, 1}, {256, true, true, 9}}, 0, 0},
        {"nothing ran", {}, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const SweepVerdict v = JudgeSweep(c.steps);
        EXPECT_EQ(v.smallestNoFault, c.noFault);
        EXPECT_EQ(v.smallestClean, c.clean);
    }
}

namespace watchdog {
// The event and the call name are shared with the test, which waits on the event.
HANDLE g_fired = nullptr;
std::string g_call;
// The callback records the name of the call, counts itself through `context`, and signals the
// event the test waits on.
void Fired(const char* call, int64_t, void* context) {
    g_call = call;
    *static_cast<int*>(context) += 1;
    SetEvent(g_fired);
}
}  // namespace watchdog

TEST(CallWatchdog, NamesTheOutermostCallThatDoesNotReturn) {
    // The guarded "call" waits until the watchdog has fired: whenever the
    // machine lets the watchdog run, the outcome is the same.
    watchdog::g_fired = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    int fired = 0;
    ASSERT_TRUE(CallWatchdog::Start(20, watchdog::Fired, &fired));
    // A second Start is refused while the first watchdog is running.
    EXPECT_FALSE(CallWatchdog::Start(20, watchdog::Fired, &fired)) << "one watchdog at a time";
    {
        DriverCall outer("stop");
        DriverCall inner("getSamplePosition");  // nested: the outer call is the one timed
        // With the calls nested, Current names the outermost one.
        EXPECT_STREQ(CallWatchdog::Current(), "stop");
        // Waiting without a limit means that if the watchdog never fires, the test hangs rather
        // than fails.
        WaitForSingleObject(watchdog::g_fired, INFINITE);
    }
    // Once both calls have left scope, no call is being timed.
    EXPECT_EQ(CallWatchdog::Current(), nullptr);
    CallWatchdog::Stop();
    // The watchdog fired once, although two nested calls overran.
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(watchdog::g_call, "stop");
    CloseHandle(watchdog::g_fired);
}

TEST(CommandLine, RefusesWhatItDoesNotUnderstand) {
    unsetenv(vu::kUnitsEnvironmentVariable);
    // Each case must fail with a non-empty error: missing values, values out of range, values that
    // are not numbers, unknown modes and clocks, malformed --loop and --hold-request,
    // abbreviations, values on options that take none, and stray words.
    static const std::vector<const char*> kCases[] = {
        {},
        {"--driver"},
        {"--driver", "x.so", "--width", "5"},
        {"--driver", "x.so", "--slot", "0"},
        {"--driver", "x.so", "--inputs", "256"},
        {"--driver", "x.so", "--seconds", "0"},
        {"--driver", "x.so", "--seconds", "fast"},
        {"--driver", "x.so", "--clock", "wall"},
        {"--driver", "x.so", "--buffer", "12x"},
        {"--driver", "x.so", "--set-rate", "0"},
        {"--driver", "x.so", "--set-rate", "fast"},
        {"--driver", "x.so", "--readahead", "-1"},
        {"--driver", "x.so", "--units", "9:in=2"},
        {"--driver", "x.so", "--frobnicate"},
        {"--driver", "x.so", "--mode", "bench"},
        {"--driver", "x.so", "--rates", "44100,fast"},
        {"--driver", "x.so", "--rates", ""},
        {"--driver", "x.so", "--loop", "1"},
        {"--driver", "x.so", "--loop", "a:0"},
        {"--driver", "x.so", "--call-timeout", "0"},
        {"--driver", "x.so", "--unplug-after", "-1"},
        {"--driver", "x.so", "--hold-request", "IOCTL_NONE"},
        {"--driver", "x.so", "--hold-request", "IOCTL_STOP_STREAM@0"},
        {"--dri", "x.so"},
        {"--driver", "x.so", "--no-probe=1"},
        {"--driver", "x.so", "stray"},
        {"--driver", "x.so", "-x"},
    };
    for (const auto& args : kCases) {
        std::string joined;
        for (const char* a : args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        CommandLine line;
        std::string error;
        EXPECT_FALSE(Parse(args, &line, &error));
        EXPECT_FALSE(error.empty());
    }
    CommandLine line;
    std::string error;
    // --help is accepted on its own, with no --driver, whereas an empty command line is refused.
    EXPECT_TRUE(Parse({"--help"}, &line, &error));
    EXPECT_TRUE(line.help);
}

TEST(CommandLine, NamesWhatItRefused) {
    unsetenv(vu::kUnitsEnvironmentVariable);
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    const Case kCases[] = {
        {{"--driver"}, "--driver needs a value"},
        {{"--driver", "x.so", "--width", "5"}, "--width takes a whole number from 1 to 4, not '5'"},
        {{"--driver=x.so", "--clock=wall"}, "--clock takes rt, step or paced, not 'wall'"},
        {{"--driver", "x.so", "--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
        // An abbreviation is not an option: it would change meaning once a
        // new option shares its beginning.
        {{"--driver", "x.so", "--inp", "8"}, "unknown option '--inp' (see --help)"},
        {{"--driver", "x.so", "--inp=8"}, "unknown option '--inp=8' (see --help)"},
        {{"--driver", "x.so", "--no-unit=yes"}, "--no-unit takes no value"},
        {{"--driver", "x.so", "-q"}, "unknown option '-q' (see --help)"},
        {{"--driver", "x.so", "extra", "--no-unit"}, "unknown option 'extra' (see --help)"},
        {{"--seconds", "2"}, "--driver LIBRARY is required (see --help)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.error);
        CommandLine line;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &line, &error));
        // The full message must match, so a change to the wording fails here.
        EXPECT_EQ(error, c.error);
    }
    // A value may also follow the option after '=', and may begin with '-'.
    CommandLine line;
    std::string error;
    // "-1" after --buffer is taken as its value, not as an option. -h sets help alongside the
    // other options.
    ASSERT_TRUE(Parse({"--driver=x.so", "--inputs=8", "--buffer", "-1", "-h"}, &line, &error)) << error;
    EXPECT_EQ(line.session.driverPath, "x.so");
    EXPECT_EQ(line.session.bufferSize, -1);
    EXPECT_TRUE(line.help);
    ASSERT_TRUE(Parse({"--driver=x.so", "--inputs=8", "--buffer", "-1"}, &line, &error)) << error;
    EXPECT_EQ(line.session.units.units[0].inputs, 8);
    // unitGiven is set because --inputs described the unit.
    EXPECT_TRUE(line.unitGiven);
}

TEST(CommandLine, HelpIsWrittenFromTheOptionsItReads) {
    // The help text is laid out from the parser's own list: text from column
    // 19, on the next line after a long name, options that share a text on
    // one line.
    const std::string help = UsageText();
    // Each snippet begins with a newline, so it must appear at the start of a line. This checks
    // the indentation and the column where the text begins.
    for (const char* shown : {"\n  --driver LIBRARY the driver library by its file, loaded through its exports\n",
                              "\n  --min N --max N --pref N --gran N\n"
                              "                   buffer-size limits in frames (default 64 2048 256 32)\n",
                              "\n  --inlat N --outlat N\n                   the unit's latency terms",
                              "\n  --latency-request\n                   keep idle CPUs",
                              "\n  --hold-request NAME[@N]\n                   never answer the driver's request NAME",
                              "\n\nThe virtual unit:\n  --slot N         unit number 1..8"})
        EXPECT_NE(help.find(shown), std::string::npos) << shown;
}

TEST(Verdict, MachineStallsAreReportedButAreNoFault) {
    // A run that streamed: the report's verdict from its lost periods and its audio.
    auto streamed = [] {
        StreamReport r;
        r.startResult = ASE_OK;
        r.stopResult = ASE_OK;
        r.unitPeriods = 1000;
        r.loopback.loopChannels = 2;
        r.loopback.delayFound = true;
        return r;
    };
    // Each loss is added to the period list, to its skipped or late total, and to its per-cause
    // counter, indexed by the cause, so all of these agree.
    auto lose = [](StreamReport& r, LossCause cause, bool skipped) {
        r.losses.periods.push_back(LostPeriod{500, skipped, cause, 0});
        ++(skipped ? r.losses.skipped : r.losses.late);
        ++(skipped ? r.losses.skippedBy : r.losses.lateBy)[static_cast<size_t>(cause)];
    };
    struct Case {
        const char* name;
        std::function<void(StreamReport&)> make;
        bool passed, lostToMachine;
        const char* verdict;
    };
    const Case kCases[] = {
        {"clean", [](StreamReport&) {}, true, false, "PASSED\n"},
        {"skipped in a stall the probe saw", [&](StreamReport& r) { lose(r, LossCause::MachineStall, true); }, true,
         true, kLostToMachineText},
        {"late while the unit's clock was late", [&](StreamReport& r) { lose(r, LossCause::UnitClockLate, false); },
         true, true, kLostToMachineText},
        {"skipped while the machine ran freely", [&](StreamReport& r) { lose(r, LossCause::DriverWokeLate, true); },
         false, false, kFaultText},
        {"late in the host's callback", [&](StreamReport& r) { lose(r, LossCause::HostCallbackOverran, false); }, false,
         false, kFaultText},
        {"audio altered in a period processed on time", [](StreamReport& r) { r.loopback.mismatches = 1; }, false,
         false, kFaultText},
        {"stalls, and audio altered besides",
         [&](StreamReport& r) {
             lose(r, LossCause::MachineStall, true);
             r.loopback.mismatches = 3;
         },
         false, false, kFaultText},
        {"the driver stopped", [](StreamReport& r) { r.stalled = true; }, false, false,
         "the driver stopped processing periods"},
        {"the unit went away", [](StreamReport& r) { r.unitLost = true; }, false, false,
         "the unit went away during the run"},
        {"stalls, and the position a ring behind the unit after them",
         [&](StreamReport& r) {
             lose(r, LossCause::MachineStall, true);
             r.losses.positionBehind = 400;
         },
         false, false, "the driver's sample position fell a whole ring behind the unit"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        StreamReport r = streamed();
        c.make(r);
        EXPECT_EQ(r.Passed(), c.passed);
        EXPECT_EQ(r.LostToMachine(), c.lostToMachine);
        // The report is printed into a zeroed 8192-byte buffer. If it has no "result" line, substr
        // throws std::out_of_range and gtest counts the test as failed.
        std::string text(8192, '\0');
        std::FILE* out = fmemopen(text.data(), text.size(), "w");
        ASSERT_NE(out, nullptr);
        PrintReport(out, r);
        std::fclose(out);
        const std::string result = text.substr(text.find("result"));
        EXPECT_NE(result.find(c.verdict), std::string::npos) << result;
        // "FAILED" appears in the result exactly when the run did not pass.
        EXPECT_EQ(result.find("FAILED") == std::string::npos, c.passed) << result;
    }
}

}  // namespace
