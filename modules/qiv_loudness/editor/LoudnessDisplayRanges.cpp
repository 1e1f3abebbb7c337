/*
 * Computes the dB ranges the axes show, per measurement set and per row, for levels and for
 * deltas, and eases each shown range toward its target over time. compute runs once per update. It
 * derives a raw range per set from percentiles, thresholds or fixed limits, then smooths it into
 * that set's target and shown ranges. Each row's range then comes from the shown ranges of the
 * sets shown in that row. The getters only read those ranges, and nowMs and lastUpdateMs link one
 * compute call to the next.
 */
#include <qiv_loudness/editor/LoudnessDisplayRanges.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr MeasurementType levelSets[] { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT };
constexpr MeasurementType deltaSetList[] { MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT };

bool isSampleLevelType (int type) noexcept
{
    return type == 3 || type == 4 || type == 8 || type == 9;
}

bool histogramAuto (const LoudnessDisplayRanges::Inputs& in) noexcept
{
    return in.rangeAuto && (in.rasterType == 1 || in.rasterType == 3 || in.rasterType == 5);
}

bool deltaAuto (const LoudnessDisplayRanges::Inputs& in) noexcept
{
    return in.rangeAuto && LoudnessVisualizationLayout::isDeltaRaster (in.rasterType);
}

/** 10 % of the span on both ends, or up to a span of 3 for narrower ranges. */
float marginFor (float span) noexcept
{
    // For example, span 1 gives margin 1 on each end (span 3), and span 20 gives margin 2.
    return span < 3.0f ? (3.0f - span) / 2.0f : span * 0.1f;
}
} // namespace

float LoudnessDisplayRanges::highFraction (int loudnessType) noexcept
{
    return isSampleLevelType (loudnessType) ? 0.99f : 0.95f;
}

bool LoudnessDisplayRanges::needsLevelPercentiles (const Inputs& in, MeasurementType set) noexcept
{
    // Row 1 of shownSets is the row whose sets feed the level ranges in compute.
    return histogramAuto (in) && LoudnessVisualizationLayout::shownSets (in.modes, in.thresholdsShown)[1][(size_t) set];
}

bool LoudnessDisplayRanges::needsDeltaPercentiles (const Inputs& in, MeasurementType set) noexcept
{
    return deltaAuto (in) && (set == MEASUREMENT_TYPE_TARGET || set == MEASUREMENT_TYPE_OUTPUT)
        && LoudnessVisualizationLayout::shownSets (in.modes, in.thresholdsShown)[1][(size_t) set];
}

