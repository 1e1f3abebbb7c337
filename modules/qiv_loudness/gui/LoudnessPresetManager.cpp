/*
 * Window content that lists presets (mode 0) or themes (mode 1) and lets the user load, edit,
 * save, delete, reorder, import and export them, store a default and reset the list to factory.
 * The entries come from a LoudnessPresetList that is rebuilt on each interface change, and
 * shownEntries is a snapshot of it. Every action first maps the selected snapshot entries back to
 * current rows through findRows and reports entries another instance removed or renamed. During an
 * edit, the parameter listener callbacks mark bits in recorded, and a timer drains them into
 * editRecord; the same timer refreshes the snapshot when the engine's lists version moves. Dialogs
 * go through the replaceable confirm, askName, inform and chooseFile functions, whose deferred
 * callbacks check a weak reference or safe pointer before touching the manager.
 */
#include <qiv_loudness/gui/LoudnessPresetManager.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <qiv_loudness/settings/LoudnessGlobals.h>
#include <qiv_loudness/settings/LoudnessPresetExchange.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/params/PluginParamKind.h>
#include <common/util/PluginShownText.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace
{
// The name is also the key used to look the button up, and the width is its flex-layout width in
// pixels.
struct ButtonSpec
{
    const char* name;
    const char* tooltip;
    float width;
};

// The tooltips speak of presets; the theme manager shows them in its own words (inKindWords).
const ButtonSpec editButtons[] { { "Cancel", "Cancel preset edit", 60.0f }, { "Commit", "Commit preset edit", 60.0f } };
// The browse buttons in layout order. The two move buttons are icon buttons 30 wide, and resized
// puts a flexible spacer before "Save as Default".
const ButtonSpec browseButtons[] {
    { "Load", "Load currently selected preset", 60.0f },
    { "Edit", "Edit currently selected preset", 60.0f },
    { "Save", "Save current settings to preset", 60.0f },
    { "Delete", "Delete currently selected preset(s)", 60.0f },
    { "moveUp", "Move currently selected preset(s) up", 30.0f },
    { "moveDown", "Move currently selected preset(s) down", 30.0f },
    { "Import", "Import preset(s) from external file", 60.0f },
    { "Export", "Export currently selected preset(s) to external file", 60.0f },
    { "Save as Default", "Save current settings as default", 120.0f },
    { "Factory Reset", "Reset to factory set of presets", 120.0f },
};
const juce::FlexItem::Margin marginAround { 2.0f, 2.0f, 2.0f, 2.0f };
} // namespace

// Any nonzero mode becomes 1. The four dialog functions are installed here as defaults and can be
// replaced before use.
LoudnessPresetManager::LoudnessPresetManager (int m) : mode (m == 0 ? 0 : 1)
{
    setName (mode == 0 ? "Preset Manager" : "Theme Manager");
    confirm = [this] (const juce::String& title, const juce::String& message, std::function<void (bool)> answer) {
        defaultConfirm (this, title, message, std::move (answer));
    };
    askName = [this] (const juce::String& proposed, std::function<void (const juce::String&)> chosen) {
        // The window is created with new; enterModalState's last argument (true) deletes it when
        // it is dismissed. Button result 1 is OK (Return), and 0 is Cancel (Escape).
        auto* window = new juce::AlertWindow ("Enter " + entryWord (1) + " name", "Please enter the new " + entryWord (1) + " name:",
                                              juce::MessageBoxIconType::NoIcon, this);
        window->addTextEditor ("text", proposed, "Name:");
        window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        if (auto* manager = getLookAndFeelManager())
            window->setLookAndFeel (manager->getLookAndFeel (1));
        if (auto* editor = window->getTextEditor ("text"))
        {
            editor->setSelectAllWhenFocused (true);
            editor->grabKeyboardFocus();
        }
        // The callback reads the text editor only while the window still exists, and passes a name
        // on only for OK.
        juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
        window->enterModalState (true, juce::ModalCallbackFunction::create ([safeWindow, chosen] (int result) {
                                     if (result == 1 && safeWindow != nullptr)
                                         chosen (safeWindow->getTextEditorContents ("text"));
                                 }),
                                 true);
    };
    // The failed flag picks the warning icon instead of the info icon.
    inform = [this] (const juce::String& title, const juce::String& message, bool failed) {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (failed ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon)
                                          .withTitle (title)
                                          .withMessage (message)
                                          .withButton ("OK")
                                          .withAssociatedComponent (this),
                                      nullptr);
    };
    // The chooser is kept in a member so it outlives this call while launchAsync runs; a new call
    // replaces any previous chooser.
    chooseFile = [this] (bool forSaving, const juce::String& pattern, std::function<void (const juce::File&)> chosen) {
        const auto start = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
        fileChooser = std::make_unique<juce::FileChooser> (forSaving ? "Select a file to export" : "Select a file to import", start, pattern, true);
        const int chooserFlags = forSaving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                                 | juce::FileBrowserComponent::warnAboutOverwriting
                                           : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        // A cancelled chooser returns an empty File, and then chosen is not called.
        fileChooser->launchAsync (chooserFlags, [chosen] (const juce::FileChooser& chooser) {
            if (chooser.getResult() != juce::File())
                chosen (chooser.getResult());
        });
    };
}

