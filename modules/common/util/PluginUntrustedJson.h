// Reading JSON that comes from outside the program (lists of paths, preset files, JSON kept
// inside a state): JUCE's parser recurses per array or object level and adds up digits
// without overflow checks, so nesting and number lengths are checked on the raw text before
// the parser sees it.
#pragma once

#include <common/util/PluginUntrustedFile.h>

#include <juce_core/juce_core.h>

#include <cstdint>

namespace PluginUntrustedJson
{
/** Nesting bound for our documents; none of them nests deeper than a few levels. */
constexpr int maxDepth = 32;

/** The rules isSafeToParse holds a text to. */
enum class Unsafe
{
    none,
    notUtf8,
    unbalanced, ///< brackets or braces that do not pair up, or a string not closed
    tooDeep,
    textAfter, ///< more than white space after the outermost array or object
    numberTooLong,
};

/** The first rule the text breaks: it is well-formed UTF-8, brackets and braces pair up, nest
    at most maxLevels deep, strings are closed, nothing but white space follows the outermost
    array or object, and no number has more than 18 integer or 9 exponent digits (JUCE's parser
    would overflow adding them up). */
Unsafe firstUnsafe (const juce::String& text, int maxLevels = maxDepth);

/** What a broken rule is, as a clause ("text after the end of the document"). */
juce::String describe (Unsafe unsafe, int maxLevels = maxDepth);

/** True when the text breaks none of the rules of firstUnsafe. */
bool isSafeToParse (const juce::String& text, int maxLevels = maxDepth);

/** juce::JSON::parse after isSafeToParse; a text that fails the check is an error that names
    the rule it breaks (`unsafe`, when given, receives it) and leaves `result` void. */
juce::Result parse (const juce::String& text, juce::var& result, int maxLevels = maxDepth, Unsafe* unsafe = nullptr);

/** The text of a JSON document in a file from outside. */
struct FileText
{
    PluginUntrustedFile::Read read = PluginUntrustedFile::Read::unreadable;
    /** Why bytes that were read are no JSON text, with the offset of the first byte at fault
        ("not UTF-8 text (bad byte at offset 12)"); empty when they are. */
    juce::String problem;
    /** The document without its byte-order mark, when it was read and is text. */
    juce::String text;

    bool isText() const noexcept { return read == PluginUntrustedFile::Read::ok && problem.isEmpty(); }
};

/** Reads a regular file of at most maxBytes whole and takes its bytes as UTF-8 only, after an
    optional UTF-8 byte-order mark: a byte that is not part of well-formed UTF-8, or a zero
    byte, makes it no JSON text (never read in another encoding, which would change every
    other character that is not ASCII). */
FileText readText (const juce::File& file, std::int64_t maxBytes);
} // namespace PluginUntrustedJson
