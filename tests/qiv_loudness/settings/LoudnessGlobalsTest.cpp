/*
 * Tests LoudnessGlobals, which loads and saves the global settings file and fills the process-wide
 * LoudnessUserSettings and PluginUiScale from it. Most tests open an instance on a file in a
 * temporary folder through the fixture, then check what loadGlobalSettings puts into shared state
 * and what saveGlobalSettings writes back. Other groups cover the static merge of a stored
 * document with a built-in one (loadDocument), the three-way merge of entry lists between
 * instances sharing one file (mergeEntryLists), damaged and mutated files, and applying and
 * recognising range presets. Percentile presets use a fake HistogramAccess. SetUp resets the
 * shared user settings and scale before every test.
 */
#include <qiv_loudness/settings/LoudnessBuiltinDocuments.h>
#include "HostileInputs.h"
#include "Mutator.h"
#include "PropertiesFiles.h"
#include "TempFolder.h"
#include <qiv_loudness/settings/LoudnessGlobals.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/settings/PluginUiScale.h>
#include <common/util/PluginUntrustedJson.h>
#include <qiv_loudness/params/LoudnessParams.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <thread>

namespace
{
using qiv::test::readPropertiesFile;
using qiv::test::TempFolder;

// Writes the pairs as a JUCE properties file with default options. ASSERT_TRUE in a void helper
// only returns from the helper, so the calling test goes on after a failed save, with the failure
// recorded.
void writeFile (const juce::File& file, const juce::StringPairArray& values)
{
    juce::PropertiesFile::Options options;
    juce::PropertiesFile out (file, options);
    // The whole pair array is assigned, so the file holds exactly these keys and no others.
    out.getAllProperties() = values;
    ASSERT_TRUE (out.save());
}

// Invalid text gives a void var. The merge tests use that to mean "no document".
juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String (text));
}

// Gives the "name" of each entry of the array under key, in list order. A missing key or a value
// that is not an array gives an empty list.
juce::StringArray namesOf (const juce::var& document, const char* key)
{
    juce::StringArray names;
    if (const auto* list = document.getProperty (key, {}).getArray())
        for (const auto& entry : *list)
            names.add (entry.getProperty ("name", {}).toString());
    return names;
}

// The merge rules tested below keep a stored entry only when it carries "user": true, so this is
// how a test makes an entry count as the user's own.
juce::var userEntry (const juce::String& name)
{
    auto entry = juce::var (new juce::DynamicObject());
    entry.getDynamicObject()->setProperty ("name", name);
    entry.getDynamicObject()->setProperty ("user", true);
    return entry;
}

/** A list document with one more entry appended. */
juce::var withEntry (const juce::var& document, const char* key, const juce::var& entry)
{
    // Starts from a copy of the existing array, if the document has one under key, so the document
    // passed in is not changed.
    juce::Array<juce::var> list;
    if (const auto* old = document.getProperty (key, {}).getArray())
        list = *old;
    list.add (entry);
    // The result is the bare array, not an object holding it under key. The tests hand it straight
    // to setPresetList and setThemeList.
    return list;
}

// Each test gets a fresh temporary folder, a settings path inside it that does not exist yet, and
// its own LoudnessParams. Every LoudnessGlobals the test opens writes range presets into that
// LoudnessParams.
class LoudnessGlobalsTest : public ::testing::Test
{
protected:
    // LoudnessUserSettings::access() and PluginUiScale hold one state for the whole process.
    // Without this reset, a value set by one test would carry into the next.
    void SetUp() override
    {
        *LoudnessUserSettings::access() = LoudnessUserSettings();
        PluginUiScale::storeScale ("100%");
    }

    // Binds a new instance to the fixture's params and points it at settingsFile plus a sibling
    // "common.settings". With load false, nothing is read, which the closing-save test for an
    // unloaded instance relies on.
    std::unique_ptr<LoudnessGlobals> open (const juce::File& settingsFile, bool load = true)
    {
        auto globals = std::make_unique<LoudnessGlobals> (params);
        globals->setSettingsFiles (settingsFile, settingsFile.getSiblingFile ("common.settings"));
        if (load)
            globals->loadGlobalSettings();
        return globals;
    }

    // Members initialise in declaration order, so temp must stay above file, whose initialiser
    // uses temp.folder.
    TempFolder temp;
    juce::File file { temp.folder.getChildFile ("global.settings") };
    LoudnessParams params;
};

// The exact set of keys a save of first-start defaults writes. The first-start test compares with
// set equality, so any key added to or dropped from the save must be changed here too. The range
// keys source, target, visual and spl are not in it, and neither is shaders.
const std::set<juce::String> writtenKeys {
    "scaleFactor",
    "exportDirectory",
    "exportPattern",
    "renderBPP",
    "velocitySensitiveKnobs",
    "resetOnPresetLoad",
    "loadPresetVisuals",
    "loadPresetRanges",
    "scaleFactorAxis",
    "meterFilename",
    "panelFilename",
    "sliderFilename",
    "backgroundFilename",
    "meterExternal",
    "panelExternal",
    "sliderExternal",
    "backgroundExternal",
    "defaultPreset",
    "presets",
    "themes",
    "paramsMigration",
    "channelArrangementPresets",
    "channelArrangementDefaults",
};
} // namespace

// First start against an empty home folder, at the default location.
TEST_F (LoudnessGlobalsTest, FirstStartGivesDefaultsAndWritesExactlyTheKnownKeys)
{
    // Points XDG_CONFIG_HOME at a folder inside the temporary folder, so the default settings
    // location resolves there and not in the real home. The old value is kept so it can be put
    // back at the end.
    const auto config = temp.folder.getChildFile ("config");
    const auto previous = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);

    {
        // No setSettingsFiles call here, so loadGlobalSettings has to choose the default path
        // itself. expectedFile pins the folder and file name it must choose under that config
        // root.
        LoudnessGlobals globals (params);
        globals.loadGlobalSettings();
        const auto expectedFile = config.getChildFile ("Qiv Loudness Meter/Qiv Loudness Meter.global.settings");
        EXPECT_EQ (globals.getSettingsFile(), expectedFile);

        {
            const auto user = LoudnessUserSettings::access();
            EXPECT_TRUE (user->resetOnPresetLoad);
            EXPECT_TRUE (user->loadPresetVisuals);
            EXPECT_TRUE (user->loadPresetRanges);
            EXPECT_FALSE (user->velocitySensitiveKnobs);
            EXPECT_EQ (user->renderBPP, 8);
            EXPECT_EQ (user->scaleFactorAxis, "100%");
            EXPECT_TRUE (user->meterFilename.isEmpty());
            EXPECT_FALSE (user->backgroundExternal);
        }
        EXPECT_EQ (PluginUiScale::getScale(), "100%");
        EXPECT_EQ (globals.exportPattern, "%filename%-optimized");
        EXPECT_EQ (globals.exportDirectory, juce::File::getSpecialLocation (juce::File::userMusicDirectory).getFullPathName());
        EXPECT_TRUE (globals.exportDirectory.isNotEmpty());
        EXPECT_TRUE (globals.getDocuments().defaultPreset.isVoid());
        // These counts come from the built-in range documents: 5 visual and 12 target entries, and
        // no source entries. They change whenever those documents do.
        EXPECT_EQ (globals.getRangePresetCount (RANGE_PRESET_VISUAL), 5);
        EXPECT_EQ (globals.getRangePresetCount (RANGE_PRESET_TARGET), 12);
        EXPECT_EQ (globals.getRangePresetCount (RANGE_PRESET_SOURCE), 0);

        // The first save creates the file at the default location. Flags are written as "1" or
        // "0", and an unset default preset is written as an empty value.
        globals.saveGlobalSettings();
        ASSERT_TRUE (expectedFile.existsAsFile());
        const auto values = readPropertiesFile (expectedFile);
        const std::set<juce::String> keys (values.getAllKeys().begin(), values.getAllKeys().end());
        EXPECT_EQ (keys, writtenKeys);
        EXPECT_EQ (values["resetOnPresetLoad"], "1");
        EXPECT_EQ (values["renderBPP"], "8");
        EXPECT_EQ (values["defaultPreset"], "");
    }

    setenv ("XDG_CONFIG_HOME", previous.toRawUTF8(), 1);
}

