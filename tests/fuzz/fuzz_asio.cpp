// fuzz_asio: a hostile host and a hostile kernel driver around the ASIO driver.
//
// The driver library is loaded through its exports as a host loads it. Each
// "world" is one host thread with a virtual unit of its own behind the hostile
// kernel model (hostile_kernel.h). A world walks a seeded random sequence of
// steps: every IASIO method with valid and invalid arguments, COM calls, driver
// objects created and released at random moments, periods completed at the
// unit, failing and lying requests, ring header scribbles, surprise removals,
// status messages, and re-entrant calls from inside bufferSwitch and asioMessage
// (on the streaming thread). Every answer is checked against what a host may
// rely on; each check has a name (the kInv... constants of findings.h). The
// first violation, a sanitizer report or a hang stops the run and prints the
// seed, the command that replays it and the latest calls of the world.
//
// The checks hold under any interleaving of the driver's streaming thread with
// the host: nothing here asserts on timing. Waits are bounded only to turn a
// hang into a finding (watchdog, probe and reset waits, all generous).
//
// The units, along the fuzzer's sections: findings.h (the invariants by name and
// what a violation does), world.h (the host's model of a driver object and a
// world, the walk and the run of a seed), host_steps.h (the host's calls, drawn
// from a table by weight), host_callbacks.h (the callbacks and their re-entrant
// calls), kernel_steps.h (the kernel driver's hostility, behind the model of
// hostile_kernel.h), and this one: the options and the entry points.
#include <dlfcn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "findings.h"
#include "host_callbacks.h"
#include "world.h"
#include "win32.h"
#include "win32_linux.h"

#ifdef FZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace fz {
namespace {

int SilentMessageBox(void*, HWND, const char*, const char*, UINT) { return IDOK; }

[[maybe_unused]] void Usage() {
    std::fprintf(stderr,
                 "usage: fuzz_asio [--library PATH] [--seed N] [--seeds N] [--worlds N] [--steps N]\n"
                 "                 [--seconds S] [--hang-ms MS] [--probe-ms MS] [--reset-wait-ms MS]\n"
                 "                 [--ring N] [--strict] [--sane-units] [--skip INV,INV...] [--verbose] [--trace]\n"
                 "                 [--reentry queries,probe,stop,start,dispose,release,setRate,create]\n"
                 "Runs seeds N .. N+seeds-1 (each with `worlds` host threads of `steps` steps),\n"
                 "until `seconds` have passed when given. A finding prints its invariant, the\n"
                 "seed, the command that replays it and the latest calls, and exits 1.\n");
}

[[maybe_unused]] bool ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&](const char** value) {
            if (i + 1 >= argc) return false;
            *value = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (arg == "--library" && next(&v))
            g_options.library = v;
        else if (arg == "--seed" && next(&v))
            g_options.seed = std::strtoull(v, nullptr, 0);
        else if (arg == "--seeds" && next(&v))
            g_options.seeds = std::strtoull(v, nullptr, 0);
        else if (arg == "--worlds" && next(&v))
            g_options.worlds = std::atoi(v);
        else if (arg == "--steps" && next(&v))
            g_options.steps = std::strtoull(v, nullptr, 0);
        else if (arg == "--seconds" && next(&v))
            g_options.seconds = std::atof(v);
        else if (arg == "--hang-ms" && next(&v))
            g_options.hangMs = std::atoi(v);
        else if (arg == "--probe-ms" && next(&v))
            g_options.probeMs = std::atoi(v);
        else if (arg == "--reset-wait-ms" && next(&v))
            g_options.resetWaitMs = std::atoi(v);
        else if (arg == "--ring" && next(&v))
            g_options.ring = static_cast<size_t>(std::atoi(v));
        else if (arg == "--strict")
            g_options.strict = true;
        else if (arg == "--sane-units")
            g_options.insane = false;
        else if (arg == "--verbose")
            g_options.verbose = true;
        else if (arg == "--trace")
            g_trace = true;
        else if (arg == "--reentry" && next(&v)) {
            g_options.reentries = 0;
            g_options.reentryText = v;
            const std::string list = std::string(",") + v + ",";
            for (int k = 1; k < kReCount; ++k)
                if (list.find(std::string(",") + kReentryNames[k] + ",") != std::string::npos)
                    g_options.reentries |= 1u << k;
        } else if (arg == "--skip" && next(&v)) {
            std::string list = v;
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                if (comma > at) g_skip.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else
            return false;
    }
    return g_options.worlds >= 1 && g_options.worlds <= HostileKernel::kMaxWorlds && g_options.seeds >= 1;
}

