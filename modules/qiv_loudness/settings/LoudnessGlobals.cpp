/*
 * Holds the program-wide settings: the user's options, the preset, theme and channel-arrangement
 * documents merged from the settings file and the built-in texts, and the range presets of each
 * kind. loadGlobals reads the options, merges the documents and picks up the range presets, then
 * calls listsChanged. saveGlobals and saveGlobalsAsLoaded write everything back; the latter reuses
 * text already written for the same stored and built-in texts. mergeSettingValue joins two
 * writers' versions of an entry list by entry identity. Range presets are applied to, and matched
 * against, the parameter store and the histogram access. Built-in texts, parses and written texts
 * are cached per process behind mutexes.
 */
#include <qiv_loudness/settings/LoudnessGlobals.h>

#include <qiv_loudness/params/LoudnessParams.h>
#include <qiv_loudness/settings/LoudnessBuiltinDocuments.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/util/PluginJsonKeys.h>
#include <common/util/PluginUntrustedJson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
// This array is indexed by range preset kind. Two kinds share the "spl" key and so read, and
// store, one document.
constexpr const char* rangePresetKeys[RANGE_PRESET_KIND_COUNT] = { "source", "target", "visual", "spl", "spl" };
// These are the documents whose content is a list of named entries. Only these are merged entry by
// entry in mergeSettingValue and checked entry by entry in shapeProblem.
constexpr const char* entryListKeys[] = { "presets", "themes", "channelArrangementPresets" };
/** The user's documents, which saving writes back. */
constexpr const char* userDocumentKeys[] = { "defaultPreset", "presets", "themes", "paramsMigration", "channelArrangementPresets",
                                             "channelArrangementDefaults" };

/** A settings value as JSON: void when it is not JSON or nests deeper than our documents. */
juce::var parseSetting (const juce::String& text)
{
    juce::var parsed;
    PluginUntrustedJson::parse (text, parsed);
    return parsed;
}

/** A built-in document's text, made a string once per process (copies share it). */
juce::String builtInText (const char* name)
{
    // The map gains one entry per distinct name and never shrinks. The lock makes the first
    // conversion of each name happen once, even when instances start on several threads.
    static std::mutex mutex;
    static std::map<std::string, juce::String> texts;
    const std::lock_guard lock (mutex);
    // try_emplace tells whether the name is new, so the UTF-8 conversion runs only on first use.
    // An unknown name stores an empty string.
    auto [entry, made] = texts.try_emplace (name);
    if (made)
    {
        const auto text = LoudnessBuiltinDocuments::get (name);
        entry->second = juce::String::fromUTF8 (text.data(), (int) text.size());
    }
    return entry->second;
}

/** The built-in presets' "factoryDefaultPreset"; empty when they do not parse. */
juce::String factoryDefaultPresetName()
{
    // The initializer of a function-local static runs once, so the presets are parsed at most once
    // per process. A result that is not an object gives an empty name.
    static const juce::String name = [] {
        const auto presets = juce::JSON::parse (builtInText ("presets"));
        return presets.isObject() ? presets.getProperty ("factoryDefaultPreset", {}).toString() : juce::String();
    }();
    return name;
}

/** Equal texts, compared as bytes (copies of one string share their storage: no pass then). */
bool sameText (const juce::String& a, const juce::String& b) noexcept
{
    // Pointer equality is a shortcut for copies that share storage; otherwise the UTF-8 bytes are
    // compared up to the first zero.
    return a.getCharPointer() == b.getCharPointer() || std::strcmp (a.toRawUTF8(), b.toRawUTF8()) == 0;
}

/** A JSON document parsed once per process for each text: the copy every caller gets, which
    nobody may change. */
juce::var parsedOnce (const juce::String& text)
{
    struct Parsed
    {
        juce::String text;
        juce::var document;
    };
    static std::mutex mutex;
    static std::vector<Parsed> parsed;
    {
        const std::lock_guard lock (mutex);
        // The lookup holds the lock, but the parse below runs outside it, so a parse on one thread
        // does not hold up lookups on others.
        for (const auto& known : parsed)
            if (sameText (known.text, text))
                return known.document;
    }
    auto document = parseSetting (text);
    const std::lock_guard lock (mutex);
    // At most 32 texts are kept, and the oldest is dropped first. A text used again after 32
    // others is parsed anew.
    if (parsed.size() >= 32)
        parsed.erase (parsed.begin());
    parsed.push_back ({ text, document });
    return document;
}

/** A JSON document of the stored or built-in texts, copied deeply from the one parse of its
    text: each copy is its owner's to change. */
juce::var parseDocument (const juce::String& text)
{
    // clone copies objects and arrays deeply, so edits on the result never reach the cache that
    // other callers share.
    return parsedOnce (text).clone();
}

/** What saveDocument writes for a document. */
juce::String documentText (const juce::var& document)
{
    // A void document becomes the empty string. Anything else becomes multi-line JSON with numbers
    // written to at most 15 decimal places.
    return document.isVoid() ? juce::String() : juce::JSON::toString (document, false, 15);
}

/** documentText of what loadDocument made of a stored and a built-in text, written once per
    process for each pair (every document made from the same texts is the same); `loaded` is
    such a document, unchanged since. */
juce::String loadedDocumentText (const char* key, const juce::String& stored, const juce::String& builtIn, const juce::var& loaded)
{
    struct Written
    {
        const char* key;
        juce::String stored, builtIn, text;
    };
    static std::mutex mutex;
    static std::vector<Written> written;
    {
        const std::lock_guard lock (mutex);
        // A hit needs the same key, compared as text, and byte-equal stored and built-in texts.
        // Then `loaded` is not serialised again.
        for (const auto& known : written)
            if (std::strcmp (known.key, key) == 0 && sameText (known.stored, stored) && sameText (known.builtIn, builtIn))
                return known.text;
    }
    auto text = documentText (loaded);
    const std::lock_guard lock (mutex);
    // As in parsedOnce, at most 32 results are kept and the oldest is dropped first.
    if (written.size() >= 32)
        written.erase (written.begin());
    written.push_back ({ key, stored, builtIn, text });
    return text;
}