// Checks the member initialisers of LoudnessUserSettings alone, with no LoudnessGlobals and no
// file involved.
TEST (LoudnessUserSettings, ValuesBeforeAnySettingsFileIsRead)
{
    // Before a file is read loading ranges with a preset is off; a file without the key turns
    // it on (AbsentKeysTakeTheirFallbacks).
    const LoudnessUserSettings fresh;
    EXPECT_EQ (fresh.renderBPP, 8);
    EXPECT_FALSE (fresh.velocitySensitiveKnobs);
    EXPECT_TRUE (fresh.resetOnPresetLoad);
    EXPECT_TRUE (fresh.loadPresetVisuals);
    EXPECT_FALSE (fresh.loadPresetRanges);
    EXPECT_EQ (fresh.scaleFactorAxis, "100%");
    EXPECT_TRUE (fresh.meterFilename.isEmpty() && fresh.panelFilename.isEmpty() && fresh.sliderFilename.isEmpty()
                 && fresh.backgroundFilename.isEmpty());
    EXPECT_FALSE (fresh.meterExternal || fresh.panelExternal || fresh.sliderExternal || fresh.backgroundExternal);
}

TEST_F (LoudnessGlobalsTest, AbsentKeysTakeTheirFallbacks)
{
    // Each row names a case, gives the pairs written to that case's file, and lists the flags and
    // bit depth the load must leave in the shared user settings.
    struct Case
    {
        const char* what;
        juce::StringPairArray stored;
        bool fileExists;
        bool resetOnPresetLoad, loadPresetVisuals, loadPresetRanges;
        int renderBPP;
    };
    auto pairs = [] (std::initializer_list<std::pair<const char*, const char*>> list) {
        juce::StringPairArray values;
        for (const auto& [key, value] : list)
            values.set (key, value);
        return values;
    };

    // A file that exists but lacks resetOnPresetLoad loads it as false, while loadPresetVisuals
    // and loadPresetRanges fall back to true and a missing renderBPP falls back to 8. The last row
    // expects "abc" to read as 0 and "yes" as false, as the property getters parse them.
    const Case cases[] = {
        { "existing file without the key", pairs ({ { "renderBPP", "16" } }), true, false, true, true, 16 },
        { "existing empty file", pairs ({}), true, false, true, true, 8 },
        { "stored values", pairs ({ { "resetOnPresetLoad", "1" }, { "loadPresetVisuals", "0" }, { "loadPresetRanges", "0" }, { "renderBPP", "32" } }),
          true, true, false, false, 32 },
        { "odd values follow the property getters", pairs ({ { "renderBPP", "abc" }, { "loadPresetVisuals", "yes" } }), true, false, false, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own file named from its description, with spaces turned to dashes.
        // For example, "existing empty file" becomes "existing-empty-file.settings", so no case
        // reads another's file.
        const auto caseFile = temp.folder.getChildFile (juce::String (c.what).replaceCharacter (' ', '-') + ".settings");
        writeFile (caseFile, c.stored);
        *LoudnessUserSettings::access() = LoudnessUserSettings();
        auto globals = open (caseFile);

        const auto user = LoudnessUserSettings::access();
        EXPECT_EQ (user->resetOnPresetLoad, c.resetOnPresetLoad);
        EXPECT_EQ (user->loadPresetVisuals, c.loadPresetVisuals);
        EXPECT_EQ (user->loadPresetRanges, c.loadPresetRanges);
        EXPECT_EQ (user->renderBPP, c.renderBPP);
    }
}

TEST_F (LoudnessGlobalsTest, NoFileButKeySetEarlierInTheProcessTurnsResetOff)
{
    // The first open finds no file, so resetOnPresetLoad takes its first-start value, true.
    auto globals = open (file);
    EXPECT_TRUE (LoudnessUserSettings::access()->resetOnPresetLoad);

    // Sets a key only in the instance's in-memory property set; nothing is saved. The reload then
    // finds a set with a key but no resetOnPresetLoad, and treats it like an existing file without
    // that key: resetOnPresetLoad reads false.
    globals->getUserSettings()->setValue ("loadPresetRanges", false);
    globals->loadGlobalSettings(); // the open property set is reused; the file still does not exist
    ASSERT_FALSE (file.exists());
    EXPECT_FALSE (LoudnessUserSettings::access()->resetOnPresetLoad);
    EXPECT_FALSE (LoudnessUserSettings::access()->loadPresetRanges);
}

TEST_F (LoudnessGlobalsTest, ScaleFactorReadsBackAsStoredByTheUiScale)
{
    // Each row pairs a stored scaleFactor with what PluginUiScale must report after the load,
    // which is also what the next save must write. "125%" is kept and "80.4%" becomes "80%".
    // "200%", "69%" and a non-number all fall back to "100%".
    const std::pair<const char*, const char*> cases[] = {
        { "200%", "100%" },
        { "125%", "125%" },
        { "69%", "100%" },
        { "not a number", "100%" },
        { "80.4%", "80%" },
    };
    for (const auto& [stored, expected] : cases)
    {
        SCOPED_TRACE (stored);
        // The file name joins the expected value with the hash of the stored text, so the three
        // rows that expect "100%" still get separate files.
        const auto caseFile = temp.folder.getChildFile (juce::String (expected) + juce::String (juce::String (stored).hashCode()) + ".settings");
        juce::StringPairArray values;
        values.set ("scaleFactor", stored);
        writeFile (caseFile, values);

        auto globals = open (caseFile);
        EXPECT_EQ (PluginUiScale::getScale(), expected);
        globals->saveGlobalSettings();
        EXPECT_EQ (readPropertiesFile (caseFile)["scaleFactor"], expected);
    }
}

TEST_F (LoudnessGlobalsTest, SettingsRoundTripAndRangeKeysAreNeverWritten)
{
    {
        // The first instance changes shared settings, its own export fields and the UI scale, then
        // saves. Leaving the block destroys it before the second instance reads the file.
        auto globals = open (file);
        {
            auto user = LoudnessUserSettings::access();
            user->renderBPP = 32;
            user->velocitySensitiveKnobs = true;
            user->scaleFactorAxis = "125%";
            user->sliderFilename = "/tmp/slider.png";
            user->sliderExternal = true;
        }
        globals->exportDirectory = "/data/exports";
        globals->exportPattern = "%filename%-loud";
        PluginUiScale::storeScale ("130%");
        globals->saveGlobalSettings();
    }

    *LoudnessUserSettings::access() = LoudnessUserSettings();
    PluginUiScale::storeScale ("100%");
    auto globals = open (file);
    {
        const auto user = LoudnessUserSettings::access();
        EXPECT_EQ (user->renderBPP, 32);
        EXPECT_TRUE (user->velocitySensitiveKnobs);
        EXPECT_EQ (user->scaleFactorAxis, "125%");
        EXPECT_EQ (user->sliderFilename, "/tmp/slider.png");
        EXPECT_TRUE (user->sliderExternal);
        // Nothing in this test set resetOnPresetLoad. It comes back true because the save from a
        // first start wrote the first-start value.
        EXPECT_TRUE (user->resetOnPresetLoad) << "stored as the first start chose it";
    }
    EXPECT_EQ (globals->exportDirectory, "/data/exports");
    EXPECT_EQ (globals->exportPattern, "%filename%-loud");
    EXPECT_EQ (PluginUiScale::getScale(), "130%");
    // Sets the scale back to the value SetUp uses.
    PluginUiScale::storeScale ("100%");

    // The range documents are read from the file when present, but a save must never add them.
    for (const auto* key : { "source", "target", "visual", "spl", "shaders" })
        EXPECT_FALSE (readPropertiesFile (file).containsKey (key)) << key;
}

TEST_F (LoudnessGlobalsTest, TwoEnginesShareUserSettingsButNotExportFolder)
{
    // Both instances read the same LoudnessUserSettings through access(), so a change made through
    // either handle shows for both. exportDirectory is a member of each instance, so it stays
    // separate.
    auto first = open (file);
    auto second = open (file);
    LoudnessUserSettings::access()->renderBPP = 16;
    first->exportDirectory = "/first";
    EXPECT_EQ (LoudnessUserSettings::access()->renderBPP, 16);
    EXPECT_NE (second->exportDirectory, "/first");
}

//==============================================================================
// Merge of one stored document with the built-in one.
TEST (LoudnessGlobalDocumentMerge, Rules)
{
    // Two built-in entries, A and B, plus an extra top-level key. The rows show that key is kept
    // only when the stored document is not used at all.
    const char* const builtIn = R"({"items": [{"name": "A"}, {"name": "B"}], "extra": 1})";
    // keepUserObject is passed straight to loadDocument. The last three rows show it choosing
    // between the user's content and the built-in content when the value under the key is an
    // object rather than an array.
    struct Case
    {
        const char* what;
        const char* builtIn;
        const char* stored; // nullptr: key absent
        bool keepUserObject;
        const char* expected; // JSON, or nullptr for void
    };
    // With no built-in, a valid stored document is returned as it is, and an invalid one gives
    // void. With an invalid built-in, the stored document is used. If the stored document is
    // absent, invalid, not an object, or holds a non-array under the key, the built-in document is
    // returned whole. Otherwise the result lists the built-in entries first, then only the stored
    // entries flagged user true, in stored order. Its other top-level keys come from the stored
    // document: "mine" is kept and "extra" dropped.
    const Case cases[] = {
        { "no built-in, absent", "", nullptr, false, nullptr },
        { "no built-in, stored", "", R"({"name": "Mine"})", false, R"({"name": "Mine"})" },
        { "no built-in, invalid", "", "{oops", false, nullptr },
        { "built-in invalid", "{oops", R"({"items": []})", false, R"({"items": []})" },
        { "absent", builtIn, nullptr, false, R"({"items": [{"name": "A"}, {"name": "B"}], "extra": 1})" },
        { "stored invalid", builtIn, "[{", false, R"({"items": [{"name": "A"}, {"name": "B"}], "extra": 1})" },
        { "user entries follow the built-ins",
          builtIn, R"({"items": [{"name": "A", "user": true}, {"name": "U1", "user": true}, {"name": "N"}, {"name": "U2", "user": true}, {"name": "U3", "user": false}], "mine": 2})", false,
          R"j({"items": [{"name": "A"}, {"name": "B"}, {"name": "A (user)", "user": true}, {"name": "U1", "user": true}, {"name": "U2", "user": true}], "mine": 2})j" },
        { "name collisions are case-sensitive",
          builtIn, R"({"items": [{"name": "a", "user": true}, {"name": "B", "user": true}]})", false,
          R"j({"items": [{"name": "A"}, {"name": "B"}, {"name": "a", "user": true}, {"name": "B (user)", "user": true}]})j" },
        { "a user's entry named like a built-in one takes a name no entry has",
          builtIn, R"j({"items": [{"name": "A", "user": true, "v": 1}, {"name": "A (user)", "user": true}, {"name": "A", "user": true, "v": 2}]})j", false,
          R"j({"items": [{"name": "A"}, {"name": "B"}, {"name": "A (user 2)", "user": true, "v": 1}, {"name": "A (user)", "user": true}, {"name": "A (user 3)", "user": true, "v": 2}]})j" },
        { "the later of two user entries of one name takes a name no entry has",
          builtIn, R"j({"items": [{"name": "U", "user": true, "v": 1}, {"name": "U", "user": true, "v": 2}, {"name": "U (user)", "user": true}, {"name": "A (user)", "user": true, "v": 3}, {"name": "A (user)", "user": true, "v": 4}]})j", false,
          R"j({"items": [{"name": "A"}, {"name": "B"}, {"name": "U", "user": true, "v": 1}, {"name": "U (user 2)", "user": true, "v": 2}, {"name": "U (user)", "user": true}, {"name": "A (user)", "user": true, "v": 3}, {"name": "A (user 2)", "user": true, "v": 4}]})j" },
        { "one name again and again, around names of later entries",
          builtIn, R"j({"items": [{"name": "A", "user": true, "v": 1}, {"name": "A (user 3)", "user": true}, {"name": "A (user 2)", "user": true, "v": 2}, {"name": "A", "user": true, "v": 3}, {"name": "A (user)", "user": true, "v": 4}, {"name": "A (user 2)", "user": true, "v": 5}]})j", false,
          R"j({"items": [{"name": "A"}, {"name": "B"}, {"name": "A (user 4)", "user": true, "v": 1}, {"name": "A (user 3)", "user": true}, {"name": "A (user 2)", "user": true, "v": 2}, {"name": "A (user 5)", "user": true, "v": 3}, {"name": "A (user)", "user": true, "v": 4}, {"name": "A (user 6)", "user": true, "v": 5}]})j" },
        { "older bare array", builtIn, R"([{"name": "U", "user": true}, {"name": "B", "user": true}])", false,
          R"j({"items": [{"name": "A"}, {"name": "B"}, {"name": "U", "user": true}, {"name": "B (user)", "user": true}]})j" },
        { "stored not an object", builtIn, "42", false, R"({"items": [{"name": "A"}, {"name": "B"}], "extra": 1})" },
        { "stored content of the wrong shape", builtIn, R"({"items": {"name": "U"}})", false,
          R"({"items": [{"name": "A"}, {"name": "B"}], "extra": 1})" },
        { "object content kept from the user", R"({"items": {"counts": []}})", R"({"items": {"counts": [2]}})", true,
          R"({"items": {"counts": [2]}})" },
        { "object content from the program otherwise", R"({"items": {"counts": []}})", R"({"items": {"counts": [2]}})", false,
          R"({"items": {"counts": []}})" },
        { "older bare object", R"({"items": {"counts": []}})", R"({"counts": [3]})", true, R"({"items": {"counts": [3]}})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each row starts from an empty PropertySet, so "absent" means the key was never set at
        // all. A stored document is set as its raw text.
        juce::PropertySet settings;
        if (c.stored != nullptr)
            settings.setValue ("items", juce::String (c.stored));
        // loadDocument is static and reads only the given property set, so this test needs no
        // instance and no file.
        const auto merged = LoudnessGlobals::loadDocument (settings, "items", c.builtIn, c.keepUserObject);
        if (c.expected == nullptr)
            EXPECT_TRUE (merged.isVoid()) << juce::JSON::toString (merged, true);
        else
            EXPECT_EQ (juce::JSON::toString (merged, true), juce::JSON::toString (json (c.expected), true));
    }
}

TEST_F (LoudnessGlobalsTest, StoredPresetsMergeWithTheBuiltInDocuments)
{
    // The built-in presets document. Its entry count is the base for every index checked below.
    const auto factory = LoudnessBuiltinDocuments::parse ("presets");
    ASSERT_TRUE (factory.getProperty ("presets", {}).isArray());
    const int factoryCount = factory.getProperty ("presets", {}).getArray()->size();

    // The stored list starts with a copy of every factory entry, none flagged user. It then gets
    // two user entries, one of whose names matches a factory name, and one entry without the flag.
    juce::Array<juce::var> stored (*factory.getProperty ("presets", {}).getArray());
    stored.add (userEntry ("My Preset"));
    stored.add (userEntry ("Full Reset")); // collides with a factory name
    stored.add (json (R"({"name": "No Flag"})"));

    juce::StringPairArray values;
    values.set ("presets", juce::JSON::toString (juce::var (stored)));
    // Stored shaders and paramsMigration documents are expected to have no effect. The asserts
    // below compare against the built-in documents instead.
    values.set ("shaders", R"({"shaders": {"vertexShader": "user code"}})");
    values.set ("paramsMigration", R"({"paramsMigration": {"parametersInt": ["x"]}})");
    writeFile (file, values);

    auto globals = open (file);
    const auto& documents = globals->getDocuments();
    const auto names = namesOf (documents.presets, "presets");
    // factoryCount + 2 names: the stored copies of factory entries and the unflagged "No Flag" are
    // dropped, the built-ins come first, and the two user entries follow.
    ASSERT_EQ (names.size(), factoryCount + 2);
    EXPECT_EQ (names[0], "Full Reset");
    EXPECT_EQ (names[factoryCount], "My Preset");
    EXPECT_EQ (names[factoryCount + 1], "Full Reset (user)") << "the user's entry beside the factory one";
    // factoryDefaultPreset must name the second built-in entry, here the one after "Full Reset".
    EXPECT_EQ (documents.factoryDefaultPreset, names[1]);

    // The next save writes it under its new name, and the next read keeps that name.
    globals->saveGlobalSettings();
    // After the save, the renamed "Full Reset (user)" is what the file holds. A fresh instance
    // reads it under the same name without renaming it again, so the names match one for one.
    const auto rewritten = juce::JSON::parse (readPropertiesFile (file)["presets"]);
    EXPECT_EQ (namesOf (rewritten, "presets"), names);
    // open(file) here makes a temporary instance that lives only until the end of this statement.
    EXPECT_EQ (namesOf (open (file)->getDocuments().presets, "presets"), names);
    // The built-in shader text, decoded from UTF-8 with its exact byte length, must equal
    // shadersText, whatever the file stored under "shaders".
    EXPECT_EQ (documents.shadersText, juce::String::fromUTF8 (LoudnessBuiltinDocuments::get ("shaders").data(),
                                                              (int) LoudnessBuiltinDocuments::get ("shaders").size()));
    // The legacy order always comes from the program, in document order, duplicates included.
    const auto migration = LoudnessBuiltinDocuments::parse ("paramsMigration").getProperty ("paramsMigration", {});
    // Each legacy id list must match its array in the built-in migration document, entry for entry
    // and in order.
    const std::pair<const char*, const std::vector<juce::String>*> lists[] = {
        { "parametersInt", &documents.legacyIntIds },
        { "parametersFloat", &documents.legacyFloatIds },
        { "parametersBool", &documents.legacyBoolIds },
    };
    for (const auto& [key, ids] : lists)
    {
        const auto* expected = migration.getProperty (key, {}).getArray();
        ASSERT_NE (expected, nullptr) << key;
        ASSERT_EQ ((int) ids->size(), expected->size()) << key;
        for (int i = 0; i < expected->size(); ++i)
            EXPECT_EQ ((*ids)[(size_t) i], expected->getReference (i).toString()) << key << " " << i;
    }
    // Pins the size of the float id list, so a change to the built-in migration document shows up
    // here as well.
    EXPECT_EQ (documents.legacyFloatIds.size(), 103u);
}

TEST_F (LoudnessGlobalsTest, UserListsAndDefaultPresetAreSaved)
{
    {
        auto globals = open (file);
        // The list setters change only the instance's documents; the next line checks that no file
        // was written.
        globals->setPresetList (withEntry (globals->getDocuments().presets, "presets", userEntry ("Saved Preset")));
        globals->setThemeList (withEntry (globals->getDocuments().themes, "themes", userEntry ("Saved Theme")));
        EXPECT_FALSE (file.exists()) << "the list setters do not save";
        // setDefaultPreset writes the file by itself, with the two lists set above included, as
        // the second block reads back.
        globals->setDefaultPreset (userEntry ("Default Preset"));
        EXPECT_TRUE (file.existsAsFile()) << "setting the default preset saves";
    }
    {
        auto globals = open (file);
        EXPECT_TRUE (namesOf (globals->getDocuments().presets, "presets").contains ("Saved Preset"));
        EXPECT_TRUE (namesOf (globals->getDocuments().themes, "themes").contains ("Saved Theme"));
        EXPECT_EQ (globals->getDocuments().defaultPreset.getProperty ("name", {}).toString(), "Default Preset");
        // clearDefaultPreset also writes the file at once: the check reads the file with no save
        // in between and expects an empty value.
        globals->clearDefaultPreset();
        EXPECT_EQ (readPropertiesFile (file)["defaultPreset"], "");
    }
}

//==============================================================================
// A damaged file is never read and never written over: it is set aside whole and the defaults
// are used. A sound file is read whatever its values hold, however long.
namespace
{

// Replaces the file's content with raw bytes, with no properties formatting, so a test can put
// malformed content in place.
void writeBytes (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// Where a damaged file is moved: the same folder, with ".damaged" added to the name, for example
// "global.settings.damaged".
juce::File setAsideFile (const juce::File& file)
{
    return file.getSiblingFile (file.getFileName() + ".damaged");
}
} // namespace

TEST_F (LoudnessGlobalsTest, DamagedSettingsFilesAreSetAsideAndTheDefaultsUsed)
{
    {
        // A sound file with a non-default export pattern and a user preset, so a fall back to
        // defaults is easy to see.
        auto globals = open (file);
        globals->exportPattern = "%filename%-kept";
        globals->setPresetList (withEntry (globals->getDocuments().presets, "presets", userEntry ("Kept Preset")));
        globals->saveGlobalSettings();
    }
    const auto good = qiv::test::hostile::bytesOf (file);
    const auto aside = setAsideFile (file);

    // Each case from settingsCases is built from the good bytes and says whether the loader must
    // treat it as damaged. A damaged file must be gone from its path and kept byte for byte aside,
    // with defaults loaded. A save then writes a new default file and leaves the aside copy
    // untouched. A sound file must stay exactly as written, with nothing set aside.
    for (const auto& c : qiv::test::hostile::settingsCases (good))
    {
        SCOPED_TRACE (c.name);
        writeBytes (file, c.text);
        auto globals = open (file);
        if (c.damaged)
        {
            EXPECT_FALSE (file.exists());
            EXPECT_TRUE (qiv::test::hostile::bytesOf (aside) == c.text) << "kept whole";
            EXPECT_EQ (globals->exportPattern, "%filename%-optimized");
            EXPECT_FALSE (namesOf (globals->getDocuments().presets, "presets").contains ("Kept Preset"));
            globals->saveGlobalSettings();
            EXPECT_EQ (readPropertiesFile (file)["exportPattern"], "%filename%-optimized") << "a new file with the defaults";
            EXPECT_TRUE (qiv::test::hostile::bytesOf (aside) == c.text);
        }
        else
        {
            EXPECT_FALSE (aside.exists());
            EXPECT_TRUE (qiv::test::hostile::bytesOf (file) == c.text);
        }
        // Each case ends with no instance open and no aside file, so the next case's "aside
        // exists" checks start clean.
        globals.reset();
        aside.deleteFile();
    }

    // A value full of character references, read whole.
    for (const auto& c : qiv::test::hostile::settingsCases (good))
        if (c.name == "entities-200000")
            writeBytes (file, c.text);
    EXPECT_EQ (open (file)->exportPattern, juce::String::repeatedString ("\"", 200000));

    using Special = qiv::test::hostile::SpecialSettings;
    // A FIFO, a folder and an oversized file at the settings path must each be set aside unread.
    // The defaults are then used, and a save writes a regular file in their place.
    for (const auto kind : { Special::fifo, Special::folder, Special::oversized })
    {
        SCOPED_TRACE ((int) kind);
        // deleteRecursively because the path may hold a folder rather than a file.
        file.deleteRecursively();
        qiv::test::hostile::makeSpecialSettingsFile (file, kind);
        auto globals = open (file); // a FIFO would block here were it opened
        EXPECT_TRUE (aside.exists());
        EXPECT_EQ (globals->exportPattern, "%filename%-optimized");
        globals->saveGlobalSettings();
        EXPECT_TRUE (file.existsAsFile());
        globals.reset();
        aside.deleteRecursively();
    }
}

namespace
{
/** Keys in the text: strings followed by a colon. */
int keysInText (const juce::String& text)
{
    // Walks the text. At each opening quote it skips to the matching closing quote, stepping over
    // the character after every backslash. It counts the string as a key when the next
    // non-whitespace character is a colon. For {"a": "b:"} the count is 1: the colon inside "b:"
    // is skipped, and '}' follows that string.
    int keys = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        if (p.getAndAdvance() != '"')
            continue;
        while (! p.isEmpty())
            if (const auto c = p.getAndAdvance(); c == '\\')
                p.getAndAdvance();
            else if (c == '"')
                break;
        auto after = p;
        while (juce::CharacterFunctions::isWhitespace (*after))
            ++after;
        keys += *after == ':' ? 1 : 0;
    }
    return keys;
}

/** Keys the parse kept. */
int keysParsed (const juce::var& value)
{
    // Counts each property of every object, going down through property values and array items.
    // For {"a": {"b": 1}, "c": [{"d": 2}]} the count is 4. Any key in the text that the parse did
    // not keep makes this differ from keysInText.
    int keys = 0;
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            keys += 1 + keysParsed (property.value);
    if (const auto* list = value.getArray())
        for (const auto& item : *list)
            keys += keysParsed (item);
    return keys;
}

/** A stored preset list the merge keeps whole: JSON, every key of the text kept by the parse,
    and a list of objects, bare or under its key. */
bool keptWhole (const juce::String& text)
{
    // Parsing with PluginUntrustedJson must succeed, and every key in the text must survive the
    // parse. The list is either the whole value or the array under "presets", and every entry must
    // be an object. An empty list passes, because all_of over no entries is true.
    juce::var parsed;
    if (PluginUntrustedJson::parse (text, parsed).failed() || keysInText (text) != keysParsed (parsed))
        return false;
    const auto* list = parsed.isArray() ? parsed.getArray() : parsed.getProperty ("presets", {}).getArray();
    return list != nullptr && std::all_of (list->begin(), list->end(), [] (const juce::var& entry) { return entry.isObject(); });
}
} // namespace

TEST_F (LoudnessGlobalsTest, MutatedSettingsFilesNeverFaultAndAreNeverLost)
{
    {
        auto globals = open (file);
        // The quotes in the name need escaping both in the JSON text and in the file's XML, so
        // mutations can cut into either kind of escape.
        globals->setPresetList (withEntry (globals->getDocuments().presets, "presets", userEntry ("Kept \"Preset\"")));
        globals->saveGlobalSettings();
    }
    const auto good = qiv::test::hostile::bytesOf (file);
    // The tokens are fragments of the file's XML form, its character references and JSON
    // punctuation. The mutator splices them into the saved bytes.
    qiv::test::Mutator mutator (20260, { "<VALUE name=\"presets\" val=\"", "<VALUE name=\"x\">", "</VALUE>", "<a>", "</a>", "/>", "\"",
                                         "&quot;", "&amp;", "&#10;", "&#x0;", "[", "]", "{", "}", "\\", "PROPERTIES", "<!--", "<![CDATA[" });
    const int runs = qiv::test::mutationRuns (200);
    // Each run writes a mutated copy of the good file and opens it. The returned count is how many
    // runs had the file set aside, and it is only printed.
    const int damaged = qiv::test::hostile::mutateSettingsFile (file, good, mutator, runs, [&] { open (file); });

    // The stored preset list itself, mutated as JSON and stored as a writer would store it.
    writeBytes (file, good);
    auto values = readPropertiesFile (file);
    // The saved preset list text, which the second phase mutates as JSON while the rest of the
    // file stays valid.
    const auto presets = values["presets"].toStdString();
    qiv::test::Mutator json (20261, { "[", "]", "{", "}", "\"", ":", ",", "\\", "\\u0000", "1e400", "99999999999999999999", "null",
                                      "\"name\": ", "\"user\": true" });
    const auto aside = setAsideFile (file);
    int jsonDamaged = 0;
    // The loop stops once any failure has been recorded.
    for (int run = 0; run < runs && ! HasFailure(); ++run)
    {
        values.set ("presets", json.mutate (presets));
        // Each run builds a new file and moves it over the old one, so the file is replaced whole
        // and never read back before being written.
        const auto next = file.getSiblingFile ("next.settings"); // written without reading the last one
        next.deleteFile();
        writeFile (next, values);
        ASSERT_TRUE (next.moveFileTo (file));
        // The bytes are taken before the load, so a set-aside copy can be checked to match exactly
        // what was on disk.
        const auto written = qiv::test::hostile::bytesOf (file);
        open (file);
        // The file counts as damaged exactly when keptWhole rejects the stored list. So the loader
        // must set aside any list it cannot merge without dropping keys or entries, and must keep
        // every list it can.
        EXPECT_EQ (aside.exists(), ! keptWhole (values["presets"]))
            << "run " << run << ": damaged exactly when the merge could not keep the list whole, whatever was read before";
        if (aside.exists())
        {
            ++jsonDamaged;
            EXPECT_TRUE (qiv::test::hostile::bytesOf (aside) == written) << "run " << run;
            aside.deleteFile();
        }
    }
    std::cout << runs << " mutated preset lists, " << jsonDamaged << " set aside as damaged\n";
    std::cout << runs << " mutated settings files, " << damaged << " set aside as damaged\n";
}

//==============================================================================
// Several instances (plug-ins, the standalone program) share the file.
TEST_F (LoudnessGlobalsTest, ClosingInstanceKeepsPresetsAnotherInstanceSavedMeanwhile)
{
    // Two instances on one file, both loaded from the same start.
    auto first = open (file);
    auto second = open (file);

    second->setPresetList (withEntry (second->getDocuments().presets, "presets", userEntry ("From Second")));
    second->setThemeList (withEntry (second->getDocuments().themes, "themes", userEntry ("Theme From Second")));
    second->saveGlobalSettings();

    // first never changed its lists, so its closing save must keep what second wrote rather than
    // write back its own older copy.
    first->saveGlobalSettingsOnClose(); // the engine's closing save, nothing changed in first
    auto names = namesOf (json (readPropertiesFile (file)["presets"].toRawUTF8()), "presets");
    EXPECT_TRUE (names.contains ("From Second"));
    EXPECT_TRUE (namesOf (json (readPropertiesFile (file)["themes"].toRawUTF8()), "themes").contains ("Theme From Second"));

    // Both add a preset; each keeps the other's.
    first->setPresetList (withEntry (first->getDocuments().presets, "presets", userEntry ("From First")));
    second->setPresetList (withEntry (second->getDocuments().presets, "presets", userEntry ("Second Again")));
    first->saveGlobalSettings();
    second->saveGlobalSettings();
    first->saveGlobalSettings();
    names = namesOf (json (readPropertiesFile (file)["presets"].toRawUTF8()), "presets");
    EXPECT_TRUE (names.contains ("From Second"));
    EXPECT_TRUE (names.contains ("From First"));
    EXPECT_TRUE (names.contains ("Second Again"));
    // A save that merges also replaces the instance's own documents with the merged lists, so
    // first now holds second's addition.
    EXPECT_TRUE (namesOf (first->getDocuments().presets, "presets").contains ("Second Again"))
        << "the merging save brings the instance's own lists up to date";

    // A removal is not undone by the other instance's copy.
    juce::Array<juce::var> kept;
    // first drops "From Second" from its list. second still holds it, and second's closing save
    // must not bring it back.
    for (const auto& entry : *first->getDocuments().presets.getProperty ("presets", {}).getArray())
        if (entry.getProperty ("name", {}).toString() != "From Second")
            kept.add (entry);
    first->setPresetList (kept);
    first->saveGlobalSettings();
    second->saveGlobalSettingsOnClose();
    names = namesOf (json (readPropertiesFile (file)["presets"].toRawUTF8()), "presets");
    EXPECT_FALSE (names.contains ("From Second"));
    EXPECT_TRUE (names.contains ("From First"));
    EXPECT_EQ (names.size(), juce::StringArray (names).size());

    // A later instance loads all of it.
    auto third = open (file);
    EXPECT_TRUE (namesOf (third->getDocuments().presets, "presets").contains ("Second Again"));
}

// Each instance's first open compares later saves with what it would have written right after
// loading; the texts of documents loaded from the same stored texts are written once per process.
TEST_F (LoudnessGlobalsTest, TextsAsLoadedAreWhatASaveWritesRightAfterTheLoad)
{
    // Derived only to make the protected saveGlobalsAsLoaded callable, with the base constructors
    // inherited.
    struct Exposed : LoudnessGlobals
    {
        using LoudnessGlobals::LoudnessGlobals;
        using LoudnessGlobals::saveGlobalsAsLoaded;
    };
    const auto check = [this] (const char* what) {
        SCOPED_TRACE (what);
        for (int round = 0; round < 2; ++round) // the second finds the texts written already
        {
            Exposed globals (params);
            globals.setSettingsFiles (file, file.getSiblingFile ("common.settings"));
            globals.loadGlobalSettings();
            juce::PropertySet saved, asLoaded;
            // saveGlobals writes the current state and saveGlobalsAsLoaded the state as loaded.
            // Right after a load with no changes, the two must hold the same keys and values.
            globals.saveGlobals (saved);
            globals.saveGlobalsAsLoaded (asLoaded);
            EXPECT_EQ (asLoaded.getAllProperties(), saved.getAllProperties()) << "round " << round;
        }
    };
    // First with no file at all, then after each of two writers has stored a different preset and
    // default preset.
    check ("no file");
    for (const char* name : { "First", "Second" })
    {
        auto writer = open (file);
        writer->setPresetList (withEntry (writer->getDocuments().presets, "presets", userEntry (name)));
        writer->setDefaultPreset (userEntry (name));
        writer->saveGlobalSettings();
        writer.reset();
        check (name);
    }
}

TEST_F (LoudnessGlobalsTest, ClosingSaveOfAnUnloadedInstanceReadsTheFileFirst)
{
    {
        auto globals = open (file);
        globals->setPresetList (withEntry (globals->getDocuments().presets, "presets", userEntry ("Kept")));
        globals->saveGlobalSettings();
    }
    // The instance never loaded, so it has no lists of its own. Its closing save must read the
    // file first, so the stored "Kept" preset survives.
    auto unloaded = open (file, false);
    unloaded->saveGlobalSettingsOnClose();
    EXPECT_TRUE (namesOf (json (readPropertiesFile (file)["presets"].toRawUTF8()), "presets").contains ("Kept"));
}

TEST_F (LoudnessGlobalsTest, ConcurrentSavesFromTwoInstancesLoseNothing)
{
    auto first = open (file);
    auto second = open (file);
    // Each thread adds this many presets and saves after each one.
    constexpr int rounds = 15;

    // Each thread uses only its own instance. What they share is the settings file and the
    // process-wide settings, so a lost name would mean one save wrote over another.
    auto addAndSave = [] (LoudnessGlobals& globals, const juce::String& prefix) {
        for (int i = 0; i < rounds; ++i)
        {
            globals.setPresetList (withEntry (globals.getDocuments().presets, "presets", userEntry (prefix + juce::String (i))));
            globals.saveGlobalSettings();
        }
    };
    std::thread a ([&] { addAndSave (*first, "A"); });
    std::thread b ([&] { addAndSave (*second, "B"); });
    a.join();
    b.join();

    const auto names = namesOf (json (readPropertiesFile (file)["presets"].toRawUTF8()), "presets");
    for (int i = 0; i < rounds; ++i)
    {
        EXPECT_TRUE (names.contains ("A" + juce::String (i))) << i;
        EXPECT_TRUE (names.contains ("B" + juce::String (i))) << i;
    }
}

TEST (LoudnessGlobalEntryMerge, ThreeWayByName)
{
    // base and start are the texts as read earlier, ours is this instance's list and theirs is the
    // file's current list. expected is the merged document.
    struct Case
    {
        const char* what;
        const char* base;
        const char* start;
        const char* ours;
        const char* theirs;
        const char* expected;
    };
    // Entries are matched by name. An addition on either side is kept, and a removal on one side
    // of an entry the other left alone stays removed. An edit on one side only is taken, and when
    // both sides edit, ours wins. An identical addition on both sides appears once. When ours and
    // theirs add one name with different content, ours is renamed in its own place to the first
    // "(user)" or "(user N)" name free in both lists. In the seventh row, "Z (user)" and "Z (user
    // 2)" are taken, so our "Z" becomes "Z (user 3)".
    const Case cases[] = {
        { "both added", R"({"k": [{"name": "F"}]})", R"({"k": [{"name": "F"}]})",
          R"({"k": [{"name": "F"}, {"name": "O"}]})", R"({"k": [{"name": "F"}, {"name": "T"}]})",
          R"({"k": [{"name": "F"}, {"name": "O"}, {"name": "T"}]})" },
        { "they removed, untouched here", R"({"k": [{"name": "F"}, {"name": "X"}]})", R"({"k": [{"name": "F"}, {"name": "X"}]})",
          R"({"k": [{"name": "F"}, {"name": "X"}, {"name": "O"}]})", R"({"k": [{"name": "F"}]})",
          R"({"k": [{"name": "F"}, {"name": "O"}]})" },
        { "removed here", R"({"k": [{"name": "F"}, {"name": "X"}]})", R"({"k": [{"name": "F"}, {"name": "X"}]})",
          R"({"k": [{"name": "F"}]})", R"({"k": [{"name": "F"}, {"name": "X"}, {"name": "T"}]})",
          R"({"k": [{"name": "F"}, {"name": "T"}]})" },
        { "edited there, untouched here", R"({"k": [{"name": "X", "v": 1}]})", R"({"k": [{"name": "X", "v": 1}]})",
          R"({"k": [{"name": "X", "v": 1}, {"name": "O"}]})", R"({"k": [{"name": "X", "v": 2}]})",
          R"({"k": [{"name": "X", "v": 2}, {"name": "O"}]})" },
        { "edited on both sides: ours", R"({"k": [{"name": "X", "v": 1}]})", R"({"k": [{"name": "X", "v": 1}]})",
          R"({"k": [{"name": "X", "v": 3}]})", R"({"k": [{"name": "X", "v": 2}]})",
          R"({"k": [{"name": "X", "v": 3}]})" },
        { "both added one name apart: ours takes the next free name, in its place", R"({"k": [{"name": "F"}]})", R"({"k": [{"name": "F"}]})",
          R"({"k": [{"name": "Z", "v": 1}, {"name": "F"}]})", R"({"k": [{"name": "F"}, {"name": "Z", "v": 2}]})",
          R"j({"k": [{"name": "Z (user)", "v": 1}, {"name": "F"}, {"name": "Z", "v": 2}]})j" },
        { "the next free name is free in both lists", R"({"k": []})", R"({"k": []})",
          R"j({"k": [{"name": "Z", "v": 1}, {"name": "Z (user)"}]})j", R"j({"k": [{"name": "Z", "v": 2}, {"name": "Z (user 2)"}]})j",
          R"j({"k": [{"name": "Z (user 3)", "v": 1}, {"name": "Z (user)"}, {"name": "Z", "v": 2}, {"name": "Z (user 2)"}]})j" },
        { "both added the same entry: once", R"({"k": []})", R"({"k": []})", R"({"k": [{"name": "Z", "v": 1}]})",
          R"({"k": [{"name": "Z", "v": 1}]})", R"({"k": [{"name": "Z", "v": 1}]})" },
        { "edited here, added there under its name anew: ours, in the file's order", R"({"k": [{"name": "X", "v": 1}]})",
          R"({"k": [{"name": "X", "v": 1}]})", R"({"k": [{"name": "X", "v": 3}]})", R"({"k": [{"name": "Y"}, {"name": "X", "v": 2}]})",
          R"({"k": [{"name": "Y"}, {"name": "X", "v": 3}]})" },
        { "other writer stored the older bare array", "", "",
          R"({"k": [{"name": "O"}], "keep": true})", R"([{"name": "T"}])",
          R"({"k": [{"name": "O"}, {"name": "T"}], "keep": true})" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // mergeEntryLists returns text. It is parsed and printed again so only structure and
        // property order are compared.
        const auto merged = LoudnessGlobals::mergeEntryLists ("k", c.base, c.start, c.ours, c.theirs);
        EXPECT_EQ (juce::JSON::toString (json (merged.toRawUTF8()), true), juce::JSON::toString (json (c.expected), true));
    }
}

namespace
{
/** The list document {"k": [...]} of the entries given as "name" or "name:v" words. */
juce::String entryListText (const char* words)
{
    // Words are split on whitespace. "P3:2" becomes {"name": "P3", "v": 2}, while "P3" gets no
    // "v".
    juce::Array<juce::var> entries;
    for (const auto& word : juce::StringArray::fromTokens (words, false))
    {
        auto entry = juce::var (new juce::DynamicObject());
        entry.getDynamicObject()->setProperty ("name", word.upToFirstOccurrenceOf (":", false, false));
        if (word.containsChar (':'))
            entry.getDynamicObject()->setProperty ("v", word.fromFirstOccurrenceOf (":", false, false).getIntValue());
        entries.add (entry);
    }
    auto document = juce::var (new juce::DynamicObject());
    document.getDynamicObject()->setProperty ("k", entries);
    // Printed in the same pretty form as the re-serialised merge result, so the two texts can be
    // compared directly.
    return juce::JSON::toString (document, true);
}
} // namespace

// The order of a list is a change like an edit: the other writer's stands unless this instance
// reordered the entries it read, and this instance's additions follow the entry they follow here.
TEST (LoudnessGlobalEntryMerge, OrderIsTakenFromTheWriterWhoChangedIt)
{
    struct Case
    {
        const char* what;
        const char* ours;
        const char* theirs;
        const char* expected;
    };
    // base and start are the same list here, so every difference is a change made by ours or by
    // theirs.
    const char* const read = "P1 P2 P3 P4"; // base and start
    // In the second row, we did not reorder, so their order P4 P1 P2 P3 stands. Our N follows P2,
    // as it does in our list, giving P4 P1 P2 N P3. In the fifth row, our N follows no entry and
    // goes first. When both sides reordered, our order wins, but edits are still merged entry by
    // entry.
    const Case cases[] = {
        { "they moved P4 up, we deleted P2", "P1 P3 P4", "P4 P1 P2 P3", "P4 P1 P3" },
        { "they moved P4 up, we added N below P2", "P1 P2 N P3 P4", "P4 P1 P2 P3", "P4 P1 P2 N P3" },
        { "they moved P4 up, we added N and M at the end", "P1 P2 P3 P4 N M", "P4 P1 P2 P3", "P4 P1 P2 P3 N M" },
        { "they moved P4 up and added T, we added N at the end", "P1 P2 P3 P4 N", "P4 P1 P2 P3 T", "P4 P1 P2 P3 N T" },
        { "they moved P4 up, we added N first", "N P1 P2 P3 P4", "P4 P1 P2 P3", "N P4 P1 P2 P3" },
        { "they moved P4 up, we edited P3", "P1 P2 P3:2 P4", "P4 P1 P2 P3", "P4 P1 P2 P3:2" },
        { "they moved P4 up, we renamed P2", "P1 R P3 P4", "P4 P1 P2 P3", "P4 P1 R P3" },
        { "they moved P4 up and deleted P2, we added N below P2", "P1 P2 N P3 P4", "P4 P1 P3", "P4 P1 N P3" },
        { "we moved P4 up, they deleted P2", "P4 P1 P2 P3", "P1 P3 P4", "P4 P1 P3" },
        { "we moved P4 up, they added T", "P4 P1 P2 P3", "P1 P2 P3 P4 T", "P4 P1 P2 P3 T" },
        { "both reordered: ours", "P2 P3 P4 P1", "P4 P1 P2 P3", "P2 P3 P4 P1" },
        { "both reordered, they edited P2: ours with their edit", "P2 P3 P4 P1", "P4 P1 P2:5 P3", "P2:5 P3 P4 P1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto merged = LoudnessGlobals::mergeEntryLists ("k", entryListText (read), entryListText (read), entryListText (c.ours),
                                                              entryListText (c.theirs));
        EXPECT_EQ (juce::JSON::toString (json (merged.toRawUTF8()), true), entryListText (c.expected));
    }
}

//==============================================================================
// Range presets
TEST_F (LoudnessGlobalsTest, BuiltInRangePresetsApplyAndAreFoundAgain)
{
    auto globals = open (file);
    // Applies the built-in entry with the given name. FAIL() ends only this lambda, recording the
    // failure, when no entry has that name.
    auto applyNamed = [&] (int kind, const juce::String& name) {
        for (int i = 0; i < globals->getRangePresetCount (kind); ++i)
            if (globals->getRangePreset (kind, i).getProperty ("name", {}).toString() == name)
                return globals->applyRangePreset (kind, globals->getRangePreset (kind, i));
        FAIL() << "no entry " << name;
    };

    applyNamed (RANGE_PRESET_VISUAL, "Standard Reference (>= -60)");
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN), -60.0f);
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX), 0.0f);
    EXPECT_FALSE (params.getRangeAuto());
    // findRangePresetIndex counts from 1, with 0 meaning no match, while getRangePreset counts
    // from 0. Index 3 here is the third visual entry.
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_VISUAL), 3);

    applyNamed (RANGE_PRESET_VISUAL, "Full Range (>= -70)");
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN), -70.0f);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_VISUAL), 4);

    applyNamed (RANGE_PRESET_VISUAL, "Auto Range (Per Panel)");
    EXPECT_TRUE (params.getRangeAuto());
    EXPECT_TRUE (params.getRangePerPanel());
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_VISUAL), 2);
    applyNamed (RANGE_PRESET_VISUAL, "Auto Range (Global)");
    EXPECT_FALSE (params.getRangePerPanel());
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_VISUAL), 1);

    // The custom entry sets visualRangeManual. With that flag set, the visual kind reports the
    // custom entry, 5, whatever the values.
    applyNamed (RANGE_PRESET_VISUAL, "Custom Range ...");
    EXPECT_FALSE (params.getRangeAuto());
    EXPECT_TRUE (globals->visualRangeManual);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_VISUAL), 5);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_SOURCE), 0);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_TARGET), 0) << "target entries carry no manual flag";
    globals->visualRangeManual = false;

    // The test expects a centre of -11 with a half-width of 4.5 on each side, giving -15.5 and
    // -6.5, and a true-peak maximum of -2.
    applyNamed (RANGE_PRESET_TARGET, "Spotify Loud (-11, -2)");
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -15.5f);
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -6.5f);
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS), -2.0f);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_TARGET), 3);

    // Half-width 1 around -14 gives -15 and -13.
    applyNamed (RANGE_PRESET_TARGET, "Amazon Music (-14, -2)");
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -15.0f);
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -13.0f);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_TARGET), 5) << "same centre as entry 4, told apart by the true peak";

    // Out-of-range indexes on either side give void, not an entry.
    EXPECT_TRUE (globals->getRangePreset (RANGE_PRESET_TARGET, -1).isVoid());
    EXPECT_TRUE (globals->getRangePreset (RANGE_PRESET_TARGET, 12).isVoid());
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_REFERENCE_SPL), 0) << "empty list";
}

