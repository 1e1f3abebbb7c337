// Preset, theme and range-preset selection in the page set: every factory preset and theme,
// chosen in its combo box, is applied and then matched by the selection; the preset browser
// button steps through the presets; the preset browser lists, filters, loads and steps.
#include "LoudnessGuiFixture.h"

#include <common/gui/PluginLookAndFeelManager.h>
#include <qiv_loudness/gui/LoudnessPresetBrowser.h>
#include <qiv_loudness/gui/LoudnessPresetManager.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include <gtest/gtest.h>

using qiv::test::EditorFixture;
using qiv::test::pumpMessages;

namespace
{
// Saves the three preset-load options from the user settings, sets the three given values, and
// puts the saved values back when the scope ends. This also holds when an ASSERT leaves the test
// early, so later tests see the options as they were.
struct UserScope
{
    UserScope (bool reset, bool visuals, bool ranges)
    {
        auto user = LoudnessUserSettings::access();
        // The order is reset, visuals, ranges; the destructor reads the same indices back.
        saved = { user->resetOnPresetLoad, user->loadPresetVisuals, user->loadPresetRanges };
        user->resetOnPresetLoad = reset;
        user->loadPresetVisuals = visuals;
        user->loadPresetRanges = ranges;
    }
    ~UserScope()
    {
        auto user = LoudnessUserSettings::access();
        user->resetOnPresetLoad = saved[0];
        user->loadPresetVisuals = saved[1];
        user->loadPresetRanges = saved[2];
    }
    std::array<bool, 3> saved {};
};

// Sizes the editor to its default size and pumps messages, so the page set has laid out its
// components before a test looks them up.
struct Pages : EditorFixture
{
    Pages()
    {
        editor->setSize (LoudnessAudioProcessorEditor::defaultWidth, LoudnessAudioProcessorEditor::defaultHeight);
        pumpMessages();
    }
    // Each accessor looks its component up by name on every call, so after the editor is made
    // again it returns the new editor's component.
    juce::ComboBox& presets() { return *pages().getComboBox ("Preset combo box"); }
    juce::ComboBox& themes() { return *pages().getComboBox ("Color scheme combo box"); }
    juce::TextButton& browserButton() { return pages().getButton ("Presets ...", "browser"); }
    /** As the user does it: a choice in the box, then the refreshes that follow. */
    void choose (juce::ComboBox& box, int id)
    {
        // A synchronous notification runs the box's change handler before setSelectedId returns;
        // the pump then lets the posted refreshes run.
        box.setSelectedId (id, juce::sendNotificationSync);
        pumpMessages (20);
    }
};

// JUCE's parser returns a void var when the text is not valid JSON.
juce::var json (const char* text) { return juce::JSON::parse (juce::String::fromUTF8 (text)); }
} // namespace

//==============================================================================
TEST (LoudnessGuiSelection, EveryFactoryPresetChosenIsAppliedAndThenMatched)
{
    Pages f;
    // Two passes, first with visuals loaded and ranges not, then the other way round, so each
    // preset is matched under both load options.
    for (const bool visuals : { true, false })
    {
        const UserScope scope (true, visuals, ! visuals);
        auto& box = f.presets();
        // The box has one item per engine preset; item ids are 1-based, so id N is item index N -
        // 1.
        ASSERT_EQ (box.getNumItems(), f.engine().getPresetCount());
        // Starts at id 2 because id 1, "Full Reset", ends in the user's default preset and is then
        // matched as another preset.
        for (int id = 2; id <= box.getNumItems(); ++id)
        {
            SCOPED_TRACE (box.getItemText (id - 1));
            f.choose (box, id);
            EXPECT_EQ (f.engine().LoudnessPresets<0>::currentName, box.getItemText (id - 1).toStdString());
            EXPECT_EQ (box.getSelectedId(), id);
            // The values the preset applied must lead the matcher back to the same id that was
            // chosen.
            EXPECT_EQ (f.pages().findMatchingPresetId(), id);
            EXPECT_EQ (f.browserButton().getButtonText(), box.getItemText (id - 1));
            EXPECT_EQ (f.browserButton().getTooltip(), "Open preset browser: " + box.getItemText (id - 1));
        }
    }

    // A change of a parameter the preset sets, to a value no preset has: "Custom Settings".
    const auto last = f.engine().getPreset (f.presets().getNumItems() - 1); // a copy: kept while its maps are read
    // The preset's map of integer parameters; the name of its first entry gives a parameter that
    // this preset sets.
    auto* ints = last.getProperty ("parametersInt", {}).getDynamicObject();
    ASSERT_NE (ints, nullptr);
    // Maps the parameter name to its index. The ASSERT stops the test when the name is unknown,
    // which shows as a negative index.
    const int index = PluginParams::findIntIndex (ints->getProperties().getName (0).toString().toRawUTF8());
    ASSERT_GE (index, 0);
    // Flips between 0 and 1, so the new value always differs from the current one: a current 0
    // becomes 1, and a current 3 becomes 0.
    f.engine().setInt ((PluginParamInt) index, f.engine().getInt ((PluginParamInt) index) == 0 ? 1 : 0, 0);
    pumpMessages (50);
    // The selection follows the matcher whether another preset matches the new values or none
    // does.
    EXPECT_EQ (f.presets().getSelectedId(), f.pages().findMatchingPresetId());
    // An id of 0 means no preset matches. Only then does the button show "Custom Settings", with a
    // tooltip that holds no preset name.
    if (f.presets().getSelectedId() == 0)
    {
        EXPECT_EQ (f.browserButton().getButtonText(), "Custom Settings");
        EXPECT_EQ (f.browserButton().getTooltip(), "Open preset browser");
    }
}

