// The Theme, Settings and limiter pages: UI and axis scale saved at once and merged with what
// another instance wrote, the editor resized at the new scale, velocity-sensitive knobs, user
// texture files (refused when broken or huge), and the limiter rows' states and units.
#include "LoudnessGuiFixture.h"
#include "SettingsScope.h"
#include "StandaloneScope.h"
#include "TempFolder.h"

#include <common/gui/PluginLookAndFeelManager.h>
#include <common/settings/PluginGlobals.h>
#include <common/settings/PluginUiScale.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include <gtest/gtest.h>

using qiv::test::EditorFixture;
using qiv::test::pumpMessages;
using qiv::test::SettingsScope;

namespace
{
// Fixture shared by every test below. Its constructor pins the editor to the default size so the
// placement checks see one fixed layout. showPage switches pages by writing the stored tab index
// rather than clicking a tab.
struct Pages : EditorFixture
{
    Pages()
    {
        editor->setSize (LoudnessAudioProcessorEditor::defaultWidth, LoudnessAudioProcessorEditor::defaultHeight);
        pumpMessages();
    }
    // Stores the tab index, forces a relayout, then pumps messages. Layout and repaints can run
    // asynchronously, and they must settle before any bounds or enabled state is asserted.
    void showPage (int mainTab)
    {
        pages().setStoredTabIndex (LoudnessGuiStandard::tabBarMain, mainTab);
        pages().layoutCurrentPage();
        pumpMessages (10);
    }
};

bool placed (const juce::Component& c, const juce::Component& area)
{
    // c's bounds are in its parent's coordinates and are compared with area's size. A row counts
    // as placed only if it lies wholly inside that rectangle and has a non-zero size. The tests
    // read false as "left out of the layout", so a zero-sized component at (0, 0) fails.
    return c.getX() >= 0 && c.getY() >= 0 && c.getRight() <= area.getWidth() && c.getBottom() <= area.getHeight() && ! c.getBounds().isEmpty();
}

juce::String readSetting (Loudness& engine, const char* key)
{
    // Opens a fresh PropertiesFile on each call, so it reads what is on disk rather than what is
    // held in memory. That is how the tests tell that a value was written at once.
    juce::PropertiesFile file (engine.getSettingsFile(), engine.getStorageOptions());
    return file.getValue (key);
}
} // namespace

//==============================================================================
TEST (LoudnessGuiSettingsPage, AUiScaleChoiceResizesTheEditorAndIsSaved)
{
    SettingsScope scope;
    Pages f;
    f.showPage (4);
    auto& box = *f.pages().getComboBox ("Scale factor combo box");
    EXPECT_EQ (box.getSelectedId(), 4) << "100%";
    EXPECT_TRUE (placed (box, f.pages()));

    struct Case
    {
        int id;
        const char* text;
        float factor;
    };
    // The ids are visited out of order, and the last case returns to 100%, the starting scale.
    // Example: id 6 gives "120%", and the editor becomes roundToInt (1024 * 1.2) = 1229 wide by
    // roundToInt (576 * 1.2) = 691 high.
    for (const auto c : { Case { 6, "120%", 1.2f }, Case { 1, "70%", 0.7f }, Case { 9, "150%", 1.5f }, Case { 4, "100%", 1.0f } })
    {
        box.setSelectedId (c.id, juce::sendNotificationSync);
        pumpMessages (20);
        EXPECT_EQ (PluginUiScale::getScale(), c.text);
        EXPECT_EQ (f.editor->getWidth(), juce::roundToInt (1024 * c.factor)) << c.text;
        EXPECT_EQ (f.editor->getHeight(), juce::roundToInt (576 * c.factor)) << c.text;
        // The value is read back from the file after every choice, not once at the end, so each
        // selection must be saved on its own.
        EXPECT_EQ (readSetting (f.engine(), "scaleFactor"), c.text) << "saved at once";
    }
}

