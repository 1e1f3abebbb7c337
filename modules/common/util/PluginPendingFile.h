// A file that exists only while the program works on it (a temporary output beside its target)
// must not outlive a process ended by a signal, nor a folder made for an output that is not in
// place yet. While a PluginPendingFile names it, a signal that ends the process removes it first
// (PluginQuitSignals, whose handlers come with the first registration): the files, then the
// folders that are empty, deepest first. Only what was made and still is that goes, by the rule
// of removeIfMade: its name is looked up in the folder held open since the registration, wherever
// that folder's path leads by then, and nothing else found there is touched.
#pragma once

#include <common/util/PluginQuitSignals.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

class PluginPendingFile
{
public:
    enum class Kind
    {
        file,
        folder ///< removed only while empty, after the files
    };

    /** Registers `file`, which the calling thread makes next in `folder`, a descriptor of the
        folder that holds it (the registration holds a duplicate of it); a path longer than the
        registry holds, a descriptor that cannot be duplicated, or more than maximumFiles at
        once, stays unregistered. Until made(), a
        signal that ends the process on another thread waits (PluginQuitSignals::
        longestWaitOfTheEnding at most) before it removes the file, so that
        a file made right after the removal is not left behind (and one found to be another's,
        when the making fails, is never removed), and the handled signals are held back on this
        thread (no handler comes between the making and made()). Once a signal has begun to end
        the process, the calling thread waits for the end here instead: the removal may have
        passed the place taken (PluginQuitSignals::isEnding). */
    PluginPendingFile (int folder, const juce::File& file, Kind kind);
    /** Unregisters it (the file itself is left alone); waits while removeAll is removing it, so
        that the name removed is never one written into the freed place meanwhile. */
    ~PluginPendingFile();

    PluginPendingFile (const PluginPendingFile&) = delete;
    PluginPendingFile& operator= (const PluginPendingFile&) = delete;

    bool isRegistered() const noexcept { return slot >= 0; }
    /** The file registered is made, as the device and inode given (on the registering thread):
        a signal's removal takes it from here on. One not made is given up by destroying its
        registration without this call, on that thread too. */
    void made (std::uint64_t device, std::uint64_t inode) noexcept;

    /** The file made is made again by the calling thread (replaced by another at its name):
        until made() gives the new one's device and inode, a signal's removal waits for it as
        for a file being made (past the wait, the file made before goes as it is), and none is
        handled on this thread. Once a signal has begun to
        end the process, the calling thread waits for the end here instead, the file made
        before left to the removal. */
    void remaking() noexcept;

    /** For a thread about to wait for the end (PluginQuitSignals::awaitTheEnd): each place it
        holds as being made goes back, so that the removal does not wait for it. A file made
        before and being made again is left to the removal as made before; one not made yet is
        unregistered. Safe in a signal handler (atomics only). */
    static void giveBackThisThreadsPlaces() noexcept;

    /** Removes the entry `name` of the folder open on `folder` while it is still the one made:
        of its kind (a regular file or a folder), with the device and inode given, no link
        followed; a folder only while it is empty. Safe in a signal handler (fstatat and unlinkat
        only). */
    static void removeIfMade (int folder, const char* name, Kind kind, std::uint64_t device, std::uint64_t inode) noexcept;

    /** Removes every registered file that is made, then every registered folder, the longest
        path (the deepest folder) first, each by removeIfMade (each name is held for the call and
        stays registered); safe in a signal handler (atomics, fstatat and unlinkat only).
        `remove`, given the registered path, replaces the unlinkat once the entry is found to be
        the one made, for tests. */
    static void removeAll (void (*remove) (const char* path) noexcept = nullptr) noexcept;

    static constexpr int maximumFiles = 32;

private:
    int slot = -1;
    int folder = -1; ///< the duplicate the slot names
    std::optional<PluginQuitSignals::Hold> hold;
};
