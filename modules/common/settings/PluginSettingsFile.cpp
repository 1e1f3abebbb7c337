#include <common/settings/PluginSettingsFile.h>

#include <common/util/PluginPaths.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>
#include <common/util/PluginUntrustedText.h>
#include <common/util/PluginUntrustedXml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace
{
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

/** Our files nest three levels (file, value, device set-up) and hold a few dozen values. */
PluginUntrustedXml::Bounds settingsBounds()
{
    PluginUntrustedXml::Bounds bounds;
    bounds.maxDepth = 32;
    bounds.maxEntityReferences = std::numeric_limits<int>::max();
    bounds.maxAttributes = 65536;
    return bounds;
}

const juce::XmlElement::TextFormat& singleLine()
{
    static const auto format = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    return format;
}

PluginSettingsFile::Contents damaged (juce::String problem)
{
    PluginSettingsFile::Contents contents;
    contents.state = PluginSettingsFile::Contents::State::damaged;
    contents.problem = std::move (problem);
    return contents;
}

/** On standard error, and in the log when one is installed (without one the toolkit's log is
    standard error again). */
void tell (const juce::String& line)
{
    std::cerr << line << std::endl;
    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog (line);
}

/** Renames without replacing anything: 0, or the errno of the failure. */
int renameWithoutReplacing (const std::string& from, const std::string& to)
{
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // A file system without the flag: the check and the rename are no longer one step.
    struct stat info {};
    if (::lstat (to.c_str(), &info) == 0)
        return EEXIST;
    return ::rename (from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

/** The file's values as its bytes give them (before the owner's check). */
PluginSettingsFile::Contents parseContents (const juce::MemoryBlock& bytes)
{
    PluginSettingsFile::Contents contents;
    contents.state = PluginSettingsFile::Contents::State::sound;

    // UTF-8 unless it starts with a UTF-16 mark: text read in another encoding would change every
    // character of the file that is not ASCII (the toolkit writes these files as UTF-8).
    if (const auto bad = PluginUntrustedText::firstMalformedFileByte (bytes.getData(), bytes.getSize()); bad < bytes.getSize())
        return damaged ("not UTF-8 text (bad byte at offset " + juce::String ((juce::int64) bad) + ")");
    const auto text = PluginUntrustedFile::textOf (bytes);
    if (text.trim().isEmpty())
        return contents;

    const auto xml = PluginUntrustedXml::parseElements (text, settingsBounds());
    if (xml == nullptr)
        return damaged ("not well-formed XML within the reader's bounds");
    if (! xml->hasTagName (fileTag))
        return damaged ("not a settings file");

    // A key given twice would lose one of its values unseen: the file is damaged.
    std::set<juce::String> names;
    for (auto* entry : xml->getChildWithTagNameIterator (valueTag))
    {
        const auto name = entry->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            continue;
        if (! names.insert (name).second)
            return damaged ("the key \"" + name + "\" is given twice");
        if (const auto* child = entry->getFirstChildElement())
        {
            auto value = child->toString (singleLine());
            if (value.getNumBytesAsUTF8() > (size_t) PluginSettingsFile::maxXmlValueBytes)
                return damaged ("the XML value of \"" + name + "\" is larger than "
                                + juce::String (PluginSettingsFile::maxXmlValueBytes / 1024) + " KiB");
            contents.values.set (name, value);
        }
        else
        {
            contents.values.set (name, entry->getStringAttribute (valueAttribute));
        }
    }
    return contents;
}

/** The last parse of each file by path, kept while its bytes stay the same: every instance of the
    plug-in reads the same file of presets and themes when it is created. */
PluginSettingsFile::Contents parseContentsOnce (const juce::File& file, juce::MemoryBlock&& bytes)
{
    struct Parsed
    {
        juce::MemoryBlock bytes;
        PluginSettingsFile::Contents contents;
    };
    static std::mutex mutex;
    static std::map<juce::String, Parsed> parsed;

    const auto path = file.getFullPathName();
    {
        const std::lock_guard lock (mutex);
        if (const auto known = parsed.find (path); known != parsed.end() && known->second.bytes == bytes)
            return known->second.contents;
    }
    auto contents = parseContents (bytes);
    const std::lock_guard lock (mutex);
    parsed[path] = { std::move (bytes), contents };
    return contents;
}
} // namespace

juce::String PluginSettingsFile::checkBase64Block (const juce::String& text)
{
    const int dot = text.indexOfChar ('.');
    if (dot < 0)
        return {};
    if (dot == 0)
        return "its size is not a count of bytes";
    // Six bits per character after the dot.
    const auto capacity = (std::int64_t) (text.length() - dot - 1) * 6 / 8;
    std::int64_t size = 0;
    for (int i = 0; i < dot; ++i)
    {
        const auto c = text[i];
        if (c < '0' || c > '9')
            return "its size is not a count of bytes";
        size = size * 10 + (c - '0');
        if (size > capacity)
            return "it names more bytes than it holds";
    }
    return {};
}

juce::String PluginSettingsFile::checkXmlValue (const juce::String& text)
{
    if (text.isEmpty())
        return {};
    if (text.getNumBytesAsUTF8() > (size_t) maxXmlValueBytes)
        return "it is larger than " + juce::String (maxXmlValueBytes / 1024) + " KiB";
    if (PluginUntrustedXml::parseElements (text, settingsBounds()) == nullptr)
        return "not well-formed XML within the reader's bounds";
    return {};
}

PluginSettingsFile::Contents PluginSettingsFile::read (const juce::File& file, const ValueCheck& check)
{
    using Read = PluginUntrustedFile::Read;
    juce::MemoryBlock bytes;
    switch (PluginUntrustedFile::readRegularFile (file, maxBytes, bytes))
    {
        case Read::ok: break;
        case Read::missing: return {};
        case Read::folder:
        case Read::notRegular: return damaged ("not a regular file");
        case Read::tooLarge: return damaged ("larger than " + juce::String (maxBytes / (1024 * 1024)) + " MiB");
        case Read::unreadable: return damaged ("it cannot be read");
    }

    auto contents = parseContentsOnce (file, std::move (bytes));
    if (contents.state != Contents::State::sound)
        return contents;

    if (check)
        if (auto problem = check (contents.values); problem.isNotEmpty())
            return damaged (problem);
    return contents;
}

juce::File PluginSettingsFile::setAside (const juce::File& file, const juce::String& problem)
{
    const auto path = file.getFullPathName();
    const auto source = systemPath (path);
    int failure = 0;
    for (int attempt = 1; attempt <= 1000; ++attempt)
    {
        const auto target = file.getSiblingFile (file.getFileName() + ".damaged" + (attempt > 1 ? "-" + juce::String (attempt) : juce::String()));
        failure = renameWithoutReplacing (source, systemPath (target.getFullPathName()));
        if (failure == 0)
        {
            tell ("Settings file " + shownText (path) + " is damaged (" + problem + "); it was moved to " + shownPath (target)
                  + " and the defaults are used.");
            return target;
        }
        if (failure != EEXIST)
            break;
    }
    if (failure == ENOENT)
        return {}; // another instance moved it first
    tell ("Settings file " + shownText (path) + " is damaged (" + problem + ") and could not be moved aside: "
          + juce::String (std::strerror (failure)) + ". The defaults are used, and it is not written over.");
    return {};
}

PluginSettingsFile::PluginSettingsFile (const juce::File& fileToUse, const juce::PropertiesFile::Options& optionsToUse, ValueCheck check)
    : juce::PropertySet (optionsToUse.ignoreCaseOfKeyNames), file (fileToUse), options (optionsToUse)
{
    auto contents = read (file, check);
    if (contents.state == Contents::State::damaged)
    {
        loadedOk = false;
        if (options.doNotSave)
        {
            tell ("Settings file " + shownPath (file) + " is damaged (" + contents.problem + "); it is not read.");
            return;
        }
        const auto movedTo = setAside (file, contents.problem);
        writable = movedTo != juce::File() || ! file.exists();
        return;
    }
    getAllProperties().addArray (contents.values);
}

PluginSettingsFile::~PluginSettingsFile()
{
    saveIfNeeded();
}

bool PluginSettingsFile::save()
{
    const juce::ScopedLock held (getLock());
    stopTimer();

    PluginUntrustedFile::MadeFolders made;
    if (options.doNotSave || ! writable || file == juce::File() || ! PluginUntrustedFile::isReplaceableAsFile (file)
        || ! PluginUntrustedFile::makeFolders (file.getParentDirectory(), made))
        return false;

    juce::XmlElement document (fileTag);
    const auto& values = getAllProperties();
    for (int i = 0; i < values.size(); ++i)
    {
        auto* entry = document.createNewChildElement (valueTag);
        const auto& value = values.getAllValues()[i];
        entry->setAttribute (nameAttribute, values.getAllKeys()[i]);

        // An XML value (one that reads back as the same text) is kept as an element, as the
        // toolkit stores it.
        std::unique_ptr<juce::XmlElement> element;
        if (value.startsWithChar ('<') && value.getNumBytesAsUTF8() <= (size_t) maxXmlValueBytes)
            element = PluginUntrustedXml::parseElements (value, settingsBounds());
        if (element != nullptr && element->toString (singleLine()) == value)
            entry->addChildElement (element.release());
        else
            entry->setAttribute (valueAttribute, value);
    }

    if (! PluginUntrustedFile::replaceWithStream (file, [&document] (juce::OutputStream& out) { document.writeTo (out, {}); }))
        return false;
    made.keep();
    needsWriting = false;
    return true;
}

bool PluginSettingsFile::saveIfNeeded()
{
    const juce::ScopedLock held (getLock());
    return ! needsWriting || save();
}

bool PluginSettingsFile::needsToBeSaved() const
{
    const juce::ScopedLock held (getLock());
    return needsWriting;
}

void PluginSettingsFile::setNeedsToBeSaved (bool needsToBeSaved)
{
    const juce::ScopedLock held (getLock());
    needsWriting = needsToBeSaved;
}

void PluginSettingsFile::propertyChanged()
{
    needsWriting = true;
    // Counted from the first unsaved change: changes that keep coming are written once per
    // delay, not put off for as long as they come.
    if (options.millisecondsBeforeSaving > 0 && ! isTimerRunning())
        startTimer (options.millisecondsBeforeSaving);
    else if (options.millisecondsBeforeSaving == 0)
        saveIfNeeded();
}

void PluginSettingsFile::timerCallback()
{
    saveIfNeeded();
}
