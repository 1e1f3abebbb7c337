// The finished-file check from the command line: options, run, reports and exit code.
#pragma once

#include <common/util/PluginCommandLine.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

struct LoudnessFileCheckCli
{
    /** Claims the run when "--check-file" or "--check-inputs" is present: stores the exit code
        (0 every file complete and within the selected limits, or no limits selected; 1 a
        complete file outside or not evaluated against them; 2 invalid input or any failure) and
        returns true. Otherwise returns false and leaves the exit code alone. */
    static bool handleCommandLine (const juce::ArgumentList& arguments, int& exitCode);

    /** The check's options that take a value; an empty one is judged by the check itself. */
    static std::vector<PluginOptionRule> getOptionRules();

    /** The block appended to the program's usage text. */
    static juce::String appendHelp();

private:
    static int run (const juce::ArgumentList& arguments);
};
