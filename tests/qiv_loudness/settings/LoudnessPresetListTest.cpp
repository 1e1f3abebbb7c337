#include <qiv_loudness/settings/LoudnessPresetList.h>

#include "TempFolder.h"
#include <qiv_loudness/params/LoudnessParams.h>
#include <qiv_loudness/settings/LoudnessGlobals.h>
#include <qiv_loudness/settings/LoudnessPresetExchange.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/params/PluginParamKind.h>
#include <common/settings/PluginUiScale.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
using qiv::test::TempFolder;

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

class LoudnessPresetListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        *LoudnessUserSettings::access() = LoudnessUserSettings();
        PluginUiScale::storeScale ("100%");
        globals = open();
    }

    std::unique_ptr<LoudnessGlobals> open()
    {
        auto g = std::make_unique<LoudnessGlobals> (params);
        g->setSettingsFiles (settingsFile, settingsFile.getSiblingFile ("common.settings"));
        g->loadGlobalSettings();
        return g;
    }

    /** The names of the list's rows as a fresh reader of the settings file sees them. */
    juce::StringArray storedNames (int mode)
    {
        auto reader = open();
        LoudnessPresetList list (*reader, params, mode);
        return namesOf (list);
    }

    static juce::StringArray namesOf (const LoudnessPresetList& list)
    {
        juce::StringArray names;
        for (int row = 0; row < list.getNumRows(); ++row)
            names.add (list.getName (row));
        return names;
    }

    /** Saves the named entries at the end of the list; returns the row of the first. */
    int saveAll (LoudnessPresetList& list, const juce::StringArray& names)
    {
        const int first = list.getNumRows();
        for (const auto& name : names)
            list.saveCurrent (name, -1);
        return first;
    }

    TempFolder temp;
    juce::File settingsFile { temp.file ("global.settings") };
    LoudnessParams params;
    std::unique_ptr<LoudnessGlobals> globals;
};
} // namespace

TEST_F (LoudnessPresetListTest, TheFirstPresetIsNeverShownAndEveryThemeIs)
{
    LoudnessPresetList presets (*globals, params, 0), themes (*globals, params, 1);
    const auto* presetArray = presets.getList().getArray();
    const auto* themeArray = themes.getList().getArray();
    ASSERT_NE (presetArray, nullptr);
    ASSERT_NE (themeArray, nullptr);
    EXPECT_EQ (presets.getNumRows(), presetArray->size() - 1);
    EXPECT_EQ (presets.getName (0), presetArray->getReference (1).getProperty ("name", {}).toString());
    EXPECT_EQ (themes.getNumRows(), themeArray->size());
    EXPECT_EQ (themes.getName (0), themeArray->getReference (0).getProperty ("name", {}).toString());
}

TEST_F (LoudnessPresetListTest, SaveReplacesByNameOrInsertsBelowTheSelection)
{
    LoudnessPresetList list (*globals, params, 0);
    const int first = saveAll (list, { "A", "B", "C" });
    EXPECT_EQ (namesOf (list).joinIntoString (",").fromLastOccurrenceOf (",A", true, false), ",A,B,C");

    // A new name with row A selected goes right below A.
    EXPECT_EQ (list.saveCurrent ("D", first), first + 1);
    // Saving under an existing name replaces the entry at its place with the current values.
    params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, 17.0f);
    EXPECT_EQ (list.saveCurrent ("B", -1), first + 2);
    const auto expected = juce::StringArray { "A", "D", "B", "C" };
    auto names = namesOf (list);
    names.removeRange (0, first);
    EXPECT_EQ (names, expected);
    EXPECT_DOUBLE_EQ ((double) list.getEntry (first + 2)["parametersFloat"]["sourceR"], 17.0);
    EXPECT_TRUE ((bool) list.getEntry (first + 2)["user"]);

    names = storedNames (0);
    names.removeRange (0, first);
    EXPECT_EQ (names, expected);
}

TEST_F (LoudnessPresetListTest, DeleteRemovesExactlyTheSelectedEntries)
{
    LoudnessPresetList list (*globals, params, 0);
    const auto before = namesOf (list);
    const int first = saveAll (list, { "A", "B", "C" });

    list.deleteRows ({ first + 1 });
    auto expected = before;
    expected.addArray (juce::StringArray { "A", "C" });
    EXPECT_EQ (namesOf (list), expected);
    EXPECT_EQ (storedNames (0), expected);

    // Rows out of range delete nothing; the hidden first preset stays.
    const auto fileBefore = bytesOf (settingsFile);
    list.deleteRows ({ -1, list.getNumRows() });
    EXPECT_EQ (bytesOf (settingsFile), fileBefore);
    const auto hidden = list.getList().getArray()->getFirst().getProperty ("name", {}).toString();
    list.deleteRows ({ first, first + 1 });
    EXPECT_EQ (list.getList().getArray()->getFirst().getProperty ("name", {}).toString(), hidden);
    EXPECT_EQ (storedNames (0), before);
}

