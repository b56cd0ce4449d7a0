// The walk through a world and the run of a seed (world.h).
#include "world.h"

#include <algorithm>
#include <cinttypes>

#include "findings.h"
#include "host_callbacks.h"
#include "host_steps.h"
#include "kernel_steps.h"

namespace fz {

Options g_options;
Library g_lib;
// One hostile kernel serves every world of a run; RunSeed resets it and registers each world's
// unit with AddWorld, which gives the world number that the walk's thread and its steps use.
HostileKernel g_kernel;

// The walk threads of all worlds bump these counters at once, so they are atomic.
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_steps{0};
std::atomic<uint64_t> g_objects{0};
std::atomic<uint64_t> g_switches{0};
std::atomic<uint64_t> g_resets{0};
std::atomic<uint64_t> g_serial{0};
std::atomic<uint64_t> g_currentSeed{0};
// Guards g_worlds, which RunSeed fills and empties while the watchdog thread reads it.
std::mutex g_worldsLock;
std::vector<World*> g_worlds;  // of the current run, for the watchdog and sanitizer reports
std::atomic<bool> g_watchdogQuit{false};

namespace {

// Gives each of the four units random answers; unit 1 is present in 95% of worlds and primary in
// 90%, the others only 30% and 50%, so most worlds have a first unit to open. A refused
// configuration is reported against the fuzzer itself.
void ConfigureWorld(World* w) {
    vu::UnitSet units;
    for (int n = 1; n <= 4; ++n) {
        vu::UnitConfig& c = units.units[n - 1];
        RandomUnit(w->rng, &c, g_options.insane);
        c.present = n == 1 ? w->rng.Percent(95) : w->rng.Percent(30);
        c.primary = n == 1 ? w->rng.Percent(90) : w->rng.Percent(50);
    }
    if (!w->unit.Configure(units)) Finding(w, "fuzzer", "unit configuration refused");
}

// Runs on the world's own thread; SetThreadWorld comes first so every handle opened from here goes
// to this world's unit. Each step picks a random live object and rolls 0–99: below 4 creates,
// below 7 releases, below 15 creates buffers and starts, below 40 steps the unit, below 52 acts as
// the kernel, below 54 locks the server, and the rest make a host call. A roll of 20, for example,
// steps the unit.
void Walk(World* w, int64_t deadlineMs) {
    w->thread = std::this_thread::get_id();
    SetThreadWorld(w->kernelWorld, nullptr);
    void* f = nullptr;
    HRESULT hr = g_lib.GetClassObject(kDriverClass, IID_IClassFactory, &f);
    if (hr != S_OK || f == nullptr)
        Finding(w, kInvComIdentity, "DllGetClassObject answered 0x%08x", static_cast<unsigned>(hr));
    w->factory = static_cast<IClassFactory*>(f);
    for (w->step = 0; w->step < g_options.steps; ++w->step) {
        // A deadline of 0 means none; a data-driven Rng ends the walk once its bytes are spent.
        if ((deadlineMs > 0 && NowMs() > deadlineMs) || w->rng.Exhausted()) break;
        ++g_steps;
        // Forget objects a callback released.
        w->objects.erase(std::remove_if(w->objects.begin(), w->objects.end(),
                                        [](Obj* x) {
                                            std::lock_guard<std::recursive_mutex> lock(x->transport);
                                            return x->released;
                                        }),
                         w->objects.end());
        // The list is not empty here, so Below gets a nonzero bound.
        Obj* o = w->objects.empty() ? nullptr : w->objects[w->rng.Below(static_cast<uint32_t>(w->objects.size()))];
        // A running stream mostly gets periods.
        if (o != nullptr && o->switchAllowed.load() && w->rng.Percent(35)) {
            Op op(w, "step unit");
            StepUnit(w, o);
            continue;
        }
        const uint32_t kind = w->rng.Below(100);
        if (o == nullptr || kind < 4) {
            // With no object left, clearing the rules sometimes lets a new object be created
            // without earlier failures still pending.
            if (o == nullptr && w->rng.Percent(30)) g_kernel.ClearRules(w->kernelWorld);
            CreateObject(w);
            continue;
        }
        if (kind < 7 || (!o->present && w->rng.Percent(30))) {
            ReleaseObject(w, o);
            continue;
        }
        if (kind < 15) {
            // The common road: buffers for the channels at the preferred size, start.
            std::lock_guard<std::recursive_mutex> lock(o->transport);
            if (o->released) continue;
            Op op(w, "session");
            if (!o->buffers.load()) DoCreate(o, w->rng, "host", true);
            if (o->buffers.load() && !o->switchAllowed.load()) DoStart(o, "host");
            continue;
        }
        if (kind < 40) {
            Op op(w, "step unit");
            StepUnit(w, o);
            continue;
        }
        if (kind < 52) {
            Op op(w, "kernel");
            KernelStep(w, o);
            continue;
        }
        if (kind < 54) {
            Op op(w, "LockServer");
            w->factory->LockServer(TRUE);
            w->factory->LockServer(FALSE);
            continue;
        }
        std::lock_guard<std::recursive_mutex> lock(o->transport);
        if (o->released) continue;
        HostCall(w, o);
    }
    // The host goes away: every object released, the factory too.
    for (Obj* o : w->objects) ReleaseObject(w, o);
    w->objects.clear();
    w->factory->Release();
    w->factory = nullptr;
}

}  // namespace

// --- watchdog ---------------------------------------------------------------------
void Watchdog() {
    // Every 200 ms, reports each world whose host call began more than hangMs ago, and each object
    // in a slot whose call from a callback did; a start time of 0 means no call is running.
    while (!g_watchdogQuit.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int64_t now = NowMs();
        std::lock_guard<std::mutex> guard(g_worldsLock);
        for (World* w : g_worlds) {
            const int64_t since = w->opMs.load();
            if (since != 0 && now - since > g_options.hangMs) {
                const char* op = w->op.load();
                g_worldsLock.unlock();
                Finding(w, kInvHang, "the host's call %s has not returned after %d ms", op != nullptr ? op : "?",
                        g_options.hangMs);
            }
        }
        for (auto& slot : g_slots) {
            Obj* o = slot.load();
            if (o == nullptr) continue;
            const int64_t since = o->callbackOpMs.load();
            if (since != 0 && now - since > g_options.hangMs) {
                const char* op = o->callbackOp.load();
                g_worldsLock.unlock();
                Finding(o->world, kInvHang, "o%" PRIu64 ": %s called from a callback has not returned after %d ms",
                        o->serial, op != nullptr ? op : "?", g_options.hangMs);
            }
        }
    }
}

// Builds one world per configured count, or a single world driven by `data` when it is given, each
// seeded with Mix(seed, index). Then it runs one walk thread per world, joins them, and checks
// that the library can unload and that no unit handle remains open.
void RunSeed(uint64_t seed, int64_t deadlineMs, const uint8_t* data, size_t size) {
    g_currentSeed = seed;
    g_kernel.Reset();
    std::vector<std::unique_ptr<World>> worlds;
    for (int i = 0; i < (data != nullptr ? 1 : g_options.worlds); ++i) {
        auto w = std::make_unique<World>();
        w->index = i;
        w->seed = Mix(seed, static_cast<uint64_t>(i));
        w->rng = data != nullptr ? Rng(data, size) : Rng(w->seed);
        w->ring.Resize(g_options.ring);
        w->kernelWorld = g_kernel.AddWorld(&w->unit);
        w->helper = std::make_unique<Helper>();
        ConfigureWorld(w.get());
        worlds.push_back(std::move(w));
    }
    {
        std::lock_guard<std::mutex> guard(g_worldsLock);
        g_worlds.clear();
        for (auto& w : worlds) g_worlds.push_back(w.get());
    }
    std::vector<std::thread> threads;
    for (auto& w : worlds) threads.emplace_back(Walk, w.get(), deadlineMs);
    for (std::thread& t : threads) t.join();
    // Every object is released: the library may be unloaded, at the latest once
    // whatever the driver finishes on its own threads is done.
    const int64_t until = NowMs() + g_options.hangMs;
    // Polls every 5 ms for up to hangMs, since the driver's own threads may still hold the
    // library.
    while (g_lib.CanUnloadNow() != S_OK) {
        if (NowMs() > until) {
            Finding(worlds[0].get(), kInvUnload, "DllCanUnloadNow still answers S_FALSE %d ms after the last Release",
                    g_options.hangMs);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& w : worlds)
        if (g_kernel.OpenHandles(w->kernelWorld) != 0)
            Finding(w.get(), kInvUnload, "%zu unit handles still open after the last Release",
                    g_kernel.OpenHandles(w->kernelWorld));
    {
        // Emptied before `worlds` destroys the World objects, so the watchdog never reads a freed
        // world.
        std::lock_guard<std::mutex> guard(g_worldsLock);
        g_worlds.clear();
    }
    for (auto& slot : g_slots) slot = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_graveLock);
        g_grave.clear();
    }
    // Reset comes last, once every handle check is done.
    g_kernel.Reset();
}

}  // namespace fz
