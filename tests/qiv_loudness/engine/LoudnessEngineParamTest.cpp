/*
 * Checks how the engine's parameter store reacts to writes. A write to a legacy float, int or bool
 * parameter should pass a converted value on to its successor unless the notify tag is 1.
 * Listeners should hear an equal forwarded value only once. The distribution min/max and
 * centre/range parameters should keep the per-channel distributionRange and distributionCentre
 * records in step. Reconfiguring writes should report their latency only after runDeferredWork.
 * Theme parameters should reach a look-and-feel manager that comes either from an installed
 * factory or from a shared registration.
 */
#include "LoudnessEngineTestHelpers.h"

#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>
#include <map>

using namespace qiv::test;

namespace
{
/** Counts the store's notifications per parameter. */
struct ParamCounter : PluginParamsListener
{
    // Notification counts keyed by parameter index; std::map::operator[] inserts 0, so reading an
    // index that was never notified yields 0 rather than failing.
    std::map<int, int> floats, ints, bools;
    void paramFloatChanged (PluginParamFloat i, float, float, int) override { ++floats[i]; }
    void paramIntChanged (PluginParamInt i, int, int, int) override { ++ints[i]; }
    void paramBoolChanged (PluginParamBool i, bool, bool, int) override { ++bools[i]; }
};
} // namespace

// Legacy parameters forward their value (converted) to their successor.
TEST (LoudnessEngineParams, LegacyFloatsForwardToTheirSuccessors)
{
    // One row: the legacy parameter, the value written to it, its successor and what the successor
    // must then hold; ratio rows scale by 100, so 0.25 becomes 25 percent.
    struct Case
    {
        PluginParamFloat legacy;
        float value;
        PluginParamFloat successor;
        float expected;
    };
    // The TRUE_GAIN_V2 row shows that an intermediate version also forwards straight to the newest
    // successor, not only the first version.
    const Case cases[] = {
        { PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_RATIO, 0.25f, PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT, 25.0f },
        { PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_RATIO, 0.5f, PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT, 50.0f },
        { PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS, 7.0f, PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, 7.0f },
        { PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_RATIO, 0.75f, PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT, 75.0f },
        { PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_RATIO, 0.1f, PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_PERCENT, 0.1f * 100.0f },
        { PLUGIN_PARAM_FLOAT_INPUT_GAIN, -3.0f, PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, -3.0f },
        { PLUGIN_PARAM_FLOAT_OUTPUT_GAIN, 2.5f, PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, 2.5f },
        { PLUGIN_PARAM_FLOAT_TRUE_GAIN, 1.5f, PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, 1.5f },
        { PLUGIN_PARAM_FLOAT_TRUE_GAIN_V2, -1.5f, PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, -1.5f },
        { PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS, -16.0f, PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS_V2, -16.0f },
    };

    auto engine = makeEngine();
    for (const auto& k : cases)
    {
        // Both sentinel writes use tag 1, so neither forwards; setting the legacy to 999 makes the
        // untagged write of k.value a real change, and the 12345 sentinel proves the successor was
        // overwritten by forwarding.
        engine->setFloat (k.successor, 12345.0f, 1);
        engine->setFloat (k.legacy, 999.0f, 1);
        engine->setFloat (k.legacy, k.value);
        // Streaming k.legacy labels a failure with the enum index of the row that broke.
        EXPECT_EQ (engine->getFloat (k.successor), k.expected) << k.legacy;

        // Tag 1: the engine does not act.
        engine->setFloat (k.successor, 12345.0f, 1);
        // k.value + 1 differs from the stored value, so only the tag, not an unchanged value, can
        // be what keeps the successor at 12345.
        engine->setFloat (k.legacy, k.value + 1.0f, 1);
        EXPECT_EQ (engine->getFloat (k.successor), 12345.0f) << k.legacy;
    }
}

