// AsioOursBase: the COM side of the driver object and the IASIO methods that
// need no state.
#include "asio_ours_base.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "build_variant.h"
#include "device/identity.h"
#include "driver_ids.h"

AsioOursBase::AsioOursBase(IUnknown* outer)
    : CUnknown(u"Calvera", outer, nullptr), m_settings(device::DefaultSettingsBuffer()) {
    m_szErrMsg[0] = '\0';
}

AsioOursBase::~AsioOursBase() = default;

HRESULT STDMETHODCALLTYPE AsioOursBase::QueryInterface(REFIID riid, void** ppv) {
    return OwnerQueryInterface(riid, ppv);
}
ULONG STDMETHODCALLTYPE AsioOursBase::AddRef() { return OwnerAddRef(); }
ULONG STDMETHODCALLTYPE AsioOursBase::Release() { return OwnerRelease(); }

HRESULT STDMETHODCALLTYPE AsioOursBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsDriverClassId(riid)) return GetInterface(static_cast<IASIO*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

void AsioOursBase::StoreSettings(const DRV_SETTINGS_BUFFER& settings) {
    // Every byte but nBufPos is copied plainly (nobody else reads them), the
    // position atomically: getLatencies may be reading it on another thread.
    constexpr size_t kAt = offsetof(DRV_SETTINGS_BUFFER, settings) + offsetof(DRV_SETTINGS, nBufPos);
    constexpr size_t kEnd = kAt + sizeof(int32_t);
    unsigned char* to = reinterpret_cast<unsigned char*>(&m_settings);
    const unsigned char* from = reinterpret_cast<const unsigned char*>(&settings);
    std::memcpy(to, from, kAt);
    std::memcpy(to + kEnd, from + kEnd, sizeof m_settings - kEnd);
    std::atomic_ref<int32_t>(m_settings.settings.nBufPos).store(settings.settings.nBufPos, std::memory_order_relaxed);
}

int32_t AsioOursBase::BufPos() {
    return std::atomic_ref<int32_t>(m_settings.settings.nBufPos).load(std::memory_order_relaxed);
}

void AsioOursBase::getDriverName(char* name) {
    if (name == nullptr) return;
    std::memcpy(name, device::kModelName, sizeof device::kModelName);
}

ASIOLong AsioOursBase::getDriverVersion() { return 1; }

void AsioOursBase::getErrorMessage(char* string) {
    if (string == nullptr) return;
    // The host's buffer holds 124 bytes: the text, zero-filled, always terminated.
    // A unit that went away after the object opened it is named as such: the
    // construction's text says only that none was found.
    const char* text = HasDevice() && m_devAll.IsLost() ? kLostDeviceMessage : m_szErrMsg;
    std::strncpy(string, text, 123);
    string[123] = '\0';
}

ASIOError AsioOursBase::future(ASIOLong selector, void* opt) {
    (void)opt;
    switch (selector) {
        case kAsioSetInputMonitor:  // accepted, and nothing is done
        case kAsioCanInputMonitor: return ASE_SUCCESS;
        case kAsioEnableTimeCodeRead:
        case kAsioDisableTimeCodeRead:
        case kAsioTransport:
        case kAsioSetInputGain:
        case kAsioGetInputMeter:
        case kAsioSetOutputGain:
        case kAsioGetOutputMeter:
        case kAsioCanTimeInfo:  // so hosts call bufferSwitch, never bufferSwitchTimeInfo
        case kAsioCanTimeCode:
        case kAsioCanTransport:
        case kAsioCanInputGain:
        case kAsioCanInputMeter:
        case kAsioCanOutputGain:
        case kAsioCanOutputMeter: return ASE_NotPresent;
        default: return ASE_InvalidParameter;
    }
}

ASIOError AsioOursBase::outputReady() { return ASE_OK; }