TEST (LoudnessGuiSelection, APresetWhoseOtherSettingsChangedIsShownModified)
{
    Pages f;
    const UserScope scope (true, true, false);
    // The box of the editor open now (the test makes a new editor).
    const auto box = [&f]() -> juce::ComboBox& { return f.presets(); };
    int chosen = 0;
    // Stops at the first item with this text; chosen stays 0 when no item has it, and the ASSERT
    // then ends the test.
    for (int id = 1; id <= box().getNumItems() && chosen == 0; ++id)
        if (box().getItemText (id - 1) == "Live Monitoring - Qiv Default")
            chosen = id;
    ASSERT_GT (chosen, 0);
    const auto name = box().getItemText (chosen - 1);
    const auto modified = name + LoudnessGuiStandard::modifiedMark;

    // Settings the preset does not hold: the loudness type, the output type, the theme. Each
    // marks the preset modified (no item selected) while it differs, and only then. A change
    // returns a call that puts the setting back.
    auto& e = f.engine();
    // Sets the parameter and returns a call that restores the value read before the change. The
    // engine is captured by reference and the old value by copy.
    const auto changeInt = [&e] (PluginParamInt index, int value) -> std::function<void()> {
        const int before = e.getInt (index);
        e.setInt (index, value, 0);
        return [&e, index, before] { e.setInt (index, before, 0); };
    };
    const std::function<std::function<void()>()> changes[] {
        [&] { return changeInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_RMS_LINKED); },
        [&] { return changeInt (PLUGIN_PARAM_INT_OUTPUT_TYPE, e.getInt (PLUGIN_PARAM_INT_OUTPUT_TYPE) == 0 ? 1 : 0); },
        [&]() -> std::function<void()> {
            const int before = f.themes().getSelectedId();
            // Switches between themes 1 and 2, so the theme always differs from the one selected
            // before.
            f.choose (f.themes(), before == 1 ? 2 : 1);
            return [&f, before] { f.choose (f.themes(), before); };
        },
    };
    for (std::size_t c = 0; c < std::size (changes); ++c)
    {
        SCOPED_TRACE (c);
        // The preset is chosen again in each round, so every change starts from the preset's own
        // settings.
        f.choose (box(), chosen);
        ASSERT_EQ (box().getSelectedId(), chosen);
        ASSERT_EQ (f.browserButton().getButtonText(), name);

        const auto putBack = changes[c]();
        pumpMessages (50);
        // The matcher still finds the preset, yet the settings outside it differ: the box selects
        // nothing but shows the name with the modified mark.
        EXPECT_EQ (f.pages().findMatchingPresetId(), chosen) << "the values the preset holds still match";
        EXPECT_TRUE (f.pages().isPresetModified());
        EXPECT_EQ (box().getSelectedId(), 0);
        EXPECT_EQ (box().getText(), modified);
        EXPECT_EQ (f.browserButton().getButtonText(), modified);

        // A new editor (the window closed and opened again) shows the same.
        f.editor.reset();
        f.editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (f.processor.createEditor()));
        f.editor->setSize (LoudnessAudioProcessorEditor::defaultWidth, LoudnessAudioProcessorEditor::defaultHeight);
        pumpMessages (50);
        // The page set of the new editor must report the same modified state without any choice
        // being made in it.
        EXPECT_TRUE (f.pages().isPresetModified()) << "after the editor was made again";
        EXPECT_EQ (box().getText(), modified);
        EXPECT_EQ (f.browserButton().getButtonText(), modified);

        // With the setting restored the preset is no longer modified, and the box selects the
        // preset's id again.
        putBack();
        pumpMessages (50);
        EXPECT_FALSE (f.pages().isPresetModified()) << "back as the preset left it";
        EXPECT_EQ (box().getSelectedId(), chosen);
        EXPECT_EQ (f.browserButton().getButtonText(), name);
    }
}

