#include <qiv_loudness/editor/LoudnessRasterTiles.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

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

/** Between from and to the trace program draws, where nothing or only the fill was drawn. */
void needTrace (std::vector<Stretch>& stretches, float from, float to, std::vector<Stretch>& scratch)
{
    scratch.clear();
    for (const auto& s : stretches)
    {
        if ((s.drawn && s.kind == Kind::trace) || s.to <= from || s.from >= to)
        {
            scratch.push_back (s);
            continue;
        }
        if (s.from < from)
            scratch.push_back ({ s.from, from, s.drawn, s.kind });
        scratch.push_back ({ std::max (s.from, from), std::min (s.to, to), true, Kind::trace });
        if (s.to > to)
            scratch.push_back ({ to, s.to, s.drawn, s.kind });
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
    /** Where bucket k's centre lies when the buckets are in order. */
    float centreInOrder (int k) const { return mainPixel ((k + 0.5) * bucketLength - layer.scroll); }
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

/** Where a piece of a group lies against the row's outermost bucket centres: past them no
    segment spans a fragment, so nothing is filled there; between them every fragment is spanned. */
enum class Place
{
    outside,
    inside,
    across
};

/** Across a piece of a group of buckets: where its lines (and the dot) can draw, and the fill
    known to lie clear of them (empty when fill1 <= fill0). Outside the centres the tops' and
    the bottoms' lines draw in two bands with nothing between them. */
struct GroupReach
{
    float low = inf, high = -inf;
    float fill0 = inf, fill1 = -inf;
    bool apart = false;
    float topLow = inf, topHigh = -inf, bottomLow = inf, bottomHigh = -inf;
    float dotLow = inf, dotHigh = -inf;
};

GroupReach reachOfGroup (const Axes& a, int g0, int g1, float main0, float main1, Place place, float dotMain, float dotCross)
{
    // The lines a fragment of the group can be within reach of lie on the segments between
    // bucket centres that come that close along the main axis; the fill it can be in lies
    // between the tops and bottoms of the segments that span it.
    const auto& layer = a.layer;
    const float reach = layer.lineReach;
    const int count = a.count;
    GroupReach r;
    float topLow = inf, topHigh = -inf, bottomLow = inf, bottomHigh = -inf;
    bool inOrder = true;
    const int neighbours = LoudnessRasterTiles::neighbours;
    const int firstNeighbour = std::max (0, g0 - neighbours), lastNeighbour = std::min (count - 1, g1 + neighbours);
    for (int k = firstNeighbour; k <= lastNeighbour; ++k)
    {
        const float* t = a.texel (k);
        // The fill is known only where the buckets lie in order.
        inOrder = inOrder && t[0] == (float) k;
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
    // With the buckets in order, every fragment between the outermost centres lies on a segment
    // of its bucket and a neighbour, and none past them on any.
    const bool spanned = inOrder && place == Place::inside;
    r.apart = inOrder && place == Place::outside;
    if (r.apart)
    {
        r.topLow = topLow - reach, r.topHigh = topHigh + reach;
        r.bottomLow = bottomLow - reach, r.bottomHigh = bottomHigh + reach;
    }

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
        r.dotLow = dotCross - layer.dotReach, r.dotHigh = dotCross + layer.dotReach;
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
    else if (r.apart)
    {
        // The bands in order, overlapping ones joined, with nothing drawn between them.
        std::pair<float, float> bands[] { { r.topLow, r.topHigh }, { r.bottomLow, r.bottomHigh }, { r.dotLow, r.dotHigh } };
        std::sort (std::begin (bands), std::end (bands));
        float from = crossFrom;
        for (size_t i = 0; i < std::size (bands);)
        {
            if (bands[i].second < bands[i].first)
            {
                ++i;
                continue;
            }
            float bandFrom = bands[i].first, bandTo = bands[i].second;
            for (++i; i < std::size (bands) && bands[i].first <= bandTo; ++i)
                bandTo = std::max (bandTo, bands[i].second);
            add (from, bandFrom, false, Kind::trace);
            add (std::max (from, bandFrom), bandTo, true, Kind::trace);
            from = std::max (from, bandTo);
        }
        add (from, crossTo, false, Kind::trace);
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

/** A part of a tile in the trace program's axes. */
struct Box
{
    float main0, main1, cross0, cross1;
};

struct Point
{
    float main, cross;
};

/** Whether leaving the segment from `from` to `to` out of a fragment's distances changes no
    pixel of the box: the segment comes no closer than `reach` to a fragment, or, with a point
    `read` the program measures the fragment's distance to, the angle at `read` between any point
    of the segment and any fragment that comes within reach is at least a right angle, so the
    segment lies no nearer than `read` does. */
bool leftOutChangesNothing (const Box& box, float reach, Point from, Point to, const Point* read)
{
    const float lo = std::min (from.main, to.main), hi = std::max (from.main, to.main);
    const float window0 = box.main0 - reach, window1 = box.main1 + reach;
    if (hi < window0 || lo > window1)
        return true;
    const auto crossAt = [&] (float x) {
        const float f = hi > lo ? std::clamp ((x - from.main) / (to.main - from.main), 0.0f, 1.0f) : 0.0f;
        return from.cross + (to.cross - from.cross) * f;
    };
    float c0 = crossAt (std::clamp (window0, lo, hi)), c1 = crossAt (std::clamp (window1, lo, hi));
    if (! (hi > lo))
        c0 = from.cross, c1 = to.cross;
    const float y0 = std::max (box.cross0, std::min (c0, c1) - reach), y1 = std::min (box.cross1, std::max (c0, c1) + reach);
    if (y1 < y0)
        return true;
    if (read == nullptr)
        return false;
    for (const auto& end : { from, to })
        for (const float x : { box.main0, box.main1 })
            for (const float y : { y0, y1 })
                if ((end.main - read->main) * (x - read->main) + (end.cross - read->cross) * (y - read->cross) > 0.0f)
                    return false;
    return true;
}

/** The neighbours a trace tile's fragments read and whether its bottom-line loop can be left
    out. With the buckets in order, a neighbour beyond the first on either side never spans a
    fragment, so only the lines through it matter: those left out for bucket b with n
    neighbours are the ones the layer's count reads beyond b - n and b + n. */
void fitNeighbours (const Axes& a, bool inOrder, LoudnessRasterTiles::Tile& tile)
{
    const auto& layer = a.layer;
    tile.near = layer.near;
    tile.bottomLines = layer.bottomLines;
    if (! inOrder || tile.kind != Kind::trace)
        return;
    // Fragment centres near a bucket edge can round into the bucket beside it.
    constexpr float margin = 0.05f;
    const float reach = layer.lineReach;
    const int count = a.count, most = layer.near;
    const auto r = Axes::of (layer, tile.area);
    const Box box { r.getX() - margin, r.getRight() + margin, r.getY(), r.getBottom() };
    const auto bucketAt = [&] (float m) {
        double t = (m - a.span.getX()) / (double) a.span.getWidth();
        if (layer.flip)
            t = 1.0 - t;
        return (int) std::floor ((t + layer.scroll) * count);
    };
    const int b0 = std::min (bucketAt (box.main0), bucketAt (box.main1)), b1 = std::max (bucketAt (box.main0), bucketAt (box.main1));
    const auto valid = [count] (int k) { return k >= 0 && k < count; };
    const auto top = [&] (int k) { return Point { a.centre (k), a.crossOf (a.texel (k)[1]) }; };
    const auto bottom = [&] (int k) { return Point { a.centre (k), a.crossOf (a.texel (k)[2]) }; };
    const auto withBottom = [&] (int k, int j) { return layer.bottomLines && valid (k) && valid (j) && a.texel (k)[3] > 0.0f && a.texel (j)[3] > 0.0f; };

    if (layer.bottomLines)
    {
        bool reached = false;
        for (int j = b0 - most; j < b1 + most && ! reached; ++j)
            reached = withBottom (j, j + 1) && ! leftOutChangesNothing (box, reach, bottom (j), bottom (j + 1), nullptr);
        tile.bottomLines = reached;
    }

    // The lines bucket b's fragments read with the layer's count and not with n, on the side
    // dir, change none of them.
    const auto sideKept = [&] (int b, int n, int dir) {
        const float e0 = a.mainPixel (b * a.bucketLength - layer.scroll), e1 = a.mainPixel ((b + 1) * a.bucketLength - layer.scroll);
        const Box part { std::max (box.main0, std::min (e0, e1) - margin), std::min (box.main1, std::max (e0, e1) + margin),
                         box.cross0, box.cross1 };
        if (part.main1 < part.main0)
            return true;
        const int v = b + dir * n;
        const Point readTop = valid (v) ? top (v) : Point {};
        const bool bottomRead = withBottom (v - dir, v) && tile.bottomLines;
        const Point readBottom = bottomRead ? bottom (v) : Point {};
        for (int step = n; step < most; ++step)
        {
            const int j0 = b + dir * step, j1 = j0 + dir;
            if (! valid (j0) && ! valid (j1))
                continue;
            // A neighbour whose next one lies outside the row counts as a point.
            const Point from = valid (j0) ? top (j0) : top (j1), to = valid (j1) ? top (j1) : top (j0);
            if (! leftOutChangesNothing (part, reach, from, to, valid (v) ? &readTop : nullptr))
                return false;
            if (tile.bottomLines && withBottom (j0, j1)
                && ! leftOutChangesNothing (part, reach, bottom (j0), bottom (j1), bottomRead ? &readBottom : nullptr))
                return false;
        }
        return true;
    };
    for (int n = 1; n < most; ++n)
    {
        bool kept = true;
        for (int b = b0; b <= b1 && kept; ++b)
            kept = sideKept (b, n, 1) && sideKept (b, n, -1);
        if (kept)
        {
            tile.near = n;
            return;
        }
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
        tiles.push_back ({ Axes (layer, span).toRender (mainFrom, mainTo, crossFrom, crossTo), Kind::trace, layer.near, layer.bottomLines });
        return;
    }

    const Axes a (layer, span);
    bool inOrder = true;
    for (int k = 0; k < count && inOrder; ++k)
        inOrder = a.texel (k)[0] == (float) k;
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

    // The outermost bucket centres (where the buckets a fragment reads lie in order), widened to
    // whole pixels: fragment centres lie half a pixel inside a piece's bounds.
    const float centre0 = a.centreInOrder (0), centre1 = a.centreInOrder (count - 1);
    const float lowCentre = std::min (centre0, centre1), highCentre = std::max (centre0, centre1);
    const float cuts[] { std::floor (lowCentre), std::ceil (lowCentre), std::floor (highCentre), std::ceil (highCentre) };
    const auto placeOf = [&] (float from, float to) {
        if (to <= cuts[0] || from >= cuts[3])
            return Place::outside;
        return from >= cuts[1] && to <= cuts[2] ? Place::inside : Place::across;
    };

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
        // In pieces on either side of the outermost centres.
        float from = main0;
        for (int c = 0; c <= 4 && from < main1; ++c)
        {
            const float to = c < 4 ? std::clamp (cuts[c], from, main1) : main1;
            if (to > from)
            {
                const auto reach = reachOfGroup (a, g0, g1, from, to, placeOf (from, to), dotMain, dotCross);
                stretchesAcross (reach, layer.lineReach, crossFrom, crossTo, from, to, strips, stretches, scratch);
                appendTiles (a, from, to, stretches, tiles);
            }
            from = std::max (from, to);
        }
        g0 = next;
    }
    for (auto& tile : tiles)
        fitNeighbours (a, inOrder, tile);
}
