// What the driver's tests read and set in a driver object beyond IASIO: its
// device set (tested at class level through the object that owns it), its
// locks (held to wait for a pass over the periods to end), the change flags,
// the last error and error text, the settings copy, the sample position, and
// the stream state a test sets up when it starts the units directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asio_ours.h"
#include "cs_lock.h"
#include "sample_position_seam.h"

class AsioOursTestSeam {
public:
    static CDevAll& Devices(AsioOurs* driver) { return driver->m_devAll; }
    static CRITICAL_SECTION* StreamLock(AsioOurs* driver) { return &driver->m_csStream; }
    static CRITICAL_SECTION* ApiLock(AsioOurs* driver) { return &driver->m_csApi; }

    static AsioOurs::ChangeFlags Flags(AsioOurs* driver) {
        CCsLock lock(&driver->m_csFlags);
        return driver->m_flags;
    }
    static void SetFlags(AsioOurs* driver, const AsioOurs::ChangeFlags& flags) {
        CCsLock lock(&driver->m_csFlags);
        driver->m_flags = flags;
    }

    static ASIOError LastError(AsioOurs* driver) { return driver->m_lastError.load(); }
    static void SetLastError(AsioOurs* driver, ASIOError code) { driver->m_lastError.store(code); }
    // The text getErrorMessage answers with while the unit is not lost.
    static char* ErrorText(AsioOurs* driver) { return driver->m_szErrMsg; }
    static size_t ErrorTextSize(AsioOurs* driver) { return sizeof driver->m_szErrMsg; }

    static DRV_SETTINGS_BUFFER Settings(AsioOurs* driver) {
        CCsLock stream(&driver->m_csStream);
        return driver->m_settings;
    }

    static CSamplePosition& Position(AsioOurs* driver) { return driver->m_position; }

    // The stream state createBuffers and start set, without their requests
    // and without the host's first bufferSwitch: buffers of `frames` with
    // `callbacks`, and the position reset to 0 with a stamp of 0.
    static void PrepareStream(AsioOurs* driver, int32_t frames, ASIOCallbacks* callbacks) {
        CCsLock stream(&driver->m_csStream);
        driver->m_nBufferSize = frames;
        driver->m_pCallbacks = callbacks;
        driver->m_position.Reset(timeGetTime());
        CSamplePositionTestSeam::SetTimeStamp(driver->m_position, 0);
    }
    static void SetStarted(AsioOurs* driver, bool started) {
        CCsLock stream(&driver->m_csStream);
        driver->m_bStarted = started ? TRUE : FALSE;
    }
    // As disposeBuffers leaves it: no callbacks, no buffers.
    static void ClearStream(AsioOurs* driver) {
        CCsLock stream(&driver->m_csStream);
        driver->m_pCallbacks = nullptr;
        driver->m_nBufferSize = 0;
    }
};
