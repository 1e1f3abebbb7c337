/*
 * Checks the built-in JSON documents served by LoudnessBuiltinDocuments against the shape and
 * values the plugin relies on. Helpers in the anonymous namespace parse a document by name, copy
 * out arrays, find entries by a property's string value, list an object's keys in stored order and
 * read optional numbers. Catalogue id sets are built once from PluginParamCatalogue and shared by
 * the tests. Several tests cross-check documents against each other: preset theme hints against
 * themes, purpose presets against fileCheck profiles, metering presets against target range
 * entries, and migration lists against the catalogue. Preset rows are addressed by fixed index, so
 * reordering the presets document breaks several tests at once.
 */
#include <qiv_loudness/settings/LoudnessBuiltinDocuments.h>
#include <common/params/PluginParamCatalogue.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
// Wraps parse so tests can pass a C string; the first test shows that an unknown name yields a
// void var.
juce::var documentOf (const char* name)
{
    return LoudnessBuiltinDocuments::parse (name);
}

// Returns a copy of the array stored under key, or an empty array when the property is missing or
// is not an array, so callers can loop or call size() without a null check; indexing past the end
// is still the caller's concern.
juce::Array<juce::var> listOf (const juce::var& object, const char* key)
{
    const auto* array = object.getProperty (key, {}).getArray();
    return array != nullptr ? *array : juce::Array<juce::var>();
}

// Linear search that returns the first entry whose property, turned into a string, equals value;
// with duplicates only the first is seen. It returns a void var when nothing matches, which
// callers detect with isObject().
juce::var findBy (const juce::Array<juce::var>& list, const char* key, const juce::String& value)
{
    for (const auto& entry : list)
        if (entry.getProperty (key, {}).toString() == value)
            return entry;
    return {};
}

// Collects property names in the DynamicObject's stored order, which for parsed JSON follows the
// source text, so comparing against a vector checks both which keys exist and their order; a
// non-object gives an empty list.
std::vector<std::string> keysOf (const juce::var& object)
{
    std::vector<std::string> keys;
    if (auto* dynamicObject = object.getDynamicObject())
        for (const auto& property : dynamicObject->getProperties())
            keys.push_back (property.name.toString().toStdString());
    return keys;
}

// Keeps an absent key (nullopt) apart from a present value, so EXPECT_EQ against a std::optional
// checks presence and value together: an entry without maxDBTP compares equal only to nullopt.
std::optional<double> numberOf (const juce::var& object, const char* key)
{
    if (! object.hasProperty (key))
        return std::nullopt;
    return (double) object.getProperty (key, {});
}

// Calls the catalogue getter for indices 0 to count-1 and gathers the ids; repeated ids collapse
// into one set entry.
std::set<std::string> catalogueIds (const char* (*getId) (int) noexcept, int count)
{
    std::set<std::string> ids;
    for (int i = 0; i < count; ++i)
        ids.insert (getId (i));
    return ids;
}

// The function-local static is built on first use and lives for the whole process, so the
// references stored in the Map and Case structs below stay valid.
const std::set<std::string>& floatIds()
{
    static const auto ids = catalogueIds (&PluginParamCatalogue::getFloatParamId, PLUGIN_PARAM_FLOAT_COUNT);
    return ids;
}

const std::set<std::string>& intIds()
{
    static const auto ids = catalogueIds (&PluginParamCatalogue::getIntParamId, PLUGIN_PARAM_INT_COUNT);
    return ids;
}

const std::set<std::string>& boolIds()
{
    static const auto ids = catalogueIds (&PluginParamCatalogue::getBoolParamId, PLUGIN_PARAM_BOOL_COUNT);
    return ids;
}
} // namespace

TEST (LoudnessBuiltinDocuments, EveryDocumentIsAsciiJsonObjectHoldingItsKey)
{
    for (const auto name : LoudnessBuiltinDocuments::names)
    {
        // Builds the key from the name's data and size, so the name does not need a terminating
        // null.
        const juce::String key (name.data(), name.size());
        SCOPED_TRACE (key);
        const auto text = LoudnessBuiltinDocuments::get (key);
        ASSERT_FALSE (text.empty());

        // Casting to unsigned char keeps bytes above 0x7F from turning negative, so any non-ASCII
        // byte fails the check.
        for (const auto c : text)
            ASSERT_LT ((unsigned char) c, 0x80u);

        const auto document = LoudnessBuiltinDocuments::parse (key);
        ASSERT_TRUE (document.isObject());

        // Most documents hold one top-level key equal to their own name; presets and target hold
        // two, and their order is checked as well.
        std::vector<std::string> expectedKeys { std::string (name) };
        if (key == "presets")
            expectedKeys = { "factoryDefaultPreset", "presets" };
        else if (key == "target")
            expectedKeys = { "target", "fileCheck" };
        EXPECT_EQ (keysOf (document), expectedKeys);
    }

    // Lookup is exact and case-sensitive: an empty name, a capitalised name, a file extension or a
    // key that lives inside a document all give empty text and a void parse.
    for (const char* unknown : { "", "Shaders", "Presets", "presets.json", "defaultPreset" })
    {
        EXPECT_TRUE (LoudnessBuiltinDocuments::get (unknown).empty()) << unknown;
        EXPECT_TRUE (LoudnessBuiltinDocuments::parse (unknown).isVoid()) << unknown;
    }
}

