#include "stepped_host.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "asio_test_support.h"
#include "cs_lock.h"
#include "driver_ids.h"
#include "virtual_unit/test_signal.h"

namespace asiotest {

void HostRecorder::Prepare(AsioOurs* driver, uint32_t frames, uint32_t width, size_t inputs) {
    m_driver = driver;
    m_width = width;
    m_frames = frames;
    m_inputCount = inputs;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callCount = 0;
    m_calls.assign(recordLimit, Call{});
    if (frames > 0 && frames <= 16384)
        m_inputBytes.assign(recordLimit * m_inputCount * m_frames * m_width, 0);
    else
        m_inputBytes.clear();
}

size_t HostRecorder::CallCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callCount;
}

std::vector<HostRecorder::Call> HostRecorder::Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<Call>(m_calls.begin(),
                             m_calls.begin() + static_cast<ptrdiff_t>(std::min(m_callCount, m_calls.size())));
}

std::vector<int32_t> HostRecorder::Input(size_t call, size_t channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int32_t> samples;
    const size_t half = size_t{m_frames} * m_width;
    if (call >= std::min(m_callCount, recordLimit) || channel >= m_inputCount || m_inputBytes.empty()) return samples;
    const uint8_t* bytes = &m_inputBytes[(call * m_inputCount + channel) * half];
    for (uint32_t f = 0; f < m_frames; ++f) samples.push_back(vu::LoadSample(bytes + size_t{f} * m_width, m_width));
    return samples;
}

bool HostRecorder::WaitForCalls(size_t count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_callCount >= count; });
}

int32_t HostRecorder::OutputSample(size_t call, size_t channel, uint32_t frame, uint32_t frames, uint32_t width) {
    const uint64_t streamFrame = uint64_t{call} * frames + frame;
    const uint32_t value = static_cast<uint32_t>(streamFrame * 16 + (channel & 15));
    uint8_t bytes[4];
    vu::StoreSample(bytes, static_cast<int32_t>(value), width);
    return vu::LoadSample(bytes, width);
}

void HostRecorder::LockEngine() {
    std::unique_lock<std::mutex> lock(m_engineMutex);
    m_engineChanged.wait(lock, [&] { return !m_engineHeld; });
    m_engineHeld = true;
}

void HostRecorder::UnlockEngine() {
    {
        std::lock_guard<std::mutex> lock(m_engineMutex);
        m_engineHeld = false;
    }
    m_engineChanged.notify_all();
}

bool HostRecorder::WaitForBufferSwitchAtEngine(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_engineMutex);
    return m_engineChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_engineWaiters > 0; });
}

bool HostRecorder::BufferSwitchAtEngine() {
    std::lock_guard<std::mutex> lock(m_engineMutex);
    return m_engineWaiters > 0;
}

void HostRecorder::AbortEngineWaits() {
    {
        std::lock_guard<std::mutex> lock(m_engineMutex);
        m_engineAborted = true;
    }
    m_engineChanged.notify_all();
}

bool HostRecorder::EnterEngineFromBufferSwitch() {
    std::unique_lock<std::mutex> lock(m_engineMutex);
    ++m_engineWaiters;
    m_engineChanged.notify_all();
    m_engineChanged.wait(lock, [&] { return !m_engineHeld || m_engineAborted; });
    --m_engineWaiters;
    if (m_engineHeld) return false;
    m_engineHeld = true;
    return true;
}

// Driver's thread: the streaming thread, or the host's own inside start.
void HostRecorder::OnBufferSwitch(session::HostHarness& host, ASIOLong index, ASIOBool directProcess) {
    EXPECT_EQ(directProcess, ASIOTrue);
    const bool engine = engineLockInBufferSwitch.load() && EnterEngineFromBufferSwitch();
    Call record;
    record.half = index;
    record.onStartThread = host.InStartCall();
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    const ASIOError positionResult = host.Driver()->getSamplePosition(&position, &stamp);
    // A unit lost while start calls the host answers for its position no more.
    if (positionResult != ASE_NotPresent || m_driver == nullptr || !m_driver->IsLost()) {
        EXPECT_EQ(positionResult, ASE_OK);
    }
    record.position = (uint64_t{position.hi} << 32) | position.lo;
    record.stamp = (uint64_t{stamp.hi} << 32) | stamp.lo;
    size_t call;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        call = m_callCount;
    }
    const size_t halfBytes = size_t{m_frames} * m_width;
    const bool halfOk = index == 0 || index == 1;
    EXPECT_TRUE(halfOk) << index;
    if (halfOk) {
        for (int32_t input = 0; input < host.Inputs(); ++input) {
            const void* buffer = host.InputBuffer(input, index);
            const size_t at = (call * m_inputCount + static_cast<size_t>(input)) * halfBytes;
            if (call < recordLimit && buffer != nullptr && halfBytes != 0 && at + halfBytes <= m_inputBytes.size())
                std::memcpy(m_inputBytes.data() + at, buffer, halfBytes);
        }
        if (writeOutputs) {
            for (const ASIOBufferInfo& info : host.BufferInfos()) {
                if (info.isInput || info.buffers[index] == nullptr) continue;
                uint8_t* half = static_cast<uint8_t*>(info.buffers[index]);
                for (uint32_t f = 0; f < m_frames; ++f)
                    vu::StoreSample(half + size_t{f} * m_width,
                                    OutputSample(call, static_cast<size_t>(info.channelNum), f, m_frames, m_width),
                                    m_width);
            }
        }
    }
    if (engine) UnlockEngine();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (call < m_calls.size()) m_calls[call] = record;
        ++m_callCount;
    }
    m_changed.notify_all();
}

