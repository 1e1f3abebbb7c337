#include <common/gui/PluginEditorResizing.h>

#include <algorithm>
#include <limits>

void setupEditorResizing (juce::AudioProcessorEditor& editor, int minimumWidth, int minimumHeight)
{
    // Large enough to be no limit, small enough that the constrainer's arithmetic cannot overflow.
    constexpr int unlimited = std::numeric_limits<int>::max() / 4;
    editor.setResizable (true, ! juce::JUCEApplicationBase::isStandaloneApp());
    editor.setResizeLimits (std::max (0, minimumWidth), std::max (0, minimumHeight), unlimited, unlimited);
}
