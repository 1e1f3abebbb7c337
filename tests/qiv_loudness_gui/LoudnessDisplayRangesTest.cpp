// Display ranges of the visualization's panels: fixed ranges from the parameters, automatic ones
// from histogram percentiles and the threshold ranges, the tick steps of the hysteresis and the
// fast-growing, slow-shrinking smoothing.
#include <qiv_loudness/editor/LoudnessDisplayRanges.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Range = LoudnessDisplayRanges::Range;
using Inputs = LoudnessDisplayRanges::Inputs;
// Short names for the three measurement sets, used both to index the percentile arrays and as the
// set argument of the queries.
constexpr auto S = MEASUREMENT_TYPE_SOURCE;
constexpr auto T = MEASUREMENT_TYPE_TARGET;
constexpr auto O = MEASUREMENT_TYPE_OUTPUT;

/** A frame with the default layout of a raster type (modes resolved as the frame does). */
Inputs frame (int raster, bool rangeAuto, double nowMs = 1000.0)
{
    // The source range -40..-12 and target range -26..-20 set here are what the automatic range
    // uses when neither a histogram nor a history raster supplies percentiles.
    Inputs in;
    in.nowMs = nowMs;
    in.rasterType = raster;
    in.rangeAuto = rangeAuto;
    in.loudnessType = 5;
    // Modes come from effectiveModes as the frame resolves them, so the raster type alone sets
    // which panels are shown.
    in.modes = LoudnessVisualizationLayout::effectiveModes (1, 1, 1, raster);
    in.sourceMin = -40.0f;
    in.sourceMax = -12.0f;
    in.targetMin = -26.0f;
    in.targetMax = -20.0f;
    return in;
}

::testing::AssertionResult rangeNear (Range actual, Range expected, float tolerance = 1.0e-4f)
{
    // Both ends must lie within the tolerance; the failure message prints both pairs.
    if (std::abs (actual.min - expected.min) <= tolerance && std::abs (actual.max - expected.max) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.min << ", " << actual.max << ") is not (" << expected.min << ", "
                                         << expected.max << ")";
}
} // namespace

TEST (LoudnessDisplayRanges, OneFrameFromParametersOrPercentiles)
{
    struct Case
    {
        const char* name;
        Inputs in;
        MeasurementType set;
        bool delta;
        Range expected; ///< the set's shown range after the first frame
    };
    // with takes a copy of the Inputs, applies the change to it and returns it, so each case stays
    // a single expression.
    const auto with = [] (Inputs in, auto&& change) {
        change (in);
        return in;
    };
    // Worked margins: percentiles -30..-10 span 20, and 10 % of that on each end gives -32..-8.
    // -20..-19 plus margin is -20.1..-18.9, widened to a span of 3 around -19.5 it becomes
    // -21..-18. With thresholds, -24..-22 widens to the target -26..-20, and its 0.6 margin gives
    // -26.6..-19.4.
    const Case cases[] {
        { "fixed range", with (frame (3, false), [] (Inputs& i) { i.loudnessMin = -50.0f; i.loudnessMax = -5.0f; }), S, false, { -50, -5 } },
        { "a maximum above 0 shows as 0", with (frame (3, false), [] (Inputs& i) { i.loudnessMin = -30.0f; i.loudnessMax = 12.0f; }), S, false, { -30, 0 } },
        { "ratio meters reach 20 and start at 0", with (frame (3, false), [] (Inputs& i) { i.meterType = 9; }), O, false, { 0, 20 } },
        { "below -70 is cut", with (frame (3, false), [] (Inputs& i) { i.loudnessMin = -90.0f; }), S, false, { -70, 0 } },
        { "auto without histogram or history raster: source and target ranges", with (frame (0, true), [] (Inputs& i) {
              i.thresholdsShown = true;
              i.loudnessMin = -30.0f;
              i.loudnessMax = -20.0f;
          }),
          S,
          false,
          { -40, -12 } },
        { "histories use the percentiles too", with (frame (3, true), [] (Inputs& i) { i.levelPercentiles[S] = { -30.0f, -10.0f }; }), S, false, { -32, -8 } },
        { "percentiles with 10 % margin", with (frame (1, true), [] (Inputs& i) { i.levelPercentiles[S] = { -30.0f, -10.0f }; }), S, false, { -32, -8 } },
        { "narrow percentiles widen to 3", with (frame (1, true), [] (Inputs& i) { i.levelPercentiles[S] = { -20.0f, -19.0f }; }), S, false, { -21, -18 } },
        { "thresholds widen the percentiles", with (frame (1, true), [] (Inputs& i) {
              i.thresholdsShown = true;
              i.levelPercentiles[S] = { -24.0f, -22.0f };
          }),
          S,
          false,
          { -26.6f, -19.4f } },
        { "fixed delta range", with (frame (4, false), [] (Inputs& i) { i.deltaMin = -12.0f; i.deltaMax = 6.0f; }), T, true, { -12, 6 } },
        { "automatic delta range is symmetric", with (frame (2, true), [] (Inputs& i) { i.deltaPercentiles[T] = { -2.0f, 5.0f }; }), T, true, { -5.7f, 5.7f } },
        { "automatic delta range of nothing: half-span 3 plus margin", with (frame (2, true), [] (Inputs& i) { i.thresholdsShown = true; }), T, true, { -4, 4 } },
    };
    // A fresh object per case, so the range shown is the one from a single frame, with no earlier
    // frame to smooth from.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessDisplayRanges ranges;
        ranges.compute (c.in);
        EXPECT_TRUE (rangeNear (ranges.getSetRange (c.set, c.delta), c.expected));
    }
}

