// The component registry: widgets created once and found again by key, the icon-token buttons,
// fitted labels, group dividers of side-by-side groups, the flex-box pool's limit and the
// right-aligned component row.
#include <common/gui/GuiComponentManager.h>
#include <common/gui/PluginFonts.h>

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

// Registers the GUI test environment with gtest before any test runs; the variable only exists so
// that the registration happens during static initialisation.
[[maybe_unused]] static auto* const registryDisplay = ::testing::AddGlobalTestEnvironment (new qiv::test::GuiTestEnvironment);

namespace
{
// Records each componentCreated callback with its kind, so a test can see which widgets were
// announced and that a repeated request announces nothing more.
struct CountingManager : GuiComponentManager
{
    void componentCreated (juce::Component& component, int kind) override { created.push_back ({ &component, kind }); }
    std::vector<std::pair<juce::Component*, int>> created;
};

// True only when the property exists and converts to true, so an absent property reads as false.
bool flag (const juce::Component& component, const char* name)
{
    return component.getProperties().contains (name) && (bool) component.getProperties()[name];
}
} // namespace

TEST (GuiComponentManager, WidgetsAreCreatedOnceAndFoundByKey)
{
    CountingManager manager;
    auto& presets = manager.getLabel ("Presets", "");
    // The suffix is part of the key: "x" gives a separate label whose component name is the name
    // plus the suffix, while its text stays the name alone.
    EXPECT_EQ (&manager.getLabel ("Presets", ""), &presets);
    auto& other = manager.getLabel ("Presets", "x");
    EXPECT_NE (&other, &presets);
    EXPECT_EQ (presets.getName(), "Presets");
    EXPECT_EQ (other.getName(), "Presetsx");
    EXPECT_EQ (other.getText(), "Presets");

    // Configured on creation only: a caller's change survives the next request.
    EXPECT_TRUE (flag (presets, "themed"));
    EXPECT_FALSE (presets.isEditableOnSingleClick() || presets.isEditableOnDoubleClick());
    EXPECT_EQ (presets.getParentComponent(), &manager);
    EXPECT_TRUE (presets.isVisible());
    presets.setFont (juce::Font (30.0f));
    EXPECT_EQ (manager.getLabel ("Presets", "").getFont().getHeight(), 30.0f);

    // Groups, hyperlinks and list boxes are announced with their kind, once.
    auto& group = manager.getGroup ("Latency", "");
    manager.getGroup ("Latency", "");
    auto& link = manager.getHyperlink ("site", "https://example.org/");
    manager.getHyperlink ("site", "https://example.org/other");
    auto& list = manager.getListBox ("list", nullptr);
    manager.getListBox ("list", nullptr);
    // The labels requested above do not appear here, and each repeated request adds nothing, so
    // exactly three entries are recorded, with kind 0 for groups, 2 for hyperlinks and 3 for list
    // boxes.
    const std::vector<std::pair<juce::Component*, int>> expected { { &group, 0 }, { &link, 2 }, { &list, 3 } };
    EXPECT_EQ (manager.created, expected);
    EXPECT_EQ (group.getText(), "Latency");
    EXPECT_EQ (group.getTextLabelPosition().getFlags(), juce::Justification::centred);
    // The second hyperlink request, with another URL, returned the existing link, so the first URL
    // is kept.
    EXPECT_EQ (link.getURL().toString (false), "https://example.org/");
}

