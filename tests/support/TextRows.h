// The height of text in a rendered picture, measured by its rows of ink.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace qiv::test
{
/** The median height of the runs of rows of `area` that hold text: a row with more than six
    pixels of ink starts a run, and any ink continues one (a tick mark beside a label is one row
    of a few pixels). 0 when the area holds no text. */
inline int medianTextHeight (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& isInk)
{
    std::vector<int> runs;
    int run = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        int ink = 0;
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += isInk (image.getPixelAt (x, y)) ? 1 : 0;
        if (ink > 0 && (ink > 6 || run > 0))
            ++run;
        else if (run > 0)
        {
            runs.push_back (run);
            run = 0;
        }
    }
    if (run > 0)
        runs.push_back (run);
    if (runs.empty())
        return 0;
    std::sort (runs.begin(), runs.end());
    return runs[runs.size() / 2];
}
} // namespace qiv::test