// The timer is stopped first so no drain runs during teardown, and the engine listener is removed
// so no parameter callback reaches a half-destroyed object.
LoudnessPresetManager::~LoudnessPresetManager()
{
    stopTimer();
    clearListBoxModels();
    listen (false);
    fileChooser = nullptr;
}

// The answer is true only for OK (result 1), and it is never delivered once the owner component is
// gone.
void LoudnessPresetManager::defaultConfirm (juce::Component* owner, const juce::String& title, const juce::String& message,
                                            std::function<void (bool)> answer)
{
    juce::Component::SafePointer<juce::Component> safeOwner (owner);
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::NoIcon)
                                      .withTitle (title)
                                      .withMessage (message)
                                      .withButton ("OK")
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (owner),
                                  [safeOwner, answer] (int result) {
                                      // The window may have closed meanwhile: then nothing happens.
                                      if (safeOwner != nullptr)
                                          answer (result == 1);
                                  });
}

//==============================================================================
void LoudnessPresetManager::listen (bool on)
{
    // Any earlier registration is always removed first, so calling listen(true) twice never
    // registers twice; listen(false) only removes it.
    if (listenedEngine != nullptr)
        listenedEngine->PluginParams::removeListener (this);
    listenedEngine = nullptr;
    if (! on)
        return;
    if (auto* engine = getLoudness())
    {
        engine->PluginParams::addListener (this);
        listenedEngine = engine;
    }
}

void LoudnessPresetManager::interfacesWillChange()
{
    listen (false);
}

void LoudnessPresetManager::interfacesChanged()
{
    listen (true);
    if (auto* engine = getLoudness())
    {
        // The list is rebuilt for the current engine. The published check lets it ask the
        // processor whether a parameter of a given kind and index exists.
        list = std::make_unique<LoudnessPresetList> (*engine, *engine, mode);
        if (auto* processor = getProcessor())
            list->setPublishedCheck ([processor] (int kind, int index) {
                switch (kind)
                {
                    case kindFloat: return processor->hasFloatParameter (index);
                    case kindInt: return processor->hasIntParameter (index);
                    case kindBool: return processor->hasBoolParameter (index);
                    default: return false;
                }
            });
    }
    else
    {
        list = nullptr;
    }
    // Records the edits and follows the lists.
    if (list != nullptr)
        startTimer (recordIntervalMs);
    else
        stopTimer();
    refreshList();
}

void LoudnessPresetManager::managerDetached (LoudnessInterfaceManager*)
{
    listen (false);
}

void LoudnessPresetManager::timerCallback()
{
    // Recorded changes are applied before the list is followed, so a refresh never lands between
    // an edit and its recording.
    applyRecordedChanges();
    followListChanges();
}

//==============================================================================
void LoudnessPresetManager::paramFloatChanged (PluginParamFloat index, float, float, int)
{
    // Outside an edit nothing is marked; the acquire pairs with the release stores in
    // editSelected, commitEdit and cancelEdit.
    if (recording.load (std::memory_order_acquire))
        recorded.mark (kindFloat, (int) index);
}

void LoudnessPresetManager::paramIntChanged (PluginParamInt index, int, int, int)
{
    if (recording.load (std::memory_order_acquire))
        recorded.mark (kindInt, (int) index);
}

void LoudnessPresetManager::paramBoolChanged (PluginParamBool index, bool, bool, int)
{
    if (recording.load (std::memory_order_acquire))
        recorded.mark (kindBool, (int) index);
}

