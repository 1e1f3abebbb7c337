/*
 * Checks the static parameter catalogue for its float, int and bool kinds. Each kind is a table
 * addressed by index, and it can be read either through per-field text getters or through get*Info
 * rows. The tests check that the table sizes match the enumeration counts, that ids are unique
 * plain identifiers, and that long names are unique across all kinds. They also check sampled rows
 * of each table, totals over the whole table, and fallbacks for indices out of range. The loudness
 * type conversions are constexpr, so static_assert checks them while building; choice lists and
 * unit suffixes are checked against the int table.
 */
#include <gtest/gtest.h>

#include <common/params/PluginParamCatalogue.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

using Cat = PluginParamCatalogue;

namespace
{
// Turns the text into std::string so that EXPECT_EQ against a const char* compares contents and
// not pointers.
std::string utf8 (const juce::String& s) { return s.toStdString(); }

// Accepts an ASCII letter followed only by letters and digits: "EQWeight" passes, while an empty
// string or one with an underscore fails. The casts to unsigned char keep the ctype calls defined
// for bytes above 127.
bool isIdentifier (const std::string& s)
{
    if (s.empty() || ! std::isalpha (static_cast<unsigned char> (s[0])))
        return false;

    for (auto ch : s)
        if (! std::isalnum (static_cast<unsigned char> (ch)))
            return false;

    return true;
}
} // namespace

//==============================================================================
TEST (PluginParamCatalogue, RowCountsMatchTheEnumerations)
{
    // 207 + 74 + 87 = 368, the row total that the next test counts.
    EXPECT_EQ (Cat::getNumFloatParams(), 207);
    EXPECT_EQ (Cat::getNumIntParams(), 74);
    EXPECT_EQ (Cat::getNumBoolParams(), 87);
    EXPECT_EQ (Cat::getNumFloatParams(), PLUGIN_PARAM_FLOAT_COUNT);
    EXPECT_EQ (Cat::getNumIntParams(), PLUGIN_PARAM_INT_COUNT);
    EXPECT_EQ (Cat::getNumBoolParams(), PLUGIN_PARAM_BOOL_COUNT);
}

TEST (PluginParamCatalogue, IdsAndLongNamesAreUniqueOverAllKinds)
{
    std::set<std::string> ids, names;
    int rows = 0;

    // Counts each row and checks its id form, the uniqueness of id and name through set insertion,
    // and a non-empty description.
    auto add = [&] (const char* id, const char* name, const char* description) {
        ++rows;
        EXPECT_TRUE (isIdentifier (id)) << id;
        EXPECT_TRUE (ids.insert (id).second) << "duplicate id " << id;
        EXPECT_TRUE (names.insert (name).second) << "duplicate name " << name;
        EXPECT_STRNE (description, "") << id;
    };

    for (int i = 0; i < Cat::getNumFloatParams(); ++i)
        add (Cat::getFloatParamId (i), Cat::getFloatParamName (i), Cat::getFloatParamDescription (i));
    for (int i = 0; i < Cat::getNumIntParams(); ++i)
        add (Cat::getIntParamId (i), Cat::getIntParamName (i), Cat::getIntParamDescription (i));
    for (int i = 0; i < Cat::getNumBoolParams(); ++i)
        add (Cat::getBoolParamId (i), Cat::getBoolParamName (i), Cat::getBoolParamDescription (i));

    EXPECT_EQ (rows, 368);
}

// Short names may repeat; only the float and bool tables are counted here.
TEST (PluginParamCatalogue, SharedShortNames)
{
    std::map<std::string, int> uses;
    for (int i = 0; i < Cat::getNumFloatParams(); ++i)
        ++uses[Cat::getFloatParamShortName (i)];
    for (int i = 0; i < Cat::getNumBoolParams(); ++i)
        ++uses[Cat::getBoolParamShortName (i)];

    EXPECT_EQ (uses["Threshold"], 8);
    EXPECT_EQ (uses["/ "], 6);
    EXPECT_EQ (uses["Learn"], 3);
    EXPECT_EQ (uses[""], 13); // the detector and equalizer enable switches have none
}

