#include <qiv_loudness/LoudnessTest/LoudnessTest.h>

#include <common/tests/PluginTests.h>
#include <common/util/PluginRunFlags.h>

LoudnessTest::LoudnessTest (int index)
    : testIndex (index)
{
    setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 0);
    setInt (PLUGIN_PARAM_INT_DISTRIBUTION_RANGE_TYPE, 0);
    setSampleRate (44100.0f);
    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);

    for (const auto kind : loudnessTypeVisitOrder)
    {
        setSourceMin (-70.0f, kind);
        setSourceMax (0.0f, kind);
        setTargetMin (-70.0f, kind);
        setTargetMax (0.0f, kind);
    }
    setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN, -70.0f);
    setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX, 0.0f);

    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 1024.0f);
    setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0);

    for (int algorithm = 0; algorithm < LOUDNESS_ALGORITHM_COUNT; ++algorithm)
        setBool (enableIndex ((LoudnessAlgorithmType) algorithm), false);

    // One sample, in milliseconds at 44.1 kHz.
    const float oneSampleMs = 1000.0f / 44100.0f;
    setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 0);
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK, 1.0f);
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, oneSampleMs);
    setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 0);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE, 1.0f);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE_MS, oneSampleMs);

    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, 0.0f);
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 1);

    setPlaybackState (2);

    setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, 7);
    setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, false);
    setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, false);
    setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0);

    setFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS, 300.0f);
    setFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS, 400.0f);
    setFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS, 3000.0f);

    setInt (PLUGIN_PARAM_INT_TIMING_MODE_V3, 1);
    setInt (PLUGIN_PARAM_INT_GUARD_MODE, 0);
    setInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, 0);
}

LoudnessTest::~LoudnessTest() = default;

//==============================================================================
void LoudnessTest::startTests (PluginTests* tests)
{
    startNullTests (tests);

    static const bool nullTestsOnly = hasCommandLineOption ("--null-unit-tests");
    if (nullTestsOnly)
        return;

    queueCommonTests (tests);
}

void LoudnessTest::startNullTests (PluginTests* tests)
{
    tests->queueTest ("Null test", "Null", [] { const LoudnessTest fixture (0); });
}
