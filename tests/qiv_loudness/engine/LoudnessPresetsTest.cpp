// Presets and themes applied to the engine's parameter store: user-scope rules, the reset
// before a preset, "Full Reset" and the default preset, first-format migration, the coupled
// gain parameters, matching, and the percentile range presets over the engine's histograms.
#include "LoudnessEngineTestHelpers.h"

#include "TempFolder.h"
#include "TestSignals.h"
#include <qiv_loudness/settings/LoudnessPresetList.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace qiv::test;

namespace
{
juce::var json (const char* text)
{
    auto v = juce::JSON::parse (juce::String::fromUTF8 (text));
    EXPECT_TRUE (v.isObject() || v.isArray()) << text;
    return v;
}

/** Every value of a store, for "nothing changed" checks. */
struct StoreValues
{
    std::vector<float> floats;
    std::vector<int> ints;
    std::vector<bool> bools;

    explicit StoreValues (const PluginParams& p)
    {
        for (int i = 0; i < PluginParams::numFloats; ++i)
            floats.push_back (p.getFloat ((PluginParamFloat) i));
        for (int i = 0; i < PluginParams::numInts; ++i)
            ints.push_back (p.getInt ((PluginParamInt) i));
        for (int i = 0; i < PluginParams::numBools; ++i)
            bools.push_back (p.getBool ((PluginParamBool) i));
    }

    /** Ids of the parameters that differ, for readable failures. */
    std::string differences (const StoreValues& other) const
    {
        std::string out;
        for (int i = 0; i < PluginParams::numFloats; ++i)
            if (floats[(size_t) i] != other.floats[(size_t) i] && ! (std::isnan (floats[(size_t) i]) && std::isnan (other.floats[(size_t) i])))
                out += std::string (PluginParams::getFloatParamId (i)) + " ";
        for (int i = 0; i < PluginParams::numInts; ++i)
            if (ints[(size_t) i] != other.ints[(size_t) i])
                out += std::string (PluginParams::getIntParamId (i)) + " ";
        for (int i = 0; i < PluginParams::numBools; ++i)
            if (bools[(size_t) i] != other.bools[(size_t) i])
                out += std::string (PluginParams::getBoolParamId (i)) + " ";
        return out;
    }
};

class LoudnessPresetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = std::make_unique<Loudness>();
        factoryPresets = engine->getDocuments().presets.getProperty ("presets", {}).clone();
        setUserScope (true, true, true);
    }

    void TearDown() override
    {
        // What this engine saves on closing is read by the next one.
        engine->setPresetList (factoryPresets);
        if (! engine->getDocuments().defaultPreset.isVoid())
            engine->clearDefaultPreset();
        setUserScope (true, true, false);
        engine.reset();
    }

    static void setUserScope (bool resetOnLoad, bool visuals, bool ranges)
    {
        auto user = LoudnessUserSettings::access();
        user->resetOnPresetLoad = resetOnLoad;
        user->loadPresetVisuals = visuals;
        user->loadPresetRanges = ranges;
    }

    LoudnessPresets<0>& presets() { return *engine; }
    LoudnessPresets<1>& themes() { return *engine; }

    /** The usual sequence of a preset choice without the theme. */
    void choose (const juce::var& entry)
    {
        presets().applyResetOnLoad (entry);
        presets().readPreset (entry, true);
        presets().updatePresetIndex();
    }

    /** Appends user entries to the factory list. */
    void addUserPresets (const char* arrayText)
    {
        auto list = engine->getDocuments().presets.getProperty ("presets", {}).clone();
        const auto entries = json (arrayText);
        for (const auto& entry : *entries.getArray())
            list.append (entry);
        engine->setPresetList (list);
    }

    std::unique_ptr<Loudness> engine;
    juce::var factoryPresets;
};
} // namespace

//==============================================================================
TEST_F (LoudnessPresetsTest, FindParameterIndexResolvesIdsAndLegacyIndices)
{
    struct Case
    {
        int mode;
        const char* key;
        int kind;
        int expected;
    };
    const Case cases[] = {
        { 1, "", 0, PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS },       // empty counts as numeric: legacy int 0
        { 2, "", 0, -1 },
        { 1, "24", 1, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS },
        { 2, "24", 1, -1 },
        { 1, "92", 1, PluginParams::findFloatIndex ("limiterLookaheadShortTerm") },
        { 1, "103", 1, -1 },                                  // past the legacy float list, no such id
        { 1, "99999999999999999999", 1, -1 },
        { 2, "sourceMinLUFS", 1, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS },
        { 1, "sourceMinLUFS", 1, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS },
        { 2, "SourceMinLUFS", 1, -1 },                       // case-sensitive
        { 2, "rangeAuto", 2, PLUGIN_PARAM_BOOL_RANGE_AUTO },
        { 2, "rangeAuto", 1, -1 },                           // wrong kind
        { 2, "rangeAuto", 3, -1 },
        { 2, "-1", 1, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (presets().findParameterIndex (c.mode, c.key, c.kind), c.expected) << c.key << " mode " << c.mode;
}

//==============================================================================
TEST_F (LoudnessPresetsTest, EveryFactoryPresetMatchesItselfAfterBeingApplied)
{
    ASSERT_EQ (presets().getPresetCount(), 28);
    ASSERT_EQ (presets().getPresetName (0), "Full Reset");

    struct Scope
    {
        bool visuals, ranges;
    };
    for (const auto scope : { Scope { true, true }, Scope { false, false }, Scope { true, false } })
    {
        setUserScope (true, scope.visuals, scope.ranges);
        for (int i = 1; i < presets().getPresetCount(); ++i)
        {
            SCOPED_TRACE (presets().getPresetName (i) + " visuals " + juce::String ((int) scope.visuals)
                          + " ranges " + juce::String ((int) scope.ranges));
            choose (presets().getPreset (i));
            EXPECT_EQ (presets().currentName, presets().getPresetName (i).toStdString());
            EXPECT_EQ (presets().currentIndex, i);

            // Without the name hint the answer is the one matching entry, or 0 when several match;
            // a different entry must then be equivalent: applying it changes nothing.
            presets().currentName.clear();
            presets().updatePresetIndex();
            const int other = presets().currentIndex;
            if (other != 0 && other != i)
            {
                const StoreValues before (*engine);
                presets().readPreset (presets().getPreset (other), true);
                EXPECT_EQ (before.differences (StoreValues (*engine)), "") << "entry " << other;
            }
        }
    }
}

TEST_F (LoudnessPresetsTest, MatchingPrefersTheNamedEntryAndFallsBackToTheFirst)
{
    setUserScope (true, true, false);
    addUserPresets (R"([
        {"name": "Ranges A", "user": true, "options": {"version": 2},
         "parametersInt": {"meterTypeV2": 7}, "parametersFloat": {"targetMinLUFS": -40.0}},
        {"name": "Ranges B", "user": true, "options": {"version": 2},
         "parametersInt": {"meterTypeV2": 7}, "parametersFloat": {"targetMinLUFS": -41.0}},
        {"name": "Empty", "user": true, "options": {"version": 2}}
    ])");
    const int a = presets().getPresetCount() - 3;

    // With ranges off the two differ only in protected parameters: both match, and so does "Empty".
    choose (presets().getPreset (a + 1));
    EXPECT_EQ (presets().currentIndex, a + 1);
    presets().currentName = "Ranges A";
    presets().updatePresetIndex();
    EXPECT_EQ (presets().currentIndex, a);
    presets().currentName = "nothing";
    presets().updatePresetIndex();
    EXPECT_EQ (presets().currentIndex, 0);

    // An int must be equal: the named entry no longer matches.
    engine->setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, 6);
    presets().currentName = "Ranges A";
    presets().updatePresetIndex();
    EXPECT_NE (presets().currentIndex, a);

    // "Full Reset" is never a match; a single match is chosen without a name.
    engine->setPresetList (json (R"([{"name": "Full Reset"}, {"name": "Empty"}])"));
    presets().currentName.clear();
    presets().updatePresetIndex();
    EXPECT_EQ (presets().currentIndex, 1) << "Full Reset is skipped; the one match wins";
}

