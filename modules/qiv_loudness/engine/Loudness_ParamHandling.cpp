/*
 * Turns parameter change notifications into follow-up actions: legacy parameters are copied onto
 * their newer versions, fixed index ranges mark a timed selection or measurement settings, and
 * other changes raise work bits through requestWork. performDeferredWork later handles a bitmask
 * of those same bits in a fixed order, taking the engine, history, peak-hold or snapshot mutex
 * around each step. The distribution range (min/max) and centre (centre/width) tables are kept
 * consistent by refilling both from either pair. Reset wraps the parameter reset in an
 * optimisation guard and sends listener broadcasts before and after it.
 */
#include <qiv_loudness/engine/Loudness.h>

#include <initializer_list>

namespace
{
// Both bounds are inclusive, and a single index is written as a pair such as { 152, 152 }. The
// first matching pair returns true; an empty list gives false.
bool inRanges (int index, std::initializer_list<std::pair<int, int>> ranges)
{
    for (const auto& r : ranges)
        if (index >= r.first && index <= r.second)
            return true;
    return false;
}
} // namespace

//==============================================================================
void Loudness::paramFloatChanged (PluginParamFloat index, float, float newValue, int notifyTag)
{
    // Any nonzero tag skips every reaction below, including the copy of legacy values onto newer
    // parameters.
    if (notifyTag != 0)
        return;

    const int i = (int) index;

    if (i >= PLUGIN_PARAM_FLOAT_SOURCE_R && i <= PLUGIN_PARAM_FLOAT_OUTPUT_B && lookAndFeel != nullptr)
        lookAndFeel->setColoursFromParameters (*this, getPreferDark());

    // The ranges are raw enum values, so renumbering the float parameters shifts what they cover.
    // They overlap the measurement-settings ranges below (155 to 160 is in both), and such an
    // index gets both actions.
    if (inRanges (i, { { 29, 37 }, { 85, 88 }, { 98, 99 }, { 107, 110 }, { 123, 134 }, { 152, 152 }, { 154, 160 }, { 163, 190 } }))
        trackTimedSelection (selectionFloat, i);

    if (inRanges (i, { { 97, 97 }, { 104, 106 }, { 155, 161 }, { 197, 197 } }))
        requestWork (workMeasurementSettings);

    // Each handled case returns, so the reconfigure and history-length checks after the switch
    // only see indices not listed here.
    switch (index)
    {
        // Ratio to percent: 0.25 becomes 25.
        case PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_RATIO:
            setFloat (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT, newValue * 100.0f);
            return;
        case PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_RATIO:
            setFloat (PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT, newValue * 100.0f);
            return;
        case PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS:
            setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, newValue);
            return;
        case PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_RATIO:
            setFloat (PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT, newValue * 100.0f);
            return;
        case PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_RATIO:
            setFloat (PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_PERCENT, newValue * 100.0f);
            return;
        case PLUGIN_PARAM_FLOAT_INPUT_GAIN:
            setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, newValue);
            return;
        case PLUGIN_PARAM_FLOAT_OUTPUT_GAIN:
            setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, newValue);
            return;
        // Both older true-gain parameters feed the same V3 parameter.
        case PLUGIN_PARAM_FLOAT_TRUE_GAIN:
        case PLUGIN_PARAM_FLOAT_TRUE_GAIN_V2:
            setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, newValue);
            return;
        // The new minimum is paired with the stored maximum; setDistributionRange derives the
        // centre and width from them.
        case PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN:
            setDistributionRange (newValue, getFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX));
            return;
        case PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX:
            setDistributionRange (getFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN), newValue);
            return;
        // Loudness is the centre and range is the full width, paired with the other stored value.
        case PLUGIN_PARAM_FLOAT_DISTRIBUTION_LOUDNESS:
            setDistributionCentre (newValue, getFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_RANGE));
            return;
        case PLUGIN_PARAM_FLOAT_DISTRIBUTION_RANGE:
            setDistributionCentre (getFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_LOUDNESS), newValue);
            return;
        case PLUGIN_PARAM_FLOAT_KAISER_BETA:
            requestWork (workKaiser);
            return;
        case PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS:
            setFloat (PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS_V2, newValue);
            return;
        default:
            break;
    }

    // The else means an index in both spans only requests a reconfigure.
    if ((i >= 0 && i <= 7) || (i >= PLUGIN_PARAM_FLOAT_ATTACK_BUDGET && i <= PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_DEN))
        requestWork (workReconfigure);
    else if (i >= PLUGIN_PARAM_FLOAT_HISTORY_LENGTH && i <= PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_DEN)
        requestWork (workHistoryLength);
}

