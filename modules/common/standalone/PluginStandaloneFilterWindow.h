// The standalone program's window and plug-in holder. The holder is the toolkit's (processor,
// audio device manager, player, input mute, the "audioSetup", "shouldMuteInput" and
// "filterState" settings). The window follows the toolkit's standalone window (editor content
// under a notice of a missing audio device or of the input muted against feedback, bounds
// constrained by the editor, position kept in "windowX" and "windowY", reset by re-creating the
// processor), but is given its holder instead of building one, and has its own "Options" button
// and menu whose reset (asked first) and close go to the application.
//
// Compiled only into the standalone deliverable (it needs the plug-in client's holder).
#pragma once

#include <common/processor/PluginStateWatch.h>

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <functional>
#include <memory>
#include <vector>

class PluginStandalonePluginHolder : public juce::StandalonePluginHolder, private juce::ChangeListener
{
public:
    /** The toolkit's holder; besides, a change of the audio set-up or of the input mute goes
        into the settings at once (which save themselves a few seconds later), not only when
        the holder goes. */
    PluginStandalonePluginHolder (juce::PropertySet* settingsToUse, bool takeOwnershipOfSettings,
                                  const juce::String& preferredDefaultDeviceName,
                                  const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions,
                                  const juce::Array<PluginInOuts>& channels, bool shouldAutoOpenMidiDevices);
    ~PluginStandalonePluginHolder() override;

    /** The toolkit's: the processor through the plug-in factory as a standalone, non-main
        buses disabled, 44100 Hz and 512 samples until the device starts; its changes are
        watched from then on. */
    void createPlugin() override;

    /** The processor is deleted without being watched any longer. */
    void deletePlugin() override;

    void valueChanged (juce::Value& value) override;

    /** From now on the processor state goes into the settings (which save themselves a few
        seconds later) once every `intervalMs` while its settings change (PluginStateWatch):
        values the meter writes itself start no save; the quit saves the state anyway. */
    void keepStateSaved (int intervalMs);

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    std::unique_ptr<PluginStateWatch> stateWatch;
};

class PluginStandaloneFilterWindow : public juce::DocumentWindow
{
public:
    /** Options-menu ids of the toolkit's entries; added entries follow from firstAddedMenuId. */
    enum MenuIds
    {
        audioSettingsMenuId = 1,
        saveStateMenuId = 2,
        loadStateMenuId = 3,
        resetMenuId = 4,
        firstAddedMenuId = 100
    };

    PluginStandaloneFilterWindow (const juce::String& title, juce::Colour backgroundColour,
                                  std::unique_ptr<juce::StandalonePluginHolder> holder, std::function<void()> resetCallback,
                                  std::function<void()> closeCallback);
    ~PluginStandaloneFilterWindow() override;

    void resized() override;
    void closeButtonPressed() override;

    juce::StandalonePluginHolder* getPluginHolder() noexcept { return pluginHolder.get(); }
    juce::AudioProcessor* getAudioProcessor() const noexcept { return pluginHolder->processor.get(); }
    juce::AudioDeviceManager& getDeviceManager() const noexcept { return pluginHolder->deviceManager; }

    /** The toolkit's reset: the processor deleted, "filterState" removed, a new processor with
        new content, attached to the device again. */
    void resetToDefaultState();

    juce::TextButton& getOptionsButton() noexcept { return optionsButton; }
    /** Adds an entry after the toolkit's entries of the "Options" menu (after a separator). */
    void addOptionsMenuItem (const juce::String& text, std::function<void()> action);
    /** Builds the "Options" menu and shows it attached to the button. */
    void showOptionsMenu();
    /** What a menu result does (0: nothing); the reset asks first. */
    void handleMenuResult (int result);
    /** Asks whether to reset to defaults; "Reset" (or Return) calls the reset. */
    void confirmReset();
    /** The bounds of the "Options" button in the title bar. */
    juce::Rectangle<int> getOptionsButtonBounds() const;

private:
    class MainContentComponent;
    struct DecoratorConstrainer;

    void updateContent();
    /** "Save current state...": as the toolkit's holder asks for the file, written through the
        program's writer rule (PluginStateFile::saveProcessorState). */
    void askUserToSaveState();
    /** "Load a saved state...": as the toolkit's holder asks for the file, read through the
        program's reader rule (PluginStateFile::loadProcessorState: a regular file of a state's
        size at most), so a FIFO or device named there never blocks the window. */
    void askUserToLoadState();
    using StateFileAction = juce::Result (*) (juce::AudioProcessor&, const juce::File&);
    /** Asks for a file as the toolkit's holder does and hands it to the action; a failure is shown. */
    void chooseStateFile (const juce::String& title, int chooserFlags, const juce::String& failureTitle, StateFileAction action);

    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    std::unique_ptr<juce::FileChooser> stateChooser;
    std::unique_ptr<DecoratorConstrainer> decoratorConstrainer;
    std::function<void()> resetCallback, closeCallback;
    std::vector<std::pair<juce::String, std::function<void()>>> addedMenuItems;
    juce::TextButton optionsButton { "Options" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginStandaloneFilterWindow)
};