TEST_F (LoudnessPresetsTest, FloatsMatchWithinTolerance)
{
    addUserPresets (R"([{"name": "Level", "user": true, "options": {"version": 2},
                         "parametersFloat": {"loudnessMin": -47.0, "deltaX": 3.0}}])");
    const int index = presets().getPresetCount() - 1;
    choose (presets().getPreset (index));
    presets().currentName.clear();

    engine->setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, -47.009f);
    presets().updatePresetIndex();
    EXPECT_EQ (presets().currentIndex, index);

    engine->setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, -47.02f);
    presets().updatePresetIndex();
    EXPECT_NE (presets().currentIndex, index);
}

//==============================================================================
TEST_F (LoudnessPresetsTest, UserScopeKeepsVisualsAndRangesOutOfPresets)
{
    const auto preset = json (R"({"name": "P", "options": {"version": 2},
        "parametersInt": {"deltaFieldType": 4, "dynamicsType": 2},
        "parametersFloat": {"loudnessMin": -33.0, "sourceR": 17.0, "historyLengthSecs": 7.0, "targetMinLUFS": -31.0,
                            "gainReduction": -5.0, "gainChangeWrite": -4.0, "attackMs": 12.0},
        "parametersBool": {"rangeAuto": true}})");
    const auto forced = json (R"({"name": "F", "options": {"version": 2, "forceLoadPresetRanges": true},
        "parametersInt": {"dynamicsType": 2}, "parametersFloat": {"targetMinLUFS": -31.0}})");

    const StoreValues factory (*engine);
    const auto floatOf = [&] (PluginParamFloat i) { return engine->getFloat (i); };

    // Visuals off: no visual float or int, but the bool is loaded; ranges off: no range parameter.
    setUserScope (false, false, false);
    presets().readPreset (preset, true);
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN), factory.floats[PLUGIN_PARAM_FLOAT_LOUDNESS_MIN]);
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_SOURCE_R), factory.floats[PLUGIN_PARAM_FLOAT_SOURCE_R]);
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS), factory.floats[PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS]);
    EXPECT_EQ (engine->getInt (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE), factory.ints[PLUGIN_PARAM_INT_DELTA_FIELD_TYPE]);
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), factory.floats[PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS]);
    EXPECT_EQ (engine->getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE), factory.ints[PLUGIN_PARAM_INT_DYNAMICS_TYPE]);
    EXPECT_TRUE (engine->getBool (PLUGIN_PARAM_BOOL_RANGE_AUTO));
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_ATTACK_MS), 12.0f);
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION), factory.floats[PLUGIN_PARAM_FLOAT_GAIN_REDUCTION]) << "never loaded";
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), factory.floats[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE]);

    // A preset that forces its ranges sets them anyway.
    presets().readPreset (forced, true);
    EXPECT_TRUE (presets().forceLoadPresetRanges);
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -31.0f);
    EXPECT_EQ (engine->getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE), 2);

    // The user's default preset (no user scope) sets everything but the two output-only floats.
    engine->reset (true, true, 0);
    presets().readPreset (preset, false);
    EXPECT_FALSE (presets().forceLoadPresetRanges);
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN), -33.0f);
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_SOURCE_R), 17.0f);
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS), 7.0f);
    EXPECT_EQ (engine->getInt (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE), 4);
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -31.0f);
    EXPECT_EQ (floatOf (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION), factory.floats[PLUGIN_PARAM_FLOAT_GAIN_REDUCTION]);
}

TEST_F (LoudnessPresetsTest, ResetBeforeAPresetSparesProtectedParameters)
{
    const auto ordinary = json (R"({"name": "O", "options": {"version": 2}})");
    const auto forced = json (R"({"name": "F", "options": {"version": 2, "forceLoadPresetRanges": true}})");
    const StoreValues factory (*engine);
    const auto change = [&] {
        engine->setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, -44.0f);     // visual
        engine->setInt (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE, 5);          // visual int
        engine->setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, -37.0f);  // range
        engine->setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, 77.0f);         // neither
    };
    struct Case
    {
        bool resetOnLoad, visuals, ranges;
        bool forcedPreset;
        bool keepsVisual, keepsRange, keepsOther;
    };
    const Case cases[] = {
        { false, true, true, false, true, true, true },    // no reset at all
        { true, true, true, false, false, false, false },  // everything reset
        { true, false, true, false, true, false, false },  // visuals protected
        { true, true, false, false, false, true, false },  // ranges protected
        { true, true, true, true, false, true, false },    // a preset forcing its ranges keeps the current ones
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (&c - cases);
        setUserScope (c.resetOnLoad, c.visuals, c.ranges);
        change();
        presets().applyResetOnLoad (c.forcedPreset ? forced : ordinary);
        EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN) == -44.0f, c.keepsVisual);
        EXPECT_EQ (engine->getInt (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE) == 5, c.keepsVisual);
        EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS) == -37.0f, c.keepsRange);
        EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS) == 77.0f, c.keepsOther);
        if (! c.keepsOther)
        {
            EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS), factory.floats[PLUGIN_PARAM_FLOAT_ATTACK_MS]);
        }
    }

    // "Full Reset" and a void entry never reset here.
    setUserScope (true, true, true);
    change();
    presets().applyResetOnLoad (presets().findPresetByName ("Full Reset"));
    presets().applyResetOnLoad ({});
    EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS), 77.0f);
}

