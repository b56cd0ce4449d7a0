// The host as the driver's tests play it: the session tool's host harness
// (everything through IASIO, as a host reaches the driver) in front of a
// driver object made from the linked driver, with the virtual unit in stepped
// mode so that each period is one deliberate step.
//
// A test at class level starts the units through the device set instead
// (StartDirect), or calls createBuffers itself: the host then hands the driver a
// callback record of its own (DirectCallbacks), which reaches the same
// recorder.
//
// HostRecorder is the host's bufferSwitch: it copies every input half it is
// handed into a record made before streaming (so the streaming thread never
// allocates for it) and fills every output half with a pattern that names the
// call, the channel and the frame. It can also take a host's engine lock in
// bufferSwitch, as hosts guard their engine, act on the driver in one chosen
// call, and overrun a call.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "asio_ours.h"
#include "callback_slots.h"
#include "host_harness.h"
#include "virtual_unit/virtual_unit.h"

namespace asiotest {

class HostRecorder : public session::IHostProcessor {
public:
    // One bufferSwitch as the host saw it.
    struct Call {
        ASIOLong half = -1;
        uint64_t position = 0;  // getSamplePosition inside the call
        uint64_t stamp = 0;
        bool onStartThread = false;  // called from inside start, on the host's thread
    };

    // Makes the record for a stream of `frames` frames per half of `width`-byte
    // samples with `inputs` input channels (their place in the request).
    void Prepare(AsioOurs* driver, uint32_t frames, uint32_t width, size_t inputs);
    void OnBufferSwitch(session::HostHarness& host, ASIOLong index, ASIOBool directProcess) override;

    size_t CallCount();
    std::vector<Call> Calls();
    // Every call's half, position and time stamp, in call order; fails the
    // test when there were more calls than the record holds.
    std::vector<ASIOLong> Halves();
    std::vector<uint64_t> Positions();
    std::vector<uint64_t> Stamps();
    // Input channel `channel` (its place among the created inputs) of call
    // `call`, decoded from the unit's width; empty when it was not recorded.
    std::vector<int32_t> Input(size_t call, size_t channel);
    // Waits until bufferSwitch has been called `count` times in all.
    bool WaitForCalls(size_t count, DWORD timeoutMs = 10000);

    // The sample the host writes for frame `frame` of output `channel` in call
    // `call` of a stream: a frame count since the start and the channel,
    // truncated to the unit's width as the unit takes it.
    static int32_t OutputSample(size_t call, size_t channel, uint32_t frame, uint32_t frames, uint32_t width);

    // --- the host's engine lock ---
    // Hosts guard their engine with a lock that their bufferSwitch takes and
    // that their UI thread holds while it asks the driver things. With
    // engineLockInBufferSwitch set, bufferSwitch takes that lock; LockEngine and
    // UnlockEngine take and leave it on a host thread. AbortEngineWaits lets a
    // waiting bufferSwitch go on without the lock, so that a test that finds the
    // two threads waiting for each other can end the wait and fail instead of
    // hanging.
    std::atomic<bool> engineLockInBufferSwitch{false};
    void LockEngine();
    void UnlockEngine();
    // Waits until a bufferSwitch is waiting for the engine lock; false after
    // timeoutMs.
    bool WaitForBufferSwitchAtEngine(DWORD timeoutMs);
    // True while a bufferSwitch waits for the engine lock.
    bool BufferSwitchAtEngine();
    void AbortEngineWaits();
    // Calls kept in the record; more are counted but not recorded.
    size_t recordLimit = 512;
    bool writeOutputs = true;

    // --- what the host does in a call (set before the stream starts) ---
    // `action` runs inside call number `actAtCall` (1-based; 0: none), after
    // the call is in the record.
    size_t actAtCall = 0;
    std::function<void()> action;
    // The next call returns only this long after its work: a host that overran.
    // It runs overrunSync, when set, before and after it waits.
    std::atomic<DWORD> overrunMs{0};
    std::function<void()> overrunSync;

protected:
    // The driver the record's calls come from.
    void SetDriver(AsioOurs* driver) { m_driver = driver; }
    // One bufferSwitch: `infos` are the buffers the driver filled in, `asio`
    // the driver that called.
    void Record(IASIO* asio, const std::vector<ASIOBufferInfo>& infos, ASIOLong index, ASIOBool directProcess,
                bool onStartThread);

private:
    std::vector<Call> AllCalls();
    std::vector<Call> RecordedCalls() const;  // under m_mutex
    // bufferSwitch's side of the engine lock; false when the wait was aborted.
    bool EnterEngineFromBufferSwitch();

    AsioOurs* m_driver = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;          // reserved before streaming
    std::vector<uint8_t> m_inputBytes;  // recordLimit × inputs × half bytes
    size_t m_callCount = 0;
    uint32_t m_width = 0;
    uint32_t m_frames = 0;
    size_t m_inputCount = 0;

