/*
 * Implements the loudness meter's parameter view over the generic store. Time-like settings are
 * described by constant DurationGroup tables, which durationSamples reads to turn them into sample
 * counts. Per-measurement and per-algorithm settings are found by adding an offset to the first
 * enumerator of a contiguous run. Further pieces are LUFS/dBFS picks by loudness type, tolerance
 * comparisons, value maps from legacy parameters, and the last-touched-parameter tracker. That
 * tracker keeps its state in public atomics and drops every call made in the first three seconds
 * after construction.
 */
#include <qiv_loudness/params/LoudnessParams.h>

#include <qiv_loudness/params/LoudnessClock.h>

#include <array>
#include <cmath>
#include <limits>

namespace
{
/** Ceiling as a sample count: NaN and values below 1 give 0, huge values saturate. */
int ceilToSamples (float raw)
{
    // Rounding up makes any positive fraction count as a whole sample: 0.2 gives 1 and 1.0 stays
    // 1.
    const float c = std::ceil (raw);
    // The test is a negated >= so that NaN, which compares false, lands in the zero case along
    // with every ceiling below 1, e.g. -0.5.
    if (! (c >= 1.0f))
        return 0;
    // 2147483648 is 2^31, the smallest float above int's range; casting from there would be
    // undefined behaviour, so the result saturates.
    if (c >= 2147483648.0f)
        return std::numeric_limits<int>::max();
    return static_cast<int> (c);
}

/** What one unit choice of a duration group reads. */
struct UnitChoice
{
    enum Unit
    {
        samples,
        milliseconds,
        seconds,
        minutes,
        beats,            ///< value beats numerator, denominator beats denominator
        lookaheadPercent, ///< value percent of the look-ahead time
        none              ///< always 0 samples
    };

    Unit unit;
    // Entries that name fewer parameters keep the blockSize enumerator here; only the beats unit
    // reads denominator, and none reads neither field.
    PluginParamFloat value = PLUGIN_PARAM_FLOAT_BLOCK_SIZE;
    PluginParamFloat denominator = PLUGIN_PARAM_FLOAT_BLOCK_SIZE;
};

/** A time-like parameter group: its unit parameter, the tempo its beats follow and the four unit
    choices; a unit value outside 0 .. 3 reads the default choice. */
struct DurationGroup
{
    enum Tempo
    {
        storeTempo,
        hostTempo
    };