SteppedHost::~SteppedHost() {
    AbortEngineWaits();
    Release();
    EXPECT_EQ(MessagesDuringBufferSwitch(), 0) << "asioMessage overlapped a bufferSwitch";
}

void SteppedHost::Create() {
    ASSERT_EQ(Asio(), nullptr);
    CUnknown* object = DriverRef::CreateDriverObjectForTest();
    ASSERT_NE(object, nullptr);
    // As CoCreateInstance does: the class id doubles as the interface id.
    void* pointer = nullptr;
    ASSERT_EQ(object->NonDelegatingQueryInterface(kDriverClassId, &pointer), S_OK);
    IASIO* asio = static_cast<IASIO*>(pointer);
    ASSERT_TRUE(m_host.Attach(asio));
    m_driver = static_cast<AsioOurs*>(asio);
}

void SteppedHost::Release() {
    m_host.ReleaseDriver();
    m_driver = nullptr;
}

ASIOError SteppedHost::Query() {
    IASIO* asio = Asio();
    m_facts = Facts{};
    m_facts.init = asio->init(nullptr);
    ASIOError result = asio->getChannels(&m_facts.inputs, &m_facts.outputs);
    if (result != ASE_OK) return result;
    result = asio->getBufferSize(&m_facts.minSize, &m_facts.maxSize, &m_facts.preferred, &m_facts.granularity);
    if (result != ASE_OK) return result;
    result = asio->getSampleRate(&m_facts.rate);
    if (result != ASE_OK) return result;
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = m_facts.inputs > 0 ? ASIOTrue : ASIOFalse;
    if (m_facts.inputs > 0 || m_facts.outputs > 0) {
        result = asio->getChannelInfo(&info);
        m_facts.type = info.type;
    }
    return result;
}

ASIOError SteppedHost::CreateBuffers(int32_t frames) {
    std::vector<ASIOBufferInfo> infos;
    for (ASIOLong i = 0; i < m_facts.inputs; ++i) infos.push_back(ASIOBufferInfo{ASIOTrue, i, {nullptr, nullptr}});
    for (ASIOLong i = 0; i < m_facts.outputs; ++i) infos.push_back(ASIOBufferInfo{ASIOFalse, i, {nullptr, nullptr}});
    return CreateBuffers(frames, infos);
}

ASIOError SteppedHost::CreateBuffers(int32_t frames, const std::vector<ASIOBufferInfo>& infos) {
    // The width the driver streams with: read from the driver object, so that
    // recording asks the driver nothing a test did not ask.
    const uint32_t width = m_driver != nullptr ? AsioOursTestSeam::Devices(m_driver).SampleBytes() : 0;
    const size_t inputs = static_cast<size_t>(
        std::count_if(infos.begin(), infos.end(), [](const ASIOBufferInfo& info) { return info.isInput != ASIOFalse; }));
    Prepare(m_driver, frames > 0 ? static_cast<uint32_t>(frames) : 0, width, inputs);
    return m_host.CreateBuffers(infos.empty() ? nullptr : infos.data(), static_cast<int32_t>(infos.size()), frames,
                                this);
}

bool SteppedHost::Period() {
    const size_t before = CallCount();
    if (m_unit.Step(m_unitNumber) != 1) return false;
    if (!WaitForCalls(before + 1)) return false;
    // The pass that called the host holds the stream lock until its outputs are
    // in the rings; once we hold it, the unit may take the next period.
    CCsLock stream(AsioOursTestSeam::StreamLock(m_driver));
    return true;
}

bool SteppedHost::Periods(int count) {
    for (int i = 0; i < count; ++i)
        if (!Period()) return false;
    return true;
}

}  // namespace asiotest