TEST (LoudnessBuiltinDocuments, EntryCounts)
{
    struct Case
    {
        const char* document;
        const char* key;
        int count;
    };
    // The zero-count rows still require an array, so source, spl and channelArrangementPresets
    // must carry empty arrays and not omit the key.
    const Case cases[] = {
        { "presets", "presets", 28 },
        { "themes", "themes", 25 },
        { "target", "target", 12 },
        { "target", "fileCheck", 14 },
        { "visual", "visual", 5 },
        { "source", "source", 0 },
        { "spl", "spl", 0 },
        { "channelArrangementPresets", "channelArrangementPresets", 0 },
    };

    for (const auto& c : cases)
    {
        const auto content = documentOf (c.document).getProperty (c.key, {});
        ASSERT_TRUE (content.isArray()) << c.document << "/" << c.key;
        EXPECT_EQ (content.size(), c.count) << c.document << "/" << c.key;
    }

    // channelArrangementDefaults holds an object rather than an array, and its counts array must
    // exist but be empty.
    const auto defaults = documentOf ("channelArrangementDefaults").getProperty ("channelArrangementDefaults", {});
    ASSERT_TRUE (defaults.isObject());
    ASSERT_TRUE (defaults.getProperty ("counts", {}).isArray());
    EXPECT_EQ (defaults.getProperty ("counts", {}).size(), 0);
}

// The GLSL sources: one vertex stage, six delta and four raster variants and five single
// fragment stages, written in the shared style the editor translates for its context.
TEST (LoudnessBuiltinDocuments, ShaderSourcesHaveTheirShape)
{
    const auto shaders = documentOf ("shaders").getProperty ("shaders", {});
    ASSERT_TRUE (shaders.isObject());
    // The key order is fixed, and the fragment list built below depends on it.
    EXPECT_EQ (keysOf (shaders), (std::vector<std::string> { "vertexShader", "deltaShaders", "rasterShaders", "nodeltaShader",
                                                             "nullShader", "thresholdShader", "overlayShader", "panelShader" }));

    std::vector<juce::String> fragments;
    // Flattening puts delta variants at indices 0 to 5 and raster variants at 6 to 9, and the five
    // single stages at 10 to 14 in the order listed below.
    const std::pair<const char*, int> lists[] { { "deltaShaders", 6 }, { "rasterShaders", 4 } };
    for (const auto& [key, count] : lists)
    {
        const auto list = listOf (shaders, key);
        ASSERT_EQ (list.size(), count) << key;
        for (int i = 0; i < count; ++i)
            fragments.push_back (list[i].toString());
    }
    for (const auto* key : { "nodeltaShader", "nullShader", "thresholdShader", "overlayShader", "panelShader" })
        fragments.push_back (shaders.getProperty (key, {}).toString());

    const auto vertex = shaders.getProperty ("vertexShader", {}).toString();
    EXPECT_TRUE (vertex.contains ("attribute vec2 position;"));
    // Only substring presence is checked, so each name may appear as an attribute, varying or
    // uniform.
    for (const auto* attribute : { "colorAttr", "texcoord", "rect", "textureRow", "bucketCount", "bucketOffset" })
        EXPECT_TRUE (vertex.contains (attribute)) << attribute;

    for (const auto& source : fragments)
    {
        // The editor adds the version line; the stages write gl_FragColor and read varyings.
        EXPECT_FALSE (source.contains ("#version")) << source.substring (0, 60);
        // Failure messages show only the first 60 characters of a source, enough to identify which
        // stage failed.
        EXPECT_TRUE (source.contains ("void main()")) << source.substring (0, 60);
        EXPECT_TRUE (source.contains ("gl_FragColor")) << source.substring (0, 60);
    }
    // Each variant defines what selects it, and only the raster stages read the raster buffer.
    for (int field = 0; field < 6; ++field)
        EXPECT_TRUE (fragments[(size_t) field].startsWith ("#define DELTA_FIELD " + juce::String (field) + "\n")) << field;
    for (int variant = 0; variant < 4; ++variant)
    {
        // The variant index encodes two bits: ROTATE is variant % 2 and FLIP is variant / 2, so
        // variant 2 expects ROTATE 0 and FLIP 1, and variant 3 expects ROTATE 1 and FLIP 1.
        const auto expected = "#define ROTATE " + juce::String (variant % 2) + "\n#define FLIP " + juce::String (variant / 2) + "\n";
        EXPECT_TRUE (fragments[(size_t) (6 + variant)].startsWith (expected)) << variant;
    }
    // Exactly indices 6 to 9, the raster stages, may declare the sourceBuffer sampler; any other
    // stage that declares it fails.
    for (size_t i = 0; i < fragments.size(); ++i)
        EXPECT_EQ (fragments[i].contains ("samplerBuffer sourceBuffer"), i >= 6 && i < 10) << i;
}

