/*
 * Records what a host sees in each bufferSwitch and drives a driver object one unit period at a
 * time. HostRecorder::Record stores every call's half index, sample position and time stamp,
 * copies the input halves into one flat byte array and can fill output halves with a known
 * pattern; tests read these back through Calls, Input and the like. An engine lock lets a test
 * hold a bufferSwitch inside the host while other threads call the driver. SteppedHost creates the
 * driver object directly, queries it, creates buffers and steps the virtual unit with Period. It
 * also offers a direct path that sets up streaming without start and counts asioMessage calls,
 * including those that arrive during a bufferSwitch.
 */
#include "stepped_host.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "asio_test_support.h"
#include "cs_lock.h"
#include "driver_ids.h"
#include "virtual_unit/test_signal.h"

namespace asiotest {

// The driver, width and sizes are set outside the mutex, so call this only while no bufferSwitch
// can run. Input bytes are kept for recordLimit calls, laid out call by call and then input by
// input. For example, 256 frames of 4 bytes with 2 inputs take 2048 bytes per call. With 0 frames
// or more than 16384 frames, no input is recorded.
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
    return RecordedCalls();
}

// The caller holds m_mutex. m_callCount keeps rising past the record's size, so the copy stops at
// whichever of the two is smaller.
std::vector<HostRecorder::Call> HostRecorder::RecordedCalls() const {
    return std::vector<Call>(m_calls.begin(),
                             m_calls.begin() + static_cast<ptrdiff_t>(std::min(m_callCount, m_calls.size())));
}

std::vector<HostRecorder::Call> HostRecorder::AllCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Past the record the last entries would not be the last calls.
    EXPECT_LE(m_callCount, m_calls.size()) << "more calls than the record holds (recordLimit)";
    return RecordedCalls();
}

std::vector<ASIOLong> HostRecorder::Halves() {
    std::vector<ASIOLong> halves;
    for (const Call& call : AllCalls()) halves.push_back(call.half);
    return halves;
}

std::vector<uint64_t> HostRecorder::Positions() {
    std::vector<uint64_t> positions;
    for (const Call& call : AllCalls()) positions.push_back(call.position);
    return positions;
}

std::vector<uint64_t> HostRecorder::Stamps() {
    std::vector<uint64_t> stamps;
    for (const Call& call : AllCalls()) stamps.push_back(call.stamp);
    return stamps;
}

// Each half takes frames*width bytes at offset (call*inputs + channel)*half. For example, call 3,
// channel 1, 2 inputs and 256 frames of width 4 start at (3*2+1)*1024 = 7168. Returns an empty
// vector for a call or channel out of range, or when no input was recorded.
std::vector<int32_t> HostRecorder::Input(size_t call, size_t channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int32_t> samples;
    const size_t half = size_t{m_frames} * m_width;
    if (call >= std::min(m_callCount, recordLimit) || channel >= m_inputCount || m_inputBytes.empty()) return samples;
    const uint8_t* bytes = &m_inputBytes[(call * m_inputCount + channel) * half];
    for (uint32_t f = 0; f < m_frames; ++f) samples.push_back(vu::LoadSample(bytes + size_t{f} * m_width, m_width));
    return samples;
}

// m_changed is notified by Record after each count increase. Returns false if count is not reached
// within timeoutMs.
bool HostRecorder::WaitForCalls(size_t count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_callCount >= count; });
}

// The pattern is the frame's place in the whole stream times 16, plus the low four bits of the
// channel. For example, call 2, frame 5 with 256 frames and channel 3 gives 517*16+3 = 8275.
// Storing and loading at width yields the value a sample of that width carries.
int32_t HostRecorder::OutputSample(size_t call, size_t channel, uint32_t frame, uint32_t frames, uint32_t width) {
    const uint64_t streamFrame = uint64_t{call} * frames + frame;
    const uint32_t value = static_cast<uint32_t>(streamFrame * 16 + (channel & 15));
    uint8_t bytes[4];
    vu::StoreSample(bytes, static_cast<int32_t>(value), width);
    return vu::LoadSample(bytes, width);
}

// The test's side of the engine lock. This blocks while anyone holds it, including a bufferSwitch
// that took it in EnterEngineFromBufferSwitch.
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

// Becomes true once a bufferSwitch is counted as waiting for the engine.
// EnterEngineFromBufferSwitch raises the count and notifies before it blocks.
bool HostRecorder::WaitForBufferSwitchAtEngine(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(m_engineMutex);
    return m_engineChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_engineWaiters > 0; });
}

bool HostRecorder::BufferSwitchAtEngine() {
    std::lock_guard<std::mutex> lock(m_engineMutex);
    return m_engineWaiters > 0;
}

