// The streaming thread of a driver object: a thread that sleeps on twelve events
// and, when one fires, drops a lost unit, polls the unit's messages or processes
// the ready periods.
#pragma once

#include <atomic>
#include <cstdint>

#include "win32.h"

class AsioOurs;

// A thread with a start handshake: Start returns once the new thread runs.
class CThreadBase {
public:
    CThreadBase() = default;
    virtual ~CThreadBase();
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    // The thread's body; its result is the thread's exit code.
    virtual DWORD ThreadProc() = 0;
    // Called when the stop event fires; a nonzero result ends the thread.
    virtual int OnStopEvent() = 0;
    // Called when the wake event fires.
    virtual int OnWakeEvent() = 0;

    HANDLE m_hThread = nullptr;
    DWORD m_dwThreadId = 0;
    HANDLE m_hStarted = nullptr;  // exists only while a start is in progress

    // True on the thread itself (its id is recorded by the thread as it starts).
    bool IsCurrentThread() const { return m_dwRunning.load() == GetCurrentThreadId(); }

protected:
    // Creates the thread and waits until it runs. True when a thread exists.
    bool CreateAndAwaitThread();
    // Waits for the thread to end and closes its handle; on the thread itself
    // only closes the handle (the thread ends once the caller returns to it).
    void JoinThread();

private:
    static DWORD WINAPI ThreadEntry(LPVOID param);
    std::atomic<DWORD> m_dwRunning{0};
};

// Adds the two control events: [0] stop, [1] wake (auto-reset).
class CUsrThread : public CThreadBase {
public:
    ~CUsrThread() override;
    int OnStopEvent() override { return 1; }
    int OnWakeEvent() override { return 1; }

    HANDLE m_hEvent[2] = {nullptr, nullptr};

protected:
    bool CreateControlEvents();
    void CloseControlEvents();
};

class CAsioTh : public CUsrThread {
public:
    // Wait indexes of the events.
    static constexpr DWORD kWaitStop = 0;
    static constexpr DWORD kWaitWake = 1;
    static constexpr DWORD kWaitFirstUnit = 2;  // unit event of slot 1; slot n at n + 1
    static constexpr DWORD kWaitStatus = 10;
    static constexpr DWORD kWaitPeriod = 11;
    static constexpr int kStreamEvents = 10;
    static constexpr int kWaitHandles = 12;

    ~CAsioTh() override;
    DWORD ThreadProc() override;

    // Before the first Start: no thread, no events, and `owner` the driver
    // object whose work the thread's events dispatch to.
    void Init(AsioOurs* owner);

    // Creates the ten streaming events and the control events and starts the
    // thread; on any failure everything is closed again and false returned.
    bool Start();
    // Signals the stop event, waits for the thread without a time limit and
    // closes every event.
    void Stop();

    // The owner's last reference went inside a callback on this thread: the
    // thread stops calling the host and destroys the owner as soon as the
    // callback has returned to it. This thread only.
    void EndWithOwner();
    bool EndingWithOwner() const { return m_bEndWithOwner; }

    HANDLE UnitEvent(int slotIndex) const { return slotIndex >= 0 && slotIndex < 8 ? m_hEvents[slotIndex] : nullptr; }
    HANDLE StatusEvent() const { return m_hEvents[8]; }
    HANDLE PeriodEvent() const { return m_hEvents[9]; }

private:
    void CloseStreamEvents();
    // Destroys the owner on this thread; afterwards nothing of this object may
    // be touched, so what it needs afterwards is read before.
    DWORD EndOwner();

    AsioOurs* m_pDriver = nullptr;
    HANDLE m_hEvents[kStreamEvents] = {};  // [0..7] unit events of slots 1..8, [8] status, [9] period
    HANDLE m_hWait[kWaitHandles] = {};     // [0..1] control events, [2..11] the ten above

    bool m_bEndWithOwner = false;  // this thread only
#ifdef _WIN32
    HMODULE m_hModule = nullptr;  // held from EndWithOwner until the thread exits
#endif
};
