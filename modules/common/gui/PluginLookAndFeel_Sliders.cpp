// Sliders: the layout switches, the themed text box, the bevelled linear slider of the dark
// scheme, the flat one of the light scheme and the rotary dial of both.
#include <common/gui/PluginLookAndFeel.h>

#include <common/gui/PluginLookAndFeel_Drawing.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <cmath>
#include <functional>

using namespace PluginDrawing;
using juce::Colour;
using juce::Rectangle;
using juce::Slider;
namespace Colours = juce::Colours;

namespace
{
// True for the horizontal linear styles, LinearBar included. Every other non-rotary style falls
// through to the vertical branch of the layout and the vertical geometry of the painters.
bool isHorizontalStyle (Slider::SliderStyle style)
{
    return style == Slider::LinearHorizontal || style == Slider::LinearBar || style == Slider::TwoValueHorizontal
        || style == Slider::ThreeValueHorizontal;
}

bool isTwoValue (Slider::SliderStyle style)
{
    return style == Slider::TwoValueHorizontal || style == Slider::TwoValueVertical;
}

bool isThreeValue (Slider::SliderStyle style)
{
    return style == Slider::ThreeValueHorizontal || style == Slider::ThreeValueVertical;
}

// All four rotary styles are matched here, so getSliderLayout hands them the base layout
// unchanged.
bool isRotaryStyle (Slider::SliderStyle style)
{
    return style == Slider::Rotary || style == Slider::RotaryHorizontalDrag || style == Slider::RotaryVerticalDrag
        || style == Slider::RotaryHorizontalVerticalDrag;
}

// Passing true to hasKeyboardFocus also counts focus held by a child, such as the slider's text
// box while it is being edited, so the highlight stays on during typing.
bool sliderHoverOrFocus (Slider& slider)
{
    return slider.isMouseOverOrDragging() || slider.hasKeyboardFocus (true);
}

/** Where the fill starts: the range minimum with "minRelative" (single-value styles), else the
    position the toolkit passes for the minimum value. */
float fillStart (Slider& slider, float minSliderPos, Slider::SliderStyle style)
{
    // Two- and three-value styles ignore the flag, because their fill always runs between the two
    // outer thumbs. For a single-value slider with the flag, the fill is anchored at the pixel
    // position of the range minimum.
    if (! isTwoValue (style) && ! isThreeValue (style) && hasFlag (slider, "minRelative"))
        return (float) slider.getPositionOfValue (slider.getMinimum());
    return minSliderPos;
}

// Wraps a rounded rectangle as a Path so it can be passed to reduceClipRegion and drawInnerGlow,
// which take paths rather than rectangles.
juce::Path rounded (Rectangle<float> r, float corner)
{
    juce::Path p;
    p.addRoundedRectangle (r, corner);
    return p;
}
} // namespace

// Starts from the base layout and then adjusts only the bounds. The textboxOnly flag is checked
// before the style, so it overrides every other layout rule.
Slider::SliderLayout PluginLookAndFeel::getSliderLayout (Slider& slider)
{
    const bool condensed = hasFlag (slider, "condensed");
    const bool textboxOnly = hasFlag (slider, "textboxOnly");
    auto layout = LookAndFeel_V2::getSliderLayout (slider);

    if (textboxOnly)
    {
        // With no slider bounds the track is never drawn, and the text box takes the whole
        // component.
        layout.sliderBounds = {};
        layout.textBoxBounds = slider.getLocalBounds();
        return layout;
    }

    const auto style = slider.getSliderStyle();
    if (isRotaryStyle (style))
        return layout;

    if (isHorizontalStyle (style))
    {
        // A narrow slider keeps only its text box.
        if (slider.getWidth() <= 80)
        {
            layout.sliderBounds.setSize (0, 0);
        }
        else
        {
            if (condensed)
                layout.sliderBounds = layout.sliderBounds.expanded (25, 0).translated (-25, 0);
            // The two-value slider keeps its full width and only shifts 4 px left. The other
            // horizontal styles lose 8 px at each end.
            if (style == Slider::TwoValueHorizontal)
                layout.sliderBounds.translate (-4, 0);
            else
                layout.sliderBounds.reduce (8, 0);
        }
        // setSize keeps the box's top-left corner from the base layout and changes only its size,
        // to 40×22 when condensed or 90×22 otherwise.
        layout.textBoxBounds.setSize (condensed ? 40 : 90, 22);
        return layout;
    }

    // A vertical slider 24 px tall or less keeps only its text box. Taller ones are nudged up 2
    // px, except the two-value vertical style.
    if (slider.getHeight() <= 24)
        layout.sliderBounds.setSize (0, 0);
    else if (style != Slider::TwoValueVertical)
        layout.sliderBounds.translate (0, -2);
    layout.textBoxBounds.setSize (90, 22);
    return layout;
}

