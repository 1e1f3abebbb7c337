// Sizes, fonts, layouts and placements of the widget drawing: font sizes from heights, the
// slider layout switches, text boxes and popup options, tab widths, tooltip placement, group
// lines, the title bar in the display typeface, icon glyphs, multi-line labels, shadows, and
// textures that only dark themes show.
#include "WidgetStage.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

// Registers the shared GUI environment with GoogleTest during static initialisation. GoogleTest
// takes ownership of the environment object. The pointer is kept only so the call has somewhere to
// run, hence the maybe_unused marker.
[[maybe_unused]] static auto* const measuresDisplay = ::testing::AddGlobalTestEnvironment (new qiv::test::GuiTestEnvironment);

namespace
{
using juce::Colour;
using juce::Rectangle;
namespace Colours = juce::Colours;

/** The bounding box of the pixels that differ from the backdrop by more than the threshold. */
Rectangle<int> inkBounds (const juce::Image& image, Colour backdrop, Rectangle<int> area, int threshold = 40)
{
    // The extents start inverted: left lies beyond the area's right edge and right lies before its
    // left edge. The first ink pixel therefore sets all four at once. If no pixel passes the
    // threshold, right stays below left and an empty rectangle is returned.
    int left = area.getRight(), right = area.getX() - 1, top = area.getBottom(), bottom = area.getY() - 1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (qiv::test::channelDistance (image.getPixelAt (x, y), backdrop) > threshold)
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    // The extents are inclusive pixel indices, hence the +1. Ink only at (3, 4) gives left = right
    // = 3 and top = bottom = 4, and so the box (3, 4, 1, 1).
    return right < left ? Rectangle<int>() : Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
}

// Builds a cleared software ARGB image and fills it with the backdrop before the callback draws.
// Every pixel the drawing leaves alone is then exactly the backdrop, which is what inkBounds
// measures against.
juce::Image drawInto (int w, int h, Colour backdrop, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (backdrop);
    draw (g);
    return image;
}

// Compares pixel by pixel over the first image's width and height and stops at the first
// difference. Every caller passes two renders of the same size.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Each test gets its own manager with the light theme applied in the constructor. Tests that need
// the dark scheme call applyTheme again on that same manager.
class WidgetMeasures : public ::testing::Test
{
protected:
    WidgetMeasures() { qiv::test::applyTheme (manager, false); }

    // Index 1 is the variant most tests draw with. The text box test asks for 2 so the key the
    // created label records can be told apart from the default.
    PluginLookAndFeel& variant (int index = 1) { return *manager.getLookAndFeel (index); }

    PluginLookAndFeelManager manager;
};
} // namespace

TEST_F (WidgetMeasures, FontSizesFollowTheWidgetHeights)
{
    auto& v = variant();
    // Anchors the offset the rest relies on: the text font asked for size 13 reports a height of
    // 11. So every text expectation is the nominal size minus 2, and every icon expectation is the
    // nominal size plus 2.
    const float textHeight13 = manager.getTextFont (13.0f).getHeight();
    EXPECT_FLOAT_EQ (textHeight13, 11.0f);

    struct Case
    {
        int height;
        float size;
    };
    // Each case pairs a button height with a nominal size. Heights 24, 0 and 200 all give 13,
    // while 12, 8 and 3 give 10, 6 and 3. A zero height therefore falls back to the same default
    // as a large one.
    for (const auto& c : { Case { 24, 13.0f }, Case { 12, 10.0f }, Case { 0, 13.0f }, Case { 8, 6.0f }, Case { 3, 3.0f }, Case { 200, 13.0f } })
    {
        juce::TextButton button;
        EXPECT_FLOAT_EQ (v.getTextButtonFont (button, c.height).getHeight(), c.size - 2.0f) << c.height;
        // Set on the same button after the plain check, so the second font differs only by this
        // property.
        button.getProperties().set ("symbolic", true);
        const auto icon = v.getTextButtonFont (button, c.height);
        EXPECT_FLOAT_EQ (icon.getHeight(), c.size + 2.0f) << c.height;
        // Comparing typeface names against both managers' fonts shows the icon face is chosen, not
        // merely the text face drawn larger.
        EXPECT_EQ (icon.getTypefaceName(), manager.getIconFont (13.0f).getTypefaceName());
        EXPECT_NE (icon.getTypefaceName(), manager.getTextFont (13.0f).getTypefaceName());
    }

    // Combo boxes: 24 px -> 13, 10 px -> 8, height 0 -> 13.
    for (const auto& [height, size] : { std::pair { 24, 13.0f }, std::pair { 10, 8.0f }, std::pair { 0, 13.0f } })
    {
        juce::ComboBox box;
        // The combo font follows the box's own height, so each case sets only that.
        box.setSize (100, height);
        EXPECT_FLOAT_EQ (v.getComboBoxFont (box).getHeight(), size - 2.0f) << height;
    }
    // Popup menus have no widget height to follow; their font is fixed at 12 units high.
    EXPECT_FLOAT_EQ (v.getPopupMenuFont().getHeight(), 12.0f);

    // Labels with the toolkit's default typeface: 10 px -> 8, from 15 px on 13, height 0 -> 13.
    for (const auto& [height, size] : { std::pair { 10, 8.0f }, std::pair { 15, 13.0f }, std::pair { 40, 13.0f }, std::pair { 0, 13.0f } })
    {
        // A fresh label names no typeface of its own, so the text typeface is expected at every
        // height.
        juce::Label label;
        label.setSize (100, height);
        const auto font = v.getLabelFont (label);
        EXPECT_FLOAT_EQ (font.getHeight(), size - 2.0f) << height;
        EXPECT_EQ (font.getTypefaceName(), manager.getTextFont (13.0f).getTypefaceName());
    }

    // A label whose font names a typeface keeps it and shrinks to its inner height.
    juce::Label named;
    named.setFont (manager.getIconFont (20.0f)); // 22 units high
    // A 14 px label with 2 px top and bottom borders leaves an inner height of 14 - 4 = 10. That
    // is below the font's 22, so the font comes back 10 high in its own typeface.
    named.setBorderSize ({ 2, 5, 2, 5 });
    named.setSize (100, 14);
    EXPECT_FLOAT_EQ (v.getLabelFont (named).getHeight(), 10.0f);
    EXPECT_EQ (v.getLabelFont (named).getTypefaceName(), manager.getIconFont (13.0f).getTypefaceName());
    // At 40 px the inner height is 36, which exceeds 22. The font keeps its own height rather than
    // growing.
    named.setSize (100, 40);
    EXPECT_FLOAT_EQ (v.getLabelFont (named).getHeight(), 22.0f);
}