void Loudness::paramIntChanged (PluginParamInt index, int, int newValue, int notifyTag)
{
    if (notifyTag != 0)
        return;

    const int i = (int) index;

    // Index 53 is the only one in 50 to 63 that is not tracked.
    if (i >= 50 && i <= 63 && i != 53)
        trackTimedSelection (selectionInt, i);

    if (inRanges (i, { { 14, 15 }, { 24, 24 }, { 37, 40 }, { 50, 52 }, { 68, 68 }, { 70, 71 } }))
        requestWork (workMeasurementSettings);

    switch (index)
    {
        case PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS:
        case PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS:
        case PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS:
            requestWork (workReconfigure);
            break;
        case PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS:
            setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, historyLengthUnitsFromV1 (newValue));
            break;
        case PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2:
            requestWork (workHistoryLength);
            break;
        case PLUGIN_PARAM_INT_LOOKAHEAD_MODE:
            setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, newValue);
            break;
        case PLUGIN_PARAM_INT_LOUDNESS_TYPE:
            setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, newValue);
            break;
        case PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2:
            // Both bits go in a single request, so one deferred pass handles them together.
            requestWork (workMeasurementStorage | workClearSnapshotsAndHistory);
            break;
        case PLUGIN_PARAM_INT_METER_TYPE:
            setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, newValue);
            break;
        case PLUGIN_PARAM_INT_METER_TYPE_V2:
            requestWork (workMeasurementStorage | workMeterTypeReset);
            break;
        case PLUGIN_PARAM_INT_LIMITER_MODE:
        case PLUGIN_PARAM_INT_RASTER_TYPE:
            requestWork (workMeasurementStorage);
            break;
        case PLUGIN_PARAM_INT_LOW_LEVEL_TYPE:
        case PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V2:
            setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, lowLevelTypeFromLegacy (newValue));
            break;
        case PLUGIN_PARAM_INT_FFT_WINDOW_SIZE:
        case PLUGIN_PARAM_INT_FFT_WINDOW_TYPE:
            requestWork (workHistoryReset);
            break;
        case PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE:
            setInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, iirContourTypeFromV1 (newValue));
            break;
        case PLUGIN_PARAM_INT_PHASE_MODE:
            requestWork (workReconfigureForced);
            break;
        case PLUGIN_PARAM_INT_CALIBRATION_SIGNAL_TYPE:
            setInt (PLUGIN_PARAM_INT_CALIBRATION_SIGNAL_TYPE_V2, newValue);
            break;
        case PLUGIN_PARAM_INT_TRUE_GAIN_MODE:
            setInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2, newValue);
            break;
        case PLUGIN_PARAM_INT_SIDECHAIN_MODE:
            setInt (PLUGIN_PARAM_INT_SIDECHAIN_MODE_V2, newValue);
            break;
        // V1 values 4 to 7 also switch on low latency: 5 gives true, 2 gives false.
        case PLUGIN_PARAM_INT_TIMING_MODE:
            setInt (PLUGIN_PARAM_INT_TIMING_MODE_V3, timingModeFromV1 (newValue));
            setBool (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY, newValue >= 4 && newValue <= 7);
            break;
        case PLUGIN_PARAM_INT_TIMING_MODE_V2:
            setInt (PLUGIN_PARAM_INT_TIMING_MODE_V3, timingModeFromV2 (newValue));
            break;
        case PLUGIN_PARAM_INT_TIMING_MODE_V3:
            requestWork (workReconfigure | workClearSnapshotsAndHistory);
            break;
        case PLUGIN_PARAM_INT_FFT_SCALE_TYPE:
            setInt (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2, newValue);
            break;
        default:
            break;
    }
}

