// The product's standalone application: its usage text with the file-check help, the file check
// as its command handler, the product processor for the parameter-traits dump, "--resetParams"
// and the test-run window set-up.
#pragma once

#include <common/standalone/PluginStandaloneFilterApp.h>

class LoudnessStandaloneFilterApp : public PluginStandaloneFilterApp
{
public:
    LoudnessStandaloneFilterApp() = default;

    juce::String getUsageText() override;
    /** The finished-file check of the command line. */
    std::vector<CommandHandler> getCommandHandlers() override;
    bool handleDumpParamTraits (const juce::ArgumentList& arguments, int& exitCode) override;
    juce::String applyStartupOptions (const PluginStandaloneStartupOptions& options) override;
    void prepareWindow (const juce::ArgumentList& arguments) override;
};
