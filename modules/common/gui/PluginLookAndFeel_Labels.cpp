// Labels (plain, or "themed" with a rounded field that differs between the schemes) and text
// editors (background and outline).
#include <common/gui/PluginLookAndFeel.h>

#include <common/gui/PluginLookAndFeel_Drawing.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/util/PluginRunFlags.h>

#include <cmath>

using namespace PluginDrawing;
using juce::Colour;
using juce::Rectangle;
namespace Colours = juce::Colours;

namespace
{
/** A caret shown exactly while its editor has the keyboard focus (the toolkit's blinks). */
class SteadyCaret final : public juce::CaretComponent
{
public:
    // The owner is also kept as a SafePointer, so a deleted owner reads as null.
    explicit SteadyCaret (juce::Component* keyFocusOwner) : juce::CaretComponent (keyFocusOwner), focusOwner (keyFocusOwner) {}

private:
    // This replaces the base class's blink timer. Each tick shows the caret when the owner is
    // gone, or when the owner holds the focus itself and no modal component blocks it.
    void timerCallback() override
    {
        setVisible (focusOwner == nullptr
                    || (focusOwner->hasKeyboardFocus (false) && ! focusOwner->isCurrentlyBlockedByAnotherModalComponent()));
    }

    juce::Component::SafePointer<juce::Component> focusOwner;
};

/** Hover or focus of a label or editor: enabled and focused (itself or a child) or under the mouse. */
bool hoverOrFocusOf (juce::Component& c)
{
    // A disabled component never counts. Focus includes children, while mouse-over does not.
    return c.isEnabled() && (c.hasKeyboardFocus (true) || c.isMouseOver (false));
}

/** A slider's text box drawn without a field of its own: the text box of a rotary slider, or
    of a slider with its text box above or below, that has a slider area. */
bool isFlatSliderTextBox (juce::Label& label)
{
    // A label whose parent is not a slider is never flat.
    auto* slider = dynamic_cast<juce::Slider*> (label.getParentComponent());
    if (slider == nullptr)
        return false;
    const auto position = slider->getTextBoxPosition();
    const bool rotary = slider->isRotary();
    // Linear sliders with the box to the left or right, or with no box, keep a normal field.
    if (! rotary && position != juce::Slider::TextBoxAbove && position != juce::Slider::TextBoxBelow)
        return false;
    // The layout comes from the slider's own look and feel. Empty slider bounds mean the box fills
    // the slider, so it keeps its field.
    return ! slider->getLookAndFeel().getSliderLayout (*slider).sliderBounds.isEmpty();
}
} // namespace

juce::Font PluginLookAndFeel::getLabelFont (juce::Label& label)
{
    auto font = label.getFont();
    // A label with a custom typeface keeps it, shrunk only to fit the height inside the border.
    // For height 20 with a 4 px border total the inner height is 16, so an 18 px font becomes 16
    // px. An inner height below 1 leaves the font as it is.
    if (font.getTypefaceName() != juce::Font::getDefaultSansSerifFontName())
    {
        const auto border = label.getBorderSize();
        const int inner = label.getHeight() - border.getTopAndBottom();
        if (inner >= 1 && font.getHeight() > (float) inner)
            font.setHeight ((float) inner);
        return font;
    }
    const int h = label.getHeight();
    // Default-sans labels get height minus 2, clamped to 3…13. Height 10 gives 8, height 24 gives
    // 13, and a height below 1 gives 13.
    return manager.getTextFont (h < 1 ? 13.0f : (float) std::clamp (h - 2, 3, 13));
}

void PluginLookAndFeel::drawLabelText (juce::Graphics& g, juce::Label& label, Rectangle<int> area)
{
    const auto text = label.getText();
    const auto justification = label.getJustificationType();
    const float minScale = label.getMinimumHorizontalScale();

    // The multiline flag, or any CR or LF in the text, splits the text into rows of equal height.
    // Area height 40 with three lines gives 13 px rows at y, y + 13 and y + 26. Rows that would
    // start at or past the bottom are skipped.
    if (hasFlag (label, "multiline") || text.containsAnyOf ("\r\n"))
    {
        const auto lines = juce::StringArray::fromLines (text);
        const int count = std::max (lines.size(), 1);
        const int lineHeight = std::max (area.getHeight() / count, 1);
        int rowY = area.getY();
        for (int i = 0; i < lines.size() && rowY < area.getBottom(); ++i, rowY += lineHeight)
            g.drawFittedText (lines[i], { area.getX(), rowY, area.getWidth(), lineHeight }, justification, 1, minScale);
        return;
    }
    g.drawFittedText (text, area, justification, 1, minScale);
}

void PluginLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Declared first, this is destroyed last, after every return path below.
    const FocusOutlineAfter focusOutline (g, label, getFocusColour());
    const bool enabled = label.isEnabled();
    const bool editing = label.isBeingEdited();
    const bool highlight = hasFlag (label, "highlight");
    const auto textColour = highlight ? sourceColour.interpolatedWith (inkColour, 0.5f) : label.findColour (juce::Label::textColourId);
    const auto outlineColour = label.findColour (juce::Label::outlineColourId);

    // Unthemed labels: background fill, then text at half alpha when disabled. While editing, no
    // text is drawn, and the outline colour is set only if the label is enabled.
    if (! hasFlag (label, "themed"))
    {
        g.fillAll (label.findColour (juce::Label::backgroundColourId));
        if (! editing)
        {
            const float a = enabled ? 1.0f : 0.5f;
            g.setColour (textColour.withMultipliedAlpha (a));
            g.setFont (getLabelFont (label));
            drawLabelText (g, label, getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()));
            g.setColour (outlineColour.withMultipliedAlpha (a));
        }
        else if (enabled)
        {
            g.setColour (outlineColour);
        }
        g.drawRect (label.getLocalBounds());
        return;
    }

    const auto b = snapToPixels (label.getLocalBounds().toFloat());
    const bool flat = isFlatSliderTextBox (label);
    const bool hoverOrFocus = hoverOrFocusOf (label);
    const bool field = ! hasFlag (label, "noshadow");
    const float a = enabled ? 1.0f : (lightScheme ? 0.45f : 0.5f);

    // While a themed label is being edited, only a focus outline is drawn, and nothing at all when
    // disabled.
    if (editing)
    {
        if (! enabled)
            return;
        if (lightScheme)
        {
            g.setColour (valueColour.withAlpha (0.44f));
            g.drawRoundedRectangle (b.reduced (0.5f), 6.0f, 1.5f);
        }
        else
        {
            g.setColour (outlineColour);
            g.drawRect (label.getLocalBounds());
        }
        return;
    }

    // A flat slider text box has no field, only a faint tint on hover or focus.
    if (flat)
    {
        if (hoverOrFocus)
        {
            g.setColour (inkColour.withAlpha (0.07f));
            g.fillRoundedRectangle (b, 6.0f);
        }
    }
    else if (field && lightScheme)
    {
        // Light-scheme field: markColour when highlighted, paleColour otherwise, tinted 3.5%
        // towards valueColour on hover or focus.
        g.setColour ((highlight ? markColour : paleColour).interpolatedWith (valueColour, hoverOrFocus ? 0.035f : 0.0f).withMultipliedAlpha (a));
        g.fillRoundedRectangle (b, 6.0f);
        const auto outline = hoverOrFocus ? valueColour.withAlpha (0.34f) : highlight ? valueColour.withAlpha (0.25f)
                                                                                      : inkColour.withAlpha (0.16f);
        g.setColour (outline.withMultipliedAlpha (a));
        g.drawRoundedRectangle (b.reduced (0.5f), 6.0f, hoverOrFocus ? 1.5f : 1.0f);
    }
    else if (field)
    {
        auto base = accentColour;
        if (! enabled)
            base = base.withMultipliedAlpha (0.55f);
        juce::Path shape;
        shape.addRoundedRectangle (b, 6.0f);
        g.setGradientFill (gradient (recede (base, 0.65f), b.getTopLeft(), emphasize (base, 0.06f), b.getBottomLeft(), 0.45, recede (base, 0.4f), false));
        g.fillPath (shape);
        // Hover or focus lowers the texture opacity, from 0.096 to 0.0768.
        fillTextureClipped (g, shape, b, 0, 0.48f * (hoverOrFocus ? 0.16f : 0.2f));

        g.setColour (Colours::black.withAlpha (0.3f));
        g.drawRoundedRectangle (b, 6.0f, 1.0f);
        const auto b2 = b.reduced (1.0f);
        g.setColour (Colours::black.withAlpha (0.26f));
        g.drawRoundedRectangle (b2, 5.0f, 1.0f);
        g.setColour (Colours::white.withAlpha (0.06f));
        g.drawRoundedRectangle (b2.translated (0.0f, 1.0f), 5.0f, 1.0f);

        // The ring appears only on enabled labels that are hovered, focused or highlighted.
        // Highlight widens it to 1.5 px.
        if (enabled && (hoverOrFocus || highlight))
        {
            const auto ring = highlight ? sourceColour.interpolatedWith (inkColour, 0.5f) : inkColour;
            g.setColour (ring.withAlpha (hoverOrFocus ? 0.18f : 0.14f));
            g.drawRoundedRectangle (b.reduced (0.5f), 6.0f, highlight ? 1.5f : 1.0f);
        }
    }

    // The text sits one pixel above the snapped area inside the border.
    const auto textArea =
        snapToPixels (getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()).toFloat()).toNearestInt().translated (0, -1);
    g.setColour (textColour.withMultipliedAlpha (a));
    g.setFont (getLabelFont (label));
    drawLabelText (g, label, textArea);

    // An outline colour that is not transparent adds one more rounded edge, except on flat slider
    // text boxes.
    if (! flat && ! outlineColour.isTransparent())
    {
        g.setColour (outlineColour.withMultipliedAlpha (a));
        g.drawRoundedRectangle (b.reduced (0.5f), 6.0f, 1.0f);
    }
}