TEST_F (WidgetMeasures, SliderLayoutsFollowStyleWidthAndSwitches)
{
    auto& v = variant();
    // The toolkit's LookAndFeel_V4 is the reference layout. Each case pins down only how the
    // variant's layout differs from it for the same slider.
    juce::LookAndFeel_V4 toolkit;
    using Style = juce::Slider::SliderStyle;

    // Flags are set as boolean properties before sizing. The toolkit is attached so the base
    // layout is computed as that look and feel would compute it, and detached again before the
    // slider is destroyed at the end of the lambda. Both layouts are returned by value.
    const auto layoutOf = [&] (Style style, int w, int h, std::initializer_list<const char*> flags, juce::Slider::TextEntryBoxPosition box) {
        auto slider = std::make_unique<juce::Slider> (style, box);
        for (auto* flag : flags)
            slider->getProperties().set (flag, true);
        slider->setSize (w, h);
        slider->setLookAndFeel (&toolkit);
        const auto base = toolkit.getSliderLayout (*slider);
        const auto ours = v.getSliderLayout (*slider);
        slider->setLookAndFeel (nullptr);
        return std::pair { base, ours };
    };

    {
        const auto [base, ours] = layoutOf (Style::LinearHorizontal, 300, 30, {}, juce::Slider::TextBoxRight);
        // Default horizontal: the track is the toolkit's track narrowed by 8 px at each end. The
        // text box stays at the toolkit's position but is resized to 90 x 22.
        EXPECT_EQ (ours.sliderBounds, base.sliderBounds.reduced (8, 0));
        EXPECT_EQ (ours.textBoxBounds, base.textBoxBounds.withSize (90, 22));
    }
    {
        const auto [base, ours] = layoutOf (Style::LinearHorizontal, 300, 30, { "condensed" }, juce::Slider::TextBoxRight);
        // "condensed" shrinks the text box to 40 wide. The track starts 42 px left of the
        // toolkit's start (50 minus the 8 px inset) and still ends 8 px short of the toolkit's
        // end.
        EXPECT_EQ (ours.sliderBounds.getX(), base.sliderBounds.getX() - 50 + 8);
        EXPECT_EQ (ours.sliderBounds.getRight(), base.sliderBounds.getRight() - 8);
        EXPECT_EQ (ours.textBoxBounds, base.textBoxBounds.withSize (40, 22));
    }
    {
        const auto [base, ours] = layoutOf (Style::TwoValueHorizontal, 300, 30, {}, juce::Slider::NoTextBox);
        // A two-value track without a text box keeps the toolkit's size but moves 4 px left.
        EXPECT_EQ (ours.sliderBounds, base.sliderBounds.translated (-4, 0));
    }
    for (const int w : { 80, 60 })
    {
        const auto [base, ours] = layoutOf (Style::LinearHorizontal, w, 30, {}, juce::Slider::TextBoxRight);
        // At 80 and 60 px wide no track is left. The text box keeps the toolkit's position and its
        // full 90 px width, even though that is more than the slider is wide.
        EXPECT_TRUE (ours.sliderBounds.isEmpty()) << w;
        EXPECT_EQ (ours.textBoxBounds.getPosition(), base.textBoxBounds.getPosition()) << w;
        EXPECT_EQ (ours.textBoxBounds.getWidth(), 90) << w;
    }
    {
        const auto [base, ours] = layoutOf (Style::LinearVertical, 40, 200, {}, juce::Slider::TextBoxBelow);
        // Vertical tracks move 2 px up, with the same 90 x 22 box below. The two-value vertical
        // style matches the toolkit exactly, and a vertical slider only 24 px high gets no track
        // at all.
        EXPECT_EQ (ours.sliderBounds, base.sliderBounds.translated (0, -2));
        EXPECT_EQ (ours.textBoxBounds, base.textBoxBounds.withSize (90, 22));
        const auto [twoBase, two] = layoutOf (Style::TwoValueVertical, 40, 200, {}, juce::Slider::NoTextBox);
        EXPECT_EQ (two.sliderBounds, twoBase.sliderBounds);
        const auto [lowBase, low] = layoutOf (Style::LinearVertical, 40, 24, {}, juce::Slider::NoTextBox);
        EXPECT_TRUE (low.sliderBounds.isEmpty());
    }
    {
        const auto [base, ours] = layoutOf (Style::RotaryHorizontalVerticalDrag, 100, 120, {}, juce::Slider::TextBoxBelow);
        // Rotary sliders keep the toolkit's layout unchanged, text box included.
        EXPECT_EQ (ours.sliderBounds, base.sliderBounds);
        EXPECT_EQ (ours.textBoxBounds, base.textBoxBounds);
    }
    for (const auto style : { Style::RotaryHorizontalVerticalDrag, Style::LinearHorizontal, Style::LinearVertical })
    {
        // "textboxOnly" gives the whole 120 x 50 slider to the text box and leaves no track. This
        // holds for rotary and both linear styles alike.
        const auto [base, ours] = layoutOf (style, 120, 50, { "textboxOnly" }, juce::Slider::TextBoxBelow);
        EXPECT_TRUE (ours.sliderBounds.isEmpty());
        EXPECT_EQ (ours.textBoxBounds, Rectangle<int> (0, 0, 120, 50));
    }
}