TEST (GuiComponentManager, ButtonsShowIconTokensAsGlyphsAndStartWithTheirKeyAsTooltip)
{
    GuiComponentManager manager;
    auto& close = manager.getButton ("<close>", "");
    // A key in angle brackets is an icon token: the button text is the glyph from
    // resolveIconToken, the button is flagged symbolic, and the tooltip starts as the raw key.
    EXPECT_EQ (close.getButtonText(), resolveIconToken ("<close>"));
    EXPECT_NE (close.getButtonText(), "<close>");
    EXPECT_TRUE (flag (close, "symbolic"));
    EXPECT_TRUE (flag (close, "themed"));
    EXPECT_EQ (close.getTooltip(), "<close>");

    auto& plain = manager.getButton ("Close", "");
    EXPECT_EQ (plain.getButtonText(), "Close");
    EXPECT_FALSE (flag (plain, "symbolic"));
    EXPECT_TRUE (flag (plain, "themed"));
    // The tooltip is the key followed by the suffix, and a different suffix gives a separate
    // button.
    EXPECT_EQ (manager.getButton ("<edit>", "theme").getTooltip(), "<edit>theme");
    EXPECT_NE (&manager.getButton ("<edit>", "theme"), &manager.getButton ("<edit>", "preset"));

    // A token button is symbolic even when its token is unknown (shown as its literal text).
    auto& unknown = manager.getIconButtonForToken ("thing", "<no_such_icon>", "x");
    // An unknown token falls back to its own text, yet the button is still flagged symbolic; the
    // tooltip joins the name and the suffix, not the token.
    EXPECT_EQ (unknown.getButtonText(), "<no_such_icon>");
    EXPECT_TRUE (flag (unknown, "symbolic"));
    EXPECT_EQ (unknown.getTooltip(), "thingx");
}

TEST (GuiComponentManager, FittedLabelsTakeTheirTextWidthOrTheGivenOne)
{
    GuiComponentManager manager;
    auto& label = manager.getLabel ("Blocksize", "");
    label.setBounds (3, 7, 10, 22);
    const auto item = manager.getFittedLabel (0.0f, "Blocksize", "");
    // A width of 0 asks for the text width: the font's string width plus 4 pixels, truncated to
    // int. Only the label's width changes; the position and height set before are kept, and the
    // returned flex item carries the same width.
    const int expected = (int) (label.getFont().getStringWidthFloat ("Blocksize") + 4.0f);
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (3, 7, expected, 22));
    EXPECT_EQ (item.width, (float) expected);
    EXPECT_EQ (item.associatedComponent, &label);

    manager.getFittedLabel (40.0f, "Blocksize", "");
    // A positive width is taken as given.
    EXPECT_EQ (label.getWidth(), 40);
    manager.getFittedLabel (-5.0f, "Blocksize", "");
    // A negative width ends as 0.
    EXPECT_EQ (label.getWidth(), 0);
}

TEST (GuiComponentManager, GroupsSideBySideBecomeOneBand)
{
    struct Case
    {
        int gap;
        int rightHeight;
        const char* rightTitle;
        bool rightDivider;
    };
    // The left group ends at x = 210, so the right group's x minus 210 is the gap. Both start at y
    // = 10, so the vertical overlap is the smaller of the two heights.
    const Case cases[] {
        { 12, 100, "Right", true },   // the widest gap that counts
        { 0, 100, "Right", true },    // touching
        { 13, 100, "Right", false },  // too far apart
        { -1, 100, "Right", false },  // overlapping
        { 12, 40, "Right", true },    // overlap 40 > half of the smaller (40): 80 > 40
        { 12, 100, "", false },       // an untitled group never takes part
    };
    for (const auto& c : cases)
    {
        GuiComponentManager manager;
        manager.setSize (800, 400);
        auto& left = manager.getGroup ("Left", "");
        auto& right = manager.getGroup (c.rightTitle, "r");
        left.setBounds (10, 10, 200, 100);
        right.setBounds (210 + c.gap, 10, 200, c.rightHeight);
        manager.updateGroupDividers();
        EXPECT_EQ (flag (right, "groupDivider"), c.rightDivider) << c.gap << " " << c.rightHeight << " '" << c.rightTitle << "'";
        EXPECT_FALSE (flag (left, "groupDivider")) << "a group further right never marks the left one";
    }

    // Hidden groups neither get nor give a divider; vertical overlap must be more than half.
    GuiComponentManager manager;
    auto& left = manager.getGroup ("A", "");
    auto& right = manager.getGroup ("B", "");
    left.setBounds (10, 10, 200, 100);
    // The left group spans y 10 to 110 and the right group y 60 to 160, so they overlap by 50.
    right.setBounds (215, 60, 200, 100); // overlap 50: twice 50 is not more than 100
    manager.updateGroupDividers();
    EXPECT_FALSE (flag (right, "groupDivider"));
    // At y = 40 the overlap becomes 110 − 40 = 70, and 2 × 70 = 140 > 100, so the divider appears.
    right.setBounds (215, 40, 200, 100);
    manager.updateGroupDividers();
    EXPECT_TRUE (flag (right, "groupDivider"));
    // Each update recomputes the flag, so it is cleared as well as set.
    left.setVisible (false);
    manager.updateGroupDividers();
    EXPECT_FALSE (flag (right, "groupDivider"));
}