//==============================================================================
juce::CaretComponent* PluginLookAndFeel::createCaretComponent (juce::Component* keyFocusOwner)
{
    // When isCaptureRun() is true, the caret's visibility follows focus alone. Otherwise the base
    // class caret is used.
    if (isCaptureRun())
        return new SteadyCaret (keyFocusOwner);
    return LookAndFeel_V4::createCaretComponent (keyFocusOwner);
}

void PluginLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The editor background is darkened 1.2% towards black in the light scheme and 28% in the dark
    // scheme. It is faded when disabled.
    auto c = editor.findColour (juce::TextEditor::backgroundColourId).interpolatedWith (Colours::black, lightScheme ? 0.012f : 0.28f);
    if (! editor.isEnabled())
        c = c.withMultipliedAlpha (0.55f);
    const auto b = snapToPixels (rect (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f));
    const bool hoverOrFocus = hoverOrFocusOf (editor);

    // Light scheme: a flat rounded fill, mostly paleColour, with a 2.5% tint towards valueColour
    // on hover or focus, and no shadow.
    if (lightScheme)
    {
        g.setColour (c.interpolatedWith (paleColour, 0.78f).interpolatedWith (valueColour, hoverOrFocus ? 0.025f : 0.0f));
        g.fillRoundedRectangle (b, 6.0f);
        return;
    }

    // The shadow comes first so the gradient body covers its inner layers.
    drawComponentShadow (g, editor, b);
    juce::Path shape;
    shape.addRoundedRectangle (b, 6.0f);
    g.setGradientFill (gradient (emphasize (c, 0.1f), { b.getX() + 0.18f * b.getWidth(), b.getY() }, recede (c, 0.42f),
                                 { b.getX() + 0.82f * b.getWidth(), b.getBottom() }, 0.55, c.interpolatedWith (variantColour, 0.04f).darker (0.1f),
                                 false));
    g.fillPath (shape);
    fillTextureClipped (g, shape, b, 0, 0.048f * (hoverOrFocus ? 1.15f : 1.0f));
    const auto r3 = b.reduced (2.0f);
    // Gloss covers the top 55% of the body inset by 2 px.
    fillGloss (g, r3.withHeight (0.55f * r3.getHeight()), 4.0f, withAlphaByte (Colours::white, 18));
}

void PluginLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const FocusOutlineAfter focusOutline (g, editor, getFocusColour());
    // Unlike the background, this rectangle starts at the origin and is one pixel smaller than the
    // editor. For width 100 it is 99 wide, and the light-scheme outline is 98 wide at x 0.5.
    const Rectangle<float> b (0.0f, 0.0f, (float) (width - 1), (float) (height - 1));
    const bool hoverOrFocus = hoverOrFocusOf (editor);

    if (lightScheme)
    {
        // Hover or focus strengthens the outline and widens it to 1.5 px. Disabled editors
        // multiply the alpha by 0.42.
        auto colour = hoverOrFocus ? withAlphaByte (valueColour, 102) : withAlphaByte (inkColour, 46);
        if (! editor.isEnabled())
            colour = colour.withMultipliedAlpha (0.42f);
        g.setColour (colour);
        g.drawRoundedRectangle (rect (0.5f, 0.5f, b.getWidth() - 1.0f, b.getHeight() - 1.0f), 6.0f, hoverOrFocus ? 1.5f : 1.0f);
        return;
    }

    // The same three dark-scheme edges as the combo body, followed by a two-stroke ring only on
    // hover or focus.
    g.setColour (withAlphaByte (Colours::black, 87));
    g.drawRoundedRectangle (b, 6.0f, 1.0f);
    const auto b2 = b.reduced (1.0f);
    g.setColour (withAlphaByte (Colours::black, 51));
    g.drawRoundedRectangle (b2, 5.0f, 1.0f);
    g.setColour (withAlphaByte (Colours::white, 15));
    g.drawRoundedRectangle (b2.translated (0.0f, 1.0f), 5.0f, 1.0f);

    if (hoverOrFocus)
    {
        const auto ring = variantColour.interpolatedWith (inkColour, 0.35f);
        g.setColour (withAlphaByte (ring, 36));
        g.drawRoundedRectangle (b.reduced (0.5f), 6.0f, 2.5f);
        g.setColour (withAlphaByte (ring, 76));
        g.drawRoundedRectangle (b.reduced (0.5f), 6.0f, 1.5f);
    }
}
