// Option values and report output shared by the command-line tools.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** Every non-empty value of `fileOption` ("--x=value") in command-line order, then the paths
    listed in the file named by `listOption`; repeats (exact text) are skipped. */
juce::StringArray collectOptionValues (const juce::String& fileOption, const juce::String& listOption,
                                       const juce::ArgumentList& arguments);

/** Largest list of input paths read; a list of tens of thousands of paths fits. */
constexpr std::int64_t maxInputListBytes = 4 * 1024 * 1024;

/** The JSON of a list of input paths: void unless `file` is a regular file of at most
    maxInputListBytes whose text parses with nesting in bounds. */
juce::var readInputListJson (const juce::File& file);

/** Appends the texts of a JSON array (or the keys of an object) read from `file` with
    readInputListJson; anything else contributes nothing. Repeats are skipped. */
void readInputPathsFile (juce::StringArray& result, const juce::File& file);

/** Without the option: `text` to standard output. With it: the text into the named file
    (parent folders created, CR LF line ends; a folder, FIFO or device of that name is not
    replaced); on failure "Failed to write <description>: <path>" on standard error and false. */
bool writeTextReport (const juce::ArgumentList& arguments, const juce::String& option,
                      const juce::String& description, const juce::String& text);