//==============================================================================
TEST_F (LoudnessPresetsTest, FirstFormatPresetIsReadThroughAnUpgradedCopy)
{
    addUserPresets (R"([{"name": "Old", "user": true,
        "parametersInt": {"0": 1, "999": 3},
        "parametersFloat": {"24": -30.0, "bogus": 1.0},
        "parametersBool": {"rangeAuto": true}}])");

    // The document's own entry, as the choosers apply it.
    juce::var entry;
    for (const auto& e : *engine->getDocuments().presets["presets"].getArray())
        if (e["name"].toString() == "Old")
            entry = e;
    ASSERT_TRUE (entry.isObject());
    const auto storedText = juce::JSON::toString (entry, true);
    presets().readPreset (entry, true);

    EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -30.0f);
    EXPECT_EQ (engine->getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS), 1);
    EXPECT_TRUE (engine->getBool (PLUGIN_PARAM_BOOL_RANGE_AUTO));
    EXPECT_EQ (juce::JSON::toString (entry, true), storedText) << "the stored entry stays as it is";

    // The copy applying reads: ids beside the old index keys, version 2.
    const auto upgraded = presets().upgradedCopy (entry);
    const auto floats = upgraded.getProperty ("parametersFloat", {});
    EXPECT_TRUE (floats.hasProperty ("24"));
    EXPECT_EQ ((double) floats.getProperty ("sourceMinLUFS", {}), -30.0);
    EXPECT_EQ (floats.getDynamicObject()->getProperties().size(), 3) << "24, bogus and sourceMinLUFS";
    EXPECT_EQ ((int) upgraded.getProperty ("parametersInt", {}).getProperty ("blockSizeUnits", {}), 1);
    EXPECT_EQ ((int) upgraded.getProperty ("options", {}).getProperty ("version", {}), 2);
    EXPECT_EQ (juce::JSON::toString (entry, true), storedText);

    // Once upgraded the index keys are ignored: changing "24" alone does nothing any more.
    floats.getDynamicObject()->setProperty ("24", -50.0);
    presets().readPreset (upgraded, true);
    EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -30.0f);

    // A later key for the same parameter wins.
    const auto both = json (R"({"name": "Both", "parametersFloat": {"24": -30.0, "sourceMinLUFS": -40.0}})");
    presets().readPreset (both, true);
    EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), -40.0f);
    EXPECT_EQ ((double) both.getProperty ("parametersFloat", {}).getProperty ("sourceMinLUFS", {}), -40.0);

    // A second-format preset with an index key changes nothing.
    const StoreValues before (*engine);
    presets().readPreset (json (R"({"name": "V2", "options": {"version": 2}, "parametersFloat": {"24": -20.0}})"), true);
    EXPECT_EQ (before.differences (StoreValues (*engine)), "");
}

namespace
{
/** A list of user entries two instances share, with a float parameter its entries set. */
struct ListKind
{
    int mode; ///< LoudnessPresetList's: 0 presets, 1 themes
    const char* key;
    const char* param;
};
constexpr ListKind listKinds[] = { { 0, "presets", "deltaT" }, { 1, "themes", "sourceR" } };

/** The settings file every engine of the process reads, and the user settings it sets: put back
    as they were when this goes. */
struct SharedSettingsKept
{
    SharedSettingsKept()
    {
        if (existed)
            file.loadFileAsData (bytes);
    }
    ~SharedSettingsKept()
    {
        if (existed)
            file.replaceWithData (bytes.getData(), bytes.getSize());
        else
            file.deleteFile();
        *LoudnessUserSettings::access() = user;
    }
    SharedSettingsKept (const SharedSettingsKept&) = delete;
    SharedSettingsKept& operator= (const SharedSettingsKept&) = delete;

    const juce::File file = PluginGlobals::getDefaultSettingsFile();
    const bool existed = file.existsAsFile();
    juce::MemoryBlock bytes;
    const LoudnessUserSettings user = *LoudnessUserSettings::access();
};

/** The settings file as a hand edit leaves it: the list of key with the user's entries, nothing else. */
void writeUserEntries (const juce::File& file, const juce::String& key, const juce::Array<juce::var>& entries)
{
    auto document = juce::var (new juce::DynamicObject());
    document.getDynamicObject()->setProperty (key, entries);
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    file.deleteFile();
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile written (file, options);
    written.setValue (key, juce::JSON::toString (document, true));
    ASSERT_TRUE (written.save());
}

/** What a save writes of the list document of key. */
juce::String listText (const Loudness& engine, const juce::String& key)
{
    const auto& documents = engine.getDocuments();
    return juce::JSON::toString (key == "presets" ? documents.presets : documents.themes, true);
}

/** The document's own entry of that name in the list of key; void when none. */
juce::var storedEntry (const Loudness& engine, const juce::String& key, const juce::String& name)
{
    const auto& documents = engine.getDocuments();
    if (const auto* list = (key == "presets" ? documents.presets : documents.themes).getProperty (key, {}).getArray())
        for (const auto& entry : *list)
            if (entry.getProperty ("name", {}).toString() == name)
                return entry;
    return {};
}

/** The row of the entry of that name in the list; -1 when none. */
int rowNamed (const LoudnessPresetList& list, const juce::String& name)
{
    for (int row = 0; row < list.getNumRows(); ++row)
        if (list.getName (row) == name)
            return row;
    return -1;
}

/** A writes its settings, then B (whose read takes A's write in); `check` then runs for A, B and
    a fresh reader of the file. */
void checkEachReaderAfterBothWrite (Loudness& a, Loudness& b, const std::function<void (Loudness&)>& check)
{
    a.saveGlobalSettings();
    b.saveGlobalSettings();
    auto fresh = std::make_unique<Loudness>();
    const std::pair<const char*, Loudness*> readers[] = { { "A", &a }, { "B", &b }, { "fresh reader", fresh.get() } };
    for (const auto& [who, engine] : readers)
    {
        SCOPED_TRACE (who);
        check (*engine);
    }
}
} // namespace

