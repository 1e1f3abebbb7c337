// Process-wide run flags read from the process command line, computed once and cached. The
// read opens a file and allocates: load() does it on a thread where that may happen (every
// processor's constructor calls it), so that the flags the audio thread asks for are plain
// loads. Anything that asks before it was read reads it then.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace PluginRunFlags
{
/** Reads the process command line from /proc/self/cmdline unless it was read. */
void load();
/** Whether it was read. */
bool isLoaded();

/** The process command line after the program name; read once from /proc/self/cmdline. */
std::vector<std::string> getCommandLineArguments();

/** True when any argument equals `flag` or starts with `flag` followed by "=". */
bool hasFlag (const std::string& flag);

/** The value of "--name=value" or of "--name value"; empty when absent. */
std::string getFlagValue (const std::string& flag);

/** The arguments exactly as given (a path may end in a blank or hold bytes that are not UTF-8,
    which the toolkit's own list would trim or decode away), as the toolkit's argument list. */
juce::ArgumentList getArgumentList();

/** Overrides the arguments read by every flag below (tests); std::nullopt restores the real ones. */
void overrideCommandLineForTesting (std::optional<std::vector<std::string>> arguments);
/** Tests: the command line counts as not read, as in a process that has built no processor
    yet; the next use reads it again (an override stays). */
void forgetForTesting();
} // namespace PluginRunFlags

/** True when the process command line holds the option: an argument equal to it or whose
    text before the first "=" equals it (juce::ArgumentList::indexOfOption). Reads the
    arguments on every call; meant for the message thread and one-time initialisation. */
bool hasCommandLineOption (const juce::String& option);

/** "--capture" or "--captureName" on the command line. */
bool isCaptureRun();
/** "--test" on the command line. */
bool isTestRun();
/** "--unit-tests" on the command line. */
bool isUnitTestRun();
/** The value after "--captureName", empty when absent. */
std::string getCaptureName();