TEST (GuiFlexBoxPool, HandsOutFreshBoxesUntilFullThenTheLastOneAgain)
{
    // With capacity 3, each push returns the next box, set to the given direction, until all three
    // are in use.
    GuiFlexBoxPool pool (3);
    auto& a = pool.push ((int) juce::FlexBox::Direction::column);
    a.items.add (juce::FlexItem().withWidth (5.0f));
    auto& b = pool.push ((int) juce::FlexBox::Direction::row);
    auto& c = pool.push ((int) juce::FlexBox::Direction::rowReverse);
    c.items.add (juce::FlexItem());
    EXPECT_NE (&a, &b);
    EXPECT_EQ (a.flexDirection, juce::FlexBox::Direction::column);
    EXPECT_EQ (c.flexDirection, juce::FlexBox::Direction::rowReverse);
    EXPECT_EQ (pool.getCount(), 3);

    // Full: the last box again, unchanged (no reset, no count).
    auto& d = pool.push ((int) juce::FlexBox::Direction::column);
    auto& e = pool.push ((int) juce::FlexBox::Direction::row);
    EXPECT_EQ (&d, &c);
    EXPECT_EQ (&e, &c);
    EXPECT_EQ (c.items.size(), 1);
    EXPECT_EQ (c.flexDirection, juce::FlexBox::Direction::rowReverse);
    EXPECT_EQ (pool.getCount(), 3);

    // A new pass starts from fresh boxes.
    pool.reset();
    auto& again = pool.push ((int) juce::FlexBox::Direction::row);
    // reset rewinds to the first box. The next push clears that box's items (the width item added
    // to a is gone) and sets the new direction.
    EXPECT_EQ (&again, &a);
    EXPECT_TRUE (again.items.isEmpty());
    EXPECT_EQ (again.flexDirection, juce::FlexBox::Direction::row);

    juce::Component component;
    // pushItemRow takes a fresh box holding one item for the component, with grow and shrink
    // factors of 1.
    auto& row = pool.pushItemRow (&component);
    ASSERT_EQ (row.items.size(), 1);
    EXPECT_EQ (row.items[0].associatedComponent, &component);
    EXPECT_EQ (row.items[0].flexGrow, 1.0f);
    EXPECT_EQ (row.items[0].flexShrink, 1.0f);

    GuiComponentManager manager;
    GuiFlexBoxPool groups (4);
    // The row's single item is the same group the manager returns for that title with an empty
    // suffix.
    auto& groupRow = groups.pushGroupRow (manager, "Latency");
    EXPECT_EQ (groupRow.items[0].associatedComponent, &manager.getGroup ("Latency", ""));
}

TEST (GuiComponentRow, StandsRightAlignedWithFourPixelGaps)
{
    juce::Component container, first, second;
    container.setSize (300, 40);
    first.setSize (20, 18);
    second.setSize (30, 10);
    GuiComponentRow row { &container, { &first, &second } };
    row.layout();
    // The row is laid out from the right with 4-pixel gaps: the second component spans 266 to 296
    // (300 − 4), and the first ends 4 pixels earlier at 262, so it starts at 242.
    EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (242, 5, 20, 18));
    EXPECT_EQ (second.getBounds(), juce::Rectangle<int> (266, 5, 30, 10));

    // An empty entry is one more gap.
    GuiComponentRow withGap { &container, { &first, nullptr, &second } };
    withGap.layout();
    // The null entry adds a single 4-pixel gap: the first component moves from 242 to 238, while
    // the second stays at 266.
    EXPECT_EQ (first.getX(), 238);
    EXPECT_EQ (second.getX(), 266);
}