TEST (LoudnessGuiSelection, AModifiedPresetStaysMarkedThroughTheManagerARebuildAndARestart)
{
    Pages f;
    const UserScope scope (true, true, false);
    int chosen = 0;
    for (int id = 1; id <= f.presets().getNumItems() && chosen == 0; ++id)
        if (f.presets().getItemText (id - 1) == "Live Monitoring - Qiv Default")
            chosen = id;
    ASSERT_GT (chosen, 0);
    const auto name = f.presets().getItemText (chosen - 1);
    const auto modified = name + LoudnessGuiStandard::modifiedMark;
    f.choose (f.presets(), chosen);
    // Both values are kept so the end of the test can restore them in a chosen order.
    const int typeBefore = f.engine().getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const int rasterBefore = f.engine().getInt (PLUGIN_PARAM_INT_RASTER_TYPE);
    // The loudness type is no value the preset holds.
    f.engine().setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_RMS_LINKED, 0);
    pumpMessages (50);
    // An ASSERT, because every later check starts from the modified state.
    ASSERT_EQ (f.browserButton().getButtonText(), modified);

    // The box's text (empty for no preset) and the browser button's.
    const auto expectShown = [&] (LoudnessGuiStandard& pages, const juce::String& text) {
        EXPECT_EQ (pages.getComboBox ("Preset combo box")->getText(), text == "Custom Settings" ? juce::String() : text);
        EXPECT_EQ (pages.getButton ("Presets ...", "browser").getButtonText(), text);
        EXPECT_EQ (pages.isPresetModified(), text == modified);
    };
    const std::pair<const char*, std::function<void()>> showings[] {
        { "the preset manager opened and closed",
          [&] {
              // An ASSERT inside the lambda returns only from the lambda; the loop still runs the
              // next showing.
              f.pages().openPresetManager (0);
              ASSERT_NE (f.pages().getPresetManagerWindow (0), nullptr);
              f.pages().getPresetManagerWindow (0)->closeButtonPressed();
              // Closing the window finishes asynchronously, so the test waits until the page set
              // no longer has one.
              ASSERT_TRUE (qiv::test::pumpUntil ([&] { return f.pages().getPresetManagerWindow (0) == nullptr; }));
          } },
        { "the box filled again", [&] { f.pages().fillPresetCombo(); } },
    };
    for (const auto& [what, show] : showings)
    {
        SCOPED_TRACE (what);
        show();
        pumpMessages (50);
        expectShown (f.pages(), modified);
    }

    // A restart: the state into a new processor, with a new editor.
    juce::MemoryBlock state;
    // The state is read while the first editor still exists; that editor is then destroyed before
    // the new processor is made.
    f.processor.getStateInformation (state);
    f.editor.reset();
    LoudnessAudioProcessor restarted ("QivLoudnessMeter");
    restarted.setStateInformation (state.getData(), (int) state.getSize());
    // From here on, the checks use the restarted processor's editor, page set and engine; the
    // fixture's processor is no longer read.
    std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (restarted.createEditor()));
    ASSERT_NE (editor, nullptr);
    editor->setSize (LoudnessAudioProcessorEditor::defaultWidth, LoudnessAudioProcessorEditor::defaultHeight);
    pumpMessages (50);
    auto& pages = editor->getGuiRoot()->getPageSet();
    auto& engine = *restarted.getLoudness();
    {
        SCOPED_TRACE ("after the restart");
        expectShown (pages, modified);
    }

    // A value the preset holds: no preset; put back, the preset modified again; the loudness
    // type put back too, the preset as it left the settings.
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, rasterBefore == 1 ? 2 : 1, 0);
    pumpMessages (50);
    expectShown (pages, "Custom Settings");
    // The raster is restored while the loudness type still differs, so the preset is modified
    // again.
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, rasterBefore, 0);
    pumpMessages (50);
    expectShown (pages, modified);
    // The loudness type is restored last, so the settings are the preset's own and the plain name
    // shows.
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, typeBefore, 0);
    pumpMessages (50);
    expectShown (pages, name);
    editor = nullptr;
}

