// The UI scale: parsing and storing the settings text, the settings combo box and how an editor
// is sized at a scale (desktop-wide only in the standalone program).
#include <common/settings/PluginUiScale.h>

#include "StandaloneScope.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
/** Restores the stored scale and the desktop's scale at the end of a test. */
struct ScaleScope
{
    ~ScaleScope()
    {
        PluginUiScale::storeScale ("100%");
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    }
};
} // namespace

TEST (PluginUiScale, ParsesPercentTextsInRangeAndFallsBackToOne)
{
    struct Case
    {
        const char* text;
        float factor;
    };
    const Case cases[] {
        { "125%", 1.25f },
        { " 90 %", 0.9f },
        { "70%", 0.7f },
        { "150%", 1.5f },
        { "85.4%", 0.854f },
        { "110", 1.1f },
        { "69%", 1.0f },
        { "151%", 1.0f },
        { "abc", 1.0f },
        { "1.25", 1.0f },
        { "", 1.0f },
        { "120abc%", 1.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (PluginUiScale::parseScale (c.text), c.factor) << c.text;

    ScaleScope scope;
    PluginUiScale::storeScale ("85.4%");
    EXPECT_EQ (PluginUiScale::getScale(), "85%");
    PluginUiScale::storeScale ("");
    EXPECT_EQ (PluginUiScale::getScale(), "100%");
}

TEST (PluginUiScale, ComboBoxOffersSeventyToOneHundredFiftyPercentAndStoresTheChoice)
{
    ScaleScope scope;
    juce::ComboBox box;
    box.addItem ("old", 42);
    EXPECT_EQ (PluginUiScale::fillComboBox (box, "x"), 9);
    for (int i = 0; i < 9; ++i)
    {
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), juce::String (70 + 10 * i) + "% x");
    }
    PluginUiScale::fillComboBox (box, {});
    EXPECT_EQ (box.getItemText (0), "70% ");
    EXPECT_EQ (PluginUiScale::getScaleText (box), "100%"); // nothing selected

    int changes = 0;
    PluginUiScale::bindComboBox (box, [&] { ++changes; });
    box.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (PluginUiScale::getScaleText (box), "110%");
    EXPECT_EQ (PluginUiScale::getScale(), "110%");
    EXPECT_EQ (changes, 1);
}

TEST (PluginUiScale, PlugInEditorsScaleThemselvesAndLeaveTheDesktopAlone)
{
    ScaleScope scope;
    juce::Component editor;
    editor.setTopLeftPosition (5, 7);
    PluginUiScale::applyToEditor (editor, 1024, 576, 1.5f);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (5, 7, 1536, 864));
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
}

TEST (PluginUiScale, TheStandaloneProgramScalesTheWholeDesktop)
{
    ScaleScope scope;
    qiv::test::StandaloneScope standalone;

    juce::DocumentWindow window ("scaled", juce::Colours::black, 0, true);
    juce::Component editor;
    window.setContentNonOwned (&editor, false);
    window.setBounds (40, 50, 600, 400);
    window.setVisible (true);

    PluginUiScale::applyToEditor (editor, 1024, 576, 1.25f);
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.25f);
    EXPECT_EQ (editor.getWidth(), 1024);
    EXPECT_EQ (editor.getHeight(), 576);
    EXPECT_FALSE (window.isFullScreen()); // switched to full screen and back

    // The same factor again: the desktop keeps it, the editor still takes the size.
    PluginUiScale::applyToEditor (editor, 800, 500, 1.25f);
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.25f);
    EXPECT_EQ (editor.getWidth(), 800);
    window.clearContentComponent();
}
