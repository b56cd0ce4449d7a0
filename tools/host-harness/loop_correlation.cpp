/*
 * Finds a loopback's delay when the returned signal is scaled, noisy or inverted, using normalised
 * cross-correlation. A 2048-frame window of HostSignal starting at host frame `from` is compared
 * with the capture at every delay from 0 up to the last that fits. The delay with the largest
 * absolute correlation wins, and the sign of that correlation gives the polarity.
 */
#include "loop_correlation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host_signal.h"

namespace session {

namespace {
constexpr uint64_t kWindow = 2048;
}

CorrelatedDelay CorrelateSignal(const int32_t* samples, uint64_t frames, uint32_t channel, uint32_t width,
                                uint64_t from, uint64_t maxDelay, double threshold) {
    CorrelatedDelay best;
    // A whole window of capture must follow `from`; otherwise the result stays not found.
    if (samples == nullptr || frames < from + kWindow) return best;
    std::vector<double> signal(kWindow);
    double signalEnergy = 0;
    for (uint64_t i = 0; i < kWindow; ++i) {
        signal[i] = static_cast<double>(HostSignal(channel, from + i, width));
        signalEnergy += signal[i] * signal[i];
    }
    if (!(signalEnergy > 0)) return best;
    // Keeps the window at the last delay inside the capture: with frames 10000 and from 0, d goes
    // up to at most 7952.
    const uint64_t lastDelay = std::min(maxDelay, frames - from - kWindow);
    // The capture's energy over the window, slid along with the delay.
    double energy = 0;
    double bestAbs = 0;
    for (uint64_t d = 0; d <= lastDelay; ++d) {
        if (d % 1024 == 0) {
            // Summed afresh now and then, so that rounding cannot pile up.
            energy = 0;
            for (uint64_t i = 0; i < kWindow; ++i) {
                const double x = samples[from + d + i];
                energy += x * x;
            }
        } else {
            // Slides the energy on by one frame, taking off the sample that left the window and
            // adding the one that entered.
            const double out = samples[from + d - 1];
            const double in = samples[from + d + kWindow - 1];
            energy += in * in - out * out;
        }
        // A silent stretch has no defined correlation and is passed over.
        if (!(energy > 0)) continue;
        const int32_t* x = samples + from + d;
        double sum = 0;
        for (uint64_t i = 0; i < kWindow; ++i) sum += static_cast<double>(x[i]) * signal[i];
        // Dividing by both energies puts corr in -1..1 whatever the loop's gain.
        const double corr = sum / std::sqrt(energy * signalEnergy);
        if (std::fabs(corr) > bestAbs) {
            bestAbs = std::fabs(corr);
            best.delay = d;
            best.inverted = corr < 0;
        }
    }
    // Rounding in the slid energy can push the ratio just past 1.
    best.strength = bestAbs > 1 ? 1 : bestAbs;
    best.found = bestAbs >= threshold;
    return best;
}

}  // namespace session