juce::String musicFolder()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    // A default-constructed File means the music folder was not found, and the export directory
    // then defaults to an empty string.
    return folder == juce::File() ? juce::String() : folder.getFullPathName();
}

bool nearlyEqual (double a, double b)
{
    // The tolerance is absolute, 0.01 in the values' own unit. For example, -23.004 matches -23.0,
    // but -23.02 does not.
    return a == b || std::abs (a - b) < 0.01;
}

/** Types measured over all channels at once, for which one histogram serves every channel. */
bool isChannelLinkedType (int type)
{
    // Types 0 to 4, integrated and current are per channel; every other type is linked and handled
    // as a single channel.
    return ! ((type >= 0 && type <= 4) || type == LOUDNESS_TYPE_INTEGRATED || type == LOUDNESS_TYPE_CURRENT);
}

float numberOf (const juce::var& entry, const char* name, float fallback)
{
    // The fallback is used only for an absent key. A present value converts by var's rules, which
    // is why the SPL callers still check finiteness.
    return (float) entry.getProperty (name, fallback);
}

bool flagOf (const juce::var& entry, const char* name)
{
    return (bool) entry.getProperty (name, false);
}

/** The entries of a stored list document in either the current or the older bare-array form. */
juce::Array<juce::var> entriesOf (const juce::var& document, const juce::String& key)
{
    // The older form is a bare array; the current form is an object holding the list under `key`.
    // Anything else gives no entries.
    const auto* list = document.isArray() ? document.getArray() : document.getProperty (key, {}).getArray();
    return list != nullptr ? *list : juce::Array<juce::var>();
}

/** The name an entry gives: the text of a plain value, none for an object or a list. */
juce::String nameGivenBy (const juce::var& entry)
{
    const auto name = entry.getProperty ("name", {});
    // A name held as an object, or as a list (var counts a list as an object), gives an empty
    // name, so the entry counts as unnamed.
    return name.isObject() ? juce::String() : name.toString();
}

/** The names the entries of a list give, in order (empty ones left out). */
juce::StringArray namesIn (const juce::Array<juce::var>& entries)
{
    juce::StringArray names;
    for (const auto& entry : entries)
        if (const auto name = nameGivenBy (entry); name.isNotEmpty())
            names.add (name);
    return names;
}

/** The entries of a stored list as a read gives them: the built-in entries, then the user's (those
    marked "user"), each under a name of its own: one named like a built-in entry or an earlier one
    of the user's, or without a name, takes the next free name (the boxes and the browser find an
    entry by its name). A renamed entry is a copy; the others are the stored ones. */
juce::Array<juce::var> entriesAsRead (const juce::Array<juce::var>& stored, const juce::Array<juce::var>& builtIn)
{
    // Stored entries not marked "user" are dropped, because the built-in entries always come from
    // the program's own text.
    juce::Array<juce::var> userEntries;
    for (const auto& entry : stored)
        if (entry.isObject() && (bool) entry.getProperty ("user", false))
            userEntries.add (entry);
    // Built-in names are refused, so a user entry may never keep one. The user's own names are
    // only taken, so a generated name avoids them all.
    LoudnessGlobals::EntryNames names (namesIn (builtIn), namesIn (userEntries));

    juce::Array<juce::var> read (builtIn);
    for (const auto& entry : userEntries)
    {
        const auto name = nameGivenBy (entry);
        const auto own = names.nameFor (name);
        // Refusing each name once it is used gives a second entry of the same name a new one. For
        // example, two user "Warm" entries become "Warm" and "Warm (user)", and a user "Loud"
        // beside a built-in "Loud" becomes "Loud (user)".
        names.refuse (own);
        if (own == name)
        {
            read.add (entry);
            continue;
        }
        // The stored entry stays as it is; only the copy carries the new name.
        auto renamed = entry.clone();
        renamed.getDynamicObject()->setProperty ("name", own);
        read.add (renamed);
    }
    return read;
}

/** An object of keys (the toolkit's isObject() holds for a list too). */
bool isKeyedObject (const juce::var& value)
{
    // Checking for a DynamicObject rules out arrays and plain values, which isObject would let
    // through.
    return value.getDynamicObject() != nullptr;
}

/** What is wrong with the shape of a stored user document, after "the value of <key>": one
    whose content loadDocument could not keep would lose the user's entries to the built-in
    ones. Empty when nothing is. */
juce::String shapeProblem (const juce::String& key, const juce::var& stored)
{
    // defaultPreset must itself be an object. channelArrangementDefaults must be an object whose
    // content under its key is an object or absent. A list document must be a list, bare or under
    // its key, whose every entry is an object. Any other key passes.
    if (key == "defaultPreset")
        return isKeyedObject (stored) ? juce::String() : "is not a preset object";
    if (key == "channelArrangementDefaults")
    {
        const auto content = stored.getProperty (key, {});
        return isKeyedObject (stored) && (isKeyedObject (content) || content.isVoid()) ? juce::String() : "holds no object of defaults";
    }
    for (const auto* listKey : entryListKeys)
    {
        if (key != listKey)
            continue;
        const auto* list = stored.isArray() ? stored.getArray() : stored.getProperty (key, {}).getArray();
        if (list == nullptr)
            return "holds no list of entries";
        for (const auto& entry : *list)
            if (! isKeyedObject (entry))
                return "holds an entry that is not an object";
    }
    return {};
}

/** The user-scope keys of the settings file in file order, each with its field and its default
    when the key is absent (these differ from the record's values at process start: a process
    starts with loadPresetRanges off, a settings file without the key loads it on).
    resetDefault is the default of "resetOnPresetLoad", which depends on the file. */
