/*
 * Tests how `LoudnessParams` maps its stored settings to values the engine uses. It picks LUFS or
 * dBFS parameters by loudness type and looks up parameter indices by measurement and algorithm. It
 * turns attack, release, look-ahead, budget and history settings into whole sample counts for each
 * unit choice, and gives window lengths per type. It remaps timing modes from older versions and
 * tracks a timed selection. `ClockedParams` replaces both clocks so the selection timing can be
 * driven by hand.
 */
#include <qiv_loudness/params/LoudnessParams.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace
{
// Negative infinity serves as a host tempo that cannot be used.
constexpr float inf = std::numeric_limits<float>::infinity();

/** A view whose steady clock and engine clock the test moves by hand. */
struct ClockedParams : LoudnessParams
{
    // The shift is added to the real steady clock. It is mutable because `steadyNow` is const.
    mutable std::chrono::steady_clock::duration shift {};
    // Engine time in ms is returned as set by the test.
    double engineMs = 0.0;
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now() + shift; }
    double engineTimeMs() const override { return engineMs; }
};
} // namespace

// `stored` is the loudness type held in the params and `asked` the type passed to `getSourceMin`.
// Asking for 13 uses the stored type. In these cases types 3, 4, 8 and 9 pick the dBFS value,
// while 2, 10, 12, 13 and the out-of-range 99 pick LUFS. `getThreshold` always follows the stored
// type.
TEST (LoudnessParams, LufsOrDbfsPickByType)
{
    LoudnessParams p;
    p.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, -40.0f);
    p.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS, -20.0f);
    p.setFloat (PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS, -30.0f);
    p.setFloat (PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS, -6.0f);

    struct Case
    {
        int stored, asked;
        float sourceMin, threshold;
    };
    const Case cases[] = {
        { 4, 13, -20.0f, -6.0f },  // current type peak: dBFS
        { 2, 13, -40.0f, -30.0f }, // current type RMS: LUFS
        { 13, 13, -40.0f, -30.0f },
        { 0, 3, -20.0f, -30.0f },  // explicit true peak picks dBFS; the threshold follows the stored type
        { 0, 8, -20.0f, -30.0f },
        { 9, 10, -40.0f, -6.0f },
        { 0, 12, -40.0f, -30.0f },
        { 0, 99, -40.0f, -30.0f },
    };
    for (const auto& c : cases)
    {
        p.setLoudnessType (c.stored);
        EXPECT_EQ (p.getSourceMin (c.asked), c.sourceMin) << c.stored << "/" << c.asked;
        EXPECT_EQ (p.getThreshold(), c.threshold) << c.stored;
    }

    p.setLoudnessType (4);
    // With the stored type 4, the "current type" 13 resolves to dBFS. Only the dBFS maximum is
    // written; the LUFS one keeps its 0.
    p.setTargetMax (-1.0f, 13);
    EXPECT_EQ (p.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS), -1.0f);
    EXPECT_EQ (p.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), 0.0f);
}

TEST (LoudnessParams, SetAccessorsByMeasurementAndAlgorithm)
{
    LoudnessParams p;
    // The NORMAL measurement has no snapshot flag, so setting it changes none of the snapshot
    // bools.
    p.setSnapshotEnable (MEASUREMENT_TYPE_NORMAL, true);
    EXPECT_FALSE (p.getSnapshotEnable (MEASUREMENT_TYPE_NORMAL));
    for (int b = PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC; b <= PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_OUT; ++b)
        EXPECT_FALSE (p.getBool ((PluginParamBool) b));

    p.setSnapshotFill (MEASUREMENT_TYPE_OUTPUT, true);
    EXPECT_TRUE (p.getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_OUT));
    p.setSnapshotShow (MEASUREMENT_TYPE_TARGET, true);
    EXPECT_TRUE (p.getSnapshotShow (MEASUREMENT_TYPE_TARGET));

    // Algorithm 9 maps to the momentary enable flag.
    EXPECT_EQ (LoudnessParams::channelLinkIndex (LOUDNESS_ALGORITHM_INTEGRATED), PLUGIN_PARAM_BOOL_CHANNEL_LINK_INTEGRATED);
    EXPECT_EQ (LoudnessParams::enableIndex ((LoudnessAlgorithmType) 9), PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY);
    EXPECT_EQ (LoudnessParams::limiterCeilingIndex (LOUDNESS_ALGORITHM_RMS), PLUGIN_PARAM_FLOAT_LIMITER_CEILING_RMS);
    p.setThresholdLink (LOUDNESS_ALGORITHM_TRUE_PEAK, true);
    EXPECT_TRUE (p.getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK_TRUE_PEAK));
    // The no-argument read does not report the true-peak link just set, with the loudness type
    // left at its default.
    EXPECT_FALSE (p.getThresholdLink());
    p.setShowAxis (true);
    EXPECT_TRUE (p.getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS));
}

