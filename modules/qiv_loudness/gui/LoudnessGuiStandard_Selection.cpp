// The page set's preset, theme and range-preset selection: filling the combo boxes, applying a
// choice during the controls refresh, following the parameters with the selections, preset
// stepping on the preset browser button, the preset browser and the theme colour pickers.
#include <qiv_loudness/gui/LoudnessGuiStandard.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/gui/LoudnessPresetBrowser.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <algorithm>
#include <cmath>

namespace
{
// browserButtonKey is browserButtonText followed by browserButtonSuffix. hasButton is asked with
// the joined form, while getButton takes the two parts.
constexpr const char* browserButtonText = "Presets ...";
constexpr const char* browserButtonSuffix = "browser";
constexpr const char* browserButtonKey = "Presets ...browser";

// An item's id is its entry's place in the list + 1, whichever items the box holds: items are
// found by id, never by their place in the box.

/** The entries of a list document (shared with it); none when it holds no list. */
juce::Array<juce::var> entriesOf (const juce::var& document, const char* key)
{
    // A missing key gives a void var whose getArray is null, so a document without the list yields
    // no entries and the box ends empty.
    const auto* list = document.getProperty (key, {}).getArray();
    return list != nullptr ? *list : juce::Array<juce::var>();
}

/** Empties the box and adds an item per entry with a non-empty "name" (every entry the settings
    give has one). */
void fill (juce::ComboBox& box, const juce::Array<juce::var>& entries)
{
    // Ids follow the entry's place, not the item's. Skipping an entry without a name leaves a gap;
    // e.g. entries A, nameless, C give items with ids 1 and 3.
    box.clear (juce::dontSendNotification);
    for (int i = 0; i < entries.size(); ++i)
        if (const auto entryName = entries.getReference (i).getProperty ("name", {}).toString(); entryName.isNotEmpty())
            box.addItem (entryName, i + 1);
}

/** The entry of item id among the entries a box was filled from; void for none. */
juce::var entryOfId (const juce::Array<juce::var>& entries, int id)
{
    // Id 0 (nothing selected) and ids past the list give a void var, which callers take as nothing
    // to apply.
    return id > 0 && id <= entries.size() ? entries.getReference (id - 1) : juce::var();
}

juce::String itemTextOfId (juce::ComboBox& box, int id)
{
    return id > 0 ? box.getItemText (box.indexOfItemId (id)) : juce::String();
}

/** The id of the item `step` items from the selected one, round the box; from none, the first
    item forward or the last backward. 0 for an empty box. */
int idStepsFrom (juce::ComboBox& box, int step)
{
    // With 4 items and nothing selected, step +1 starts from -1 and gives index 0, and step -1
    // starts from 4 and gives index 3. The double modulo keeps a negative sum in range: from index
    // 0 with step -1, ((-1 % 4) + 4) % 4 = 3.
    const int n = box.getNumItems();
    if (n <= 0)
        return 0;
    const int current = box.indexOfItemId (box.getSelectedId());
    const int from = current >= 0 ? current : (step < 0 ? n : -1);
    return box.getItemId (((from + step) % n + n) % n);
}
} // namespace

