// The device set: eight unit slots, the main unit among them, the streaming
// thread with its events, and the tables of channels the host created buffers
// for. Only the first of slots 1 to 4 that reports itself primary is ever
// opened; every loop still runs over all eight slots and skips closed ones.
#pragma once

#include <atomic>
#include <cstdint>

#include "asio_thread.h"
#include "dev_one.h"
#include "win32.h"

class AsioOurs;

class CDevAll {
public:
    static constexpr int kSlots = 8;
    static constexpr int kSlotsTried = 4;  // slots 1..4 may become the main unit
    static constexpr int kActiveChannels = 512;

    CDevAll();
    ~CDevAll() = default;
    CDevAll(const CDevAll&) = delete;
    CDevAll& operator=(const CDevAll&) = delete;

    // --- opening and closing (the thread that creates or destroys the driver) ---
    // The owner's stream lock, held by every operation that changes a unit's
    // blocks or stream state, because the streaming thread reads them under it.
    // Handed over before Init, which passes it on to the units.
    void SetStreamLock(CRITICAL_SECTION* streamLock) { m_pStreamLock = streamLock; }
    void Init(AsioOurs* owner);
    bool OpenDevs();
    bool SetMain();
    void CloseDevs();
    // Streaming thread, on the unit event of slot index + 1. Waits for the
    // kernel driver without the stream lock.
    bool DropDev(int index);
    // After `unit` was closed under the driver: another open slot becomes the
    // main unit; with none left the set counts as lost. True if a main unit
    // remains.
    bool MarkUnitLost(CDevOne& unit);

    // --- buffers and transport (host threads) ---
    bool CreateBuf(int32_t frames);
    // A unit whose kernel driver keeps its ring is given up as with MarkUnitLost.
    void DisposeBuf();
    bool PreStartDevs();
    bool StartDevs();
    // Stops what this set started: nothing when it started nothing since its
    // last stop, and no unit whose stream has already ended (the unit's one
    // stream may by then be another application's). Headers are reset either way.
    void StopDevs();
    // Another application streams through the main unit (this set started
    // nothing that still runs).
    bool InUseElsewhere();
    // Whether the main unit still has the sample width and channel counts the
    // set read when it opened (a failed read counts as the same defaults).
    bool ShapeUnchanged();
    void PrimeOutputs(uint32_t frames);
    void RewindInputs();

    // --- rate ---
    bool CheckFreq(uint32_t rate);
    bool SetFreq(uint32_t rate);
    // The rate the main unit runs at, when it answers one.
    bool ReadMainRate(uint32_t* rate);
    // Takes a rate the unit was moved to from outside as the current rate.
    void AdoptRate(uint32_t rate);

    void ClearActive();
    // Maps a host channel number to the slot (0..7) of the unit that holds it and,
    // in *nChannel, its index inside that unit; nPerUnit is the direction's
    // channel count per unit. -1 when the number lies beyond every open unit
    // (*nChannel is then the remainder). Slots opened when the set opened count,
    // also when their unit has since been lost.
    int MapChannel(int32_t* nChannel, int32_t nPerUnit) const;

    // --- the period path (streaming thread, under the stream lock) ---
    // Whether a period is to be processed: every open unit is asked for its
    // ring state (one whose stream ended is silenced there); true when none is
    // still waiting for its period and at least one has it ready.
    bool DevsReady();
    bool AdvanceRings();
    void ReadInputs(uint32_t half);
    void WriteOutputs(uint32_t half);
    // usrPeriod of the main unit's ring; 0 without a device or while the main
    // unit does not run.
    uint32_t MainUserPeriod() const;
    // devPeriod of the main unit's ring: the periods the unit has completed end
    // there. kRingPeriods (none) without a ring.
    uint32_t MainDevicePeriod() const;

    // --- queries ---
    bool IsPresent() const { return m_nUnits > 0; }
    // The main unit went away (or was given up) and no open unit is left.
    bool IsLost() const { return m_bLost.load(); }
    // True once per loss: whoever gets it tells the host.
    bool ClaimLossReport() { return IsLost() && !m_bLossReported.exchange(true); }
    // True once per started stream that the kernel driver ended under the set
    // (seen by DevsReady): whoever gets it tells the host.
    bool ClaimStreamEndReport() {
        return m_bStreamEndToReport.load(std::memory_order_relaxed) && m_bStreamEndToReport.exchange(false);
    }
    // The units were sent a start and no stop since (stream lock).
    bool IsRunning() const { return m_bRunning.load(); }
    CDevOne* Main() const { return m_pMain.load(std::memory_order_acquire); }
    // The main unit when its handle is open, else null.
    CDevOne* OpenMain() const;
    CDevOne& Unit(int index) { return m_dev[index]; }
    const CDevOne& Unit(int index) const { return m_dev[index]; }
    // Whether the slot's unit was open when the set opened; a unit lost since
    // still counts.
    bool SlotOpened(int slot) const { return m_bUnitOpen[slot] != FALSE; }
    CAsioTh& Thread() { return m_thread; }
    const CAsioTh& Thread() const { return m_thread; }

    // Channels of one unit in a direction, and of all the units the set opened.
    int32_t ChannelsPerUnit(bool input) const { return input ? m_nIns : m_nOuts; }
    int32_t Channels(bool input) const { return ChannelsPerUnit(input) * m_nUnits; }
    uint32_t SampleBytes() const { return m_nSampleBytes; }
    // Bytes of one channel's buffer half.
    uint32_t HalfBytes() const { return m_nHalfBytes; }
    uint32_t Rate() const { return m_nRate.load(); }

    // Whether the host created a buffer for the channel (createBuffers marks
    // them); numbers outside the tables are never active.
    void MarkActive(bool input, int32_t channel);
    bool IsChannelActive(bool input, int32_t channel) const;

private:
    // Tests stand in for the several open slots the set itself never opens.
    friend class CDevAllTestSeam;

    // Fields, in order.
    CAsioTh m_thread;
    BOOL m_bUnitOpen[kSlots] = {};
    CDevOne m_dev[kSlots];
    // Read by host calls while the streaming thread may re-elect it.
    std::atomic<CDevOne*> m_pMain{nullptr};
    // Read by getChannelInfo without a lock: the stream lock is held across the
    // host's bufferSwitch, and a query must never wait for that.
    std::atomic<BOOL> m_bInActive[kActiveChannels] = {};
    std::atomic<BOOL> m_bOutActive[kActiveChannels] = {};
    int32_t m_nUnits = 0;
    int32_t m_nIns = 0;
    int32_t m_nOuts = 0;
    uint32_t m_nSampleBytes = 2;
    uint32_t m_nHalfBytes = 0;
    // Written under the stream lock, which the streaming thread holds while it
    // uses the rate; getSampleRate and getLatencies read it without waiting.
    std::atomic<uint32_t> m_nRate{44100};

    std::atomic<bool> m_bLost{false};
    std::atomic<bool> m_bLossReported{false};
    // Written under the stream lock; getSampleRate reads it without waiting.
    std::atomic<bool> m_bRunning{false};
    bool m_bStreamEndSeen = false;  // stream lock: DevsReady saw an end since the start
    std::atomic<bool> m_bStreamEndToReport{false};
    CRITICAL_SECTION* m_pStreamLock = nullptr;

    CRITICAL_SECTION* StreamLock() const { return m_pStreamLock; }
    uint32_t UnitChannels() const;
};
