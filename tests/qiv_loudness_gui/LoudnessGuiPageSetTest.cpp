// The GUI root and its page set: the component tree of tabs, pages, combo boxes and settings
// buttons, one page laid out at a time (the others parked), the top bar's switch and colour
// labels, the maximised visualization, mini mode, and the staged latency settings.
#include "LoudnessGuiFixture.h"
#include "StandaloneScope.h"

#include <common/gui/PluginLookAndFeelManager.h>

#include <gtest/gtest.h>

using qiv::test::EditorFixture;
using qiv::test::onOtherThread;
using qiv::test::pumpMessages;
using qiv::test::pumpUntil;

namespace
{
// Depth-first search by component name: the root is checked first, then each child subtree in
// child order, and the first match wins. It returns nullptr when no component in the subtree
// carries the name. The lookups below therefore depend on names such as "Preset combo box"
// appearing only once in the page set's tree.
juce::Component* findByName (juce::Component& root, const juce::String& name)
{
    if (root.getName() == name)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findByName (*child, name))
            return found;
    return nullptr;
}

// Collects the tab captions in index order, so a whole tab bar can be compared in one EXPECT_EQ
// against a literal StringArray. A bar with no tabs yields an empty array.
juce::StringArray tabNames (const juce::TabbedComponent& bar)
{
    juce::StringArray names;
    for (int i = 0; i < bar.getNumTabs(); ++i)
        names.add (bar.getTabNames()[i]);
    return names;
}

// True only when all four edges lie within the area's local size, edges included. A component
// sticking out by one pixel on any side counts as not on screen. Bounds are in the parent's
// coordinates, so area must be that parent, which is the page set in every call here.
bool onScreen (const juce::Component& component, const juce::Component& area)
{
    return component.getX() >= 0 && component.getY() >= 0 && component.getRight() <= area.getWidth() && component.getBottom() <= area.getHeight();
}

/** Moved off screen by a layout pass, or never placed by any. */
bool parked (const juce::Component& component)
{
    // The first branch catches a component moved wholly to the upper left of the page, with both
    // its right and bottom edges negative. The second branch catches one that was given zero size.
    // A component lying only partly outside the page is neither parked here nor shown by onScreen.
    return (component.getRight() < 0 && component.getBottom() < 0) || component.getBounds().isEmpty();
}

/** A double click on the component, as the page set hears it through the editor. */
void doubleClick (LoudnessGuiStandard& pages, juce::Component& on, juce::Point<float> position)
{
    // The event is built by hand with a click count of 2 and mouseWasDragged false. Both the event
    // component and the originator are set to on, so the page set's handler can tell which child
    // the click came from. The position is in on's coordinates. The call goes straight to
    // mouseDoubleClick, so no window on the desktop is needed.
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent event (source, position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &on, &on, now, position, now, 2, false);
    pages.mouseDoubleClick (event);
}

// An editor fixture sized to the editor's defaults, so page layouts produce real, non-empty
// bounds. The pump lets any layout that setSize queued run before a test reads positions.
struct SizedEditor : EditorFixture
{
    SizedEditor()
    {
        editor->setSize (LoudnessAudioProcessorEditor::defaultWidth, LoudnessAudioProcessorEditor::defaultHeight);
        pumpMessages();
    }
    // Selects a main tab with notification, as a user click would, so the page set runs its
    // tab-change handling. The pump then lets the asynchronous layout and refresh that follow the
    // change arrive.
    void selectMainTab (int index)
    {
        pages().getTabBar (LoudnessGuiStandard::tabBarMain)->setCurrentTabIndex (index, true);
        pumpMessages (10);
    }
};
} // namespace