TEST (LoudnessEngineParams, LegacyIntsAndBoolsForwardToTheirSuccessors)
{
    struct Case
    {
        PluginParamInt legacy;
        int value;
        PluginParamInt successor;
        int expected;
    };
    // Some rows convert the value rather than copy it: history length 2 becomes 3 and 5 becomes 0,
    // low-level type V1 1 becomes 2 and -1 becomes 0, and contour 2 becomes 3 while INT_MAX passes
    // through. The timing rows take their expected values from the LoudnessParams conversion
    // helpers themselves.
    const Case cases[] = {
        { PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS, 2, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 3 },
        { PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS, 1, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1 },
        { PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS, 0, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 0 },
        { PLUGIN_PARAM_INT_LOOKAHEAD_MODE, 2, PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 2 },
        { PLUGIN_PARAM_INT_LOUDNESS_TYPE, 6, PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 6 },
        { PLUGIN_PARAM_INT_METER_TYPE, 9, PLUGIN_PARAM_INT_METER_TYPE_V2, 9 },
        { PLUGIN_PARAM_INT_LOW_LEVEL_TYPE, 1, PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 2 },
        { PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V2, 2, PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 3 },
        { PLUGIN_PARAM_INT_LOW_LEVEL_TYPE, 0, PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 0 },
        { PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE, 0, PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, 0 },
        { PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE, 2, PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, 3 },
        { PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE, std::numeric_limits<int>::max(), PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, std::numeric_limits<int>::max() },
        { PLUGIN_PARAM_INT_LOW_LEVEL_TYPE, -1, PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 0 },
        { PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS, 5, PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 0 },
        { PLUGIN_PARAM_INT_CALIBRATION_SIGNAL_TYPE, 1, PLUGIN_PARAM_INT_CALIBRATION_SIGNAL_TYPE_V2, 1 },
        { PLUGIN_PARAM_INT_TRUE_GAIN_MODE, 1, PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2, 1 },
        { PLUGIN_PARAM_INT_SIDECHAIN_MODE, 1, PLUGIN_PARAM_INT_SIDECHAIN_MODE_V2, 1 },
        { PLUGIN_PARAM_INT_TIMING_MODE, 6, PLUGIN_PARAM_INT_TIMING_MODE_V3, LoudnessParams::timingModeFromV1 (6) },
        { PLUGIN_PARAM_INT_TIMING_MODE_V2, 2, PLUGIN_PARAM_INT_TIMING_MODE_V3, LoudnessParams::timingModeFromV2 (2) },
        { PLUGIN_PARAM_INT_FFT_SCALE_TYPE, 1, PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2, 1 },
    };

    auto engine = makeEngine();
    // The int rows run on an engine prepared for 512-sample blocks, two channels in and out, 48
    // kHz.
    engine->prepareToPlay (512, 2, 2, 48000.0);
    for (const auto& k : cases)
    {
        // Same sentinel pattern as the float test; the legacy is reset to 55 every row, so rows
        // that reuse one legacy parameter still write a changed value.
        engine->setInt (k.successor, 77, 1);
        engine->setInt (k.legacy, 55, 1);
        engine->setInt (k.legacy, k.value);
        EXPECT_EQ (engine->getInt (k.successor), k.expected) << k.legacy << " = " << k.value;
    }

    // timingMode also sets timingLowLatency for the low-latency modes 4 to 7.
    engine->setInt (PLUGIN_PARAM_INT_TIMING_MODE, 6);
    // Mode 6 turns TIMING_LOW_LATENCY on and the untagged write of mode 3 turns it off again.
    EXPECT_TRUE (engine->getBool (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY));
    engine->setInt (PLUGIN_PARAM_INT_TIMING_MODE, 3);
    EXPECT_FALSE (engine->getBool (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY));

    // The silent false first makes the following true a change; a legacy APPLY_GAIN of true maps
    // to true-gain mode 0 and false maps to mode 2.
    engine->setBool (PLUGIN_PARAM_BOOL_APPLY_GAIN, false, 1);
    engine->setBool (PLUGIN_PARAM_BOOL_APPLY_GAIN, true);
    EXPECT_EQ (engine->getInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 0);
    engine->setBool (PLUGIN_PARAM_BOOL_APPLY_GAIN, false);
    EXPECT_EQ (engine->getInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2), 2);
}