template <typename Record, typename Function>
void forEachUserSetting (Record& user, bool resetDefault, Function&& f)
{
    const juce::String none;
    // The field's type picks the readSetting overload, so each default must have exactly the
    // field's type, for example std::int32_t (8) rather than a plain 8.
    f ("renderBPP", user.renderBPP, std::int32_t (8));
    f ("velocitySensitiveKnobs", user.velocitySensitiveKnobs, false);
    f ("resetOnPresetLoad", user.resetOnPresetLoad, resetDefault);
    f ("loadPresetVisuals", user.loadPresetVisuals, true);
    f ("loadPresetRanges", user.loadPresetRanges, true);
    f ("scaleFactorAxis", user.scaleFactorAxis, juce::String ("100%"));
    f ("meterFilename", user.meterFilename, none);
    f ("panelFilename", user.panelFilename, none);
    f ("sliderFilename", user.sliderFilename, none);
    f ("backgroundFilename", user.backgroundFilename, none);
    f ("meterExternal", user.meterExternal, false);
    f ("panelExternal", user.panelExternal, false);
    f ("sliderExternal", user.sliderExternal, false);
    f ("backgroundExternal", user.backgroundExternal, false);
}

// A key missing from the settings gives defaultValue; a present value converts by PropertySet's
// rules for that type.
std::int32_t readSetting (juce::PropertySet& settings, const char* key, std::int32_t defaultValue) { return settings.getIntValue (key, defaultValue); }
bool readSetting (juce::PropertySet& settings, const char* key, bool defaultValue) { return settings.getBoolValue (key, defaultValue); }
juce::String readSetting (juce::PropertySet& settings, const char* key, const juce::String& defaultValue) { return settings.getValue (key, defaultValue); }

/** The name without an ending " (user)" or " (user <n>)" that LoudnessGlobals::userEntryName gives. */
juce::String withoutUserEnding (const juce::String& name)
{
    // As a worked example, "A (user 3)" gives "A", and "A (user)" gives "A". "A (user x)" is left
    // unchanged. "(user)" on its own finds the ending at position 0 and is also left unchanged.
    const int open = name.lastIndexOf (" (user");
    if (open <= 0 || ! name.endsWithChar (')'))
        return name;
    // The offset of 6 skips the six characters of " (user", and the length minus one drops the
    // closing bracket.
    const auto number = name.substring (open + 6, name.length() - 1); // "" or " <n>"
    const bool numbered = number.length() > 1 && number[0] == ' ' && number.substring (1).containsOnly ("0123456789");
    return number.isEmpty() || numbered ? name.substring (0, open) : name;
}

juce::String entryIdentity (const juce::var& entry)
{
    // Named entries are identified by name, and unnamed ones by their one-line JSON, so two
    // unnamed entries with equal content share one identity.
    const auto name = entry.getProperty ("name", {}).toString();
    return name.isNotEmpty() ? "name:" + name : "json:" + juce::JSON::toString (entry, true);
}

/** Whether the entries `now` and `then` both hold, by identity, come in another order in `now`. */
bool isReordered (const juce::Array<juce::var>& now, const juce::Array<juce::var>& then)
{
    const auto identities = [] (const juce::Array<juce::var>& list) {
        std::vector<juce::String> ids;
        for (const auto& entry : list)
            ids.push_back (entryIdentity (entry));
        return ids;
    };
    const auto nowIds = identities (now), thenIds = identities (then);
    const auto heldBy = [] (const std::vector<juce::String>& ids, const std::vector<juce::String>& other) {
        const std::unordered_set<juce::String> held (other.begin(), other.end());
        std::vector<juce::String> kept;
        for (const auto& id : ids)
            if (held.count (id) != 0)
                kept.push_back (id);
        return kept;
    };
    // Only the identities both lists hold are compared, each list in its own order. For example,
    // now [A, X, B] and then [B, A] give [A, B] against [B, A], so the lists count as reordered.
    // An entry that was only added or removed never counts.
    return heldBy (nowIds, thenIds) != heldBy (thenIds, nowIds);
}
} // namespace

LoudnessGlobals::LoudnessGlobals (LoudnessParams& paramsToUse, Loudness* engine)
    : LoudnessInterfaceObserver ("LoudnessGlobals"), params (paramsToUse)
{
    // The built-in and range-preset texts are set before any settings are read; the documents stay
    // void until loadGlobals.
    parseBuiltInDocuments();
    for (int kind = 0; kind < RANGE_PRESET_KIND_COUNT; ++kind)
        rangePresets[(size_t) kind].builtInText = builtInText (rangePresetKeys[kind]);
    setSlot (0, engine);
}

LoudnessGlobals::~LoudnessGlobals()
{
    flushPendingSave(); // while the document merge is still reachable
}

void LoudnessGlobals::parseBuiltInDocuments()
{
    // This resets every document and the legacy id lists, so afterwards only the texts and the
    // default preset name are set.
    documents = {};
    documents.presetsText = builtInText ("presets");
    documents.themesText = builtInText ("themes");
    documents.shadersText = builtInText ("shaders");
    documents.paramsMigrationText = builtInText ("paramsMigration");
    documents.channelArrangementPresetsText = builtInText ("channelArrangementPresets");
    documents.channelArrangementDefaultsText = builtInText ("channelArrangementDefaults");
    documents.factoryDefaultPreset = factoryDefaultPresetName();
}

//==============================================================================
void LoudnessGlobals::loadGlobals (juce::PropertySet& settings)
{
    // The options are read first, then the documents, whose merge also fills the legacy id lists.
    loadUserSettings (settings);
    mergeUserDocuments (settings);

    for (int kind = 0; kind < RANGE_PRESET_KIND_COUNT; ++kind)
    {
        auto& range = rangePresets[(size_t) kind];
        // A stored range-preset text replaces the built-in one whole, with no merge. The document
        // is the shared parse, not a clone, so it must only be read.
        range.document = parsedOnce (settings.getValue (rangePresetKeys[kind], range.builtInText));
    }

    // When the music folder cannot be found, the default export directory is empty.
    exportDirectory = settings.getValue ("exportDirectory", musicFolder());
    exportPattern = settings.getValue ("exportPattern", "%filename%-optimized");
    // listsChanged runs only after every document and range preset is in place.
    listsChanged();
}

void LoudnessGlobals::saveGlobals (juce::PropertySet& settings)
{
    settings.setValue ("exportDirectory", exportDirectory);
    settings.setValue ("exportPattern", exportPattern);
    saveUserSettings (settings);
    saveUserDocuments (settings);
}

