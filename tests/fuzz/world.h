// The fuzzer's model of a host: a driver object as the host holds it, a world
// (one host thread with a virtual unit of its own), the run's options and the
// state its units share. The walk through a world and the run of a seed are in
// world.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asioapi/iasio.h"
#include "com.h"
#include "fuzz_support.h"
#include "hostile_kernel.h"
#include "virtual_unit/virtual_unit.h"
#include "win32.h"

namespace fz {

// {5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}: the driver's class id, which hosts
// read from the registry and also pass as the interface id.
inline const GUID kDriverClass = {0x5B3E0C71, 0x7A24, 0x4D19, {0x8E, 0x62, 0x0F, 0x4A, 0x9C, 0x2D, 0x7B, 0x35}};
inline const GUID kOtherIid = {0x6A1C2E55, 0x0B7D, 0x4C8E, {0x9F, 0x10, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};

struct Options {
    const char* library = MX_FUZZ_DRIVER_LIBRARY;
    uint64_t seed = 1;
    uint64_t seeds = 1;
    int worlds = 1;
    uint64_t steps = 2000;
    double seconds = 0;  // 0: no time limit
    int hangMs = 30000;
    int probeMs = 10000;
    int resetWaitMs = 10000;
    size_t ring = 40;
    bool strict = false;
    bool insane = true;  // units with nonsensical limits and widths too
    bool verbose = false;
    uint32_t reentries = ~0u;  // bit per Reentry kind the callbacks may do
    std::string reentryText;   // as given, for the replay line
};
extern Options g_options;

inline int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// --- the driver library --------------------------------------------------------
struct Library {
    void* handle = nullptr;
    HRESULT (*GetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*CanUnloadNow)() = nullptr;
};
extern Library g_lib;

extern HostileKernel g_kernel;

struct World;

// One driver object as the host holds it.
struct Obj {
    World* world = nullptr;
    int slot = 0;
    uint64_t serial = 0;
    IASIO* asio = nullptr;
    // Every call on the object from the walk holds this; callbacks only try it,
    // so the walk and a re-entrant call never act on the object at once and a
    // release from either side is seen by the other.
    std::recursive_mutex transport;
    int refs = 0;           // references the host holds (under transport)
    bool released = false;  // under transport
    std::atomic<bool> gone{false};

    bool present = false;
    bool honestCreate = false;  // no rule hit a request while it was created
    vu::UnitConfig unitAtCreate;
    int mainUnit = 0;
    std::atomic<bool> unitGone{false};
    bool resetWaited = false;

    // buffers (the array is only written while the driver has none)
    static constexpr int kMaxInfos = 40;
    ASIOBufferInfo infos[kMaxInfos] = {};
    std::atomic<int> infoCount{0};
    std::atomic<bool> buffers{false};
    std::atomic<int32_t> bufferSize{0};
    std::atomic<uint32_t> width{0};
    ASIOCallbacks callbacks = {};

    std::atomic<bool> callbacksAllowed{false};
    std::atomic<bool> switchAllowed{false};
    std::atomic<int> switchDepth{0};
    std::atomic<int> messageDepth{0};
    std::atomic<std::thread::id> switchThread{};
    std::atomic<std::thread::id> messageThread{};
    std::atomic<std::thread::id> startThread{};
    std::atomic<uint64_t> startEpoch{0};  // moves at every start's entry and exit
    std::atomic<int> startDepth{0};       // starts running (one may run inside another's bufferSwitch)
    std::atomic<bool> stopInsideStart{false};
    std::atomic<int32_t> startFrames{0};

    std::mutex posLock;
    uint64_t posEpoch = ~0ull;
    uint64_t lastPos = 0;
    uint64_t lastStamp = 0;

    std::atomic<bool> acceptReset{true};
    std::atomic<uint64_t> resetRequests{0};
    std::atomic<uint64_t> switches{0};
    std::atomic<uint64_t> messages{0};
    std::atomic<int> reentry{0};
    std::atomic<int> reentryLeft{0};
    std::atomic<int64_t> callbackOpMs{0};
    std::atomic<const char*> callbackOp{nullptr};
};

// A thread that runs one job at a time for a world: the query of a probe.
class Helper {
public:
    Helper() : m_thread([this] { Run(); }) {}
    ~Helper() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // Runs `job` there; false when it has not finished after `ms` (it still
    // runs, and Wait waits for it).
    bool RunFor(std::function<void()> job, int ms) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_job = std::move(job);
        m_done = false;
        m_changed.notify_all();
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || m_job; });
            if (m_job) {
                std::function<void()> job = std::move(m_job);
                m_job = nullptr;
                lock.unlock();
                job();
                lock.lock();
                m_done = true;
                m_changed.notify_all();
            } else if (m_quit) {
                return;
            }
        }
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::function<void()> m_job;
    bool m_done = false;
    bool m_quit = false;
    std::thread m_thread;
};

struct World {
    int index = 0;
    uint64_t seed = 0;
    Rng rng;
    vu::VirtualUnit unit;
    CallRing ring;
    int kernelWorld = 0;
    IClassFactory* factory = nullptr;
    std::vector<Obj*> objects;  // created and not yet known released (walk only)
    uint64_t step = 0;
    std::thread::id thread;
    std::atomic<int64_t> opMs{0};
    std::atomic<const char*> op{nullptr};
    std::unique_ptr<Helper> helper;
    uint64_t created = 0;
};

// Names what the world's host thread is doing, for the watchdog.
struct Op {
    World* w;
    Op(World* world, const char* name) : w(world) {
        w->op = name;
        w->opMs = NowMs();
    }
    ~Op() { w->opMs = 0; }
};

// The run's counts, for its summary line.
extern std::atomic<uint64_t> g_calls;
extern std::atomic<uint64_t> g_steps;
extern std::atomic<uint64_t> g_objects;
extern std::atomic<uint64_t> g_switches;
extern std::atomic<uint64_t> g_resets;
extern std::atomic<uint64_t> g_serial;       // the numbers of driver objects (o1, o2, ...) across worlds
extern std::atomic<uint64_t> g_currentSeed;  // the seed a finding names
extern std::mutex g_worldsLock;
extern std::vector<World*> g_worlds;  // of the current run, for the watchdog and sanitizer reports

// --- the run -----------------------------------------------------------------------
// Turns a call that does not return into a finding, until g_watchdogQuit.
void Watchdog();
extern std::atomic<bool> g_watchdogQuit;

// One run of all worlds for one seed.
// With `data`, one world whose choices are those bytes (a coverage-guided
// engine's input) instead of the seed's.
void RunSeed(uint64_t seed, int64_t deadlineMs, const uint8_t* data = nullptr, size_t size = 0);

}  // namespace fz