//==============================================================================
void LoudnessGuiStandard::setupSelection()
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return;

    // A choice only marks itself pending and runs a refresh; the refresh's syncSelections applies
    // it against the entries the box was filled from.
    presetCombo->onChange = [this] { syncPresetSelection (true); };
    themeCombo->onChange = [this] { syncThemeSelection (true); };
    for (int k = 0; k < numRangePresetKinds; ++k)
        rangePresetCombos[(size_t) k]->onChange = [this, k] {
            rangeChoicePending[(size_t) k] = true;
            refreshControls();
        };

    auto& browserButton = getButton (browserButtonText, browserButtonSuffix);
    browserButton.onClick = [this] { showPresetBrowser(); };
    // Removing before adding keeps the page set from being registered twice when setup runs again
    // on a later attachment.
    browserButton.removeKeyListener (this);
    browserButton.addKeyListener (this);

    const char* const names[] { "source", "normal", "target", "output" };
    for (size_t t = 0; t < colourPickers.size(); ++t)
        if (auto* picker = colourPickers[t].get())
            picker->onClick = [this, picker, t, colourName = juce::String (names[t])] { showColourPicker (*picker, (int) t, colourName); };

    if (presetBrowser == nullptr)
    {
        presetBrowser = std::make_unique<LoudnessPresetBrowser> (*this);
        addChildComponent (*presetBrowser);
    }
    installVariantOn (presetBrowser.get(), 1);

    // Reset so the next sync sets every box from the parameters: -1 equals no id, and a false
    // selectionsSynced makes the next refresh sync even with nothing drained.
    lastThemeId = -1;
    selectionsSynced = false;
    lastRangeIds.fill (-1);
    presetChoicePending = themeChoicePending = false;
    rangeChoicePending.fill (false);

    // Read before the lists: a change while they are read is followed later.
    listsVersionShown = engine->getListsVersion();
    // The preset fill also sets the browser's content, so the browser and the box share the same
    // entries and ids.
    fillPresetCombo();
    fillThemeCombo();
    reloadGlobalPresetsComboboxes();
}

void LoudnessGuiStandard::followListChanges()
{
    auto* engine = getLoudness();
    if (engine == nullptr || presetCombo == nullptr || themeCombo == nullptr)
        return;
    // An unchanged version returns at once, which keeps the call cheap on every poll and sync.
    const auto version = engine->getListsVersion();
    if (version == listsVersionShown)
        return;
    // An open popup and a waiting choice give ids of the items as they are.
    if (presetChoicePending || themeChoicePending
        || std::find (rangeChoicePending.begin(), rangeChoicePending.end(), true) != rangeChoicePending.end()
        || presetCombo->isPopupActive() || themeCombo->isPopupActive()
        || std::any_of (rangePresetCombos.begin(), rangePresetCombos.end(), [] (const auto& box) { return box != nullptr && box->isPopupActive(); }))
        return;
    // Stored before the lists are read, as in setupSelection. A change during the fill raises the
    // version again, and a later call follows it.
    listsVersionShown = version;
    fillPresetCombo();
    fillThemeCombo();
    reloadGlobalPresetsComboboxes();
}

void LoudnessGuiStandard::placePresetBrowser()
{
    if (presetBrowser != nullptr && presetBrowser->isVisible())
    {
        presetBrowser->setBounds (getLocalBounds());
        // toFront(false) raises the browser above the freshly laid-out children without taking
        // keyboard focus.
        presetBrowser->toFront (false);
    }
}

void LoudnessGuiStandard::showPresetBrowser()
{
    if (presetBrowser == nullptr)
        return;
    // Follows list changes first, so the browser opens on the current lists whenever no choice
    // waits.
    followListChanges();
    presetBrowser->setBounds (getLocalBounds());
    presetBrowser->showBrowser();
}

//==============================================================================
int LoudnessGuiStandard::findMatchingPresetId()
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return 0;
    engine->updatePresetIndex();
    // Entry 0 ("Full Reset") never matches: index 0 stands for no match.
    const int index = engine->LoudnessPresets<0>::currentIndex;
    // The engine's preset index is 0-based while item ids are index + 1; e.g. index 3 gives id 4.
    // Index 0 gives 0, which leaves the box with no selection.
    return index > 0 ? index + 1 : 0;
}

int LoudnessGuiStandard::findMatchingThemeId()
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return 0;
    engine->updateThemeIndex();
    const int index = engine->LoudnessPresets<1>::currentIndex;
    if (index > 0)
        return index + 1;

    // Index 0 is either the first theme or no match: compare the first theme's colours.
    const auto first = engine->getTheme (0);
    auto* colours = first.getProperty ("parametersFloat", {}).getDynamicObject();
    if (colours == nullptr)
        return 0;
    // Parameter names are looked up by the theme's stored version, 1 when it states none.
    const int version = (int) first.getProperty ("options", {}).getProperty ("version", 1);
    bool any = false;
    for (const auto& property : colours->getProperties())
    {
        const int j = engine->findParameterIndex (version, property.name.toString(), 1);
        if (j < PLUGIN_PARAM_FLOAT_SOURCE_R || j > PLUGIN_PARAM_FLOAT_OUTPUT_B)
            continue;
        if (std::abs ((float) property.value - engine->getFloat ((PluginParamFloat) j)) >= 0.01f)
            return 0;
        any = true;
    }
    return any ? 1 : 0;
}

