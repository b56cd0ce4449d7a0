/*
 * Plays an ASIO host against the driver for tests. It creates the driver object, queries it,
 * builds buffers and steps the virtual unit one period at a time. The static bufferSwitch and
 * asioMessage callbacks reach the live harness through g_host, and each bufferSwitch copies the
 * input halves into a per-call record and fills the output halves with a known pattern. A
 * hand-made engine lock, with a count of bufferSwitch waiters and an abort flag, lets a test hold
 * the host's lock from another thread and see a bufferSwitch queue behind it.
 */
#include "host_harness.h"

#include <chrono>
#include <cstring>

#include "asio_test_support.h"
#include "cs_lock.h"
#include "driver_ids.h"
#include "virtual_unit/test_signal.h"

namespace asiotest {

namespace {

// The driver calls plain function pointers with no context, so only one harness can receive
// callbacks at a time: the one most recently constructed.
std::atomic<HostHarness*> g_host{nullptr};

}  // namespace

HostHarness::HostHarness(vu::VirtualUnit& unit, int unitNumber) : m_unit(unit), m_unitNumber(unitNumber) {
    m_callbacks.bufferSwitch = &HostHarness::BufferSwitch;
    m_callbacks.asioMessage = &HostHarness::AsioMessage;
    g_host.store(this);
}

// Aborting first frees any bufferSwitch parked on the engine lock, so that stopping and releasing
// the driver cannot wait on it.
HostHarness::~HostHarness() {
    AbortEngineWaits();
    Release();
    EXPECT_EQ(messagesDuringBufferSwitch.load(), 0) << "asioMessage overlapped a bufferSwitch";
    HostHarness* self = this;
    // Clears g_host only if it still points here, so a newer harness keeps its callbacks.
    g_host.compare_exchange_strong(self, nullptr);
}

void HostHarness::Create() {
    ASSERT_EQ(m_asio, nullptr);
    CUnknown* object = DriverRef::CreateDriverObjectForTest();
    ASSERT_NE(object, nullptr);
    // As CoCreateInstance does: the class id doubles as the interface id.
    void* pointer = nullptr;
    ASSERT_EQ(object->NonDelegatingQueryInterface(kDriverClassId, &pointer), S_OK);
    m_asio = static_cast<IASIO*>(pointer);
    // The IASIO pointer is cast straight to the driver class so that tests can reach its stream
    // lock and sample width.
    m_driver = static_cast<AsioOurs*>(m_asio);
}

void HostHarness::Release() {
    if (m_asio == nullptr) return;
    m_asio->Release();
    m_asio = nullptr;
    m_driver = nullptr;
}

ASIOError HostHarness::Query() {
    m_facts = Facts{};
    // The result of init is recorded in the facts but does not stop the queries that follow.
    m_facts.init = m_asio->init(nullptr);
    ASIOError result = m_asio->getChannels(&m_facts.inputs, &m_facts.outputs);
    if (result != ASE_OK) return result;
    result = m_asio->getBufferSize(&m_facts.minSize, &m_facts.maxSize, &m_facts.preferred, &m_facts.granularity);
    if (result != ASE_OK) return result;
    result = m_asio->getSampleRate(&m_facts.rate);
    if (result != ASE_OK) return result;
    ASIOChannelInfo info{};
    info.channel = 0;
    // Channel 0 of the inputs is asked for its sample type, or channel 0 of the outputs when the
    // unit has no inputs. With no channels at all the type keeps its default.
    info.isInput = m_facts.inputs > 0 ? ASIOTrue : ASIOFalse;
    if (m_facts.inputs > 0 || m_facts.outputs > 0) {
        result = m_asio->getChannelInfo(&info);
        m_facts.type = info.type;
    }
    return result;
}

ASIOError HostHarness::CreateBuffers(int32_t frames) {
    std::vector<ASIOBufferInfo> infos;
    for (ASIOLong i = 0; i < m_facts.inputs; ++i) infos.push_back(ASIOBufferInfo{ASIOTrue, i, {nullptr, nullptr}});
    for (ASIOLong i = 0; i < m_facts.outputs; ++i) infos.push_back(ASIOBufferInfo{ASIOFalse, i, {nullptr, nullptr}});
    return CreateBuffers(frames, infos);
}

ASIOError HostHarness::CreateBuffers(int32_t frames, const std::vector<ASIOBufferInfo>& infos) {
    m_infos = infos;
    // Records keep raw bytes at the driver's sample width, so a later Input call can decode them.
    m_width = m_driver != nullptr ? m_driver->m_devAll.m_nSampleBytes : 0;
    m_frames = frames > 0 ? static_cast<uint32_t>(frames) : 0;
    m_inputCount = 0;
    for (const ASIOBufferInfo& info : m_infos)
        if (info.isInput) ++m_inputCount;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_callCount = 0;
        m_calls.assign(recordLimit, Call{});
        // Input history exists only for 1 to 16384 frames. For example, with 2 inputs, 64 frames
        // and width 3, each call takes 384 bytes. Outside that range Input returns empty vectors,
        // yet the frame count still goes to the driver unchanged.
        if (frames > 0 && frames <= 16384)
            m_inputBytes.assign(recordLimit * m_inputCount * m_frames * m_width, 0);
        else
            m_inputBytes.clear();
    }
    return m_asio->createBuffers(m_infos.empty() ? nullptr : m_infos.data(), static_cast<ASIOLong>(m_infos.size()),
                                 frames, &m_callbacks);
}

