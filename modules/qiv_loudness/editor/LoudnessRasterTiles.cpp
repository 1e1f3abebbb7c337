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

/** A layer in the axes the trace program sees (main along the buckets, cross across them). */
struct Axes
{
    Axes (const LoudnessRasterTiles::Layer& l, juce::Rectangle<float> spanInAxes)
        : layer (l), span (spanInAxes), count (l.count), bucketLength (1.0 / l.count)
    {
    }

    static juce::Rectangle<float> of (const LoudnessRasterTiles::Layer& layer, juce::Rectangle<float> r)
    {
        return layer.rotate ? juce::Rectangle<float> (r.getY(), r.getX(), r.getHeight(), r.getWidth()) : r;
    }
    juce::Rectangle<float> toRender (float main0, float main1, float cross0, float cross1) const
    {
        return layer.rotate ? juce::Rectangle<float> (cross0, main0, cross1 - cross0, main1 - main0)
                            : juce::Rectangle<float> (main0, cross0, main1 - main0, cross1 - cross0);
    }
    float mainPixel (double fraction) const
    {
        if (layer.flip)
            fraction = 1.0 - fraction;
        return (float) (span.getX() + fraction * span.getWidth());
    }
    const float* texel (int k) const { return layer.texels + (size_t) k * 4; }
    float crossOf (float value) const { return span.getY() + value * span.getHeight(); }
    /** The main-axis pixel of a bucket's centre. */
    float centre (int k) const { return mainPixel ((texel (k)[0] + 0.5) * bucketLength - layer.scroll); }
    /** The main-axis pixel where bucket b starts. */
    float edge (int b) const { return mainPixel (std::clamp (b * bucketLength - layer.scroll, 0.0, 1.0)); }

    const LoudnessRasterTiles::Layer& layer;
    const juce::Rectangle<float> span;
    const int count;
    const double bucketLength;
};

/** A shading strip along an inner edge that is not on the outer rectangle (render pixels). */
struct Strip
{
    float from, to;
    bool alongMain; // lies across the main axis (a stretch of it)
};

std::vector<Strip> shadingStrips (const LoudnessRasterTiles::Layer& layer)
{
    std::vector<Strip> strips;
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
    return strips;
}

/** Across a group of buckets: where its lines (and the dot) can draw, and the fill known to
    lie clear of them (empty when fill1 <= fill0). */
struct GroupReach
{
    float low = inf, high = -inf;
    float fill0 = inf, fill1 = -inf;
};

GroupReach reachOfGroup (const Axes& a, int g0, int g1, float main0, float main1, float dotMain, float dotCross)
{
    // The lines a fragment of the group can be within reach of lie on the segments between
    // bucket centres that come that close along the main axis; the fill it can be in lies
    // between the tops and bottoms of the segments that span it.
    const auto& layer = a.layer;
    const float reach = layer.lineReach;
    const int count = a.count;
    GroupReach r;
    float topLow = inf, topHigh = -inf, bottomLow = inf, bottomHigh = -inf;
    bool spanned = true;
    const int neighbours = LoudnessRasterTiles::neighbours;
    const int firstNeighbour = std::max (0, g0 - neighbours), lastNeighbour = std::min (count - 1, g1 + neighbours);
    for (int k = firstNeighbour; k <= lastNeighbour; ++k)
    {
        const float* t = a.texel (k);
        // The fill is known to cover a fragment only where the buckets lie in order.
        spanned = spanned && t[0] == (float) k;
        const float m = a.centre (k);
        const bool last = k == count - 1;
        const float m1 = last ? m : a.centre (k + 1);
        const float near0 = main0 - reach, near1 = main1 + reach;
        if (std::max (m, m1) < near0 || std::min (m, m1) > near1)
            continue;
        // The part of the segment that comes within reach along the main axis.
        const float* b = last ? t : a.texel (k + 1);
        const float lo = std::max (std::min (m, m1), near0), hi = std::min (std::max (m, m1), near1);
        const auto at = [&] (float x, int index) {
            const float fraction = m1 != m ? std::clamp ((x - m) / (m1 - m), 0.0f, 1.0f) : 0.0f;
            return a.crossOf (t[index] + (b[index] - t[index]) * fraction);
        };
        for (const float x : { lo, hi })
        {
            const float top = at (x, 1), bottom = at (x, 2);
            r.low = std::min ({ r.low, top, bottom });
            r.high = std::max ({ r.high, top, bottom });
            topLow = std::min (topLow, top);
            topHigh = std::max (topHigh, top);
            bottomLow = std::min (bottomLow, bottom);
            bottomHigh = std::max (bottomHigh, bottom);
        }
    }
    // Every fragment of the group lies between two centres of buckets with values in order.
    spanned = spanned && g0 - neighbours >= 0 && g1 + neighbours < count;

    if (spanned)
    {
        if (bottomHigh + reach < topLow - reach)
            r.fill0 = bottomHigh + reach, r.fill1 = topLow - reach;
        else if (topHigh + reach < bottomLow - reach)
            r.fill0 = topHigh + reach, r.fill1 = bottomLow - reach;
    }
    if (std::abs (dotMain - 0.5f * (main0 + main1)) <= 0.5f * (main1 - main0) + layer.dotReach)
    {
        r.low = std::min (r.low, dotCross - layer.dotReach);
        r.high = std::max (r.high, dotCross + layer.dotReach);
        if (r.fill0 <= dotCross + layer.dotReach && r.fill1 >= dotCross - layer.dotReach)
            r.fill0 = inf, r.fill1 = -inf;
    }
    return r;
}

