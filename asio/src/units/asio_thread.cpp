// CAsioTh: the streaming thread's events, its start and stop, and the wait with
// its dispatch.
#include "asio_thread.h"

#include "asio_ours.h"

#ifdef _WIN32
namespace {

// An address inside this module's code, which names the module to
// GetModuleHandleExW.
void ModuleAnchor() {}

}  // namespace
#endif

CAsioTh::~CAsioTh() {
    // The device set stops the thread before it goes; this only covers a start
    // that was never undone, so no thread outlives the object it runs on.
    if (m_hThread != nullptr) Stop();
    CloseStreamEvents();
}

void CAsioTh::Init(AsioOurs* owner) {
    m_hThread = nullptr;
    m_dwThreadId = 0;
    for (HANDLE& event : m_hEvents) event = nullptr;
    m_pDriver = owner;
}

void CAsioTh::CloseStreamEvents() {
    for (HANDLE& event : m_hEvents) {
        if (event != nullptr) CloseHandle(event);
        event = nullptr;
    }
    for (HANDLE& wait : m_hWait) wait = nullptr;
}

bool CAsioTh::Start() {
    bool ok = true;
    for (int i = 0; i < kStreamEvents && ok; ++i) {
        m_hEvents[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ok = m_hEvents[i] != nullptr;
    }
    if (ok) {
        for (int i = 0; i < kStreamEvents; ++i) m_hWait[kWaitFirstUnit + i] = m_hEvents[i];
        ok = CreateControlEvents();
    }
    if (ok) ok = CreateAndAwaitThread();
    if (!ok) Stop();
    return ok;
}

void CAsioTh::Stop() {
    if (m_hEvent[0] != nullptr) SetEvent(m_hEvent[0]);
    JoinThread();
    CloseControlEvents();
    CloseStreamEvents();
}

// Streaming thread.
DWORD CAsioTh::ThreadProc() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    for (;;) {
        m_hWait[kWaitStop] = m_hEvent[0];
        m_hWait[kWaitWake] = m_hEvent[1];
        // With several events signalled the lowest index wins, so a stop is seen
        // before any further period.
        const DWORD index = WaitForMultipleObjects(kWaitHandles, m_hWait, FALSE, INFINITE);
        if (index == kWaitStop) {
            if (OnStopEvent() != 0) return 1;
        } else if (index == kWaitWake || m_pDriver == nullptr) {
            // nothing to do
        } else if (index >= kWaitFirstUnit && index < kWaitStatus) {
            m_pDriver->OnUnitLost(static_cast<int>(index - kWaitFirstUnit));
        } else if (index == kWaitStatus) {
            m_pDriver->PollStatus();
        } else if (index == kWaitPeriod) {
            m_pDriver->processPeriods();
            // Outside the pass's locks: the report takes m_csApi first.
            m_pDriver->ReportStreamEnd();
        }
        // Any other result is ignored and the wait starts over.
        if (m_bEndWithOwner) return EndOwner();
    }
}

void CAsioTh::EndWithOwner() {
    if (m_bEndWithOwner) return;
    m_bEndWithOwner = true;
#ifdef _WIN32
    // The module must stay loaded until this thread has left its code: the
    // object count reaches 0 inside the destruction below, and a host may
    // unload the library as soon as it does.
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&ModuleAnchor)), &module))
        m_hModule = module;
#endif
}

DWORD CAsioTh::EndOwner() {
    AsioOurs* owner = m_pDriver;
#ifdef _WIN32
    HMODULE module = m_hModule;
#endif
    // The destruction closes this thread's handle and events without waiting
    // for it (it runs on it) and frees the object this thread belongs to.
    delete owner;
#ifdef _WIN32
    if (module != nullptr) FreeLibraryAndExitThread(module, 1);
#endif
    return 1;
}
