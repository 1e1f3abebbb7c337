#include <common/util/PluginPendingFile.h>

#include <common/util/PluginPaths.h>
#include <common/util/PluginQuitSignals.h>

#include <atomic>
#include <cstring>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
enum SlotState : int
{
    freeSlot,
    writing,
    armed,
    removing, ///< removeAll holds the name: it is neither freed nor rewritten meanwhile
    making    ///< armed, its file being made by the thread `maker`
};

struct Slot
{
    std::atomic<int> state { freeSlot };
    // Read by the selection of removeAll while the slot may be rewritten: atomics too.
    std::atomic<bool> folder { false };
    std::atomic<std::size_t> length { 0 };
    std::atomic<pid_t> maker { 0 }; ///< read while the slot is `making`
    char path[4096] {};
};
static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
               && std::atomic<std::size_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

Slot slots[PluginPendingFile::maximumFiles];

pid_t callingThread() noexcept
{
    return (pid_t)::syscall (SYS_gettid);
}
} // namespace

PluginPendingFile::PluginPendingFile (const juce::File& file, Kind kind, bool toBeMade)
{
    const auto path = systemPath (file.getFullPathName());
    if (path.empty() || path.size() >= sizeof (Slot::path))
        return;
    PluginQuitSignals::install();
    for (int index = 0; index < maximumFiles; ++index)
    {
        auto& candidate = slots[index];
        int expected = freeSlot;
        if (! candidate.state.compare_exchange_strong (expected, writing))
            continue;
        std::memcpy (candidate.path, path.c_str(), path.size() + 1);
        candidate.length = path.size();
        candidate.folder = kind == Kind::folder;
        candidate.maker = toBeMade ? callingThread() : 0;
        candidate.state.store (toBeMade ? making : armed);
        if (PluginQuitSignals::isEnding())
        {
            // The removal may have passed this place: nothing more is made. One being made is
            // given back first, as the removal waits for it.
            if (int stillMaking = making; toBeMade)
                candidate.state.compare_exchange_strong (stillMaking, freeSlot);
            PluginQuitSignals::awaitTheEnd();
        }
        slot = index;
        return;
    }
}

PluginPendingFile::~PluginPendingFile()
{
    if (slot < 0)
        return;
    // Only an armed slot is freed: one being removed is given back armed once its name is gone.
    // One still `making` is freed as it is: no handler on another thread touches it.
    for (;;)
    {
        int expected = slots[slot].state.load();
        if ((expected == armed || expected == making) && slots[slot].state.compare_exchange_strong (expected, freeSlot))
            break;
        ::sched_yield();
    }
}

void PluginPendingFile::made() noexcept
{
    if (slot < 0)
        return;
    int expected = making;
    slots[slot].state.compare_exchange_strong (expected, armed);
}

namespace
{
bool isHeld (const Slot& slot) noexcept
{
    const int state = slot.state.load();
    return state == armed || state == removing || state == making;
}

/** Removes the slot's name unless it is free, and leaves it armed. */
void removeSlot (Slot& slot, void (*remove) (const char* path) noexcept) noexcept
{
    const pid_t self = callingThread();
    for (int state = slot.state.load(); state == armed || state == removing || state == making; state = slot.state.load())
    {
        // Another thread's handler is on it: the name goes with that one. A file another thread
        // is making goes once made (or given up): removed before, it could be made right after.
        // This thread makes nothing from here on.
        if (state == removing || (state == making && slot.maker.load() != self))
        {
            ::sched_yield();
            continue;
        }
        if (! slot.state.compare_exchange_strong (state, removing))
            continue;
        if (remove != nullptr)
            remove (slot.path);
        else if (slot.folder)
            ::rmdir (slot.path); // only an empty one
        else
            ::unlink (slot.path);
        slot.state.store (armed);
        break;
    }
}
} // namespace

void PluginPendingFile::removeAll (void (*remove) (const char* path) noexcept) noexcept
{
    for (auto& slot : slots)
        if (isHeld (slot) && ! slot.folder)
            removeSlot (slot, remove);

    // A folder's path is longer than that of every folder above it: the longest goes first.
    bool done[maximumFiles] {};
    for (;;)
    {
        int deepest = -1;
        for (int index = 0; index < maximumFiles; ++index)
            if (! done[index] && isHeld (slots[index]) && slots[index].folder
                && (deepest < 0 || slots[index].length.load() > slots[deepest].length.load()))
                deepest = index;
        if (deepest < 0)
            break;
        done[deepest] = true;
        removeSlot (slots[deepest], remove);
    }
}
