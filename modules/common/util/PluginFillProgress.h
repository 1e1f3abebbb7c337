// How far a buffer filled from its start on one thread has come, for threads that work behind
// the filling: they wait on a condition until the frames they need are in, instead of polling.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

class PluginFillProgress
{
public:
    /** Frames filled so far; the frames below it may be read (acquire). */
    std::int64_t get() const noexcept { return filled.load (std::memory_order_acquire); }

    /** The filling has come to `frames` (never less than before). Wakes the waiting threads
        once the frames one of them waits for are in: only then does it take a lock. */
    void publish (std::int64_t frames)
    {
        filled.store (frames, std::memory_order_seq_cst);
        if (frames >= lowestTarget.load (std::memory_order_seq_cst))
            wake();
    }

    /** Wakes the waiting threads to look at the frames filled and their own reasons to stop. */
    void wake() const
    {
        {
            std::lock_guard lock (mutex);
            lowestTarget.store (noTarget, std::memory_order_seq_cst);
        }
        changed.notify_all();
    }

    /** Waits until `frames` are filled or `stop()` holds (asked whenever the waiter is woken:
        whoever makes it hold calls wake). Returns the frames filled. */
    template <typename Stop>
    std::int64_t waitFor (std::int64_t frames, Stop&& stop) const
    {
        std::unique_lock lock (mutex);
        while (filled.load (std::memory_order_seq_cst) < frames && ! stop())
        {
            // The target is made known before the frames are looked at again: a filling that
            // passes it from then on sees it and wakes this thread.
            if (frames < lowestTarget.load (std::memory_order_seq_cst))
                lowestTarget.store (frames, std::memory_order_seq_cst);
            if (filled.load (std::memory_order_seq_cst) >= frames)
                break;
            changed.wait (lock);
        }
        return get();
    }

private:
    static constexpr std::int64_t noTarget = std::numeric_limits<std::int64_t>::max();
    std::atomic<std::int64_t> filled { 0 };
    mutable std::atomic<std::int64_t> lowestTarget { noTarget }; ///< the least any waiter waits for (changed under the mutex)
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
};
