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
    char path[4096] {};
};
static_assert (std::atomic<int>::is_always_lock_free);

Slot slots[PluginPendingFile::maximumFiles];
} // namespace

PluginPendingFile::PluginPendingFile (const juce::File& file)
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

void PluginPendingFile::removeAll (void (*remove) (const char* path) noexcept) noexcept
{
    for (auto& slot : slots)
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
            else
                ::unlink (slot.path);
            slot.state.store (armed);
            break;
        }
    }
}