void LoudnessGlobals::saveGlobalsAsLoaded (juce::PropertySet& settings)
{
    settings.setValue ("exportDirectory", exportDirectory);
    settings.setValue ("exportPattern", exportPattern);
    saveUserSettings (settings);
    const auto& d = documents;
    // Both arrays follow the order of userDocumentKeys, which mergeUserDocuments also used to fill
    // storedDocumentTexts. defaultPreset has no built-in text, so an empty one stands in its slot.
    const juce::var* loaded[] = { &d.defaultPreset, &d.presets, &d.themes, &d.paramsMigration, &d.channelArrangementPresets,
                                  &d.channelArrangementDefaults };
    const juce::String* builtIn[] = { nullptr, &d.presetsText, &d.themesText, &d.paramsMigrationText,
                                      &d.channelArrangementPresetsText, &d.channelArrangementDefaultsText };
    for (std::size_t i = 0; i < std::size (userDocumentKeys); ++i)
        settings.setValue (userDocumentKeys[i], loadedDocumentText (userDocumentKeys[i], storedDocumentTexts[i],
                                                                    builtIn[i] != nullptr ? *builtIn[i] : juce::String(), *loaded[i]));
}

void LoudnessGlobals::loadUserSettings (juce::PropertySet& settings)
{
    // A new installation starts with reset-on-load on; a file that predates the key keeps it off.
    const auto* file = dynamic_cast<PluginSettingsFile*> (&settings);
    // Only a PluginSettingsFile has a file to check; any other PropertySet counts as having none.
    const bool fileExists = file != nullptr && file->getFile().existsAsFile();
    // As a worked example, a settings file that exists on disk gives off. No file, with neither
    // preset-loading key present, gives on.
    const bool resetDefault = ! fileExists
                           && ! settings.containsKey ("loadPresetVisuals")
                           && ! settings.containsKey ("loadPresetRanges");

    auto user = LoudnessUserSettings::access();
    // Every field is overwritten: a present key gives its stored value, and an absent key gives
    // the default listed in forEachUserSetting.
    forEachUserSetting (*user, resetDefault, [&] (const char* key, auto& field, const auto& defaultOnLoad) { field = readSetting (settings, key, defaultOnLoad); });
}

void LoudnessGlobals::saveUserSettings (juce::PropertySet& settings)
{
    // A consistent copy; the writes below notify the settings file and must not run under the lock.
    const LoudnessUserSettings user = *LoudnessUserSettings::access();
    // When writing, resetDefault and the listed defaults are unused; each field is stored through
    // juce::var.
    forEachUserSetting (user, false, [&] (const char* key, const auto& field, const auto&) { settings.setValue (key, juce::var (field)); });
}

//==============================================================================
void LoudnessGlobals::mergeUserDocuments (juce::PropertySet& settings)
{
    // The raw stored texts are kept so that saveGlobalsAsLoaded can look up its cached output
    // under them.
    for (std::size_t i = 0; i < std::size (userDocumentKeys); ++i)
        storedDocumentTexts[i] = settings.getValue (userDocumentKeys[i], {});
    // With no built-in text, the stored preset is used as it is: void when it is absent or not
    // JSON.
    documents.defaultPreset = loadDocument (settings, "defaultPreset", {}, false);
    documents.presets = loadDocument (settings, "presets", documents.presetsText, false);
    documents.themes = loadDocument (settings, "themes", documents.themesText, false);
    documents.paramsMigration = loadDocument (settings, "paramsMigration", documents.paramsMigrationText, false);
    documents.channelArrangementPresets = loadDocument (settings, "channelArrangementPresets",
                                                        documents.channelArrangementPresetsText, false);
    // Only channelArrangementDefaults keeps a stored object of its own in place of the built-in
    // one.
    documents.channelArrangementDefaults = loadDocument (settings, "channelArrangementDefaults",
                                                         documents.channelArrangementDefaultsText, true);

    // The ids are read from the merged paramsMigration document; an absent list leaves its ids
    // empty.
    const auto migration = documents.paramsMigration.getProperty ("paramsMigration", {});
    readLegacyIdOrder (migration, "parametersInt", documents.legacyIntIds);
    readLegacyIdOrder (migration, "parametersFloat", documents.legacyFloatIds);
    readLegacyIdOrder (migration, "parametersBool", documents.legacyBoolIds);
}

juce::var LoudnessGlobals::loadDocument (juce::PropertySet& settings, const juce::String& key,
                                         const juce::String& builtIn, bool keepUserObject)
{
    auto user = parseDocument (settings.getValue (key, {}));
    // With no built-in text there is nothing to merge, so the user's document is returned as
    // stored.
    if (builtIn.isEmpty())
        return user;

    const auto factory = parseDocument (builtIn);
    // A built-in text that does not parse yields the user's document unmerged.
    if (factory.isVoid())
        return user;
    // With no stored value, the built-in document itself is returned; it is already a clone of the
    // cache.
    if (user.isVoid())
        return factory;

    const auto factoryContent = factory.getProperty (key, {});
    if (factory.isObject())
    {
        // Older versions stored the content without the enclosing object.
        const bool bareArray = factoryContent.isArray() && user.isArray();
        const bool bareObject = factoryContent.isObject() && user.isObject() && user.getProperty (key, {}).isVoid();
        if (bareArray || bareObject)
        {
            auto wrapped = juce::var (new juce::DynamicObject());
            wrapped.getDynamicObject()->setProperty (key, user);
            user = wrapped;
        }
    }

    // A stored value whose shape differs from the built-in one is dropped, and the built-in
    // document wins.
    if (! factory.isObject() || ! user.isObject())
        return factory;

    const auto userContent = user.getProperty (key, {});
    if (factoryContent.isArray() && userContent.isArray())
    {
        // The list becomes the built-in entries followed by the user-marked stored entries,
        // renamed apart. The user's other top-level keys stay in the document.
        user.getDynamicObject()->setProperty (key, entriesAsRead (*userContent.getArray(), *factoryContent.getArray()));
        return user;
    }

    // The user's object is kept whole only when keepUserObject is set; the built-in content is
    // then not consulted at all.
    if (keepUserObject && factoryContent.isObject() && userContent.isObject())
        return user;
    return factory;
}

