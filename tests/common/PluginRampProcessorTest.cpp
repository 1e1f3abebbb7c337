/*
 * Checks PluginRampProcessor::crossfade, which mixes the from and to buffers into out. The ratio
 * starts at start + increment, moves by increment each sample, stops at the target clamped to [0,
 * 1], and is returned as its final value. Signals fills from with 0, to with 1 and out with -1, so
 * each output sample equals the ratio used and untouched samples stand out.
 */
#include <common/dsp/PluginRampProcessor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
struct Signals
{
    explicit Signals (int count) : from ((std::size_t) count, 0.0f), to ((std::size_t) count, 1.0f), out ((std::size_t) count, -1.0f) {}
    PluginRampProcessor::Buffers buffers() { return { out.data(), from.data(), to.data() }; }
    std::vector<float> from, to, out;
};
} // namespace

TEST (PluginRampProcessor, TheRampStopsAtItsTargetAndStaysWithinZeroAndOne)
{
    struct Case
    {
        float start, target, increment;
        int firstAtTarget; ///< the first sample that uses the target
    };
    // For the first case, sample i uses (i + 1) * 2/44: i = 20 gives 0.955 and i = 21 gives 1, so
    // the target is reached from 21. For {0.5, 2, 1/22}, i = 10 gives 0.5 + 11/22 = 1, and the
    // ramp stops there rather than going on toward 2.
    for (const auto& c : { Case { 0.0f, 1.0f, 2.0f / 44.0f, 21 }, Case { 0.0f, 0.5f, 1.0f / 44.0f, 21 }, Case { 1.0f, 0.0f, -2.0f / 44.0f, 21 },
                           Case { 0.5f, 2.0f, 1.0f / 22.0f, 10 }, Case { 0.5f, -1.0f, -1.0f / 22.0f, 10 } })
    {
        Signals signals (44);
        const float last = PluginRampProcessor::crossfade (44, signals.buffers(), c.start, c.target, c.increment);
        const float reached = std::clamp (c.target, 0.0f, 1.0f);
        EXPECT_EQ (last, reached);
        for (int i = 0; i < 44; ++i)
        {
            // Mixing 0 with 1 gives the ratio itself.
            const float expected = i >= c.firstAtTarget ? reached : c.start + (float) (i + 1) * c.increment;
            EXPECT_NEAR (signals.out[(std::size_t) i], expected, 1.0e-6f) << "sample " << i << ", increment " << c.increment;
        }
    }
}

TEST (PluginRampProcessor, ConstantRatiosNothingToDoAndInPlace)
{
    Signals signals (37);
    // With a zero increment the ratio stays constant but is still clamped: a start of 1.5 yields 1
    // everywhere.
    EXPECT_EQ (PluginRampProcessor::crossfade (37, signals.buffers(), 1.5f, 0.0f, 0.0f), 1.0f);
    for (const float sample : signals.out)
        EXPECT_EQ (sample, 1.0f);

    // A zero or negative count writes nothing and returns the start ratio unchanged.
    EXPECT_EQ (PluginRampProcessor::crossfade (0, signals.buffers(), 0.25f, 1.0f, 0.1f), 0.25f);
    EXPECT_EQ (PluginRampProcessor::crossfade (-3, signals.buffers(), 0.75f, 0.0f, -0.1f), 0.75f);
    EXPECT_EQ (signals.out[0], 1.0f); // untouched

    // Into the source buffer itself: 4 and 8 mixed at 0.25.
    std::vector<float> from (5, 4.0f), to (5, 8.0f);
    // Here out aliases from: 4 * 0.75 + 8 * 0.25 = 5.
    EXPECT_EQ (PluginRampProcessor::crossfade (5, { from.data(), from.data(), to.data() }, 0.25f, 0.25f, 0.0f), 0.25f);
    for (const float sample : from)
        EXPECT_EQ (sample, 5.0f);
}