TEST (LoudnessEngineParams, ForwardingAnEqualValueNotifiesOnlyOnce)
{
    auto engine = makeEngine();
    ParamCounter counter;
    engine->addListener (&counter);

    // A single untagged legacy write notifies the legacy parameter and its successor once each.
    engine->setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN, -6.0f);
    EXPECT_EQ (counter.floats[PLUGIN_PARAM_FLOAT_INPUT_GAIN], 1);
    EXPECT_EQ (counter.floats[PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2], 1);

    engine->setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN, -7.0f, 1); // no forwarding with tag 1
    // The legacy moves -6 to -7 silently and back to -6, which is a change for it, but the
    // forwarded -6 equals what INPUT_GAIN_V2 already holds, so its count stays 1.
    engine->setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN, -6.0f);    // successor already -6: no second notification
    EXPECT_EQ (counter.floats[PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2], 1);
    engine->removeListener (&counter);
}

TEST (LoudnessEngineParams, DistributionRangeAndCentreStayConsistent)
{
    auto engine = makeEngine();
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM);
    engine->prepareToPlay (512, 2, 2, 48000.0);

    // Max and min are staged silently; only the untagged min of -30 recomputes. Range becomes
    // (-30, -10), and the centre pair is (midpoint, width) = ((-30 + -10) / 2, -10 - -30) = (-20,
    // 20), for both channels.
    engine->setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX, -10.0f, 1);
    engine->setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN, -31.0f, 1);
    engine->setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN, -30.0f);
    for (int c = 0; c < 2; ++c)
    {
        const auto& range = engine->distributionRange.records[(std::size_t) c][LOUDNESS_TYPE_SHORT_TERM];
        const auto& centre = engine->distributionCentre.records[(std::size_t) c][LOUDNESS_TYPE_SHORT_TERM];
        EXPECT_EQ (range, std::make_pair (-30.0f, -10.0f));
        EXPECT_EQ (centre, std::make_pair (-20.0f, 20.0f));
        // Other types are untouched.
        EXPECT_EQ (engine->distributionRange.records[(std::size_t) c][LOUDNESS_TYPE_MOMENTARY], std::make_pair (0.0f, 0.0f));
    }

    // Centre/range input: range 8 around loudness -14 gives a range record of (-14 - 4, -14 + 4) =
    // (-18, -10) and a centre record of (-14, 8).
    engine->setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_RANGE, 8.0f, 1);
    engine->setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_LOUDNESS, -14.0f);
    EXPECT_EQ (engine->distributionRange.records[1][LOUDNESS_TYPE_SHORT_TERM], std::make_pair (-18.0f, -10.0f));
    EXPECT_EQ (engine->distributionCentre.records[1][LOUDNESS_TYPE_SHORT_TERM], std::make_pair (-14.0f, 8.0f));
}

TEST (LoudnessEngineParams, ChangesThatReconfigureReportTheNewLatency)
{
    auto engine = makeEngine (512);
    engine->setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, true);
    engine->prepareToPlay (512, 2, 2, 48000.0);
    RecordingListener listener;
    engine->addListener (&listener);

    // The block-size change is deferred: no latency notification arrives until runDeferredWork
    // rebuilds at 1024.
    engine->setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 1024.0f);
    EXPECT_EQ (listener.latency, 0) << "the rebuild waits for the engine's worker";
    engine->runDeferredWork();
    EXPECT_EQ (listener.latency, 1);
    EXPECT_EQ (listener.lastLatency, 0); // no look-ahead: the processing blocks delay nothing
    EXPECT_EQ (engine->getPreparedBlockSize(), 1024);

    // With the same rule as the preparation test, budget 100 plus block 1024 is 1124, which rounds
    // up to the next multiple of 1024, 2048.
    engine->setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, 100.0f);
    engine->runDeferredWork();
    EXPECT_EQ (listener.lastLatency, 2048);

    // Turning delay compensation off reports latency 0, and that is the third latency notification
    // in this test.
    engine->setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, false);
    engine->runDeferredWork();
    EXPECT_EQ (listener.lastLatency, 0);
    EXPECT_EQ (listener.latency, 3);

    const int before = listener.rebuild;
    // Toggling PREFER_DARK sends a rebuild notification at once, without waiting for deferred
    // work.
    engine->setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, ! engine->getBool (PLUGIN_PARAM_BOOL_PREFER_DARK));
    EXPECT_EQ (listener.rebuild, before + 1);
    engine->removeListener (&listener);
}

