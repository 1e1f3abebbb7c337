// The visualization's arithmetic without a display: histogram bins, texels, bars and captions;
// the threshold markers' bands, hit parts and drag values; the axis ticks and labels and the
// layout hash of the grid image.
#include <qiv_loudness/editor/LoudnessAxisGrid.h>
#include <qiv_loudness/editor/LoudnessDisplayRanges.h>
#include <qiv_loudness/editor/LoudnessHistogramBins.h>
#include <qiv_loudness/editor/LoudnessThresholds.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace Bins = LoudnessHistogramBins;
namespace Grid = LoudnessAxisGrid;

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
}

//==============================================================================
TEST (LoudnessHistogramBins, BucketsAreRegroupedIntoBinsOfTheDisplayRange)
{
    // Each case gives the bucket counts, the bucket geometry (buckets per dB, the value at bucket
    // 0 and the bucket count, as the hundred-per-dB case reads it), the shown range lo .. hi, the
    // bins wanted and the expected bin values.
    struct Case
    {
        const char* what;
        std::vector<std::int32_t> counts;
        Bins::Geometry geometry;
        float lo, hi;
        int bins;
        std::vector<float> expected;
    };
    // The expected values are means of the buckets each bin covers, with both ends of the range
    // included: at origin -10, -9 and -8 are buckets 1 and 2, and (4 + 6) / 2 = 5. Over 0 .. 3 the
    // four buckets split two per bin: (2 + 4) / 2 = 3 and (6 + 8) / 2 = 7.
    const Case cases[] {
        { "two buckets per bin", { 2, 4, 6, 8, 10, 12 }, { 1.0f, 0.0f, 6 }, 0.0f, 3.0f, 2, { 3.0f, 7.0f } },
        { "an offset range", { 2, 4, 6, 8, 10, 12 }, { 1.0f, -10.0f, 6 }, -9.0f, -8.0f, 1, { 5.0f } },
        { "half a bucket per bin", { 0, 8, 0, 0 }, { 1.0f, 0.0f, 4 }, 1.0f, 1.5f, 2, { 8.0f, 8.0f } },
        { "narrower than a bucket", { 0, 0, 9, 0, 0 }, { 1.0f, 0.0f, 5 }, 2.2f, 2.6f, 4, { 9.0f, 9.0f, 9.0f, 9.0f } },
        { "the last bucket never counts", { 1, 1, 1, 100 }, { 1.0f, 0.0f, 4 }, 0.0f, 3.0f, 4, { 1.0f, 1.0f, 1.0f, 0.0f } },
        { "a range below the buckets", { 5, 5, 5 }, { 1.0f, 0.0f, 3 }, -4.0f, -1.0f, 2, { 0.0f, 0.0f } },
        { "hundred buckets per dB", std::vector<std::int32_t> (9000, 1), { 100.0f, -70.0f, 9000 }, -60.0f, -20.0f, 8, std::vector<float> (8, 1.0f) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<float> values;
        // binValues fills values with one entry per bin and returns the largest of them, which the
        // loop checks against the largest expected bin.
        const float maximum = Bins::binValues (c.counts.data(), (int) c.counts.size(), c.geometry, c.lo, c.hi, c.bins, values);
        ASSERT_EQ (values.size(), c.expected.size());
        float largest = 0.0f;
        for (size_t i = 0; i < values.size(); ++i)
        {
            EXPECT_NEAR (values[i], c.expected[i], 1.0e-3f) << "bin " << i;
            largest = std::max (largest, c.expected[i]);
        }
        EXPECT_NEAR (maximum, largest, 1.0e-3f);
    }

    // No counts, or no bins: nothing.
    std::vector<float> values;
    // Null counts still resize the output to the requested three bins, all zero, and return 0.
    EXPECT_EQ (Bins::binValues (nullptr, 0, { 1.0f, 0.0f, 4 }, 0.0f, 3.0f, 3, values), 0.0f);
    EXPECT_EQ (values, std::vector<float> (3, 0.0f));
    const std::int32_t one[] { 1 };
    // Zero bins leave the reused vector empty, even though it held three values from the call
    // before.
    EXPECT_EQ (Bins::binValues (one, 1, { 1.0f, 0.0f, 1 }, 0.0f, 3.0f, 0, values), 0.0f);
    EXPECT_TRUE (values.empty());

    // binCount rounds up: 400 / 4 gives 100 bins, 401 / 4 gives 101, and an empty length gives
    // none.
    EXPECT_EQ (Bins::binCount (400.0f, 4.0f), 100);
    EXPECT_EQ (Bins::binCount (401.0f, 4.0f), 101);
    EXPECT_EQ (Bins::binCount (0.0f, 4.0f), 0);
}

TEST (LoudnessHistogramBins, TexelsMirrorStereoChannelsAndCloseTheOutline)
{
    // Bins 0.5, 0, 0 and 0.25 at norm 1.
    const std::vector<float> values { 0.5f, 0.0f, 0.0f, 0.25f };
    struct Case
    {
        int channelType;
        float top0, bottom0, base;
    };
    const Case cases[] { { 0, 0.75f, 0.25f, 0.5f }, { 1, 2.0f, 0.5f, 1.0f }, { 2, 0.5f, -1.0f, 0.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.channelType);
        std::vector<float> texels;
        // Each bin becomes four floats: its index, the top, the bottom and a constant 1, so four
        // bins give 16 texels.
        Bins::makeTexels (values, 1.0f, c.channelType, texels);
        ASSERT_EQ (texels.size(), 16u);
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (texels[(size_t) i * 4], (float) i);
            EXPECT_EQ (texels[(size_t) i * 4 + 3], 1.0f);
        }
        EXPECT_FLOAT_EQ (texels[1], c.top0);
        EXPECT_FLOAT_EQ (texels[2], c.bottom0);
        // Bins 1 and 2 are empty beside a filled one: the outline closes at the base line.
        EXPECT_FLOAT_EQ (texels[5], c.base);
        EXPECT_FLOAT_EQ (texels[6], c.base);
        EXPECT_FLOAT_EQ (texels[9], c.base);
    }

    // Empty between empty ones: nothing; a peak of 0 (norm 0) draws nothing at all.
    std::vector<float> texels;
    // The vector is reused. With all bins empty, the middle bin's top and bottom become -inf,
    // which draws nothing.
    Bins::makeTexels ({ 0.0f, 0.0f, 0.0f }, 1.0f, 0, texels);
    EXPECT_EQ (texels[5], -inf);
    EXPECT_EQ (texels[6], -inf);
    // A norm of 0 sets every bin's top to -inf, even a bin whose value is infinite.
    Bins::makeTexels ({ 3.0f, inf, 1.0f }, 0.0f, 1, texels);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (texels[i * 4 + 1], -inf);
}