bool LoudnessGlobals::isNoName (const juce::String& name)
{
    // An empty text counts as no name, and so does one made only of the whitespace characters
    // listed below.
    for (auto c = name.getCharPointer(); ! c.isEmpty(); ++c)
    {
        const auto character = *c;
        const bool space = (character >= 0x09 && character <= 0x0d) || character == 0x20 || character == 0x85 || character == 0xa0
                        || character == 0x1680 || (character >= 0x2000 && character <= 0x200a) || character == 0x2028 || character == 0x2029
                        || character == 0x202f || character == 0x205f || character == 0x3000;
        if (! space)
            return false;
    }
    return true;
}

juce::String LoudnessGlobals::userEntryName (const juce::String& name, const juce::StringArray& refused, const juce::StringArray& taken)
{
    // A fresh EntryNames is made on each call, so its numbering starts again at 1 every time.
    return EntryNames (refused, taken).nameFor (name);
}

LoudnessGlobals::EntryNames::EntryNames (const juce::StringArray& refusedNames, const juce::StringArray& takenNames)
    : refused (refusedNames.begin(), refusedNames.end()), taken (takenNames.begin(), takenNames.end())
{
}

juce::String LoudnessGlobals::EntryNames::nameFor (const juce::String& name)
{
    // A no-name is never kept, even when it is not refused; it always becomes a numbered
    // "Untitled" name.
    const bool noName = isNoName (name);
    if (! noName && refused.count (name) == 0)
        return name;
    // "A (user 2)" taken goes on as "A (user 3)", not as "A (user 2) (user)".
    const auto base = noName ? juce::String ("Untitled") : withoutUserEnding (name);
    // lastTried keeps, per base, the number it last returned, and the next call on the same base
    // resumes there. That number is skipped only once the caller has refused the name, as
    // entriesAsRead and mergeEntryLists do, so the search does not restart at 1.
    for (auto& n = lastTried.try_emplace (base, 1).first->second;; ++n)
    {
        // A number of 1 gives " (user)", and 2 or more gives " (user n)".
        const auto candidate = base + (n == 1 ? juce::String (" (user)") : " (user " + juce::String (n) + ")");
        if (refused.count (candidate) == 0 && taken.count (candidate) == 0)
            return candidate;
    }
}

juce::StringArray LoudnessGlobals::getBuiltInNames (const juce::String& key) const
{
    // Any key other than presets and themes reads the channel arrangement presets text.
    const auto& text = key == "presets" ? documents.presetsText
                     : key == "themes"  ? documents.themesText
                                        : documents.channelArrangementPresetsText;
    // The shared parse is only read here, so no clone is needed.
    if (const auto* list = parsedOnce (text).getProperty (key, {}).getArray())
        return namesIn (*list);
    return {};
}

void LoudnessGlobals::readLegacyIdOrder (const juce::var& migration, const juce::String& key,
                                         std::vector<juce::String>& list)
{
    list.clear();
    // Each id is converted with toString, so a number in the list becomes its text.
    if (const auto* ids = migration.getProperty (key, {}).getArray())
        for (const auto& id : *ids)
            list.push_back (id.toString());
}

void LoudnessGlobals::saveUserDocuments (juce::PropertySet& settings)
{
    saveDocument (settings, "defaultPreset", documents.defaultPreset);
    saveDocument (settings, "presets", documents.presets);
    saveDocument (settings, "themes", documents.themes);
    saveDocument (settings, "paramsMigration", documents.paramsMigration);
    saveDocument (settings, "channelArrangementPresets", documents.channelArrangementPresets);
    saveDocument (settings, "channelArrangementDefaults", documents.channelArrangementDefaults);
}

void LoudnessGlobals::saveDocument (juce::PropertySet& settings, const juce::String& key, const juce::var& document)
{
    // A void document writes an empty string, which loadDocument reads back as void.
    settings.setValue (key, documentText (document));
}

void LoudnessGlobals::setDocumentProperty (juce::var& document, const juce::String& name, const juce::var& value)
{
    // A document that is void or a plain value is replaced by a new object, and its old value is
    // dropped.
    if (! document.isObject())
        document = juce::var (new juce::DynamicObject());
    document.getDynamicObject()->setProperty (name, value);
}

void LoudnessGlobals::setPresetList (const juce::var& list)
{
    setDocumentProperty (documents.presets, "presets", list);
    // The list setters only call listsChanged; they do not save.
    listsChanged();
}

void LoudnessGlobals::setThemeList (const juce::var& list)
{
    setDocumentProperty (documents.themes, "themes", list);
    listsChanged();
}

void LoudnessGlobals::setDefaultPreset (const juce::var& preset)
{
    // The preset is cloned, so later edits by the caller do not change the stored preset, which is
    // saved at once.
    documents.defaultPreset = preset.clone();
    saveGlobalSettings();
}

void LoudnessGlobals::clearDefaultPreset()
{
    documents.defaultPreset = juce::var();
    saveGlobalSettings();
}

//==============================================================================
std::optional<juce::String> LoudnessGlobals::mergeSettingValue (const juce::String& key,
                                                                const std::optional<juce::String>& base,
                                                                const std::optional<juce::String>& start,
                                                                const std::optional<juce::String>& ours,
                                                                const std::optional<juce::String>& theirs)
{
    // Only list documents present on both sides are merged. Any other key, or a missing side,
    // returns ours as it is, including nullopt.
    for (const auto* listKey : entryListKeys)
        if (key == listKey && ours.has_value() && theirs.has_value())
        {
            // Renames collect per key across merges until takeRenamedEntries hands them out.
            std::vector<Renamed> renamed;
            auto merged = mergeEntryLists (key, base.value_or (juce::String()), start.value_or (juce::String()), *ours, *theirs, &renamed);
            auto& all = renamedEntries[key];
            all.insert (all.end(), renamed.begin(), renamed.end());
            return merged;
        }
    return ours;
}

std::vector<LoudnessGlobals::Renamed> LoudnessGlobals::takeRenamedEntries (const juce::String& key)
{
    const auto found = renamedEntries.find (key);
    if (found == renamedEntries.end())
        return {};
    // The renames are moved out and the key erased, so each rename is reported once.
    auto renamed = std::move (found->second);
    renamedEntries.erase (found);
    return renamed;
}