TEST (LoudnessGuiPageSet, TheEditorHoldsTheRootThePagesAndTheirTabs)
{
    SizedEditor f;
    auto& editor = *f.editor;
    auto& pages = f.pages();
    // Everything below reads built components, so nothing else in the test is meaningful unless
    // initialisation has finished.
    ASSERT_TRUE (pages.isInitialised());
    EXPECT_EQ (pages.getParentComponent(), &f.root());
    EXPECT_EQ (pages.getBounds(), f.root().getLocalBounds());

    auto* visualization = editor.findChildWithID ("LoudnessVisualizationComponent");
    // The editor's direct children carry no component with this ID, yet the recursive search by
    // name below does find one. Together these show that the visualization sits deeper in the
    // tree, under the page set. The peak meter is a child of the page set as well, not of the
    // visualization.
    EXPECT_EQ (visualization, nullptr) << "a child of the page set, not of the editor";
    ASSERT_NE (findByName (editor, "LoudnessVisualizationComponent"), nullptr);
    EXPECT_EQ (pages.findChildWithID ("LoudnessVisualizationComponent"), pages.getVisualization());
    EXPECT_EQ (pages.getVisualization()->getPeakMeter().getParentComponent(), &pages);

    const auto* main = pages.getTabBar (LoudnessGuiStandard::tabBarMain);
    EXPECT_EQ (tabNames (*main), juce::StringArray ({ "Meters", "Loudness", "Visualization", "Theme", "Settings", "Update", "About" }));
    EXPECT_EQ (main->getTabBarDepth(), 27);
    EXPECT_EQ (tabNames (*pages.getTabBar (LoudnessGuiStandard::tabBarLimiter)),
               juce::StringArray ({ "Integrated", "Short term", "Momentary", "RMS", "Peak", "True Peak" }));
    // By default the limiter bar's stored index points at its last tab, "True Peak".
    EXPECT_EQ (pages.getStoredTabIndex (LoudnessGuiStandard::tabBarLimiter), 5);
    EXPECT_EQ (tabNames (*pages.getTabBar (LoudnessGuiStandard::tabBarGate)), juce::StringArray ({ "gate", "comp" }));
    EXPECT_EQ (pages.getTabBar (LoudnessGuiStandard::tabBarGate)->getCurrentTabIndex(), 1) << "both gate modes 0: comp";
    EXPECT_EQ (tabNames (*pages.getTabBar (LoudnessGuiStandard::tabBarLeveler)),
               juce::StringArray ({ "TARGET", "ATTACK / RELEASE", "LOOK-AHEAD", "SIDECHAIN", "LOW-LEVEL" }));
    EXPECT_EQ (tabNames (*pages.getTabBar (LoudnessGuiStandard::tabBarLevelerBallistics)), juce::StringArray ({ "COMP", "GATE" }));

    // Combo boxes, settings buttons and colour pickers by name; registry buttons by key.
    for (const char* name : { "Color scheme combo box", "Bits per pixel combo box", "Source range combo box", "Target range combo box",
                              "Visual range combo box", "Reference SPL combo box", "Target SPL combo box", "Scale factor combo box",
                              "Scale factor axis combo box", "Preset combo box" })
        EXPECT_NE (dynamic_cast<juce::ComboBox*> (findByName (pages, name)), nullptr) << name;
    EXPECT_FALSE (findByName (pages, "Preset combo box")->isVisible()) << "the preset browser button stands in for it";
    // Nine scale factors in the box; item index 1 of the bit depth box is the 16-bit float entry.
    EXPECT_EQ (pages.getComboBox ("Scale factor combo box")->getNumItems(), 9);
    EXPECT_EQ (pages.getComboBox ("Bits per pixel combo box")->getItemText (1), "16-Bit Float");
    EXPECT_EQ (pages.getApplyButton()->getName(), "Settings apply");
    EXPECT_EQ (pages.getDiscardButton()->getButtonText(), "Discard");
    // Each of the four colour pickers is marked "themed" through its properties, which the look
    // and feel reads.
    for (const char* picker : { "m_sourceColorPicker", "m_normalColorPicker", "m_targetColorPicker", "m_outputColorPicker" })
    {
        auto* button = findByName (pages, picker);
        ASSERT_NE (button, nullptr) << picker;
        EXPECT_TRUE ((bool) button->getProperties()["themed"]);
    }
    auto* manager = f.engine().getLookAndFeelManager();
    // The target picker uses look and feel 2 from the manager, the same index whose colour the
    // Target label uses in the top bar test.
    EXPECT_EQ (&findByName (pages, "m_targetColorPicker")->getLookAndFeel(), manager->getLookAndFeel (2));
    EXPECT_TRUE ((bool) pages.getButton ("Presets ...", "browser").getProperties()["comboBoxLike"]);
    EXPECT_TRUE (pages.getButton ("Presets ...", "browser").getTooltip().startsWith ("Open preset browser"));
    EXPECT_TRUE ((bool) pages.getButton ("Open file ...", "").getProperties()["highlight"]);
    EXPECT_TRUE ((bool) pages.getIconButtonForToken ("analyzeAll", "<layers_clear>", "").getProperties()["highlight"]);
}

