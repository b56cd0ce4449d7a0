// The delay of the test signal through a loopback that changes the samples:
// a cable from an analog output to an analog input brings the signal back
// scaled, with noise and perhaps inverted, never sample for sample. The delay
// is where the capture correlates best with the signal the host wrote.
#pragma once

#include <cstdint>

namespace session {

struct CorrelatedDelay {
    bool found = false;
    uint64_t delay = 0;     // host frames from writing a sample to reading it back
    double strength = 0;    // the normalised correlation there, 0..1
    bool inverted = false;  // the signal came back with its polarity turned
};

// Looks for output `channel`'s test signal (samples of `width` bytes) in
// `samples` (capture frames 0..frames-1): a window of the signal written from
// host frame `from` on, at every delay up to `maxDelay`. Found when the best
// normalised correlation reaches `threshold`.
CorrelatedDelay CorrelateSignal(const int32_t* samples, uint64_t frames, uint32_t channel, uint32_t width,
                                uint64_t from, uint64_t maxDelay, double threshold = 0.5);

}  // namespace session