// Two instances on one settings file. A applies a user entry, looks it up and matches against it;
// B then deletes the entry or saves it with other values; then A writes. A, B and a fresh reader
// all have B's change, and the edited entry, in its own format, applies B's value. Before, the
// apply added "options" to the document's own entry and upgraded a first-format map there, and
// A's write kept that as A's change: the deleted entry came back, B's values were undone.
TEST (LoudnessPresetsSharedFile, ApplyingAnEntryNeverUndoesAnotherInstancesDeleteOrEdit)
{
    const SharedSettingsKept kept;
    struct Format
    {
        const char* what;
        const char* options; ///< the entry's "options", none when empty
        bool legacyKey; ///< the parameter given by its place in the first format's order
    };
    const Format formats[] = {
        { "with options", R"({"version": 2})", false },
        { "without options", "", false },
        { "first format", "", true },
        { "first format with options", R"({"version": 1})", true },
    };

    for (const auto& kind : listKinds)
        for (const auto& format : formats)
            for (const bool deleted : { true, false })
            {
                SCOPED_TRACE (juce::String (kind.key) + ", " + format.what + (deleted ? ", deleted" : ", edited"));
                const auto paramIndex = PluginParams::findFloatIndex (kind.param);
                ASSERT_GE (paramIndex, 0);
                const auto param = (PluginParamFloat) paramIndex;

                // The key the entry gives its parameter by.
                juce::String paramKey (kind.param);
                if (format.legacyKey)
                {
                    const Loudness reader;
                    const auto& order = reader.getDocuments().legacyFloatIds;
                    const auto place = std::find (order.begin(), order.end(), juce::String (kind.param));
                    ASSERT_NE (place, order.end());
                    paramKey = juce::String ((int) (place - order.begin()));
                }
                const juce::String name ("Shared Entry");
                const auto entryWith = [&] (double value) {
                    auto entry = json (R"({"user": true, "parametersFloat": {}})");
                    entry.getDynamicObject()->setProperty ("name", name);
                    entry["parametersFloat"].getDynamicObject()->setProperty (paramKey, value);
                    if (juce::String (format.options).isNotEmpty())
                        entry.getDynamicObject()->setProperty ("options", json (format.options));
                    return entry;
                };
                writeUserEntries (kept.file, kind.key, { entryWith (3.0) });
                {
                    auto user = LoudnessUserSettings::access();
                    user->loadPresetVisuals = user->loadPresetRanges = true;
                    user->resetOnPresetLoad = false;
                }

                auto a = std::make_unique<Loudness>();
                auto b = std::make_unique<Loudness>();
                const auto before = listText (*a, kind.key);
                const auto own = storedEntry (*a, kind.key, name);
                ASSERT_TRUE (own.isObject());

                // A applies the document's own entry (as the choosers do), looks it up and matches.
                a->setFloat (param, 11.0f);
                if (kind.mode == 0)
                {
                    a->readPreset (own, true);
                    a->readPreset (a->findPresetByName (name.toStdString()), true);
                    a->updatePresetIndex();
                    EXPECT_EQ (a->getPresetName (a->LoudnessPresets<0>::currentIndex), name);
                }
                else
                {
                    a->readTheme (own);
                    a->readTheme (a->findThemeByName (name.toStdString()));
                    a->updateThemeIndex();
                    EXPECT_EQ (a->getTheme (a->LoudnessPresets<1>::currentIndex)["name"].toString(), name);
                }
                EXPECT_FLOAT_EQ (a->getFloat (param), 3.0f);
                EXPECT_TRUE (listText (*a, kind.key) == before) << "the apply changed the stored list, its entry now " << juce::JSON::toString (own, true);

                // B deletes the entry or saves it with another value, keeping its format.
                LoudnessPresetList list (*b, *b, kind.mode);
                const int row = rowNamed (list, name);
                ASSERT_GE (row, 0);
                if (deleted)
                    list.deleteRows ({ row });
                else
                    ASSERT_GE (list.replaceEntry (row, entryWith (4.0)), 0);

                checkEachReaderAfterBothWrite (*a, *b, [&] (Loudness& engine) {
                    const auto entry = storedEntry (engine, kind.key, name);
                    if (deleted)
                    {
                        EXPECT_TRUE (entry.isVoid()) << "the deleted entry is back";
                        return;
                    }
                    ASSERT_TRUE (entry.isObject());
                    EXPECT_EQ ((double) entry["parametersFloat"][juce::Identifier (paramKey)], 4.0) << juce::JSON::toString (entry, true);
                    engine.setFloat (param, 11.0f);
                    if (kind.mode == 0)
                        engine.readPreset (entry, true);
                    else
                        engine.readTheme (entry);
                    EXPECT_FLOAT_EQ (engine.getFloat (param), 4.0f);
                });
                b.reset();
                a.reset();
            }
}

namespace
{
/** Moves the entry of that name up, a row at a time, above every other entry of the user's (at
    most a move per row). */
void moveAboveTheUsersEntries (LoudnessPresetList& list, const juce::String& name)
{
    for (int moves = list.getNumRows(), row = rowNamed (list, name); moves > 0 && row > 0 && (bool) list.getEntry (row - 1).getProperty ("user", false);
         --moves, row = rowNamed (list, name))
        list.moveUp ({ row });
}

/** Moves the entry of that name down, a row at a time, to the end of the list (at most a move per row). */
void moveToTheEnd (LoudnessPresetList& list, const juce::String& name)
{
    for (int moves = list.getNumRows(), row = rowNamed (list, name); moves > 0 && row >= 0 && row < list.getNumRows() - 1;
         --moves, row = rowNamed (list, name))
        list.moveDown ({ row });
}

/** A user entry of that name whose float parameter param has value. */
juce::var userEntryWith (const char* param, const juce::String& name, double value)
{
    auto entry = json (R"({"user": true, "parametersFloat": {}})");
    entry.getDynamicObject()->setProperty ("name", name);
    entry["parametersFloat"].getDynamicObject()->setProperty (param, value);
    return entry;
}

/** The settings file with the user's entries P1 to P4 of the list of key, param 1 in each. */
void writeP1ToP4 (const juce::File& file, const juce::String& key, const char* param)
{
    writeUserEntries (file, key, { userEntryWith (param, "P1", 1.0), userEntryWith (param, "P2", 1.0), userEntryWith (param, "P3", 1.0), userEntryWith (param, "P4", 1.0) });
}

/** The names of the user's entries of the list of key, in order, separated by spaces. */
juce::String usersEntryOrder (const Loudness& engine, const juce::String& key)
{
    juce::StringArray names;
    const auto& documents = engine.getDocuments();
    if (const auto* list = (key == "presets" ? documents.presets : documents.themes).getProperty (key, {}).getArray())
        for (const auto& entry : *list)
            if ((bool) entry.getProperty ("user", false))
                names.add (entry.getProperty ("name", {}).toString());
    return names.joinIntoString (" ");
}
} // namespace

