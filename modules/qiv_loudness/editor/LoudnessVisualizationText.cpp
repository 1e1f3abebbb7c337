// The visualization's 2-D layer: the hover highlight, the status lines at the top of the view
// and the hover captions beside the mouse, each a text box in the monospace font.
#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>

#include <common/gui/PluginLookAndFeelManager.h>
#include <common/util/PluginRunFlags.h>

#include <algorithm>
#include <cmath>

// Draws the 2-D layer: it stops when the view lacks a positive width or height, and the negated
// comparisons also catch NaN. Otherwise it maps this component's pixels into the editor's, clips
// to the view and refreshes the font. The highlight is drawn before the texts so the text boxes
// cover the crosshair.
void LoudnessVisualizationComponent::render (juce::Graphics& g)
{
    const auto view = getViewRect();
    if (! (view.getWidth() > 0.0f) || ! (view.getHeight() > 0.0f))
        return;

    // The layer is in editor pixels; the drawing below in this component's.
    const auto geometry = frameGeometry;
    const juce::Graphics::ScopedSaveState state (g);
    // Scale first, then translate: a component point (x, y) lands at (x · editorScaleX + editorX,
    // y · editorScaleY + editorY).
    g.addTransform (juce::AffineTransform::scale (geometry.editorScaleX, geometry.editorScaleY).translated (geometry.editorX, geometry.editorY));
    // The clip comes after the transform, so it takes the view in component pixels, rounded to
    // whole pixels.
    g.reduceClipRegion (juce::Rectangle<int> (juce::roundToInt (view.getX()), juce::roundToInt (view.getY()),
                                              juce::roundToInt (view.getWidth()), juce::roundToInt (view.getHeight())));
    font = updateFontMetrics();

    drawHighlight (g, geometry);
    drawOverlayTexts (view, g);
}

// The texts sit in the content area without its label band, inset by 8 pixels on every side, with
// width and height held at zero or above. Without a look-and-feel manager nothing is drawn.
void LoudnessVisualizationComponent::drawOverlayTexts (juce::Rectangle<float> frame, juce::Graphics& g)
{
    auto area = getContentArea (frame);
    area = { area.getX() + 8.0f, area.getY() + 8.0f, std::max (area.getWidth() - 16.0f, 0.0f), std::max (area.getHeight() - 16.0f, 0.0f) };
    auto* manager = getLookAndFeelManager();
    if (manager == nullptr)
        return;
    textColour = manager->getColour (3);

    if (editor.isOpenGLUsable())
    {
        // The lock stays held while drawTextLists reads both published lists.
        const std::lock_guard lock (textLock);
        drawTextLists (area, g);
        return;
    }

    // Without usable OpenGL, the whole clip is filled with the accent colour. The message uses the
    // text colour's saturation, brightness and alpha with a red hue.
    g.setColour (manager->getAccentColour());
    g.fillRect (g.getClipBounds());
    const auto output = textColour;
    textColour = juce::Colour::fromHSV (juce::Colours::red.getHue(), output.getSaturation(), output.getBrightness(), output.getFloatAlpha());
    // Anchor 5 with x at the area's right edge gives left = right − (width/2 + w/2), which centres
    // the box horizontally in the area, near its vertical middle.
    drawTextBox (area, g, "Error: Incompatible OpenGL. Unable to draw visualization", area.getRight(), area.getY() + 12.0f, 5, true,
                 true, false, {});
}

// Anchor 8 at x = right − statusOffset centres the first status box horizontally. Each later box
// moves left by the widths drawn so far plus 12 each; after a 100-pixel box, the second moves 112
// pixels left.
void LoudnessVisualizationComponent::drawTextLists (juce::Rectangle<float> area, juce::Graphics& g)
{
    auto* manager = getLookAndFeelManager();
    float statusOffset = 0.0f, hoverOffset = 0.0f;
    for (const auto& line : publishedStatus)
    {
        textColour = manager->getColour (3);
        // Trailing whitespace is trimmed before measuring, and a status line is never split, since
        // multiline is false.
        statusOffset += drawTextBox (area, g, line.trimEnd(), area.getRight() - statusOffset, area.getY() + 12.0f, 8, true, true,
                                     false, {})
                      + 12.0f;
    }

    for (const auto& line : publishedHover)
    {
        textColour = manager->getColour (3);
        juce::Point<float> point { publishedX, publishedY };
        // A hover line uses the published point only when both of its coordinates are finite.
        // Otherwise it falls back to the mouse, and the line is skipped during a capture run or
        // when the mouse point is not finite.
        if (! std::isfinite (point.x) || ! std::isfinite (point.y))
        {
            const auto mouse = getMousePoint();
            if (isCaptureRun() || ! std::isfinite (mouse.x) || ! std::isfinite (mouse.y))
                continue;
            point = mouse;
        }
        // Anchor 10 centres the box on the point with its lower edge 10 pixels above it. Multiline
        // is on, and the published anchor rectangle is avoided.
        hoverOffset += drawTextBox (area, g, line, point.x - hoverOffset, point.y, 10, true, true, true, publishedAnchor) + 12.0f;
    }
}

