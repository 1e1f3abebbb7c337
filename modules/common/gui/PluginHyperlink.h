// A hyperlink that shows the outline of the keyboard focus as the other widgets do: the toolkit
// draws a hyperlink's text without a call to the look-and-feel that could add it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PluginHyperlink : public juce::HyperlinkButton
{
public:
    using juce::HyperlinkButton::HyperlinkButton;

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