void LoudnessPresetManager::applyRecordedChanges()
{
    auto* engine = getLoudness();
    // When no edit is active or there is no engine, the marks are drained and thrown away, so
    // stale marks never reach a later edit.
    if (! isEditing() || engine == nullptr)
    {
        recorded.drain ([] (PluginParamKind, int) {});
        return;
    }
    // The engine's value is read at drain time, so several changes to one parameter between two
    // ticks give a single write of its latest value. Floats are stored as double, under the
    // parameter's id, in the map for its kind.
    recorded.drain ([&] (PluginParamKind kind, int index) {
        switch (kind)
        {
            case kindFloat:
                LoudnessPresetList::getParameterMap (editRecord, "parametersFloat")
                    .setProperty (PluginParams::getFloatParamId (index), (double) engine->getFloat ((PluginParamFloat) index));
                break;
            case kindInt:
                LoudnessPresetList::getParameterMap (editRecord, "parametersInt")
                    .setProperty (PluginParams::getIntParamId (index), engine->getInt ((PluginParamInt) index));
                break;
            case kindBool:
                LoudnessPresetList::getParameterMap (editRecord, "parametersBool")
                    .setProperty (PluginParams::getBoolParamId (index), engine->getBool ((PluginParamBool) index));
                break;
        }
    });
}

//==============================================================================
int LoudnessPresetManager::getNumRows()
{
    return shownEntries.size();
}

void LoudnessPresetManager::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto& lf = getLookAndFeel();
    const auto text = lf.findColour (juce::ListBox::textColourId);
    const auto background = lf.findColour (juce::ListBox::backgroundColourId);
    // Odd rows are shaded 3% toward the other colour, and a selected row swaps its text and
    // background shades.
    const bool odd = (row % 2) != 0;
    const auto textShade = odd ? text.interpolatedWith (background, 0.03f) : text;
    const auto backShade = odd ? background.interpolatedWith (text, 0.03f) : background;
    g.fillAll (selected ? textShade : backShade);

    // The background is painted before the range check, so rows past the snapshot are still
    // filled.
    if (row < 0 || row >= shownEntries.size())
        return;
    g.setColour (selected ? backShade : textShade);
    if (auto* manager = getLookAndFeelManager())
        g.setFont (manager->getTextFont (13.0f));
    else
        g.setFont (getDefaultFont());
    g.drawText (shownEntries.getReference (row).getProperty ("name", {}).toString(), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void LoudnessPresetManager::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    loadSelected();
}

int LoudnessPresetManager::getFirstSelectedRow()
{
    const auto selected = getPresetListBox().getSelectedRows();
    // Returns -1 when nothing is selected.
    return selected.isEmpty() ? -1 : selected[0];
}

LoudnessPresetList::Rows LoudnessPresetManager::getSelectedRows()
{
    LoudnessPresetList::Rows rows;
    const auto selected = getPresetListBox().getSelectedRows();
    for (int i = 0; i < selected.size(); ++i)
        rows.push_back (selected[i]);
    return rows;
}

void LoudnessPresetManager::selectRows (const LoudnessPresetList::Rows& rows, bool scroll)
{
    auto& box = getPresetListBox();
    // selectRow's third argument (false) keeps earlier selections, so every listed row ends up
    // selected; the second argument suppresses scrolling unless scroll is set.
    box.deselectAllRows();
    for (const int row : rows)
        box.selectRow (row, ! scroll, false);
}

juce::Array<juce::var> LoudnessPresetManager::getSelectedEntries()
{
    juce::Array<juce::var> entries;
    // Rows beyond the snapshot are skipped.
    for (const int row : getSelectedRows())
        if (row >= 0 && row < shownEntries.size())
            entries.add (shownEntries.getReference (row));
    return entries;
}

void LoudnessPresetManager::takeRenames()
{
    // Appends the engine's (name, stored) rename pairs; they are kept until the next refreshList
    // clears them.
    if (auto* engine = getLoudness())
        for (const auto& renamed : engine->takeRenamedEntries (mode == 0 ? "presets" : "themes"))
            renames.emplace_back (renamed.name, renamed.stored);
}