TEST (LoudnessGuiSelection, RangesRangeLearningWritesLeaveThePresetInTheBox)
{
    Pages f;
    const UserScope scope (true, true, true); // the preset's ranges are loaded and compared
    int chosen = 0;
    for (int id = 1; id <= f.presets().getNumItems() && chosen == 0; ++id)
        if (f.presets().getItemText (id - 1) == "Live Monitoring - Qiv Default")
            chosen = id;
    ASSERT_GT (chosen, 0);
    const auto modified = f.presets().getItemText (chosen - 1) + LoudnessGuiStandard::modifiedMark;
    f.choose (f.presets(), chosen);
    auto& e = f.engine();
    // A precondition: the chosen preset leaves a LUFS loudness type, so its target range is in
    // LUFS.
    ASSERT_EQ (e.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), (int) LOUDNESS_TYPE_MOMENTARY_LINKED) << "a type of LUFS ranges";

    // Learning is a setting the preset does not hold; the range it writes is the meter's.
    e.setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, true, 0);
    pumpMessages (50);
    EXPECT_EQ (f.browserButton().getButtonText(), modified);
    // A lower minimum by 3 LUFS is a write that learning makes. While learning is on, it leaves
    // the mark as it was and does not switch to "Custom Settings".
    e.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS) - 3.0f, 0);
    pumpMessages (50);
    EXPECT_EQ (f.browserButton().getButtonText(), modified);
    EXPECT_EQ (f.presets().getText(), modified);

    // Learning off: the range is a setting again, and not the preset's.
    e.setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, false, 0);
    pumpMessages (50);
    EXPECT_EQ (f.browserButton().getButtonText(), "Custom Settings");
    EXPECT_EQ (f.presets().getSelectedId(), 0);
}

TEST (LoudnessGuiSelection, PresetVisualsBringTheHintedThemeWhenTheUserAsksForThem)
{
    Pages f;
    const UserScope scope (true, true, false);
    int hinted = 0;
    // Finds the first preset whose theme hint is "Qiv Red"; hinted holds its 1-based combo id,
    // which is index + 1.
    for (int i = 0; i < f.engine().getPresetCount() && hinted == 0; ++i)
        if (f.engine().getPreset (i).getProperty ("themeNameHint", {}).toString() == "Qiv Red")
            hinted = i + 1;
    ASSERT_GT (hinted, 0);
    f.choose (f.presets(), hinted);
    EXPECT_EQ (f.themes().getText(), "Qiv Red");

    // Changed in the settings directly; the scope restores the value when the test ends.
    LoudnessUserSettings::access()->loadPresetVisuals = false;
    f.choose (f.themes(), 1);
    f.choose (f.presets(), hinted);
    // With visuals off, choosing the preset keeps theme id 1, the engine's theme at index 0.
    EXPECT_EQ (f.themes().getText(), f.engine().getTheme (0).getProperty ("name", {}).toString()) << "the theme stays";
}

TEST (LoudnessGuiSelection, EveryThemeChosenChangesThePaletteAndIsMatched)
{
    Pages f;
    auto& box = f.themes();
    auto* manager = f.engine().getLookAndFeelManager();
    // Picker 0 is the source swatch, whose colour the checks below follow.
    auto* picker = f.pages().getColourPicker (0);
    ASSERT_NE (picker, nullptr);
    ASSERT_EQ (box.getNumItems(), f.engine().getThemeCount());
    // Ids run from the last theme to the first; id N is the engine's theme at index N - 1.
    for (int id = box.getNumItems(); id >= 1; --id)
    {
        const auto theme = f.engine().getTheme (id - 1);
        SCOPED_TRACE (theme.getProperty ("name", {}).toString());
        // The theme's float map holds the source colour as 0 to 255 components; each is read as an
        // int and narrowed to a byte.
        const auto* colours = theme.getProperty ("parametersFloat", {}).getDynamicObject();
        ASSERT_NE (colours, nullptr);
        const juce::Colour source ((juce::uint8) (int) colours->getProperty ("sourceR"), (juce::uint8) (int) colours->getProperty ("sourceG"),
                                   (juce::uint8) (int) colours->getProperty ("sourceB"));

        f.choose (box, id);
        EXPECT_EQ (box.getSelectedId(), id);
        EXPECT_EQ (f.pages().findMatchingThemeId(), id);
        // The engine stores the red component on the same 0 to 255 scale, not normalised.
        EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), (float) source.getRed());
        // The palettes follow: the source swatch draws in the theme's source colour.
        EXPECT_EQ (manager->getBaseColour (0), source);
        // Alpha is forced to 1 on both sides, so only the RGB of the picker's button colour has to
        // equal the colour of look-and-feel 0.
        EXPECT_EQ (picker->findColour (juce::TextButton::buttonColourId).withAlpha (1.0f),
                   manager->getLookAndFeel (0)->findColour (juce::TextButton::buttonColourId).withAlpha (1.0f));
    }

    // Two themes whose source colours differ give the swatch different colours.
    f.choose (box, 1);
    const auto first = picker->findColour (juce::TextButton::buttonColourId);
    f.choose (box, 2);
    // This holds only while themes 1 and 2 have different source colours.
    EXPECT_NE (picker->findColour (juce::TextButton::buttonColourId), first);

    // An unknown theme name changes nothing.
    const float before = f.engine().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_G);
    // The name matches no theme, so nothing is applied, and the source green keeps its value.
    f.pages().applyThemeByName ("No such theme");
    EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_G), before);
}

