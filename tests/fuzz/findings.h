// The invariants a host may rely on, each by the name a finding gives it
// (docs/fuzzing.md lists them), and what a violation does: the first one ends
// the run with the seed, the command that replays it and the latest calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "asioapi/iasio.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FZ_SANITIZED 1
#endif

namespace fz {

struct World;

// --- the invariants, by name ------------------------------------------------
inline constexpr const char* kInvValidCode = "valid-code";  // only the interface's error codes
inline constexpr const char* kInvSuccessOnlyFromFuture = "success-only-from-future";
inline constexpr const char* kInvInitBool = "init-answers-bool";
inline constexpr const char* kInvNoCallbackAfterRelease = "no-callback-after-release";
inline constexpr const char* kInvNoCallbackWithoutBuffers =
    "no-callback-without-buffers";  // before createBuffers, after disposeBuffers
inline constexpr const char* kInvNoSwitchAfterStop = "no-bufferSwitch-after-stop";  // stop, failed start, dispose
inline constexpr const char* kInvSwitchIndex = "bufferSwitch-index-0-or-1";
inline constexpr const char* kInvNoOverlap = "no-bufferSwitch-overlapping-asioMessage";
inline constexpr const char* kInvNoSwitchOverlap = "no-overlapping-bufferSwitch";
inline constexpr const char* kInvPositionMonotonic = "sample-position-never-backwards";
inline constexpr const char* kInvStampMonotonic = "time-stamp-never-backwards";
inline constexpr const char* kInvPositionAhead = "position-never-ahead-of-unit";
inline constexpr const char* kInvUnitIdleAfterStop = "unit-idle-after-stop";
inline constexpr const char* kInvChannelName = "channel-name-terminated-in-32";
inline constexpr const char* kInvChannelWritten = "channel-name-written";  // --strict only
inline constexpr const char* kInvChannelRange = "channel-info-only-for-channels-that-exist";
inline constexpr const char* kInvChannelFields = "channel-info-fields-valid";
inline constexpr const char* kInvSampleType = "sample-type-matches-unit-width";
inline constexpr const char* kInvChannelsMatch = "channel-counts-match-unit";
inline constexpr const char* kInvDriverName = "driver-name-terminated-in-32";
inline constexpr const char* kInvErrorMessage = "error-message-terminated-in-124";
inline constexpr const char* kInvBufferSizeSane = "buffer-size-answer-sane";  // --strict only: also when the unit lies
inline constexpr const char* kInvBufferSizeUnit = "buffer-size-matches-unit";
inline constexpr const char* kInvLatencySane = "latencies-consistent";
inline constexpr const char* kInvRateSane = "rate-positive-and-finite";
inline constexpr const char* kInvRateUnit = "rate-supported-by-unit";
inline constexpr const char* kInvClockSources = "clock-sources-within-capacity";
inline constexpr const char* kInvBuffersValid = "created-buffers-valid-and-disjoint";
inline constexpr const char* kInvDoubleCreate = "no-second-createBuffers";
inline constexpr const char* kInvVanished = "vanished-unit-never-reported-working";
inline constexpr const char* kInvResetAfterRemoval = "reset-request-after-removal";
inline constexpr const char* kInvComIdentity = "com-identity";
inline constexpr const char* kInvComRefCount = "com-reference-count";
inline constexpr const char* kInvQueryBlocked = "query-never-waits-behind-bufferSwitch";
inline constexpr const char* kInvUnload = "unloadable-after-last-release";
inline constexpr const char* kInvHang = "no-hang";

// Invariants named with --skip are counted instead of ending the run, so that
// a long run can look past a fault that is known and not yet fixed.
extern std::vector<std::string> g_skip;
extern std::map<std::string, uint64_t> g_skipped;

bool Skipped(const char* invariant);

// Reports a violated invariant and ends the process, unless it is skipped.
void Finding(World* world, const char* invariant, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Every answer is one of the interface's codes; ASE_SUCCESS only from future.
void CheckCode(World* w, const char* call, ASIOError e);

#ifdef FZ_SANITIZED
// Run when a sanitizer report ends the process: what a finding prints.
void OnSanitizerDeath();
#endif

}  // namespace fz