LoudnessPresetList::Rows LoudnessPresetManager::rowsNow (const juce::Array<juce::var>& entries, juce::StringArray& gone)
{
    LoudnessPresetList::Rows rows;
    if (list == nullptr || entries.isEmpty())
        return rows;
    takeRenames();
    // The list's own object while it holds it (a host renames an entry in place); after a read
    // of the settings, which makes every entry anew, the entry of its name, under the name a
    // merging save gave it since the rows were filled.
    std::unordered_map<const juce::DynamicObject*, int> rowOfObject;
    std::unordered_map<juce::String, int> rowOfName;
    // The loop runs backwards, so when two rows share a name or object, the lower row's assignment
    // comes last and wins.
    for (int row = list->getNumRows(); --row >= 0;)
    {
        const auto entry = list->getEntry (row);
        rowOfObject[entry.getDynamicObject()] = row;
        rowOfName[entry.getProperty ("name", {}).toString()] = row;
    }
    for (const auto& entry : entries)
    {
        // Only object vars are matched by identity.
        if (const auto found = rowOfObject.find (entry.getDynamicObject()); entry.isObject() && found != rowOfObject.end())
        {
            rows.push_back (found->second);
            continue;
        }
        const auto shownName = entry.getProperty ("name", {}).toString();
        auto nameNow = shownName;
        // The renames are applied in order, so they chain: A→B followed by B→C maps A to C.
        for (const auto& [before, after] : renames)
            if (before == nameNow)
                nameNow = after;
        // An empty name never matches. An unmatched entry is reported under the name it was shown
        // with.
        if (const auto found = rowOfName.find (nameNow); nameNow.isNotEmpty() && found != rowOfName.end())
            rows.push_back (found->second);
        else
            gone.add (shownName);
    }
    // Sorted ascending with duplicates removed, so two snapshot entries that resolve to one row
    // give that row once.
    std::sort (rows.begin(), rows.end());
    rows.erase (std::unique (rows.begin(), rows.end()), rows.end());
    return rows;
}

// All or nothing: if any entry is gone, rows is cleared, the list is refreshed and the user is
// told; then false is returned.
bool LoudnessPresetManager::findRows (const juce::Array<juce::var>& entries, LoudnessPresetList::Rows& rows, const juce::String& title,
                                      const juce::String& nothingDone)
{
    juce::StringArray gone;
    rows = rowsNow (entries, gone);
    if (gone.isEmpty())
        return true;
    rows.clear();
    refreshList();
    const int count = gone.size();
    // The message names every entry that is gone, quoted and comma-separated, and agrees in number
    // with the count.
    inform (title,
            nothingDone + ". The " + entryWord (count) + " \"" + gone.joinIntoString ("\", \"") + "\" " + (count == 1 ? "is" : "are")
                + " no longer in the list: another instance removed or renamed " + (count == 1 ? "it." : "them."),
            true);
    return false;
}

void LoudnessPresetManager::followListChanges()
{
    auto* engine = getLoudness();
    // Refreshes only when the engine's lists version differs from the one shown last.
    if (engine != nullptr && list != nullptr && engine->getListsVersion() != listsVersionShown)
        refreshList();
}

void LoudnessPresetManager::refreshList()
{
    refreshList (getSelectedEntries());
}

void LoudnessPresetManager::refreshList (const juce::Array<juce::var>& selecting, bool scroll)
{
    auto& box = getPresetListBox();
    // Read before the list: a change while it is read is followed later.
    if (auto* engine = getLoudness())
        listsVersionShown = engine->getListsVersion();
    juce::StringArray gone;
    // The rows are resolved before the snapshot is replaced. Entries that are gone are simply left
    // out of the selection here, without a message.
    const auto rows = rowsNow (selecting, gone);
    shownEntries.clearQuick();
    if (list != nullptr)
        for (int row = 0; row < list->getNumRows(); ++row)
            shownEntries.add (list->getEntry (row));
    // The new snapshot already carries the current names, so the collected renames are no longer
    // needed.
    renames.clear();
    box.updateContent();
    selectRows (rows, scroll);
    if (scroll && ! rows.empty())
        box.scrollToEnsureRowIsOnscreen (rows.front());
    box.repaint();
    resized();
}

juce::Array<juce::var> LoudnessPresetManager::entriesNamed (const juce::StringArray& names) const
{
    juce::Array<juce::var> entries;
    if (list == nullptr)
        return entries;
    const std::unordered_set<juce::String> wanted (names.begin(), names.end());
    for (int row = 0; row < list->getNumRows(); ++row)
        if (wanted.count (list->getName (row)) != 0)
            entries.add (list->getEntry (row));
    return entries;
}