TEST_F (LoudnessPresetListTest, MovingSwapsSelectedRowsWithTheirNeighbours)
{
    LoudnessPresetList list (*globals, params, 1);
    const int f = saveAll (list, { "A", "B", "C", "D" });
    const auto tail = [&] (const juce::StringArray& all) {
        auto names = all;
        names.removeRange (0, f);
        return names.joinIntoString ("");
    };

    struct MoveCase
    {
        bool up;
        LoudnessPresetList::Rows rows;
        const char* order;
        LoudnessPresetList::Rows selection;
    };
    // Each case starts from the order the one before left.
    const std::vector<MoveCase> cases {
        { true, { f + 1, f + 3 }, "BADC", { f, f + 2 } },
        { true, { f + 1, f + 2 }, "ADBC", { f, f + 1 } },    // a block moves as a whole
        { false, { f + 2, f + 3 }, "ADCB", { f + 3 } },      // the last two swap, only the last stays selected
        { false, { f + 3 }, "ADCB", { f + 3 } },             // the last row cannot move down
        { false, { f, f + 2 }, "DABC", { f + 1, f + 3 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.order);
        const auto selection = c.up ? list.moveUp (c.rows) : list.moveDown (c.rows);
        EXPECT_EQ (tail (namesOf (list)), c.order);
        EXPECT_EQ (selection, c.selection);
        EXPECT_EQ (tail (storedNames (1)), c.order);
    }

    // The first two rows moved up swap and leave only the first selected.
    EXPECT_EQ (list.moveUp ({ 0, 1 }), (LoudnessPresetList::Rows { 0 }));
}

TEST_F (LoudnessPresetListTest, DefaultAndFactoryReset)
{
    params.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_B, 99.0f);
    LoudnessPresetList themes (*globals, params, 1);
    themes.storeDefault();

    auto reader = open();
    const auto stored = reader->getDocuments().defaultPreset;
    EXPECT_EQ (stored["name"].toString(), "default");
    EXPECT_FALSE (stored.hasProperty ("parametersInt"));
    EXPECT_FALSE (stored.hasProperty ("parametersBool"));
    auto* colours = stored["parametersFloat"].getDynamicObject();
    ASSERT_NE (colours, nullptr);
    EXPECT_EQ (colours->getProperties().size(), 12);
    EXPECT_DOUBLE_EQ ((double) colours->getProperty ("outputB"), 99.0);

    // The preset manager's default carries every published parameter but the two transient floats.
    LoudnessPresetList presets (*globals, params, 0);
    presets.setPublishedCheck ([] (int kind, int index) { return kind != kindBool && index != 3; });
    presets.storeDefault();
    const auto full = open()->getDocuments().defaultPreset;
    auto* floats = full["parametersFloat"].getDynamicObject();
    ASSERT_NE (floats, nullptr);
    EXPECT_EQ (floats->getProperties().size(), PluginParams::numFloats - 3);
    EXPECT_FALSE (floats->hasProperty ("gainReduction"));
    EXPECT_FALSE (floats->hasProperty ("gainChangeWrite"));
    EXPECT_EQ (full["parametersInt"].getDynamicObject()->getProperties().size(), PluginParams::numInts - 1);
    EXPECT_EQ (full["parametersBool"].getDynamicObject()->getProperties().size(), 0);

    // Factory reset clears the default and brings back the built-in list.
    const auto factoryNames = namesOf (themes);
    saveAll (themes, { "Mine" });
    ASSERT_TRUE (themes.factoryReset());
    EXPECT_EQ (namesOf (themes), factoryNames);
    EXPECT_TRUE (open()->getDocuments().defaultPreset.isVoid());
    EXPECT_EQ (storedNames (1), factoryNames);
}