TEST_F (WidgetMeasures, SliderAndComboBoxTextBoxesAreThemedLabelsOfTheVariant)
{
    // Variant 2 is used here so the "lookAndFeelKey" check below can tell its index from the
    // default 1.
    auto& v = variant (2);
    juce::Slider slider;
    std::unique_ptr<juce::Label> sliderBox (v.createSliderTextBox (slider));
    // The slider box is a themed, centred label whose font is 11 high (nominal 13). It is drawn by
    // the variant that created it and carries that variant's text-editor highlight colours.
    EXPECT_TRUE ((bool) sliderBox->getProperties()["themed"]);
    EXPECT_EQ (sliderBox->getJustificationType(), juce::Justification::centred);
    EXPECT_FLOAT_EQ (sliderBox->getFont().getHeight(), 11.0f);
    EXPECT_EQ (&sliderBox->getLookAndFeel(), &v);
    EXPECT_EQ ((int) sliderBox->getProperties()["lookAndFeelKey"], 2);
    EXPECT_EQ (sliderBox->findColour (juce::TextEditor::highlightColourId), v.findColour (juce::TextEditor::highlightColourId));
    EXPECT_EQ (sliderBox->findColour (juce::TextEditor::highlightedTextColourId), v.findColour (juce::TextEditor::highlightedTextColourId));

    juce::ComboBox box;
    box.setSize (200, 24);
    std::unique_ptr<juce::Label> plain (v.createComboBoxTextBox (box));
    // Combo text boxes are themed and marked "noshadow". "highlight" is copied only when the box
    // itself carries it, so the plain label has no such key at all.
    EXPECT_TRUE ((bool) plain->getProperties()["themed"]);
    EXPECT_TRUE ((bool) plain->getProperties()["noshadow"]);
    EXPECT_FALSE (plain->getProperties().contains ("highlight"));
    EXPECT_EQ (plain->getJustificationType(), juce::Justification::centredLeft);
    box.getProperties().set ("highlight", true);
    std::unique_ptr<juce::Label> highlighted (v.createComboBoxTextBox (box));
    EXPECT_TRUE ((bool) highlighted->getProperties()["highlight"]);

    box.setJustificationType (juce::Justification::centred);
    // For a 200 x 24 box the text sits at (2, 1, 180, 22): 2 px from the left, 1 px from top and
    // bottom, ending 18 px before the right edge. The label also takes the box's justification.
    v.positionComboBoxText (box, *plain);
    EXPECT_EQ (plain->getBounds(), Rectangle<int> (2, 1, 180, 22));
    EXPECT_EQ (plain->getJustificationType(), juce::Justification::centred);
    box.setSize (10, 1);
    v.positionComboBoxText (box, *plain);
    // For a 10 x 1 box the same insets would give negative sizes, yet the label is kept at 1 x 1
    // at the same origin.
    EXPECT_EQ (plain->getBounds(), Rectangle<int> (2, 1, 1, 1));
}

TEST_F (WidgetMeasures, ComboListsUse26PixelItemsAndOpenInTheirContentOrTallPanels)
{
    auto& v = variant();
    juce::Component panel, small;
    panel.setSize (400, 104);
    small.setSize (400, 103);
    juce::ComboBox box;
    box.addItemList ({ "a", "b", "c" }, 1);
    box.setSelectedId (2, juce::dontSendNotification);
    box.setSize (150, 24);
    juce::Label label;

    panel.addChildComponent (box);
    // The options follow the box: 26 px items, a minimum width equal to the box's 150, one column,
    // the box as target, its selected id 2 preselected, and item 0 as the one that must be
    // visible. The label passed in is themed on the way.
    auto options = v.getOptionsForComboBoxPopupMenu (box, label);
    // A 104 px high parent is tall enough for the list to open inside it.
    EXPECT_EQ (options.getParentComponent(), &panel);
    EXPECT_EQ (options.getStandardItemHeight(), 26);
    EXPECT_EQ (options.getMinimumWidth(), 150);
    EXPECT_EQ (options.getMaximumNumColumns(), 1);
    EXPECT_EQ (options.getTargetComponent(), &box);
    EXPECT_EQ (options.getInitiallySelectedItemId(), 2);
    EXPECT_EQ (options.getItemThatMustBeVisible(), 0);
    EXPECT_TRUE ((bool) label.getProperties()["themed"]);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 11.0f);

    // Adding the box to another parent moves it out of the panel. This parent is 103 px high, one
    // short, so no parent is set.
    small.addChildComponent (box);
    EXPECT_EQ (v.getOptionsForComboBoxPopupMenu (box, label).getParentComponent(), nullptr);
    small.removeChildComponent (&box);

    // In content that asks for it the list opens there, above the panel's siblings.
    juce::Component content, sibling;
    content.setSize (800, 600);
    content.getProperties().set ("menuParent", true);
    content.addChildComponent (small);
    content.addChildComponent (sibling);
    small.addChildComponent (box);
    // The "menuParent" property on an ancestor outweighs height: the box's direct parent is still
    // the 103 px one, yet the list opens in the content.
    EXPECT_EQ (v.getOptionsForComboBoxPopupMenu (box, label).getParentComponent(), &content);
    // The hierarchy is taken apart explicitly before the locals go out of scope in reverse order
    // of declaration.
    small.removeChildComponent (&box);
    content.removeAllChildren();
}

TEST_F (WidgetMeasures, ComboBoxArrowIsCentredInTheRightmostTwentyPixels)
{
    auto& v = variant();
    juce::ComboBox box;
    box.setSize (200, 30);
    box.setLookAndFeel (&v);
    const auto backdrop = Colours::white;
    const auto image = drawInto (200, 30, backdrop, [&] (juce::Graphics& g) { v.drawComboBoxBody (g, v.paleColour, true, false, false, false, { 0, 0, 200, 30 }); });
    box.setLookAndFeel (nullptr);
    // Body (0, 0, 199, 29): arrow area from x 179, arrow box 14 x 14 at y 7.5; the chevrons are
    // drawn inset by 1.5 around the box's centre (186, 14.5).
    const auto arrow = inkBounds (image, backdrop, { 180, 2, 17, 26 }, 60);
    // The search area starts at x 180, just right of where the arrow area begins, and the raised
    // threshold of 60 keeps faint pixels out. The chevrons' centre must land on (186, 14.5) within
    // a pixel, with a height between 8 and 12.
    ASSERT_FALSE (arrow.isEmpty());
    EXPECT_NEAR (arrow.toFloat().getCentreX(), 186.0f, 1.0f);
    EXPECT_NEAR (arrow.toFloat().getCentreY(), 14.5f, 1.0f);
    EXPECT_LE (arrow.getHeight(), 12);
    EXPECT_GE (arrow.getHeight(), 8);
}