//==============================================================================
// Presets
void LoudnessGuiStandard::fillPresetCombo()
{
    auto* engine = getLoudness();
    if (presetCombo == nullptr || engine == nullptr)
        return;
    // The entries are kept, so a later choice applies the entry its id named at fill time, even if
    // the engine's list has changed since.
    presetItems = entriesOf (engine->getDocuments().presets, "presets");
    fill (*presetCombo, presetItems);
    // The fill cleared the selection; the match puts it back (or shows the modified text) before
    // the browser takes the selected id.
    showMatchingPreset();
    if (presetBrowser != nullptr)
        presetBrowser->setContent (presetBrowser->buildItems(),
                                   presetCombo->getSelectedId() > 0 ? juce::String (presetCombo->getSelectedId()) : juce::String());
}

void LoudnessGuiStandard::syncPresetSelection (bool userChoice)
{
    auto* engine = getLoudness();
    if (presetCombo == nullptr || engine == nullptr)
        return;
    // Two passes: a user choice sets the pending flag and runs refreshControls, whose
    // syncSelections calls this again with false to apply it. Without a pending choice, the box
    // only follows the parameters.
    if (userChoice)
    {
        presetChoicePending = true;
        refreshControls();
        return;
    }

    const int id = presetCombo->getSelectedId();
    if (! presetChoicePending)
    {
        showMatchingPreset();
        return;
    }

    presetChoicePending = false;
    // A pending choice with no selected item applies nothing and only refreshes the button text.
    if (id <= 0)
    {
        updatePresetButtonText();
        return;
    }

    // The entry the item names, as the box was filled; the box then follows the lists.
    const auto preset = entryOfId (presetItems, id);
    if (! preset.isVoid())
    {
        // The reset first: it would undo the theme.
        engine->applyResetOnLoad (preset);
        if (LoudnessUserSettings::access()->loadPresetVisuals)
            applyThemeByName (preset.getProperty ("themeNameHint", {}).toString().toStdString());
        // The preset's values are read after the reset and the theme, then the preset index is
        // recomputed and the host is told a program changed.
        engine->readPreset (preset, true);
        engine->updatePresetIndex();
        processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
        engine->notifyListenersSlot6();
    }
    // The baseline starts from the applied state, so later parameter changes make
    // showMatchingPreset mark the preset modified.
    engine->startPresetBaseline (preset.getProperty ("name", {}).toString().toStdString());
    presetModified = false;
    updatePresetButtonText();
    // List changes skipped while this choice was pending are followed now that it is cleared.
    followListChanges();
}

void LoudnessGuiStandard::showMatchingPreset()
{
    auto* engine = getLoudness();
    if (presetCombo == nullptr || engine == nullptr)
        return;
    // A preset sets only some parameters: the box names it while the others too are as they
    // were when it was applied (or first matched), and marks it modified after that.
    const int matching = findMatchingPresetId();
    const auto matchingName = matching > 0 ? engine->getPresetName (matching - 1) : juce::String();
    // followPresetBaseline compares against the baseline of that name; an empty name is passed
    // when nothing matches.
    presetModified = engine->followPresetBaseline (matchingName.toStdString());
    // setText with the marked name leaves the box with no selected item, so the choice paths treat
    // it as id 0.
    if (presetModified)
        presetCombo->setText (matchingName + modifiedMark, juce::dontSendNotification);
    else
        presetCombo->setSelectedId (matching, juce::dontSendNotification); // also ends a modified text
    updatePresetButtonText();
}

