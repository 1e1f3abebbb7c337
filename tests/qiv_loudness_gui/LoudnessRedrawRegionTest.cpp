// Where a frame draws again when only the raster layers' tiles changed, on small tile sets: the
// pixels of the region against the ones each case must hold (and no others).
#include <qiv_loudness/editor/LoudnessRedrawRegion.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Kind = LoudnessRasterTiles::Kind;
using Tiles = LoudnessRedrawRegion::Tiles;

// A tile is its float area and its kind, so these helpers build the one-layer lists used in the
// cases.
LoudnessRasterTiles::Tile traceTile (float x, float y, float w, float h)
{
    return { { x, y, w, h }, Kind::trace };
}

LoudnessRasterTiles::Tile fillTile (float x, float y, float w, float h)
{
    return { { x, y, w, h }, Kind::fill };
}

/** The pixels of a list of rectangles in a 16 x 8 grid, a row of '#' and '.' each. */
std::string pixelsOf (const juce::RectangleList<int>& region)
{
    // Sampling integer points of the 16 by 8 grid compares pixel sets, however the rectangles
    // happen to be split.
    std::string rows;
    for (int y = 0; y < 8; ++y)
    {
        for (int x = 0; x < 16; ++x)
            rows += region.containsPoint ({ x, y }) ? '#' : '.';
        rows += '\n';
    }
    return rows;
}
} // namespace

TEST (LoudnessRedrawRegion, HoldsBothFramesTracesAndWhereTheFillDiffers)
{
    struct Case
    {
        const char* name;
        std::vector<Tiles> before, after;
        juce::RectangleList<int> expected;
    };
    // The same 16 by 8 area that pixelsOf samples.
    const juce::Rectangle<int> bounds (0, 0, 16, 8);
    // Each element of before and after is one layer's tiles, so a case with two inner lists has
    // two layers.
    const Case cases[] {
        { "nothing moved: the trace only",
          { { fillTile (0, 0, 8, 4), traceTile (0, 4, 8, 2) } },
          { { fillTile (0, 0, 8, 4), traceTile (0, 4, 8, 2) } },
          juce::Rectangle<int> (0, 4, 8, 2) },
        { "the trace moved: both of its places",
          { { traceTile (0, 1, 4, 2) } },
          { { traceTile (6, 4, 4, 2) } },
          [] {
              // Both places are redrawn: where the trace was, to erase it, and where it now is.
              juce::RectangleList<int> r (juce::Rectangle<int> (0, 1, 4, 2));
              r.add ({ 6, 4, 4, 2 });
              return r;
          }() },
        { "the fill grew under an unmoved trace",
          { { fillTile (0, 0, 8, 3), traceTile (0, 5, 8, 2) } },
          { { fillTile (0, 0, 8, 5), traceTile (0, 5, 8, 2) } },
          juce::Rectangle<int> (0, 3, 8, 4) },
        { "the fill shrank, and the columns it left are drawn again",
          { { fillTile (0, 0, 12, 2) } },
          { { fillTile (0, 0, 9, 2) } },
          juce::Rectangle<int> (9, 0, 3, 2) },
        { "the same fill cut into other tiles: nothing",
          { { fillTile (0, 0, 4, 4), fillTile (4, 0, 6, 4) } },
          { { fillTile (0, 0, 7, 4), fillTile (7, 0, 3, 2), fillTile (7, 2, 3, 2) } },
          {} },
        { "fill edges between pixels: the pixels whose centres lie between them, one on an edge included",
          { { fillTile (0, 0, 4.5f, 2) } },
          { { fillTile (0, 0, 6.25f, 2) } },
          juce::Rectangle<int> (4, 0, 2, 2) },
        { "the same fill cut at edges between pixels: nothing",
          { { fillTile (0, 0, 4.3f, 2), fillTile (4.3f, 0, 5.7f, 2) } },
          { { fillTile (0, 0, 6.6f, 2), fillTile (6.6f, 0, 3.4f, 2) } },
          {} },
        { "the same fill cut through pixel centres: those pixels may go to either tile",
          { { fillTile (0, 0, 10, 2) } },
          { { fillTile (0, 0, 4.5f, 2), fillTile (4.5f, 0, 5.5f, 2) } },
          juce::Rectangle<int> (4, 0, 1, 2) },
        { "trace edges near pixel centres: the pixels whose centres they may cover",
          { { traceTile (2.51f, 3, 1.98f, 1), traceTile (8.6f, 3, 1.8f, 1) } },
          { {} },
          [] {
              // Centres 2.5 and 4.5 lie 0.01 outside the first tile yet are expected. Of the
              // second tile, whose edges are 0.1 from centres 8.5 and 10.5, only pixel 9 is
              // expected.
              juce::RectangleList<int> r (juce::Rectangle<int> (2, 3, 3, 1));
              r.add ({ 9, 3, 1, 1 });
              return r;
          }() },
        { "one layer's fill moved where the other's was: each layer on its own",
          { { fillTile (0, 0, 4, 2) }, { fillTile (4, 0, 4, 2) } },
          { { fillTile (4, 0, 4, 2) }, { fillTile (0, 0, 4, 2) } },
          juce::Rectangle<int> (0, 0, 8, 2) },
        { "tiles past the bounds are cut",
          { { traceTile (-3, -2, 5, 3) } },
          { { fillTile (14, 6, 6, 6) } },
          [] {
              // The trace is cut to (0, 0, 2, 1) and the fill, new in the after frame, to its 2 by
              // 2 part inside the bounds.
              juce::RectangleList<int> r (juce::Rectangle<int> (0, 0, 2, 1));
              r.add ({ 14, 6, 2, 2 });
              return r;
          }() },
    };
    juce::RectangleList<int> region;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // between receives the before frame, the after frame, the bounds and the region for its
        // result.
        LoudnessRedrawRegion::between (c.before, c.after, bounds, region);
        EXPECT_EQ (pixelsOf (region), pixelsOf (c.expected));
        // The other way round the same pixels differ.
        LoudnessRedrawRegion::between (c.after, c.before, bounds, region);
        EXPECT_EQ (pixelsOf (region), pixelsOf (c.expected));
    }
}
