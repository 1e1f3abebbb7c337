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
        once, stays unregistered. */
    explicit PluginPendingFile (const juce::File& file);
    /** Unregisters it (the file itself is left alone). */
    ~PluginPendingFile();

    PluginPendingFile (const PluginPendingFile&) = delete;
    PluginPendingFile& operator= (const PluginPendingFile&) = delete;

    bool isRegistered() const noexcept { return slot >= 0; }

    /** Removes every registered file; safe in a signal handler (unlink only). */
    static void removeAll() noexcept;

    static constexpr int maximumFiles = 16;

private:
    int slot = -1;
};
