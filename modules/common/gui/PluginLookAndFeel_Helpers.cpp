// Drawing routines that several widget overrides share: pixel snapping, soft and drop shadows,
// the inner glow, the closed combo-box body with its double chevron, the light-scheme button
// background, the text layout of tabs and the keyboard focus outline of widgets drawn elsewhere.
#include <common/gui/PluginLookAndFeel.h>

#include <common/gui/PluginLookAndFeel_Drawing.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <cmath>

using namespace PluginDrawing;
using juce::Colour;
using juce::Rectangle;
namespace Colours = juce::Colours;

// variantIndex 1 selects valueColour and every other index selects variantColour. The light-scheme
// combo body and button background use the result as the tone for their hover, press and outline
// tints.
juce::Colour PluginLookAndFeel::getVariantTone() const noexcept
{
    return variantIndex == 1 ? valueColour : variantColour;
}

// The light scheme uses valueColour. The dark scheme uses sourceColour brightened by 0.3. Both end
// at 0.9 alpha. The label, text editor and combo box pass this colour to FocusOutlineAfter, and so
// does drawKeyboardFocusOutline.
juce::Colour PluginLookAndFeel::getFocusColour() const noexcept
{
    return (lightScheme ? valueColour : sourceColour.brighter (0.3f)).withAlpha (0.9f);
}

void PluginLookAndFeel::drawKeyboardFocusOutline (juce::Graphics& g, const juce::Component& widget)
{
    // Constructing the object is the whole body, so whatever gets drawn comes from its constructor
    // and destructor within this statement.
    const FocusOutlineAfter outline (g, widget, getFocusColour());
}

void PluginLookAndFeel::fillTextureClipped (juce::Graphics& g, const juce::Path& clip, Rectangle<float> area, int slot, float opacity,
                                            int shape, bool cover)
{
    // The saved state restores the clip when the scope ends. Without it, everything drawn after a
    // texture fill would stay clipped to the path.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (clip);
    // False is passed as the third argument. Slot, shape and cover are forwarded unchanged, and
    // most callers here leave shape and cover at their defaults.
    manager.fillWithTexture (g, area, false, opacity, slot, shape, cover);
}

// Position and size are rounded on their own, not the edges. The snapped right edge can therefore
// differ from the rounded x + width: x 0.4 and width 0.4 give (0, 0), which is empty, even though
// the right edge lay at 0.8.
Rectangle<float> PluginLookAndFeel::snapToPixels (Rectangle<float> r)
{
    // nearbyint rounds ties to even in the default rounding mode.
    return { std::nearbyint (r.getX()), std::nearbyint (r.getY()), std::nearbyint (r.getWidth()), std::nearbyint (r.getHeight()) };
}

// Seven rounded rectangles are painted from the outermost (spread) in to r itself, offset by dx
// and dy. Alpha grows quadratically towards the centre, and the corner radius grows with the
// offset so the layers stay concentric. The layers overlap, so the area under r receives all
// seven.
void PluginLookAndFeel::drawSoftShadow (juce::Graphics& g, Colour colour, float cornerRadius, float spread, Rectangle<float> r, float dx,
                                        float dy)
{
    // An empty rectangle, or zero or negative spread, draws nothing.
    if (r.getWidth() <= 0.0f || r.getHeight() <= 0.0f || spread <= 0.0f)
        return;

    // The base alpha is 80% of the colour's alpha byte. For an alpha of 0.15 (byte 38) the base is
    // round(30.4) / 255 ≈ 0.118. The n = 3 layer then gets 0.25 × 0.118, the outermost layer (n =
    // 6) gets 0, and r itself gets the full 0.118.
    const float base = (float) std::min (juce::roundToInt ((float) colour.getAlpha() * 0.8f), 255) / 255.0f;
    for (int n = 6; n >= 0; --n)
    {
        const float t = (float) n / 6.0f;
        const float d = t * spread;
        g.setColour (colour.withAlpha ((1.0f - t) * (1.0f - t) * base));
        g.fillRoundedRectangle (r.getX() - d + dx, r.getY() - d + dy, r.getWidth() + 2.0f * d, r.getHeight() + 2.0f * d, cornerRadius + d);
    }
}

