#include <qiv_loudness/editor/LoudnessRasterTiles.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

using Kind = LoudnessRasterTiles::Kind;

/** A stretch across the main axis: what draws there, none where the layer leaves it alone. */
struct Stretch
{
    float from = 0.0f, to = 0.0f;
    bool drawn = false;
    Kind kind = Kind::trace;
};

/** Where nothing was drawn between from and to, the trace program draws now. */
void needTrace (std::vector<Stretch>& stretches, float from, float to, std::vector<Stretch>& scratch)
{
    scratch.clear();
    for (const auto& s : stretches)
    {
        if (s.drawn || s.to <= from || s.from >= to)
        {
            scratch.push_back (s);
            continue;
        }
        if (s.from < from)
            scratch.push_back ({ s.from, from, false, Kind::trace });
        scratch.push_back ({ std::max (s.from, from), std::min (s.to, to), true, Kind::trace });
        if (s.to > to)
            scratch.push_back ({ to, s.to, false, Kind::trace });
    }
    stretches.swap (scratch);
}
} // namespace

void LoudnessRasterTiles::make (const Layer& layer, std::vector<Tile>& tiles)
{
    tiles.clear();
    // (main, cross) axes as the trace program sees them: x along the buckets.
    const auto axes = [&layer] (juce::Rectangle<float> r) {
        return layer.rotate ? juce::Rectangle<float> (r.getY(), r.getX(), r.getHeight(), r.getWidth()) : r;
    };
    const auto toRender = [&layer] (float main0, float main1, float cross0, float cross1) {
        return layer.rotate ? juce::Rectangle<float> (cross0, main0, cross1 - cross0, main1 - main0)
                            : juce::Rectangle<float> (main0, cross0, main1 - main0, cross1 - cross0);
    };
    const auto span = axes (layer.overscan);
    const auto inner = axes (layer.inner);
    if (! (span.getWidth() > 0.0f) || ! (span.getHeight() > 0.0f))
        return;
    // The program discards fragments outside the inner part of the main axis.
    const float mainFrom = std::max (span.getX(), inner.getX()), mainTo = std::min (span.getRight(), inner.getRight());
    const float crossFrom = span.getY(), crossTo = span.getBottom();
    if (! (mainTo > mainFrom))
        return;
    const int count = layer.count;
    if (count <= 0 || layer.texels == nullptr)
    {
        tiles.push_back ({ toRender (mainFrom, mainTo, crossFrom, crossTo), Kind::trace });
        return;
    }

    const double bucketLength = 1.0 / count;
    const auto mainPixel = [&] (double fraction) {
        if (layer.flip)
            fraction = 1.0 - fraction;
        return (float) (span.getX() + fraction * span.getWidth());
    };
    const auto texel = [&layer] (int k) { return layer.texels + (size_t) k * 4; };
    const auto crossOf = [&span] (float value) { return span.getY() + value * span.getHeight(); };

    // Shading strips along inner edges that are not on the outer rectangle (render pixels).
    struct Strip
    {
        float from, to;
        bool alongMain; // lies across the main axis (a stretch of it)
    };
    std::vector<Strip> strips;
    {
        const auto& in = layer.inner;
        const auto& out = layer.outer.getWidth() > 0.0f && layer.outer.getHeight() > 0.0f ? layer.outer : layer.inner;
        const float w = layer.shadeWidth + 1.0f;
        const auto add = [&] (bool horizontalEdge, float from, float to) { strips.push_back ({ from, to, horizontalEdge == layer.rotate }); };
        if (std::abs (in.getX() - out.getX()) > 0.5f)
            add (false, in.getX() - 1.0f, in.getX() + w);
        if (std::abs (in.getRight() - out.getRight()) > 0.5f)
            add (false, in.getRight() - w, in.getRight() + 1.0f);
        if (std::abs (in.getY() - out.getY()) > 0.5f)
            add (true, in.getY() - 1.0f, in.getY() + w);
        if (std::abs (in.getBottom() - out.getBottom()) > 0.5f)
            add (true, in.getBottom() - w, in.getBottom() + 1.0f);
    }

    float dotMain = inf, dotCross = inf;
    if (layer.traceDot)
    {
        dotMain = mainPixel ((texel (count - 1)[0] + 0.5) * bucketLength - layer.scroll);
        dotCross = crossOf (texel (count - 1)[1]);
    }

    // The buckets the fragments fall into: floor ((t + scroll) * count) for t in 0..1.
    const int firstBucket = std::max (0, (int) std::floor (layer.scroll * count));
    const int lastBucket = std::min (count + neighbours, (int) std::floor ((1.0 + layer.scroll) * count));
    const auto edge = [&] (int b) { return mainPixel (std::clamp (b * bucketLength - layer.scroll, 0.0, 1.0)); };

    std::vector<Stretch> stretches, scratch;
    for (int g0 = firstBucket; g0 <= lastBucket;)
    {
        // A group of buckets at least minimumGroupPixels long.
        int g1 = g0;
        while (g1 < lastBucket && std::abs (edge (g1 + 1) - edge (g0)) < minimumGroupPixels)
            ++g1;
        float main0 = edge (g0), main1 = edge (g1 + 1);
        if (main0 > main1)
            std::swap (main0, main1);
        main0 = std::max (main0, mainFrom);
        main1 = std::min (main1, mainTo);
        const int next = g1 + 1;
        if (! (main1 > main0))
        {
            g0 = next;
            continue;
        }

        // The lines a fragment of the group can be within reach of lie on the segments between
        // bucket centres that come that close along the main axis; the fill it can be in lies
        // between the tops and bottoms of the segments that span it.
        const float reach = layer.lineReach;
        float low = inf, high = -inf, topLow = inf, topHigh = -inf, bottomLow = inf, bottomHigh = -inf;
        bool spanned = true;
        const auto centre = [&] (int k) { return mainPixel ((texel (k)[0] + 0.5) * bucketLength - layer.scroll); };
        const int firstNeighbour = std::max (0, g0 - neighbours), lastNeighbour = std::min (count - 1, g1 + neighbours);
        for (int k = firstNeighbour; k <= lastNeighbour; ++k)
        {
            const float* t = texel (k);
            // The fill is known to cover a fragment only where the buckets lie in order.
            spanned = spanned && t[0] == (float) k;
            const float m = centre (k);
            const bool last = k == count - 1;
            const float m1 = last ? m : centre (k + 1);
            const float near0 = main0 - reach, near1 = main1 + reach;
            if (std::max (m, m1) < near0 || std::min (m, m1) > near1)
                continue;
            // The part of the segment that comes within reach along the main axis.
            const float* a = t;
            const float* b = last ? t : texel (k + 1);
            const float lo = std::max (std::min (m, m1), near0), hi = std::min (std::max (m, m1), near1);
            const auto at = [&] (float x, int index) {
                const float fraction = m1 != m ? std::clamp ((x - m) / (m1 - m), 0.0f, 1.0f) : 0.0f;
                return crossOf (a[index] + (b[index] - a[index]) * fraction);
            };
            for (const float x : { lo, hi })
            {
                const float top = at (x, 1), bottom = at (x, 2);
                low = std::min ({ low, top, bottom });
                high = std::max ({ high, top, bottom });
                topLow = std::min (topLow, top);
                topHigh = std::max (topHigh, top);
                bottomLow = std::min (bottomLow, bottom);
                bottomHigh = std::max (bottomHigh, bottom);
            }
        }
        // Every fragment of the group lies between two centres of buckets with values in order.
        spanned = spanned && g0 - neighbours >= 0 && g1 + neighbours < count;

        float fill0 = inf, fill1 = -inf;
        if (spanned)
        {
            if (bottomHigh + reach < topLow - reach)
                fill0 = bottomHigh + reach, fill1 = topLow - reach;
            else if (topHigh + reach < bottomLow - reach)
                fill0 = topHigh + reach, fill1 = bottomLow - reach;
        }
        if (std::abs (dotMain - 0.5f * (main0 + main1)) <= 0.5f * (main1 - main0) + layer.dotReach)
        {
            low = std::min (low, dotCross - layer.dotReach);
            high = std::max (high, dotCross + layer.dotReach);
            if (fill0 <= dotCross + layer.dotReach && fill1 >= dotCross - layer.dotReach)
                fill0 = inf, fill1 = -inf;
        }

        stretches.clear();
        const auto add = [&] (float from, float to, bool drawn, Kind kind) {
            from = std::max (from, crossFrom);
            to = std::min (to, crossTo);
            if (to > from)
                stretches.push_back ({ from, to, drawn, kind });
        };
        if (high < low)
        {
            add (crossFrom, crossTo, false, Kind::trace);
        }
        else
        {
            add (crossFrom, low - reach, false, Kind::trace);
            if (fill1 > fill0)
            {
                add (low - reach, fill0, true, Kind::trace);
                add (fill0, fill1, true, Kind::fill);
                add (fill1, high + reach, true, Kind::trace);
            }
            else
            {
                add (low - reach, high + reach, true, Kind::trace);
            }
            add (high + reach, crossTo, false, Kind::trace);
        }
        for (const auto& strip : strips)
        {
            if (! strip.alongMain)
                needTrace (stretches, strip.from, strip.to, scratch);
            else if (strip.to > main0 && strip.from < main1)
                needTrace (stretches, crossFrom, crossTo, scratch);
        }

        for (size_t i = 0; i < stretches.size();)
        {
            const auto& s = stretches[i];
            size_t j = i + 1;
            float to = s.to;
            for (; j < stretches.size() && stretches[j].drawn == s.drawn && stretches[j].kind == s.kind; ++j)
                to = stretches[j].to;
            if (s.drawn)
                tiles.push_back ({ toRender (main0, main1, s.from, to), s.kind });
            i = j;
        }
        g0 = next;
    }
}
