// Shared helpers of the driver's tests: a virtual unit behind the device port,
// the request log in readable form, and a driver object made as the class
// factory makes it. The host is SteppedHost (stepped_host.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "asio_ours.h"
#include "cs_lock.h"
#include "device/ioctl.h"
#include "device/ring.h"
#include "driver_seam.h"
#include "virtual_unit/virtual_unit.h"

namespace asiotest {

// Waits until `done` holds; false after `timeoutMs`. Only a bound on a wait for
// something that must happen, never a measure of time.
template <typename Predicate>
bool WaitUntil(Predicate done, DWORD timeoutMs = 20000) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(1);
    }
    return true;
}

// A unit set from the virtual unit's text form ("" = no unit at all).
inline vu::UnitSet Units(const char* text) {
    vu::UnitSet units;
    vu::ParseError error;
    EXPECT_TRUE(vu::ParseUnitSet(text, &units, &error)) << text << " at " << error.offset << ": " << error.message;
    return units;
}

// The log as lines such as "open 1", "open 2 failed", "1 IOCTL_GET_SETTINGS",
// "1 IOCTL_REGISTER_EVENTS failed", "close 1".
inline std::vector<std::string> Describe(const std::vector<vu::LogEntry>& log) {
    std::vector<std::string> lines;
    for (const vu::LogEntry& entry : log) {
        std::string line;
        const std::string unit = std::to_string(entry.unit);
        switch (entry.kind) {
            case vu::LogKind::Open: line = "open " + unit; break;
            case vu::LogKind::Close: line = "close " + unit; break;
            case vu::LogKind::Request: {
                const device::RequestInfo* info = device::FindRequest(entry.code);
                line = unit + " " + (info != nullptr ? info->name : "code " + std::to_string(entry.code));
                break;
            }
        }
        if (!entry.result && !(entry.kind == vu::LogKind::Request && entry.error == ERROR_IO_PENDING))
            line += " failed";
        lines.push_back(line);
    }
    return lines;
}

inline std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

// The opening requests of a driver object whose main unit is `unit`, after the
// presence probes of the slots before it.
inline std::vector<std::string> OpeningOf(int unit) {
    const std::string u = std::to_string(unit);
    return {"open " + u,
            u + " IOCTL_GET_PRIMARY_FLAG",
            "close " + u,
            "open " + u,
            u + " IOCTL_GET_DRIVER_RATE",
            u + " IOCTL_GET_IN_USE",
            u + " IOCTL_SET_STREAM_RATE",
            u + " IOCTL_GET_SAMPLE_SIZE",
            u + " IOCTL_GET_CHANNEL_COUNTS",
            u + " IOCTL_REGISTER_EVENTS",
            u + " IOCTL_GET_UNIT_ID",
            u + " IOCTL_GET_SETTINGS",
            u + " IOCTL_SET_GROUP_CONFIG",
            u + " IOCTL_SET_UNIT_OPTION",
            u + " IOCTL_GET_SETTINGS"};
}

// A driver object made the way the class factory makes it, released through
// its non-delegating unknown.
struct DriverRef {
    AsioOurs* object = nullptr;
    DriverRef() {
        object = static_cast<AsioOurs*>(CreateDriverObjectForTest());
        object->NonDelegatingAddRef();
    }
    ~DriverRef() { Release(); }
    void Release() {
        if (object != nullptr) object->NonDelegatingRelease();
        object = nullptr;
    }
    AsioOurs* operator->() const { return object; }
    // Where a test hands the object on (AsioOursTestSeam).
    operator AsioOurs*() const { return object; }
    static CUnknown* CreateDriverObjectForTest();
};

}  // namespace asiotest