TEST_F (WidgetMeasures, TabsMeasureTheirTextAndKeepA24PixelSlotForTheirExtraComponent)
{
    auto& v = variant();
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.setLookAndFeel (&v);
    bar.addTab ("  Loudness ", {}, -1);
    bar.setSize (400, 30);
    auto* tab = bar.getTabButton (0);
    // The tab text has surrounding spaces, yet only "Loudness" is measured. The expected best
    // width is that text width, rounded up, plus 18.
    const int textWidth = (int) std::ceil (manager.getTextFont (13.0f).getStringWidthFloat ("Loudness"));
    EXPECT_EQ (v.getTabButtonBestWidth (*tab, 30), textWidth + 18);

    auto* extra = new juce::Component(); // owned by the tab
    extra->setSize (40, 20);
    tab->setExtraComponent (extra, juce::TabBarButton::beforeText);
    // The tab lays the 40 px component out in a 24 px slot, and the best width grows by exactly
    // those 24.
    EXPECT_EQ (extra->getWidth(), 24); // laid out in its 24 px slot
    EXPECT_EQ (v.getTabButtonBestWidth (*tab, 30), textWidth + 18 + 24);

    Rectangle<int> textArea (10, 4, 100, 22);
    // The text area (10, 4, 100, 22) gives the component (10, 6, 24, 22). It leaves the text area
    // at (33, 5, 76, 22): 24 px taken off the width, starting one pixel before the component's
    // right edge at 34, and moved 1 px down.
    const auto bounds = v.getTabButtonExtraComponentBounds (*tab, textArea, *extra);
    EXPECT_EQ (bounds, Rectangle<int> (10, 6, 24, 22));
    EXPECT_EQ (textArea, Rectangle<int> (33, 5, 76, 22));

    Rectangle<int> narrow (0, 0, 10, 20);
    // An area only 10 px wide clamps the component to 10 rather than letting it overflow.
    EXPECT_EQ (v.getTabButtonExtraComponentBounds (*tab, narrow, *extra).getWidth(), 10);
    tab->setExtraComponent (nullptr, juce::TabBarButton::beforeText);
    bar.setLookAndFeel (nullptr);
}

TEST_F (WidgetMeasures, TooltipsOpenAwayFromTheParentsCentreAndStayInside)
{
    auto& v = variant();
    const Rectangle<int> parent (0, 0, 1000, 800);

    // The point (100, 100) lies in the parent's upper-left quarter, so the tip opens right and
    // below, at x 100 + 24 and y 100 + 6.
    const auto upperLeft = v.getTooltipBounds ("Tip", { 100, 100 }, parent);
    EXPECT_EQ (upperLeft.getX(), 124);
    EXPECT_EQ (upperLeft.getY(), 106);

    // In the lower-right quarter the tip opens left and above: its right edge is 12 px and its
    // bottom 6 px short of the point. Its size is the same as before.
    const auto lowerRight = v.getTooltipBounds ("Tip", { 900, 700 }, parent);
    EXPECT_EQ (lowerRight.getRight(), 900 - 12);
    EXPECT_EQ (lowerRight.getBottom(), 700 - 6);
    EXPECT_EQ (lowerRight.withPosition (0, 0), upperLeft.withPosition (0, 0));

    // Width: the text's layout width + 14, the layout at most parent width - 12 within 120..420.
    const juce::String longText = juce::String::repeatedString ("loudness ", 80);
    // Eighty repeats force the text to wrap. The width must land above 400 and no higher than the
    // 420 + 14 cap.
    EXPECT_LE (v.getTooltipBounds (longText, { 100, 100 }, parent).getWidth(), 420 + 14);
    EXPECT_GT (v.getTooltipBounds (longText, { 100, 100 }, parent).getWidth(), 400);

    const Rectangle<int> narrowParent (0, 0, 100, 800);
    // The 100 px parent is narrower than the 120 px layout minimum. The tip still stays inside it
    // and takes exactly its full width.
    const auto squeezed = v.getTooltipBounds (longText, { 10, 10 }, narrowParent);
    EXPECT_TRUE (narrowParent.contains (squeezed));
    EXPECT_EQ (squeezed.getWidth(), 100);

    // No parent area: a 400 x 400 area centred on the position.
    const auto free = v.getTooltipBounds ("Tip", { 500, 500 }, {});
    // An empty parent area falls back to a 400 x 400 area around the point, which is also that
    // area's centre. The tip still opens to the right, at 500 + 24.
    EXPECT_TRUE (Rectangle<int> (300, 300, 400, 400).contains (free));
    EXPECT_EQ (free.getX(), 524);
}

TEST_F (WidgetMeasures, GroupsDrawOnlyLinesAndUpperCaseTitles)
{
    auto& v = variant();
    juce::GroupComponent group;
    group.setLookAndFeel (&v);
    const auto backdrop = Colours::white;

    const auto wide = drawInto (200, 30, backdrop, [&] (juce::Graphics& g) { v.drawGroupComponentOutline (g, 200, 30, {}, juce::Justification::left, group); });
    // A 200 x 30 outline is a single 1 px line on row 15, half of 30, running from x 2 to 197: 2
    // px in from each end.
    EXPECT_EQ (inkBounds (wide, backdrop, { 0, 0, 200, 30 }, 10), Rectangle<int> (2, 15, 196, 1));

    const auto tall = drawInto (30, 200, backdrop, [&] (juce::Graphics& g) { v.drawGroupComponentOutline (g, 30, 200, {}, juce::Justification::left, group); });
    // The same rule turned for a 30 x 200 outline: a column at x 15.
    EXPECT_EQ (inkBounds (tall, backdrop, { 0, 0, 30, 200 }, 10), Rectangle<int> (15, 2, 1, 196));

    const auto square = drawInto (60, 60, backdrop, [&] (juce::Graphics& g) { v.drawGroupComponentOutline (g, 60, 60, {}, juce::Justification::left, group); });
    // Threshold 1 catches even faint drawing, so a group with equal sides draws nothing at all.
    EXPECT_TRUE (inkBounds (square, backdrop, { 0, 0, 60, 60 }, 1).isEmpty());

    // A titled group: the title from x 7 in the top 15 rows, nothing else.
    const auto titled = drawInto (200, 80, backdrop, [&] (juce::Graphics& g) { v.drawGroupComponentOutline (g, 200, 80, "range", juce::Justification::left, group); });
    // With a title, only the title is drawn: it starts at x 7 or later and ends by row 14.
    const auto title = inkBounds (titled, backdrop, { 0, 0, 200, 80 }, 30);
    EXPECT_GE (title.getX(), 7);
    EXPECT_LE (title.getBottom(), 14);
    auto font = manager.getTextFont (12.0f);
    // The title font is the 12 text font with 0.12 extra kerning. The ink must match that font's
    // width of "RANGE" within 4 px and exceed the unspaced width by more than 3, so unspaced text
    // would fail.
    font.setExtraKerningFactor (0.12f);
    EXPECT_NEAR (title.getWidth(), font.getStringWidthFloat ("RANGE"), 4.0f);
    EXPECT_GT (title.getWidth(), manager.getTextFont (12.0f).getStringWidthFloat ("RANGE") + 3.0f); // letter-spaced
    group.setLookAndFeel (nullptr);
}

