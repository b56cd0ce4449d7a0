/*
 * Runs the host's side of each bufferSwitch. It reads and checks the driver's sample position and
 * uses it to place the period on the host timeline. It copies the inputs into a per-channel
 * capture and writes the test signal into the outputs, stamping entry and exit times and the
 * thread's processor time along the way. Prepare must come first: it checks the setup, sizes the
 * record and capture vectors and resets every counter, so a period itself allocates nothing. Each
 * call's record goes into m_records at its call index. m_calls is stored last with release order,
 * so a reader that acquires it also sees that period's record.
 */
#include "session_host.h"

#include <time.h>

#include <algorithm>
#include <new>

#include "host_signal.h"
#include "stall_probe.h"

namespace session {

namespace {

// Raw performance-counter ticks, the same units as the relay's period-event stamps, so wakeTicks
// is a plain difference of the two.
int64_t Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// Rebuilds the 64-bit value that ASIO splits into two 32-bit halves: hi 1 and lo 5 give
// 4294967301.
uint64_t Join(ASIOULong hi, ASIOULong lo) { return (uint64_t{hi} << 32) | lo; }

}  // namespace

#ifdef _WIN32
// The thread times Windows keeps grow by whole clock ticks (15.6 ms), far
// coarser than a period; the thread's cycle count is exact, and is turned
// into time by the cycles per nanosecond measured once, spinning for 20 ms.
double CyclesPerNanosecond() {
    // A static local, so it is measured once per process, on the first call. It is 0 when the
    // cycle count did not grow, which makes ThreadCpuNanoseconds fall back to GetThreadTimes.
    static const double rate = [] {
        LARGE_INTEGER f, begin, now;
        ULONG64 c0 = 0, c1 = 0;
        QueryPerformanceFrequency(&f);
        QueryPerformanceCounter(&begin);
        QueryThreadCycleTime(GetCurrentThread(), &c0);
        // Spins until a fiftieth of the counter frequency (20 ms) has passed. The cycles this
        // thread used meanwhile, divided by the elapsed nanoseconds, give the rate: 60,000,000
        // cycles in 20,000,000 ns is 3.0.
        do {
            QueryPerformanceCounter(&now);
        } while ((now.QuadPart - begin.QuadPart) * 50 < f.QuadPart);
        QueryThreadCycleTime(GetCurrentThread(), &c1);
        const double ns = static_cast<double>(now.QuadPart - begin.QuadPart) * 1e9 / static_cast<double>(f.QuadPart);
        return c1 > c0 && ns > 0 ? static_cast<double>(c1 - c0) / ns : 0.0;
    }();
    return rate;
}
#endif

int64_t ThreadCpuNanoseconds() {
#ifdef _WIN32
    // The exact cycle count divided by the rate when both are available; otherwise kernel plus
    // user time, which GetThreadTimes counts in 100 ns units.
    ULONG64 cycles = 0;
    const double rate = CyclesPerNanosecond();
    if (rate > 0 && QueryThreadCycleTime(GetCurrentThread(), &cycles))
        return static_cast<int64_t>(static_cast<double>(cycles) / rate);
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto hundreds = [](const FILETIME& t) {
        return static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    };
    return (hundreds(kernel) + hundreds(user)) * 100;
#else
    // A failed call leaves ts zeroed, so the result is then 0.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
#endif
}

bool SessionHost::Prepare(const HostSetup& setup) {
#ifdef _WIN32
    CyclesPerNanosecond();  // measured here, not in the first period
#endif
    // Rejects a missing driver, widths outside 1..4 bytes, a non-positive buffer size and negative
    // channel counts. On rejection the previous setup and buffers are left as they were.
    if (setup.driver == nullptr || setup.width == 0 || setup.width > 4 || setup.bufferSize <= 0 || setup.inputs < 0 ||
        setup.outputs < 0)
        return false;
    m_setup = setup;
    m_records.clear();
    m_capture.clear();
    // Calls beyond maxPeriods are counted but not recorded, and frames beyond captureFrames are
    // not captured.
    m_records.resize(setup.maxPeriods);
    m_capture.resize(static_cast<size_t>(setup.inputs));
    for (auto& channel : m_capture) channel.assign(setup.captureFrames, 0);
    m_calls.store(0);
    m_skipped.store(0);
    m_lastPosition.store(0);
    m_lastCallbackCpuNs.store(0);
    // -1 means no wake time is known; Live reports it until a streaming call finds a period event.
    m_lastWakeTicks.store(-1);
    m_previousPosition = 0;
    m_previousTime = 0;
    m_positionErrors = m_timeBackwards = m_halfErrors = m_notDirect = 0;
    m_previousThread = 0;
    // -1 keeps the first streaming call from computing driverCpuNs, as there is no earlier exit to
    // measure from.
    m_previousExitCpuNs = -1;
    return true;
}

HostLive SessionHost::Live() const {
    HostLive live;
    // Only the call count is acquired; the other fields are relaxed, so one progress line may mix
    // values from neighbouring periods.
    live.switches = m_calls.load(std::memory_order_acquire);
    live.position = m_lastPosition.load(std::memory_order_relaxed);
    live.skippedPeriods = m_skipped.load(std::memory_order_relaxed);
    live.lastCallbackCpuNs = m_lastCallbackCpuNs.load(std::memory_order_relaxed);
    live.lastWakeTicks = m_lastWakeTicks.load(std::memory_order_relaxed);
    return live;
}

// Calls beyond maxPeriods have no slot, so the count is capped at the vector's size.
uint64_t SessionHost::RecordCount() const { return std::min<uint64_t>(Switches(), m_records.size()); }

uint64_t SessionHost::FramesWritten() const {
    // Positions that jumped over uncalled periods reach further than the calls alone: 10 calls of
    // 256 frames with a last position of 3072 give 3072.
    const uint64_t called = Switches() * static_cast<uint64_t>(m_setup.bufferSize);
    return std::max(called, m_lastPosition.load(std::memory_order_relaxed));
}

uint64_t SessionHost::CapturedFrames() const { return std::min<uint64_t>(FramesWritten(), m_setup.captureFrames); }

// The driver's threads: on the host's thread inside start, then its streaming thread.
void SessionHost::OnBufferSwitch(HostHarness& host, ASIOLong index, ASIOBool directProcess) {
    // The stamps come first, so the callback's own work lands in callbackCpuNs and not in the
    // driver's share.
    const int64_t entry = Ticks();
    const int64_t entryNs = SteadyNs();
    const int64_t cpuEntry = ThreadCpuNanoseconds();
    const DWORD thread = GetCurrentThreadId();
    const uint64_t call = m_calls.load(std::memory_order_relaxed);

    PeriodRecord record;
    record.entryTicks = entry;
    record.entryNs = entryNs;
    // The call inside start has no period event behind it, so it gets no wake time and no
    // driverCpuNs.
    record.streamingThread = !host.InStartCall();
    if (record.streamingThread && m_setup.relay != nullptr) {
        const int64_t set = m_setup.relay->LatestSetAtOrBefore(entry);
        // A stamp of 0 is taken as no event set at or before entry, which leaves wakeTicks at -1.
        if (set != 0) record.wakeTicks = entry - set;
    }
    // Measured only between consecutive calls on the same thread: its processor time since the
    // previous callback returned is the driver's work between periods.
    if (record.streamingThread && thread == m_previousThread && m_previousExitCpuNs >= 0)
        record.driverCpuNs = cpuEntry - m_previousExitCpuNs;
    if (directProcess != ASIOTrue) ++m_notDirect;

    CheckPosition(index, record);
    const uint64_t frames = static_cast<uint64_t>(m_setup.bufferSize);
    // The position counts the period being processed, so this call's frames begin one buffer
    // earlier: position 1024 with 256-frame halves covers host frames 768..1023. A failed query
    // leaves the position at 0, and then the call count places the period instead.
    const uint64_t firstFrame = record.position >= frames ? record.position - frames : call * frames;
    Capture(host, index, firstFrame);
    Fill(host, index, firstFrame);

    const int64_t cpuExit = ThreadCpuNanoseconds();
    record.callbackCpuNs = cpuExit - cpuEntry;
    record.exitNs = SteadyNs();
    // A call beyond the record slots is still counted, but its record is dropped.
    if (call < m_records.size()) m_records[call] = record;
    m_previousThread = thread;
    m_previousExitCpuNs = cpuExit;
    m_lastCallbackCpuNs.store(record.callbackCpuNs, std::memory_order_relaxed);
    if (record.wakeTicks >= 0) m_lastWakeTicks.store(record.wakeTicks, std::memory_order_relaxed);
    m_calls.store(call + 1, std::memory_order_release);
}

// A host asks the position in every period. The driver counts the period being
// processed, so each call should find the position one buffer further on; more
// means the driver processed periods without calling us.
void SessionHost::CheckPosition(ASIOLong index, PeriodRecord& record) {
    ASIOSamples pos{};
    ASIOTimeStamp stamp{};
    // A failed query counts as an error and leaves the previous position and time untouched.
    if (m_setup.driver->getSamplePosition(&pos, &stamp) != ASE_OK) {
        ++m_positionErrors;
        return;
    }
    const uint64_t position = Join(pos.hi, pos.lo);
    const uint64_t time = Join(stamp.hi, stamp.lo);
    const uint64_t frames = static_cast<uint64_t>(m_setup.bufferSize);
    record.position = position;
    // A position that did not move forward, or moved by a part of a buffer, skips the skip and
    // half checks. Previous 512 and now 1280, with 256 frames, is three periods, two of them
    // skipped.
    if (position <= m_previousPosition || (position - m_previousPosition) % frames != 0) {
        ++m_positionErrors;
    } else {
        const uint64_t periods = (position - m_previousPosition) / frames;
        if (periods > 1) m_skipped.fetch_add(periods - 1, std::memory_order_relaxed);
        // The driver swaps halves with every period it processes, called or not.
        const uint64_t processed = position / frames;
        // Position 1280 with 256 frames is the fifth period processed, so it must use half (5 - 1)
        // % 2 = 0.
        if (static_cast<uint64_t>(index) != (processed - 1) % 2) ++m_halfErrors;
    }
    if (time < m_previousTime) ++m_timeBackwards;
    // Taking the maximum keeps a backwards value from lowering the baseline, so the next call is
    // compared with the furthest point reached.
    m_previousPosition = std::max(m_previousPosition, position);
    m_previousTime = std::max(m_previousTime, time);
    m_lastPosition.store(position, std::memory_order_relaxed);
}

void SessionHost::Capture(HostHarness& host, ASIOLong index, uint64_t firstFrame) {
    const uint32_t width = m_setup.width;
    const uint64_t frames = static_cast<uint64_t>(m_setup.bufferSize);
    // The last call inside the capture may store only part of its buffer; later calls store
    // nothing.
    if (firstFrame >= m_setup.captureFrames) return;
    const uint64_t count = std::min(frames, m_setup.captureFrames - firstFrame);
    for (int32_t c = 0; c < m_setup.inputs; ++c) {
        const auto* src = static_cast<const uint8_t*>(host.InputBuffer(c, index));
        int32_t* dest = m_capture[static_cast<size_t>(c)].data() + firstFrame;
        // A missing input buffer is captured as silence, so the capture stays aligned to the
        // timeline.
        if (src == nullptr) {
            std::fill(dest, dest + count, 0);
            continue;
        }
        for (uint64_t i = 0; i < count; ++i) dest[i] = LoadHostSample(src + i * width, width);
    }
}

void SessionHost::Fill(HostHarness& host, ASIOLong index, uint64_t firstFrame) {
    const uint32_t width = m_setup.width;
    const uint64_t frames = static_cast<uint64_t>(m_setup.bufferSize);
    for (int32_t c = 0; c < m_setup.outputs; ++c) {
        auto* dest = static_cast<uint8_t*>(host.OutputBuffer(c, index));
        if (dest == nullptr) continue;
        for (uint64_t i = 0; i < frames; ++i) {
            const uint64_t frame = firstFrame + i;
            int32_t value = HostSignal(static_cast<uint32_t>(c), frame, width);
            // The corrupted sample becomes 1, or 2 where the signal already was 1, so it always
            // differs from the signal.
            if (static_cast<int64_t>(frame) == m_setup.corruptFrame &&
                static_cast<uint32_t>(c) == m_setup.corruptChannel)
                value = value == 1 ? 2 : 1;
            // Shift amounts of 32 or more go straight to silence, as shifting an int32 that far is
            // not defined.
            if (m_setup.outputShift != 0) value = m_setup.outputShift >= 32 ? 0 : value >> m_setup.outputShift;
            StoreHostSample(dest + i * width, value, width);
        }
    }
}

}  // namespace session
