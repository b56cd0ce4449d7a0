// The host's steps (host_steps.h).
#include "host_steps.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "device/ioctl.h"
#include "findings.h"
#include "host_callbacks.h"

namespace fz {
namespace {

// Names for the call record. ASE_SUCCESS is kept apart from ASE_OK because future answers it for
// supported selectors, and any other code prints as "?".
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

// The type codes accepted as valid. Anything else, such as the 77 that HostGetChannelInfo writes
// beforehand, fails.
bool ValidSampleType(ASIOSampleType type) {
    static const ASIOSampleType kTypes[] = {0,  1,  2,  3,  4,  8,  9,  10, 11, 16, 17,
                                            18, 19, 20, 24, 25, 26, 27, 32, 33, 40};
    for (ASIOSampleType t : kTypes)
        if (t == type) return true;
    return false;
}

// Bytes per sample for the listed types. Every other code, valid or not, counts as 4, so callers
// that need a real width check ValidSampleType first.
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

// Whether the unit's own limits are consistent enough to hold the driver's answers against.
// Minimum 64, preferred 256, maximum 2048 and granularity 64 pass, and -1 is ASIO's granularity
// for powers of two. A minimum of 0 or a maximum above 16384 fails.
bool SaneLimits(const vu::UnitConfig& c) {
    const BUFFER_SIZES_REQ& b = c.bufferSizes;
    return b.nMinimum > 0 && b.nMinimum <= b.nPreferred && b.nPreferred <= b.nMaximum && b.nMaximum <= 16384 &&
           (b.nGranularity > 0 || b.nGranularity == -1) && c.inputLatency >= 0 && c.outputLatency >= 0;
}

// The values a host names channels and rates with, valid and not.
const double kRates[] = {44100.0, 48000.0,      88200.0,      96000.0,  176400.0, 192000.0, 44100.05,
                         44100.2, 44099.95,     0.0,          -44100.0, 1e-300,   8000.0,   22050.0,
                         384000,  2147483648.0, 4294967296.0, 1e12,     NAN,      INFINITY, -INFINITY};

// Whether the unit the object lives on is streaming for it.
void CheckUnitIdle(Obj* o, const char* after) {
    // Reported only when the model knows the object and it still streams with no failed stop and
    // no claimed end, because in those cases the unit's state says nothing about the driver.
    const HostileKernel::ObjectView view = g_kernel.View(o);
    if (view.known && view.streaming && !view.stopFaulted && !view.endClaimed)
        Finding(o->world, kInvUnitIdleAfterStop, "o%" PRIu64 ": unit %d still streams after %s returned", o->serial,
                view.unit, after);
}

// The first unit of 1..4 that is present and primary.
int ExpectedMain(vu::VirtualUnit& unit) {
    // Returns 0 when none of units 1 to 4 is both present and primary.
    for (int n = 1; n <= 4; ++n) {
        const vu::UnitConfig c = unit.Config(n);
        if (c.present && c.primary) return n;
    }
    return 0;
}

// Every successful QueryInterface below adds a reference that is dropped again before returning,
// so the host's count in o->refs stays exact.
void CheckComIdentity(World* w, Obj* o) {
    IASIO* a = o->asio;
    void* p = nullptr;
    HRESULT hr = a->QueryInterface(kDriverClass, &p);
    if (hr != S_OK || p != static_cast<void*>(a))
        Finding(w, kInvComIdentity, "o%" PRIu64 ": QueryInterface(class id) answered 0x%08x, %p for %p", o->serial,
                static_cast<unsigned>(hr), p, static_cast<void*>(a));
    // Drops the reference that the class-id query took.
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
        Finding(w, kInvComIdentity, "o%" PRIu64 ": QueryInterface(IID_IUnknown) gave %p, then %p", o->serial, u,
                second);
    // Drops the second query's reference. u's own reference lives on until after the count check.
    if (hr == S_OK) a->Release();
    // The same IUnknown is then asked for itself and for the driver interface.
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
        Finding(w, kInvComIdentity, "o%" PRIu64 ": IUnknown's QueryInterface(class id) gave %p, not %p", o->serial,
                back, static_cast<void*>(a));
    if (hr == S_OK) static_cast<IASIO*>(back)->Release();
    // The counts move together whichever interface they are asked through.
    const ULONG up = unknown->AddRef();
    const ULONG down = a->Release();
    if (down + 1 != up)
        Finding(w, kInvComRefCount, "o%" PRIu64 ": AddRef through IUnknown answered %lu, Release through IASIO %lu",
                o->serial, static_cast<unsigned long>(up), static_cast<unsigned long>(down));
    // Drops the reference taken by the first IUnknown query, which brings the count back to where
    // it started.
    unknown->Release();
    // Preset to a non-null value, so a driver that leaves the out pointer unwritten on failure is
    // caught: COM requires null there.
    void* none = reinterpret_cast<void*>(0x1);
    hr = a->QueryInterface(kOtherIid, &none);
    if (hr != E_NOINTERFACE || none != nullptr)
        Finding(w, kInvComIdentity, "o%" PRIu64 ": QueryInterface(other id) answered 0x%08x, %p", o->serial,
                static_cast<unsigned>(hr), none);
    // The eleven interface calls made above.
    g_calls += 11;
    w->ring.Add("o%" PRIu64 " QueryInterface checks", o->serial);
}

}  // namespace

// --- checks shared by the walk and the callbacks -------------------------------------

// Reads the position and checks it against the last one and against the unit.
void CheckPosition(Obj* o, const char* where) {
    World* w = o->world;
    // Serializes readers from the walk and from bufferSwitch, so that the comparison and the
    // update of lastPos and lastStamp happen as one step.
    std::lock_guard<std::mutex> guard(o->posLock);
    // Snapshots taken before the call. DoStart moves startEpoch once before start and once after
    // it, so a reading overlapping a start sees a nonzero depth or a changed epoch. For example,
    // epoch 4 becomes 5 during start and 6 after it.
    const uint64_t epoch = o->startEpoch.load();
    const bool starting = o->startDepth.load() != 0;
    // Sentinel values make the answer visible even if the driver writes only part of it.
    ASIOSamples pos{0xDEADBEEF, 0xDEADBEEF};
    ASIOTimeStamp stamp{0xDEADBEEF, 0xDEADBEEF};
    const ASIOError e = o->asio->getSamplePosition(&pos, &stamp);
    ++g_calls;
    CheckCode(w, "getSamplePosition", e);
    const HostileKernel::ObjectView view = g_kernel.View(o);
    // A failed call or an overlapping start leaves the last values as they were.
    if (e != ASE_OK || starting || o->startDepth.load() != 0 || o->startEpoch.load() != epoch) return;
    const uint64_t p = (uint64_t{pos.hi} << 32) | pos.lo;
    const uint64_t t = (uint64_t{stamp.hi} << 32) | stamp.lo;
    // Compared only within one epoch, because a start may reset the position.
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
    // Requires an honest stream, a start that succeeded (startFrames above 0), and a unit the
    // model knows.
    if (epoch > 0 && view.known && view.honestStream && frames > 0) {
        // One period of slack. Three completed periods of 256 frames allow up to 1024.
        const uint64_t limit = (view.periods + 1) * static_cast<uint64_t>(frames);
        if (p > limit)
            Finding(w, kInvPositionAhead,
                    "o%" PRIu64 " %s: position %" PRIu64 " but the unit completed %" PRIu64
                    " periods of %d frames since the start (at most %" PRIu64 ")",
                    o->serial, where, p, view.periods, frames, limit);
    }
}

// Queries a host may make at any moment; `pick` chooses one. Safe from any
// thread while the object lives.
void RandomQuery(Obj* o, uint64_t pick, const char* where) {
    World* w = o->world;
    IASIO* a = o->asio;
    ++g_calls;
    // The low part of pick chooses the query and the higher parts choose arguments. For example,
    // pick 80 gives case 2 (80 % 13) with channel 80 / 13 % 4 == 2 and isInput 80 / 64 % 2 == 1.
    switch (pick % 13) {
        case 0: CheckPosition(o, where); break;
        case 1: {
            // Preset to -7 so that an answer the driver leaves unwritten stands out.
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
            // A name is only checked when the call answered ASE_OK, and then it needs a zero
            // within its size.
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
        // pick / 13 % 6 indexes only the first six entries of kRates, which are the common valid
        // rates.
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
            // future answers ASE_SUCCESS for supported selectors, which is not passed to
            // CheckCode.
            if (e != ASE_SUCCESS) CheckCode(w, "future", e);
            break;
        }
        case 10: CheckCode(w, "outputReady", a->outputReady()); break;
        case 11: {
            char name[64];
            // Filled with 0x55, so a name needs a zero within its first 32 bytes.
            std::memset(name, 0x55, sizeof name);
            a->getDriverName(name);
            if (std::memchr(name, 0, 32) == nullptr)
                Finding(w, kInvDriverName, "o%" PRIu64 " getDriverName not terminated", o->serial);
            break;
        }
        default: {
            // Case 12 calls init again on a live object. The answer must still be ASIOTrue or
            // ASIOFalse.
            const ASIOBool b = a->init(nullptr);
            if (b != ASIOFalse && b != ASIOTrue) Finding(w, kInvInitBool, "init answered %d", static_cast<int>(b));
            break;
        }
    }
}

// --- transport steps, from the walk (locked) or from a callback (tried) ------------

ASIOError DoStop(Obj* o, const char* who) {
    const ASIOError e = o->asio->stop();
    ++g_calls;
    CheckCode(o->world, "stop", e);
    o->world->ring.Add("%s o%" PRIu64 " stop() -> %s", who, o->serial, CodeName(e));
    if (e == ASE_OK) {
        o->switchAllowed = false;
        // A stop made from a callback during start on the same thread. The idle check waits until
        // start has returned, and DoStart makes it then.
        if (o->startDepth.load() != 0 && o->startThread.load() == std::this_thread::get_id())
            o->stopInsideStart = true;
        else
            CheckUnitIdle(o, "stop");
    }
    return e;
}

ASIOError DoStart(Obj* o, const char* who) {
    // Remembered so that a failed start can restore whether switches were allowed before it.
    const bool was = o->switchAllowed.load();
    o->stopInsideStart = false;
    o->startThread = std::this_thread::get_id();
    ++o->startDepth;
    ++o->startEpoch;
    // Set before the call, because the driver may send switches while start runs.
    o->switchAllowed = true;
    const ASIOError e = o->asio->start();
    ++g_calls;
    // The position counts periods of this size from here; after a failed start
    // (which may or may not have reset it) it is not compared with the unit.
    o->startFrames = e == ASE_OK ? o->bufferSize.load() : 0;
    // The second bump, which closes the window CheckPosition watches.
    ++o->startEpoch;
    --o->startDepth;
    o->startThread = std::thread::id();
    CheckCode(o->world, "start", e);
    o->world->ring.Add("%s o%" PRIu64 " start() -> %s", who, o->serial, CodeName(e));
    if (e == ASE_OK && o->unitGone)
        Finding(o->world, kInvVanished, "o%" PRIu64 ": start answered ASE_OK after unit %d was removed", o->serial,
                o->mainUnit);
    // A stop or dispose made during start forbids switches now, and the unit must be idle once
    // start has returned.
    if (o->stopInsideStart) {
        o->switchAllowed = false;
        CheckUnitIdle(o, "a stop inside start");
    } else if (e != ASE_OK) {
        // After a failed start, switches stay allowed only if they were before and the unit still
        // streams for this object, as with a failed second start on a running stream.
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
        // Same rule as in DoStop: a dispose inside start is checked when start returns.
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
    // An ASE_OK for 0, a negative rate, NaN or infinity is reported.
    if (e == ASE_OK && !(std::isfinite(rate) && rate >= 1.0))
        Finding(o->world, kInvRateSane, "o%" PRIu64 ": setSampleRate(%g) answered ASE_OK", o->serial, rate);
    if (e == ASE_OK && o->unitGone)
        Finding(o->world, kInvVanished, "o%" PRIu64 ": setSampleRate answered ASE_OK after unit %d was removed",
                o->serial, o->mainUnit);
    return e;
}

// Releases every reference the host holds; the last Release must answer 0.
void DoFinalRelease(Obj* o, const char* who) {
    // With three references, Release must answer 2, 1 and then 0. A 0 before the last one is
    // reported, and so is any nonzero answer at the end.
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
    // From here on the object counts as gone, so any callback that still arrives is reported by
    // EnterCallback.
    o->refs = 0;
    o->released = true;
    o->callbacksAllowed = false;
    o->switchAllowed = false;
    o->gone = true;
}

// createBuffers for `count` entries; the driver's own buffer record only while
// it holds none, a scratch record otherwise.
ASIOError DoCreate(Obj* o, Rng& rng, const char* who, bool plain) {
    World* w = o->world;
    ASIOLong ins = 0, outs = 0;
    // Channel counts fall to zero when getChannels fails, and every entry then names no channel.
    if (o->asio->getChannels(&ins, &outs) != ASE_OK) ins = outs = 0;
    ++g_calls;
    ASIOBufferInfo scratch[Obj::kMaxInfos];
    const bool haveBuffers = o->buffers.load();
    // While buffers are held, a scratch record takes the call, so the record that bufferSwitch
    // reads is not rewritten by a call that must fail.
    ASIOBufferInfo* infos = haveBuffers ? scratch : o->infos;
    // Between 0 and min(ins + outs, 8) + 1 entries. With two inputs and two outputs, Below(6)
    // gives 0 to 5.
    int count = static_cast<int>(rng.Below(static_cast<uint32_t>(std::min<ASIOLong>(ins + outs, 8)) + 2));
    if (rng.Percent(5)) count = 0;
    // plain asks for one entry per channel, up to 8 each way. Two inputs and ten outputs give 2 +
    // 8 = 10 entries.
    if (plain)
        count = static_cast<int>(std::max<ASIOLong>(0, std::min<ASIOLong>(ins, 8)) +
                                 std::max<ASIOLong>(0, std::min<ASIOLong>(outs, 8)));
    count = std::min(count, Obj::kMaxInfos);
    for (int i = 0; i < count; ++i) {
        infos[i].isInput = rng.Percent(50) ? ASIOTrue : ASIOFalse;
        // A non-boolean true, which the channel count below and the checks after the call both
        // treat as input.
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
        // Preset to 1 so that an entry left unwritten shows. Entries naming no channel must come
        // back with null halves.
        infos[i].buffers[0] = infos[i].buffers[1] = reinterpret_cast<void*>(0x1);
    }
    ASIOLong numChannels = count;
    // In 2% of non-plain calls the count is -1, -2 or -3 while the entries stay filled.
    if (!plain && rng.Percent(2)) numChannels = -static_cast<ASIOLong>(rng.Below(3) + 1);
    ASIOLong mn = 0, mx = 0, pr = 0, gr = 0;
    o->asio->getBufferSize(&mn, &mx, &pr, &gr);
    ++g_calls;
    ASIOLong size = pr;
    // plain always takes the preferred size. Otherwise cases 0 to 3 take the minimum, the maximum,
    // the minimum plus a granularity step, or an odd size, and the remaining eight of twelve take
    // the preferred size.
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
    // Points at the object's record even while buffers are held, so the call that must fail sees
    // the record already in use.
    ASIOCallbacks* cb = &o->callbacks;
    // The record is filled only for a real creation: sampleRateDidChange and bufferSwitchTimeInfo
    // are each null half the time, and asioMessage is null 10% of the time unless plain.
    if (!haveBuffers) {
        const SlotCallbacks& s = kSlotCallbacks[o->slot];
        o->callbacks.bufferSwitch = s.bufferSwitch;
        o->callbacks.sampleRateDidChange = rng.Percent(50) ? s.rateChanged : nullptr;
        o->callbacks.asioMessage = plain || rng.Percent(90) ? s.message : nullptr;
        o->callbacks.bufferSwitchTimeInfo = rng.Percent(50) ? s.timeInfo : nullptr;
        // Set before the call, because the driver may call back during createBuffers. A failure
        // clears it again below.
        o->callbacksAllowed = true;
        o->infoCount = count;
    }
    const ASIOError e = o->asio->createBuffers(infos, numChannels, size, cb);
    ++g_calls;
    CheckCode(w, "createBuffers", e);
    w->ring.Add("%s o%" PRIu64 " createBuffers(n=%d, size=%d, asioMessage=%s) -> %s", who, o->serial,
                static_cast<int>(numChannels), static_cast<int>(size), cb->asioMessage ? "yes" : "null", CodeName(e));
    // With buffers already held, the call must fail, and nothing about the scratch record is
    // checked.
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
    // The width stays 0 unless channel 0 answers with a valid type. A width of 0 turns off the
    // overlap check here and the buffer work in bufferSwitch.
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
    // Bytes per half. Size 256 at width 4 gives 1024.
    const uint64_t half = size > 0 && width > 0 ? static_cast<uint64_t>(size) * width : 0;
    for (int i = 0; i < count; ++i) {
        const ASIOBufferInfo& b = infos[i];
        const ASIOLong total = b.isInput ? ins : outs;
        // Uses the same truthiness as above, so isInput 7 is checked against the inputs.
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
            regions.push_back({begin, begin + static_cast<uintptr_t>(half), b.isInput != 0, b.channelNum});
        }
    }
    // Sorted by start and then compared neighbour to neighbour. Two entries naming the same
    // channel may share halves, which is why equal regions of one channel are allowed. For
    // example, [1000, 2024) followed by [2000, 3024) overlap.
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
    // Recorded only after the checks. bufferSwitch reads width and bufferSize once buffers is
    // true.
    o->width = width;
    o->bufferSize = size;
    o->buffers = true;
    return e;
}

// --- COM ---------------------------------------------------------------------------

void CreateObject(World* w) {
    // At most two live objects per world.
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
            // The scan starts at g_nextSlot and wraps. With g_nextSlot at 63 and 63 taken, i == 1
            // tries slot 0.
            const int slot = static_cast<int>((g_nextSlot.load() + static_cast<uint32_t>(i)) % kSlots);
            Obj* holder = g_slots[slot].load();
            if (holder == nullptr || holder->gone) o->slot = slot;
        }
        // When every slot holds a live object nothing is created, and the unique_ptr frees the new
        // record.
        if (o->slot < 0) return;
        g_nextSlot = static_cast<uint32_t>(o->slot) + 1;
        g_slots[o->slot] = o;  // reserved; callbacks come only after createBuffers
    }
    // If any kernel rule fires during creation, honestCreate becomes false, and the checks against
    // the unit's configuration are skipped for this object.
    const uint64_t hitsBefore = g_kernel.RuleHits(w->kernelWorld, kAnyCode);
    // Taken before creation, and used when the kernel model names no unit for the object.
    const int expected = ExpectedMain(w->unit);
    SetThreadWorld(w->kernelWorld, o);
    void* p = nullptr;
    HRESULT hr;
    // In 20% of creations the object is made as IUnknown and then queried for the driver
    // interface.
    const bool viaUnknown = w->rng.Percent(20);
    hr = w->factory->CreateInstance(nullptr, viaUnknown ? IID_IUnknown : kDriverClass, &p);
    ++g_calls;
    if (hr == S_OK && viaUnknown) {
        IUnknown* unknown = static_cast<IUnknown*>(p);
        void* q = nullptr;
        hr = unknown->QueryInterface(kDriverClass, &q);
        // The IUnknown reference goes, leaving the one reference from the query, which matches
        // refs = 1 below.
        unknown->Release();
        p = hr == S_OK ? q : nullptr;
        g_calls += 2;
    }
    SetThreadWorld(w->kernelWorld, nullptr);
    w->ring.Add("o%" PRIu64 " CreateInstance(%s) -> 0x%08x", o->serial, viaUnknown ? "IUnknown" : "class id",
                static_cast<unsigned>(hr));
    // On failure the reserved slot is given back under the same lock that hands slots out.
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
    // A snapshot of the unit as it was at creation. Channel counts and sample widths are later
    // compared with it, not with the unit as it is then.
    if (o->mainUnit > 0) o->unitAtCreate = w->unit.Config(o->mainUnit);
    // init is passed a null or a meaningless pointer, half the time each.
    const ASIOBool ok = o->asio->init(w->rng.Percent(50) ? nullptr : reinterpret_cast<void*>(0x1234));
    ++g_calls;
    if (ok != ASIOTrue && ok != ASIOFalse) Finding(w, kInvInitBool, "init answered %d", static_cast<int>(ok));
    o->present = ok == ASIOTrue;
    w->ring.Add("o%" PRIu64 " init() -> %d (main unit %d)", o->serial, static_cast<int>(ok), o->mainUnit);
    // Decides what asioMessage answers when asked whether reset requests are supported.
    o->acceptReset = w->rng.Percent(85);
    {
        std::lock_guard<std::mutex> guard(g_graveLock);
        g_grave.push_back(std::move(holder));
        // Trims beyond four times kSlots, oldest first. It stops at the first object still named
        // by a slot or not yet gone, so the grave may grow past that size for a while.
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

void ReleaseObject(World* w, Obj* o) {
    Op op(w, "Release");
    // The lock keeps this release from interleaving with a callback's re-entrant transport call.
    // The released check turns a second release into a no-op, for example after a callback has
    // already released the object.
    std::lock_guard<std::recursive_mutex> lock(o->transport);
    if (o->released) return;
    DoFinalRelease(o, "host");
}

// --- the host's calls, drawn by weight -------------------------------------------
namespace {

void HostCreateBuffers(World* w, Obj* o) { DoCreate(o, w->rng, "host"); }

void HostStart(World*, Obj* o) { DoStart(o, "host"); }

void HostStop(World*, Obj* o) { DoStop(o, "host"); }

void HostDisposeBuffers(World*, Obj* o) { DoDispose(o, "host"); }

// Any entry of kRates, including zero, negatives, NaN and infinities.
void HostSetSampleRate(World* w, Obj* o) { DoSetRate(o, w->rng.Pick(kRates), "host"); }

void HostCanSampleRate(World* w, Obj* o) {
    Rng& rng = w->rng;
    IASIO* a = o->asio;
    const double rate = rng.Pick(kRates);
    // Counted before the call. The rate is compared with the unit only when no rate-check rule
    // fired during it.
    const uint64_t hits = g_kernel.RuleHits(w->kernelWorld, IOCTL_CHECK_STREAM_RATE);
    const ASIOError e = a->canSampleRate(rate);
    ++g_calls;
    CheckCode(w, "canSampleRate", e);
    w->ring.Add("o%" PRIu64 " canSampleRate(%g) -> %s", o->serial, rate, CodeName(e));
    if (e == ASE_OK && !(std::isfinite(rate) && rate >= 1.0))
        Finding(w, kInvRateSane, "o%" PRIu64 ": canSampleRate(%g) answered ASE_OK", o->serial, rate);
    if (e == ASE_OK && o->unitGone)
        Finding(w, kInvVanished, "o%" PRIu64 ": canSampleRate answered ASE_OK after unit %d was removed", o->serial,
                o->mainUnit);
    if (e == ASE_OK && g_kernel.RuleHits(w->kernelWorld, IOCTL_CHECK_STREAM_RATE) == hits && o->mainUnit > 0) {
        const vu::UnitConfig now = w->unit.Config(o->mainUnit);
        bool listed = false;
        // Within 0.1 Hz, so 44100.05 counts as 44100 but 44100.2 does not.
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
    // Passes null 3% of the time. rate then stays -5, and the check below skips it.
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
        Finding(w, kInvVanished, "o%" PRIu64 ": getBufferSize answered ASE_OK after unit %d was removed", o->serial,
                o->mainUnit);
    // Only under --strict: an ASE_OK answer must have 0 < minimum <= preferred <= maximum.
    if (g_options.strict && !(v[0] > 0 && v[0] <= v[2] && v[2] <= v[1]))
        Finding(w, kInvBufferSizeSane, "o%" PRIu64 ": getBufferSize answered min %d max %d preferred %d", o->serial,
                v[0], v[1], v[2]);
    // Compared with the unit only when no buffer-size rule fired during the call and the unit's
    // limits are sane.
    if (o->mainUnit > 0 && g_kernel.RuleHits(w->kernelWorld, IOCTL_GET_BUFFER_SIZES) == hits) {
        const vu::UnitConfig now = w->unit.Config(o->mainUnit);
        const BUFFER_SIZES_REQ& b = now.bufferSizes;
        if (SaneLimits(now) &&
            (v[0] != b.nMinimum || v[1] != b.nMaximum || v[2] != b.nPreferred || v[3] != b.nGranularity))
            Finding(w, kInvBufferSizeUnit, "o%" PRIu64 ": getBufferSize %d %d %d %d, the unit offers %d %d %d %d",
                    o->serial, v[0], v[1], v[2], v[3], b.nMinimum, b.nMaximum, b.nPreferred, b.nGranularity);
    }
}

void HostGetLatencies(World* w, Obj* o) {
    IASIO* a = o->asio;
    ASIOLong in = -7, out = -7;
    // kAnyCode counts every kernel rule, since any request may feed the latencies.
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
        // The input latency must be exactly frames plus the unit's input latency, and the output
        // latency at least the unit's. 256 frames with a unit input latency of 32 require 288.
        if (SaneLimits(now) && frames > 0 && frames <= 16384 &&
            (in != frames + now.inputLatency || out < now.outputLatency))
            Finding(w, kInvLatencySane, "o%" PRIu64 ": getLatencies %d %d for %d frames, unit latencies %d %d",
                    o->serial, in, out, frames, now.inputLatency, now.outputLatency);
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
    if (e == ASE_OK && o->honestCreate && o->mainUnit > 0 && (in != unit.inputs || out != unit.outputs))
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
    // -1 is a non-boolean true and is counted against the inputs.
    if (rng.Percent(3)) info.isInput = -1;
    const ASIOLong total = info.isInput ? ins : outs;
    info.channel = total > 0 ? static_cast<ASIOLong>(rng.Below(static_cast<uint32_t>(total))) : 0;
    if (rng.Percent(10)) {
        static const ASIOLong kOdd[] = {-1, INT_MIN, INT_MAX, 511, 512, 2, 3};
        info.channel = rng.Pick(kOdd);
    }
    // Only under --strict, half the time: a name with no zero at all, so a driver that writes no
    // name is told apart as kInvChannelWritten.
    const bool garbage = g_options.strict && rng.Percent(50);
    if (garbage)
        std::memset(info.name, 'Z', sizeof info.name);
    else
        std::snprintf(info.name, sizeof info.name, "host's old name");
    // Invalid presets, so fields the driver does not write fail the field check below.
    info.isActive = 77;
    info.type = 77;
    const ASIOError e = a->getChannelInfo(&info);
    // Counts the getChannels call above as well.
    g_calls += 2;
    CheckCode(w, "getChannelInfo", e);
    w->ring.Add("o%" PRIu64 " getChannelInfo(%d, %s) -> %s", o->serial, static_cast<int>(info.channel),
                info.isInput ? "in" : "out", CodeName(e));
    if (e != ASE_OK) return;
    // Checked against the channel count chosen before the call, using the channel the driver left
    // in the record.
    if (info.channel < 0 || info.channel >= total)
        Finding(w, kInvChannelRange, "o%" PRIu64 ": getChannelInfo(%d) answered ASE_OK with %d channels", o->serial,
                static_cast<int>(info.channel), static_cast<int>(total));
    if (std::memchr(info.name, 0, sizeof info.name) == nullptr)
        Finding(w, garbage ? kInvChannelWritten : kInvChannelName,
                "o%" PRIu64 ": getChannelInfo(%d) left a name without a zero in 32 bytes", o->serial,
                static_cast<int>(info.channel));
    if ((info.isActive != ASIOTrue && info.isActive != ASIOFalse) || !ValidSampleType(info.type))
        Finding(w, kInvChannelFields, "o%" PRIu64 ": getChannelInfo isActive %d type %d", o->serial,
                static_cast<int>(info.isActive), static_cast<int>(info.type));
    // Only for an honest creation. The width of the answered type must equal the unit's sample
    // bytes as they were at creation.
    if (o->honestCreate && WidthOfType(info.type) != unit.sampleBytes)
        Finding(w, kInvSampleType, "o%" PRIu64 ": sample type %d for a unit of %u-byte samples", o->serial,
                static_cast<int>(info.type), unit.sampleBytes);
}

void HostGetClockSources(World* w, Obj* o) {
    Rng& rng = w->rng;
    IASIO* a = o->asio;
    ASIOClockSource clocks[5];
    // 'Q' fill, so writes beyond the room that was given show.
    std::memset(clocks, 'Q', sizeof clocks);
    const ASIOLong capacity = 1 + static_cast<ASIOLong>(rng.Below(4));
    ASIOLong n = capacity;
    const ASIOError e = a->getClockSources(clocks, &n);
    ++g_calls;
    CheckCode(w, "getClockSources", e);
    w->ring.Add("o%" PRIu64 " getClockSources(%d) -> %s %d", o->serial, capacity, CodeName(e), n);
    if (e != ASE_OK) return;
    // At least one source must be returned, and no more than the room.
    if (n < 1 || n > capacity)
        Finding(w, kInvClockSources, "o%" PRIu64 ": %d clock sources for room of %d", o->serial, n, capacity);
    for (ASIOLong i = 0; i < n && i < capacity; ++i)
        if (std::memchr(clocks[i].name, 0, sizeof clocks[i].name) == nullptr)
            Finding(w, kInvClockSources, "o%" PRIu64 ": clock source %d name not terminated", o->serial, i);
    // Every byte after the first capacity entries must still be 'Q'. With capacity 2, the last
    // three entries are checked.
    const char* beyond = reinterpret_cast<const char*>(&clocks[capacity]);
    for (size_t i = 0; i < sizeof clocks - sizeof(ASIOClockSource) * static_cast<size_t>(capacity); ++i)
        if (beyond[i] != 'Q')
            Finding(w, kInvClockSources, "o%" PRIu64 ": getClockSources wrote past room for %d", o->serial, capacity);
}

void HostSetClockSource(World* w, Obj* o) {
    Rng& rng = w->rng;
    IASIO* a = o->asio;
    // 0 appears twice, so it is drawn twice as often as each other value.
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
    // Passes null 10% of the time. The buffer then keeps its 0x55 fill, and the name[0] test skips
    // the zero check.
    a->getDriverName(rng.Percent(10) ? nullptr : name);
    if (std::memchr(name, 0, 32) == nullptr && name[0] != 0x55)
        Finding(w, kInvDriverName, "o%" PRIu64 ": getDriverName wrote no zero in 32 bytes", o->serial);
    // Bytes 32 to 63 must stay untouched whether the name was written or not.
    for (int i = 32; i < 64; ++i)
        if (name[i] != 0x55) Finding(w, kInvDriverName, "o%" PRIu64 ": getDriverName wrote past 32 bytes", o->serial);
    char text[200];
    std::memset(text, 0x55, sizeof text);
    a->getErrorMessage(rng.Percent(10) ? nullptr : text);
    // The message needs a zero within its first 124 bytes whenever anything was written.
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
    static const ASIOLong kSelectors[] = {0,  1,  2,  3,  4,  5,  6,       7,          8,         9,
                                          10, 11, 12, 16, 17, -1, INT_MAX, 0x23111961, 0x23111975};
    const ASIOLong selector = rng.Pick(kSelectors);
    double scratch[4] = {};
    const ASIOError e = a->future(selector, rng.Percent(50) ? nullptr : scratch);
    ++g_calls;
    // ASE_SUCCESS means the selector is supported and is not passed to CheckCode.
    if (e != ASE_SUCCESS) CheckCode(w, "future", e);
    w->ring.Add("o%" PRIu64 " future(%d) -> %s", o->serial, selector, CodeName(e));
}

void HostOutputReadyInit(World* w, Obj* o) {
    IASIO* a = o->asio;
    CheckCode(w, "outputReady", a->outputReady());
    const ASIOBool b = a->init(nullptr);
    // init on an object that is already initialised must still answer a proper boolean.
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
    // The host holds at least one reference before this call, so the answer is at least 2.
    if (n < 2)
        Finding(w, kInvComRefCount, "o%" PRIu64 ": AddRef answered %lu", o->serial, static_cast<unsigned long>(n));
    w->ring.Add("o%" PRIu64 " AddRef() -> %lu", o->serial, static_cast<unsigned long>(n));
}

// Arms the next callbacks with a re-entrant call.
void HostArmReentry(World* w, Obj* o) {
    Rng& rng = w->rng;
    // Draws 1 to kReCount - 1, leaving out kReNone. When the drawn kind is not enabled in
    // --reentry, the step does nothing.
    const int what = 1 + static_cast<int>(rng.Below(kReCount - 1));
    if ((g_options.reentries & (1u << what)) == 0) return;
    o->reentry = what;
    // Arms the next one to three callbacks.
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
// The weights add up to 26.
constexpr HostStep kHostSteps[] = {
    {"createBuffers", 2, HostCreateBuffers},
    {"start", 2, HostStart},
    {"stop", 1, HostStop},
    {"disposeBuffers", 1, HostDisposeBuffers},
    {"setSampleRate", 1, HostSetSampleRate},
    {"canSampleRate", 1, HostCanSampleRate},
    {"getSampleRate", 1, HostGetSampleRate},
    {"getBufferSize", 1, HostGetBufferSize},
    {"getLatencies", 1, HostGetLatencies},
    {"getChannels", 1, HostGetChannels},
    {"getChannelInfo", 2, HostGetChannelInfo},
    {"getClockSources", 1, HostGetClockSources},
    {"setClockSource", 1, HostSetClockSource},
    {"getSamplePosition", 2, HostGetSamplePosition},
    {"names", 1, HostNames},
    {"future", 1, HostFuture},
    {"outputReady/init", 1, HostOutputReadyInit},
    {"controlPanel", 1, HostControlPanel},
    {"QueryInterface", 1, HostQueryInterface},
    {"AddRef", 1, HostAddRef},
    {"arm re-entry", 2, HostArmReentry},
};

}  // namespace

void HostCall(World* w, Obj* o) {
    uint32_t total = 0;
    for (const HostStep& step : kHostSteps) total += step.weight;
    // roll falls in 0 to 25 and is reduced by each weight in turn. Roll 3 passes createBuffers (0
    // to 1) and lands on start (2 to 3).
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

}  // namespace fz