TEST (PluginParamCatalogue, EnumeratorsAgreeWithIds)
{
    // Samples spread over each table tie enumerator values to the ids stored at those rows.
    const std::pair<int, const char*> floats[] = {
        { PLUGIN_PARAM_FLOAT_BLOCK_SIZE, "blockSize" },
        { PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, "blockSizeMs" },
        { PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, "lookaheadMsV2" },
        { PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, "inputGainV2" },
        { PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, "gainReduction" },
        { PLUGIN_PARAM_FLOAT_EQ_WEIGHT, "EQWeight" },
        { PLUGIN_PARAM_FLOAT_EQ_BAND8_Q, "eqBand8Q" },
        { PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE, "gainChangeWrite" },
        { PLUGIN_PARAM_FLOAT_SYNC_ALIGNMENT_MS, "syncAlignmentMs" },
    };
    const std::pair<int, const char*> ints[] = {
        { PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, "blockSizeUnits" },
        { PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, "loudnessTypeV2" },
        { PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, "IIRContourTypeV2" },
        { PLUGIN_PARAM_INT_SPL_CONTOUR_TYPE, "SPLContourType" },
        { PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, "gainChangeWriteMode" },
        { PLUGIN_PARAM_INT_SYNC_THRESHOLD_MODE, "syncThresholdMode" },
    };
    const std::pair<int, const char*> bools[] = {
        { PLUGIN_PARAM_BOOL_SIDECHAIN, "sidechain" },
        { PLUGIN_PARAM_BOOL_HOST_BPM, "hostBPM" },
        { PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_OUT, "snapshotShowOut" },
        { PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED, "detectorEQHighPassEnabled" },
        { PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, "compensationLearn" },
    };

    for (auto [index, id] : floats)
        EXPECT_STREQ (Cat::getFloatParamId (index), id);
    for (auto [index, id] : ints)
        EXPECT_STREQ (Cat::getIntParamId (index), id);
    for (auto [index, id] : bools)
        EXPECT_STREQ (Cat::getBoolParamId (index), id);
}

//==============================================================================
TEST (PluginParamCatalogue, FloatRows)
{
    // A row that is not exposed to the host expects zero for min, max, step and flags.
    struct Row
    {
        int index;
        const char* name;
        const char* shortName;
        bool hasDefault;
        float def;
        bool host;
        float min, max, step;
        unsigned flags;
    };
    const Row rows[] = {
        { 0, "Blocksize (samples)", "Blocksize", true, 512.0f, true, 32.0f, 2048.0f, 1.0f, Cat::notAutomatable },
        { 3, "Blocksize (beats denominator)", "/ ", true, 4.0f, true, 1.0f, 64.0f, 0.01f, Cat::notAutomatable },
        { 8, "Dither strength", "Dither", true, 0.04f, false, 0, 0, 0, 0 },
        { 12, "History time (samples)", "History time", true, 220500.0f, true, 4410.0f, 441000.0f, 1.0f, 0 },
        { 20, "Attack (beats denominator", "/ ", true, 16.0f, false, 0, 0, 0, 0 },
        { 41, "Release Rate (dB/s", "Release rate", true, 20.0f, false, 0, 0, 0, 0 },
        { 50, "Source Red color", "Source R", true, 61.0f, true, 0.0f, 255.0f, 1.0f, 0 },
        { 69, "Visualizer delta field parameter X", "Delta X,Y,T", true, 4.0f, true, -20.0f, 20.0f, 0.001f, 0 },
        { 72, "Input gain V1", "Input", true, 0.0f, true, -24.0f, 24.0f, 0.01f, Cat::meta },
        { 73, "Input gain", "Input", true, 0.0f, true, -24.0f, 24.0f, 0.01f, Cat::symmetricSkew },
        { 75, "Output gain", "Output", true, 0.0f, false, 0, 0, 0, 0 },
        { 80, "True gain min", "True gain min", false, 0.0f, false, 0, 0, 0, 0 },
        { 101, "Gain reduction", "Gain reduction", true, 0.0f, true, -35.0f, 35.0f, 0.01f, Cat::notAutomatable },
        { 106, "Short-term window (ms)", "Short-term window duration", true, 3000.0f, true, 400.0f, 3000.0f, 0.01f, 0 },
        { 128, "Limiter threshold (Integrated)", "Threshold", false, 0.0f, false, 0, 0, 0, 0 },
        { 159, "Detector EQ mid band Q", "Mid band Q", true, 0.707f, false, 0, 0, 0, 0 },
        { 190, "Equalizer band 8 Q", "Band 8 Q", false, 0.0f, false, 0, 0, 0, 0 },
        { 196, "Gain change write", "Gain Change Write", true, 0.0f, true, -35.0f, 35.0f, 0.01f, Cat::pluginsOnly },
        { 198, "Compensation target loudness", "Target", true, -14.0f, false, 0, 0, 0, 0 },
        { 206, "Sync Alignment", "Alignment", true, 0.0f, false, 0, 0, 0, 0 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.index);
        const auto& info = Cat::getFloatInfo (r.index);
        EXPECT_STREQ (info.name, r.name);
        EXPECT_STREQ (info.shortName, r.shortName);
        EXPECT_EQ (info.hasDefault, r.hasDefault);
        // EXPECT_FLOAT_EQ allows a few ULPs, so values like 0.04f and 0.707f compare without exact
        // bit equality.
        EXPECT_FLOAT_EQ (info.defaultValue, r.def);
        EXPECT_EQ (info.isHost, r.host);
        EXPECT_FLOAT_EQ (info.hostMin, r.min);
        EXPECT_FLOAT_EQ (info.hostMax, r.max);
        EXPECT_FLOAT_EQ (info.hostStep, r.step);
        EXPECT_EQ (info.flags, r.flags);
    }

    // The short name holds a character outside ASCII, so it is decoded as UTF-8 and compared
    // against "Kaiser " followed by that code point.
    EXPECT_EQ (juce::String::fromUTF8 (Cat::getFloatParamShortName (PLUGIN_PARAM_FLOAT_KAISER_BETA)),
               juce::String ("Kaiser ") + juce::String::charToString (0x03b2));
}

