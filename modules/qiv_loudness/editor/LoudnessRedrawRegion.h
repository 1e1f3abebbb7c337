// Where a frame whose only change is the raster layers' tiles must be drawn again. Per layer,
// the trace program's pixels of both frames, and where the fill program's pixels differ: a
// fill pixel's colour depends on where it lies alone, so a pixel filled in both frames, or in
// neither, keeps its colour there. Everything else a layer leaves as it is.
//
// Pure arithmetic in render pixels (y up). A tile draws the pixels whose centres it covers; a
// pixel it touches may be drawn and one inside it is, so the region holds every pixel that can
// differ and may hold a few more along tile edges that do not fall on whole pixels.
#pragma once

#include <qiv_loudness/editor/LoudnessRasterTiles.h>

#include <vector>

struct LoudnessRedrawRegion
{
    using Tiles = std::vector<LoudnessRasterTiles::Tile>;

    /** The pixels inside `bounds` where layer k drawn with before[k]'s tiles may differ from it
        drawn with after[k]'s (as many layers in both, in the same order), into `region`
        (cleared first). */
    static void between (const std::vector<Tiles>& before, const std::vector<Tiles>& after, juce::Rectangle<int> bounds,
                         juce::RectangleList<int>& region);

    /** The pixels a tile area touches (edges rounded outward) and the ones wholly inside it. */
    static juce::Rectangle<int> touched (juce::Rectangle<float> area);
    static juce::Rectangle<int> inside (juce::Rectangle<float> area);
};
