#include <qiv_loudness/params/LoudnessParams.h>

#include <qiv_loudness/params/LoudnessClock.h>

#include <cmath>
#include <limits>

namespace
{
/** Ceiling as a sample count: NaN and values below 1 give 0, huge values saturate. */
int ceilToSamples (float raw)
{
    const float c = std::ceil (raw);
    if (! (c >= 1.0f))
        return 0;
    if (c >= 2147483648.0f)
        return std::numeric_limits<int>::max();
    return static_cast<int> (c);
}

/** Unknown, zero, negative or NaN tempi count as 128 BPM, so beat conversions never divide by zero. */
float beatTempo (float bpm)
{
    return (std::isfinite (bpm) && bpm > 0.0f) ? bpm : 128.0f;
}

float beatsToSamples (float bpm, float numerator, float denominator, float rate)
{
    return 60000.0f / beatTempo (bpm) / denominator * numerator * (rate / 1000.0f);
}

bool isSampleLevelType (int type)
{
    return type == LOUDNESS_TYPE_TRUE_PEAK || type == LOUDNESS_TYPE_PEAK
        || type == LOUDNESS_TYPE_TRUE_PEAK_LINKED || type == LOUDNESS_TYPE_PEAK_LINKED;
}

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
    const int offset = (type >= 1 && type <= 5) ? (int) type : 0;
    return static_cast<Enum> ((int) first + offset);
}
} // namespace

LoudnessParams::LoudnessParams()
    : creationTime (steadyNow())
{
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

PluginParamBool LoudnessParams::channelLinkIndex (LoudnessAlgorithmType type) { return groupIndex (PLUGIN_PARAM_BOOL_CHANNEL_LINK_MOMENTARY, type); }
PluginParamBool LoudnessParams::thresholdLinkIndex (LoudnessAlgorithmType type) { return groupIndex (PLUGIN_PARAM_BOOL_THRESHOLD_LINK_MOMENTARY, type); }
PluginParamBool LoudnessParams::enableIndex (LoudnessAlgorithmType type) { return groupIndex (PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY, type); }
PluginParamFloat LoudnessParams::limiterCeilingIndex (LoudnessAlgorithmType type) { return groupIndex (PLUGIN_PARAM_FLOAT_LIMITER_CEILING_MOMENTARY, type); }

bool LoudnessParams::getChannelLink (LoudnessAlgorithmType type) const { return getBool (channelLinkIndex (type)); }
void LoudnessParams::setChannelLink (LoudnessAlgorithmType type, bool value) { setBool (channelLinkIndex (type), value); }
bool LoudnessParams::getThresholdLink() const { return getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK); }
bool LoudnessParams::getThresholdLink (LoudnessAlgorithmType type) const { return getBool (thresholdLinkIndex (type)); }
void LoudnessParams::setThresholdLink (bool value) { setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, value); }
void LoudnessParams::setThresholdLink (LoudnessAlgorithmType type, bool value) { setBool (thresholdLinkIndex (type), value); }
bool LoudnessParams::getEnable (LoudnessAlgorithmType type) const { return getBool (enableIndex (type)); }
void LoudnessParams::setEnable (LoudnessAlgorithmType type, bool value) { setBool (enableIndex (type), value); }

LoudnessWindowType LoudnessParams::resolveLoudnessType (int type) const
{
    return static_cast<LoudnessWindowType> (type == LOUDNESS_TYPE_CURRENT ? getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2) : type);
}

bool LoudnessParams::isDbfsLoudnessType (int type) const
{
    return isSampleLevelType (resolveLoudnessType (type));
}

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

int LoudnessParams::timingModeFromV1 (int value)
{
    switch (value)
    {
        case 1: case 5: return 2;
        case 2: case 6: return 3;
        case 3: case 7: return 4;
        default: return 1;
    }
}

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

