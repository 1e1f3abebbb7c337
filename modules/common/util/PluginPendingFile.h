// A file that exists only while the program works on it (a temporary output beside its target)
// must not outlive a process ended by SIGTERM, SIGINT or SIGHUP. While a PluginPendingFile names
// it, the handler of those signals removes it and then lets the signal end the process as it
// would have. The handlers are installed with the first registration, and only for signals whose
// action is the default one (a host's or a shell's choice stays). The handler only calls unlink,
// signal and raise, which are safe in a signal handler.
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

    static constexpr int maximumFiles = 16;

private:
    int slot = -1;
};
