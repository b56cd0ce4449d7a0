// The wake-up from the period event to the host's bufferSwitch: the benchmark
// thread sets the driver's period event (as the kernel driver does after it
// completed a period) and waits until bufferSwitch has answered it. The
// driver's streaming thread wakes, asks the unit's position, advances the
// rings, copies the inputs and calls the host, which sets an event back.
//
// Baselines, measured in the same iterations:
//  - a bare ping-pong of the platform layer, two threads and two auto-reset
//    events (SetEvent, WaitForSingleObject): `pingpong_us`, and `ratio`, the
//    driver's round trip over it;
//  - a bare ping-pong of the OS itself, two threads and a futex each way on
//    Linux (two plain Win32 events on Windows, where the platform layer is the
//    OS): `os_pingpong_us`, and `ratio_os`, the driver's round trip over it.
// The woken thread of each ping-pong runs at the driver's streaming priority.
// `oneway_us`, `pingpong_oneway_us` and `os_oneway_us` count from setting the
// event to the woken thread's first instruction (bufferSwitch entry, or the
// return of its wait).
//
// Each case runs twice: with the CPUs' idle states as the machine has them
// (request:0), and holding a zero CPU wake latency request (request:1), as a
// machine set up for audio does. On a virtual machine a wake that meets a halted
// CPU costs tens of microseconds, which otherwise decides the figures.
// `request_held` says whether the system granted the request.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "bench_driver.h"
#include "cpu_latency_request.h"
#include "win32.h"

namespace {

using Clock = std::chrono::steady_clock;

// The callback record has no context pointer: one waiting benchmark at a time.
std::atomic<int64_t> g_switchEntryNs{0};
HANDLE g_switched = nullptr;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void SignallingBufferSwitch(ASIOLong, ASIOBool) {
    g_switchEntryNs.store(NowNs(), std::memory_order_relaxed);
    SetEvent(g_switched);
}
ASIOLong NoMessages(ASIOLong, ASIOLong, void*, double*) { return 0; }

// A one-shot flag a thread waits on: the platform layer's auto-reset event.
struct PlatformEvent {
    HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ~PlatformEvent() { CloseHandle(handle); }
    void Set() { SetEvent(handle); }
    void Wait() { WaitForSingleObject(handle, INFINITE); }
};

#ifdef __linux__
// The same on the bare OS: a futex word, 1 when set.
struct OsEvent {
    std::atomic<uint32_t> word{0};
    uint32_t* Address() { return reinterpret_cast<uint32_t*>(&word); }
    void Set() {
        word.store(1, std::memory_order_release);
        syscall(SYS_futex, Address(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    void Wait() {
        for (;;) {
            uint32_t set = 1;
            if (word.compare_exchange_strong(set, 0, std::memory_order_acquire)) return;
            syscall(SYS_futex, Address(), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
        }
    }
};
#else
using OsEvent = PlatformEvent;  // the platform layer is the OS there
#endif

// The other end of a ping-pong.
template <class Event>
struct PingPong {
    Event ping, pong;
    HANDLE thread = nullptr;
    std::atomic<bool> quit{false};
    std::atomic<int64_t> wokenNs{0};

    static DWORD WINAPI Run(LPVOID param) {
        auto* self = static_cast<PingPong*>(param);
        // The same priority the driver gives its streaming thread.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        for (;;) {
            self->ping.Wait();
            self->wokenNs.store(NowNs(), std::memory_order_relaxed);
            if (self->quit.load(std::memory_order_acquire)) break;
            self->pong.Set();
        }
        return 0;
    }
    PingPong() { thread = CreateThread(nullptr, 0, Run, this, 0, nullptr); }
    ~PingPong() {
        quit.store(true, std::memory_order_release);
        ping.Set();
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    // One round trip; the one-way time is added to *oneWayNs.
    int64_t RoundTrip(double* oneWayNs) {
        const int64_t t0 = NowNs();
        ping.Set();
        pong.Wait();
        const int64_t t1 = NowNs();
        *oneWayNs += static_cast<double>(wokenNs.load(std::memory_order_relaxed) - t0);
        return t1 - t0;
    }
};

void BM_WakeUp(benchmark::State& state) {
    session::CpuLatencyRequest request;
    if (state.range(2) != 0) request.Hold();
    bench::StreamShape shape;
    shape.channels = static_cast<uint32_t>(state.range(0));
    shape.frames = static_cast<int32_t>(state.range(1));
    shape.width = 4;
    g_switched = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASIOCallbacks callbacks{SignallingBufferSwitch, nullptr, NoMessages, nullptr};
    {
        bench::BenchDriver driver;
        PingPong<PlatformEvent> pingPong;
        PingPong<OsEvent> osPingPong;
        if (!driver.Open(shape, &callbacks) || driver.PeriodEvent() == nullptr) {
            state.SkipWithError("the driver did not start streaming");
        } else {
            // The bufferSwitch that start makes before it returns is no wake-up.
            ResetEvent(g_switched);
            double driverNs = 0, pingNs = 0, oneWayNs = 0, pingOneWayNs = 0, osNs = 0, osOneWayNs = 0;
            for (auto _ : state) {
                if (!driver.Step()) {
                    state.SkipWithError("the unit did not complete a period");
                    break;
                }
                const int64_t t0 = NowNs();
                SetEvent(driver.PeriodEvent());
                WaitForSingleObject(g_switched, INFINITE);
                const int64_t t1 = NowNs();
                // Let the driver finish the period (its output copy) untimed.
                if (!driver.WaitUntilCaughtUp(5000)) {
                    state.SkipWithError("the driver did not finish the period");
                    break;
                }
                pingNs += static_cast<double>(pingPong.RoundTrip(&pingOneWayNs));
                osNs += static_cast<double>(osPingPong.RoundTrip(&osOneWayNs));

                driverNs += static_cast<double>(t1 - t0);
                oneWayNs += static_cast<double>(g_switchEntryNs.load(std::memory_order_relaxed) - t0);
                state.SetIterationTime(static_cast<double>(t1 - t0) * 1e-9);
            }
            using C = benchmark::Counter;
            state.counters["oneway_us"] = C(oneWayNs / 1000, C::kAvgIterations);
            state.counters["pingpong_us"] = C(pingNs / 1000, C::kAvgIterations);
            state.counters["pingpong_oneway_us"] = C(pingOneWayNs / 1000, C::kAvgIterations);
            state.counters["ratio"] = pingNs > 0 ? driverNs / pingNs : 0;
            state.counters["os_pingpong_us"] = C(osNs / 1000, C::kAvgIterations);
            state.counters["os_oneway_us"] = C(osOneWayNs / 1000, C::kAvgIterations);
            state.counters["ratio_os"] = osNs > 0 ? driverNs / osNs : 0;
            state.counters["request_held"] = request.Held() ? 1 : 0;
        }
    }
    CloseHandle(g_switched);
    g_switched = nullptr;
}

// channels per direction, frames per period (4-byte samples), whether the CPU
// wake latency request is held
BENCHMARK(BM_WakeUp)
    ->ArgNames({"ch", "frames", "request"})
    ->ArgsProduct({{2, 64}, {256}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
