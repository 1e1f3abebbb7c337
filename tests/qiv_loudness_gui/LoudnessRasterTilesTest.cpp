// The tiles a raster layer is drawn in, checked pixel by pixel against what the trace program
// computes there: every fragment it draws into lies in a tile, the fill tiles only where the
// fill covers the fragment and no line, dot or edge shading reaches it, no fragment in two, and
// a trace tile's fewer neighbours and left-out bottom lines change none of its fragments.
#include <qiv_loudness/editor/LoudnessRasterTiles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace
{
// Starting at infinity lets the std::min updates in evaluate work unchanged, and leaves a fragment
// with no line or dot at or beyond any ring reach.
constexpr float inf = std::numeric_limits<float>::infinity();

struct Rect
{
    float x, y, w, h;
};

/** What the trace program (not bar mode, not dotted) does at a fragment, in its own terms,
    reading `near` neighbours on each side and the bottom lines or not. */
struct Fragment
{
    // True when the cross coordinate lies between the top and bottom interpolated at the fragment,
    // in either order.
    bool filled = false;
    // lineDistance is the nearest distance to any top or bottom segment among the neighbours read;
    // dotDistance stays infinite unless traceDot is set.
    float lineDistance = inf, dotDistance = inf;
    // Set within shadeWidth inside an inner edge that lies more than half a pixel from the
    // matching outer edge, measured in screen x and y, not in main and cross terms.
    bool shaded = false;
};

// Projects the point onto the segment with t clamped to [0, 1]; the 1e-6 floor makes a zero-length
// segment measure to its end a. For a=(0,0), b=(10,0) and p=(5,3), t is 0.5 and the distance is 3;
// for p=(-4,3), t clamps to 0 and the distance is 5.
float segmentDistance (float px, float py, float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    const float t = std::clamp (((px - ax) * dx + (py - ay) * dy) / std::max (dx * dx + dy * dy, 1.0e-6f), 0.0f, 1.0f);
    return std::hypot (px - (ax + t * dx), py - (ay + t * dy));
}

// Works in a main coordinate m along the buckets and a cross coordinate c across them. It finds
// the fragment's bucket, reads near buckets on each side, measures to their lines and interpolates
// the fill between the two that straddle m.
Fragment evaluate (const LoudnessRasterTiles::Layer& layer, float x, float y, int near = 3, bool bottomLines = true)
{
    // Swapping x with y and width with height when rotated lets the rest of the code read getX and
    // getWidth as the main axis.
    const auto axes = [&layer] (juce::Rectangle<float> r) {
        return layer.rotate ? juce::Rectangle<float> (r.getY(), r.getX(), r.getHeight(), r.getWidth()) : r;
    };
    const auto span = axes (layer.overscan);
    const float m = layer.rotate ? y : x, c = layer.rotate ? x : y;
    Fragment f;
    const int count = layer.count;
    const float bucketLength = 1.0f / (float) count;
    // t is the fraction along the overscan span, mirrored when flipped. With count 100 and scroll
    // 0.0037, a t of 0.5 gives floor(50.37), so bucket 50.
    float t = (m - span.getX()) / span.getWidth();
    if (layer.flip)
        t = 1.0f - t;
    const int bucket = (int) std::floor ((t + layer.scroll) * (float) count);
    // The inverse of the step above, from a bucket fraction back to a main pixel, so flipping
    // mirrors both ways alike.
    const auto mainPixel = [&] (float fraction) { return span.getX() + (layer.flip ? 1.0f - fraction : fraction) * span.getWidth(); };

    struct Point
    {
        bool valid;
        float m, top, bottom;
        bool withBottom;
    };
    // point holds seven entries, so near must be at most 3.
    const int points = 2 * near + 1;
    Point point[7];
    for (int k = 0; k < points; ++k)
    {
        const int i = bucket + k - near;
        const bool valid = i >= 0 && i < count;
        // An out-of-range bucket still reads texel 0 so the pointer stays inside the array; its
        // values are replaced by zeros and its point is marked invalid.
        const float* texel = layer.texels + 4 * (valid ? i : 0);
        // The main position is the bucket's centre, (index + 0.5) * bucketLength, shifted back by
        // scroll. Top and bottom scale from 0..1 into the span's cross range.
        point[k] = { valid, mainPixel ((valid ? texel[0] : 0.0f) * bucketLength - layer.scroll + 0.5f * bucketLength),
                     span.getY() + (valid ? texel[1] : 0.0f) * span.getHeight(), span.getY() + (valid ? texel[2] : 0.0f) * span.getHeight(),
                     bottomLines && valid && texel[3] > 0.0f };
    }
    // Only the first segment whose main range holds m sets top and bottom; later ones are skipped
    // by the coveredTop test.
    bool coveredTop = false, coveredBottom = false;
    float top = 0.0f, bottom = 0.0f;
    for (int k = 0; k < points; ++k)
    {
        if (! point[k].valid)
            continue;
        const bool next = k + 1 < points && point[k + 1].valid;
        // A point with no valid successor adds only its distance to that point, which gives the
        // round end of the row.
        f.lineDistance = std::min (f.lineDistance, next ? segmentDistance (m, c, point[k].m, point[k].top, point[k + 1].m, point[k + 1].top)
                                                        : std::hypot (m - point[k].m, c - point[k].top));
        // A bottom segment counts only when both ends carry a bottom flag, so turning bottomLines
        // off removes every bottom line.
        if (point[k].withBottom && next && point[k + 1].withBottom)
            f.lineDistance = std::min (f.lineDistance, segmentDistance (m, c, point[k].m, point[k].bottom, point[k + 1].m, point[k + 1].bottom));
        if (! next)
            continue;
        const float lo = std::min (point[k].m, point[k + 1].m), hi = std::max (point[k].m, point[k + 1].m);
        // Linear interpolation at m. When both points share one main position, hi equals lo and
        // the larger value is taken instead of dividing by zero.
        const auto at = [&] (float a, float b) { return hi > lo ? a + (b - a) * (m - point[k].m) / (point[k + 1].m - point[k].m) : std::max (a, b); };
        if (m >= lo && m <= hi && ! coveredTop)
        {
            coveredTop = coveredBottom = true;
            top = at (point[k].top, point[k + 1].top);
            bottom = at (point[k].bottom, point[k + 1].bottom);
        }
    }
    f.filled = coveredTop && coveredBottom && c >= std::min (top, bottom) && c <= std::max (top, bottom);
    if (layer.traceDot)
    {
        // The dot sits on the newest bucket, count - 1, at its centre and top.
        const float* newest = layer.texels + 4 * (count - 1);
        f.dotDistance = std::hypot (m - mainPixel ((newest[0] + 0.5f) * bucketLength - layer.scroll), c - (span.getY() + newest[1] * span.getHeight()));
    }
    const auto& in = layer.inner;
    const auto& out = layer.outer;
    const float w = layer.shadeWidth;
    f.shaded = (std::abs (in.getX() - out.getX()) > 0.5f && x - in.getX() < w) || (std::abs (in.getRight() - out.getRight()) > 0.5f && in.getRight() - x < w)
            || (std::abs (in.getY() - out.getY()) > 0.5f && y - in.getY() < w)
            || (std::abs (in.getBottom() - out.getBottom()) > 0.5f && in.getBottom() - y < w);
    return f;
}

// Four floats per bucket: its index, top, bottom, and 1 to turn its bottom line on; tops and
// bottoms must be the same length.
std::vector<float> texelsOf (const std::vector<float>& tops, const std::vector<float>& bottoms)
{
    std::vector<float> texels;
    for (size_t i = 0; i < tops.size(); ++i)
        texels.insert (texels.end(), { (float) i, tops[i], bottoms[i], 1.0f });
    return texels;
}
} // namespace