int LoudnessParams::getLookaheadBudgetSamples() const
{
    const float rate = getSampleRate();
    switch (getInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS))
    {
        case 1: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS) * rate / 1000.0f);
        case 2: return ceilToSamples (beatsToSamples (getTempo(), getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_NUM), getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN), rate));
        case 3: return ceilToSamples (std::abs (getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE) * 0.01f * getLookaheadMs()) * rate / 1000.0f);
        default: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET));
    }
}

int LoudnessParams::getAttackBudgetSamples() const
{
    const float rate = getSampleRate();
    switch (getInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS))
    {
        case 1: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_MS) * rate / 1000.0f);
        case 2: return ceilToSamples (beatsToSamples (getTempo(), getFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_NUM), getFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_DEN), rate));
        case 3: return ceilToSamples (std::abs (getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE) * 0.01f * getLookaheadMs()) * rate / 1000.0f);
        default: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET));
    }
}

int LoudnessParams::getHistoryLengthSamples() const
{
    const float rate = getSampleRate();
    switch (getInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2))
    {
        case 0: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH));
        case 2: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_MINS) * 60.0f * rate);
        case 3: return ceilToSamples (beatsToSamples (getTempo(), getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_NUM), getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_DEN), rate));
        default: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS) * rate);
    }
}

int LoudnessParams::getAttackSamples() const
{
    const float rate = getSampleRate();
    switch (getInt (PLUGIN_PARAM_INT_ATTACK_UNITS))
    {
        case 1: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS) * rate / 1000.0f);
        case 2: return ceilToSamples (beatsToSamples (getHostTempo(), getFloat (PLUGIN_PARAM_FLOAT_ATTACK_BEATS_NUM), getFloat (PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN), rate));
        case 3: return ceilToSamples (std::abs (getFloat (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT) * 0.01f * getLookaheadMs()) * rate / 1000.0f);
        default: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_ATTACK));
    }
}

int LoudnessParams::getReleaseSamples() const
{
    const float rate = getSampleRate();
    switch (getInt (PLUGIN_PARAM_INT_RELEASE_UNITS))
    {
        case 1: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_RELEASE_MS) * rate / 1000.0f);
        case 2: return ceilToSamples (beatsToSamples (getHostTempo(), getFloat (PLUGIN_PARAM_FLOAT_RELEASE_BEATS_NUM), getFloat (PLUGIN_PARAM_FLOAT_RELEASE_BEATS_DEN), rate));
        case 3: return ceilToSamples (std::abs (getFloat (PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT) * 0.01f * getLookaheadMs()) * rate / 1000.0f);
        default: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_RELEASE));
    }
}

int LoudnessParams::getAttackHoldSamples() const
{
    const float rate = getSampleRate();
    switch (getInt (PLUGIN_PARAM_INT_ATTACK_UNITS))
    {
        case 1: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_ATTACK_HOLD_MS) * rate / 1000.0f);
        case 2: return 0;
        case 3: return ceilToSamples (std::abs (getFloat (PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT) * 0.01f * getLookaheadMs()) * rate / 1000.0f);
        default: return ceilToSamples (getFloat (PLUGIN_PARAM_FLOAT_ATTACK_HOLD));
    }
}

int LoudnessParams::getLookaheadSamples() const
{
    // A negative look-ahead reads as none: delay lines are sized from this.
    return ceilToSamples (getLookaheadMs() * getSampleRate() / 1000.0f);
}

float LoudnessParams::getWindowLengthMs (int type) const
{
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
            return (float) getBlockSizeSamples() * 1000.0f / getSampleRate();
    }
}

void LoudnessParams::trackTimedSelection (int kind, int index)
{
    if (steadyNow() - creationTime < std::chrono::seconds (3))
        return;

    const int t = (int) engineTimeMs();
    if (index == -1)
    {
        selectedParamKind = selectionNone;
        selectedParamIndex = -1;
        selectionExpiryMs = t;
        return;
    }
    if (selectedParamIndex.load() == -1 || selectedParamKind.load() != kind)
        selectionStartMs = t;
    selectedParamKind = kind;
    selectedParamIndex = index;
    selectionExpiryMs = t + selectionHoldMs.load();
}