// Two instances on one settings file with the user's entries P1 to P4. B reorders them; A
// deletes, imports, saves or edits an entry, or reorders too; then A writes. A, B and a fresh
// reader all have the order of the one who reordered (A's when both did, as the later writer)
// with the other's change. Before, A's write put back the order A had read.
TEST (LoudnessPresetsSharedFile, AnOrderIsKeptByTheOtherInstancesChange)
{
    const SharedSettingsKept kept;
    const qiv::test::TempFolder temp;
    using Action = std::function<void (LoudnessPresetList&)>;
    struct Case
    {
        const char* what;
        Action b, a;
        const char* order; ///< of the user's entries afterwards
        double p3 = 1.0; ///< P3's value afterwards
    };
    const Action p4ToTheTop = [] (LoudnessPresetList& list) { moveAboveTheUsersEntries (list, "P4"); };
    const auto none = [] (LoudnessPresetList&) {};

    for (const auto& kind : listKinds)
    {
        const auto paramIndex = PluginParams::findFloatIndex (kind.param);
        ASSERT_GE (paramIndex, 0);
        const Case cases[] = {
            { "A deletes P2", p4ToTheTop, [] (LoudnessPresetList& list) { list.deleteRows ({ rowNamed (list, "P2") }); }, "P4 P1 P3" },
            { "A imports P1 again",
              p4ToTheTop,
              [&] (LoudnessPresetList& list) {
                  const auto file = temp.file (kind.mode == 0 ? "P1.preset" : "P1.theme");
                  ASSERT_TRUE (list.exportFile (file, { rowNamed (list, "P1") }).wasOk());
                  ASSERT_TRUE (list.importFile (file).wasOk());
              },
              "P4 P1 P2 P3 P1 (user)" },
            { "A saves below P2", p4ToTheTop, [] (LoudnessPresetList& list) { list.saveCurrent ("Saved", rowNamed (list, "P2")); },
              "P4 P1 P2 Saved P3" },
            { "A saves at the end", p4ToTheTop, [] (LoudnessPresetList& list) { list.saveCurrent ("Saved", -1); }, "P4 P1 P2 P3 Saved" },
            { "A edits P3", p4ToTheTop, [&] (LoudnessPresetList& list) { list.replaceEntry (rowNamed (list, "P3"), userEntryWith (kind.param, "P3", 4.0)); },
              "P4 P1 P2 P3", 4.0 },
            { "A renames P2", p4ToTheTop, [&] (LoudnessPresetList& list) { list.replaceEntry (rowNamed (list, "P2"), userEntryWith (kind.param, "Renamed", 1.0)); },
              "P4 P1 Renamed P3" },
            { "A writes without a change", p4ToTheTop, none, "P4 P1 P2 P3" },
            { "only A reorders, B deletes P2", [] (LoudnessPresetList& list) { list.deleteRows ({ rowNamed (list, "P2") }); }, p4ToTheTop,
              "P4 P1 P3" },
            { "both reorder", p4ToTheTop, [] (LoudnessPresetList& list) { moveToTheEnd (list, "P1"); }, "P2 P3 P4 P1" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (kind.key) + ": " + c.what);
            writeP1ToP4 (kept.file, kind.key, kind.param);
            auto a = std::make_unique<Loudness>();
            auto b = std::make_unique<Loudness>();
            ASSERT_EQ (usersEntryOrder (*a, kind.key), "P1 P2 P3 P4");

            LoudnessPresetList listOfB (*b, *b, kind.mode);
            c.b (listOfB);
            LoudnessPresetList listOfA (*a, *a, kind.mode);
            c.a (listOfA);
            checkEachReaderAfterBothWrite (*a, *b, [&] (Loudness& engine) {
                EXPECT_EQ (usersEntryOrder (engine, kind.key), juce::String (c.order));
                const auto p3 = storedEntry (engine, kind.key, "P3");
                ASSERT_TRUE (p3.isObject());
                EXPECT_EQ ((double) p3["parametersFloat"][kind.param], c.p3);
            });
            b.reset();
            a.reset();
        }
    }
}

namespace
{
/** The row of the last built-in entry, the one right above the user's. */
int lastBuiltInRow (const LoudnessPresetList& list)
{
    int last = -1;
    for (int row = 0; row < list.getNumRows(); ++row)
        if (! (bool) list.getEntry (row).getProperty ("user", false))
            last = row;
    return last;
}

/** The settings file as an outside edit leaves it: entry added at the end of the list of key. */
void appendStoredEntry (const juce::File& file, const juce::String& key, const juce::var& entry)
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile stored (file, options);
    auto document = juce::JSON::parse (stored.getValue (key));
    const auto* list = document.getProperty (key, {}).getArray();
    ASSERT_NE (list, nullptr) << stored.getValue (key);
    auto entries = *list;
    entries.add (entry);
    document.getDynamicObject()->setProperty (key, entries);
    stored.setValue (key, juce::JSON::toString (document, true));
    ASSERT_TRUE (stored.save());
}
} // namespace

// Two instances on one settings file with the user's entries P1 to P4. A makes a move the read
// undoes (the first user entry up or the last built-in entry down: the read puts the built-in
// entries first again), or merges a file with such an order; B moves P4 first or saves an entry
// below P1; A then writes without a change, deletes, saves or edits. A, B and a fresh reader all
// have B's order with A's change.
// Before, A's undone move counted as a reorder on every later write of A's: A's order stood.
TEST (LoudnessPresetsSharedFile, AMoveTheReadUndoesIsNoReorder)
{
    const SharedSettingsKept kept;
    using Action = std::function<void (LoudnessPresetList&)>;
    struct Case
    {
        juce::String what;
        Action aFirst, b, aThen;
        juce::String order; ///< of the user's entries afterwards
        double p3 = 1.0; ///< P3's value afterwards
        Action c {}; ///< a third instance's, after A and B read the file, before aFirst
    };
    const Action none = [] (LoudnessPresetList&) {};
    const Action p1Up = [] (LoudnessPresetList& list) { list.moveUp ({ rowNamed (list, "P1") }); };
    const Action lastBuiltInDown = [] (LoudnessPresetList& list) { list.moveDown ({ lastBuiltInRow (list) }); };
    const Action p3AboveP2 = [] (LoudnessPresetList& list) { list.moveUp ({ rowNamed (list, "P3") }); };
    const Action p4First = [] (LoudnessPresetList& list) { moveAboveTheUsersEntries (list, "P4"); };
    const Action savesBelowP1 = [] (LoudnessPresetList& list) { list.saveCurrent ("N", rowNamed (list, "P1")); };
    const Action deletesP2 = [] (LoudnessPresetList& list) { list.deleteRows ({ rowNamed (list, "P2") }); };
    const Action savesAtTheEnd = [] (LoudnessPresetList& list) { list.saveCurrent ("Saved", -1); };

    for (const auto& kind : listKinds)
    {
        const Action editsP3 = [&] (LoudnessPresetList& list) {
            list.replaceEntry (rowNamed (list, "P3"), userEntryWith (kind.param, "P3", 4.0));
        };
        std::vector<Case> cases;
        for (const auto& [moveName, move] : { std::pair { "A moves P1 up", p1Up }, std::pair { "A moves the last built-in entry down", lastBuiltInDown } })
        {
            const juce::String moved (moveName);
            cases.push_back ({ moved + ", B moves P4 first, A writes without a change", move, p4First, none, "P4 P1 P2 P3" });
            cases.push_back ({ moved + ", B moves P4 first, A deletes P2", move, p4First, deletesP2, "P4 P1 P3" });
            cases.push_back ({ moved + ", B moves P4 first, A saves at the end", move, p4First, savesAtTheEnd, "P4 P1 P2 P3 Saved" });
            cases.push_back ({ moved + ", B moves P4 first, A edits P3", move, p4First, editsP3, "P4 P1 P2 P3", 4.0 });
        }
        cases.push_back ({ "A moves P1 up, B saves below P1, A writes without a change", p1Up, savesBelowP1, none, "P1 N P2 P3 P4" });
        cases.push_back ({ "A moves P1 up, B saves below P1, A saves at the end", p1Up, savesBelowP1, savesAtTheEnd, "P1 N P2 P3 P4 Saved" });
        // A real move still counts: A's order stands when A made it after B's, B's when B's came later.
        cases.push_back ({ "A moves P1 up, B moves P4 first, A moves P3 above P2", p1Up, p4First, p3AboveP2, "P1 P3 P2 P4" });
        cases.push_back ({ "A moves P3 above P2, B moves P4 first, A writes without a change", p3AboveP2, p4First, none, "P4 P1 P2 P3" });
        // A third instance moves P1 up: the file A's first write merges has P1 above the last
        // built-in entry, and so does what A wrote.
        cases.push_back ({ "C moves P1 up, A saves at the end, B moves P4 first, A writes without a change", savesAtTheEnd, p4First, none,
                           "P4 P1 P2 P3 Saved", 1.0, p1Up });

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (kind.key) + ": " + c.what);
            writeP1ToP4 (kept.file, kind.key, kind.param);
            auto a = std::make_unique<Loudness>();
            auto b = std::make_unique<Loudness>();
            LoudnessPresetList listOfA (*a, *a, kind.mode);
            LoudnessPresetList listOfB (*b, *b, kind.mode);
            std::unique_ptr<Loudness> third; // open until the case ends: its closing write comes last
            if (c.c)
            {
                third = std::make_unique<Loudness>();
                LoudnessPresetList listOfC (*third, *third, kind.mode);
                c.c (listOfC);
            }
            c.aFirst (listOfA);
            c.b (listOfB);
            c.aThen (listOfA);
            checkEachReaderAfterBothWrite (*a, *b, [&] (Loudness& engine) {
                EXPECT_EQ (usersEntryOrder (engine, kind.key), c.order);
                const auto p3 = storedEntry (engine, kind.key, "P3");
                ASSERT_TRUE (p3.isObject());
                EXPECT_EQ ((double) p3["parametersFloat"][kind.param], c.p3);
            });
            b.reset();
            a.reset();
        }
    }
}