TEST_F (WidgetMeasures, TableHeaderTextIsBoldAndSortTriangleTakesTheRightEnd)
{
    auto& v = variant();
    juce::TableHeaderComponent header;
    header.setLookAndFeel (&v);
    const auto backdrop = Colours::white;
    // Every column drawn is the "Integrated" column 1, 20 px high, neither hovered nor pressed.
    // Only the width and the sort flags change between calls.
    const auto draw = [&] (int width, int flags) {
        return drawInto (width, 20, backdrop, [&] (juce::Graphics& g) { v.drawTableHeaderColumn (g, header, "Integrated", 1, width, 20, false, false, flags); });
    };

    // The name from x 4, emboldened: more ink than the plain text font leaves.
    const auto plain = draw (200, 0);
    const auto text = inkBounds (plain, backdrop, { 0, 0, 200, 20 });
    EXPECT_GE (text.getX(), 4);
    // The reference draws the same text in the same colour and the 13 text font at x 4, without
    // emboldening.
    const auto regular = drawInto (200, 20, backdrop, [&] (juce::Graphics& g) {
        g.setColour (v.inkStrongColour);
        g.setFont (manager.getTextFont (13.0f));
        g.drawText ("Integrated", 4, 0, 192, 20, juce::Justification::centredLeft, true);
    });
    // Sums darkness, 1 minus brightness, over the whole 200 x 20 image. The bold header must leave
    // at least 10% more than the reference.
    const auto inkSum = [&] (const juce::Image& image) {
        double sum = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 200; ++x)
                sum += 1.0 - image.getPixelAt (x, y).getBrightness();
        return sum;
    };
    EXPECT_GT (inkSum (plain), inkSum (regular) * 1.1);

    // Sorted: a triangle in the piece of min (width - 8, height / 2) = 10 px taken off the right.
    const auto sorted = draw (200, juce::TableHeaderComponent::sortedForwards);
    // For a 200 px column, min (192, 10) = 10, so the triangle's piece runs from x 186 to 196. The
    // triangle is inset 2 px on each side, with a pixel of slack either way.
    const auto triangle = inkBounds (sorted, backdrop, { 180, 0, 20, 20 });
    ASSERT_FALSE (triangle.isEmpty());
    EXPECT_GE (triangle.getX(), 186 + 2 - 1);
    EXPECT_LE (triangle.getRight(), 196 - 2 + 1);

    // 8 px wide: no room for text or triangle.
    const auto narrow = draw (8, juce::TableHeaderComponent::sortedBackwards);
    // With width 8, width - 8 is 0, so the triangle's piece is zero wide. Threshold 1 checks that
    // not even faint pixels appear.
    EXPECT_TRUE (inkBounds (narrow, backdrop, { 0, 0, 8, 20 }, 1).isEmpty());
    header.setLookAndFeel (nullptr);
}

TEST_F (WidgetMeasures, DocumentTitlesUseTheDisplayTypefaceCentredInTheTitleSpace)
{
    auto& v = variant();
    // The window is never shown, so it is not the active window; the icon opacity check below
    // asserts this.
    juce::DocumentWindow window ("Loudness", v.accentColour, 0, false);
    window.setLookAndFeel (&v);
    const auto backdrop = Colours::white;

    // Nothing at all for a zero-sized bar.
    const auto none = drawInto (100, 26, backdrop, [&] (juce::Graphics& g) { v.drawDocumentWindowTitleBar (window, g, 0, 26, 0, 100, nullptr, false); });
    // A zero-width bar with a zero-width title space must leave every pixel equal to the backdrop,
    // checked at threshold 0.
    EXPECT_TRUE (inkBounds (none, backdrop, { 0, 0, 100, 26 }, 0).isEmpty());

    // The display typeface at 0.65 of the 26 px bar height, which is 16.9.
    const auto titleFont = PluginFonts::createFontFromData (PluginFonts::getTitleTypefaceData(), 0.65f * 26.0f);
    const float expectedWidth = titleFont.getStringWidthFloat ("Loudness");
    // Guards the width check below: the text font, asked for 2 more so it reports the same height,
    // is more than 3 px off in width. A match within 3 px therefore shows the display typeface was
    // used.
    EXPECT_GT (std::abs (expectedWidth - manager.getTextFont (0.65f * 26.0f + 2.0f).getStringWidthFloat ("Loudness")), 3.0f);

    const auto bar = drawInto (400, 26, backdrop, [&] (juce::Graphics& g) { v.drawDocumentWindowTitleBar (window, g, 400, 26, 0, 400, nullptr, false); });
    // The bar's own fill, sampled at (2, 2), serves as the backdrop so only the title counts as
    // ink. The bottom row is left out of the search.
    const auto fill = bar.getPixelAt (2, 2);
    const auto text = inkBounds (bar, fill, { 0, 0, 400, 25 }, 60);
    EXPECT_NEAR (text.getWidth(), expectedWidth, 3.0f);
    EXPECT_NEAR (text.toFloat().getCentreX(), 200.0f, 3.0f);

    // On the left of the title space when asked; an icon takes its width in front of the text.
    const auto left = drawInto (400, 26, backdrop, [&] (juce::Graphics& g) { v.drawDocumentWindowTitleBar (window, g, 400, 26, 30, 300, nullptr, true); });
    // With the last flag set, the text starts at the left edge of the title space, x 30.
    EXPECT_NEAR (inkBounds (left, fill, { 0, 0, 400, 25 }, 60).getX(), 30, 2);

    // A window that is not the active one draws its icon at 0.6 opacity; the text follows the icon.
    juce::Image icon (juce::Image::ARGB, 32, 32, true);
    icon.clear (icon.getBounds(), Colours::red);
    ASSERT_FALSE (window.isActiveWindow());
    // The icon's drawn width is expected to equal the title font's height, truncated to whole
    // pixels.
    const int iconH = (int) titleFont.getHeight();
    const auto withIcon = drawInto (400, 26, backdrop, [&] (juce::Graphics& g) { v.drawDocumentWindowTitleBar (window, g, 400, 26, 30, 300, &icon, true); });
    // A pixel in the middle of the icon, which starts at x 32, must be the fill overlaid with red
    // at 0.6 opacity.
    EXPECT_LE (qiv::test::channelDistance (withIcon.getPixelAt (32 + iconH / 2, 13), fill.overlaidWith (Colours::red.withAlpha (0.6f))), 3);
    // The text then starts 4 px after the icon.
    EXPECT_NEAR (inkBounds (withIcon, fill, { 30 + iconH + 4, 0, 300, 25 }, 60).getX(), 30 + iconH + 4, 2);

    // A title longer than the space is cut with an ellipsis inside it.
    window.setName (juce::String::repeatedString ("Loudness ", 20));
    // A 180-character title in a 200 px space starting at x 50: all ink, icon included, must stay
    // between x 50 and 250.
    const auto cut = drawInto (400, 26, backdrop, [&] (juce::Graphics& g) { v.drawDocumentWindowTitleBar (window, g, 400, 26, 50, 200, &icon, false); });
    const auto cutInk = inkBounds (cut, fill, { 0, 0, 400, 25 }, 60);
    EXPECT_GE (cutInk.getX(), 50);
    EXPECT_LE (cutInk.getRight(), 250);
    window.setLookAndFeel (nullptr);
}