// Each case builds a layer around a 400 by 120 channel and lets make cut it into tiles. It then
// checks each pixel centre of the overscan that lies inside the channel's main range against
// evaluate.
TEST (LoudnessRasterTiles, TheTilesHoldEveryDrawnFragmentAndTheFillTilesOnlyPlainFill)
{
    // Rings vanish beyond 2.5 pixels of a line and 4 of the dot; the tiles keep a pixel more.
    constexpr float lineRings = 2.5f, dotRings = 4.0f;
    struct Case
    {
        const char* name;
        std::vector<float> tops, bottoms;
        bool rotate, flip, traceDot, shaded;
        float scroll;
        float overscanColumns = 1.0f;
        bool bottomLines = true;
    };
    const int n = 100;
    std::vector<float> wave, zeros ((size_t) n, 0.0f), mid ((size_t) n, 0.5f), gappy, steps, high, spikes ((size_t) n, 0.5f), slope;
    for (int i = 0; i < n; ++i)
    {
        // Gappy puts the first 4 of every 23 buckets at -100, far below the view, so steep lines
        // run down out of it.
        wave.push_back (0.5f + 0.3f * std::sin ((float) i * 0.13f));
        high.push_back (0.85f + 0.1f * std::sin ((float) i * 0.3f));
        gappy.push_back (i % 23 < 4 ? -100.0f : 0.6f + 0.1f * std::cos ((float) i * 0.5f));
        steps.push_back (i < 40 ? 0.2f : i < 70 ? 0.85f
                                                : 0.45f);
        // Bucket 70 of the slope jumps from about 0.24 to 0.42, putting a kink in the bottom line.
        slope.push_back (i == 70 ? 0.42f : 0.1f + 0.002f * (float) i);
    }
    // One-bucket spikes up and down between flat stretches: their steep lines reach over the
    // flat buckets beside them.
    spikes[20] = 0.9f;
    spikes[50] = 0.95f;
    spikes[51] = 0.05f;
    const Case cases[] {
        { "history over its bottom", wave, zeros, false, false, true, false, 0.37f / n },
        { "columns without a value", gappy, zeros, false, false, true, false, 0.0f },
        { "delta about the middle", wave, mid, false, true, false, false, 0.8f / n },
        { "level steps, rotated and shaded", steps, zeros, true, false, true, true, 0.5f / n },
        // The outermost bucket centres inside the view, a deep fill up to them.
        { "row ending inside the view", high, zeros, false, false, true, false, 0.3f / n, 0.0f },
        { "row ending inside the view, rotated and flipped", high, zeros, true, true, false, false, 0.6f / n, 0.0f },
        { "spikes beside flat stretches, over a bottom line", spikes, slope, false, false, true, false, 0.2f / n },
        { "spikes beside flat stretches, rotated and flipped, over a bottom line", spikes, slope, true, true, true, true, 0.7f / n },
        { "spikes over a bottom without its lines", spikes, zeros, false, true, false, false, 0.4f / n, 1.0f, false },
    };
    // Trace tiles' fragments read with fewer neighbours than the layer's, and without the
    // bottom lines.
    int fewerNeighbours = 0, withoutBottomLines = 0;
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        const auto texels = texelsOf (k.tops, k.bottoms);
        LoudnessRasterTiles::Layer layer;
        layer.texels = texels.data();
        layer.count = n;
        layer.scroll = k.scroll;
        const juce::Rectangle<float> channel (20.0f, 10.0f, 400.0f, 120.0f);
        const auto placed = k.rotate ? juce::Rectangle<float> (channel.getY(), channel.getX(), channel.getHeight(), channel.getWidth()) : channel;
        // With one column of overscan on each side, the span is column * n long, so each bucket is
        // exactly one column wide. For example, 400 / 98 is about 4.08 px, and the 408.16 px span
        // divided by 100 is the same.
        const float column = (k.rotate ? placed.getHeight() : placed.getWidth()) / (float) (n - 2);
        layer.inner = placed;
        const float extra = k.overscanColumns * column;
        layer.overscan = k.rotate ? placed.withY (placed.getY() - extra).withHeight (placed.getHeight() + 2.0f * extra)
                                  : placed.withX (placed.getX() - extra).withWidth (placed.getWidth() + 2.0f * extra);
        // Expanding only the height shades just the top and bottom edges of the inner rectangle.
        layer.outer = k.shaded ? placed.expanded (0.0f, 30.0f) : placed;
        layer.rotate = k.rotate;
        layer.flip = k.flip;
        layer.lineReach = lineRings + 1.0f;
        layer.traceDot = k.traceDot;
        layer.dotReach = dotRings + 1.0f;
        layer.shadeWidth = 4.0f;
        layer.near = 3;
        layer.bottomLines = k.bottomLines;
        std::vector<LoudnessRasterTiles::Tile> tiles;
        LoudnessRasterTiles::make (layer, tiles);
        ASSERT_FALSE (tiles.empty());

        int drawn = 0, filled = 0, skipped = 0, changed = 0;
        std::ostringstream firstChange;
        // Covers every pixel the overscan touches; each pixel is tested at its centre, + 0.5.
        const auto area = layer.overscan.getSmallestIntegerContainer();
        for (int py = area.getY(); py < area.getBottom(); ++py)
            for (int px = area.getX(); px < area.getRight(); ++px)
            {
                const float x = (float) px + 0.5f, y = (float) py + 0.5f;
                const float m = k.rotate ? y : x;
                const auto innerMain = k.rotate ? std::make_pair (placed.getY(), placed.getBottom()) : std::make_pair (placed.getX(), placed.getRight());
                if (m < innerMain.first || m >= innerMain.second)
                    continue; // the program discards it
                const LoudnessRasterTiles::Tile* in = nullptr;
                int holders = 0;
                // Each tile holding the centre is counted, so overlapping tiles fail the assertion
                // below.
                for (const auto& tile : tiles)
                    if (tile.area.contains (x, y))
                    {
                        in = &tile;
                        ++holders;
                    }
                ASSERT_LE (holders, 1) << "at " << x << ", " << y;
                const auto f = evaluate (layer, x, y, layer.near, layer.bottomLines);
                // Any one of fill, a line or dot ring, or edge shading means the program puts
                // something at this fragment.
                const bool draws = f.filled || f.lineDistance < lineRings || f.dotDistance < dotRings || f.shaded;
                if (in == nullptr)
                {
                    ASSERT_FALSE (draws) << "nothing drawn at " << x << ", " << y;
                    ++skipped;
                }
                else if (in->kind == LoudnessRasterTiles::Kind::fill)
                {
                    ASSERT_TRUE (f.filled && f.lineDistance >= lineRings && f.dotDistance >= dotRings && ! f.shaded) << "fill tile at " << x << ", " << y;
                    ++filled;
                }
                else
                {
                    // The fragment is evaluated again with the neighbour count and bottom lines
                    // this tile's program uses. Dot and shading are not compared, since neither
                    // depends on those two settings.
                    const auto fitted = evaluate (layer, x, y, in->near, in->bottomLines);
                    // Distances past the ring reach draw nothing, so only distances inside it must
                    // agree to within 1e-4.
                    const bool ringsAlike = (f.lineDistance >= lineRings && fitted.lineDistance >= lineRings)
                                         || std::abs (f.lineDistance - fitted.lineDistance) < 1.0e-4f;
                    // The post-increment records only the first mismatch, while changed still
                    // counts all of them.
                    if (! (ringsAlike && fitted.filled == f.filled) && changed++ == 0)
                        firstChange << "trace tile with " << in->near << " neighbours" << (in->bottomLines ? "" : " and no bottom lines") << " at "
                                    << x << ", " << y << ": line " << fitted.lineDistance << " away instead of " << f.lineDistance
                                    << (fitted.filled == f.filled ? "" : ", fill changed");
                    // Summed over all cases, so the final checks prove that some tile actually
                    // used the reduced settings compared above.
                    fewerNeighbours += in->near < layer.near;
                    withoutBottomLines += layer.bottomLines && ! in->bottomLines;
                    ++drawn;
                }
            }
        EXPECT_EQ (changed, 0) << firstChange.str();
        // The point of the tiles: most of the layer needs no trace program.
        EXPECT_GT (filled + skipped, drawn);
    }
    EXPECT_GT (fewerNeighbours, 0);
    EXPECT_GT (withoutBottomLines, 0);
}
