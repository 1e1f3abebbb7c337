// Broadcasts to a listener list under a shared hold of its lock that a nested broadcast of the
// same list on the same thread does not take again.
#pragma once

#include <shared_mutex>

namespace PluginSharedLock
{
/** Whether this thread is inside callShared for `mutex`. */
bool isHeldByThisThread (const std::shared_mutex& mutex) noexcept;

/** Records that this thread holds `mutex` shared; false when the record is full (16 nested
    holds), in which case a nested call takes the lock again. */
bool enter (const std::shared_mutex& mutex) noexcept;
void leave() noexcept;

/** Calls f holding `mutex` shared. When f (say, a listener setting a parameter) leads to
    another callShared for the same mutex on this thread, that call runs f under the outer hold:
    taking a std::shared_mutex twice on one thread is undefined and deadlocks behind a writer
    that waits in between. */
template <typename Function>
void callShared (std::shared_mutex& mutex, Function&& f)
{
    if (isHeldByThisThread (mutex))
    {
        f();
        return;
    }

    std::shared_lock lock (mutex);
    struct Record
    {
        bool active;
        ~Record()
        {
            if (active)
                leave();
        }
    } record { enter (mutex) };
    f();
}
} // namespace PluginSharedLock
