// A file that exists only while the program works on it (a temporary output beside its target)
// must not outlive a process ended by a signal, nor a folder made for an output that is not in
// place yet. While a PluginPendingFile names it, a signal that ends the process removes it first
// (PluginQuitSignals, whose handlers come with the first registration): the files, then the
// folders that are empty, deepest first.
#pragma once

#include <juce_core/juce_core.h>

class PluginPendingFile
{
public:
    enum class Kind
    {
        file,
        folder ///< removed only while empty, after the files
    };

    /** Registers the file; a path longer than the registry holds, or more than maximumFiles at
        once, stays unregistered. With `toBeMade`, the calling thread makes the file next: until
        made(), a signal that ends the process on another thread waits before it removes the
        name, so that a file made right after the removal is not left behind (and one found to
        be another's, when the making fails, is never removed). Once a signal has begun to end
        the process, the calling thread waits for the end here instead: the removal may have
        passed the place taken (PluginQuitSignals::isEnding). */
    explicit PluginPendingFile (const juce::File& file, Kind kind = Kind::file, bool toBeMade = false);
    /** Unregisters it (the file itself is left alone); waits while removeAll is removing it, so
        that the name removed is never one written into the freed place meanwhile. */
    ~PluginPendingFile();

    PluginPendingFile (const PluginPendingFile&) = delete;
    PluginPendingFile& operator= (const PluginPendingFile&) = delete;

    bool isRegistered() const noexcept { return slot >= 0; }
    /** The file registered to be made is made: a signal's removal takes it from here on. One
        not made is given up by destroying its registration without this call. */
    void made() noexcept;

    /** Removes every registered file, then every registered folder that is empty, the longest
        path (the deepest folder) first (each name is held for the call and stays registered);
        safe in a signal handler (atomics, unlink and rmdir only). `remove` replaces the unlink
        and the rmdir, for tests. */
    static void removeAll (void (*remove) (const char* path) noexcept = nullptr) noexcept;

    static constexpr int maximumFiles = 32;

private:
    int slot = -1;
};
