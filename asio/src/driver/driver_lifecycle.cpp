// AsioOurs: construction (which opens the unit), destruction and init.
#include <cstring>
#include <new>

#include "asio_ours.h"
#include "cs_lock.h"
#include "driver_factory.h"

CUnknown* CreateDriverObject(IUnknown* outer, HRESULT* phr) {
    (void)phr;
    AsioOurs* object = new (std::nothrow) AsioOurs(outer);
    return object;
}

AsioOurs::AsioOurs(IUnknown* outer) : AsioOursBase(outer) {
    InitializeCriticalSection(&m_csFlags);
    ResetFlags(nullptr);
    InitializeCriticalSection(&m_csPos);
    InitializeCriticalSection(&m_csStream);
    InitializeCriticalSection(&m_csApi);
    m_bStarted = FALSE;
    m_pCallbacks = nullptr;
    m_nBufferSize = 0;
    m_position.SetPositionLock(&m_csPos);

    m_devAll.SetStreamLock(&m_csStream);
    m_devAll.Init(this);
    if (!m_devAll.OpenDevs()) {
        // The host still gets an object; init and getErrorMessage tell it why it
        // cannot stream. Nothing is retried in this object.
        std::strncpy(m_szErrMsg, kNoDeviceMessage, sizeof m_szErrMsg - 1);
        m_szErrMsg[sizeof m_szErrMsg - 1] = '\0';
        return;
    }
    for (int i = 0; i < CDevAll::kSlotsTried; ++i) {
        CDevOne& unit = m_devAll.Unit(i);
        if (unit.IsOpen()) unit.SendOption();
    }
    if (CDevOne* main = m_devAll.OpenMain()) main->GetSettings(&m_settings);
    m_lastError.store(ASE_OK, std::memory_order_relaxed);
    ResetFlags(this);
}

AsioOurs::~AsioOurs() {
    m_bDestroying.store(true, std::memory_order_release);
    // No longer the owner from here on: a unit lost while the buffers go is not
    // reported to a host that is releasing us.
    ResetFlags(nullptr);
    // A host may release the driver without stopping or disposing first.
    stop();
    disposeBuffers();
    ResetFlags(nullptr);
    m_devAll.CloseDevs();
    DeleteCriticalSection(&m_csApi);
    DeleteCriticalSection(&m_csStream);
    DeleteCriticalSection(&m_csPos);
    DeleteCriticalSection(&m_csFlags);
}

// The object whose unit went away answers like one that found none.
ASIOBool AsioOurs::init(void* sysHandle) {
    (void)sysHandle;
    return HasDevice() && !IsLost() ? ASIOTrue : ASIOFalse;
}

ULONG STDMETHODCALLTYPE AsioOurs::NonDelegatingRelease() {
    CAsioTh& thread = m_devAll.Thread();
    if (!thread.IsCurrentThread()) return AsioOursBase::NonDelegatingRelease();
    // Inside bufferSwitch or asioMessage on the streaming thread: destroying the
    // object here would return into code that uses it, and closing the device
    // set would wait for this very thread.
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count != 0) return count > 1 ? static_cast<ULONG>(count) : 1u;
    InterlockedExchange(&m_cRef, 1);
    thread.EndWithOwner();
    return 0;
}