/** The group's stretches across the main axis, from crossFrom to crossTo: the lines' reach
    (the fill inside it apart), widened to the trace wherever a shading strip lies. */
void stretchesAcross (const GroupReach& r, float reach, float crossFrom, float crossTo, float main0, float main1,
                      const std::vector<Strip>& strips, std::vector<Stretch>& stretches, std::vector<Stretch>& scratch)
{
    stretches.clear();
    const auto add = [&] (float from, float to, bool drawn, Kind kind) {
        from = std::max (from, crossFrom);
        to = std::min (to, crossTo);
        if (to > from)
            stretches.push_back ({ from, to, drawn, kind });
    };
    if (r.high < r.low)
    {
        add (crossFrom, crossTo, false, Kind::trace);
    }
    else
    {
        add (crossFrom, r.low - reach, false, Kind::trace);
        if (r.fill1 > r.fill0)
        {
            add (r.low - reach, r.fill0, true, Kind::trace);
            add (r.fill0, r.fill1, true, Kind::fill);
            add (r.fill1, r.high + reach, true, Kind::trace);
        }
        else
        {
            add (r.low - reach, r.high + reach, true, Kind::trace);
        }
        add (r.high + reach, crossTo, false, Kind::trace);
    }
    for (const auto& strip : strips)
    {
        if (! strip.alongMain)
            needTrace (stretches, strip.from, strip.to, scratch);
        else if (strip.to > main0 && strip.from < main1)
            needTrace (stretches, crossFrom, crossTo, scratch);
    }
}

/** One tile for each run of drawn stretches of the same kind. */
void appendTiles (const Axes& a, float main0, float main1, const std::vector<Stretch>& stretches,
                  std::vector<LoudnessRasterTiles::Tile>& tiles)
{
    for (size_t i = 0; i < stretches.size();)
    {
        const auto& s = stretches[i];
        size_t j = i + 1;
        float to = s.to;
        for (; j < stretches.size() && stretches[j].drawn == s.drawn && stretches[j].kind == s.kind; ++j)
            to = stretches[j].to;
        if (s.drawn)
            tiles.push_back ({ a.toRender (main0, main1, s.from, to), s.kind });
        i = j;
    }
}
} // namespace

void LoudnessRasterTiles::make (const Layer& layer, std::vector<Tile>& tiles)
{
    tiles.clear();
    const auto span = Axes::of (layer, layer.overscan);
    const auto inner = Axes::of (layer, layer.inner);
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
        tiles.push_back ({ Axes (layer, span).toRender (mainFrom, mainTo, crossFrom, crossTo), Kind::trace });
        return;
    }

    const Axes a (layer, span);
    const auto strips = shadingStrips (layer);
    float dotMain = inf, dotCross = inf;
    if (layer.traceDot)
    {
        dotMain = a.centre (count - 1);
        dotCross = a.crossOf (a.texel (count - 1)[1]);
    }

    // The buckets the fragments fall into: floor ((t + scroll) * count) for t in 0..1.
    const int firstBucket = std::max (0, (int) std::floor (layer.scroll * count));
    const int lastBucket = std::min (count + neighbours, (int) std::floor ((1.0 + layer.scroll) * count));

    std::vector<Stretch> stretches, scratch;
    for (int g0 = firstBucket; g0 <= lastBucket;)
    {
        // A group of buckets at least minimumGroupPixels long.
        int g1 = g0;
        while (g1 < lastBucket && std::abs (a.edge (g1 + 1) - a.edge (g0)) < minimumGroupPixels)
            ++g1;
        float main0 = a.edge (g0), main1 = a.edge (g1 + 1);
        if (main0 > main1)
            std::swap (main0, main1);
        main0 = std::max (main0, mainFrom);
        main1 = std::min (main1, mainTo);
        const int next = g1 + 1;
        if (main1 > main0)
        {
            const auto reach = reachOfGroup (a, g0, g1, main0, main1, dotMain, dotCross);
            stretchesAcross (reach, layer.lineReach, crossFrom, crossTo, main0, main1, strips, stretches, scratch);
            appendTiles (a, main0, main1, stretches, tiles);
        }
        g0 = next;
    }
}
