// Combo boxes (body, text box, list options) and popup menus (panel, items with their
// highlight, tick, icon, shortcut and sub-menu arrow).
#include <common/gui/PluginLookAndFeel.h>

#include <common/gui/PluginLookAndFeel_Drawing.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <cmath>

using namespace PluginDrawing;
using juce::Colour;
using juce::Rectangle;
namespace Colours = juce::Colours;

void PluginLookAndFeel::drawComboBox (juce::Graphics& g, int, int, bool isButtonDown, int, int, int, int, juce::ComboBox& box)
{
    const FocusOutlineAfter focusOutline (g, box, getFocusColour());
    const bool enabled = box.isEnabled();
    // Keyboard focus and pressing also count as hover here. The body gets the whole bounds and
    // draws the arrow itself.
    const bool hover = enabled && (box.isMouseOver (true) || box.hasKeyboardFocus (true) || isButtonDown);
    drawComboBoxBody (g, box.findColour (juce::ComboBox::backgroundColourId), enabled, hover, isButtonDown, hasFlag (box, "highlight"),
                      box.getLocalBounds().toFloat());
}

juce::Font PluginLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    const int h = box.getHeight();
    // A height of zero or less gives 13. Otherwise the font is height minus 2, clamped to 3…13:
    // height 12 gives 10 and height 24 gives 13.
    return manager.getTextFont (h <= 0 ? 13.0f : (float) std::clamp (h - 2, 3, 13));
}

juce::Label* PluginLookAndFeel::createComboBoxTextBox (juce::ComboBox& box)
{
    // The label is returned as a new raw pointer for the combo box to take.
    auto* label = new juce::Label ({}, {});
    label->setJustificationType (juce::Justification::centredLeft);
    label->setFont (manager.getTextFont (13.0f));
    manager.applyLookAndFeelIfChanged (label, this, variantIndex, changeCounter);
    auto& properties = label->getProperties();
    // Themed with noshadow means drawLabel draws only the text over the combo body. The highlight
    // flag is copied from the box once, here.
    properties.set ("themed", true);
    properties.set ("noshadow", true);
    if (hasFlag (box, "highlight"))
        properties.set ("highlight", true);
    return label;
}

void PluginLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Justification and font are assigned only when they differ from the current ones.
    if (label.getJustificationType() != box.getJustificationType())
        label.setJustificationType (box.getJustificationType());
    const auto font = getComboBoxFont (box);
    if (label.getFont() != font)
        label.setFont (font);
    // The 20 px kept free on the right matches the arrow area of drawComboBoxBody. Both sizes stay
    // at least 1: a 120 × 24 box gives (2, 1, 100, 22).
    label.setBounds (2, 1, std::max (box.getWidth() - 20, 1), std::max (box.getHeight() - 2, 1));
}

juce::PopupMenu::Options PluginLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    auto options = juce::PopupMenu::Options()
                       .withTargetComponent (&box)
                       .withInitiallySelectedItem (box.getSelectedId())
                       .withMinimumWidth (box.getWidth())
                       .withMaximumNumColumns (1)
                       .withStandardItemHeight (26);
    auto* parent = box.getParentComponent();
    // The search starts at the direct parent and takes the nearest ancestor flagged menuParent. If
    // none is flagged, the direct parent is kept.
    for (auto* ancestor = parent; ancestor != nullptr; ancestor = ancestor->getParentComponent())
        if (hasFlag (*ancestor, "menuParent"))
        {
            parent = ancestor;
            break;
        }
    // The menu is embedded only in a parent at least 104 px tall. Otherwise it opens on the
    // desktop, and a parent set here makes the panel draw as embedded.
    if (parent != nullptr && parent->getHeight() >= 104)
        options = options.withParentComponent (parent);

    const auto font = manager.getTextFont (13.0f);
    if (label.getFont() != font)
        label.setFont (font);
    // Font and themed flag are reapplied each time the menu opens.
    label.getProperties().set ("themed", true);
    return options;
}

void PluginLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    // The colour comes from this look and feel's combo text colour, not the box's own.
    g.setColour (findColour (juce::ComboBox::textColourId));
    g.setFont (label.getLookAndFeel().getLabelFont (label));
    // The label's bounds are in the box's coordinates, which this context uses. The one-pixel lift
    // matches the text position in drawLabel.
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getBounds()).translated (0, -1);
    g.drawFittedText (box.getTextWhenNothingSelected(), area, label.getJustificationType(), 1);
}

//==============================================================================
juce::Font PluginLookAndFeel::getPopupMenuFont()
{
    return manager.getTextFont (14.0f);
}

void PluginLookAndFeel::preparePopupMenuWindow (juce::Component& newWindow)
{
    // Lets the rounded corners of a desktop menu show what lies behind it.
    if (newWindow.isOnDesktop())
        newWindow.setOpaque (false);
}

void PluginLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // Without options, the panel is drawn as a desktop menu.
    drawPopupMenuPanel (g, width, height, false);
}

void PluginLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height, const juce::PopupMenu::Options& options)
{
    drawPopupMenuPanel (g, width, height, options.getParentComponent() != nullptr);
}

void PluginLookAndFeel::drawPopupMenuPanel (juce::Graphics& g, int width, int height, bool embedded)
{
    // A desktop menu is inset 2 px and leaves its corners unpainted. An embedded one uses the full
    // area and first fills it, so its corners are opaque.
    const float inset = embedded ? 0.0f : 2.0f;
    const auto p = snapToPixels (rect (inset, inset, (float) width - 2.0f * inset, (float) height - 2.0f * inset));
    // The radius is 18% of the panel height, capped at 7. A 30 px panel gives 5.4, and anything 39
    // px or taller gives 7.
    const float r = std::min (0.18f * p.getHeight(), 7.0f);

    if (embedded)
        g.fillAll (accentColour.brighter (lightScheme ? 0.2f : 0.04f));

    const auto b = accentColour.brighter (lightScheme ? 0.24f : 0.05f).interpolatedWith (variantColour, 0.02f);
    const juce::Point<float> from { p.getX() + 0.2f * p.getWidth(), p.getY() + 0.1f * p.getHeight() };
    if (lightScheme)
        g.setGradientFill (gradient (b.brighter (0.03f), from, b.darker (0.14f), p.getBottomRight(), 0.55, b.darker (0.06f), true));
    else
        g.setGradientFill (gradient (emphasize (b, 0.1f), from, recede (b, 0.35f), p.getBottomRight(), 0.55, recede (b, 0.18f), true));
    juce::Path panel;
    panel.addRoundedRectangle (p, r);
    g.fillPath (panel);
    fillTextureClipped (g, panel, p, 0, 0.48f * (lightScheme ? 0.08f : 0.12f));

    g.setColour (Colours::black.withAlpha (lightScheme ? 0.12f : 0.42f));
    g.drawRoundedRectangle (p, r, 1.0f);
    const auto p2 = p.reduced (1.0f);
    // The inner edge radius is one less, but never below 1.
    const float r2 = std::max (r - 1.0f, 1.0f);
    g.setColour (Colours::black.withAlpha (lightScheme ? 0.1f : 0.28f));
    g.drawRoundedRectangle (p2, r2, 1.0f);
    g.setColour (Colours::white.withAlpha (lightScheme ? 0.12f : 0.06f));
    g.drawRoundedRectangle (p2.translated (0.0f, 1.0f), r2, 1.0f);
}

void PluginLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const Rectangle<int>& area, bool isSeparator, bool isActive,
                                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                           const juce::String& shortcutKeyText, const juce::Drawable* icon, const Colour* textColour)
{
    const int ax = area.getX(), ay = area.getY(), aw = area.getWidth(), ah = area.getHeight();

    // A separator is a 1 px line at the floor of the centre, inset 8 px at each side. The dark
    // scheme adds a faint light line just below it.
    if (isSeparator)
    {
        const auto line = snapToPixels ({ (float) ax + 8.0f, (float) ay, (float) aw - 16.0f, (float) ah });
        const float y = std::floor (line.getCentreY());
        g.setColour (Colours::black.withAlpha (lightScheme ? 0.1f : 0.35f));
        g.fillRect (line.getX(), y, line.getWidth(), 1.0f);
        if (! lightScheme)
        {
            g.setColour (withAlphaByte (Colours::white, 13));
            g.fillRect (line.getX(), y + 1.0f, line.getWidth(), 1.0f);
        }
        return;
    }

    // The item body is inset 3 px at the sides and 1 px top and bottom. Its radius is 45% of the
    // body height, capped at 6: a 26 px item gives a 24 px body and radius 6.
    const auto r = snapToPixels (rect ((float) ax + 3.0f, (float) ay + 1.0f, (float) aw - 6.0f, (float) ah - 2.0f));
    const float q = std::min (0.45f * r.getHeight(), 6.0f);

    if (isHighlighted && lightScheme)
    {
        const auto t = sourceColour.darker (0.08f);
        const auto h = accentColour.interpolatedWith (Colours::white, 0.58f).interpolatedWith (t, isActive ? 0.13f : 0.05f);
        // An inactive highlighted item is drawn closer to the plain panel colour, with a fainter
        // edge and no marker bar.
        g.setColour (isActive ? h : accentColour.interpolatedWith (h, 0.48f));
        g.fillRoundedRectangle (r, q);
        g.setColour (t.withAlpha (isActive ? 0.32f : 0.14f));
        g.drawRoundedRectangle (r, q, 1.0f);
        if (isActive)
        {
            g.setColour (t.withAlpha (0.82f));
            g.fillRoundedRectangle (r.getX(), r.getY() + 4.0f, 2.0f, r.getHeight() - 8.0f, 1.0f);
        }
    }
    else if (isHighlighted)
    {
        auto j = accentColour.brighter (0.06f).interpolatedWith (variantColour, 0.1f);
        if (! isActive)
            j = j.withMultipliedAlpha (0.6f);
        juce::Path shape;
        shape.addRoundedRectangle (r, q);
        g.setGradientFill (gradient (emphasize (j, 0.1f), { r.getX() + 0.2f * r.getWidth(), r.getY() + 0.1f * r.getHeight() }, recede (j, 0.34f),
                                     r.getBottomRight(), 0.55, recede (j, 0.18f), true));
        g.fillPath (shape);
        fillTextureClipped (g, shape, r, 0, 0.0528f);
        g.setColour (withAlphaByte (Colours::black, 71));
        g.strokePath (shape, juce::PathStrokeType (1.0f));
        if (isActive)
        {
            // The active marker is a wide translucent bar under a narrower, stronger one at the
            // item's left edge.
            g.setColour (withAlphaByte (variantColour, 89));
            g.fillRoundedRectangle (r.getX() - 1.0f, r.getY() + 4.0f, 5.0f, r.getHeight() - 8.0f, 1.0f);
            g.setColour (withAlphaByte (variantColour, 204));
            g.fillRoundedRectangle (r.getX(), r.getY() + 4.0f, 3.0f, r.getHeight() - 8.0f, 1.0f);
        }
    }

    // Layout in whole pixels: margin, icon column, sub-menu arrow, shortcut, text.
    auto font = getPopupMenuFont();
    const int w = std::max (aw - 2, 0);
    const int h = std::max (ah - 2, 0);
    // The font is capped at the inner height over 1.3. A 26 px item gives h 24 and a cap of about
    // 18.46, so the 14 px menu font is unchanged.
    const float maxFontHeight = std::max ((float) h / 1.3f, 1.0f);
    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);
    // The margin is a twentieth of the width, at most 5. A 200 px item gives margin 5, room 188,
    // and x = ax + 6.
    const int margin = std::min (aw / 20, 5);
    int room = std::max (w - 2 * margin, 0);
    const int x = ax + 1 + margin;
    // Values are clamped to at least 1 and at most the remaining room. Once room reaches 0 the
    // result is 0.
    const auto clampToRoom = [&room] (int value) { return std::min (std::max (value, 1), room); };

    // The icon column is as wide as the font cap: 18 px in the example, leaving 170.
    const int iconWidth = clampToRoom (juce::roundToInt (maxFontHeight));
    const Rectangle<int> iconArea (x, ay + 1, iconWidth, h);
    room -= iconWidth;
    const int textStart = x + iconWidth;

    Rectangle<int> arrowArea;
    // The sub-menu arrow takes the far right of the room and leaves a 3 px gap before the
    // shortcut.
    if (hasSubMenu)
    {
        const float ascentShare = font.getAscent() / (font.getAscent() + font.getDescent());
        const int arrowWidth = clampToRoom ((int) std::ceil (0.6f * font.getHeight() * ascentShare));
        arrowArea = { textStart + room - arrowWidth, ay + 1, arrowWidth, h };
        room -= arrowWidth;
        room -= std::min (room, 3);
    }
    Rectangle<int> shortcutArea;
    if (shortcutKeyText.isNotEmpty())
    {
        // The shortcut is right-aligned just left of the arrow, then the width of three spaces is
        // kept as a gap. The text gets whatever room remains after the icon column.
        const int shortcutWidth = std::min ((int) std::ceil (font.getStringWidthFloat (shortcutKeyText)), room);
        shortcutArea = { textStart + room - shortcutWidth, ay + 1, shortcutWidth, h };
        room -= shortcutWidth;
        room -= std::min ((int) std::ceil (font.getStringWidthFloat ("   ")), room);
    }
    const Rectangle<int> textArea (textStart, ay + 1, room, h);

    auto colour = textColour != nullptr ? *textColour : inkColour;
    // Inactive items have their alpha multiplied by 0.45. Active items get alpha byte 255 when
    // highlighted and 219 otherwise.
    colour = isActive ? withAlphaByte (colour, isHighlighted ? 255 : 219) : colour.withMultipliedAlpha (0.45f);

    // An icon takes precedence over the tick, so an item with both shows only its icon.
    if (icon != nullptr)
    {
        icon->drawWithin (g, snapToPixels (iconArea.toFloat()).reduced (2.0f), juce::RectanglePlacement::centred, isActive ? 1.0f : 0.45f);
    }
    else if (isTicked)
    {
        auto t = snapToPixels (iconArea.toFloat());
        // The tick sits in the icon column, inset 18% of its width and 25% of its height, each
        // inset at least 1 px.
        t = snapToPixels (t.reduced (std::max (0.18f * t.getWidth(), 1.0f), std::max (0.25f * t.getHeight(), 1.0f)));
        juce::Path tick;
        tick.startNewSubPath (t.getX() + 0.18f * t.getWidth(), t.getY() + 0.5f * t.getHeight());
        tick.lineTo (t.getX() + 0.42f * t.getWidth(), t.getY() + 0.78f * t.getHeight());
        tick.lineTo (t.getX() + 0.86f * t.getWidth(), t.getY() + 0.22f * t.getHeight());
        g.setColour (withAlphaByte (isActive ? inkColour.interpolatedWith (variantColour, 0.25f) : inkColour, 242));
        g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setFont (font);
    g.setColour (colour);
    g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1);

    if (! shortcutArea.isEmpty())
    {
        // Shortcut alpha: 0.35 when inactive, 0.85 when highlighted, and 0.65 otherwise.
        g.setColour (colour.withAlpha (! isActive ? 0.35f : isHighlighted ? 0.85f
                                                                          : 0.65f));
        g.drawFittedText (shortcutKeyText, shortcutArea, juce::Justification::centredRight, 1);
    }

    if (hasSubMenu)
    {
        const auto centre = snapToPixels (arrowArea.toFloat()).getCentre();
        juce::Path arrow;
        // A right-pointing triangle 5 px wide and 6 px tall, centred in the arrow area.
        arrow.addTriangle (centre.x - 2.5f, centre.y - 3.0f, centre.x + 2.5f, centre.y, centre.x - 2.5f, centre.y + 3.0f);
        g.setColour (colour.withAlpha (! isActive ? 0.35f : isHighlighted ? 0.9f
                                                                          : 0.7f));
        g.fillPath (arrow);
    }
}