    PluginParamInt units;
    Tempo tempo;
    std::array<UnitChoice, 4> choices;
    // Index used when the stored unit lies outside 0 .. 3; only historyLength changes it, to 1,
    // which is its seconds choice.
    int defaultChoice = 0;
};

// The budget groups have no percent parameter of their own: their percent choice takes the
// float blockSize as the percentage of the look-ahead.
constexpr DurationGroup lookaheadBudget {
    PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS,
    DurationGroup::storeTempo,
    { { { UnitChoice::samples, PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET },
        { UnitChoice::milliseconds, PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS },
        { UnitChoice::beats, PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_NUM, PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN },
        { UnitChoice::lookaheadPercent, PLUGIN_PARAM_FLOAT_BLOCK_SIZE } } }
};

constexpr DurationGroup attackBudget {
    PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS,
    DurationGroup::storeTempo,
    { { { UnitChoice::samples, PLUGIN_PARAM_FLOAT_ATTACK_BUDGET },
        { UnitChoice::milliseconds, PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_MS },
        { UnitChoice::beats, PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_NUM, PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_DEN },
        { UnitChoice::lookaheadPercent, PLUGIN_PARAM_FLOAT_BLOCK_SIZE } } }
};

// Samples, seconds, minutes and beats, with no percent choice; an out-of-range unit value reads
// seconds.
constexpr DurationGroup historyLength {
    PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2,
    DurationGroup::storeTempo,
    { { { UnitChoice::samples, PLUGIN_PARAM_FLOAT_HISTORY_LENGTH },
        { UnitChoice::seconds, PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS },
        { UnitChoice::minutes, PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_MINS },
        { UnitChoice::beats, PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_NUM, PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_DEN } } },
    1
};

// Attack, release and the hold take beats at the host tempo, which is set once per block. The
// budget and history groups use the store's own tempo.
constexpr DurationGroup attack {
    PLUGIN_PARAM_INT_ATTACK_UNITS,
    DurationGroup::hostTempo,
    { { { UnitChoice::samples, PLUGIN_PARAM_FLOAT_ATTACK },
        { UnitChoice::milliseconds, PLUGIN_PARAM_FLOAT_ATTACK_MS },
        { UnitChoice::beats, PLUGIN_PARAM_FLOAT_ATTACK_BEATS_NUM, PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN },
        { UnitChoice::lookaheadPercent, PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT } } }
};

constexpr DurationGroup release {
    PLUGIN_PARAM_INT_RELEASE_UNITS,
    DurationGroup::hostTempo,
    { { { UnitChoice::samples, PLUGIN_PARAM_FLOAT_RELEASE },
        { UnitChoice::milliseconds, PLUGIN_PARAM_FLOAT_RELEASE_MS },
        { UnitChoice::beats, PLUGIN_PARAM_FLOAT_RELEASE_BEATS_NUM, PLUGIN_PARAM_FLOAT_RELEASE_BEATS_DEN },
        { UnitChoice::lookaheadPercent, PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT } } }
};

// The hold follows the attack's unit choice; beats give no hold.
constexpr DurationGroup attackHold {
    PLUGIN_PARAM_INT_ATTACK_UNITS,
    DurationGroup::hostTempo,
    { { { UnitChoice::samples, PLUGIN_PARAM_FLOAT_ATTACK_HOLD },
        { UnitChoice::milliseconds, PLUGIN_PARAM_FLOAT_ATTACK_HOLD_MS },
        { UnitChoice::none },
        { UnitChoice::lookaheadPercent, PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT } } }
};

// The four peak-based window types, linked or not, read their limits in dBFS. Every other value
// counts as LUFS here, including the current-type marker 13.
bool isSampleLevelType (int type)
{
    return type == LOUDNESS_TYPE_TRUE_PEAK || type == LOUDNESS_TYPE_PEAK
        || type == LOUDNESS_TYPE_TRUE_PEAK_LINKED || type == LOUDNESS_TYPE_PEAK_LINKED;
}

// Source, Target and Output sit as three consecutive enumerators in each snapshot run, in that
// order. -1 marks any other measurement, so getters read false and setters do nothing.
int snapshotOffset (MeasurementType type)
{
    switch (type)
    {
        case MEASUREMENT_TYPE_SOURCE: return 0;
        case MEASUREMENT_TYPE_TARGET: return 1;
        case MEASUREMENT_TYPE_OUTPUT: return 2;
        default: return -1;
    }
}

template <typename Enum>
Enum groupIndex (Enum first, LoudnessAlgorithmType type)
{
    // Algorithm types 1 to 5 step that many enumerators past the first one of a group, e.g. type 3
    // gives first + 3. Type 0, and any value outside 1 .. 5, falls back to the first enumerator.
    const int offset = (type >= 1 && type <= 5) ? (int) type : 0;
    return static_cast<Enum> ((int) first + offset);
}
/** The group's duration in whole samples, never negative. */
int durationSamples (const LoudnessParams& params, const DurationGroup& group)
{
    const int unit = params.getInt (group.units);
    // An out-of-range unit, e.g. -1 or 7, reads defaultChoice instead, so the four-entry array is
    // never indexed out of bounds.
    const auto& choice = group.choices[(std::size_t) (unit >= 0 && unit <= 3 ? unit : group.defaultChoice)];
    const float rate = params.getSampleRate();
    switch (choice.unit)
    {
        case UnitChoice::samples:
            return ceilToSamples (params.getFloat (choice.value));
        case UnitChoice::milliseconds:
            // Example: 10 ms at 48000 Hz is 10 * 48000 / 1000 = 480 samples.
            return ceilToSamples (params.getFloat (choice.value) * rate / 1000.0f);
        case UnitChoice::seconds:
            return ceilToSamples (params.getFloat (choice.value) * rate);
        case UnitChoice::minutes:
            // Example: 0.5 minutes at 44100 Hz is 0.5 * 60 * 44100 = 1323000 samples.
            return ceilToSamples (params.getFloat (choice.value) * 60.0f * rate);
        case UnitChoice::beats:
        {
            const float bpm = group.tempo == DurationGroup::hostTempo ? params.getHostTempo() : params.getTempo();
            // The numerator and denominator floats are passed on as stored; only the result is
            // rounded up and clamped here.
            return ceilToSamples (PluginParams::beatsToSamples (bpm, params.getFloat (choice.value), params.getFloat (choice.denominator), rate));
        }
        case UnitChoice::lookaheadPercent:
            // abs turns a negative percent or look-ahead into its magnitude. Example: 50 percent
            // of a 10 ms look-ahead at 48000 Hz is 0.5 * 10 = 5 ms, which gives 240 samples.
            return ceilToSamples (std::abs (params.getFloat (choice.value) * 0.01f * params.getLookaheadMs()) * rate / 1000.0f);
        case UnitChoice::none:
            break;
    }
    // Reached only by the none choice, i.e. the hold while attack units select beats.
    return 0;
}
} // namespace