TEST (LoudnessGuiSettingsPage, TheAxisScaleIsSavedWithoutLosingAnotherInstancesChanges)
{
    SettingsScope scope;
    {
        // An earlier run stored a scale that is no item of the box.
        EditorFixture earlier;
        juce::PropertiesFile file (earlier.engine().getSettingsFile(), earlier.engine().getStorageOptions());
        // The value is written straight to the file while the earlier fixture exists. That fixture
        // is destroyed at the closing brace, so the Pages fixture below loads the stored "85%"
        // when it is constructed.
        file.setValue ("scaleFactorAxis", "85%");
        ASSERT_TRUE (file.save());
    }
    Pages f;
    auto& box = *f.pages().getComboBox ("Scale factor axis combo box");
    // The box falls back to id 4 ("100%") for text that matches none of its items, while the next
    // check shows the in-memory setting keeps the stored text unchanged.
    EXPECT_EQ (box.getSelectedId(), 4) << "85% is no item: 100% is shown";
    EXPECT_EQ (LoudnessUserSettings::access()->scaleFactorAxis, "85%") << "the stored text stays";

    // Another instance writes the file meanwhile.
    {
        // A second PropertiesFile writes exportPattern after the editor has loaded its settings.
        // The check at the end passes only if saving the axis scale keeps this value instead of
        // writing back a stale copy.
        juce::PropertiesFile other (f.engine().getSettingsFile(), f.engine().getStorageOptions());
        other.setValue ("exportPattern", "%filename%-other");
        ASSERT_TRUE (other.save());
    }
    // Id 7 maps to "130%", as the two checks after the pump show.
    box.setSelectedId (7, juce::sendNotificationSync);
    pumpMessages (20);
    EXPECT_EQ (LoudnessUserSettings::access()->scaleFactorAxis, "130%");
    EXPECT_EQ (readSetting (f.engine(), "scaleFactorAxis"), "130%");
    EXPECT_EQ (readSetting (f.engine(), "exportPattern"), "%filename%-other");
}

TEST (LoudnessGuiSettingsPage, VelocitySensitiveKnobsFollowTheToggle)
{
    SettingsScope scope;
    Pages f;
    auto* toggle = f.pages().getVelocityToggle();
    ASSERT_NE (toggle, nullptr);
    EXPECT_EQ (toggle->getTooltip(), "Enable/disable velocity-sensitive knobs, saved with user scope");
    // The count runs over both passes. The final check that it is positive makes sure at least one
    // rotary slider was actually compared, so the loop cannot pass by checking nothing.
    int rotary = 0;
    for (const bool on : { true, false })
    {
        // The state is set without a notification and the handler is then called directly, so
        // onClick runs exactly once for each state, and it runs with the state already changed.
        toggle->setToggleState (on, juce::dontSendNotification);
        toggle->onClick();
        EXPECT_EQ (LoudnessUserSettings::access()->velocitySensitiveKnobs, on);
        // Only sliders in rotary drag style are expected to follow the toggle; other float widgets
        // and missing ones are skipped.
        for (int i = 0; i < PluginParams::numFloats; ++i)
            if (auto* slider = f.widgets().getFloatWidget (i); slider != nullptr && slider->getSliderStyle() == juce::Slider::RotaryHorizontalVerticalDrag)
            {
                EXPECT_EQ (slider->getVelocityBasedMode(), on) << i;
                ++rotary;
            }
    }
    EXPECT_GT (rotary, 0);
}

TEST (LoudnessGuiSettingsPage, GeneralRowFollowsTheHostTempoSwitch)
{
    SettingsScope scope;
    Pages f;
    const int bpm = PluginParams::findFloatIndex ("bpm");
    const int hostBpm = PluginParams::findBoolIndex ("hostBPM");
    for (const bool host : { false, true })
    {
        // The tempo switch changes on the engine, and messages are pumped before the page is
        // shown. The change therefore reaches the GUI before the relayout that the enabled check
        // depends on.
        f.engine().setBool ((PluginParamBool) hostBpm, host, 0);
        pumpMessages (20);
        f.showPage (4);
        auto* slider = f.widgets().getFloatWidget (bpm);
        EXPECT_TRUE (placed (*slider, f.pages()));
        // The tempo slider stays placed in both states but is enabled only while the host tempo is
        // off.
        EXPECT_EQ (slider->isEnabled(), ! host);
        EXPECT_EQ (slider->getTextValueSuffix(), " bpm");
    }
    EXPECT_TRUE (placed (*f.pages().getVelocityToggle(), f.pages()));
    EXPECT_TRUE (placed (*f.pages().getComboBox ("Scale factor axis combo box"), f.pages()));
}