// This is drawn before a widget's body, so the body covers the shadow's inner layers and only the
// fringe outside stays visible. An empty rectangle draws nothing.
void PluginLookAndFeel::drawComponentShadow (juce::Graphics& g, juce::Component& component, Rectangle<float> r)
{
    if (r.isEmpty())
        return;

    const bool disabled = ! component.isEnabled();
    if (lightScheme)
    {
        // Light scheme: a wide, centred layer at half alpha sits under a tighter layer shifted 1.5
        // px down. Disabled widgets drop the alpha from 0.15 to 0.09.
        const float a = disabled ? 0.09f : 0.15f;
        const auto area = r.expanded (0.5f);
        drawSoftShadow (g, Colours::black.withAlpha (a / 2.0f), 5.0f, 10.0f, area, 0.0f, 0.0f);
        drawSoftShadow (g, Colours::black.withAlpha (a), 5.0f, 8.0f, area, 0.0f, 1.5f);
    }
    else
    {
        // Dark scheme: a single shadow, tinted from accentColour 42% of the way to black, offset
        // to the lower right.
        const auto colour = accentColour.interpolatedWith (Colours::black, 0.42f).withAlpha (disabled ? 0.25f : 0.42f);
        drawSoftShadow (g, colour, 5.0f, 6.0f, r.expanded (1.0f), 1.5f, 1.75f);
    }
}