TEST (LoudnessBuiltinDocuments, FactoryDefaultPresetIsTheFirstLiveMonitoringRow)
{
    const auto document = documentOf ("presets");
    const auto presets = listOf (document, "presets");
    ASSERT_EQ (presets.size(), 28);

    // Row 0 is "Full Reset", so the factory default is matched by name against row 1, not row 0.
    EXPECT_EQ (presets[0].getProperty ("name", {}).toString(), "Full Reset");
    EXPECT_EQ (document.getProperty ("factoryDefaultPreset", {}).toString(), "Live Monitoring - Qiv Default");
    EXPECT_EQ (document.getProperty ("factoryDefaultPreset", {}).toString(), presets[1].getProperty ("name", {}).toString());
    // The first theme row is the one named in the default preset's title.
    EXPECT_EQ (listOf (documentOf ("themes"), "themes")[0].getProperty ("name", {}).toString(), "Qiv Default");
}

TEST (LoudnessBuiltinDocuments, PresetNamesAreUniqueAndThemeHintsResolve)
{
    // insert().second is false on a repeated name, so every theme name must be unique before hints
    // are resolved against the set.
    std::set<juce::String> themeNames;
    for (const auto& theme : listOf (documentOf ("themes"), "themes"))
        EXPECT_TRUE (themeNames.insert (theme.getProperty ("name", {}).toString()).second);

    std::set<juce::String> presetNames;
    int hints = 0;
    for (const auto& preset : listOf (documentOf ("presets"), "presets"))
    {
        const auto name = preset.getProperty ("name", {}).toString();
        EXPECT_TRUE (presetNames.insert (name).second) << name;

        if (preset.hasProperty ("themeNameHint"))
        {
            ++hints;
            // Each hint must name exactly one theme; a misspelt hint gives a count of 0.
            EXPECT_EQ (themeNames.count (preset.getProperty ("themeNameHint", {}).toString()), 1u) << name;
        }
    }
    EXPECT_EQ (hints, 23); // every row but "Full Reset" and the four visualization views
}

TEST (LoudnessBuiltinDocuments, PresetsHaveTheirFieldsAndKnownParameterIds)
{
    int purposeRows = 0;

    for (const auto& preset : listOf (documentOf ("presets"), "presets"))
    {
        const auto name = preset.getProperty ("name", {}).toString();
        SCOPED_TRACE (name);

        // The expected key order places themeNameHint, when present, between description and
        // options.
        std::vector<std::string> expectedKeys { "name", "category", "categoryOrder", "tags", "description" };
        if (preset.hasProperty ("themeNameHint"))
            expectedKeys.push_back ("themeNameHint");
        expectedKeys.insert (expectedKeys.end(), { "options", "parametersInt", "parametersFloat", "parametersBool" });
        EXPECT_EQ (keysOf (preset), expectedKeys);

        EXPECT_TRUE (preset.getProperty ("category", {}).isString());
        EXPECT_TRUE (preset.getProperty ("categoryOrder", {}).isInt());
        EXPECT_TRUE (preset.getProperty ("description", {}).toString().endsWithChar ('.'));
        ASSERT_TRUE (preset.getProperty ("tags", {}).isArray());
        // Each preset needs at least two tags, and every tag must be a non-empty string.
        EXPECT_GE (preset.getProperty ("tags", {}).size(), 2);
        for (const auto& tag : listOf (preset, "tags"))
            EXPECT_TRUE (tag.isString() && tag.toString().isNotEmpty());

        const auto options = preset.getProperty ("options", {});
        EXPECT_TRUE (options.getProperty ("version", {}).isInt());
        EXPECT_EQ ((int) options.getProperty ("version", {}), 2);
        // Rows in the Purpose category, and only those rows, must carry forceLoadPresetRanges, and
        // it must be true.
        const bool purpose = preset.getProperty ("category", {}).toString() == "Purpose";
        purposeRows += purpose ? 1 : 0;
        EXPECT_EQ (options.hasProperty ("forceLoadPresetRanges"), purpose);
        if (purpose)
        {
            EXPECT_TRUE (options.getProperty ("forceLoadPresetRanges", {}).isBool() && (bool) options.getProperty ("forceLoadPresetRanges", {}));
        }

        // Ints are written without, floats with a decimal point, so JSON reading keeps the kinds apart.
        struct Map
        {
            const char* key;
            const std::set<std::string>& ids;
            // Pointer to a var kind check such as isDouble, invoked through .* on each parameter
            // value so one loop serves all three maps.
            bool (juce::var::*isKind)() const noexcept;
        };
        const Map maps[] = {
            { "parametersInt", intIds(), &juce::var::isInt },
            { "parametersFloat", floatIds(), &juce::var::isDouble },
            { "parametersBool", boolIds(), &juce::var::isBool },
        };
        for (const auto& map : maps)
        {
            const auto parameters = preset.getProperty (map.key, {});
            ASSERT_TRUE (parameters.isObject()) << map.key;
            for (const auto& property : parameters.getDynamicObject()->getProperties())
            {
                // Every parameter id must exist in the catalogue for its own kind, so an int id
                // placed under parametersFloat fails here.
                EXPECT_EQ (map.ids.count (property.name.toString().toStdString()), 1u) << map.key << " " << property.name.toString();
                EXPECT_TRUE ((property.value.*map.isKind)()) << map.key << " " << property.name.toString();
            }
        }
    }

    // The 13 Purpose rows match the 13 rows from 15 to 27 that the fileCheck comparison walks.
    EXPECT_EQ (purposeRows, 13);
}

