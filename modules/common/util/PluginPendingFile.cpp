#include <common/util/PluginPendingFile.h>

#include <common/util/PluginPaths.h>
#include <common/util/PluginQuitSignals.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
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
    making    ///< its file being made by the thread `maker`, device and inode not known yet
};

struct Slot
{
    std::atomic<int> state { freeSlot };
    // Read by the selection of removeAll while the slot may be rewritten: atomics too.
    std::atomic<bool> folder { false };
    std::atomic<std::size_t> length { 0 };
    std::atomic<std::size_t> nameStart { 0 }; ///< where the name in `path` begins
    std::atomic<int> descriptor { -1 };       ///< the folder that holds it
    std::atomic<std::uint64_t> device { 0 }, inode { 0 }; ///< set before the slot is armed
    std::atomic<pid_t> maker { 0 }; ///< read while the slot is `making`
    std::atomic<bool> identified { false }; ///< device and inode name a file made before
    char path[4096] {};
};
static_assert (std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
               && std::atomic<std::size_t>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free
               && std::atomic<std::uint64_t>::is_always_lock_free);

Slot slots[PluginPendingFile::maximumFiles];

pid_t callingThread() noexcept
{
    return (pid_t)::syscall (SYS_gettid);
}

/** The entry `name` of the folder is the one made: of its kind, device and inode, as it is
    itself (a link is not followed). */
bool isStillMade (int folder, const char* name, PluginPendingFile::Kind kind, std::uint64_t device, std::uint64_t inode) noexcept
{
    struct stat info {};
    return folder >= 0 && ::fstatat (folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0
        && (kind == PluginPendingFile::Kind::folder ? S_ISDIR (info.st_mode) : S_ISREG (info.st_mode))
        && (std::uint64_t) info.st_dev == device && (std::uint64_t) info.st_ino == inode;
}
} // namespace

PluginPendingFile::PluginPendingFile (int folderDescriptor, const juce::File& file, Kind kind)
{
    const auto path = systemPath (file.getFullPathName());
    const auto slash = path.rfind ('/');
    if (path.empty() || path.size() >= sizeof (Slot::path) || slash == std::string::npos || slash + 1 == path.size() || folderDescriptor < 0)
        return;
    PluginQuitSignals::install();
    folder = ::fcntl (folderDescriptor, F_DUPFD_CLOEXEC, 0);
    if (folder < 0)
        return;
    for (int index = 0; index < maximumFiles; ++index)
    {
        auto& candidate = slots[index];
        int expected = freeSlot;
        if (! candidate.state.compare_exchange_strong (expected, writing))
            continue;
        std::memcpy (candidate.path, path.c_str(), path.size() + 1);
        candidate.length = path.size();
        candidate.nameStart = slash + 1;
        candidate.descriptor = folder;
        candidate.folder = kind == Kind::folder;
        candidate.device = 0;
        candidate.inode = 0;
        candidate.identified = false;
        candidate.maker = callingThread();
        // Held back until made(): a handler on this thread could not tell whether the file is made.
        hold.emplace();
        candidate.state.store (making);
        slot = index;
        // The removal may have passed this place: nothing more is made (the place goes back).
        if (PluginQuitSignals::isEnding())
            PluginQuitSignals::awaitTheEnd();
        return;
    }
    ::close (folder);
    folder = -1;
}

PluginPendingFile::~PluginPendingFile()
{
    if (slot >= 0)
    {
        // Only an armed slot is freed: one being removed is given back armed once its name is
        // gone. One still `making` is freed as it is: no handler on another thread touches it.
        for (;;)
        {
            int expected = slots[slot].state.load();
            if ((expected == armed || expected == making) && slots[slot].state.compare_exchange_strong (expected, freeSlot))
                break;
            ::sched_yield();
        }
    }
    if (folder >= 0)
        ::close (folder);
    hold.reset();
}

void PluginPendingFile::made (std::uint64_t device, std::uint64_t inode) noexcept
{
    if (slot < 0)
        return;
    slots[slot].device = device;
    slots[slot].inode = inode;
    slots[slot].identified = true;
    int expected = making;
    slots[slot].state.compare_exchange_strong (expected, armed);
    hold.reset();
}

void PluginPendingFile::remaking() noexcept
{
    if (slot < 0 || hold.has_value())
        return;
    hold.emplace();
    auto& own = slots[slot];
    own.maker = callingThread();
    // A handler on another thread holding the name gives it back armed.
    for (int expected = armed; ! own.state.compare_exchange_strong (expected, making); expected = armed)
        ::sched_yield();
    // The removal may have passed this place: what was made is left to it as it is.
    if (PluginQuitSignals::isEnding())
        PluginQuitSignals::awaitTheEnd();
}

void PluginPendingFile::giveBackThisThreadsPlaces() noexcept
{
    const pid_t self = callingThread();
    for (auto& slot : slots)
    {
        int expected = making;
        if (slot.state.load() == making && slot.maker.load() == self)
            slot.state.compare_exchange_strong (expected, slot.identified.load() ? armed : freeSlot);
    }
}

void PluginPendingFile::removeIfMade (int folder, const char* name, Kind kind, std::uint64_t device, std::uint64_t inode) noexcept
{
    if (isStillMade (folder, name, kind, device, inode))
        ::unlinkat (folder, name, kind == Kind::folder ? AT_REMOVEDIR : 0); // a folder only while empty
}

namespace
{
bool isHeld (const Slot& slot) noexcept
{
    const int state = slot.state.load();
    return state == armed || state == removing || state == making;
}

/** Removes the slot's file while it is the one made, unless the slot is free, and leaves it armed. */
void removeSlot (Slot& slot, void (*remove) (const char* path) noexcept) noexcept
{
    const pid_t self = callingThread();
    for (int state = slot.state.load(); state == armed || state == removing || state == making; state = slot.state.load())
    {
        // This thread makes nothing from here on, and no handler interrupts its making (held
        // back there): its own place is one whose file is not made.
        if (state == making && slot.maker.load() == self)
            break;
        // Another thread's handler is on it: the file goes with that one. A file another thread
        // is making goes once made (or given up): removed before, it could be made right after.
        // That thread may wait for something this one holds: once the ending has waited long
        // enough, a file made before goes as it is, and one not made yet is left.
        const bool late = state != armed && PluginQuitSignals::hasWaitedLongEnough();
        if (late && ! (state == making && slot.identified.load()))
            break;
        if (state != armed && ! late)
        {
            ::sched_yield();
            continue;
        }
        if (! slot.state.compare_exchange_strong (state, removing))
            continue;
        const auto kind = slot.folder ? PluginPendingFile::Kind::folder : PluginPendingFile::Kind::file;
        const int folder = slot.descriptor.load();
        const char* name = slot.path + slot.nameStart.load();
        if (remove == nullptr)
            PluginPendingFile::removeIfMade (folder, name, kind, slot.device.load(), slot.inode.load());
        else if (isStillMade (folder, name, kind, slot.device.load(), slot.inode.load()))
            remove (slot.path);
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
