#include <qiv_loudness/editor/LoudnessRedrawRegion.h>

#include <algorithm>
#include <cmath>

namespace
{
// A pixel centre this near a tile edge may fall on either side of it once the driver has snapped
// the vertices to its subpixel grid.
constexpr float edgeMargin = 1.0f / 32.0f;

/** The pixels [first, last] whose centres lie between low and high. */
juce::Range<int> centresBetween (float low, float high)
{
    return { (int) std::ceil (low - 0.5f), (int) std::floor (high - 0.5f) + 1 };
}

juce::Rectangle<int> centresIn (juce::Rectangle<float> area)
{
    const auto x = centresBetween (area.getX(), area.getRight()), y = centresBetween (area.getY(), area.getBottom());
    if (x.getLength() <= 0 || y.getLength() <= 0)
        return {};
    return { x.getStart(), y.getStart(), x.getLength(), y.getLength() };
}
} // namespace

juce::Rectangle<int> LoudnessRedrawRegion::mayCover (juce::Rectangle<float> area)
{
    if (area.isEmpty())
        return {};
    return centresIn (area.expanded (edgeMargin));
}

juce::Rectangle<int> LoudnessRedrawRegion::covers (juce::Rectangle<float> area)
{
    if (area.getWidth() <= 2.0f * edgeMargin || area.getHeight() <= 2.0f * edgeMargin)
        return {};
    return centresIn (area.reduced (edgeMargin));
}

void LoudnessRedrawRegion::between (const std::vector<Tiles>& before, const std::vector<Tiles>& after, juce::Rectangle<int> bounds,
                                    juce::RectangleList<int>& region)
{
    region.clear();
    juce::RectangleList<int> mayBefore, surelyBefore, mayAfter, surelyAfter, changed;
    const auto fill = [&bounds] (const Tiles& tiles, juce::RectangleList<int>& mayFill, juce::RectangleList<int>& surelyFill,
                                 juce::RectangleList<int>& traces) {
        mayFill.clear();
        surelyFill.clear();
        for (const auto& tile : tiles)
        {
            const auto drawn = mayCover (tile.area).getIntersection (bounds);
            if (tile.kind == LoudnessRasterTiles::Kind::trace)
            {
                traces.add (drawn);
                continue;
            }
            mayFill.add (drawn);
            surelyFill.add (covers (tile.area).getIntersection (bounds));
        }
    };
    const size_t layers = std::min (before.size(), after.size());
    for (size_t k = 0; k < layers; ++k)
    {
        fill (before[k], mayBefore, surelyBefore, region);
        fill (after[k], mayAfter, surelyAfter, region);
        // Maybe filled in one frame and not surely filled in the other.
        changed = mayBefore;
        changed.subtract (surelyAfter);
        region.add (changed);
        changed = mayAfter;
        changed.subtract (surelyBefore);
        region.add (changed);
    }
    region.clipTo (bounds);
}