void Loudness::paramBoolChanged (PluginParamBool index, bool, bool newValue, int notifyTag)
{
    if (notifyTag != 0)
        return;

    const int i = (int) index;

    // Colours are updated at once from the new value; the switch below also notifies listeners for
    // the same flag.
    if (index == PLUGIN_PARAM_BOOL_PREFER_DARK && lookAndFeel != nullptr)
        lookAndFeel->updateColours (newValue);

    if (i >= 68 && i <= 81)
        trackTimedSelection (selectionBool, i);

    // Indices 68 to 70 are also in the timed-selection span above and get both actions.
    if (i == 36 || (i >= 68 && i <= 70) || i == 86)
        requestWork (workMeasurementSettings);

    switch (index)
    {
        case PLUGIN_PARAM_BOOL_DELAY_COMPENSATION:
        case PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION:
            requestWork (workReconfigureForced);
            break;
        case PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD:
            requestWork (workHistoryReset);
            break;
        case PLUGIN_PARAM_BOOL_PREFER_DARK:
            notifyListenersSlot6();
            break;
        case PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC:
        case PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_TRG:
        case PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_OUT:
            // Each enable flag maps to its own snapshot bit. performDeferredWork reads the flag
            // again with getBool when it runs, not the value passed in here.
            requestWork (index == PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC   ? workSnapshotSource
                         : index == PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_TRG ? workSnapshotTarget
                                                                          : workSnapshotOutput);
            break;
        case PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY:
            requestWork (workReconfigure);
            break;
        case PLUGIN_PARAM_BOOL_CHANNEL_LINK:
            requestWork (workClearSnapshotsAndHistory);
            break;
        case PLUGIN_PARAM_BOOL_SIDECHAIN:
        case PLUGIN_PARAM_BOOL_SHOW_STATS:
        case PLUGIN_PARAM_BOOL_LEARN_SOURCE:
        case PLUGIN_PARAM_BOOL_LEARN_TARGET:
            requestWork (workMeasurementStorage);
            break;
        case PLUGIN_PARAM_BOOL_APPLY_GAIN:
            // Applying gain selects mode 0; turning it off selects mode 2.
            setInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2, newValue ? 0 : 2);
            break;
        default:
            break;
    }
}

//==============================================================================
void Loudness::performDeferredWork (unsigned bits)
{
    // The owner's work first: a preset it loads raises more work, which follows in this pass.
    if ((bits & workHost) != 0 && hostWork != nullptr)
        hostWork();
    // Runs after the owner's work, so a preset loaded there can still have its meter reset in this
    // same pass.
    if ((bits & workResetMeters) != 0)
        resetMeters();
    if ((bits & workRestartMeters) != 0)
    {
        std::lock_guard engineLock (engineMutex);
        // Unless a preparation has made new meters meanwhile.
        if (restartPending.load())
            restartMeters (true);
        // Cleared whether or not a restart happened, so a later pass does not repeat it.
        restartPending = false;
    }

    // The forced bit alone is enough to trigger a reconfigure, and it makes that reconfigure
    // forced.
    if ((bits & (workReconfigure | workReconfigureForced)) != 0)
        reconfigure ((bits & workReconfigureForced) != 0);
    if ((bits & workMeasurementStorage) != 0)
    {
        std::lock_guard engineLock (engineMutex);
        growMeasurementStorage();
    }
    if ((bits & workMeasurementSettings) != 0)
    {
        std::lock_guard engineLock (engineMutex);
        applyAllMeasurementSettings();
    }
    if ((bits & workClearSnapshotsAndHistory) != 0)
        clearSnapshotsAndHistory();
    if ((bits & workMeterTypeReset) != 0)
        meterTypeReset();

    if ((bits & workDiscontinuity) != 0)
    {
        std::lock_guard historyLock (historyMutex);
        // History is locked before peak holds, matching the lock order in meterTypeReset.
        std::lock_guard peakLock (peakHoldMutex);
        history.prepare (true, true);
        clearPeakHoldsLocked();
    }

    // A Kaiser change does a full history prepare under the engine lock, which also covers any
    // history reset or length bits in the same mask.
    if ((bits & workKaiser) != 0)
    {
        std::lock_guard engineLock (engineMutex);
        std::lock_guard historyLock (historyMutex);
        history.prepare (true, true);
    }
    else if ((bits & (workHistoryReset | workHistoryLength)) != 0)
    {
        std::lock_guard historyLock (historyMutex);
        const bool reset = (bits & workHistoryReset) != 0;
        // A reset gives prepare (true, true); a length change alone gives prepare (false, false).
        history.prepare (reset, reset);
    }

    // Maps each snapshot bit to its measurement set and the flag that enables it.
    const std::pair<unsigned, std::pair<MeasurementType, PluginParamBool>> rows[] = {
        { workSnapshotSource, { MEASUREMENT_TYPE_SOURCE, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC } },
        { workSnapshotTarget, { MEASUREMENT_TYPE_TARGET, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_TRG } },
        { workSnapshotOutput, { MEASUREMENT_TYPE_OUTPUT, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_OUT } },
    };
    for (const auto& [bit, row] : rows)
        if ((bits & bit) != 0)
        {
            std::lock_guard snapshotLock (snapshotMutex);
            // The pending state comes from the flag's value at the time this pass runs.
            snapshots.setPending (row.first, getBool (row.second));
        }
}