// Nothing here clears the flag. Once it is set, every waiting or later EnterEngineFromBufferSwitch
// returns false instead of blocking on a held engine.
void HostRecorder::AbortEngineWaits() {
    {
        std::lock_guard<std::mutex> lock(m_engineMutex);
        m_engineAborted = true;
    }
    m_engineChanged.notify_all();
}

// Counting itself as a waiter before it waits lets a test know that a bufferSwitch is parked here.
// If the engine is still held when the wait ends, the wait was aborted: it returns false without
// taking the engine, so Record will not unlock it.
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
    Record(host.Driver(), host.BufferInfos(), index, directProcess, host.InStartCall());
}

// Takes the engine lock if asked to, then the position, inputs and outputs, and commits the call
// last. The count rises only after the buffers are handled, so WaitForCalls returning means this
// call's inputs are copied and its outputs written.
void HostRecorder::Record(IASIO* asio, const std::vector<ASIOBufferInfo>& infos, ASIOLong index, ASIOBool directProcess,
                          bool onStartThread) {
    EXPECT_EQ(directProcess, ASIOTrue);
    // The && skips the engine wait when engineLockInBufferSwitch is off.
    const bool engine = engineLockInBufferSwitch.load() && EnterEngineFromBufferSwitch();
    Call record;
    record.half = index;
    record.onStartThread = onStartThread;
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    // A call that comes after the host let go of the driver is counted (tests
    // check there is none) without asking anything.
    if (asio != nullptr) {
        const ASIOError positionResult = asio->getSamplePosition(&position, &stamp);
        // A unit lost while start calls the host answers for its position no more.
        if (positionResult != ASE_NotPresent || m_driver == nullptr || !m_driver->IsLost()) {
            EXPECT_EQ(positionResult, ASE_OK);
        }
    }
    // With a null driver, the position and stamp stay zero.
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
        size_t input = 0;  // place among the inputs
        for (const ASIOBufferInfo& info : infos) {
            if (!info.isInput) continue;
            const void* buffer = info.buffers[index];
            // A copy happens only within recordLimit and inside the bytes Prepare sized. When
            // Prepare recorded no input, the array is empty and nothing is copied.
            const size_t at = (call * m_inputCount + input++) * halfBytes;
            if (call < recordLimit && buffer != nullptr && halfBytes != 0 && at + halfBytes <= m_inputBytes.size())
                std::memcpy(m_inputBytes.data() + at, buffer, halfBytes);
        }
        if (writeOutputs) {
            for (const ASIOBufferInfo& info : infos) {
                if (info.isInput || info.buffers[index] == nullptr) continue;
                uint8_t* half = static_cast<uint8_t*>(info.buffers[index]);
                for (uint32_t f = 0; f < m_frames; ++f)
                    vu::StoreSample(half + size_t{f} * m_width,
                                    OutputSample(call, static_cast<size_t>(info.channelNum), f, m_frames, m_width),
                                    m_width);
            }
        }
    }
    // The engine is released before the call is committed, so a host thread waiting on the engine
    // runs on while this call is still being counted.
    if (engine) UnlockEngine();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (call < m_calls.size()) m_calls[call] = record;
        ++m_callCount;
    }
    m_changed.notify_all();
    // actAtCall counts from 1: the action runs on the call that makes the count reach it.
    if (call + 1 == actAtCall && action) action();
    // Exchanging with 0 makes each setting cause one overrun. overrunSync runs just before and
    // just after the sleep.
    if (const DWORD ms = overrunMs.exchange(0)) {
        if (overrunSync) overrunSync();
        Sleep(ms);
        if (overrunSync) overrunSync();
    }
}

// Aborting first keeps a bufferSwitch held at the engine from blocking the driver's release.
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
    // The same pointer serves as the driver object, which the test seams take.
    m_driver = static_cast<AsioOurs*>(asio);
    SetDriver(m_driver);
}

void SteppedHost::Release() {
    m_host.ReleaseDriver();
    m_driver = nullptr;
    SetDriver(nullptr);
}

// The result of init is stored but not checked. The first failing query ends the call. Channel
// info asks about channel 0, an input if there are any inputs, otherwise an output.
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

// One buffer per channel that Query found, with all inputs before all outputs.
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
    const size_t inputs = static_cast<size_t>(std::count_if(infos.begin(), infos.end(), [](const ASIOBufferInfo& info) {
        return info.isInput != ASIOFalse;
    }));
    // A frame count of 0 or less prepares no input recording.
    Prepare(m_driver, frames > 0 ? static_cast<uint32_t>(frames) : 0, width, inputs);
    return m_host.CreateBuffers(infos.empty() ? nullptr : infos.data(), static_cast<int32_t>(infos.size()), frames,
                                this);
}

