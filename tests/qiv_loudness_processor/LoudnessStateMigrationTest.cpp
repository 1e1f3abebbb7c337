/*
 * Tests how LoudnessStateMigration::applyLegacyRules carries keys that older versions saved into
 * the current parameters of a LoudnessParams store. Helpers build state trees from attribute text
 * or typed values, copy every parameter to and from a tree the way save and load do, snapshot the
 * whole store by bits, and judge ranges from the catalogue on their own. A load is mimicked by
 * readAllProperties first and applyLegacyRules second, so a rule sees values already read from the
 * same tree. The cases cover each rule's mapping and its "kept" case, limiter thresholds, host
 * gating, the value maps, unusable text and typed values, notification tags, repeated migration,
 * and a seeded fuzz that checks every changed value is in range and that a second pass changes
 * nothing.
 */
#include <qiv_loudness/processor/LoudnessStateMigration.h>

#include "ParamRecorder.h"
#include <qiv_loudness/params/LoudnessParams.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using Migration = LoudnessStateMigration;

// Not-a-number, used to put an unusable limiter ceiling into the store, both directly and through
// setFloat in the fuzz.
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();

/** One parameter of the store: kind 'i', 'f' or 'b' and its catalogue index. */
struct Param
{
    // The letter picks the getter, the setter and which of the store's three index spaces the
    // index belongs to.
    char kind;
    // Held as a plain int so that one Param can carry an index from any of the three catalogues.
    int index;
};

// Short makers that pair a catalogue enum with its kind letter, so that each case-table row fits
// on one line.
Param I (PluginParamInt i) { return { 'i', i }; }
Param F (PluginParamFloat i) { return { 'f', i }; }
Param B (PluginParamBool i) { return { 'b', i }; }

// Turns the letter into the kind value that a host check is passed; any letter other than 'i' or
// 'f' counts as a bool.
int hostKind (Param p) { return p.kind == 'i' ? kindInt : p.kind == 'f' ? kindFloat
                                                                        : kindBool; }

// Returns each kind as a double so that one number column can hold the before and after values of
// any case; a bool reads back as exactly 1 or 0.
double get (const PluginParams& params, Param p)
{
    switch (p.kind)
    {
        case 'i': return params.getInt ((PluginParamInt) p.index);
        case 'f': return params.getFloat ((PluginParamFloat) p.index);
        default: return params.getBool ((PluginParamBool) p.index) ? 1.0 : 0.0;
    }
}

// The reverse of get: an int is truncated by the cast (2.9 becomes 2), a float is narrowed, and
// any nonzero value makes a bool true.
void set (PluginParams& params, Param p, double value)
{
    switch (p.kind)
    {
        case 'i': params.setInt ((PluginParamInt) p.index, (int) value); break;
        case 'f': params.setFloat ((PluginParamFloat) p.index, (float) value); break;
        default: params.setBool ((PluginParamBool) p.index, value != 0.0); break;
    }
}

/** The state tree that loading builds from a saved document with these root attributes. */
juce::ValueTree treeFromXml (const std::string& attributes)
{
    // The attributes go inside the root element of a saved document; text that does not parse
    // records a test failure and gives an invalid tree, which the rules treat as a tree with no
    // keys.
    const auto xml = juce::parseXML ("<QivLoudnessMeter " + attributes + "/>");
    if (xml == nullptr)
    {
        ADD_FAILURE() << "bad XML: " << attributes;
        return {};
    }
    // A tree parsed from XML holds each attribute as text, which is what the rules have to parse
    // when they load a saved file.
    return juce::ValueTree::fromXml (*xml);
}

/** Every value of the store, floats compared by bits so that NaN equals NaN. */
struct Snapshot
{
    // Bit patterns rather than float values, so that NaN matches NaN and +0 and -0 count as
    // different.
    std::vector<std::uint32_t> floats;
    std::vector<int> ints;
    std::vector<bool> bools;

    // Reads every index of the three catalogues in order, so two snapshots line up entry by entry.
    explicit Snapshot (const PluginParams& p)
    {
        for (int i = 0; i < PLUGIN_PARAM_FLOAT_COUNT; ++i)
        {
            const float f = p.getFloat ((PluginParamFloat) i);
            std::uint32_t bits;
            std::memcpy (&bits, &f, sizeof bits);
            floats.push_back (bits);
        }
        for (int i = 0; i < PLUGIN_PARAM_INT_COUNT; ++i)
            ints.push_back (p.getInt ((PluginParamInt) i));
        for (int i = 0; i < PLUGIN_PARAM_BOOL_COUNT; ++i)
            bools.push_back (p.getBool ((PluginParamBool) i));
    }

    // The defaulted comparison compares the three vectors element by element; the idempotence
    // checks rely on it.
    bool operator== (const Snapshot&) const = default;
};

/** What the processor's save writes: every parameter except the two transient floats. */
void writeAllProperties (juce::ValueTree& tree, const PluginParams& p)
{
    // Floats are widened to double in the property; with the two transient floats left out, a load
    // leaves them at whatever the store already holds.
    for (int i = 0; i < PLUGIN_PARAM_FLOAT_COUNT; ++i)
        if (i != PLUGIN_PARAM_FLOAT_GAIN_REDUCTION && i != PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE)
            tree.setProperty (PluginParams::getFloatParamId (i), (double) p.getFloat ((PluginParamFloat) i), nullptr);
    for (int i = 0; i < PLUGIN_PARAM_INT_COUNT; ++i)
        tree.setProperty (PluginParams::getIntParamId (i), p.getInt ((PluginParamInt) i), nullptr);
    for (int i = 0; i < PLUGIN_PARAM_BOOL_COUNT; ++i)
        tree.setProperty (PluginParams::getBoolParamId (i), p.getBool ((PluginParamBool) i), nullptr);
}