TEST_F (LoudnessPresetListTest, ImportChecksTheWholeFileBeforeWriting)
{
    LoudnessPresetList list (*globals, params, 0);
    const int first = saveAll (list, { "A", "B", "C" });
    const auto exchange = temp.file ("three.preset");
    ASSERT_TRUE (list.exportFile (exchange, { first, first + 1, first + 2 }).wasOk());
    EXPECT_TRUE (list.exportFile (temp.file ("none.preset"), {}).failed());
    EXPECT_FALSE (temp.file ("none.preset").exists());

    // Broken files change nothing on disk.
    struct BadFile
    {
        const char* name;
        juce::String text;
    };
    const std::vector<BadFile> bad {
        { "not json", "not json" },
        { "an object", R"({"name":"X"})" },
        { "truncated", R"([{"name":"X"},)" },
        { "deep", juce::String::repeatedString ("[", 5000) },
    };
    const auto settingsBefore = bytesOf (settingsFile);
    const int rowsBefore = list.getNumRows();
    for (const auto& b : bad)
    {
        SCOPED_TRACE (b.name);
        const auto file = temp.file ("bad.preset");
        ASSERT_TRUE (file.replaceWithText (b.text));
        EXPECT_TRUE (list.importFile (file).failed());
        EXPECT_EQ (list.getNumRows(), rowsBefore);
        EXPECT_EQ (bytesOf (settingsFile), settingsBefore);
    }
    EXPECT_TRUE (list.importFile (temp.file ("missing.preset")).failed());
    EXPECT_EQ (bytesOf (settingsFile), settingsBefore);

    // The export of three entries comes back as three entries at the end, each beside its
    // original under a name of its own; a foreign entry without the "user" flag is kept as the
    // user's.
    ASSERT_TRUE (list.importFile (exchange).wasOk());
    EXPECT_EQ (list.getNumRows(), rowsBefore + 3);
    for (int i = 0; i < 3; ++i)
    {
        auto original = list.getEntry (first + i).clone();
        original.getDynamicObject()->setProperty ("name", list.getName (first + i) + " (user)");
        EXPECT_EQ (juce::JSON::toString (list.getEntry (rowsBefore + i)), juce::JSON::toString (original));
    }

    const auto foreign = temp.file ("foreign.preset");
    ASSERT_TRUE (foreign.replaceWithText (R"([{"name":"Foreign","parametersFloat":{"sourceR":3}}])"));
    ASSERT_TRUE (list.importFile (foreign).wasOk());
    EXPECT_EQ (storedNames (0)[storedNames (0).size() - 1], "Foreign");
}

// A user's entry never gives way to a built-in one of its name: saved or imported under a factory
// name, and "user": false in the file, it is kept beside the factory entry under a name of its
// own, and a fresh read of the settings shows it so.
TEST_F (LoudnessPresetListTest, EntriesSavedOrImportedUnderAFactoryNameAreKeptUnderANameOfTheirOwn)
{
    for (const int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode == 0 ? "presets" : "themes");
        LoudnessPresetList list (*globals, params, mode);
        const auto builtIn = list.getBuiltInNames();
        ASSERT_GT (builtIn.size(), 2);
        const auto factory = builtIn[1], first = builtIn[0];
        const auto factoryText = [&] {
            for (const auto& entry : *list.getList().getArray())
                if (entry["name"].toString() == factory)
                    return juce::JSON::toString (entry, true);
            return juce::String();
        };
        const auto factoryBefore = factoryText();
        ASSERT_TRUE (factoryBefore.isNotEmpty());

        params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, 17.0f);
        juce::String savedAs;
        const int row = list.saveCurrent (factory, list.getNumRows() > 1 ? 1 : -1, &savedAs);
        EXPECT_EQ (savedAs, factory + " (user)");
        EXPECT_EQ (list.getName (row), savedAs);
        EXPECT_DOUBLE_EQ ((double) list.getEntry (row)["parametersFloat"]["sourceR"], 17.0);
        EXPECT_EQ (factoryText(), factoryBefore) << "the factory entry stays as it is";
        list.saveCurrent (factory, -1, &savedAs);
        EXPECT_EQ (savedAs, factory + " (user 2)");
        list.saveCurrent (factory + " (user)", -1, &savedAs);
        EXPECT_EQ (savedAs, factory + " (user)") << "the user's own entry is replaced in place";

        const auto exchange = temp.file ("foreign.exchange");
        ASSERT_TRUE (exchange.replaceWithText (R"([{"name": ")" + factory + R"(", "user": false, "parametersFloat": {"sourceR": 5}},)"
                                               + R"({"name": "Theirs", "user": false}, {"name": ")" + first + R"("}])"));
        std::vector<LoudnessPresetList::Imported> added;
        ASSERT_TRUE (list.importFile (exchange, &added).wasOk());
        ASSERT_EQ (added.size(), 3u);
        const std::pair<juce::String, juce::String> expected[] = {
            { factory + " (user 3)", factory }, { "Theirs", "Theirs" }, { first + " (user)", first }
        };
        for (std::size_t i = 0; i < added.size(); ++i)
        {
            EXPECT_EQ (added[i].name, expected[i].first);
            EXPECT_EQ (added[i].nameInFile, expected[i].second);
        }

        const auto stored = storedNames (mode);
        for (const auto& name : { factory, factory + " (user)", factory + " (user 2)", factory + " (user 3)", juce::String ("Theirs") })
            EXPECT_EQ (std::count (stored.begin(), stored.end(), name), 1) << name;
        if (mode == 1)
        {
            EXPECT_EQ (std::count (stored.begin(), stored.end(), first + " (user)"), 1);
        }
        auto reader = open();
        LoudnessPresetList read (*reader, params, mode);
        const auto imported = read.getEntry (namesOf (read).indexOf (factory + " (user 3)"));
        EXPECT_TRUE ((bool) imported["user"]);
        EXPECT_DOUBLE_EQ ((double) imported["parametersFloat"]["sourceR"], 5.0);

        // An edit of the factory entry committed: the factory entry stays, the edit is the user's.
        auto edited = list.getEntry (namesOf (list).indexOf (factory)).clone();
        LoudnessPresetList::getParameterMap (edited, "parametersFloat").setProperty ("sourceR", 33);
        const int editedRow = list.replaceEntry (namesOf (list).indexOf (factory), edited, &savedAs);
        EXPECT_EQ (savedAs, factory + " (user 4)");
        EXPECT_EQ (list.getName (editedRow), savedAs);
        EXPECT_EQ (factoryText(), factoryBefore);
        const auto fresh = open();
        LoudnessPresetList again (*fresh, params, mode);
        EXPECT_DOUBLE_EQ ((double) again.getEntry (namesOf (again).indexOf (savedAs))["parametersFloat"]["sourceR"], 33.0);
    }
}