//==============================================================================
void LoudnessPresetManager::resized()
{
    // Besides the layout, each call sets the buttons' tooltips and their visibility for the edit
    // state, and rebinds their click handlers.
    auto& group = getGroup (mode == 0 ? "Presets" : "Themes", "");
    auto& box = getPresetListBox();
    box.setMultipleSelectionEnabled (true);

    const bool editing = isEditing();
    for (const auto& spec : editButtons)
    {
        auto& button = getButton (spec.name, "");
        button.setTooltip (inKindWords (spec.tooltip));
        button.setVisible (editing);
    }
    for (const auto& spec : browseButtons)
    {
        const bool icon = juce::String (spec.name).startsWith ("move");
        auto& button = icon ? getIconButtonForToken (spec.name, juce::String (spec.name) == "moveUp" ? "<expand_more>" : "<expand_less>", "")
                            : getButton (spec.name, "");
        button.setTooltip (inKindWords (spec.tooltip));
        button.setVisible (! editing);
    }

    getButton ("Cancel", "").onClick = [this] { cancelEdit(); };
    getButton ("Commit", "").onClick = [this] { commitEdit(); };
    getButton ("Load", "").onClick = [this] { loadSelected(); };
    getButton ("Edit", "").onClick = [this] { editSelected(); };
    getButton ("Save", "").onClick = [this] { savePreset(); };
    getButton ("Delete", "").onClick = [this] { deleteSelected(); };
    getIconButtonForToken ("moveUp", "<expand_more>", "").onClick = [this] { moveSelectedUp(); };
    getIconButtonForToken ("moveDown", "<expand_less>", "").onClick = [this] { moveSelectedDown(); };
    getButton ("Import", "").onClick = [this] { importPresets(); };
    getButton ("Export", "").onClick = [this] { exportPresets(); };
    getButton ("Save as Default", "").onClick = [this] { saveAsDefault(); };
    getButton ("Factory Reset", "").onClick = [this] { factoryReset(); };

    group.setBounds (getLocalBounds());
    const auto b = group.getBounds().toFloat();
    // The content sits 8 pixels in from each side, 16 from the top and 8 from the bottom, clamped
    // at zero size.
    const juce::Rectangle<float> area (b.getX() + 8.0f, b.getY() + 16.0f, std::max (0.0f, b.getWidth() - 16.0f),
                                       std::max (0.0f, b.getHeight() - 24.0f));

    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    const auto add = [&row] (juce::Component& c, float width) { row.items.add (juce::FlexItem (c).withWidth (width).withHeight (22.0f)); };
    const auto space = [&row] (float width) { row.items.add (juce::FlexItem().withWidth (width).withHeight (22.0f)); };
    if (editing)
    {
        // In edit mode only Cancel and Commit are laid out, each followed by a 5-pixel gap.
        for (const auto& spec : editButtons)
        {
            add (getButton (spec.name, ""), spec.width);
            space (5.0f);
        }
    }
    else
    {
        for (const auto& spec : browseButtons)
        {
            const juce::String buttonName (spec.name);
            auto& button = buttonName.startsWith ("move") ? getIconButtonForToken (spec.name, buttonName == "moveUp" ? "<expand_more>" : "<expand_less>", "")
                                                          : getButton (spec.name, "");
            // The flexible spacer pushes "Save as Default" and "Factory Reset" to the right end.
            // Every other button except the first (Load) gets a 5-pixel gap before it.
            if (buttonName == "Save as Default")
                row.items.add (juce::FlexItem().withFlex (1.0f).withHeight (22.0f));
            else if (buttonName != "Load")
                space (5.0f);
            add (button, spec.width);
        }
    }

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    // The list box takes all the height the 22-pixel button row leaves, with a 2-pixel margin
    // around each.
    column.items.add (juce::FlexItem (box).withFlex (1.0f).withMargin (marginAround));
    column.items.add (juce::FlexItem (row).withHeight (22.0f).withMargin (marginAround));
    column.performLayout (area);
}

//==============================================================================
void LoudnessPresetManager::loadSelected()
{
    const auto selected = getSelectedEntries();
    LoudnessPresetList::Rows rows;
    // Only the first selected entry is loaded.
    if (selected.isEmpty() || list == nullptr || ! findRows ({ selected.getFirst() }, rows, "Load failed", "Nothing was loaded"))
        return;
    loadRow (rows.front());
}

void LoudnessPresetManager::loadRow (int row)
{
    auto* engine = getLoudness();
    if (row < 0 || list == nullptr || engine == nullptr)
        return;
    // List rows are offset from the program or theme indices by getListOffset. Presets load
    // through the processor's program change; themes are read into the engine directly.
    const int index = list->getListOffset() + row;
    if (mode == 0)
    {
        if (auto* processor = getProcessor())
            processor->setCurrentProgram (index);
    }
    else
    {
        engine->readTheme (engine->getTheme (index));
        engine->updateThemeIndex();
        engine->notifyListenersSlot6();
    }
}