TEST (LoudnessGuiSettingsPage, OnlyPlugInsShowTheGainWriteModeWhenTheyPublishIt)
{
    SettingsScope scope;
    const int writeMode = PluginParams::findIntIndex ("gainChangeWriteMode");
    for (const bool standalone : { false, true })
    {
        // Declared before the fixture in the loop body, so the standalone scope is in effect while
        // the editor is built and is destroyed only after it.
        std::unique_ptr<qiv::test::StandaloneScope> program;
        if (standalone)
            program = std::make_unique<qiv::test::StandaloneScope>();
        Pages f;
        f.showPage (4);
        auto* box = f.widgets().getIntWidget (writeMode);
        ASSERT_NE (box, nullptr);
        const bool published = f.processor.hasIntParameter (writeMode);
        // The row is placed only when the processor publishes the parameter and the build is not
        // standalone. In the plug-in pass the check below requires publishing, so placement is
        // really tested there.
        EXPECT_EQ (placed (*box, f.pages()), published && ! standalone) << "standalone " << standalone;
        if (! standalone)
        {
            EXPECT_TRUE (published) << "the test plug-in publishes it";
        }
    }
}

//==============================================================================
TEST (LoudnessGuiThemePage, ColourRowsAndTheThemeChooserArePlaced)
{
    Pages f;
    f.showPage (3);
    // Confirms that tab index 3 reaches the theme page before the theme rows are checked.
    EXPECT_EQ (f.pages().getCurrentPage(), LoudnessGuiTab::pageTheme);
    EXPECT_TRUE (placed (*f.pages().getComboBox ("Color scheme combo box"), f.pages()));
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE (placed (*f.pages().getColourPicker (t), f.pages())) << t;
    // The colour floats run in one block from source red to output blue, three per swatch. The
    // swatch test computes red + 3 * t from this same ordering.
    for (int i = PLUGIN_PARAM_FLOAT_SOURCE_R; i <= PLUGIN_PARAM_FLOAT_OUTPUT_B; ++i)
        EXPECT_TRUE (placed (*f.widgets().getFloatWidget (i), f.pages())) << i;
    EXPECT_EQ (f.pages().getButton ("<edit>", "theme").getTooltip(), "Open Preset Manager");
}

TEST (LoudnessGuiThemePage, TheThemeListOpensAboveTheRowBesideThePages)
{
    Pages f;
    f.showPage (3);
    auto* root = f.editor->getGuiRoot();
    ASSERT_NE (root, nullptr);
    auto& box = *f.pages().getComboBox ("Color scheme combo box");
    // The list opens asynchronously. pumpUntil scans the editor root's children for a visible
    // "menu", and the SafePointer becomes null once that component is deleted, which the final
    // wait relies on.
    box.showPopup();
    juce::Component::SafePointer<juce::Component> list;
    ASSERT_TRUE (qiv::test::pumpUntil ([&] {
        for (auto* child : root->getChildren())
            if (child->getName() == "menu" && child->isVisible())
                list = child;
        return list != nullptr;
    })) << "the list opens in the editor's content";

    // The dark-mode switch and the Source/Target/Output labels lie over the pages; the list lies
    // over them where they meet.
    bool meets = false;
    // Every other visible child of the root except the pages must come before the list in child
    // order. JUCE paints later children on top, so the list covers the labels and the switch.
    for (auto* child : root->getChildren())
        if (child != list.getComponent() && child->isVisible() && child != &f.pages())
        {
            EXPECT_LT (root->getIndexOfChildComponent (child), root->getIndexOfChildComponent (list)) << child->getName();
            // Records whether any of those children overlaps the list. Without an overlap, the
            // order check would prove nothing about covering them.
            meets = meets || child->getBounds().intersects (list->getBounds());
        }
    EXPECT_TRUE (meets) << "the list reaches the row: " << list->getBounds().toString();
    box.hidePopup();
    EXPECT_TRUE (qiv::test::pumpUntil ([&] { return list == nullptr; })) << "the list closes";
}

