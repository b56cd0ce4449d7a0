// The frame of a host call that changes buffers, transport or rate (start,
// createBuffers, disposeBuffers, setSampleRate).
//
// It keeps the object alive until the call returns: such a call may call the
// host back on the host's own thread (the first bufferSwitch inside start, a
// reset request inside start or setSampleRate), and a host may drop its last
// reference in there. The object then ends when the outermost call returns.
//
// It holds the API lock. On the streaming thread that lock is only tried: a
// host calling from inside its bufferSwitch holds the stream lock there, which
// comes after the API lock, and waiting could wait for a host call on another
// thread that waits for this very thread. Such a call is refused instead.
#pragma once

#include "asio_ours.h"

class CApiCall {
public:
    explicit CApiCall(AsioOurs* driver) : m_driver(driver) {
        m_bHeld = !driver->m_bDestroying.load(std::memory_order_acquire);
        if (m_bHeld) driver->NonDelegatingAddRef();
        if (driver->m_devAll.Thread().IsCurrentThread()) {
            m_bEntered = TryEnterCriticalSection(&driver->m_csApi) != FALSE;
        } else {
            EnterCriticalSection(&driver->m_csApi);
            m_bEntered = true;
        }
    }
    // Leaves the lock first: the release may destroy the object.
    ~CApiCall() {
        if (m_bEntered) LeaveCriticalSection(&m_driver->m_csApi);
        if (m_bHeld) m_driver->NonDelegatingRelease();
    }
    CApiCall(const CApiCall&) = delete;
    CApiCall& operator=(const CApiCall&) = delete;

    // False when the lock was busy on the streaming thread: the call answers
    // ASE_InvalidMode and does nothing.
    bool Entered() const { return m_bEntered; }

private:
    AsioOurs* m_driver;
    bool m_bHeld = false;
    bool m_bEntered = false;
};
