// The preset (mode 0) and theme (mode 1) manager window: a list of the user-scope entries with
// load, edit (every parameter change while editing is recorded into the entry), commit, cancel,
// save, delete, move up and down, import, export, save as default and factory reset. Every list
// change is written through to the global settings file at once.
//
// The rows show the entries the list held when they were filled; when the engine's lists change
// (LoudnessGlobals::getListsVersion: another instance's change read with any write of this one)
// they are filled again, the selected entries still selected. Each operation acts on the entries
// the user selected, found in the list as it is when it runs (after a question, again): an entry
// is the list's object while the list holds it, else the entry of its name (a read of the
// settings makes every entry anew), under the name a merging save gave it. When one is gone,
// nothing is done and the window says so. After its write, which may merge another instance's
// change, the rows select the entries it acted on, found so in the list as the write left it:
// those moved, edited, saved or imported; none after a delete or a factory reset.
//
// Dialogs are asynchronous (plug-in hosts allow no nested modal loops); "Delete", "Save as
// Default" and "Factory Reset" ask first and a declined question changes nothing. Every import
// and export ends with a message saying what was added or written, or why nothing was, and a
// save under a built-in entry's name says the name it was kept under. Parameter
// changes may arrive on any thread (a host's automation on its audio thread): the listener only
// marks the parameter, and the message thread copies marked values into the edit record.
#pragma once

#include <qiv_loudness/gui/LoudnessGuiComponentManager.h>
#include <qiv_loudness/gui/LoudnessPendingChanges.h>
#include <qiv_loudness/settings/LoudnessPresetList.h>
#include <common/params/PluginParamsListener.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class LoudnessAudioProcessorEditor;

