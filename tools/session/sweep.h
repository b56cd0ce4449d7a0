// The buffer-size sweep's plan and verdict: which sizes to try, and from what
// each size's run gave, the smallest sizes a musician can use.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_facts.h"

namespace session {

// The sizes to try, largest first: the maximum, every power of two the driver
// offers in between, and the minimum (each offered size once). Empty when the
// driver's answer offers none.
std::vector<int32_t> SweepSizes(const DriverFacts& facts);

// What one size's run gave.
struct SweepStep {
    int32_t size = 0;
    bool ran = false;    // it streamed (a refused size did not)
    bool fault = false;  // periods lost the machine does not explain, or audio altered
    uint64_t lost = 0;   // periods lost, for any reason
};

struct SweepVerdict {
    int32_t smallestNoFault = 0;  // smallest size that ran with no period lost the machine does not explain; 0: none
    int32_t smallestClean = 0;    // smallest size that ran with no period lost at all; 0: none
};

SweepVerdict JudgeSweep(const std::vector<SweepStep>& steps);

}  // namespace session
