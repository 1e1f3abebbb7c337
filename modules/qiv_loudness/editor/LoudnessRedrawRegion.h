// Where a frame whose only change is the raster layers' tiles must be drawn again. Per layer,
// the trace program's pixels of both frames, and where the fill program's pixels differ: a
// fill pixel's colour depends on where it lies alone, so a pixel filled in both frames, or in
// neither, keeps its colour there. Everything else a layer leaves as it is.
//
// Pure arithmetic in render pixels (y up). A tile draws the pixels whose centres it covers; one
// whose centre lies within a small margin of an edge may be drawn or not (the driver snaps the
// vertices), so the region holds every pixel that can differ and, along such edges, a few more.
// Fill tiles that meet at an edge between pixel centres leave no pixel between them undecided.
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

    /** The pixels whose centres an area may cover (within the margin of its edges) and the ones
        whose centres it surely covers. */
    static juce::Rectangle<int> mayCover (juce::Rectangle<float> area);
    static juce::Rectangle<int> covers (juce::Rectangle<float> area);
};