TEST (LoudnessParams, DurationConversions)
{
    LoudnessParams p;
    p.setSampleRate (48000.0f);

    // Attack in beats with no host tempo: 128 BPM, 60000 / 128 / 4 * 48 = 5625 samples.
    p.setHostTempo (-inf);
    p.setAttackUnits (2);
    p.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BEATS_NUM, 1.0f);
    p.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN, 4.0f);
    EXPECT_EQ (p.getAttackSamples(), 5625);
    EXPECT_EQ (p.getAttackHoldSamples(), 0); // beats give no hold
    for (float bad : { 0.0f, -10.0f, NAN })  // unusable host tempi: 128 BPM, never a division by zero
    {
        p.setHostTempo (bad);
        EXPECT_EQ (p.getAttackSamples(), 5625);
    }
    // At a usable host tempo of 120 BPM a beat is 500 ms, so 1/4 beat at 48 kHz is 125 × 48 = 6000
    // samples.
    p.setHostTempo (120.0f);
    EXPECT_EQ (p.getAttackSamples(), 6000);

    p.setAttackUnits (0);
    p.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, 0.2f);
    // Sample counts are rounded up: 0.2 becomes 1. Negative values and NaN give 0, and values too
    // large for an int are clamped to its maximum.
    EXPECT_EQ (p.getAttackSamples(), 1);
    p.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, -5.0f);
    EXPECT_EQ (p.getAttackSamples(), 0);
    p.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, NAN);
    EXPECT_EQ (p.getAttackSamples(), 0);
    p.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, 1e12f);
    EXPECT_EQ (p.getAttackSamples(), std::numeric_limits<int>::max());

    // Unit 3 is a percent of the look-ahead, and the sign of the percent is ignored. 25 % of 100
    // ms is 25 ms, which is 1200 samples at 48 kHz.
    p.setReleaseUnits (3);
    p.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, 100.0f);
    p.setFloat (PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT, -25.0f);
    EXPECT_EQ (p.getReleaseSamples(), 1200);

    // Unit 2 is minutes: 0.5 min is 30 s, which is 1440000 samples.
    p.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 2);
    p.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_MINS, 0.5f);
    EXPECT_EQ (p.getHistoryLengthSamples(), 1440000);
    p.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 7); // above 3: seconds
    p.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, 2.0f);
    EXPECT_EQ (p.getHistoryLengthSamples(), 96000);

    // 50 % of the 100 ms look-ahead is 50 ms, which is 2400 samples.
    p.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 3); // percent of look-ahead taken from blockSize
    p.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 50.0f);
    EXPECT_EQ (p.getLookaheadBudgetSamples(), 2400);

    // The look-ahead of 100 ms is 4800 samples.
    EXPECT_EQ (p.getLookaheadSamples(), 4800);
    p.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, -10.0f); // a negative look-ahead is none
    EXPECT_EQ (p.getLookaheadSamples(), 0);
}