TEST (LoudnessGuiSelection, ColourSelectorsWriteTheirThemeColour)
{
    Pages f;
    // A free-standing selector that is given to the page set's change callback by hand; its name
    // picks the colour group it writes to.
    juce::ColourSelector selector;
    for (int t = 0; t < 4; ++t)
    {
        const char* names[] { "source", "normal", "target", "output" };
        selector.setName (names[t]);
        // No notification is sent, because the test calls the callback itself.
        selector.setCurrentColour (juce::Colour ((juce::uint8) (10 + t), 200, (juce::uint8) (30 * t)), juce::dontSendNotification);
        f.pages().changeListenerCallback (&selector);
        // Each group of parameters is three floats, R, G, B, from SOURCE_R onward. For t = 2,
        // "target", red is SOURCE_R + 6, and the colour written is (12, 200, 60).
        const int red = PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * t;
        EXPECT_FLOAT_EQ (f.engine().getFloat ((PluginParamFloat) red), (float) (10 + t)) << names[t];
        EXPECT_FLOAT_EQ (f.engine().getFloat ((PluginParamFloat) (red + 1)), 200.0f) << names[t];
        EXPECT_FLOAT_EQ (f.engine().getFloat ((PluginParamFloat) (red + 2)), (float) (30 * t)) << names[t];
    }
    const float before = f.engine().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R);
    selector.setName ("other");
    // A name outside the four groups writes no colour.
    f.pages().changeListenerCallback (&selector);
    EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), before);
}

TEST (LoudnessGuiSelection, TargetRangePresetsApplyAndStopLearning)
{
    Pages f;
    auto& box = *f.pages().getComboBox ("Target range combo box");
    ASSERT_GT (box.getNumItems(), 2);
    EXPECT_EQ (box.getTooltip(), "Target range presets");
    // Learning is on before the choice, so the check below shows that picking a range preset turns
    // it off.
    f.engine().setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, true, 0);
    f.choose (box, 3);
    EXPECT_FALSE (f.engine().getBool (PLUGIN_PARAM_BOOL_LEARN_TARGET));
    // The engine finds the applied range again as index 3, the same number as the chosen item id.
    EXPECT_EQ (f.engine().findRangePresetIndex (RANGE_PRESET_TARGET), 3);
    EXPECT_EQ (box.getSelectedId(), 3);
    EXPECT_EQ (f.pages().getComboBox ("Reference SPL combo box")->getNumItems(), f.pages().getComboBox ("Target SPL combo box")->getNumItems());
}

