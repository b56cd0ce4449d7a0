// What a violated invariant does (findings.h).
#include "findings.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "world.h"

namespace fz {

// Holds the names given with --skip, and, for each skipped name, how many findings it has
// absorbed.
std::vector<std::string> g_skip;
std::map<std::string, uint64_t> g_skipped;

namespace {

// Serialises findings from concurrent worlds, so reports do not interleave; the lock is still held
// when the process ends, so only one report is printed in full.
std::mutex g_findingLock;

void PrintReplay(FILE* out) {
    std::string skip;
    // Joins the skipped names with commas behind a single --skip: {"a", "b"} gives " --skip a,b",
    // and an empty list adds nothing.
    for (const std::string& s : g_skip) skip += (skip.empty() ? " --skip " : ",") + s;
    if (!g_options.reentryText.empty()) skip += " --reentry " + g_options.reentryText;
    // --sane-units is printed when the run was not insane, so the replayed run sets up its units
    // the same way.
    std::fprintf(out, "  replay: %s --library %s --seed %" PRIu64 " --worlds %d --steps %" PRIu64 "%s%s%s\n",
                 "fuzz_asio", g_options.library, g_currentSeed.load(), g_options.worlds, g_options.steps,
                 g_options.strict ? " --strict" : "", g_options.insane ? "" : " --sane-units", skip.c_str());
}

// With a world given, dumps only that world's call ring; with nullptr, dumps every world. Either
// way it runs under the worlds lock.
void DumpWorlds(FILE* out, const World* first) {
    std::lock_guard<std::mutex> guard(g_worldsLock);
    for (World* w : g_worlds) {
        if (first != nullptr && w != first) continue;
        std::fprintf(out, "  latest calls of world %d (step %" PRIu64 "):\n", w->index, w->step);
        w->ring.Dump(out);
    }
}

}  // namespace

bool Skipped(const char* invariant) {
    // A hang can never be skipped, whatever --skip names.
    if (std::strcmp(invariant, kInvHang) == 0) return false;
    for (const std::string& s : g_skip)
        if (s == invariant) return true;
    return false;
}

void Finding(World* world, const char* invariant, const char* format, ...) {
    std::lock_guard<std::mutex> guard(g_findingLock);
    char detail[512];
    va_list args;
    va_start(args, format);
    // The detail is formatted first, truncated to 511 characters, because both the skipped path
    // and the fatal path print it.
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    if (Skipped(invariant)) {
        // The first skipped finding of each invariant is printed, and later ones only when
        // verbose; every one is still counted and recorded in the world's ring.
        if (g_skipped[invariant]++ == 0 || g_options.verbose)
            std::fprintf(stderr, "fuzz_asio: skipped finding %s (seed %" PRIu64 "): %s\n", invariant,
                         g_currentSeed.load(), detail);
        if (world != nullptr) world->ring.Add("FINDING %s (skipped): %s", invariant, detail);
        return;
    }
    std::fprintf(stderr, "\nFUZZ FINDING: invariant %s\n  seed %" PRIu64 ", world %d, step %" PRIu64 "\n  %s\n",
                 invariant, g_currentSeed.load(), world != nullptr ? world->index : -1,
                 world != nullptr ? world->step : 0, detail);
    PrintReplay(stderr);
    DumpWorlds(stderr, world);
    std::fflush(stderr);
#ifdef MX_FUZZ_LIBFUZZER
    std::abort();  // the engine keeps the input that crashes
#else
    // _Exit ends the process at once, without running atexit handlers or static destructors, while
    // the finding lock is still held.
    std::_Exit(1);
#endif
}

#ifdef FZ_SANITIZED
void OnSanitizerDeath() {
    std::fprintf(stderr, "\nFUZZ FINDING: sanitizer report above, seed %" PRIu64 "\n", g_currentSeed.load());
    PrintReplay(stderr);
    DumpWorlds(stderr, nullptr);
    std::fflush(stderr);
}
#endif

void CheckCode(World* w, const char* call, ASIOError e) {
    // Accepted codes return quietly. ASE_SUCCESS gets its own invariant because only future may
    // answer it, and any other value counts as an invalid code.
    switch (e) {
        case ASE_OK:
        case ASE_NotPresent:
        case ASE_HWMalfunction:
        case ASE_InvalidParameter:
        case ASE_InvalidMode:
        case ASE_SPNotAdvancing:
        case ASE_NoClock:
        case ASE_NoMemory: return;
        case ASE_SUCCESS: Finding(w, kInvSuccessOnlyFromFuture, "%s answered ASE_SUCCESS", call); return;
        default: Finding(w, kInvValidCode, "%s answered %d", call, static_cast<int>(e));
    }
}

}  // namespace fz