TEST_F (WidgetMeasures, SymbolicButtonsDrawTheTokensIconGlyphOnePixelLower)
{
    auto& v = variant();
    const auto backdrop = Colours::white;
    // The token must resolve to exactly one character, the glyph the icon typeface draws.
    const auto glyph = resolveIconToken ("<play>");
    ASSERT_EQ (glyph.length(), 1);

    // Each render builds a fresh themed 40 x 28 button; only the "symbolic" property and the text
    // vary.
    const auto render = [&] (bool symbolic, const juce::String& text) {
        juce::TextButton button (text);
        button.getProperties().set ("themed", true);
        if (symbolic)
            button.getProperties().set ("symbolic", true);
        button.setSize (40, 28);
        return drawInto (40, 28, backdrop, [&] (juce::Graphics& g) { v.drawButtonText (g, button, false, false); });
    };

    // Where the icon font's glyph lands in the text area (4, 4 + 1, 30, 20), centred.
    const auto iconFont = manager.getIconFont (13.0f);
    juce::GlyphArrangement arrangement;
    arrangement.addCurtailedLineOfText (iconFont, glyph, 0.0f, 0.0f, 30.0f, true);
    // The expected outline comes from justifying the glyph into (4, 5, 30, 20), the text area one
    // row below the 4 px inset, and then taking the path's bounds.
    arrangement.justifyGlyphs (0, arrangement.getNumGlyphs(), 4.0f, 5.0f, 30.0f, 20.0f, juce::Justification::centred);
    juce::Path outline;
    arrangement.createPath (outline);
    const auto expected = outline.getBounds();
    ASSERT_FALSE (expected.isEmpty());

    const auto symbolic = inkBounds (render (true, glyph), backdrop, { 0, 0, 40, 28 });
    // Position within a pixel and size within two allow for antialiasing at the glyph's edges.
    EXPECT_NEAR (symbolic.getX(), expected.getX(), 1.0f);
    EXPECT_NEAR (symbolic.getY(), expected.getY(), 1.0f);
    EXPECT_NEAR (symbolic.getWidth(), expected.getWidth(), 2.0f);
    EXPECT_NEAR (symbolic.getHeight(), expected.getHeight(), 2.0f);

    // Without the text area's extra pixel the glyph would start one row higher.
    juce::GlyphArrangement higher;
    higher.addCurtailedLineOfText (iconFont, glyph, 0.0f, 0.0f, 30.0f, true);
    higher.justifyGlyphs (0, 1, 4.0f, 4.0f, 30.0f, 20.0f, juce::Justification::centred);
    // Checks the arithmetic behind the expectation: justifying at y 4 instead of 5 moves the glyph
    // exactly one row up.
    EXPECT_NEAR (higher.getBoundingBox (0, 1, true).getY() + 1.0f, arrangement.getBoundingBox (0, 1, true).getY(), 0.01f);

    // The text typeface has no such glyph: the same character without "symbolic" is no play arrow.
    const auto asText = inkBounds (render (false, glyph), backdrop, { 0, 0, 40, 28 });
    // Drawn as plain text, the same character must leave different ink from the symbolic render.
    EXPECT_NE (asText, symbolic);
}

TEST_F (WidgetMeasures, MultiLineLabelsDrawOneFittedRowPerLine)
{
    auto& v = variant();
    const auto backdrop = Colours::white;
    const auto rowsOf = [&] (const juce::String& text, bool multiline) {
        juce::Label label ({}, text);
        label.setLookAndFeel (&v);
        // No border and a transparent outline, so the only ink is text.
        label.setBorderSize ({});
        label.setColour (juce::Label::outlineColourId, Colours::transparentBlack);
        label.setSize (200, 60);
        if (multiline)
            label.getProperties().set ("multiline", true);
        const auto image = qiv::test::renderWidget (label, backdrop);
        label.setLookAndFeel (nullptr);
        // Centres of the horizontal bands of ink.
        std::vector<float> centres;
        int start = -1;
        // Scans rows across x 1 to 198. The loop runs to y 60, past the last row, so a band
        // touching the bottom is still closed. A band on rows 5 to 14 ends at y 15 and gives a
        // centre of (5 + 15) / 2 = 10.
        for (int y = 0; y <= 60; ++y)
        {
            const bool ink = y < 60 && ! inkBounds (image, backdrop, { 1, y, 198, 1 }).isEmpty();
            if (ink && start < 0)
                start = y;
            if (! ink && start >= 0)
            {
                centres.push_back ((float) (start + y) / 2.0f);
                start = -1;
            }
        }
        return centres;
    };

    const auto three = rowsOf ("Momentary\nShort-term\nIntegrated", true);
    ASSERT_EQ (three.size(), 3u);
    // Three lines in 60 px get 20 px rows, with centres at 10, 30 and 50.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (three[(size_t) i], 10.0f + 20.0f * (float) i, 2.5f) << i;

    const auto four = rowsOf ("Momentary\nShort-term\nIntegrated\nRange", false); // a line break is enough
    ASSERT_EQ (four.size(), 4u);
    // Four lines get 15 px rows, with centres at 7.5, 22.5, 37.5 and 52.5.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (four[(size_t) i], 7.5f + 15.0f * (float) i, 2.5f) << i;

    const auto one = rowsOf ("Momentary", true);
    ASSERT_EQ (one.size(), 1u);
    // A single line sits at the middle, 30.
    EXPECT_NEAR (one[0], 30.0f, 2.5f);
}

