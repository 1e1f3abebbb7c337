// Reading JSON that comes from outside the program (lists of paths, preset files, JSON kept
// inside a state): JUCE's parser recurses per array or object level and adds up digits
// without overflow checks, so nesting and number lengths are checked on the raw text before
// the parser sees it.
#pragma once

#include <juce_core/juce_core.h>

namespace PluginUntrustedJson
{
/** Nesting bound for our documents; none of them nests deeper than a few levels. */
constexpr int maxDepth = 32;

/** True when the text is well-formed UTF-8, brackets and braces pair up, nest at most
    maxLevels deep, strings are closed, nothing but white space follows the outermost array or
    object, and no number has more than 18 integer or 9 exponent digits (JUCE's parser would
    overflow adding them up). */
bool isSafeToParse (const juce::String& text, int maxLevels = maxDepth);

/** juce::JSON::parse after isSafeToParse; a text that fails the check is an error and leaves
    `result` void. */
juce::Result parse (const juce::String& text, juce::var& result, int maxLevels = maxDepth);
} // namespace PluginUntrustedJson
