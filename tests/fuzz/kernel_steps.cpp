// The kernel driver's steps (kernel_steps.h).
#include "kernel_steps.h"

#include <cinttypes>
#include <climits>
#include <thread>
#include <utility>
#include <vector>

#include "device/ioctl.h"
#include "device/records.h"
#include "findings.h"

namespace fz {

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
        static const BUFFER_SIZES_REQ kOdd[] = {{2048, 64, 256, 32},  {0, 0, 0, 0},         {-64, 2048, 256, 32},
                                                {64, 2048, 256, 0},   {64, 2048, 4096, 32}, {64, 1 << 30, 256, 32},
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

namespace {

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
    static const uint32_t kCodes[] = {IOCTL_GET_POSITION,
                                      IOCTL_GET_POSITION,
                                      IOCTL_MAP_BUFFER,
                                      IOCTL_RELEASE_BUFFER,
                                      IOCTL_START_STREAM,
                                      IOCTL_STOP_STREAM,
                                      IOCTL_GET_BUFFER_SIZES,
                                      IOCTL_GET_LATENCIES,
                                      IOCTL_GET_SAMPLE_SIZE,
                                      IOCTL_GET_CHANNEL_COUNTS,
                                      IOCTL_GET_PRIMARY_FLAG,
                                      IOCTL_REGISTER_EVENTS,
                                      IOCTL_GET_UNIT_ID,
                                      IOCTL_GET_SETTINGS,
                                      IOCTL_SET_GROUP_CONFIG,
                                      IOCTL_SET_UNIT_OPTION,
                                      IOCTL_GET_DRIVER_RATE,
                                      IOCTL_GET_UNIT_RATE,
                                      IOCTL_GET_STREAM_RATE,
                                      IOCTL_SET_STREAM_RATE,
                                      IOCTL_CHECK_STREAM_RATE,
                                      IOCTL_GET_RATE_LOCK,
                                      IOCTL_GET_MESSAGES,
                                      IOCTL_UNREGISTER_EVENTS,
                                      kAnyCode,
                                      kOpenCode};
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
    static const uint32_t kValues[] = {0,   1,          2,           3,           4,     63,    64,    65,
                                       200, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 16384, 16385, 44100, 0xDEADBEEF};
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

}  // namespace

void KernelStep(World* w, Obj* o) {
    Rng& rng = w->rng;
    // Weighted: rules 30, clearing 10, unplugging 5, plugging 15, messages 10,
    // scribbles 12, a unit ending its stream 5, new answers 8.
    static const int kKinds[] = {0, 30, 40, 45, 60, 70, 82, 87, 95};
    const int roll = static_cast<int>(rng.Below(95));
    int kind = 0;
    while (kind < 8 && roll >= kKinds[kind + 1]) ++kind;
    switch (kind) {
        case 0: AddRandomRule(w); break;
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
            static const uint32_t kValues[] = {0,   1,          2,           63,          64,      65,
                                               104, 0x7FFFFFFF, 0xFFFFFFFFu, 0x80000000u, 12345678};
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
            if (c.unitRate != old.unitRate) g_kernel.RateChanged(w->kernelWorld, unit);
            w->ring.Add("unit %d reconfigured (in %u out %u width %u)", unit, c.inputs, c.outputs, c.sampleBytes);
            break;
        }
    }
}

}  // namespace fz
