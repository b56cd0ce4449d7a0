// The driver object a host gets from the class factory and drives through IASIO.
//
// The unit is opened while the object is constructed, not in init; the object
// exists even when no unit answers, and then reports that through init and
// getErrorMessage. Every state-dependent method checks the state first and
// answers with an ASIO error code, which it also keeps in m_lastError.
//
// Locks (all recursive): m_csApi serialises the host calls that change buffers,
// transport or rate; m_csStream covers one batch of period processing, including
// the host's bufferSwitch; m_csPos the sample position and time stamp; m_csFlags
// the change flags, alone. Nested, they are taken in the order m_csApi,
// m_csStream, m_csPos. The host's queries take neither m_csApi nor m_csStream
// (both are held across a bufferSwitch, and a host may ask from a thread its
// bufferSwitch waits for); what they read is published atomically. A unit's own
// teardown lock (dev_one.h) comes between m_csApi and m_csStream: waits for the
// kernel driver hold no stream lock.
//
// The methods are split over files by concern:
//   driver_lifecycle.cpp  construction, destruction, init
//   driver_info.cpp       getSamplePosition, controlPanel
//   driver_transport.cpp  the checks of start, stop, createBuffers, disposeBuffers
//   driver_queries.cpp    the checks of the query methods
//   driver_periods.cpp    period processing (streaming thread); the sample
//                         position it moves is CSamplePosition's (sample_position.h)
//   driver_buffers.cpp    createBuffers, startStreaming, buffer sizes, latencies
//   driver_rates.cpp      rates, clock source, CalcSafety (latency_safety.cpp)
//   driver_channels.cpp   channel counts and channel info
//   driver_reset.cpp      reset requests, the change flags (nothing else touches
//                         them), the unit's messages
#pragma once

#include <atomic>
#include <cstdint>

#include "asio_ours_base.h"
#include "sample_position.h"

class AsioOurs : public AsioOursBase {
public:
    explicit AsioOurs(IUnknown* outer);
    ~AsioOurs() override;

    // A last reference dropped inside a callback on the streaming thread leaves
    // the destruction to that thread once the callback has returned.
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // --- IASIO ---
    ASIOBool init(void* sysHandle) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(ASIOLong* numInputChannels, ASIOLong* numOutputChannels) override;
    ASIOError getLatencies(ASIOLong* inputLatency, ASIOLong* outputLatency) override;
    ASIOError getBufferSize(ASIOLong* minSize, ASIOLong* maxSize, ASIOLong* preferredSize,
                            ASIOLong* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, ASIOLong* numSources) override;
    ASIOError setClockSource(ASIOLong reference) override;
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, ASIOLong numChannels, ASIOLong bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;

    // --- the streaming thread's entries ---
    // Every period that is ready, catching up when the thread fell behind.
    void processPeriods();
    // One period: inputs into the current half, the host's bufferSwitch unless
    // skipHost, outputs back into the rings.
    void processPeriod(bool skipHost);
    // The unit event of slot index + 1 fired: the unit is gone.
    void OnUnitLost(int index);
    // The status event fired: the unit has messages for the driver.
    void PollStatus();
    // The unit is gone: the host is asked for a reset, once per loss.
    void ReportLoss();
    // The kernel driver ended the stream under the driver: the host is asked
    // for a reset, once per started stream.
    void ReportStreamEnd();
    // The unit this object opened is lost and no other open unit took over.
    bool IsLost() const { return m_devAll.IsLost(); }

    // --- transport ---
    ASIOError canCreateBuffers();
    ASIOError canStart();
    ASIOError startStreaming();
    ASIOError AnswerStartStopped();
    ASIOError stopStreaming();
    ASIOError releaseBuffers();

