// The keyboard in the editor: Tab goes round the widgets that can be seen, the focused one is
// outlined, and Space acts on a focused toggle.
#include "LoudnessGuiFixture.h"

#include <gtest/gtest.h>

using qiv::test::EditorFixture;
using qiv::test::pumpMessages;
using qiv::test::pumpUntil;

namespace
{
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
    editor.setSize (LoudnessAudioProcessorEditor::defaultWidth, LoudnessAudioProcessorEditor::defaultHeight);
    // In a window's content, as the program and hosts hold it.
    juce::Component window;
    window.setBounds (0, 0, editor.getWidth(), editor.getHeight());
    window.addAndMakeVisible (editor);
    window.addToDesktop (0);
    window.setVisible (true);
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
