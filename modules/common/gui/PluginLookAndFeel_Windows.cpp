// Window borders, alert boxes and document-window title bars (in the display typeface), tooltips, titled
// groups (a letter-spaced title, never a frame) and table-header columns.
#include <common/gui/PluginLookAndFeel.h>

#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeel_Drawing.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <algorithm>
#include <cmath>

using namespace PluginDrawing;
using juce::Colour;
using juce::Rectangle;
namespace Colours = juce::Colours;

namespace
{
/** The title-bar font, made once on the first title-bar drawing and kept for the process. */
const juce::Font& titleFont()
{
    static const juce::Font font = PluginFonts::createFontFromData (PluginFonts::getTitleTypefaceData(), 16.0f);
    return font;
}

/** One line of text, cut with an ellipsis, in a bold cut of the font. The built-in text
    typeface exists in one weight only and the toolkit drops a typeface made from memory when a
    font's style changes, so the glyphs are emboldened by outlining them. */
void drawBoldText (juce::Graphics& g, const juce::Font& font, const juce::String& text, Rectangle<int> area, juce::Justification justification)
{
    // Empty text or an empty area draws nothing.
    if (area.isEmpty() || text.isEmpty())
        return;
    juce::GlyphArrangement glyphs;
    // The line is laid out at the origin, cut to the area's width with an ellipsis, and then moved
    // into the area by justifyGlyphs.
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, (float) area.getWidth(), true);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                          (float) area.getHeight(), justification);
    juce::Path outline;
    glyphs.createPath (outline);
    g.fillPath (outline);
    // Stroking the filled outline with 5% of the font height widens every glyph. Example: a 13-pt
    // font gets a 0.65-px stroke.
    g.strokePath (outline, juce::PathStrokeType (0.05f * font.getHeight()));
}
} // namespace

void PluginLookAndFeel::drawResizableWindowBorder (juce::Graphics& g, int w, int h, const juce::BorderSize<int>&, juce::ResizableWindow&)
{
    // The light scheme uses a flat fill, tinted 1.8% toward the source colour. The dark scheme
    // uses the accent colour with a faint texture. The border size argument is not read.
    if (lightScheme)
    {
        g.setColour (accentColour.interpolatedWith (sourceColour, 0.018f));
        g.fillRect (0, 0, w, h);
        return;
    }
    g.setColour (accentColour);
    g.fillRect (0, 0, w, h);
    manager.fillWithTexture (g, { 0.0f, 0.0f, (float) w, (float) h }, false, 0.12f, 1, 0, false);
}

void PluginLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const Rectangle<int>& textArea, juce::TextLayout& textLayout)
{
    // The toolkit's box, whose icon stands a tenth of its size out of the top-left corner and
    // is cut there; here it lies whole in the column left of the text.
    constexpr float cornerSize = 4.0f;
    constexpr int iconColumn = 80;
    // The 2-px outline is stroked on the full bounds, so half of it falls outside. The background,
    // clipped to the bounds inset by 1 px, leaves the inner pixel of the outline visible.
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int iconSpaceUsed = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        // The icon is the smallest of 56 px, the text height plus 12, and the height left after
        // the buttons and a 24-px margin, but never below 16. Example: text 40 px tall with 100 px
        // available gives 52.
        const int available = bounds.getHeight() - getAlertWindowButtonHeight() - 24;
        const int size = std::max (16, std::min ({ iconColumn - 24, textArea.getHeight() + 12, available }));
        const auto iconRect = Rectangle<int> (bounds.getX() + (iconColumn - size) / 2, bounds.getY() + 16, size, size).toFloat();

        juce::Path icon;
        // A warning keeps '!' and the first colour and is drawn as a triangle. Info gets 'i', and
        // any other icon type gets '?'; both of these use a circle in the second colour at 40%
        // alpha.
        juce::juce_wchar character = '!';
        Colour colour (0x66ff2a00);
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle (iconRect.getCentreX(), iconRect.getY(), iconRect.getRight(), iconRect.getBottom(), iconRect.getX(),
                              iconRect.getBottom());
            icon = icon.createPathWithRoundedCorners (3.0f);
        }
        else
        {
            colour = Colour (0xff00b0b9).withAlpha (0.4f);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (iconRect);
        }

        // The mark sits in the lower part of the triangle, where it is widest.
        const auto markArea = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon
                                ? iconRect.withTrimmedTop (0.3f * iconRect.getHeight()).withTrimmedBottom (0.08f * iconRect.getHeight())
                                : iconRect.reduced (0.12f * iconRect.getWidth());
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (juce::Font (markArea.getHeight(), juce::Font::bold), juce::String::charToString (character), markArea.getX(),
                              markArea.getY(), markArea.getWidth(), markArea.getHeight(), juce::Justification::centred, false);
        glyphs.createPath (icon);
        // The glyph outline is added to the shape's path, and even-odd winding turns it into a
        // hole, so the mark shows as a cut-out.
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
        iconSpaceUsed = iconColumn;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text is shifted right by the icon column only when an icon was drawn. It starts at a
    // fixed y of 30 and stops 20 px above the buttons.
    const Rectangle<int> textBounds (bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(), bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}

void PluginLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft)
{
    // A title bar with zero area draws nothing.
    if (w * h == 0)
        return;

    const bool active = window.isActiveWindow();
    if (lightScheme)
    {
        // The light scheme gets a flat, whitened fill with a 1-px ink line along the bottom. The
        // dark scheme gets only the texture.
        g.setColour (accentColour.interpolatedWith (Colours::white, 0.24f).interpolatedWith (sourceColour, 0.018f));
        g.fillRect (0, 0, w, h);
        g.setColour (withAlphaByte (inkColour, 41));
        g.fillRect (0, h - 1, w, 1);
    }
    else
    {
        manager.fillWithTexture (g, { 0.0f, 0.0f, (float) w, (float) h }, true, 0.12f, 1, 1, false);
    }

    // withHeight returns a copy, so the shared static title font keeps its 16-pt height. Example:
    // a 24-px bar gives a 15.6-pt title.
    const auto font = titleFont().withHeight (0.65f * (float) h);
    g.setFont (font);
    const int textWidth = (int) std::ceil (font.getStringWidthFloat (window.getName()));

    int iconW = 0, iconH = 0;
    if (icon != nullptr && icon->isValid())
    {
        iconH = (int) font.getHeight();
        // The icon is as tall as the font, and its width follows the image's aspect ratio, plus a
        // 4-px gap before the text.
        iconW = iconH * icon->getWidth() / icon->getHeight() + 4;
    }

    // The title and icon are capped to the title space and centred unless left-aligned. They are
    // pulled back if they would run past the space's right edge. Example: w=400, space 10..310 and
    // textW=100 give x=150.
    int textW = std::min (textWidth + iconW, titleSpaceW);
    int x = drawTitleTextOnLeft ? titleSpaceX : std::max (titleSpaceX, (w - textW) / 2);
    if (x + textW > titleSpaceX + titleSpaceW)
        x = titleSpaceX + titleSpaceW - textW;

    if (iconW > 0)
    {
        // The opacity affects only the icon image. The setColour call below replaces the fill, so
        // the title text is not dimmed.
        g.setOpacity (active ? 1.0f : 0.6f);
        g.drawImageWithin (*icon, x, (h - iconH) / 2, iconW, iconH, juce::RectanglePlacement::centred);
        x += iconW;
        textW -= iconW;
    }

    // A text colour set on the window or on this look and feel takes priority; otherwise the
    // scheme's default text colour is used.
    const bool ownColour = window.isColourSpecified (juce::DocumentWindow::textColourId) || isColourSpecified (juce::DocumentWindow::textColourId);
    g.setColour (ownColour ? window.findColour (juce::DocumentWindow::textColourId)
                           : getCurrentColourScheme().getUIColour (ColourScheme::defaultText));
    g.drawText (window.getName(), x, 0, textW, h, juce::Justification::centredLeft, true);
}

Rectangle<int> PluginLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, Rectangle<int> parentArea)
{
    // With no usable parent area, a 400×400 square around the pointer is used as the bounds.
    if (parentArea.getWidth() <= 0 || parentArea.getHeight() <= 0)
        parentArea = { screenPos.x - 200, screenPos.y - 200, 400, 400 };

    // The wrap width is the parent width minus 12, clamped to 120–420 px. The very large height
    // lets the layout grow as tall as the text needs.
    const int maxW = std::clamp (parentArea.getWidth() - 12, 120, 420);
    juce::AttributedString text;
    text.setJustification (juce::Justification::topLeft);
    text.append (tipText, manager.getTextFontAlt (13.0f), inkColour);
    juce::TextLayout layout;
    layout.createLayout (text, (float) maxW, 10000000.0f);

    const int w = (int) (layout.getWidth() + 14.0f);
    const int h = (int) (layout.getHeight() + 6.0f);
    // In the right half of the area, the tip is placed to the left of the pointer; otherwise it
    // goes 24 px to its right. In the lower half it goes above the pointer, otherwise 6 px below.
    // The result is then pushed inside the parent area.
    const int x = screenPos.x > parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x - w - 12 : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y - h - 6 : screenPos.y + 6;
    return Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void PluginLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (0, 0, width, height);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (0, 0, width, height, 1);

    // The text is laid out with the same font as in getTooltipBounds, inside a margin of 6 px at
    // the sides and 2 px at the top.
    const auto area = rect (6.0f, 2.0f, (float) width - 12.0f, (float) height - 8.0f);
    juce::AttributedString s;
    s.setJustification (juce::Justification::topLeft);
    s.append (text, manager.getTextFontAlt (13.0f), findColour (juce::TooltipWindow::textColourId));
    juce::TextLayout layout;
    layout.createLayout (s, area.getWidth(), 10000000.0f);
    layout.draw (g, area);
}