// A holds P1 to P4; the file is then edited outside the program: a second user entry named like
// one of them or like a built-in entry is added at the end. A moves P1 down, deletes P3, saves at
// the end or writes without a change. A, an instance that read the edited file and a fresh reader
// all keep the added entry under the name a read of that file gives it, with its values. Before,
// A's write dropped it: the merge took it for the entry A holds under that name.
TEST (LoudnessPresetsSharedFile, AMergeKeepsEveryEntryAReadOfTheFileKeeps)
{
    const SharedSettingsKept kept;
    using Action = std::function<void (LoudnessPresetList&)>;
    struct Case
    {
        const char* what;
        Action a;
        const char* order; ///< of the user's entries before the added one, afterwards
    };
    const Case cases[] = {
        { "A moves P1 down", [] (LoudnessPresetList& list) { list.moveDown ({ rowNamed (list, "P1") }); }, "P2 P1 P3 P4" },
        { "A deletes P3", [] (LoudnessPresetList& list) { list.deleteRows ({ rowNamed (list, "P3") }); }, "P1 P2 P4" },
        { "A saves at the end", [] (LoudnessPresetList& list) { list.saveCurrent ("Saved", -1); }, "P1 P2 P3 P4 Saved" },
        { "A writes without a change", [] (LoudnessPresetList&) {}, "P1 P2 P3 P4" },
    };

    for (const auto& kind : listKinds)
    {
        const auto builtInName = Loudness().getBuiltInNames (kind.key)[0];
        ASSERT_TRUE (builtInName.isNotEmpty());
        for (const auto& added : { juce::String ("P2"), builtInName })
            for (const auto& c : cases)
            {
                SCOPED_TRACE (juce::String (kind.key) + ": \"" + added + "\" added, " + c.what);
                writeP1ToP4 (kept.file, kind.key, kind.param);
                auto a = std::make_unique<Loudness>();
                LoudnessPresetList listOfA (*a, *a, kind.mode);
                appendStoredEntry (kept.file, kind.key, userEntryWith (kind.param, added, -99.0));
                auto b = std::make_unique<Loudness>();
                const auto addedAs = added + " (user)";
                ASSERT_EQ (usersEntryOrder (*b, kind.key), "P1 P2 P3 P4 " + addedAs);

                c.a (listOfA);
                checkEachReaderAfterBothWrite (*a, *b, [&] (Loudness& engine) {
                    EXPECT_EQ (usersEntryOrder (engine, kind.key), juce::String (c.order) + " " + addedAs);
                    for (const auto& [name, value] : { std::pair { addedAs, -99.0 }, std::pair { juce::String ("P2"), 1.0 } })
                    {
                        const auto entry = storedEntry (engine, kind.key, name);
                        ASSERT_TRUE (entry.isObject()) << name;
                        EXPECT_EQ ((double) entry["parametersFloat"][kind.param], value) << name;
                    }
                });
                b.reset();
                a.reset();
            }
    }
}

TEST_F (LoudnessPresetsTest, GainParametersAreCoupledThroughTheReferenceLevel)
{
    engine->setFloat (PLUGIN_PARAM_FLOAT_REFERENCE_SPL, 83.0f);
    struct Case
    {
        const char* preset;
        PluginParamFloat written;
        float expected;
    };
    const Case cases[] = {
        { R"({"name": "a", "parametersInt": {"trueGainModeV2": 1}, "parametersFloat": {"trueGainV3": 6.0}})", PLUGIN_PARAM_FLOAT_TARGET_SPL, 89.0f },
        { R"({"name": "b", "parametersInt": {"trueGainModeV2": 0}, "parametersFloat": {"targetSPL": 200.0}})", PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, -48.0f },
        { R"({"name": "c", "parametersInt": {"trueGainModeV2": 3}, "parametersFloat": {"targetSPL": 80.0}})", PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, 3.0f },
        { R"({"name": "d", "parametersInt": {"trueGainModeV2": 2}, "parametersFloat": {"targetSPL": 91.0}})", PLUGIN_PARAM_FLOAT_TARGET_SPL, 91.0f },
        { R"({"name": "e", "parametersInt": {"trueGainModeV2": 0}, "parametersFloat": {"trueGainV3": -2.5}})", PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, -2.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preset);
        engine->setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, 0.0f);
        engine->setFloat (PLUGIN_PARAM_FLOAT_TARGET_SPL, 83.0f);
        presets().readPreset (json (c.preset), true);
        EXPECT_FLOAT_EQ (engine->getFloat (c.written), c.expected);
    }

    // Matching compares the coupled value.
    addUserPresets (R"([{"name": "Level 6", "user": true, "options": {"version": 2},
                         "parametersInt": {"trueGainModeV2": 1}, "parametersFloat": {"trueGainV3": 6.0}}])");
    const int index = presets().getPresetCount() - 1;
    choose (presets().getPreset (index));
    EXPECT_EQ (presets().currentIndex, index);
    engine->setFloat (PLUGIN_PARAM_FLOAT_TARGET_SPL, 90.0f);
    presets().updatePresetIndex();
    EXPECT_NE (presets().currentIndex, index);
}

