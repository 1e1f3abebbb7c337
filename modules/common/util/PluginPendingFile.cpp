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
    removing ///< removeAll holds the name: it is neither freed nor rewritten meanwhile
};

struct Slot
{
    std::atomic<int> state { freeSlot };
    /** The thread making the file, 0 once it is made. */
    std::atomic<pid_t> maker { 0 };
    char path[4096] {};
};
static_assert (std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

Slot slots[PluginPendingFile::maximumFiles];

pid_t callingThread() noexcept
{
    return (pid_t)::syscall (SYS_gettid);
}
} // namespace

PluginPendingFile::PluginPendingFile (const juce::File& file, bool toBeMade)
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
        candidate.maker.store (toBeMade ? callingThread() : 0);
        candidate.state.store (armed);
        slot = index;
        return;
    }
}

PluginPendingFile::~PluginPendingFile()
{
    if (slot < 0)
        return;
    made();
    // Only an armed slot is freed: one being removed is given back armed once its name is gone.
    for (int expected = armed; ! slots[slot].state.compare_exchange_weak (expected, freeSlot); expected = armed)
        ::sched_yield();
}

void PluginPendingFile::made() noexcept
{
    if (slot >= 0)
        slots[slot].maker.store (0);
}

void PluginPendingFile::removeAll (void (*remove) (const char* path) noexcept) noexcept
{
    // This thread makes no file from here on: a handler on another thread waits for none of it.
    const pid_t self = callingThread();
    for (auto& slot : slots)
        if (slot.maker.load() == self)
            slot.maker.store (0);
    for (auto& slot : slots)
    {
        for (int state = slot.state.load(); state == armed || state == removing; state = slot.state.load())
        {
            // Another thread's handler is on it: the name goes with that one. A file another
            // thread is making is removed once made.
            if (state == removing || slot.maker.load() != 0)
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