void PluginLookAndFeel::drawGroupComponentOutline (juce::Graphics& g, int w, int h, const juce::String& text,
                                                   const juce::Justification& position, juce::GroupComponent& group)
{
    // A disabled group draws its line and title at half alpha.
    const float m = group.isEnabled() ? 1.0f : 0.5f;
    const auto line = inkColour.withAlpha ((lightScheme ? 0.1f : 0.08f) * m);

    // An untitled group draws a 1-px divider: across the middle if under 40 px tall, otherwise
    // down the middle if under 40 px wide, otherwise nothing.
    if (text.isEmpty())
    {
        g.setColour (line);
        if (h < 40)
            g.fillRect (2, h / 2, w - 4, 1);
        else if (w < 40)
            g.fillRect (w / 2, 2, 1, h - 4);
        return;
    }

    // The groupDivider flag adds a 1-px vertical line at the left edge, below the title.
    if (hasFlag (group, "groupDivider"))
    {
        g.setColour (line);
        g.fillRect (0, 2, 1, h - 2);
    }

    auto font = manager.getTextFont (12.0f);
    font.setExtraKerningFactor (0.12f);
    const auto title = text.toUpperCase();
    // The uppercase, letter-spaced title is capped to the width minus 14 px. It is centred or
    // placed 7 px from the right or left edge according to the justification, and cut with an
    // ellipsis if too long.
    const float tw = std::min (font.getStringWidthFloat (title) + 2.0f, std::max ((float) w - 14.0f, 0.0f));
    const float x = position.testFlags (juce::Justification::horizontallyCentred) ? ((float) w - tw) / 2.0f
                  : position.testFlags (juce::Justification::right)               ? (float) w - 7.0f - tw
                                                                                  : 7.0f;
    g.setFont (font);
    g.setColour (group.findColour (juce::GroupComponent::textColourId).withMultipliedAlpha (0.62f * m));
    g.drawText (title, Rectangle<float> (x, -1.0f, tw, 15.0f), juce::Justification::centredLeft, true);
}

void PluginLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& columnName,
                                               int, int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags)
{
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);
    // A pressed column gets the full highlight, and a hovered one gets 62.5% of its alpha.
    if (isMouseDown)
    {
        g.setColour (highlight);
        g.fillRect (0, 0, width, height);
    }
    else if (isMouseOver)
    {
        g.setColour (highlight.withMultipliedAlpha (0.625f));
        g.fillRect (0, 0, width, height);
    }

    Rectangle<int> area (4, 0, std::max (width - 8, 0), std::max (height, 0));
    const auto textColour = header.findColour (juce::TableHeaderComponent::textColourId);

    const bool forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    if (forwards || (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0)
    {
        juce::Path triangle;
        // The unit triangle points up for a forward sort and down for a backward one. It is scaled
        // into a square of half the header's height, taken from the right of the text area.
        triangle.addTriangle (0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        const int side = std::min (area.getWidth(), height / 2);
        area.removeFromRight (side);
        const Rectangle<float> target ((float) area.getRight() + 2.0f, 2.0f, (float) std::max (side - 4, 0), (float) std::max (height - 4, 0));
        if (! target.isEmpty())
        {
            g.setColour (textColour);
            g.fillPath (triangle, triangle.getTransformToScaleToFit (target, true, juce::Justification::centred));
        }
    }

    g.setColour (textColour);
    // The font height is the header height minus 2, clamped to 3–13, or 13 for a height below 1.
    // Example: a 10-px header gives an 8-pt font.
    drawBoldText (g, manager.getTextFont (height < 1 ? 13.0f : (float) std::clamp (height - 2, 3, 13)), columnName, area,
                  juce::Justification::centredLeft);
}