void PluginLookAndFeel::drawInnerGlow (juce::Graphics& g, const juce::Path& path, Colour colour, float width, float dx, float dy)
{
    // Zero or negative width draws nothing.
    if (width <= 0.0f)
        return;

    const float b = colour.getFloatAlpha();
    juce::Graphics::ScopedSaveState state (g);
    // Clipping to the path hides the outer half of each stroke, so the glow lies only inside the
    // shape. Shifting the stroked copy by dx and dy makes it thicker on one side.
    g.reduceClipRegion (path);
    juce::Path shifted (path);
    shifted.applyTransform (juce::AffineTransform::translation (dx, dy));
    // Stroke widths run e, (e + 1) / 2, then 1, with alphas 0.06, 0.17 and 0.28 times the colour's
    // alpha. For width 2, e is 10 and the strokes are 10, 5.5 and 1. The floor of 1 means a very
    // small width gives three 1 px strokes.
    const float e = std::max (5.0f * width, 1.0f);
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (colour.withAlpha ((0.06f + 0.11f * (float) i) * b));
        g.strokePath (shifted, juce::PathStrokeType (e + (1.0f - e) * (float) i / 2.0f, juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
    }
}

void PluginLookAndFeel::drawComboBoxBody (juce::Graphics& g, Colour colour, bool enabled, bool hover, bool down, bool highlight,
                                          Rectangle<float> area)
{
    // r1 is the body moved half a pixel in and snapped again. For area (0, 0, 100, 24) the inset
    // gives (0.5, 0.5, 99, 23). Since 0.5 rounds to 0, r1 becomes (0, 0, 99, 23), and the 20 px
    // arrow area starts at x 79.
    const auto r = snapToPixels (area);
    const auto r1 = snapToPixels (rect (r.getX() + 0.5f, r.getY() + 0.5f, r.getWidth() - 1.0f, r.getHeight() - 1.0f));
    juce::Path body;
    body.addRoundedRectangle (r1, 6.0f);
    const auto arrowArea = snapToPixels ({ r1.getRight() - 20.0f, r1.getY(), 20.0f, r1.getHeight() });

    if (lightScheme)
    {
        // Disabled bodies multiply every alpha by 0.42.
        const float m = enabled ? 1.0f : 0.42f;
        const auto tone = highlight ? sourceColour.darker (0.08f) : getVariantTone();
        const auto base = colour.interpolatedWith (paleColour, 0.82f);
        // The fill starts from the widget colour mixed 82% towards paleColour. Pressing tints it
        // 8% towards the tone and hover tints it 3.5%; pressing wins when both hold.
        const auto fill = down ? base.interpolatedWith (tone, 0.08f) : hover ? base.interpolatedWith (tone, 0.035f)
                                                                             : base;
        g.setColour (fill.withMultipliedAlpha (m));
        g.fillPath (body);

        // Hover takes precedence over highlight for the outline, and hover also widens the stroke
        // to 1.5 px.
        const auto outline = hover ? tone.withAlpha (0.36f) : highlight ? tone.withAlpha (0.26f)
                                                                        : withAlphaByte (inkColour, 43);
        g.setColour (outline.withMultipliedAlpha (m));
        g.strokePath (body, juce::PathStrokeType (hover ? 1.5f : 1.0f));

        g.setColour (inkColour.withAlpha (0.08f * m));
        // A 1 px divider along the left edge of the arrow area.
        g.fillRect (arrowArea.withWidth (1.0f));
    }
    else
    {
        // Dark scheme: the colour is darkened 22% towards black, faded when disabled, then pressed
        // darkens it and hover brightens it slightly.
        auto c = colour.interpolatedWith (Colours::black, 0.22f);
        if (! enabled)
            c = c.withMultipliedAlpha (0.55f);
        if (down)
            c = c.darker (0.1f);
        else if (hover)
            c = c.brighter (0.02f);

        g.setGradientFill (gradient (emphasize (c, 0.07f), { r1.getX() + 0.34f * r1.getWidth(), r1.getY() }, recede (c, 0.32f),
                                     { r1.getX() + 0.66f * r1.getWidth(), r1.getBottom() }, 0.55,
                                     c.interpolatedWith (variantColour, highlight ? 0.06f : 0.03f).darker (0.08f), false));
        g.fillPath (body);
        // Texture opacity is 0.048, raised by 15% on hover to 0.0552.
        fillTextureClipped (g, body, r1, 0, 0.048f * (hover ? 1.15f : 1.0f));

        // A dark outer edge, a dark inner edge one pixel in, and a faint light copy of the inner
        // edge one pixel lower.
        g.setColour (withAlphaByte (Colours::black, 82));
        g.drawRoundedRectangle (r1, 6.0f, 1.0f);
        const auto r2 = r1.reduced (1.0f);
        g.setColour (withAlphaByte (Colours::black, 51));
        g.drawRoundedRectangle (r2, 5.0f, 1.0f);
        g.setColour (withAlphaByte (Colours::white, 15));
        g.drawRoundedRectangle (r2.translated (0.0f, 1.0f), 5.0f, 1.0f);

        const auto r3 = r1.reduced (2.0f);
        // The gloss covers the top 42% of the body inset by 2 px.
        fillGloss (g, r3.withHeight (0.42f * r3.getHeight()), 4.0f, withAlphaByte (Colours::white, 13));

        // The ring appears only on enabled bodies that are hovered or highlighted. A wide faint
        // stroke lies under a narrower, stronger one, and highlight without hover uses the
        // faintest wide stroke.
        if (enabled && (hover || highlight))
        {
            const auto ring = highlight ? sourceColour.interpolatedWith (inkColour, 0.5f) : variantColour;
            g.setColour (ring.withAlpha (highlight && ! hover ? 0.1f : 0.14f));
            g.strokePath (body, juce::PathStrokeType (2.5f));
            g.setColour (ring.withAlpha (hover ? 0.3f : 0.24f));
            g.strokePath (body, juce::PathStrokeType (highlight ? 1.5f : 1.0f));
        }
    }

    // A 14 px square centred vertically in r1, at the arrow area's left edge. For r1 height 23 the
    // square's top is 4.5 px below r1's top.
    drawComboBoxArrow (g, arrowArea.getX(), r1.getY() + (r1.getHeight() - 14.0f) / 2.0f, 14.0f, 14.0f);
}

void PluginLookAndFeel::drawComboBoxArrow (juce::Graphics& g, float x, float y, float width, float height)
{
    const Rectangle<float> box (x, y, width, height);
    // The glowing pair goes in a box inset 1.5 px. A pair without glow, inset 2.5 px and so
    // smaller, is drawn over it.
    drawChevronPair (g, inkColour, accentColour, 0.8f, box.reduced (1.5f));
    drawChevronPair (g, inkColour, accentColour, 0.0f, box.reduced (2.5f));
}

void PluginLookAndFeel::drawChevronPair (juce::Graphics& g, Colour first, Colour second, float glow, Rectangle<float> r)
{
    // s is half the height minus 1. For the 14 px box inset 1.5, the height is 11 and s is 4.5.
    const float s = r.getHeight() / 2.0f - 1.0f;
    const float cx = r.getCentreX();
    const float cy = r.getCentreY();
    juce::Path chevrons;
    // An upward triangle sits above cy - 1 and a downward one below cy + 1, leaving a 2 px gap.
    // Each is s wide at its base and s tall.
    chevrons.addTriangle (cx - s / 2.0f, cy - 1.0f, cx, cy - 1.0f - s, cx + s / 2.0f, cy - 1.0f);
    chevrons.addTriangle (cx - s / 2.0f, cy + 1.0f, cx, cy + 1.0f + s, cx + s / 2.0f, cy + 1.0f);

    // mix starts 40% of the way from first to second. With glow above 0, each pass pulls it a
    // further glow fraction towards second.
    auto mix = first.interpolatedWith (second, 0.4f);
    for (int i = 0; i < 3; ++i)
    {
        if (glow > 0.0f)
            mix = mix.interpolatedWith (second, glow);
        // Pass 0 paints in second and pass 1 paints in first. Pass 2 paints mix moved two thirds
        // of the way towards second. Every pass fills the same path, so opaque colours leave only
        // the last pass visible.
        g.setColour (i == 1 ? first : mix.interpolatedWith (second, 1.0f - (float) i / 3.0f));
        g.fillPath (chevrons);
    }
}

void PluginLookAndFeel::drawButtonBackgroundLight (juce::Graphics& g, juce::Button& button, bool shouldDrawButtonAsHighlighted,
                                                   bool shouldDrawButtonAsDown)
{
    // The half-pixel inset is then snapped. An 80 × 24 button gives b = (0, 0, 79, 23).
    const auto b = snapToPixels (rect (0.5f, 0.5f, (float) button.getWidth() - 1.0f, (float) button.getHeight() - 1.0f));
    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();

    const bool enabled = button.isEnabled();
    const bool focused = button.hasKeyboardFocus (true);
    // Active needs the button enabled and any one of hover (children included), keyboard focus
    // (children included), highlighted or pressed.
    const bool active = enabled && (button.isMouseOver (true) || focused || shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown);
    const float m = enabled ? 1.0f : 0.42f;

    const bool toggleable = button.isToggleable();
    // A toggleable button joined to a neighbour on any side counts as a segment and uses
    // fieldColour instead of paleColour.
    const bool segmented = toggleable && (left || right || top || bottom);
    const bool on = toggleable && button.getToggleState();
    const bool highlight = hasFlag (button, "highlight");

    const auto tone = highlight ? sourceColour.darker (0.08f) : getVariantTone();
    const auto base = segmented ? fieldColour : paleColour;
    // The fill is chosen in the order toggled on, then active, then highlight flag, then plain.
    // Pressing then mixes 5.5% towards inkColour.
    auto fill = on        ? markColour.interpolatedWith (tone, 0.035f)
              : active    ? base.interpolatedWith (tone, 0.055f)
              : highlight ? base.interpolatedWith (tone, 0.03f)
                          : base;
    if (shouldDrawButtonAsDown)
        fill = fill.interpolatedWith (inkColour, 0.055f);

    const auto shape = roundedShape (b, 6.0f, left, right, top, bottom);
    g.setColour (fill.withMultipliedAlpha (m));
    g.fillPath (shape);

    // The outline follows the same order as the fill. Keyboard focus on the button or a child
    // widens the stroke to 1.5 px.
    const auto outline = on        ? withAlphaByte (tone, 107)
                       : active    ? tone.withAlpha (0.3f)
                       : highlight ? tone.withAlpha (0.22f)
                                   : withAlphaByte (inkColour, 38);
    g.setColour (outline.withMultipliedAlpha (m));
    g.strokePath (shape, juce::PathStrokeType (focused ? 1.5f : 1.0f));

    g.setColour (inkColour.withAlpha (0.1f * m));
    // The divider is drawn on the left edge if joined on the left, otherwise on the top edge if
    // joined on the top. Only the right or lower neighbour draws the line between two joined
    // buttons.
    if (left)
        g.fillRect (b.withWidth (1.0f));
    else if (top)
        g.fillRect (b.withHeight (1.0f));

    if (on && segmented && enabled)
    {
        // A segment joined only above or below gets a 2 px bar on its right edge, inset 6 px top
        // and bottom. Any other segment gets the bar along its bottom edge, inset 6 px at each
        // side. For b = (0, 0, 79, 23) that is rect(6, 21, 67, 2).
        const bool verticalStack = (top || bottom) && ! (left || right);
        const auto bar = verticalStack ? rect (b.getRight() - 2.0f, b.getY() + 6.0f, 2.0f, b.getHeight() - 12.0f)
                                       : rect (b.getX() + 6.0f, b.getBottom() - 2.0f, b.getWidth() - 12.0f, 2.0f);
        g.setColour (withAlphaByte (tone, 224));
        g.fillRoundedRectangle (bar, 1.0f);
    }
}

void PluginLookAndFeel::createTabTextLayout (const juce::TabBarButton& button, Colour colour, juce::TextLayout& layout, float maxWidth)
{
    auto font = manager.getTextFont (13.0f);
    // The underline marks keyboard focus on the tab button itself, not on its children.
    font.setUnderline (button.hasKeyboardFocus (false));

    juce::AttributedString text;
    text.setJustification (juce::Justification::centred);
    text.append (button.getButtonText().trim(), font, colour);
    // The very large height bound leaves only maxWidth to limit the layout.
    layout.createLayout (text, maxWidth, 10000000.0f);
}
