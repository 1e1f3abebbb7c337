// The per-user global settings file shared by every build of the product: where it lives,
// how it is opened, and how it is saved without losing what other instances wrote meanwhile.
#pragma once

#include <common/settings/PluginSettingsFile.h>

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <memory>
#include <optional>

class PluginGlobals : private juce::Timer
{
public:
    static constexpr const char* applicationName = "Qiv Loudness Meter";
    static constexpr const char* folderName = "Qiv Loudness Meter";
    static constexpr const char* filenameSuffix = "global.settings";
    static constexpr int millisecondsBeforeSaving = 3000;

    PluginGlobals();
    virtual ~PluginGlobals();

    PluginGlobals (const PluginGlobals&) = delete;
    PluginGlobals& operator= (const PluginGlobals&) = delete;

    /** $XDG_CONFIG_HOME (default ~/.config) / "Qiv Loudness Meter" / "Qiv Loudness Meter.global.settings". */
    static juce::File getDefaultSettingsFile();
    /** The read-only all-users file: first folder of $XDG_CONFIG_DIRS (default /etc/xdg), same names. */
    static juce::File getDefaultCommonSettingsFile();

    /** Uses these files instead of the defaults from the next open on (tools and tests). */
    void setSettingsFiles (const juce::File& userFile, const juce::File& commonFile);
    juce::File getSettingsFile() const;

    /** Builds the storage options; opens and closes nothing. */
    void setStorageParameters();
    const juce::PropertiesFile::Options& getStorageOptions() const { return options; }

    /** Opens the file (once), applies "scaleFactor" to the UI scale and loads the subclass's values. */
    void loadGlobalSettings();
    /** Re-reads "scaleFactor" and the subclass's values from the open property set. */
    void reloadScaleFactor();
    /** Stores the UI scale and the subclass's values, then writes the file merged with what is on disk. */
    void saveGlobalSettings();
    /** The engine's closing save: opens the file first when it was never loaded, so nothing is written blind. */
    void saveGlobalSettingsOnClose();
    /** Writes pending changes made through the property set now (merged, without reloading). */
    void flushPendingSave();

    /** The open user property set; null until loadGlobalSettings. */
    PluginSettingsFile* getUserSettings() const { return userSettings; }

protected:
    virtual void loadGlobals (juce::PropertySet&) {}
    virtual void saveGlobals (juce::PropertySet&) {}
    /** What saveGlobals writes right after loadGlobals, with nothing changed in between (each
        instance's first open asks it): a subclass may answer from what it loaded instead of
        serialising its values again. */
    virtual void saveGlobalsAsLoaded (juce::PropertySet& settings) { saveGlobals (settings); }
    /** Damage in the values of a settings file that was read: what is wrong, or an empty text.
        A damaged user file is set aside and the defaults are used. */
    virtual juce::String findDamage (const juce::StringPairArray&) const { return {}; }

    /** Both this instance and another writer changed key since this instance last read or wrote
        the file: the text to write (nullopt removes the key). base is the file's value then, start
        this instance's value then, ours its value now, theirs the file's value now. The default
        keeps this instance's value. */
    virtual std::optional<juce::String> mergeSettingValue (const juce::String& key,
                                                           const std::optional<juce::String>& base,
                                                           const std::optional<juce::String>& start,
                                                           const std::optional<juce::String>& ours,
                                                           const std::optional<juce::String>& theirs);

private:
    class SettingsFile;

    /** Merges the property set with the file on disk, writes it through a temporary file and a
        rename, and returns whether values of other writers were taken over. */
    bool writeMergedFile();
    void timerCallback() override;
    void settingsChanged();

    juce::PropertiesFile::Options options;
    juce::File userFileOverride, commonFileOverride;
    std::unique_ptr<PluginSettingsFile> commonProperties;
    std::unique_ptr<PluginSettingsFile> userProperties;
    PluginSettingsFile* userSettings = nullptr;

    /** The file's values as this instance last read or wrote them. */
    juce::StringPairArray baseline;
    /** What this instance would have written at that moment; a value that still equals it is unchanged here. */
    juce::StringPairArray startValues;
};