TEST_F (WidgetMeasures, SoftShadowsFadeOutwardAndNeedASpread)
{
    const auto backdrop = Colours::white;
    const Rectangle<float> r (30.0f, 30.0f, 40.0f, 40.0f);
    // With the fourth argument 0, nothing is drawn even at threshold 0, although the third
    // argument is 5.
    const auto none = drawInto (100, 100, backdrop, [&] (juce::Graphics& g) { PluginLookAndFeel::drawSoftShadow (g, Colours::black, 5.0f, 0.0f, r, 0.0f, 0.0f); });
    EXPECT_TRUE (inkBounds (none, backdrop, { 0, 0, 100, 100 }, 0).isEmpty());

    const auto shadow = drawInto (100, 100, backdrop, [&] (juce::Graphics& g) { PluginLookAndFeel::drawSoftShadow (g, Colours::black, 0.0f, 12.0f, r, 0.0f, 0.0f); });
    // Inside: all seven layers; 11 px out only the transparent outermost layer reaches.
    const float base = 204.0f / 255.0f;
    // Composites the seven layers from the outermost (n = 6) inward. Each layer's alpha is (1 - n
    // / 6) squared times 204 / 255: 0, 0.022, 0.089, 0.2, 0.356, 0.556 and 0.8. Together they
    // stack to about 0.96 coverage, so the centre's brightness is near 0.04.
    float inside = 0.0f;
    for (int n = 6; n >= 0; --n)
        inside = inside + (1.0f - inside) * (1.0f - (float) n / 6.0f) * (1.0f - (float) n / 6.0f) * base;
    EXPECT_NEAR (shadow.getPixelAt (50, 50).getBrightness(), 1.0f - inside, 0.02f);
    // The pixel 11 px above the top edge is untouched while the one 9 px above is tinted, so the
    // shadow's reach ends between the two. Nearer the edge it is darker: 1 px out is darker than 5
    // px out.
    EXPECT_EQ (shadow.getPixelAt (50, 30 - 11), backdrop);
    EXPECT_NE (shadow.getPixelAt (50, 30 - 9), backdrop);
    EXPECT_LT (shadow.getPixelAt (50, 29).getBrightness(), shadow.getPixelAt (50, 25).getBrightness());
}

TEST_F (WidgetMeasures, DarkLinearSlidersLoseTheirGripWhenDisabledAndDrawNothingWhenNarrow)
{
    // Switches the fixture's manager to the dark scheme before the variant is taken.
    qiv::test::applyTheme (manager, true);
    auto& v = variant();
    // Renders a slider at value 5 of 0 to 10 on the accent colour. The grip contrast is the larger
    // difference between a grip pixel and the pixel two to its left, because the half-pixel line
    // spreads over x 99 and 100.
    const auto gripContrast = [&] (bool enabled) {
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&v);
        slider.setRange (0.0, 10.0);
        slider.setValue (5.0);
        slider.setSize (200, 30);
        slider.setEnabled (enabled);
        const auto image = qiv::test::renderWidget (slider, v.accentColour);
        slider.setLookAndFeel (nullptr);
        // The thumb (94, 2, 12, 24) has its 1 px grip line on x 99.5 to 100.5.
        const int grip = std::max (qiv::test::channelDistance (image.getPixelAt (100, 14), image.getPixelAt (98, 14)),
                                   qiv::test::channelDistance (image.getPixelAt (99, 14), image.getPixelAt (97, 14)));
        return grip;
    };
    // Enabled, the grip needs a contrast of at least 7; disabled, at most 3.
    EXPECT_GE (gripContrast (true), 7);
    EXPECT_LE (gripContrast (false), 3);

    juce::Slider narrow (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    narrow.setSize (30, 30);
    const auto image = drawInto (30, 30, v.accentColour, [&] (juce::Graphics& g) {
        v.drawLinearSlider (g, 5, 0, 20, 30, 15.0f, 5.0f, 25.0f, juce::Slider::LinearHorizontal, narrow);
    });
    // In the dark scheme, a 20 px wide track area draws nothing, checked at threshold 0.
    EXPECT_TRUE (inkBounds (image, v.accentColour, { 0, 0, 30, 30 }, 0).isEmpty());

    // Back to the light scheme; the variant is fetched again after the theme change.
    qiv::test::applyTheme (manager, false);
    const auto light = drawInto (30, 30, variant().accentColour, [&] (juce::Graphics& g) {
        variant().drawLinearSlider (g, 5, 0, 20, 30, 15.0f, 5.0f, 25.0f, juce::Slider::LinearHorizontal, narrow);
    });
    // The same 20 px call does leave ink in the light scheme, so the empty dark result comes from
    // the scheme.
    EXPECT_FALSE (inkBounds (light, variant().accentColour, { 0, 0, 30, 30 }, 0).isEmpty());
}

TEST_F (WidgetMeasures, RotarySlidersMarkZeroOnBipolarRangesUnlessMinRelative)
{
    // The backdrop comes from the light variant the fixture applied.
    const auto backdrop = variant().accentColour;
    const auto tickPixel = [&] (bool minRelative) {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&variant());
        // A bipolar range from -12 to 12, set to 0; only the single pixel at the top of the arc is
        // read.
        slider.setRange (-12.0, 12.0);
        slider.setValue (0.0);
        slider.setSize (100, 100);
        if (minRelative)
            slider.getProperties().set ("minRelative", true);
        const auto image = qiv::test::renderWidget (slider, backdrop);
        slider.setLookAndFeel (nullptr);
        return image.getPixelAt (49, 9); // on the arc (radius 41.08) straight above the centre (50, 50)
    };
    const auto& v = variant();
    // The expected background arc is ink at 0.13 alpha over the backdrop.
    const auto arc = backdrop.overlaidWith (v.inkColour.withAlpha (0.13f));
    // Bipolar at 0: no value arc, the tick (1.5 px wide on x 49.25 to 50.75) over the background arc.
    EXPECT_LE (qiv::test::channelDistance (tickPixel (false), arc.overlaidWith (v.inkColour.withAlpha (0.45f * 0.75f))), 4);
    // minRelative: the value arc runs from the start angle through the top to the value.
    EXPECT_LE (qiv::test::channelDistance (tickPixel (true), v.valueColour), 4);
}

