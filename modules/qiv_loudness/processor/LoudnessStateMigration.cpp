/*
 * Reads stored values of a saved state tree and fills in the parameters that older trees lack.
 * applyLegacyRules runs a fixed sequence of rules: each renamed or replaced parameter's stored
 * value is carried into its successor when the successor is not stored, then start values are
 * written for parameters older trees cannot hold. No rule overwrites a parameter the tree stores.
 * The readers readNumber, readInt, readFloat and readBool accept bools, integers, doubles and
 * numeric text, and give none for anything else or for non-finite values. limitInt and limitFloat
 * bound a value to its parameter's range before it is written.
 */
#include <qiv_loudness/processor/LoudnessStateMigration.h>

#include <qiv_loudness/params/LoudnessParams.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace
{
// limiterThresholdIndex adds the algorithm type to the momentary threshold's index, which gives
// the right threshold only while the two enums keep matching offsets; this checks the integrated
// one.
static_assert (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_INTEGRATED - PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_MOMENTARY
                   == LOUDNESS_ALGORITHM_INTEGRATED - LOUDNESS_ALGORITHM_MOMENTARY,
               "per-algorithm limiter thresholds follow the algorithm order");

constexpr double intSaturation = 1073741824.0; // 2^30: maps may add one without overflow

PluginParamFloat limiterThresholdIndex (LoudnessAlgorithmType type)
{
    return static_cast<PluginParamFloat> (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD_MOMENTARY + (int) type);
}

bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Trims ASCII whitespace and accepts true or false in any case. It allows one leading '+', which
// from_chars itself rejects, and requires all the remaining text to parse as a finite number.
// Examples: " 2.5 " gives 2.5 and "+3" gives 3, while "++3", "+-3", "3x", "inf" and an empty
// string give none.
std::optional<double> parseNumberText (const juce::String& text)
{
    const std::string s = text.toStdString();
    std::size_t begin = 0, end = s.size();
    while (begin < end && isSpace (s[begin]))
        ++begin;
    while (end > begin && isSpace (s[end - 1]))
        --end;
    if (begin == end)
        return std::nullopt;

    const auto word = juce::String (s.substr (begin, end - begin));
    if (word.equalsIgnoreCase ("true"))
        return 1.0;
    if (word.equalsIgnoreCase ("false"))
        return 0.0;

    if (s[begin] == '+')
    {
        ++begin;
        if (begin == end || s[begin] == '+' || s[begin] == '-')
            return std::nullopt;
    }

    double value = 0.0;
    const auto* first = s.data() + begin;
    const auto* last = s.data() + end;
    const auto [ptr, ec] = std::from_chars (first, last, value, std::chars_format::general);
    if (ec != std::errc() || ptr != last || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

/** The rules' view of one tree and one store. */
struct Migration
{
    // References only: a Migration lives for one run call.
    const juce::ValueTree& tree;
    PluginParams& params;
    const LoudnessStateMigration::HostParameterCheck& hostCheck;

    using M = LoudnessStateMigration;

    static juce::Identifier key (PluginParamFloat i) { return PluginParams::getFloatParamId (i); }
    static juce::Identifier key (PluginParamInt i) { return PluginParams::getIntParamId (i); }
    static juce::Identifier key (PluginParamBool i) { return PluginParams::getBoolParamId (i); }

    template <typename Index>
    bool has (Index i) const
    {
        return tree.hasProperty (key (i));
    }

    template <typename Index>
    const juce::var& value (Index i) const
    {
        return tree.getProperty (key (i));
    }

    // An empty host check accepts every parameter.
    bool hosted (PluginParamInt i) const { return ! hostCheck || hostCheck (kindInt, i); }
    bool hosted (PluginParamFloat i) const { return ! hostCheck || hostCheck (kindFloat, i); }
    bool hosted (PluginParamBool i) const { return ! hostCheck || hostCheck (kindBool, i); }

    // Every write goes through the limits, and a float that limitFloat rejects is not written at
    // all.
    void write (PluginParamInt i, int v) { params.setInt (i, M::limitInt (i, v), 1); }
    void write (PluginParamBool i, bool v) { params.setBool (i, v, 1); }
    void write (PluginParamFloat i, float v)
    {
        if (const auto limited = M::limitFloat (i, v))
            params.setFloat (i, *limited, 1);
    }

    /** Target = map (value (source)) when the source is stored and the target is not. */
    template <typename Map>
    void carryInt (PluginParamInt source, PluginParamInt target, Map map)
    {
        // Example: if the source is stored as 2 and the target is absent, the target gets map(2).
        // A source that does not read as a number writes nothing.
        if (! hosted (target) || ! has (source) || has (target))
            return;
        if (const auto v = M::readInt (value (source)))
            write (target, map (*v));
    }

    // The factor scales the read value; for example, an attack lookahead ratio of 0.25 becomes a
    // percent of 25.
    void carryFloat (PluginParamFloat source, PluginParamFloat target, float factor)
    {
        if (! hosted (target) || ! has (source) || has (target))
            return;
        if (const auto v = M::readFloat (value (source)))
            write (target, *v * factor);
    }

    template <typename Index, typename Value>
    void defaultWhenMissing (Index target, Value v)
    {
        if (hosted (target) && ! has (target))
            write (target, v);
    }

    void timingMode()
    {
        // When both are stored, v1 takes precedence over v2. A v1 value from 4 to 7 also sets the
        // low-latency bool when the tree does not store it; for example, v1 5 writes
        // timingModeFromV1(5) and low latency true.
        const auto v1 = PLUGIN_PARAM_INT_TIMING_MODE, v2 = PLUGIN_PARAM_INT_TIMING_MODE_V2, v3 = PLUGIN_PARAM_INT_TIMING_MODE_V3;
        if (! hosted (v3))
            return;

        if (has (v1) && ! has (v3))
        {
            if (const auto v = M::readInt (value (v1)))
                write (v3, LoudnessParams::timingModeFromV1 (*v));
        }
        else if (has (v2) && ! has (v3))
        {
            if (const auto v = M::readInt (value (v2)))
                write (v3, LoudnessParams::timingModeFromV2 (*v));
        }

        if (has (v1) && ! has (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY))
            if (const auto v = M::readInt (value (v1)))
                write (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY, *v >= 4 && *v <= 7);
    }

    void lowLevelType()
    {
        const auto v1 = PLUGIN_PARAM_INT_LOW_LEVEL_TYPE, v2 = PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V2, v3 = PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3;
        // v2 is preferred over v1. A negative or unreadable legacy value writes nothing.
        if (! hosted (v3) || has (v3) || ! (has (v2) || has (v1)))
            return;
        const auto v = M::readInt (value (has (v2) ? v2 : v1));
        if (v && *v >= 0)
            write (v3, LoudnessParams::lowLevelTypeFromLegacy (*v));
    }

    void trueGainMode()
    {
        const auto v1 = PLUGIN_PARAM_INT_TRUE_GAIN_MODE, v2 = PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2;
        const auto applyGain = PLUGIN_PARAM_BOOL_APPLY_GAIN;
        // A tree with only the apply-gain bool gets v2 set to 0 for true and 2 for false. The
        // carryInt below acts only when v1 is stored, a case this rule skips, so the two never
        // both write.
        if (hosted (applyGain) && has (applyGain) && ! has (v1) && ! has (v2))
            if (const auto v = M::readBool (value (applyGain)))
                write (v2, *v ? 0 : 2);

        carryInt (v1, v2, [] (int v) { return v; });
    }

    void limiterThresholds()
    {
        const auto threshold = PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD;
        if (hosted (threshold))
        {
            // A missing threshold starts at the ceiling already held in params, and its link
            // defaults to true.
            if (! has (threshold))
                write (threshold, params.getFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING));
            if (! has (PLUGIN_PARAM_BOOL_THRESHOLD_LINK))
                write (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, true);
        }

        // Each of the six algorithms gets the same treatment with its own threshold, ceiling and
        // link.
        for (const auto type : { LOUDNESS_ALGORITHM_INTEGRATED, LOUDNESS_ALGORITHM_SHORT_TERM, LOUDNESS_ALGORITHM_MOMENTARY,
                                 LOUDNESS_ALGORITHM_RMS, LOUDNESS_ALGORITHM_PEAK, LOUDNESS_ALGORITHM_TRUE_PEAK })
        {
            const auto typeThreshold = limiterThresholdIndex (type);
            if (! hosted (typeThreshold))
                continue;
            if (! has (typeThreshold))
                write (typeThreshold, params.getFloat (LoudnessParams::limiterCeilingIndex (type)));
            const auto link = LoudnessParams::thresholdLinkIndex (type);
            if (! has (link))
                write (link, true);
        }
    }

    /** Successors of changed parameters first, then the start values of parameters that older
        trees cannot hold; the order is fixed. */
    void run()
    {
        const auto same = [] (int v) { return v; };
        carryInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE, PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, same);
        carryInt (PLUGIN_PARAM_INT_METER_TYPE, PLUGIN_PARAM_INT_METER_TYPE_V2, same);
        carryInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE, PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, same);
        timingMode();
        lowLevelType();
        carryInt (PLUGIN_PARAM_INT_SIDECHAIN_MODE, PLUGIN_PARAM_INT_SIDECHAIN_MODE_V2, same);
        carryInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2,
                  LoudnessParams::historyLengthUnitsFromV1);
        carryInt (PLUGIN_PARAM_INT_FFT_SCALE_TYPE, PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2, same);
        trueGainMode();
        carryInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE, PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2,
                  LoudnessParams::iirContourTypeFromV1);
        carryFloat (PLUGIN_PARAM_FLOAT_BUCKET_COUNT, PLUGIN_PARAM_FLOAT_BUCKET_SIZE, 1.0416666f);
        carryFloat (PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS, PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS_V2, 1.0f);
        carryFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS, PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, 1.0f);
        carryFloat (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_RATIO, PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT, 100.0f);
        carryFloat (PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_RATIO, PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT, 100.0f);
        carryFloat (PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_RATIO, PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT, 100.0f);
        carryFloat (PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_RATIO, PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_PERCENT, 100.0f);

        // Start values for trees older than these parameters; defaultWhenMissing writes only
        // accepted parameters that the tree does not store.
        defaultWhenMissing (PLUGIN_PARAM_INT_BALLISTICS_TYPE, 3);
        defaultWhenMissing (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS, 300.0f);
        defaultWhenMissing (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS, 400.0f);
        defaultWhenMissing (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS, 3000.0f);
        limiterThresholds();
        defaultWhenMissing (PLUGIN_PARAM_BOOL_SHOW_COMPANION, false);
    }
};
} // namespace

