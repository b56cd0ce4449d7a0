/*
 * Checks a loopback capture sample for sample against the host's test signal. FindSignalDelay
 * looks for a 64-frame window of HostSignal and tolerates a quarter of its samples differing.
 * FindLoopDelay places that window in a run of on-time periods. CheckLoopback then takes the delay
 * found on input 0 and compares every input frame whose own period, and whose carried output's
 * period, were both on time. Periods that are left out are counted by their reason, and only the
 * first mismatch is kept in detail.
 */
#include "loopback_check.h"

#include <algorithm>

#include "host_signal.h"

namespace session {

namespace {

constexpr uint64_t kWindow = 64;
// Near the capture's end, a window shortened down to this many frames is still accepted.
constexpr uint64_t kShortestWindow = 16;

}  // namespace

bool FindSignalDelay(const int32_t* samples, uint64_t frames, uint32_t channel, uint32_t width, uint64_t* delay,
                     uint64_t from) {
    if (samples == nullptr || frames < from + kShortestWindow) return false;
    int32_t window[kWindow];
    for (uint64_t i = 0; i < kWindow; ++i) window[i] = HostSignal(channel, from + i, width);
    for (uint64_t d = 0; from + d + kShortestWindow <= frames; ++d) {
        // With 40 frames left, 40 samples are compared and 10 misses are allowed.
        const uint64_t length = std::min(kWindow, frames - from - d);
        const uint64_t allowedMisses = length / 4;
        uint64_t misses = 0;
        // Counting stops once the misses pass the allowance, since this offset has already failed.
        for (uint64_t i = 0; i < length && misses <= allowedMisses; ++i)
            if (samples[from + d + i] != window[i]) ++misses;
        if (misses <= allowedMisses) {
            *delay = d;
            return true;
        }
    }
    return false;
}

bool FindLoopDelay(const std::vector<int32_t>& input, uint64_t frames, uint32_t width,
                   const std::vector<PeriodFate>* fates, uint32_t periodFrames, uint64_t* delay) {
    frames = std::min<uint64_t>(frames, input.size());
    // Without fates, the window starts at host frame 0 on channel 0.
    if (fates == nullptr || periodFrames == 0) return FindSignalDelay(input.data(), frames, 0, width, delay);
    // The first few runs of on-time periods long enough for a window.
    constexpr int kTries = 4;
    int tries = 0;
    for (size_t n = 0; n < fates->size() && tries < kTries;) {
        // end runs over the on-time periods starting at n; if period n itself is not on time, the
        // run is empty.
        size_t end = n;
        while (end < fates->size() && (*fates)[end] == PeriodFate::OnTime) ++end;
        // Only runs of 64 frames or more are tried, e.g. 3 on-time periods of 32 frames (96), and
        // at most kTries of them.
        if (static_cast<uint64_t>(end - n) * periodFrames >= kWindow) {
            ++tries;
            if (FindSignalDelay(input.data(), frames, 0, width, delay, static_cast<uint64_t>(n) * periodFrames))
                return true;
        }
        // Steps past the period that ended the run, which was not on time.
        n = end + 1;
    }
    return false;
}

LoopbackResult CheckLoopback(const std::vector<std::vector<int32_t>>& inputs, uint64_t frames, uint32_t outputs,
                             uint32_t width, const std::vector<PeriodFate>* fates, uint32_t periodFrames) {
    LoopbackResult r;
    const uint32_t channels = static_cast<uint32_t>(inputs.size());
    // Cutting frames to the shortest input keeps every inputs[c][t] read below in range.
    for (const auto& channel : inputs) frames = std::min<uint64_t>(frames, channel.size());
    r.loopChannels = std::min(channels, outputs);
    if (r.loopChannels == 0) return r;
    const bool masked = fates != nullptr && periodFrames > 0;
    r.delayFound = FindLoopDelay(inputs[0], frames, width, masked ? fates : nullptr, periodFrames, &r.delayFrames);
    if (!r.delayFound) return r;

    // Without fates, the whole capture is a single period, at least 1 frame long.
    const uint64_t period = masked ? periodFrames : std::max<uint64_t>(frames, 1);
    auto fate = [&](uint64_t frame) {
        if (!masked) return PeriodFate::OnTime;
        const uint64_t n = frame / period;
        return n < fates->size() ? (*fates)[n] : PeriodFate::Skipped;
    };
    auto note = [&r](uint32_t c, uint64_t t, int32_t expected, int32_t actual) {
        // Only the first mismatch is recorded; later ones are only counted.
        if (r.mismatches++ == 0) {
            r.mismatchChannel = c;
            r.mismatchFrame = t;
            r.expected = expected;
            r.actual = actual;
        }
    };
    // Period by period, frame by frame, so that the first mismatch reported is the earliest.
    for (uint64_t begin = 0; begin < frames; begin += period) {
        const uint64_t end = std::min(frames, begin + period);
        const PeriodFate own = fate(begin);
        if (own != PeriodFate::OnTime) {
            // The whole capture period is left out and counted under its own fate.
            ++(own == PeriodFate::Skipped ? r.leftOutSkipped : r.leftOutLate);
            continue;
        }
        bool carried = false;
        for (uint64_t t = begin; t < end; ++t) {
            // Frames before the delay carry no output yet, so every input must read 0 there.
            const bool looped = t >= r.delayFrames;
            // With periods of 32 and a delay of 40, capture frames 40..63 carry host period 0; if
            // that period was skipped, they are passed over and capture period 1 counts as
            // carried, while its frames 32..39 are still compared.
            if (looped && fate(t - r.delayFrames) != PeriodFate::OnTime) {
                carried = true;
                continue;
            }
            for (uint32_t c = 0; c < channels; ++c) {
                const bool carries = c < r.loopChannels && looped;
                const int32_t expected = carries ? HostSignal(c, t - r.delayFrames, width) : 0;
                const int32_t actual = inputs[c][t];
                ++r.comparedSamples;
                if (actual != expected) note(c, t, expected, actual);
            }
        }
        ++(carried ? r.leftOutCarried : r.comparedPeriods);
    }
    return r;
}

}  // namespace session
