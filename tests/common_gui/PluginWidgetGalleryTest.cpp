// The widget gallery: every kind of widget the look-and-feel draws, in its states and variants,
// in the light scheme and made dark, composed into one PNG for a person to look at.
//
//   QIV_WIDGET_GALLERY=/tmp/gallery.png build/tests/qiv_common_gui_tests --gtest_filter='WidgetGallery.*'
//
// Without the variable the picture goes to a temporary file and is only checked for being drawn.
#include "WidgetStage.h"

#include "GuiTestEnvironment.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

// Registering the GUI environment at static initialisation makes it run before any test in this
// binary. The pointer is never read, and Google Test takes ownership of the environment.
[[maybe_unused]] static auto* const galleryDisplay = ::testing::AddGlobalTestEnvironment (new qiv::test::GuiTestEnvironment);

namespace
{
using juce::Rectangle;

// Width and height of one themed panel. The picture stacks two panels, the light one on top and
// the dark one below, so it is panelWidth by 2 * panelHeight.
constexpr int panelWidth = 1180;
constexpr int panelHeight = 790;

// Gathers the three things every placed widget needs. It only holds references, so the manager,
// the stage and the graphics context must outlive it.
class Gallery
{
public:
    Gallery (PluginLookAndFeelManager& m, qiv::test::WidgetStage& s, juce::Graphics& graphics) : manager (m), stage (s), g (graphics) {}

    /** Paints the widget at (x, y) of the panel with the variant; `prepare` runs once it is on
        the stage (hover, focus), and the stage is cleared afterwards. */
    void place (juce::Component& widget, int variant, Rectangle<int> bounds, const std::function<void()>& prepare = {})
    {
        // The variant is stored as a component property before applyLookAndFeel is called, so it
        // is already in place when the manager applies its look-and-feel to the widget.
        widget.getProperties().set ("lookAndFeelKey", variant);
        manager.applyLookAndFeel (&widget);
        // On the stage the widget always sits at (10, 10), and only the size of `bounds` is used
        // there. The panel position is applied later through the graphics origin.
        stage.show (widget, bounds.withPosition (10, 10));
        if (prepare)
            prepare();
        {
            // The saved state limits the origin shift and the clip to this widget, so the next
            // widget is drawn from the panel's own origin again.
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (bounds.getPosition());
            // Clipping to the widget's size keeps anything drawn past its bounds off its
            // neighbours in the picture.
            g.reduceClipRegion (0, 0, bounds.getWidth(), bounds.getHeight());
            widget.paintEntireComponent (g, true);
        }
        // Hover, focus and children are reset so the next widget starts plain. The widget leaves
        // the stage but stays owned by the caller's array.
        stage.moveMouseAway();
        juce::Component::unfocusAllComponents();
        stage.removeAllChildren();
    }

    void caption (const juce::String& text, int x, int y)
    {
        // The caption colour is variant 1's ink at 55% alpha. drawPanel applies the theme before
        // drawing any caption, so the captions follow the light or dark scheme of their half.
        g.setColour (manager.getLookAndFeel (1)->inkColour.withAlpha (0.55f));
        g.setFont (manager.getTextFont (12.0f));
        // The caption box is fixed at 300 by 14, so a longer caption is shortened by drawText to
        // fit that width.
        g.drawText (text, x, y, 300, 14, juce::Justification::centredLeft);
    }

