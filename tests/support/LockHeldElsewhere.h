// Whether a call returns while another thread holds a lock: the holder keeps it until the call
// has returned, or for the wait limit when the call waits for it.
#pragma once

#include "WaitLimits.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace qiv::test
{
/** The holder's side: keeps what it holds until `returned` is set, or for the wait limit. */
inline void holdUntilReturned (const std::atomic<bool>& returned)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitLimitMs);
    while (! returned && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

template <typename Lock, typename Call>
bool returnsWhileHeldElsewhere (Lock& lock, Call&& call)
{
    std::atomic<bool> held { false }, returned { false };
    std::thread holder ([&] {
        const std::lock_guard hold (lock);
        held = true;
        holdUntilReturned (returned);
        held = false;
    });
    while (! held)
        std::this_thread::yield();
    call();
    const bool whileHeld = held;
    returned = true;
    holder.join();
    return whileHeld;
}
} // namespace qiv::test