// While the StandaloneScope object lives, the editor is built as the standalone program. Its
// leveler bar then has four tabs, with SIDECHAIN absent.
TEST (LoudnessGuiPageSet, PluginsAndTheStandaloneProgramDifferInTheirLevelerTabs)
{
    qiv::test::StandaloneScope standalone;
    EditorFixture f;
    EXPECT_EQ (tabNames (*f.pages().getTabBar (LoudnessGuiStandard::tabBarLeveler)),
               juce::StringArray ({ "TARGET", "ATTACK / RELEASE", "LOOK-AHEAD", "LOW-LEVEL" }));
}

TEST (LoudnessGuiPageSet, SwitchingTabsLaysOutTheChosenPageOnly)
{
    SizedEditor f;
    auto& pages = f.pages();
    // One row per tab switch: the tab index, the page it must select, and the groups that must be
    // on screen or parked. The last field tells whether the visualization's view rectangle must be
    // empty.
    struct Case
    {
        int tab;
        int page;
        std::vector<const char*> shownGroups;
        std::vector<const char*> parkedGroups;
        bool vizEmpty;
    };
    // The rows visit the tabs in order and then return to Meters, so the final row checks that a
    // page parked after About and Update comes back. The Update and About rows expect an empty
    // view rectangle.
    const Case cases[] {
        { 0, LoudnessGuiTab::pageMeters, { "Presets", "Loudness type", "Output type" }, { "Latency", "About" }, false },
        { 1, LoudnessGuiTab::pageLoudness, { "Loudness window", "Adaptive window" }, { "Presets", "Latency" }, false },
        { 2, LoudnessGuiTab::pageVisualization, { "Visualizer", "History" }, { "Presets", "Loudness window" }, false },
        { 3, LoudnessGuiTab::pageTheme, { "Colors", "Textures" }, { "Visualizer", "History" }, false },
        { 4, LoudnessGuiTab::pageSettings, { "General", "Latency" }, { "Colors", "Presets" }, false },
        { 5, LoudnessGuiTab::pageUpdate, { "Update" }, { "General", "Latency" }, true },
        { 6, LoudnessGuiTab::pageAbout, { "About" }, { "Update", "Presets" }, true },
        { 0, LoudnessGuiTab::pageMeters, { "Presets" }, { "About", "Update" }, false },
    };
    auto& apply = *pages.getApplyButton();
    for (const auto& c : cases)
    {
        f.selectMainTab (c.tab);
        EXPECT_EQ (pages.getStoredTabIndex (LoudnessGuiStandard::tabBarMain), c.tab);
        EXPECT_EQ (pages.getCurrentPage(), c.page) << "tab " << c.tab;
        EXPECT_TRUE (onScreen (*pages.getTabBar (LoudnessGuiStandard::tabBarMain), pages)) << c.tab;
        for (const char* group : c.shownGroups)
            EXPECT_TRUE (onScreen (pages.getGroup (group, ""), pages)) << "tab " << c.tab << " " << group;
        for (const char* group : c.parkedGroups)
            EXPECT_TRUE (parked (pages.getGroup (group, ""))) << "tab " << c.tab << " " << group;
        // The Apply button is on screen only on tab 4, so it moves with the Settings page rather
        // than staying fixed in the editor.
        EXPECT_EQ (onScreen (apply, pages), c.tab == 4) << "Apply belongs to the Settings page";
        EXPECT_EQ (pages.getVisualization()->getViewRect().isEmpty(), c.vizEmpty) << c.tab;
        // The visualization always keeps the page set's full bounds. Only its view rectangle
        // changes from page to page.
        EXPECT_EQ (pages.getVisualization()->getBounds(), pages.getLocalBounds()) << "the visualization lies behind every page";
        // The "Visualization" group stays invisible on every page. Its bounds serve only as the
        // frame for the view rectangle checked below.
        EXPECT_FALSE (pages.getGroup ("Visualization", "").isVisible());
    }

    // The view lies inside the page's "Visualization" group, the peak meter strip at its right.
    f.selectMainTab (0);
    const auto group = pages.getGroup ("Visualization", "").getBounds().toFloat();
    const auto view = pages.getVisualization()->getViewRect();
    // The offsets trace as follows. The view starts 12 pixels right of and 25 pixels below the
    // group's origin. Its width is the group's width less 12 on each side and 20 for the meter. A
    // group 400 pixels wide therefore gives a view 356 wide, with the 20-pixel meter starting at
    // the view's right edge and ending 12 pixels short of the group's right edge.
    EXPECT_EQ (view.getX(), group.getX() + 12.0f);
    EXPECT_EQ (view.getY(), group.getY() + 25.0f);
    EXPECT_EQ (view.getWidth(), group.getWidth() - 24.0f - 20.0f);
    const auto meter = pages.getVisualization()->getPeakMeter().getBounds();
    EXPECT_EQ (meter.getWidth(), 20);
    EXPECT_EQ (meter.getX(), (int) view.getRight());

    // The capture tool sets a stored index directly: the next refresh selects it.
    pages.setStoredTabIndex (LoudnessGuiStandard::tabBarMain, 3);
    pages.refreshControls();
    EXPECT_EQ (pages.getTabBar (LoudnessGuiStandard::tabBarMain)->getCurrentTabIndex(), 3);
    EXPECT_EQ (pages.getCurrentPage(), LoudnessGuiTab::pageTheme);
}

