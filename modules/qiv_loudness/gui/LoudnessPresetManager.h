// The preset (mode 0) and theme (mode 1) manager window: a list of the user-scope entries with
// load, edit (every parameter change while editing is recorded into the entry), commit, cancel,
// save, delete, move up and down, import, export, save as default and factory reset. Every list
// change is written through to the global settings file at once.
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
#include <functional>
#include <memory>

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

private:
    void timerCallback() override { applyRecordedChanges(); }
    void listen (bool on);
    void selectRows (const LoudnessPresetList::Rows& rows, bool scroll);
    /** After a list change: the list box and the layout follow. */
    void refreshList();
    /** "preset(s)" or "theme(s)" for a count (the words of the manager's kind of entry). */
    juce::String entryWord (int count) const;
    /** A text written of presets, in the words of the manager's kind of entry. */
    juce::String inKindWords (const juce::String& text) const;
    static void defaultConfirm (juce::Component* owner, const juce::String& title, const juce::String& message,
                                std::function<void (bool)> answer);

    const int mode;
    std::unique_ptr<LoudnessPresetList> list;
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