    PluginLookAndFeelManager& manager;
    qiv::test::WidgetStage& stage;
    juce::Graphics& g;
};

// Hands the new component to the OwnedArray, which deletes it when drawPanel returns. The pointer
// comes back with its own type so the caller can keep setting it up.
template <typename T>
T* own (juce::OwnedArray<juce::Component>& owned, T* component)
{
    owned.add (component);
    return component;
}

// Each flag becomes a property set to true. An empty list leaves a button with no such properties,
// which is how the "Toolkit" button is made.
juce::TextButton* makeButton (juce::OwnedArray<juce::Component>& owned, const juce::String& text, std::initializer_list<const char*> flags)
{
    auto* b = own (owned, new juce::TextButton (text));
    for (auto* flag : flags)
        b->getProperties().set (flag, true);
    return b;
}

// Draws one complete panel at the current graphics origin. The caller shifts that origin to put
// the dark panel below the light one. `y` walks down the rows, and each caption takes 16 pixels
// above its row.
void drawPanel (PluginLookAndFeelManager& manager, qiv::test::WidgetStage& stage, juce::Graphics& g, bool dark)
{
    qiv::test::applyTheme (manager, dark);
    auto* normal = manager.getLookAndFeel (1);
    Gallery gallery (manager, stage, g);
    // Declared after `window`, so all the widgets are deleted before the window is, and only after
    // each one has been taken off the stage.
    juce::OwnedArray<juce::Component> owned;

    // Window: border fill with the panel texture and the title bar in the display typeface.
    juce::DocumentWindow window (dark ? "Qiv Loudness Meter - dark" : "Qiv Loudness Meter - light", normal->accentColour,
                                 juce::DocumentWindow::allButtons, false);
    // Undone at the end of the function, before the window is destroyed while it still refers to
    // `normal`.
    window.setLookAndFeel (normal);
    window.setSize (panelWidth, panelHeight);
    // The border and title bar are drawn straight through the look-and-feel rather than by
    // painting the window. The title bar is 26 high, its title space starts at 0 and is panelWidth
    // - 90 wide, and there is no icon.
    normal->drawResizableWindowBorder (g, panelWidth, panelHeight, {}, window);
    normal->drawDocumentWindowTitleBar (window, g, panelWidth, 26, 0, panelWidth - 90, nullptr, false);

    int y = 36;
    gallery.caption ("text buttons: normal, over, down, disabled, on, highlight, symbolic, combo-like, toolkit", 10, y);
    y += 16;
    {
        int x = 10;
        // Returns a 26-high box at the current x and moves x on by the width plus an 8-pixel gap.
        // For example, the first 84-wide button sits at x 10 and the second at 102.
        const auto next = [&x] (int w) { const int at = x; x += w + 8; return Rectangle<int> (at, 0, w, 26); };
        auto* plain = makeButton (owned, "Normal", { "themed" });
        gallery.place (*plain, 1, next (84).withY (y));
        auto* over = makeButton (owned, "Over", { "themed" });
        // The state is forced inside `prepare` because that runs after the button is shown on the
        // stage.
        gallery.place (*over, 1, next (84).withY (y), [over] { over->setState (juce::Button::buttonOver); });
        auto* down = makeButton (owned, "Down", { "themed" });
        gallery.place (*down, 1, next (84).withY (y), [down] { down->setState (juce::Button::buttonDown); });
        auto* disabled = makeButton (owned, "Disabled", { "themed" });
        disabled->setEnabled (false);
        gallery.place (*disabled, 1, next (84).withY (y));
        auto* on = makeButton (owned, "On", { "themed" });
        on->setClickingTogglesState (true);
        on->setToggleState (true, juce::dontSendNotification);
        gallery.place (*on, 1, next (84).withY (y));
        auto* hl = makeButton (owned, "Source", { "themed", "highlight" });
        hl->setClickingTogglesState (true);
        hl->setToggleState (true, juce::dontSendNotification);
        gallery.place (*hl, 1, next (84).withY (y));
        auto* icon = makeButton (owned, resolveIconToken ("<play>"), { "themed", "symbolic" });
        gallery.place (*icon, 1, next (34).withY (y));
        auto* icon2 = makeButton (owned, resolveIconToken ("<settings>"), { "themed", "symbolic" });
        gallery.place (*icon2, 1, next (34).withY (y), [icon2] { icon2->setState (juce::Button::buttonOver); });
        auto* combo = makeButton (owned, "EBU R128", { "themed", "comboBoxLike" });
        gallery.place (*combo, 1, next (120).withY (y));
        auto* toolkit = makeButton (owned, "Toolkit", {});
        gallery.place (*toolkit, 1, next (84).withY (y));
        auto* focused = makeButton (owned, "Focused", { "themed" });
        // Focus is given through the stage once the button is showing. Gallery::place takes it
        // away again after painting.
        gallery.place (*focused, 1, next (84).withY (y), [&stage, focused] { stage.focus (*focused); });
    }

    y += 36;
    gallery.caption ("segmented toggle groups per variant (source, normal, target, output), vertical stack", 10, y);
    y += 16;
    // Four groups of three buttons, one group per variant and 240 pixels apart. Each group is 210
    // wide and leaves a 30-pixel gap. Only the middle button is on.
    for (int variant = 0; variant < 4; ++variant)
    {
        const juce::StringArray names { "Mom", "Short", "Int" };
        for (int i = 0; i < 3; ++i)
        {
            auto* b = makeButton (owned, names[i], { "themed" });
            b->setClickingTogglesState (true);
            b->setToggleState (i == 1, juce::dontSendNotification);
            // Edges are joined between neighbours: the first button on its right, the middle one
            // on both sides and the last one on its left.
            b->setConnectedEdges ((i > 0 ? juce::Button::ConnectedOnLeft : 0) | (i < 2 ? juce::Button::ConnectedOnRight : 0));
            gallery.place (*b, variant, { 10 + variant * 240 + i * 70, y, 70, 26 });
        }
    }
    for (int i = 0; i < 3; ++i)
    {
        auto* b = makeButton (owned, i == 0 ? "A" : i == 1 ? "B"
                                                           : "C",
                              { "themed" });
        b->setClickingTogglesState (true);
        b->setToggleState (i == 0, juce::dontSendNotification);
        b->setConnectedEdges ((i > 0 ? juce::Button::ConnectedOnTop : 0) | (i < 2 ? juce::Button::ConnectedOnBottom : 0));
        // The vertical stack begins 16 pixels higher, on the caption line, and runs three buttons
        // of 26 downward, 78 pixels in all, with top and bottom edges joined.
        gallery.place (*b, 1, { 980 + 0, y - 16 + i * 26, 60, 26 });
    }
    {
        auto* hover = makeButton (owned, "Hover", { "themed" });
        hover->setClickingTogglesState (true);
        hover->setConnectedEdges (juce::Button::ConnectedOnLeft);
        // (40, 13) is the centre of the 80 by 26 button.
        gallery.place (*hover, 1, { 1060, y, 80, 26 }, [&stage, hover] { stage.hover (*hover, { 40, 13 }); });
    }

    y += 40;
    gallery.caption ("toggle buttons and tick boxes: off, on, over, down, disabled on, per variant", 10, y);
    y += 16;
    for (int variant = 0; variant < 4; ++variant)
    {
        // Five states per variant, 56 pixels apart in blocks of 290. State 0 is off and all the
        // others are on. State 4 is disabled, and states 2 and 3 are forced to over and down after
        // showing.
        for (int state = 0; state < 5; ++state)
        {
            auto* t = own (owned, new juce::ToggleButton (state == 0 ? "Off" : state == 1 ? "On"
                                                                           : state == 2   ? "Over"
                                                                           : state == 3   ? "Down"
                                                                                          : "Dis."));
            t->setToggleState (state != 0, juce::dontSendNotification);
            t->setEnabled (state != 4);
            gallery.place (*t, variant, { 10 + variant * 290 + state * 56, y, 54, 26 }, [t, state] {
                if (state == 2)
                    t->setState (juce::Button::buttonOver);
                if (state == 3)
                    t->setState (juce::Button::buttonDown);
            });
        }
    }

    y += 40;
    gallery.caption ("tab bars: at the top (current tab, hovered tab), at the left", 10, y);
    y += 16;
    {
        auto* bar = own (owned, new juce::TabbedButtonBar (juce::TabbedButtonBar::TabsAtTop));
        for (auto name : { "Meters", "Loudness", "Visualization", "Theme", "Settings" })
            bar->addTab (name, {}, -1);
        // Tab 1 ("Loudness") is the current tab. Tab 3 ("Theme") is the hovered one, and it is
        // checked for null before hovering.
        bar->setCurrentTabIndex (1);
        gallery.place (*bar, 1, { 10, y, 560, 30 }, [&stage, bar] {
            if (auto* tab = bar->getTabButton (3))
                stage.hover (*tab, tab->getLocalBounds().getCentre());
        });
        auto* side = own (owned, new juce::TabbedButtonBar (juce::TabbedButtonBar::TabsAtLeft));
        for (auto name : { "Source", "Target" })
            side->addTab (name, {}, -1);
        side->setCurrentTabIndex (0);
        // The left-side bar goes 150 pixels above this row and ends at y - 10, so it sits in the
        // right-hand column beside the rows above.
        gallery.place (*side, 1, { 1100, y - 150, 30, 140 });
    }

    y += 44;
    gallery.caption ("linear sliders per variant (bipolar), two-value, three-value, disabled, hovered; vertical; rotary", 10, y);
    y += 16;
    for (int variant = 0; variant < 4; ++variant)
    {
        auto* s = own (owned, new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight));
        s->setRange (-12.0, 12.0);
        // Values follow variant * 4 - 4 on a -12 to 12 range: variant 0 shows -4, 1 shows 0, 2
        // shows 4 and 3 shows 8. They are laid out in a 2 by 2 grid, with variant % 2 as the
        // column and variant / 2 as the row.
        s->setValue (variant * 4.0 - 4.0);
        s->setNumDecimalPlacesToDisplay (1);
        gallery.place (*s, variant, { 10 + (variant % 2) * 290, y + (variant / 2) * 34, 280, 30 });
    }
    {
        auto* two = own (owned, new juce::Slider (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox));
        two->setRange (0.0, 10.0);
        two->setMinAndMaxValues (2.0, 7.0);
        gallery.place (*two, 1, { 600, y, 200, 30 });
        auto* three = own (owned, new juce::Slider (juce::Slider::ThreeValueHorizontal, juce::Slider::NoTextBox));
        three->setRange (0.0, 10.0);
        three->setMinAndMaxValues (2.0, 8.0);
        three->setValue (5.0);
        gallery.place (*three, 1, { 600, y + 34, 200, 30 });
        auto* disabled = own (owned, new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight));
        disabled->setRange (0.0, 10.0);
        disabled->setValue (6.0);
        disabled->setEnabled (false);
        gallery.place (*disabled, 1, { 810, y, 200, 30 });
        auto* hovered = own (owned, new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox));
        hovered->setRange (0.0, 10.0);
        hovered->setValue (4.0);
        hovered->getProperties().set ("minRelative", true);
        // Hovered at its centre, (100, 15), with variant 2 and the "minRelative" property set.
        gallery.place (*hovered, 2, { 810, y + 34, 200, 30 }, [&stage, hovered] { stage.hover (*hovered, { 100, 15 }); });
        auto* vertical = own (owned, new juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox));
        vertical->setRange (0.0, 10.0);
        vertical->setValue (7.0);
        // The vertical sliders start 14 pixels above the row and are 120 high, so they span both
        // slider rows.
        gallery.place (*vertical, 3, { 1020, y - 14, 30, 120 });
        auto* verticalTwo = own (owned, new juce::Slider (juce::Slider::TwoValueVertical, juce::Slider::NoTextBox));
        verticalTwo->setRange (0.0, 10.0);
        verticalTwo->setMinAndMaxValues (3.0, 8.0);
        gallery.place (*verticalTwo, 0, { 1060, y - 14, 30, 120 });
    }
    // Moves past the two 34-pixel slider rows to the row of rotary knobs.
    y += 74;
    for (int i = 0; i < 7; ++i)
    {
        auto* r = own (owned, new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow));
        // Knobs 0 to 3 use range -12 to 12 with values 6, 3, 0 and -3, in variants 0 to 3. Knobs 4
        // to 6 use range 0 to 12 with value 8 in variant 1. Knob 4 is hovered, knob 5 is
        // minRelative and knob 6 is disabled.
        r->setRange (i < 4 ? -12.0 : 0.0, 12.0);
        r->setValue (i < 4 ? 6.0 - i * 3.0 : 8.0);
        if (i == 5)
            r->getProperties().set ("minRelative", true);
        if (i == 6)
            r->setEnabled (false);
        gallery.place (*r, i < 4 ? i : 1, { 10 + i * 100, y, 90, 100 }, [&stage, r, i] {
            if (i == 4)
                stage.hover (*r, { 45, 40 });
        });
    }

    {
        // The combo boxes share the rotary band, starting at x 720, just past the seventh knob,
        // which ends at 700. They form two columns by three rows under their caption.
        int x = 720;
        gallery.caption ("combo boxes: normal, highlight, nothing selected, hovered, down, disabled", x, y);
        for (int i = 0; i < 6; ++i)
        {
            auto* box = own (owned, new juce::ComboBox());
            box->addItemList ({ "EBU R128", "Streaming -14 LUFS", "ATSC A/85" }, 1);
            box->setTextWhenNothingSelected ("Choose a target");
            // Item ids start at 1, so 1 + i % 3 selects ids 1, 2, 1, 2 and 3 for boxes 0, 1, 3, 4
            // and 5. Box 2 has nothing selected and shows its placeholder text.
            if (i != 2)
                box->setSelectedId (1 + i % 3, juce::dontSendNotification);
            if (i == 1)
                box->getProperties().set ("highlight", true);
            box->setEnabled (i != 5);
            gallery.place (*box, 1, { x + (i % 2) * 230, y + 18 + (i / 2) * 30, 220, 24 }, [&stage, box, i] {
                if (i == 3)
                    stage.hover (*box, { 100, 12 });
                if (i == 4)
                    stage.focus (*box);
            });
        }
    }

    y += 112;
    gallery.caption ("popup menu (variant 1), labels, text editors", 10, y);
    y += 16;
    {
        const int menuW = 260, itemH = 24;
        // Height is 8 * 24 + 8 = 200. The separator takes only 8 pixels, so the items fill 4 + 7 *
        // 24 + 8 = 180 of it.
        Rectangle<int> menu (10, y, menuW, 8 * itemH + 8);
        {
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (menu.getPosition());
            // The menu is drawn straight through the look-and-feel at the menu's origin rather
            // than opened as a real popup.
            normal->drawPopupMenuBackground (g, menu.getWidth(), menu.getHeight());
            struct Item
            {
                const char* text;
                bool separator, active, highlighted, ticked, sub;
                const char* shortcut;
            };
            const Item items[] { { "Reset meters", false, true, false, false, false, "Ctrl+R" },
                                 { "Highlighted item", false, true, true, false, false, "" },
                                 { "Ticked item", false, true, false, true, false, "" },
                                 { "Inactive ticked", false, false, false, true, false, "" },
                                 { "", true, true, false, false, false, "" },
                                 { "Snapshots", false, true, false, false, true, "" },
                                 { "Highlighted inactive", false, false, true, false, false, "" },
                                 { "Export...", false, true, true, false, true, "Ctrl+E" } };
            int itemY = 4;
            for (const auto& item : items)
            {
                const int h = item.separator ? 8 : itemH;
                // Each item is inset by 2 pixels on each side. No icon and no text colour override
                // are passed.
                normal->drawPopupMenuItem (g, { 2, itemY, menuW - 4, h }, item.separator, item.active, item.highlighted, item.ticked,
                                           item.sub, item.text, item.shortcut, nullptr, nullptr);
                itemY += h;
            }
        }

        int x = 290;
        // Each label is placed at the shared x, which then moves on by its width plus 10. A
        // `prepare` that takes the Label is wrapped as a no-argument call, and place runs it
        // before this lambda returns.
        const auto label = [&] (const juce::String& text, std::initializer_list<const char*> flags, int w, int h, bool enabled,
                                const std::function<void (juce::Label&)>& prepare = {}) {
            auto* l = own (owned, new juce::Label ({}, text));
            for (auto* flag : flags)
                l->getProperties().set (flag, true);
            l->setEnabled (enabled);
            // A transparent outline keeps the label from drawing an outline of its own colour.
            l->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
            gallery.place (*l, 1, { x, y, w, h }, prepare ? std::function<void()> ([&prepare, l] { prepare (*l); }) : std::function<void()>());
            x += w + 10;
        };
        label ("Plain label", {}, 110, 24, true);
        label ("-23.0 LUFS", { "themed" }, 110, 24, true);
        label ("Source", { "themed", "highlight" }, 110, 24, true);
        label ("No field", { "themed", "noshadow" }, 110, 24, true);
        label ("Hovered", { "themed" }, 110, 24, true, [&stage] (juce::Label& l) { stage.hover (l, { 50, 12 }); });
        label ("Disabled", { "themed" }, 110, 24, false);
        // The second row of labels starts again at x 290, 34 pixels lower.
        x = 290;
        y += 34;
        label ("Momentary -18.2\nShort-term -19.0\nIntegrated -20.4", { "themed", "multiline" }, 180, 60, true);
        label ("Two lines\nof plain text", {}, 140, 44, true);

        // The editors follow the two labels in the second row, starting at 290 + 190 + 150 = 630
        // and stepping by 150. The third editor is disabled.
        for (int i = 0; i < 3; ++i)
        {
            auto* editor = own (owned, new juce::TextEditor());
            editor->setEnabled (i != 2);
            gallery.place (*editor, 1, { x + i * 150, y, 140, 28 }, [&stage, &manager, editor, i] {
                // The editor colours its text as it is inserted: after its look-and-feel is set.
                editor->setFont (manager.getTextFont (13.0f));
                editor->setText (i == 0 ? "Preset name" : i == 1 ? "Focused"
                                                                 : "Disabled");
                if (i == 1)
                    stage.focus (*editor);
            });
        }
        // Moves past the 60-pixel multi-line label and a gap.
        y += 74;
    }

    // Starts at x 290 because the 200-pixel popup menu still fills the left column here.
    gallery.caption ("groups (titled, divider, thin empty), table header (sorted, hovered), tooltip", 290, y);
    y += 16;
    {
        auto* group = own (owned, new juce::GroupComponent ({}, "Loudness"));
        gallery.place (*group, 1, { 290, y, 200, 60 });
        auto* divided = own (owned, new juce::GroupComponent ({}, "Range"));
        divided->getProperties().set ("groupDivider", true);
        gallery.place (*divided, 1, { 500, y, 200, 60 });
        auto* thin = own (owned, new juce::GroupComponent ({}, {}));
        // A group with no title, spanning the width of both groups above.
        gallery.place (*thin, 1, { 290, y + 64, 410, 20 });

        auto* header = own (owned, new juce::TableHeaderComponent());
        header->addColumn ("File", 1, 160);
        header->addColumn ("Integrated", 2, 120);
        header->addColumn ("True peak", 3, 110);
        // Column 2 ("Integrated") is sorted forwards. The hover at x 380 falls in the third
        // column, which covers 280 to 390.
        header->setSortColumnId (2, true);
        gallery.place (*header, 1, { 720, y, 400, 24 }, [&stage, header] { stage.hover (*header, { 380, 12 }); });

        // Limits the origin shift made for the tooltip to the end of this block.
        juce::Graphics::ScopedSaveState state (g);
        // The look-and-feel works out where the tip goes, near (720, y + 40) and inside the given
        // 460 by 120 area.
        const auto tip = normal->getTooltipBounds ("Integrated loudness since the last reset, gated as the standard asks",
                                                   { 720, y + 40 }, { 700, y + 30, 460, 120 });
        g.setOrigin (tip.getPosition());
        normal->drawTooltip (g, "Integrated loudness since the last reset, gated as the standard asks", tip.getWidth(), tip.getHeight());
    }
    // Detaches the look-and-feel before the window is destroyed at the end of this scope.
    window.setLookAndFeel (nullptr);
}
} // namespace