// Exactly one unit period. This returns false if the unit took no step or the host saw no new call
// within WaitForCalls' timeout.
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

// The slot is claimed once and kept. If the claim fails, this returns null. Prepare with zeros
// clears the record left from any earlier stream.
ASIOCallbacks* SteppedHost::DirectCallbacks() {
    if (!m_directSlot.Claimed()) {
        if (!m_directSlot.Claim(this)) return nullptr;
        Prepare(m_driver, 0, 0, 0);
        // Only what a small host offers: no time info, no rate notice.
        m_directRecord = ASIOCallbacks{};
        m_directRecord.bufferSwitch = m_directSlot.Record()->bufferSwitch;
        m_directRecord.asioMessage = m_directSlot.Record()->asioMessage;
    }
    return &m_directRecord;
}

// Sets up streaming the way start would, in this order: buffers, host halves, callbacks, recorder,
// stream state, pre-start, started flag, primed outputs, rewound inputs, then the units. Without a
// period event, each slot starts with none and the main unit signals an event that nobody waits
// on.
bool SteppedHost::StartDirect(int32_t frames, bool withPeriodEvent, uint32_t preRollFrames) {
    if (m_driver == nullptr) return false;
    CDevAll& devices = AsioOursTestSeam::Devices(m_driver);
    if (!devices.CreateBuf(frames)) return false;
    // The host's buffers: every channel of the main unit's host block.
    m_directInfos.clear();
    const CDevOne* main = devices.Main();
    if (main == nullptr) return false;
    const int32_t ins = devices.ChannelsPerUnit(true);
    const int32_t outs = devices.ChannelsPerUnit(false);
    for (int32_t k = 0; k < ins + outs; ++k) {
        const bool input = k < ins;
        const uint32_t place = static_cast<uint32_t>(k);
        m_directInfos.push_back(ASIOBufferInfo{input ? ASIOTrue : ASIOFalse,
                                               input ? k : k - ins,
                                               {main->HostHalf(place, 0), main->HostHalf(place, 1)}});
    }
    ASIOCallbacks* callbacks = DirectCallbacks();
    if (callbacks == nullptr) return false;
    Prepare(m_driver, static_cast<uint32_t>(frames), devices.SampleBytes(), static_cast<size_t>(ins));

    AsioOursTestSeam::PrepareStream(m_driver, frames, callbacks);
    if (!devices.PreStartDevs()) return false;
    AsioOursTestSeam::SetStarted(m_driver, true);
    devices.PrimeOutputs(preRollFrames);
    devices.RewindInputs();
    if (withPeriodEvent) return devices.StartDevs();
    for (int slot = 0; slot < CDevAll::kSlots; ++slot)
        if (!devices.Unit(slot).Start(0, 0, nullptr)) return false;
    // The static is created once and shared by every later call.
    static const HANDLE unwatched = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return devices.Main()->Start(0, 1, unwatched) != FALSE;
}

void SteppedHost::StopDirect() {
    CDevAll& devices = AsioOursTestSeam::Devices(m_driver);
    // The started flag is cleared before the units stop.
    AsioOursTestSeam::SetStarted(m_driver, false);
    devices.StopDevs();
    // The units wait for their rings without the stream lock.
    devices.DisposeBuf();
    AsioOursTestSeam::ClearStream(m_driver);
    m_directInfos.clear();
}

// Driver's thread, through DirectCallbacks.
void SteppedHost::BufferSwitch(ASIOLong index, ASIOBool directProcess) {
    m_directSwitchesRunning.fetch_add(1, std::memory_order_acq_rel);
    Record(Asio(), m_directInfos, index, directProcess, false);
    m_directSwitchesRunning.fetch_sub(1, std::memory_order_acq_rel);
}

// Only a check for the reset selector is answered with 1, and only while m_directAnswersReset is
// set. A reset request always returns 1 after running onResetRequest. Any other selector is
// counted and answered with 0.
ASIOLong SteppedHost::AsioMessage(ASIOLong selector, ASIOLong value, void* message, double* opt) {
    (void)message;
    (void)opt;
    if (m_directSwitchesRunning.load(std::memory_order_acquire) != 0) ++m_directMessagesInSwitch;
    switch (selector) {
        case kAsioSelectorSupported:
            ++m_directSelectorChecks;
            return value == kAsioResetRequest && m_directAnswersReset.load() ? 1 : 0;
        case kAsioResetRequest:
            ++m_directResetRequests;
            if (onResetRequest) onResetRequest();
            return 1;
        default: ++m_directOtherMessages; return 0;
    }
}

}  // namespace asiotest
