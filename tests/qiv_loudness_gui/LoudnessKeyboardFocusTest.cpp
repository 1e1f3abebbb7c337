// The keyboard in the editor: Tab goes round the widgets that can be seen, the focused one is
// outlined, Space acts on a focused toggle, and a widget disabled while it holds the focus hands
// it on to the next stop.
#include "LoudnessGuiFixture.h"

#include <qiv_loudness/editor/LoudnessGuiLibrary.h>
#include <qiv_loudness/gui/LoudnessUpdateTable.h>
#include <common/util/PluginProgressWindow.h>

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>
#include <utility>
#include <vector>

using qiv::test::EditorFixture;
using qiv::test::pumpMessages;
using qiv::test::pumpUntil;

namespace
{
/** The editor at its default size in a window's content on the desktop, as the program and
    hosts hold it. */
void showInWindow (juce::Component& editor, juce::Component& window)
{
    editor.setSize (LoudnessAudioProcessorEditor::defaultWidth, LoudnessAudioProcessorEditor::defaultHeight);
    window.setBounds (0, 0, editor.getWidth(), editor.getHeight());
    window.addAndMakeVisible (editor);
    window.addToDesktop (0);
    window.setVisible (true);
}

/** True when the component and its parents up to the editor lie within their parents. */
bool inSight (juce::Component& c, juce::Component& editor)
{
    for (auto* at = &c; at != &editor; at = at->getParentComponent())
        if (at->getParentComponent() == nullptr || at->getBounds().isEmpty()
            || ! at->getParentComponent()->getLocalBounds().intersects (at->getBounds()))
            return false;
    return true;
}
} // namespace

TEST (LoudnessKeyboardFocus, TabReachesTheShownWidgetsTheFocusIsOutlinedAndSpaceTogglesAToggle)
{
    EditorFixture f;
    auto& editor = *f.editor;
    juce::Component window;
    showInWindow (editor, window);
    ASSERT_TRUE (pumpUntil ([&] {
        editor.grabKeyboardFocus();
        return editor.hasKeyboardFocus (false);
    }));
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    juce::ToggleButton* toggle = nullptr;
    for (int press = 0; press < 60 && toggle == nullptr; ++press)
    {
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
        pumpMessages (5);
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        ASSERT_NE (focused, nullptr);
        ASSERT_TRUE (editor.isParentOf (focused) && inSight (*focused, editor))
            << "Tab " << press << " focused '" << focused->getName() << "' at " << focused->getBounds().toString();
        toggle = dynamic_cast<juce::ToggleButton*> (focused);
    }
    ASSERT_NE (toggle, nullptr) << "Tab reaches a toggle";

    const bool before = toggle->getToggleState();
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_TRUE (pumpUntil ([&] { return toggle->getToggleState() != before; })) << "Space toggles '" << toggle->getName() << "'";
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_TRUE (pumpUntil ([&] { return toggle->getToggleState() == before; }));

    // Focused by the keyboard, and focused as a click leaves it (the mark taken off): they
    // differ by an outline along the edges.
    ASSERT_TRUE (toggle->hasKeyboardFocus (false));
    const auto outlined = toggle->createComponentSnapshot (toggle->getLocalBounds());
    toggle->getProperties().remove ("keyboardFocus");
    const auto clicked = toggle->createComponentSnapshot (toggle->getLocalBounds());
    int edge = 0;
    for (int x = 4; x < toggle->getWidth() - 4; ++x)
        edge += outlined.getPixelAt (x, 1) != clicked.getPixelAt (x, 1) ? 1 : 0;
    for (int y = 4; y < toggle->getHeight() - 4; ++y)
        edge += outlined.getPixelAt (1, y) != clicked.getPixelAt (1, y) ? 1 : 0;
    EXPECT_GT (edge, (toggle->getWidth() + toggle->getHeight() - 16) * 3 / 4) << "an outline round the focused toggle";
    window.removeChildComponent (&editor);
}

namespace
{
/** Along the top and left edges of a component's area in the editor's picture: how many pixels
    change when the keyboard's mark comes off it, and how many were compared. */
std::pair<int, int> outlineEdge (juce::Component& editor, juce::Component& focused)
{
    const auto area = editor.getLocalArea (&focused, focused.getLocalBounds());
    const bool marked = (bool) focused.getProperties()["keyboardFocus"];
    const auto outlined = editor.createComponentSnapshot (area);
    focused.getProperties().remove ("keyboardFocus");
    const auto unmarked = editor.createComponentSnapshot (area);
    if (marked)
        focused.getProperties().set ("keyboardFocus", true);
    int edge = 0, length = 0;
    for (int x = 4; x < area.getWidth() - 4; ++x, ++length)
        edge += outlined.getPixelAt (x, 1) != unmarked.getPixelAt (x, 1) ? 1 : 0;
    for (int y = 4; y < area.getHeight() - 4; ++y, ++length)
        edge += outlined.getPixelAt (1, y) != unmarked.getPixelAt (1, y) ? 1 : 0;
    return { edge, length };
}

juce::String describe (juce::Component& c)
{
    auto* tip = dynamic_cast<juce::TooltipClient*> (&c);
    return juce::String (typeid (c).name()) + " '" + c.getName() + "' (" + (tip != nullptr ? tip->getTooltip().upToFirstOccurrenceOf (".", false, false) : juce::String())
         + ") at " + c.getBounds().toString();
}
} // namespace