TEST_F (LoudnessPresetsTest, LookaheadScalesWithTheLoudnessWindow)
{
    const auto preset = json (R"({"name": "Scaled", "user": true, "options": {"version": 2, "scaleLookahead": true},
        "parametersInt": {"loudnessTypeV2": 0}, "parametersFloat": {"lookaheadMsV2": 0.5}})");
    presets().readPreset (preset, true);
    EXPECT_FLOAT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2), 200.0f); // 0.5 x 400 ms

    addUserPresets (R"([{"name": "Scaled", "user": true, "options": {"version": 2, "scaleLookahead": true},
        "parametersInt": {"loudnessTypeV2": 0}, "parametersFloat": {"lookaheadMsV2": 0.5}}])");
    presets().updatePresetIndex();
    EXPECT_EQ (presets().currentIndex, presets().getPresetCount() - 1);
    engine->setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, 0.5f);
    presets().updatePresetIndex();
    EXPECT_NE (presets().currentIndex, presets().getPresetCount() - 1);
}

TEST_F (LoudnessPresetsTest, ApplyingWritesWithTagZeroUnderTheGuardThenNotifiesAll)
{
    struct Listener : PluginParamsListener
    {
        Loudness* engine = nullptr;
        std::vector<std::pair<int, int>> writes; // tag, guard count
        int all = 0, writesBeforeAll = -1;
        void paramFloatChanged (PluginParamFloat, float, float, int tag) override { writes.push_back ({ tag, engine->guardCount.load() }); }
        void paramIntChanged (PluginParamInt, int, int, int tag) override { writes.push_back ({ tag, engine->guardCount.load() }); }
        void paramBoolChanged (PluginParamBool, bool, bool, int tag) override { writes.push_back ({ tag, engine->guardCount.load() }); }
        void allParamsChanged() override
        {
            ++all;
            writesBeforeAll = (int) writes.size();
        }
    } listener;
    listener.engine = engine.get();
    engine->addListener (&listener);

    presets().readPreset (presets().getPreset (2), true);
    engine->removeListener (&listener);

    ASSERT_FALSE (listener.writes.empty());
    for (const auto& [tag, guards] : listener.writes)
    {
        EXPECT_EQ (tag, 0);
        EXPECT_GT (guards, 0);
    }
    EXPECT_EQ (listener.all, 1);
    EXPECT_EQ (listener.writesBeforeAll, (int) listener.writes.size()) << "the broadcast comes last";
    EXPECT_EQ (engine->guardCount.load(), 0);
}

//==============================================================================
TEST_F (LoudnessPresetsTest, FullResetWithoutDefaultRestoresTheFactoryState)
{
    const StoreValues factory (*engine);
    presets().readPreset (presets().getPreset (3), true);
    engine->setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, 77.0f);
    ASSERT_NE (factory.differences (StoreValues (*engine)), "");

    presets().readPreset (presets().findPresetByName ("Full Reset"), true);
    EXPECT_EQ (factory.differences (StoreValues (*engine)), "");
    EXPECT_EQ (presets().currentName, "Live Monitoring - Qiv Default");
    EXPECT_FALSE (presets().forceLoadPresetRanges);

    presets().updatePresetIndex();
    EXPECT_EQ (presets().getPresetName (presets().currentIndex), "Live Monitoring - Qiv Default");
}

TEST_F (LoudnessPresetsTest, FullResetAppliesTheStoredDefaultWithoutUserScope)
{
    setUserScope (true, false, false);
    engine->setDefaultPreset (json (R"({"name": "default", "options": {"version": 2},
        "parametersInt": {"deltaFieldType": 4}, "parametersFloat": {"loudnessMin": -50.0, "targetMinLUFS": -29.0}})"));
    const StoreValues factory (*engine);
    engine->setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, 77.0f);

    presets().readPreset (presets().findPresetByName ("Full Reset"), true);
    EXPECT_EQ (engine->getInt (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE), 4);
    EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN), -50.0f);
    EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -29.0f);
    EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS), factory.floats[PLUGIN_PARAM_FLOAT_ATTACK_MS]);
    EXPECT_EQ (presets().currentName, "default");

    // The same default is what a new engine starts from.
    engine->reset (true, true, 0);
    presets().loadDefaultPreset();
    EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN), -50.0f);
    EXPECT_EQ (presets().currentName, "default");
}

TEST_F (LoudnessPresetsTest, StoredDefaultNamedFullResetDoesNotRecurse)
{
    engine->setDefaultPreset (presets().findPresetByName ("Full Reset"));
    const StoreValues factory (*engine);
    engine->setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, 77.0f);

    presets().readPreset (presets().findPresetByName ("Full Reset"), true); // returned at all: no recursion
    EXPECT_EQ (factory.differences (StoreValues (*engine)), "");
    EXPECT_EQ (presets().currentName, "Live Monitoring - Qiv Default");

    engine->setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, 77.0f);
    themes().readTheme (json (R"({"name": "Full Reset"})"));
    EXPECT_EQ (factory.differences (StoreValues (*engine)), "");

    presets().loadDefaultPreset();
    EXPECT_EQ (presets().currentName, "Live Monitoring - Qiv Default");
}

//==============================================================================
TEST_F (LoudnessPresetsTest, EveryThemeSetsItsColoursAndMatchesItself)
{
    ASSERT_EQ (themes().getThemeCount(), 25);
    for (int i = 0; i < themes().getThemeCount(); ++i)
    {
        const auto theme = themes().getTheme (i);
        SCOPED_TRACE (theme.getProperty ("name", {}).toString());
        themes().readTheme (theme);
        const auto floats = theme.getProperty ("parametersFloat", {});
        ASSERT_EQ (floats.getDynamicObject()->getProperties().size(), 12);
        for (const auto& p : floats.getDynamicObject()->getProperties())
            EXPECT_EQ (engine->getFloat ((PluginParamFloat) PluginParams::findFloatIndex (p.name.toString().toRawUTF8())), (float) p.value);

        themes().updateThemeIndex();
        EXPECT_EQ (themes().currentIndex, i);
    }
}