/** A settings file with range documents of its own. */
TEST_F (LoudnessGlobalsTest, StoredRangePresetsReplaceTheBuiltInOnesAndFollowTheirRules)
{
    juce::StringPairArray values;
    // Stored range documents replace the built-in lists. Entries may leave out rangeLUFS and
    // maxDBTP.
    values.set ("target", R"({"target": [
        {"name": "Wide", "targetLUFS": -16.0, "rangeLUFS": 4.0, "maxDBTP": -1.0},
        {"name": "Narrow", "targetLUFS": -16.0, "rangeLUFS": 1.0, "maxDBTP": -1.0},
        {"name": "No Peak", "targetLUFS": -20.0, "maxDBTP": 6.0},
        {"name": "Defaults", "targetLUFS": -17.0}]})");
    values.set ("source", R"({"source": [{"name": "Nothing"}, "not an object"]})");
    values.set ("spl", R"({"spl": [{"name": "Cinema", "spl": 85.0}, {"name": "Default"}, {"name": "Bad", "spl": "x"}]})");
    // Invalid JSON for a range kind leaves that kind empty, unlike loadDocument, which falls back
    // to the built-in document.
    values.set ("visual", "{not json");
    writeFile (file, values);

    auto globals = open (file);
    EXPECT_EQ (globals->getRangePresetCount (RANGE_PRESET_VISUAL), 0) << "invalid JSON leaves the kind empty";
    EXPECT_EQ (globals->getRangePresetCount (RANGE_PRESET_TARGET), 4);

    params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS, -3.0f);
    // "No Peak" centres -20 with the default half-width 4.5, giving -24.5.
    globals->applyRangePreset (RANGE_PRESET_TARGET, globals->getRangePreset (RANGE_PRESET_TARGET, 2));
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -24.5f);
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS), -3.0f) << "a true peak of 6.0 leaves the maximum alone";

    // "Narrow" adds and subtracts 1 around -16, giving -17.
    globals->applyRangePreset (RANGE_PRESET_TARGET, globals->getRangePreset (RANGE_PRESET_TARGET, 1));
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -17.0f);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_TARGET), 1) << "the width is not compared: the first wins";

    globals->applyRangePreset (RANGE_PRESET_TARGET, globals->getRangePreset (RANGE_PRESET_TARGET, 3));
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -21.5f) << "default width 4.5";
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -12.5f);
    // (-21.5 + -12.495) / 2 = -16.9975, which is 0.0025 from -17, so the match with "Defaults",
    // entry 4, still holds.
    params.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, -12.495f); // within 0.01 after halving
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_TARGET), 4);

    // No target: the full range, which matches only exactly.
    globals->applyRangePreset (RANGE_PRESET_SOURCE, globals->getRangePreset (RANGE_PRESET_SOURCE, 1));
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -70.0f);
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS), 0.0f);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_SOURCE), 1);
    // Moving the maximum by 0.001 is enough to lose the match, since a full-range entry matches
    // only exact values.
    params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, -0.001f);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_SOURCE), 0);

    // Both sound-pressure kinds read the same list.
    globals->applyRangePreset (RANGE_PRESET_REFERENCE_SPL, globals->getRangePreset (RANGE_PRESET_REFERENCE_SPL, 0));
    globals->applyRangePreset (RANGE_PRESET_TARGET_SPL, globals->getRangePreset (RANGE_PRESET_TARGET_SPL, 1));
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_REFERENCE_SPL), 85.0f);
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_SPL), 83.0f);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_REFERENCE_SPL), 1);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_TARGET_SPL), 2);

    // A void entry must change no parameter.
    globals->applyRangePreset (RANGE_PRESET_TARGET, {}); // void: nothing
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -21.5f);

    // The save leaves the stored range text exactly as it was written.
    globals->saveGlobalSettings();
    EXPECT_EQ (readPropertiesFile (file)["target"], values["target"]) << "range documents are only read";
}

