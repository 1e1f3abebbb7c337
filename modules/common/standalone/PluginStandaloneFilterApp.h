// The standalone program's application object (framework layer). Before any window exists it
// works as a command-line tool: usage, registered command handlers, the parameter-traits dump
// and the capture run each end the process with their exit code (a capture stopped by SIGINT,
// SIGTERM or SIGHUP with 128 + the signal; a capture shares its run with none of the others).
// Otherwise it opens the processor in the standalone window and applies the start-up options to
// it before showing it; from then on SIGTERM, SIGINT and SIGHUP are quit requests and the
// processor state is saved a few seconds after it changes.
//
// Compiled only into the standalone deliverable (it needs the plug-in client's wrapper).
#pragma once

#include <common/gui/PluginLookAndFeelManager.h>
#include <common/settings/PluginSettingsFile.h>
#include <common/standalone/PluginStandaloneFilterWindow.h>
#include <common/util/PluginCommandLine.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class PluginAudioProcessor;

struct PluginStandaloneStartupOptions
{
    bool help = false;
    juce::String loadPresetPath;
    juce::String savePresetPath;
};

class PluginStandaloneFilterApp : public juce::JUCEApplication
{
public:
    PluginStandaloneFilterApp();
    ~PluginStandaloneFilterApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }
    /** Starts the application as the toolkit does for a program that allows several instances,
        without joining the arguments into one text (its join costs the square of their number):
        initialise gets no text and reads the arguments from getProcessArguments. */
    bool initialiseApp() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;

    /** The window with its plug-in holder; the holder restores the remembered state. */
    virtual PluginStandaloneFilterWindow* createWindow();
    virtual PluginStandaloneStartupOptions parseStartupOptions (const juce::ArgumentList& arguments) const;
    virtual juce::String getUsageText();
    /** The options that take a value, each with the exit code of its surface (checked with
        checkOptionValues before any surface runs): the state run's, the traits dump's and the
        self tests'; a product adds its own. */
    virtual std::vector<PluginOptionRule> getOptionRules();

    /** A command-line handler: claims the run by returning true and storing its exit code. */
    using CommandHandler = std::function<bool (const juce::ArgumentList& arguments, int& exitCode)>;
    /** The handlers the product registers, asked in order before any window exists; none here. */
    virtual std::vector<CommandHandler> getCommandHandlers() { return {}; }
    virtual void beforeStandardCommands (const juce::ArgumentList&) {}
    virtual bool handleDumpParamTraits (const juce::ArgumentList& arguments, int& exitCode);
    /** The capture run: claims the run by returning true and storing its exit code (which
        says, too, whether a quit signal stopped it). From its start to the process's end,
        SIGINT, SIGTERM and SIGHUP are quit requests (PluginQuitSignals::Requests). */
    virtual bool handleCapture (const juce::ArgumentList&, int&) { return false; }
    /** The options that start a run of their own beside which a capture cannot run, each with
        the line that refuses it (exit code 2): the self tests, the traits dump and the state
        file's; a product adds its own. */
    virtual std::vector<std::pair<juce::String, juce::String>> getCaptureExclusions();
    virtual bool shouldCreateWindow (const juce::ArgumentList&) { return true; }
    virtual void windowCreated (const juce::ArgumentList&) {}
    /** Load, then save; the first failure's text (ending with a line feed), empty on success. */
    virtual juce::String applyStartupOptions (const PluginStandaloneStartupOptions& options);
    virtual void prepareWindow (const juce::ArgumentList& arguments);
    virtual void windowShown (const juce::ArgumentList&) {}
    virtual void afterShutdown() {}

    /** The window's "Reset to defaults...": a new processor with default parameters, the stored
        window position forgotten and the window centred at its size. */
    virtual void resetToDefaults();
    /** The window's close button: as a quit request of the system. */
    virtual void windowCloseRequested() { systemRequestedQuit(); }

    /** Stores the exit code and asks the message loop to stop; shut-down runs as usual. */
    void quitWithExitCode (int exitCode);

    /** The process parameters without the program name, as the toolkit's argument list. */
    static juce::ArgumentList getProcessArguments();

    /** The window's "Options" button: its own, or else the first child text button named
        "Options"; null when there is none. */
    static juce::Button* findOptionsButton (juce::DocumentWindow& window);

    /** The processor of the window's plug-in holder; in a state run ("--savePreset"), which
        shows no window, the processor made for it; otherwise null. */
    juce::AudioProcessor* getWindowProcessor() const;

    /** Where the standalone settings live: the per-user configuration folder of the product. */
    static juce::PropertiesFile::Options getSettingsOptions();
    /** Damage in the standalone settings' values (see PluginSettingsFile::ValueCheck). */
    static juce::String checkSettingsValues (const juce::StringPairArray& values);
    /** The standalone settings, opened (once) from the file of getSettingsOptions. */
    PluginSettingsFile& getSettings();

protected:
    /** The dump with a processor built by `makeProcessor` and destroyed afterwards. */
    static bool dumpParamTraitsOf (const juce::ArgumentList& arguments, int& exitCode,
                                   const std::function<std::unique_ptr<PluginAudioProcessor>()>& makeProcessor);

    PluginLookAndFeelManager lookAndFeelManager;
    std::unique_ptr<PluginSettingsFile> settings;
    std::unique_ptr<PluginStandaloneFilterWindow> mainWindow;
    bool windowPrepared = false;

private:
    class QuitSignals;

    /** The processor a window's holder would make, with the remembered state of the settings. */
    std::unique_ptr<juce::AudioProcessor> createRememberedProcessor();

    std::unique_ptr<juce::AudioProcessor> stateRunProcessor;
    /** While the window runs: SIGTERM, SIGINT and SIGHUP ask to quit as the close button does. */
    std::unique_ptr<QuitSignals> quitSignals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginStandaloneFilterApp)
};
