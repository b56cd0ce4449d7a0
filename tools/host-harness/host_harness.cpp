/*
 * Plays an ASIO host against a driver. The caller steps it through load, create, init,
 * createBuffers, start, stop, disposeBuffers, release and unload, and the driver calls back
 * through a claimed callback slot. The caller's thread sets the buffer record, the processor and
 * the flags, and BufferSwitch reads them on the driver's threads. Counters bumped by the driver's
 * calls are atomics that the caller reads. Each driver call is wrapped in a DriverCall named after
 * it. Forget clears the buffer state whenever the buffers are gone, and Close unwinds from
 * whatever stage was reached.
 */
#include "host_harness.h"

#include <cstring>

#include "call_watchdog.h"

namespace session {

// ASE_OK and ASE_SUCCESS must be distinct values for this switch to compile, so each gets its own
// case.
const char* AsioErrorName(ASIOError error) {
    switch (error) {
        case ASE_OK: return "ASE_OK";
        case ASE_SUCCESS: return "ASE_SUCCESS";
        case ASE_NotPresent: return "ASE_NotPresent";
        case ASE_HWMalfunction: return "ASE_HWMalfunction";
        case ASE_InvalidParameter: return "ASE_InvalidParameter";
        case ASE_InvalidMode: return "ASE_InvalidMode";
        case ASE_SPNotAdvancing: return "ASE_SPNotAdvancing";
        case ASE_NoClock: return "ASE_NoClock";
        case ASE_NoMemory: return "ASE_NoMemory";
        default: return "unknown ASIO error";
    }
}

// Auto-reset: each SetEvent in BufferSwitch releases one wait in WaitForSwitches.
HostHarness::HostHarness() { m_switched = CreateEventW(nullptr, FALSE, FALSE, nullptr); }

HostHarness::~HostHarness() {
    Close();
    if (m_switched != nullptr) CloseHandle(m_switched);
}

bool HostHarness::Load(const char* libraryPath, std::string* error) { return m_library.Load(libraryPath, error); }

HRESULT HostHarness::Create() {
    // A driver already held, created or attached, is kept, and the answer is S_OK.
    if (m_driver != nullptr) return S_OK;
    DriverCall call("the class factory");
    return m_library.CreateDriver(&m_driver);
}

bool HostHarness::Init() {
    DriverCall call("init");
    return m_driver != nullptr && m_driver->init(nullptr) == ASIOTrue;
}

std::string HostHarness::ErrorMessage() {
    if (m_driver == nullptr) return std::string();
    // The interface allows 124 bytes; a driver that forgets the terminating zero
    // must not make us read beyond them.
    char text[125] = {};
    DriverCall call("getErrorMessage");
    m_driver->getErrorMessage(text);
    text[124] = '\0';
    return std::string(text);
}

bool HostHarness::Attach(IASIO* driver) {
    if (m_driver != nullptr || driver == nullptr) return false;
    m_driver = driver;
    return true;
}

ASIOCallbacks* HostHarness::Callbacks() {
    // The slot is claimed on first use and kept until ReleaseDriver, so every createBuffers gets
    // the same record.
    if (!m_slot.Claimed() && !m_slot.Claim(this)) return nullptr;
    return m_slot.Record();
}

ASIOError HostHarness::CreateBuffers(int32_t inputs, int32_t outputs, int32_t size, IHostProcessor* processor) {
    if (m_driver == nullptr) return ASE_NotPresent;
    // A second call while buffers are in force is refused here, whereas the record form passes it
    // on to the driver.
    if (m_buffers || inputs < 0 || outputs < 0) return ASE_InvalidMode;
    // Inputs take the first places and outputs the rest, each numbered from 0: 2 and 2 give in0,
    // in1, out0, out1.
    std::vector<ASIOBufferInfo> infos(static_cast<size_t>(inputs) + static_cast<size_t>(outputs), ASIOBufferInfo{});
    for (int32_t c = 0; c < inputs; ++c) {
        infos[static_cast<size_t>(c)].isInput = ASIOTrue;
        infos[static_cast<size_t>(c)].channelNum = c;
    }
    for (int32_t c = 0; c < outputs; ++c) {
        infos[static_cast<size_t>(inputs + c)].isInput = ASIOFalse;
        infos[static_cast<size_t>(inputs + c)].channelNum = c;
    }
    return CreateBuffers(infos.data(), inputs + outputs, size, processor);
}

ASIOError HostHarness::CreateBuffers(const ASIOBufferInfo* infos, int32_t count, int32_t size,
                                     IHostProcessor* processor) {
    if (m_driver == nullptr) return ASE_NotPresent;
    ASIOCallbacks* callbacks = Callbacks();
    if (callbacks == nullptr) return ASE_NoMemory;
    // A null record or a count below 1 gives an empty copy, but `count` itself reaches the driver
    // unchanged.
    const size_t entries = infos != nullptr && count > 0 ? static_cast<size_t>(count) : 0;
    if (m_buffers) {
        // The driver's streaming thread reads the record in force; the request
        // goes in a copy of its own.
        std::vector<ASIOBufferInfo> request(infos, infos + entries);
        DriverCall call("createBuffers");
        return m_driver->createBuffers(request.empty() ? nullptr : request.data(), count, size, callbacks);
    }
    // The driver writes the buffer pointers into the vector it is handed, and Buffer reads them
    // back from m_infos, so the request must be this vector.
    m_infos.assign(infos, infos + entries);
    m_inputAt.clear();
    m_outputAt.clear();
    // Maps each direction's place to an index in m_infos: a request of in, out, in gives m_inputAt
    // {0, 2} and m_outputAt {1}.
    for (size_t i = 0; i < m_infos.size(); ++i) (m_infos[i].isInput ? m_inputAt : m_outputAt).push_back(i);
    m_processor = processor;
    m_inputs = static_cast<int32_t>(m_inputAt.size());
    m_outputs = static_cast<int32_t>(m_outputAt.size());
    m_bufferSize = size;
    DriverCall call("createBuffers");
    const ASIOError result =
        m_driver->createBuffers(m_infos.empty() ? nullptr : m_infos.data(), count, size, callbacks);
    m_buffers = result == ASE_OK;
    // On failure the state is wiped, so the next call starts fresh.
    if (!m_buffers) Forget();
    return result;
}

void HostHarness::Forget() {
    m_buffers = false;
    m_started = false;
    m_infos.clear();
    m_inputAt.clear();
    m_outputAt.clear();
    m_inputs = m_outputs = m_bufferSize = 0;
    m_processor = nullptr;
}

ASIOError HostHarness::Start() {
    if (m_driver == nullptr) return ASE_NotPresent;
    // The thread id is stored before the flag, both with release order, so an acquire read in
    // InStartCall that sees the flag also sees this id.
    m_startThread.store(GetCurrentThreadId(), std::memory_order_release);
    m_inStart.store(true, std::memory_order_release);
    DriverCall call("start");
    const ASIOError result = m_driver->start();
    m_inStart.store(false, std::memory_order_release);
    m_started = result == ASE_OK;
    return result;
}

ASIOError HostHarness::Stop() {
    if (m_driver == nullptr) return ASE_NotPresent;
    DriverCall call("stop");
    const ASIOError result = m_driver->stop();
    // Marked stopped whatever the driver answers, so Close does not call stop again.
    m_started = false;
    return result;
}

ASIOError HostHarness::DisposeBuffers() {
    if (m_driver == nullptr) return ASE_NotPresent;
    DriverCall call("disposeBuffers");
    const ASIOError result = m_driver->disposeBuffers();
    // The buffers are forgotten even when disposeBuffers fails.
    Forget();
    return result;
}

void HostHarness::ReleaseDriver() {
    if (m_driver == nullptr) return;
    {
        DriverCall call("Release");
        m_driver->Release();
    }
    m_driver = nullptr;
    Forget();
    // The driver is gone, and with it every caller of the record.
    m_slot.Release();
}

void HostHarness::Close(HRESULT* unloadable) {
    if (m_started) Stop();
    if (m_buffers) DisposeBuffers();
    ReleaseDriver();
    DriverCall call("DllCanUnloadNow and unloading the library");
    // With no library loaded, as for an attached driver, nothing is asked and S_OK is the answer.
    const HRESULT canUnload = m_library.Loaded() ? m_library.CanUnloadNow() : S_OK;
    if (unloadable != nullptr) *unloadable = canUnload;
    // When the library refuses, it stays loaded; *unloadable lets the caller see why.
    if (canUnload == S_OK) m_library.Unload();
}

void* HostHarness::Buffer(bool input, int32_t channel, ASIOLong half) const {
    // Only halves 0 and 1 exist.
    if (channel < 0 || (half != 0 && half != 1)) return nullptr;
    const std::vector<size_t>& places = input ? m_inputAt : m_outputAt;
    if (static_cast<size_t>(channel) >= places.size()) return nullptr;
    return m_infos[places[static_cast<size_t>(channel)]].buffers[half];
}

void* HostHarness::InputBuffer(int32_t channel, ASIOLong half) const { return Buffer(true, channel, half); }
void* HostHarness::OutputBuffer(int32_t channel, ASIOLong half) const { return Buffer(false, channel, half); }

bool HostHarness::WaitForSwitches(uint64_t count, DWORD timeoutMs) const {
    const DWORD begin = timeGetTime();
    while (Switches() < count) {
        const DWORD spent = timeGetTime() - begin;
        // timeGetTime wraps, but the unsigned difference stays right across the wrap; the count is
        // checked once more at the deadline.
        if (spent >= timeoutMs) return Switches() >= count;
        // Waits only for the rest of the timeout; the count is checked again after each wake,
        // because an earlier switch may have left the event set.
        WaitForSingleObject(m_switched, timeoutMs - spent);
    }
    return true;
}

uint32_t HostHarness::Messages(ASIOLong selector) const {
    // Only selectors 0 to 31 are counted one by one; others count only in AllMessages.
    if (selector < 0 || selector >= kCountedSelectors) return 0;
    return m_messages[selector].load(std::memory_order_relaxed);
}

void HostHarness::BufferSwitch(ASIOLong index, ASIOBool directProcess) {
    // The running count brackets the processor call so that AsioMessage can tell which messages
    // arrive during a switch; m_switches counts only switches that have finished.
    m_switchesRunning.fetch_add(1, std::memory_order_acq_rel);
    if (m_processor != nullptr) m_processor->OnBufferSwitch(*this, index, directProcess);
    m_switchesRunning.fetch_sub(1, std::memory_order_acq_rel);
    m_switches.fetch_add(1, std::memory_order_acq_rel);
    if (m_switched != nullptr) SetEvent(m_switched);
}

void HostHarness::SampleRateDidChange(ASIOSampleRate rate) {
    (void)rate;
    m_rateChanges.fetch_add(1, std::memory_order_relaxed);
}

ASIOLong HostHarness::AsioMessage(ASIOLong selector, ASIOLong value, void* message, double* opt) {
    (void)message;
    (void)opt;
    if (m_switchesRunning.load(std::memory_order_acquire) != 0)
        m_messagesInSwitch.fetch_add(1, std::memory_order_relaxed);
    m_allMessages.fetch_add(1, std::memory_order_relaxed);
    if (selector >= 0 && selector < kCountedSelectors) m_messages[selector].fetch_add(1, std::memory_order_relaxed);
    switch (selector) {
        // Answers 1 for the reset request while m_answersReset is set, and 1 for the engine
        // version and latency change; any other selector, unknown ones included, gets 0.
        case kAsioSelectorSupported:
            if (value == kAsioResetRequest) return m_answersReset.load(std::memory_order_relaxed) ? 1 : 0;
            return value == kAsioEngineVersion || value == kAsioLatenciesChanged ? 1 : 0;
        case kAsioEngineVersion: return 2;
        case kAsioResetRequest: return 1;  // noted; the session reports it
        case kAsioLatenciesChanged: return 1;
        default: return 0;
    }
}

ASIOTime* HostHarness::BufferSwitchTimeInfo(ASIOTime* params, ASIOLong index, ASIOBool directProcess) {
    // We never offered time info; a driver calling this anyway still gets its
    // period processed, and the call is counted.
    m_timeInfoSwitches.fetch_add(1, std::memory_order_relaxed);
    BufferSwitch(index, directProcess);
    // params is handed back unchanged.
    return params;
}

}  // namespace session