TEST (LoudnessBuiltinDocuments, PresetSpotValues)
{
    const auto presets = listOf (documentOf ("presets"), "presets");
    ASSERT_EQ (presets.size(), 28);

    struct Case
    {
        int row;
        const char* map;
        const char* id;
        double value;
    };
    // Rows are zero-based indices into the presets array; bool values are written as 1 or 0
    // because the comparison converts every value to double.
    const Case cases[] = {
        { 1, "parametersFloat", "targetMinLUFS", -30.0 },
        { 1, "parametersFloat", "loudnessMin", -60.0 },
        { 1, "parametersInt", "rasterType", 3 },
        { 5, "parametersFloat", "targetMinLUFS", -15.5 },
        { 5, "parametersFloat", "targetMaxLUFS", -6.5 },
        { 5, "parametersFloat", "targetMaxDBFS", -2.0 },
        { 6, "parametersInt", "rasterOrientation", 1 },
        { 6, "parametersInt", "rasterType", 1 },
        { 6, "parametersBool", "histogramHold", 1 },
        { 6, "parametersBool", "rangeAuto", 1 },
        { 11, "parametersInt", "deltaFieldType", 3 },
        { 11, "parametersFloat", "deltaY", -0.86 },
        { 14, "parametersFloat", "deltaY", 11.919 },
        { 14, "parametersBool", "showThresholds", 0 },
        { 15, "parametersInt", "loudnessTypeV2", 7 },
        { 15, "parametersInt", "meterTypeV2", 4 },
        { 15, "parametersFloat", "rmsWindowMs", 150.0 },
        { 16, "parametersInt", "loudnessTypeV2", 6 },
        { 26, "parametersFloat", "momentaryWindowMs", 400.0 },
        { 26, "parametersFloat", "shortTermWindowMs", 3000.0 },
        { 27, "parametersFloat", "targetMinLUFS", -26.0 },
        { 27, "parametersFloat", "targetMaxDBFS", -2.0 },
    };
    for (const auto& c : cases)
    {
        const auto map = presets[c.row].getProperty (c.map, {});
        ASSERT_TRUE (map.hasProperty (c.id)) << c.row << " " << c.id;
        // Ints and bools convert to double here, with true giving 1.0, so one comparison covers
        // all three maps.
        EXPECT_DOUBLE_EQ ((double) map.getProperty (c.id, {}), c.value) << c.row << " " << c.id;
    }

    // Row 0 ("Full Reset") carries three empty parameter maps.
    for (const char* map : { "parametersInt", "parametersFloat", "parametersBool" })
        EXPECT_TRUE (keysOf (presets[0].getProperty (map, {})).empty()) << map;

    // Absence matters: row 1 leaves targetMaxDBFS unset and row 25 leaves momentaryWindowMs unset,
    // while row 26 sets it.
    EXPECT_FALSE (presets[1].getProperty ("parametersFloat", {}).hasProperty ("targetMaxDBFS"));
    EXPECT_FALSE (presets[25].getProperty ("parametersFloat", {}).hasProperty ("momentaryWindowMs"));
    EXPECT_EQ (presets[24].getProperty ("description", {}).toString(),
               "Configure a linked Short-term history with a complete-program Integrated output for the "
               "Apple Podcasts -16 LKFS recommendation and the peak threshold.");
    EXPECT_EQ (presets[8].getProperty ("description", {}).toString(), "Configure Full Histogram metering against the Deezer reference.");
}