TEST (LoudnessEngineParams, MeterTypeChangeClearsPeakHolds)
{
    auto engine = makeEngine (480);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);
    engine->prepareToPlay (480, 2, 2, 48000.0);
    // One second of noise in 480-frame blocks leaves a finite momentary peak hold at index 7.
    const auto signal = makeNoise (2, 48000, 2, 0.3f);
    feed (*engine, signal, [] (int) { return 480; });
    EXPECT_TRUE (std::isfinite (engine->getPeakHolds (LOUDNESS_TYPE_MOMENTARY)[7]));

    // Writes whichever of 5 and 6 differs from the current meter type, so the write is always a
    // change; after the deferred work every momentary hold is back to -inf.
    engine->setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, engine->getInt (PLUGIN_PARAM_INT_METER_TYPE_V2) == 5 ? 6 : 5);
    engine->runDeferredWork();
    for (float v : engine->getPeakHolds (LOUDNESS_TYPE_MOMENTARY))
        EXPECT_EQ (v, -std::numeric_limits<float>::infinity());
}

namespace
{
/** A look-and-feel manager as the engine sees it: records the colour calls. */
struct RecordingLookAndFeel : PluginLookAndFeelHandle
{
    // Each colour call as text, so that a whole sequence of calls can be compared in one
    // assertion.
    std::vector<std::string> calls;

    void setColoursFromParameters (const PluginParams& params, bool preferDark) override
    {
        // Records "parameters", SOURCE_R truncated to int, then dark or light; e.g. R 10 with
        // preferDark false gives "parameters 10 light".
        calls.push_back ("parameters " + std::to_string ((int) params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R)) + (preferDark ? " dark" : " light"));
    }
    void updateColours (bool preferDark) override { calls.push_back (preferDark ? "dark" : "light"); }
    // No real manager sits behind the handle; the tests only look at the recorded calls.
    PluginLookAndFeelManager* getManager() noexcept override { return nullptr; }
};

// Points at the most recent manager the factory built; the scope's destructor clears it, and it
// stays null while a shared manager is used.
RecordingLookAndFeel* lastCreated = nullptr;

/** Installs a factory of recording managers for the scope (none again afterwards). */
struct RecordingFactoryScope
{
    // For the scope's lifetime every engine gets a RecordingLookAndFeel; the destructor installs
    // nullptr again, so later tests build engines without a manager.
    RecordingFactoryScope()
    {
        PluginLookAndFeelFactory::install ([]() -> std::unique_ptr<PluginLookAndFeelHandle> {
            auto made = std::make_unique<RecordingLookAndFeel>();
            lastCreated = made.get();
            return made;
        });
    }
    ~RecordingFactoryScope()
    {
        PluginLookAndFeelFactory::install (nullptr);
        lastCreated = nullptr;
    }
};
} // namespace