TEST (PluginParamCatalogue, IntRows)
{
    // choices is -1 for a parameter with no choice list, even when it is exposed to the host.
    struct Row
    {
        int index;
        const char* name;
        bool hasDefault;
        int def;
        bool host;
        int max;
        unsigned flags;
        int choices;
    };
    const Row rows[] = {
        { 0, "Blocksize Units", true, 1, true, 2, Cat::notAutomatable, 3 },
        { 1, "Look-ahead Budget Units", true, 1, false, 0, 0, 3 },
        { 3, "History Time Units", true, 1, true, 3, 0, 4 },
        { 9, "Loudness Type V1", true, 5, true, 9, 0, -1 },
        { 10, "Loudness Type", true, 5, true, 11, 0, 12 },
        { 15, "Meter Type", true, 7, true, 10, 0, 11 },
        { 16, "Output Type", false, 0, false, 0, 0, 3 },
        { 35, "Channel Index", false, 0, false, 0, 0, -1 },
        { 46, "Gain Change Write Mode", true, 0, true, 2, Cat::pluginsOnly, 3 },
        { 67, "Timing Mode", true, 2, false, 0, 0, 5 },
        { 71, "Compensation", true, 0, false, 0, 0, 3 },
        { 73, "Threshold Mode", true, 3, false, 0, 0, 4 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.index);
        const auto& info = Cat::getIntInfo (r.index);
        EXPECT_STREQ (info.name, r.name);
        EXPECT_EQ (info.hasDefault, r.hasDefault);
        EXPECT_EQ (info.defaultValue, r.def);
        EXPECT_EQ (info.isHost, r.host);
        EXPECT_EQ (info.hostMax, r.max);
        EXPECT_EQ (info.flags, r.flags);
        EXPECT_EQ (info.choiceCount, r.choices);
    }
}