TEST (LoudnessKeyboardFocus, EveryStopTabReachesOnAPageShowsItsOutlineInTheEditor)
{
    // Tab round each page from the editor to the first stop again: every stop lies in sight and
    // shows the outline in the editor's picture, however the focus came there: by the editor's
    // order, or by a text box's own while it was edited from the keyboard (the widget after it);
    // a slider whose text box is all of it shows it over the box.
    EditorFixture f;
    auto& editor = *f.editor;
    juce::Component window;
    showInWindow (editor, window);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    auto* tabs = f.pages().getTabBar (LoudnessGuiStandard::tabBarMain);
    ASSERT_NE (tabs, nullptr);

    // The Update page as a check leaves it: a row with its download link in the table.
    f.pages().getUpdateTable().setRows ({ { LoudnessAbout::feedProductName, "6.1.0", "https://example.org/lm" } });

    // The pages, whether they hold the update table (a stop of its own) and how many links Tab
    // reaches there, and in the table.
    struct Page
    {
        juce::String name;
        bool holdsTable;
        int links, linksInTable;
    };
    const Page pages[] {
        { "Meters", false, 0, 0 },
        { "Loudness", false, 0, 0 },
        { "Visualization", false, 0, 0 },
        { "Theme", false, 0, 0 },
        { "Settings", false, 0, 0 },
        { "Update", true, 3, 1 },
    };
    for (const auto& [name, holdsTable, links, linksInTable] : pages)
    {
        SCOPED_TRACE (name);
        const int page = tabs->getTabNames().indexOf (name);
        ASSERT_GE (page, 0);
        tabs->setCurrentTabIndex (page, true);
        ASSERT_TRUE (pumpUntil ([&] { return ! f.pages().getPendingChanges().any() && ! editor.hasPendingUpdates(); }));
        ASSERT_TRUE (pumpUntil ([&] {
            editor.grabKeyboardFocus();
            return editor.hasKeyboardFocus (false);
        }));
        std::vector<juce::Component*> stops;
        bool wrapped = false, tableReached = false;
        int linksReached = 0, linksInTableReached = 0;
        for (int press = 0; press < 200 && ! wrapped; ++press)
        {
            peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            ASSERT_NE (focused, nullptr);
            wrapped = ! stops.empty() && focused == stops.front();
            if (wrapped)
                break;
            stops.push_back (focused);
            ASSERT_TRUE (editor.isParentOf (focused) && inSight (*focused, editor)) << "Tab " << press << ": " << describe (*focused);
            tableReached = tableReached || dynamic_cast<juce::TableListBox*> (focused) != nullptr;
            if (dynamic_cast<juce::HyperlinkButton*> (focused) != nullptr)
            {
                ++linksReached;
                auto* table = f.pages().getUpdateTable().getTable();
                linksInTableReached += table != nullptr && table->isParentOf (focused) ? 1 : 0;
            }
            const auto [edge, length] = outlineEdge (editor, *focused);
            EXPECT_GT (edge, length * 3 / 4) << "Tab " << press << ": no outline on " << describe (*focused);
        }
        EXPECT_TRUE (wrapped) << stops.size() << " stops";
        EXPECT_EQ (tableReached, holdsTable);
        EXPECT_EQ (linksReached, links);
        EXPECT_EQ (linksInTableReached, linksInTable);
    }
    window.removeChildComponent (&editor);
}

