// The product's component registry: the toolkit's registry with the product's text font and the
// look-and-feel variants of its groups, hyperlinks and list boxes, and the layout operations that
// place a flex box inside a group frame of a page. The page framework derives from it.
#pragma once

#include <common/gui/GuiComponentManager.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>

class LoudnessGuiComponentManager : public LoudnessInterfaceObserver, public GuiComponentManager
{
public:
    LoudnessGuiComponentManager() : LoudnessInterfaceObserver ("LoudnessGuiComponentManager") {}

    /** The look-and-feel manager's cached text font of height 13 (the built-in font without one). */
    juce::Font getDefaultFont() override;
    /** Groups get variant 1, hyperlinks variant 3, list boxes the output colour on the normal
        colour at alpha 0.6 and variant 3. */
    void componentCreated (juce::Component& component, int kind) override;

    /** Installs variant k of the look-and-feel manager on the component (nothing without one). */
    void installVariant (juce::Component& component, int variant);
};
