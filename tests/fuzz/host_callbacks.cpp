// The host's callbacks (host_callbacks.h).
#include "host_callbacks.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "findings.h"
#include "host_steps.h"

namespace fz {

// Each slot holds the object whose callbacks carry that slot's number. A callback finds its object
// only through this array, so a slot that is null makes its callbacks return at once without any
// check.
std::atomic<Obj*> g_slots[kSlots];
// Where the next search for a free slot begins. Slots are handed out in rotation rather than the
// lowest free one being taken again at once, so a late callback of a gone object is less likely to
// land on its successor.
std::atomic<uint32_t> g_nextSlot{0};
std::mutex g_graveLock;
// Owns every created object. The world and the slots keep raw pointers into it, and CreateObject
// trims it only from the oldest end.
std::deque<std::unique_ptr<Obj>> g_grave;

namespace {

// Declared ahead so that the per-slot templates below can forward to the shared handlers.
void OnBufferSwitch(int slot, ASIOLong index, ASIOBool direct);
ASIOLong OnAsioMessage(int slot, ASIOLong selector, ASIOLong value, void* message, double* opt);
void OnRateChanged(int slot, ASIOSampleRate rate);
ASIOTime* OnTimeInfo(int slot, ASIOTime* params, ASIOLong index, ASIOBool direct);

// Each instance fixes its slot number N in a plain function pointer, because the callback record
// passes no context. For example, BufferSwitchN<3> calls OnBufferSwitch(3, ...).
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

// Expands into one SlotCallbacks per index of the sequence, with entry i holding the four
// forwarding functions of slot i.
template <size_t... I>
constexpr std::array<SlotCallbacks, sizeof...(I)> MakeSlotCallbacks(std::index_sequence<I...>) {
    return {SlotCallbacks{&BufferSwitchN<I>, &RateChangedN<I>, &AsioMessageN<I>, &TimeInfoN<I>}...};
}

}  // namespace

// Built at compile time with kSlots entries. DoCreate copies entry o->slot into the object's
// ASIOCallbacks.
constexpr std::array<SlotCallbacks, kSlots> kSlotCallbacks = MakeSlotCallbacks(std::make_index_sequence<kSlots>());

namespace {

// --- callbacks ---------------------------------------------------------------------

// What a callback does besides its own work, if the walk armed it.
void Reenter(Obj* o, bool inSwitch) {
    // A cheap early exit. The fetch_sub below is what decides: with reentryLeft at 1 and two
    // callbacks racing, only the one that gets 1 back goes on, and the other gets 0 and returns.
    if (o->reentryLeft.load() <= 0) return;
    if (o->reentryLeft.fetch_sub(1) <= 0) return;
    const int what = o->reentry.load();
    // Derived from the object's serial and callback counts, not from the world's Rng, because
    // callbacks run on threads whose order the walk does not control.
    const uint64_t r = Mix(o->serial, o->switches.load() * 31 + o->messages.load());
    World* w = o->world;
    if (what == kReQueries) {
        // Four queries, each with its own mix of r as the pick.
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
        // finished is false when the helper's query did not return within probeMs.
        const bool finished = w->helper->RunFor(
            [o, pick, w] {
                // The query runs on the helper's thread, so that thread binds the kernel world and
                // the object before calling into the driver.
                SetThreadWorld(w->kernelWorld, o);
                // A pick divisible by 12 becomes 1, which is getChannels (1 % 13). Pick 24 thus
                // asks getChannels, while pick 26 (26 % 13 == 0) reads the position. The ring line
                // above logs pick % 13 either way.
                RandomQuery(o, pick % 12 == 0 ? 1 : pick, "probe");
            },
            g_options.probeMs);
        if (!finished)
            Finding(w, kInvQueryBlocked,
                    "o%" PRIu64 ": query %" PRIu64
                    " from another thread did not return within %d ms"
                    " while bufferSwitch ran",
                    o->serial, pick % 13, g_options.probeMs);
        return;
    }
    // A callback never waits for transport. If another thread holds it, the re-entrant call is
    // dropped instead of blocking the streaming thread. Because the mutex is recursive, a callback
    // on the thread that already holds it does get it.
    std::unique_lock<std::recursive_mutex> lock(o->transport, std::try_to_lock);
    // After the final Release nothing more may be called on the object.
    if (!lock.owns_lock() || o->released) return;
    // Records the operation and its start time while it runs. The time is zeroed at the end, so a
    // nonzero value means a callback's transport call is still in progress.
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
            // Three valid rates and an invalid 0.0. For example, r % 4 == 3 asks for 0.0 from
            // inside the callback.
            static const double kSome[] = {44100.0, 48000.0, 96000.0, 0.0};
            DoSetRate(o, kSome[r % 4], "cb");
            break;
        }
        case kReCreate: {
            // Only while the object already holds buffers. DoCreate then passes its scratch record
            // and the call must fail, while the object's own record, which bufferSwitch reads,
            // stays as it is.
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

// Null when the slot was never taken, or when a failed creation gave it back.
Obj* SlotObject(int slot) { return g_slots[slot].load(); }

// Checks made on entry of every callback.
void EnterCallback(Obj* o, const char* name) {
    World* w = o->world;
    SetThreadWorld(w->kernelWorld, o);
    // gone is set once the host's last Release has returned.
    if (o->gone)
        Finding(w, kInvNoCallbackAfterRelease, "o%" PRIu64 ": %s after the last Release returned", o->serial, name);
    // callbacksAllowed is set just before createBuffers. It is cleared when that call fails, when
    // disposeBuffers succeeds, or when the object is released.
    if (!o->callbacksAllowed)
        Finding(w, kInvNoCallbackWithoutBuffers, "o%" PRIu64 ": %s while the host holds no buffers", o->serial, name);
}

void OnBufferSwitch(int slot, ASIOLong index, ASIOBool direct) {
    Obj* o = SlotObject(slot);
    if (o == nullptr) return;
    World* w = o->world;
    EnterCallback(o, "bufferSwitch");
    (void)direct;
    // Comparing thread ids with the depth counters tells nesting on one thread apart from overlap
    // across threads.
    const std::thread::id me = std::this_thread::get_id();
    if (!o->switchAllowed)
        Finding(w, kInvNoSwitchAfterStop, "o%" PRIu64 ": bufferSwitch(%d) after stop, a failed start or disposeBuffers",
                o->serial, static_cast<int>(index));
    if (index != 0 && index != 1)
        Finding(w, kInvSwitchIndex, "o%" PRIu64 ": bufferSwitch(%d)", o->serial, static_cast<int>(index));
    // A bufferSwitch entered from inside asioMessage on the same thread is nesting and is not
    // reported.
    if (o->messageDepth.load() > 0 && o->messageThread.load() != me)
        Finding(w, kInvNoOverlap, "o%" PRIu64 ": bufferSwitch while asioMessage runs on another thread", o->serial);
    if (o->switchDepth.load() > 0 && o->switchThread.load() != me)
        Finding(w, kInvNoSwitchOverlap, "o%" PRIu64 ": bufferSwitch while another runs on another thread", o->serial);
    // Raised only after the checks, so the checks see other calls only. A nested call on the same
    // thread takes the depth to 2.
    ++o->switchDepth;
    o->switchThread = me;
    ++o->switches;
    ++g_switches;
    // The host's work: read every input half, fill every output half.
    const int32_t frames = o->bufferSize.load();
    const uint32_t width = o->width.load();
    // Bounds keep lying sizes from running past real memory. For example, 256 frames of 4-byte
    // samples give 1024 bytes per half. A width of 0 (unknown sample type) skips the work
    // entirely.
    if (frames > 0 && frames <= 16384 && width > 0 && width <= 8) {
        const size_t bytes = static_cast<size_t>(frames) * width;
        const int count = o->infoCount.load();
        // volatile keeps the reads of the first and last byte from being dropped, so every input
        // half is really touched.
        volatile uint8_t sink = 0;
        for (int i = 0; i < count; ++i) {
            // index & 1 keeps the subscript within the two halves even after the index check above
            // has reported a bad index.
            uint8_t* half = static_cast<uint8_t*>(o->infos[i].buffers[index & 1]);
            if (half == nullptr) continue;
            if (o->infos[i].isInput)
                sink = sink + half[0] + half[bytes - 1];
            else
                std::memset(half, static_cast<int>(o->switches.load() & 0x7F), bytes);
        }
    }
    CheckPosition(o, "bufferSwitch");
    // Runs after the host's work but still inside the switch, with switchDepth raised, so other
    // threads' checks see a switch in progress.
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
    // Only a bufferSwitch on another thread counts as overlap here; concurrent asioMessage calls
    // are not compared with each other.
    if (o->switchDepth.load() > 0 && o->switchThread.load() != me)
        Finding(w, kInvNoOverlap, "o%" PRIu64 ": asioMessage(%d) while bufferSwitch runs on another thread", o->serial,
                static_cast<int>(selector));
    ++o->messageDepth;
    o->messageThread = me;
    ++o->messages;
    ASIOLong answer = 0;
    // Asked whether a selector is supported, the host says yes to engine version, and to reset
    // request only when acceptReset was drawn (85% of objects).
    if (selector == kAsioSelectorSupported) {
        answer = value == kAsioResetRequest ? (o->acceptReset ? 1 : 0) : (value == kAsioEngineVersion ? 1 : 0);
    } else if (selector == kAsioResetRequest) {
        ++o->resetRequests;
        ++g_resets;
        w->ring.Add("cb o%" PRIu64 " asioMessage(kAsioResetRequest)", o->serial);
        // A reset request that arrives is always answered 1, whatever acceptReset says.
        answer = 1;
        // inSwitch is false, so an armed probe does nothing from here.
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
    // The negated form also catches NaN, since every comparison with NaN is false.
    if (!(std::isfinite(rate) && rate >= 1.0))
        Finding(o->world, kInvRateSane, "o%" PRIu64 ": sampleRateDidChange(%g)", o->serial, rate);
}

ASIOTime* OnTimeInfo(int slot, ASIOTime* params, ASIOLong index, ASIOBool direct) {
    // Gets the same checks and buffer work as bufferSwitch, and returns params unchanged.
    OnBufferSwitch(slot, index, direct);
    return params;
}

}  // namespace
}  // namespace fz