juce::String LoudnessGlobals::mergeEntryLists (const juce::String& key, const juce::String& base, const juce::String& start,
                                               const juce::String& ours, const juce::String& theirs, std::vector<Renamed>* renamed)
{
    // ours is the base of the result: its other top-level keys survive. A text that holds no list
    // comes back unchanged.
    auto document = parseSetting (ours);
    const bool bareArray = document.isArray();
    if (! bareArray && ! document.getProperty (key, {}).isArray())
        return ours;

    using EntryTexts = std::map<juce::String, juce::String>;
    const auto textsOf = [] (const juce::Array<juce::var>& list) {
        EntryTexts texts;
        for (const auto& entry : list)
            texts.emplace (entryIdentity (entry), juce::JSON::toString (entry, true));
        return texts;
    };
    // Every list is judged as a read gives it: the read puts the built-in entries first and names
    // each of the user's entries its own, whatever order and names the text holds.
    const auto builtIn = parsedOnce (builtInText (key.toRawUTF8())).getProperty (key, {});
    const auto asRead = [&builtIn] (const juce::Array<juce::var>& list) {
        return builtIn.isArray() ? entriesAsRead (list, *builtIn.getArray()) : list;
    };
    const auto baseList = asRead (entriesOf (parseSetting (base), key));
    const auto startList = asRead (entriesOf (parseSetting (start), key));
    const auto baseEntries = textsOf (baseList);
    const auto startEntries = textsOf (startList);

    std::map<juce::String, juce::var> theirEntries;
    const auto theirList = asRead (entriesOf (parseSetting (theirs), key));
    for (const auto& entry : theirList)
        theirEntries.emplace (entryIdentity (entry), entry);

    // Our entries are kept as stored; only the order test below uses them in their read form.
    const auto ourList = entriesOf (document, key);
    auto allNames = namesIn (ourList);
    allNames.addArray (namesIn (theirList));
    // Every name in both lists is refused, so a renamed entry avoids every name either writer
    // uses.
    EntryNames names (allNames, {});

    // Our entries that stay, in our order; `shared` when the other list holds it under its name.
    struct Kept
    {
        juce::String id;
        juce::var entry;
        bool shared;
    };
    std::vector<Kept> ourKept;
    std::unordered_set<juce::String> ourIds;
    for (const auto& entry : ourList)
    {
        const auto id = entryIdentity (entry);
        const auto text = juce::JSON::toString (entry, true);
        const auto started = startEntries.find (id);
        const auto before = baseEntries.find (id);
        // unchangedHere means our entry's text equals its text at start or at base, so this writer
        // did not edit it.
        const bool unchangedHere = (started != startEntries.end() && started->second == text)
                                || (before != baseEntries.end() && before->second == text);
        const auto other = theirEntries.find (id);

        // Both writers added an entry of this name since the last read, each its own: theirs,
        // written first, keeps the name, ours takes the next free one of both lists.
        const auto name = nameGivenBy (entry);
        // For example, if both writers add "Bright" with different settings, theirs stays
        // "Bright", ours becomes "Bright (user)", and the pair is reported.
        if (started == startEntries.end() && before == baseEntries.end() && other != theirEntries.end() && name.isNotEmpty()
            && juce::JSON::toString (other->second, true) != text)
        {
            const auto own = names.nameFor (name);
            names.refuse (own);
            // The entry object is shared with `document`, so this rename also shows there.
            entry.getDynamicObject()->setProperty ("name", own);
            if (renamed != nullptr)
                renamed->push_back ({ name, own });
            ourKept.push_back ({ entryIdentity (entry), entry, false });
            continue;
        }

        ourIds.insert (id);
        // The entry is left out only when all three conditions hold, so an entry we edited
        // survives their removal.
        if (unchangedHere && other == theirEntries.end() && before != baseEntries.end())
            continue; // removed by the other writer
        // When we left the entry unchanged and they hold it, their version wins, carrying their
        // edits; otherwise ours is kept. The flag marks it for placing by their order.
        ourKept.push_back ({ id, unchangedHere && other != theirEntries.end() ? other->second : entry, other != theirEntries.end() });
    }

    // The other writer's entries that stay: ours, or added there (not removed here, and not an
    // old entry this instance did not take over and the other writer did not touch).
    const auto addedThere = [&] (const juce::String& id, const juce::var& entry) {
        // An entry that is already ours, or that was present when this instance read, is not added
        // again, so an entry we dropped since start stays dropped.
        if (ourIds.count (id) != 0 || startEntries.count (id) != 0)
            return false;
        const auto before = baseEntries.find (id);
        // Their entry is added only when base lacks it or holds a different text, that is, when
        // they added or edited it. An old entry they left alone is not brought back.
        return before == baseEntries.end() || before->second != juce::JSON::toString (entry, true);
    };

    std::list<juce::var> merged;
    const auto ourListAsRead = asRead (ourList);
    // Our order is used only when the shared entries' relative order differs from both start and
    // base.
    if (isReordered (ourListAsRead, startList) && isReordered (ourListAsRead, baseList))
    {
        // Reordered here since the last read: our order stands, as the later writer's.
        for (const auto& kept : ourKept)
            merged.push_back (kept.entry);
        for (const auto& entry : theirList)
            if (addedThere (entryIdentity (entry), entry))
                merged.push_back (entry);
    }
    else
    {
        // The other writer's order, with our entries that list does not hold each after the
        // shared entry it follows here; those above every shared entry go first, those below
        // every one after the last of them.
        std::unordered_map<juce::String, std::deque<std::size_t>> sharedPlaces;
        // A queue per identity matches repeated identities to their occurrences in order.
        for (std::size_t i = 0; i < ourKept.size(); ++i)
            if (ourKept[i].shared)
                sharedPlaces[ourKept[i].id].push_back (i);
        // placed[i] is where kept entry i went in merged; end() means it is not yet placed.
        std::vector<std::list<juce::var>::iterator> placed (ourKept.size(), merged.end());
        auto lastShared = merged.end();
        std::size_t lastSharedHere = 0;
        for (const auto& entry : theirList)
        {
            const auto id = entryIdentity (entry);
            if (const auto found = sharedPlaces.find (id); found != sharedPlaces.end() && ! found->second.empty())
            {
                const auto i = found->second.front();
                found->second.pop_front();
                // Their list decides where shared entries go. lastSharedHere ends one past our
                // highest index among the placed shared entries.
                placed[i] = lastShared = merged.insert (merged.end(), ourKept[i].entry);
                lastSharedHere = std::max (lastSharedHere, i + 1);
            }
            else if (addedThere (id, entry))
            {
                merged.push_back (entry);
            }
        }
        // As a worked example, ours [N1, A, N2, B] and theirs [B, A, T] first give [B, A, T]. N1
        // is inserted before B. A moves next to T, so N2 lands before T. B, our last shared entry,
        // moves next past A, the last shared entry placed. The result is [N1, B, A, N2, T].
        auto next = merged.begin();
        for (std::size_t i = 0; i < ourKept.size(); ++i)
        {
            if (placed[i] == merged.end())
                merged.insert (next, ourKept[i].entry);
            else
                next = std::next (i + 1 == lastSharedHere ? lastShared : placed[i]);
        }
    }

    juce::Array<juce::var> list;
    for (const auto& entry : merged)
        list.add (entry);
    // A text stored as a bare array stays a bare array.
    if (bareArray)
        return juce::JSON::toString (juce::var (list), false, 15);
    // The other top-level keys of our document stay as they were.
    document.getDynamicObject()->setProperty (key, list);
    return juce::JSON::toString (document, false, 15);
}

