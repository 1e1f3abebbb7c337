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
        once, stays unregistered. */
    explicit PluginPendingFile (const juce::File& file, Kind kind = Kind::file);
    /** Unregisters it (the file itself is left alone); waits while removeAll is removing it, so
        that the name removed is never one written into the freed place meanwhile. */
    ~PluginPendingFile();

    PluginPendingFile (const PluginPendingFile&) = delete;
    PluginPendingFile& operator= (const PluginPendingFile&) = delete;

    bool isRegistered() const noexcept { return slot >= 0; }

    /** Removes every registered file, then every registered folder that is empty, the longest
        path (the deepest folder) first (each name is held for the call and stays registered);
        safe in a signal handler (atomics, unlink and rmdir only). `remove` replaces the unlink
        and the rmdir, for tests. */
    static void removeAll (void (*remove) (const char* path) noexcept = nullptr) noexcept;

    static constexpr int maximumFiles = 32;

private:
    int slot = -1;
};
