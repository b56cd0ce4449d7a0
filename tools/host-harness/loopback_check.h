// Checks what came back through a loopback against the test signal the host
// wrote: finds the delay, then compares every sample.
//
// Input channel c carries output channel c (channels without an output of the
// same number must stay silent). Before the delay an input is silent; from the
// delay on, capture frame t must hold the host's signal of frame t - delay.
//
// Only periods processed on time are compared: a frame is left out when the
// period that captured it was skipped or called late, or when the output it
// carries was written in such a period (the unit then played whatever the ring
// held). How many periods were left out, and why, is part of the result.
#pragma once

#include <cstdint>
#include <vector>

namespace session {

// What became of a period of the host timeline (frames P*n .. P*(n+1)-1).
enum class PeriodFate : uint8_t { Skipped, Late, OnTime };

struct LoopbackResult {
    uint32_t loopChannels = 0;  // inputs that carry an output
    bool delayFound = false;
    uint64_t delayFrames = 0;  // host frames from writing a sample to reading it back
    uint64_t comparedSamples = 0;
    uint64_t mismatches = 0;
    // The first mismatch, in capture frames (and host frames written, when it
    // lies after the delay).
    uint32_t mismatchChannel = 0;
    uint64_t mismatchFrame = 0;
    int32_t expected = 0;
    int32_t actual = 0;
    // Capture periods compared, and those left out: skipped, called late, or
    // carrying the output of a skipped or late period.
    uint64_t comparedPeriods = 0;
    uint64_t leftOutSkipped = 0;
    uint64_t leftOutLate = 0;
    uint64_t leftOutCarried = 0;
    uint64_t LeftOut() const { return leftOutSkipped + leftOutLate + leftOutCarried; }

    // Nothing to compare counts as intact; a loopback whose delay cannot be
    // found does not.
    bool Checked() const { return loopChannels > 0; }
    bool Intact() const { return !Checked() || (delayFound && mismatches == 0); }
};

// `inputs[c][t]` is the sample of input channel c at capture frame t (the
// first `frames` of each are used); `outputs` is the number of output channels
// the host wrote the signal to, with samples of `width` bytes. `fates[n]` says
// what became of host period n of `periodFrames` frames (periods beyond the
// list count as skipped); without a list every frame counts as on time.
LoopbackResult CheckLoopback(const std::vector<std::vector<int32_t>>& inputs, uint64_t frames, uint32_t outputs,
                             uint32_t width, const std::vector<PeriodFate>* fates = nullptr, uint32_t periodFrames = 0);

// The delay of the signal of `channel` in `samples`: the first offset at which
// a window of the signal beginning at host frame `from` matches (three
// quarters of its samples suffice, so a corrupted sample does not hide the
// delay). False when no offset matches.
bool FindSignalDelay(const int32_t* samples, uint64_t frames, uint32_t channel, uint32_t width, uint64_t* delay,
                     uint64_t from = 0);

// The loop's delay on input 0, from a window of the signal written in periods
// processed on time (`fates` as for CheckLoopback; null: from frame 0): the
// first periods of a run may have been skipped.
bool FindLoopDelay(const std::vector<int32_t>& input, uint64_t frames, uint32_t width,
                   const std::vector<PeriodFate>* fates, uint32_t periodFrames, uint64_t* delay);

}  // namespace session
