// CDevAll: naming the slots, opening the main unit, closing and dropping units.
#include "dev_all.h"

#include <cstring>

#include "cs_lock.h"
#include "dev_limits.h"
#include "device/ioctl.h"
#include "device/records.h"
#include "sample_type.h"

CDevAll::CDevAll() = default;

CDevOne* CDevAll::OpenMain() const {
    CDevOne* main = Main();
    return main != nullptr && main->IsOpen() ? main : nullptr;
}

uint32_t CDevAll::UnitChannels() const { return static_cast<uint32_t>(m_nIns) + static_cast<uint32_t>(m_nOuts); }

void CDevAll::ClearActive() {
    for (std::atomic<BOOL>& active : m_bInActive) active.store(FALSE, std::memory_order_relaxed);
    for (std::atomic<BOOL>& active : m_bOutActive) active.store(FALSE, std::memory_order_relaxed);
}

// Both ends relaxed: the flag is all a reader learns, nothing is published with it.
void CDevAll::MarkActive(bool input, int32_t channel) {
    if (channel < 0 || channel >= kActiveChannels) return;
    (input ? m_bInActive : m_bOutActive)[channel].store(TRUE, std::memory_order_relaxed);
}

bool CDevAll::IsChannelActive(bool input, int32_t channel) const {
    if (channel < 0 || channel >= kActiveChannels) return false;
    return (input ? m_bInActive : m_bOutActive)[channel].load(std::memory_order_relaxed) != FALSE;
}

int CDevAll::MapChannel(int32_t* nChannel, int32_t nPerUnit) const {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!m_bUnitOpen[slot]) continue;
        if (*nChannel < nPerUnit) return slot;
        *nChannel -= nPerUnit;
    }
    return -1;
}

void CDevAll::Init(AsioOurs* owner) {
    for (int i = 0; i < kSlots; ++i) m_dev[i].Init(i);
    m_nUnits = 0;
    m_nIns = 0;
    m_nOuts = 0;
    m_nRate = 0;
    m_pMain.store(nullptr, std::memory_order_release);
    m_thread.Init(owner);
    for (CDevOne& unit : m_dev) unit.SetStreamLock(StreamLock());
    ClearActive();
}

bool CDevAll::OpenDevs() {
    m_nUnits = 0;
    m_pMain.store(nullptr, std::memory_order_release);
    bool ok = m_thread.Start() && SetMain();
    CDevOne* main = ok ? OpenMain() : nullptr;
    if (main == nullptr) ok = false;
    if (ok) {
        UNIT_ID id{};  // only the answer's success counts
        ok = main->Request(IOCTL_GET_UNIT_ID, &id, sizeof id) != FALSE;
    }
    if (ok) {
        DRV_SETTINGS_BUFFER settings = device::DefaultSettingsBuffer();
        ok = main->GetSettings(&settings) != FALSE;
    }
    if (ok && m_nUnits <= 0) ok = false;
    // A unit whose samples no ASIO type describes (1 byte, 5 to 8) could not
    // stream to any host: it counts as absent, so init says so at once.
    if (ok && SampleTypeOfWidth(m_nSampleBytes) == kNoSampleType) ok = false;
    if (!ok) {
        CloseDevs();
        return false;
    }
    for (int i = 0; i < kSlots; ++i) {
        m_bUnitOpen[i] = m_dev[i].IsOpen() ? TRUE : FALSE;
        if (!m_bUnitOpen[i]) continue;
        m_dev[i].ClearOption();
        GROUP_CONFIG_REQ group{};
        group.nUnits = static_cast<uint32_t>(m_nUnits);
        group.nRate = m_nRate;
        m_dev[i].Request(IOCTL_SET_GROUP_CONFIG, &group, sizeof group);
    }
    return true;
}

