// A watchdog over the host's calls into the driver: a driver that does not
// answer a call must not hang the host for ever. Calls made under a DriverCall
// guard are timed by one watchdog thread; when one outlasts the limit, the
// watchdog calls the handler it was started with, on its own thread, while the
// stuck call still runs. The handler is expected to end the process (nothing
// can take the stuck thread back from the driver).
//
// Without a running watchdog a guard costs two atomic stores. Guards nest: only
// the outermost call of the thread that holds the slot is timed; calls from any
// other thread meanwhile (the driver's own threads calling back into the host,
// which calls the driver again) are not.
#pragma once

#include <cstdint>

#include "win32.h"

namespace session {

using HangHandler = void (*)(const char* call, int64_t waitedMs, void* context);

class CallWatchdog {
public:
    // Starts the watchdog thread: a guarded call that lasts `limitMs` or more
    // makes it call `handler` once. False when the thread cannot be made or a
    // watchdog runs already.
    static bool Start(int64_t limitMs, HangHandler handler, void* context);
    // Ends the watchdog thread (guards stay harmless).
    static void Stop();
    // The call being timed now, or null.
    static const char* Current();
};

class DriverCall {
public:
    explicit DriverCall(const char* name);
    ~DriverCall();
    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;

private:
    bool m_owner = false;
};

}  // namespace session