// Two instances on one settings file, each adding an entry of one name without having read the
// other's: both entries are kept, the later writer's under the next free name (and it says so),
// and each instance holds both after its next read. A save over an entry that was already
// there is an edit of it, not a new entry.
TEST_F (LoudnessPresetListTest, EntriesTwoInstancesAddApartUnderOneNameAreBothKept)
{
    const auto valueOf = [] (const LoudnessPresetList& list, const juce::String& name) {
        for (int row = 0; row < list.getNumRows(); ++row)
            if (list.getName (row) == name)
                return (double) list.getEntry (row)["parametersFloat"]["sourceR"];
        return -1.0;
    };
    for (const int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode == 0 ? "presets" : "themes");
        auto first = open(), second = open();
        LoudnessPresetList a (*first, params, mode), b (*second, params, mode);
        const auto import = [this] (LoudnessPresetList& list, int value) {
            const auto exchange = temp.file ("zed.exchange");
            EXPECT_TRUE (exchange.replaceWithText (R"([{"name": "Zed", "parametersFloat": {"sourceR": )" + juce::String (value) + "}}]"));
            std::vector<LoudnessPresetList::Imported> added;
            EXPECT_TRUE (list.importFile (exchange, &added).wasOk());
            return added.size() == 1 ? added[0].name : juce::String();
        };
        EXPECT_EQ (import (a, 63), juce::String ("Zed"));
        EXPECT_EQ (import (b, 64), juce::String ("Zed (user)")) << "the name the entry has in the file";

        params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, 1.0f);
        juce::String savedAs;
        a.saveCurrent ("Same", -1, &savedAs);
        EXPECT_EQ (savedAs, "Same");
        params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, 2.0f);
        const int row = b.saveCurrent ("Same", -1, &savedAs);
        EXPECT_EQ (savedAs, juce::String ("Same (user)"));
        EXPECT_EQ (b.getName (row), juce::String ("Same (user)"));

        // An edit of an entry this instance has had since its last read.
        params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, 3.0f);
        a.saveCurrent ("Same", -1, &savedAs);
        EXPECT_EQ (savedAs, "Same");

        a.storeAndRefresh(); // the next reads
        b.storeAndRefresh();
        const auto fresh = open();
        LoudnessPresetList again (*fresh, params, mode);
        for (const auto* list : { &a, &b, &again })
        {
            const auto names = namesOf (*list);
            for (const auto& [name, value] : { std::pair { "Zed", 63.0 }, { "Zed (user)", 64.0 }, { "Same", 3.0 }, { "Same (user)", 2.0 } })
            {
                EXPECT_EQ (std::count (names.begin(), names.end(), juce::String (name)), 1) << name;
                EXPECT_DOUBLE_EQ (valueOf (*list, name), value) << name;
            }
            EXPECT_FALSE (names.contains ("Same (user 2)") || names.contains ("Zed (user 2)"));
        }
    }
}