TEST (PluginParamCatalogue, BoolRows)
{
    struct Row
    {
        int index;
        const char* shortName;
        bool hasDefault;
        bool def;
        bool host;
        unsigned flags;
    };
    const Row rows[] = {
        { 0, "Sidechain", true, false, false, 0 },
        { 2, "Delay compensation", true, true, true, Cat::notAutomatable | Cat::pluginsOnly },
        { 7, "Dark mode", true, true, true, 0 },
        { 31, "Learn", true, false, false, 0 },
        { 33, "Host BPM", true, true, true, 0 },
        { 38, "Reset on play", true, false, true, Cat::pluginsOnly },
        { 40, "LL", true, false, false, 0 },
        { 68, "", true, false, false, 0 },
        { 71, "", false, false, false, 0 },
        { 85, "Show companion", true, true, false, 0 },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.index);
        const auto& info = Cat::getBoolInfo (r.index);
        EXPECT_STREQ (info.shortName, r.shortName);
        EXPECT_EQ (info.hasDefault, r.hasDefault);
        EXPECT_EQ (info.defaultValue, r.def);
        EXPECT_EQ (info.isHost, r.host);
        EXPECT_EQ (info.flags, r.flags);
    }
}

TEST (PluginParamCatalogue, WholeTableTotals)
{
    int withoutDefault = 0, hostInPlugins = 0, hostInStandalone = 0, metaCount = 0, skewCount = 0;

    // Adds each row to the totals; a row not exposed to the host must carry no flags, and host
    // rows marked pluginsOnly do not count for the standalone total.
    auto count = [&] (bool hasDefault, bool isHost, unsigned flags) {
        withoutDefault += hasDefault ? 0 : 1;
        hostInPlugins += isHost ? 1 : 0;
        hostInStandalone += isHost && (flags & Cat::pluginsOnly) == 0 ? 1 : 0;
        metaCount += (flags & Cat::meta) != 0 ? 1 : 0;
        skewCount += (flags & Cat::symmetricSkew) != 0 ? 1 : 0;
        if (! isHost)
        {
            EXPECT_EQ (flags, 0u);
        }
    };

    for (int i = 0; i < Cat::getNumFloatParams(); ++i)
    {
        const auto& f = Cat::getFloatInfo (i);
        count (f.hasDefault, f.isHost, f.flags);
        // A float exposed to the host needs a range that is not empty, a positive step, and a
        // default inside the range.
        if (f.isHost)
        {
            SCOPED_TRACE (f.id);
            EXPECT_LT (f.hostMin, f.hostMax);
            EXPECT_GT (f.hostStep, 0.0f);
            EXPECT_TRUE (f.hasDefault);
            EXPECT_GE (f.defaultValue, f.hostMin);
            EXPECT_LE (f.defaultValue, f.hostMax);
        }
    }

    for (int i = 0; i < Cat::getNumIntParams(); ++i)
    {
        const auto& n = Cat::getIntInfo (i);
        count (n.hasDefault, n.isHost, n.flags);
        // An int exposed to the host needs a default between 0 and hostMax.
        if (n.isHost)
        {
            SCOPED_TRACE (n.id);
            EXPECT_TRUE (n.hasDefault);
            EXPECT_GE (n.defaultValue, 0);
            EXPECT_LE (n.defaultValue, n.hostMax);
        }
    }

    for (int i = 0; i < Cat::getNumBoolParams(); ++i)
    {
        const auto& b = Cat::getBoolInfo (i);
        count (b.hasDefault, b.isHost, b.flags);
    }

    EXPECT_EQ (withoutDefault, 104);
    EXPECT_EQ (hostInPlugins, 97);
    // 97 - 93 = 4 host rows are marked pluginsOnly.
    EXPECT_EQ (hostInStandalone, 93);
    EXPECT_EQ (metaCount, 1);
    EXPECT_EQ (skewCount, 1);
}