namespace
{
/** Stands in for the engine's Source histograms: a fixed band per channel. */
struct FakeHistograms : LoudnessGlobals::HistogramAccess
{
    // The test can change channels to check the case with no input channels.
    int getInputChannelCount() const override { return channels; }
    // Records each query, including whether it came inside withTimelineLock. Channel 1 answers -30
    // to -10, and every other channel, -1 included, answers -40 to -20.
    void getHistogramBand (int type, int channel, double lo, double hi, double& low, double& high) override
    {
        queries.push_back ({ type, channel, lo, hi, insideLock });
        low = channel == 1 ? -30.0 : -40.0;
        high = channel == 1 ? -10.0 : -20.0;
    }
    void storeLearnedRange (int type, int channel, double low, double high) override
    {
        stored.push_back ({ type, channel, low, high, insideLock });
    }
    // Sets insideLock only while work runs, so recorded calls show whether they happened under the
    // lock.
    void withTimelineLock (const std::function<void()>& work) override
    {
        insideLock = true;
        work();
        insideLock = false;
    }

    struct Call
    {
        int type, channel;
        double a, b;
        bool locked;
    };
    int channels = 2;
    bool insideLock = false;
    std::vector<Call> queries, stored;
};
} // namespace

TEST_F (LoudnessGlobalsTest, PercentileEntriesAskTheEngineForTheBand)
{
    juce::StringPairArray values;
    // The stored percentiles are fractions. Applying the entry shows them in the parameters as
    // percentages, 10 and 95, and passes the fractions to the histogram query.
    values.set ("source", R"({"source": [{"name": "Body", "sourceMinPercentile": 0.1, "sourceMaxPercentile": 0.95}]})");
    writeFile (file, values);
    auto globals = open (file);
    FakeHistograms histograms;
    globals->setHistogramAccess (&histograms);

    // With the per-channel type, one range is stored for each of the two input channels. Every
    // store happens inside the timeline lock, and channel 1 gets the fake's -30 low.
    params.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM); // per channel
    globals->applyRangePreset (RANGE_PRESET_SOURCE, globals->getRangePreset (RANGE_PRESET_SOURCE, 0));
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE), 10.0f);
    EXPECT_FLOAT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE), 95.0f);
    ASSERT_EQ (histograms.stored.size(), 2u);
    EXPECT_EQ (histograms.stored[1].channel, 1);
    EXPECT_DOUBLE_EQ (histograms.stored[1].a, -30.0);
    EXPECT_TRUE (histograms.stored[0].locked && histograms.stored[1].locked);
    EXPECT_NEAR (histograms.queries[0].a, 0.1, 1e-6);
    EXPECT_NEAR (histograms.queries[0].b, 0.95, 1e-6);

    histograms.stored.clear();
    // With the linked type, one range is stored with channel -1, covering every channel.
    params.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM_LINKED); // once, for every channel
    globals->applyRangePreset (RANGE_PRESET_SOURCE, globals->getRangePreset (RANGE_PRESET_SOURCE, 0));
    ASSERT_EQ (histograms.stored.size(), 1u);
    EXPECT_EQ (histograms.stored[0].channel, -1);

    // Matching: the current source range equals the band of some channel.
    params.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM);
    // -30 to -10 is the band the fake reports for channel 1, so the percentile entry matches as
    // entry 1. Changing the maximum to -11 loses the match.
    params.setSourceMin (-30.0f, LOUDNESS_TYPE_SHORT_TERM);
    params.setSourceMax (-10.0f, LOUDNESS_TYPE_SHORT_TERM);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_SOURCE), 1);
    params.setSourceMax (-11.0f, LOUDNESS_TYPE_SHORT_TERM);
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_SOURCE), 0);
    params.setSourceMax (-10.0f, LOUDNESS_TYPE_SHORT_TERM);
    // With no input channels, no band is asked for, so nothing can match.
    histograms.channels = 0;
    EXPECT_EQ (globals->findRangePresetIndex (RANGE_PRESET_SOURCE), 0) << "no input channel, no match";
}