void LoudnessPresetManager::editSelected()
{
    const auto selected = getSelectedEntries();
    LoudnessPresetList::Rows rows;
    if (selected.isEmpty() || list == nullptr || ! findRows ({ selected.getFirst() }, rows, "Edit failed", "Nothing was loaded"))
        return;
    const int row = rows.front();
    loadRow (row);
    // What loading the entry changed is not an edit.
    recorded.drain ([] (PluginParamKind, int) {});
    // The entry as it stands now is kept for findRows at commit or cancel time.
    editedEntry = list->getEntry (row);
    // The entry as loading read it: an edit of an entry of the first format is stored upgraded.
    auto* engine = getLoudness();
    editRecord = engine != nullptr ? engine->upgradedCopy (editedEntry) : editedEntry.clone();
    // The record is forced to be an object so that applyRecordedChanges can add parameter maps to
    // it.
    if (! editRecord.isObject())
        editRecord = juce::var (new juce::DynamicObject());
    // Set only after editRecord is ready, with a release store, so a callback that sees true
    // always finds a record to drain into.
    recording.store (true, std::memory_order_release);
    // The list box is disabled so the selection can't change during the edit.
    getPresetListBox().setEnabled (false);
    resized();
}

void LoudnessPresetManager::commitEdit()
{
    if (! isEditing() || list == nullptr)
        return;
    // Marks still pending are applied before recording stops, so the last changes are not lost.
    applyRecordedChanges();
    recording.store (false, std::memory_order_release);
    const auto record = editRecord;
    const auto edited = editedEntry;
    // The edit state is cleared before findRows, so the edit ends even if the entry is gone.
    editRecord = editedEntry = juce::var();
    getPresetListBox().setEnabled (true);
    LoudnessPresetList::Rows rows;
    if (! findRows ({ edited }, rows, "Commit failed", "Nothing was saved"))
        return;
    const int row = rows.front();
    juce::String savedAs;
    const auto chosenName = record.getProperty ("name", {}).toString();
    // replaceEntry reports in savedAs the name the record was stored under. A different name means
    // it went elsewhere, so the refresh scrolls to it and the user is told.
    list->replaceEntry (row, record, &savedAs);
    // The entry stored, where it went (a factory entry's edit goes to the end).
    refreshList (entriesNamed ({ savedAs }), savedAs != chosenName);
    if (savedAs != chosenName)
    {
        inform ("Saved as \"" + savedAs + "\"",
                "\"" + chosenName + "\" is a factory " + entryWord (1) + ", which stays as it is: your changes were saved as \"" + savedAs + "\".",
                false);
    }
}

void LoudnessPresetManager::cancelEdit()
{
    // Reloading the stored entry undoes the changes made during the edit. The drain then discards
    // any marks left, and resized restores the browse buttons.
    recording.store (false, std::memory_order_release);
    const auto edited = editedEntry;
    editRecord = editedEntry = juce::var();
    getPresetListBox().setEnabled (true);
    // The stored entry again.
    LoudnessPresetList::Rows rows;
    if (edited.isObject() && findRows ({ edited }, rows, "Edit cancelled", "Nothing was loaded"))
        loadRow (rows.front());
    recorded.drain ([] (PluginParamKind, int) {});
    resized();
}

void LoudnessPresetManager::savePreset()
{
    if (list == nullptr)
        return;
    // The new entry goes below the selected one.
    juce::var below;
    // The entry below which the new one goes is resolved now, and again in the callback, because
    // the name dialog is asynchronous.
    if (const auto selected = getSelectedEntries(); ! selected.isEmpty())
    {
        LoudnessPresetList::Rows rows;
        if (! findRows ({ selected.getFirst() }, rows, "Save failed", "Nothing was saved"))
            return;
        below = list->getEntry (rows.front());
    }
    // The proposed name is the selected entry's name; with no selection it is empty.
    const auto proposed = below.getProperty ("name", {}).toString();
    juce::WeakReference<LoudnessPresetManager> self (this);
    askName (proposed, [self, below] (const juce::String& chosenName) {
        if (self == nullptr || self->list == nullptr)
            return;
        LoudnessPresetList::Rows rows;
        if (below.isObject() && ! self->findRows ({ below }, rows, "Save failed", "Nothing was saved"))
            return;
        self->takeRenames();
        // With nothing selected, below is no object, no rows are found and saveCurrent gets row
        // -1.
        const int row = rows.empty() ? -1 : rows.front();
        juce::String savedAs;
        self->list->saveCurrent (chosenName, row, &savedAs);
        self->refreshList (self->entriesNamed ({ savedAs }), true);
        if (savedAs != chosenName)
        {
            const auto word = self->entryWord (1);
            // A name taken by another instance's entry since this one last read the settings
            // is not a factory name.
            const auto why = LoudnessGlobals::isNoName (chosenName) ? "No name was given: the " + word + " was saved as \""
                           : self->list->getBuiltInNames().contains (chosenName)
                               ? "\"" + chosenName + "\" is the name of a factory " + word + ", which stays as it is: yours was saved as \""
                               : "\"" + chosenName + "\" is the name of another " + word + ": yours was saved as \"";
            self->inform ("Saved as \"" + savedAs + "\"", why + savedAs + "\".", false);
        }
    });
}