void LoudnessDisplayRanges::compute (const Inputs& in)
{
    nowMs = (float) in.nowMs;
    autoOn = in.rangeAuto;
    // While a marker is dragged under auto range, targets keep updating but shown ranges stop
    // easing.
    freeze = in.rangeAuto && in.markerDrag;
    // For these meter types the output set starts at 0 and reaches at least 20, and clamp caps
    // ranges at 20 instead of 0.
    ratioMeter = in.meterType >= 8 && in.meterType <= 10;
    capacity = in.tickCapacity;
    lastRasterType = in.rasterType;
    lastPerPanel = in.rangePerPanel;

    const auto shown = LoudnessVisualizationLayout::shownSets (in.modes, in.thresholdsShown);
    const bool histAuto = histogramAuto (in);

    for (const auto s : levelSets)
    {
        // Starts empty, so the first min/max replaces it; with no contribution it stays (inf,
        // -inf).
        float lo = inf, hi = -inf;
        if (histAuto)
        {
            if (shown[1][(size_t) s])
            {
                lo = std::min (lo, in.levelPercentiles[(size_t) s].low);
                hi = std::max (hi, in.levelPercentiles[(size_t) s].high);
            }
            if (in.thresholdsShown)
            {
                lo = std::min (lo, in.targetMin);
                hi = std::max (hi, in.targetMax);
            }
            // The span is finite only when both ends received a value, so an empty range gets no
            // margin.
            if (const float span = hi - lo; std::isfinite (span))
            {
                const float m = marginFor (span);
                lo -= m;
                hi += m;
            }
        }
        else
        {
            if (in.rangeAuto && in.thresholdsShown)
            {
                lo = std::min (in.sourceMin, in.targetMin);
                hi = std::max (in.sourceMax, in.targetMax);
            }
            // Otherwise the fixed loudness limits, widened by the source and target limits when
            // auto and thresholds are on.
            lo = std::min (lo, in.loudnessMin);
            hi = std::max (hi, in.loudnessMax);
        }
        if (s == MEASUREMENT_TYPE_OUTPUT && ratioMeter)
        {
            hi = std::max (hi, 20.0f);
            lo = 0.0f;
        }
        auto& pair = sets[(size_t) s];
        smooth (pair.shown, pair.target, false, lo, hi);
    }

    for (const auto s : deltaSetList)
    {
        float lo = inf, hi = -inf;
        if (deltaAuto (in))
        {
            // With the source shown in row 0, the delta range always includes 0.
            if (shown[0][MEASUREMENT_TYPE_SOURCE])
                lo = hi = 0.0f;
            if (shown[1][(size_t) s])
            {
                lo = std::min (lo, in.deltaPercentiles[(size_t) s].low);
                hi = std::max (hi, in.deltaPercentiles[(size_t) s].high);
            }
            if (hi - lo < 1.0f)
            {
                lo -= 0.5f;
                hi += 0.5f;
            }
            const float span = hi - lo;
            // Made symmetric about 0 and at least ±3, with the margin taken from the span before
            // widening. For example, -2..5 gives span 7, then ±5, then -5.7..5.7.
            const float a = std::max ({ std::abs (lo), std::abs (hi), 3.0f });
            lo = -a;
            hi = a;
            if (std::isfinite (span))
            {
                const float m = marginFor (span);
                lo -= m;
                hi += m;
            }
        }
        else
        {
            lo = in.deltaMin;
            hi = in.deltaMax;
        }
        auto& pair = deltaSets[(size_t) s];
        smooth (pair.shown, pair.target, true, lo, hi);
    }

    for (int r = 0; r < 4; ++r)
    {
        float lo = inf, hi = -inf;
        for (const auto s : levelSets)
            if (shown[(size_t) r][(size_t) s])
            {
                lo = std::min (lo, sets[(size_t) s].shown.min);
                hi = std::max (hi, sets[(size_t) s].shown.max);
            }
        if (in.rangeAuto)
        {
            // Under auto the row reaches at least -120 and spans at most 90 dB. For example, sets
            // covering -100..-5 give -95..-5.
            hi = std::max (hi, -120.0f);
            lo = std::max (lo, hi - 90.0f);
        }
        smooth (rows[(size_t) r].shown, rows[(size_t) r].target, false, lo, hi);

        float dlo = inf, dhi = -inf;
        for (const auto s : deltaSetList)
            if (shown[(size_t) r][(size_t) s])
            {
                dlo = std::min (dlo, deltaSets[(size_t) s].shown.min);
                dhi = std::max (dhi, deltaSets[(size_t) s].shown.max);
            }
        // Delta rows get no floor or span limit here; clamp bounds them to -70..70.
        smooth (deltaRows[(size_t) r].shown, deltaRows[(size_t) r].target, true, dlo, dhi);
    }

    lastUpdateMs = nowMs;
}

