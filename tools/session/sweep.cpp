/*
 * Plans the buffer-size sweep from the driver's facts and reduces the steps it ran to the two
 * smallest usable sizes; SweepSizes runs before the sweep, JudgeSweep after it on the steps
 * gathered.
 */
#include "sweep.h"

#include <algorithm>

namespace session {

std::vector<int32_t> SweepSizes(const DriverFacts& f) {
    std::vector<int32_t> sizes;
    if (f.bufferSizeResult != ASE_OK) return sizes;
    const auto add = [&](int64_t size) {
        if (size > 0 && size <= INT32_MAX && OffersBufferSize(f, static_cast<ASIOLong>(size)))
            sizes.push_back(static_cast<int32_t>(size));
    };
    add(f.maxSize);
    // Powers of two from 2^30 down, kept strictly between the bounds, which are added on their
    // own; e.g. min 64, max 2048 tries 1024, 512, 256, 128.
    for (int64_t p = int64_t{1} << 30; p >= 1; p >>= 1)
        if (p < f.maxSize && p > f.minSize) add(p);
    add(f.minSize);
    std::sort(sizes.begin(), sizes.end(), [](int32_t a, int32_t b) { return a > b; });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

SweepVerdict JudgeSweep(const std::vector<SweepStep>& steps) {
    SweepVerdict v;
    for (const SweepStep& s : steps) {
        if (!s.ran) continue;
        // A zero field means none found yet, so the first qualifying step sets it.
        if (!s.fault && (v.smallestNoFault == 0 || s.size < v.smallestNoFault)) v.smallestNoFault = s.size;
        if (!s.fault && s.lost == 0 && (v.smallestClean == 0 || s.size < v.smallestClean)) v.smallestClean = s.size;
    }
    return v;
}

}  // namespace session