TEST_F (LoudnessPresetsTest, ThemesChangeOnlyColours)
{
    const StoreValues before (*engine);
    themes().readTheme (json (R"({"name": "Odd", "parametersFloat": {"sourceR": 1.0, "outputB": 2.0, "loudnessMin": -20.0},
                                  "parametersBool": {"rangeAuto": true}, "parametersInt": {"deltaFieldType": 5}})"));
    EXPECT_EQ (before.differences (StoreValues (*engine)), "sourceR outputB ");
    EXPECT_EQ (themes().currentName, "Odd");

    // No theme has these colours.
    themes().updateThemeIndex();
    EXPECT_EQ (themes().currentIndex, 0);

    // Within 0.01 of a theme's colours it matches, whatever the theme's other keys.
    const int last = themes().getThemeCount() - 1;
    themes().readTheme (themes().getTheme (last));
    engine->setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, engine->getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R) + 0.005f);
    themes().currentName.clear();
    themes().updateThemeIndex();
    EXPECT_EQ (themes().currentIndex, last);
}

//==============================================================================
// Percentile range presets read the Source histograms the engine filled from pink noise; the
// band is checked against the momentary loudness the reference library measures per channel.
TEST_F (LoudnessPresetsTest, PercentileRangePresetsUseTheEngineHistograms)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    constexpr int channels = 2;
    const int signalFrames = (int) rate * 20;

    engine = makeEngine (block);
    setUserScope (true, true, true);
    engine->setChannelTypes (juce::AudioChannelSet::stereo());
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);
    engine->prepareToPlay (block, channels, channels, rate);

    // Channel 1 is 8 dB quieter than channel 0.
    const auto pink = makePinkNoise (channels, (size_t) signalFrames, 0.5f, 7);
    std::vector<std::vector<float>> signal (channels, std::vector<float> ((size_t) signalFrames));
    for (int i = 0; i < signalFrames; ++i)
        for (int c = 0; c < channels; ++c)
            signal[(size_t) c][(size_t) i] = pink[(size_t) (i * channels + c)] * (c == 1 ? (float) dbToGain (-8.0) : 1.0f);

    // Reference: momentary loudness every block once the window is full, of each channel alone
    // (dual mono, as a channel of a stereo layout is measured) or of both channels.
    const auto reference = [&] (int channel) {
        const unsigned count = channel < 0 ? 2u : 1u;
        auto* ref = ebur128_init (count, (unsigned long) rate, EBUR128_MODE_M);
        if (channel >= 0)
            ebur128_set_channel (ref, 0, EBUR128_DUAL_MONO);
        std::vector<float> frames (count * block);
        std::vector<double> values;
        for (int done = 0; done < signalFrames; done += block)
        {
            for (int i = 0; i < block; ++i)
                for (unsigned c = 0; c < count; ++c)
                    frames[i * count + c] = signal[channel < 0 ? c : (size_t) channel][(size_t) (done + i)];
            ebur128_add_frames_float (ref, frames.data(), block);
            double m = 0.0;
            if (done + block >= (int) (0.4 * rate) && ebur128_loudness_momentary (ref, &m) == EBUR128_SUCCESS)
                values.push_back (m);
        }
        ebur128_destroy (&ref);
        std::sort (values.begin(), values.end());
        return values;
    };
    const auto percentile = [] (const std::vector<double>& v, double p) {
        return v[(size_t) std::min ((double) v.size() - 1.0, p * (double) v.size())];
    };

    const auto run = [&] {
        engine->resetHistory (true);
        juce::AudioBuffer<float> buffer (channels, block);
        for (int done = 0; done < signalFrames; done += block)
        {
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, signal[(size_t) c].data() + done, block);
            engine->processInPlace (channels, channels, buffer, done);
            std::lock_guard lock (engine->historyMutex);
            engine->history.drain();
        }
    };
    run();
    ASSERT_GT (engine->history.getLevelHistograms().getCount (1, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE), 400);
    const float tolerance = engine->history.getLevelHistograms().getResolution() + 0.3f;

    juce::PropertySet settings;
    settings.setValue ("source", R"({"source": [{"name": "Body", "sourceMinPercentile": 0.1, "sourceMaxPercentile": 0.9}]})");
    engine->loadGlobals (settings);
    setUserScope (true, true, true);

    engine->applyRangePreset (RANGE_PRESET_SOURCE, engine->getRangePreset (RANGE_PRESET_SOURCE, 0));
    EXPECT_FLOAT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE), 10.0f);
    EXPECT_FLOAT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE), 90.0f);

    float bandLow[channels], bandHigh[channels];
    for (int c = 0; c < channels; ++c)
    {
        SCOPED_TRACE (c);
        bandLow[c] = LoudnessRangeTable::lowestFirst (engine->learnedRange, LOUDNESS_TYPE_MOMENTARY, c);
        bandHigh[c] = LoudnessRangeTable::highestSecond (engine->learnedRange, LOUDNESS_TYPE_MOMENTARY, c);
        const auto expected = reference (c);
        EXPECT_NEAR (bandLow[c], percentile (expected, 0.1), tolerance);
        EXPECT_NEAR (bandHigh[c], percentile (expected, 0.9), tolerance);
        EXPECT_LT (bandLow[c], bandHigh[c]);
    }
    EXPECT_NEAR (bandLow[0] - bandLow[1], 8.0f, 2.0f * tolerance);

    // The source range set to a channel's band matches the entry; another range does not.
    engine->setSourceMin (bandLow[1], LOUDNESS_TYPE_MOMENTARY);
    engine->setSourceMax (bandHigh[1], LOUDNESS_TYPE_MOMENTARY);
    EXPECT_EQ (engine->findRangePresetIndex (RANGE_PRESET_SOURCE), 1);
    engine->setSourceMax (bandHigh[1] + 1.0f, LOUDNESS_TYPE_MOMENTARY);
    EXPECT_EQ (engine->findRangePresetIndex (RANGE_PRESET_SOURCE), 0);

    // A linked type has one histogram; its band is stored for every channel.
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY_LINKED);
    engine->prepareToPlay (block, channels, channels, rate);
    engine->runDeferredWork();
    run();
    engine->applyRangePreset (RANGE_PRESET_SOURCE, engine->getRangePreset (RANGE_PRESET_SOURCE, 0));
    const float linkedLow = LoudnessRangeTable::lowestFirst (engine->learnedRange, LOUDNESS_TYPE_MOMENTARY_LINKED, 0);
    const float linkedHigh = LoudnessRangeTable::highestSecond (engine->learnedRange, LOUDNESS_TYPE_MOMENTARY_LINKED, 0);
    const auto both = reference (-1);
    EXPECT_NEAR (linkedLow, percentile (both, 0.1), tolerance);
    EXPECT_NEAR (linkedHigh, percentile (both, 0.9), tolerance);
    EXPECT_EQ (LoudnessRangeTable::lowestFirst (engine->learnedRange, LOUDNESS_TYPE_MOMENTARY_LINKED, 1), linkedLow);
    EXPECT_EQ (LoudnessRangeTable::highestSecond (engine->learnedRange, LOUDNESS_TYPE_MOMENTARY_LINKED, 1), linkedHigh);
}