void LoudnessDisplayRanges::smooth (Range& shown, Range& target, bool delta, float lo, float hi)
{
    if (! autoOn)
    {
        // Without auto, target and shown jump straight to (lo, hi); an inverted pair collapses to
        // hi.
        target = { lo > hi ? hi : lo, hi };
        clamp (target, delta);
        shown = target;
        return;
    }

    // Hysteresis: the target moves only by more than a tick step, or when the span grows by more
    // than a tenth.
    const float step = tickSpacing (target, capacity);
    // For example, a target of -40..-10 with capacity 10 gives step 3 and tenth 3. A new lo of -41
    // leaves the target alone, while -44 moves it.
    const float tenth = (target.max - target.min) * 0.1f;
    if (! std::isfinite (target.min) || std::abs (lo - target.min) > step || lo < target.min - tenth)
        target.min = lo;
    if (target.min > target.max)
        target.max = target.min;
    if (! std::isfinite (target.max) || std::abs (hi - target.max) > step || hi > target.max + tenth)
        target.max = hi;
    if (target.max < target.min)
        target.min = target.max;

    if (! std::isfinite (lastUpdateMs))
    {
        shown = target;
        if (shown.min > shown.max)
            shown.min = shown.max;
    }
    else if (! freeze)
    {
        // Exponential easing with a 0.03 s time constant when the range widens and 0.3 s when it
        // narrows. At dt = 0.016 s, fast k is about 0.59 and slow k about 0.95, so a widening end
        // closes about 41 % of the gap per update and a narrowing one about 5 %.
        const float dt = (nowMs - lastUpdateMs) * 0.001f;
        const float fast = std::exp (-dt / 0.03f);
        const float slow = std::exp (-dt / 0.3f);

        float k = shown.min > target.min ? fast : slow;
        // A non-finite result, such as one from an infinite target, leaves that end where it was.
        if (const float v = (1.0f - k) * target.min + k * shown.min; std::isfinite (v))
            shown.min = v;
        if (shown.min > shown.max)
            shown.max = shown.min;

        k = target.max > shown.max ? fast : slow;
        if (const float v = (1.0f - k) * target.max + k * shown.max; std::isfinite (v))
            shown.max = v;
        if (shown.min > shown.max)
            shown.min = shown.max;
    }
    clamp (shown, delta);
}

void LoudnessDisplayRanges::clamp (Range& range, bool delta) const noexcept
{
    // Minimum at least -70; maximum at most 70 for deltas, 20 for ratio meters, 0 otherwise; min
    // never above max.
    range.min = std::max (range.min, -70.0f);
    range.max = std::max (range.max, range.min);
    range.max = std::min (range.max, delta ? 70.0f : (ratioMeter ? 20.0f : 0.0f));
    if (range.min > range.max)
        range.min = range.max;
}

float LoudnessDisplayRanges::tickSpacing (Range range, int ticks) noexcept
{
    // With no capacity, -inf makes every hysteresis test in smooth pass, so the target follows
    // exactly.
    if (ticks <= 0)
        return -inf;
    static constexpr float steps[] { 0.1f, 0.5f, 1.0f, 2.0f, 3.0f, 6.0f, 12.0f, 18.0f, 24.0f, 30.0f, 36.0f, 48.0f, 60.0f };
    for (const float step : steps)
        if ((float) ticks >= (range.max - range.min) / step)
            return step;
    return 60.0f;
}

LoudnessDisplayRanges::Range LoudnessDisplayRanges::getRowRange (int row, bool delta) const noexcept
{
    // Out-of-range rows return a default-constructed Range.
    if (row < 0 || row > 3)
        return {};
    return delta ? deltaRows[(size_t) row].shown : rows[(size_t) row].shown;
}

LoudnessDisplayRanges::Range LoudnessDisplayRanges::getSetRange (MeasurementType set, bool delta) const noexcept
{
    if (set < 0 || set >= MEASUREMENT_TYPE_COUNT)
        return {};
    return delta ? deltaSets[(size_t) set].shown : sets[(size_t) set].shown;
}

LoudnessDisplayRanges::Range LoudnessDisplayRanges::getSetTarget (MeasurementType set, bool delta) const noexcept
{
    if (set < 0 || set >= MEASUREMENT_TYPE_COUNT)
        return {};
    return delta ? deltaSets[(size_t) set].target : sets[(size_t) set].target;
}

LoudnessDisplayRanges::Range LoudnessDisplayRanges::getRange (bool withMargin, MeasurementType set) const noexcept
{
    // Per panel, the row is the set's index; otherwise every set reads row 1. The delta rows are
    // chosen from the raster type of the last compute.
    const int row = lastPerPanel ? (int) set : 1;
    auto r = getRowRange (row, LoudnessVisualizationLayout::isDeltaRaster (lastRasterType));
    if (withMargin)
    {
        const float d = (r.max - r.min) * 0.1f;
        // 10 % margin on each end; the max is kept at or above the widened min.
        r = { r.min - d, std::max (r.max + d, r.min - d) };
    }
    return r;
}
