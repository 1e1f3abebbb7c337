// The value ranges the visualization's panels map loudness onto: per measurement set and per
// panel row, each in a level and a delta variant. Fixed ranges come from the parameters, automatic
// ones from histogram percentiles widened by the threshold ranges; targets move only by more than
// a tick step (or a tenth of the span), and the shown range follows its target quickly when it
// grows and slowly when it shrinks.
//
// Pure arithmetic on what the frame hands in (the percentile queries run under the engine's
// history lock before), so it is used the same way by the frame and by headless tests.
#pragma once

#include <qiv_loudness/editor/LoudnessVisualizationLayout.h>

#include <array>
#include <limits>

class LoudnessDisplayRanges
{
public:
    static constexpr float inf = std::numeric_limits<float>::infinity();

    struct Range
    {
        float min = -inf;
        float max = inf;

        bool operator== (const Range&) const = default;
    };

    /** A running (low, high) that percentile queries widen; starts empty. */
    struct Extent
    {
        float low = inf;
        float high = -inf;
    };

    /** What one frame's range computation reads. */
    struct Inputs
    {
        double nowMs = 0.0;
        bool rangeAuto = false;
        bool rangePerPanel = false;
        int rasterType = 0;
        int loudnessType = 0;
        int meterType = 0;
        bool thresholdsShown = false;  ///< milk mode off, no file being read, showThresholds on
        bool markerDrag = false;       ///< a threshold marker is being dragged
        LoudnessVisualizationLayout::Modes modes; ///< effective layout modes
        float loudnessMin = -60.0f, loudnessMax = 0.0f;
        float deltaMin = -70.0f, deltaMax = 70.0f;
        float sourceMin = 0.0f, sourceMax = 0.0f; ///< of the loudness type (LUFS or dBFS)
        float targetMin = 0.0f, targetMax = 0.0f;
        /** Per set, the percentile ranges (0.1 to highFraction) of the level and the delta
            histograms over the drawn channels. */
        std::array<Extent, MEASUREMENT_TYPE_COUNT> levelPercentiles {};
        std::array<Extent, MEASUREMENT_TYPE_COUNT> deltaPercentiles {};
        /** Ticks the smallest axis area holds; 0 without axis areas. */
        int tickCapacity = 0;
    };

    /** The percentile fractions for a loudness type: 0.1 to 0.99 for the sample-level types (3, 4,
        8, 9), 0.1 to 0.95 otherwise. */
    static float lowFraction() noexcept { return 0.1f; }
    static float highFraction (int loudnessType) noexcept;

    /** Which histograms the frame must query: percentiles of set s are used only when automatic
        histogram (or delta) ranges are on and row 1 draws s. */
    static bool needsLevelPercentiles (const Inputs& in, MeasurementType set) noexcept;
    static bool needsDeltaPercentiles (const Inputs& in, MeasurementType set) noexcept;

    void compute (const Inputs& in);

    /** The range a panel of set s maps with: its own row when ranges are per panel, else the
        shared row 1; the delta variant for the delta rasters. With margin, 10 % of the span is
        added on both ends. */
    Range getRange (bool withMargin, MeasurementType set) const noexcept;
    Range getSetRange (MeasurementType set, bool delta) const noexcept;
    Range getSetTarget (MeasurementType set, bool delta) const noexcept;
    Range getRowRange (int row, bool delta) const noexcept;

    /** The first of 0.1, 0.5, 1, 2, 3, 6, 12, 18, 24, 30, 36, 48, 60 dB at which the range fits
        into capacity ticks (60 when none does); -inf without axis areas (capacity 0). */
    static float tickSpacing (Range range, int capacity) noexcept;

    void resetTiming() noexcept { lastUpdateMs = -inf; }

private:
    void smooth (Range& shown, Range& target, bool delta, float lo, float hi);
    void clamp (Range& range, bool delta) const noexcept;

    struct Pairs
    {
        Range shown, target;
    };
    std::array<Pairs, MEASUREMENT_TYPE_COUNT> sets {}, deltaSets {};
    std::array<Pairs, 4> rows {}, deltaRows {};
    float lastUpdateMs = -inf;

    // The frame being computed.
    bool autoOn = false, freeze = false, ratioMeter = false;
    int capacity = 0;
    float nowMs = 0.0f;
    int lastRasterType = 0;
    bool lastPerPanel = false;
};
