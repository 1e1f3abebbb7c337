#include <common/util/PluginPendingFile.h>

#include <common/util/PluginPaths.h>
#include <common/util/PluginQuitSignals.h>

#include <atomic>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace
{
enum SlotState : int
{
    freeSlot,
    writing,
    armed,
    removing ///< removeAll holds the name: it is neither freed nor rewritten meanwhile
};

struct Slot
{
    std::atomic<int> state { freeSlot };
    // Read by the selection of removeAll while the slot may be rewritten: atomics too.
    std::atomic<bool> folder { false };
    std::atomic<std::size_t> length { 0 };
    char path[4096] {};
};
static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
               && std::atomic<std::size_t>::is_always_lock_free);

Slot slots[PluginPendingFile::maximumFiles];
} // namespace

PluginPendingFile::PluginPendingFile (const juce::File& file, Kind kind)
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
        candidate.state.store (armed);
        slot = index;
        return;
    }
}

PluginPendingFile::~PluginPendingFile()
{
    if (slot < 0)
        return;
    // Only an armed slot is freed: one being removed is given back armed once its name is gone.
    for (int expected = armed; ! slots[slot].state.compare_exchange_weak (expected, freeSlot); expected = armed)
        ::sched_yield();
}

namespace
{
bool isHeld (const Slot& slot) noexcept
{
    const int state = slot.state.load();
    return state == armed || state == removing;
}

/** Removes the slot's name unless it is free, and leaves it armed. */
void removeSlot (Slot& slot, void (*remove) (const char* path) noexcept) noexcept
{
    for (int state = slot.state.load(); state == armed || state == removing; state = slot.state.load())
    {
        // Another thread's handler is on it: the name goes with that one.
        if (state == removing)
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
