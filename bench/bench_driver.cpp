/*
 * Runs the driver against one virtual unit so a benchmark can step it one period at a time. Open
 * builds a unit with equal input and output channels and installs a pass-through port that swaps
 * the main unit's start event. It then creates and starts the driver with every channel and
 * records where the output write cursor stands on the ring. Step advances the unit by one period,
 * PeriodEvent hands out the streaming thread's event, and WaitUntilCaughtUp spins until the cursor
 * has moved one period per step.
 */
#include "bench_driver.h"

#include <vector>

#include "device/ioctl.h"
#include "device/records.h"
#include "device/ring.h"
#include "driver_factory.h"

namespace bench {

// Passes every request on to the unit, except that the main unit's start
// carries an event of the benchmark's own (that nobody waits on) instead of
// the streaming thread's, which it keeps for PeriodEvent.
class StartEventSwap final : public IKernelDriverModel {
public:
    // The benchmark's event is auto-reset and starts unsignalled; if it cannot be created, Ready
    // reports false.
    explicit StartEventSwap(vu::VirtualUnit& unit)
        : m_unit(unit), m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~StartEventSwap() {
        if (m_event != nullptr) CloseHandle(m_event);
    }
    StartEventSwap(const StartEventSwap&) = delete;
    StartEventSwap& operator=(const StartEventSwap&) = delete;

    HANDLE Open(LPCWSTR path, DWORD access, DWORD shareMode, DWORD creation, DWORD flags) override {
        return m_unit.Open(path, access, shareMode, creation, flags);
    }
    BOOL Control(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                 LPDWORD bytesReturned, LPOVERLAPPED overlapped) override {
        // The size check keeps the cast within the caller's buffer. The request is rewritten in
        // place before it is forwarded, so the unit is handed the benchmark's event while the
        // thread's event is kept.
        if (code == IOCTL_START_STREAM && inBuffer != nullptr && inSize >= sizeof(START_STREAM_REQ)) {
            START_STREAM_REQ* request = static_cast<START_STREAM_REQ*>(inBuffer);
            if (request->bMain != 0 && request->hPeriodEvent != 0) {
                m_threadEvent = static_cast<HANDLE>(WireToHandle(request->hPeriodEvent));
                request->hPeriodEvent = HandleToWire(m_event);
            }
        }
        return m_unit.Control(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned, overlapped);
    }
    BOOL Close(HANDLE device) override { return m_unit.Close(device); }

    bool Ready() const { return m_event != nullptr; }
    HANDLE ThreadEvent() const { return m_threadEvent; }

private:
    vu::VirtualUnit& m_unit;
    HANDLE m_event;
    HANDLE m_threadEvent = nullptr;
};

BenchDriver::BenchDriver() = default;
BenchDriver::~BenchDriver() { Close(); }

bool BenchDriver::Open(const StreamShape& shape, ASIOCallbacks* callbacks) {
    // Closing first makes a repeated Open start from nothing. A failure part way leaves what was
    // built for Close or the destructor to tear down.
    Close();
    vu::UnitSet units;
    vu::UnitConfig& u = units.units[0];
    u.present = true;
    u.inputs = static_cast<uint8_t>(shape.channels);
    u.outputs = static_cast<uint8_t>(shape.channels);
    u.sampleBytes = shape.width;
    u.bufferSizes = BUFFER_SIZES_REQ{32, 2048, 256, 32};
    u.driverRate = u.unitRate = 48000;
    u.clock = vu::ClockMode::Stepped;
    // The unit's own work is not what is measured: silent inputs, outputs not read.
    u.source = vu::InputSource::Silence;
    u.takeOutputs = false;
    m_unit = std::make_unique<vu::VirtualUnit>(units);
    m_port = std::make_unique<StartEventSwap>(*m_unit);
    if (!m_port->Ready()) return false;
    m_install = std::make_unique<vu::ScopedInstall>(*m_port);

    HRESULT hr = S_OK;
    m_driver = static_cast<AsioOurs*>(CreateDriverObject(nullptr, &hr));
    if (m_driver == nullptr) return false;
    m_driver->NonDelegatingAddRef();
    IASIO* asio = m_driver;
    if (asio->init(nullptr) != ASIOTrue) return false;
    std::vector<ASIOBufferInfo> infos;
    // All inputs come first and then all outputs, each numbered from channel 0.
    for (const ASIOBool input : {ASIOTrue, ASIOFalse})
        for (uint32_t channel = 0; channel < shape.channels; ++channel)
            infos.push_back(ASIOBufferInfo{input, static_cast<ASIOLong>(channel), {nullptr, nullptr}});
    if (asio->createBuffers(infos.data(), static_cast<ASIOLong>(infos.size()), shape.frames, callbacks) != ASE_OK)
        return false;
    m_started = asio->start() == ASE_OK;
    // A null ThreadEvent means no main-unit start carried a period event, so PeriodEvent would
    // have nothing to offer.
    if (!m_started || m_port->ThreadEvent() == nullptr) return false;

    RING_HEADER header{};
    if (!m_unit->ReadRingHeader(1, &header) || header.outLen == 0) return false;
    m_ringLen = header.outLen;
    m_periodBytes = header.outLen / device::kRingPeriods;
    // The cursor is an absolute byte count. For example, with outLen 65536 (1024 bytes per
    // period), outWraps 2 and outPos 3072, the base is 2 × 65536 + 3072 = 134144.
    m_cursorBase = uint64_t{header.outWraps} * m_ringLen + header.outPos;
    m_stepped = 0;
    return true;
}

void BenchDriver::Close() {
    // Stop comes before dispose, and the driver is released before the port and unit it talks
    // through are destroyed.
    if (m_driver != nullptr) {
        IASIO* asio = m_driver;
        if (m_started) asio->stop();
        asio->disposeBuffers();
        m_driver->NonDelegatingRelease();
        m_driver = nullptr;
    }
    m_started = false;
    m_install.reset();
    m_port.reset();
    m_unit.reset();
}

bool BenchDriver::Step() {
    if (m_unit->Step(1, 1) != 1) return false;
    ++m_stepped;
    return true;
}

HANDLE BenchDriver::PeriodEvent() const { return m_port != nullptr ? m_port->ThreadEvent() : nullptr; }

bool BenchDriver::WaitUntilCaughtUp(uint32_t timeoutMs) {
    // With base 1024, 1024-byte periods, a 65536-byte ring and 64 steps, the target is 66560,
    // which is outPos 1024 after 1 wrap. The unsigned time difference stays correct across a timer
    // wrap.
    const uint64_t target = m_cursorBase + m_stepped * m_periodBytes;
    const DWORD begin = timeGetTime();
    for (;;) {
        RING_HEADER header{};
        if (m_unit->ReadRingHeader(1, &header) && header.outPos == target % m_ringLen &&
            header.outWraps == static_cast<uint32_t>(target / m_ringLen))
            return true;
        if (timeGetTime() - begin >= timeoutMs) return false;
        Sleep(0);
    }
}

}  // namespace bench
