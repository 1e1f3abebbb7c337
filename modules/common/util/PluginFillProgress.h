// How far a buffer filled from its start on one thread has come, for threads that work behind
// the filling: they wait on a condition until the frames they need are in, instead of polling.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class PluginFillProgress
{
public:
    /** Frames filled so far; the frames below it may be read (acquire). */
    std::int64_t get() const noexcept { return filled.load (std::memory_order_acquire); }

    /** The filling has come to `frames` (never less than before); wakes the waiting threads.
        Takes a lock only while some thread waits. */
    void publish (std::int64_t frames)
    {
        filled.store (frames, std::memory_order_seq_cst);
        if (waiting.load (std::memory_order_seq_cst) > 0)
            wake();
    }

    /** Wakes the waiting threads to look at their own reasons to stop. */
    void wake() const
    {
        {
            std::lock_guard lock (mutex);
        }
        changed.notify_all();
    }

    /** Waits until `frames` are filled or `stop()` holds (asked whenever the waiter is woken:
        whoever makes it hold calls wake). Returns the frames filled. */
    template <typename Stop>
    std::int64_t waitFor (std::int64_t frames, Stop&& stop) const
    {
        std::unique_lock lock (mutex);
        waiting.fetch_add (1, std::memory_order_seq_cst);
        changed.wait (lock, [&] { return filled.load (std::memory_order_seq_cst) >= frames || stop(); });
        waiting.fetch_sub (1, std::memory_order_seq_cst);
        return get();
    }

private:
    std::atomic<std::int64_t> filled { 0 };
    mutable std::atomic<int> waiting { 0 };
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
};
