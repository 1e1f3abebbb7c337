// A file that exists only while the program works on it (a temporary output beside its target)
// must not outlive a process ended by a signal. While a PluginPendingFile names it, a signal that
// ends the process removes it first (PluginQuitSignals, whose handlers come with the first
// registration).
#pragma once

#include <juce_core/juce_core.h>

class PluginPendingFile
{
public:
    /** Registers the file; a path longer than the registry holds, or more than maximumFiles at
        once, stays unregistered. With `toBeMade`, the calling thread makes the file next: until
        made(), a signal that ends the process on another thread waits before it removes the
        name, so that a file made right after the removal is not left behind. */
    explicit PluginPendingFile (const juce::File& file, bool toBeMade = false);
    /** Unregisters it (the file itself is left alone); waits while removeAll is removing it, so
        that the name removed is never one written into the freed place meanwhile. */
    ~PluginPendingFile();

    PluginPendingFile (const PluginPendingFile&) = delete;
    PluginPendingFile& operator= (const PluginPendingFile&) = delete;

    bool isRegistered() const noexcept { return slot >= 0; }
    /** The file registered to be made is made, or will not be. */
    void made() noexcept;

    /** Removes every registered file (each name is held for the call and stays registered);
        safe in a signal handler (atomics and unlink only). `remove` replaces the unlink, for
        tests. */
    static void removeAll (void (*remove) (const char* path) noexcept = nullptr) noexcept;

    static constexpr int maximumFiles = 32;

private:
    int slot = -1;
};