TEST (LoudnessBuiltinDocuments, PurposePresetsMatchTheirFileCheckProfiles)
{
    const auto presets = listOf (documentOf ("presets"), "presets");
    const auto profiles = listOf (documentOf ("target"), "fileCheck");
    ASSERT_EQ (presets.size(), 28);

    // Maps rows 15 to 27 in order, so row 15 is acx-chapter and row 27 is atsc-a85; this order
    // differs from the fileCheck list, where acx-chapter comes last.
    const char* profileOfRow[] = { "acx-chapter", "spotify", "soundcloud", "tidal", "youtube", "amazon-music", "deezer",
                                   "apple-music", "social-media", "podcast-stereo", "podcast-mono", "ebu-r128", "atsc-a85" };
    for (int row = 15; row < 28; ++row)
    {
        const auto floats = presets[row].getProperty ("parametersFloat", {});
        const auto profile = findBy (profiles, "id", profileOfRow[row - 15]);
        SCOPED_TRACE (profileOfRow[row - 15]);
        ASSERT_TRUE (profile.isObject());

        // The ACX row is compared against its rms and samplePeak limits, because that profile has
        // no integrated limit.
        const bool acx = row == 15;
        const auto loudness = findBy (listOf (profile, "limits"), "metric", acx ? "rms" : "integrated");
        const auto peak = findBy (listOf (profile, "limits"), "metric", acx ? "samplePeak" : "truePeak");
        // Optional comparison: a missing minimum in the profile requires a missing targetMinLUFS.
        // For example, spotify's integrated -15 to -13 must equal row 16's LUFS bounds, and its
        // truePeak -1 must equal targetMaxDBFS.
        EXPECT_EQ (numberOf (loudness, "minimum"), numberOf (floats, "targetMinLUFS"));
        EXPECT_EQ (numberOf (loudness, "maximum"), numberOf (floats, "targetMaxLUFS"));
        EXPECT_EQ (numberOf (peak, "maximum"), numberOf (floats, "targetMaxDBFS"));
    }
}

TEST (LoudnessBuiltinDocuments, MeteringPresetsMatchATargetRangePreset)
{
    // The range-preset list finds an entry by the centre of the target band and the true-peak maximum.
    const auto presets = listOf (documentOf ("presets"), "presets");
    const auto targets = listOf (documentOf ("target"), "target");
    ASSERT_EQ (presets.size(), 28);

    for (int row = 1; row <= 10; ++row)
    {
        const auto floats = presets[row].getProperty ("parametersFloat", {});
        // Rows 1 to 10 must hold both LUFS bounds for the centre to exist. For example, row 5 has
        // -15.5 and -6.5, giving a centre of -11.0.
        const auto centre = (*numberOf (floats, "targetMinLUFS") + *numberOf (floats, "targetMaxLUFS")) / 2.0;
        const auto truePeak = numberOf (floats, "targetMaxDBFS");

        bool found = false;
        for (const auto& entry : targets)
        {
            const auto maxTP = numberOf (entry, "maxDBTP");
            // A match needs a centre within 0.01 and an equal optional true peak. Row 5 (centre
            // -11, peak -2) matches "Spotify Loud (-11, -2)", while a preset without targetMaxDBFS
            // can match only an entry without maxDBTP.
            found = found || (std::abs (*numberOf (entry, "targetLUFS") - centre) < 0.01 && maxTP == truePeak);
        }
        EXPECT_TRUE (found) << presets[row].getProperty ("name", {}).toString();
    }
}

TEST (LoudnessBuiltinDocuments, ThemesHoldTwelveColourComponents)
{
    for (const auto& theme : listOf (documentOf ("themes"), "themes"))
    {
        SCOPED_TRACE (theme.getProperty ("name", {}).toString());
        EXPECT_EQ (keysOf (theme), (std::vector<std::string> { "name", "options", "parametersFloat" }));
        EXPECT_EQ ((int) theme.getProperty ("options", {}).getProperty ("version", {}), 2);

        // The colour parameters are floats 50 to 61: source, normal, target, output, each R G B.
        const auto colours = theme.getProperty ("parametersFloat", {});
        // Float ids 50 to 61 are taken in catalogue order, and the theme's keys must appear in
        // exactly that order.
        std::vector<std::string> expectedIds;
        for (int i = 50; i <= 61; ++i)
            expectedIds.push_back (PluginParamCatalogue::getFloatParamId (i));
        EXPECT_EQ (keysOf (colours), expectedIds);

        for (const auto& id : expectedIds)
        {
            const auto component = colours.getProperty (juce::Identifier (id), {});
            // The components are stored as JSON ints from 0 to 255, even though they are float
            // parameters.
            EXPECT_TRUE (component.isInt()) << id;
            EXPECT_GE ((int) component, 0) << id;
            EXPECT_LE ((int) component, 255) << id;
        }
    }
}

