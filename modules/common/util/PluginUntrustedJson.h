// Reading JSON that comes from outside the program (lists of paths, preset files, JSON kept
// inside a state): JUCE's parser recurses per array or object level, so the nesting is
// checked on the raw text before the parser sees it.
#pragma once

#include <juce_core/juce_core.h>

namespace PluginUntrustedJson
{
/** Nesting bound for our documents; none of them nests deeper than a few levels. */
constexpr int maxDepth = 32;

/** True when brackets and braces pair up, nest at most maxLevels deep, strings are closed and
    nothing but white space follows the outermost array or object. */
bool isSoundNesting (const juce::String& text, int maxLevels = maxDepth);

/** juce::JSON::parse after isSoundNesting; a text that fails the check is an error and leaves
    `result` void. */
juce::Result parse (const juce::String& text, juce::var& result, int maxLevels = maxDepth);
} // namespace PluginUntrustedJson
