// AsioOurs: the work behind the buffer and transport methods, after their
// checks: validating a buffer size against the unit's limits, creating the host
// buffers, starting the stream, and the buffer-size and latency queries.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "asio_ours.h"
#include "cs_lock.h"
#include "device/ioctl.h"
#include "device/ring.h"
#include "latency_safety.h"
#include "sample_type.h"

namespace {

// A latency as the interface carries it; the unit's terms are untrusted, so a
// sum past 32 bits is held at the nearest end.
ASIOLong ToAsioLong(int64_t value) { return static_cast<ASIOLong>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

bool IsBufferFrames(int64_t frames) { return frames >= 1 && frames <= device::kMaxBufferFrames; }

// The first of the values that a buffer could have, else 0.
int64_t FirstBufferFrames(int64_t a, int64_t b, int64_t c) {
    for (const int64_t frames : {a, b, c})
        if (IsBufferFrames(frames)) return frames;
    return 0;
}

// The unit's answer turned into sizes a host can use: minimum, preferred and
// maximum in that order within 1..16384, each a proper size by the
// granularity, and a granularity of 0 only with a single size. A unit that
// answers sense gets its own answer back. False when none of its minimum,
// maximum and preferred could be a buffer size: the answer says nothing.
bool UsableBufferSizes(const BUFFER_SIZES_REQ& unit, BUFFER_SIZES_REQ* usable) {
    *usable = BUFFER_SIZES_REQ{};
    const int64_t largest = device::kMaxBufferFrames;
    const int64_t any = FirstBufferFrames(unit.nPreferred, unit.nMinimum, unit.nMaximum);
    if (any == 0) return false;
    const auto single = [usable](int64_t frames) {
        const int32_t size = static_cast<int32_t>(frames);
        *usable = BUFFER_SIZES_REQ{size, size, size, 0};
        return true;
    };
    const int64_t low = std::clamp<int64_t>(unit.nMinimum, 1, largest);
    const int64_t high = std::clamp<int64_t>(unit.nMaximum, 1, largest);
    if (low > high) return single(any);
    // Without a granularity the minimum is the only proper size.
    if (unit.nGranularity == 0) return single(FirstBufferFrames(unit.nMinimum, unit.nPreferred, unit.nMaximum));
    // -1 asks hosts for powers of two; as a divisor it allows every size. Any
    // other granularity divides whatever its sign (64 bits hold INT32_MIN's).
    const bool powersOfTwo = unit.nGranularity == -1;
    const int64_t step = powersOfTwo ? 1 : std::abs(int64_t{unit.nGranularity});
    const int64_t first = (low + step - 1) / step * step;
    const int64_t last = high / step * step;
    if (first > last) return single(any);
    const int64_t preferred = std::clamp<int64_t>(unit.nPreferred, first, last) / step * step;
    *usable = BUFFER_SIZES_REQ{static_cast<int32_t>(first), static_cast<int32_t>(last), static_cast<int32_t>(preferred),
                               powersOfTwo ? -1 : static_cast<int32_t>(step)};
    return true;
}

// The unit's limits, read afresh from the main unit (the driver keeps none)
// and made usable; false without an open main unit, when the request fails or
// when the answer holds no usable size.
bool ReadBufferSizes(const CDevAll& devices, BUFFER_SIZES_REQ* sizes) {
    CDevOne* main = devices.OpenMain();
    BUFFER_SIZES_REQ answer{};
    if (main != nullptr && main->Request(IOCTL_GET_BUFFER_SIZES, &answer, sizeof answer) &&
        UsableBufferSizes(answer, sizes))
        return true;
    *sizes = BUFFER_SIZES_REQ{};
    return false;
}

}  // namespace

ASIOError AsioOurs::checkBufferSize(ASIOLong size) {
    NoteBuffersRequested();
    BUFFER_SIZES_REQ limits;
    if (!ReadBufferSizes(m_devAll, &limits)) return RecordOutcome(ASE_NotPresent);

    bool valid;
    if (limits.nGranularity == 0) {
        // Without a granularity the minimum is the only proper size.
        valid = size == limits.nMinimum;
    } else {
        if (size < 0) return RecordOutcome(ASE_InvalidParameter);
        // The granularity divides whatever its sign; 64 bits keep INT32_MIN / -1
        // out of the picture.
        valid = size >= limits.nMinimum && size <= limits.nMaximum && int64_t{size} % int64_t{limits.nGranularity} == 0;
    }
    if (!valid) NoteSizeMismatch();
    return RecordOutcome(ASE_OK);
}

ASIOError AsioOursBase::createBuffers(ASIOBufferInfo* bufferInfos, ASIOLong numChannels, ASIOLong bufferSize,
                                      ASIOCallbacks* callbacks) {
    if (numChannels < 0 || (numChannels > 0 && bufferInfos == nullptr)) return ASE_InvalidParameter;
    // Without a bufferSwitch nothing would ever run.
    if (callbacks == nullptr || callbacks->bufferSwitch == nullptr) return ASE_InvalidParameter;
    // A size of 0 would leave units mapped while the object says it has no
    // buffers (0 is what marks "none"); negative sizes are no sizes either.
    if (bufferSize <= 0) return ASE_InvalidParameter;

    int64_t inputs = 0;
    int64_t outputs = 0;
    for (ASIOLong i = 0; i < numChannels; ++i) (bufferInfos[i].isInput != 0 ? inputs : outputs) += 1;
    if (inputs > m_devAll.Channels(true) || outputs > m_devAll.Channels(false)) return ASE_InvalidParameter;
    // The rings are laid out by the width and channel counts the host learnt
    // when the object was made; a unit that changed them since would find
    // every channel in the wrong place. A new driver object reads the new ones.
    if (!m_devAll.ShapeUnchanged()) return ASE_NotPresent;

    if (!m_devAll.CreateBuf(bufferSize)) return ASE_NoMemory;

    // The activity tables are atomic: getChannelInfo reads them without a lock.
    for (ASIOLong i = 0; i < numChannels; ++i) {
        ASIOBufferInfo& info = bufferInfos[i];
        const bool input = info.isInput != 0;
        const int32_t number = info.channelNum;
        info.buffers[0] = nullptr;
        info.buffers[1] = nullptr;
        m_devAll.MarkActive(input, number);
        if (number < 0) continue;
        int32_t k = number;
        const int slot = m_devAll.MapChannel(&k, m_devAll.ChannelsPerUnit(input));
        if (slot < 0) continue;
        // Outputs lie behind the unit's inputs in its host block.
        const uint32_t ringChannel = input ? static_cast<uint32_t>(k)
                                           : static_cast<uint32_t>(m_devAll.ChannelsPerUnit(true) + k);
        const CDevOne& unit = m_devAll.Unit(slot);
        info.buffers[0] = unit.HostHalf(ringChannel, 0);
        info.buffers[1] = unit.HostHalf(ringChannel, 1);
    }

    // The buffer position may have changed in the settings program since the
    // object was made; a failed read keeps the copy we have.
    DRV_SETTINGS_BUFFER settings = device::DefaultSettingsBuffer();
    CDevOne* main = m_devAll.OpenMain();
    if (main != nullptr && main->GetSettings(&settings)) StoreSettings(settings);

    CCsLock stream(&m_csStream);
    m_nBufferSize = bufferSize;
    m_pCallbacks = callbacks;
    return ASE_OK;
}

// A stop that comes while this runs (from inside the host's first bufferSwitch,
// or from another thread) wins: the unit is not started, or is stopped again by
// that stop, and start still answers ASE_OK, as if the stop had come after it.
ASIOError AsioOurs::startStreaming() {
    // The unit may have been moved to another rate since the host last heard
    // one (by the settings program while it was idle): the host is told
    // instead of streaming at a rate it does not know.
    if (FollowUnitRate()) {
        AsioReset();
        return ASE_InvalidMode;
    }
    // The unit's one stream is another application's: a start would take it
    // over under it. (A stream of our own that refused its stop is started over.)
    if (!m_devAll.IsRunning() && m_devAll.InUseElsewhere()) return ASE_NotPresent;
    const uint32_t stops = m_nStopRequests.load();
    const DWORD now = timeGetTime();
    int32_t frames;
    uint32_t rate;
    {
        CCsLock stream(&m_csStream);
        m_position.Reset(now);
        frames = m_nBufferSize;
        rate = m_devAll.Rate();
    }
    m_devAll.PreStartDevs();

    uint32_t safety = 0;
    uint32_t preRoll = 0;
    if (!CalcSafety(frames > 0 ? static_cast<uint32_t>(frames) : 0, rate, &safety, &preRoll)) preRoll = 0;
    {
        CCsLock stream(&m_csStream);
        if (m_nStopRequests.load() == stops) m_bStarted = TRUE;
    }
    if (!IsStarted()) return AnswerStartStopped();
    m_devAll.PrimeOutputs(preRoll);
    // The host's first bufferSwitch, on its own thread and before the unit runs:
    // its output goes into the rings at the pre-roll, ahead of the unit's reading.
    processPeriod(false);
    m_devAll.RewindInputs();
    bool stopped = true;
    {
        // stop clears the flag and stops the units under this lock too: it
        // either came before (nothing is started) or comes after (it stops what
        // is started here).
        CCsLock stream(&m_csStream);
        if (m_nStopRequests.load() == stops && m_bStarted) {
            if (m_devAll.StartDevs()) return ASE_OK;
            stopped = false;
        } else {
            m_bStarted = FALSE;
        }
    }
    if (stopped) return AnswerStartStopped();
    stop();
    return ASE_NotPresent;
}

// A stop won the race with the start, so no start request reached the units
// and none could fail: one read of the main unit tells a unit that is still
// there from one removed before the start, whose host must not hear ASE_OK.
// Outside the stream lock: the request waits for the kernel driver.
ASIOError AsioOurs::AnswerStartStopped() {
    CDevOne* main = m_devAll.OpenMain();
    DRV_SETTINGS_BUFFER settings = device::DefaultSettingsBuffer();
    return main != nullptr && main->GetSettings(&settings) ? ASE_OK : ASE_NotPresent;
}

ASIOError AsioOurs::AnswerGetBufferSize(ASIOLong* minSize, ASIOLong* maxSize, ASIOLong* preferredSize,
                                        ASIOLong* granularity) {
    BUFFER_SIZES_REQ sizes;
    const bool read = ReadBufferSizes(m_devAll, &sizes);
    // The same sizes buffer creation accepts without asking for a reset.
    *minSize = sizes.nMinimum;
    *maxSize = sizes.nMaximum;
    *preferredSize = sizes.nPreferred;
    *granularity = sizes.nGranularity;
    return read ? ASE_OK : ASE_NotPresent;
}

ASIOError AsioOurs::AnswerGetLatencies(ASIOLong* inputLatency, ASIOLong* outputLatency) {
    LATENCIES_REQ terms{};
    CDevOne* main = m_devAll.OpenMain();
    if (main == nullptr || !main->Request(IOCTL_GET_LATENCIES, &terms, sizeof terms)) terms = LATENCIES_REQ{};
    BUFFER_SIZES_REQ sizes;
    if (!ReadBufferSizes(m_devAll, &sizes)) sizes = BUFFER_SIZES_REQ{};

    // No lock: the streaming thread holds m_csStream across the host's
    // bufferSwitch, and a host may ask while its own bufferSwitch waits for it.
    const int32_t created = m_nBufferSize.load();
    // Without a usable preferred size there is no frame count at all.
    int32_t frames = created != 0 ? created : sizes.nPreferred;
    const uint32_t rate = m_devAll.Rate();
    if (frames < 0 || frames > device::kMaxBufferFrames) frames = 0;
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    if (!CalcSafety(static_cast<uint32_t>(frames), rate, &s1, &s2)) s1 = s2 = 0;
    // A unit's term below 0 would report audio arriving before it was played:
    // it counts as none.
    const int64_t inputTerm = std::max<int64_t>(terms.nInputLatency, 0);
    const int64_t outputTerm = std::max<int64_t>(terms.nOutputLatency, 0);
    *inputLatency = ToAsioLong(int64_t{frames} + inputTerm);
    *outputLatency = ToAsioLong(outputTerm + s1 + s2);
    return ASE_OK;
}

// Streaming thread, after a pass over the periods, holding no lock of this
// object. The kernel driver ended the stream under the driver: the host hears
// silence from then on, and is asked for a reset once.
void AsioOurs::ReportStreamEnd() {
    if (!m_devAll.ClaimStreamEndReport() || m_devAll.Thread().EndingWithOwner()) return;
    if (!IsOwned()) return;
    AsioReset();
}