// steadyNow is virtual, but a call made during construction resolves to this class's version, so
// an override in a derived test class does not affect creationTime.
LoudnessParams::LoudnessParams()
    : creationTime (steadyNow())
{
    // Truncated to whole milliseconds. In a capture run this reads the store's own sample
    // position, so both timestamps start at the current engine time rather than 0.
    const int now = (int) getCurrentTimeMs (*this);
    selectionExpiryMs = now;
    selectionStartMs = now;
}

double LoudnessParams::engineTimeMs() const
{
    return getCurrentTimeMs (*this);
}

bool LoudnessParams::getSnapshotEnable (MeasurementType type) const
{
    const int o = snapshotOffset (type);
    return o >= 0 && getBool ((PluginParamBool) (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC + o));
}

void LoudnessParams::setSnapshotEnable (MeasurementType type, bool value)
{
    // The init-statement keeps o scoped to the if; for a Normal measurement the store is left
    // untouched.
    if (const int o = snapshotOffset (type); o >= 0)
        setBool ((PluginParamBool) (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC + o), value);
}

bool LoudnessParams::getSnapshotFill (MeasurementType type) const
{
    const int o = snapshotOffset (type);
    return o >= 0 && getBool ((PluginParamBool) (PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_SRC + o));
}

void LoudnessParams::setSnapshotFill (MeasurementType type, bool value)
{
    if (const int o = snapshotOffset (type); o >= 0)
        setBool ((PluginParamBool) (PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_SRC + o), value);
}

bool LoudnessParams::getSnapshotShow (MeasurementType type) const
{
    const int o = snapshotOffset (type);
    return o >= 0 && getBool ((PluginParamBool) (PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC + o));
}

void LoudnessParams::setSnapshotShow (MeasurementType type, bool value)
{
    if (const int o = snapshotOffset (type); o >= 0)
        setBool ((PluginParamBool) (PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC + o), value);
}

// These maps rely on each of the four groups listing its enumerators in the same algorithm order,
// one per type, directly after the first.
PluginParamBool LoudnessParams::channelLinkIndex (LoudnessAlgorithmType type) { return groupIndex (PLUGIN_PARAM_BOOL_CHANNEL_LINK_MOMENTARY, type); }
PluginParamBool LoudnessParams::thresholdLinkIndex (LoudnessAlgorithmType type) { return groupIndex (PLUGIN_PARAM_BOOL_THRESHOLD_LINK_MOMENTARY, type); }
PluginParamBool LoudnessParams::enableIndex (LoudnessAlgorithmType type) { return groupIndex (PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY, type); }
PluginParamFloat LoudnessParams::limiterCeilingIndex (LoudnessAlgorithmType type) { return groupIndex (PLUGIN_PARAM_FLOAT_LIMITER_CEILING_MOMENTARY, type); }

bool LoudnessParams::getChannelLink (LoudnessAlgorithmType type) const { return getBool (channelLinkIndex (type)); }
void LoudnessParams::setChannelLink (LoudnessAlgorithmType type, bool value) { setBool (channelLinkIndex (type), value); }
// The overloads without a type read a separate global link switch, not the first enumerator of the
// per-algorithm group.
bool LoudnessParams::getThresholdLink() const { return getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK); }
bool LoudnessParams::getThresholdLink (LoudnessAlgorithmType type) const { return getBool (thresholdLinkIndex (type)); }
void LoudnessParams::setThresholdLink (bool value) { setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, value); }
void LoudnessParams::setThresholdLink (LoudnessAlgorithmType type, bool value) { setBool (thresholdLinkIndex (type), value); }
bool LoudnessParams::getEnable (LoudnessAlgorithmType type) const { return getBool (enableIndex (type)); }
void LoudnessParams::setEnable (LoudnessAlgorithmType type, bool value) { setBool (enableIndex (type), value); }