//==============================================================================
TEST (LoudnessGuiSelection, KeysAndTheWheelOnTheBrowserButtonStepThroughThePresets)
{
    Pages f;
    auto& box = f.presets();
    const int n = box.getNumItems();
    ASSERT_GT (n, 3);
    auto& button = f.browserButton();
    // A selected id before the key, the key pressed, and the id expected after it; id 0 means
    // nothing is selected.
    struct Case
    {
        int from;
        int key;
        int expected;
    };
    // Stepping wraps round: from no selection, up gives n and down gives 1; down from n gives 1;
    // up from 1 gives n. n must be above 3, so ids 2 and 4 are ordinary neighbours of 3.
    const Case cases[] = {
        { 0, juce::KeyPress::upKey, n },
        { 0, juce::KeyPress::downKey, 1 },
        { n, juce::KeyPress::downKey, 1 },
        { 1, juce::KeyPress::upKey, n },
        { 3, juce::KeyPress::downKey, 4 },
        { 3, juce::KeyPress::upKey, 2 },
    };
    for (const auto& c : cases)
    {
        // No notification, so only the key handler applies a preset.
        box.setSelectedId (c.from, juce::dontSendNotification);
        // Returns true when the handler takes the key for the browser button.
        EXPECT_TRUE (f.pages().keyPressed (juce::KeyPress (c.key), &button));
        // Chosen and applied at once; a later refresh may show an equal preset instead of
        // "Full Reset", which never matches.
        EXPECT_EQ (box.getSelectedId(), c.expected) << "from " << c.from << " key " << c.key;
        if (c.expected > 1) // "Full Reset" ends in the user's default preset
        {
            EXPECT_EQ (f.engine().LoudnessPresets<0>::currentName, box.getItemText (c.expected - 1).toStdString());
        }
        // Lets each refresh finish before the next case sets its own selection.
        pumpMessages (10);
    }
    // Keys are handled only for the browser button, and there only the up and down keys.
    EXPECT_FALSE (f.pages().keyPressed (juce::KeyPress (juce::KeyPress::downKey), &f.themes())) << "only from the button";
    EXPECT_FALSE (f.pages().keyPressed (juce::KeyPress ('a'), &button));

    // A wheel step away from the user selects the previous preset.
    box.setSelectedId (5, juce::dontSendNotification);
    const auto now = juce::Time::getCurrentTime();
    // A synthetic event whose event and original components are both the browser button, so the
    // wheel is handled as it is for the keys.
    const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &button, &button, now, {},
                                  now, 0, false);
    juce::MouseWheelDetails wheel {};
    // A positive delta steps back one preset, from 5 to 4; the negative delta steps forward again,
    // from 4 to 5. Half a notch still moves one whole step.
    wheel.deltaY = 0.5f;
    f.pages().mouseWheelMove (event, wheel);
    EXPECT_EQ (box.getSelectedId(), 4);
    wheel.deltaY = -0.5f;
    f.pages().mouseWheelMove (event, wheel);
    EXPECT_EQ (box.getSelectedId(), 5);
}

//==============================================================================
TEST (LoudnessPresetBrowser, ItemsFollowTheCategoryTagAndOrderRules)
{
    const auto list = json (R"([
        {"name": "Full Reset", "category": "Utility", "categoryOrder": 0, "tags": ["reset"]},
        {"name": "Mine", "user": true, "category": "Purpose", "categoryOrder": 5},
        {"name": "Loud", "category": " Purpose ", "categoryOrder": "12abc", "tags": [" loud ", "loud", "", "speech"]},
        {"name": "", "categoryOrder": ""},
        {"name": "Float", "category": "Visualization", "categoryOrder": 600.9, "tags": "not an array", "description": "  spiral  "},
        {"name": "Bare", "user": false}
    ])");
    // The second argument marks item "3" as the current one.
    const auto items = LoudnessPresetBrowser::buildItems (list, 3);
    ASSERT_EQ (items.size(), 6u);
    struct Expected
    {
        const char* id;
        const char* name;
        const char* category;
        const char* group;
        const char* tags;
        int order;
        bool current;
    };
    // Ids are the 1-based positions as strings. An empty name becomes "Preset 4". A missing
    // category becomes "Uncategorized". A user preset goes in group "User" with order -1000.
    // Categories and tags are trimmed, and tags are deduplicated, have empties dropped and are
    // joined with ", ". An order of "12abc" gives 12, 600.9 gives 600, and a missing or empty
    // order gives 100000. Tags that are not an array give none.
    const Expected expected[] = {
        { "1", "Full Reset", "Utility", "Utility", "reset", 0, false },
        { "2", "Mine", "Purpose", "User", "", -1000, false },
        { "3", "Loud", "Purpose", "Purpose", "loud, speech", 12, true },
        { "4", "Preset 4", "Uncategorized", "Uncategorized", "", 100000, false },
        { "5", "Float", "Visualization", "Visualization", "", 600, false },
        { "6", "Bare", "Uncategorized", "Uncategorized", "", 100000, false },
    };
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& e = expected[i];
        EXPECT_EQ (items[i].id, e.id);
        EXPECT_EQ (items[i].name, e.name) << e.id;
        EXPECT_EQ (items[i].category, e.category) << e.id;
        EXPECT_EQ (items[i].group, e.group) << e.id;
        EXPECT_EQ (items[i].tags, e.tags) << e.id;
        EXPECT_EQ (items[i].order, e.order) << e.id;
        EXPECT_EQ (items[i].current, e.current) << e.id;
    }
    // The description is trimmed as well.
    EXPECT_EQ (items[4].description, "spiral");
    EXPECT_EQ (LoudnessPresetBrowser::getPresetCategory (json (R"({"user": true})")), "User");
}