TEST (LoudnessGuiThemePage, TheSwatchesShowTheThemeColoursInBothSchemes)
{
    Pages f;
    f.showPage (3);
    auto* manager = f.engine().getLookAndFeelManager();
    ASSERT_NE (manager, nullptr);
    // One ARGB colour per swatch, used unchanged in both schemes.
    const std::uint32_t colours[4] { 0xFFC03020, 0xFFE8E4D8, 0xFF20A040, 0xFF203080 };
    for (const bool dark : { false, true })
    {
        SCOPED_TRACE (dark ? "dark" : "light");
        // Order matters: colours and the scheme are set, the manager applies them, and an update
        // is posted. The wait then ensures the swatches have repainted before their snapshots are
        // taken.
        f.engine().setThemeColours (colours);
        f.engine().setPreferDark (dark);
        manager->applyPendingColours();
        f.editor->postUpdate (true);
        ASSERT_TRUE (qiv::test::pumpUntil ([&] { return ! f.editor->hasPendingUpdates(); }));
        for (int t = 0; t < 4; ++t)
        {
            auto& swatch = *f.pages().getColourPicker (t);
            const auto picture = swatch.createComponentSnapshot (swatch.getLocalBounds());
            // The centre pixel is sampled so the swatch's outline or edges do not affect the
            // colour read.
            const auto shown = picture.getPixelAt (picture.getWidth() / 2, picture.getHeight() / 2);
            // The colour its R, G and B values give, also where the dark scheme derives another.
            const auto theme = juce::Colour (colours[t]);
            // Each swatch's red, green and blue are consecutive floats; swatch 2, for example,
            // reads floats red + 6 to red + 8. The assert requires them to rebuild the theme
            // colour in both schemes.
            const int red = PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * t;
            ASSERT_EQ (juce::Colour ((juce::uint8) f.engine().getFloat ((PluginParamFloat) red), (juce::uint8) f.engine().getFloat ((PluginParamFloat) (red + 1)),
                                     (juce::uint8) f.engine().getFloat ((PluginParamFloat) (red + 2))),
                       theme);
            // Allows a total difference of up to 3 across the three channels, to absorb rounding
            // when the swatch is drawn.
            EXPECT_LE (std::abs (shown.getRed() - theme.getRed()) + std::abs (shown.getGreen() - theme.getGreen())
                           + std::abs (shown.getBlue() - theme.getBlue()),
                       3)
                << "swatch " << t << ": " << shown.toDisplayString (false) << " for " << theme.toDisplayString (false);
        }
    }
}

TEST (LoudnessGuiThemePage, TextureFilesAreCheckedBeforeTheyAreUsed)
{
    SettingsScope scope;
    qiv::test::TempFolder folder;
    Pages f;
    f.showPage (3);
    auto& pages = f.pages();
    auto& browse = pages.getIconButton ("browseBackgroundFilename", {}, false);
    // Browse and close share one slot. The checks that follow expect exactly one of them to be
    // placed at any time, with browse placed while no file is used.
    auto& close = pages.getIconButton ("closeBackgroundTexture", {}, false);
    EXPECT_EQ (browse.getButtonText(), "Browse ...");
    EXPECT_EQ (browse.getTooltip(), "Browse for background texture file, saved with user scope");
    EXPECT_TRUE (placed (browse, pages));
    EXPECT_FALSE (placed (close, pages));

    // Broken, huge or non-image files: a message, and the built-in image stays.
    juce::MemoryOutputStream huge;
    // Both byte arrays stop after their header fields. The expected messages in cases show which
    // check each must trip: the size limit for huge.png and decoding for broken.png.
    const juce::uint8 header[] { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 2, 0, 0, 0 };
    huge.write (header, sizeof (header));
    const juce::uint8 small[] { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 16, 0, 0, 0, 16, 8, 2, 0, 0, 0 };
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        const char* message;
    };
    const Case cases[] = {
        { "huge.png", huge.getMemoryBlock(), "at most 8192 x 8192" },
        { "text.jpg", juce::MemoryBlock ("hello", 5), "not a PNG, JPEG or GIF" },
        { "broken.png", juce::MemoryBlock (small, sizeof (small)), "could not be decoded" },
    };
    for (const auto& c : cases)
    {
        const auto file = folder.file (c.name);
        ASSERT_TRUE (file.replaceWithData (c.data.getData(), c.data.getSize()));
        // useTextureFile returns a message, and an empty string means success. On every failure,
        // the background settings must stay unset and browse stays offered.
        EXPECT_TRUE (pages.useTextureFile (LoudnessGuiTab::textureBackground, file).contains (c.message)) << c.name;
        EXPECT_FALSE (LoudnessUserSettings::access()->backgroundExternal) << c.name;
        EXPECT_TRUE (LoudnessUserSettings::access()->backgroundFilename.isEmpty()) << c.name;
        EXPECT_TRUE (placed (browse, pages)) << c.name;
    }

    // A good image is used; the row offers "Close" at once and shows the file's name.
    const auto good = folder.file ("wood.png");
    {
        // A cleared 16 x 16 RGB image is written as PNG. The stream lives in an inner block, so it
        // is destroyed, and the file closed, before useTextureFile reads it.
        juce::Image image (juce::Image::RGB, 16, 16, true);
        juce::PNGImageFormat png;
        auto stream = good.createOutputStream();
        ASSERT_TRUE (stream != nullptr && png.writeImageToStream (image, *stream));
    }
    EXPECT_EQ (pages.useTextureFile (LoudnessGuiTab::textureBackground, good), "");
    EXPECT_TRUE (LoudnessUserSettings::access()->backgroundExternal);
    EXPECT_EQ (LoudnessUserSettings::access()->backgroundFilename, good.getFullPathName());
    // Success swaps the slot at once, with no relayout call: close appears and browse goes.
    EXPECT_TRUE (placed (close, pages));
    EXPECT_FALSE (placed (browse, pages));
    EXPECT_EQ (pages.getLabel ("", "backgroundTexture").getText(), "wood.png");
    EXPECT_FALSE (LoudnessUserSettings::access()->panelExternal) << "the other kinds are untouched";

    // A stored file that has gone still shows its name and offers "Close".
    good.deleteFile();
    // After the file is deleted, the row still shows its name and close. The label comes from the
    // stored filename, not from whether the file still exists.
    pages.layoutCurrentPage();
    EXPECT_EQ (pages.getLabel ("", "backgroundTexture").getText(), "wood.png");
    EXPECT_TRUE (placed (close, pages));

    // Closing clears both background settings, brings back browse and empties the name label.
    close.triggerClick();
    pumpMessages (10);
    EXPECT_FALSE (LoudnessUserSettings::access()->backgroundExternal);
    EXPECT_TRUE (LoudnessUserSettings::access()->backgroundFilename.isEmpty());
    EXPECT_TRUE (placed (browse, pages));
    EXPECT_EQ (pages.getLabel ("", "backgroundTexture").getText(), "");
}