// The shared row takes -40 from loudnessMin and 20 from the PSR meter's output range. With true as
// the first argument the range carries the margin: its span of 60 adds 6 on each end, giving
// -46..26.
TEST (LoudnessDisplayRanges, PanelsShareRowOneOrKeepTheirOwn)
{
    // Source over Output with the PSR meter: the shared row spans both sets.
    auto in = frame (3, false);
    in.loudnessMin = -40.0f;
    in.meterType = 8;
    LoudnessDisplayRanges ranges;
    ranges.compute (in);
    EXPECT_TRUE (rangeNear (ranges.getRange (false, S), { -40, 20 }));
    EXPECT_TRUE (rangeNear (ranges.getRange (false, O), { -40, 20 })) << "shared row 1";
    EXPECT_TRUE (rangeNear (ranges.getRange (true, S), { -46, 26 })) << "10 % margin on both ends";

    // With a range per panel and modes {2, 0, 2}, source and output keep their own ranges, -40..0
    // and 0..20.
    in.rangePerPanel = true;
    in.modes = { 2, 0, 2 };
    ranges.compute (in);
    EXPECT_TRUE (rangeNear (ranges.getRange (false, S), { -40, 0 }));
    EXPECT_TRUE (rangeNear (ranges.getRange (false, O), { 0, 20 }));

    // Delta rasters read the delta rows.
    auto delta = frame (4, false);
    delta.deltaMin = -9.0f;
    delta.deltaMax = 3.0f;
    ranges.compute (delta);
    EXPECT_TRUE (rangeNear (ranges.getRange (false, T), { -9, 3 }));
}

TEST (LoudnessDisplayRanges, TickSteps)
{
    struct Case
    {
        Range range;
        int capacity;
        float step;
    };
    // The steps are not span divided by capacity: 60 over 12 gives 6, not 5, and 70 over 7 gives
    // 12, not 10. A capacity of 1 gives 60 even for a span of 140, and a capacity of 0 gives minus
    // infinity.
    const Case cases[] { { { -66, -6 }, 12, 6.0f }, { { -1, 0 }, 10, 0.1f }, { { -1, 0 }, 9, 0.5f }, { { -70, 0 }, 7, 12.0f }, { { -70, 70 }, 1, 60.0f }, { { -70, 0 }, 1, 60.0f }, { { -70, 0 }, 0, -LoudnessDisplayRanges::inf } };
    for (const auto& c : cases)
        EXPECT_EQ (LoudnessDisplayRanges::tickSpacing (c.range, c.capacity), c.step) << c.range.min << ".." << c.range.max << " in "
                                                                                     << c.capacity;
}

