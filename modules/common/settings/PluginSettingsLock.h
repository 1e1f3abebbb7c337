// One writer of a settings file at a time across processes.
#pragma once

#include <juce_core/juce_core.h>

/** An exclusive flock on "<settings file>.lock" beside the settings file, in the user's own
    settings folder (made when missing, as a save would make it). The lock file is opened
    without following a link and used only when it is a regular file with one link; anything
    else at that name is left alone and the lock is not had. The file stays after use:
    removing it while another writer waits on it would let a third lock a new file with the
    same name at the same time. Released when the object goes. */
class PluginSettingsLock
{
public:
    /** Tries for up to `timeoutMs` (0: once). */
    PluginSettingsLock (const juce::File& settingsFile, int timeoutMs);
    ~PluginSettingsLock();

    PluginSettingsLock (const PluginSettingsLock&) = delete;
    PluginSettingsLock& operator= (const PluginSettingsLock&) = delete;

    /** False when the lock file could not be used or another writer kept the lock. */
    bool isHeld() const noexcept { return descriptor >= 0; }

    static juce::File lockFileFor (const juce::File& settingsFile);

private:
    int descriptor = -1;
};