juce::String LoudnessGlobals::findDamage (const juce::StringPairArray& values) const
{
    // The texts last found sound, by key: every instance checks the same file when it is created.
    static std::mutex mutex;
    static std::map<std::string, juce::String> sound;

    for (const auto* key : userDocumentKeys)
    {
        const auto text = values.getValue (key, {});
        if (text.isEmpty())
            continue;
        {
            const std::lock_guard lock (mutex);
            // A text equal to one found sound before is skipped without parsing.
            if (const auto known = sound.find (key); known != sound.end() && known->second == text)
                continue;
        }
        juce::var parsed;
        const auto value = "the value of \"" + juce::String (key) + "\" ";
        if (PluginUntrustedJson::parse (text, parsed).failed())
            return value + "is not JSON or nested more than " + juce::String (PluginUntrustedJson::maxDepth) + " deep";
        // The parser keeps one value of a key given twice and drops the other unseen.
        if (const auto repeated = PluginJsonKeys::findRepeatedKey (text))
            return value + "gives the key \"" + *repeated + "\" twice";
        if (const auto problem = shapeProblem (key, parsed); problem.isNotEmpty())
            return value + problem;
        const std::lock_guard lock (mutex);
        // Only a text that passed every check is remembered. The first problem returns at once,
        // and the keys after it are not checked.
        sound[key] = text;
    }
    return {};
}

//==============================================================================
const char* LoudnessGlobals::getRangePresetKey (int kind)
{
    // A kind out of range gives an empty key, whose lookup finds no list.
    return kind >= 0 && kind < RANGE_PRESET_KIND_COUNT ? rangePresetKeys[kind] : "";
}

const juce::var& LoudnessGlobals::getRangePresetDocument (int kind) const
{
    // A static void var gives a valid reference to return for a kind out of range.
    static const juce::var none;
    return kind >= 0 && kind < RANGE_PRESET_KIND_COUNT ? rangePresets[(size_t) kind].document : none;
}

int LoudnessGlobals::getRangePresetCount (int kind) const
{
    const auto* list = getRangePresetDocument (kind).getProperty (getRangePresetKey (kind), {}).getArray();
    return list != nullptr ? list->size() : 0;
}

juce::var LoudnessGlobals::getRangePreset (int kind, int index) const
{
    const auto* list = getRangePresetDocument (kind).getProperty (getRangePresetKey (kind), {}).getArray();
    if (list == nullptr || index < 0 || index >= list->size())
        return {};
    // The entry is returned as a clone, so the caller may change it.
    return list->getReference (index).clone();
}