TEST (LoudnessPresetBrowser, TheFactoryListFiltersByCategoryAndTag)
{
    Pages f;
    f.pages().showPresetBrowser();
    auto* browser = f.pages().getPresetBrowser();
    ASSERT_NE (browser, nullptr);
    ASSERT_TRUE (browser->isVisible());
    EXPECT_EQ (browser->getName(), "Presets");
    // The browser covers the whole page set.
    EXPECT_EQ (browser->getBounds(), f.pages().getLocalBounds());
    EXPECT_EQ ((int) browser->getItems().size(), f.engine().getPresetCount());

    juce::StringArray categories;
    for (const auto& c : browser->getCategories())
        categories.add (c.name);
    // "All" comes first, then the factory categories in this order; a case's category index counts
    // from "All" as 0.
    EXPECT_EQ (categories, juce::StringArray ({ "All", "Utility", "Purpose", "Metering & QC", "Visualization" }));

    // Maps the browser's visible indices into its item list to get the names shown.
    const auto visibleNames = [browser] {
        juce::StringArray names;
        for (const int i : browser->getVisibleItems())
            names.add (browser->getItems()[(size_t) i].name);
        return names;
    };
    struct Case
    {
        int category;
        const char* query;
        int count;
        const char* first;
    };
    // Counts depend on the factory presets. Queries ignore case ("MONO") and match tags
    // ("podcast"). The last case shows nothing, and names[0] of an empty StringArray is an empty
    // String.
    const Case cases[] = {
        { 0, "", 28, "Full Reset" },
        { 1, "", 1, "Full Reset" },
        { 2, "", 13, "QC - ACX Chapter" },
        { 0, "podcast", 2, "QC - Podcast Episode (Stereo)" },   // a tag
        { 2, "MONO", 1, "QC - Podcast Episode (Mono)" },
        { 4, "spiral", 1, "Visualization - History (Spiral)" },
        { 3, "deezer", 2, "Live Monitoring - Deezer" },
        { 4, "deezer", 0, "" },
    };
    for (const auto& c : cases)
    {
        browser->selectCategory (c.category);
        // The change message lets the browser filter, and the pump lets the filter run.
        browser->getSearchBox().setText (c.query, true);
        pumpMessages (5);
        const auto names = visibleNames();
        EXPECT_EQ (names.size(), c.count) << c.category << " '" << c.query << "'";
        EXPECT_EQ (names[0], c.first) << c.category << " '" << c.query << "'";
        // Back to "All", so each case depends only on its own category and query.
        browser->selectCategory (0);
    }
    browser->close();
    EXPECT_FALSE (browser->isVisible());
}