ASIOError HostHarness::Start() {
    // A bufferSwitch made from inside start sees this flag and marks its record as coming from the
    // start thread.
    m_inStart = true;
    const ASIOError result = m_asio->start();
    m_inStart = false;
    return result;
}

bool HostHarness::Period() {
    const size_t before = CallCount();
    if (m_unit.Step(m_unitNumber) != 1) return false;
    // Waits for exactly one more completed call than before the step.
    if (!WaitForCalls(before + 1)) return false;
    // The pass that called the host holds the stream lock until its outputs are
    // in the rings; once we hold it, the unit may take the next period.
    CCsLock stream(&m_driver->m_csStream);
    return true;
}

bool HostHarness::Periods(int count) {
    for (int i = 0; i < count; ++i)
        if (!Period()) return false;
    return true;
}

ASIOError HostHarness::Stop() { return m_asio->stop(); }
ASIOError HostHarness::Dispose() { return m_asio->disposeBuffers(); }

size_t HostHarness::CallCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callCount;
}

std::vector<HostHarness::Call> HostHarness::Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Calls past recordLimit are counted but not stored, so the count is capped at the vector's
    // size.
    return std::vector<Call>(m_calls.begin(), m_calls.begin() + static_cast<ptrdiff_t>(std::min(m_callCount, m_calls.size())));
}

std::vector<int32_t> HostHarness::Input(size_t call, size_t channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int32_t> samples;
    const size_t half = size_t{m_frames} * m_width;
    if (call >= std::min(m_callCount, recordLimit) || channel >= m_inputCount || m_inputBytes.empty()) return samples;
    // Records are laid out by call, then input channel, each holding frames × width bytes.
    const uint8_t* bytes = &m_inputBytes[(call * m_inputCount + channel) * half];
    for (uint32_t f = 0; f < m_frames; ++f) samples.push_back(vu::LoadSample(bytes + size_t{f} * m_width, m_width));
    return samples;
}

bool HostHarness::WaitForCalls(size_t count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_callCount >= count; });
}

int32_t HostHarness::OutputSample(size_t call, size_t channel, uint32_t frame, uint32_t frames, uint32_t width) {
    const uint64_t streamFrame = uint64_t{call} * frames + frame;
    // The value encodes the stream frame times 16 plus the low four bits of the channel. Call 2,
    // frame 3 of 64, channel 1 gives 131 × 16 + 1 = 2097. Storing and reloading it at the given
    // width yields the value as read back at that width.
    const uint32_t value = static_cast<uint32_t>(streamFrame * 16 + (channel & 15));
    uint8_t bytes[4];
    vu::StoreSample(bytes, static_cast<int32_t>(value), width);
    return vu::LoadSample(bytes, width);
}

void HostHarness::BufferSwitch(ASIOLong index, ASIOBool directProcess) {
    EXPECT_EQ(directProcess, ASIOTrue);
    if (HostHarness* host = g_host.load()) host->OnBufferSwitch(index);
}

ASIOLong HostHarness::AsioMessage(ASIOLong selector, ASIOLong value, void* message, double* opt) {
    (void)message;
    (void)opt;
    HostHarness* host = g_host.load();
    if (host == nullptr) return 0;
    // A message is a failure while any bufferSwitch is in progress, including one still parked on
    // the engine lock.
    if (host->m_switchesRunning.load() != 0) {
        ++host->messagesDuringBufferSwitch;
        ADD_FAILURE() << "asioMessage(" << selector << ") while a bufferSwitch runs";
    }
    if (selector == kAsioSelectorSupported) {
        ++host->selectorChecks;
        // Only the reset request is reported as supported, and only when acceptReset is set.
        return value == kAsioResetRequest && host->acceptReset ? 1 : 0;
    }
    if (selector == kAsioResetRequest) {
        ++host->resetRequests;
        return 1;
    }
    ++host->otherMessages;
    return 0;
}

