// The keys of JSON objects as the text gives them: juce::JSON keeps only the last value of a
// key given twice in one object, so a document that repeats a key loses the other values
// without a word.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace PluginJsonKeys
{
/** The first key that one object of a JSON text gives twice (compared as the parser reads
    them, escapes decoded), or nullopt when none does. The text is one that juce::JSON parses;
    the pass is linear in its length. */
std::optional<juce::String> findRepeatedKey (const juce::String& text);
} // namespace PluginJsonKeys