float LoudnessVisualizationComponent::drawTextBox (juce::Rectangle<float> area, juce::Graphics& g, const juce::String& text, float x, float y,
                                                   int anchor, bool box, bool keepInside, bool multiline, juce::Rectangle<float> avoid)
{
    juce::StringArray lines;
    // Trailing empty lines are dropped but one line is always kept. If splitting leaves nothing,
    // the whole text becomes the single line.
    if (multiline)
    {
        lines.addLines (text);
        while (lines.size() > 1 && lines[lines.size() - 1].isEmpty())
            lines.remove (lines.size() - 1);
    }
    if (lines.isEmpty())
        lines.add (text);
    const int n = lines.size();

    float textWidth = 0.0f;
    for (const auto& line : lines)
        textWidth = std::max (textWidth, font.getStringWidthFloat (line));
    const float fontHeight = font.getHeight();
    const float gap = n >= 2 ? 2.0f : 0.0f;
    float w = textWidth + 6.0f;
    float h = (float) std::max (n - 1, 0) * gap + (float) n * fontHeight + 6.0f;
    const float boxW = w + 4.0f, boxH = h + 3.0f;
    if (box)
    {
        w = boxW;
        h = boxH;
    }
    if (! std::isfinite (x) || ! std::isfinite (y))
        return w;

    float left = x, bottom = y;
    // Here y grows down, and "bottom" is the box's lower edge. Anchor 0 puts the top-left at the
    // point and anchor 3 puts the box above-left of it. Anchors 1, 5 and 8 subtract half the area
    // width. Any other value, such as 7, makes the point the lower-left corner.
    switch (anchor)
    {
        case 0: left = x; bottom = y + h; break;
        case 1: left = x - (area.getWidth() / 2.0f + w / 2.0f); bottom = y + h; break;
        case 2: left = x - w / 2.0f; bottom = y + h; break;
        case 3: left = x - w; bottom = y - h; break;
        case 4: left = x; bottom = y - h / 2.0f; break;
        case 5: left = x - (area.getWidth() / 2.0f + w / 2.0f); bottom = y + area.getHeight() / 2.0f - h / 2.0f; break;
        case 6: left = x - w; bottom = y + fontHeight / 2.0f + 6.0f; break;
        case 8: left = x - (area.getWidth() / 2.0f + w / 2.0f); bottom = y + 2.5f * h; break;
        case 9: left = x - w; bottom = y; break;
        case 10: left = x - w / 2.0f; bottom = y - 10.0f; break;
        default: left = x; bottom = y; break;
    }
    // The rectangle is always the framed size, even without a frame; w and h only shape the
    // anchoring and the returned width.
    juce::Rectangle<float> r { std::round (left), std::round (bottom) - boxH, boxW, boxH };

    // The box is shrunk to at most the area's size and then shifted inside it. With an area
    // spanning x 8 to 208, a 90-wide box at x 150 moves to 118.
    const auto inside = [&area] (juce::Rectangle<float> b) {
        b.setWidth (std::min (b.getWidth(), area.getWidth()));
        b.setHeight (std::min (b.getHeight(), area.getHeight()));
        b.setPosition (std::clamp (b.getX(), area.getX(), area.getX() + std::max (area.getWidth() - b.getWidth(), 0.0f)),
                       std::clamp (b.getY(), area.getY(), area.getY() + std::max (area.getHeight() - b.getHeight(), 0.0f)));
        return b;
    };
    if (keepInside)
        r = inside (r);

    // For anchor 10, a box that touches the avoided rectangle (grown by 12 and cut to the area)
    // gets five candidates: unchanged, or moved 12 pixels right of, left of, below or above it.
    if (anchor == 10 && ! avoid.isEmpty())
    {
        auto grown = avoid.expanded (12.0f);
        grown = grown.withSize (std::max (grown.getWidth(), 0.0f), std::max (grown.getHeight(), 0.0f)).getIntersection (area);
        if (grown.getWidth() > 0.0f && grown.getHeight() > 0.0f && r.intersects (grown))
        {
            const juce::Rectangle<float> candidates[] { r,
                                                        r.withX (grown.getRight() + 12.0f),
                                                        r.withX (grown.getX() - 12.0f - r.getWidth()),
                                                        r.withY (grown.getBottom() + 12.0f),
                                                        r.withY (grown.getY() - 12.0f - r.getHeight()) };
            const auto centre = r.getCentre();
            auto best = candidates[0];
            bool bestOverlaps = true;
            float bestOverlap = 0.0f, bestDistance = 0.0f;
            for (int i = 0; i < 5; ++i)
            {
                const auto candidate = keepInside ? inside (candidates[i]) : candidates[i];
                const auto overlap = candidate.getIntersection (grown);
                const bool overlaps = ! overlap.isEmpty();
                const float overlapArea = overlap.getWidth() * overlap.getHeight();
                const float distance = candidate.getCentre().getDistanceSquaredFrom (centre);
                // A candidate without overlap beats one with overlap. Between overlapping
                // candidates the smaller overlap wins, and otherwise the smaller squared distance
                // to the original centre wins. Strict comparisons keep the earlier candidate on a
                // tie.
                bool better = i == 0;
                if (! better)
                {
                    if (overlaps != bestOverlaps)
                        better = ! overlaps;
                    else if (overlaps && overlapArea != bestOverlap)
                        better = overlapArea < bestOverlap;
                    else
                        better = distance < bestDistance;
                }
                if (better)
                {
                    best = candidate;
                    bestOverlaps = overlaps;
                    bestOverlap = overlapArea;
                    bestDistance = distance;
                }
            }
            r = best;
        }
    }

    // Snapped to whole pixels before filling and outlining.
    const juce::Rectangle<float> drawn { std::round (r.getX()), std::round (r.getY()), std::round (r.getWidth()), std::round (r.getHeight()) };
    if (box)
    {
        if (auto* manager = getLookAndFeelManager())
        {
            // The fill uses colour 1 at 95 % of its alpha. Without a manager only the outline is
            // drawn.
            const auto normal = manager->getColour (1);
            g.setColour (normal.withAlpha (std::min (normal.getFloatAlpha() * 0.95f, 1.0f)));
            g.fillRoundedRectangle (drawn, 8.0f);
        }
        g.setColour (textColour);
        g.drawRoundedRectangle (drawn, 8.0f, 1.0f);
    }

    g.setFont (font);
    g.setColour (textColour);
    // A single line is drawn 5 pixels in from the top-left corner. With several lines, row i
    // starts at top + 5 + i · (fontHeight + gap), so font 14 gives rows at 5 and 21.
    if (n == 1)
    {
        g.drawText (lines[0], drawn.translated (5.0f, 5.0f), juce::Justification::topLeft, true);
    }
    else
    {
        for (int i = 0; i < n; ++i)
            g.drawText (lines[i],
                        juce::Rectangle<float> (drawn.getX() + 5.0f, std::round (drawn.getY() + 5.0f + (float) i * (fontHeight + gap)),
                                                drawn.getWidth(), std::round (fontHeight + gap)),
                        juce::Justification::topLeft, true);
    }
    return w;
}

