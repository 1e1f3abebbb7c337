#include <common/settings/PluginGlobals.h>

#include <common/settings/PluginSettingsLock.h>
#include <common/settings/PluginUiScale.h>

#include <mutex>

/** The user file: changes made through it schedule the owner's merging save instead of a blind write. */
class PluginGlobals::SettingsFile : public PluginSettingsFile
{
public:
    SettingsFile (PluginGlobals& ownerToUse, const juce::File& fileToUse, const juce::PropertiesFile::Options& fileOptions)
        : PluginSettingsFile (fileToUse, fileOptions, [&ownerToUse] (const juce::StringPairArray& values) { return ownerToUse.findDamage (values); }),
          owner (ownerToUse)
    {
    }

protected:
    void propertyChanged() override
    {
        setNeedsToBeSaved (true);
        owner.settingsChanged();
    }

private:
    PluginGlobals& owner;
};

namespace
{
juce::File firstAbsolutePath (const juce::String& list, const juce::String& fallback)
{
    for (const auto& entry : juce::StringArray::fromTokens (list, ":", {}))
        if (juce::File::isAbsolutePath (entry) && ! entry.startsWithChar ('~'))
            return juce::File (entry);
    return juce::File (fallback);
}

juce::File settingsFileIn (const juce::File& configFolder)
{
    return configFolder.getChildFile (PluginGlobals::folderName)
        .getChildFile (juce::String (PluginGlobals::applicationName) + "." + PluginGlobals::filenameSuffix);
}

std::optional<juce::String> lookup (const juce::StringPairArray& values, const juce::String& key)
{
    const int index = values.getAllKeys().indexOf (key);
    if (index < 0)
        return std::nullopt;
    return values.getAllValues()[index];
}

/** One writer at a time within the process; the file lock below only separates processes. */
std::mutex& saveMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

PluginGlobals::PluginGlobals() = default;

PluginGlobals::~PluginGlobals()
{
    stopTimer();
    flushPendingSave();
    if (userProperties != nullptr)
        userProperties->setNeedsToBeSaved (false); // never let the plain save of the destructor overwrite blind
    userSettings = nullptr;
    userProperties.reset();
    commonProperties.reset();
}

juce::File PluginGlobals::getDefaultSettingsFile()
{
    const auto config = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    return settingsFileIn (firstAbsolutePath (config, "~/.config"));
}

juce::File PluginGlobals::getDefaultCommonSettingsFile()
{
    const auto dirs = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_DIRS", {});
    return settingsFileIn (firstAbsolutePath (dirs, "/etc/xdg"));
}

void PluginGlobals::setSettingsFiles (const juce::File& userFile, const juce::File& commonFile)
{
    userFileOverride = userFile;
    commonFileOverride = commonFile;
}

juce::File PluginGlobals::getSettingsFile() const
{
    if (userProperties != nullptr)
        return userProperties->getFile();
    return userFileOverride != juce::File() ? userFileOverride : getDefaultSettingsFile();
}

void PluginGlobals::setStorageParameters()
{
    juce::PropertiesFile::Options o;
    o.applicationName = applicationName;
    o.filenameSuffix = filenameSuffix;
    o.folderName = folderName;
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = millisecondsBeforeSaving;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    options = o;
}

void PluginGlobals::loadGlobalSettings()
{
    userSettings = nullptr;
    setStorageParameters();

    bool firstOpen = false;
    if (userProperties == nullptr)
    {
        auto commonOptions = options;
        commonOptions.commonToAllUsers = true;
        commonOptions.doNotSave = true;
        commonOptions.millisecondsBeforeSaving = -1;
        const auto commonFile = commonFileOverride != juce::File() ? commonFileOverride : getDefaultCommonSettingsFile();
        commonProperties = std::make_unique<PluginSettingsFile> (commonFile, commonOptions,
                                                                 [this] (const juce::StringPairArray& values) { return findDamage (values); });

        const auto userFile = userFileOverride != juce::File() ? userFileOverride : getDefaultSettingsFile();
        userProperties = std::make_unique<SettingsFile> (*this, userFile, options);
        userProperties->setFallbackPropertySet (commonProperties.get());

        const juce::ScopedLock lock (userProperties->getLock());
        baseline = userProperties->getAllProperties();
        firstOpen = true;
    }

    userSettings = userProperties.get();
    PluginUiScale::storeScale (userSettings->getValue ("scaleFactor", "100%"));
    loadGlobals (*userSettings);

    if (firstOpen)
    {
        // What a save would write right now, with nothing changed since the file was read.
        juce::PropertySet unchanged;
        unchanged.getAllProperties() = baseline;
        unchanged.setValue ("scaleFactor", PluginUiScale::getScale());
        saveGlobalsAsLoaded (unchanged);
        startValues = unchanged.getAllProperties();
    }
}

void PluginGlobals::reloadScaleFactor()
{
    if (userSettings == nullptr)
        return;
    PluginUiScale::storeScale (userSettings->getValue ("scaleFactor", "100%"));
    loadGlobals (*userSettings);
}

void PluginGlobals::saveGlobalSettings()
{
    if (userSettings == nullptr)
        return;

    userSettings->setValue ("scaleFactor", PluginUiScale::getScale());
    saveGlobals (*userSettings);
    stopTimer();

    // Values another writer added meanwhile are now in the property set: bring the
    // in-memory copies up to date so the next save keeps them too.
    if (writeMergedFile())
        loadGlobals (*userSettings);
}

void PluginGlobals::saveGlobalSettingsOnClose()
{
    setStorageParameters();
    if (userSettings == nullptr)
        loadGlobalSettings();
    saveGlobalSettings();
}

void PluginGlobals::flushPendingSave()
{
    stopTimer();
    if (userProperties != nullptr && userProperties->needsToBeSaved())
        writeMergedFile();
}

std::optional<juce::String> PluginGlobals::mergeSettingValue (const juce::String&,
                                                              const std::optional<juce::String>&,
                                                              const std::optional<juce::String>&,
                                                              const std::optional<juce::String>& ours,
                                                              const std::optional<juce::String>&)
{
    return ours;
}

bool PluginGlobals::writeMergedFile()
{
    if (userProperties == nullptr)
        return false;

    const auto file = userProperties->getFile();
    const std::lock_guard inProcess (saveMutex());
    const PluginSettingsLock betweenProcesses (file, 5000); // a stuck writer must not block a save forever

    // What is on disk now; a missing file counts as unchanged since the last read. A file damaged
    // since then is set aside first, so that this save never replaces it.
    auto theirs = baseline;
    auto disk = PluginSettingsFile::read (file, [this] (const juce::StringPairArray& values) { return findDamage (values); });
    if (disk.state == PluginSettingsFile::Contents::State::sound)
        theirs = disk.values;
    else if (disk.state == PluginSettingsFile::Contents::State::damaged && PluginSettingsFile::setAside (file, disk.problem) == juce::File()
             && file.exists())
        return false;

    const juce::ScopedLock lock (userProperties->getLock());
    auto& values = userProperties->getAllProperties();
    const auto ours = values;

    juce::StringArray keys (ours.getAllKeys());
    keys.addArray (theirs.getAllKeys());
    keys.addArray (baseline.getAllKeys());
    keys.addArray (startValues.getAllKeys());
    keys.removeDuplicates (false);

    // Three-way merge per key: a value only one side changed since the last read or write wins.
    bool tookForeignValues = false;
    for (const auto& key : keys)
    {
        const auto base = lookup (baseline, key);
        const auto start = lookup (startValues, key);
        const auto mine = lookup (ours, key);
        const auto other = lookup (theirs, key);

        // Unchanged here: equal to what this instance would have written, or to what it read.
        std::optional<juce::String> result;
        if (other == base)
            result = mine;
        else if (mine == start || mine == base)
            result = other;
        else
            result = mergeSettingValue (key, base, start, mine, other);

        if (result == mine)
            continue;

        tookForeignValues = true;
        if (result.has_value())
            values.set (key, *result);
        else
            values.remove (juce::StringRef (key));
    }

    // A file that holds the merged values already is not written again (every instance saves
    // on close); otherwise a temporary file, flush, rename: the old file stays whole on failure.
    const bool fileHoldsValues = disk.state == PluginSettingsFile::Contents::State::sound && values == disk.values;
    if (fileHoldsValues || userProperties->save())
    {
        userProperties->setNeedsToBeSaved (false);
        baseline = values;
        startValues = values;
    }

    return tookForeignValues;
}

void PluginGlobals::settingsChanged()
{
    if (options.millisecondsBeforeSaving > 0)
        startTimer (options.millisecondsBeforeSaving);
    else if (options.millisecondsBeforeSaving == 0)
        flushPendingSave();
}

void PluginGlobals::timerCallback()
{
    stopTimer();
    if (userProperties == nullptr || ! userProperties->needsToBeSaved())
        return;
    if (writeMergedFile() && userSettings != nullptr)
        loadGlobals (*userSettings);
}
