// Text buttons, toggle buttons, tick boxes and tab bars: flat tinted surfaces in the light
// scheme, bevelled and textured surfaces with coloured indicator bars in the dark one.
#include <common/gui/PluginLookAndFeel.h>

#include <common/gui/PluginLookAndFeel_Drawing.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <cmath>

using namespace PluginDrawing;
using juce::Colour;
using juce::Rectangle;
namespace Colours = juce::Colours;

namespace
{
/** Button and header font size: 13 for a height below 1, else height - 2 within 3..13. */
float fontSizeForHeight (int height)
{
    // For example, a height of 10 gives 8, 4 gives 3 (2 clamped up), and 30 gives 13.
    return height < 1 ? 13.0f : (float) std::clamp (height - 2, 3, 13);
}

/** An indicator bar along the bottom of r, inset at both ends, over a taller, fainter glow that
    starts glowTop above the bottom. */
void fillBottomIndicator (juce::Graphics& g, juce::Rectangle<float> r, Colour colour, float inset, float glowTop, float glowHeight,
                          float glowAlpha, float barHeight, float barAlpha)
{
    const float x = r.getX() + inset;
    // Clamped at 0 so that an area narrower than twice the inset draws an empty bar rather than a
    // negative width.
    const float w = std::max (r.getWidth() - 2.0f * inset, 0.0f);
    // The glow is drawn first so the solid bar lies on top of it.
    g.setColour (colour.withAlpha (glowAlpha));
    g.fillRoundedRectangle (x, r.getBottom() - glowTop, w, glowHeight, 1.0f);
    g.setColour (colour.withAlpha (barAlpha));
    g.fillRoundedRectangle (x, r.getBottom() - barHeight, w, barHeight, 1.0f);
}

bool isHot (juce::Component& c, bool highlighted, bool down)
{
    // A disabled component is never hot. Pointer and focus checks include child components.
    return c.isEnabled() && (c.isMouseOver (true) || c.hasKeyboardFocus (true) || highlighted || down);
}
} // namespace

void PluginLookAndFeel::drawSwatch (juce::Graphics& g, juce::Button& button, bool hot)
{
    // The variant's stored colour, opaque (what its values say, also where the dark scheme
    // draws with a colour derived from it), in a frame that stands off the background in both
    // schemes; brighter framed while the pointer is on it.
    const auto r = button.getLocalBounds().toFloat();
    // The base colour, not the effective one, so the swatch shows the stored theme value even
    // where the dark scheme draws with a derived colour.
    const auto own = manager.getBaseColour (variantIndex);
    g.setColour (button.isEnabled() ? own.withAlpha (1.0f) : own.withAlpha (0.5f));
    g.fillRect (r.reduced (1.0f));
    g.setColour (inkColour.withAlpha (hot ? 0.8f : 0.4f));
    g.drawRect (r, 1.0f);
}

juce::Font PluginLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    const float size = fontSizeForHeight (buttonHeight);
    return hasFlag (button, "symbolic") ? manager.getIconFont (size) : manager.getTextFont (size);
}

void PluginLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const FocusOutlineAfter focusOutline (g, button, getFocusColour());
    if (hasFlag (button, "swatch"))
    {
        drawSwatch (g, button, isHot (button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown));
        return;
    }

    // An alert's buttons lie on the alert's own background: drawn themed, so they have frames.
    const bool themed = hasFlag (button, "themed") || dynamic_cast<juce::AlertWindow*> (button.getParentComponent()) != nullptr;
    // Order of cases: a swatch first, then an unthemed button in the dark scheme goes to the stock
    // V4 look. Because of this order, a "comboBoxLike" flag only takes effect on themed buttons or
    // in the light scheme.
    if (! themed && ! lightScheme)
    {
        LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
        return;
    }

    const bool hot = isHot (button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    if (hasFlag (button, "comboBoxLike"))
    {
        drawComboBoxBody (g, findColour (juce::ComboBox::backgroundColourId), button.isEnabled(), hot, shouldDrawButtonAsDown, false,
                          button.getLocalBounds().toFloat());
        return;
    }
    if (lightScheme)
    {
        drawButtonBackgroundLight (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
        return;
    }

    const ButtonState state { button.isEnabled(), button.hasKeyboardFocus (true), hot, shouldDrawButtonAsHighlighted,
                              shouldDrawButtonAsDown, button.isToggleable() && button.getToggleState() };
    // Insetting by half a pixel puts one-pixel strokes on pixel centres so they stay sharp.
    const auto r = rect (0.5f, 0.5f, (float) button.getWidth() - 1.0f, (float) button.getHeight() - 1.0f);
    const auto shape = roundedShape (button, r, 6.0f);
    // Only toggleable buttons that are connected get the segmented look.
    if (button.isToggleable() && isConnected (button))
        drawButtonBackgroundSegmentedDark (g, button, state, r, shape);
    else
        drawButtonBackgroundDark (g, button, state, r, shape);
}

/** The plain dark look: a bevelled, textured body, an indicator bar while on and a marker at the
    edge while hot. */
void PluginLookAndFeel::drawButtonBackgroundDark (juce::Graphics& g, juce::Button& button, const ButtonState& state,
                                                  Rectangle<float> r, const juce::Path& shape)
{
    const bool enabled = state.enabled, focused = state.focused, hot = state.hot, on = state.on;
    const bool shouldDrawButtonAsHighlighted = state.highlighted, shouldDrawButtonAsDown = state.down;
    const bool highlight = hasFlag (button, "highlight");
    // An on button uses the ink colour as its body and an off one the accent colour. Hot but off
    // nudges the body 4.5% toward the source colour. Down takes precedence over highlighted.
    auto b = on ? inkColour : accentColour;
    if (hot && ! on)
        b = b.interpolatedWith (sourceColour, 0.045f);
    if (! enabled)
        b = b.withMultipliedAlpha (0.55f);
    if (shouldDrawButtonAsDown)
        b = recede (b, 0.15f);
    else if (shouldDrawButtonAsHighlighted)
        b = emphasize (b, 0.02f);

    g.setGradientFill (gradient (emphasize (b, 0.05f), r.getTopLeft(), recede (b, 0.25f), r.getBottomRight(), 0.55, recede (b, 0.1f), true));
    g.fillPath (shape);
    // The texture alpha is 0.48 * 0.5 = 0.24 while highlighted and 0.48 * 0.4 = 0.192 otherwise.
    fillTextureClipped (g, shape, r, 0, 0.48f * (shouldDrawButtonAsHighlighted ? 0.5f : 0.4f));

    // A button flagged "highlight" takes its edge from the midpoint of source and ink and strokes
    // 2 px wide instead of 1.
    auto e = highlight ? sourceColour.interpolatedWith (inkColour, 0.5f) : b;
    if (! enabled)
        e = e.withMultipliedAlpha (0.55f);
    const auto c1 = emphasize (e, 0.4f).withAlpha (0.3f);
    const auto c2 = (highlight ? emphasize (e, 0.1f) : recede (e, 0.6f)).withAlpha (0.4f);
    const float edgeWidth = highlight ? 2.0f : 1.0f;
    {
        // Both strokes run inside a saved state so the gradient fill does not leak into the
        // drawing below. The solid stroke lies under the gradient stroke.
        const juce::Graphics::ScopedSaveState saved (g);
        g.setColour (c1);
        g.strokePath (shape, juce::PathStrokeType (edgeWidth));
        g.setGradientFill (juce::ColourGradient (c1, r.getTopLeft(), c2, r.getBottomRight(), true));
        g.strokePath (shape, juce::PathStrokeType (edgeWidth));
    }

    if (on && enabled)
        fillBottomIndicator (g, r, highlight ? sourceColour : variantColour, 6.0f, 3.0f, 4.0f, 0.3f, 2.0f, 0.65f);

    if (hot)
    {
        // The marker inset is 18% of the height, held within 4..7. A 29 px high button gets 5.22,
        // so its marker is 29 - 10.44 = 18.56 px long.
        const float inset = std::clamp (0.18f * r.getHeight(), 4.0f, 7.0f);
        // A focused button shows the marker at the right edge; otherwise it sits at the left edge.
        const float x0 = focused ? r.getRight() - 3.5f : r.getX() + 1.0f;
        const float strength =
            enabled ? ((shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown || focused) ? 0.92f : 0.64f) : 0.24f;
        // A wider halo at 18% of the marker's strength sits behind the 2.5 px marker.
        g.setColour (sourceColour.withAlpha (0.18f * strength));
        g.fillRoundedRectangle (rect (x0 - 1.0f, r.getY() + inset - 1.5f, 4.5f, r.getHeight() - 2.0f * inset + 3.0f), 2.0f);
        g.setColour (sourceColour.withAlpha (strength));
        g.fillRoundedRectangle (rect (x0, r.getY() + inset, 2.5f, r.getHeight() - 2.0f * inset), 1.25f);
    }

    if (enabled && (shouldDrawButtonAsHighlighted || focused))
    {
        // A faint ink outline is added over everything else while highlighted or focused.
        g.setColour (inkColour.withAlpha (0.12f));
        g.strokePath (shape, juce::PathStrokeType (highlight ? 1.5f : 1.0f));
    }
}

/** The segmented dark look: a toggleable button with a connected edge. */
void PluginLookAndFeel::drawButtonBackgroundSegmentedDark (juce::Graphics& g, juce::Button& button, const ButtonState& state,
                                                           Rectangle<float> r, const juce::Path& shape)
{
    const bool enabled = state.enabled, focused = state.focused, hot = state.hot, on = state.on;
    const bool shouldDrawButtonAsDown = state.down;
    const auto tone = variantColour;
    // The connected edges decide the layout: left or right means horizontal, top or bottom means
    // vertical.
    const bool horizontal = button.isConnectedOnLeft() || button.isConnectedOnRight();
    const bool vertical = button.isConnectedOnTop() || button.isConnectedOnBottom();

    auto b = accentColour.darker (0.2f);
    if (on)
        b = b.brighter (0.08f).interpolatedWith (tone, 0.07f);
    else if (hot)
        b = b.brighter (0.03f);
    if (! enabled)
        b = b.withMultipliedAlpha (0.55f);
    if (shouldDrawButtonAsDown)
        b = b.darker (0.1f);
    // k weights the body's shading, texture and edge strokes: 1 when on, 0.55 when hot, 0
    // otherwise. With k = 0.55, for example, the gradient emphasizes by 0.146 and recedes by
    // 0.445.
    const float k = on ? 1.0f : (hot ? 0.55f : 0.0f);

    if (k > 0.0f)
    {
        g.setGradientFill (gradient (emphasize (b, 0.08f + 0.12f * k), { r.getX() + 0.2f * r.getWidth(), r.getY() + 0.1f * r.getHeight() },
                                     recede (b, 0.28f + 0.3f * k), r.getBottomRight(), 0.55, recede (b, 0.18f + 0.14f * k), true));
        g.fillPath (shape);
        fillTextureClipped (g, shape, r, 0, 0.048f * k * (hot ? 1.1f : 1.0f));
        g.setColour (Colours::white.withAlpha (0.08f * k));
        g.strokePath (shape, juce::PathStrokeType (1.0f));
        g.setColour (Colours::black.withAlpha (0.3f * k));
        // A second, darker edge sits 1 px inside with corner 5, giving the body an inset rim.
        g.strokePath (roundedShape (button, rect (r.getX() + 1.0f, r.getY() + 1.0f, r.getWidth() - 2.0f, r.getHeight() - 2.0f), 5.0f),
                      juce::PathStrokeType (1.0f));

        if (on && enabled)
        {
            const auto inner = r.reduced (2.0f);
            fillGloss (g, inner.withHeight (0.55f * inner.getHeight()), 4.0f, Colours::white.withAlpha (0.08f));
            g.setColour (tone.withAlpha (0.12f));
            g.strokePath (shape, juce::PathStrokeType (2.5f));
            g.setColour (tone.withAlpha (0.3f));
            g.strokePath (shape, juce::PathStrokeType (1.5f));
        }
    }
    else
    {
        // Neither on nor hot: a plain sunken gradient from top to bottom with a dark outline.
        g.setGradientFill (gradient (recede (b, 0.55f), r.getTopLeft(), emphasize (b, 0.06f), r.getBottomLeft(), 0.45, recede (b, 0.35f), false));
        g.fillPath (shape);
        g.setColour (Colours::black.withAlpha (0.26f));
        g.strokePath (shape, juce::PathStrokeType (1.0f));
    }

    // The separator goes on the connected edge: a dark line plus a faint light line one pixel
    // inside. A left connection is checked first, so a button connected both left and top only
    // gets the left separator.
    if (horizontal && button.isConnectedOnLeft())
    {
        g.setColour (Colours::black.withAlpha (0.32f));
        g.fillRect (r.withWidth (1.0f));
        g.setColour (Colours::white.withAlpha (0.05f));
        g.fillRect (r.withWidth (1.0f).translated (1.0f, 0.0f));
    }
    else if (vertical && button.isConnectedOnTop())
    {
        g.setColour (Colours::black.withAlpha (0.32f));
        g.fillRect (r.withHeight (1.0f));
        g.setColour (Colours::white.withAlpha (0.05f));
        g.fillRect (r.withHeight (1.0f).translated (0.0f, 1.0f));
    }

    if (on && enabled)
    {
        // The bar runs along the right edge when the button is only vertically connected, and
        // along the bottom otherwise, inset 6 px at each end. It is skipped when it would be 1 px
        // or less, so a horizontal button 13 px wide or narrower gets none.
        const auto bar = vertical && ! horizontal ? rect (r.getRight() - 3.0f, r.getY() + 6.0f, 3.0f, r.getHeight() - 12.0f)
                                                  : rect (r.getX() + 6.0f, r.getBottom() - 3.0f, r.getWidth() - 12.0f, 3.0f);
        if (bar.getWidth() > 1.0f && bar.getHeight() > 1.0f)
        {
            g.setColour (tone.withAlpha (0.28f));
            // The glow behind the bar is the bar grown by 2 px in height.
            g.fillRoundedRectangle (bar.expanded (0.0f, 2.0f), 1.0f);
            g.setColour (tone.withAlpha (0.9f));
            g.fillRoundedRectangle (bar, 1.0f);
        }
    }

    if (enabled && focused)
    {
        g.setColour (tone.withAlpha (0.22f));
        g.strokePath (shape, juce::PathStrokeType (1.0f));
    }
}

void PluginLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                                        bool shouldDrawButtonAsDown)
{
    const int width = button.getWidth();
    const int height = button.getHeight();
    const bool enabled = button.isEnabled();

    // Unthemed buttons use corner-based padding. For an 80x24 button with a font 13 high: yIndent
    // = min(4, 7) = 4, corner = 12, fh = round(7.8) = 8, left = min(8, 2 + 6) = 8, so the text
    // gets 64 px.
    if (! hasFlag (button, "themed"))
    {
        const auto font = getTextButtonFont (button, height);
        g.setFont (font);
        g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                         .withMultipliedAlpha (enabled ? 1.0f : 0.5f));
        const int yIndent = std::min (4, juce::roundToInt (0.3f * (float) height));
        const int cornerSize = std::min (width, height) / 2;
        const int fh = juce::roundToInt (0.6f * font.getHeight());
        const int left = std::min (fh, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
        const int right = std::min (fh, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
        const int textWidth = width - left - right;
        if (textWidth > 0)
            g.drawText (button.getButtonText(), left, yIndent, textWidth, height - 2 * yIndent, juce::Justification::centred, true);
        return;
    }

    if (hasFlag (button, "comboBoxLike"))
    {
        // The same size rule as fontSizeForHeight, with 13 for a height of 0 or less.
        g.setFont (manager.getTextFont (height <= 0 ? 13.0f : (float) std::clamp (height - 2, 3, 13)));
        g.setColour (findColour (juce::ComboBox::textColourId).withMultipliedAlpha (enabled ? 1.0f : 0.5f));
        // The text starts at x 7. Its width is width - 30 and its height is height - 4, each
        // floored at 0: a 100x24 button gives 70x20, and a 20 px wide button gives 0.
        const int w = std::max (std::max (std::max (width - 20, 1) - 5, 0) - 5, 0);
        const int h = std::max (std::max (std::max (height - 2, 1) - 1, 0) - 1, 0);
        g.drawText (button.getButtonText(), 7, 1, w, h, juce::Justification::centredLeft, true);
        return;
    }

    const bool toggleable = button.isToggleable();
    const bool on = toggleable && button.getToggleState();
    const bool hot = isHot (button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    Colour colour;
    if (toggleable && isConnected (button))
    {
        // Connected toggles keep the ink colour and are tinted 28% toward the variant colour when
        // on and enabled (toward a darker variant colour in the light scheme). Their alpha is set
        // absolutely: 0.45 when disabled, 1 when on, then a hot or resting value per scheme.
        colour = inkColour;
        if (on && enabled)
        {
            colour = colour.interpolatedWith (lightScheme ? variantColour.darker (0.2f) : variantColour, 0.28f);
            if (lightScheme)
                colour = colour.darker (0.05f);
        }
        const float alpha = ! enabled ? 0.45f : on ? 1.0f
                                          : hot    ? (lightScheme ? 0.92f : 0.88f)
                                                   : (lightScheme ? 0.78f : 0.7f);
        colour = colour.withAlpha (alpha);
    }
    else if (toggleable)
    {
        // Plain toggles only use the accent colour when on in the dark scheme. Their alpha is
        // multiplied rather than set: 1 when on, 0.85 when off, 0.5 when disabled.
        colour = (on && ! lightScheme ? accentColour : inkColour).withMultipliedAlpha (enabled ? (on ? 1.0f : 0.85f) : 0.5f);
    }
    else
    {
        colour = inkColour.withMultipliedAlpha (enabled ? 1.0f : 0.5f);
    }

    const auto font = getTextButtonFont (button, height);
    g.setFont (font);
    g.setColour (colour);
    const int yIndent = std::min (juce::roundToInt (0.3f * (float) height), 4);
    const int fh = juce::roundToInt (0.6f * font.getHeight());
    // Padding is 3 px on a connected side and 5 px otherwise, capped at 60% of the font height.
    // The text is drawn 1 px left of it, and 1 px lower for symbolic buttons.
    const int left = std::min (fh, button.isConnectedOnLeft() ? 3 : 5);
    const int right = std::min (fh, button.isConnectedOnRight() ? 3 : 5);
    const int textWidth = width - left - right;
    if (textWidth > 0)
        g.drawText (button.getButtonText(), left - 1, yIndent + (hasFlag (button, "symbolic") ? 1 : 0), textWidth, height - 2 * yIndent,
                    juce::Justification::centred, true);
}

void PluginLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                                          bool shouldDrawButtonAsDown)
{
    const FocusOutlineAfter focusOutline (g, button, getFocusColour());
    const bool enabled = button.isEnabled();
    const bool on = button.getToggleState();
    const bool hot = isHot (button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    const float m = enabled ? 1.0f : 0.5f;
    // The tone is a slightly darker source colour in the light scheme and the variant colour in
    // the dark one. When on, the text moves 12% toward it, or 18% while hot.
    const auto tone = lightScheme ? sourceColour.darker (0.08f) : variantColour;

    auto textColour = findColour (juce::ToggleButton::textColourId).withMultipliedAlpha (m);
    if (enabled && on)
        textColour = textColour.interpolatedWith (tone, hot ? 0.18f : 0.12f);

    const auto r = rect (0.5f, 0.5f, (float) button.getWidth() - 1.0f, (float) button.getHeight() - 1.0f);
    if (lightScheme)
    {
        // The light scheme draws no body, only a faint tint while hot: alpha 0.075 when down,
        // 0.045 otherwise.
        if (hot)
        {
            g.setColour (tone.withAlpha (shouldDrawButtonAsDown ? 0.075f : 0.045f));
            g.fillRoundedRectangle (r, 6.0f);
        }
    }
    else
    {
        juce::Path shape;
        shape.addRoundedRectangle (r, 6.0f);
        auto b = accentColour.interpolatedWith (Colours::black, 0.18f);
        if (! enabled)
            b = b.withMultipliedAlpha (0.55f);
        if (shouldDrawButtonAsDown)
            b = b.darker (0.1f);
        else if (hot)
            b = b.brighter (0.02f);

        // The share of tone in the gradient's last stop grows with state: 0.02 at rest, 0.1 when
        // on and hot.
        const float toneShare = std::min (0.02f + (on ? 0.06f : 0.0f) + (hot ? 0.02f : 0.0f), 0.12f);
        g.setGradientFill (gradient (emphasize (b, 0.1f), { r.getX() + 0.18f * r.getWidth(), r.getY() }, recede (b, 0.42f),
                                     { r.getX() + 0.82f * r.getWidth(), r.getBottom() }, 0.55, b.interpolatedWith (tone, toneShare).darker (0.1f),
                                     false));
        g.fillPath (shape);
        fillTextureClipped (g, shape, r, 0, 0.048f * (hot ? 1.15f : 1.0f));

        g.setColour (withAlphaByte (Colours::black, 82));
        g.drawRoundedRectangle (r, 6.0f, 1.0f);
        const auto r1 = r.reduced (1.0f);
        g.setColour (withAlphaByte (Colours::black, 51));
        g.drawRoundedRectangle (r1, 5.0f, 1.0f);
        g.setColour (withAlphaByte (Colours::white, 15));
        g.drawRoundedRectangle (r1.translated (0.0f, 1.0f), 5.0f, 1.0f);
        fillGloss (g, rect (r.getX() + 2.0f, r.getY() + 2.0f, r.getWidth() - 4.0f, 0.55f * std::max (r.getHeight() - 4.0f, 0.0f)), 4.0f,
                   withAlphaByte (Colours::white, 18));

        if (enabled && hot)
        {
            g.setColour (variantColour.withAlpha (0.12f));
            g.strokePath (shape, juce::PathStrokeType (2.5f));
            g.setColour (variantColour.withAlpha (0.26f));
            g.strokePath (shape, juce::PathStrokeType (1.0f));
        }
        if (on && enabled)
            fillBottomIndicator (g, r, tone, 10.0f, 5.0f, 7.0f, 0.26f, 3.0f, 0.85f);
    }

    const float box = 15.4f;
    // The 15.4 px box sits 6 px from the left, centred vertically and rounded to a whole pixel: a
    // 24 px high button puts it at y = round(4.3) = 4.
    drawTickBox (g, button, 6.0f, (float) juce::roundToInt (((float) button.getHeight() - box) / 2.0f), box, box, on, enabled,
                 shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    g.setFont (manager.getTextFont (13.0f));
    g.setColour (textColour);
    // The label starts at x 29, clear of the box, with a width of width - 31 floored at 0, drawn 1
    // px above the top.
    g.drawText (button.getButtonText(), 29, -1, std::max (std::max (button.getWidth() - 29, 0) - 2, 0), button.getHeight(),
                juce::Justification::centredLeft, false);
}

void PluginLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h, bool ticked,
                                     bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float m = isEnabled ? 1.0f : 0.55f;
    const float s = std::min (w, h);
    const Rectangle<float> box (x, y, w, h);
    const bool hot = isHot (component, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    const auto tone = lightScheme ? sourceColour.darker (0.08f) : variantColour;

    if (lightScheme)
    {
        // The corner is 25% of the box side, at most 3. A 15.4 px box gets 3.
        const float corner = std::min (0.25f * s, 3.0f);
        auto base = ticked ? tone : paleColour;
        if (shouldDrawButtonAsDown)
            base = base.interpolatedWith (inkColour, ticked ? 0.1f : 0.04f);
        else if (hot && ! ticked)
            base = base.interpolatedWith (tone, 0.055f);
        g.setColour (base.withMultipliedAlpha (m));
        g.fillRoundedRectangle (box, corner);

        const auto outline = ticked ? tone.withAlpha (0.72f) : hot ? tone.withAlpha (0.42f)
                                                                   : withAlphaByte (inkColour, 61);
        g.setColour (outline.withMultipliedAlpha (m));
        g.drawRoundedRectangle (rect (x + 0.5f, y + 0.5f, w - 1.0f, h - 1.0f), corner, hot ? 1.5f : 1.0f);

        if (ticked)
        {
            // The tick is drawn inside the box inset by 23% of its side, from the left middle down
            // to near the bottom and up to the top right.
            const float p = 0.23f * s;
            const auto t = rect (x + p, y + p, w - 2.0f * p, h - 2.0f * p);
            juce::Path tick;
            tick.startNewSubPath (t.getX() + 0.08f * t.getWidth(), t.getY() + 0.5f * t.getHeight());
            tick.lineTo (t.getX() + 0.4f * t.getWidth(), t.getBottom() - 0.08f * t.getHeight());
            tick.lineTo (t.getRight(), t.getY() + 0.06f * t.getHeight());
            g.setColour (Colours::white.withAlpha (0.95f * m));
            g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
        return;
    }

    // In the dark scheme the corner is 35% of the side, at most 6. A 15.4 px box gets 5.39.
    const float corner = std::min (0.35f * s, 6.0f);
    juce::Path shape;
    shape.addRoundedRectangle (box, corner);

    auto b = accentColour.interpolatedWith (Colours::black, 0.24f);
    if (! isEnabled)
        b = b.withMultipliedAlpha (0.55f);
    if (shouldDrawButtonAsDown)
        b = b.darker (0.1f);
    else if (hot)
        b = b.brighter (0.02f);
    g.setGradientFill (gradient (emphasize (b, 0.1f), { x + 0.18f * w, y }, recede (b, 0.42f), { x + 0.82f * w, y + h }, 0.55,
                                 recede (b, 0.18f), false));
    g.fillPath (shape);
    fillTextureClipped (g, shape, box, 0, 0.048f * (hot ? 1.15f : 1.0f));

    g.setColour (withAlphaByte (Colours::black, 76));
    g.drawRoundedRectangle (box, corner, 1.0f);
    const auto inner = box.reduced (1.0f);
    g.setColour (withAlphaByte (Colours::black, 46));
    g.drawRoundedRectangle (inner, std::max (corner - 1.0f, 1.0f), 1.0f);
    g.setColour (withAlphaByte (Colours::white, 15));
    g.drawRoundedRectangle (inner.translated (0.0f, 1.0f), std::max (corner - 1.0f, 1.0f), 1.0f);

    // The well is inset 2 px and shifts 1 px right and down while pressed, so it looks pushed in.
    auto well = rect (x + 2.0f, y + 2.0f, w - 4.0f, h - 4.0f);
    if (shouldDrawButtonAsDown)
        well = well.translated (1.0f, 1.0f);
    const float c = std::max (corner - 2.0f, 1.0f);
    Colour e;
    if (ticked)
    {
        e = tone.brighter (0.06f);
        if (hot)
            e = e.brighter (0.06f);
    }
    else
    {
        // An unticked well is a darkened accent colour with only 3% of the tone, or 6% while hot.
        e = accentColour.darker (0.18f).interpolatedWith (Colours::black, 0.22f).interpolatedWith (tone, hot ? 0.06f : 0.03f);
    }
    if (! isEnabled)
        e = e.withMultipliedAlpha (0.65f);

    juce::Path wellShape;
    wellShape.addRoundedRectangle (well, c);
    // The clip stays on the well for the rest of the method, so the glow, gradient, texture and
    // gloss below cannot spill onto the frame. It is restored on return.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (wellShape);

    if (ticked && isEnabled)
    {
        g.setColour (e.withAlpha (0.22f));
        g.fillRoundedRectangle (well.expanded (2.0f), c + 2.0f);
    }
    g.setGradientFill (juce::ColourGradient (emphasize (e, ticked ? 0.18f : 0.1f).withAlpha (0.95f * m), well.getTopLeft(),
                                             recede (e, ticked ? 0.55f : 0.4f).withAlpha (0.95f * m), well.getBottomRight(), false));
    g.fillPath (wellShape);
    {
        juce::Graphics::ScopedSaveState textureState (g);
        // Slot 3 is drawn as a rounded rectangle at its own size. Opacity is 0.35 * 0.48 = 0.168
        // when ticked and 0.0864 when not, times m. The inner saved state undoes the fill and
        // opacity that fillWithTexture leaves set.
        manager.fillWithTexture (g, well, false, (ticked ? 0.35f : 0.18f) * 0.48f * m, 3, 1, false);
    }

    // The gloss is an ellipse in the well's top-left area, fading from its top-left corner toward
    // its bottom-right.
    const auto gloss = rect (well.getX() + 0.2f * s, well.getY() + 0.2f * s - 0.05f * s, 0.55f * std::max (well.getWidth() - 0.4f * s, 0.0f),
                             0.4f * std::max (well.getHeight() - 0.4f * s, 0.0f));
    const auto glossColour = Colours::white.withAlpha (ticked ? 0.28f : 0.1f);
    g.setGradientFill (juce::ColourGradient (glossColour, gloss.getTopLeft(), glossColour.withAlpha (0.0f), gloss.getBottomRight(), false));
    g.fillEllipse (gloss);

    g.setColour (emphasize (e, 0.4f).withAlpha ((hot ? 0.45f : (ticked ? 0.32f : 0.16f)) * m));
    g.drawRoundedRectangle (well.reduced (0.5f), c, 1.0f);
    g.setColour (withAlphaByte (Colours::black, 66));
    g.drawRoundedRectangle (well, c, 1.0f);

    if (ticked && isEnabled)
    {
        // A ticked, enabled well gets a tone bar along its bottom: a 4 px glow at alpha 76 under a
        // 2 px bar at alpha 204.
        g.setColour (withAlphaByte (tone, 76));
        g.fillRoundedRectangle (rect (well.getX() + 2.0f, well.getBottom() - 4.0f, well.getWidth() - 4.0f, 4.0f), 1.0f);
        g.setColour (withAlphaByte (tone, 204));
        g.fillRoundedRectangle (rect (well.getX() + 2.0f, well.getBottom() - 3.0f, well.getWidth() - 4.0f, 2.0f), 1.0f);
    }
    if (ticked)
    {
        // The tick is drawn in the well inset by 4 px on every side.
        const auto t = rect (well.getX() + 4.0f, well.getY() + 4.0f, well.getWidth() - 8.0f, well.getHeight() - 8.0f);
        juce::Path tick;
        tick.startNewSubPath (t.getX() + 0.18f * t.getWidth(), t.getY() + 0.5f * t.getHeight());
        tick.lineTo (t.getX() + 0.42f * t.getWidth(), t.getBottom() - 0.22f * t.getHeight());
        tick.lineTo (t.getRight() - 0.14f * t.getWidth(), t.getY() + 0.22f * t.getHeight());
        g.setColour (Colours::white.withAlpha (0.9f * m));
        g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

//==============================================================================
int PluginLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    const auto font = manager.getTextFont (13.0f);
    // Width is the trimmed text width plus the overlap on both sides plus 20. An extra component
    // adds its size along the bar's direction.
    int width = (int) std::ceil (font.getStringWidthFloat (button.getButtonText().trim())) + 2 * getTabButtonOverlap (tabDepth) + 20;
    if (auto* extra = button.getExtraComponent())
        width += button.getTabbedButtonBar().isVertical() ? extra->getHeight() : extra->getWidth();
    return width;
}

Rectangle<int> PluginLookAndFeel::getTabButtonExtraComponentBounds (const juce::TabBarButton&, Rectangle<int>& textArea, juce::Component&)
{
    // The extra component takes the first min(width, 24) px of the text area, 2 px below its
    // original top, and the text keeps the rest with 1 px of overlap. For example, a text area
    // (10, 5, 100, 20) gives an extra component (10, 7, 24, 20) and a text area (33, 6, 76, 20).
    const int top = textArea.getY();
    textArea.translate (0, 1);
    const int c = std::min (textArea.getWidth(), 24);
    const Rectangle<int> extra (textArea.getX(), top + 2, c, textArea.getHeight());
    textArea = { textArea.getX() + c - 1, textArea.getY(), textArea.getWidth() - c, textArea.getHeight() };
    return extra;
}

void PluginLookAndFeel::drawTabbedButtonBarBackground (juce::TabbedButtonBar& bar, juce::Graphics& g)
{
    const int w = bar.getWidth();
    const int h = bar.getHeight();
    g.setColour (withAlphaByte (inkColour, lightScheme ? 26 : 20));
    // One faint line is drawn along the bar edge that faces the content; tabs at the top, for
    // example, get it at the bottom.
    switch (bar.getOrientation())
    {
        case juce::TabbedButtonBar::TabsAtTop: g.fillRect (0, h - 1, w, 1); break;
        case juce::TabbedButtonBar::TabsAtBottom: g.fillRect (0, 0, w, 1); break;
        case juce::TabbedButtonBar::TabsAtLeft: g.fillRect (w - 1, 0, 1, h); break;
        case juce::TabbedButtonBar::TabsAtRight: g.fillRect (0, 0, 1, h); break;
        default: break;
    }
}

void PluginLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    auto& bar = button.getTabbedButtonBar();
    const auto orientation = bar.getOrientation();
    const bool front = button.getIndex() == bar.getCurrentTabIndex();
    const bool vertical = bar.isVertical();
    const bool enabled = button.isEnabled();
    const bool focused = button.hasKeyboardFocus (false);
    // The value colour marks tabs in the light scheme and the source colour in the dark one.
    const auto accent = lightScheme ? valueColour : sourceColour;
    const bool hot = enabled && (isMouseOver || isMouseDown || focused);

    const auto a = button.getActiveArea().toFloat();
    const float j = vertical ? 2.0f : 2.5f;
    const auto r = rect (a.getX() + 2.0f, a.getY() + j, a.getWidth() - 4.0f, a.getHeight() - 2.0f * j);
    // The corner is 42% of the shorter side, at most 6. A horizontal tab 24 px deep has r 19 px
    // high, so 7.98 is capped to 6.
    const float q = std::min (0.42f * std::min (r.getWidth(), r.getHeight()), 6.0f);

    if (hot && ! front)
    {
        g.setColour (inkColour.withAlpha (isMouseDown ? 0.08f : 0.05f));
        g.fillRoundedRectangle (r, q);
    }
    if (focused)
    {
        g.setColour (withAlphaByte (accent, 107));
        g.drawRoundedRectangle (rect (r.getX() + 0.5f, r.getY() + 0.5f, r.getWidth() - 1.0f, r.getHeight() - 1.0f), q, 1.0f);
    }
    if (front && enabled)
    {
        // The front tab's 2 px indicator sits on the edge facing the content, inset 18% of the
        // tab's length at each end, at most 8.
        const float i = std::min (0.18f * (vertical ? r.getHeight() : r.getWidth()), 8.0f);
        Rectangle<float> indicator;
        switch (orientation)
        {
            case juce::TabbedButtonBar::TabsAtTop: indicator = rect (r.getX() + i, r.getBottom() - 2.0f, r.getWidth() - 2.0f * i, 2.0f); break;
            case juce::TabbedButtonBar::TabsAtBottom: indicator = rect (r.getX() + i, r.getY(), r.getWidth() - 2.0f * i, 2.0f); break;
            case juce::TabbedButtonBar::TabsAtLeft: indicator = rect (r.getRight() - 2.0f, r.getY() + i, 2.0f, r.getHeight() - 2.0f * i); break;
            case juce::TabbedButtonBar::TabsAtRight: indicator = rect (r.getX(), r.getY() + i, 2.0f, r.getHeight() - 2.0f * i); break;
            default: break;
        }
        g.setColour (withAlphaByte (accent, 235));
        g.fillRoundedRectangle (indicator, 1.0f);
    }

    auto textColour = front && enabled ? inkColour.interpolatedWith (accent, 0.18f) : inkColour;
    // Text alpha: 0.35 when disabled, 1 on the front tab, 0.88 while hot, and 0.62 otherwise.
    textColour = textColour.withAlpha (! enabled ? 0.35f : front ? 1.0f
                                                       : hot     ? 0.88f
                                                                 : 0.62f);

    const auto area = button.getTextArea().toFloat();
    const float length = vertical ? area.getHeight() : area.getWidth();
    const float depth = vertical ? area.getWidth() : area.getHeight();
    juce::TextLayout layout;
    createTabTextLayout (button, textColour, layout, length);

    juce::AffineTransform transform;
    // The text is laid out along the tab's length. Tabs on the left turn it a quarter
    // anticlockwise from the area's bottom-left corner, and tabs on the right a quarter clockwise
    // from its top-right corner. The saved state removes the transform after drawing.
    if (orientation == juce::TabbedButtonBar::TabsAtLeft)
        transform = juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi).translated (area.getX(), area.getBottom());
    else if (orientation == juce::TabbedButtonBar::TabsAtRight)
        transform = juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi).translated (area.getRight(), area.getY());
    else
        transform = juce::AffineTransform::translation (area.getX(), area.getY());

    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (transform);
    layout.draw (g, { 0.0f, 0.0f, length, depth });
}
