/*
 * Tests the loudness clock helpers. Outside a capture run, `getCurrentTimeMs` follows real time.
 * In a capture run, it is derived from the samples processed so far at the set sample rate. The
 * command line is swapped through `PluginRunFlags` for each test and restored afterwards.
 * `smoothStep` is checked on plain, clamped, degenerate and reversed edges.
 */
#include <qiv_loudness/params/LoudnessClock.h>
#include <common/params/PluginParams.h>
#include <common/util/PluginRunFlags.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

TEST (LoudnessClock, SteadyClockOutsideCaptureRuns)
{
    // An empty command line means no capture run.
    PluginRunFlags::overrideCommandLineForTesting (std::vector<std::string> {});
    PluginParams params;
    const double first = getCurrentTimeMs (params);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    const double second = getCurrentTimeMs (params);
    // The lower bound allows 1 ms of timer rounding. The upper bound only catches a clock that
    // jumped.
    EXPECT_GE (second - first, 49.0);
    EXPECT_LT (second - first, 5000.0);
    PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
}

TEST (LoudnessClock, CaptureRunFollowsProcessedSamples)
{
    // The `--captureName` flag turns on a capture run and supplies its name.
    PluginRunFlags::overrideCommandLineForTesting (std::vector<std::string> { "--captureName=demo" });
    ASSERT_TRUE (isCaptureRun());
    EXPECT_EQ (getCaptureName(), "demo");
    PluginParams params;
    params.setSampleRate (48000.0f);
    // 48000 samples at 48 kHz give 1000 ms; another 24000 samples give 1500 ms in total.
    params.advanceSamplePosition (48000);
    EXPECT_DOUBLE_EQ (getCurrentTimeMs (params), 1000.0);
    params.advanceSamplePosition (24000);
    EXPECT_DOUBLE_EQ (getCurrentTimeMs (params), 1500.0);
    // Restoring the real command line ends the capture run for the tests that follow.
    PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
    EXPECT_FALSE (isCaptureRun());
}

TEST (LoudnessClock, SmoothStep)
{
    struct Case
    {
        float e0, e1, x, expected;
    };
    // The curve is 3t² - 2t³ with t = (x - e0) / (e1 - e0), clamped to 0..1. For x = 0.25, 0.1875
    // - 0.03125 = 0.15625. With reversed edges t = 0.75, giving 0.84375.
    const Case cases[] = {
        { 0.0f, 1.0f, 0.5f, 0.5f },   // midpoint
        { 2.0f, 4.0f, 3.0f, 0.5f },
        { 0.0f, 1.0f, -3.0f, 0.0f },  // clamps below
        { 0.0f, 1.0f, 7.0f, 1.0f },   // clamps above
        { 1.0f, 1.0f, 0.999f, 0.0f }, // equal edges: a step at edge1
        { 1.0f, 1.0f, 1.0f, 1.0f },
        { 0.0f, 1.0f, 0.25f, 0.15625f },
        { 1.0f, 0.0f, 0.25f, 0.84375f }, // reversed edges
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (smoothStep (c.e0, c.e1, c.x), c.expected) << c.e0 << " " << c.e1 << " " << c.x;
    // A NaN input is passed through, not clamped to an edge.
    EXPECT_TRUE (std::isnan (smoothStep (0.0f, 1.0f, NAN)));
}