//==============================================================================
TEST (PluginParamCatalogue, TextServicesFallBackOutOfRange)
{
    // Out of range for floats, meaning -1 or 207 (one past the last row), the id and name fall
    // back to row 0, while the short name and description fall back to empty.
    EXPECT_STREQ (Cat::getFloatParamId (206), "syncAlignmentMs");
    EXPECT_STREQ (Cat::getFloatParamId (207), "blockSize");
    EXPECT_STREQ (Cat::getFloatParamId (-1), "blockSize");
    EXPECT_STREQ (Cat::getFloatParamName (207), "Blocksize (samples)");
    EXPECT_STREQ (Cat::getFloatParamShortName (0), "Blocksize");
    EXPECT_STREQ (Cat::getFloatParamShortName (207), "");
    EXPECT_STREQ (Cat::getFloatParamShortName (-1), "");
    EXPECT_STRNE (Cat::getFloatParamDescription (0), "");
    EXPECT_STREQ (Cat::getFloatParamDescription (207), "");

    // Int and bool getters fall back to row 0 for every field, descriptions included.
    EXPECT_STREQ (Cat::getIntParamId (-1), "blockSizeUnits");
    EXPECT_STREQ (Cat::getIntParamId (74), "blockSizeUnits");
    EXPECT_STREQ (Cat::getIntParamName (74), "Blocksize Units");
    EXPECT_STREQ (Cat::getIntParamDescription (74), Cat::getIntParamDescription (0));

    EXPECT_STREQ (Cat::getBoolParamId (87), "sidechain");
    EXPECT_STREQ (Cat::getBoolParamName (-1), "Sidechain");
    EXPECT_STREQ (Cat::getBoolParamShortName (87), "Sidechain");
    EXPECT_STREQ (Cat::getBoolParamDescription (-5), "Sidechain enable/disable");

    EXPECT_STREQ (Cat::getFloatParamDescription (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION),
                  "Gain reduction. Read-only parameter supported by some DAWs.");
}

//==============================================================================
// The loudness conversions and the visit order are constexpr: the compiler checks them.
namespace
{
// Indexed by window type value: whether the type is linked, its algorithm, and the order in which
// types are expected to be visited.
constexpr bool linkedOfType[] = { false, false, false, false, false, true, true, true, true, true, false, true };
constexpr int algorithmOfType[] = { 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 5, 5 };
constexpr int expectedVisitOrder[] = { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 };

// Each type must map to its algorithm and linked flag, and that pair must map back to the same
// type.
constexpr bool everyTypeConvertsBothWays()
{
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
    {
        const auto type = static_cast<LoudnessWindowType> (t);
        if (Cat::isLinkedLoudnessType (type) != linkedOfType[t] || Cat::toLoudnessAlgorithmType (type) != algorithmOfType[t]
            || Cat::toLoudnessWindowType (Cat::toLoudnessAlgorithmType (type), Cat::isLinkedLoudnessType (type)) != type)
            return false;
    }
    return true;
}

constexpr bool typesAreVisitedInOrder()
{
    for (int i = 0; i < LOUDNESS_TYPE_COUNT; ++i)
        if (loudnessTypeVisitOrder[i] != expectedVisitOrder[i])
            return false;
    return true;
}
} // namespace

// A failure here stops the build instead of failing at test time.
static_assert (everyTypeConvertsBothWays());
static_assert (Cat::toLoudnessWindowType (LOUDNESS_ALGORITHM_PEAK, true) == LOUDNESS_TYPE_PEAK_LINKED);
static_assert (Cat::toLoudnessWindowType (LOUDNESS_ALGORITHM_INTEGRATED, true) == LOUDNESS_TYPE_INTEGRATED_LINKED);
// Algorithm values out of range, 6 or -1, fall back to momentary, linked or not as the flag asks.
static_assert (Cat::toLoudnessWindowType (static_cast<LoudnessAlgorithmType> (6), false) == LOUDNESS_TYPE_MOMENTARY);
static_assert (Cat::toLoudnessWindowType (static_cast<LoudnessAlgorithmType> (-1), true) == LOUDNESS_TYPE_MOMENTARY_LINKED);
// The two types outside the table map to momentary and count as not linked.
static_assert (Cat::toLoudnessAlgorithmType (LOUDNESS_TYPE_ALL) == LOUDNESS_ALGORITHM_MOMENTARY);
static_assert (Cat::toLoudnessAlgorithmType (LOUDNESS_TYPE_CURRENT) == LOUDNESS_ALGORITHM_MOMENTARY);
static_assert (! Cat::isLinkedLoudnessType (LOUDNESS_TYPE_ALL));
static_assert (! Cat::isLinkedLoudnessType (LOUDNESS_TYPE_CURRENT));
static_assert (typesAreVisitedInOrder());