    std::mutex m_engineMutex;
    std::condition_variable m_engineChanged;
    bool m_engineHeld = false;
    bool m_engineAborted = false;
    int m_engineWaiters = 0;  // bufferSwitch calls waiting for the lock
};

class SteppedHost : public HostRecorder, private session::IHostCallbacks {
public:
    // What the host learnt in its opening queries.
    struct Facts {
        ASIOBool init = ASIOFalse;
        ASIOLong inputs = 0;
        ASIOLong outputs = 0;
        ASIOLong minSize = 0;
        ASIOLong maxSize = 0;
        ASIOLong preferred = 0;
        ASIOLong granularity = 0;
        ASIOSampleRate rate = 0;
        ASIOSampleType type = -1;
    };

    explicit SteppedHost(vu::VirtualUnit& unit, int unitNumber = 1) : m_unit(unit), m_unitNumber(unitNumber) {}
    // Releases the driver as it stands (no stop, no disposeBuffers before).
    ~SteppedHost();
    SteppedHost(const SteppedHost&) = delete;
    SteppedHost& operator=(const SteppedHost&) = delete;

    // --- the host's steps ---
    void Create();
    void Release();
    ASIOError Query();
    // Buffers for every channel the driver reported, or for `infos` as given.
    ASIOError CreateBuffers(int32_t frames);
    ASIOError CreateBuffers(int32_t frames, const std::vector<ASIOBufferInfo>& infos);
    ASIOError Start() { return m_host.Start(); }
    // Completes one period at the unit and waits until the driver has passed it
    // to the host and finished with it (lock step: the driver's pass holds its
    // stream lock until its output is in the rings). False when no call came.
    bool Period();
    bool Periods(int count);
    ASIOError Stop() { return m_host.Stop(); }
    ASIOError Dispose() { return m_host.DisposeBuffers(); }

    IASIO* Asio() const { return m_host.Driver(); }
    AsioOurs* Driver() const { return m_driver; }
    session::HostHarness& Harness() { return m_host; }
    const Facts& facts() const { return m_facts; }
    const std::vector<ASIOBufferInfo>& Buffers() const { return m_host.BufferInfos(); }
    ASIOCallbacks* Callbacks() { return m_host.Callbacks(); }

    // --- a stream the test sets up itself ---
    // The host's own callback record (bufferSwitch and asioMessage only), for
    // a test that calls createBuffers itself. Its calls are recorded without
    // input (the host knows no buffers) and its messages counted with the
    // harness's.
    ASIOCallbacks* DirectCallbacks();
    // Creates the units' buffers and starts them the way start does, but
    // through the device set directly and without the pre-start period, with
    // DirectCallbacks; the host's buffers are every channel of the main unit.
    // With `withPeriodEvent` false the main unit signals an event the streaming
    // thread does not wait on, so the thread never runs and the test calls
    // processPeriods itself (a main start needs an event).
    bool StartDirect(int32_t frames, bool withPeriodEvent = true, uint32_t preRollFrames = 0);
    // Ends what StartDirect began, as stop and disposeBuffers would.
    void StopDirect();

    // --- asioMessage ---
    // Whether the host answers kAsioSelectorSupported(kAsioResetRequest) with yes.
    void AcceptResets(bool accept) {
        m_host.SetAnswersResetRequest(accept);
        m_directAnswersReset = accept;
    }
    // Runs inside every reset request that reaches DirectCallbacks (set before
    // the driver can send one).
    std::function<void()> onResetRequest;
    int SelectorChecks() const {
        return static_cast<int>(m_host.Messages(kAsioSelectorSupported) + m_directSelectorChecks.load());
    }
    int ResetRequests() const { return static_cast<int>(m_host.ResetRequests() + m_directResetRequests.load()); }
    int OtherMessages() const {
        return static_cast<int>(m_host.AllMessages() - m_host.Messages(kAsioSelectorSupported) -
                                m_host.Messages(kAsioResetRequest) + m_directOtherMessages.load());
    }
    // asioMessage calls that came while a bufferSwitch was running (on any
    // thread); the driver promises none, and the host's end fails the test for
    // each one.
    int MessagesDuringBufferSwitch() const {
        return static_cast<int>(m_host.MessagesDuringSwitch() + m_directMessagesInSwitch.load());
    }

private:
    // DirectCallbacks' side.
    void BufferSwitch(ASIOLong index, ASIOBool directProcess) override;
    void SampleRateDidChange(ASIOSampleRate) override {}
    ASIOLong AsioMessage(ASIOLong selector, ASIOLong value, void* message, double* opt) override;
    ASIOTime* BufferSwitchTimeInfo(ASIOTime*, ASIOLong, ASIOBool) override { return nullptr; }

    vu::VirtualUnit& m_unit;
    int m_unitNumber;
    session::HostHarness m_host;
    AsioOurs* m_driver = nullptr;
    Facts m_facts;

    session::CallbackSlot m_directSlot;
    ASIOCallbacks m_directRecord{};
    std::vector<ASIOBufferInfo> m_directInfos;  // StartDirect's buffers
    std::atomic<bool> m_directAnswersReset{true};
    std::atomic<int> m_directSwitchesRunning{0};
    std::atomic<uint32_t> m_directSelectorChecks{0};
    std::atomic<uint32_t> m_directResetRequests{0};
    std::atomic<uint32_t> m_directOtherMessages{0};
    std::atomic<uint32_t> m_directMessagesInSwitch{0};
};

}  // namespace asiotest
