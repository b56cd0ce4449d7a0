// Nothing is allocated on the streaming thread, from its start through streaming.
// The program's allocations go through a counting hook (tests/support); while
// counting is on, each thread's allocations are counted under its thread id. The
// virtual unit stands in for the kernel driver, so what it allocates while it
// answers a request is not the driver's and is left out.
//
// Counting starts before the driver object (and so its streaming thread) exists.
// The thread's first wait that has to sleep, the one that registers it with its
// twelve events, therefore always falls inside the window, however the threads
// are scheduled: the thread sleeps at the latest when it has nothing to do before
// the stream starts.
#include <gtest/gtest.h>

#include <atomic>

#include "allocation_hook.h"
#include "asio_test_support.h"
#include "stepped_host.h"

namespace {

constexpr DWORD kThreadSlots = 1024;  // thread ids are handed out from 1 upwards
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations[kThreadSlots];  // by thread id
thread_local bool t_inKernel = false;

void Count() {
    if (!g_counting.load(std::memory_order_relaxed) || t_inKernel) return;
    const DWORD id = GetCurrentThreadId();
    if (id < kThreadSlots) g_allocations[id].fetch_add(1, std::memory_order_relaxed);
}

// The virtual unit behind the device port, with its own allocations marked.
class KernelModel final : public IKernelDriverModel {
public:
    explicit KernelModel(vu::VirtualUnit& unit) : m_unit(unit) {}
    HANDLE Open(LPCWSTR path, DWORD access, DWORD share, DWORD creation, DWORD flags) override {
        Mark mark;
        return m_unit.Open(path, access, share, creation, flags);
    }
    BOOL Control(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                 LPOVERLAPPED overlapped) override {
        Mark mark;
        return m_unit.Control(device, code, in, inSize, out, outSize, returned, overlapped);
    }
    BOOL Close(HANDLE device) override {
        Mark mark;
        return m_unit.Close(device);
    }

private:
    struct Mark {
        bool previous = t_inKernel;
        Mark() { t_inKernel = true; }
        ~Mark() { t_inKernel = previous; }
    };
    vu::VirtualUnit& m_unit;
};

TEST(StreamingAllocation, NoAllocationOnTheStreamingThreadWhileItStreams) {
    vu::VirtualUnit unit(asiotest::Units("1:source=ramp,in=8,out=8"));
    KernelModel model(unit);
    vu::ScopedInstall install(model);
    asiotest::SteppedHost host(unit);
    allochook::Set(&Count);

    // The counter itself works: an allocation made on a thread is seen.
    // (Through a volatile pointer, which keeps the compiler from leaving the pair out.)
    const DWORD self = GetCurrentThreadId();
    ASSERT_LT(self, kThreadSlots);
    g_counting = true;
    int* volatile probe = new int(1);
    g_counting = false;
    delete probe;
    EXPECT_EQ(g_allocations[self].exchange(0), 1);

    g_counting = true;
    host.Create();
    ASSERT_EQ(host.Query(), ASE_OK);
    ASSERT_EQ(host.CreateBuffers(64), ASE_OK);
    const DWORD thread = AsioOursTestSeam::Devices(host.Driver()).Thread().m_dwThreadId;
    ASSERT_NE(thread, 0u);
    ASSERT_LT(thread, kThreadSlots);
    ASSERT_EQ(host.Start(), ASE_OK);
    // Single periods, a burst the thread has to catch up with, status messages
    // and periods past the ring's wrap.
    ASSERT_TRUE(host.Periods(70));
    const size_t calls = host.CallCount();
    ASSERT_EQ(unit.Step(1, 5), 5u);
    ASSERT_TRUE(host.WaitForCalls(calls + 2));
    {
        CCsLock stream(AsioOursTestSeam::StreamLock(host.Driver()));  // the burst's pass has ended
    }
    ASSERT_TRUE(unit.RaiseMessages(1, 2));
    ASSERT_TRUE(unit.WaitForRequests(IOCTL_GET_MESSAGES, 1, 10000));
    ASSERT_TRUE(host.Periods(10));
    g_counting = false;
    EXPECT_EQ(g_allocations[thread].load(), 0);

    EXPECT_EQ(host.Stop(), ASE_OK);
    EXPECT_EQ(host.Dispose(), ASE_OK);
}

}  // namespace
