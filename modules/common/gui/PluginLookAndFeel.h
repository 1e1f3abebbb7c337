// One look-and-feel variant of the manager: the toolkit's V4 look with a palette built from the
// manager's theme colours. The four variants share the recipe and differ in `variantColour`, the
// theme colour of their own colour type (0 source, 1 normal, 2 target, 3 output).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PluginLookAndFeelManager;

class PluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Builds the palette once, so a new variant has changeCounter 1. */
    PluginLookAndFeel (PluginLookAndFeelManager& owner, int index);
    ~PluginLookAndFeel() override = default;

    /** Rebuilds palette, colour scheme and colour ids from the manager's current colours and
        increments changeCounter. Message thread. */
    void updateColours();

    /** Towards the background: brighter in the light scheme, darker in the dark one. */
    juce::Colour recede (juce::Colour colour, float amount) const;
    /** Away from the background: darker in the light scheme, brighter in the dark one. */
    juce::Colour emphasize (juce::Colour colour, float amount) const;

    PluginLookAndFeelManager& getManager() const noexcept { return manager; }
    int getVariantIndex() const noexcept { return variantIndex; }
    bool isLightScheme() const noexcept { return lightScheme; }
    int getChangeCounter() const noexcept { return changeCounter; }

    juce::Colour variantColour, sourceColour, accentColour, inkColour, fieldColour, raisedColour, paleColour,
        trackColour, markColour, inkFaintColour, inkSoftColour, sourceTintColour, inkMidColour, valueColour,
        inkStrongColour;

private:
    PluginLookAndFeelManager& manager;
    const int variantIndex;
    bool lightScheme = false;
    int changeCounter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginLookAndFeel)
};