void LoudnessPresetManager::deleteSelected()
{
    const auto selected = getSelectedEntries();
    LoudnessPresetList::Rows rows;
    if (list == nullptr || selected.isEmpty() || ! findRows (selected, rows, "Delete failed", "Nothing was deleted"))
        return;
    // The entries are captured now and resolved again in the answer, so the rows deleted are those
    // of the entries asked about.
    const auto entries = list->collectRows (rows);
    juce::WeakReference<LoudnessPresetManager> self (this);
    const auto count = (int) rows.size();
    // The list may change while the question is open: the answer deletes the entries asked about.
    confirm ("Delete " + entryWord (1) + "?", "Delete the " + juce::String (count) + " selected " + entryWord (count) + "? This cannot be undone.",
             [self, entries] (bool yes) {
                 LoudnessPresetList::Rows doomed;
                 if (! yes || self == nullptr || self->list == nullptr
                     || ! self->findRows (entries, doomed, "Delete failed", "Nothing was deleted"))
                     return;
                 self->list->deleteRows (doomed);
                 // After a delete, nothing is selected.
                 self->refreshList ({});
             });
}

void LoudnessPresetManager::moveSelectedUp()
{
    moveSelected (-1);
}

void LoudnessPresetManager::moveSelectedDown()
{
    moveSelected (1);
}

void LoudnessPresetManager::moveSelected (int step)
{
    const auto moving = getSelectedEntries();
    LoudnessPresetList::Rows rows;
    if (list == nullptr || ! findRows (moving, rows, "Move failed", "Nothing was moved"))
        return;
    if (step < 0)
        list->moveUp (rows);
    else
        list->moveDown (rows);
    // The moved entries are reselected as entries, so the selection follows them to their new
    // rows.
    refreshList (moving);
}

void LoudnessPresetManager::importPresets()
{
    if (list == nullptr)
        return;
    juce::WeakReference<LoudnessPresetManager> self (this);
    // The file pattern follows the mode: .preset files for presets, .theme files for themes.
    chooseFile (false, mode == 0 ? "*.preset" : "*.theme", [self] (const juce::File& file) {
        if (self == nullptr || self->list == nullptr)
            return;
        self->takeRenames();
        std::vector<LoudnessPresetList::Imported> added;
        const auto result = self->list->importFile (file, &added);
        juce::StringArray names;
        // The names collected are the ones the imported entries were stored under, which is what
        // entriesNamed looks up.
        for (const auto& entry : added)
            names.add (entry.name);
        // The entries added, under the names they were stored under; else the selection stays.
        if (names.isEmpty())
            self->refreshList();
        else
            self->refreshList (self->entriesNamed (names), true);
        if (result.failed())
        {
            self->inform ("Import failed", "Nothing was imported. " + result.getErrorMessage(), true);
            return;
        }
        // juce::AlertWindow shows no more than the first 2048 characters of a message.
        self->inform ("Import", self->list->describeImport (file.getFileName(), added, 2048), false);
    });
}

