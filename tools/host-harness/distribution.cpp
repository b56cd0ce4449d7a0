/*
 * Sorts the values and reads order statistics from them by index, with the mean summed in double.
 */
#include "distribution.h"

#include <algorithm>

namespace session {

Distribution Summarise(std::vector<int64_t> values) {
    Distribution d;
    if (values.empty()) return d;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    d.count = n;
    d.min = values.front();
    d.max = values.back();
    // For an even count the lower middle is taken: 4 values give index 1.
    d.median = values[(n - 1) / 2];
    // Nearest rank: ceil(q n), counted from 1.
    const auto nearestRank = [&](size_t perThousand) {
        // For 200 values and 990 per thousand, the rank is 198 and values[197] is returned.
        const size_t rank = (perThousand * n + 999) / 1000;
        return values[(rank == 0 ? 1 : rank) - 1];
    };
    d.p99 = nearestRank(990);
    d.p999 = nearestRank(999);
    double sum = 0;
    for (int64_t v : values) sum += static_cast<double>(v);
    d.mean = sum / static_cast<double>(n);
    return d;
}

}  // namespace session
