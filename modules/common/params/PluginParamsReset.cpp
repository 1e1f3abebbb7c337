// Reset groups in the order the factory reset writes them.
#include <common/params/PluginParamsReset.h>

#include <common/params/PluginParams.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace PluginParamsReset
{
namespace
{
// The first reset group, as kind and id pairs. resolve keeps this order in the entries it builds,
// so a parameter listed later is written later. Each id must name a parameter of the stated kind
// that has a catalogue default; otherwise it is dropped when the table is resolved. Bool ids
// starting with "snapshot" are marked as snapshot switches.
const IdEntry group1Ids[] = {
    { kindFloat, "attack" },
    { kindFloat, "attackMs" },
    { kindFloat, "attackBeatsNum" },
    { kindFloat, "attackBeatsDen" },
    { kindFloat, "attackLookaheadRatio" },
    { kindFloat, "attackLookaheadPercent" },
    { kindFloat, "attackHold" },
    { kindFloat, "attackHoldMs" },
    { kindFloat, "attackHoldLookaheadRatio" },
    { kindFloat, "attackHoldLookaheadPercent" },
    { kindInt, "attackUnits" },
    { kindFloat, "release" },
    { kindFloat, "releaseMs" },
    { kindFloat, "releaseBeatsNum" },
    { kindFloat, "releaseBeatsDen" },
    { kindFloat, "releaseLookaheadRatio" },
    { kindFloat, "releaseLookaheadPercent" },
    { kindFloat, "releaseHold" },
    { kindFloat, "releaseHoldMs" },
    { kindFloat, "releaseHoldLookaheadRatio" },
    { kindFloat, "releaseHoldLookaheadPercent" },
    { kindInt, "releaseUnits" },
    { kindFloat, "gateAttackMs" },
    { kindFloat, "gateReleaseMs" },
    { kindFloat, "gateAttackHoldMs" },
    { kindFloat, "gateReleaseHoldMs" },
    { kindInt, "gateAttackMode" },
    { kindInt, "gateReleaseMode" },
    { kindFloat, "targetLoudness" },
    { kindFloat, "targetLoudnessV2" },
    { kindFloat, "targetTolerance" },
    { kindFloat, "compensationGainDeltaDb" },
    { kindFloat, "compensationTargetLoudness" },
    { kindFloat, "secondaryLoudness" },
    { kindFloat, "secondaryTolerance" },
    { kindFloat, "lowLevelThreshold" },
    { kindFloat, "lowLevelKnee" },
    { kindFloat, "sidechainThreshold" },
    { kindFloat, "sidechainKnee" },
    { kindFloat, "lookaheadPercent" },
    { kindFloat, "tailPercentile" },
    { kindFloat, "transientPercentile" },
    { kindFloat, "guardWindowMs" },
    { kindFloat, "tailSuppressionDb" },
    { kindInt, "toleranceMode" },
    { kindInt, "sidechainMode" },
    { kindInt, "sidechainModeV2" },
    { kindInt, "responseMode" },
    { kindInt, "timingMode" },
    { kindInt, "timingModeV2" },
    { kindInt, "timingModeV3" },
    { kindInt, "guardMode" },
    { kindInt, "compensationMode" },
    { kindInt, "optimizerCompensationMode" },
    { kindInt, "fftWindowSize" },
    { kindInt, "fftWindowType" },
    { kindInt, "fftScaleType" },
    { kindInt, "fftScaleTypeV2" },
    { kindInt, "loudnessContourType" },
    { kindInt, "phaseMode" },
    { kindInt, "calibrationSignalType" },
    { kindInt, "calibrationSignalTypeV2" },
    { kindInt, "trueGainMode" },
    { kindInt, "trueGainModeV2" },
    { kindInt, "gainChangeWriteMode" },
    { kindBool, "learnSource" },
    { kindBool, "learnTarget" },
    { kindBool, "compensationLearn" },
    { kindFloat, "sourceMinLUFS" },
    { kindFloat, "sourceMaxLUFS" },
    { kindFloat, "sourceMinDBFS" },
    { kindFloat, "sourceMaxDBFS" },
    { kindFloat, "attackRate" },
    { kindFloat, "releaseRate" },
    { kindInt, "rateMode" },
    { kindInt, "layoutSourceMode" },
    { kindInt, "layoutTargetMode" },
    { kindInt, "layoutOutputMode" },
    { kindInt, "ballisticsType" },
    { kindInt, "adaptiveType" },
    { kindFloat, "adaptiveThreshold" },
    { kindInt, "rasterType" },
    { kindFloat, "lookaheadBudget" },
    { kindFloat, "lookaheadBudgetMs" },
    { kindFloat, "lookaheadBudgetBeatsNum" },
    { kindFloat, "lookaheadBudgetBeatsDen" },
    { kindInt, "lookaheadBudgetUnits" },
    { kindInt, "attackBudgetUnits" },
    { kindInt, "meterType" },
    { kindInt, "meterTypeV2" },
    { kindFloat, "attackBudget" },
    { kindFloat, "attackBudgetMs" },
    { kindFloat, "attackBudgetBeatsNum" },
    { kindFloat, "attackBudgetBeatsDen" },
    { kindFloat, "knee" },
    { kindFloat, "lookaheadMs" },
    { kindFloat, "lookaheadMsV2" },
    { kindInt, "lookaheadMode" },
    { kindInt, "lookaheadModeV2" },
    { kindInt, "limiterMode" },
    { kindFloat, "limiterLookaheadMs" },
    { kindFloat, "limiterThreshold" },
    { kindFloat, "limiterCeiling" },
    { kindFloat, "ditherStrength" },
    { kindFloat, "sourceMinPercentile" },
    { kindFloat, "sourceMaxPercentile" },
    { kindFloat, "distributionSkew" },
    { kindInt, "distributionType" },
    { kindBool, "bypass" },
    { kindBool, "breath" },
    { kindBool, "showThresholds" },
    { kindBool, "showTransfer" },
    { kindBool, "showDetectorEQ" },
    { kindBool, "showPeakMeter" },
    { kindBool, "showHistoryPeak" },
    { kindBool, "showSpectrumPeak" },
    { kindBool, "showCompanion" },
    { kindBool, "showContour" },
    { kindBool, "playbackLoop" },
    { kindBool, "showMeter" },
    { kindBool, "showStats" },
    { kindBool, "showAxis" },
    { kindBool, "showAltAxis" },
    { kindBool, "showAxisLines" },
    { kindBool, "showAltAxisLines" },
    { kindBool, "showParamContext" },
    { kindBool, "vibeCheck" },
    { kindBool, "detectorEQLowPassEnabled" },
    { kindBool, "detectorEQMidBandEnabled" },
    { kindBool, "detectorEQHighPassEnabled" },
    { kindBool, "snapshotEnableSrc" },
    { kindBool, "snapshotEnableTrg" },
    { kindBool, "snapshotEnableOut" },
    { kindBool, "snapshotFillSrc" },
    { kindBool, "snapshotFillTrg" },
    { kindBool, "snapshotFillOut" },
    { kindBool, "snapshotShowSrc" },
    { kindBool, "snapshotShowTrg" },
    { kindBool, "snapshotShowOut" },
    { kindBool, "adaptiveStartup" },
    { kindBool, "adaptiveEdges" },
    { kindBool, "channelLinkMomentary" },
    { kindBool, "channelLinkShortTerm" },
    { kindBool, "channelLinkRMS" },
    { kindBool, "channelLinkTruePeak" },
    { kindBool, "channelLinkPeak" },
    { kindBool, "channelLinkIntegrated" },
    { kindBool, "thresholdLinkMomentary" },
    { kindBool, "thresholdLinkShortTerm" },
    { kindBool, "thresholdLinkRMS" },
    { kindBool, "thresholdLinkTruePeak" },
    { kindBool, "thresholdLinkPeak" },
    { kindBool, "thresholdLinkIntegrated" },
    { kindBool, "timingLowLatency" },
    { kindBool, "channelLink" },
    { kindBool, "enableMomentary" },
    { kindBool, "enableShortTerm" },
    { kindBool, "enableRMS" },
    { kindBool, "enableTruePeak" },
    { kindBool, "enablePeak" },
    { kindBool, "enableIntegrated" },
    { kindBool, "thresholdLink" },
    { kindFloat, "targetMinLUFS" },
    { kindFloat, "targetMaxLUFS" },
    { kindFloat, "targetMinDBFS" },
    { kindFloat, "targetMaxDBFS" },
    { kindInt, "loudnessType" },
    { kindInt, "loudnessTypeV2" },
    { kindInt, "IIRContourType" },
    { kindInt, "IIRContourTypeV2" },
    { kindInt, "SPLContourType" },
};

// Group 2 holds only the five block-size ids: the float size in each unit, plus the int that picks
// the unit. getGroup (2) and getGroupIds (2) return this group.
const IdEntry group2Ids[] = {
    { kindFloat, "blockSize" },
    { kindFloat, "blockSizeMs" },
    { kindFloat, "blockSizeBeatsNum" },
    { kindFloat, "blockSizeBeatsDen" },
    { kindInt, "blockSizeUnits" },
};

// Group 3 is the last table, and any group number above 2 passed to getGroup or getGroupIds lands
// here. It holds history length settings, twelve colour floats (R, G, B for each of source,
// normal, target and output), gains, detector EQ, metering windows, display switches and sync
// settings.
const IdEntry group3Ids[] = {
    { kindFloat, "historyLength" },
    { kindFloat, "historyLengthSecs" },
    { kindFloat, "historyLengthMins" },
    { kindFloat, "historyLengthBeatsNum" },
    { kindFloat, "historyLengthBeatsDen" },
    { kindInt, "historyLengthUnits" },
    { kindInt, "historyLengthUnitsV2" },
    { kindInt, "deltaFieldType" },
    { kindInt, "rasterOrientation" },
    { kindInt, "syncMode" },
    { kindInt, "syncThresholdMode" },
    { kindFloat, "sourceR" },
    { kindFloat, "sourceG" },
    { kindFloat, "sourceB" },
    { kindFloat, "normalR" },
    { kindFloat, "normalG" },
    { kindFloat, "normalB" },
    { kindFloat, "targetR" },
    { kindFloat, "targetG" },
    { kindFloat, "targetB" },
    { kindFloat, "outputR" },
    { kindFloat, "outputG" },
    { kindFloat, "outputB" },
    { kindFloat, "trueGain" },
    { kindFloat, "trueGainV2" },
    { kindFloat, "trueGainV3" },
    { kindFloat, "outputGain" },
    { kindFloat, "outputGainV2" },
    { kindFloat, "inputGain" },
    { kindFloat, "inputGainV2" },
    { kindFloat, "chordGain" },
    { kindFloat, "gainReduction" },
    { kindFloat, "gainChangeWrite" },
    { kindFloat, "dryWet" },
    { kindFloat, "detectorEQLowPassFreq" },
    { kindFloat, "detectorEQMidBandFreq" },
    { kindFloat, "detectorEQHighPassFreq" },
    { kindFloat, "detectorEQMidBandGain" },
    { kindFloat, "detectorEQMidBandQ" },
    { kindFloat, "detectorEQTrim" },
    { kindFloat, "detectorEQMix" },
    { kindFloat, "rmsWindowMs" },
    { kindFloat, "kaiserBeta" },
    { kindFloat, "referenceSPL" },
    { kindFloat, "calibrationOffset" },
    { kindFloat, "targetSPL" },
    { kindFloat, "contourWeight" },
    { kindFloat, "momentaryWindowMs" },
    { kindFloat, "shortTermWindowMs" },
    { kindFloat, "loudnessMin" },
    { kindFloat, "loudnessMax" },
    { kindFloat, "deltaMin" },
    { kindFloat, "deltaMax" },
    { kindFloat, "sampleMin" },
    { kindFloat, "sampleMax" },
    { kindFloat, "bucketCount" },
    { kindFloat, "bucketSize" },
    { kindFloat, "bpm" },
    { kindFloat, "deltaX" },
    { kindFloat, "deltaY" },
    { kindFloat, "deltaT" },
    { kindFloat, "shaderParam1" },
    { kindFloat, "shaderParam2" },
    { kindFloat, "shaderParam3" },
    { kindFloat, "panelParam1" },
    { kindFloat, "panelParam2" },
    { kindFloat, "panelParam3" },
    { kindFloat, "syncOffset" },
    { kindFloat, "syncAlignmentMs" },
    { kindBool, "sidechain" },
    { kindBool, "delayCompensation" },
    { kindBool, "deltaField" },
    { kindBool, "histogramHold" },
    { kindBool, "rangeAuto" },
    { kindBool, "rangePerPanel" },
    { kindBool, "hostBPM" },
    { kindBool, "preferDark" },
    { kindBool, "miniMode" },
    { kindBool, "milkMode" },
    { kindBool, "barMode" },
    { kindBool, "liveMonitoring" },
    { kindBool, "resetOnPlay" },
    { kindBool, "enableGainCorrection" },
    { kindBool, "enableMakeupGain" },
    { kindBool, "applyGain" },
    { kindBool, "playCalibrationSignal" },
    { kindBool, "adaptiveSPL" },
    { kindBool, "analyzeAll" },
};

} // namespace

namespace
{
// A case-sensitive prefix test on the raw id: "snapshotFillSrc" and "snapshotEnableOut" match,
// while "showSnapshot" or "SnapshotX" would not. resolve asks this only for bool entries, so the
// mark can only land on a bool.
bool isSnapshotSwitch (const char* id)
{
    return std::string_view (id).starts_with ("snapshot");
}

// Turns a table of ids into entries that hold the catalogue index and factory default, in table
// order. The result can be shorter than count, because ids that cannot be resolved, or that have
// no default, are skipped rather than kept as placeholders.
std::vector<Entry> resolve (const IdEntry* ids, std::size_t count)
{
    std::vector<Entry> entries;
    // count is an upper bound on the number of entries, so one allocation is enough even when some
    // ids are dropped.
    entries.reserve (count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& e = ids[i];
        // index stays -1 and hasDefault stays false unless the lookup for this kind succeeds. A
        // kind outside the three cases falls through the switch with these values, so it is
        // asserted and dropped below.
        int index = -1;
        // All three kinds share one double slot. Float defaults widen exactly, int defaults
        // convert exactly because every 32-bit int fits in a double's 53-bit mantissa, and bools
        // become 1.0 or 0.0.
        double value = 0.0;
        bool hasDefault = false;
        // The kind in the table picks which id space is searched, so an id listed under the wrong
        // kind is not found even if another kind has it.
        switch (e.kind)
        {
            case kindFloat:
                // findFloatIndex returns -1 when no float parameter has this id, for example an
                // int id listed under kindFloat. In that case the info is never read, so
                // getFloatInfo only ever sees valid indices.
                index = PluginParams::findFloatIndex (e.id);
                if (index >= 0)
                {
                    // hasDefault is copied so the check below can drop a parameter whose catalogue
                    // record has no factory default. value is read either way but goes unused when
                    // the entry is dropped.
                    const auto& info = PluginParamCatalogue::getFloatInfo (index);
                    hasDefault = info.hasDefault;
                    value = info.defaultValue;
                }
                break;
            case kindInt:
                // Works the same way as the float branch, but searches only int ids.
                index = PluginParams::findIntIndex (e.id);
                if (index >= 0)
                {
                    const auto& info = PluginParamCatalogue::getIntInfo (index);
                    hasDefault = info.hasDefault;
                    value = info.defaultValue;
                }
                break;
            case kindBool:
                // Works the same way again, searching only bool ids.
                index = PluginParams::findBoolIndex (e.id);
                if (index >= 0)
                {
                    const auto& info = PluginParamCatalogue::getBoolInfo (index);
                    hasDefault = info.hasDefault;
                    value = info.defaultValue ? 1.0 : 0.0;
                }
                break;
        }
        // In debug builds this stops on a misspelt id, a wrong kind, or a parameter without a
        // default. Release builds go on to the check below and leave that parameter out of the
        // group.
        jassert (index >= 0 && hasDefault);
        // Only resolved parameters with a default are kept. The last field is the snapshot-switch
        // mark, which is true only for bool ids beginning with "snapshot".
        if (index >= 0 && hasDefault)
            entries.push_back ({ e.kind, index, value, e.kind == kindBool && isSnapshotSwitch (e.id) });
    }
    return entries;
}
} // namespace

// Returns the resolved entries of reset group 1, 2 or 3, built from the tables above.
const std::vector<Entry>& getGroup (int group)
{
    // This is a function-local static. The first call resolves all three tables at once, and C++
    // runs that initialisation exactly once even if threads race on it. Later calls do no id
    // lookups and return a reference that stays valid for the rest of the program.
    static const std::vector<Entry> groups[3] = {
        resolve (group1Ids, std::size (group1Ids)),
        resolve (group2Ids, std::size (group2Ids)),
        resolve (group3Ids, std::size (group3Ids)),
    };
    // Out-of-range numbers are clamped rather than rejected: 0 or -5 give group 1 (array slot 0),
    // and 4 or 99 give group 3 (slot 2).
    return groups[std::clamp (group, 1, 3) - 1];
}

// Returns a group's raw id table as a fresh copy, unresolved, so it still holds any id that
// resolve would drop for a failed lookup or a missing default.
std::vector<IdEntry> getGroupIds (int group)
{
    // Only 1 and 2 are matched; every other number falls to group 3, including 0 and negatives.
    // getGroup instead maps 0 and negatives to group 1, so the two functions agree only for
    // numbers 1 and up.
    switch (group)
    {
        case 1: return { std::begin (group1Ids), std::end (group1Ids) };
        case 2: return { std::begin (group2Ids), std::end (group2Ids) };
        // The default case covers group 3 itself as well as every unmatched number.
        default: return { std::begin (group3Ids), std::end (group3Ids) };
    }
}
} // namespace PluginParamsReset