void LoudnessPresetManager::exportPresets()
{
    if (list == nullptr)
        return;
    const auto selected = getSelectedEntries();
    if (selected.isEmpty())
    {
        // entryWord(2) gives the plural word.
        inform ("Export", "Nothing was exported: select the " + entryWord (2) + " to export first.", true);
        return;
    }
    LoudnessPresetList::Rows rows;
    if (! findRows (selected, rows, "Export failed", "Nothing was exported"))
        return;
    const auto entries = list->collectRows (rows);
    juce::WeakReference<LoudnessPresetManager> self (this);
    // The list may change while the file is chosen: the entries selected are written.
    chooseFile (true, mode == 0 ? "*.preset" : "*.theme", [self, entries] (const juce::File& file) {
        LoudnessPresetList::Rows written;
        if (self == nullptr || self->list == nullptr || ! self->findRows (entries, written, "Export failed", "Nothing was exported"))
            return;
        // Writes the rows the captured entries resolve to when the file is chosen.
        const auto result = self->list->exportFile (file, written);
        if (result.failed())
            self->inform ("Export failed", "Nothing was exported. " + result.getErrorMessage(), true);
        else
            self->inform ("Export", "Exported " + juce::String ((int) written.size()) + " " + self->entryWord ((int) written.size()) + " to " + shownPath (file) + ".", false);
    });
}

juce::String LoudnessPresetManager::entryWord (int count) const
{
    return LoudnessPresetExchange::entryWord (mode == 0 ? LoudnessPresetExchange::Kind::presets : LoudnessPresetExchange::Kind::themes, count);
}

juce::String LoudnessPresetManager::inKindWords (const juce::String& text) const
{
    // The plural is replaced first; otherwise "presets" would become the singular word followed by
    // "s".
    return text.replace ("presets", entryWord (2)).replace ("preset", entryWord (1));
}

void LoudnessPresetManager::saveAsDefault()
{
    if (list == nullptr)
        return;
    juce::WeakReference<LoudnessPresetManager> self (this);
    confirm ("Save as default?",
             "Save the current settings as the default for all instances? You can always restore the original defaults using the "
             "Factory Reset button.",
             [self] (bool yes) {
                 if (! yes || self == nullptr || self->list == nullptr)
                     return;
                 self->takeRenames();
                 // The renames are taken before the store, so the refresh that follows can map the
                 // selection through them.
                 self->list->storeDefault();
                 self->refreshList();
             });
}

void LoudnessPresetManager::factoryReset()
{
    if (list == nullptr)
        return;
    juce::WeakReference<LoudnessPresetManager> self (this);
    confirm ("Factory reset?",
             "Replace the list by the factory set of " + entryWord (2)
                 + " and remove the saved default? Your own entries in this list are removed.",
             [self] (bool yes) {
                 if (! yes || self == nullptr || self->list == nullptr)
                     return;
                 // After a factory reset, nothing is selected.
                 self->list->factoryReset();
                 self->refreshList ({});
             });
}

//==============================================================================
LoudnessPresetManagerHolder::LoudnessPresetManagerHolder (LoudnessAudioProcessorEditor& e, int m, std::function<void()> close)
    : juce::DocumentWindow (m == 0 ? "Preset Manager" : "Theme Manager",
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton, true),
      editor (e), mode (m == 0 ? 0 : 1), onClose (std::move (close))
{
    setUsingNativeTitleBar (false);
    setResizable (true, false);

    // A raw pointer is kept because the window takes ownership at setContentOwned; the manager is
    // attached as the editor's observer before that.
    auto content = std::make_unique<LoudnessPresetManager> (mode);
    manager = content.get();
    editor.attachObserver (manager);
    manager->setSize (800, 480);
    // Both the manager and the window use look-and-feel variant 1 when a manager for it exists.
    if (auto* variants = manager->getLookAndFeelManager())
        manager->setLookAndFeel (variants->getLookAndFeel (1));

    setContentOwned (content.release(), true);
    centreWithSize (800, 480);
    // The minimum size is the initial 800×480; the maximum of 65536 on each side leaves the window
    // practically unbounded.
    setResizeLimits (800, 480, 1 << 16, 1 << 16);
    if (auto* variants = manager->getLookAndFeelManager())
        setLookAndFeel (variants->getLookAndFeel (1));
    setAlwaysOnTop (true);
    setVisible (true);
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this);
}

LoudnessPresetManagerHolder::~LoudnessPresetManagerHolder()
{
    // The tooltip window goes first, and the observer is detached before clearContentComponent
    // deletes the manager. The look-and-feels are cleared before the window itself goes.
    tooltipWindow = nullptr;
    if (manager != nullptr)
    {
        editor.detachObserver (manager);
        manager->setLookAndFeel (nullptr);
    }
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void LoudnessPresetManagerHolder::closeButtonPressed()
{
    // Destroyed by its owner, after this call has returned.
    juce::MessageManager::callAsync ([close = onClose] {
        if (close)
            close();
    });
}