//==============================================================================
TEST (LoudnessGuiLimiterPage, RowsFollowTheLimiterModeAndTheThresholdLink)
{
    Pages f;
    auto& engine = f.engine();
    auto* threshold = f.widgets().getFloatWidget (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD);
    auto* ceiling = f.widgets().getFloatWidget (PLUGIN_PARAM_FLOAT_LIMITER_CEILING);
    auto* lookahead = f.widgets().getFloatWidget (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS);
    auto& link = f.pages().getIconButton ("Threshold link", {}, true);
    EXPECT_EQ (link.getTooltip(), "Threshold-link. If enabled, limiter threshold+ceiling will be linked.");

    struct Case
    {
        int mode;
        bool linked;
        bool thresholdOn, ceilingOn;
        const char* unit;
    };
    // Expected states: mode 0 disables threshold and ceiling whatever the link. Modes 1 and 2
    // enable both unless linked in mode 2, which disables only the ceiling. The unit is " dBFS"
    // only in mode 2.
    const Case cases[] = {
        { 0, false, false, false, " dBTP" },
        { 1, false, true, true, " dBTP" },
        { 2, false, true, true, " dBFS" },
        { 2, true, true, false, " dBFS" },
        { 0, true, false, false, " dBTP" },
    };
    for (const auto& c : cases)
    {
        engine.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, c.mode, 0);
        engine.setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, c.linked, 0);
        pumpMessages (20);
        // Index -1 is checked on the next line to land on the limiter page.
        f.showPage (-1);
        EXPECT_EQ (f.pages().getCurrentPage(), LoudnessGuiTab::pageLimiter);
        EXPECT_EQ (threshold->isEnabled(), c.thresholdOn) << c.mode << c.linked;
        EXPECT_EQ (ceiling->isEnabled(), c.ceilingOn) << c.mode << c.linked;
        // Lookahead and the link button are enabled in every mode except 0, whatever the link
        // state.
        EXPECT_EQ (lookahead->isEnabled(), c.mode != 0) << c.mode << c.linked;
        EXPECT_EQ (link.isEnabled(), c.mode != 0) << c.mode << c.linked;
        EXPECT_EQ (threshold->getTextValueSuffix(), c.unit);
        EXPECT_EQ (ceiling->getTextValueSuffix(), c.unit);
        EXPECT_EQ (lookahead->getTextValueSuffix(), " ms");
        // Every row stays placed in all cases; disabled rows are greyed out, not removed.
        for (auto* c2 : { static_cast<juce::Component*> (threshold), static_cast<juce::Component*> (ceiling),
                          static_cast<juce::Component*> (lookahead), static_cast<juce::Component*> (&link) })
            EXPECT_TRUE (placed (*c2, f.pages()));
    }

    // The link button inverts the parameter.
    const bool before = engine.getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK);
    // The last case left mode 0 with the link button disabled. The mode is set to 1 and the button
    // enabled again before its handler is called directly, and the parameter must then differ from
    // the value captured before.
    engine.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 1, 0);
    link.setEnabled (true);
    link.onClick();
    EXPECT_NE (engine.getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK), before);
}
