// The unit's settings record as the settings program reads it: the first unit
// that answers, through this process's device port (the kernel driver on
// Windows, or the unit this program describes).
#pragma once

#include <cstdio>

#include "device/records.h"

namespace session {

// The record of the first of units 1..4 that answers; false when none does or
// the answer says it is not valid.
bool ReadUnitSettings(DRV_SETTINGS_BUFFER* settings, int* unit);
void PrintUnitSettings(std::FILE* out, bool read, const DRV_SETTINGS_BUFFER& settings, int unit);

}  // namespace session
