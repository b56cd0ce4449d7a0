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
// rely on; each check has a name (the kInv... constants below). The first
// violation, a sanitizer report or a hang stops the run and prints the seed, the
// command that replays it and the latest calls of the world.
//
// The checks hold under any interleaving of the driver's streaming thread with
// the host: nothing here asserts on timing. Waits are bounded only to turn a
// hang into a finding (watchdog, probe and reset waits, all generous).
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "asio/iasio.h"
#include "com.h"
#include "device/ioctl.h"
#include "device/records.h"
#include "fuzz_support.h"
#include "hostile_kernel.h"
#include "virtual_unit/virtual_unit.h"
#include "win32.h"
#include "win32_linux.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define FZ_SANITIZED 1
#endif

namespace fz {
namespace {

// --- the invariants, by name ------------------------------------------------
constexpr const char* kInvValidCode = "valid-code";                      // only the interface's error codes
constexpr const char* kInvSuccessOnlyFromFuture = "success-only-from-future";
constexpr const char* kInvInitBool = "init-answers-bool";
constexpr const char* kInvNoCallbackAfterRelease = "no-callback-after-release";
constexpr const char* kInvNoCallbackWithoutBuffers = "no-callback-without-buffers";  // before createBuffers, after disposeBuffers
constexpr const char* kInvNoSwitchAfterStop = "no-bufferSwitch-after-stop";  // stop, failed start, dispose
constexpr const char* kInvSwitchIndex = "bufferSwitch-index-0-or-1";
constexpr const char* kInvNoOverlap = "no-bufferSwitch-overlapping-asioMessage";
constexpr const char* kInvNoSwitchOverlap = "no-overlapping-bufferSwitch";
constexpr const char* kInvPositionMonotonic = "sample-position-never-backwards";
constexpr const char* kInvStampMonotonic = "time-stamp-never-backwards";
constexpr const char* kInvPositionAhead = "position-never-ahead-of-unit";
constexpr const char* kInvUnitIdleAfterStop = "unit-idle-after-stop";
constexpr const char* kInvChannelName = "channel-name-terminated-in-32";
constexpr const char* kInvChannelWritten = "channel-name-written";  // --strict only
constexpr const char* kInvChannelRange = "channel-info-only-for-channels-that-exist";
constexpr const char* kInvChannelFields = "channel-info-fields-valid";
constexpr const char* kInvSampleType = "sample-type-matches-unit-width";
constexpr const char* kInvChannelsMatch = "channel-counts-match-unit";
constexpr const char* kInvDriverName = "driver-name-terminated-in-32";
constexpr const char* kInvErrorMessage = "error-message-terminated-in-124";
constexpr const char* kInvBufferSizeSane = "buffer-size-answer-sane";  // --strict only: also when the unit lies
constexpr const char* kInvBufferSizeUnit = "buffer-size-matches-unit";
constexpr const char* kInvLatencySane = "latencies-consistent";
constexpr const char* kInvRateSane = "rate-positive-and-finite";
constexpr const char* kInvRateUnit = "rate-supported-by-unit";
constexpr const char* kInvClockSources = "clock-sources-within-capacity";
constexpr const char* kInvBuffersValid = "created-buffers-valid-and-disjoint";
constexpr const char* kInvDoubleCreate = "no-second-createBuffers";
constexpr const char* kInvVanished = "vanished-unit-never-reported-working";
constexpr const char* kInvResetAfterRemoval = "reset-request-after-removal";
constexpr const char* kInvComIdentity = "com-identity";
constexpr const char* kInvComRefCount = "com-reference-count";
constexpr const char* kInvQueryBlocked = "query-never-waits-behind-bufferSwitch";
constexpr const char* kInvUnload = "unloadable-after-last-release";
constexpr const char* kInvHang = "no-hang";

// {5B3E0C71-7A24-4D19-8E62-0F4A9C2D7B35}: the driver's class id, which hosts
// read from the registry and also pass as the interface id.
const GUID kDriverClass = {0x5B3E0C71, 0x7A24, 0x4D19, {0x8E, 0x62, 0x0F, 0x4A, 0x9C, 0x2D, 0x7B, 0x35}};
const GUID kOtherIid = {0x6A1C2E55, 0x0B7D, 0x4C8E, {0x9F, 0x10, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};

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
Options g_options;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* CodeName(ASIOError e) {
    switch (e) {
        case ASE_OK: return "OK";
        case ASE_SUCCESS: return "SUCCESS";
        case ASE_NotPresent: return "NotPresent";
        case ASE_HWMalfunction: return "HWMalfunction";
        case ASE_InvalidParameter: return "InvalidParameter";
        case ASE_InvalidMode: return "InvalidMode";
        case ASE_SPNotAdvancing: return "SPNotAdvancing";
        case ASE_NoClock: return "NoClock";
        case ASE_NoMemory: return "NoMemory";
        default: return "?";
    }
}

// --- the driver library --------------------------------------------------------
struct Library {
    void* handle = nullptr;
    HRESULT (*GetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*CanUnloadNow)() = nullptr;
};
Library g_lib;

HostileKernel g_kernel;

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

std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_steps{0};
std::atomic<uint64_t> g_objects{0};
std::atomic<uint64_t> g_switches{0};
std::atomic<uint64_t> g_resets{0};
std::atomic<uint64_t> g_serial{0};
std::atomic<uint64_t> g_currentSeed{0};
std::mutex g_worldsLock;
std::vector<World*> g_worlds;  // of the current run, for the watchdog and sanitizer reports

// --- findings ---------------------------------------------------------------------
std::mutex g_findingLock;
// Invariants named with --skip are counted instead of ending the run, so that
// a long run can look past a fault that is known and not yet fixed.
std::vector<std::string> g_skip;
std::map<std::string, uint64_t> g_skipped;

void PrintReplay(FILE* out) {
    std::string skip;
    for (const std::string& s : g_skip) skip += (skip.empty() ? " --skip " : ",") + s;
    if (!g_options.reentryText.empty()) skip += " --reentry " + g_options.reentryText;
    std::fprintf(out, "  replay: %s --library %s --seed %" PRIu64 " --worlds %d --steps %" PRIu64 "%s%s%s\n",
                 "fuzz_asio", g_options.library, g_currentSeed.load(), g_options.worlds, g_options.steps,
                 g_options.strict ? " --strict" : "", g_options.insane ? "" : " --sane-units", skip.c_str());
}

void DumpWorlds(FILE* out, const World* first) {
    std::lock_guard<std::mutex> guard(g_worldsLock);
    for (World* w : g_worlds) {
        if (first != nullptr && w != first) continue;
        std::fprintf(out, "  latest calls of world %d (step %" PRIu64 "):\n", w->index, w->step);
        w->ring.Dump(out);
    }
}


bool Skipped(const char* invariant) {
    if (std::strcmp(invariant, kInvHang) == 0) return false;
    for (const std::string& s : g_skip)
        if (s == invariant) return true;
    return false;
}

// Reports a violated invariant and ends the process, unless it is skipped.
void Finding(World* world, const char* invariant, const char* format, ...) __attribute__((format(printf, 3, 4)));

void Finding(World* world, const char* invariant, const char* format, ...) {
    std::lock_guard<std::mutex> guard(g_findingLock);
    char detail[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    if (Skipped(invariant)) {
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
    switch (e) {
        case ASE_OK:
        case ASE_NotPresent:
        case ASE_HWMalfunction:
        case ASE_InvalidParameter:
        case ASE_InvalidMode:
        case ASE_SPNotAdvancing:
        case ASE_NoClock:
        case ASE_NoMemory:
            return;
        case ASE_SUCCESS:
            Finding(w, kInvSuccessOnlyFromFuture, "%s answered ASE_SUCCESS", call);
            return;
        default:
            Finding(w, kInvValidCode, "%s answered %d", call, static_cast<int>(e));
    }
}

// --- the host's callbacks -------------------------------------------------------
constexpr int kSlots = 64;
std::atomic<Obj*> g_slots[kSlots];
std::atomic<uint32_t> g_nextSlot{0};

enum Reentry : int {
    kReNone = 0,
    kReQueries,
    kReProbe,
    kReStop,
    kReStart,
    kReDispose,
    kReRelease,
    kReSetRate,
    kReCreate,
    kReCount
};
const char* const kReentryNames[] = {"none",    "queries", "probe",   "stop",  "start",
                                     "dispose", "release", "setRate", "create"};

void OnBufferSwitch(int slot, ASIOLong index, ASIOBool direct);
ASIOLong OnAsioMessage(int slot, ASIOLong selector, ASIOLong value, void* message, double* opt);
void OnRateChanged(int slot, ASIOSampleRate rate);
ASIOTime* OnTimeInfo(int slot, ASIOTime* params, ASIOLong index, ASIOBool direct);

template <size_t N>
void BufferSwitchN(ASIOLong index, ASIOBool direct) {
    OnBufferSwitch(N, index, direct);
}
template <size_t N>
ASIOLong AsioMessageN(ASIOLong selector, ASIOLong value, void* message, double* opt) {
    return OnAsioMessage(N, selector, value, message, opt);
}
template <size_t N>
void RateChangedN(ASIOSampleRate rate) {
    OnRateChanged(N, rate);
}
template <size_t N>
ASIOTime* TimeInfoN(ASIOTime* params, ASIOLong index, ASIOBool direct) {
    return OnTimeInfo(N, params, index, direct);
}

struct SlotCallbacks {
    void (*bufferSwitch)(ASIOLong, ASIOBool);
    void (*rateChanged)(ASIOSampleRate);
    ASIOLong (*message)(ASIOLong, ASIOLong, void*, double*);
    ASIOTime* (*timeInfo)(ASIOTime*, ASIOLong, ASIOBool);
};
template <size_t... I>
constexpr std::array<SlotCallbacks, sizeof...(I)> MakeSlotCallbacks(std::index_sequence<I...>) {
    return {SlotCallbacks{&BufferSwitchN<I>, &RateChangedN<I>, &AsioMessageN<I>, &TimeInfoN<I>}...};
}
constexpr std::array<SlotCallbacks, kSlots> kSlotCallbacks = MakeSlotCallbacks(std::make_index_sequence<kSlots>());

// Objects whose slot was taken again; kept a while so that a late callback
// still finds its record.
std::mutex g_graveLock;
std::deque<std::unique_ptr<Obj>> g_grave;

// --- checks shared by the walk and the callbacks -------------------------------------

// Reads the position and checks it against the last one and against the unit.
void CheckPosition(Obj* o, const char* where) {
    World* w = o->world;
    std::lock_guard<std::mutex> guard(o->posLock);
    const uint64_t epoch = o->startEpoch.load();
    const bool starting = o->startDepth.load() != 0;
    ASIOSamples pos{0xDEADBEEF, 0xDEADBEEF};
    ASIOTimeStamp stamp{0xDEADBEEF, 0xDEADBEEF};
    const ASIOError e = o->asio->getSamplePosition(&pos, &stamp);
    ++g_calls;
    CheckCode(w, "getSamplePosition", e);
    const HostileKernel::ObjectView view = g_kernel.View(o);
    if (e != ASE_OK || starting || o->startDepth.load() != 0 || o->startEpoch.load() != epoch) return;
    const uint64_t p = (uint64_t{pos.hi} << 32) | pos.lo;
    const uint64_t t = (uint64_t{stamp.hi} << 32) | stamp.lo;
    if (o->posEpoch == epoch) {
        if (p < o->lastPos)
            Finding(w, kInvPositionMonotonic, "o%" PRIu64 " %s: position %" PRIu64 " after %" PRIu64, o->serial, where,
                    p, o->lastPos);
        if (t < o->lastStamp)
            Finding(w, kInvStampMonotonic, "o%" PRIu64 " %s: time stamp %" PRIu64 " after %" PRIu64, o->serial, where,
                    t, o->lastStamp);
    }
    o->posEpoch = epoch;
    o->lastPos = p;
    o->lastStamp = t;
    const int32_t frames = o->startFrames.load();
    if (epoch > 0 && view.known && view.honestStream && frames > 0) {
        const uint64_t limit = (view.periods + 1) * static_cast<uint64_t>(frames);
        if (p > limit)
            Finding(w, kInvPositionAhead,
                    "o%" PRIu64 " %s: position %" PRIu64 " but the unit completed %" PRIu64
                    " periods of %d frames since the start (at most %" PRIu64 ")",
                    o->serial, where, p, view.periods, frames, limit);
    }
}

bool ValidSampleType(ASIOSampleType type) {
    static const ASIOSampleType kTypes[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 16, 17, 18, 19, 20, 24, 25, 26, 27, 32, 33, 40};
    for (ASIOSampleType t : kTypes)
        if (t == type) return true;
    return false;
}

uint32_t WidthOfType(ASIOSampleType type) {
    switch (type) {
        case ASIOSTInt16LSB:
        case ASIOSTInt16MSB: return 2;
        case ASIOSTInt24LSB:
        case ASIOSTInt24MSB: return 3;
        case ASIOSTFloat64LSB:
        case ASIOSTFloat64MSB: return 8;
        case ASIOSTDSDInt8LSB1:
        case ASIOSTDSDInt8MSB1:
        case ASIOSTDSDInt8NER8: return 1;
        default: return 4;
    }
}

bool SaneLimits(const vu::UnitConfig& c) {
    const BUFFER_SIZES_REQ& b = c.bufferSizes;
    return b.nMinimum > 0 && b.nMinimum <= b.nPreferred && b.nPreferred <= b.nMaximum && b.nMaximum <= 16384 &&
           (b.nGranularity > 0 || b.nGranularity == -1) && c.inputLatency >= 0 && c.outputLatency >= 0;
}

// The values a host names channels and rates with, valid and not.
const double kRates[] = {44100.0, 48000.0,  88200.0,  96000.0,   176400.0, 192000.0, 44100.05,
                         44100.2, 44099.95, 0.0,      -44100.0,  1e-300,   8000.0,   22050.0,
                         384000,  2147483648.0, 4294967296.0, 1e12, NAN, INFINITY, -INFINITY};

// Queries a host may make at any moment; `pick` chooses one. Safe from any
// thread while the object lives.
void RandomQuery(Obj* o, uint64_t pick, const char* where) {
    World* w = o->world;
    IASIO* a = o->asio;
    ++g_calls;
    switch (pick % 13) {
        case 0: CheckPosition(o, where); break;
        case 1: {
            ASIOLong in = -7, out = -7;
            const ASIOError e = a->getChannels(&in, &out);
            CheckCode(w, "getChannels", e);
            break;
        }
        case 2: {
            ASIOChannelInfo info{};
            info.channel = static_cast<ASIOLong>(pick / 13 % 4);
            info.isInput = static_cast<ASIOBool>(pick / 64 % 2);
            std::memset(info.name, 0, sizeof info.name);
            const ASIOError e = a->getChannelInfo(&info);
            CheckCode(w, "getChannelInfo", e);
            if (e == ASE_OK && std::memchr(info.name, 0, sizeof info.name) == nullptr)
                Finding(w, kInvChannelName, "o%" PRIu64 " %s: getChannelInfo name not terminated", o->serial, where);
            break;
        }
        case 3: {
            ASIOLong mn, mx, pr, gr;
            CheckCode(w, "getBufferSize", a->getBufferSize(&mn, &mx, &pr, &gr));
            break;
        }
        case 4: {
            ASIOLong in, out;
            CheckCode(w, "getLatencies", a->getLatencies(&in, &out));
            break;
        }
        case 5: {
            ASIOSampleRate rate = -1;
            const ASIOError e = a->getSampleRate(&rate);
            CheckCode(w, "getSampleRate", e);
            if (e == ASE_OK && !(std::isfinite(rate) && rate >= 1.0))
                Finding(w, kInvRateSane, "o%" PRIu64 " %s: getSampleRate answered %g", o->serial, where, rate);
            break;
        }
        case 6: CheckCode(w, "canSampleRate", a->canSampleRate(kRates[pick / 13 % 6])); break;
        case 7: {
            ASIOClockSource clocks[2];
            ASIOLong n = 2;
            CheckCode(w, "getClockSources", a->getClockSources(clocks, &n));
            break;
        }
        case 8: CheckCode(w, "setClockSource", a->setClockSource(0)); break;
        case 9: {
            const ASIOError e = a->future(static_cast<ASIOLong>(pick / 13 % 20), nullptr);
            if (e != ASE_SUCCESS) CheckCode(w, "future", e);
            break;
        }
        case 10: CheckCode(w, "outputReady", a->outputReady()); break;
        case 11: {
            char name[64];
            std::memset(name, 0x55, sizeof name);
            a->getDriverName(name);
            if (std::memchr(name, 0, 32) == nullptr)
                Finding(w, kInvDriverName, "o%" PRIu64 " getDriverName not terminated", o->serial);
            break;
        }
        default: {
            const ASIOBool b = a->init(nullptr);
            if (b != ASIOFalse && b != ASIOTrue) Finding(w, kInvInitBool, "init answered %d", static_cast<int>(b));
            break;
        }
    }
}

// --- transport steps, from the walk (locked) or from a callback (tried) ------------

// Whether the unit the object lives on is streaming for it.
void CheckUnitIdle(Obj* o, const char* after) {
    const HostileKernel::ObjectView view = g_kernel.View(o);
    if (view.known && view.streaming && !view.stopFaulted && !view.endClaimed)
        Finding(o->world, kInvUnitIdleAfterStop, "o%" PRIu64 ": unit %d still streams after %s returned", o->serial,
                view.unit, after);
}

ASIOError DoStop(Obj* o, const char* who) {
    const ASIOError e = o->asio->stop();
    ++g_calls;
    CheckCode(o->world, "stop", e);
    o->world->ring.Add("%s o%" PRIu64 " stop() -> %s", who, o->serial, CodeName(e));
    if (e == ASE_OK) {
        o->switchAllowed = false;
        if (o->startDepth.load() != 0 && o->startThread.load() == std::this_thread::get_id())
            o->stopInsideStart = true;
        else
            CheckUnitIdle(o, "stop");
    }
    return e;
}

ASIOError DoStart(Obj* o, const char* who) {
    const bool was = o->switchAllowed.load();
    o->stopInsideStart = false;
    o->startThread = std::this_thread::get_id();
    ++o->startDepth;
    ++o->startEpoch;
    o->switchAllowed = true;
    const ASIOError e = o->asio->start();
    ++g_calls;
    // The position counts periods of this size from here; after a failed start
    // (which may or may not have reset it) it is not compared with the unit.
    o->startFrames = e == ASE_OK ? o->bufferSize.load() : 0;
    ++o->startEpoch;
    --o->startDepth;
    o->startThread = std::thread::id();
    CheckCode(o->world, "start", e);
    o->world->ring.Add("%s o%" PRIu64 " start() -> %s", who, o->serial, CodeName(e));
    if (e == ASE_OK && o->unitGone)
        Finding(o->world, kInvVanished, "o%" PRIu64 ": start answered ASE_OK after unit %d was removed", o->serial,
                o->mainUnit);
    if (o->stopInsideStart) {
        o->switchAllowed = false;
        CheckUnitIdle(o, "a stop inside start");
    } else if (e != ASE_OK) {
        o->switchAllowed = was && g_kernel.View(o).streaming;
    }
    return e;
}

ASIOError DoDispose(Obj* o, const char* who) {
    const ASIOError e = o->asio->disposeBuffers();
    ++g_calls;
    CheckCode(o->world, "disposeBuffers", e);
    o->world->ring.Add("%s o%" PRIu64 " disposeBuffers() -> %s", who, o->serial, CodeName(e));
    if (e == ASE_OK) {
        o->switchAllowed = false;
        o->callbacksAllowed = false;
        o->buffers = false;
        if (o->startDepth.load() != 0 && o->startThread.load() == std::this_thread::get_id())
            o->stopInsideStart = true;
        else
            CheckUnitIdle(o, "disposeBuffers");
    }
    return e;
}

ASIOError DoSetRate(Obj* o, double rate, const char* who) {
    const ASIOError e = o->asio->setSampleRate(rate);
    ++g_calls;
    CheckCode(o->world, "setSampleRate", e);
    o->world->ring.Add("%s o%" PRIu64 " setSampleRate(%g) -> %s", who, o->serial, rate, CodeName(e));
    if (e == ASE_OK && !(std::isfinite(rate) && rate >= 1.0))
        Finding(o->world, kInvRateSane, "o%" PRIu64 ": setSampleRate(%g) answered ASE_OK", o->serial, rate);
    if (e == ASE_OK && o->unitGone)
        Finding(o->world, kInvVanished, "o%" PRIu64 ": setSampleRate answered ASE_OK after unit %d was removed",
                o->serial, o->mainUnit);
    return e;
}

// Releases every reference the host holds; the last Release must answer 0.
void DoFinalRelease(Obj* o, const char* who) {
    ULONG left = 0;
    const int refs = o->refs;
    for (int i = 0; i < refs; ++i) {
        left = o->asio->Release();
        ++g_calls;
        if (i + 1 < refs && left == 0)
            Finding(o->world, kInvComRefCount, "o%" PRIu64 ": Release answered 0 with %d references left", o->serial,
                    refs - i - 1);
    }
    o->world->ring.Add("%s o%" PRIu64 " Release() x%d -> %lu", who, o->serial, refs, static_cast<unsigned long>(left));
    if (left != 0)
        Finding(o->world, kInvComRefCount, "o%" PRIu64 ": the last Release answered %lu", o->serial,
                static_cast<unsigned long>(left));
    o->refs = 0;
    o->released = true;
    o->callbacksAllowed = false;
    o->switchAllowed = false;
    o->gone = true;
}

// createBuffers for `count` entries; the driver's own buffer record only while
// it holds none, a scratch record otherwise.
ASIOError DoCreate(Obj* o, Rng& rng, const char* who, bool plain = false) {
    World* w = o->world;
    ASIOLong ins = 0, outs = 0;
    if (o->asio->getChannels(&ins, &outs) != ASE_OK) ins = outs = 0;
    ++g_calls;
    ASIOBufferInfo scratch[Obj::kMaxInfos];
    const bool haveBuffers = o->buffers.load();
    ASIOBufferInfo* infos = haveBuffers ? scratch : o->infos;
    int count = static_cast<int>(rng.Below(static_cast<uint32_t>(std::min<ASIOLong>(ins + outs, 8)) + 2));
    if (rng.Percent(5)) count = 0;
    if (plain) count = static_cast<int>(std::max<ASIOLong>(0, std::min<ASIOLong>(ins, 8)) + std::max<ASIOLong>(0, std::min<ASIOLong>(outs, 8)));
    count = std::min(count, Obj::kMaxInfos);
    for (int i = 0; i < count; ++i) {
        infos[i].isInput = rng.Percent(50) ? ASIOTrue : ASIOFalse;
        if (rng.Percent(3)) infos[i].isInput = 7;
        const ASIOLong total = infos[i].isInput ? ins : outs;
        infos[i].channelNum = total > 0 ? static_cast<ASIOLong>(rng.Below(static_cast<uint32_t>(total))) : 0;
        if (plain) {
            const ASIOLong inputs = std::max<ASIOLong>(0, std::min<ASIOLong>(ins, 8));
            infos[i].isInput = i < inputs ? ASIOTrue : ASIOFalse;
            infos[i].channelNum = i < inputs ? i : i - inputs;
        } else if (rng.Percent(4)) {
            static const ASIOLong kOdd[] = {-1, INT_MIN, 511, 512, INT_MAX, 2, 3};
            infos[i].channelNum = rng.Pick(kOdd);
        }
        infos[i].buffers[0] = infos[i].buffers[1] = reinterpret_cast<void*>(0x1);
    }
    ASIOLong numChannels = count;
    if (!plain && rng.Percent(2)) numChannels = -static_cast<ASIOLong>(rng.Below(3) + 1);
    ASIOLong mn = 0, mx = 0, pr = 0, gr = 0;
    o->asio->getBufferSize(&mn, &mx, &pr, &gr);
    ++g_calls;
    ASIOLong size = pr;
    switch (plain ? 11 : rng.Below(12)) {
        case 0: size = mn; break;
        case 1: size = mx; break;
        case 2: {
            // The unit's answers may be anything: no overflow on the host's side.
            const int64_t n = int64_t{mn} + (gr > 0 ? int64_t{gr} * rng.Below(4) : 0);
            size = static_cast<ASIOLong>(std::min<int64_t>(n, INT_MAX));
            break;
        }
        case 3: {
            static const ASIOLong kSizes[] = {0, -1, 1, 17, 100, 4096, 16384, 16385, 20000, INT_MAX, INT_MIN, 64, 256};
            size = rng.Pick(kSizes);
            break;
        }
        default: break;
    }
    ASIOCallbacks* cb = &o->callbacks;
    if (!haveBuffers) {
        const SlotCallbacks& s = kSlotCallbacks[o->slot];
        o->callbacks.bufferSwitch = s.bufferSwitch;
        o->callbacks.sampleRateDidChange = rng.Percent(50) ? s.rateChanged : nullptr;
        o->callbacks.asioMessage = plain || rng.Percent(90) ? s.message : nullptr;
        o->callbacks.bufferSwitchTimeInfo = rng.Percent(50) ? s.timeInfo : nullptr;
        o->callbacksAllowed = true;
        o->infoCount = count;
    }
    const ASIOError e = o->asio->createBuffers(infos, numChannels, size, cb);
    ++g_calls;
    CheckCode(w, "createBuffers", e);
    w->ring.Add("%s o%" PRIu64 " createBuffers(n=%d, size=%d, asioMessage=%s) -> %s", who, o->serial,
                static_cast<int>(numChannels), static_cast<int>(size), cb->asioMessage ? "yes" : "null",
                CodeName(e));
    if (haveBuffers) {
        if (e == ASE_OK) Finding(w, kInvDoubleCreate, "o%" PRIu64 ": createBuffers answered ASE_OK twice", o->serial);
        return e;
    }
    if (e != ASE_OK) {
        o->callbacksAllowed = false;
        return e;
    }
    if (o->unitGone)
        Finding(w, kInvVanished, "o%" PRIu64 ": createBuffers answered ASE_OK after unit %d was removed", o->serial,
                o->mainUnit);
    // Width of the samples, as a host learns it.
    uint32_t width = 0;
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ins > 0 ? ASIOTrue : ASIOFalse;
    if (ins + outs > 0 && o->asio->getChannelInfo(&info) == ASE_OK && ValidSampleType(info.type))
        width = WidthOfType(info.type);
    ++g_calls;
    // Every entry that names a channel gets two distinct halves; the halves of
    // different channels do not overlap; other entries get none.
    struct Region {
        uintptr_t begin, end;
        bool input;
        ASIOLong channel;
    };
    std::vector<Region> regions;
    const uint64_t half = size > 0 && width > 0 ? static_cast<uint64_t>(size) * width : 0;
    for (int i = 0; i < count; ++i) {
        const ASIOBufferInfo& b = infos[i];
        const ASIOLong total = b.isInput ? ins : outs;
        const bool exists = b.channelNum >= 0 && b.channelNum < total;
        if (!exists) {
            if (b.buffers[0] != nullptr || b.buffers[1] != nullptr)
                Finding(w, kInvBuffersValid, "o%" PRIu64 ": entry %d (channel %d) that names no channel got buffers",
                        o->serial, i, static_cast<int>(b.channelNum));
            continue;
        }
        if (b.buffers[0] == nullptr || b.buffers[1] == nullptr || b.buffers[0] == b.buffers[1])
            Finding(w, kInvBuffersValid, "o%" PRIu64 ": entry %d got halves %p %p", o->serial, i, b.buffers[0],
                    b.buffers[1]);
        for (int h = 0; h < 2 && half > 0; ++h) {
            const uintptr_t begin = reinterpret_cast<uintptr_t>(b.buffers[h]);
            regions.push_back({begin, begin + half, b.isInput != 0, b.channelNum});
        }
    }
    std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.begin < b.begin; });
    for (size_t i = 1; i < regions.size(); ++i) {
        const Region& a = regions[i - 1];
        const Region& b = regions[i];
        const bool same = a.begin == b.begin && a.input == b.input && a.channel == b.channel;
        if (!same && b.begin < a.end)
            Finding(w, kInvBuffersValid, "o%" PRIu64 ": halves of %s %d and %s %d overlap", o->serial,
                    a.input ? "input" : "output", static_cast<int>(a.channel), b.input ? "input" : "output",
                    static_cast<int>(b.channel));
    }
    o->width = width;
    o->bufferSize = size;
    o->buffers = true;
    return e;
}

// --- callbacks ---------------------------------------------------------------------

// What a callback does besides its own work, if the walk armed it.
void Reenter(Obj* o, bool inSwitch) {
    if (o->reentryLeft.load() <= 0) return;
    if (o->reentryLeft.fetch_sub(1) <= 0) return;
    const int what = o->reentry.load();
    const uint64_t r = Mix(o->serial, o->switches.load() * 31 + o->messages.load());
    World* w = o->world;
    if (what == kReQueries) {
        for (int i = 0; i < 4; ++i) RandomQuery(o, Mix(r, i), "callback");
        return;
    }
    if (what == kReProbe) {
        // A skipped blocked query would still be waiting: no more probes then.
        if (!inSwitch || Skipped(kInvQueryBlocked)) return;
        // A host's other thread asks something while bufferSwitch runs; it must
        // get its answer without waiting for bufferSwitch to return.
        const uint64_t pick = r;
        w->ring.Add("cb o%" PRIu64 " probe query %" PRIu64 " from another thread", o->serial, pick % 13);
        const bool finished = w->helper->RunFor(
            [o, pick, w] {
                SetThreadWorld(w->kernelWorld, o);
                RandomQuery(o, pick % 12 == 0 ? 1 : pick, "probe");
            },
            g_options.probeMs);
        if (!finished)
            Finding(w, kInvQueryBlocked, "o%" PRIu64 ": query %" PRIu64 " from another thread did not return within %d ms"
                    " while bufferSwitch ran", o->serial, pick % 13, g_options.probeMs);
        return;
    }
    std::unique_lock<std::recursive_mutex> lock(o->transport, std::try_to_lock);
    if (!lock.owns_lock() || o->released) return;
    o->callbackOpMs = NowMs();
    o->callbackOp = kReentryNames[what];
    switch (what) {
        case kReStop: DoStop(o, "cb"); break;
        case kReStart: DoStart(o, "cb"); break;
        case kReDispose: DoDispose(o, "cb"); break;
        case kReRelease:
            // A host may release the driver from its callback thread, but not
            // inside a call it is still making on this thread.
            if (std::this_thread::get_id() != w->thread) DoFinalRelease(o, "cb");
            break;
        case kReSetRate: {
            static const double kSome[] = {44100.0, 48000.0, 96000.0, 0.0};
            DoSetRate(o, kSome[r % 4], "cb");
            break;
        }
        case kReCreate: {
            if (o->buffers.load()) {
                Rng rng(r);
                DoCreate(o, rng, "cb");
            }
            break;
        }
        default: break;
    }
    o->callbackOpMs = 0;
}

Obj* SlotObject(int slot) { return g_slots[slot].load(); }

// Checks made on entry of every callback.
void EnterCallback(Obj* o, const char* name) {
    World* w = o->world;
    SetThreadWorld(w->kernelWorld, o);
    if (o->gone) Finding(w, kInvNoCallbackAfterRelease, "o%" PRIu64 ": %s after the last Release returned", o->serial, name);
    if (!o->callbacksAllowed)
        Finding(w, kInvNoCallbackWithoutBuffers, "o%" PRIu64 ": %s while the host holds no buffers", o->serial, name);
}

void OnBufferSwitch(int slot, ASIOLong index, ASIOBool direct) {
    Obj* o = SlotObject(slot);
    if (o == nullptr) return;
    World* w = o->world;
    EnterCallback(o, "bufferSwitch");
    (void)direct;
    const std::thread::id me = std::this_thread::get_id();
    if (!o->switchAllowed)
        Finding(w, kInvNoSwitchAfterStop, "o%" PRIu64 ": bufferSwitch(%d) after stop, a failed start or disposeBuffers",
                o->serial, static_cast<int>(index));
    if (index != 0 && index != 1) Finding(w, kInvSwitchIndex, "o%" PRIu64 ": bufferSwitch(%d)", o->serial, static_cast<int>(index));
    if (o->messageDepth.load() > 0 && o->messageThread.load() != me)
        Finding(w, kInvNoOverlap, "o%" PRIu64 ": bufferSwitch while asioMessage runs on another thread", o->serial);
    if (o->switchDepth.load() > 0 && o->switchThread.load() != me)
        Finding(w, kInvNoSwitchOverlap, "o%" PRIu64 ": bufferSwitch while another runs on another thread", o->serial);
    ++o->switchDepth;
    o->switchThread = me;
    ++o->switches;
    ++g_switches;
    // The host's work: read every input half, fill every output half.
    const int32_t frames = o->bufferSize.load();
    const uint32_t width = o->width.load();
    if (frames > 0 && frames <= 16384 && width > 0 && width <= 8) {
        const size_t bytes = static_cast<size_t>(frames) * width;
        const int count = o->infoCount.load();
        volatile uint8_t sink = 0;
        for (int i = 0; i < count; ++i) {
            uint8_t* half = static_cast<uint8_t*>(o->infos[i].buffers[index & 1]);
            if (half == nullptr) continue;
            if (o->infos[i].isInput)
                sink = sink + half[0] + half[bytes - 1];
            else
                std::memset(half, static_cast<int>(o->switches.load() & 0x7F), bytes);
        }
    }
    CheckPosition(o, "bufferSwitch");
    Reenter(o, true);
    --o->switchDepth;
}

ASIOLong OnAsioMessage(int slot, ASIOLong selector, ASIOLong value, void* message, double* opt) {
    (void)message, (void)opt;
    Obj* o = SlotObject(slot);
    if (o == nullptr) return 0;
    World* w = o->world;
    EnterCallback(o, "asioMessage");
    const std::thread::id me = std::this_thread::get_id();
    if (o->switchDepth.load() > 0 && o->switchThread.load() != me)
        Finding(w, kInvNoOverlap, "o%" PRIu64 ": asioMessage(%d) while bufferSwitch runs on another thread", o->serial,
                static_cast<int>(selector));
    ++o->messageDepth;
    o->messageThread = me;
    ++o->messages;
    ASIOLong answer = 0;
    if (selector == kAsioSelectorSupported) {
        answer = value == kAsioResetRequest ? (o->acceptReset ? 1 : 0) : (value == kAsioEngineVersion ? 1 : 0);
    } else if (selector == kAsioResetRequest) {
        ++o->resetRequests;
        ++g_resets;
        w->ring.Add("cb o%" PRIu64 " asioMessage(kAsioResetRequest)", o->serial);
        answer = 1;
        Reenter(o, false);
    } else if (selector == kAsioEngineVersion) {
        answer = 2;
    }
    --o->messageDepth;
    return answer;
}

void OnRateChanged(int slot, ASIOSampleRate rate) {
    Obj* o = SlotObject(slot);
    if (o == nullptr) return;
    EnterCallback(o, "sampleRateDidChange");
    if (!(std::isfinite(rate) && rate >= 1.0))
        Finding(o->world, kInvRateSane, "o%" PRIu64 ": sampleRateDidChange(%g)", o->serial, rate);
}

ASIOTime* OnTimeInfo(int slot, ASIOTime* params, ASIOLong index, ASIOBool direct) {
    OnBufferSwitch(slot, index, direct);
    return params;
}

// --- the walk ---------------------------------------------------------------------

void RandomUnit(Rng& rng, vu::UnitConfig* c, bool insane) {
    *c = vu::UnitConfig();
    c->clock = vu::ClockMode::Stepped;
    c->takeOutputs = false;
    c->captureFrames = 64;
    c->source = vu::InputSource::Silence;
    static const uint8_t kCounts[] = {0, 1, 2, 2, 2, 2, 4, 8};
    c->inputs = rng.Pick(kCounts);
    c->outputs = rng.Pick(kCounts);
    static const uint32_t kWidths[] = {2, 3, 3, 4, 4, 1};
    c->sampleBytes = rng.Pick(kWidths);
    static const BUFFER_SIZES_REQ kSane[] = {
        {64, 2048, 256, 32}, {32, 4096, 512, 32}, {256, 256, 256, 0}, {64, 1024, 128, -1}, {16, 16384, 1024, 16}};
    c->bufferSizes = rng.Pick(kSane);
    c->inputLatency = static_cast<int32_t>(rng.Below(200));
    c->outputLatency = static_cast<int32_t>(rng.Below(200));
    static const uint32_t kRateSet[] = {44100, 48000, 88200, 96000, 176400, 192000};
    c->rateCount = 1 + rng.Below(6);
    for (uint32_t i = 0; i < c->rateCount; ++i) c->rates[i] = kRateSet[(i + rng.Below(6)) % 6];
    c->unitRate = c->driverRate = c->rates[rng.Below(c->rateCount)];
    c->settlePolls = rng.Percent(10) ? rng.Below(3) : 0;
    c->rateLocked = rng.Percent(10);
    c->settings.nBufPos = rng.Below(10);
    if (insane && rng.Percent(25)) {
        static const BUFFER_SIZES_REQ kOdd[] = {{2048, 64, 256, 32},  {0, 0, 0, 0},          {-64, 2048, 256, 32},
                                                {64, 2048, 256, 0},   {64, 2048, 4096, 32},  {64, 1 << 30, 256, 32},
                                                {64, 2048, 256, -32}, {1, 16385, 16385, 1}};
        c->bufferSizes = rng.Pick(kOdd);
        if (rng.Percent(30)) c->inputLatency = -static_cast<int32_t>(rng.Below(1000));
        if (rng.Percent(30)) c->outputLatency = INT_MIN;
        if (rng.Percent(30)) c->settings.nBufPos = 10 + rng.Below(1000);
        if (rng.Percent(20)) c->driverRate = c->unitRate = 0;
        if (rng.Percent(50)) c->rates[0] = 0;
#ifdef __SANITIZE_THREAD__
        // 255 inputs at 16384 frames make a ring of a gigabyte, which
        // ThreadSanitizer takes longer to clear at each start than the hang
        // watchdog allows: that tree keeps the other insane answers.
        (void)rng.Percent(20);
#else
        if (rng.Percent(20)) c->inputs = 255;
#endif
    }
}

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

// The first unit of 1..4 that is present and primary.
int ExpectedMain(vu::VirtualUnit& unit) {
    for (int n = 1; n <= 4; ++n) {
        const vu::UnitConfig c = unit.Config(n);
        if (c.present && c.primary) return n;
    }
    return 0;
}

struct Op {
    World* w;
    Op(World* world, const char* name) : w(world) {
        w->op = name;
        w->opMs = NowMs();
    }
    ~Op() { w->opMs = 0; }
};

void CreateObject(World* w) {
    if (w->objects.size() >= 2) return;
    Op op(w, "create");
    auto holder = std::make_unique<Obj>();
    Obj* o = holder.get();
    o->world = w;
    o->serial = ++g_serial;
    // A slot whose object is gone (the walks create objects one at a time, so
    // no other walk takes it meanwhile: slots are handed out under g_graveLock).
    o->slot = -1;
    {
        std::lock_guard<std::mutex> guard(g_graveLock);
        for (int i = 0; i < kSlots && o->slot < 0; ++i) {
            const int slot = static_cast<int>((g_nextSlot.load() + static_cast<uint32_t>(i)) % kSlots);
            Obj* holder = g_slots[slot].load();
            if (holder == nullptr || holder->gone) o->slot = slot;
        }
        if (o->slot < 0) return;
        g_nextSlot = static_cast<uint32_t>(o->slot) + 1;
        g_slots[o->slot] = o;  // reserved; callbacks come only after createBuffers
    }
    const uint64_t hitsBefore = g_kernel.RuleHits(w->kernelWorld, kAnyCode);
    const int expected = ExpectedMain(w->unit);
    SetThreadWorld(w->kernelWorld, o);
    void* p = nullptr;
    HRESULT hr;
    const bool viaUnknown = w->rng.Percent(20);
    hr = w->factory->CreateInstance(nullptr, viaUnknown ? IID_IUnknown : kDriverClass, &p);
    ++g_calls;
    if (hr == S_OK && viaUnknown) {
        IUnknown* unknown = static_cast<IUnknown*>(p);
        void* q = nullptr;
        hr = unknown->QueryInterface(kDriverClass, &q);
        unknown->Release();
        p = hr == S_OK ? q : nullptr;
        g_calls += 2;
    }
    SetThreadWorld(w->kernelWorld, nullptr);
    w->ring.Add("o%" PRIu64 " CreateInstance(%s) -> 0x%08x", o->serial, viaUnknown ? "IUnknown" : "class id",
                static_cast<unsigned>(hr));
    if (hr != S_OK || p == nullptr) {
        if (hr == S_OK) Finding(w, kInvComIdentity, "CreateInstance answered S_OK and no object");
        std::lock_guard<std::mutex> guard(g_graveLock);
        g_slots[o->slot] = nullptr;
        return;
    }
    o->asio = static_cast<IASIO*>(p);
    o->refs = 1;
    o->honestCreate = g_kernel.RuleHits(w->kernelWorld, kAnyCode) == hitsBefore;
    o->mainUnit = g_kernel.View(o).unit;
    if (o->mainUnit == 0) o->mainUnit = expected;
    if (o->mainUnit > 0) o->unitAtCreate = w->unit.Config(o->mainUnit);
    const ASIOBool ok = o->asio->init(w->rng.Percent(50) ? nullptr : reinterpret_cast<void*>(0x1234));
    ++g_calls;
    if (ok != ASIOTrue && ok != ASIOFalse) Finding(w, kInvInitBool, "init answered %d", static_cast<int>(ok));
    o->present = ok == ASIOTrue;
    w->ring.Add("o%" PRIu64 " init() -> %d (main unit %d)", o->serial, static_cast<int>(ok), o->mainUnit);
    o->acceptReset = w->rng.Percent(85);
    {
        std::lock_guard<std::mutex> guard(g_graveLock);
        g_grave.push_back(std::move(holder));
        while (g_grave.size() > 4 * kSlots) {
            Obj* oldest = g_grave.front().get();
            bool inUse = false;
            for (auto& s : g_slots) inUse = inUse || s.load() == oldest;
            if (inUse || !oldest->gone) break;
            g_grave.pop_front();
        }
    }
    w->objects.push_back(o);
    ++w->created;
    ++g_objects;
}

void CheckComIdentity(World* w, Obj* o) {
    IASIO* a = o->asio;
    void* p = nullptr;
    HRESULT hr = a->QueryInterface(kDriverClass, &p);
    if (hr != S_OK || p != static_cast<void*>(a))
        Finding(w, kInvComIdentity, "o%" PRIu64 ": QueryInterface(class id) answered 0x%08x, %p for %p", o->serial,
                static_cast<unsigned>(hr), p, static_cast<void*>(a));
    a->Release();
    void* u = nullptr;
    hr = a->QueryInterface(IID_IUnknown, &u);
    if (hr != S_OK || u == nullptr)
        Finding(w, kInvComIdentity, "o%" PRIu64 ": QueryInterface(IID_IUnknown) answered 0x%08x", o->serial,
                static_cast<unsigned>(hr));
    // One IUnknown per object: a second query answers the same pointer. (That it
    // is a real IUnknown shows when it is called below: the sanitizer tree's
    // type checks stop at a call through anything else.)
    void* second = nullptr;
    hr = a->QueryInterface(IID_IUnknown, &second);
    if (hr != S_OK || second != u)
        Finding(w, kInvComIdentity, "o%" PRIu64 ": QueryInterface(IID_IUnknown) gave %p, then %p", o->serial, u, second);
    if (hr == S_OK) a->Release();
    IUnknown* unknown = static_cast<IUnknown*>(u);
    void* again = nullptr;
    hr = unknown->QueryInterface(IID_IUnknown, &again);
    if (hr != S_OK || again != u)
        Finding(w, kInvComIdentity, "o%" PRIu64 ": IUnknown's QueryInterface(IID_IUnknown) gave %p, not itself %p",
                o->serial, again, u);
    if (hr == S_OK) unknown->Release();
    void* back = nullptr;
    hr = unknown->QueryInterface(kDriverClass, &back);
    if (hr != S_OK || back != static_cast<void*>(a))
        Finding(w, kInvComIdentity, "o%" PRIu64 ": IUnknown's QueryInterface(class id) gave %p, not %p", o->serial, back,
                static_cast<void*>(a));
    if (hr == S_OK) static_cast<IASIO*>(back)->Release();
    // The counts move together whichever interface they are asked through.
    const ULONG up = unknown->AddRef();
    const ULONG down = a->Release();
    if (down + 1 != up)
        Finding(w, kInvComRefCount, "o%" PRIu64 ": AddRef through IUnknown answered %lu, Release through IASIO %lu",
                o->serial, static_cast<unsigned long>(up), static_cast<unsigned long>(down));
    unknown->Release();
    void* none = reinterpret_cast<void*>(0x1);
    hr = a->QueryInterface(kOtherIid, &none);
    if (hr != E_NOINTERFACE || none != nullptr)
        Finding(w, kInvComIdentity, "o%" PRIu64 ": QueryInterface(other id) answered 0x%08x, %p", o->serial,
                static_cast<unsigned>(hr), none);
    g_calls += 11;
    w->ring.Add("o%" PRIu64 " QueryInterface checks", o->serial);
}

// Periods at the unit, then a moment for the streaming thread.
void StepUnit(World* w, Obj* o) {
    static const uint32_t kPeriods[] = {1, 1, 1, 2, 3, 5, 63, 64, 65, 130};
    uint32_t n = w->rng.Pick(kPeriods);
    const int unit = o != nullptr && o->mainUnit > 0 ? o->mainUnit : 1;
    // A unit a whole ring ahead writes the period the driver is reading, as a
    // real one would; ThreadSanitizer rightly calls that a race on the samples,
    // so its tree lets the driver catch up first and steps less than a ring.
#ifdef __SANITIZE_THREAD__
    if (n > 32) n = 32;
    const int64_t until = NowMs() + 2000;
    RING_HEADER header{};
    while (w->unit.ReadRingHeader(unit, &header) && header.devState != 1 && header.usrPeriod != header.devPeriod &&
           NowMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
    const uint32_t done = g_kernel.Step(w->kernelWorld, unit, n);
    w->ring.Add("unit %d Step(%u) -> %u", unit, n, done);
    if (done > 0) std::this_thread::sleep_for(std::chrono::microseconds(w->rng.Below(1500)));
}

// After a removal: a host with buffers that takes reset requests hears one.
void AwaitResetRequest(World* w, Obj* o, uint64_t before) {
    Op op(w, "await reset request");
    const int64_t deadline = NowMs() + g_options.resetWaitMs;
    while (o->resetRequests.load() == before) {
        {
            std::lock_guard<std::recursive_mutex> lock(o->transport);
            if (o->released || !o->buffers.load()) return;
        }
        if (NowMs() > deadline) {
            Finding(w, kInvResetAfterRemoval,
                    "o%" PRIu64 ": no kAsioResetRequest within %d ms of unit %d being removed while buffers exist",
                    o->serial, g_options.resetWaitMs, o->mainUnit);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

uint32_t RandomCode(Rng& rng) {
    static const uint32_t kCodes[] = {
        IOCTL_GET_POSITION,    IOCTL_GET_POSITION,      IOCTL_MAP_BUFFER,       IOCTL_RELEASE_BUFFER,
        IOCTL_START_STREAM,    IOCTL_STOP_STREAM,       IOCTL_GET_BUFFER_SIZES, IOCTL_GET_LATENCIES,
        IOCTL_GET_SAMPLE_SIZE, IOCTL_GET_CHANNEL_COUNTS, IOCTL_GET_PRIMARY_FLAG, IOCTL_REGISTER_EVENTS,
        IOCTL_GET_UNIT_ID,     IOCTL_GET_SETTINGS,      IOCTL_SET_GROUP_CONFIG, IOCTL_SET_UNIT_OPTION,
        IOCTL_GET_DRIVER_RATE, IOCTL_GET_UNIT_RATE,     IOCTL_GET_STREAM_RATE,  IOCTL_SET_STREAM_RATE,
        IOCTL_CHECK_STREAM_RATE, IOCTL_GET_RATE_LOCK,   IOCTL_GET_MESSAGES,     IOCTL_UNREGISTER_EVENTS,
        kAnyCode,              kOpenCode};
    return rng.Pick(kCodes);
}

void AddRandomRule(World* w) {
    Rule rule;
    rule.code = RandomCode(w->rng);
#ifdef __SANITIZE_THREAD__
    // A unit that misreports its width or channel counts streams a ring of
    // another shape than the driver's, so both touch the same samples: a race
    // the model causes. That tree leaves those two answers alone.
    while (rule.code == kAnyCode || rule.code == IOCTL_GET_CHANNEL_COUNTS || rule.code == IOCTL_GET_SAMPLE_SIZE)
        rule.code = RandomCode(w->rng);
#endif
    static const DWORD kErrors[] = {ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED, ERROR_INVALID_PARAMETER,
                                    ERROR_IO_PENDING,  ERROR_INVALID_HANDLE,       ERROR_NOT_SUPPORTED};
    rule.error = w->rng.Pick(kErrors);
    rule.skip = w->rng.Percent(50) ? 0 : w->rng.Below(4);
    rule.remaining = w->rng.Percent(85) ? 1 + w->rng.Below(3) : 1000;
    static const uint32_t kValues[] = {0, 1, 2, 3, 4, 63, 64, 65, 200, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu,
                                       16384, 16385, 44100, 0xDEADBEEF};
    switch (w->rng.Below(4)) {
        case 0:
        case 1: rule.mode = RuleMode::Fail; break;
        default:
            rule.mode = RuleMode::Lie;
            rule.offset[0] = 4 * (1 + w->rng.Below(3));
            rule.value[0] = w->rng.Percent(80) ? w->rng.Pick(kValues) : static_cast<uint32_t>(w->rng.Next());
            if (w->rng.Percent(30)) {
                rule.offset[1] = 4 * w->rng.Below(4);
                rule.value[1] = w->rng.Pick(kValues);
            }
            break;
    }
    if (rule.code == IOCTL_MAP_BUFFER && w->rng.Percent(50)) rule.mode = RuleMode::FakePending;
    if (rule.code == IOCTL_RELEASE_BUFFER && w->rng.Percent(60)) rule.mode = RuleMode::SwallowRelease;
    g_kernel.AddRule(w->kernelWorld, rule);
    static const char* const kModes[] = {"fail", "lie", "pending-never-completed", "release-never-completed"};
    w->ring.Add("kernel rule: code 0x%x %s skip %u times %u (error %lu, word@%u=0x%x)", rule.code,
                kModes[static_cast<int>(rule.mode)], rule.skip, rule.remaining, static_cast<unsigned long>(rule.error),
                rule.offset[0], rule.value[0]);
}

// --- the host's calls, drawn by weight -------------------------------------------

void HostCreateBuffers(World* w, Obj* o) { DoCreate(o, w->rng, "host"); }

void HostStart(World*, Obj* o) { DoStart(o, "host"); }

void HostStop(World*, Obj* o) { DoStop(o, "host"); }

void HostDisposeBuffers(World*, Obj* o) { DoDispose(o, "host"); }

void HostSetSampleRate(World* w, Obj* o) { DoSetRate(o, w->rng.Pick(kRates), "host"); }

void HostCanSampleRate(World* w, Obj* o) {
    Rng& rng = w->rng;
    IASIO* a = o->asio;
    const double rate = rng.Pick(kRates);
    const uint64_t hits = g_kernel.RuleHits(w->kernelWorld, IOCTL_CHECK_STREAM_RATE);
    const ASIOError e = a->canSampleRate(rate);
    ++g_calls;
    CheckCode(w, "canSampleRate", e);
    w->ring.Add("o%" PRIu64 " canSampleRate(%g) -> %s", o->serial, rate, CodeName(e));
    if (e == ASE_OK && !(std::isfinite(rate) && rate >= 1.0))
        Finding(w, kInvRateSane, "o%" PRIu64 ": canSampleRate(%g) answered ASE_OK", o->serial, rate);
    if (e == ASE_OK && o->unitGone)
        Finding(w, kInvVanished, "o%" PRIu64 ": canSampleRate answered ASE_OK after unit %d was removed",
                o->serial, o->mainUnit);
    if (e == ASE_OK && g_kernel.RuleHits(w->kernelWorld, IOCTL_CHECK_STREAM_RATE) == hits &&
        o->mainUnit > 0) {
        const vu::UnitConfig now = w->unit.Config(o->mainUnit);
        bool listed = false;
        for (uint32_t i = 0; i < now.rateCount; ++i) listed = listed || std::fabs(now.rates[i] - rate) < 0.1;
        if (!listed)
            Finding(w, kInvRateUnit, "o%" PRIu64 ": canSampleRate(%g) answered ASE_OK, the unit offers no such rate",
                    o->serial, rate);
    }
}

void HostGetSampleRate(World* w, Obj* o) {
    Rng& rng = w->rng;
    IASIO* a = o->asio;
    ASIOSampleRate rate = -5;
    const ASIOError e = a->getSampleRate(rng.Percent(3) ? nullptr : &rate);
    ++g_calls;
    CheckCode(w, "getSampleRate", e);
    w->ring.Add("o%" PRIu64 " getSampleRate() -> %s %g", o->serial, CodeName(e), rate);
    if (e == ASE_OK && rate != -5 && !(std::isfinite(rate) && rate >= 1.0))
        Finding(w, kInvRateSane, "o%" PRIu64 ": getSampleRate answered ASE_OK with %g Hz", o->serial, rate);
}

void HostGetBufferSize(World* w, Obj* o) {
    IASIO* a = o->asio;
    ASIOLong v[4] = {-7, -7, -7, -7};
    const uint64_t hits = g_kernel.RuleHits(w->kernelWorld, IOCTL_GET_BUFFER_SIZES);
    const ASIOError e = a->getBufferSize(&v[0], &v[1], &v[2], &v[3]);
    ++g_calls;
    CheckCode(w, "getBufferSize", e);
    w->ring.Add("o%" PRIu64 " getBufferSize() -> %s %d %d %d %d", o->serial, CodeName(e), v[0], v[1], v[2], v[3]);
    if (e != ASE_OK) return;
    if (o->unitGone)
        Finding(w, kInvVanished, "o%" PRIu64 ": getBufferSize answered ASE_OK after unit %d was removed",
                o->serial, o->mainUnit);
    if (g_options.strict && !(v[0] > 0 && v[0] <= v[2] && v[2] <= v[1]))
        Finding(w, kInvBufferSizeSane, "o%" PRIu64 ": getBufferSize answered min %d max %d preferred %d", o->serial,
                v[0], v[1], v[2]);
    if (o->mainUnit > 0 && g_kernel.RuleHits(w->kernelWorld, IOCTL_GET_BUFFER_SIZES) == hits) {
        const vu::UnitConfig now = w->unit.Config(o->mainUnit);
        const BUFFER_SIZES_REQ& b = now.bufferSizes;
        if (SaneLimits(now) && (v[0] != b.nMinimum || v[1] != b.nMaximum || v[2] != b.nPreferred ||
                                v[3] != b.nGranularity))
            Finding(w, kInvBufferSizeUnit, "o%" PRIu64 ": getBufferSize %d %d %d %d, the unit offers %d %d %d %d",
                    o->serial, v[0], v[1], v[2], v[3], b.nMinimum, b.nMaximum, b.nPreferred, b.nGranularity);
    }
}

void HostGetLatencies(World* w, Obj* o) {
    IASIO* a = o->asio;
    ASIOLong in = -7, out = -7;
    const uint64_t hits = g_kernel.RuleHits(w->kernelWorld, kAnyCode);
    const ASIOError e = a->getLatencies(&in, &out);
    ++g_calls;
    CheckCode(w, "getLatencies", e);
    w->ring.Add("o%" PRIu64 " getLatencies() -> %s %d %d", o->serial, CodeName(e), in, out);
    if (e != ASE_OK) return;
    if (g_options.strict && (in < 0 || out < 0))
        Finding(w, kInvLatencySane, "o%" PRIu64 ": getLatencies answered %d and %d", o->serial, in, out);
    if (o->mainUnit > 0 && !o->unitGone && g_kernel.RuleHits(w->kernelWorld, kAnyCode) == hits) {
        const vu::UnitConfig now = w->unit.Config(o->mainUnit);
        const int32_t frames = o->buffers ? o->bufferSize.load() : now.bufferSizes.nPreferred;
        if (SaneLimits(now) && frames > 0 && frames <= 16384 &&
            (in != frames + now.inputLatency || out < now.outputLatency))
            Finding(w, kInvLatencySane,
                    "o%" PRIu64 ": getLatencies %d %d for %d frames, unit latencies %d %d", o->serial, in,
                    out, frames, now.inputLatency, now.outputLatency);
    }
}

void HostGetChannels(World* w, Obj* o) {
    IASIO* a = o->asio;
    const vu::UnitConfig& unit = o->unitAtCreate;
    ASIOLong in = -7, out = -7;
    const ASIOError e = a->getChannels(&in, &out);
    ++g_calls;
    CheckCode(w, "getChannels", e);
    w->ring.Add("o%" PRIu64 " getChannels() -> %s %d %d", o->serial, CodeName(e), in, out);
    if (e == ASE_OK && (in < 0 || out < 0))
        Finding(w, kInvChannelsMatch, "o%" PRIu64 ": getChannels answered %d %d", o->serial, in, out);
    if (e == ASE_OK && o->honestCreate && o->mainUnit > 0 &&
        (in != unit.inputs || out != unit.outputs))
        Finding(w, kInvChannelsMatch, "o%" PRIu64 ": getChannels %d %d, the unit has %d %d", o->serial, in, out,
                unit.inputs, unit.outputs);
}

void HostGetChannelInfo(World* w, Obj* o) {
    Rng& rng = w->rng;
    IASIO* a = o->asio;
    const vu::UnitConfig& unit = o->unitAtCreate;
    ASIOLong ins = 0, outs = 0;
    a->getChannels(&ins, &outs);
    ASIOChannelInfo info{};
    info.isInput = rng.Percent(50) ? ASIOTrue : ASIOFalse;
    if (rng.Percent(3)) info.isInput = -1;
    const ASIOLong total = info.isInput ? ins : outs;
    info.channel = total > 0 ? static_cast<ASIOLong>(rng.Below(static_cast<uint32_t>(total))) : 0;
    if (rng.Percent(10)) {
        static const ASIOLong kOdd[] = {-1, INT_MIN, INT_MAX, 511, 512, 2, 3};
        info.channel = rng.Pick(kOdd);
    }
    const bool garbage = g_options.strict && rng.Percent(50);
    if (garbage)
        std::memset(info.name, 'Z', sizeof info.name);
    else
        std::snprintf(info.name, sizeof info.name, "host's old name");
    info.isActive = 77;
    info.type = 77;
    const ASIOError e = a->getChannelInfo(&info);
    g_calls += 2;
    CheckCode(w, "getChannelInfo", e);
    w->ring.Add("o%" PRIu64 " getChannelInfo(%d, %s) -> %s", o->serial, static_cast<int>(info.channel),
                info.isInput ? "in" : "out", CodeName(e));
    if (e != ASE_OK) return;
    if (info.channel < 0 || info.channel >= total)
        Finding(w, kInvChannelRange, "o%" PRIu64 ": getChannelInfo(%d) answered ASE_OK with %d channels",
                o->serial, static_cast<int>(info.channel), static_cast<int>(total));
    if (std::memchr(info.name, 0, sizeof info.name) == nullptr)
        Finding(w, garbage ? kInvChannelWritten : kInvChannelName,
                "o%" PRIu64 ": getChannelInfo(%d) left a name without a zero in 32 bytes", o->serial,
                static_cast<int>(info.channel));
    if ((info.isActive != ASIOTrue && info.isActive != ASIOFalse) || !ValidSampleType(info.type))
        Finding(w, kInvChannelFields, "o%" PRIu64 ": getChannelInfo isActive %d type %d", o->serial,
                static_cast<int>(info.isActive), static_cast<int>(info.type));
    if (o->honestCreate && WidthOfType(info.type) != unit.sampleBytes)
        Finding(w, kInvSampleType, "o%" PRIu64 ": sample type %d for a unit of %u-byte samples", o->serial,
                static_cast<int>(info.type), unit.sampleBytes);
}

void HostGetClockSources(World* w, Obj* o) {
    Rng& rng = w->rng;
    IASIO* a = o->asio;
    ASIOClockSource clocks[5];
    std::memset(clocks, 'Q', sizeof clocks);
    const ASIOLong capacity = 1 + static_cast<ASIOLong>(rng.Below(4));
    ASIOLong n = capacity;
    const ASIOError e = a->getClockSources(clocks, &n);
    ++g_calls;
    CheckCode(w, "getClockSources", e);
    w->ring.Add("o%" PRIu64 " getClockSources(%d) -> %s %d", o->serial, capacity, CodeName(e), n);
    if (e != ASE_OK) return;
    if (n < 1 || n > capacity)
        Finding(w, kInvClockSources, "o%" PRIu64 ": %d clock sources for room of %d", o->serial, n, capacity);
    for (ASIOLong i = 0; i < n && i < capacity; ++i)
        if (std::memchr(clocks[i].name, 0, sizeof clocks[i].name) == nullptr)
            Finding(w, kInvClockSources, "o%" PRIu64 ": clock source %d name not terminated", o->serial, i);
    const char* beyond = reinterpret_cast<const char*>(&clocks[capacity]);
    for (size_t i = 0; i < sizeof clocks - sizeof(ASIOClockSource) * static_cast<size_t>(capacity); ++i)
        if (beyond[i] != 'Q')
            Finding(w, kInvClockSources, "o%" PRIu64 ": getClockSources wrote past room for %d", o->serial,
                    capacity);
}

void HostSetClockSource(World* w, Obj* o) {
    Rng& rng = w->rng;
    IASIO* a = o->asio;
    static const ASIOLong kRefs[] = {0, 0, 1, -1, INT_MAX};
    const ASIOLong ref = rng.Pick(kRefs);
    const ASIOError e = a->setClockSource(ref);
    ++g_calls;
    CheckCode(w, "setClockSource", e);
    w->ring.Add("o%" PRIu64 " setClockSource(%d) -> %s", o->serial, ref, CodeName(e));
}

void HostGetSamplePosition(World* w, Obj* o) {
    CheckPosition(o, "host");
    w->ring.Add("o%" PRIu64 " getSamplePosition()", o->serial);
}

void HostNames(World* w, Obj* o) {
    Rng& rng = w->rng;
    IASIO* a = o->asio;
    char name[64];
    std::memset(name, 0x55, sizeof name);
    a->getDriverName(rng.Percent(10) ? nullptr : name);
    if (std::memchr(name, 0, 32) == nullptr && name[0] != 0x55)
        Finding(w, kInvDriverName, "o%" PRIu64 ": getDriverName wrote no zero in 32 bytes", o->serial);
    for (int i = 32; i < 64; ++i)
        if (name[i] != 0x55) Finding(w, kInvDriverName, "o%" PRIu64 ": getDriverName wrote past 32 bytes", o->serial);
    char text[200];
    std::memset(text, 0x55, sizeof text);
    a->getErrorMessage(rng.Percent(10) ? nullptr : text);
    if (text[0] != 0x55 && std::memchr(text, 0, 124) == nullptr)
        Finding(w, kInvErrorMessage, "o%" PRIu64 ": getErrorMessage wrote no zero in 124 bytes", o->serial);
    for (int i = 124; i < 200; ++i)
        if (text[i] != 0x55)
            Finding(w, kInvErrorMessage, "o%" PRIu64 ": getErrorMessage wrote past 124 bytes", o->serial);
    a->getDriverVersion();
    g_calls += 3;
    w->ring.Add("o%" PRIu64 " getDriverName/getErrorMessage/getDriverVersion", o->serial);
}

void HostFuture(World* w, Obj* o) {
    Rng& rng = w->rng;
    IASIO* a = o->asio;
    static const ASIOLong kSelectors[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 17, -1, INT_MAX,
                                          0x23111961, 0x23111975};
    const ASIOLong selector = rng.Pick(kSelectors);
    double scratch[4] = {};
    const ASIOError e = a->future(selector, rng.Percent(50) ? nullptr : scratch);
    ++g_calls;
    if (e != ASE_SUCCESS) CheckCode(w, "future", e);
    w->ring.Add("o%" PRIu64 " future(%d) -> %s", o->serial, selector, CodeName(e));
}

void HostOutputReadyInit(World* w, Obj* o) {
    IASIO* a = o->asio;
    CheckCode(w, "outputReady", a->outputReady());
    const ASIOBool b = a->init(nullptr);
    if (b != ASIOTrue && b != ASIOFalse) Finding(w, kInvInitBool, "init answered %d", static_cast<int>(b));
    g_calls += 2;
}

void HostControlPanel(World* w, Obj* o) {
    IASIO* a = o->asio;
    CheckCode(w, "controlPanel", a->controlPanel());
    ++g_calls;
    w->ring.Add("o%" PRIu64 " controlPanel()", o->serial);
}

void HostQueryInterface(World* w, Obj* o) { CheckComIdentity(w, o); }

void HostAddRef(World* w, Obj* o) {
    IASIO* a = o->asio;
    const ULONG n = a->AddRef();
    ++g_calls;
    ++o->refs;
    if (n < 2) Finding(w, kInvComRefCount, "o%" PRIu64 ": AddRef answered %lu", o->serial, static_cast<unsigned long>(n));
    w->ring.Add("o%" PRIu64 " AddRef() -> %lu", o->serial, static_cast<unsigned long>(n));
}

// Arms the next callbacks with a re-entrant call.
void HostArmReentry(World* w, Obj* o) {
    Rng& rng = w->rng;
    const int what = 1 + static_cast<int>(rng.Below(kReCount - 1));
    if ((g_options.reentries & (1u << what)) == 0) return;
    o->reentry = what;
    o->reentryLeft = 1 + static_cast<int>(rng.Below(3));
    w->ring.Add("o%" PRIu64 " next callbacks: %s", o->serial, kReentryNames[what]);
}

// The calls the walk draws from: a call of weight n is drawn n times as often
// as one of weight 1. The name is also what the watchdog reports when the call
// does not return.
struct HostStep {
    const char* name;
    uint32_t weight;
    void (*run)(World* w, Obj* o);
};
constexpr HostStep kHostSteps[] = {
    {"createBuffers",     2, HostCreateBuffers},
    {"start",             2, HostStart},
    {"stop",              1, HostStop},
    {"disposeBuffers",    1, HostDisposeBuffers},
    {"setSampleRate",     1, HostSetSampleRate},
    {"canSampleRate",     1, HostCanSampleRate},
    {"getSampleRate",     1, HostGetSampleRate},
    {"getBufferSize",     1, HostGetBufferSize},
    {"getLatencies",      1, HostGetLatencies},
    {"getChannels",       1, HostGetChannels},
    {"getChannelInfo",    2, HostGetChannelInfo},
    {"getClockSources",   1, HostGetClockSources},
    {"setClockSource",    1, HostSetClockSource},
    {"getSamplePosition", 2, HostGetSamplePosition},
    {"names",             1, HostNames},
    {"future",            1, HostFuture},
    {"outputReady/init",  1, HostOutputReadyInit},
    {"controlPanel",      1, HostControlPanel},
    {"QueryInterface",    1, HostQueryInterface},
    {"AddRef",            1, HostAddRef},
    {"arm re-entry",      2, HostArmReentry},
};

// One call of the IASIO surface on `o`, chosen at random, with its checks.
void HostCall(World* w, Obj* o) {
    uint32_t total = 0;
    for (const HostStep& step : kHostSteps) total += step.weight;
    uint32_t roll = w->rng.Below(total);
    for (const HostStep& step : kHostSteps) {
        if (roll < step.weight) {
            Op op(w, step.name);
            step.run(w, o);
            return;
        }
        roll -= step.weight;
    }
}

void KernelStep(World* w, Obj* o) {
    Rng& rng = w->rng;
    // Weighted: rules 30, clearing 10, unplugging 5, plugging 15, messages 10,
    // scribbles 12, a unit ending its stream 5, new answers 8.
    static const int kKinds[] = {0, 30, 40, 45, 60, 70, 82, 87, 95};
    const int roll = static_cast<int>(rng.Below(95));
    int kind = 0;
    while (kind < 8 && roll >= kKinds[kind + 1]) ++kind;
    switch (kind) {
        case 0:
            AddRandomRule(w);
            break;
        case 1:
            g_kernel.ClearRules(w->kernelWorld);
            w->ring.Add("kernel rules cleared");
            break;
        case 2: {
            Op op(w, "unplug");
            const int unit = o != nullptr && o->mainUnit > 0 && rng.Percent(80) ? o->mainUnit : 1 + rng.Below(4);
            std::vector<std::pair<Obj*, uint64_t>> waiting;
            for (Obj* x : w->objects) {
                std::lock_guard<std::recursive_mutex> lock(x->transport);
                if (x->released || x->mainUnit != unit || !x->present) continue;
                if (!x->unitGone && x->buffers.load() && x->acceptReset && x->callbacks.asioMessage != nullptr)
                    waiting.emplace_back(x, x->resetRequests.load());
            }
            const bool done = g_kernel.Unplug(w->kernelWorld, unit);
            for (Obj* x : w->objects)
                if (x->mainUnit == unit && done) x->unitGone = true;
            w->ring.Add("unit %d Unplug() -> %d", unit, done ? 1 : 0);
            for (auto& [x, before] : waiting) AwaitResetRequest(w, x, before);
            break;
        }
        case 3: {
            // Mostly a unit that is absent.
            int unit = 1 + static_cast<int>(rng.Below(4));
            for (int n = 1; n <= 4 && rng.Percent(80); ++n)
                if (!w->unit.Config(n).present) {
                    unit = n;
                    break;
                }
            const bool done = g_kernel.Plug(w->kernelWorld, unit);
            w->ring.Add("unit %d Plug() -> %d", unit, done ? 1 : 0);
            break;
        }
        case 4: {
            static const uint32_t kBits[] = {1, 2, 3, 4, 0xFFFFFFFFu};
            const uint32_t bits = rng.Pick(kBits);
            const int unit = o != nullptr && o->mainUnit > 0 ? o->mainUnit : 1;
            w->unit.RaiseMessages(unit, bits);
            w->ring.Add("unit %d RaiseMessages(0x%x)", unit, bits);
            break;
        }
        case 5: {
            static const uint32_t kValues[] = {0, 1, 2, 63, 64, 65, 104, 0x7FFFFFFF, 0xFFFFFFFFu, 0x80000000u, 12345678};
            uint32_t offset = 4 * rng.Below(26);
#ifdef __SANITIZE_THREAD__
            // Period indexes and offsets scribbled on send the driver to read
            // and write where the unit does: a race ThreadSanitizer reports,
            // caused by the scribble. That tree scribbles on the other words.
            static const uint32_t kQuiet[] = {0, 4, 8, 12, 48, 52, 60, 80, 84, 100};
            offset = kQuiet[offset / 4 % 10];
#endif
            const uint32_t value = rng.Percent(80) ? rng.Pick(kValues) : static_cast<uint32_t>(rng.Next());
            const bool done = g_kernel.Scribble(w->kernelWorld, rng.Below(4), offset, value);
            w->ring.Add("ring header scribble @%u = 0x%x -> %d", offset, value, done ? 1 : 0);
            break;
        }
        case 6: {
            const int unit = o != nullptr && o->mainUnit > 0 ? o->mainUnit : 1;
            const bool done = g_kernel.EndStream(w->kernelWorld, unit);
            w->ring.Add("unit %d EndStream() -> %d", unit, done ? 1 : 0);
            break;
        }
        default: {
            // New answers for a unit from now on (the objects keep what they read).
            const int unit = 1 + static_cast<int>(rng.Below(4));
            vu::UnitConfig c;
            RandomUnit(rng, &c, g_options.insane);
            const vu::UnitConfig old = w->unit.Config(unit);
            c.present = old.present;
            c.primary = old.primary;
#ifdef __SANITIZE_THREAD__
            // A unit that changes its ring's shape under a mapping writes where
            // the driver reads (a race caused by the model): same shape here.
            c.inputs = old.inputs;
            c.outputs = old.outputs;
            c.sampleBytes = old.sampleBytes;
#endif
            w->unit.Configure(unit, c);
            w->ring.Add("unit %d reconfigured (in %u out %u width %u)", unit, c.inputs, c.outputs, c.sampleBytes);
            break;
        }
    }
}

void ReleaseObject(World* w, Obj* o) {
    Op op(w, "Release");
    std::lock_guard<std::recursive_mutex> lock(o->transport);
    if (o->released) return;
    DoFinalRelease(o, "host");
}

void Walk(World* w, int64_t deadlineMs) {
    w->thread = std::this_thread::get_id();
    SetThreadWorld(w->kernelWorld, nullptr);
    void* f = nullptr;
    HRESULT hr = g_lib.GetClassObject(kDriverClass, IID_IClassFactory, &f);
    if (hr != S_OK || f == nullptr) Finding(w, kInvComIdentity, "DllGetClassObject answered 0x%08x", static_cast<unsigned>(hr));
    w->factory = static_cast<IClassFactory*>(f);
    for (w->step = 0; w->step < g_options.steps; ++w->step) {
        if ((deadlineMs > 0 && NowMs() > deadlineMs) || w->rng.Exhausted()) break;
        ++g_steps;
        // Forget objects a callback released.
        w->objects.erase(std::remove_if(w->objects.begin(), w->objects.end(),
                                        [](Obj* x) {
                                            std::lock_guard<std::recursive_mutex> lock(x->transport);
                                            return x->released;
                                        }),
                         w->objects.end());
        Obj* o = w->objects.empty() ? nullptr : w->objects[w->rng.Below(static_cast<uint32_t>(w->objects.size()))];
        // A running stream mostly gets periods.
        if (o != nullptr && o->switchAllowed.load() && w->rng.Percent(35)) {
            Op op(w, "step unit");
            StepUnit(w, o);
            continue;
        }
        const uint32_t kind = w->rng.Below(100);
        if (o == nullptr || kind < 4) {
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

// --- watchdog ---------------------------------------------------------------------
std::atomic<bool> g_watchdogQuit{false};

void Watchdog() {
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

int SilentMessageBox(void*, HWND, const char*, const char*, UINT) { return IDOK; }

// One run of all worlds for one seed.
// With `data`, one world whose choices are those bytes (a coverage-guided
// engine's input) instead of the seed's.
void RunSeed(uint64_t seed, int64_t deadlineMs, const uint8_t* data = nullptr, size_t size = 0) {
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
        std::lock_guard<std::mutex> guard(g_worldsLock);
        g_worlds.clear();
    }
    for (auto& slot : g_slots) slot = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_graveLock);
        g_grave.clear();
    }
    g_kernel.Reset();
}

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
        if (arg == "--library" && next(&v)) g_options.library = v;
        else if (arg == "--seed" && next(&v)) g_options.seed = std::strtoull(v, nullptr, 0);
        else if (arg == "--seeds" && next(&v)) g_options.seeds = std::strtoull(v, nullptr, 0);
        else if (arg == "--worlds" && next(&v)) g_options.worlds = std::atoi(v);
        else if (arg == "--steps" && next(&v)) g_options.steps = std::strtoull(v, nullptr, 0);
        else if (arg == "--seconds" && next(&v)) g_options.seconds = std::atof(v);
        else if (arg == "--hang-ms" && next(&v)) g_options.hangMs = std::atoi(v);
        else if (arg == "--probe-ms" && next(&v)) g_options.probeMs = std::atoi(v);
        else if (arg == "--reset-wait-ms" && next(&v)) g_options.resetWaitMs = std::atoi(v);
        else if (arg == "--ring" && next(&v)) g_options.ring = static_cast<size_t>(std::atoi(v));
        else if (arg == "--strict") g_options.strict = true;
        else if (arg == "--sane-units") g_options.insane = false;
        else if (arg == "--verbose") g_options.verbose = true;
        else if (arg == "--trace") g_trace = true;
        else if (arg == "--reentry" && next(&v)) {
            g_options.reentries = 0;
            g_options.reentryText = v;
            const std::string list = std::string(",") + v + ",";
            for (int k = 1; k < kReCount; ++k)
                if (list.find(std::string(",") + kReentryNames[k] + ",") != std::string::npos)
                    g_options.reentries |= 1u << k;
        }
        else if (arg == "--skip" && next(&v)) {
            std::string list = v;
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                if (comma > at) g_skip.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        }
        else return false;
    }
    return g_options.worlds >= 1 && g_options.worlds <= HostileKernel::kMaxWorlds && g_options.seeds >= 1;
}

}  // namespace
}  // namespace fz

namespace fz {
namespace {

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