void HostHarness::LockEngine() {
    std::unique_lock<std::mutex> lock(m_engineMutex);
    // The engine lock is built from a flag and a condition variable rather than a mutex, so that
    // waiters can be counted and released by abort.
    m_engineChanged.wait(lock, [&] { return !m_engineHeld; });
    m_engineHeld = true;
}

void HostHarness::UnlockEngine() {
    {
        std::lock_guard<std::mutex> lock(m_engineMutex);
        m_engineHeld = false;
    }
    m_engineChanged.notify_all();
}

bool HostHarness::WaitForBufferSwitchAtEngine(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_engineMutex);
    // Wakes when EnterEngineFromBufferSwitch registers a waiter, since that function notifies
    // after incrementing.
    return m_engineChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_engineWaiters > 0; });
}

bool HostHarness::BufferSwitchAtEngine() {
    std::lock_guard<std::mutex> lock(m_engineMutex);
    return m_engineWaiters > 0;
}

void HostHarness::AbortEngineWaits() {
    {
        std::lock_guard<std::mutex> lock(m_engineMutex);
        m_engineAborted = true;
    }
    m_engineChanged.notify_all();
}

bool HostHarness::EnterEngineFromBufferSwitch() {
    std::unique_lock<std::mutex> lock(m_engineMutex);
    ++m_engineWaiters;
    m_engineChanged.notify_all();
    // Wakes when the lock is free or when an abort was requested.
    m_engineChanged.wait(lock, [&] { return !m_engineHeld || m_engineAborted; });
    --m_engineWaiters;
    // After an abort with the lock still held, the bufferSwitch continues without it and must not
    // unlock afterwards.
    if (m_engineHeld) return false;
    m_engineHeld = true;
    return true;
}

// Driver's thread: the streaming thread, or the host's own inside start.
void HostHarness::OnBufferSwitch(ASIOLong index) {
    // Counted before the engine wait, so messages that arrive while it is blocked are caught too.
    ++m_switchesRunning;
    const bool engine = engineLockInBufferSwitch.load() && EnterEngineFromBufferSwitch();
    Call record;
    record.half = index;
    record.onStartThread = m_inStart;
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    const ASIOError positionResult = m_asio->getSamplePosition(&position, &stamp);
    // A unit lost while start calls the host answers for its position no more.
    if (positionResult != ASE_NotPresent || !m_driver->UnitLost()) {
        EXPECT_EQ(positionResult, ASE_OK);
    }
    record.position = (uint64_t{position.hi} << 32) | position.lo;
    record.stamp = (uint64_t{stamp.hi} << 32) | stamp.lo;
    size_t call;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The call index is read now, but the count only rises once the record is complete, so
        // WaitForCalls never sees a half-written call.
        call = m_callCount;
    }
    const size_t halfBytes = size_t{m_frames} * m_width;
    const bool halfOk = index == 0 || index == 1;
    EXPECT_TRUE(halfOk) << index;
    if (halfOk) {
        size_t input = 0;
        for (const ASIOBufferInfo& info : m_infos) {
            if (!info.isInput) continue;
            const size_t at = (call * m_inputCount + input) * halfBytes;
            // Copies nothing past recordLimit, into an empty history, or for a null buffer.
            if (call < recordLimit && info.buffers[index] != nullptr && at + halfBytes <= m_inputBytes.size())
                std::memcpy(&m_inputBytes[at], info.buffers[index], halfBytes);
            ++input;
        }
        if (writeOutputs) {
            for (const ASIOBufferInfo& info : m_infos) {
                if (info.isInput || info.buffers[index] == nullptr) continue;
                uint8_t* half = static_cast<uint8_t*>(info.buffers[index]);
                for (uint32_t f = 0; f < m_frames; ++f)
                    vu::StoreSample(half + size_t{f} * m_width,
                                    OutputSample(call, static_cast<size_t>(info.channelNum), f, m_frames, m_width),
                                    m_width);
            }
        }
    }
    // The engine is released before the call is published, so a waiting UI thread and the counters
    // see a finished pass.
    if (engine) UnlockEngine();
    --m_switchesRunning;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (call < m_calls.size()) m_calls[call] = record;
        ++m_callCount;
    }
    m_changed.notify_all();
}

}  // namespace asiotest
