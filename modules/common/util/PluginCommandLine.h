// Option values and report output shared by the command-line tools.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <vector>

/** Every non-empty value of `fileOption` ("--x=value") in command-line order, then the paths
    listed in the file named by `listOption`; repeats (exact text) are skipped. */
juce::StringArray collectOptionValues (const juce::String& fileOption, const juce::String& listOption,
                                       const juce::ArgumentList& arguments);
/** Every non-empty value of `fileOption` in command-line order, repeats skipped. */
juce::StringArray collectOptionValues (const juce::String& fileOption, const juce::ArgumentList& arguments);

/** "Option <name> is given more than once with different values: <first>, <other>" (no line
    end) for the first of `options` that appears with two different values; empty when each
    appears with one value at most. A value is the text after "=" ("--x=value"), or the next
    argument after a bare "--x" unless that is an option itself. Options meant to repeat (a
    file list, automation) are simply not named. One pass over the arguments. */
juce::String findConflictingRepeat (const juce::ArgumentList& arguments, const juce::StringArray& options);

/** A known option that takes a value ("--x=value"); options without a value need no rule. */
struct PluginOptionRule
{
    enum class Value
    {
        text, ///< any text, empty included
        nonEmpty, ///< some text
        count ///< decimal digits only
    };
    juce::String name; ///< "--x"; with `indices` above 0 a prefix ("--x:") that an index below it follows
    Value value = Value::text;
    /** The exit code the option's surface gives invalid input. */
    int exitCode = 2;
    int indices = 0;
};

/** The first argument that breaks its option's rule, and the exit code of its surface. */
struct PluginOptionRefusal
{
    juce::String message; ///< without a line end; empty when every argument keeps its rule
    int exitCode = 0;
};

/** Every option of `rules` takes its value after "=": one given without "=" (with its value as
    the next argument or with none), one whose value its rule does not take, or a prefix option
    whose index is not one of its own, is refused; other arguments are not judged. */
PluginOptionRefusal checkOptionValues (const juce::ArgumentList& arguments, const std::vector<PluginOptionRule>& rules);

/** Largest list of input paths read; a list of tens of thousands of paths fits. */
constexpr std::int64_t maxInputListBytes = 4 * 1024 * 1024;

/** The JSON of a list of input paths: void unless `file` is a regular file of at most
    maxInputListBytes of UTF-8 text (PluginUntrustedJson::readText) that parses with nesting in
    bounds. */
juce::var readInputListJson (const juce::File& file);

/** Appends the texts of a JSON array (or the keys of an object) read from `file` with
    readInputListJson; anything else contributes nothing. Repeats are skipped. */
void readInputPathsFile (juce::StringArray& result, const juce::File& file);
/** Appends the texts of a parsed list (the keys of an object), skipping repeats. */
void appendInputPaths (juce::StringArray& result, const juce::var& list);

/** Without the option: the text `produce` writes goes to standard output; with it, into the
    named file (parent folders created) through a temporary file renamed over it once complete,
    never over a folder, FIFO or device. The bytes are written as they are (no line ends are
    changed). On failure, standard output that took the text only in part (full, closed)
    included: "Failed to write <description>: <path or standard output>" on standard error and
    false. */
bool writeTextReport (const juce::ArgumentList& arguments, const juce::String& option, const juce::String& description,
                      const std::function<void (juce::OutputStream&)>& produce);
