// The shared hold of a listener lock: nested calls for the same lock run under the outer hold,
// calls for another lock take that one, and the record is cleared on the way out.
#include <common/util/PluginSharedLock.h>

#include <gtest/gtest.h>

#include <stdexcept>

TEST (PluginSharedLock, NestedCallsShareTheOuterHoldOfTheirOwnLockOnly)
{
    std::shared_mutex first, second;
    int calls = 0;
    PluginSharedLock::callShared (first, [&] {
        ++calls;
        EXPECT_TRUE (PluginSharedLock::isHeldByThisThread (first));
        EXPECT_FALSE (PluginSharedLock::isHeldByThisThread (second));
        // A writer could not get in now; a second shared lock on this thread would be undefined.
        EXPECT_FALSE (first.try_lock());
        PluginSharedLock::callShared (first, [&] { ++calls; });
        PluginSharedLock::callShared (second, [&] {
            ++calls;
            EXPECT_TRUE (PluginSharedLock::isHeldByThisThread (second));
            EXPECT_FALSE (second.try_lock());
        });
        EXPECT_FALSE (PluginSharedLock::isHeldByThisThread (second));
        EXPECT_TRUE (second.try_lock());
        second.unlock();
    });
    EXPECT_EQ (calls, 3);
    EXPECT_FALSE (PluginSharedLock::isHeldByThisThread (first));
    EXPECT_TRUE (first.try_lock());
    first.unlock();
}

TEST (PluginSharedLock, AnExceptionReleasesTheLockAndTheRecord)
{
    std::shared_mutex mutex;
    EXPECT_THROW (PluginSharedLock::callShared (mutex, [] { throw std::runtime_error ("listener failed"); }), std::runtime_error);
    EXPECT_FALSE (PluginSharedLock::isHeldByThisThread (mutex));
    EXPECT_TRUE (mutex.try_lock());
    mutex.unlock();
}
