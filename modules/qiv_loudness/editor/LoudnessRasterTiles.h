// Where a raster layer's fragments need the whole trace program, where the plain fill program
// gives them the same colour, and where the layer leaves them as they are. The trace program
// measures every fragment's distance to the trace lines of its nearest buckets; beyond a reach
// the line, halo and dot rings add nothing, so a fragment farther than that from every line
// segment is either inside the fill (the fill program: the fill alone, so the tiles keep the
// shaded edges out of it) or outside it, where only the edge shading draws anything. The layer is cut into groups of
// buckets along its main axis, split where the outermost bucket centres lie (past them nothing
// is filled, and the tops' and the bottoms' lines lie apart); each piece is cut into stretches
// across it. The tiles never overlap and together cover every fragment the trace program would
// draw into. For the straight trace only: bars and dotted traces reach farther along the main
// axis.
//
// Pure arithmetic in render pixels (y up), so the frame and headless tests use it alike.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

struct LoudnessRasterTiles
{
    /** Neighbours on each side a fragment's bucket draws lines to (the trace program's reach),
        and one more against rounding at bucket edges. */
    static constexpr int neighbours = 4;
    /** Groups of buckets span at least this many pixels along the main axis. */
    static constexpr float minimumGroupPixels = 16.0f;

    struct Layer
    {
        const float* texels = nullptr; ///< count x (index, top, bottom, flag)
        int count = 0;
        float scroll = 0.0f;           ///< bucket offset, a fraction of the overscan length
        juce::Rectangle<float> overscan, inner, outer;
        bool rotate = false;           ///< the main axis is vertical
        bool flip = false;             ///< the buckets run against the main axis
        float lineReach = 0.0f;        ///< beyond this distance from a line its rings add nothing
        bool traceDot = false;         ///< the newest bucket's dot is drawn
        float dotReach = 0.0f;         ///< beyond this distance from its centre the dot adds nothing
        float shadeWidth = 0.0f;       ///< width of the shading along inner edges off the outer rectangle
        int near = 3;                  ///< neighbours on each side the trace program reads for any fragment
        bool bottomLines = true;       ///< the trace program draws lines through the buckets' bottoms
    };

    enum class Kind
    {
        trace,
        fill
    };
    struct Tile
    {
        juce::Rectangle<float> area; ///< render pixels, y up
        Kind kind = Kind::trace;
        /** Trace tiles: the neighbours on each side the trace program reads here (at most the
            layer's), and whether a bottom line can reach the tile. Neighbours left out change no
            pixel of it: their lines lie out of reach or farther than a neighbour read. */
        int near = 0;
        bool bottomLines = false;
    };

    /** The tiles of a layer, appended to `tiles` (cleared first). A layer without texels gets
        one trace tile over its inner part of the overscan rectangle. */
    static void make (const Layer& layer, std::vector<Tile>& tiles);
};
