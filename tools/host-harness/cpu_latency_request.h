// A request to the system that idle CPUs answer a wake at once, held while a
// real-time measurement runs.
//
// A halted CPU takes tens of microseconds to come back on a virtual machine,
// and that cost lands on whichever period wakes it: it shows up in the unit's
// clock, the driver's wake-up and the stall probe alike. A machine set up for
// audio keeps its CPUs out of deep idle states (on Linux by holding a zero
// latency request open on /dev/cpu_dma_latency, on Windows by a power plan);
// holding the request for the run measures the driver as such a machine runs
// it. On a virtual machine the polling counts as use of the host's CPUs and can
// bring more stalls, so the tools hold it only when asked. The request ends when
// the object goes or Release is called.
#pragma once

#include <string>

namespace session {

inline constexpr const char* kCpuLatencyDevice = "/dev/cpu_dma_latency";

class CpuLatencyRequest {
public:
    CpuLatencyRequest() = default;
    ~CpuLatencyRequest() { Release(); }
    CpuLatencyRequest(const CpuLatencyRequest&) = delete;
    CpuLatencyRequest& operator=(const CpuLatencyRequest&) = delete;

    // Asks for a wake latency of 0 us through `device`. False, with the reason in
    // Refusal(), when the system has no such request or refuses it.
    bool Hold(const char* device = kCpuLatencyDevice);
    void Release();
    bool Held() const { return m_fd >= 0; }
    // Why the last Hold failed ("" once one succeeded).
    const std::string& Refusal() const { return m_refusal; }

private:
    int m_fd = -1;
    std::string m_refusal;
};

}  // namespace session