/** What the processor's load reads before the migration: each stored property as a number. */
void readAllProperties (const juce::ValueTree& tree, PluginParams& p)
{
    // The read helpers return nothing for a property that is absent or unusable, and that entry of
    // the store is then left alone; tag 1 marks each write, the same tag the rules are expected to
    // use.
    for (int i = 0; i < PLUGIN_PARAM_FLOAT_COUNT; ++i)
        if (const auto v = Migration::readFloat (tree.getProperty (PluginParams::getFloatParamId (i))))
            p.setFloat ((PluginParamFloat) i, *v, 1);
    for (int i = 0; i < PLUGIN_PARAM_INT_COUNT; ++i)
        if (const auto v = Migration::readInt (tree.getProperty (PluginParams::getIntParamId (i))))
            p.setInt ((PluginParamInt) i, *v, 1);
    // A bool is stored as a number and compared with one half: 0.4 reads as false and 0.5 as true.
    for (int i = 0; i < PLUGIN_PARAM_BOOL_COUNT; ++i)
        if (const auto v = Migration::readNumber (tree.getProperty (PluginParams::getBoolParamId (i))))
            p.setBool ((PluginParamBool) i, *v >= 0.5, 1);
}

/** Independent range check from the catalogue rows: host range, else choice list, floats finite. */
bool isInRange (Param p, double value)
{
    // An int host parameter must lie in [0, hostMax]; any other int with a choice list must lie in
    // [0, choiceCount), so a count of 4 accepts 0 to 3; an int with neither passes.
    if (p.kind == 'i')
    {
        const auto& info = PluginParams::getIntInfo (p.index);
        if (info.isHost)
            return value >= 0 && value <= info.hostMax;
        if (info.choiceCount > 0)
            return value >= 0 && value < info.choiceCount;
        return true;
    }
    // A float must be finite, and a host float must also lie within [hostMin, hostMax]; a bool
    // always passes, because get only returns 0 or 1.
    if (p.kind == 'f')
    {
        const auto& info = PluginParams::getFloatInfo (p.index);
        if (! std::isfinite (value))
            return false;
        return ! info.isHost || (value >= info.hostMin && value <= info.hostMax);
    }
    return true;
}

// The legacy keys as older versions wrote them, and the ids the rules write.
const char* const legacyKeys[] = {
    "loudnessType", "meterType", "lookaheadMode", "timingMode", "timingModeV2", "lowLevelType", "lowLevelTypeV2",
    "sidechainMode", "historyLengthUnits", "fftScaleType", "applyGain", "trueGainMode", "IIRContourType",
    "bucketCount", "targetLoudness", "lookaheadMs", "attackLookaheadRatio", "releaseLookaheadRatio",
    "attackHoldLookaheadRatio", "releaseHoldLookaheadRatio", "limiterCeiling"
};
// Together with the legacy keys, these names feed the catalogue check and the fuzz's key list, so
// a key spelled differently from its catalogue id shows up there.
const char* const newKeys[] = {
    "loudnessTypeV2", "meterTypeV2", "lookaheadModeV2", "timingModeV3", "timingLowLatency", "lowLevelTypeV3",
    "sidechainModeV2", "historyLengthUnitsV2", "fftScaleTypeV2", "trueGainModeV2", "IIRContourTypeV2", "bucketSize",
    "targetLoudnessV2", "lookaheadMsV2", "attackLookaheadPercent", "releaseLookaheadPercent",
    "attackHoldLookaheadPercent", "releaseHoldLookaheadPercent", "ballisticsType", "rmsWindowMs",
    "momentaryWindowMs", "shortTermWindowMs", "limiterThreshold", "thresholdLink", "limiterThresholdIntegrated",
    "thresholdLinkIntegrated", "limiterThresholdShortTerm", "thresholdLinkShortTerm", "limiterThresholdMomentary",
    "thresholdLinkMomentary", "limiterThresholdRMS", "thresholdLinkRMS", "limiterThresholdPeak", "thresholdLinkPeak",
    "limiterThresholdTruePeak", "thresholdLinkTruePeak", "showCompanion"
};

/** The parameter a key names, found by id in the catalogue. */
Param paramOf (const char* id)
{
    // Searches ints, then floats, then bools, and takes the first hit; a name found in none takes
    // whatever findBoolIndex returns.
    if (const int i = PluginParams::findIntIndex (id); i >= 0)
        return { 'i', i };
    if (const int f = PluginParams::findFloatIndex (id); f >= 0)
        return { 'f', f };
    return { 'b', PluginParams::findBoolIndex (id) };
}
} // namespace

// Each key must resolve to a catalogue entry with a non-negative index, and the failure message
// names the key.
TEST (LoudnessStateMigration, RuleKeysAreCatalogueIds)
{
    for (const auto* key : legacyKeys)
        EXPECT_GE (paramOf (key).index, 0) << key;
    for (const auto* key : newKeys)
        EXPECT_GE (paramOf (key).index, 0) << key;
}