LoudnessWindowType LoudnessParams::resolveLoudnessType (int type) const
{
    // Only 13 is replaced, by the stored loudnessTypeV2. Any other value, even one outside the
    // enum, is cast through unchanged.
    return static_cast<LoudnessWindowType> (type == LOUDNESS_TYPE_CURRENT ? getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2) : type);
}

bool LoudnessParams::isDbfsLoudnessType (int type) const
{
    return isSampleLevelType (resolveLoudnessType (type));
}

// Each limit has separate LUFS and dBFS parameters. A set writes only the scale of the given type,
// so switching type brings back the other scale's own value.
float LoudnessParams::getSourceMin (int type) const { return getFloat (isDbfsLoudnessType (type) ? PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS); }
float LoudnessParams::getSourceMax (int type) const { return getFloat (isDbfsLoudnessType (type) ? PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS); }
float LoudnessParams::getTargetMin (int type) const { return getFloat (isDbfsLoudnessType (type) ? PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS); }
float LoudnessParams::getTargetMax (int type) const { return getFloat (isDbfsLoudnessType (type) ? PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS); }
void LoudnessParams::setSourceMin (float value, int type) { setFloat (isDbfsLoudnessType (type) ? PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, value); }
void LoudnessParams::setSourceMax (float value, int type) { setFloat (isDbfsLoudnessType (type) ? PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, value); }
void LoudnessParams::setTargetMin (float value, int type) { setFloat (isDbfsLoudnessType (type) ? PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, value); }
void LoudnessParams::setTargetMax (float value, int type) { setFloat (isDbfsLoudnessType (type) ? PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, value); }

// The threshold pair tests the stored loudness type itself: a stored 13 picks LUFS.
float LoudnessParams::getThreshold() const
{
    return getFloat (isSampleLevelType (getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)) ? PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS : PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS);
}

void LoudnessParams::setThreshold (float value)
{
    setFloat (isSampleLevelType (getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)) ? PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS : PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS, value);
}

void LoudnessParams::setAttackMs (float value) { setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, value); }
void LoudnessParams::setReleaseMs (float value) { setFloat (PLUGIN_PARAM_FLOAT_RELEASE_MS, value); }
void LoudnessParams::setKnee (float value) { setFloat (PLUGIN_PARAM_FLOAT_KNEE, value); }
void LoudnessParams::setAttackUnits (int value) { setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, value); }
void LoudnessParams::setReleaseUnits (int value) { setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, value); }
void LoudnessParams::setLoudnessType (int value) { setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, value); }
void LoudnessParams::setDynamicsType (int value) { setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, value); }

bool LoudnessParams::isDeltaRasterType (int rasterType)
{
    return rasterType == 2 || rasterType == 4 || rasterType == 6;
}

bool LoudnessParams::isPeakRatioMeter (int meterType) noexcept
{
    return meterType == METER_TYPE_PSR || meterType == METER_TYPE_PLR || meterType == METER_TYPE_CREST;
}

bool LoudnessParams::isTransientParamFloat (int index) noexcept
{
    return index == PLUGIN_PARAM_FLOAT_GAIN_REDUCTION || index == PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE;
}

bool LoudnessParams::equal (float a, float b) noexcept
{
    // The exact test comes first because infinities have a NaN difference, which would fail the
    // tolerance test. Values 0.0005 apart count as equal.
    return a == b || std::abs (a - b) < 0.001f;
}

bool LoudnessParams::equal (double a, double b) noexcept
{
    // The threshold is the float 0.001f widened to double, a value slightly above 0.001, so float
    // and double comparisons share the same cut-off.
    return a == b || std::abs (a - b) < (double) 0.001f;
}

bool LoudnessParams::equalUI (double a, double b) noexcept
{
    // As in equal, the threshold is the widened float 0.01f rather than an exact decimal 0.01.
    return a == b || std::abs (a - b) < (double) 0.01f;
}

bool LoudnessParams::equal (float a, float b, int /*kind*/, float tolerance, bool gateLow) noexcept
{
    if (gateLow)
    {
        // With the gate, -75 and -80 both become minus infinity and compare equal through a == b,
        // while -69 and -75 still differ.
        const auto gate = [] (float x) { return std::isfinite (x) && x >= -70.0f ? x : -std::numeric_limits<float>::infinity(); };
        a = gate (a);
        b = gate (b);
    }
    return a == b || std::abs (a - b) < tolerance;
}

