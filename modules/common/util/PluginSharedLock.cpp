/*
 * Keeps a per-thread stack of up to 16 shared mutexes held through callShared: enter pushes, leave
 * pops the newest, and isHeldByThisThread scans the stack.
 */
#include <common/util/PluginSharedLock.h>

namespace
{
struct HeldLocks
{
    static constexpr int capacity = 16;
    const std::shared_mutex* mutexes[capacity] {};
    int count = 0;
};

thread_local HeldLocks heldLocks;
} // namespace

bool PluginSharedLock::isHeldByThisThread (const std::shared_mutex& mutex) noexcept
{
    for (int i = 0; i < heldLocks.count; ++i)
        if (heldLocks.mutexes[i] == &mutex)
            return true;
    return false;
}

bool PluginSharedLock::enter (const std::shared_mutex& mutex) noexcept
{
    if (heldLocks.count >= HeldLocks::capacity)
        return false;
    heldLocks.mutexes[heldLocks.count++] = &mutex;
    return true;
}

void PluginSharedLock::leave() noexcept
{
    // Drops the newest entry; callShared's Record calls this only when its enter succeeded, so
    // holds unwind in nesting order.
    --heldLocks.count;
}
