// The kernel driver's steps, the hostile side of a world: requests that fail or
// lie, mappings and releases never completed, ring header scribbles, surprise
// removal and re-plugging, status messages, a unit ending its stream, new
// answers for a unit; and the periods the unit completes.
#pragma once

#include "fuzz_support.h"
#include "virtual_unit/virtual_unit.h"
#include "world.h"

namespace fz {

// A unit's answers: channel counts, widths, buffer limits, rates and settings,
// with nonsensical ones too when `insane`.
void RandomUnit(Rng& rng, vu::UnitConfig* c, bool insane);

// Periods at the unit, then a moment for the streaming thread.
void StepUnit(World* w, Obj* o);

// One act of the kernel driver's hostility, chosen by weight.
void KernelStep(World* w, Obj* o);

}  // namespace fz