TEST (LoudnessBuiltinDocuments, ThemeSpotColours)
{
    const auto themes = listOf (documentOf ("themes"), "themes");

    struct Case
    {
        const char* name;
        // The twelve values follow float ids 50 to 61 in order, for source, normal, target and
        // output, each as R, G, B.
        int rgb[12];
    };
    const Case cases[] = {
        { "Qiv Default", { 61, 104, 130, 241, 241, 241, 114, 137, 151, 74, 79, 84 } },
        { "Qiv Green", { 61, 130, 61, 241, 241, 241, 114, 151, 115, 74, 84, 74 } },
        { "Qiv Turquoise", { 61, 112, 130, 241, 241, 241, 114, 142, 151, 74, 81, 84 } },
        { "Qiv Crimson", { 130, 61, 77, 241, 241, 241, 151, 114, 123, 84, 74, 75 } },
    };
    for (const auto& c : cases)
    {
        const auto colours = findBy (themes, "name", c.name).getProperty ("parametersFloat", {});
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ ((int) colours.getProperty (PluginParamCatalogue::getFloatParamId (50 + i), {}), c.rgb[i])
                << c.name << " " << PluginParamCatalogue::getFloatParamId (50 + i);
    }

    // The default theme is the factory colour state.
    const auto qivDefault = findBy (themes, "name", "Qiv Default").getProperty ("parametersFloat", {});
    // The int value is converted to float and compared with the catalogue default, so float
    // parameter 50 must default to 61.0 for "Qiv Default" to pass.
    for (int i = 50; i <= 61; ++i)
        EXPECT_FLOAT_EQ ((float) (int) qivDefault.getProperty (PluginParamCatalogue::getFloatParamId (i), {}),
                         PluginParamCatalogue::getFloatInfo (i).defaultValue)
            << i;
}

TEST (LoudnessBuiltinDocuments, ParamsMigrationListsLegacyOrder)
{
    const auto migration = documentOf ("paramsMigration").getProperty ("paramsMigration", {});
    EXPECT_EQ (keysOf (migration), (std::vector<std::string> { "parametersInt", "parametersFloat", "parametersBool" }));

    struct Case
    {
        const char* key;
        int length;
        // Refers to the static id set from intIds, floatIds or boolIds, which outlives the cases
        // array.
        const std::set<std::string>& ids;
        std::set<std::string> retired;
    };
    // The list lengths are 25, 103 and 36; the retired sets name the legacy ids that the catalogue
    // no longer has.
    const Case cases[] = {
        { "parametersInt", 25, intIds(), { "PLUGIN_PARAM_INT_RESERVED_01", "offlineHD", "windowType" } },
        { "parametersFloat", 103, floatIds(), { "reserved04" } },
        { "parametersBool", 36, boolIds(), { "loadPresetVisuals", "loadPresetRanges" } },
    };
    for (const auto& c : cases)
    {
        const auto list = listOf (migration, c.key);
        ASSERT_EQ (list.size(), c.length) << c.key;

        // Every legacy id is a catalogue id except the few that no longer exist.
        std::set<std::string> unresolved;
        // Ids missing from the catalogue are collected, and the set equality below requires every
        // retired id to appear and no other id to be unresolved.
        for (const auto& id : list)
        {
            EXPECT_TRUE (id.isString());
            if (c.ids.count (id.toString().toStdString()) == 0)
                unresolved.insert (id.toString().toStdString());
        }
        EXPECT_EQ (unresolved, c.retired) << c.key;
    }

    const auto ints = listOf (migration, "parametersInt");
    const auto floats = listOf (migration, "parametersFloat");
    const auto bools = listOf (migration, "parametersBool");
    // Spot positions pin the legacy order, since the index of each id in these lists is what the
    // check tests.
    EXPECT_EQ (ints[2].toString(), "PLUGIN_PARAM_INT_RESERVED_01");
    EXPECT_EQ (ints[24].toString(), "distributionRangeType");
    EXPECT_EQ (floats[11].toString(), "reserved04");
    EXPECT_EQ (floats[38].toString(), "sourceR");
    // The five limiter look-ahead ids appear twice, at 86-90 and again at 91-95.
    EXPECT_EQ (floats[86].toString(), "limiterLookaheadMomentary");
    EXPECT_EQ (floats[90].toString(), "limiterLookaheadPeak");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (floats[86 + i].toString(), floats[91 + i].toString()) << i;
    // After the duplicated look-ahead block, the ceiling ids start at 96, and the list ends at
    // index 102.
    EXPECT_EQ (floats[96].toString(), "limiterCeilingMomentary");
    EXPECT_EQ (floats[102].toString(), "momentaryWindowMs");
    EXPECT_EQ (bools[0].toString(), "sidechain");
    EXPECT_EQ (bools[35].toString(), "showParamContext");
}