TEST (LoudnessKeyboardFocus, TheUpdateCheckButtonDisabledWhileItChecksLeavesTheFocusOnTheStopAfterIt)
{
    // "Check for updates .." disables itself while the check runs. Started by Space or by a click,
    // the check leaves the focus on the stop Tab reaches after the button, outlined, and Tab goes
    // on from there: behind the progress window the program and the plug-in show, and while the
    // check runs without one and after it. No server is configured here: the check contacts
    // nothing and fails at once.
    EditorFixture f;
    auto& editor = *f.editor;
    juce::Component window;
    showInWindow (editor, window);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    auto* settings = f.engine().getUserSettings();
    ASSERT_NE (settings, nullptr);
    ASSERT_TRUE (settings->getValue (LoudnessUpdateFeed::serverSettingKey).isEmpty());

    auto* tabs = f.pages().getTabBar (LoudnessGuiStandard::tabBarMain);
    ASSERT_NE (tabs, nullptr);
    tabs->setCurrentTabIndex (tabs->getTabNames().indexOf ("Update"), true);
    // The OpenGL context's arrival lays the page out anew, with a new table: it comes first.
    ASSERT_TRUE (pumpUntil ([&] {
        return editor.getContextsCreated() > 0 && ! f.pages().getPendingChanges().any() && ! editor.hasPendingUpdates();
    }));
    auto& check = f.pages().getButton ("Check for updates ..", "");
    auto& model = f.pages().getUpdateTable();
    ASSERT_TRUE (pumpUntil ([&] {
        editor.grabKeyboardFocus();
        return editor.hasKeyboardFocus (false);
    }));
    const auto tab = [&] (bool forwards) {
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, forwards ? juce::ModifierKeys() : juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 0));
        return juce::Component::getCurrentlyFocusedComponent();
    };
    const auto tabTo = [&] (juce::Component& target) {
        for (int press = 0; press < 200; ++press)
            if (tab (true) == &target)
                return true;
        return false;
    };
    ASSERT_TRUE (tabTo (check));
    const juce::Component::SafePointer<juce::Component> after (tab (true));
    ASSERT_NE (after.getComponent(), nullptr);
    ASSERT_NE (after.getComponent(), &check);
    SCOPED_TRACE ("the stop after the button: " + describe (*after));

    // A stop of the page holds the focus with its outline, and Tab goes on from it to another.
    const auto expectStopTabGoesOnFrom = [&] (juce::Component* focused) {
        ASSERT_NE (focused, nullptr) << "nothing holds the focus";
        ASSERT_TRUE (editor.isParentOf (focused) && inSight (*focused, editor)) << describe (*focused);
        const auto [edge, length] = outlineEdge (editor, *focused);
        EXPECT_GT (edge, length * 3 / 4) << "no outline on " << describe (*focused);
        auto* next = tab (true);
        ASSERT_NE (next, nullptr) << "Tab from " << describe (*focused) << " reached nothing";
        EXPECT_NE (next, focused);
        EXPECT_TRUE (editor.isParentOf (next) && inSight (*next, editor)) << describe (*next);
        const auto [nextEdge, nextLength] = outlineEdge (editor, *next);
        EXPECT_GT (nextEdge, nextLength * 3 / 4) << "no outline on " << describe (*next);
    };

    // Without a progress window: the focus as the button disabled itself, seen once the click's
    // handler returned and before the check's result can arrive.
    struct OnDisable : juce::ComponentListener
    {
        std::function<void()> look;
        void componentEnablementChanged (juce::Component& c) override
        {
            if (! c.isEnabled())
                juce::MessageManager::callAsync (look);
        }
    };

    auto time = juce::Time::currentTimeMillis();
    const auto click = [&] {
        const auto at = window.getLocalPoint (&check, check.getLocalBounds().getCentre()).toFloat();
        for (const auto buttons : { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons, juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, time += 200);
    };
    const std::pair<const char*, std::function<void()>> ways[] {
        { "Space", [&] {
             ASSERT_TRUE (tabTo (check));
             peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey));
         } },
        { "click", click },
    };
    // Each way in a call of its own: a failed assertion ends only that way.
    const auto tryWay = [&] (const std::function<void()>& start, bool progressWindow) {
        ASSERT_NE (after.getComponent(), nullptr);
        ASSERT_TRUE (pumpUntil ([&] {
            editor.grabKeyboardFocus();
            return editor.hasKeyboardFocus (false);
        }));
        // The mark is for the change to set again: a click leaves none.
        after->getProperties().remove ("keyboardFocus");
        model.setRows ({});
        bool looked = false;
        juce::Component::SafePointer<juce::Component> tabbedTo;
        OnDisable onDisable;
        onDisable.look = [&] {
            looked = true;
            EXPECT_FALSE (check.isEnabled());
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            EXPECT_EQ (focused, after.getComponent()) << "while checking: " << (focused != nullptr ? describe (*focused) : juce::String ("nothing"));
            expectStopTabGoesOnFrom (focused);
            tabbedTo = juce::Component::getCurrentlyFocusedComponent();
        };
        if (! progressWindow)
            check.addComponentListener (&onDisable);
        start();
        const bool ended = pumpUntil ([&] { return (progressWindow || looked) && ! model.isChecking() && model.getNumRows() == 1 && check.isEnabled(); });
        check.removeComponentListener (&onDisable);
        ASSERT_TRUE (ended) << "looked " << looked << ", checking " << model.isChecking();

        // The check over, the button back: the focus is where the check or Tab left it, and Tab
        // goes on, round to the button again.
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        EXPECT_EQ (focused, progressWindow ? after.getComponent() : tabbedTo.getComponent())
            << "after the check: " << (focused != nullptr ? describe (*focused) : juce::String ("nothing"));
        expectStopTabGoesOnFrom (focused);
        EXPECT_TRUE (tabTo (check)) << "Tab reaches the button again";
    };
    for (const bool progressWindow : { true, false })
    {
        SCOPED_TRACE (progressWindow ? "behind the progress window" : "without a progress window");
        if (! progressWindow)
            PluginProgressWindow::setFactory ({});
        for (const auto& [way, start] : ways)
        {
            SCOPED_TRACE (way);
            tryWay (start, progressWindow);
        }
    }
    LoudnessGuiLibrary::install();
    window.removeChildComponent (&editor);
}