juce::Label* PluginLookAndFeel::createSliderTextBox (Slider& slider)
{
    // The base text box is restyled here: centred text, the manager's 13-pt text font, and the
    // current variant and change counter passed to applyLookAndFeelIfChanged.
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    label->setJustificationType (juce::Justification::centred);
    label->setFont (manager.getTextFont (13.0f));
    manager.applyLookAndFeelIfChanged (label, this, variantIndex, changeCounter);
    // The two highlight colours are read from this look and feel's own colour table and set on the
    // label explicitly.
    label->setColour (juce::TextEditor::highlightColourId, findColour (juce::TextEditor::highlightColourId));
    label->setColour (juce::TextEditor::highlightedTextColourId, findColour (juce::TextEditor::highlightedTextColourId));
    label->getProperties().set ("themed", true);
    return label;
}

//==============================================================================
void PluginLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                          float maxSliderPos, Slider::SliderStyle style, Slider& slider)
{
    // Constructed before any early return, so its destructor runs on every exit path, after
    // whatever the function has painted.
    const FocusOutlineAfter focusOutline (g, slider, getFocusColour());
    if (width < 1 || height < 1)
        return;
    // The light scheme has its own flat painter, which also covers the two- and three-value
    // styles.
    if (lightScheme)
    {
        drawLinearSliderLight (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }
    // In the dark scheme, three-value sliders are painted by the V4 base class and not by the
    // bevelled painter below.
    if (isThreeValue (style))
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const bool horizontal = isHorizontalStyle (style);
    // A horizontal slider 20 px wide or less draws nothing here; only the focus outline object
    // remains in scope.
    if (horizontal && width <= 20)
        return;

    const bool enabled = slider.isEnabled();
    const bool hoverOrFocus = sliderHoverOrFocus (slider);
    const float alphaMul = enabled ? 1.0f : 0.55f;
    const float start = fillStart (slider, minSliderPos, style);

    auto accent = accentColour;
    // The fill and the thumb line colour start from a colour halfway between ink and variant. When
    // the slider is disabled, accent, mix and own are faded by different amounts so that the fill
    // recedes more than the track.
    auto mix = inkColour.interpolatedWith (variantColour, 0.5f);
    auto own = variantColour;
    if (! enabled)
    {
        accent = accent.withMultipliedAlpha (0.55f);
        mix = mix.withMultipliedAlpha (0.35f);
        own = own.withMultipliedAlpha (0.45f);
    }

    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    Rectangle<float> track;
    std::function<Rectangle<float> (float)> thumbAt;
    if (horizontal)
    {
        // The bevel band is at most 28 px and is centred across the height, raised by 2 px.
        // Example: with fh=40, band=28 and top=fy+4. The track then starts at fy+11, is 16 px
        // tall, and runs 8 px past each end of the slider. Each thumb is 12 px wide around p and
        // 24 px tall, starting at top+3.
        const float band = std::min (fh, 28.0f);
        const float top = fy - 2.0f + (fh - band) / 2.0f;
        track = rect (fx - 8.0f, top + 7.0f, fw + 16.0f, std::max (band - 10.0f, 0.0f) - 2.0f);
        // The lambda captures top and band by value, so it stays valid after this branch and can
        // be called once for each thumb position.
        thumbAt = [top, band] (float p) { return rect (p - 6.0f, top + 3.0f, 12.0f, band - 4.0f); };
    }
    else
    {
        // Mirrors the horizontal geometry: the band comes from the width and is shifted 1 px left,
        // and the track is 14 px narrower than the band and runs 8 px past each end.
        const float band = std::min (fw, 28.0f);
        const float left = fx - 1.0f + (fw - band) / 2.0f;
        track = rect (left + 8.0f, fy - 8.0f, std::max (band - 12.0f, 0.0f) - 2.0f, fh + 16.0f);
        thumbAt = [left, band] (float p) { return rect (left + 3.0f, p - 6.0f, band - 4.0f, 12.0f); };
    }
    // The groove is the track inset by 2.5 px on each side. The fill is later clipped to this
    // groove.
    const auto groove = rect (track.getX() + 2.5f, track.getY() + 2.5f, track.getWidth() - 5.0f, track.getHeight() - 5.0f);
    // The fill radius is 28% of the groove's short side, clamped to 1–6. Example: a groove 11 px
    // high gives 3.08. The same value shortens the fill so its end stops short of the thumb.
    const float fillRadius = std::clamp (0.28f * std::min (groove.getWidth(), groove.getHeight()), 1.0f, 6.0f);

    // Layers are painted back to front: track, groove, fill, then thumbs. Each layer covers the
    // one before it.
    drawSliderTrackDark (g, slider, track, accent, alphaMul);
    drawSliderGrooveDark (g, groove, accent, alphaMul, enabled, hoverOrFocus);

    if (isTwoValue (style))
    {
        // For the vertical case, the height is taken as minSliderPos minus maxSliderPos, so the
        // minimum thumb is expected to sit below the maximum one.
        auto range = horizontal ? rect (std::min (minSliderPos, maxSliderPos), groove.getY(), maxSliderPos - minSliderPos, groove.getHeight())
                                : rect (groove.getX(), std::min (minSliderPos, maxSliderPos), groove.getWidth(), minSliderPos - maxSliderPos);
        // The range is kept inside the groove. It is pulled in by the fill radius at both ends
        // only when it is longer than twice that radius, so a short range is not reduced to
        // nothing.
        range = range.getIntersection (groove);
        if (horizontal && range.getWidth() > 2.0f * fillRadius)
            range = range.reduced (fillRadius, 0.0f);
        else if (! horizontal && range.getHeight() > 2.0f * fillRadius)
            range = range.reduced (0.0f, fillRadius);
        drawSliderFillDark (g, groove, range, accent, mix, own, alphaMul, hoverOrFocus);
        drawSliderThumbDark (g, slider, thumbAt (minSliderPos), accent, mix, own, alphaMul, enabled, hoverOrFocus);
        drawSliderThumbDark (g, slider, thumbAt (maxSliderPos), accent, mix, own, alphaMul, enabled, hoverOrFocus);
        return;
    }

    // The single-value fill runs between the start position and the thumb, and is shortened at its
    // higher-coordinate end. Example: start 10, thumb 100 and radius 3 give a fill from 10 to 97.
    // A fill no longer than the radius is left whole.
    const float lo = std::min (start, sliderPos);
    float hi = std::max (start, sliderPos);
    if (hi - lo > fillRadius)
        hi -= fillRadius;
    const auto fill = horizontal ? rect (lo, groove.getY(), hi - lo, groove.getHeight()) : rect (groove.getX(), lo, groove.getWidth(), hi - lo);
    drawSliderFillDark (g, groove, fill, accent, mix, own, alphaMul, hoverOrFocus);
    drawSliderThumbDark (g, slider, thumbAt (sliderPos), accent, mix, own, alphaMul, enabled, hoverOrFocus);
}

// Draws a shadow and a gradient-filled body, then a bevel ring k px wide around the body. k is 12%
// of the short side and at least 1. Example: a track 16 px tall gives k=1.92 and an inner corner
// radius of 4.08.
void PluginLookAndFeel::drawSliderTrackDark (juce::Graphics& g, Slider& slider, Rectangle<float> t, Colour accent, float alphaMul)
{
    drawComponentShadow (g, slider, t);
    g.setGradientFill (gradient (emphasize (accent, 0.15f), { t.getX() + 0.18f * t.getWidth(), t.getY() + 0.1f * t.getHeight() },
                                 recede (accent, 1.1f), t.getBottomRight(), 0.55, recede (accent, 0.55f), true));
    g.fillRoundedRectangle (t, 6.0f);

    const float k = std::max (0.12f * std::min (t.getWidth(), t.getHeight()), 1.0f);
    const auto r1 = t.reduced (0.5f);
    const auto r2 = rect (t.getX() + k + 0.5f, t.getY() + k + 0.5f, t.getWidth() - 2.0f * (k + 0.5f), t.getHeight() - 2.0f * (k + 0.5f));
    const float r2Corner = std::max (6.0f - k, 1.0f);
    juce::Path ring;
    ring.addRoundedRectangle (r1, 6.0f);
    ring.addRoundedRectangle (r2, r2Corner);
    // With even-odd winding, the inner rounded rectangle becomes a hole, so only the band between
    // r1 and r2 receives the ring gradient.
    ring.setUsingNonZeroWinding (false);
    g.setGradientFill (juce::ColourGradient (withAlphaByte (emphasize (accent, 0.55f), 242),
                                             { r1.getX() + 0.2f * r1.getWidth(), r1.getY() + 0.1f * r1.getHeight() },
                                             withAlphaByte (recede (accent, 1.25f), 242), r1.getBottomRight(), false));
    g.fillPath (ring);

    g.setColour (emphasize (accent, 0.6f).withAlpha (0.45f * alphaMul));
    g.drawRoundedRectangle (r1, 6.0f, 1.0f);
    g.setColour (recede (accent, 1.05f).withAlpha (0.75f * alphaMul));
    g.drawRoundedRectangle (r2, r2Corner, 1.0f);
}

void PluginLookAndFeel::drawSliderGrooveDark (juce::Graphics& g, Rectangle<float> i, Colour accent, float alphaMul, bool enabled,
                                              bool hoverOrFocus)
{
    // The corner radius is half the short side, capped at 5, so a thin groove becomes a pill
    // shape.
    const float r = std::min (0.5f * std::min (i.getWidth(), i.getHeight()), 5.0f);
    g.setGradientFill (gradient (emphasize (accent, hoverOrFocus ? 0.1f : 0.06f), { i.getX() + 0.15f * i.getWidth(), i.getY() + 0.1f * i.getHeight() },
                                 recede (accent, hoverOrFocus ? 1.18f : 1.43f), { i.getX() + 0.5f * i.getWidth(), i.getY() + 1.15f * i.getHeight() },
                                 0.4, recede (accent, hoverOrFocus ? 0.58f : 0.72f), true));
    g.fillRoundedRectangle (i, r);

    // A dark edge just outside the groove and a light edge just inside it form the sunken bevel.
    // Hover or focus lightens the dark edge and strengthens the light one.
    g.setColour (recede (accent, 1.35f).withAlpha (alphaMul * (hoverOrFocus ? 0.5f : 0.62f)));
    g.drawRoundedRectangle (i.expanded (0.5f), r, 1.0f);
    g.setColour (emphasize (accent, 0.3f).withAlpha (alphaMul * (hoverOrFocus ? 0.2f : 0.12f)));
    g.drawRoundedRectangle (i.reduced (0.5f), r, 1.0f);

    const auto glowColour = inkColour.interpolatedWith (accentColour, 0.6f);
    if (hoverOrFocus && enabled)
        drawInnerGlow (g, rounded (i.reduced (0.5f), r), glowColour.withMultipliedAlpha (alphaMul * 0.55f), 2.0f, -1.0f, -1.0f);

    // Restores the graphics state when the function returns, so settings made by the texture fill
    // do not reach the next layer.
    juce::Graphics::ScopedSaveState state (g);
    manager.fillWithTexture (g, i, false, 0.48f * (hoverOrFocus ? 0.92f : 0.82f), 3, 1, false);
}

void PluginLookAndFeel::drawSliderFillDark (juce::Graphics& g, Rectangle<float> groove, Rectangle<float> f, Colour accent, Colour mix,
                                            Colour own, float alphaMul, bool hoverOrFocus)
{
    // Fills 1 px or less in either direction are skipped; this also covers an empty range from the
    // two-value branch.
    if (f.getWidth() <= 1.0f || f.getHeight() <= 1.0f)
        return;

    const float r = std::min (0.5f * std::min (groove.getWidth(), groove.getHeight()), 4.0f);
    const auto c = mix.interpolatedWith (own, hoverOrFocus ? 0.28f : 0.18f);

    juce::Graphics::ScopedSaveState state (g);
    // Clipping to the rounded groove keeps the halo, the fill and its glow inside the groove. The
    // saved state removes this clip when the function returns.
    g.reduceClipRegion (rounded (groove, r));

    // The halo is the fill grown by 2 px and limited to the groove grown by 2 px. The clip above
    // still cuts it back to the groove itself.
    const auto halo = groove.expanded (2.0f).getIntersection (f.expanded (2.0f));
    if (! halo.isEmpty())
    {
        g.setColour (c.withAlpha (alphaMul * (hoverOrFocus ? 0.2f : 0.14f)));
        g.fillRoundedRectangle (halo, r);
    }

    const float a = alphaMul * 0.95f;
    g.setGradientFill (gradient (emphasize (c, 0.18f).withAlpha (a), f.getTopLeft(), recede (c, 1.1f).withAlpha (a), f.getBottomRight(), 0.55,
                                 c.interpolatedWith (emphasize (accent, 0.6f), 0.35f).withAlpha (a), true));
    g.fillRoundedRectangle (f, r);
    g.setColour (emphasize (c, 0.45f).withAlpha (alphaMul * (hoverOrFocus ? 0.2f : 0.14f)));
    g.drawRoundedRectangle (f, r, 1.0f);
    {
        juce::Graphics::ScopedSaveState textureState (g);
        manager.fillWithTexture (g, f, false, 0.36f, 3, 1, false);
    }
    drawInnerGlow (g, rounded (f, r), inkColour.interpolatedWith (accentColour, 0.6f).withMultipliedAlpha (alphaMul * 0.55f), 2.0f, -1.0f,
                   -1.0f);
}

void PluginLookAndFeel::drawSliderThumbDark (juce::Graphics& g, Slider& slider, Rectangle<float> h, Colour accent, Colour mix, Colour own,
                                             float alphaMul, bool enabled, bool hoverOrFocus)
{
    // Layers: shadow, gradient body and faint edge, a soft white highlight shifted up and left, an
    // inset line, a centre grip when enabled, texture, and a glow on hover.
    drawComponentShadow (g, slider, h);
    const float r = std::min (0.5f * std::min (h.getWidth(), h.getHeight()), 5.0f);
    g.setGradientFill (juce::ColourGradient (emphasize (accent, 0.1f), { h.getX() + 0.25f * h.getWidth(), h.getY() + 0.1f * h.getHeight() },
                                             recede (accent, 1.15f), { h.getX() + 0.5f * h.getWidth(), h.getBottom() }, true));
    g.fillRoundedRectangle (h, r);
    g.setColour (emphasize (accent, 0.4f).withAlpha (alphaMul * 0.16f));
    g.drawRoundedRectangle (h, r, 1.0f);

    const float m = std::min (h.getWidth(), h.getHeight());
    g.setColour (Colours::white.withAlpha (alphaMul * (enabled ? 0.1f : 0.06f)));
    // The highlight is the thumb shrunk by 18% of its short side and moved up and left by 8–10% of
    // it. Its corner radius is never larger than the thumb's own.
    g.fillRoundedRectangle (h.reduced (0.18f * m).translated (-0.08f * m, -0.1f * m), std::min (0.35f * m, r));

    const auto lineColour = mix.interpolatedWith (own, 0.35f).withAlpha (alphaMul * (hoverOrFocus ? 0.55f : 0.4f));
    g.setColour (lineColour);
    g.drawRoundedRectangle (h.reduced (2.0f), r, 1.0f);
    if (enabled)
    {
        const auto grip = h.reduced (0.3f * m);
        g.setColour (mix.withAlpha (alphaMul * (hoverOrFocus ? 0.55f : 0.4f)));
        // The grip line runs along the thumb's longer side. A horizontal dark thumb, 12 px wide
        // and 24 px tall, therefore gets a vertical line.
        if (h.getWidth() >= h.getHeight())
            g.fillRect (grip.getX(), h.getCentreY() - 0.5f, grip.getWidth(), 1.0f);
        else
            g.fillRect (h.getCentreX() - 0.5f, grip.getY(), 1.0f, grip.getHeight());
    }
    {
        juce::Graphics::ScopedSaveState textureState (g);
        manager.fillWithTexture (g, h, false, 0.408f, 3, 1, false);
    }
    if (hoverOrFocus)
        drawInnerGlow (g, rounded (h, r), inkColour.interpolatedWith (accentColour, 0.6f).withMultipliedAlpha (alphaMul * 0.55f), 2.0f, -1.0f,
                       -1.0f);
}

void PluginLookAndFeel::drawLinearSliderLight (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                                               float maxSliderPos, Slider::SliderStyle style, Slider& slider)
{
    const bool enabled = slider.isEnabled();
    // Hover and focus are ignored on a disabled slider, so its thumbs always get the plain
    // outline.
    const bool hoverOrFocus = enabled && sliderHoverOrFocus (slider);
    const float alphaMul = enabled ? 1.0f : 0.42f;
    const bool horizontal = isHorizontalStyle (style);
    const auto value = getVariantTone().withMultipliedAlpha (alphaMul);

    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;
    const float cross = horizontal ? fh : fw;
    // The flat track is 18% of the cross size, clamped to 4–6 px, and runs 4 px past each end.
    // Example: a height of 24 gives 4.32 px. snapToPixels aligns it to the pixel grid.
    const float t = std::clamp (0.18f * cross, 4.0f, 6.0f);
    const auto track = snapToPixels (horizontal ? Rectangle<float> (fx - 4.0f, fy + fh / 2.0f - t / 2.0f, fw + 8.0f, t)
                                                : Rectangle<float> (fx + fw / 2.0f - t / 2.0f, fy - 4.0f, t, fh + 8.0f));
    g.setColour (trackColour.withMultipliedAlpha (alphaMul));
    g.fillRoundedRectangle (track, t / 2.0f);
    g.setColour (inkColour.withAlpha (0.12f * alphaMul));
    g.drawRoundedRectangle (track.reduced (0.5f), t / 2.0f, 1.0f);

    const bool multi = isTwoValue (style) || isThreeValue (style);
    // Multi-value styles fill between the min and max thumbs. Single-value styles fill from
    // fillStart to the value. The range is then clipped to the track's ends.
    const float a = multi ? minSliderPos : fillStart (slider, minSliderPos, style);
    const float b = multi ? maxSliderPos : sliderPos;
    const float lo = horizontal ? std::max (std::min (a, b), track.getX()) : std::max (std::min (a, b), track.getY());
    const float hi = horizontal ? std::min (std::max (a, b), track.getRight()) : std::min (std::max (a, b), track.getBottom());
    if (hi > lo)
    {
        g.setColour (value);
        g.fillRoundedRectangle (horizontal ? Rectangle<float> (lo, track.getY(), hi - lo, track.getHeight())
                                           : Rectangle<float> (track.getX(), lo, track.getWidth(), hi - lo),
                                t / 2.0f);
    }

    // Thumb sizes follow the cross size: the long side is 64% clamped to 14–20, and the short side
    // is 34% clamped to 8–11. Example: a cross size of 24 gives 15.36 × 8.16.
    const float longSide = std::clamp (0.64f * cross, 14.0f, 20.0f);
    const float shortSide = std::clamp (0.34f * cross, 8.0f, 11.0f);
    const auto drawThumb = [&] (float p, bool primary) {
        const auto thumb = snapToPixels (horizontal ? Rectangle<float> (p - shortSide / 2.0f, fy + (fh - longSide) / 2.0f, shortSide, longSide)
                                                    : Rectangle<float> (fx + (fw - longSide) / 2.0f, p - shortSide / 2.0f, longSide, shortSide));
        const float q = std::min (0.45f * std::min (thumb.getWidth(), thumb.getHeight()), 4.0f);
        g.setColour (Colours::black.withAlpha (0.1f * alphaMul));
        g.fillRoundedRectangle (thumb.translated (0.0f, 1.5f), q);
        // Only the main thumb of a three-value slider uses the mark colour; all other thumbs use
        // the raised colour.
        g.setColour ((primary && isThreeValue (style) ? markColour : raisedColour).withMultipliedAlpha (alphaMul));
        g.fillRoundedRectangle (thumb, q);
        if (hoverOrFocus)
        {
            g.setColour (value.withAlpha (0.52f * alphaMul));
            g.drawRoundedRectangle (thumb.reduced (0.5f), q, 1.5f);
        }
        else
        {
            g.setColour (inkColour.withAlpha (0.22f * alphaMul));
            g.drawRoundedRectangle (thumb.reduced (0.5f), q, 1.0f);
        }
    };

    // Two-value styles draw just their two outer thumbs. Three-value styles add the main thumb
    // last, so it sits on top. Single-value styles draw only the main thumb.
    if (multi)
    {
        drawThumb (minSliderPos, false);
        drawThumb (maxSliderPos, false);
    }
    if (! isTwoValue (style))
        drawThumb (sliderPos, true);
}

//==============================================================================
void PluginLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                          float rotaryStartAngle, float rotaryEndAngle, Slider& slider)
{
    const FocusOutlineAfter focusOutline (g, slider, getFocusColour());
    // The dial is the largest square centred in the bounds after a 6-px inset on each side. If
    // nothing is left after the inset, only the focus outline object remains.
    const auto area = rect ((float) x + 6.0f, (float) y + 6.0f, (float) width - 12.0f, (float) height - 12.0f);
    const float s = std::min (area.getWidth(), area.getHeight());
    if (s <= 0.0f)
        return;

    const bool enabled = slider.isEnabled();
    const bool hoverOrFocus = enabled && sliderHoverOrFocus (slider);
    const float alphaMul = enabled ? 1.0f : 0.42f;
    const auto dial = area.withSizeKeepingCentre (s, s);
    const float radius = s / 2.0f;
    const auto centre = dial.getCentre();

    // The value angle is a linear interpolation between the start and end angles. Example:
    // proportion 0.25 on a sweep from −2.4 to 2.4 gives −1.2.
    const float valueAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    // Variant index 1 takes its value colour from the scheme (valueColour in light, sourceColour
    // in dark). Other variants use their variant colour.
    const auto value = (variantIndex == 1 ? (lightScheme ? valueColour : sourceColour) : variantColour).withMultipliedAlpha (alphaMul);

    float startAngle = rotaryStartAngle;
    bool bipolar = false;
    // A range that crosses zero, without the minRelative flag, is treated as bipolar. The value
    // arc then starts at the angle of 0.0. valueToProportionOfLength applies any skew; an unskewed
    // range from −12 to 12 puts zero at mid-sweep.
    if (! hasFlag (slider, "minRelative") && slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
    {
        startAngle = rotaryStartAngle + (float) slider.valueToProportionOfLength (0.0) * (rotaryEndAngle - rotaryStartAngle);
        bipolar = true;
    }

    // The arc thickness is 11% of the radius, clamped to 3–7. The stroke is centred so its outer
    // edge sits 0.5 px inside the dial. Example: radius 30 gives t=3.3 and an arc radius of 27.85.
    const float t = std::clamp (0.11f * radius, 3.0f, 7.0f);
    const float arcRadius = radius - t / 2.0f - 0.5f;
    const juce::PathStrokeType arcStroke (t, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (inkColour.withAlpha (alphaMul * (lightScheme ? 0.13f : 0.11f)));
    g.strokePath (background, arcStroke);

    if (bipolar)
    {
        g.setColour (inkColour.withAlpha (0.45f * alphaMul));
        // The bipolar tick crosses the whole arc thickness at the zero angle.
        g.drawLine ({ polar (centre, arcRadius - t / 2.0f, startAngle), polar (centre, arcRadius + t / 2.0f, startAngle) }, 1.5f);
    }

    // If the value lies within 0.001 rad of the arc's start, such as zero on a bipolar dial, no
    // value arc is drawn.
    if (std::abs (valueAngle - startAngle) > 0.001f)
    {
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, valueAngle, true);
        g.setColour (hoverOrFocus ? value.interpolatedWith (inkColour, 0.2f) : value);
        g.strokePath (arc, arcStroke);
    }

    // The knob is inset by the arc thickness plus a gap of max(0.75·t, 2) plus 0.5 px. Example:
    // t=3.3 gives an inset of 6.275.
    const float d = std::max (0.75f * t, 2.0f) + t + 0.5f;
    const auto knob = dial.reduced (d);
    g.setColour ((lightScheme ? raisedColour : accentColour.interpolatedWith (inkColour, 0.08f)).withMultipliedAlpha (alphaMul));
    g.fillEllipse (knob);
    if (! lightScheme)
    {
        juce::Graphics::ScopedSaveState state (g);
        manager.fillWithTexture (g, knob, false, 0.24f * alphaMul, 3, 2, true);
    }
    if (hoverOrFocus)
    {
        g.setColour (value.withAlpha (0.55f * alphaMul));
        g.drawEllipse (knob.reduced (0.5f), 1.5f);
    }
    else
    {
        g.setColour (inkColour.withAlpha (alphaMul * (lightScheme ? 0.16f : 0.1f)));
        g.drawEllipse (knob.reduced (0.5f), 1.0f);
    }

    const float k = knob.getWidth() / 2.0f;
    juce::Path pointer;
    // The pointer runs from 40% to 84% of the knob's radius along the value angle. Its stroke is
    // 7% of the dial radius, clamped to 2–3.5.
    pointer.startNewSubPath (polar (centre, 0.4f * k, valueAngle));
    pointer.lineTo (polar (centre, 0.84f * k, valueAngle));
    g.setColour (inkColour.withAlpha (0.88f * alphaMul));
    g.strokePath (pointer, juce::PathStrokeType (std::clamp (0.07f * radius, 2.0f, 3.5f), juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
}