TEST (LoudnessBuiltinDocuments, RangePresetEntries)
{
    const auto visual = listOf (documentOf ("visual"), "visual");
    ASSERT_EQ (visual.size(), 5);
    // The first two entries are flags for the automatic modes and carry no numbers checked here.
    EXPECT_TRUE ((bool) visual[0].getProperty ("autoGlobal", {}));
    EXPECT_TRUE ((bool) visual[1].getProperty ("autoPerPanel", {}));
    EXPECT_EQ (visual[2].getProperty ("name", {}).toString(), "Standard Reference (>= -60)");
    // target - range = -60 and target + range = 0 give target -30 and range 30, so the band covers
    // -60 to 0.
    EXPECT_DOUBLE_EQ (*numberOf (visual[2], "targetLUFS") - *numberOf (visual[2], "rangeLUFS"), -60.0);
    EXPECT_DOUBLE_EQ (*numberOf (visual[2], "targetLUFS") + *numberOf (visual[2], "rangeLUFS"), 0.0);
    // Entry 3 has only a name, with no flags or numbers.
    EXPECT_EQ (keysOf (visual[3]), std::vector<std::string> { "name" });
    EXPECT_TRUE ((bool) visual[4].getProperty ("manual", {}));

    const auto targets = listOf (documentOf ("target"), "target");
    const auto profiles = listOf (documentOf ("target"), "fileCheck");
    ASSERT_EQ (targets.size(), 12);

    struct Case
    {
        const char* name;
        double target;
        // nullopt means the key must be absent; numberOf returns nullopt for a missing key, so
        // both sides compare equal.
        std::optional<double> range, maxTP;
    };
    const Case cases[] = {
        { "Qiv Default (-20/10)", -20.0, 10.0, std::nullopt },
        { "Spotify Loud (-11, -2)", -11.0, std::nullopt, -2.0 },
        { "Deezer (-15, -1)", -15.0, 1.0, -1.0 },
        { "ACX Chapter (-20.5, -3)", -20.5, 2.5, -3.0 },
        { "EBU R128, Broadcast (-23, -1)", -23.0, 0.5, -1.0 },
        { "Netflix (-27, -2)", -27.0, 2.0, -2.0 },
    };
    for (const auto& c : cases)
    {
        const auto entry = findBy (targets, "name", c.name);
        ASSERT_TRUE (entry.isObject()) << c.name;
        EXPECT_EQ (numberOf (entry, "targetLUFS"), c.target) << c.name;
        EXPECT_EQ (numberOf (entry, "rangeLUFS"), c.range) << c.name;
        EXPECT_EQ (numberOf (entry, "maxDBTP"), c.maxTP) << c.name;
    }
    // Only the ACX entry is checked for limiterTargetLUFS; its value, -18.0, differs from its
    // targetLUFS of -20.5.
    EXPECT_EQ (numberOf (findBy (targets, "name", "ACX Chapter (-20.5, -3)"), "limiterTargetLUFS"), -18.0);

    for (int i = 0; i < targets.size(); ++i)
    {
        const auto name = targets[i].getProperty ("name", {}).toString();
        SCOPED_TRACE (name);
        // targetLUFS must parse as a double, so it must be written with a decimal point even for
        // whole values such as -20.0.
        EXPECT_TRUE (targets[i].getProperty ("targetLUFS", {}).isDouble());

        if (i < 2)
        {
            EXPECT_FALSE (targets[i].hasProperty ("name_only"));
        }
        else
        {
            // From index 2, name_only is the name up to its last " (", so "EBU R128, Broadcast
            // (-23, -1)" gives "EBU R128, Broadcast".
            EXPECT_EQ (targets[i].getProperty ("name_only", {}).toString(), name.upToLastOccurrenceOf (" (", false, false));
        }

        if (targets[i].hasProperty ("purposeKey"))
        {
            // When present, a purposeKey must equal the id of some fileCheck profile.
            EXPECT_TRUE (findBy (profiles, "id", targets[i].getProperty ("purposeKey", {}).toString()).isObject());
        }
    }
}