//==============================================================================
TEST (PluginParamCatalogue, ChoiceListsMatchTheIntTable)
{
    for (int i = 0; i < Cat::getNumIntParams(); ++i)
    {
        const auto& info = Cat::getIntInfo (i);
        const auto list = Cat::getIntParamChoices (i);
        // A choiceCount of -1 means an empty list; any list must hold exactly choiceCount
        // non-empty entries.
        EXPECT_EQ (list.choices.size(), info.choiceCount < 0 ? 0 : info.choiceCount) << info.id;
        // Only the calibration signal type list is marked for highlighting.
        EXPECT_EQ (list.highlight, i == PLUGIN_PARAM_INT_CALIBRATION_SIGNAL_TYPE_V2) << info.id;
        for (const auto& text : list.choices)
            EXPECT_TRUE (text.isNotEmpty()) << info.id;
    }
}

TEST (PluginParamCatalogue, ChoiceLists)
{
    struct Case
    {
        int index;
        int size;
        const char* first;
        const char* last;
        const char* nothingSelected;
    };
    // Indices with no list, including PLUGIN_PARAM_INT_COUNT and -1, give an empty list and an
    // empty nothing-selected text.
    const Case cases[] = {
        { PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 3, "Samples", "Beats", "samples" },
        { PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 4, "Samples", "Beats", "time (secs)" },
        { PLUGIN_PARAM_INT_RELEASE_UNITS, 4, "Release: samples", "Release: look-ahead", "samples" },
        { PLUGIN_PARAM_INT_RATE_MODE, 3, "Linear rate: OFF", "Linear rate: Fixed", "Disabled" },
        { PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 9, "Look-ahead: OFF", "Look-ahead: Trend", "Disabled" },
        { PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 12, "Momentary", "Integrated (Linked)", "" },
        { PLUGIN_PARAM_INT_METER_TYPE, 8, "Integrated (LUFS)", "Source", "" },
        { PLUGIN_PARAM_INT_METER_TYPE_V2, 11, "Integrated (LUFS)", "Crest (Peak - RMS)", "" },
        { PLUGIN_PARAM_INT_DISTRIBUTION_RANGE_TYPE, 2, "Min/Max", "Loudness/Range", "" },
        { PLUGIN_PARAM_INT_GATE_RELEASE_MODE, 3, "sync", "ms-soft", "" },
        { PLUGIN_PARAM_INT_EQ_UTIL_HP_SLOPE, 5, "12 dB/oct", "48 dB/oct", "" },
        { PLUGIN_PARAM_INT_EQ_BAND8_TYPE, 5, "Bell", "Tilt", "" },
        { PLUGIN_PARAM_INT_SYNC_THRESHOLD_MODE, 4, "Off", "Both", "" },
        { PLUGIN_PARAM_INT_CHANNEL_INDEX, 0, nullptr, nullptr, "" },
        { PLUGIN_PARAM_INT_LOUDNESS_TYPE, 0, nullptr, nullptr, "" },
        { PLUGIN_PARAM_INT_TIMING_MODE_V2, 0, nullptr, nullptr, "" },
        { PLUGIN_PARAM_INT_COUNT, 0, nullptr, nullptr, "" },
        { -1, 0, nullptr, nullptr, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        const auto list = Cat::getIntParamChoices (c.index);
        ASSERT_EQ (list.choices.size(), c.size);
        if (c.size > 0)
        {
            EXPECT_EQ (utf8 (list.choices[0]), c.first);
            EXPECT_EQ (utf8 (list.choices[c.size - 1]), c.last);
        }
        EXPECT_EQ (utf8 (list.textWhenNothingSelected), c.nothingSelected);
    }

    // A stored blockSizeUnits of 3 (percent of look-ahead) matches no entry.
    EXPECT_EQ (Cat::getIntParamChoices (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS).choices[3], juce::String());

    EXPECT_EQ (Cat::getIntParamChoices (PLUGIN_PARAM_INT_METER_TYPE_V2).choices[9], "PLR (True Peak - Integrated)");
    EXPECT_TRUE (Cat::getIntParamChoices (PLUGIN_PARAM_INT_CALIBRATION_SIGNAL_TYPE_V2).highlight);
    // The first entry joins "Source " and " Target" with the code point given.
    EXPECT_EQ (Cat::getIntParamChoices (PLUGIN_PARAM_INT_DYNAMICS_TYPE).choices[0],
               juce::String ("Source ") + juce::String::charToString (0x203a) + " Target");
}

TEST (PluginParamCatalogue, ChoiceTextFallbacks)
{
    EXPECT_STREQ (Cat::getLoudnessTypeName (LOUDNESS_TYPE_ALL), "Auto");
    EXPECT_STREQ (Cat::getLoudnessTypeName (LOUDNESS_TYPE_CURRENT), "Auto");
    // Types outside the named range, and the two types outside the table, are all named "Auto".
    EXPECT_STREQ (Cat::getLoudnessTypeName (static_cast<LoudnessWindowType> (-1)), "Auto");
    EXPECT_STREQ (Cat::getLoudnessContourTypeName (9), "Unknown");
    EXPECT_STREQ (Cat::getDistributionRangeTypeName (0), "Min/Max");
    // A distribution range value out of range falls back to the last name, while the lookahead
    // mode and gate mode fall back to the first.
    EXPECT_STREQ (Cat::getDistributionRangeTypeName (7), "Loudness/Range");
    EXPECT_STREQ (Cat::getDistributionRangeTypeName (-1), "Loudness/Range");
    EXPECT_STREQ (Cat::getLookaheadModeName (9), "Look-ahead: OFF");
    EXPECT_STREQ (Cat::getGateModeName (-1), "sync");
    EXPECT_STREQ (Cat::getFftWindowSizeName (10), "128");
    EXPECT_STREQ (Cat::getCalibrationSignalTypeName (5), "Speakers: Pink Noise (Band-Limited)");

    // The flag chooses between the short and the long form; meter types out of range fall back to
    // "Integrated (LUFS)".
    EXPECT_STREQ (Cat::getMeterTypeStr (9, false), "PLR");
    EXPECT_STREQ (Cat::getMeterTypeStr (9, true), "PLR (True Peak - Integrated)");
    EXPECT_STREQ (Cat::getMeterTypeStr (7, true), "Source");
    EXPECT_STREQ (Cat::getMeterTypeStr (11, true), "Integrated (LUFS)");
    EXPECT_STREQ (Cat::getMeterTypeStr (-1, false), "Integrated (LUFS)");
}

TEST (PluginParamCatalogue, UnitSuffixes)
{
    // One expected suffix for each window type value that the loop visits.
    const char* suffix[] = { " LUFS", " LUFS", " dBFS", " dBTP", " dBFS", " LUFS", " LUFS",
                             " dBFS", " dBTP", " dBFS", " LUFS", " LUFS", " LUFS", " LUFS" };

    for (int t = 0; t < 14; ++t)
    {
        const auto type = static_cast<LoudnessWindowType> (t);
        EXPECT_STREQ (Cat::getLoudnessUnitSuffix (type), suffix[t]) << t;
        // Meter types 0 and 11 always show LUFS and 9 always shows dB, while 4 takes the window
        // type's own suffix.
        EXPECT_STREQ (Cat::getMeterTypeUnitsStr (0, type), " LUFS") << t;
        EXPECT_STREQ (Cat::getMeterTypeUnitsStr (4, type), suffix[t]) << t;
        EXPECT_STREQ (Cat::getMeterTypeUnitsStr (9, type), " dB") << t;
        EXPECT_STREQ (Cat::getMeterTypeUnitsStr (11, type), " LUFS") << t;
    }

    EXPECT_STREQ (Cat::getMeterTypeUnitsStr (2, LOUDNESS_TYPE_TRUE_PEAK_LINKED), " dBTP");
    EXPECT_STREQ (Cat::getMeterTypeUnitsStr (7, LOUDNESS_TYPE_RMS), " dBFS");
}