class LoudnessPresetManager : public LoudnessGuiComponentManager,
                              public PluginParamsListener,
                              public juce::ListBoxModel,
                              private juce::Timer
{
public:
    /** Asks a yes/no question; the answer comes later on the message thread. */
    using Confirm = std::function<void (const juce::String& title, const juce::String& message, std::function<void (bool)> answer)>;
    /** Lets the user pick a file to read (forSaving false) or write; called back with the file
        (nothing when cancelled). */
    using ChooseFile = std::function<void (bool forSaving, const juce::String& pattern, std::function<void (const juce::File&)> chosen)>;
    /** Asks for a name, proposing one; called back with the name (nothing when cancelled). */
    using AskName = std::function<void (const juce::String& proposed, std::function<void (const juce::String&)> chosen)>;
    /** Tells the user how an operation ended (failed: nothing was done), in the window. */
    using Inform = std::function<void (const juce::String& title, const juce::String& message, bool failed)>;

    static constexpr int recordIntervalMs = 30;

    explicit LoudnessPresetManager (int mode);
    ~LoudnessPresetManager() override;

    int getMode() const noexcept { return mode; }
    /** Null until an engine is attached. */
    LoudnessPresetList* getPresetList() noexcept { return list.get(); }
    juce::ListBox& getPresetListBox() { return getListBox ("presets", this); }
    bool isEditing() const noexcept { return editRecord.isObject(); }
    const juce::var& getEditRecord() const noexcept { return editRecord; }

    /** Replace the dialogs (tests). */
    void setConfirm (Confirm c) { confirm = std::move (c); }
    void setChooseFile (ChooseFile c) { chooseFile = std::move (c); }
    void setAskName (AskName a) { askName = std::move (a); }
    void setInform (Inform i) { inform = std::move (i); }

    //==============================================================================
    void interfacesWillChange() override;
    void interfacesChanged() override;
    void managerDetached (LoudnessInterfaceManager* manager) override;

    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;

    // Any thread: only marks the parameter while editing.
    void paramFloatChanged (PluginParamFloat index, float oldValue, float newValue, int notifyTag) override;
    void paramIntChanged (PluginParamInt index, int oldValue, int newValue, int notifyTag) override;
    void paramBoolChanged (PluginParamBool index, bool oldValue, bool newValue, int notifyTag) override;

    //==============================================================================
    // The buttons' operations (message thread)
    void loadSelected();
    void editSelected();
    void commitEdit();
    void cancelEdit();
    void savePreset();
    void deleteSelected();
    void moveSelectedUp();
    void moveSelectedDown();
    void importPresets();
    void exportPresets();
    void saveAsDefault();
    void factoryReset();

    /** Copies the marked parameters' current values into the edit record (the timer does it
        every 30 ms while editing). */
    void applyRecordedChanges();

    /** Lowest selected row; -1 without a selection. */
    int getFirstSelectedRow();
    LoudnessPresetList::Rows getSelectedRows();
    /** The entries the rows show (row order), as the list held them when the rows were filled. */
    const juce::Array<juce::var>& getShownEntries() const noexcept { return shownEntries; }
    /** Fills the rows again when the engine's lists changed since they were filled (the timer
        does it every 30 ms). */
    void followListChanges();

private:
    void timerCallback() override;
    void listen (bool on);
    void selectRows (const LoudnessPresetList::Rows& rows, bool scroll);
    /** After a list change: the rows show the list as it is now, the entries selected before
        still selected; the layout follows. */
    void refreshList();
    /** refreshList, selecting the entries given (found as rowsNow finds them) instead, scrolled
        to when asked: after an operation's write, the entries it acted on. */
    void refreshList (const juce::Array<juce::var>& selecting, bool scroll = false);
    /** The entries of the names in the list as it is now (a write's entries by their stored names). */
    juce::Array<juce::var> entriesNamed (const juce::StringArray& names) const;
    /** The entries of the selected rows, as shown. */
    juce::Array<juce::var> getSelectedEntries();
    /** Keeps the renames of the merging saves since the last call. */
    void takeRenames();
    /** The rows of the entries (shown, or taken from the list before) in the list as it is now,
        ascending; the names of those it no longer holds go to `gone`. */
    LoudnessPresetList::Rows rowsNow (const juce::Array<juce::var>& entries, juce::StringArray& gone);
    /** rowsNow, when every entry is there. Else false: the rows show the list as it is, and the
        window says so under `title`, after `nothingDone` ("Nothing was deleted"). */
    bool findRows (const juce::Array<juce::var>& entries, LoudnessPresetList::Rows& rows, const juce::String& title,
                   const juce::String& nothingDone);
    /** Applies the entry of the row (message thread). */
    void loadRow (int row);
    /** Moves the selected entries one row up (-1) or down (1). */
    void moveSelected (int step);
    /** "preset(s)" or "theme(s)" for a count (the words of the manager's kind of entry). */
    juce::String entryWord (int count) const;
    /** A text written of presets, in the words of the manager's kind of entry. */
    juce::String inKindWords (const juce::String& text) const;
    static void defaultConfirm (juce::Component* owner, const juce::String& title, const juce::String& message,
                                std::function<void (bool)> answer);

    const int mode;
    std::unique_ptr<LoudnessPresetList> list;
    juce::Array<juce::var> shownEntries;
    std::uint32_t listsVersionShown = 0;
    /** Renames of merging saves since the rows were filled: the name before, the one after. */
    std::vector<std::pair<juce::String, juce::String>> renames;
    /** The entry being edited, as it was when the edit began. */
    juce::var editedEntry;
    juce::var editRecord;
    std::atomic<bool> recording { false };
    LoudnessPendingChanges recorded;
    Loudness* listenedEngine = nullptr;

    Confirm confirm;
    ChooseFile chooseFile;
    AskName askName;
    Inform inform;
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LoudnessPresetManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPresetManager)
};

/** The top-level window of a manager: "Preset Manager" or "Theme Manager". */
class LoudnessPresetManagerHolder : public juce::DocumentWindow
{
public:
    /** Builds and shows the window; onClose runs (asynchronously) when its close button is
        pressed and is expected to destroy it. */
    LoudnessPresetManagerHolder (LoudnessAudioProcessorEditor& editor, int mode, std::function<void()> onClose);
    ~LoudnessPresetManagerHolder() override;

    void closeButtonPressed() override;
    LoudnessPresetManager& getManager() noexcept { return *manager; }
    int getMode() const noexcept { return mode; }

private:
    LoudnessAudioProcessorEditor& editor;
    const int mode;
    LoudnessPresetManager* manager = nullptr; // owned as the content
    std::function<void()> onClose;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPresetManagerHolder)
};