TEST (LoudnessGuiPageSet, TheTopBarShowsTheSwitchAndTheColourLabelsRightAligned)
{
    SizedEditor f;
    auto& root = f.root();
    auto* manager = f.engine().getLookAndFeelManager();
    ASSERT_NE (root.getSourceLabel(), nullptr);
    const juce::Label* labels[] { root.getSourceLabel(), root.getTargetLabel(), root.getOutputLabel() };
    const char* const texts[] { "Source", "Target", "Output" };
    // These are indices into the look and feel manager's colours, matched by position with the
    // three labels. Index 1 belongs to no label here.
    const int types[] { 0, 2, 3 };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (labels[i]->getText(), texts[i]);
        EXPECT_EQ (labels[i]->getName(), juce::String (texts[i]) + " label");
        EXPECT_EQ (labels[i]->findColour (juce::Label::textColourId), manager->getColour (types[i]));
        EXPECT_EQ (labels[i]->getParentComponent(), &root);
        // All three labels sit on one row, five pixels from the root's top.
        EXPECT_EQ (labels[i]->getY(), 5);
    }
    auto* toggle = root.getLightDarkSwitch();
    // The top bar's switch is the same widget the parameter widgets hold for the dark mode flag,
    // not a separate copy.
    ASSERT_EQ (toggle, f.widgets().getBoolWidget (PLUGIN_PARAM_BOOL_PREFER_DARK));
    EXPECT_EQ (toggle->getParentComponent(), &root);
    EXPECT_EQ (toggle->getTooltip(), "switch between light/dark mode");
    // switch, an extra gap, "Source", "Target", "Output", 4 pixels from the right edge.
    EXPECT_EQ (root.getOutputLabel()->getRight(), root.getWidth() - 4);
    EXPECT_EQ (root.getTargetLabel()->getRight(), root.getOutputLabel()->getX() - 4);
    EXPECT_EQ (root.getSourceLabel()->getRight(), root.getTargetLabel()->getX() - 4);
    EXPECT_EQ (toggle->getRight(), root.getSourceLabel()->getX() - 8);
    EXPECT_EQ (toggle->getBounds().withPosition (0, 0), juce::Rectangle<int> (0, 0, 100, 18));

    // New theme colours reach the labels with the next refresh.
    const std::uint32_t colours[4] { 0xFFFF0000, 0xFF202020, 0xFF00FF00, 0xFF0000FF };
    // The colours go into the engine first, and applyPendingColours then moves them into the
    // manager. postUpdate queues the editor refresh that copies them into the labels. Because that
    // refresh is asynchronous, pumpUntil waits for the Target label before the Source label is
    // checked.
    f.engine().setThemeColours (colours);
    manager->applyPendingColours();
    f.editor->postUpdate (false);
    EXPECT_TRUE (pumpUntil ([&] { return root.getTargetLabel()->findColour (juce::Label::textColourId) == manager->getColour (2); }));
    EXPECT_EQ (root.getSourceLabel()->findColour (juce::Label::textColourId), manager->getColour (0));
}