    // --- work behind the checks ---
    ASIOError checkBufferSize(ASIOLong size);
    ASIOError AnswerGetBufferSize(ASIOLong* minSize, ASIOLong* maxSize, ASIOLong* preferredSize, ASIOLong* granularity);
    ASIOError AnswerGetLatencies(ASIOLong* inputLatency, ASIOLong* outputLatency);
    ASIOError AnswerCanSampleRate(ASIOSampleRate sampleRate);
    ASIOError AnswerGetSampleRate(ASIOSampleRate* sampleRate);
    ASIOError AnswerSetSampleRate(ASIOSampleRate sampleRate);
    ASIOError AnswerGetClockSources(ASIOClockSource* clocks, ASIOLong* numSources);
    ASIOError AnswerSetClockSource(ASIOLong reference);
    ASIOError AnswerGetChannels(ASIOLong* numInputChannels, ASIOLong* numOutputChannels);
    ASIOError AnswerGetChannelInfo(ASIOChannelInfo* info);
    ASIOError IsRateOk(ASIOSampleRate rate);
    BOOL CalcSafety(uint32_t nFrames, uint32_t nRate, uint32_t* pS1, uint32_t* pS2);
    // The main unit runs at another rate than the current one (moved from
    // outside): that rate becomes the current one, with the change flags a rate
    // change sets. True when it did.
    bool FollowUnitRate();
    int callAsioResetRequest();
    void AsioReset();
    BOOL HasPendingChange();
    void RecheckChanges();

    // State read by several threads, taken under the lock that guards it.
    int32_t BufferSize();
    bool IsStarted();

    // What decides a reset request (m_csFlags).
    struct ChangeFlags {
        int32_t bChChanged;
        int32_t bBufChanged;
        int32_t bSizeMismatch;
        int32_t bBufCreated;
        int32_t bResetPending;
        int32_t nLastIn;
        int32_t nLastOut;
        AsioOurs* pOwner;  // this object once constructed; null before and while it is destroyed
    };

    // The calling thread runs inside one of this object's callbacks, holding
    // the stream lock: createBuffers and disposeBuffers, which wait for the
    // kernel driver under a unit's lock ordered before the stream lock, are
    // refused there.
    bool InsideCallback() const {
        return !m_bDestroying.load(std::memory_order_acquire) && m_dwInCallback.load() == GetCurrentThreadId();
    }

private:
    // The frame of the host calls that change buffers, transport or rate
    // takes the API lock and a reference (api_call.h).
    friend class CApiCall;
    // Tests read and set what no IASIO call shows (tests/asio/driver_seam.h).
    friend class AsioOursTestSeam;

    // --- the change flags, each operation under m_csFlags alone ---
    void ResetFlags(AsioOurs* owner);
    // Constructed with a unit and not being destroyed (the owner pointer is set).
    bool IsOwned();
    // The host accepted a reset request: it is expected to release this object.
    bool ResetPending();
    void MarkResetPending();
    // A createBuffers got as far as checking its size (the size as yet fits).
    void NoteBuffersRequested();
    // ... and the size did not fit the unit's limits.
    void NoteSizeMismatch();
    // The buffers are gone, or were never made.
    void ForgetBuffers();
    // The channel counts the host was last given.
    void NoteChannelsSeen(int32_t inputs, int32_t outputs);

    // Fields added to the base, in order.
    CRITICAL_SECTION m_csFlags;
    ChangeFlags m_flags = {};
    // The sample position, its time stamp and what moves them: m_csStream and
    // m_csPos (sample_position.h).
    CSamplePosition m_position;
    // Counts the host's stop calls: a start that sees it change while it runs
    // leaves the unit stopped.
    std::atomic<uint32_t> m_nStopRequests{0};

    // Set when destruction begins: the calls destruction makes itself take no
    // reference (api_call.h).
    std::atomic<bool> m_bDestroying{false};

    // The thread inside bufferSwitch or asioMessage, 0 when none. Callbacks are
    // only made under the stream lock, so one thread at a time sets it.
    std::atomic<DWORD> m_dwInCallback{0};
};