TEST_F (WidgetMeasures, TexturesAppearOnDarkThemesOnly)
{
    // A second manager loads the built-in textures. The fixture's manager is rendered alongside it
    // with the same theme, so its renders serve as the comparison.
    PluginLookAndFeelManager textured;
    qiv::test::loadBuiltinTextures (textured);

    // Each maker builds a fresh widget, so the two managers never draw the same instance.
    const auto makers = std::vector<std::pair<const char*, std::function<std::unique_ptr<juce::Component>()>>> {
        { "themed button", [] {
             auto b = std::make_unique<juce::TextButton>();
             b->getProperties().set ("themed", true);
             b->setSize (120, 28);
             return std::unique_ptr<juce::Component> (std::move (b));
         } },
        { "toggle button", [] {
             auto t = std::make_unique<juce::ToggleButton>();
             t->setToggleState (true, juce::dontSendNotification);
             t->setSize (120, 26);
             return std::unique_ptr<juce::Component> (std::move (t));
         } },
        { "combo box", [] {
             auto c = std::make_unique<juce::ComboBox>();
             c->setSize (150, 24);
             return std::unique_ptr<juce::Component> (std::move (c));
         } },
        { "themed label", [] {
             auto l = std::make_unique<juce::Label>();
             l->getProperties().set ("themed", true);
             l->setSize (120, 24);
             return std::unique_ptr<juce::Component> (std::move (l));
         } },
        { "text editor", [] {
             auto e = std::make_unique<juce::TextEditor>();
             e->setSize (150, 28);
             return std::unique_ptr<juce::Component> (std::move (e));
         } },
        { "linear slider", [] {
             auto s = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
             s->setRange (0.0, 10.0);
             s->setValue (6.0);
             s->setSize (200, 30);
             return std::unique_ptr<juce::Component> (std::move (s));
         } },
        { "rotary slider", [] {
             auto s = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
             s->setSize (80, 80);
             return std::unique_ptr<juce::Component> (std::move (s));
         } },
    };

    // Both managers get the same scheme on each pass. Light renders must match and dark ones must
    // differ, for every widget.
    for (const bool dark : { false, true })
    {
        qiv::test::applyTheme (manager, dark);
        qiv::test::applyTheme (textured, dark);
        for (const auto& [name, make] : makers)
        {
            // The structured binding make is copied into the capture, because C++17 lambdas cannot
            // capture structured bindings directly.
            const auto render = [&, make = make] (PluginLookAndFeelManager& m) {
                auto widget = make();
                widget->setLookAndFeel (m.getLookAndFeel (1));
                // Each render uses the manager's variant 1, with that variant's accent colour as
                // the backdrop.
                const auto image = qiv::test::renderWidget (*widget, m.getLookAndFeel (1)->accentColour);
                widget->setLookAndFeel (nullptr);
                return image;
            };
            EXPECT_EQ (sameImage (render (manager), render (textured)), ! dark) << name << (dark ? " dark" : " light");
        }

        // Window backgrounds take the panel texture (slot 1).
        const auto border = [&] (PluginLookAndFeelManager& m) {
            // The border is drawn into a black 200 x 100 image through each manager's variant 1.
            // It must match in light and differ in dark.
            juce::ResizableWindow window ("w", false);
            return drawInto (200, 100, Colours::black, [&] (juce::Graphics& g) { m.getLookAndFeel (1)->drawResizableWindowBorder (g, 200, 100, {}, window); });
        };
        EXPECT_EQ (sameImage (border (manager), border (textured)), ! dark) << (dark ? "dark" : "light") << " window border";
    }
}

TEST_F (WidgetMeasures, AnAlertShowsItsWholeIconAndFramedButtonsInBothSchemes)
{
    for (const bool dark : { false, true })
    {
        // SCOPED_TRACE labels any failure with the scheme being checked.
        SCOPED_TRACE (dark ? "dark" : "light");
        qiv::test::applyTheme (manager, dark);
        auto& v = variant();
        juce::AlertWindow alert ("Dark mode warning",
                                 "Dark mode must be disabled in order to create custom themes. Press Ok to disable dark mode "
                                 "(while retaining the current dark colors), or press Cancel to keep dark mode enabled.",
                                 juce::MessageBoxIconType::WarningIcon);
        alert.setLookAndFeel (&v);
        alert.addButton ("Ok", 1);
        alert.addButton ("Cancel", 0);
        // A snapshot of the alert as laid out, buttons included, which every check below reads.
        const auto picture = alert.createComponentSnapshot (alert.getLocalBounds());
        const auto background = v.findColour (juce::AlertWindow::backgroundColourId);

        // The icon: what is drawn in the column left of the text and above the buttons, all
        // inside the box.
        int buttonsTop = alert.getHeight();
        // The topmost text button's y marks where the buttons begin; the alert's full height
        // stands in when there are none.
        for (auto* child : alert.getChildren())
            if (dynamic_cast<juce::TextButton*> (child) != nullptr)
                buttonsTop = std::min (buttonsTop, child->getY());
        // The icon search column runs from x 3 to 79 and from y 3 down to 3 px above the buttons,
        // at threshold 30 against the alert background.
        const auto icon = inkBounds (picture, background, { 3, 3, 77, buttonsTop - 6 }, 30);
        ASSERT_FALSE (icon.isEmpty());
        // The icon must start at least 8 px in from the top and left and be at least 32 px tall,
        // so it is drawn whole inside the box.
        EXPECT_GE (icon.getY(), 8) << icon.toString();
        EXPECT_GE (icon.getX(), 8) << icon.toString();
        EXPECT_GE (icon.getHeight(), 32) << icon.toString();

        // In the dark scheme (where the dark-mode warning shows) each button's edge stands off
        // the box more than in the toolkit's plain drawing; the light scheme's buttons are flat.
        if (! dark)
        {
            // The light scheme stops here, after detaching the look and feel.
            alert.setLookAndFeel (nullptr);
            continue;
        }
        // Edge strength is the larger distance from the background of the two left-most columns,
        // read on the button's middle row.
        const auto edgeOf = [&] (const juce::Image& image, juce::Point<int> leftMiddle) {
            int edge = 0;
            for (int dx = 0; dx < 2; ++dx)
                edge = std::max (edge, qiv::test::channelDistance (image.getPixelAt (leftMiddle.x + dx, leftMiddle.y), background));
            return edge;
        };
        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
            {
                const auto b = button->getBounds();
                // The plain reference calls the toolkit's LookAndFeel_V4 drawing directly,
                // bypassing the variant's override. It draws into an image 2 px larger on each
                // side, with the origin moved so the button's left edge falls at x 2.
                const auto plain = drawInto (b.getWidth() + 4, b.getHeight() + 4, background, [&] (juce::Graphics& g) {
                    g.setOrigin (2, 2);
                    v.juce::LookAndFeel_V4::drawButtonBackground (g, *button, button->findColour (juce::TextButton::buttonColourId), false,
                                                                  false);
                });
                const int plainEdge = edgeOf (plain, { 2, 2 + b.getHeight() / 2 });
                // In the snapshot, the variant's edge must exceed the plain edge by at least 4.
                EXPECT_GE (edgeOf (picture, { b.getX(), b.getCentreY() }), plainEdge + 4) << button->getButtonText() << ", plain " << plainEdge;
            }
        alert.setLookAndFeel (nullptr);
    }
}