TEST (LoudnessGuiPageSet, ADoubleClickMaximisesTheVisualizationAndASecondRestoresThePages)
{
    SizedEditor f;
    auto& pages = f.pages();
    auto& root = f.root();
    auto& viz = *pages.getVisualization();

    // Only events of the visualization count.
    doubleClick (pages, *pages.getTabBar (LoudnessGuiStandard::tabBarMain), { 50.0f, 10.0f });
    EXPECT_FALSE (pages.isVisualizationMaximised());

    doubleClick (pages, viz, { 300.0f, 300.0f });
    EXPECT_TRUE (pages.isVisualizationMaximised());
    // Once maximised, the view rectangle covers the whole page set at once. Hiding the top bar's
    // widgets needs the refresh pumped on the next line.
    EXPECT_EQ (viz.getViewRect(), pages.getLocalBounds().toFloat());
    pumpMessages(); // the full refresh the double click asked for
    EXPECT_FALSE (root.getLightDarkSwitch()->isVisible());
    EXPECT_FALSE (root.getSourceLabel()->isVisible());
    EXPECT_FALSE (root.getOutputLabel()->isVisible());

    // A second double click anywhere in the view, here near its corner, restores the pages and the
    // top bar. After that the view is again narrower than the page set.
    doubleClick (pages, viz, { 5.0f, 5.0f });
    EXPECT_FALSE (pages.isVisualizationMaximised());
    pumpMessages();
    EXPECT_TRUE (root.getLightDarkSwitch()->isVisible());
    EXPECT_TRUE (root.getOutputLabel()->isVisible());
    EXPECT_LT (viz.getViewRect().getWidth(), (float) pages.getWidth());

    // Outside its bounds a double click does not maximise.
    doubleClick (pages, viz, { (float) pages.getWidth() + 40.0f, 10.0f });
    EXPECT_FALSE (pages.isVisualizationMaximised());
}

TEST (LoudnessGuiPageSet, MiniModeLaysOutNoPageAndPaintsTheAccent)
{
    SizedEditor f;
    auto& pages = f.pages();
    // layoutCurrentPage reads the mini mode flag when it runs. That is why it is called directly
    // after each change instead of waiting for a refresh.
    f.engine().setBool (PLUGIN_PARAM_BOOL_MINI_MODE, true, 0);
    pages.layoutCurrentPage();
    EXPECT_EQ (pages.getCurrentPage(), LoudnessGuiTab::pageNone);
    EXPECT_TRUE (parked (*pages.getTabBar (LoudnessGuiStandard::tabBarMain)));

    // The image starts fully transparent, so the centre pixel can match the accent colour only if
    // paint drew it.
    juce::Image image (juce::Image::ARGB, pages.getWidth(), pages.getHeight(), true);
    {
        juce::Graphics g (image);
        pages.paint (g);
    }
    auto* manager = f.engine().getLookAndFeelManager();
    EXPECT_EQ (image.getPixelAt (pages.getWidth() / 2, pages.getHeight() / 2), manager->getAccentColour());

    f.engine().setBool (PLUGIN_PARAM_BOOL_MINI_MODE, false, 0);
    pages.layoutCurrentPage();
    // Leaving mini mode brings back the page of the stored main tab, which is Meters, since no tab
    // was selected before.
    EXPECT_EQ (pages.getCurrentPage(), LoudnessGuiTab::pageMeters);
}

