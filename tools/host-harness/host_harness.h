// A host harness: plays an ASIO host against the driver library, step by step
// as hosts do it (load, create, init, query, createBuffers, start, periods,
// stop, disposeBuffers, release, unload), so that a command-line session and
// integration tests drive the driver the same way.
//
// The harness owns the callback record it hands to the driver and forwards
// bufferSwitch to an IHostProcessor together with the buffers of the current
// half. It answers asioMessage as a small host does: it supports the reset
// request (unless told not to), the engine version query and the latency
// change notice, and counts every message it gets.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "asioapi/iasio.h"
#include "callback_slots.h"
#include "driver_library.h"
#include "win32.h"

namespace session {

class HostHarness;

// What the host does with a period. Called on the driver's threads: once on the
// thread that calls start (inside it), then on the driver's streaming thread.
class IHostProcessor {
public:
    // Half `index` of every input is full; fill the same half of every output.
    virtual void OnBufferSwitch(HostHarness& host, ASIOLong index, ASIOBool directProcess) = 0;

protected:
    ~IHostProcessor() = default;
};

class HostHarness final : private IHostCallbacks {
public:
    HostHarness();
    ~HostHarness();
    HostHarness(const HostHarness&) = delete;
    HostHarness& operator=(const HostHarness&) = delete;

    // --- opening ---
    bool Load(const char* libraryPath, std::string* error);
    HRESULT Create();
    // Hosts a driver object made some other way than Load and Create (a caller's
    // own class factory, or a driver linked into the process): the harness takes
    // over the one reference it is handed and releases it like its own. False,
    // taking nothing, when it hosts a driver already.
    bool Attach(IASIO* driver);
    // init(NULL): true when the driver found its device. The driver's text for a
    // failure is then ErrorMessage().
    bool Init();
    std::string ErrorMessage();
    IASIO* Driver() const { return m_driver; }

    // --- buffers and transport ---
    // Whether the driver may send the reset request (kAsioSelectorSupported).
    // May change while the driver streams.
    void SetAnswersResetRequest(bool answers) { m_answersReset.store(answers, std::memory_order_relaxed); }
    // createBuffers for input channels 0..inputs-1 and output channels
    // 0..outputs-1 (inputs first) with `size` frames per half.
    ASIOError CreateBuffers(int32_t inputs, int32_t outputs, int32_t size, IHostProcessor* processor);
    // createBuffers for the `count` channels `infos` names, in that order and as
    // given: whether they exist is the driver's to judge, and so is a request
    // while buffers are in force (the record in force then stays as it is).
    ASIOError CreateBuffers(const ASIOBufferInfo* infos, int32_t count, int32_t size, IHostProcessor* processor);
    ASIOError Start();
    ASIOError Stop();
    ASIOError DisposeBuffers();
    // Release of the driver object; the library stays loaded.
    void ReleaseDriver();
    // The closing a careful host does: stop if started, disposeBuffers if
    // created, Release, then unloading when DllCanUnloadNow allows it (*unloadable
    // gets that answer). Safe at any stage.
    void Close(HRESULT* unloadable = nullptr);

    // --- the created buffers ---
    int32_t Inputs() const { return m_inputs; }
    int32_t Outputs() const { return m_outputs; }
    int32_t BufferSize() const { return m_bufferSize; }
    // Half `half` of input or output channel `channel`; null when the driver gave
    // none. By channel number for the first form of CreateBuffers, by place
    // among the inputs or outputs of the request for the second.
    void* InputBuffer(int32_t channel, ASIOLong half) const;
    void* OutputBuffer(int32_t channel, ASIOLong half) const;
    // The record of the buffers in force as the driver filled it in.
    const std::vector<ASIOBufferInfo>& BufferInfos() const { return m_infos; }
    // The callback record this harness hands to createBuffers, for a host that
    // calls the driver itself; null when every callback slot is taken.
    ASIOCallbacks* Callbacks();
    bool Started() const { return m_started; }
    // True on the thread that is inside start: the driver's first bufferSwitch
    // of a start comes from there, before the unit runs.
    bool InStartCall() const {
        return m_inStart.load(std::memory_order_acquire) &&
               m_startThread.load(std::memory_order_acquire) == GetCurrentThreadId();
    }

    // --- what the driver called ---
    uint64_t Switches() const { return m_switches.load(std::memory_order_acquire); }
    // Waits until `count` bufferSwitch calls have returned; false after timeoutMs.
    bool WaitForSwitches(uint64_t count, DWORD timeoutMs) const;
    uint32_t Messages(ASIOLong selector) const;  // asioMessage calls with that selector
    uint32_t AllMessages() const { return m_allMessages.load(std::memory_order_relaxed); }
    // asioMessage calls that came while a bufferSwitch was running, on any
    // thread: the driver must not make them.
    uint32_t MessagesDuringSwitch() const { return m_messagesInSwitch.load(std::memory_order_relaxed); }
    uint32_t ResetRequests() const { return Messages(kAsioResetRequest); }
    uint32_t RateChanges() const { return m_rateChanges.load(std::memory_order_relaxed); }
    uint32_t TimeInfoSwitches() const { return m_timeInfoSwitches.load(std::memory_order_relaxed); }

private:
    void BufferSwitch(ASIOLong index, ASIOBool directProcess) override;
    void SampleRateDidChange(ASIOSampleRate rate) override;
    ASIOLong AsioMessage(ASIOLong selector, ASIOLong value, void* message, double* opt) override;
    ASIOTime* BufferSwitchTimeInfo(ASIOTime* params, ASIOLong index, ASIOBool directProcess) override;
    void* Buffer(bool input, int32_t channel, ASIOLong half) const;
    void Forget();  // the buffers are gone

    static constexpr int kCountedSelectors = 32;

    DriverLibrary m_library;
    IASIO* m_driver = nullptr;
    CallbackSlot m_slot;
    std::vector<ASIOBufferInfo> m_infos;
    std::vector<size_t> m_inputAt;   // places in m_infos of the inputs, in order
    std::vector<size_t> m_outputAt;  // and of the outputs
    int32_t m_inputs = 0;
    int32_t m_outputs = 0;
    int32_t m_bufferSize = 0;
    bool m_buffers = false;
    bool m_started = false;
    std::atomic<bool> m_answersReset{true};
    IHostProcessor* m_processor = nullptr;
    std::atomic<bool> m_inStart{false};
    std::atomic<DWORD> m_startThread{0};
    std::atomic<uint64_t> m_switches{0};
    HANDLE m_switched = nullptr;  // auto-reset, set after every bufferSwitch
    std::atomic<uint32_t> m_messages[kCountedSelectors] = {};
    std::atomic<uint32_t> m_allMessages{0};
    std::atomic<uint32_t> m_messagesInSwitch{0};
    std::atomic<int> m_switchesRunning{0};
    std::atomic<uint32_t> m_rateChanges{0};
    std::atomic<uint32_t> m_timeInfoSwitches{0};
};

// Text for an ASIO error code ("ASE_OK", "ASE_NotPresent", ...).
const char* AsioErrorName(ASIOError error);

}  // namespace session
