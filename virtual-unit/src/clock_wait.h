// The clock thread's sleep: to an absolute instant on the steady clock, finer
// than a millisecond, and cut short when the thread is woken.
#pragma once

#include <cstdint>

#include "win32.h"

namespace vu {

// std::chrono::steady_clock, in nanoseconds since its epoch: the clock of every
// deadline and of ClockRecord.
int64_t SteadyNowNs();

class DeadlineWait {
public:
    // `wake` is an auto-reset event that ends any wait early.
    explicit DeadlineWait(HANDLE wake);
    ~DeadlineWait();
    DeadlineWait(const DeadlineWait&) = delete;
    DeadlineWait& operator=(const DeadlineWait&) = delete;

    // Returns once SteadyNowNs() ≥ dueNs, or earlier when `wake` was signalled.
    void Until(int64_t dueNs);
    // Returns when `wake` is signalled.
    void UntilWoken();

private:
    HANDLE m_wake;
#ifdef _WIN32
    HANDLE m_timer = nullptr;
    bool m_highResolution = false;
#endif
};

}  // namespace vu