TEST (LoudnessGuiStagedSettings, EditsWaitForApplyOrDiscard)
{
    SizedEditor f;
    auto& pages = f.pages();
    auto& engine = f.engine();
    auto& apply = *pages.getApplyButton();
    auto& discard = *pages.getDiscardButton();
    auto* blockSize = f.widgets().getFloatWidget (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    const float start = engine.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    f.selectMainTab (4);
    // With nothing edited yet, both buttons start disabled on the Settings page.
    EXPECT_FALSE (apply.isEnabled());
    EXPECT_FALSE (discard.isEnabled());
    EXPECT_TRUE (pages.isStagedFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE));
    EXPECT_TRUE (pages.isStagedInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS));
    EXPECT_TRUE (pages.isStagedBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION)) << "published in the plug-ins";
    // The float parameter four past the block size has no host parameter and is not staged.
    EXPECT_FALSE (pages.isStagedFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE + 4)) << "lookaheadBudget has no host parameter";

    // An edit enables both; moving back (within 0.001) disables them.
    blockSize->setValue (start + 512.0, juce::sendNotificationSync);
    EXPECT_TRUE (apply.isEnabled());
    EXPECT_TRUE (discard.isEnabled());
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), start);
    blockSize->setValue (start + 0.0004, juce::sendNotificationSync);
    EXPECT_FALSE (apply.isEnabled());

    // Discard puts the widgets back.
    auto* units = f.widgets().getIntWidget (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS);
    const int unitsBefore = engine.getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS);
    // (unitsBefore + 1) % 3 picks another of the three unit items, wrapping from item 2 to item 0.
    units->setSelectedItemIndex ((unitsBefore + 1) % 3, juce::sendNotificationSync);
    EXPECT_TRUE (discard.isEnabled());
    // Discard sets the widget back to the engine's value. The engine itself was never written, so
    // its value is still unitsBefore.
    discard.triggerClick();
    pumpMessages();
    EXPECT_EQ (units->getSelectedItemIndex(), unitsBefore);
    EXPECT_FALSE (discard.isEnabled());
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS), unitsBefore);

    // Apply writes every staged value with tag 0 and drops the optimisation state.
    engine.setOptimizationState (3);
    const bool compensation = engine.getBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION);
    blockSize->setValue (start + 256.0, juce::sendNotificationSync);
    f.widgets().getBoolWidget (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION)->setToggleState (! compensation, juce::sendNotificationSync);
    // The toggle is staged like the block size, so the engine still holds the old state until
    // Apply.
    EXPECT_EQ (engine.getBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION), compensation);
    apply.triggerClick();
    // Apply's writes arrive through the message loop, which is why the pump comes before the
    // engine is read.
    pumpMessages (100);
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), start + 256.0f);
    EXPECT_EQ (engine.getBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION), ! compensation);
    EXPECT_EQ (engine.getOptimizationState(), 0);
    EXPECT_FALSE (apply.isEnabled());
    EXPECT_FALSE (discard.isEnabled());
    auto* host = PluginGuiParameterComponents::getFloatHostParameter (f.processor, PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    // The host parameter's normalised value is mapped back to the block size range. The tolerance
    // of one allows for rounding in the normalisation.
    EXPECT_NEAR (host->convertFrom0to1 (host->getValue()), start + 256.0f, 1.0f) << "the host hears the applied value";
}

TEST (LoudnessGuiStagedSettings, AnOutsideChangeOfALatencyParameterDiscardsTheEdit)
{
    SizedEditor f;
    auto& pages = f.pages();
    auto& engine = f.engine();
    auto* blockSize = f.widgets().getFloatWidget (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    auto* units = f.widgets().getIntWidget (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS);
    const float start = engine.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    const int unitsBefore = engine.getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS);
    // Only the units widget is edited, so the test can show that a change to a different staged
    // parameter still throws this edit away.
    units->setSelectedItemIndex ((unitsBefore + 1) % 3, juce::sendNotificationSync);
    ASSERT_TRUE (pages.getDiscardButton()->isEnabled());

    // A preset or state load on a host thread sets the block size.
    onOtherThread ([&engine, start] { engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, start + 1024.0f, 0); });
    EXPECT_TRUE (pumpUntil ([&] { return ! pages.getDiscardButton()->isEnabled(); }));
    EXPECT_EQ (blockSize->getValue(), start + 1024.0);
    EXPECT_EQ (units->getSelectedItemIndex(), unitsBefore) << "the staged unit edit went too";
    EXPECT_FALSE (pages.getApplyButton()->isEnabled());
}

TEST (LoudnessGuiStagedSettings, TheStandaloneProgramStagesNoDelayCompensation)
{
    qiv::test::StandaloneScope standalone;
    EditorFixture f;
    // In the standalone program the delay compensation flag is not staged, while the block size
    // still is.
    EXPECT_FALSE (f.pages().isStagedBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION));
    EXPECT_TRUE (f.pages().isStagedFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE));
}
