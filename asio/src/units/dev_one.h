// One unit of the kernel driver: its device handle, the two memory blocks that
// carry its audio, the pending request that keeps the ring block mapped into the
// kernel driver, and every request that concerns this unit alone.
//
// Host block: room for two halves of the largest buffer per channel, its usable
// start H aligned to 64 bytes; input channel k, half h at H + (2k + h) × P, output
// channel k at H + (2(nIn + k) + h) × P, P = frames × bytes per sample.
// Ring block: the 104-byte RING_HEADER, then one ring of 64 periods per channel,
// inputs first; the kernel driver reads and writes it while the mapping request
// is pending.
//
// Everything a unit answers, and every word of the shared header, is untrusted:
// copies are bounded by the sizes recorded here when the blocks were made, never
// by values read back from the header.
//
// The handle is shared by host threads and the streaming thread, and either may
// close it. Every request borrows it for its duration; a closed handle is only
// unpublished, and the last borrower closes it, so a request never reaches a
// handle value that was closed (and may have been reused) under it. Borrowing is
// two atomic counts: nobody waits and nothing is allocated.
//
// Ending the mapping waits for the kernel driver, so the unit's teardown
// (mapping, release, close) is serialised by a lock of its own, taken before the
// owner's stream lock and never while it is held; the stream lock is taken only
// for the moment the blocks are swapped in or out of the period path.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/records.h"
#include "win32.h"

class CDevOne {
public:
    CDevOne();
    ~CDevOne();
    CDevOne(const CDevOne&) = delete;
    CDevOne& operator=(const CDevOne&) = delete;

    // Slot index 0..7 and device path; the handle stays closed.
    void Init(int index);
    // The owner's stream lock: the period path reads the blocks under it.
    void SetStreamLock(CRITICAL_SECTION* streamLock) { m_pStreamLock = streamLock; }

    bool IsOpen() const { return m_hDev.load(std::memory_order_acquire) != INVALID_HANDLE_VALUE; }
    int Index() const { return m_nIndex; }
    const char* Path() const { return m_szPath; }

    // --- opening and closing ---
    // Asks IOCTL_GET_PRIMARY_FLAG on a short-lived handle and opens the unit's
    // own handle only when the unit answers nonzero.
    BOOL Open();
    // Cancels a pending mapping, unregisters the events and closes the handle.
    // The memory blocks stay for ReleaseBuffer (the host may still hold pointers).
    void Close();

    // A borrowed handle for one request, INVALID_HANDLE_VALUE when the unit is
    // closed (nothing is then borrowed). Every borrow is given back with
    // ReturnHandle.
    HANDLE BorrowHandle();
    void ReturnHandle();

    // --- requests ---
    // One synchronous request on the unit's handle, the buffer serving as input
    // and output. Fails without sending when the unit is closed.
    BOOL Request(uint32_t code, void* buffer, uint32_t size);
    BOOL EnableNotify(uint32_t enable, HANDLE hStatusEvent, HANDLE hUnitEvent);
    BOOL DisableNotify();
    BOOL GetPosition(DWORD* nTimeMs, DWORD* nPeriod);
    BOOL GetSettings(DRV_SETTINGS_BUFFER* buffer);
    void GetChannelCounts(int32_t* nIn, int32_t* nOut);
    BOOL IsRateSupported(uint32_t nRate);
    uint32_t GetDeviceRate();
    // IOCTL_GET_UNIT_RATE, false when the unit is closed, the request fails or
    // it answers 0 Hz: unlike GetDeviceRate, no default stands in for an answer.
    bool ReadDeviceRate(uint32_t* nRate);
    // IOCTL_GET_IN_USE: TRUE while an application streams through the unit
    // (a failed request reports nothing).
    BOOL IsInUse();
    // IOCTL_GET_RATE_LOCK on a short-lived handle: TRUE when the unit answered
    // that another client holds its rate.
    BOOL IsRateLocked();
    // IOCTL_SET_UNIT_OPTION with the unit's option word.
    BOOL SendOption();
    // The device set clears the option word of every unit it opens.
    void ClearOption() { m_nAux = 0; }