// Nothing is drawn while the mouse point is not finite or during a capture run, but the text
// colour is reset either way.
void LoudnessVisualizationComponent::drawHighlight (juce::Graphics& g, const Geometry& geometry)
{
    if (auto* manager = getLookAndFeelManager())
        textColour = manager->getColour (3);
    const auto mouse = getMousePoint();
    if (! std::isfinite (mouse.x) || ! std::isfinite (mouse.y) || isCaptureRun())
        return;

    // Render pixels (y from the top) to component pixels.
    const auto& m = geometry.mapping;
    // A non-positive scale counts as 1. With sx 2 and ox 10, a highlight at x 50 maps to (50 − 10)
    // / 2 = 20.
    const float sx = m.sx > 0.0f ? m.sx : 1.0f, sy = m.sy > 0.0f ? m.sy : 1.0f;
    const juce::Rectangle<float> h { (highlight.getX() - m.ox) / sx, (highlight.getY() - m.oy) / sy, highlight.getWidth() / sx,
                                     highlight.getHeight() / sy };

    if (std::isfinite (crossX) || std::isfinite (crossY))
    {
        const float cx = std::round (std::isfinite (crossX) ? (crossX - m.ox) / sx : mouse.x);
        const float cy = std::round (std::isfinite (crossY) ? (crossY - m.oy) / sy : mouse.y);
        const auto lines = [&] (float offset, juce::uint8 alpha) {
            g.setColour (highlightColour.withAlpha (alpha));
            if (h.getHeight() > 0.0f)
                g.fillRect (juce::Rectangle<float> (cx + offset, h.getY(), 1.0f, h.getHeight()));
            if (h.getWidth() > 0.0f)
                g.fillRect (juce::Rectangle<float> (h.getX(), cy + offset, h.getWidth(), 1.0f));
        };
        lines (0.0f, 0x66);
        lines (-1.0f, 0x1A);
        lines (1.0f, 0x1A);
    }

    if (h.getWidth() > 0.0f && h.getHeight() > 0.0f)
    {
        // The outer edge uses alpha 0x66 and the edge 1 pixel inside uses 0x1A.
        g.setColour (highlightColour.withAlpha ((juce::uint8) 0x66));
        g.drawRect (h, 1.0f);
        g.setColour (highlightColour.withAlpha ((juce::uint8) 0x1A));
        g.drawRect (juce::Rectangle<float> (h.getX() + 1.0f, h.getY() + 1.0f, std::max (h.getWidth() - 2.0f, 0.0f),
                                            std::max (h.getHeight() - 2.0f, 0.0f)),
                    1.0f);
    }
}