void LoudnessGuiStandard::selectPresetComboItem (int id)
{
    // Ids absent from the box, such as the gap of a nameless entry or the 0 from an empty box, are
    // ignored.
    if (presetCombo == nullptr || id <= 0 || presetCombo->indexOfItemId (id) < 0)
        return;
    // Selected silently and marked pending; refreshControls then applies it through
    // syncSelections, as a choice in the box would.
    presetCombo->setSelectedId (id, juce::dontSendNotification);
    presetChoicePending = true;
    refreshControls();
    updatePresetButtonText();
}

void LoudnessGuiStandard::stepPreset (int direction)
{
    if (presetCombo != nullptr)
        selectPresetComboItem (idStepsFrom (*presetCombo, direction));
}

void LoudnessGuiStandard::updatePresetButtonText()
{
    if (presetCombo == nullptr || ! hasButton (browserButtonKey))
        return;
    auto& button = getButton (browserButtonText, browserButtonSuffix);
    const int id = presetCombo->getSelectedId();
    // While modified, the box's own text already holds the name with modifiedMark. Otherwise the
    // button shows the selected item's text, which is empty for id 0 and then shown as Custom
    // Settings.
    const auto presetName = presetModified ? presetCombo->getText() : itemTextOfId (*presetCombo, id);
    button.setButtonText (presetName.isEmpty() ? juce::String ("Custom Settings") : presetName);
    button.setTooltip (presetName.isEmpty() ? juce::String ("Open preset browser") : "Open preset browser: " + presetName);
    if (presetBrowser != nullptr && presetBrowser->isVisible())
        presetBrowser->syncSelection();
}

bool LoudnessGuiStandard::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // Only keys arriving from the browser button count. Keys with modifiers and any other key
    // return false and are left to other handlers.
    if (origin == nullptr || ! hasButton (browserButtonKey) || origin != &getButton (browserButtonText, browserButtonSuffix))
        return false;
    const auto mods = key.getModifiers();
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    if (key.getKeyCode() != juce::KeyPress::upKey && key.getKeyCode() != juce::KeyPress::downKey)
        return false;
    // Up steps to the previous preset and down to the next, each wrapping round the box.
    stepPreset (key.getKeyCode() == juce::KeyPress::upKey ? -1 : 1);
    return true;
}

void LoudnessGuiStandard::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (event.eventComponent == this)
    {
        // The page set's own wheel events get the default Component handling.
        juce::Component::mouseWheelMove (event, wheel);
        return;
    }
    if (! hasButton (browserButtonKey) || event.eventComponent != &getButton (browserButtonText, browserButtonSuffix))
        return;
    // The larger axis decides, so a sideways wheel steps too. A positive delta moves to the
    // previous preset; e.g. deltaY 0.1 steps -1.
    const float d = std::abs (wheel.deltaY) < std::abs (wheel.deltaX) ? wheel.deltaX : wheel.deltaY;
    if (d != 0.0f)
        stepPreset (d > 0.0f ? -1 : 1);
}

//==============================================================================
// Themes
void LoudnessGuiStandard::fillThemeCombo()
{
    auto* engine = getLoudness();
    if (themeCombo == nullptr || engine == nullptr)
        return;
    themeItems = entriesOf (engine->getDocuments().themes, "themes");
    fill (*themeCombo, themeItems);
    // -1 equals no id, so the next sync sets the box from the parameters even when the match has
    // not changed.
    lastThemeId = -1;
    if (const int matching = findMatchingThemeId(); themeCombo->getSelectedId() != matching)
        themeCombo->setSelectedId (matching, juce::dontSendNotification);
}

void LoudnessGuiStandard::syncThemeSelection (bool userChoice)
{
    if (themeCombo == nullptr || getLoudness() == nullptr)
        return;
    if (userChoice)
    {
        themeChoicePending = true;
        refreshControls();
        return;
    }
    if (! themeChoicePending)
    {
        // The box follows the parameters only when the match changed since it was last set and its
        // popup is closed, so a user looking through the open list is not overridden.
        if (const int matching = findMatchingThemeId(); matching != lastThemeId && ! themeCombo->isPopupActive())
        {
            lastThemeId = matching;
            themeCombo->setSelectedId (matching, juce::dontSendNotification);
        }
        return;
    }
    const int id = themeCombo->getSelectedId();
    // A void entry (id 0 or out of range) reads no theme, but lastThemeId still takes the id, so
    // the next sync leaves the box alone until the match changes.
    if (const auto theme = entryOfId (themeItems, id); ! theme.isVoid())
        getLoudness()->readTheme (theme);
    lastThemeId = id;
    themeChoicePending = false;
    followListChanges();
    getLoudness()->notifyListenersSlot6();
}

