#include <qiv_loudness/editor/LoudnessRedrawRegion.h>

#include <algorithm>
#include <cmath>

juce::Rectangle<int> LoudnessRedrawRegion::touched (juce::Rectangle<float> area)
{
    if (area.isEmpty())
        return {};
    return juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (area.getX()), (int) std::floor (area.getY()),
                                                     (int) std::ceil (area.getRight()), (int) std::ceil (area.getBottom()));
}

juce::Rectangle<int> LoudnessRedrawRegion::inside (juce::Rectangle<float> area)
{
    const int left = (int) std::ceil (area.getX()), bottom = (int) std::ceil (area.getY());
    const int right = (int) std::floor (area.getRight()), top = (int) std::floor (area.getBottom());
    if (right <= left || top <= bottom)
        return {};
    return juce::Rectangle<int>::leftTopRightBottom (left, bottom, right, top);
}

void LoudnessRedrawRegion::between (const std::vector<Tiles>& before, const std::vector<Tiles>& after, juce::Rectangle<int> bounds,
                                    juce::RectangleList<int>& region)
{
    region.clear();
    juce::RectangleList<int> touchedBefore, insideBefore, touchedAfter, insideAfter, changed;
    const auto fill = [&bounds] (const Tiles& tiles, juce::RectangleList<int>& touchedFill, juce::RectangleList<int>& insideFill,
                                 juce::RectangleList<int>& traces) {
        touchedFill.clear();
        insideFill.clear();
        for (const auto& tile : tiles)
        {
            const auto outward = touched (tile.area).getIntersection (bounds);
            if (tile.kind == LoudnessRasterTiles::Kind::trace)
            {
                traces.add (outward);
                continue;
            }
            touchedFill.add (outward);
            insideFill.add (inside (tile.area).getIntersection (bounds));
        }
    };
    const size_t layers = std::min (before.size(), after.size());
    for (size_t k = 0; k < layers; ++k)
    {
        fill (before[k], touchedBefore, insideBefore, region);
        fill (after[k], touchedAfter, insideAfter, region);
        // Filled in one frame and not surely filled in the other.
        changed = touchedBefore;
        changed.subtract (insideAfter);
        region.add (changed);
        changed = touchedAfter;
        changed.subtract (insideBefore);
        region.add (changed);
    }
    region.clipTo (bounds);
}