TEST (LoudnessPresetBrowser, LoadsStepsAndResetsThroughThePresetCombo)
{
    Pages f;
    const UserScope scope (true, true, false);
    auto& box = f.presets();
    // The browser exists before it is first shown.
    auto* browser = f.pages().getPresetBrowser();
    ASSERT_NE (browser, nullptr);

    // The options row shows the user settings; a click stores the new value in memory.
    f.pages().showPresetBrowser();
    // The toggles show the scope's values: visuals on, ranges off.
    EXPECT_TRUE (browser->getVisualsToggle().getToggleState());
    EXPECT_FALSE (browser->getRangesToggle().getToggleState());
    // The second click restores the setting, so the scope's restore starts from the same value.
    browser->getRangesToggle().triggerClick();
    pumpMessages (10);
    EXPECT_TRUE (LoudnessUserSettings::access()->loadPresetRanges);
    browser->getRangesToggle().triggerClick();
    pumpMessages (10);
    EXPECT_FALSE (LoudnessUserSettings::access()->loadPresetRanges);

    // Opening an item applies it and closes the browser (single click).
    browser->getSearchBox().setText ("podcast episode (mono)", true);
    pumpMessages (5);
    browser->openItem (true);
    pumpMessages (10);
    EXPECT_FALSE (browser->isVisible());
    EXPECT_EQ (box.getText(), "QC - Podcast Episode (Mono)");
    EXPECT_EQ (f.engine().LoudnessPresets<0>::currentName, "QC - Podcast Episode (Mono)");

    // Next on the last visible item opens the first; the browser stays open and follows.
    f.pages().showPresetBrowser();
    const int last = box.getNumItems();
    // Selecting through the page set moves the browser's selection too, which the ASSERT checks
    // before stepping.
    f.pages().selectPresetComboItem (last);
    pumpMessages (10);
    ASSERT_EQ (browser->getSelectedItem()->id, juce::String (last));
    // Stepping forward from the last visible item wraps round to the first, and stepping back
    // returns to the last; the browser stays open throughout.
    browser->stepItem (1);
    EXPECT_TRUE (browser->isVisible());
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_EQ (browser->getSelectedItem()->id, "1");
    browser->stepItem (-1);
    EXPECT_EQ (box.getSelectedId(), last);
    pumpMessages (10);
    EXPECT_EQ (box.getSelectedId(), last);
    EXPECT_EQ (browser->getSelectedItem()->id, juce::String (last));
    EXPECT_TRUE (browser->getItems()[(size_t) last - 1].current);

    // "Load Full Reset" applies the first preset and closes; the selection then shows the preset
    // that the reset state matches.
    f.pages().selectPresetComboItem (5);
    browser->loadFullReset();
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_FALSE (browser->isVisible());
    pumpMessages (10);
    EXPECT_EQ (box.getSelectedId(), f.pages().findMatchingPresetId());

    // Ids outside the list change nothing.
    const int before = box.getSelectedId();
    // Id 0 and an id past the end are both ignored.
    f.pages().selectPresetComboItem (0);
    f.pages().selectPresetComboItem (last + 1);
    EXPECT_EQ (box.getSelectedId(), before);
}

TEST (LoudnessGuiSelection, PickingAColourInDarkModeAsksFirst)
{
    Pages f;
    // The editor has to be on the desktop and visible for a modal alert or a call-out box to open
    // from it.
    f.editor->addToDesktop (0);
    f.editor->setVisible (true);
    auto* picker = f.pages().getColourPicker (2);
    // Counts the desktop's top-level components that are call-out boxes.
    const auto callOutBoxes = [] {
        int count = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
                ++count;
        return count;
    };
    // Null unless the current modal component is an alert window.
    const auto warning = [] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()); };

    // Answer 0 keeps the dark preference and opens nothing; answer 1 turns the preference off and
    // opens one selector. The preference is set again before each round.
    for (const int answer : { 0, 1 })
    {
        f.engine().setPreferDark (true);
        pumpMessages (20);
        f.pages().showColourPicker (*picker, 2, "target");
        pumpMessages (10);
        auto* window = warning();
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getName(), "Dark mode warning");
        EXPECT_EQ (callOutBoxes(), 0) << "nothing opens before the answer";
        // Ends the alert with the given result, as one of its buttons would.
        window->exitModalState (answer);
        pumpMessages (30);
        EXPECT_EQ (warning(), nullptr);
        EXPECT_EQ (f.engine().getPreferDark(), answer == 0) << answer;
        EXPECT_EQ (callOutBoxes(), answer) << answer;
    }

    // Light themes open the selector at once, named after the colour it edits.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)))
            box->dismiss();
    pumpMessages (30);
    // After answer 1 the dark preference is off, so no warning comes first.
    f.pages().showColourPicker (*picker, 2, "target");
    pumpMessages (10);
    EXPECT_EQ (warning() == nullptr || dynamic_cast<juce::CallOutBox*> (juce::Component::getCurrentlyModalComponent()) != nullptr, true);
    EXPECT_EQ (callOutBoxes(), 1);
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)))
        {
            // The selector is the call-out box's first child, named after the colour it edits.
            auto* selector = dynamic_cast<juce::ColourSelector*> (box->getChildComponent (0));
            ASSERT_NE (selector, nullptr);
            EXPECT_EQ (selector->getName(), "target");
        }

    // The editor closes while the selector is open: the selector no longer reports to it.
    const float blue = f.engine().getFloat (PLUGIN_PARAM_FLOAT_TARGET_B);
    f.editor->removeFromDesktop();
    f.editor = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (juce::Desktop::getInstance().getComponent (i)))
        {
            if (auto* selector = dynamic_cast<juce::ColourSelector*> (box->getChildComponent (0)))
                selector->setCurrentColour (juce::Colours::orange);
            // Lets any change message from the selector be delivered before the box is dismissed
            // and the value is checked.
            pumpMessages (20);
            box->dismiss();
        }
    pumpMessages (30);
    EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_TARGET_B), blue);
}