// What every run needs once: the hostile kernel behind the device port, the
// library, the watchdog. False when the library does not load.
bool Setup() {
#ifdef FZ_SANITIZED
    __sanitizer_set_death_callback(OnSanitizerDeath);
#endif
    MxSetMessageBoxResponder(SilentMessageBox, nullptr);
    // The device port is shared with the library on this platform: the hostile
    // kernel goes behind it before the library opens anything.
    DevPort_Install(&g_kernel);
    g_lib.handle = dlopen(g_options.library, RTLD_NOW | RTLD_LOCAL);
    if (g_lib.handle == nullptr) {
        std::fprintf(stderr, "fuzz_asio: cannot load %s: %s\n", g_options.library, dlerror());
        return false;
    }
    g_lib.GetClassObject = reinterpret_cast<decltype(g_lib.GetClassObject)>(dlsym(g_lib.handle, "DllGetClassObject"));
    g_lib.CanUnloadNow = reinterpret_cast<decltype(g_lib.CanUnloadNow)>(dlsym(g_lib.handle, "DllCanUnloadNow"));
    if (g_lib.GetClassObject == nullptr || g_lib.CanUnloadNow == nullptr) {
        std::fprintf(stderr, "fuzz_asio: %s lacks the exports\n", g_options.library);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace fz

#ifdef MX_FUZZ_LIBFUZZER
// The coverage-guided entry: one world, its choices taken from the input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace fz;
    g_options.steps = 300;
    g_options.hangMs = 20000;
    if (!Setup()) std::abort();
    static std::thread watchdog(Watchdog);
    watchdog.detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fz::RunSeed(0, 0, data, size);
    return 0;
}
#else
int main(int argc, char** argv) {
    using namespace fz;
    if (!ParseOptions(argc, argv)) {
        Usage();
        return 2;
    }
    if (!Setup()) return 2;
    std::thread watchdog(Watchdog);
    const int64_t start = NowMs();
    const int64_t deadline = g_options.seconds > 0 ? start + static_cast<int64_t>(g_options.seconds * 1000) : 0;
    uint64_t seeds = 0;
    for (uint64_t s = 0; s < g_options.seeds; ++s) {
        if (deadline > 0 && NowMs() > deadline) break;
        const uint64_t seed = g_options.seed + s;
        // A sanitizer report ends the process: the last of these lines names the seed.
        std::fprintf(stderr, "fuzz_asio: seed %" PRIu64 "\n", seed);
        RunSeed(seed, deadline);
        ++seeds;
    }
    g_watchdogQuit = true;
    watchdog.join();
    std::printf("fuzz_asio: %" PRIu64 " seeds from %" PRIu64 ", %d world(s), %" PRIu64 " steps, %" PRIu64
                " driver calls, %" PRIu64 " driver objects, %" PRIu64 " bufferSwitch, %" PRIu64
                " reset requests, %.1f s, %zu invariant(s) skipped, no other finding\n",
                seeds, g_options.seed, g_options.worlds, g_steps.load(), g_calls.load(), g_objects.load(),
                g_switches.load(), g_resets.load(), (NowMs() - start) / 1000.0, g_skipped.size());
    for (const auto& [invariant, count] : g_skipped)
        std::printf("fuzz_asio: skipped %s %" PRIu64 " times\n", invariant.c_str(), count);
    DevPort_Install(nullptr);
    return 0;
}
#endif