TEST (LoudnessParams, EveryDurationGroupReadsItsOwnParametersForEveryUnit)
{
    // Each group and unit choice with values of its own, against the closed form in double
    // precision (all raw values lie well away from whole numbers). The store tempo is 120 BPM,
    // the host tempo 100 BPM, the look-ahead 190 ms, the rate 44.1 kHz.
    constexpr double rate = 44100.0;
    struct Case
    {
        const char* what;
        // Each case picks the getter it checks through a member pointer.
        int (LoudnessParams::*get)() const;
        PluginParamInt units;
        int unit;
        std::vector<std::pair<PluginParamFloat, float>> values;
        double raw; ///< expected samples before the ceiling
    };
    // Converts milliseconds to fractional samples at 44.1 kHz.
    const auto ms = [] (double milliseconds) { return milliseconds * rate / 1000.0; };
    const Case cases[] = {
        { "look-ahead budget, samples", &LoudnessParams::getLookaheadBudgetSamples, PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, { { PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, 300.4f } }, 300.4 },
        { "look-ahead budget, ms", &LoudnessParams::getLookaheadBudgetSamples, PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, { { PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, 12.3f } }, ms (12.3) },
        { "look-ahead budget, beats", &LoudnessParams::getLookaheadBudgetSamples, PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 2, { { PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_NUM, 3.0f }, { PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN, 8.0f } }, ms (500.0 / 8.0 * 3.0) },
        { "look-ahead budget, percent from blockSize", &LoudnessParams::getLookaheadBudgetSamples, PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 3, { { PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 40.0f } }, ms (0.40 * 190.0) },
        { "look-ahead budget, unknown unit", &LoudnessParams::getLookaheadBudgetSamples, PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 7, { { PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, 300.4f } }, 300.4 },
        { "attack budget, samples", &LoudnessParams::getAttackBudgetSamples, PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0, { { PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, 77.7f } }, 77.7 },
        { "attack budget, ms", &LoudnessParams::getAttackBudgetSamples, PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 1, { { PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_MS, 4.6f } }, ms (4.6) },
        { "attack budget, beats", &LoudnessParams::getAttackBudgetSamples, PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 2, { { PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_NUM, 5.0f }, { PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_DEN, 16.0f } }, ms (500.0 / 16.0 * 5.0) },
        { "attack budget, percent from blockSize", &LoudnessParams::getAttackBudgetSamples, PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 3, { { PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 40.0f } }, ms (0.40 * 190.0) },
        { "history, samples", &LoudnessParams::getHistoryLengthSamples, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 0, { { PLUGIN_PARAM_FLOAT_HISTORY_LENGTH, 1000.5f } }, 1000.5 },
        { "history, seconds", &LoudnessParams::getHistoryLengthSamples, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1, { { PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, 2.3f } }, 2.3 * rate },
        { "history, minutes", &LoudnessParams::getHistoryLengthSamples, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 2, { { PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_MINS, 0.21f } }, 0.21 * 60.0 * rate },
        { "history, beats", &LoudnessParams::getHistoryLengthSamples, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 3, { { PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_NUM, 7.0f }, { PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_DEN, 16.0f } }, ms (500.0 / 16.0 * 7.0) },
        { "history, unknown unit", &LoudnessParams::getHistoryLengthSamples, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, -1, { { PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, 2.3f } }, 2.3 * rate },
        { "attack, samples", &LoudnessParams::getAttackSamples, PLUGIN_PARAM_INT_ATTACK_UNITS, 0, { { PLUGIN_PARAM_FLOAT_ATTACK, 10.2f } }, 10.2 },
        { "attack, ms", &LoudnessParams::getAttackSamples, PLUGIN_PARAM_INT_ATTACK_UNITS, 1, { { PLUGIN_PARAM_FLOAT_ATTACK_MS, 3.3f } }, ms (3.3) },
        { "attack, beats at the host tempo", &LoudnessParams::getAttackSamples, PLUGIN_PARAM_INT_ATTACK_UNITS, 2, { { PLUGIN_PARAM_FLOAT_ATTACK_BEATS_NUM, 3.0f }, { PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN, 8.0f } }, ms (600.0 / 8.0 * 3.0) },
        { "attack, percent", &LoudnessParams::getAttackSamples, PLUGIN_PARAM_INT_ATTACK_UNITS, 3, { { PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT, 15.0f } }, ms (0.15 * 190.0) },
        { "release, samples", &LoudnessParams::getReleaseSamples, PLUGIN_PARAM_INT_RELEASE_UNITS, 0, { { PLUGIN_PARAM_FLOAT_RELEASE, 20.7f } }, 20.7 },
        { "release, ms", &LoudnessParams::getReleaseSamples, PLUGIN_PARAM_INT_RELEASE_UNITS, 1, { { PLUGIN_PARAM_FLOAT_RELEASE_MS, 7.7f } }, ms (7.7) },
        { "release, beats at the host tempo", &LoudnessParams::getReleaseSamples, PLUGIN_PARAM_INT_RELEASE_UNITS, 2, { { PLUGIN_PARAM_FLOAT_RELEASE_BEATS_NUM, 5.0f }, { PLUGIN_PARAM_FLOAT_RELEASE_BEATS_DEN, 16.0f } }, ms (600.0 / 16.0 * 5.0) },
        { "release, percent", &LoudnessParams::getReleaseSamples, PLUGIN_PARAM_INT_RELEASE_UNITS, 3, { { PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT, -35.0f } }, ms (0.35 * 190.0) },
        { "attack hold, samples", &LoudnessParams::getAttackHoldSamples, PLUGIN_PARAM_INT_ATTACK_UNITS, 0, { { PLUGIN_PARAM_FLOAT_ATTACK_HOLD, 5.5f } }, 5.5 },
        { "attack hold, ms", &LoudnessParams::getAttackHoldSamples, PLUGIN_PARAM_INT_ATTACK_UNITS, 1, { { PLUGIN_PARAM_FLOAT_ATTACK_HOLD_MS, 1.1f } }, ms (1.1) },
        { "attack hold, beats", &LoudnessParams::getAttackHoldSamples, PLUGIN_PARAM_INT_ATTACK_UNITS, 2, { { PLUGIN_PARAM_FLOAT_ATTACK_BEATS_NUM, 3.0f }, { PLUGIN_PARAM_FLOAT_ATTACK_BEATS_DEN, 8.0f } }, 0.0 },
        { "attack hold, percent", &LoudnessParams::getAttackHoldSamples, PLUGIN_PARAM_INT_ATTACK_UNITS, 3, { { PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT, 45.0f } }, ms (0.45 * 190.0) },
    };

    // A fresh object per case keeps values set for one case from reaching another.
    for (const auto& c : cases)
    {
        LoudnessParams p;
        p.setSampleRate ((float) rate);
        // Budgets and history count beats at the stored tempo of 120 BPM, which is 500 ms per
        // beat. Attack and release use the host tempo of 100 BPM, which is 600 ms per beat.
        p.setTempo (120.0f);
        p.setHostTempo (100.0f);
        p.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, 190.0f);
        p.setInt (c.units, c.unit);
        for (const auto& [index, value] : c.values)
            p.setFloat (index, value);
        // Every getter must equal the ceiling of the exact value. For example, 12.3 ms × 44.1 =
        // 542.43 gives 543.
        EXPECT_EQ ((p.*c.get)(), (int) std::ceil (c.raw)) << c.what;
    }
}

