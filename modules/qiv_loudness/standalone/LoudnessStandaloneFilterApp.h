// The product's standalone application: its usage text with the file-check help, the file check
// as its command handler, the product processor for the parameter-traits dump, the capture run,
// "--resetParams", the test-run window set-up and the file-check window of the "Options" menu.
#pragma once

#include <common/standalone/PluginStandaloneFilterApp.h>

class LoudnessFileCheckWindow;

class LoudnessStandaloneFilterApp : public PluginStandaloneFilterApp
{
public:
    LoudnessStandaloneFilterApp();
    ~LoudnessStandaloneFilterApp() override;

    juce::String getUsageText() override;
    /** The framework's rules, the file check's and the capture's. */
    std::vector<PluginOptionRule> getOptionRules() override;
    /** The finished-file check of the command line. */
    std::vector<CommandHandler> getCommandHandlers() override;
    /** The framework's and the file check's. */
    std::vector<std::pair<juce::String, juce::String>> getCaptureExclusions() override;
    bool handleDumpParamTraits (const juce::ArgumentList& arguments, int& exitCode) override;
    /** Runs the capture tool to its end; its exit code. */
    bool handleCapture (const juce::ArgumentList& arguments, int& exitCode) override;
    juce::String applyStartupOptions (const PluginStandaloneStartupOptions& options) override;
    void prepareWindow (const juce::ArgumentList& arguments) override;
    /** Adds "Check files ..." to the window's "Options" menu. */
    void windowCreated (const juce::ArgumentList& arguments) override;
    void afterShutdown() override;

    /** Shows the file-check window, created on first use. */
    void showFileCheckWindow();

private:
    std::unique_ptr<LoudnessFileCheckWindow> fileCheckWindow;
};
