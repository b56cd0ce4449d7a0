/*
 * Times one guarded driver call at a time and hands a call that outlasts the limit to a handler. A
 * DriverCall guard publishes the call's start and name in shared atomics. The thread made by
 * CallWatchdog::Start wakes every 50 ms and compares the elapsed time with the limit. It calls the
 * handler at most once per Start and then ends.
 */
#include "call_watchdog.h"

#include <atomic>

#include "stall_probe.h"

namespace session {

namespace {

// The one call being timed: its name, when it began and which thread makes it.
std::atomic<const char*> g_call{nullptr};
std::atomic<int64_t> g_sinceNs{0};
std::atomic<DWORD> g_thread{0};

struct Watchdog {
    HANDLE thread = nullptr;
    HANDLE quit = nullptr;
    int64_t limitMs = 0;
    HangHandler handler = nullptr;
    void* context = nullptr;
};
Watchdog g_watchdog;

constexpr DWORD kTickMs = 50;

DWORD WINAPI Watch(LPVOID) {
    while (WaitForSingleObject(g_watchdog.quit, kTickMs) == WAIT_TIMEOUT) {
        const char* call = g_call.load(std::memory_order_acquire);
        if (call == nullptr) continue;
        // Start times are in nanoseconds, so 7,300,000,000 ns elapsed becomes 7300 ms.
        const int64_t waited = (SteadyNs() - g_sinceNs.load(std::memory_order_acquire)) / 1000000;
        // The same call still (a new one would have a later start).
        if (waited < g_watchdog.limitMs || g_call.load(std::memory_order_acquire) != call) continue;
        g_watchdog.handler(call, waited, g_watchdog.context);
        return 0;
    }
    return 0;
}

}  // namespace

bool CallWatchdog::Start(int64_t limitMs, HangHandler handler, void* context) {
    // Only one watchdog runs at a time, and the fields are set before the thread that reads them
    // is created.
    if (g_watchdog.thread != nullptr || handler == nullptr || limitMs <= 0) return false;
    g_watchdog.limitMs = limitMs;
    g_watchdog.handler = handler;
    g_watchdog.context = context;
    g_watchdog.quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_watchdog.quit == nullptr) return false;
    g_watchdog.thread = CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
    if (g_watchdog.thread == nullptr) {
        CloseHandle(g_watchdog.quit);
        g_watchdog.quit = nullptr;
        return false;
    }
    return true;
}

void CallWatchdog::Stop() {
    if (g_watchdog.thread == nullptr) return;
    SetEvent(g_watchdog.quit);
    WaitForSingleObject(g_watchdog.thread, INFINITE);
    CloseHandle(g_watchdog.thread);
    CloseHandle(g_watchdog.quit);
    // Resetting the record lets Start run again.
    g_watchdog = Watchdog{};
}

const char* CallWatchdog::Current() { return g_call.load(std::memory_order_acquire); }

DriverCall::DriverCall(const char* name) {
    DWORD none = 0;
    // Claims the slot only when no thread holds it, so a nested guard on the same thread, or
    // another thread's call meanwhile, goes untimed.
    if (!g_thread.compare_exchange_strong(none, GetCurrentThreadId(), std::memory_order_acq_rel)) return;
    m_owner = true;
    // The start is stored before the name, so the watchdog, which reads the name first, sees this
    // call's start rather than an older one.
    g_sinceNs.store(SteadyNs(), std::memory_order_release);
    g_call.store(name, std::memory_order_release);
}

DriverCall::~DriverCall() {
    if (!m_owner) return;
    g_call.store(nullptr, std::memory_order_release);
    g_thread.store(0, std::memory_order_release);
}

}  // namespace session