void LoudnessStateMigration::applyLegacyRules (const juce::ValueTree& tree, PluginParams& params,
                                               const HostParameterCheck& hasHostParameter)
{
    Migration { tree, params, hasHostParameter }.run();
}

// Integer vars convert to double exactly only up to 2^53. Non-finite doubles and text that does
// not parse give none, and so does any other var type.
std::optional<double> LoudnessStateMigration::readNumber (const juce::var& value)
{
    if (value.isBool())
        return static_cast<bool> (value) ? 1.0 : 0.0;
    if (value.isInt() || value.isInt64())
        return static_cast<double> (static_cast<juce::int64> (value));
    if (value.isDouble())
    {
        const double d = value;
        return std::isfinite (d) ? std::optional<double> (d) : std::nullopt;
    }
    if (value.isString())
        return parseNumberText (value.toString());
    return std::nullopt;
}

std::optional<int> LoudnessStateMigration::readInt (const juce::var& value)
{
    const auto number = readNumber (value);
    if (! number)
        return std::nullopt;
    // Truncates toward zero and saturates: 3.9 gives 3, -3.9 gives -3, and 5e12 gives 1073741824.
    return static_cast<int> (std::clamp (std::trunc (*number), -intSaturation, intSaturation));
}

std::optional<float> LoudnessStateMigration::readFloat (const juce::var& value)
{
    const auto number = readNumber (value);
    // A number beyond float's range gives none rather than infinity; for example, 1e39 gives none.
    if (! number || std::abs (*number) > (double) std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float> (*number);
}

std::optional<bool> LoudnessStateMigration::readBool (const juce::var& value)
{
    const auto number = readNumber (value);
    if (! number)
        return std::nullopt;
    // Any nonzero number is true, so 0.2 reads as true here, unlike the 0.5 threshold that
    // readSlotStates applies.
    return *number != 0.0;
}

int LoudnessStateMigration::limitInt (PluginParamInt index, int value) noexcept
{
    // Indices outside the table pass through unchanged.
    if (index < 0 || index >= PLUGIN_PARAM_INT_COUNT)
        return value;
    const auto& info = PluginParams::getIntInfo (index);
    // Host ints clamp to [0, hostMax], and other ints to [0, choiceCount - 1]; a non-host int with
    // no choices passes unchanged. Example: with choiceCount 3, a value of 7 gives 2 and -1 gives
    // 0.
    const int max = info.isHost ? info.hostMax : info.choiceCount - 1;
    if (! info.isHost && info.choiceCount <= 0)
        return value;
    return std::clamp (value, 0, std::max (max, 0));
}

std::optional<float> LoudnessStateMigration::limitFloat (PluginParamFloat index, float value) noexcept
{
    // A non-finite value gives none, so the callers skip the write.
    if (! std::isfinite (value))
        return std::nullopt;
    if (index < 0 || index >= PLUGIN_PARAM_FLOAT_COUNT)
        return value;
    const auto& info = PluginParams::getFloatInfo (index);
    if (! info.isHost)
        return value;
    // A host float clamps to [hostMin, hostMax]. If hostMax is below hostMin, the range collapses
    // to hostMin.
    return std::clamp (value, info.hostMin, std::max (info.hostMin, info.hostMax));
}