// Each case puts `before` into a fresh store and applies the rules to a tree holding only the
// case's attributes, with nothing read from it first. The "kept" rows therefore show that a
// present new key stops the rule from writing: with loudnessTypeV2="2" in the tree the store keeps
// its 7. Clamping gives 42 → 11 and -3 → 0. V1 timing wins over V2, so timingMode="1" gives 2.
// Ratios become percents (0.5 → 50). An empty tree still gets defaults: ballistics 3, windows
// 300/400/3000 and the companion off.
TEST (LoudnessStateMigration, RulesCarryLegacyKeys)
{
    // A legacy bucket count is scaled by 25/24 and then clamped to [1, 64]: 24 gives 25, 3 gives
    // 3.125, and 100 (about 104.2) gives 64.
    const float bucketFactor = static_cast<float> (25.0 / 24.0);
    struct Case
    {
        const char* what;
        const char* attributes;
        Param target;
        double before, after;
    };
    const Case cases[] = {
        { "loudness type", R"(loudnessType="4")", I (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 0, 4 },
        { "loudness type kept", R"(loudnessType="4" loudnessTypeV2="2")", I (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 7, 7 },
        { "loudness type clamped", R"(loudnessType="42")", I (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 0, 11 },
        { "loudness type negative", R"(loudnessType="-3")", I (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 5, 0 },
        { "meter type", R"(meterType="6")", I (PLUGIN_PARAM_INT_METER_TYPE_V2), 0, 6 },
        { "meter type kept", R"(meterType="6" meterTypeV2="9")", I (PLUGIN_PARAM_INT_METER_TYPE_V2), 9, 9 },
        { "look-ahead mode", R"(lookaheadMode="2")", I (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2), 0, 2 },
        { "look-ahead mode kept", R"(lookaheadMode="2" lookaheadModeV2="5")", I (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2), 5, 5 },
        { "timing from V1 6", R"(timingMode="6")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 0, 3 },
        { "timing from V1 0", R"(timingMode="0")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 0, 1 },
        { "timing from V1 4", R"(timingMode="4")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 0, 1 },
        { "timing from V1 7", R"(timingMode="7")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 0, 4 },
        { "timing from V1 9", R"(timingMode="9")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 0, 1 },
        { "timing from V1 before V2", R"(timingMode="1" timingModeV2="3")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 0, 2 },
        { "timing from V1 kept", R"(timingMode="6" timingModeV3="2")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 0, 0 },
        { "timing from V2 3", R"(timingModeV2="3")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 0, 4 },
        { "timing from V2 2", R"(timingModeV2="2")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 0, 3 },
        { "timing from V2 9", R"(timingModeV2="9")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 0, 1 },
        { "timing from V2 kept", R"(timingModeV2="3" timingModeV3="0")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 2, 2 },
        { "low latency from V1 timing 6", R"(timingMode="6")", B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 0, 1 },
        { "low latency from V1 timing 4", R"(timingMode="4")", B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 0, 1 },
        { "low latency from V1 timing 3", R"(timingMode="3")", B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 1, 0 },
        { "low latency from V1 timing 8", R"(timingMode="8")", B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 1, 0 },
        { "low latency from V1 timing despite V3", R"(timingMode="6" timingModeV3="2")", B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 0, 1 },
        { "low latency from V1 timing kept", R"(timingMode="6" timingLowLatency="0")", B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 0, 0 },
        { "low latency from V1 timing not from V2", R"(timingModeV2="3")", B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 1, 1 },
        { "low-level type V1 1", R"(lowLevelType="1")", I (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), 0, 2 },
        { "low-level type V1 2", R"(lowLevelType="2")", I (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), 0, 3 },
        { "low-level type V1 7", R"(lowLevelType="7")", I (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), 3, 0 },
        { "low-level type V2 wins", R"(lowLevelTypeV2="2" lowLevelType="1")", I (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), 0, 3 },
        { "low-level type V2 alone", R"(lowLevelTypeV2="1")", I (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), 0, 2 },
        { "low-level type negative", R"(lowLevelType="-1")", I (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), 3, 3 },
        { "low-level type V2 negative", R"(lowLevelTypeV2="-2" lowLevelType="1")", I (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), 3, 3 },
        { "low-level type kept", R"(lowLevelTypeV3="1" lowLevelType="2")", I (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), 1, 1 },
        { "side-chain mode", R"(sidechainMode="3")", I (PLUGIN_PARAM_INT_SIDECHAIN_MODE_V2), 0, 3 },
        { "side-chain mode kept", R"(sidechainMode="3" sidechainModeV2="1")", I (PLUGIN_PARAM_INT_SIDECHAIN_MODE_V2), 1, 1 },
        { "history units 0", R"(historyLengthUnits="0")", I (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2), 2, 0 },
        { "history units 1", R"(historyLengthUnits="1")", I (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2), 0, 1 },
        { "history units 2", R"(historyLengthUnits="2")", I (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2), 0, 3 },
        { "history units 3", R"(historyLengthUnits="3")", I (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2), 2, 0 },
        { "history units kept", R"(historyLengthUnits="2" historyLengthUnitsV2="1")", I (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2), 1, 1 },
        { "FFT scale", R"(fftScaleType="2")", I (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2), 0, 2 },
        { "FFT scale kept", R"(fftScaleType="2" fftScaleTypeV2="3")", I (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2), 3, 3 },
        { "true gain from applyGain off", R"(applyGain="0")", I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 0, 2 },
        { "true gain from applyGain on", R"(applyGain="1")", I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 3, 0 },
        { "true gain from applyGain text", R"(applyGain="false")", I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 0, 2 },
        { "true gain from applyGain yields to true-gain mode", R"(applyGain="1" trueGainMode="1")", I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 3, 1 },
        { "true gain from applyGain kept", R"(applyGain="0" trueGainModeV2="3")", I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 3, 3 },
        { "true-gain mode", R"(trueGainMode="3")", I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 0, 3 },
        { "true-gain mode kept", R"(trueGainMode="2" trueGainModeV2="1")", I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 1, 1 },
        { "IIR contour 0", R"(IIRContourType="0")", I (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2), 3, 0 },
        { "IIR contour 1", R"(IIRContourType="1")", I (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2), 0, 2 },
        { "IIR contour 3", R"(IIRContourType="3")", I (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2), 0, 4 },
        { "IIR contour kept", R"(IIRContourType="1" IIRContourTypeV2="1")", I (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2), 1, 1 },
        { "bucket size", R"(bucketCount="24")", F (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), 4, 24.0f * bucketFactor },
        { "bucket size small", R"(bucketCount="3")", F (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), 4, 3.0f * bucketFactor },
        { "bucket size clamped low", R"(bucketCount="-1")", F (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), 4, 1 },
        { "bucket size clamped high", R"(bucketCount="100")", F (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), 4, 64 },
        { "bucket size kept", R"(bucketCount="24" bucketSize="8")", F (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), 8, 8 },
        { "target loudness", R"(targetLoudness="-23")", F (PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS_V2), -16, -23 },
        { "target loudness kept", R"(targetLoudness="-23" targetLoudnessV2="-14")", F (PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS_V2), -14, -14 },
        { "look-ahead ms", R"(lookaheadMs="120.5")", F (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2), 50, 120.5 },
        { "look-ahead ms kept", R"(lookaheadMs="120.5" lookaheadMsV2="10")", F (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2), 10, 10 },
        { "look-ahead percent attack", R"(attackLookaheadRatio="0.5")", F (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT), 100, 50 },
        { "look-ahead percent release", R"(releaseLookaheadRatio="0.25")", F (PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT), 100, 25 },
        { "look-ahead percent attack hold", R"(attackHoldLookaheadRatio="1.5")", F (PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT), 0, 150 },
        { "look-ahead percent release hold", R"(releaseHoldLookaheadRatio="0.125")", F (PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_PERCENT), 0, 12.5 },
        { "look-ahead percent kept", R"(attackLookaheadRatio="0.5" attackLookaheadPercent="70")", F (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT), 70, 70 },
        { "look-ahead percent others untouched", R"(attackLookaheadRatio="0.5")", F (PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT), 33, 33 },
        { "ballistics default", "", I (PLUGIN_PARAM_INT_BALLISTICS_TYPE), 0, 3 },
        { "ballistics default kept", R"(ballisticsType="1")", I (PLUGIN_PARAM_INT_BALLISTICS_TYPE), 1, 1 },
        { "window default rms", "", F (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS), 150, 300 },
        { "window default momentary", "", F (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), 100, 400 },
        { "window default short term", "", F (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS), 1000, 3000 },
        { "window default kept", R"(rmsWindowMs="50")", F (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS), 50, 50 },
        { "companion default", "", B (PLUGIN_PARAM_BOOL_SHOW_COMPANION), 1, 0 },
        { "companion default kept", R"(showCompanion="1")", B (PLUGIN_PARAM_BOOL_SHOW_COMPANION), 1, 1 },
    };

    // The case text is printed with each failure so the failing row can be found.
    for (const auto& c : cases)
    {
        LoudnessParams params;
        set (params, c.target, c.before);
        // Called with no host check.
        Migration::applyLegacyRules (treeFromXml (c.attributes), params);
        // Compared as floats, so ints and bools match exactly and scaled floats such as 3.125
        // match within a few ulps.
        EXPECT_FLOAT_EQ ((float) get (params, c.target), (float) c.after) << "rule " << c.what << ": " << c.attributes;
    }
}

// Covers the seven limiter groups. With neither threshold nor link stored, the threshold takes its
// own group's ceiling and the link is turned on.
TEST (LoudnessStateMigration, LimiterThresholdsFollowTheirCeilings)
{
    struct Group
    {
        PluginParamFloat threshold, ceiling;
        PluginParamBool link;
    };
    const Group groups[] = {
        { PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD, PLUGIN_PARAM_FLOAT_LIMITER_CEILING, PLUGIN_PARAM_BOOL_THRESHOLD_LINK },
        { PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_MOMENTARY, PLUGIN_PARAM_FLOAT_LIMITER_CEILING_MOMENTARY, PLUGIN_PARAM_BOOL_THRESHOLD_LINK_MOMENTARY },
        { PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_SHORT_TERM, PLUGIN_PARAM_FLOAT_LIMITER_CEILING_SHORT_TERM, PLUGIN_PARAM_BOOL_THRESHOLD_LINK_SHORT_TERM },
        { PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_RMS, PLUGIN_PARAM_FLOAT_LIMITER_CEILING_RMS, PLUGIN_PARAM_BOOL_THRESHOLD_LINK_RMS },
        { PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_TRUE_PEAK, PLUGIN_PARAM_FLOAT_LIMITER_CEILING_TRUE_PEAK, PLUGIN_PARAM_BOOL_THRESHOLD_LINK_TRUE_PEAK },
        { PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_PEAK, PLUGIN_PARAM_FLOAT_LIMITER_CEILING_PEAK, PLUGIN_PARAM_BOOL_THRESHOLD_LINK_PEAK },
        { PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_INTEGRATED, PLUGIN_PARAM_FLOAT_LIMITER_CEILING_INTEGRATED, PLUGIN_PARAM_BOOL_THRESHOLD_LINK_INTEGRATED },
    };

    for (std::size_t g = 0; g < std::size (groups); ++g)
    {
        const auto& group = groups[g];
        const std::string thresholdId = PluginParams::getFloatParamId (group.threshold);
        const std::string linkId = PluginParams::getBoolParamId (group.link);
        // A different ceiling for each group, from -1 for the first to -4 for the seventh, so a
        // rule that copied another group's ceiling would fail.
        const float ceiling = -1.0f - 0.5f * (float) g;

        // A ceiling read from the same block is the one copied.
        {
            LoudnessParams params;
            // std::to_string writes six decimals, such as "-1.500000"; the value is read in as a
            // load would, and the threshold is then set to 5 to show that the copy replaces it.
            const auto tree = treeFromXml (std::string (PluginParams::getFloatParamId (group.ceiling)) + "=\"" + std::to_string (ceiling) + "\"");
            readAllProperties (tree, params);
            params.setFloat (group.threshold, 5.0f);
            Migration::applyLegacyRules (tree, params);
            EXPECT_FLOAT_EQ (params.getFloat (group.threshold), ceiling) << thresholdId;
            EXPECT_TRUE (params.getBool (group.link)) << linkId;
        }
        // Stored values stay; each half of the pair is checked on its own.
        {
            LoudnessParams params;
            params.setFloat (group.ceiling, ceiling);
            params.setFloat (group.threshold, 5.0f);
            // With only the threshold stored, it keeps its 5, yet the link is still turned on,
            // because each half is judged by its own key.
            Migration::applyLegacyRules (treeFromXml (thresholdId + "=\"5\""), params);
            EXPECT_FLOAT_EQ (params.getFloat (group.threshold), 5.0f) << thresholdId;
            EXPECT_TRUE (params.getBool (group.link)) << linkId;
        }
        {
            LoudnessParams params;
            params.setFloat (group.ceiling, ceiling);
            // With only the link stored, the threshold is still copied, while the link rule does
            // not write, so the store's false stays.
            Migration::applyLegacyRules (treeFromXml (linkId + "=\"0\""), params);
            EXPECT_FLOAT_EQ (params.getFloat (group.threshold), ceiling) << thresholdId;
            EXPECT_FALSE (params.getBool (group.link)) << linkId;
        }
        // A ceiling that is no number is not copied (the store's setter refuses one: it is put
        // in memory directly).
        {
            LoudnessParams params;
            // The threshold stays at its 2, while the link is still turned on: the link rule does
            // not depend on the copy.
            params.floatValues[(std::size_t) group.ceiling].store (nanF);
            params.setFloat (group.threshold, 2.0f);
            Migration::applyLegacyRules (treeFromXml (""), params);
            EXPECT_EQ (params.getFloat (group.threshold), 2.0f) << thresholdId;
            EXPECT_TRUE (params.getBool (group.link)) << linkId;
        }
    }
}

// A check that reports exactly one parameter as missing from the host. A rule whose target is
// missing does not write. Some rules also stop when a parameter they depend on is missing: a
// missing V3 timing stops the low-latency rule, a missing applyGain stops the true-gain rule, and
// a missing limiter threshold stops its link. A missing source that is only a legacy key, such as
// the old loudness type, still lets the value carry over (4), and the other limiter groups still
// run.
TEST (LoudnessStateMigration, HostParameterGatesEachRule)
{
    struct Case
    {
        const char* what;
        const char* attributes;
        Param missingHost;
        Param target;
        double before, after;
    };
    const Case cases[] = {
        { "target without host", R"(loudnessType="4")", I (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), I (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 0, 0 },
        { "source without host", R"(loudnessType="4")", I (PLUGIN_PARAM_INT_LOUDNESS_TYPE), I (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 0, 4 },
        { "timing from V2 gated by V3", R"(timingModeV2="3")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), I (PLUGIN_PARAM_INT_TIMING_MODE_V3), 0, 0 },
        { "low latency from V1 timing gated by V3", R"(timingMode="6")", I (PLUGIN_PARAM_INT_TIMING_MODE_V3), B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 0, 0 },
        { "low latency from V1 timing not by itself", R"(timingMode="6")", B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 0, 1 },
        { "low-level type", R"(lowLevelType="1")", I (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), I (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), 0, 0 },
        { "true gain from applyGain gated by applyGain", R"(applyGain="0")", B (PLUGIN_PARAM_BOOL_APPLY_GAIN), I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 0, 0 },
        { "true gain from applyGain not by its target", R"(applyGain="0")", I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 0, 2 },
        { "true-gain mode by its target", R"(trueGainMode="3")", I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 0, 0 },
        { "bucket size", R"(bucketCount="24")", F (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), F (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), 4, 4 },
        { "look-ahead percent", R"(attackLookaheadRatio="0.5")", F (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT), F (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT), 100, 100 },
        { "ballistics default", "", I (PLUGIN_PARAM_INT_BALLISTICS_TYPE), I (PLUGIN_PARAM_INT_BALLISTICS_TYPE), 0, 0 },
        { "window default", "", F (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), F (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), 100, 100 },
        { "window default others run", "", F (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), F (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS), 100, 300 },
        { "threshold link gated by limiter threshold", "", F (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD), B (PLUGIN_PARAM_BOOL_THRESHOLD_LINK), 0, 0 },
        { "threshold link not by itself", "", B (PLUGIN_PARAM_BOOL_THRESHOLD_LINK), B (PLUGIN_PARAM_BOOL_THRESHOLD_LINK), 0, 1 },
        { "per-type limiter threshold link gated by float", "", F (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_PEAK), B (PLUGIN_PARAM_BOOL_THRESHOLD_LINK_PEAK), 0, 0 },
        { "per-type limiter threshold other types run", "", F (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_PEAK), B (PLUGIN_PARAM_BOOL_THRESHOLD_LINK_RMS), 0, 1 },
        { "companion default", "", B (PLUGIN_PARAM_BOOL_SHOW_COMPANION), B (PLUGIN_PARAM_BOOL_SHOW_COMPANION), 1, 1 },
    };

    for (const auto& c : cases)
    {
        LoudnessParams params;
        set (params, c.target, c.before);
        // Reports false only for the single (kind, index) pair of the case; hostKind turns the
        // letter into the kind value the migration passes.
        const auto check = [&] (int kind, int index) { return ! (kind == hostKind (c.missingHost) && index == c.missingHost.index); };
        Migration::applyLegacyRules (treeFromXml (c.attributes), params, check);
        EXPECT_FLOAT_EQ ((float) get (params, c.target), (float) c.after) << c.what;
    }
}

// Expected outputs of the five value maps. Low-level type 1 → 2, 2 → 3, everything else → 0.
// History units 1 → 1, 2 → 3, everything else → 0. IIR contour adds one to positive values but
// leaves zero, negatives and INT_MAX as they are, so nothing overflows. V1 timing maps 1–3 and 5–7
// both to 2–4; V2 timing maps only 1–3 to 2–4. Every other input gives 1.
TEST (LoudnessStateMigration, ValueMaps)
{
    constexpr int big = std::numeric_limits<int>::max();
    constexpr int small = std::numeric_limits<int>::min();
    struct Case
    {
        int in, lowLevel, historyUnits, iirContour, timingV1, timingV2;
    };
    const Case cases[] = {
        { small, 0, 0, small, 1, 1 },
        { -1, 0, 0, -1, 1, 1 },
        { 0, 0, 0, 0, 1, 1 },
        { 1, 2, 1, 2, 2, 2 },
        { 2, 3, 3, 3, 3, 3 },
        { 3, 0, 0, 4, 4, 4 },
        { 4, 0, 0, 5, 1, 1 },
        { 5, 0, 0, 6, 2, 1 },
        { 6, 0, 0, 7, 3, 1 },
        { 7, 0, 0, 8, 4, 1 },
        { 8, 0, 0, 9, 1, 1 },
        { big, 0, 0, big, 1, 1 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (LoudnessParams::lowLevelTypeFromLegacy (c.in), c.lowLevel) << c.in;
        EXPECT_EQ (LoudnessParams::historyLengthUnitsFromV1 (c.in), c.historyUnits) << c.in;
        EXPECT_EQ (LoudnessParams::iirContourTypeFromV1 (c.in), c.iirContour) << c.in;
        EXPECT_EQ (LoudnessParams::timingModeFromV1 (c.in), c.timingV1) << c.in;
        EXPECT_EQ (LoudnessParams::timingModeFromV2 (c.in), c.timingV2) << c.in;
    }
}

// One legacy key holds text. Rejected text leaves `before`: empty, blank, letters, nan, inf, 1e400
// (beyond double), trailing text, hex, doubled signs, two numbers. Accepted text allows
// surrounding spaces, a plus sign and an exponent, truncates toward zero (5.9 → 5, -0.5 → 0),
// clamps huge values (1e30 → 11) and reads TRUE as 1. A float target refuses 1e39, which is past
// the largest float, but takes -3e38. A ratio of 1e37 would be 1e39 percent, and that target stays
// 100.
TEST (LoudnessStateMigration, UnusableTextLeavesTargetAlone)
{
    struct Case
    {
        const char* key;
        const char* text;
        Param target;
        double before, after;
    };
    const auto loudness = I (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const auto target = F (PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS_V2);
    const auto trueGain = I (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2);
    const Case cases[] = {
        { "loudnessType", "", loudness, 7, 7 },
        { "loudnessType", "   ", loudness, 7, 7 },
        { "loudnessType", "abc", loudness, 7, 7 },
        { "loudnessType", "nan", loudness, 7, 7 },
        { "loudnessType", "-nan", loudness, 7, 7 },
        { "loudnessType", "inf", loudness, 7, 7 },
        { "loudnessType", "-infinity", loudness, 7, 7 },
        { "loudnessType", "1e400", loudness, 7, 7 },
        { "loudnessType", "3abc", loudness, 7, 7 },
        { "loudnessType", "0x4", loudness, 7, 7 },
        { "loudnessType", "++4", loudness, 7, 7 },
        { "loudnessType", "+-4", loudness, 7, 7 },
        { "loudnessType", "4 5", loudness, 7, 7 },
        { "loudnessType", " 5 ", loudness, 7, 5 },
        { "loudnessType", "5.9", loudness, 7, 5 },
        { "loudnessType", "-0.5", loudness, 7, 0 },
        { "loudnessType", "+4", loudness, 7, 4 },
        { "loudnessType", "4e0", loudness, 7, 4 },
        { "loudnessType", "1e30", loudness, 7, 11 },
        { "loudnessType", "-1e30", loudness, 7, 0 },
        { "loudnessType", "99999999999999999999", loudness, 7, 11 },
        { "loudnessType", "TRUE", loudness, 7, 1 },
        { "IIRContourType", "2147483647", I (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2), 0, 4 },
        { "IIRContourType", "-2147483649", I (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2), 3, 0 },
        { "lowLevelType", "-1e300", I (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3), 3, 3 },
        { "timingMode", "nan", B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 1, 1 },
        { "timingMode", "6.5", B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 0, 1 },
        { "timingMode", "1e12", B (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY), 1, 0 },
        { "targetLoudness", "nan", target, -16, -16 },
        { "targetLoudness", "1e39", target, -16, -16 },
        { "targetLoudness", "-3e38", target, -16, -3e38 },
        { "targetLoudness", "-23.5", target, -16, -23.5 },
        { "attackLookaheadRatio", "1e37", F (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT), 100, 100 },
        { "bucketCount", "1e30", F (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), 4, 64 },
        { "bucketCount", "-inf", F (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), 4, 4 },
        { "applyGain", "true", trueGain, 3, 0 },
        { "applyGain", "2", trueGain, 3, 0 },
        { "applyGain", "abc", trueGain, 3, 3 },
        { "applyGain", "", trueGain, 3, 3 },
    };
    for (const auto& c : cases)
    {
        LoudnessParams params;
        set (params, c.target, c.before);
        // The tree is built directly so that the text reaches the property exactly as written,
        // blanks and empty string included; juce::String makes the property hold text.
        juce::ValueTree tree ("QivLoudnessMeter");
        tree.setProperty (c.key, juce::String (c.text), nullptr);
        Migration::applyLegacyRules (tree, params);
        EXPECT_FLOAT_EQ ((float) get (params, c.target), (float) c.after) << c.key << "=\"" << c.text << "\"";
    }
}

// Typed values go through the same rules as text: an int64 of 2^40 clamps to 11 and 9.75 truncates
// to 9, while NaN, infinity, an array and an object leave the 7.
TEST (LoudnessStateMigration, LiveTreeValueKinds)
{
    // A tree filled in memory holds typed values rather than text.
    juce::Array<juce::var> list;
    // Even a list holding a number is no number to the rule.
    list.add (3);
    struct Case
    {
        juce::var value;
        int after;
    };
    const Case cases[] = {
        { juce::var (3), 3 },
        { juce::var ((juce::int64) 1 << 40), 11 },
        { juce::var (9.75), 9 },
        { juce::var (std::numeric_limits<double>::quiet_NaN()), 7 },
        { juce::var (std::numeric_limits<double>::infinity()), 7 },
        { juce::var (true), 1 },
        { juce::var (list), 7 },
        { juce::var (new juce::DynamicObject()), 7 },
    };
    for (const auto& c : cases)
    {
        LoudnessParams params;
        params.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 7);
        juce::ValueTree tree ("QivLoudnessMeter");
        tree.setProperty ("loudnessType", c.value, nullptr);
        Migration::applyLegacyRules (tree, params);
        EXPECT_EQ (params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), c.after) << c.value.toString();
    }

    LoudnessParams params;
    params.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, 50.0f);
    // Defaults still apply to an invalid tree (ballistics becomes 3), while rules that carry a
    // stored value, such as the look-ahead milliseconds, leave the store's 50.
    Migration::applyLegacyRules (juce::ValueTree(), params);   // an invalid tree has no keys
    EXPECT_EQ (params.getInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE), 3);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2), 50.0f);
}

// The recorder keeps each change event's kind, index and tag; asserting that some events were
// recorded first makes sure the tag loop checked something.
TEST (LoudnessStateMigration, WritesNotifyWithTagOne)
{
    LoudnessParams params;
    qiv::test::ParamRecorder recorder;
    params.addListener (&recorder);
    Migration::applyLegacyRules (treeFromXml (R"(loudnessType="3" timingMode="5" bucketCount="12" applyGain="0")"), params);
    params.removeListener (&recorder);

    ASSERT_FALSE (recorder.events.empty());
    for (const auto& e : recorder.events)
        EXPECT_EQ (e.tag, 1) << e.kind << e.index;
}

// One full block in the old format: a load, a second pass over the same tree, a save and reload,
// and a later save whose new key disagrees with its old one.
TEST (LoudnessStateMigration, MigratingAgainChangesNothing)
{
    const char* const oldBlock = R"(loudnessType="6" meterType="5" lookaheadMode="1" timingMode="6" lowLevelType="2" )"
                                 R"(sidechainMode="2" historyLengthUnits="2" fftScaleType="1" applyGain="0" IIRContourType="2" )"
                                 R"(bucketCount="24" targetLoudness="-23" lookaheadMs="80" attackLookaheadRatio="0.5" )"
                                 R"(releaseHoldLookaheadRatio="2" limiterCeiling="-1" limiterCeilingPeak="-2")";
    const auto oldTree = treeFromXml (oldBlock);

    LoudnessParams first;
    readAllProperties (oldTree, first);
    Migration::applyLegacyRules (oldTree, first);
    const Snapshot migrated (first);

    // The same tree again: every write repeats an equal value, so nothing is notified.
    qiv::test::ParamRecorder recorder;
    first.addListener (&recorder);
    Migration::applyLegacyRules (oldTree, first);
    first.removeListener (&recorder);
    EXPECT_TRUE (recorder.events.empty());
    EXPECT_TRUE (Snapshot (first) == migrated);

    // The next save holds old and new keys; loading it into another store gives the same values.
    auto saved = oldTree.createCopy();
    writeAllProperties (saved, first);
    LoudnessParams second;
    readAllProperties (saved, second);
    Migration::applyLegacyRules (saved, second);
    EXPECT_TRUE (Snapshot (second) == migrated);

    // A new value in the later save survives although the old key still disagrees.
    saved.setProperty ("loudnessTypeV2", 2, nullptr);
    LoudnessParams third;
    readAllProperties (saved, third);
    Migration::applyLegacyRules (saved, third);
    // loudnessTypeV2 wins over loudnessType="6", while the first store keeps its migrated values:
    // 6 → 6, timing 6 → 3 and low latency on.
    EXPECT_EQ (third.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 2);
    EXPECT_EQ (first.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 6);
    EXPECT_EQ (first.getInt (PLUGIN_PARAM_INT_TIMING_MODE_V3), 3);
    EXPECT_TRUE (first.getBool (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY));
}

// In each iteration, every key gets a random value from the pool with 30% chance, the tree is read
// as a load reads it, and 20% of iterations put a NaN or infinite main ceiling into the store.
// Half the iterations use a random host check. Every parameter the rules change must pass the
// catalogue range check, and a second pass must leave the snapshot unchanged.
TEST (LoudnessStateMigration, FuzzedPropertySetsStayInRange)
{
    const std::vector<juce::var> pool = {
        "0",
        "1",
        "2",
        "3",
        "4",
        "5",
        "6",
        "7",
        "8",
        "9",
        "12",
        "-1",
        "-7",
        "0.5",
        "2.5",
        "-0.25",
        "24",
        "100",
        "1e30",
        "-1e30",
        "1e300",
        "1e400",
        "3.4e38",
        "-3.4e38",
        "1e-40",
        "2147483647",
        "-2147483648",
        "99999999999999999999",
        "nan",
        "-nan",
        "inf",
        "-inf",
        "",
        " ",
        "abc",
        "4x",
        "0x10",
        "+3",
        "++3",
        "true",
        "FALSE",
        juce::var (std::numeric_limits<double>::quiet_NaN()),
        juce::var (std::numeric_limits<double>::infinity()),
        juce::var (1e300),
        juce::var (-5),
        juce::var ((juce::int64) 1 << 50),
        juce::var (false),
        juce::var (true),
        juce::var (juce::Array<juce::var> { 1, 2 }),
    };

    // Legacy and new keys, plus one per-type ceiling and a key unknown to the catalogue, which the
    // rules have to ignore.
    std::vector<const char*> keys (std::begin (legacyKeys), std::end (legacyKeys));
    keys.insert (keys.end(), std::begin (newKeys), std::end (newKeys));
    keys.push_back ("limiterCeilingPeak");
    keys.push_back ("unrelatedKey");

    std::vector<Param> params;
    for (int i = 0; i < PLUGIN_PARAM_FLOAT_COUNT; ++i)
        params.push_back ({ 'f', i });
    for (int i = 0; i < PLUGIN_PARAM_INT_COUNT; ++i)
        params.push_back ({ 'i', i });
    for (int i = 0; i < PLUGIN_PARAM_BOOL_COUNT; ++i)
        params.push_back ({ 'b', i });

    // A fixed seed, so a failure repeats with the same trees; its message carries the iteration
    // and the tree as XML.
    std::mt19937 random (20261213);
    // random() % 100 falls in 0 to 99, so a percent of 30 is true for 30 of the 100 residues.
    const auto chance = [&] (int percent) { return (int) (random() % 100) < percent; };
    int writes = 0;

    for (int iteration = 0; iteration < 4000; ++iteration)
    {
        juce::ValueTree tree ("QivLoudnessMeter");
        for (const auto* key : keys)
            if (chance (30))
                tree.setProperty (key, pool[random() % pool.size()], nullptr);

        LoudnessParams store;
        readAllProperties (tree, store);
        if (chance (20))
            store.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, chance (50) ? nanF : std::numeric_limits<float>::infinity());

        std::vector<bool> hosted;
        // Left default-constructed in the other half of the iterations.
        Migration::HostParameterCheck check;
        if (chance (50))
        {
            // 3 × 256 entries addressed by kind × 256 + index, which covers kind values 0 to 2 and
            // indices below 256, each present with 70% chance.
            for (int i = 0; i < 3 * 256; ++i)
                hosted.push_back (chance (70));
            check = [&hosted] (int kind, int index) { return (bool) hosted[(std::size_t) (kind * 256 + index)]; };
        }

        const Snapshot before (store);
        Migration::applyLegacyRules (tree, store, check);
        const Snapshot after (store);

        for (const auto p : params)
        {
            // Compares within the parameter's own kind; floats are compared by bits, so a NaN that
            // stays NaN does not count as a change.
            const bool changed = p.kind == 'f' ? before.floats[(std::size_t) p.index] != after.floats[(std::size_t) p.index]
                               : p.kind == 'i' ? before.ints[(std::size_t) p.index] != after.ints[(std::size_t) p.index]
                                               : before.bools[(std::size_t) p.index] != after.bools[(std::size_t) p.index];
            if (! changed)
                continue;
            ++writes;
            // Stops at the first out-of-range value and prints the parameter, its value and the
            // tree that produced it.
            ASSERT_TRUE (isInRange (p, get (store, p)))
                << "iteration " << iteration << ": " << p.kind << p.index << " = " << get (store, p)
                << " from " << tree.toXmlString().toStdString();
        }

        Migration::applyLegacyRules (tree, store, check);
        ASSERT_TRUE (Snapshot (store) == after) << "iteration " << iteration << " not idempotent";
    }
    // More than 4000 changes over 4000 iterations means more than one changed parameter per
    // iteration on average, so the range check ran often.
    EXPECT_GT (writes, 4000);
}