TEST (LoudnessDisplayRanges, TargetsMoveByMoreThanATickStep)
{
    LoudnessDisplayRanges ranges;
    auto in = frame (1, true);
    in.tickCapacity = 10;
    in.levelPercentiles[S] = { -35.0f, -10.0f }; // with margin -37.5 .. -7.5: a span of 30, ticks of 3
    ranges.compute (in);
    const auto first = ranges.getSetTarget (S, false);
    ASSERT_TRUE (rangeNear (first, { -37.5f, -7.5f }));

    // Worked steps with a tick step of 3: a low of -34 makes -36.4, a move of 1.1, so the minimum
    // stays at -37.5. A low of -31 makes -33.1, a move of 4.4, which is taken. A low of -40 makes
    // -43, since its span of 30 adds a margin of 3.
    struct Step
    {
        float low;
        float target; ///< the target minimum afterwards
    };
    // Less than a step (3) leaves the minimum; more than a step moves it (with the new margin).
    for (const auto& s : { Step { -34.0f, -37.5f }, Step { -31.0f, -33.1f }, Step { -40.0f, -43.0f } })
    {
        // Each step starts a fresh object from the first frame, so every step moves from -37.5.
        LoudnessDisplayRanges fresh;
        fresh.compute (in);
        auto next = in;
        next.nowMs += 16.0;
        next.levelPercentiles[S] = { s.low, -10.0f };
        fresh.compute (next);
        EXPECT_NEAR (fresh.getSetTarget (S, false).min, s.target, 1.0e-4f) << s.low;
        EXPECT_NEAR (fresh.getSetTarget (S, false).max, -7.5f, 1.0e-4f) << "the maximum moved by less than a step";
    }
}

TEST (LoudnessDisplayRanges, GrowingIsFastShrinkingSlowFreezingHolds)
{
    // Returns the shown minimum and the target minimum after a second frame, the given number of
    // seconds after the first.
    const auto shownAfter = [] (float seconds, float fromLow, float toLow, bool drag) {
        LoudnessDisplayRanges ranges;
        auto in = frame (1, true);
        in.levelPercentiles[S] = { fromLow, -10.0f };
        ranges.compute (in);
        in.nowMs += 1000.0 * seconds;
        in.levelPercentiles[S] = { toLow, -10.0f };
        in.markerDrag = drag;
        ranges.compute (in);
        return std::pair { ranges.getSetRange (S, false).min, ranges.getSetTarget (S, false).min };
    };
    // From -30 to -60 (with margins -32 and -65): 95 % of the way within 0.09 s.
    const float from = -32.0f, to = -65.0f;
    // The target jumps at once to -65, which is -60 less 10 % of the span of 50, while the shown
    // value only approaches it.
    const auto grown = shownAfter (0.09f, -30.0f, -60.0f, false);
    EXPECT_NEAR (grown.second, to, 1.0e-4f);
    EXPECT_LT (grown.first, from + 0.95f * (to - from) + 0.01f);
    // Shrinking back takes ten times as long.
    const auto shrinking = shownAfter (0.09f, -60.0f, -30.0f, false);
    EXPECT_GT (shrinking.first, -65.0f);
    EXPECT_LT (shrinking.first, -65.0f + 0.3f * 33.0f);
    const auto shrunk = shownAfter (0.9f, -60.0f, -30.0f, false);
    EXPECT_GT (shrunk.first, -65.0f + 0.95f * 33.0f - 0.01f);
    // While a marker is dragged the shown range stands still and only the target follows.
    const auto frozen = shownAfter (1.0f, -30.0f, -60.0f, true);
    EXPECT_NEAR (frozen.first, from, 1.0e-4f);
    EXPECT_NEAR (frozen.second, to, 1.0e-4f);
}

// Percentiles are needed only with rangeAuto on, and only for the sets the raster shows: raster 1
// shows source and output levels, while raster 2 shows the target's delta.
TEST (LoudnessDisplayRanges, OnlyTheHistogramsInUseAreQueried)
{
    auto in = frame (1, true);
    EXPECT_TRUE (LoudnessDisplayRanges::needsLevelPercentiles (in, S));
    EXPECT_TRUE (LoudnessDisplayRanges::needsLevelPercentiles (in, O)) << "Source over Output";
    EXPECT_FALSE (LoudnessDisplayRanges::needsLevelPercentiles (in, T));
    EXPECT_FALSE (LoudnessDisplayRanges::needsDeltaPercentiles (in, T));
    in.rangeAuto = false;
    EXPECT_FALSE (LoudnessDisplayRanges::needsLevelPercentiles (in, S));
    const auto delta = frame (2, true);
    EXPECT_TRUE (LoudnessDisplayRanges::needsDeltaPercentiles (delta, T));
    EXPECT_FALSE (LoudnessDisplayRanges::needsDeltaPercentiles (delta, S));
    EXPECT_FALSE (LoudnessDisplayRanges::needsLevelPercentiles (delta, T));
    // highFraction gives 0.99 for 3 and 0.95 for 0.
    EXPECT_EQ (LoudnessDisplayRanges::highFraction (3), 0.99f);
    EXPECT_EQ (LoudnessDisplayRanges::highFraction (0), 0.95f);
}
