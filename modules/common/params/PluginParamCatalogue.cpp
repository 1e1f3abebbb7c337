/*
 * Holds the parameter catalogue as three constant tables of float, int and bool rows, each row
 * addressed by its position, together with the fixed display texts of the choice parameters. The
 * info getters hand out whole rows, and the field getters fall back to row 0 or to an empty text
 * for a bad index. The name getters map a mode or type number to its label, mostly through pick,
 * which never reads past an array. getIntParamChoices builds the choice list of an int parameter
 * from the same arrays, so a list entry and the label a getter returns for that number agree.
 */
#include <common/params/PluginParamCatalogue.h>

#include <cstddef>
#include <iterator>

namespace
{
using HF = PluginParamCatalogue::HostFlags;
using FloatInfo = PluginParamCatalogue::FloatInfo;
using IntInfo = PluginParamCatalogue::IntInfo;
using BoolInfo = PluginParamCatalogue::BoolInfo;

// { id, name, short name, description, has default, default, host, host min, host max, host step, flags }
constexpr FloatInfo floatInfos[] = {
    // 0
    { "blockSize", "Blocksize (samples)", "Blocksize",
      "Blocksize in samples. Determines frequency of loudness evaluation. Lower values result in higher resolution gain envelope at the expense of more CPU usage.",
      true, 512.0f, true, 32.0f, 2048.0f, 1.0f, HF::notAutomatable },
    // 1
    { "blockSizeMs", "Blocksize (ms)", "Blocksize",
      "Blocksize in milliseconds. Used when the blocksize unit is time.",
      true, 8.0f, true, 0.1f, 40.0f, 0.01f, HF::notAutomatable },
    // 2
    { "blockSizeBeatsNum", "Blocksize (beats numerator)", "Blocksize",
      "Blocksize numerator in beats. Used together with the denominator when the blocksize unit is beats.",
      true, 1.0f, true, 1.0f, 64.0f, 0.01f, HF::notAutomatable },
    // 3
    { "blockSizeBeatsDen", "Blocksize (beats denominator)", "/ ",
      "Blocksize denominator in beats. Used together with the numerator when the blocksize unit is beats.",
      true, 4.0f, true, 1.0f, 64.0f, 0.01f, HF::notAutomatable },
    // 4
    { "lookaheadBudget", "Look-ahead budget (samples)", "Look-ahead budget",
      "Look-ahead budget in samples. Sets the delay reserved for look-ahead processing, which is reported to the host as latency.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 5
    { "lookaheadBudgetMs", "Look-ahead budget (ms)", "Look-ahead budget",
      "Look-ahead budget in milliseconds. Used when the look-ahead budget unit is time.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 6
    { "lookaheadBudgetBeatsNum", "Look-ahead budget (beats numerator)", "Look-ahead budget",
      "Look-ahead budget numerator in beats. Used together with the denominator when the look-ahead budget unit is beats.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 7
    { "lookaheadBudgetBeatsDen", "Look-ahead budget (beats denominator)", "/ ",
      "Look-ahead budget denominator in beats. Used together with the numerator when the look-ahead budget unit is beats.",
      true, 1.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 8
    { "ditherStrength", "Dither strength", "Dither",
      "Dither strength. Amount of dither added to the gain envelope by the dithered ballistics types.",
      true, 0.04f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 9
    { "limiterLookaheadMs", "Limiter look-ahead (ms)", "Limiter look-ahead",
      "Limiter look-ahead in milliseconds.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 10
    { "limiterThreshold", "Limiter threshold (dBFS)", "Limiter threshold",
      "Limiter threshold in dBFS. Peaks above this level are limited.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 11
    { "limiterCeiling", "Limiter ceiling (dBFS)", "Limiter ceiling",
      "Limiter ceiling in dBFS. Highest level the limiter lets through.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 12
    { "historyLength", "History time (samples)", "History time",
      "History time in samples. Determines the duration covered by the history and histogram visualizations.",
      true, 220500.0f, true, 4410.0f, 441000.0f, 1.0f, 0 },
    // 13
    { "historyLengthSecs", "History time (seconds)", "History time",
      "History time in seconds. Used when the history time unit is seconds.",
      true, 5.0f, true, 0.1f, 10.0f, 0.01f, 0 },
    // 14
    { "historyLengthMins", "History time (minutes)", "History time",
      "History time in minutes. Used when the history time unit is minutes.",
      true, 1.0f, true, 0.1f, 20.0f, 0.01f, 0 },
    // 15
    { "historyLengthBeatsNum", "History time (beats numerator)", "History time",
      "History time numerator in beats. Used together with the denominator when the history time unit is beats.",
      true, 4.0f, true, 1.0f, 16.0f, 0.01f, 0 },
    // 16
    { "historyLengthBeatsDen", "History time (beats denominator)", "/ ",
      "History time denominator in beats. Used together with the numerator when the history time unit is beats.",
      true, 1.0f, true, 1.0f, 16.0f, 0.01f, 0 },
    // 17
    { "attack", "Attack (samples)", "Attack time",
      "Attack time in samples. Determines how quickly the gain envelope follows rising loudness.",
      true, 2048.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 18
    { "attackMs", "Attack (ms)", "Attack time",
      "Attack time in milliseconds. Used when the attack unit is time.",
      true, 50.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 19
    { "attackBeatsNum", "Attack (beats numerator)", "Attack time",
      "Attack time numerator in beats. Used together with the denominator when the attack unit is beats.",
      true, 1.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 20
    { "attackBeatsDen", "Attack (beats denominator", "/ ",
      "Attack time denominator in beats. Used together with the numerator when the attack unit is beats.",
      true, 16.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 21
    { "attackLookaheadRatio", "Attack look-ahead V1", "Attack look-ahead",
      "Legacy attack look-ahead ratio. Attack time in milliseconds is this ratio times the current look-ahead duration.",
      true, 100.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 22
    { "attackLookaheadPercent", "Attack look-ahead (%)", "Attack look-ahead",
      "Attack look-ahead percentage. Attack time in milliseconds is this percentage of the current look-ahead duration.",
      true, 100.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 23
    { "release", "Release (samples)", "Release time",
      "Release time in samples. Determines how quickly the gain envelope follows falling loudness.",
      true, 2048.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 24
    { "releaseMs", "Release (ms)", "Release time",
      "Release time in milliseconds. Used when the release unit is time.",
      true, 50.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 25
    { "releaseBeatsNum", "Release (beats numerator)", "Release time",
      "Release time numerator in beats. Used together with the denominator when the release unit is beats.",
      true, 1.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 26
    { "releaseBeatsDen", "Release (beats denominator)", "/ ",
      "Release time denominator in beats. Used together with the numerator when the release unit is beats.",
      true, 16.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 27
    { "releaseLookaheadRatio", "Release look-ahead V1", "Release look-ahead",
      "Legacy release look-ahead ratio. Release time in milliseconds is this ratio times the current look-ahead duration.",
      true, 100.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 28
    { "releaseLookaheadPercent", "Release look-ahead (%)", "Release look-ahead",
      "Release look-ahead percentage. Release time in milliseconds is this percentage of the current look-ahead duration.",
      true, 100.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 29
    { "sourceMinLUFS", "Source range min (LUFS)", "Source range",
      "Lower bound of the source range in LUFS, used by the loudness types.",
      true, -30.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 30
    { "sourceMaxLUFS", "Source range max (LUFS)", "Source range",
      "Upper bound of the source range in LUFS, used by the loudness types.",
      true, -10.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 31
    { "targetMinLUFS", "Target range min (LUFS)", "Target range",
      "Lower bound of the target range in LUFS, used by the loudness types.",
      true, -30.0f, true, -70.0f, 0.0f, 0.01f, 0 },
    // 32
    { "targetMaxLUFS", "Target range max (LUFS)", "Target range",
      "Upper bound of the target range in LUFS, used by the loudness types.",
      true, -10.0f, true, -70.0f, 0.0f, 0.01f, 0 },
    // 33
    { "sourceMinDBFS", "Source range min (DBFS)", "Source range",
      "Lower bound of the source range in dBFS, used by the RMS and peak types.",
      true, -40.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 34
    { "sourceMaxDBFS", "Source range max (DBFS)", "Source range",
      "Upper bound of the source range in dBFS, used by the RMS and peak types.",
      true, -3.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 35
    { "targetMinDBFS", "Target range min (DBFS)", "Target range",
      "Lower bound of the target range in dBFS, used by the RMS and peak types.",
      true, -40.0f, true, -70.0f, 6.0f, 0.01f, 0 },
    // 36
    { "targetMaxDBFS", "Target range max (DBFS)", "Target range",
      "Upper bound of the target range in dBFS, used by the RMS and peak types.",
      true, -3.0f, true, -70.0f, 6.0f, 0.01f, 0 },
    // 37
    { "knee", "Knee size at source thresholds", "Knee size",
      "Knee size in dB at the source thresholds. Larger values soften the transition at the range edges.",
      true, 1.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 38
    { "lookaheadMs", "Lookahead V1 (ms)", "Look-ahead",
      "Legacy look-ahead time in milliseconds.",
      true, 50.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 39
    { "lookaheadMsV2", "Lookahead (ms)", "Look-ahead",
      "Look-ahead time in milliseconds.",
      true, 50.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 40
    { "attackRate", "Attack Rate (dB/s)", "Attack rate",
      "Attack rate in dB per second. Used by the linear rate modes.",
      true, 20.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 41
    { "releaseRate", "Release Rate (dB/s", "Release rate",
      "Release rate in dB per second. Used by the linear rate modes.",
      true, 20.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 42
    { "attackHold", "Attack hold (samples)", "Attack hold time",
      "Attack hold time in samples. The gain envelope waits this long before the attack starts.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 43
    { "attackHoldMs", "Attack hold (ms)", "Attack hold time",
      "Attack hold time in milliseconds.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 44
    { "attackHoldLookaheadRatio", "Attack hold look-ahead V1", "Attack hold look-ahead",
      "Legacy attack hold look-ahead ratio. Attack hold time is this ratio times the current look-ahead duration.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 45
    { "attackHoldLookaheadPercent", "Attack hold look-ahead (%)", "Attack hold look-ahead",
      "Attack hold look-ahead percentage. Attack hold time is this percentage of the current look-ahead duration.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 46
    { "releaseHold", "Release hold (samples)", "Release hold time",
      "Release hold time in samples. The gain envelope waits this long before the release starts.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 47
    { "releaseHoldMs", "Release hold (ms)", "Release hold time",
      "Release hold time in milliseconds.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 48
    { "releaseHoldLookaheadRatio", "Release hold look-ahead V1", "Release hold look-ahead",
      "Legacy release hold look-ahead ratio. Release hold time is this ratio times the current look-ahead duration.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 49
    { "releaseHoldLookaheadPercent", "Release hold look-ahead (%)", "Release hold look-ahead",
      "Release hold look-ahead percentage. Release hold time is this percentage of the current look-ahead duration.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 50
    { "sourceR", "Source Red color", "Source R",
      "Red component of the source color, 0 to 255.",
      true, 61.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 51
    { "sourceG", "Source Green color", "Source G",
      "Green component of the source color, 0 to 255.",
      true, 104.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 52
    { "sourceB", "Source Blue color", "Source B",
      "Blue component of the source color, 0 to 255.",
      true, 130.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 53
    { "normalR", "Normal Red color", "Normal R",
      "Red component of the normal color, 0 to 255.",
      true, 241.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 54
    { "normalG", "Normal Green color", "Normal G",
      "Green component of the normal color, 0 to 255.",
      true, 241.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 55
    { "normalB", "Normal Blue color", "Normal B",
      "Blue component of the normal color, 0 to 255.",
      true, 241.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 56
    { "targetR", "Target Red color", "Target R",
      "Red component of the target color, 0 to 255.",
      true, 114.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 57
    { "targetG", "Target Green color", "Target G",
      "Green component of the target color, 0 to 255.",
      true, 137.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 58
    { "targetB", "Target Blue color", "Target B",
      "Blue component of the target color, 0 to 255.",
      true, 151.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 59
    { "outputR", "Output Red color", "Output R",
      "Red component of the output color, 0 to 255.",
      true, 74.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 60
    { "outputG", "Output Green color", "Output G",
      "Green component of the output color, 0 to 255.",
      true, 79.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 61
    { "outputB", "Output Blue color", "Output B",
      "Blue component of the output color, 0 to 255.",
      true, 84.0f, true, 0.0f, 255.0f, 1.0f, 0 },
    // 62
    { "loudnessMin", "Visualizer loudness range min", "Visualizer range",
      "Lower bound of the visualizer loudness range in LUFS.",
      true, -60.0f, true, -70.0f, 0.0f, 0.01f, 0 },
    // 63
    { "loudnessMax", "Visualizer loudness range max", "Visualizer range",
      "Upper bound of the visualizer loudness range in LUFS.",
      true, 0.0f, true, -70.0f, 0.0f, 0.01f, 0 },
    // 64
    { "deltaMin", "Visualizer delta range min", "Delta",
      "Lower bound of the visualizer delta range in dB.",
      true, -70.0f, true, -70.0f, 70.0f, 0.01f, 0 },
    // 65
    { "deltaMax", "Visualizer delta range max", "Delta",
      "Upper bound of the visualizer delta range in dB.",
      true, 70.0f, true, -70.0f, 70.0f, 0.01f, 0 },
    // 66
    { "sampleMin", "Visualizer sample range min", "Sample",
      "Lower bound of the visualizer sample range in dBFS.",
      true, -40.0f, true, -70.0f, 0.0f, 0.01f, 0 },
    // 67
    { "sampleMax", "Visualizer sample range max", "Sample",
      "Upper bound of the visualizer sample range in dBFS.",
      true, -3.0f, true, -70.0f, 0.0f, 0.01f, 0 },
    // 68
    { "bucketCount", "Visualizer bucket count", "Bucket count",
      "Visualizer bucket count. Determines how many buckets to draw for histogram and history visualization modes. Histogram buckets are adaptive, normalized relative to this bucket count.",
      true, -1.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 69
    { "deltaX", "Visualizer delta field parameter X", "Delta X,Y,T",
      "Delta field parameter X. Shapes the animated delta field of the visualizer.",
      true, 4.0f, true, -20.0f, 20.0f, 0.001f, 0 },
    // 70
    { "deltaY", "Visualizer delta field parameter Y", "Delta field Y",
      "Delta field parameter Y. Shapes the animated delta field of the visualizer.",
      true, 4.0f, true, -20.0f, 20.0f, 0.001f, 0 },
    // 71
    { "deltaT", "Visualizer delta field parameter T", "Delta field T",
      "Delta field parameter T. Shapes the animated delta field of the visualizer.",
      true, 4.0f, true, -20.0f, 20.0f, 0.001f, 0 },
    // 72
    { "inputGain", "Input gain V1", "Input",
      "Legacy input gain in dB.",
      true, 0.0f, true, -24.0f, 24.0f, 0.01f, HF::meta },
    // 73
    { "inputGainV2", "Input gain", "Input",
      "Input gain in dB, applied before measurement.",
      true, 0.0f, true, -24.0f, 24.0f, 0.01f, HF::symmetricSkew },
    // 74
    { "outputGain", "Output gain V1", "Output",
      "Legacy output gain in dB.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 75
    { "outputGainV2", "Output gain", "Output",
      "Output gain in dB, applied after gain correction.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 76
    { "chordGain", "Chord volume (dB)", "Chord volume",
      "Chord volume in dB. Level of the preview chord.",
      true, -18.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 77
    { "trueGain", "True gain V1", "True gain",
      "Legacy true gain in dB (first generation).",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 78
    { "trueGainV2", "True gain V2", "True gain",
      "Legacy true gain in dB (second generation).",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 79
    { "trueGainV3", "True gain", "True gain",
      "True gain in dB. Gain applied by the true gain modes.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 80
    { "trueGainMin", "True gain min", "True gain min",
      "Lower limit of the true gain in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 81
    { "trueGainMax", "True gain max", "True gain max",
      "Upper limit of the true gain in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 82
    { "referenceOffsetMin", "Reference offset min", "Reference offset min",
      "Lower limit of the reference offset in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 83
    { "referenceOffsetMax", "Reference offset max", "Reference offset max",
      "Upper limit of the reference offset in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 84
    { "dryWet", "Dry/Wet", "Dry/Wet",
      "Dry/wet mix in percent. 100 gives the fully processed signal, 0 the unprocessed input.",
      true, 100.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 85
    { "thresholdLUFS", "Compression/expansion threshold (LUFS)", "Threshold",
      "Compression/expansion threshold in LUFS, used by the loudness types.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 86
    { "thresholdDBFS", "Compression/expansion threshold (DBFS)", "Threshold",
      "Compression/expansion threshold in dBFS, used by the RMS and peak types.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 87
    { "ratioCompress", "Compression ratio", "Ratio",
      "Compression ratio (n:1) applied beyond the threshold.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 88
    { "ratioExpand", "Expansion ratio", "Ratio",
      "Expansion ratio (1:n) applied beyond the threshold.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 89
    { "bpm", "BPM", "BPM",
      "BPM for all tempo-relative parameters.",
      true, 128.0f, true, 60.0f, 200.0f, 1.0f, 0 },
    // 90
    { "bucketSize", "Visualizer bucket size", "Bucket size",
      "Visualizer bucket size. Determines the width of each history and histogram bucket.",
      true, 4.0f, true, 1.0f, 64.0f, 0.01f, 0 },
    // 91
    { "shaderParam1", "Shader param 1", "Shader params",
      "Shader parameter 1 of the visualizer, 0 to 1.",
      true, 0.3f, true, 0.0f, 1.0f, 0.001f, 0 },
    // 92
    { "shaderParam2", "Shader param 2", "Shader params",
      "Shader parameter 2 of the visualizer, 0 to 1.",
      true, 0.75f, true, 0.0f, 1.0f, 0.001f, 0 },
    // 93
    { "shaderParam3", "Shader param 3", "Shader params",
      "Shader parameter 3 of the visualizer, 0 to 1.",
      true, 0.2f, true, 0.0f, 1.0f, 0.001f, 0 },
    // 94
    { "panelParam1", "Panel param 1", "Panel params",
      "Panel parameter 1 of the visualizer, 0 to 1.",
      true, 1.0f, true, 0.0f, 1.0f, 0.001f, 0 },
    // 95
    { "panelParam2", "Panel param 2", "Panel params",
      "Panel parameter 2 of the visualizer, 0 to 1.",
      true, 0.6f, true, 0.0f, 1.0f, 0.001f, 0 },
    // 96
    { "panelParam3", "Panel param 3", "Panel params",
      "Panel parameter 3 of the visualizer, 0 to 1.",
      true, 0.0f, true, 0.0f, 1.0f, 0.001f, 0 },
    // 97
    { "adaptiveThreshold", "Adaptive threshold", "Adaptive threshold",
      "Adaptive threshold in LUFS. Used by the Threshold adaptive type.",
      true, -70.0f, true, -70.0f, 0.0f, 0.01f, 0 },
    // 98
    { "sourceMinPercentile", "Source min percentile", "Source range",
      "Source min percentile in percent. The learned source range starts at this percentile of the source loudness.",
      true, 10.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 99
    { "sourceMaxPercentile", "Source max percentile", "Source range",
      "Source max percentile in percent. The learned source range ends at this percentile of the source loudness.",
      true, 95.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 100
    { "distributionSkew", "Distribution skew", "Skew",
      "Distribution skew. Skews the target loudness distribution; 0 is symmetric.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 101
    { "gainReduction", "Gain reduction", "Gain reduction",
      "Gain reduction. Read-only parameter supported by some DAWs.",
      true, 0.0f, true, -35.0f, 35.0f, 0.01f, HF::notAutomatable },
    // 102
    { "maxRangePositive", "Max range (positive)", "Max range",
      "Maximum positive range in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 103
    { "maxRangeNegative", "Max range (negative)", "Max range",
      "Maximum negative range in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 104
    { "rmsWindowMs", "RMS window (ms)", "RMS window duration",
      "RMS window duration in milliseconds.",
      true, 150.0f, true, 0.1f, 400.0f, 0.01f, 0 },
    // 105
    { "momentaryWindowMs", "Momentary window (ms)", "Momentary window duration",
      "Momentary loudness window duration in milliseconds.",
      true, 400.0f, true, 0.1f, 400.0f, 0.01f, 0 },
    // 106
    { "shortTermWindowMs", "Short-term window (ms)", "Short-term window duration",
      "Short-term loudness window duration in milliseconds.",
      true, 3000.0f, true, 400.0f, 3000.0f, 0.01f, 0 },
    // 107
    { "distributionMin", "Distribution min", "Distribution min",
      "Lower bound of the reference distribution in LUFS.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 108
    { "distributionMax", "Distribution max", "Distribution max",
      "Upper bound of the reference distribution in LUFS.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 109
    { "distributionLoudness", "Distribution loudness", "Distribution loudness",
      "Loudness of the reference distribution in LUFS.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 110
    { "distributionRange", "Distribution range", "Distribution range",
      "Loudness range of the reference distribution in LU.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 111
    { "limiterLookaheadMomentary", "Limiter look-ahead (Momentary)", "Momentary limiter look-ahead",
      "Limiter look-ahead in milliseconds when the loudness type is momentary loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 112
    { "limiterLookaheadShortTerm", "Limiter look-ahead (Short term)", "Short term limiter look-ahead",
      "Limiter look-ahead in milliseconds when the loudness type is short-term loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 113
    { "limiterLookaheadRMS", "Limiter look-ahead (RMS)", "RMS limiter look-ahead",
      "Limiter look-ahead in milliseconds when the loudness type is RMS level.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 114
    { "limiterLookaheadTruePeak", "Limiter look-ahead (True Peak)", "True Peak limiter look-ahead",
      "Limiter look-ahead in milliseconds when the loudness type is true peak.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 115
    { "limiterLookaheadPeak", "Limiter look-ahead (Peak)", "Peak limiter look-ahead",
      "Limiter look-ahead in milliseconds when the loudness type is sample peak.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 116
    { "limiterLookaheadIntegrated", "Limiter look-ahead (Integrated)", "Integrated limiter look-ahead",
      "Limiter look-ahead in milliseconds when the loudness type is integrated loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 117
    { "limiterAttackMomentary", "Limiter attack (Momentary)", "Attack",
      "Limiter attack time in milliseconds when the loudness type is momentary loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 118
    { "limiterAttackShortTerm", "Limiter attack (Short term)", "Attack",
      "Limiter attack time in milliseconds when the loudness type is short-term loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 119
    { "limiterAttackRMS", "Limiter attack (RMS)", "Attack",
      "Limiter attack time in milliseconds when the loudness type is RMS level.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 120
    { "limiterAttackTruePeak", "Limiter attack (True Peak)", "Attack",
      "Limiter attack time in milliseconds when the loudness type is true peak.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 121
    { "limiterAttackPeak", "Limiter attack (Peak)", "Attack",
      "Limiter attack time in milliseconds when the loudness type is sample peak.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 122
    { "limiterAttackIntegrated", "Limiter attack (Integrated)", "Attack",
      "Limiter attack time in milliseconds when the loudness type is integrated loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 123
    { "limiterThresholdMomentary", "Limiter threshold (Momentary)", "Threshold",
      "Limiter threshold in dB when the loudness type is momentary loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 124
    { "limiterThresholdShortTerm", "Limiter threshold (Short term)", "Threshold",
      "Limiter threshold in dB when the loudness type is short-term loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 125
    { "limiterThresholdRMS", "Limiter threshold (RMS)", "Threshold",
      "Limiter threshold in dB when the loudness type is RMS level.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 126
    { "limiterThresholdTruePeak", "Limiter threshold (True Peak)", "Threshold",
      "Limiter threshold in dB when the loudness type is true peak.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 127
    { "limiterThresholdPeak", "Limiter threshold (Peak)", "Threshold",
      "Limiter threshold in dB when the loudness type is sample peak.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 128
    { "limiterThresholdIntegrated", "Limiter threshold (Integrated)", "Threshold",
      "Limiter threshold in dB when the loudness type is integrated loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 129
    { "limiterCeilingMomentary", "Limiter ceiling (Momentary)", "Ceiling",
      "Limiter ceiling in dB when the loudness type is momentary loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 130
    { "limiterCeilingShortTerm", "Limiter ceiling (Short term)", "Ceiling",
      "Limiter ceiling in dB when the loudness type is short-term loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 131
    { "limiterCeilingRMS", "Limiter ceiling (RMS)", "Ceiling",
      "Limiter ceiling in dB when the loudness type is RMS level.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 132
    { "limiterCeilingTruePeak", "Limiter ceiling (True Peak)", "Ceiling",
      "Limiter ceiling in dB when the loudness type is true peak.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 133
    { "limiterCeilingPeak", "Limiter ceiling (Peak)", "Ceiling",
      "Limiter ceiling in dB when the loudness type is sample peak.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 134
    { "limiterCeilingIntegrated", "Limiter ceiling (Integrated)", "Ceiling",
      "Limiter ceiling in dB when the loudness type is integrated loudness.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 135
    { "attackBudget", "Attack budget (samples)", "Attack budget",
      "Attack budget in samples. Part of the look-ahead budget reserved for the attack.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 136
    { "attackBudgetMs", "Attack budget (ms)", "Attack budget",
      "Attack budget in milliseconds. Used when the attack budget unit is time.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 137
    { "attackBudgetBeatsNum", "Attack budget (beats numerator)", "Attack budget",
      "Attack budget numerator in beats. Used together with the denominator when the attack budget unit is beats.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 138
    { "attackBudgetBeatsDen", "Attack budget (beats denominator)", "/ ",
      "Attack budget denominator in beats. Used together with the numerator when the attack budget unit is beats.",
      true, 1.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 139
    { "gateAttackMs", "Gate attack (ms)", "Gate attack time",
      "Gate attack time in milliseconds.",
      true, 50.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 140
    { "gateReleaseMs", "Gate release (ms)", "Gate release time",
      "Gate release time in milliseconds.",
      true, 50.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 141
    { "gateAttackHoldMs", "Gate attack hold (ms)", "Gate attack hold time",
      "Gate attack hold time in milliseconds.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 142
    { "gateReleaseHoldMs", "Gate release hold (ms)", "Gate release hold time",
      "Gate release hold time in milliseconds.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 143
    { "kaiserBeta", "Kaiser beta", "Kaiser \316\262",
      "Kaiser window beta. Larger values lower the side lobes of the Kaiser FFT window and widen its main lobe.",
      true, 6.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 144
    { "referenceSPL", "Reference SPL", "Reference SPL",
      "Reference SPL. Determines the reference sound pressure level at 1 kHz used (1 dB = 1 Phon).",
      true, 83.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 145
    { "targetSPL", "Target SPL", "Target SPL",
      "Target SPL in dB. Listening level at 1 kHz that the loudness contour compensates for.",
      true, 83.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 146
    { "contourWeight", "Contour weight", "Contour weight",
      "Contour weight in percent. Amount of the loudness contour applied to the detector.",
      true, 30.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 147
    { "calibrationOffset", "Calibration offset", "Calibration offset",
      "Calibration offset in dB. Level of the calibration signal relative to full scale.",
      true, -18.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 148
    { "targetLoudness", "Target loudness V1", "Loudness",
      "Legacy target loudness in LUFS.",
      true, -16.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 149
    { "targetLoudnessV2", "Target loudness", "Loudness",
      "Target loudness in LUFS. The level that gain correction aims for.",
      true, -16.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 150
    { "targetTolerance", "Target tolerance", "Tolerance",
      "Target tolerance in LU around the target loudness.",
      true, 1.5f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 151
    { "lowLevelThreshold", "Low-Level threshold", "Low-Level threshold",
      "Low-level threshold in LUFS. Input below this level is treated by the low-level type.",
      true, -60.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 152
    { "lowLevelKnee", "Low-Level knee", "Low-Level knee",
      "Low-level knee size in dB.",
      true, 1.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 153
    { "sidechainThreshold", "Sidechain threshold", "Sidechain threshold",
      "Sidechain threshold in LUFS. The sidechain mode engages or disengages at this level.",
      true, -60.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 154
    { "sidechainKnee", "Sidechain knee", "Sidechain knee",
      "Sidechain knee size in dB.",
      true, 1.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 155
    { "detectorEQLowPassFreq", "Detector EQ low-pass frequency (Hz)", "Low-pass frequency",
      "Cutoff frequency of the detector EQ low-pass filter in Hz.",
      true, 20000.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 156
    { "detectorEQMidBandFreq", "Detector EQ mid band frequency (Hz)", "Mid band frequency",
      "Center frequency of the detector EQ mid band in Hz.",
      true, 1000.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 157
    { "detectorEQHighPassFreq", "Detector EQ high-pass frequency (Hz)", "High-pass frequency",
      "Cutoff frequency of the detector EQ high-pass filter in Hz.",
      true, 90.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 158
    { "detectorEQMidBandGain", "Detector EQ mid band gain (dB)", "Mid band gain",
      "Gain of the detector EQ mid band in dB.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 159
    { "detectorEQMidBandQ", "Detector EQ mid band Q", "Mid band Q",
      "Q of the detector EQ mid band.",
      true, 0.707f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 160
    { "detectorEQTrim", "Detector EQ trim (dB)", "Detector trim",
      "Detector EQ trim in dB. Level offset of the equalized detector signal.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 161
    { "detectorEQMix", "Detector EQ mix (%)", "EQ mix",
      "Detector EQ mix in percent. 100 feeds the fully equalized signal to the detector.",
      true, 100.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 162
    { "EQWeight", "EQ weight", "EQ weight",
      "EQ weight. Amount of the equalizer applied to the detector signal.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 163
    { "eqUtilLpFreq", "Equalizer utility low-pass frequency (Hz)", "Utility LP frequency",
      "Cutoff frequency of the equalizer utility low-pass filter in Hz.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 164
    { "eqUtilHpFreq", "Equalizer utility high-pass frequency (Hz)", "Utility HP frequency",
      "Cutoff frequency of the equalizer utility high-pass filter in Hz.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 165
    { "eqUtilLpQ", "Equalizer utility low-pass Q", "Utility LP Q",
      "Q of the equalizer utility low-pass filter.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 166
    { "eqUtilHpQ", "Equalizer utility high-pass Q", "Utility HP Q",
      "Q of the equalizer utility high-pass filter.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 167
    { "eqBand1Freq", "Equalizer band 1 frequency (Hz)", "Band 1 frequency",
      "Frequency of equalizer band 1 in Hz.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 168
    { "eqBand2Freq", "Equalizer band 2 frequency (Hz)", "Band 2 frequency",
      "Frequency of equalizer band 2 in Hz.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 169
    { "eqBand3Freq", "Equalizer band 3 frequency (Hz)", "Band 3 frequency",
      "Frequency of equalizer band 3 in Hz.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 170
    { "eqBand4Freq", "Equalizer band 4 frequency (Hz)", "Band 4 frequency",
      "Frequency of equalizer band 4 in Hz.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 171
    { "eqBand5Freq", "Equalizer band 5 frequency (Hz)", "Band 5 frequency",
      "Frequency of equalizer band 5 in Hz.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 172
    { "eqBand6Freq", "Equalizer band 6 frequency (Hz)", "Band 6 frequency",
      "Frequency of equalizer band 6 in Hz.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 173
    { "eqBand7Freq", "Equalizer band 7 frequency (Hz)", "Band 7 frequency",
      "Frequency of equalizer band 7 in Hz.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 174
    { "eqBand8Freq", "Equalizer band 8 frequency (Hz)", "Band 8 frequency",
      "Frequency of equalizer band 8 in Hz.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 175
    { "eqBand1Gain", "Equalizer band 1 gain (dB)", "Band 1 gain",
      "Gain of equalizer band 1 in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 176
    { "eqBand2Gain", "Equalizer band 2 gain (dB)", "Band 2 gain",
      "Gain of equalizer band 2 in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 177
    { "eqBand3Gain", "Equalizer band 3 gain (dB)", "Band 3 gain",
      "Gain of equalizer band 3 in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 178
    { "eqBand4Gain", "Equalizer band 4 gain (dB)", "Band 4 gain",
      "Gain of equalizer band 4 in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 179
    { "eqBand5Gain", "Equalizer band 5 gain (dB)", "Band 5 gain",
      "Gain of equalizer band 5 in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 180
    { "eqBand6Gain", "Equalizer band 6 gain (dB)", "Band 6 gain",
      "Gain of equalizer band 6 in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 181
    { "eqBand7Gain", "Equalizer band 7 gain (dB)", "Band 7 gain",
      "Gain of equalizer band 7 in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 182
    { "eqBand8Gain", "Equalizer band 8 gain (dB)", "Band 8 gain",
      "Gain of equalizer band 8 in dB.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 183
    { "eqBand1Q", "Equalizer band 1 Q", "Band 1 Q",
      "Q of equalizer band 1.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 184
    { "eqBand2Q", "Equalizer band 2 Q", "Band 2 Q",
      "Q of equalizer band 2.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 185
    { "eqBand3Q", "Equalizer band 3 Q", "Band 3 Q",
      "Q of equalizer band 3.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 186
    { "eqBand4Q", "Equalizer band 4 Q", "Band 4 Q",
      "Q of equalizer band 4.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 187
    { "eqBand5Q", "Equalizer band 5 Q", "Band 5 Q",
      "Q of equalizer band 5.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 188
    { "eqBand6Q", "Equalizer band 6 Q", "Band 6 Q",
      "Q of equalizer band 6.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 189
    { "eqBand7Q", "Equalizer band 7 Q", "Band 7 Q",
      "Q of equalizer band 7.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 190
    { "eqBand8Q", "Equalizer band 8 Q", "Band 8 Q",
      "Q of equalizer band 8.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 191
    { "lookaheadPercent", "Look-ahead (%)", "Look-ahead",
      "Look-ahead amount as a percentage of the window duration",
      true, 50.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 192
    { "tailPercentile", "Tail Percentile (%)", "Tail Percentile",
      "Tail percentile. When current loudness falls below this rolling-histogram percentile, tail guard freezes or suppresses gain release using the current tail guard settings.",
      true, 20.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 193
    { "transientPercentile", "Transient Percentile (%)", "Transient Percentile",
      "Transient percentile. When current loudness rises above this rolling-histogram percentile, transient guard holds the current gain.",
      true, 95.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 194
    { "guardWindowMs", "Guard Window (ms)", "Guard Window",
      "Guard window in milliseconds. Sets the rolling histogram duration used by percentile guard.",
      true, 1250.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 195
    { "tailSuppressionDb", "Tail Suppression (dB)", "Tail Suppression",
      "Tail-only suppression in dB. When tail guard engages, the held gain is reduced by this amount without ratcheting further down while the guard remains active.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 196
    { "gainChangeWrite", "Gain change write", "Gain Change Write",
      "Gain change write. Output-only automation parameter which publishes the latest signed gain change for host automation capture. Select a gain change write mode and record in Write/Touch mode when supported by the DAW.",
      true, 0.0f, true, -35.0f, 35.0f, 0.01f, HF::pluginsOnly },
    // 197
    { "compensationGainDeltaDb", "Compensation gain correction (dB)", "Compensation",
      "Compensation gain correction in dB.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 198
    { "compensationTargetLoudness", "Compensation target loudness", "Target",
      "Compensation target loudness in LUFS.",
      true, -14.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 199
    { "secondaryLoudness", "Secondary loudness", "Secondary loudness",
      "Secondary target loudness in LUFS.",
      true, -16.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 200
    { "secondaryTolerance", "Secondary tolerance", "Secondary tolerance",
      "Secondary tolerance in LU around the secondary loudness.",
      true, 1.5f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 201
    { "programChangeProgram", "Program", "Program",
      "Program number to send as a MIDI Program Change message. Displayed as 1-128 and sent as 0-127.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 202
    { "programChangeBankMSB", "Bank MSB", "Bank MSB",
      "Bank select MSB sent before the MIDI Program Change message, 0-127.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 203
    { "programChangeBankLSB", "Bank LSB", "Bank LSB",
      "Bank select LSB sent before the MIDI Program Change message, 0-127.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 204
    { "programChangeChannel", "MIDI Channel", "Channel",
      "MIDI channel of the Program Change message, 1-16.",
      false, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 205
    { "syncOffset", "Sync Offset", "Offset",
      "Offset in dB. Added to the reference loudness when the relationship is Match.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
    // 206
    { "syncAlignmentMs", "Sync Alignment", "Alignment",
      "Alignment. Shifts the response to the reference earlier (positive) or later (negative). Limited by the Timing mode and disabled with Low Latency.",
      true, 0.0f, false, 0.0f, 0.0f, 0.0f, 0 },
};

// { id, name, description, has default, default, host, host max, flags, choice count }
constexpr IntInfo intInfos[] = {
    // 0
    { "blockSizeUnits", "Blocksize Units",
      "Blocksize unit type. Allows you to configure block size relative to samples, milliseconds, or BPM. Note that BPM is evaluated at the time you press apply.",
      true, 1, true, 2, HF::notAutomatable, 3 },
    // 1
    { "lookaheadBudgetUnits", "Look-ahead Budget Units",
      "Look-ahead budget unit type. Allows you to configure the look-ahead budget in samples, milliseconds, or beats.",
      true, 1, false, 0, 0, 3 },
    // 2
    { "historyLengthUnits", "History Time Units V1",
      "Legacy history time unit type.",
      true, 1, true, 2, 0, 3 },
    // 3
    { "historyLengthUnitsV2", "History Time Units",
      "History time unit type. Allows you to configure history time in samples, seconds, minutes, or beats.",
      true, 1, true, 3, 0, 4 },
    // 4
    { "attackUnits", "Attack Units",
      "Attack unit type. Allows you to configure attack time in samples, milliseconds, beats, or relative to the look-ahead.",
      true, 1, false, 0, 0, 4 },
    // 5
    { "releaseUnits", "Release Units",
      "Release unit type. Allows you to configure release time in samples, milliseconds, beats, or relative to the look-ahead.",
      true, 1, false, 0, 0, 4 },
    // 6
    { "rateMode", "Rate Mode",
      "Linear rate mode. Limits gain changes to the attack and release rates in dB per second.",
      true, 0, false, 0, 0, 3 },
    // 7
    { "lookaheadMode", "Look-ahead Mode V1",
      "Legacy look-ahead mode.",
      true, 1, false, 0, 0, -1 },
    // 8
    { "lookaheadModeV2", "Look-ahead Mode",
      "Look-ahead mode. Determines look-ahead algorithm behavior. Note that look-ahead mode requires a look-ahead budget which can be configured in the settings tab. This allows real-time configuration of look-ahead time while maintaining delay compensation.",
      true, 1, false, 0, 0, 9 },
    // 9
    { "loudnessType", "Loudness Type V1",
      "Legacy loudness type.",
      true, 5, true, 9, 0, -1 },
    // 10
    { "loudnessTypeV2", "Loudness Type",
      "Loudness type used to calculate gain envelope. Channel linked types integrate the input signal across all channels. Split processes each channel independently.",
      true, 5, true, 11, 0, 12 },
    // 11
    { "distributionType", "Distribution Type",
      "Distribution type. Shape of the target loudness distribution.",
      true, 1, false, 0, 0, 4 },
    // 12
    { "rasterType", "Raster Type",
      "Raster type. Selects the histogram, history or combined visualization of loudness or delta.",
      true, 3, true, 6, 0, 7 },
    // 13
    { "deltaFieldType", "Delta Field Type",
      "Delta field type. Selects the animation of the visualizer's delta field.",
      true, 1, true, 5, 0, 6 },
    // 14
    { "meterType", "Meter Type V1",
      "Legacy meter type.",
      true, 7, true, 7, 0, 8 },
    // 15
    { "meterTypeV2", "Meter Type",
      "Meter type. Selects the value shown by the output meter.",
      true, 7, true, 10, 0, 11 },
    // 16
    { "outputType", "Output Type",
      "Output type. Normal outputs the processed signal, Bypass the input, Delta the difference between them.",
      false, 0, false, 0, 0, 3 },
    // 17
    { "dynamicsType", "Dynamics Type",
      "Dynamics type. Determines how source loudness is mapped to target loudness.",
      false, 0, false, 0, 0, 6 },
    // 18
    { "lowLevelType", "Low-Level Type V1",
      "Legacy low-level type (first generation).",
      false, 0, false, 0, 0, -1 },
    // 19
    { "lowLevelTypeV2", "Low-Level Type V2",
      "Legacy low-level type (second generation).",
      false, 0, false, 0, 0, -1 },
    // 20
    { "lowLevelTypeV3", "Low-Level Type",
      "Low-level type. Determines how input below the low-level threshold is treated.",
      false, 0, false, 0, 0, 4 },
    // 21
    { "layoutSourceMode", "Layout Source Mode",
      "Layout of the source panel. Selects which measurements the panel shows.",
      true, 1, true, 4, 0, 5 },
    // 22
    { "layoutTargetMode", "Layout Target Mode",
      "Layout of the target panel. Selects which measurements the panel shows.",
      true, 1, true, 4, 0, 5 },
    // 23
    { "layoutOutputMode", "Layout Output Mode",
      "Layout of the output panel. Selects which measurements the panel shows.",
      true, 1, true, 4, 0, 5 },
    // 24
    { "adaptiveType", "Adaptive Type",
      "Adaptive type. Selects whether adaptive window sizing reacts to silence or to the adaptive threshold.",
      true, 0, true, 1, 0, 2 },
    // 25
    { "ballisticsType", "Ballistics Type",
      "Ballistics type of the gain envelope: natural or inertial, dithered or direct.",
      true, 0, false, 0, 0, 4 },
    // 26
    { "limiterMode", "Limiter Mode",
      "Limiter mode. Disables the limiter or limits true peak or sample peak.",
      true, 0, false, 0, 0, 3 },
    // 27
    { "distributionRangeType", "Distribution Range Type",
      "Distribution range type. Defines the reference distribution by min/max or by loudness/range.",
      false, 0, false, 0, 0, 2 },
    // 28
    { "attackBudgetUnits", "Attack Budget Units",
      "Attack budget unit type. Allows you to configure the attack budget in samples, milliseconds, or beats.",
      true, 1, false, 0, 0, 3 },
    // 29
    { "gateAttackMode", "Gate Attack Mode",
      "Gate attack mode. Synced to the loudness window, or a time in milliseconds with a hard or soft edge.",
      true, 0, false, 0, 0, 3 },
    // 30
    { "gateReleaseMode", "Gate Release Mode",
      "Gate release mode. Synced to the loudness window, or a time in milliseconds with a hard or soft edge.",
      true, 0, false, 0, 0, 3 },
    // 31
    { "fftWindowSize", "FFT Window Size",
      "FFT window size in samples.",
      true, 6, false, 0, 0, 10 },
    // 32
    { "fftWindowType", "FFT Window Type",
      "FFT window function.",
      true, 1, false, 0, 0, 5 },
    // 33
    { "fftScaleTypeV2", "FFT Scale Type",
      "FFT scale type. Frequency axis of the spectrum: linear, logarithmic, note or mel.",
      true, 1, false, 0, 0, 4 },
    // 34
    { "channelMode", "Channel Mode",
      "Channel mode. Channel-linked visualizes the average of all channels; channel-select visualizes the selected channel.",
      false, 0, false, 0, 0, 2 },
    // 35
    { "channelIndex", "Channel Index",
      "Channel index. Number of the channel that channel-select visualizes, starting at 0.",
      false, 0, false, 0, 0, -1 },
    // 36
    { "rasterOrientation", "Raster Orientation",
      "Raster orientation of the visualizer, vertical or horizontal.",
      true, 0, true, 1, 0, 2 },
    // 37
    { "loudnessContourType", "Loudness Contour Type",
      "Loudness contour type. Weighting curve applied to the detector signal.",
      true, 3, false, 0, 0, 9 },
    // 38
    { "IIRContourType", "IIR Contour Type V1",
      "Legacy IIR contour type.",
      true, 0, false, 0, 0, -1 },
    // 39
    { "IIRContourTypeV2", "IIR Contour Type",
      "IIR contour type. Weighting filter used by the IIR detector path.",
      true, 0, false, 0, 0, 5 },
    // 40
    { "SPLContourType", "SPL Contour Type",
      "SPL contour type. Equal-loudness contour used for SPL compensation.",
      true, 1, false, 0, 0, 3 },
    // 41
    { "phaseMode", "Phase Mode",
      "Phase mode of the contour filter. Linear phase adds latency.",
      true, 0, false, 0, 0, 2 },
    // 42
    { "calibrationSignalType", "Calibration Signal Type V1",
      "Legacy calibration signal type.",
      true, 0, false, 0, 0, -1 },
    // 43
    { "calibrationSignalTypeV2", "Calibration Signal Type",
      "Calibration signal type. Signal played while the calibration signal is on.",
      true, 0, false, 0, 0, 5 },
    // 44
    { "trueGainMode", "TrueGain Mode V1",
      "Legacy true gain mode.",
      true, 0, false, 0, 0, -1 },
    // 45
    { "trueGainModeV2", "TrueGain Mode",
      "True gain mode. Determines how the true gain is applied and compensated.",
      true, 0, false, 0, 0, 4 },
    // 46
    { "gainChangeWriteMode", "Gain Change Write Mode",
      "Gain change write mode. Disabled turns off gain change automation write. Native uses the format-native write path when available. Compatibility uses the generic host-notify write path.",
      true, 0, true, 2, HF::pluginsOnly, 3 },
    // 47
    { "toleranceMode", "Tolerance Mode",
      "Tolerance mode. Chooses how the leveler uses target tolerance (Dead Zone leaves in-range output unchanged, LRA Scaling maps the learned LRA window into the tolerance band, Adaptive softly centers toward target loudness). Adaptive and LRA Scaling learn from the current history time window.",
      true, 1, false, 0, 0, 3 },
    // 48
    { "sidechainMode", "Sidechain Mode V1",
      "Legacy sidechain mode.",
      true, 0, false, 0, 0, -1 },
    // 49
    { "sidechainModeV2", "Sidechain Mode",
      "Sidechain mode. Determines how the sidechain input controls gain correction.",
      true, 0, false, 0, 0, 6 },
    // 50
    { "detectorEQLowPassSlope", "Detector EQ Low-pass Slope",
      "Slope of the detector EQ low-pass filter in dB per octave.",
      false, 0, false, 0, 0, 6 },
    // 51
    { "detectorEQMidBandShape", "Detector EQ Mid Band Shape",
      "Filter shape of the detector EQ mid band.",
      false, 0, false, 0, 0, 4 },
    // 52
    { "detectorEQHighPassSlope", "Detector EQ High-pass Slope",
      "Slope of the detector EQ high-pass filter in dB per octave.",
      false, 0, false, 0, 0, 6 },
    // 53
    { "detectorEQMonitorMode", "Detector EQ Monitor Mode",
      "Detector EQ monitor mode. Sends a stage of the detector signal to the output for listening.",
      false, 0, false, 0, 0, 5 },
    // 54
    { "eqUtilLpSlope", "Equalizer Utility Low-pass Slope",
      "Slope of the equalizer utility low-pass filter in dB per octave.",
      false, 0, false, 0, 0, 5 },
    // 55
    { "eqUtilHpSlope", "Equalizer Utility High-pass Slope",
      "Slope of the equalizer utility high-pass filter in dB per octave.",
      false, 0, false, 0, 0, 5 },
    // 56
    { "eqBand1Type", "Equalizer Band 1 Type",
      "Filter type of equalizer band 1.",
      false, 0, false, 0, 0, 5 },
    // 57
    { "eqBand2Type", "Equalizer Band 2 Type",
      "Filter type of equalizer band 2.",
      false, 0, false, 0, 0, 5 },
    // 58
    { "eqBand3Type", "Equalizer Band 3 Type",
      "Filter type of equalizer band 3.",
      false, 0, false, 0, 0, 5 },
    // 59
    { "eqBand4Type", "Equalizer Band 4 Type",
      "Filter type of equalizer band 4.",
      false, 0, false, 0, 0, 5 },
    // 60
    { "eqBand5Type", "Equalizer Band 5 Type",
      "Filter type of equalizer band 5.",
      false, 0, false, 0, 0, 5 },
    // 61
    { "eqBand6Type", "Equalizer Band 6 Type",
      "Filter type of equalizer band 6.",
      false, 0, false, 0, 0, 5 },
    // 62
    { "eqBand7Type", "Equalizer Band 7 Type",
      "Filter type of equalizer band 7.",
      false, 0, false, 0, 0, 5 },
    // 63
    { "eqBand8Type", "Equalizer Band 8 Type",
      "Filter type of equalizer band 8.",
      false, 0, false, 0, 0, 5 },
    // 64
    { "responseMode", "Response Mode",
      "Response mode. Auto derives the response from the timing mode; Manual uses the attack and release settings.",
      true, 0, false, 0, 0, 2 },
    // 65
    { "timingMode", "Timing Mode V1",
      "Legacy timing mode (first generation).",
      true, 1, false, 0, 0, -1 },
    // 66
    { "timingModeV2", "Timing Mode V2",
      "Legacy timing mode (second generation).",
      true, 1, false, 0, 0, -1 },
    // 67
    { "timingModeV3", "Timing Mode",
      "Timing mode. Sets the loudness window duration that the gain correction follows.",
      true, 2, false, 0, 0, 5 },
    // 68
    { "guardMode", "Guard Mode",
      "Guard mode. Enables the tail guard, the transient guard, or both.",
      true, 1, false, 0, 0, 4 },
    // 69
    { "fftScaleType", "FFT Scale Type V1",
      "Legacy FFT scale type.",
      true, 1, false, 0, 0, -1 },
    // 70
    { "compensationMode", "Compensation Mode",
      "Compensation mode. Bases gain compensation on average or integrated loudness.",
      true, 1, false, 0, 0, 2 },
    // 71
    { "optimizerCompensationMode", "Compensation",
      "Compensation. Bases the optimizer's gain compensation on average or integrated loudness, or disables it.",
      true, 0, false, 0, 0, 3 },
    // 72
    { "syncMode", "Relationship",
      "Relationship. Match follows the reference plus Offset. Ceiling allows only gain reduction; Floor allows only gain boost. All three modes use loudness measurements.",
      true, 0, false, 0, 0, 3 },
    // 73
    { "syncThresholdMode", "Threshold Mode",
      "Threshold mode. Main reduces boost on quiet input; Reference holds gain correction when the reference falls below the threshold. Both enables both protections.",
      true, 3, false, 0, 0, 4 },
};

// { id, name, short name, description, has default, default, host, flags }
constexpr BoolInfo boolInfos[] = {
    // 0
    { "sidechain", "Sidechain", "Sidechain",
      "Sidechain enable/disable",
      true, false, false, 0 },
    // 1
    { "bypass", "Bypass", "Bypass",
      "Bypass enable/disable. When enabled, the input passes through unprocessed.",
      true, false, false, 0 },
    // 2
    { "delayCompensation", "Delay Compensation", "Delay compensation",
      "Delay compensation enable/disable. When enabled, the look-ahead delay is reported to the host as latency.",
      true, true, true, HF::notAutomatable | HF::pluginsOnly },
    // 3
    { "deltaField", "Delta Field", "Delta field",
      "Delta field enable/disable. When enabled, the visualizer draws the animated delta field.",
      true, false, true, 0 },
    // 4
    { "histogramHold", "Histogram Hold", "Histogram hold",
      "Histogram hold enable/disable. The histogram will continuously accumulate samples while hold is enabled. Otherwise, samples are cycled out according to the configured history time.",
      true, false, true, 0 },
    // 5
    { "rangeAuto", "Auto Range", "Auto range",
      "Auto range enable/disable. When enabled, the visualizer ranges follow the measured signal.",
      true, false, true, 0 },
    // 6
    { "rangePerPanel", "Range Per Panel", "Range per panel",
      "Range per panel enable/disable. When enabled, each panel keeps its own visualizer range.",
      true, false, true, 0 },
    // 7
    { "preferDark", "Dark Mode", "Dark mode",
      "Dark mode enable/disable. When enabled, theme colors have their brightness inverted.",
      true, true, true, 0 },
    // 8
    { "miniMode", "Mini Mode", "Mini mode",
      "Mini mode enable/disable. When enabled, the editor shows a compact layout.",
      true, false, false, 0 },
    // 9
    { "breath", "Breath Residual", "Breath residual",
      "Breath residual enable/disable. When enabled, the visualizer shows the breath residual.",
      true, false, false, 0 },
    // 10
    { "showThresholds", "Show Thresholds", "Show thresholds",
      "Show thresholds enable/disable. Draws the threshold lines in the visualizer.",
      true, true, true, 0 },
    // 11
    { "showMeter", "Show Meter", "Show meter",
      "Show meter enable/disable.",
      true, false, false, 0 },
    // 12
    { "showTransfer", "Show Transfer Function", "Show transfer",
      "Show transfer function enable/disable. Draws the source-to-target transfer function.",
      true, false, false, 0 },
    // 13
    { "showContour", "Show Loudness Contour", "Show contour",
      "Show loudness contour enable/disable. Draws the current loudness contour.",
      true, false, false, 0 },
    // 14
    { "showStats", "Show Stats", "Show statistics",
      "Show statistics enable/disable. Shows the measurement statistics.",
      true, false, true, 0 },
    // 15
    { "showAxis", "Show Axis", "Show axis labels",
      "Show axis labels enable/disable.",
      true, true, true, 0 },
    // 16
    { "showAxisLines", "Show Axis Lines", "Show axis lines",
      "Show axis lines enable/disable.",
      true, true, true, 0 },
    // 17
    { "showAltAxis", "Show Alt Axis", "Show alt axis labels",
      "Show alternate axis labels enable/disable.",
      true, false, false, 0 },
    // 18
    { "showAltAxisLines", "Show Alt Axis Lines", "Show alt axis lines",
      "Show alternate axis lines enable/disable.",
      true, false, false, 0 },
    // 19
    { "showPeakMeter", "Show Peak Meter", "Show peak meter",
      "Show peak meter enable/disable.",
      true, true, true, 0 },
    // 20
    { "showParamContext", "Show Param Context", "Show param context",
      "Show parameter context enable/disable. When enabled, the visualizer marks the values of the parameter being edited.",
      true, false, true, 0 },
    // 21
    { "vibeCheck", "Enable Vibe Check", "Vibe Check",
      "Vibe check enable/disable.",
      true, false, false, 0 },
    // 22
    { "snapshotEnableSrc", "Enable Source Snapshot", "source",
      "Enable source snapshot. When enabled, a snapshot of the source signal will be taken. When disabled, the snapshot will be cleared.",
      true, false, true, 0 },
    // 23
    { "snapshotEnableTrg", "Enable Target Snapshot", "target",
      "Enable target snapshot. When enabled, a snapshot of the target signal will be taken. When disabled, the snapshot will be cleared.",
      true, false, true, 0 },
    // 24
    { "snapshotEnableOut", "Enable Output Snapshot", "output",
      "Enable output snapshot. When enabled, a snapshot of the output signal will be taken. When disabled, the snapshot will be cleared.",
      true, false, true, 0 },
    // 25
    { "snapshotFillSrc", "Fill Source Snapshot", "fill",
      "Fill source snapshot. When enabled, the source snapshot is drawn filled.",
      true, false, true, 0 },
    // 26
    { "snapshotFillTrg", "Fill Target Snapshot", "fill",
      "Fill target snapshot. When enabled, the target snapshot is drawn filled.",
      true, false, true, 0 },
    // 27
    { "snapshotFillOut", "Fill Output Snapshot", "fill",
      "Fill output snapshot. When enabled, the output snapshot is drawn filled.",
      true, false, true, 0 },
    // 28
    { "snapshotShowSrc", "Show Source Snapshot", "show",
      "Show source snapshot. When enabled, the source snapshot is drawn.",
      true, true, true, 0 },
    // 29
    { "snapshotShowTrg", "Show Target Snapshot", "show",
      "Show target snapshot. When enabled, the target snapshot is drawn.",
      true, true, true, 0 },
    // 30
    { "snapshotShowOut", "Show Output Snapshot", "show",
      "Show output snapshot. When enabled, the output snapshot is drawn.",
      true, true, true, 0 },
    // 31
    { "learnSource", "Learn Source Range", "Learn",
      "Learn source range. If enabled, the plugin will learn the source range based on the input signal. Toggle off/on to reset.",
      true, false, false, 0 },
    // 32
    { "learnTarget", "Learn Target Range", "Learn",
      "Learn target range. If enabled, the plugin will learn the target range from the signal. Toggle off/on to reset.",
      true, false, true, 0 },
    // 33 (the standalone program resets this to false)
    { "hostBPM", "Host BPM", "Host BPM",
      "Host BPM enable/disable. If enabled, the plugin will use host BPM to configure tempo-relative parameters. Otherwise, the BPM parameter will be used",
      true, true, true, 0 },
    // 34
    { "milkMode", "Milk Mode", "Milk mode",
      "Milk mode enable/disable. Switches the visualizer to its milk look.",
      true, false, true, 0 },
    // 35
    { "adaptiveStartup", "Adaptive Startup", "Adaptive startup",
      "Adaptive startup. If enabled, loudness windows will be adaptively sized at the start of playback, making them more initially responsive.",
      true, true, true, 0 },
    // 36
    { "adaptiveEdges", "Adaptive Edges", "Adaptive edges",
      "Adaptive edges. If enabled, loudness windows are adaptively sized at the edges of the measured signal.",
      true, false, true, 0 },
    // 37
    { "liveMonitoring", "Live Monitoring", "Live monitoring",
      "Live monitoring. If enabled, the plugin will actively monitor the input signal for analysis. Otherwise, only during timeline/arrangement playback",
      true, true, true, 0 },
    // 38
    { "resetOnPlay", "Reset on Play", "Reset on play",
      "Reset on play. If enabled, measurement state and visualization history will reset as if the reset button was pressed when host transport changes from stopped or paused to playing.",
      true, false, true, HF::pluginsOnly },
    // 39
    { "playbackLoop", "Playback Loop", "Loop",
      "Playback loop enable/disable. When enabled, audio file playback loops.",
      true, false, false, 0 },
    // 40
    { "timingLowLatency", "Timing Low Latency", "LL",
      "Low-latency timing. If enabled, timing uses the selected loudness window with no real look-ahead budget.",
      true, false, false, 0 },
    // 41
    { "channelLink", "Channel-Link", "Channel link",
      "Channel-link enable/disable. When enabled, loudness is measured across all channels.",
      true, true, false, 0 },
    // 42
    { "channelLinkMomentary", "Channel-Link (Momentary)", "Momentary link",
      "Channel-link for momentary loudness. When enabled, momentary loudness is measured across all channels.",
      true, true, false, 0 },
    // 43
    { "channelLinkShortTerm", "Channel-Link (Short Term)", "Short term link",
      "Channel-link for short-term loudness. When enabled, short-term loudness is measured across all channels.",
      true, true, false, 0 },
    // 44
    { "channelLinkRMS", "Channel-Link (RMS)", "RMS link",
      "Channel-link for RMS level. When enabled, RMS level is measured across all channels.",
      true, true, false, 0 },
    // 45
    { "channelLinkTruePeak", "Channel-Link (True Peak)", "True Peak link",
      "Channel-link for true peak. When enabled, true peak is measured across all channels.",
      true, false, false, 0 },
    // 46
    { "channelLinkPeak", "Channel-Link (Peak)", "Peak link",
      "Channel-link for sample peak. When enabled, sample peak is measured across all channels.",
      true, false, false, 0 },
    // 47
    { "channelLinkIntegrated", "Channel-Link (Integrated)", "Integrated link",
      "Channel-link for integrated loudness. When enabled, integrated loudness is measured across all channels.",
      true, true, false, 0 },
    // 48
    { "thresholdLinkMomentary", "Threshold-Link (Momentary)", "Momentary link",
      "Threshold-link for momentary loudness. When enabled, its thresholds move together.",
      true, true, false, 0 },
    // 49
    { "thresholdLinkShortTerm", "Threshold-Link (Short Term)", "Short term link",
      "Threshold-link for short-term loudness. When enabled, its thresholds move together.",
      true, true, false, 0 },
    // 50
    { "thresholdLinkRMS", "Threshold-Link (RMS)", "RMS link",
      "Threshold-link for RMS level. When enabled, its thresholds move together.",
      true, true, false, 0 },
    // 51
    { "thresholdLinkTruePeak", "Threshold-Link (True Peak)", "True Peak link",
      "Threshold-link for true peak. When enabled, its thresholds move together.",
      true, false, false, 0 },
    // 52
    { "thresholdLinkPeak", "Threshold-Link (Peak)", "Peak link",
      "Threshold-link for sample peak. When enabled, its thresholds move together.",
      true, false, false, 0 },
    // 53
    { "thresholdLinkIntegrated", "Threshold-Link (Integrated)", "Integrated link",
      "Threshold-link for integrated loudness. When enabled, its thresholds move together.",
      true, true, false, 0 },
    // 54
    { "enableMomentary", "Enable Momentary", "Momentary enable",
      "Enable momentary loudness. When enabled, momentary loudness is measured even while another loudness type is selected.",
      true, false, false, 0 },
    // 55
    { "enableShortTerm", "Enable Short Term", "Short term enable",
      "Enable short-term loudness. When enabled, short-term loudness is measured even while another loudness type is selected.",
      true, false, false, 0 },
    // 56
    { "enableRMS", "Enable RMS", "RMS enable",
      "Enable RMS level. When enabled, RMS level is measured even while another loudness type is selected.",
      true, false, false, 0 },
    // 57
    { "enableTruePeak", "Enable True Peak", "True Peak enable",
      "Enable true peak. When enabled, true peak is measured even while another loudness type is selected.",
      true, false, false, 0 },
    // 58
    { "enablePeak", "Enable Peak", "Peak enable",
      "Enable sample peak. When enabled, sample peak is measured even while another loudness type is selected.",
      true, false, false, 0 },
    // 59
    { "enableIntegrated", "Enable Integrated", "Integrated enable",
      "Enable integrated loudness. When enabled, integrated loudness is measured even while another loudness type is selected.",
      true, false, false, 0 },
    // 60
    { "enableGainCorrection", "Enable Gain Correction", "Gain correction",
      "Gain correction enable/disable. When disabled, loudness is measured but no gain correction is applied.",
      true, true, true, 0 },
    // 61
    { "enableMakeupGain", "Enable Makeup Gain", "Makeup gain",
      "Makeup gain enable/disable.",
      true, false, false, 0 },
    // 62
    { "applyGain", "Apply Gain", "Apply gain",
      "Apply gain enable/disable. When enabled, the computed gain is applied to the output.",
      true, false, false, 0 },
    // 63
    { "thresholdLink", "Threshold-Link", "Threshold link",
      "Threshold-link enable/disable. When enabled, source and target thresholds move together.",
      true, true, false, 0 },
    // 64
    { "analyzeAll", "Analyze All", "Analyze all",
      "Analyze all. If enabled, all loudness types will be analyzed (slower). Otherwise, only the current loudness type will be analyzed (faster).",
      true, true, true, 0 },
    // 65
    { "playCalibrationSignal", "Play Calibration Signal", "Play calibration signal",
      "Play calibration signal. When enabled, the selected calibration signal is played.",
      true, false, false, 0 },
    // 66
    { "adaptiveSPL", "Adaptive SPL", "Adaptive SPL",
      "Adaptive SPL enable/disable. When enabled, the loudness contour follows the measured level.",
      true, false, false, 0 },
    // 67
    { "barMode", "Bar Mode", "Bar mode",
      "Bar mode enable/disable. When enabled, the history is drawn as bars.",
      true, false, true, 0 },
    // 68
    { "detectorEQLowPassEnabled", "Detector EQ Low-pass Enabled", "",
      "Detector EQ low-pass filter enable/disable.",
      true, false, false, 0 },
    // 69
    { "detectorEQMidBandEnabled", "Detector EQ Mid Band Enabled", "",
      "Detector EQ mid band enable/disable.",
      true, false, false, 0 },
    // 70
    { "detectorEQHighPassEnabled", "Detector EQ High-pass Enabled", "",
      "Detector EQ high-pass filter enable/disable.",
      true, false, false, 0 },
    // 71
    { "eqUtilLpEnabled", "Equalizer Utility Low-pass Enabled", "",
      "Equalizer utility low-pass filter enable/disable.",
      false, false, false, 0 },
    // 72
    { "eqUtilHpEnabled", "Equalizer Utility High-pass Enabled", "",
      "Equalizer utility high-pass filter enable/disable.",
      false, false, false, 0 },
    // 73
    { "eqAdaptiveQ", "Equalizer Adaptive Q", "Adaptive Q",
      "Equalizer adaptive Q enable/disable. When enabled, band Q follows band gain.",
      false, false, false, 0 },
    // 74
    { "eqBand1Enabled", "Equalizer Band 1 Enabled", "",
      "Equalizer band 1 enable/disable.",
      false, false, false, 0 },
    // 75
    { "eqBand2Enabled", "Equalizer Band 2 Enabled", "",
      "Equalizer band 2 enable/disable.",
      false, false, false, 0 },
    // 76
    { "eqBand3Enabled", "Equalizer Band 3 Enabled", "",
      "Equalizer band 3 enable/disable.",
      false, false, false, 0 },
    // 77
    { "eqBand4Enabled", "Equalizer Band 4 Enabled", "",
      "Equalizer band 4 enable/disable.",
      false, false, false, 0 },
    // 78
    { "eqBand5Enabled", "Equalizer Band 5 Enabled", "",
      "Equalizer band 5 enable/disable.",
      false, false, false, 0 },
    // 79
    { "eqBand6Enabled", "Equalizer Band 6 Enabled", "",
      "Equalizer band 6 enable/disable.",
      false, false, false, 0 },
    // 80
    { "eqBand7Enabled", "Equalizer Band 7 Enabled", "",
      "Equalizer band 7 enable/disable.",
      false, false, false, 0 },
    // 81
    { "eqBand8Enabled", "Equalizer Band 8 Enabled", "",
      "Equalizer band 8 enable/disable.",
      false, false, false, 0 },
    // 82
    { "showDetectorEQ", "Show Detector EQ", "Show detector EQ",
      "Show detector EQ enable/disable. Draws the detector EQ response.",
      true, false, false, 0 },
    // 83
    { "showHistoryPeak", "Show History Peak", "Show history peak",
      "Show history peak enable/disable. Draws the peak trace in the history.",
      true, false, true, 0 },
    // 84
    { "showSpectrumPeak", "Show Spectrum Peak", "Show spectrum peak",
      "Show spectrum peak enable/disable. Draws the peak trace of the spectrum.",
      true, false, false, 0 },
    // 85
    { "showCompanion", "Show Companion", "Show companion",
      "Show companion. Draws the other input (main or sidechain) as a thinner, lighter history trace while a sidechain is active.",
      true, true, false, 0 },
    // 86
    { "compensationLearn", "Learn Compensation", "Learn",
      "Learn compensation. If enabled, the plugin will learn the compensation gain from the signal. Toggle off/on to reset.",
      true, false, false, 0 },
};

// Each row sits at its enum index, so adding or removing a row without changing
// PLUGIN_PARAM_FLOAT_COUNT stops the build here. Only the count is checked: two rows swapped
// inside the table still compile, and each then answers for the other parameter, so the index
// comment above every row has to follow the enum order.
static_assert (std::size (floatInfos) == PLUGIN_PARAM_FLOAT_COUNT);
// The same check for the int rows. The compiler does not compare their choice-count column with
// the name arrays below; as the tables stand, each name array used for a list has exactly as many
// entries as that column gives, for example nine look-ahead modes for lookaheadModeV2.
static_assert (std::size (intInfos) == PLUGIN_PARAM_INT_COUNT);
// The same check for the bool rows, which carry no range and no choices, so their count is all the
// compiler checks.
static_assert (std::size (boolInfos) == PLUGIN_PARAM_BOOL_COUNT);

// Returns rows[index], or the first row for any index outside 0 to N - 1, so the id and name
// getters never read past a table. With the 207 float rows, index -1 and index 207 both give the
// blockSize row.
template <typename Row, std::size_t N>
constexpr const Row& rowOrFirst (const Row (&rows)[N], int index) noexcept
{
    // Cast to unsigned, -1 becomes a value far above N, so one comparison rejects negative and
    // too-large indices alike. rows[0] exists for every N, because a C++ array cannot have zero
    // elements.
    return static_cast<unsigned> (index) < N ? rows[index] : rows[0];
}

// Returns texts[index] when index is in range, otherwise the fallback, which need not be one of
// the texts: getLoudnessTypeName passes "Auto" and getLoudnessContourTypeName passes "Unknown".
template <std::size_t N>
constexpr const char* pick (const char* const (&texts)[N], int index, const char* fallback) noexcept
{
    // The same unsigned comparison as in rowOrFirst, so -1 and N both take the fallback.
    return static_cast<unsigned> (index) < N ? texts[index] : fallback;
}

// Falls back to the array's first entry; for example getTimingModeName (7) gives "Tight (25ms)"
// and getGuardModeName (-1) gives "Disabled".
template <std::size_t N>
constexpr const char* pick (const char* const (&texts)[N], int index) noexcept
{
    // texts[0] is read as the argument before the range test and is always in bounds, since the
    // array has at least one entry.
    return pick (texts, index, texts[0]);
}

//==============================================================================
constexpr const char* lookaheadModeNames[] = { "Look-ahead: OFF", "Look-ahead: Offset", "Look-ahead: Avg", "Look-ahead: Peak",
                                               "Look-ahead: Floor", "Look-ahead: Pctile", "Look-ahead: TrMean",
                                               "Look-ahead: WtdAvg", "Look-ahead: Trend" };
// Three gate modes, shared by gateAttackMode and gateReleaseMode (int rows 29 and 30, each with
// choice count 3 and default 0, "sync"). Unlike the other lists these labels are short and
// lower-case.
constexpr const char* gateModeNames[] = { "sync", "ms", "ms-soft" };
// Seven raster types with "None" at 0. The rasterType row's default of 3 names "History:
// loudness", and its host maximum of 6 is the last index here.
constexpr const char* rasterTypeNames[] = { "None", "Histogram: loudness", "Histogram: delta", "History: loudness",
                                            "History: delta", "Combined: loudness", "Combined: delta" };
// Indexed by LoudnessWindowType value, so this order has to follow that enum: five plain types,
// their five linked forms, then integrated and integrated linked. loudnessTypeV2 defaults to 5,
// "Momentary (Linked)", and its host maximum of 11 is the last index.
constexpr const char* loudnessTypeNames[] = { "Momentary", "Short term", "RMS", "True Peak", "Peak",
                                              "Momentary (Linked)", "Short term (Linked)", "RMS (Linked)",
                                              "True Peak (Linked)", "Peak (Linked)", "Integrated", "Integrated (Linked)" };
// The three relationships of syncMode; its default of 0 is "Match".
constexpr const char* syncModeNames[] = { "Match", "Ceiling", "Floor" };
// Four threshold modes with "Off" at 0; the syncThresholdMode default of 3 is "Both".
constexpr const char* syncThresholdModeNames[] = { "Off", "Main", "Reference", "Both" };
// Four mid-band shapes, matching choice count 4 of detectorEQMidBandShape, whose row has no
// default.
constexpr const char* detectorEQMidBandShapeNames[] = { "Bell", "Low shelf", "High shelf", "Band-pass" };
// Five detector EQ monitor modes with the off state at 0, which the two-argument pick also returns
// for any out-of-range number.
constexpr const char* detectorEQMonitorModeNames[] = { "Monitor Off", "Detector (Post Mix)", "Pre-EQ", "Post-EQ",
                                                       "Delta (Wet - Dry)" };
// Five source-panel layouts. All three layout rows default to 1, "Auto", and their host maximum of
// 4 reaches the last entry.
constexpr const char* layoutSourceModeNames[] = { "None", "Auto", "Source only", "Source over Target", "Source over Output" };
// Laid out like the source list, so the same index means the same kind of layout: 2 shows the
// panel alone, and 3 and 4 stack it over one of the other two panels.
constexpr const char* layoutTargetModeNames[] = { "None", "Auto", "Target only", "Target over Source", "Target over Output" };
// The output panel's list in the same order; an unknown mode reads as "None".
constexpr const char* layoutOutputModeNames[] = { "None", "Auto", "Output only", "Output over Source", "Output over Target" };
// Four ballistics types, natural then inertial, each dithered then direct; the default of 0 is
// "Natural: dithered".
constexpr const char* ballisticsTypeNames[] = { "Natural: dithered", "Natural: direct", "Inertial: dithered", "Inertial: direct" };
// Three limiter modes with the "Limiter: " prefix kept inside each text, so the getter and the
// choice list show the same full label.
constexpr const char* limiterModeNames[] = { "Limiter: Disabled", "Limiter: True Peak", "Limiter: Peak" };
// Three tolerance modes; the toleranceMode default of 1 is "LRA Scaling".
constexpr const char* toleranceModeNames[] = { "Dead Zone", "LRA Scaling", "Adaptive" };
// Two compensation bases; the compensationMode default of 1 is "Integrated".
constexpr const char* compensationModeNames[] = { "Average", "Integrated" };
// Puts "None" first, so the same number means another mode than in compensationModeNames: 1 is
// "Average" here but "Integrated" there. The default of 0 is "None".
constexpr const char* optimizerCompensationModeNames[] = { "None", "Average", "Integrated" };
// Six sidechain modes for sidechainModeV2, "Disabled" at 0 and the default; the legacy
// sidechainMode row has no list.
constexpr const char* sidechainModeNames[] = { "Disabled", "Engage", "Disengage", "Direct", "Engage Trg", "Disengage Trg" };
// Two response modes, "Auto" at 0 and the default.
constexpr const char* responseModeNames[] = { "Auto", "Manual" };
// Five timing modes for timingModeV3, whose default of 2 is "Present (400ms)". The window length
// in the labels does not rise with the index: 3 is 3000 ms and 4 is 300 ms.
constexpr const char* timingModeNames[] = { "Tight (25ms)", "Focus (100ms)", "Present (400ms)", "Deep (3000ms)",
                                            "Traditional (300ms)" };
// Four guard modes; the guardMode default of 1 is "Tail Guard".
constexpr const char* guardModeNames[] = { "Disabled", "Tail Guard", "Transient Guard", "Dual Guard" };
// Two range types, read only through getDistributionRangeTypeName, which tests for 0 instead of
// calling pick.
constexpr const char* distributionRangeTypeNames[] = { "Min/Max", "Loudness/Range" };
// Ten FFT sizes, each double the one before, starting at 128, so index i names 128 times 2 to the
// power i; the default of 6 gives 8192.
constexpr const char* fftWindowSizeNames[] = { "128", "256", "512", "1024", "2048", "4096", "8192", "16384", "32768", "65536" };
// Five window functions; the fftWindowType default of 1 is "Hann", and "Kaiser" sits at 4.
constexpr const char* fftWindowTypeNames[] = { "Rect", "Hann", "Hamming", "Blackman", "Kaiser" };
// Four scale types for fftScaleTypeV2, whose default of 1 is "FFT Scale: Log"; the legacy
// fftScaleType row has choice count -1 and gets no list.
constexpr const char* fftScaleTypeNames[] = { "FFT Scale: Linear", "FFT Scale: Log", "FFT Scale: Note", "FFT Scale: Mel" };
// Two channel modes; channelIndex, the row that goes with channel-select, gets no list.
constexpr const char* channelModeNames[] = { "Channel-linked", "Channel-select" };
// Two orientations; the rasterOrientation default of 0 is "Vertical", and its host maximum is 1.
constexpr const char* rasterOrientationNames[] = { "Vertical", "Horizontal" };
// Nine contour types; the loudnessContourType default of 3 is "ISO 226:2003 (Modern)". An
// out-of-range number reads "Unknown" rather than the first name.
constexpr const char* loudnessContourTypeNames[] = { "None (Flat)", "K-weighting (LUFS)", "ECMA-418 (Precise)",
                                                     "ISO 226:2003 (Modern)", "ISO 226:2023 (Refined)",
                                                     "Fletcher-Munson (Classic)", "ITU-R 468 (Broadcast)",
                                                     "A-Weighting (Environmental)", "C-Weighting (High-SPL)" };
// Five IIR contour types for IIRContourTypeV2, whose default of 0 is "K-weighting".
constexpr const char* iirContourTypeNames[] = { "K-weighting", "ECMA-418", "ITU-R 468", "A-Weighting", "C-Weighting" };
// Three SPL contours; the SPLContourType default of 1 is "ISO 226:2023".
constexpr const char* splContourTypeNames[] = { "ISO 226:2003", "ISO 226:2023", "Fletcher-Munson" };
// Two phase modes, minimum phase at 0 and the default.
constexpr const char* phaseModeNames[] = { "Minimum Phase", "Linear Phase" };
// Five calibration signals, three for speakers and then two for headphones; the default of 0 is
// the band-limited pink noise.
constexpr const char* calibrationSignalTypeNames[] = { "Speakers: Pink Noise (Band-Limited)", "Speakers: Sine Wave at 1 kHz",
                                                       "Speakers: Pink Noise (Full Bandwidth)", "Headphones: Dialog (Male)",
                                                       "Headphones: Dialog (Female)" };
// Four true gain modes for trueGainModeV2, whose default of 0 is "Compensated Gain Control".
constexpr const char* trueGainModeNames[] = { "Compensated Gain Control", "Compensated AGC", "Translation Check", "Gain Control" };
// Three write modes; the gainChangeWriteMode default of 0 is disabled, and its host maximum of 2
// is the last index.
constexpr const char* gainChangeWriteModeNames[] = { "Gain Write: Disabled", "Gain Write: Native", "Gain Write: Compatibility" };

// Short meter labels; they match the full names from 0 to 7 and differ only at 8 to 10, which show
// just the abbreviation.
constexpr const char* meterTypeNames[] = { "Integrated (LUFS)", "History Average", "History Peak", "History Min",
                                           "Global Average", "Global Peak", "Global Min", "Source", "PSR", "PLR", "Crest" };
// Full meter labels, which both meter-type choice lists use.
constexpr const char* meterTypeFullNames[] = { "Integrated (LUFS)", "History Average", "History Peak", "History Min",
                                               "Global Average", "Global Peak", "Global Min", "Source",
                                               "PSR (True Peak - Short-Term)", "PLR (True Peak - Integrated)",
                                               "Crest (Peak - RMS)" };
// The legacy meterType row offers only the first 8 full names, "Integrated (LUFS)" through
// "Source", matching its choice count of 8 and host maximum of 7.
constexpr int legacyMeterTypeCount = 8;

// Fixed lists that no text function serves.
constexpr const char* unitsSamplesMsBeats[] = { "Samples", "Time (ms)", "Beats" };
// Legacy history units without minutes, so value 2 means beats here but minutes in historyUnitsV2:
// the same stored number names another unit in the two lists.
constexpr const char* historyUnitsV1[] = { "Samples", "Time (secs)", "Beats" };
// Minutes are at 2 and beats at 3. Both history rows default to 1, "Time (secs)".
constexpr const char* historyUnitsV2[] = { "Samples", "Time (secs)", "Time (mins)", "Beats" };
// Four attack units; 3 ties the attack time to the look-ahead, as the attackLookaheadPercent row
// describes. The default of 1 is "Attack: ms".
constexpr const char* attackUnitNames[] = { "Attack: samples", "Attack: ms", "Attack: beats", "Attack: look-ahead" };
// The release counterpart, in the same order, also defaulting to 1, "Release: ms".
constexpr const char* releaseUnitNames[] = { "Release: samples", "Release: ms", "Release: beats", "Release: look-ahead" };
// Bare rate-mode names; getIntParamChoices puts a prefix in front of each, so the list shows
// longer texts than these.
constexpr const char* rateModeNames[] = { "OFF", "Peak", "Fixed" };
// Four distribution shapes; the distributionType default of 1 is "Normal distribution".
constexpr const char* distributionTypeNames[] = { "Uniform distribution", "Normal distribution", "Reference distribution",
                                                  "Source distribution" };
// Six delta-field animations with "None" at 0; the default of 1 is "Swirl", and the host maximum
// of 5 is the last index.
constexpr const char* deltaFieldTypeNames[] = { "None", "Swirl", "Pull", "Spiral", "Wave", "Polar" };
// Three output types, "Normal" at 0.
constexpr const char* outputTypeNames[] = { "Normal", "Bypass", "Delta" };
// Six dynamics types. The first text holds non-ASCII UTF-8 bytes, so it has to go through fromUTF8
// when the list is built.
constexpr const char* dynamicsTypeNames[] = { "Source \342\200\272 Target", "Compression: downward", "Compression: upward",
                                              "Expansion: downward", "Expansion: upward", "Soft Limiting" };
// Four low-level types, used only by lowLevelTypeV3; the V1 and V2 rows have choice count -1.
constexpr const char* lowLevelTypeNames[] = { "Low-Level Makeup", "Low-Level Hold", "Low-Level Bypass", "Low-Level Gate" };
// Two adaptive types; the default of 0 is "Silence", and the host maximum is 1.
constexpr const char* adaptiveTypeNames[] = { "Silence", "Threshold" };
// Six slopes starting at 6 dB/oct, shared by the detector EQ low-pass and high-pass rows, both
// with choice count 6.
constexpr const char* detectorEQSlopeNames[] = { "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" };
// Utility slopes start at 12 dB/oct and have five entries, so the same index names another slope
// than in detectorEQSlopeNames: 0 is 12 dB/oct here and 6 dB/oct there.
constexpr const char* eqUtilSlopeNames[] = { "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" };
// Five band filter types, shared by all eight band-type rows.
constexpr const char* eqBandTypeNames[] = { "Bell", "Low shelf", "High shelf", "Notch", "Tilt" };

// Appends every text in array order, each behind prefix, so list entry i stands for value i; the
// default empty prefix adds nothing. Both parts go through fromUTF8, so multi-byte UTF-8 text in a
// name stays whole.
template <std::size_t N>
void addAll (juce::StringArray& list, const char* const (&texts)[N], const char* prefix = "")
{
    // Ranging over the array reference keeps its size N, so exactly N entries are added.
    for (auto* text : texts)
        list.add (juce::String::fromUTF8 (prefix) + juce::String::fromUTF8 (text));
}

// Appends textOf (0) to textOf (count - 1), each read as UTF-8. It is used where a getter exists,
// so each list entry is exactly the getter's label for that number. A count of 0 or less adds
// nothing.
template <typename TextFunction>
void addNumbered (juce::StringArray& list, int count, TextFunction textOf)
{
    // textOf is called once per index in rising order, so the list position equals the value
    // passed to the getter.
    for (int i = 0; i < count; ++i)
        list.add (juce::String::fromUTF8 (textOf (i)));
}

// Array length as int, for addNumbered's count, so a name added to an array also lengthens its
// list.
template <std::size_t N>
constexpr int countOf (const char* const (&)[N]) noexcept
{
    return static_cast<int> (N);
}
} // namespace

//==============================================================================
const PluginParamCatalogue::FloatInfo& PluginParamCatalogue::getFloatInfo (int index)
{
    // index has to lie in 0 to getNumFloatParams() - 1: the check is a debug assertion only, and
    // unlike the field getters further down there is no fallback row.
    jassert (juce::isPositiveAndBelow (index, getNumFloatParams()));
    return floatInfos[index];
}

const PluginParamCatalogue::IntInfo& PluginParamCatalogue::getIntInfo (int index)
{
    // The same precondition for the int table, whose rows also carry the choice counts that the
    // lists below follow.
    jassert (juce::isPositiveAndBelow (index, getNumIntParams()));
    return intInfos[index];
}

const PluginParamCatalogue::BoolInfo& PluginParamCatalogue::getBoolInfo (int index)
{
    // The same precondition for the bool table.
    jassert (juce::isPositiveAndBelow (index, getNumBoolParams()));
    return boolInfos[index];
}

// Taken from the tables themselves; the static_asserts above make them equal to the
// PLUGIN_PARAM_*_COUNT values, which gives 207 float rows here.
int PluginParamCatalogue::getNumFloatParams() noexcept { return static_cast<int> (std::size (floatInfos)); }
// 74 int rows, indices 0 to 73.
int PluginParamCatalogue::getNumIntParams() noexcept { return static_cast<int> (std::size (intInfos)); }
// 87 bool rows, indices 0 to 86.
int PluginParamCatalogue::getNumBoolParams() noexcept { return static_cast<int> (std::size (boolInfos)); }

//==============================================================================
const char* PluginParamCatalogue::getFloatParamId (int index) noexcept { return rowOrFirst (floatInfos, index).id; }
// Out of range this gives row 0's name, "Blocksize (samples)", rather than an empty text.
const char* PluginParamCatalogue::getFloatParamName (int index) noexcept { return rowOrFirst (floatInfos, index).name; }

// Unlike the id and name getters, an index outside the table gives an empty text instead of row
// 0's "Blocksize".
const char* PluginParamCatalogue::getFloatParamShortName (int index) noexcept
{
    return static_cast<unsigned> (index) < std::size (floatInfos) ? floatInfos[index].shortName : "";
}

// Also empty for a bad index, so callers get no text rather than the blocksize description.
const char* PluginParamCatalogue::getFloatParamDescription (int index) noexcept
{
    return static_cast<unsigned> (index) < std::size (floatInfos) ? floatInfos[index].description : "";
}

// The int getters fall back to row 0, blockSizeUnits. Int rows have no short-name column, so there
// is no short-name getter for them.
const char* PluginParamCatalogue::getIntParamId (int index) noexcept { return rowOrFirst (intInfos, index).id; }
// Out of range this gives "Blocksize Units".
const char* PluginParamCatalogue::getIntParamName (int index) noexcept { return rowOrFirst (intInfos, index).name; }
const char* PluginParamCatalogue::getIntParamDescription (int index) noexcept { return rowOrFirst (intInfos, index).description; }

// The bool getters fall back to row 0, the sidechain row.
const char* PluginParamCatalogue::getBoolParamId (int index) noexcept { return rowOrFirst (boolInfos, index).id; }
const char* PluginParamCatalogue::getBoolParamName (int index) noexcept { return rowOrFirst (boolInfos, index).name; }
// Unlike getFloatParamShortName, a bad index gives "Sidechain" here, not an empty text. Rows 68 to
// 72 and 74 to 81 hold an empty short name of their own, so an empty result does not mean a bad
// index.
const char* PluginParamCatalogue::getBoolParamShortName (int index) noexcept { return rowOrFirst (boolInfos, index).shortName; }
const char* PluginParamCatalogue::getBoolParamDescription (int index) noexcept { return rowOrFirst (boolInfos, index).description; }

//==============================================================================
const char* PluginParamCatalogue::getLookaheadModeName (int mode) noexcept { return pick (lookaheadModeNames, mode); }
// getGateModeName (1) gives "ms", and any number outside 0 to 2 gives "sync".
const char* PluginParamCatalogue::getGateModeName (int mode) noexcept { return pick (gateModeNames, mode); }
// getRasterTypeName (3) gives "History: loudness", the rasterType default.
const char* PluginParamCatalogue::getRasterTypeName (int type) noexcept { return pick (rasterTypeNames, type); }
// The enum value serves as the array index, and any value below 0 or from 12 up reads "Auto"
// instead of a loudness type's name.
const char* PluginParamCatalogue::getLoudnessTypeName (LoudnessWindowType type) noexcept { return pick (loudnessTypeNames, type, "Auto"); }
// getSyncModeName (2) gives "Floor", and an unknown mode gives "Match".
const char* PluginParamCatalogue::getSyncModeName (int mode) noexcept { return pick (syncModeNames, mode); }
// The syncThresholdMode default of 3 reads "Both", and an unknown value reads "Off".
const char* PluginParamCatalogue::getSyncThresholdModeName (int mode) noexcept { return pick (syncThresholdModeNames, mode); }
// An unknown shape reads "Bell", the first entry.
const char* PluginParamCatalogue::getDetectorEQMidBandShapeName (int shape) noexcept { return pick (detectorEQMidBandShapeNames, shape); }
// An unknown mode reads "Monitor Off".
const char* PluginParamCatalogue::getDetectorEQMonitorModeName (int mode) noexcept { return pick (detectorEQMonitorModeNames, mode); }
// The three layout getters share one index scheme: 1 is "Auto" for each panel, and an unknown mode
// reads "None".
const char* PluginParamCatalogue::getLayoutSourceModeName (int mode) noexcept { return pick (layoutSourceModeNames, mode); }
const char* PluginParamCatalogue::getLayoutTargetModeName (int mode) noexcept { return pick (layoutTargetModeNames, mode); }
const char* PluginParamCatalogue::getLayoutOutputModeName (int mode) noexcept { return pick (layoutOutputModeNames, mode); }
// getBallisticsTypeName (3) gives "Inertial: direct".
const char* PluginParamCatalogue::getBallisticsTypeName (int type) noexcept { return pick (ballisticsTypeNames, type); }
// Mode 2 gives "Limiter: Peak", prefix included; an unknown mode gives "Limiter: Disabled".
const char* PluginParamCatalogue::getLimiterModeName (int mode) noexcept { return pick (limiterModeNames, mode); }
// Mode 1, the toleranceMode default, gives "LRA Scaling".
const char* PluginParamCatalogue::getToleranceModeName (int mode) noexcept { return pick (toleranceModeNames, mode); }
// Mode 1 is "Integrated" here, while the optimizer getter below gives "Average" for the same 1.
const char* PluginParamCatalogue::getCompensationModeName (int mode) noexcept { return pick (compensationModeNames, mode); }
const char* PluginParamCatalogue::getOptimizerCompensationModeName (int mode) noexcept { return pick (optimizerCompensationModeNames, mode); }
// Mode 0, and any unknown mode, gives "Disabled".
const char* PluginParamCatalogue::getSidechainModeName (int mode) noexcept { return pick (sidechainModeNames, mode); }
const char* PluginParamCatalogue::getResponseModeName (int mode) noexcept { return pick (responseModeNames, mode); }
// Mode 2, the timingModeV3 default, gives "Present (400ms)", and an unknown mode gives "Tight
// (25ms)".
const char* PluginParamCatalogue::getTimingModeName (int mode) noexcept { return pick (timingModeNames, mode); }
// Mode 3 gives "Dual Guard".
const char* PluginParamCatalogue::getGuardModeName (int mode) noexcept { return pick (guardModeNames, mode); }
// Tests for 0 instead of calling pick: 0 gives "Min/Max" and every other number, -1 included,
// gives "Loudness/Range", where pick would have given the first name for an out-of-range number.
const char* PluginParamCatalogue::getDistributionRangeTypeName (int type) noexcept { return type == 0 ? distributionRangeTypeNames[0] : distributionRangeTypeNames[1]; }
// Index 6, the fftWindowSize default, gives "8192", and an unknown index gives "128".
const char* PluginParamCatalogue::getFftWindowSizeName (int size) noexcept { return pick (fftWindowSizeNames, size); }
// Index 1, the default, gives "Hann", and index 4 gives "Kaiser".
const char* PluginParamCatalogue::getFftWindowTypeName (int type) noexcept { return pick (fftWindowTypeNames, type); }
// Index 1, the default, gives "FFT Scale: Log".
const char* PluginParamCatalogue::getFftScaleTypeName (int type) noexcept { return pick (fftScaleTypeNames, type); }
const char* PluginParamCatalogue::getChannelModeName (int mode) noexcept { return pick (channelModeNames, mode); }
const char* PluginParamCatalogue::getRasterOrientationName (int orientation) noexcept { return pick (rasterOrientationNames, orientation); }
// The only name getter besides getLoudnessTypeName with a fallback of its own: an unknown contour
// reads "Unknown" instead of "None (Flat)".
const char* PluginParamCatalogue::getLoudnessContourTypeName (int type) noexcept { return pick (loudnessContourTypeNames, type, "Unknown"); }
// An unknown type reads "K-weighting".
const char* PluginParamCatalogue::getIIRContourTypeName (int type) noexcept { return pick (iirContourTypeNames, type); }
const char* PluginParamCatalogue::getSPLContourTypeName (int type) noexcept { return pick (splContourTypeNames, type); }
const char* PluginParamCatalogue::getPhaseModeName (int mode) noexcept { return pick (phaseModeNames, mode); }
// Type 0 and unknown types give "Speakers: Pink Noise (Band-Limited)".
const char* PluginParamCatalogue::getCalibrationSignalTypeName (int type) noexcept { return pick (calibrationSignalTypeNames, type); }
// Mode 3 gives "Gain Control"; unknown modes give "Compensated Gain Control".
const char* PluginParamCatalogue::getTrueGainModeName (int mode) noexcept { return pick (trueGainModeNames, mode); }
// Mode 0 and unknown modes give "Gain Write: Disabled".
const char* PluginParamCatalogue::getGainChangeWriteModeName (int mode) noexcept { return pick (gainChangeWriteModeNames, mode); }

// Returns the unit with a leading space, ready to follow a number, so a reading of -14.2 shows as
// "-14.2 LUFS". Only the RMS and peak families get another unit.
const char* PluginParamCatalogue::getLoudnessUnitSuffix (LoudnessWindowType type) noexcept
{
    switch (type)
    {
        // Plain and linked RMS and sample-peak types read in dBFS.
        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_PEAK:
        case LOUDNESS_TYPE_RMS_LINKED:
        case LOUDNESS_TYPE_PEAK_LINKED:
            return " dBFS";
        // Both true-peak types, plain and linked, read in dBTP.
        case LOUDNESS_TYPE_TRUE_PEAK:
        case LOUDNESS_TYPE_TRUE_PEAK_LINKED:
            return " dBTP";
        // Momentary, short-term and integrated types, plain or linked, and any other value read in
        // LUFS.
        default:
            return " LUFS";
    }
}

// full picks the long names. Both arrays have 11 entries and differ only at 8 to 10, so 8 gives
// "PSR" short and "PSR (True Peak - Short-Term)" full; out of range, both give "Integrated
// (LUFS)".
const char* PluginParamCatalogue::getMeterTypeStr (int meterType, bool full) noexcept
{
    return full ? pick (meterTypeFullNames, meterType) : pick (meterTypeNames, meterType);
}

// The unit to show after a value of the given meter type, which for some meter types depends on
// the current loudness type.
const char* PluginParamCatalogue::getMeterTypeUnitsStr (int meterType, LoudnessWindowType type) noexcept
{
    // Types 1 to 7 (history and global average, peak and min, and source) follow the loudness
    // type's unit, so meter 2 with an RMS type gives " dBFS".
    if (meterType >= 1 && meterType <= 7)
        return getLoudnessUnitSuffix (type);

    // Types 8 to 10 (PSR, PLR and crest) are differences between two levels, as their full names
    // show, so they read in plain dB.
    if (meterType >= 8 && meterType <= 10)
        return " dB";

    // Meter 0, integrated loudness, and any number outside 0 to 10 read in LUFS whatever the
    // loudness type.
    return " LUFS";
}

//==============================================================================
PluginParamCatalogue::ChoiceList PluginParamCatalogue::getIntParamChoices (int index)
{
    // Built fresh on each call and returned by value; the fields this function does not set keep
    // ChoiceList's own initial values.
    ChoiceList list;
    // c holds the choice texts, and entry i is the text for parameter value i.
    auto& c = list.choices;

    switch (index)
    {
        // The three samples, time and beats unit rows share one three-entry list, and each of
        // their rows has choice count 3.
        case PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS:
        case PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS:
        case PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS:
            addAll (c, unitsSamplesMsBeats);
            // Shown when nothing is selected; this text is lower-case and is not one of the list
            // entries.
            list.textWhenNothingSelected = "samples";
            break;
        // Legacy history units have three entries and no minutes, so value 2 means beats here.
        case PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS:
            addAll (c, historyUnitsV1);
            list.textWhenNothingSelected = "time (secs)";
            break;
        // Current history units have four entries, with minutes at 2 and beats at 3.
        case PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2:
            addAll (c, historyUnitsV2);
            list.textWhenNothingSelected = "time (secs)";
            break;
        // Each attack and release entry carries its own "Attack: " or "Release: " word, so no
        // prefix is passed.
        case PLUGIN_PARAM_INT_ATTACK_UNITS:
            addAll (c, attackUnitNames);
            list.textWhenNothingSelected = "samples";
            break;
        case PLUGIN_PARAM_INT_RELEASE_UNITS:
            addAll (c, releaseUnitNames);
            list.textWhenNothingSelected = "samples";
            break;
        // The prefix turns "Peak" into "Linear rate: Peak", while the names array itself stays
        // bare.
        case PLUGIN_PARAM_INT_RATE_MODE:
            addAll (c, rateModeNames, "Linear rate: ");
            // With nothing selected the text is "Disabled", not the "Linear rate: OFF" of value 0.
            list.textWhenNothingSelected = "Disabled";
            break;
        // Built through getLookaheadModeName, so the entries are that getter's labels, from
        // "Look-ahead: OFF" to "Look-ahead: Trend", nine in all.
        case PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2:
            addNumbered (c, countOf (lookaheadModeNames), getLookaheadModeName);
            list.textWhenNothingSelected = "Disabled";
            break;
        // The length comes from LOUDNESS_TYPE_COUNT, not from the array, so a count above 12 would
        // add entries reading "Auto" through pick's fallback. No empty-selection text is set for
        // this list.
        case PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2:
            addNumbered (c, LOUDNESS_TYPE_COUNT, [] (int t) { return getLoudnessTypeName (static_cast<LoudnessWindowType> (t)); });
            break;
        // Entries come straight from the array, as there is no getter for distribution types.
        case PLUGIN_PARAM_INT_DISTRIBUTION_TYPE: addAll (c, distributionTypeNames); break;
        case PLUGIN_PARAM_INT_RASTER_TYPE: addNumbered (c, countOf (rasterTypeNames), getRasterTypeName); break;
        case PLUGIN_PARAM_INT_DELTA_FIELD_TYPE: addAll (c, deltaFieldTypeNames); break;
        // The legacy meter row lists only the first 8 full names, up to "Source".
        case PLUGIN_PARAM_INT_METER_TYPE:
            addNumbered (c, legacyMeterTypeCount, [] (int t) { return getMeterTypeStr (t, true); });
            break;
        // The current meter row lists all 11 full names, so PSR, PLR and crest appear spelled out.
        case PLUGIN_PARAM_INT_METER_TYPE_V2:
            addNumbered (c, countOf (meterTypeFullNames), [] (int t) { return getMeterTypeStr (t, true); });
            break;
        case PLUGIN_PARAM_INT_OUTPUT_TYPE: addAll (c, outputTypeNames); break;
        // The first dynamics text holds non-ASCII UTF-8, which addAll keeps whole through
        // fromUTF8.
        case PLUGIN_PARAM_INT_DYNAMICS_TYPE: addAll (c, dynamicsTypeNames); break;
        // Only the third-generation low-level row has a list; the two older rows go to default.
        case PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3: addAll (c, lowLevelTypeNames); break;
        // Each layout row uses its own getter, so choice 3 reads "Source over Target", "Target
        // over Source" or "Output over Source".
        case PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE: addNumbered (c, countOf (layoutSourceModeNames), getLayoutSourceModeName); break;
        case PLUGIN_PARAM_INT_LAYOUT_TARGET_MODE: addNumbered (c, countOf (layoutTargetModeNames), getLayoutTargetModeName); break;
        case PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE: addNumbered (c, countOf (layoutOutputModeNames), getLayoutOutputModeName); break;
        case PLUGIN_PARAM_INT_ADAPTIVE_TYPE: addAll (c, adaptiveTypeNames); break;
        case PLUGIN_PARAM_INT_BALLISTICS_TYPE: addNumbered (c, countOf (ballisticsTypeNames), getBallisticsTypeName); break;
        case PLUGIN_PARAM_INT_LIMITER_MODE: addNumbered (c, countOf (limiterModeNames), getLimiterModeName); break;
        // addNumbered calls getDistributionRangeTypeName with 0 and 1 only, so its test for 0
        // yields the two names in order.
        case PLUGIN_PARAM_INT_DISTRIBUTION_RANGE_TYPE: addNumbered (c, countOf (distributionRangeTypeNames), getDistributionRangeTypeName); break;
        // The attack and release gate rows share one list of three.
        case PLUGIN_PARAM_INT_GATE_ATTACK_MODE:
        case PLUGIN_PARAM_INT_GATE_RELEASE_MODE: addNumbered (c, countOf (gateModeNames), getGateModeName); break;
        case PLUGIN_PARAM_INT_FFT_WINDOW_SIZE: addNumbered (c, countOf (fftWindowSizeNames), getFftWindowSizeName); break;
        case PLUGIN_PARAM_INT_FFT_WINDOW_TYPE: addNumbered (c, countOf (fftWindowTypeNames), getFftWindowTypeName); break;
        case PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2: addNumbered (c, countOf (fftScaleTypeNames), getFftScaleTypeName); break;
        case PLUGIN_PARAM_INT_CHANNEL_MODE: addNumbered (c, countOf (channelModeNames), getChannelModeName); break;
        case PLUGIN_PARAM_INT_RASTER_ORIENTATION: addNumbered (c, countOf (rasterOrientationNames), getRasterOrientationName); break;
        // Nine entries; the "Unknown" fallback is never reached here, because i stays below the
        // array size.
        case PLUGIN_PARAM_INT_LOUDNESS_CONTOUR_TYPE: addNumbered (c, countOf (loudnessContourTypeNames), getLoudnessContourTypeName); break;
        case PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2: addNumbered (c, countOf (iirContourTypeNames), getIIRContourTypeName); break;
        case PLUGIN_PARAM_INT_SPL_CONTOUR_TYPE: addNumbered (c, countOf (splContourTypeNames), getSPLContourTypeName); break;
        case PLUGIN_PARAM_INT_PHASE_MODE: addNumbered (c, countOf (phaseModeNames), getPhaseModeName); break;
        // This is the only list that sets highlight; the other lists leave it at ChoiceList's
        // initial value.
        case PLUGIN_PARAM_INT_CALIBRATION_SIGNAL_TYPE_V2:
            addNumbered (c, countOf (calibrationSignalTypeNames), getCalibrationSignalTypeName);
            list.highlight = true;
            break;
        case PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2: addNumbered (c, countOf (trueGainModeNames), getTrueGainModeName); break;
        case PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE: addNumbered (c, countOf (gainChangeWriteModeNames), getGainChangeWriteModeName); break;
        case PLUGIN_PARAM_INT_TOLERANCE_MODE: addNumbered (c, countOf (toleranceModeNames), getToleranceModeName); break;
        case PLUGIN_PARAM_INT_SIDECHAIN_MODE_V2: addNumbered (c, countOf (sidechainModeNames), getSidechainModeName); break;
        // The low-pass and high-pass detector slopes share six entries starting at 6 dB/oct.
        case PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE:
        case PLUGIN_PARAM_INT_DETECTOR_EQ_HIGH_PASS_SLOPE: addAll (c, detectorEQSlopeNames); break;
        case PLUGIN_PARAM_INT_DETECTOR_EQ_MID_BAND_SHAPE: addNumbered (c, countOf (detectorEQMidBandShapeNames), getDetectorEQMidBandShapeName); break;
        case PLUGIN_PARAM_INT_DETECTOR_EQ_MONITOR_MODE: addNumbered (c, countOf (detectorEQMonitorModeNames), getDetectorEQMonitorModeName); break;
        // Utility slopes start at 12 dB/oct, so the same value means another slope than in the
        // detector lists.
        case PLUGIN_PARAM_INT_EQ_UTIL_LP_SLOPE:
        case PLUGIN_PARAM_INT_EQ_UTIL_HP_SLOPE: addAll (c, eqUtilSlopeNames); break;
        // All eight band rows share the five band types.
        case PLUGIN_PARAM_INT_EQ_BAND1_TYPE:
        case PLUGIN_PARAM_INT_EQ_BAND2_TYPE:
        case PLUGIN_PARAM_INT_EQ_BAND3_TYPE:
        case PLUGIN_PARAM_INT_EQ_BAND4_TYPE:
        case PLUGIN_PARAM_INT_EQ_BAND5_TYPE:
        case PLUGIN_PARAM_INT_EQ_BAND6_TYPE:
        case PLUGIN_PARAM_INT_EQ_BAND7_TYPE:
        case PLUGIN_PARAM_INT_EQ_BAND8_TYPE: addAll (c, eqBandTypeNames); break;
        case PLUGIN_PARAM_INT_RESPONSE_MODE: addNumbered (c, countOf (responseModeNames), getResponseModeName); break;
        // Only the third timing row gets a list; the two older rows go to default.
        case PLUGIN_PARAM_INT_TIMING_MODE_V3: addNumbered (c, countOf (timingModeNames), getTimingModeName); break;
        case PLUGIN_PARAM_INT_GUARD_MODE: addNumbered (c, countOf (guardModeNames), getGuardModeName); break;
        // Two compensation choices here; the optimizer list below has three, with "None" first.
        case PLUGIN_PARAM_INT_COMPENSATION_MODE: addNumbered (c, countOf (compensationModeNames), getCompensationModeName); break;
        case PLUGIN_PARAM_INT_OPTIMIZER_COMPENSATION_MODE: addNumbered (c, countOf (optimizerCompensationModeNames), getOptimizerCompensationModeName); break;
        case PLUGIN_PARAM_INT_SYNC_MODE: addNumbered (c, countOf (syncModeNames), getSyncModeName); break;
        case PLUGIN_PARAM_INT_SYNC_THRESHOLD_MODE: addNumbered (c, countOf (syncThresholdModeNames), getSyncThresholdModeName); break;
        // The rows named there carry -1 in the choice-count column of intInfos, and the caller
        // gets an empty choices array for them.
        default:
            // Legacy parameters, channelIndex and indices out of range have no list.
            break;
    }

    return list;
}