TEST (LoudnessHistogramBins, BarsGrowAwayFromTheLineBetweenAStereoPair)
{
    // A 200 x 400 channel at (100, 50). The calls below place bin 4 with thickness 10 and length
    // 80.
    const juce::Rectangle<float> channel { 100.0f, 50.0f, 200.0f, 400.0f };
    struct Case
    {
        bool vertical;
        int channelType;
        juce::Rectangle<float> expected;
    };
    // Horizontal bars step down by bin: y = 50 + 4 * 10 = 90. Their x is centred at 100 + (200 -
    // 80) / 2 = 160, or set against the far edge at 300 - 80 = 220, or against the near edge at
    // 100. Vertical bars step along x to 140, with y values of 210, 370 and 50 in the same way.
    const Case cases[] {
        { false, 0, { 160.0f, 90.0f, 80.0f, 10.0f } },  // centred across the width
        { false, 1, { 220.0f, 90.0f, 80.0f, 10.0f } },  // against the far edge
        { false, 2, { 100.0f, 90.0f, 80.0f, 10.0f } },  // against the near edge
        { true, 0, { 140.0f, 210.0f, 10.0f, 80.0f } },
        { true, 1, { 140.0f, 370.0f, 10.0f, 80.0f } },
        { true, 2, { 140.0f, 50.0f, 10.0f, 80.0f } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Bins::barRect (channel, 4, 10.0f, 80.0f, c.vertical, c.channelType), c.expected) << c.vertical << c.channelType;
}

TEST (LoudnessHistogramBins, CaptionsNameTheBinsRangeInTheLayersUnit)
{
    // Bin 3 of 10 over -40 .. -10 is 3 dB wide and starts at -40 + 9: [-31, -28). Channel type 0
    // puts the channel name in front.
    EXPECT_EQ (Bins::caption ("target", "left", 0, -40.0f, -10.0f, 3, 10, " LUFS"), "left target: [-31.00 LUFS, -28.00 LUFS)");
    // Linked types name no channel.
    EXPECT_EQ (Bins::caption ("target", "left", 5, -40.0f, -10.0f, 0, 10, " LUFS"), "target: [-40.00 LUFS, -37.00 LUFS)");
    // The last bin, 9, ends exactly at the range's top, -10, shown as an open bound.
    EXPECT_EQ (Bins::caption ("source", "", 0, -40.0f, -10.0f, 9, 10, " LUFS"), "source: [-13.00 LUFS, -10.00 LUFS)");

    struct Case
    {
        int loudnessType;
        bool delta, output;
        int meterType;
        const char* unit;
    };
    // With output set and delta clear, the meter type picks the unit: 4 gives dBFS, 9 gives dB and
    // 0 gives LUFS. Delta with output and meter type 9 gives dBFS instead.
    const Case cases[] { { 0, false, false, 0, " LUFS" }, { 2, false, false, 0, " dBFS" }, { 3, false, false, 0, " dBTP" }, { 9, false, false, 0, " dBFS" }, { 8, true, false, 0, " dBTP" }, { 2, false, true, 4, " dBFS" }, { 2, false, true, 9, " dB" }, { 2, false, true, 0, " LUFS" }, { 2, true, true, 9, " dBFS" } };
    for (const auto& c : cases)
        EXPECT_EQ (Bins::unitOf (c.loudnessType, c.delta, c.output, c.meterType), c.unit)
            << c.loudnessType << " " << c.delta << c.output << " " << c.meterType;
}

//==============================================================================
namespace
{
/** A range marker over a panel 100 x 400 at the origin, -40 .. 0 dB: 10 pixels per dB. */
LoudnessThresholdHit rangeHit (float lo, float hi, int kind = LoudnessThresholds::kindTargetRange)
{
    LoudnessThresholdHit hit;
    hit.record.kind = kind;
    hit.record.scaleMin = -40.0f;
    hit.record.scaleMax = 0.0f;
    hit.record.area = { 0.0f, 0.0f, 100.0f, 400.0f };
    hit.record.value1 = lo;
    hit.record.value2 = hi;
    hit.record.parameter1 = PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS;
    hit.record.parameter2 = PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS;
    // valueToPosition along y puts the larger value higher, at a smaller y. At 10 pixels per dB,
    // -18 maps to 180 and -24 to 240.
    const float top = LoudnessThresholds::valueToPosition (hit.record, true, hi);
    const float bottom = LoudnessThresholds::valueToPosition (hit.record, true, lo);
    // The hot zone stays at least 2 pixels high, so a threshold with equal values can still be
    // hit.
    hit.hot = { 0.0f, top, 100.0f, std::max (bottom - top, 2.0f) };
    return hit;
}
} // namespace

TEST (LoudnessThresholds, TheBandAndItsCaptionsFollowTheValues)
{
    // A target range of -24 to -18 on -40 .. 0 over a panel 400 pixels high: 160 pixels up, 60 high.
    const juce::Rectangle<float> panel { 10.0f, 20.0f, 300.0f, 400.0f };
    // bandRect measures up from the panel's y. -24 lies 16 dB above -40, which is 0.4 of 400 = 160
    // pixels, so y = 20 + 160 = 180, and the 6 dB span is 60 pixels.
    EXPECT_EQ (LoudnessThresholds::bandRect (-40.0f, 0.0f, -18.0f, -24.0f, panel, false), juce::Rectangle<float> (10.0f, 180.0f, 300.0f, 60.0f));
    // Vertical orientation: along x.
    EXPECT_EQ (LoudnessThresholds::bandRect (-40.0f, 0.0f, -24.0f, -18.0f, { 0.0f, 0.0f, 400.0f, 50.0f }, true),
               juce::Rectangle<float> (160.0f, 0.0f, 60.0f, 50.0f));
    // A threshold is 2 pixels thick; a value outside the scale puts the band outside the panel.
    EXPECT_EQ (LoudnessThresholds::bandRect (-40.0f, 0.0f, -18.0f, -18.0f, panel, false).getHeight(), 2.0f);
    // Values of 5 and 6 lie above the scale's 0. Counted upwards they land past 20 + 400, beyond
    // the panel.
    EXPECT_GT (LoudnessThresholds::bandRect (-40.0f, 0.0f, 5.0f, 6.0f, panel, false).getY(), panel.getBottom());

    // Either order of the two values prints the smaller first. A range kind adds a second line
    // with the mean, (-24 + -18) / 2 = -21.
    EXPECT_EQ (LoudnessThresholds::captionLines ("target range: ", LoudnessThresholds::kindTargetRange, -18.0f, -24.0f, " LUFS"),
               juce::StringArray ({ "target range: -24.00 LUFS to -18.00 LUFS (range: 6.00 LU)", "target average: -21.00 LUFS" }));
    EXPECT_EQ (LoudnessThresholds::captionLines ("threshold: ", LoudnessThresholds::kindThreshold, -18.0f, -18.0f, " LUFS"),
               juce::StringArray ({ "threshold: -18.00 LUFS to -18.00 LUFS (range: 0.00 LU)" }));
    // A difference of two levels is in dB, whether they are dBFS or dBTP.
    EXPECT_EQ (LoudnessThresholds::captionLines ("target range: ", LoudnessThresholds::kindTargetRange, -3.0f, -1.0f, " dBTP")[0],
               "target range: -3.00 dBTP to -1.00 dBTP (range: 2.00 dB)");
    // unitOf maps 0 to LUFS, 7 to dBFS and 8 to dBTP.
    EXPECT_EQ (LoudnessThresholds::unitOf (0), " LUFS");
    EXPECT_EQ (LoudnessThresholds::unitOf (7), " dBFS");
    EXPECT_EQ (LoudnessThresholds::unitOf (8), " dBTP");

    // The hover rectangle: the band, at least 6 pixels thick about its centre, within the area.
    const auto record = rangeHit (-24.0f, -18.0f).record;
    // markerRect counts down from the area's top, unlike bandRect: -18 is 18 dB below 0, so y =
    // 180, and the span down to -24 ends at 240.
    EXPECT_EQ (LoudnessThresholds::markerRect (record, true, -24.0f, -18.0f), juce::Rectangle<float> (0.0f, 180.0f, 100.0f, 60.0f));
    // A single value is widened to 6 pixels about its position: 180 - 3 = 177.
    EXPECT_EQ (LoudnessThresholds::markerRect (record, true, -18.0f, -18.0f), juce::Rectangle<float> (0.0f, 177.0f, 100.0f, 6.0f));
    // At the scale's top, 0 -> y 0. The 6-pixel rectangle from -3 to 3 is clipped to the area,
    // leaving 0 .. 3.
    EXPECT_EQ (LoudnessThresholds::markerRect (record, true, 0.0f, 0.0f), juce::Rectangle<float> (0.0f, 0.0f, 100.0f, 3.0f));
    // Along x, values increase to the right: -24 -> 16 / 40 * 100 = 40, and -18 -> 55, so the
    // width is 15.
    EXPECT_EQ (LoudnessThresholds::markerRect (record, false, -24.0f, -18.0f), juce::Rectangle<float> (40.0f, 0.0f, 15.0f, 400.0f));
}

TEST (LoudnessThresholds, APointerGrabsTheNearerEdgeOrTheWholeBand)
{
    // partAt returns 0 for a miss, 1 for the lower edge, 2 for the whole band and 3 for the upper
    // edge.
    const auto range = rangeHit (-24.0f, -18.0f); // edges at y 240 (lower) and 180 (upper)
    const auto narrow = rangeHit (-20.0f, -19.5f); // edges at y 200 and 195, middle at 197.5
    const auto threshold = rangeHit (-18.0f, -18.0f, LoudnessThresholds::kindThreshold);
    auto noScale = range;
    noScale.record.scaleMax = noScale.record.scaleMin;
    struct Case
    {
        const char* what;
        const LoudnessThresholdHit& hit;
        float x, y;
        int part;
    };
    // Each edge zone reaches 6 pixels into the band (234 hits, 233.99 does not). Hits count up to
    // 1.5 pixels outside the hot rectangle on any side. The 5-pixel narrow band gives its middle
    // priority over both edge zones. A threshold kind always moves whole, and a zero-width scale
    // hits nothing.
    const Case cases[] {
        { "on the lower edge", range, 50.0f, 240.0f, 1 },
        { "6 pixels inside the lower edge", range, 50.0f, 234.0f, 1 },
        { "6.01 pixels inside the lower edge", range, 50.0f, 233.99f, 2 },
        { "6 pixels inside the upper edge", range, 50.0f, 186.0f, 3 },
        { "in the middle", range, 50.0f, 210.0f, 2 },
        { "just below the zone, within the slack", range, 50.0f, 241.5f, 1 },
        { "below the zone and the slack", range, 50.0f, 242.0f, 0 },
        { "right of the zone, within the slack", range, 101.5f, 210.0f, 2 },
        { "right of the zone and the slack", range, 102.0f, 210.0f, 0 },
        { "a narrow band's middle", narrow, 50.0f, 197.5f, 2 },
        { "a narrow band, near its upper edge: its middle zone", narrow, 50.0f, 195.5f, 2 },
        { "a narrow band, near its lower edge: its middle zone", narrow, 50.0f, 199.5f, 2 },
        { "just above a narrow band", narrow, 50.0f, 194.0f, 3 },
        { "just below a narrow band", narrow, 50.0f, 201.0f, 1 },
        { "a threshold moves as a whole", threshold, 50.0f, 180.0f, 2 },
        { "no scale", noScale, 50.0f, 210.0f, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LoudnessThresholds::partAt (c.hit, c.x, c.y, true), c.part) << c.what;

    // Along x (vertical orientation) the x coordinate counts.
    auto sideways = range;
    sideways.record.area = { 0.0f, 0.0f, 400.0f, 100.0f };
    sideways.hot = { 160.0f, 0.0f, 60.0f, 100.0f };
    // Along x, the lower edge is at the smaller x: 163 is within 6 pixels of 160 and 217 within 6
    // of 220.
    EXPECT_EQ (LoudnessThresholds::partAt (sideways, 163.0f, 50.0f, false), 1);
    EXPECT_EQ (LoudnessThresholds::partAt (sideways, 217.0f, 50.0f, false), 3);
    EXPECT_EQ (LoudnessThresholds::partAt (sideways, 190.0f, 50.0f, false), 2);
}

TEST (LoudnessThresholds, DraggingMovesTheValuesByThePointersTravel)
{
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier);
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    const auto none = juce::ModifierKeys();
    struct Case
    {
        const char* what;
        int kind;
        float down1, down2;
        int part;
        juce::Point<float> down;
        // Every event is computed from the mouse-down state, so only the last event's result is
        // checked.
        std::vector<std::pair<juce::Point<float>, juce::ModifierKeys>> events; ///< the last one counts
        float out1, out2;
    };
    // At 10 pixels per dB, 20 pixels up is +2 dB. 10.4 pixels is 1.04 dB, rounded to 1.0. An edge
    // dragged past the other stops 0.001 short of it. Alt scales travel by a quarter, so 2 dB
    // becomes 0.5. A threshold's two values end 0.001 apart about the moved value, -17.
    const Case cases[] {
        { "band up 2 dB", 4, -24.0f, -18.0f, 2, { 50.0f, 210.0f }, { { { 50.0f, 190.0f }, none } }, -22.0f, -16.0f },
        { "lower edge up 1 dB", 4, -24.0f, -18.0f, 1, { 50.0f, 240.0f }, { { { 50.0f, 230.0f }, none } }, -23.0f, -18.0f },
        { "upper edge up 3 dB", 4, -24.0f, -18.0f, 3, { 50.0f, 180.0f }, { { { 50.0f, 150.0f }, none } }, -24.0f, -15.0f },
        { "rounded to 0.1", 4, -24.0f, -18.0f, 2, { 50.0f, 210.0f }, { { { 50.0f, 199.6f }, none } }, -23.0f, -17.0f },
        { "lower edge past the upper one", 4, -24.0f, -18.0f, 1, { 50.0f, 240.0f }, { { { 50.0f, 100.0f }, none } }, -18.001f, -18.0f },
        { "upper edge past the lower one", 4, -24.0f, -18.0f, 3, { 50.0f, 180.0f }, { { { 50.0f, 380.0f }, none } }, -24.0f, -23.999f },
        { "alt: a quarter", 4, -24.0f, -18.0f, 2, { 50.0f, 210.0f }, { { { 50.0f, 190.0f }, alt } }, -23.5f, -17.5f },
        { "shift widens while it moves", 4, -24.0f, -18.0f, 2, { 50.0f, 210.0f }, { { { 70.0f, 190.0f }, shift } }, -24.0f, -14.0f },
        { "ctrl widens in place", 4, -24.0f, -18.0f, 2, { 50.0f, 210.0f }, { { { 70.0f, 190.0f }, ctrl }, { { 90.0f, 150.0f }, ctrl } }, -24.0f, -14.0f },
        { "a threshold keeps its two values together", 1, -18.0f, -18.0f, 2, { 50.0f, 180.0f }, { { { 50.0f, 170.0f }, none } }, -17.0005f, -16.9995f },
        { "every event from mouse down", 4, -24.0f, -18.0f, 2, { 50.0f, 210.0f }, { { { 50.0f, 100.0f }, none }, { { 50.0f, 300.0f }, none }, { { 50.0f, 190.0f }, none } }, -22.0f, -16.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LoudnessThresholdDrag drag;
        drag.active = true;
        drag.record = rangeHit (c.down1, c.down2, c.kind).record;
        drag.part = c.part;
        drag.valuesAlongY = true;
        drag.downX = c.down.x;
        drag.downY = c.down.y;
        // The anchor is the value under the pointer at mouse down, here derived from the record's
        // area and scale.
        drag.anchor = LoudnessThresholds::anchorValue (drag.record, true, c.down.x, c.down.y);
        drag.down1 = c.down1;
        drag.down2 = c.down2;
        std::optional<std::pair<float, float>> values;
        for (const auto& [position, modifiers] : c.events)
            values = LoudnessThresholds::positionToValue (drag, position, modifiers);
        ASSERT_TRUE (values.has_value());
        EXPECT_NEAR (values->first, c.out1, 1.0e-4f);
        EXPECT_NEAR (values->second, c.out2, 1.0e-4f);
        // The drag keeps the values at mouse down.
        EXPECT_EQ (drag.down1, c.down1);
        EXPECT_EQ (drag.down2, c.down2);
    }

    // Nothing without a part, a marker or a scale.
    LoudnessThresholdDrag drag;
    // A default drag has no part, so it gives no values.
    EXPECT_FALSE (LoudnessThresholds::positionToValue (drag, { 1.0f, 1.0f }, none).has_value());
    drag.record = rangeHit (-24.0f, -18.0f).record;
    EXPECT_FALSE (LoudnessThresholds::positionToValue (drag, { 1.0f, 1.0f }, none).has_value());
    drag.part = 2;
    // With a part and a record set, an infinite scale maximum still gives no values.
    drag.record.scaleMax = inf;
    EXPECT_FALSE (LoudnessThresholds::positionToValue (drag, { 1.0f, 1.0f }, none).has_value());

    // Anchor: the value under the pointer, the scale minimum without an area.
    auto record = rangeHit (-24.0f, -18.0f).record;
    // y 210 in a 400-pixel area on -40 .. 0 gives 0 - 210 / 10 = -21.
    EXPECT_FLOAT_EQ (LoudnessThresholds::anchorValue (record, true, 0.0f, 210.0f), -21.0f);
    // Along x, 25 of 100 pixels is a quarter of 40 dB above -40: -30.
    EXPECT_FLOAT_EQ (LoudnessThresholds::anchorValue (record, false, 25.0f, 0.0f), -30.0f);
    record.area = {};
    // An empty area falls back to the scale minimum.
    EXPECT_FLOAT_EQ (LoudnessThresholds::anchorValue (record, true, 0.0f, 210.0f), -40.0f);
}

//==============================================================================
TEST (LoudnessAxisGrid, TicksAreMultiplesOfTheStepWithinTheMarginRange)
{
    struct Case
    {
        const char* what;
        // lo .. hi is the margin range the fractions are measured in, a .. b the shown range, and
        // step the tick spacing.
        float lo, hi, a, b, step;
        std::vector<float> values;
    };
    // Multiples of 12 near -21 .. -11 are -24, -12 and 0. Only -12 lies inside the margin range
    // -23 .. -9. A step of zero span, an infinite step or -inf gives no ticks.
    const Case cases[] {
        { "-60 .. 0 in steps of 6", -66.0f, 6.0f, -60.0f, 0.0f, 6.0f, { -60.0f, -54.0f, -48.0f, -42.0f, -36.0f, -30.0f, -24.0f, -18.0f, -12.0f, -6.0f, 0.0f } },
        { "a step reaching into the margin", -23.0f, -9.0f, -21.0f, -11.0f, 12.0f, { -12.0f } },
        { "the shown range rounded out to 0.01", -20.004f, -10.0f, -20.004f, -10.0f, 10.0f, { -20.0f, -10.0f } },
        { "no span", -10.0f, -10.0f, -10.0f, -10.0f, 1.0f, {} },
        { "an infinite step", -66.0f, 6.0f, -60.0f, 0.0f, inf, {} },
        { "no axis areas", -66.0f, 6.0f, -60.0f, 0.0f, -inf, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto ticks = Grid::ticks (c.lo, c.hi, c.a, c.b, c.step);
        ASSERT_EQ (ticks.size(), c.values.size());
        for (size_t i = 0; i < ticks.size(); ++i)
        {
            EXPECT_NEAR (ticks[i].value, c.values[i], 1.0e-4f);
            // Each tick's fraction is its position within the margin range, clamped to 0 .. 1.
            EXPECT_NEAR (ticks[i].fraction, std::clamp ((c.values[i] - c.lo) / (c.hi - c.lo), 0.0f, 1.0f), 1.0e-5f);
        }
    }

    // The step of a margin range spanning 60 dB on an axis holding 12 ticks.
    EXPECT_EQ (LoudnessDisplayRanges::tickSpacing ({ -60.0f, 0.0f }, 12), 6.0f);
    // Rounded shown range.
    const auto [lo2, hi2] = Grid::roundedShownRange (-20.004f, -9.991f);
    EXPECT_NEAR (lo2, -20.01f, 1.0e-5f);
    EXPECT_NEAR (hi2, -9.99f, 1.0e-5f);

    // With false the label is padded to nine characters: three spaces before -6.00, four before
    // 0.00, and one before -120.50.
    EXPECT_EQ (Grid::label (-6.0f, true), " -6.00 ");
    EXPECT_EQ (Grid::label (-6.0f, false), "   -6.00 ");
    EXPECT_EQ (Grid::label (-120.5f, false), " -120.50 ");
    EXPECT_EQ (Grid::label (0.0f, true), " 0.00 ");
    // Negative zero, and a value that rounds to zero, print without a minus sign.
    EXPECT_EQ (Grid::label (-0.0f, false), "    0.00 ");
    EXPECT_EQ (Grid::label (-0.001f, true), " 0.00 ");
}

TEST (LoudnessAxisGrid, TheLayoutHashChangesOnlyWithTheLayout)
{
    Grid::LayoutInputs base;
    base.renderWidth = 1024;
    base.renderHeight = 576;
    base.view = { 0.0f, 0.0f, 1024.0f, 500.0f };
    base.rowHeight = 19.0f;
    base.labelWidth = 88.0f;
    base.bandHeight = 38.0f;
    base.normal = 0xff101010;
    base.source = 0xff2080ff;
    base.target = 0xff20ff80;
    base.output = 0xffffffff;
    base.showAxis = true;
    base.showAxisLines = true;
    LoudnessVisualizationLayout::AxisArea area;
    area.labelArea = { 0.0f, 0.0f, 936.0f, 500.0f };
    area.band = { 936.0f, 0.0f, 88.0f, 500.0f };
    area.strip = area.band;
    const std::vector<LoudnessVisualizationLayout::AxisArea> areas { area };
    // One range set: margin -66 .. 6, shown -60 .. 0 and a step of 6, matching the first tick
    // case.
    const std::vector<Grid::LayoutInputs::AreaRanges> ranges { { -66.0f, 6.0f, -60.0f, 0.0f, 6.0f } };
    const auto hash = Grid::layoutHash (base, areas, ranges);

    // The same layout again, and -0 for +0: the same hash.
    EXPECT_EQ (Grid::layoutHash (base, areas, ranges), hash);
    // The hash treats -0 and +0 in the view as equal.
    auto zero = base;
    zero.view.setX (-0.0f);
    EXPECT_EQ (Grid::layoutHash (zero, areas, ranges), hash);

    struct Change
    {
        const char* what;
        std::function<void (Grid::LayoutInputs&, std::vector<LoudnessVisualizationLayout::AxisArea>&,
                            std::vector<Grid::LayoutInputs::AreaRanges>&)>
            apply;
    };
    using A = std::vector<LoudnessVisualizationLayout::AxisArea>;
    using R = std::vector<Grid::LayoutInputs::AreaRanges>;
    // Each entry alters one input. Each one must change the hash, including adding a second copy
    // of the same area.
    const Change changes[] {
        { "render size", [] (Grid::LayoutInputs& in, A&, R&) { in.renderWidth = 1280; } },
        { "view", [] (Grid::LayoutInputs& in, A&, R&) { in.view.setHeight (499.0f); } },
        { "font metrics", [] (Grid::LayoutInputs& in, A&, R&) { in.rowHeight = 20.0f; } },
        { "theme colour", [] (Grid::LayoutInputs& in, A&, R&) { in.target = 0xff20ff81; } },
        { "axis labels", [] (Grid::LayoutInputs& in, A&, R&) { in.showAltAxis = true; } },
        { "orientation swaps the axis switches", [] (Grid::LayoutInputs& in, A&, R&) { in.orientation = 1; } },
        { "scale type", [] (Grid::LayoutInputs& in, A&, R&) { in.fftScaleType = 1; } },
        { "OpenGL unusable", [] (Grid::LayoutInputs& in, A&, R&) { in.openGLUsable = false; } },
        { "another area", [] (Grid::LayoutInputs&, A& a, R& r) { a.push_back (a[0]); r.push_back (r[0]); } },
        { "a band", [] (Grid::LayoutInputs&, A& a, R&) { a[0].strip.setHeight (480.0f); } },
        { "the area's set", [] (Grid::LayoutInputs&, A& a, R&) { a[0].set = MEASUREMENT_TYPE_TARGET; } },
        { "a bottom band", [] (Grid::LayoutInputs&, A& a, R&) { a[0].labelsAlongX = true; } },
        { "a moving range", [] (Grid::LayoutInputs&, A&, R& r) { r[0].lo = -65.9f; } },
        { "the shown range", [] (Grid::LayoutInputs&, A&, R& r) { r[0].hi2 = 0.01f; } },
        { "the tick step", [] (Grid::LayoutInputs&, A&, R& r) { r[0].step = 12.0f; } },
    };
    for (const auto& change : changes)
    {
        // Every change starts from fresh copies, so each hash differs from the base in exactly one
        // input.
        auto in = base;
        auto a = areas;
        auto r = ranges;
        change.apply (in, a, r);
        EXPECT_NE (Grid::layoutHash (in, a, r), hash) << change.what;
    }
}