bool CDevAll::SetMain() {
    CDevOne* main = nullptr;
    for (int i = 0; i < kSlotsTried && main == nullptr; ++i)
        if (m_dev[i].Open()) main = &m_dev[i];
    if (main == nullptr) return false;
    m_pMain.store(main, std::memory_order_release);

    RATE_REQ rate{};
    rate.nRate = kDefaultRate;
    // 0 Hz is no rate at all; like a failed request it leaves the default.
    m_nRate = main->Request(IOCTL_GET_DRIVER_RATE, &rate, sizeof rate) && rate.nRate != 0 ? rate.nRate : kDefaultRate;

    if (main->IsInUse()) {
        // Another application streams through the unit: retuning would change
        // the rate under its stream without it hearing of it. This object takes
        // the rate the unit runs at instead.
        uint32_t running = 0;
        if (main->ReadDeviceRate(&running)) m_nRate = running;
    } else {
        RATE_FLAG_REQ streamRate{};
        streamRate.nRate = m_nRate;
        streamRate.nFlag = 1;
        main->Request(IOCTL_SET_STREAM_RATE, &streamRate, sizeof streamRate);
    }

    SAMPLE_SIZE_REQ sampleSize{};
    sampleSize.nBytesPerSample = kDefaultSampleBytes;
    const bool answered = main->Request(IOCTL_GET_SAMPLE_SIZE, &sampleSize, sizeof sampleSize) != FALSE;
    m_nSampleBytes = answered && IsSupportedSampleBytes(sampleSize.nBytesPerSample) ? sampleSize.nBytesPerSample
                                                                                    : kDefaultSampleBytes;

    main->GetChannelCounts(&m_nIns, &m_nOuts);

    if (main->EnableNotify(1, m_thread.StatusEvent(), m_thread.UnitEvent(main->Index()))) {
        m_nUnits += 1;
        return true;
    }
    // The unit stays open until CloseDevs closes it.
    main->DisableNotify();
    m_pMain.store(nullptr, std::memory_order_release);
    return false;
}

bool CDevAll::ShapeUnchanged() {
    CDevOne* main = OpenMain();
    if (main == nullptr) return false;
    SAMPLE_SIZE_REQ sampleSize{};
    sampleSize.nBytesPerSample = kDefaultSampleBytes;
    const bool answered = main->Request(IOCTL_GET_SAMPLE_SIZE, &sampleSize, sizeof sampleSize) != FALSE;
    const uint32_t width = answered && IsSupportedSampleBytes(sampleSize.nBytesPerSample) ? sampleSize.nBytesPerSample
                                                                                          : kDefaultSampleBytes;
    int32_t inputs = 0;
    int32_t outputs = 0;
    main->GetChannelCounts(&inputs, &outputs);
    return width == m_nSampleBytes && inputs == m_nIns && outputs == m_nOuts;
}

void CDevAll::CloseDevs() {
    // The thread goes first, so that it cannot be dropping a unit or polling one
    // while they close. Called on the thread itself (its owner released inside a
    // callback), it ends once this returns instead.
    m_thread.Stop();
    for (CDevOne& unit : m_dev)
        if (unit.IsOpen()) unit.Close();
    {
        CCsLock lock(StreamLock());
        m_pMain.store(nullptr, std::memory_order_release);
        m_nUnits = 0;
    }
    for (BOOL& open : m_bUnitOpen) open = FALSE;
}

// Streaming thread. Closing waits for the kernel driver to give the ring back,
// which happens without the stream lock: host calls taking it go on meanwhile.
bool CDevAll::DropDev(int index) {
    if (index < 0 || index >= kSlots) return false;
    CDevOne& unit = m_dev[index];
    // The loss is known before the unit is closed: a host call in between
    // would otherwise find a closed main unit, whose requests are skipped, and
    // answer as if it worked.
    const bool kept = MarkUnitLost(unit);
    unit.Close();
    return kept;
}

bool CDevAll::MarkUnitLost(CDevOne& unit) {
    CCsLock lock(StreamLock());
    if (&unit != Main()) return true;
    for (CDevOne& other : m_dev) {
        if (&other != &unit && other.IsOpen()) {
            m_pMain.store(&other, std::memory_order_release);
            return true;
        }
    }
    // No unit left: the main pointer stays on the closed unit, whose requests
    // are skipped from now on, and the host is to be told.
    m_bLost.store(true);
    return false;
}