// In these cases types 0 and 5 give 400 ms, types 1, 10 and 11 give 3000 ms, and type 7 gives 300
// ms. Types 3, 9 and 12 give 10 ms, which matches the 480-sample block at 48 kHz.
TEST (LoudnessParams, WindowLengths)
{
    LoudnessParams p;
    p.setSampleRate (48000.0f);
    p.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 480.0f);
    const std::pair<int, float> cases[] = { { 0, 400.0f }, { 5, 400.0f }, { 1, 3000.0f }, { 11, 3000.0f }, { 10, 3000.0f }, { 7, 300.0f }, { 3, 10.0f }, { 9, 10.0f }, { 12, 10.0f } };
    for (auto [type, ms] : cases)
        EXPECT_FLOAT_EQ (p.getWindowLengthMs (type), ms) << type;
    // Type 13 resolves to the stored type 2, whose window is 300 ms.
    p.setLoudnessType (2);
    EXPECT_FLOAT_EQ (p.getWindowLengthMs (13), 300.0f);
}

TEST (LoudnessParams, TimingModeMaps)
{
    // Version-1 modes 0..8 cycle through 1..4. Version-2 modes 0..3 map to 1..4 and every higher
    // mode to 1.
    const int v1[] = { 1, 2, 3, 4, 1, 2, 3, 4, 1 }; // inputs 0..8
    const int v2[] = { 1, 2, 3, 4, 1, 1, 1, 1, 1 };
    for (int i = 0; i <= 8; ++i)
    {
        EXPECT_EQ (LoudnessParams::timingModeFromV1 (i), v1[i]) << i;
        EXPECT_EQ (LoudnessParams::timingModeFromV2 (i), v2[i]) << i;
    }
    EXPECT_TRUE (LoudnessParams::isDeltaRasterType (6));
    EXPECT_FALSE (LoudnessParams::isDeltaRasterType (3));
}

TEST (LoudnessParams, TimedSelection)
{
    ClockedParams p;
    p.engineMs = 10000.0;
    // Selections within 3 s of construction on the steady clock are ignored. Shifting that clock
    // by 3 s lets the next call record one.
    p.trackTimedSelection (1, 5); // within 3 s of construction: ignored
    EXPECT_EQ (p.selectedParamIndex.load(), -1);

    p.shift = std::chrono::seconds (3);
    p.trackTimedSelection (1, 5);
    EXPECT_EQ (p.selectedParamKind.load(), 1);
    EXPECT_EQ (p.selectedParamIndex.load(), 5);
    EXPECT_EQ (p.selectionStartMs.load(), 10000);
    // The expiry is 3000 ms after the engine time of the call: 10000 + 3000.
    EXPECT_EQ (p.selectionExpiryMs.load(), 13000);

    p.engineMs = 11000.0;
    p.trackTimedSelection (1, 9); // same kind keeps the start
    EXPECT_EQ (p.selectionStartMs.load(), 10000);
    // The same kind keeps its start, while the expiry moves to 11000 + 3000.
    EXPECT_EQ (p.selectionExpiryMs.load(), 14000);

    p.engineMs = 12000.0;
    p.trackTimedSelection (2, 9); // another kind restarts
    EXPECT_EQ (p.selectionStartMs.load(), 12000);

    // Index -1 clears the selection: the kind returns to 0 and the expiry becomes the current
    // engine time, 12000.
    p.trackTimedSelection (1, -1);
    EXPECT_EQ (p.selectedParamKind.load(), 0);
    EXPECT_EQ (p.selectedParamIndex.load(), -1);
    EXPECT_EQ (p.selectionExpiryMs.load(), 12000);
}