    // --- buffers ---
    // How long the kernel driver has to give the ring back after the release
    // request, and again after the handle was closed.
    static constexpr DWORD kMappingReturnMs = 500;
    BOOL CreateBuffer(BOOL bAlloc, int32_t nFrames, uint32_t nBytesPerSample, uint32_t nChannels);
    // Ends the pending mapping: IOCTL_RELEASE_BUFFER and a bounded wait for its
    // completion. A kernel driver that keeps the ring (refuses the release, or
    // accepts it and never completes the mapping) costs the unit: its events
    // are unregistered and its handle closed, which ends every request pending
    // on it. False when the unit was given up that way.
    bool CancelMapping();
    // Takes the blocks out of the period path, ends the mapping and frees them.
    // False when the unit was given up (see CancelMapping).
    bool ReleaseBuffer();
    BOOL ClearBuffer();
    bool HasMapping() const { return m_ovMap.hEvent != nullptr; }

    // --- streaming ---
    BOOL Start(uint32_t nArg1, uint32_t bMain, HANDLE hPeriodEvent);
    // With bSend false only the header is reset: the stream the request would
    // end is not this unit's own (see CDevAll::StopDevs).
    BOOL Stop(uint32_t bMain, uint32_t nArg2, bool bSend = true);
    // The kernel driver marked the stream that ran through this ring as ended.
    bool StreamEnded() const;
    void PrimeOutput(uint64_t nPreRollBytes);
    void RewindInput();

    // --- the period path (streaming thread, under the stream lock) ---
    enum class RingState {
        PeriodReady,
        NothingNew,  // also when closed or without a ring
        Ended,       // the host block is silenced and the end acknowledged
    };
    RingState CheckState();
    BOOL AdvancePeriod();
    void ReadInput(uint32_t nHalf, uint32_t nIn, uint32_t nPeriodBytes);
    void WriteOutput(uint32_t nHalf, uint32_t nOut, uint32_t nIn, uint32_t nPeriodBytes);
    // usrPeriod of the ring, or 0 without a ring.
    uint32_t UserPeriod() const;
    // devPeriod of the ring as the kernel driver wrote it; kRingPeriods (no
    // period) without a ring.
    uint32_t DevicePeriod() const;
    bool IsActive() const { return m_bActive != FALSE; }

    // Address of channel half `half` of ring channel `channel` (inputs first) in
    // the host block, or null when it lies outside the block made for it.
    uint8_t* HostHalf(uint32_t channel, uint32_t half) const;
    RING_HEADER* Ring() const { return m_pRing; }
    uint8_t* HostBase() const;

private:
    void ZeroHostBlock();
    void FreeBlocks(HGLOBAL hHost, void* pHost, HGLOBAL hRing, void* pRing);
    // Frees a ring block unless the kernel driver never gave it back.
    void FreeRing(HGLOBAL hRing, void* pRing);
    bool CopyAllowed() const;
    // Unpublishes the handle; the last borrower closes it.
    void RetireHandle();

    // Fields, in the order the unit is described in.
    int32_t m_nIndex = 0;
    char m_szPath[260] = {};
    // Read without a lock by host calls while the streaming thread may close the
    // unit, so the handle is published atomically.
    std::atomic<HANDLE> m_hDev{INVALID_HANDLE_VALUE};
    HGLOBAL m_hHostMem = nullptr;
    uint8_t* m_pHost = nullptr;
    HGLOBAL m_hRingMem = nullptr;
    RING_HEADER* m_pRing = nullptr;
    OVERLAPPED m_ovMap = {};
    NOTIFY_REG m_notify = {};
    int32_t m_nAux = 0;  // the option word
    BOOL m_bActive = FALSE;

    // The shape the blocks were made for; every copy is bounded by these.
    uint64_t m_cbHost = 0;
    uint64_t m_cbRing = 0;
    uint32_t m_nChannels = 0;     // K
    uint32_t m_nPeriodBytes = 0;  // P
    uint32_t m_nRingLen = 0;      // 64 × P

    // Borrowers of m_hDev in flight, and a closed handle waiting for the last.
    std::atomic<uint32_t> m_nBorrowers{0};
    std::atomic<HANDLE> m_hRetired{INVALID_HANDLE_VALUE};
    // Serialises the teardown (mapping, release, close) between host threads and
    // the streaming thread.
    CRITICAL_SECTION m_csUnit;
    CRITICAL_SECTION* m_pStreamLock = nullptr;
    // The current ring block was never given back by the kernel driver: it may
    // still write into it, so it is never freed.
    bool m_bKeepRing = false;
};