TEST (WidgetGallery, DrawsEveryWidgetInBothSchemesIntoOnePicture)
{
    PluginLookAndFeelManager manager;
    qiv::test::loadBuiltinTextures (manager);
    qiv::test::WidgetStage stage;

    // The picture starts cleared to transparent and holds both panels one above the other.
    juce::Image picture (juce::Image::ARGB, panelWidth, 2 * panelHeight, true);
    {
        juce::Graphics g (picture);
        // The light panel is drawn first, at the unshifted origin. The saved state then limits the
        // downward shift to the dark panel.
        drawPanel (manager, stage, g, false);
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (0, panelHeight);
        drawPanel (manager, stage, g, true);
    }

    // Each half is its theme's picture: a light and a dark window background.
    EXPECT_GT (picture.getPixelAt (panelWidth - 5, panelHeight - 5).getBrightness(), 0.5f);
    // The sample point is just inside the bottom-right corner of each panel, on the window border
    // fill that drawResizableWindowBorder painted.
    EXPECT_LT (picture.getPixelAt (panelWidth - 5, 2 * panelHeight - 5).getBrightness(), 0.5f);

    // An unset or empty variable sends the picture to the temporary folder. A relative path is
    // resolved against the working directory.
    const char* target = std::getenv ("QIV_WIDGET_GALLERY");
    qiv::test::TempFolder folder;
    const auto file = target != nullptr && *target != 0 ? juce::File::getCurrentWorkingDirectory().getChildFile (target)
                                                        : folder.file ("gallery.png");
    // Deleted first because juce::FileOutputStream appends to an existing file rather than
    // replacing it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // The path is printed when the stream fails to open, so the failing location shows in the test
    // output.
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (picture, out));
}
