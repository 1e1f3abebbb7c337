/*
 * Draws the hyperlink as the toolkit does, then adds the focus outline, but only when the
 * product's look-and-feel draws it.
 */
#include <common/gui/PluginHyperlink.h>

#include <common/gui/PluginLookAndFeel.h>

void PluginHyperlink::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    juce::HyperlinkButton::paintButton (g, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    if (auto* look = dynamic_cast<PluginLookAndFeel*> (&getLookAndFeel()))
        look->drawKeyboardFocusOutline (g, *this);
}