void LoudnessGuiStandard::applyThemeByName (const std::string& themeName)
{
    auto* engine = getLoudness();
    // An empty name returns before any lookup.
    if (engine == nullptr || themeName.empty())
        return;
    const auto theme = engine->findThemeByName (themeName);
    if (! theme.isVoid())
        engine->readTheme (theme);
}

//==============================================================================
// Range presets
void LoudnessGuiStandard::reloadGlobalPresetsComboboxes()
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return;
    // In the order of the range-preset kinds; box k gets tooltip k.
    const char* const tooltips[] { "Source range presets", "Target range presets", "Visual range presets", "Reference SPL presets",
                                   "Target SPL presets" };
    for (int k = 0; k < numRangePresetKinds; ++k)
    {
        auto* box = rangePresetCombos[(size_t) k].get();
        if (box == nullptr)
            continue;
        auto& items = rangeItems[(size_t) k];
        items = entriesOf (engine->getRangePresetDocument (k), LoudnessGlobals::getRangePresetKey (k));
        fill (*box, items);
        // The tooltip is set only for a box with items.
        if (box->getNumItems() > 0)
            box->setTooltip (tooltips[k]);
        lastRangeIds[(size_t) k] = -1;
        // The engine's match for this kind is used directly as the item id.
        if (const int matching = engine->findRangePresetIndex (k); box->getSelectedId() != matching)
            box->setSelectedId (matching, juce::dontSendNotification);
    }
}

void LoudnessGuiStandard::syncRangePresetSelection (int kind)
{
    auto* engine = getLoudness();
    if (engine == nullptr || kind < 0 || kind >= numRangePresetKinds || rangePresetCombos[(size_t) kind] == nullptr)
        return;
    auto& box = *rangePresetCombos[(size_t) kind];
    // The pending flag is cleared before applying, so a refresh started from inside the apply does
    // not apply the same choice twice.
    if (rangeChoicePending[(size_t) kind])
    {
        rangeChoicePending[(size_t) kind] = false;
        const int id = box.getSelectedId();
        const auto entry = entryOfId (rangeItems[(size_t) kind], id);
        if (! entry.isVoid())
        {
            engine->applyRangePreset (kind, entry);
            // Applying a source or target range preset turns the matching learn bool off, so
            // learning does not replace the ranges just chosen.
            if (kind == RANGE_PRESET_SOURCE)
                engine->setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, false, 0);
            else if (kind == RANGE_PRESET_TARGET)
                engine->setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, false, 0);
        }
        // Recorded as the last id, so the following sync only changes the box when the engine's
        // match moves away from it.
        lastRangeIds[(size_t) kind] = id;
        followListChanges();
        engine->notifyListenersSlot6();
        return;
    }
    if (const int matching = engine->findRangePresetIndex (kind); matching != lastRangeIds[(size_t) kind])
    {
        lastRangeIds[(size_t) kind] = matching;
        box.setSelectedId (matching, juce::dontSendNotification);
    }
}

void LoudnessGuiStandard::syncSelections()
{
    // Set first: it ends the refresh's once-after-build reason to sync.
    selectionsSynced = true;
    // With a choice waiting this returns unchanged, so the choice is applied against the items the
    // user saw.
    followListChanges();
    syncPresetSelection (false);
    syncThemeSelection (false);
    for (int k = 0; k < numRangePresetKinds; ++k)
        syncRangePresetSelection (k);
}