TEST (LoudnessEngineParams, ThemeParametersReachTheLookAndFeelManager)
{
    {
        // Headless: no factory, no manager; theme changes are simply not forwarded.
        auto engine = makeEngine();
        // With no factory the engine has no manager; the theme writes below must simply do
        // nothing.
        EXPECT_EQ (engine->getLookAndFeelManager(), nullptr);
        engine->setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, 10.0f);
        engine->setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, ! engine->getPreferDark());
    }

    RecordingFactoryScope scope;
    auto engine = makeEngine();
    // Building the engine called the installed factory, so lastCreated is that engine's manager.
    ASSERT_NE (lastCreated, nullptr);
    auto& recorded = lastCreated->calls;
    // The baseline is light with R 1; the record is cleared so that only the writes below count.
    engine->setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, false);
    engine->setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, 1.0f);
    recorded.clear();

    engine->setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, 10.0f);
    engine->setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_B, 99.0f);
    engine->setFloat (PLUGIN_PARAM_FLOAT_SOURCE_G, 20.0f, 1); // another notify tag: not forwarded
    engine->setFloat (PLUGIN_PARAM_FLOAT_BPM, 100.0f);        // no theme parameter
    engine->setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, true);
    engine->setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, false, 1);
    engine->setFloat (PLUGIN_PARAM_FLOAT_SOURCE_B, 30.0f);
    // R and OUTPUT_B each re-apply the parameters (R is still 10), tagged SOURCE_G and non-theme
    // BPM add nothing, and true PREFER_DARK calls updateColours with "dark". The tagged false
    // still stores false, so the SOURCE_B write reports "light".
    const std::vector<std::string> expected { "parameters 10 light", "parameters 10 light", "dark", "parameters 10 light" };
    EXPECT_EQ (recorded, expected);
}

TEST (LoudnessEngineParams, EnginesUseTheSharedLookAndFeelManagerWhileOneIsRegistered)
{
    RecordingFactoryScope scope;
    RecordingLookAndFeel shared;
    PluginLookAndFeelFactory::registerShared (&shared);
    {
        auto engine = makeEngine();
        // While a shared manager is registered, the engine uses it and never calls the factory.
        EXPECT_EQ (lastCreated, nullptr); // nothing built of its own
        engine->setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, ! engine->getPreferDark());
        EXPECT_FALSE (shared.calls.empty());
    }
    RecordingLookAndFeel other;
    // Unregistering a pointer that isn't the registered one leaves the shared manager in place.
    PluginLookAndFeelFactory::unregisterShared (&other); // not the registered one: stays
    EXPECT_EQ (PluginLookAndFeelFactory::getShared(), &shared);
    PluginLookAndFeelFactory::unregisterShared (&shared);
    EXPECT_EQ (PluginLookAndFeelFactory::getShared(), nullptr);

    auto engine = makeEngine();
    // With no shared manager registered, a new engine builds its own manager through the factory
    // again.
    EXPECT_NE (lastCreated, nullptr);
}

TEST (LoudnessEngineParams, LearnedRangesBecomeTheDistributionRange)
{
    auto engine = makeEngine();
    engine->prepareToPlay (512, 2, 2, 48000.0);
    const auto type = LOUDNESS_TYPE_SHORT_TERM;
    // Learned per-channel ranges are (-30, -12) and (-28, -10); the expected result (-30, -10)
    // takes the lowest low and the highest high, which gives centre (-20, 20) for both channels.
    engine->learnedRange.records[0][type] = { -30.0f, -12.0f };
    engine->learnedRange.records[1][type] = { -28.0f, -10.0f };

    // In optimization state 0, learnDistributionRange stores nothing.
    engine->learnDistributionRange (type); // state 0: no analysis results yet
    EXPECT_EQ (engine->distributionRange.records[0][type], std::make_pair (0.0f, 0.0f));

    engine->setOptimizationState (3);
    // The global user setting is saved here and restored below, so later tests see it unchanged.
    const bool saved = LoudnessUserSettings::access()->loadPresetRanges;
    LoudnessUserSettings::access()->loadPresetRanges = true; // preset ranges win: nothing stored
    engine->learnDistributionRange (type);
    EXPECT_EQ (engine->distributionRange.records[0][type], std::make_pair (0.0f, 0.0f));

    LoudnessUserSettings::access()->loadPresetRanges = false;
    engine->learnDistributionRange (type);
    LoudnessUserSettings::access()->loadPresetRanges = saved;
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (engine->distributionRange.records[(std::size_t) c][type], std::make_pair (-30.0f, -10.0f));
        EXPECT_EQ (engine->distributionCentre.records[(std::size_t) c][type], std::make_pair (-20.0f, 20.0f));
    }
}