TEST (LoudnessBuiltinDocuments, FileCheckProfiles)
{
    const auto profiles = listOf (documentOf ("target"), "fileCheck");

    std::vector<std::string> ids;
    for (const auto& profile : profiles)
    {
        const auto id = profile.getProperty ("id", {}).toString();
        SCOPED_TRACE (id);
        ids.push_back (id.toStdString());
        // Every profile holds exactly these five keys, in this order, including measure-only with
        // its empty limits.
        EXPECT_EQ (keysOf (profile), (std::vector<std::string> { "id", "name", "channels", "note", "limits" }));
        EXPECT_TRUE (profile.getProperty ("channels", {}).isInt());
        EXPECT_TRUE (profile.getProperty ("note", {}).toString().endsWithChar ('.'));
        ASSERT_TRUE (profile.getProperty ("limits", {}).isArray());

        std::set<juce::String> metrics;
        for (const auto& limit : listOf (profile, "limits"))
        {
            const auto metric = limit.getProperty ("metric", {}).toString();
            // A metric must be one of the four names and may occur only once per profile, because
            // insert() fails on a repeat.
            EXPECT_TRUE (metric == "integrated" || metric == "truePeak" || metric == "rms" || metric == "samplePeak") << metric;
            EXPECT_TRUE (metrics.insert (metric).second) << metric;
            // Every limit has a maximum; a minimum is optional, but when present it must be
            // strictly below the maximum.
            EXPECT_TRUE (limit.hasProperty ("maximum"));
            if (limit.hasProperty ("minimum"))
            {
                EXPECT_LT (*numberOf (limit, "minimum"), *numberOf (limit, "maximum"));
            }
        }
    }
    // The profile order is fixed, with measure-only first and acx-chapter last.
    EXPECT_EQ (ids, (std::vector<std::string> { "measure-only", "spotify", "soundcloud", "tidal", "youtube", "amazon-music", "deezer",
                                                "apple-music", "social-media", "podcast-stereo", "podcast-mono", "ebu-r128", "atsc-a85",
                                                "acx-chapter" }));

    const auto measureOnly = findBy (profiles, "id", "measure-only");
    EXPECT_EQ (measureOnly.getProperty ("name", {}).toString(), "Measurements only");
    EXPECT_EQ (measureOnly.getProperty ("note", {}).toString(), "Measure the finished file without applying target limits.");
    EXPECT_EQ (listOf (measureOnly, "limits").size(), 0);

    struct Case
    {
        const char* id;
        int channels;
        const char* metric;
        std::optional<double> minimum, maximum;
    };
    // A channels value of 0 appears on every profile except the podcast pair, which require 2
    // (stereo) and 1 (mono).
    const Case cases[] = {
        { "spotify", 0, "integrated", -15.0, -13.0 },
        { "spotify", 0, "truePeak", std::nullopt, -1.0 },
        { "amazon-music", 0, "truePeak", std::nullopt, -2.0 },
        { "deezer", 0, "integrated", -16.0, -14.0 },
        { "podcast-stereo", 2, "integrated", -17.0, -15.0 },
        { "podcast-mono", 1, "integrated", -20.0, -18.0 },
        { "ebu-r128", 0, "integrated", -23.5, -22.5 },
        { "ebu-r128", 0, "truePeak", std::nullopt, -1.0 },
        { "atsc-a85", 0, "integrated", -26.0, -22.0 },
        { "atsc-a85", 0, "truePeak", std::nullopt, -2.0 },
        { "acx-chapter", 0, "rms", -23.0, -18.0 },
        { "acx-chapter", 0, "samplePeak", std::nullopt, -3.0 },
    };
    for (const auto& c : cases)
    {
        const auto profile = findBy (profiles, "id", c.id);
        EXPECT_EQ ((int) profile.getProperty ("channels", {}), c.channels) << c.id;
        const auto limit = findBy (listOf (profile, "limits"), "metric", c.metric);
        ASSERT_TRUE (limit.isObject()) << c.id << " " << c.metric;
        EXPECT_EQ (numberOf (limit, "minimum"), c.minimum) << c.id << " " << c.metric;
        EXPECT_EQ (numberOf (limit, "maximum"), c.maximum) << c.id << " " << c.metric;
    }
    // ACX has no integrated limit, which is why the purpose-preset comparison reads its rms limit
    // instead.
    EXPECT_FALSE (findBy (listOf (findBy (profiles, "id", "acx-chapter"), "limits"), "metric", "integrated").isObject());
    EXPECT_EQ (findBy (profiles, "id", "ebu-r128").getProperty ("name", {}).toString(), "EBU R 128 Programme");
}
