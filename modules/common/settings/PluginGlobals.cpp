#include <common/settings/PluginGlobals.h>

#include <common/settings/PluginUiScale.h>

#include <map>
#include <mutex>

/** The user file: read through the process's parse of it, and written whole through a temporary
    file and a rename; changes made through it schedule the owner's merging save instead of a
    blind write. */
class PluginGlobals::SettingsFile : public juce::PropertySet
{
public:
    SettingsFile (PluginGlobals& ownerToUse, const juce::File& fileToUse, const juce::PropertiesFile::Options& fileOptions);

    const juce::File& getFile() const noexcept { return file; }
    bool needsToBeSaved() const;
    void setNeedsToBeSaved (bool needed);

    /** Writes every value as the toolkit's XML properties file does; false when it could not. */
    bool save();

protected:
    void propertyChanged() override
    {
        setNeedsToBeSaved (true);
        owner.settingsChanged();
    }

private:
    PluginGlobals& owner;
    const juce::File file;
    bool needsWriting = false;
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

/** The values of a settings file as this process parsed it last, by path: a file whose bytes are
    the same is not parsed again (the toolkit's XML reader takes long over the long document
    values, and every instance reads the file). */
struct ParsedSettings
{
    juce::MemoryBlock bytes;
    juce::StringPairArray values;
};

/** The file's values: empty for a missing file, nullopt for one that cannot be read as settings. */
std::optional<juce::StringPairArray> readSettings (const juce::File& file, const juce::PropertiesFile::Options& options)
{
    static std::mutex mutex;
    static std::map<juce::String, ParsedSettings> parsed;

    if (! file.existsAsFile())
        return juce::StringPairArray (options.ignoreCaseOfKeyNames);

    juce::MemoryBlock before;
    if (! file.loadFileAsData (before))
        return std::nullopt;
    const auto path = file.getFullPathName();
    {
        const std::lock_guard lock (mutex);
        if (const auto known = parsed.find (path); known != parsed.end() && known->second.bytes == before)
            return known->second.values;
    }

    auto readOptions = options;
    readOptions.doNotSave = true;
    readOptions.millisecondsBeforeSaving = -1;
    juce::PropertiesFile disk (file, readOptions);
    if (! disk.isValidFile())
        return std::nullopt;
    auto values = disk.getAllProperties();

    // Kept only when the file did not change under the reading (a writer renames a new file in).
    juce::MemoryBlock after;
    if (file.loadFileAsData (after) && after == before)
    {
        const std::lock_guard lock (mutex);
        parsed[path] = { std::move (before), values };
    }
    return values;
}

/** One writer at a time within the process; the file lock below only separates processes. */
std::mutex& saveMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

PluginGlobals::SettingsFile::SettingsFile (PluginGlobals& ownerToUse, const juce::File& fileToUse,
                                           const juce::PropertiesFile::Options& fileOptions)
    : juce::PropertySet (fileOptions.ignoreCaseOfKeyNames), owner (ownerToUse), file (fileToUse)
{
    if (auto values = readSettings (file, fileOptions))
        getAllProperties() = *values;
}

bool PluginGlobals::SettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock held (getLock());
    return needsWriting;
}

void PluginGlobals::SettingsFile::setNeedsToBeSaved (bool needed)
{
    const juce::ScopedLock held (getLock());
    needsWriting = needed;
}

bool PluginGlobals::SettingsFile::save()
{
    const juce::ScopedLock held (getLock());
    if (file == juce::File() || file.isDirectory() || ! file.getParentDirectory().createDirectory())
        return false;

    juce::XmlElement document ("PROPERTIES");
    const auto& values = getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* entry = document.createNewChildElement ("VALUE");
        entry->setAttribute ("name", values.getAllKeys()[i]);
        // A value that is XML is stored as an element, as the toolkit's reader expects.
        if (auto element = juce::parseXML (values.getAllValues()[i]))
            entry->addChildElement (element.release());
        else
            entry->setAttribute ("val", values.getAllValues()[i]);
    }
    if (! document.writeTo (file, {})) // temporary file, flush, rename: the old file stays whole on failure
        return false;
    needsWriting = false;
    return true;
}

//==============================================================================
PluginGlobals::PluginGlobals() = default;

PluginGlobals::~PluginGlobals()
{
    stopTimer();
    flushPendingSave();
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
        commonProperties = std::make_unique<juce::PropertySet> (commonOptions.ignoreCaseOfKeyNames);
        if (auto values = readSettings (commonFile, commonOptions))
            commonProperties->getAllProperties() = *values;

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
        saveGlobals (unchanged);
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
    juce::InterProcessLock betweenProcesses ("QivLoudnessMeter-settings-"
                                             + juce::String::toHexString (file.getFullPathName().hashCode64()));
    const bool fileLocked = betweenProcesses.enter (5000); // a stuck writer must not block a save forever

    // What is on disk now; a missing or unreadable file counts as unchanged since the last read.
    const auto disk = file.existsAsFile() ? readSettings (file, options) : std::nullopt;
    const auto theirs = disk.has_value() ? *disk : baseline;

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

    // The file holds these values already: nothing to write.
    if ((disk.has_value() && values == *disk) || userProperties->save())
    {
        userProperties->setNeedsToBeSaved (false);
        baseline = values;
        startValues = values;
    }

    if (fileLocked)
        betweenProcesses.exit();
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