void Loudness::clearSnapshotsAndHistory()
{
    {
        std::lock_guard snapshotLock (snapshotMutex);
        // All four measurement sets lose their pending snapshot, including NORMAL, which has no
        // enable flag of its own.
        for (auto set : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_NORMAL, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
            snapshots.setPending (set, false);
    }

    // History is kept once the optimisation state reaches 3 or above: the optimisation task writes
    // its ranks into history, using state 4 while it runs and 5 when it is done.
    if (getOptimizationState() <= 2)
    {
        std::lock_guard historyLock (historyMutex);
        history.prepare (true, true);
    }

    learningActive = false;
}

void Loudness::meterTypeReset()
{
    {
        std::lock_guard snapshotLock (snapshotMutex);
        snapshots.setPending (MEASUREMENT_TYPE_OUTPUT, false);
    }

    // Same threshold as in clearSnapshotsAndHistory, written as < 3. Only the output snapshot is
    // dropped here.
    if (getOptimizationState() < 3)
    {
        std::lock_guard historyLock (historyMutex);
        history.prepare (true, true);
    }

    std::lock_guard peakLock (peakHoldMutex);
    clearPeakHoldsLocked();
}

void Loudness::setDistributionRange (float minimum, float maximum)
{
    const auto type = (LoudnessWindowType) getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    // Channel -1 is used for both tables, for the currently selected loudness type. For example,
    // min -30 and max -10 give centre -20 and width 20.
    LoudnessRangeTable::fillFirst (distributionRange, type, -1, minimum);
    LoudnessRangeTable::fillSecond (distributionRange, type, -1, maximum);
    LoudnessRangeTable::fillFirst (distributionCentre, type, -1, (minimum + maximum) * 0.5f);
    LoudnessRangeTable::fillSecond (distributionCentre, type, -1, maximum - minimum);
}

void Loudness::setDistributionCentre (float centre, float width)
{
    const auto type = (LoudnessWindowType) getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    // This is the inverse of setDistributionRange: centre -20 and width 20 give range -30 to -10,
    // so either setter leaves the two tables in agreement.
    LoudnessRangeTable::fillFirst (distributionCentre, type, -1, centre);
    LoudnessRangeTable::fillSecond (distributionCentre, type, -1, width);
    LoudnessRangeTable::fillFirst (distributionRange, type, -1, centre - width * 0.5f);
    LoudnessRangeTable::fillSecond (distributionRange, type, -1, centre + width * 0.5f);
}

//==============================================================================
void Loudness::reset (bool resetMain, bool resetBlockSize, int notifyTag)
{
    resetExcept (resetMain, resetBlockSize, notifyTag, nullptr);
}

void Loudness::resetExcept (bool resetMain, bool resetBlockSize, int notifyTag, PluginParamExclusion exclude)
{
    // The guard lives for the whole reset, across both broadcasts, the optimisation clear and the
    // base reset.
    OptimizationGuard guard (*this);

    LoudnessListener::broadcast (*this, &LoudnessListener::parametersWillReset, resetMain, resetBlockSize, notifyTag);
    clearOptimization();
    PluginParams::resetExcept (resetMain, resetBlockSize, notifyTag, exclude);

    if (resetMain)
    {
        trackTimedSelection (selectionFloat, -1);
        // With no exclusion callback, the manual visual range is always dropped on a main reset.
        if (! (exclude != nullptr && exclude (2, PLUGIN_PARAM_BOOL_RANGE_AUTO)))
            visualRangeManual = false;
    }

    LoudnessListener::broadcast (*this, &LoudnessListener::parametersReset, resetMain, resetBlockSize, notifyTag);
}