// Values 1 .. 3 and 5 .. 7 fold pairwise onto 2 .. 4; 0, 4 and any other value give 1.
int LoudnessParams::timingModeFromV1 (int value)
{
    switch (value)
    {
        case 1:
        case 5: return 2;
        case 2:
        case 6: return 3;
        case 3:
        case 7: return 4;
        default: return 1;
    }
}

// Values 1 .. 3 move up by one; every other value, 0 included, gives 1.
int LoudnessParams::timingModeFromV2 (int value)
{
    switch (value)
    {
        case 1: return 2;
        case 2: return 3;
        case 3: return 4;
        default: return 1;
    }
}

int LoudnessParams::lowLevelTypeFromLegacy (int value) noexcept
{
    switch (value)
    {
        case 1: return 2;
        case 2: return 3;
        default: return 0;
    }
}

int LoudnessParams::historyLengthUnitsFromV1 (int value) noexcept
{
    switch (value)
    {
        case 1: return 1;
        case 2: return 3;
        default: return 0;
    }
}

int LoudnessParams::iirContourTypeFromV1 (int value) noexcept
{
    // The upper bound keeps value + 1 from overflowing: INT_MAX comes back unchanged.
    return (value >= 1 && value < std::numeric_limits<int>::max()) ? value + 1 : value;
}

// Each getter passes its constant group to durationSamples. The hold reads the attack's unit
// parameter, so changing the attack units also changes which hold float is read.
int LoudnessParams::getLookaheadBudgetSamples() const { return durationSamples (*this, lookaheadBudget); }
int LoudnessParams::getAttackBudgetSamples() const { return durationSamples (*this, attackBudget); }
int LoudnessParams::getHistoryLengthSamples() const { return durationSamples (*this, historyLength); }
int LoudnessParams::getAttackSamples() const { return durationSamples (*this, attack); }
int LoudnessParams::getReleaseSamples() const { return durationSamples (*this, release); }
int LoudnessParams::getAttackHoldSamples() const { return durationSamples (*this, attackHold); }

// Example: 5 ms at 44100 Hz is 220.5 samples, which rounds up to 221.
int LoudnessParams::getLookaheadSamples() const
{
    // A negative look-ahead reads as none: delay lines are sized from this.
    return ceilToSamples (getLookaheadMs() * getSampleRate() / 1000.0f);
}

float LoudnessParams::getWindowLengthMs (int type) const
{
    // Integrated types report the same 3000 ms window as short-term, not a whole-programme length.
    switch (resolveLoudnessType (type))
    {
        case LOUDNESS_TYPE_MOMENTARY:
        case LOUDNESS_TYPE_MOMENTARY_LINKED:
            return 400.0f;
        case LOUDNESS_TYPE_SHORT_TERM:
        case LOUDNESS_TYPE_SHORT_TERM_LINKED:
        case LOUDNESS_TYPE_INTEGRATED:
        case LOUDNESS_TYPE_INTEGRATED_LINKED:
            return 3000.0f;
        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_RMS_LINKED:
            return 300.0f;
        default:
            // Peak types, and any type not listed, give the block length in ms: 512 samples at
            // 48000 Hz is about 10.67 ms.
            return (float) getBlockSizeSamples() * 1000.0f / getSampleRate();
    }
}

void LoudnessParams::trackTimedSelection (int kind, int index)
{
    // Measured on steadyNow, not the engine clock, so a capture run's sample position does not
    // shorten the three-second grace period.
    if (steadyNow() - creationTime < std::chrono::seconds (3))
        return;

    const int t = (int) engineTimeMs();
    if (index == -1)
    {
        // Clearing sets the expiry to now, so the hold ends at once instead of running on from the
        // last touch.
        selectedParamKind = selectionNone;
        selectedParamIndex = -1;
        selectionExpiryMs = t;
        return;
    }
    // The start time moves only when nothing was selected before or the kind changes. Touching
    // another index of the same kind keeps it, so a run of touches counts from the first one.
    if (selectedParamIndex.load() == -1 || selectedParamKind.load() != kind)
        selectionStartMs = t;
    selectedParamKind = kind;
    selectedParamIndex = index;
    // The expiry is now plus the hold, 3000 ms by default: a touch at 10000 ms lasts until 13000
    // ms, and each further touch pushes it on.
    selectionExpiryMs = t + selectionHoldMs.load();
}
