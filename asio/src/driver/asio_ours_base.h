// The driver object's base: IASIO first (hosts cast the object straight to
// IASIO*), the COM unknown second, and the state every part of the driver shares.
#pragma once

#include <atomic>
#include <cstdint>

#include "asioapi/iasio.h"
#include "com_unknown.h"
#include "dev_all.h"
#include "device/records.h"
#include "win32.h"

class AsioOursBase : public IASIO, public CUnknown {
public:
    explicit AsioOursBase(IUnknown* outer);
    ~AsioOursBase() override;

    // IUnknown of IASIO: forwarded to the owning unknown (the outer object when
    // aggregated, this object's own non-delegating unknown otherwise).
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // The driver's class id doubles as the interface id of IASIO.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    void getDriverName(char* name) override;
    ASIOLong getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError future(ASIOLong selector, void* opt) override;
    ASIOError outputReady() override;

    // Pure here; the definition is the buffer creation work the derived
    // createBuffers calls after its checks.
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, ASIOLong numChannels, ASIOLong bufferSize,
                            ASIOCallbacks* callbacks) override = 0;

    // The text of m_szErrMsg when no unit answered.
    static constexpr char kNoDeviceMessage[] = "Can not found a device. Please connect the device.";
    // The text of getErrorMessage once the unit this object opened has gone.
    static constexpr char kLostDeviceMessage[] =
        "The device was disconnected. Please connect it and open the driver again.";

    // Replaces the settings copy; host queries may read BufPos() meanwhile.
    void StoreSettings(const DRV_SETTINGS_BUFFER& settings);
    // nBufPos of the settings copy, as any thread may read it.
    int32_t BufPos();

protected:
    // --- shared state, in order; the comments name the lock that guards each
    // field. Only the driver object's own code reaches it (tests through
    // tests/asio/driver_seam.h). ---
    CDevAll m_devAll;
    CRITICAL_SECTION m_csPos;
    CRITICAL_SECTION m_csStream;
    CRITICAL_SECTION m_csApi;
    char m_szErrMsg[124] = {};
    BOOL m_bStarted = FALSE;                // m_csStream
    ASIOCallbacks* m_pCallbacks = nullptr;  // m_csStream
    // Written under m_csStream; host queries (getLatencies) read it without a
    // lock, because the streaming thread holds m_csStream across bufferSwitch.
    std::atomic<int32_t> m_nBufferSize{0};  // 0: no buffers
    // Written by construction and by createBuffers (StoreSettings). Only
    // nBufPos is read while another thread may replace the copy, through
    // BufPos(), and that one word is stored and loaded atomically.
    DRV_SETTINGS_BUFFER m_settings;
    // Written by whichever host thread made the last state-checked call.
    std::atomic<ASIOError> m_lastError{ASE_OK};
    // The sample position and its time stamp belong to the driver object's
    // CSamplePosition (asio_ours.h), under m_csStream and m_csPos.

    bool HasDevice() const { return m_devAll.IsPresent(); }
    // Keeps the answer of a state-checked call as the last error (ASE_OK too)
    // and passes it on.
    ASIOError RecordOutcome(ASIOError code) {
        m_lastError.store(code, std::memory_order_relaxed);
        return code;
    }
};
