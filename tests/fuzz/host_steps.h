// The host's steps: the calls a host makes on a driver object, with valid and
// invalid arguments, each with the checks of what the host may rely on. The
// walk draws one of them by weight (HostCall); the callbacks use the same
// calls for their re-entrant ones.
#pragma once

#include <cstdint>

#include "asioapi/iasio.h"
#include "fuzz_support.h"
#include "world.h"

namespace fz {

// Reads the position and checks it against the last one and against the unit.
void CheckPosition(Obj* o, const char* where);

// Queries a host may make at any moment; `pick` chooses one. Safe from any
// thread while the object lives.
void RandomQuery(Obj* o, uint64_t pick, const char* where);

// --- transport steps, from the walk (locked) or from a callback (tried) ------------
ASIOError DoStop(Obj* o, const char* who);
ASIOError DoStart(Obj* o, const char* who);
ASIOError DoDispose(Obj* o, const char* who);
ASIOError DoSetRate(Obj* o, double rate, const char* who);
// Releases every reference the host holds; the last Release must answer 0.
void DoFinalRelease(Obj* o, const char* who);
// createBuffers for `count` entries; the driver's own buffer record only while
// it holds none, a scratch record otherwise.
ASIOError DoCreate(Obj* o, Rng& rng, const char* who, bool plain = false);

// --- COM: a new driver object for the world (at most two at a time), and its release
void CreateObject(World* w);
void ReleaseObject(World* w, Obj* o);

// One call of the IASIO surface on `o`, chosen at random, with its checks.
void HostCall(World* w, Obj* o);

}  // namespace fz