void LoudnessGlobals::applyRangePreset (int kind, const juce::var& entry)
{
    if (entry.isVoid() || kind < 0 || kind >= RANGE_PRESET_KIND_COUNT)
        return;

    if (kind == RANGE_PRESET_REFERENCE_SPL || kind == RANGE_PRESET_TARGET_SPL)
    {
        // A missing or non-finite "spl" falls back to 83.
        float spl = numberOf (entry, "spl", 83.0f);
        if (! std::isfinite (spl))
            spl = 83.0f;
        params.setFloat (kind == RANGE_PRESET_REFERENCE_SPL ? PLUGIN_PARAM_FLOAT_REFERENCE_SPL : PLUGIN_PARAM_FLOAT_TARGET_SPL,
                         spl, 0, nullptr);
        return;
    }

    if (kind == RANGE_PRESET_VISUAL)
    {
        // Auto wins over manual. Per panel is set only when autoPerPanel is given without
        // autoGlobal, so both flags together give global auto.
        if (flagOf (entry, "autoGlobal") || flagOf (entry, "autoPerPanel"))
        {
            params.setRangeAuto (true);
            params.setRangePerPanel (flagOf (entry, "autoPerPanel") && ! flagOf (entry, "autoGlobal"));
            visualRangeManual = false;
            return;
        }
        params.setRangeAuto (false);
        params.setRangePerPanel (false);
        // A manual entry turns auto off and is remembered, and the ranges stay as they are. A
        // visual entry without "manual" goes on to the percentile or LUFS handling below.
        visualRangeManual = flagOf (entry, "manual");
        if (visualRangeManual)
            return;
    }

    if (entry.hasProperty ("sourceMaxPercentile"))
    {
        const float lo = numberOf (entry, "sourceMinPercentile", 0.0f);
        const float hi = numberOf (entry, "sourceMaxPercentile", 1.0f);
        // The entry holds fractions: 0.1 and 0.95 become 10 and 95.
        params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE, hi * 100.0f, 0, nullptr);
        params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE, lo * 100.0f, 0, nullptr);

        // Without histogram access, only the two percentile parameters change.
        if (histogramAccess == nullptr)
            return;
        // Under the timeline lock, each channel's band between the percentiles is read from the
        // histogram and stored as its learned range. A linked type reads one channel and stores it
        // under channel -1.
        histogramAccess->withTimelineLock ([&] {
            const int type = params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
            const bool linked = isChannelLinkedType (type);
            const int channels = linked ? 1 : histogramAccess->getInputChannelCount();
            for (int channel = 0; channel < channels; ++channel)
            {
                double low = 0.0, high = -70.0;
                histogramAccess->getHistogramBand (type, channel, lo, hi, low, high);
                histogramAccess->storeLearnedRange (type, linked ? -1 : channel, low, high);
            }
        });
        return;
    }

    // An entry without targetLUFS gives -70 to 0. A true-peak value of 6 leaves the true-peak
    // target untouched below.
    float low = -70.0f, high = 0.0f, maxTruePeak = 6.0f;
    if (entry.hasProperty ("targetLUFS"))
    {
        const float centre = numberOf (entry, "targetLUFS", -17.0f);
        const float halfWidth = numberOf (entry, "rangeLUFS", 4.5f);
        // For example, a targetLUFS of -23 with a rangeLUFS of 4.5 gives -27.5 to -18.5.
        low = centre - halfWidth;
        high = centre + halfWidth;
        if (entry.hasProperty ("maxDBTP"))
            maxTruePeak = numberOf (entry, "maxDBTP", -1.0f);
    }

    switch (kind)
    {
        case RANGE_PRESET_SOURCE:
            params.setSourceMin (low, 0);
            params.setSourceMax (high, 0);
            break;
        case RANGE_PRESET_TARGET:
            params.setTargetMin (low, 0);
            params.setTargetMax (high, 0);
            // A maxDBTP of exactly 6 is treated as absent.
            if (maxTruePeak != 6.0f)
                params.setTargetMax (maxTruePeak, LOUDNESS_TYPE_TRUE_PEAK);
            break;
        // Every other kind, including a visual entry that is neither auto nor manual, sets the
        // loudness display range.
        default:
            params.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, low, 0, nullptr);
            params.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, high, 0, nullptr);
            break;
    }
}

bool LoudnessGlobals::isPercentileBandOf (int type, double lo, double hi)
{
    if (histogramAccess == nullptr)
        return false;
    const int count = histogramAccess->getInputChannelCount();
    if (count <= 0)
        return false;

    // A match on any channel's band counts, compared at 0.01 tolerance with the type's single
    // source range.
    const int channels = isChannelLinkedType (type) ? 1 : count;
    for (int channel = 0; channel < channels; ++channel)
    {
        double low = 0.0, high = -70.0;
        histogramAccess->getHistogramBand (type, channel, lo, hi, low, high);
        if (nearlyEqual (low, params.getSourceMin (type)) && nearlyEqual (high, params.getSourceMax (type)))
            return true;
    }
    return false;
}

int LoudnessGlobals::findRangePresetIndex (int kind)
{
    const auto* list = getRangePresetDocument (kind).getProperty (getRangePresetKey (kind), {}).getArray();
    // The result is 1-based, so 0 means there is no list or no entry matched.
    if (list == nullptr)
        return 0;

    if (kind == RANGE_PRESET_REFERENCE_SPL || kind == RANGE_PRESET_TARGET_SPL)
    {
        const float current = params.getFloat (kind == RANGE_PRESET_REFERENCE_SPL ? PLUGIN_PARAM_FLOAT_REFERENCE_SPL
                                                                                  : PLUGIN_PARAM_FLOAT_TARGET_SPL);
        for (int i = 0; i < list->size(); ++i)
        {
            float spl = numberOf (list->getReference (i), "spl", 83.0f);
            if (! std::isfinite (spl))
                spl = 83.0f;
            // The first entry whose SPL is within 0.01 of the current value matches.
            if (nearlyEqual (spl, current))
                return i + 1;
        }
        return 0;
    }

    const int type = params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    float min = 0.0f, max = 0.0f, maxTruePeak = 6.0f;
    bool rangeAuto = false, perPanel = false;
    switch (kind)
    {
        case RANGE_PRESET_SOURCE:
            min = params.getSourceMin (type);
            max = params.getSourceMax (type);
            break;
        case RANGE_PRESET_TARGET:
            min = params.getTargetMin (type);
            max = params.getTargetMax (type);
            // For the target kind, the true peak compared is the target maximum in dBFS.
            maxTruePeak = params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS);
            break;
        default:
            min = params.getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN);
            max = params.getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX);
            rangeAuto = params.getRangeAuto();
            perPanel = params.getRangePerPanel();
            break;
    }

    for (int i = 0; i < list->size(); ++i)
    {
        const auto& entry = list->getReference (i);
        const bool autoGlobal = flagOf (entry, "autoGlobal");
        const bool autoPerPanel = flagOf (entry, "autoPerPanel");
        const bool manual = flagOf (entry, "manual");

        bool matches = false;
        // The tests run in order: the auto state first, then the remembered manual state, then the
        // entry's own kind. For example, with auto on and per panel off, only an entry with
        // autoGlobal can match.
        if (rangeAuto && perPanel)
            matches = autoPerPanel;
        else if (rangeAuto)
            matches = autoGlobal;
        else if (visualRangeManual)
            matches = manual;
        else if (entry.hasProperty ("sourceMaxPercentile"))
            matches = isPercentileBandOf (type, numberOf (entry, "sourceMinPercentile", 0.0f),
                                          numberOf (entry, "sourceMaxPercentile", 1.0f));
        else if (entry.hasProperty ("targetLUFS"))
            matches = nearlyEqual (((double) min + (double) max) / 2.0, numberOf (entry, "targetLUFS", -17.0f))
                   && (! entry.hasProperty ("maxDBTP") || nearlyEqual (maxTruePeak, numberOf (entry, "maxDBTP", -1.0f)));
        else if (autoGlobal || autoPerPanel)
            matches = false;
        else if (manual)
            matches = visualRangeManual = true;
        else
            matches = min == -70.0f && max == 0.0f;

        if (matches)
            return i + 1;
    }
    return 0;
}