//==============================================================================
// Colour pickers
void LoudnessGuiStandard::showColourPicker (juce::Button& picker, int colourType, const juce::String& colourName)
{
    auto* engine = getLoudness();
    auto* manager = getLookAndFeelManager();
    if (engine == nullptr || manager == nullptr)
        return;

    // The dialog callback and the open lambda may run after this page set or the picker is gone;
    // through these pointers they then do nothing.
    juce::Component::SafePointer<LoudnessGuiStandard> safe (this);
    juce::Component::SafePointer<juce::Button> target (&picker);
    const auto open = [safe, target, colourType, colourName] {
        if (safe == nullptr || target == nullptr)
            return;
        auto* colours = safe->getLookAndFeelManager();
        if (colours == nullptr)
            return;
        auto selector = std::make_unique<juce::ColourSelector> (juce::ColourSelector::showColourAtTop | juce::ColourSelector::editableColour
                                                                    | juce::ColourSelector::showSliders | juce::ColourSelector::showColourspace,
                                                                4, 0);
        selector->setName (colourName);
        // Alpha is forced to 1, since only red, green and blue are written back.
        const auto colour = colours->getBaseColour (colourType).withAlpha (1.0f);
        selector->setCurrentColour (colour, juce::dontSendNotification);
        // The page set hears every change; detachColourSelectors removes it again from open
        // selectors.
        selector->addChangeListener (safe.getComponent());
        selector->setColour (juce::ColourSelector::backgroundColourId, juce::Colours::transparentBlack);
        selector->setSize (300, 400);
        // The call-out box takes ownership of the selector and is placed at the picker's screen
        // bounds.
        juce::CallOutBox::launchAsynchronously (std::move (selector), target->getScreenBounds(), nullptr);
    };

    // With dark mode off the selector opens at once, without asking.
    if (! engine->getPreferDark())
    {
        open();
        return;
    }

    // Dark mode shows derived colours: editing needs the light palette, so ask first.
    auto* window = new juce::AlertWindow ("Dark mode warning",
                                          "Dark mode must be disabled in order to create custom themes. Press Ok to disable dark mode "
                                          "(while retaining the current dark colors), or press Cancel to keep dark mode enabled.",
                                          juce::MessageBoxIconType::WarningIcon, this);
    window->setLookAndFeel (manager->getLookAndFeel (colourType));
    window->addButton ("Ok", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The window is deleted when dismissed. Only Ok (result 1) goes on: the current colours are
    // stored into the parameters before dark mode is turned off, and then the selector opens.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safe, open] (int result) {
                                 if (safe == nullptr || result != 1)
                                     return;
                                 if (auto* e = safe->getLoudness())
                                 {
                                     if (auto* m = safe->getLookAndFeelManager())
                                         m->storeColoursToParameters (*e);
                                     e->setPreferDark (false);
                                 }
                                 open();
                             }),
                             true);
}

void LoudnessGuiStandard::detachColourSelectors()
{
    // Only top-level desktop components are searched, and only the direct children of each
    // call-out box are checked for a selector.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::CallOutBox*> (desktop.getComponent (i)))
            for (auto* child : box->getChildren())
                if (auto* selector = dynamic_cast<juce::ColourSelector*> (child))
                    selector->removeChangeListener (this);
}

void LoudnessGuiStandard::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    auto* selector = dynamic_cast<juce::ColourSelector*> (source);
    auto* engine = getLoudness();
    if (selector == nullptr || engine == nullptr)
        return;
    const juce::String names[] { "source", "normal", "target", "output" };
    // The selector's name picks the triple: name t writes floats SOURCE_R + 3t to + 3t + 2, as 0
    // to 255 values; e.g. "target" (t = 2) writes SOURCE_R + 6, + 7 and + 8. Any other name writes
    // nothing.
    for (int t = 0; t < 4; ++t)
        if (selector->getName() == names[t])
        {
            const auto colour = selector->getCurrentColour();
            const int first = PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * t;
            engine->setFloat ((PluginParamFloat) first, (float) colour.getRed(), 0);
            engine->setFloat ((PluginParamFloat) (first + 1), (float) colour.getGreen(), 0);
            engine->setFloat ((PluginParamFloat) (first + 2), (float) colour.getBlue(), 0);
            return;
        }
}
