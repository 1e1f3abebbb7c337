/*
 * Builds one variant's palette from the manager's theme colours and pushes it into the toolkit's
 * colour scheme and colour ids. updateColours reads theme colours 0 and 3, the accent and the
 * variant's own colour. The accent's brightness chooses the light or the dark recipe, and the
 * derived colours then feed setColourScheme and a long list of setColour calls. changeCounter
 * grows on each rebuild, so callers can tell that the palette changed. recede and emphasize move a
 * colour toward or away from the background, depending on the scheme.
 */
#include <common/gui/PluginLookAndFeel.h>

#include <common/gui/PluginLookAndFeelManager.h>

#include <algorithm>

PluginLookAndFeel::PluginLookAndFeel (PluginLookAndFeelManager& owner, int index)
    : manager (owner), variantIndex (index)
{
    // The product's text face also where the toolkit's own widgets (file choosers, text
    // editors, links) ask for its default face; it takes effect where this is the default
    // look-and-feel.
    setDefaultSansSerifTypeface (manager.getTextFont (13.0f).getTypefacePtr());
    // Called once here, so a new variant starts with changeCounter 1.
    updateColours();
}

void PluginLookAndFeel::updateColours()
{
    using juce::Colour;
    namespace Colours = juce::Colours;

    const Colour e0 = manager.getColour (0);
    const Colour e3 = manager.getColour (3);
    const Colour accent = manager.getAccentColour();

    // The variant index doubles as the manager's theme colour index.
    variantColour = manager.getColour (variantIndex);
    sourceColour = e0;
    accentColour = accent;
    // The accent alone picks the recipe: brightness 0.5 is light, 0.49 is dark.
    lightScheme = accent.getBrightness() >= 0.5f;

    if (lightScheme)
    {
        // Light ink is colour 3 moved 4.5% toward black, with saturation raised 4% and capped at 1
        // (0.98 becomes 1.0192, then 1.0) and alpha 0.98.
        const Colour m = e3.interpolatedWith (Colours::black, 0.045f);
        inkColour = Colour (m.getHue(), std::min (1.04f * m.getSaturation(), 1.0f), m.getBrightness(), 0.98f);
        // The field colour is the accent moved 55% toward white, then 1% toward the source colour.
        fieldColour = accent.interpolatedWith (Colours::white, 0.55f).interpolatedWith (sourceColour, 0.01f);
        raisedColour = fieldColour.interpolatedWith (Colours::white, 0.42f);
        paleColour = accent.interpolatedWith (Colours::white, 0.82f).interpolatedWith (sourceColour, 0.004f);
        trackColour = accent.interpolatedWith (inkColour, 0.1f).interpolatedWith (sourceColour, 0.008f);
        valueColour = sourceColour.darker (0.08f);
        // The mark colour is the pale colour moved 16% toward the value colour, which is why
        // valueColour must be set first.
        markColour = paleColour.interpolatedWith (valueColour, 0.16f);
        inkFaintColour = inkColour.withAlpha (0.22f);
        inkSoftColour = inkColour.withAlpha (0.18f);
        sourceTintColour = sourceColour.withAlpha (0.13f);
        inkMidColour = inkColour.withAlpha (0.3f);
    }
    else
    {
        // The dark recipe uses colour 3 unchanged as ink and reuses the accent directly for
        // several roles.
        inkColour = e3;
        fieldColour = accent.withAlpha (0.91f);
        raisedColour = accent.brighter (0.08f);
        paleColour = accent;
        trackColour = accent;
        valueColour = variantColour;
        markColour = e3;
        inkFaintColour = accent;
        inkSoftColour = e3.withAlpha (0.2f);
        sourceTintColour = sourceColour.withAlpha (0.18f);
        inkMidColour = e3;
    }
    // Set after both branches because it depends on the inkColour either branch chose.
    inkStrongColour = inkColour.withAlpha (0.84f);

    // Shared by the colour scheme and the slider and text editor highlight ids below.
    const Colour highlightedFill = lightScheme ? valueColour.darker (0.12f) : markColour;
    const Colour highlightedText = lightScheme ? Colour (Colours::white) : accentColour;

    setColourScheme (ColourScheme (accentColour,                                                 // windowBackground
                                   accentColour.withAlpha (0.0f),                                // widgetBackground
                                   lightScheme ? paleColour : fieldColour,                       // menuBackground
                                   inkColour.withAlpha (lightScheme ? 0.22f : 0.1f),             // outline
                                   inkColour,                                                    // defaultText
                                   lightScheme ? paleColour : inkColour,                         // defaultFill
                                   highlightedText,                                              // highlightedText
                                   highlightedFill,                                              // highlightedFill
                                   inkColour));                                                  // menuText

    // Shorthand for the setColour calls that follow.
    const auto set = [this] (int id, Colour colour) { setColour (id, colour); };
    set (juce::BooleanPropertyComponent::backgroundColourId, accentColour);
    set (juce::ResizableWindow::backgroundColourId, accentColour);
    // The tab outline is the accent moved toward the ink: 14% in the light scheme, 20% in the dark
    // one.
    set (juce::TabbedButtonBar::tabOutlineColourId, accentColour.interpolatedWith (inkColour, lightScheme ? 0.14f : 0.2f));
    set (juce::TooltipWindow::backgroundColourId, paleColour);
    set (juce::ProgressBar::backgroundColourId, trackColour);
    set (juce::AlertWindow::backgroundColourId, accentColour);
    set (juce::TextEditor::backgroundColourId, paleColour);
    set (juce::ComboBox::backgroundColourId, paleColour);
    set (juce::ComboBox::outlineColourId, inkFaintColour);
    set (juce::ListBox::backgroundColourId, paleColour);
    set (juce::ListBox::outlineColourId, inkSoftColour);
    set (juce::TableHeaderComponent::backgroundColourId, raisedColour);
    set (juce::TableHeaderComponent::outlineColourId, inkSoftColour);
    set (juce::TableHeaderComponent::highlightColourId, sourceTintColour);
    set (juce::Slider::backgroundColourId, paleColour);
    set (juce::Slider::textBoxBackgroundColourId, paleColour);
    set (juce::Slider::textBoxOutlineColourId, inkFaintColour);
    set (juce::Slider::textBoxHighlightColourId, highlightedFill);
    set (juce::TextButton::buttonColourId, paleColour);
    set (juce::TextButton::buttonOnColourId, markColour);
    set (juce::TabbedButtonBar::tabTextColourId, inkColour);
    set (juce::TabbedButtonBar::frontOutlineColourId, inkColour.withAlpha (0.6f));
    set (juce::TabbedButtonBar::frontTextColourId, inkColour);
    set (juce::ScrollBar::thumbColourId, lightScheme ? inkColour.withAlpha (0.46f) : inkColour);
    set (juce::TooltipWindow::textColourId, inkColour);
    set (juce::TooltipWindow::outlineColourId, inkMidColour);
    set (juce::ToggleButton::textColourId, inkColour);
    set (juce::ProgressBar::foregroundColourId, lightScheme ? valueColour : inkColour);
    set (juce::AlertWindow::textColourId, inkColour);
    set (juce::AlertWindow::outlineColourId, inkMidColour);
    set (juce::CaretComponent::caretColourId, inkColour);
    set (juce::TextEditor::outlineColourId, inkColour.withAlpha (lightScheme ? 0.22f : 0.6f));
    set (juce::TextEditor::focusedOutlineColourId, lightScheme ? valueColour.withAlpha (0.55f) : inkColour.withAlpha (0.6f));
    set (juce::TextEditor::highlightColourId, highlightedFill);
    set (juce::TextEditor::highlightedTextColourId, highlightedText);
    set (juce::ComboBox::arrowColourId, inkColour);
    set (juce::ComboBox::textColourId, inkColour);
    set (juce::Label::textColourId, inkColour);
    set (juce::ListBox::textColourId, inkColour);
    set (juce::TableHeaderComponent::textColourId, inkStrongColour);
    set (juce::TextEditor::textColourId, inkColour);
    set (juce::TextButton::textColourOffId, inkColour);
    set (juce::TextButton::textColourOnId, lightScheme ? inkColour : accentColour);
    set (juce::HyperlinkButton::textColourId, inkColour);
    set (juce::Slider::thumbColourId, variantColour);

    // Incremented last, so a changed counter means a finished rebuild.
    ++changeCounter;
}

juce::Colour PluginLookAndFeel::recede (juce::Colour colour, float amount) const
{
    // amount scales the step: with amount 1 the light scheme uses brighter (0.74) and the dark
    // scheme darker (0.7).
    return lightScheme ? colour.brighter (0.74f * amount) : colour.darker (0.7f * amount);
}

juce::Colour PluginLookAndFeel::emphasize (juce::Colour colour, float amount) const
{
    // With amount 1 the light scheme uses darker (0.48) and the dark scheme brighter (0.55).
    return lightScheme ? colour.darker (0.48f * amount) : colour.brighter (0.55f * amount);
}
