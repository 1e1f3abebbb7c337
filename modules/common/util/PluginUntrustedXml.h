// Reading XML that comes from outside the program (state blocks from a host project, files a
// user picked): one complete, well-formed element without document type, bounded nesting and
// counts, and binary attributes whose declared size matches their payload. JUCE's parser
// recurses per element level, takes a truncated document for what was read before the cut,
// and its ValueTree reader allocates whatever a "base64:" attribute declares.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace PluginUntrustedXml
{
/** Bounds on every document; ours hold a few dozen elements and a few hundred attributes. */
constexpr int maxElements = 4096;
constexpr int maxAttributesPerElement = 4096;
constexpr int maxEntityReferences = 65536;

struct Bounds
{
    int maxDepth = 32;
    int maxElements = PluginUntrustedXml::maxElements;
    int maxAttributesPerElement = PluginUntrustedXml::maxAttributesPerElement;
    /** JUCE's parser appends each reference to its text on its own, at a cost that grows with
        the square of their number; the reader of parseElements does not. */
    int maxEntityReferences = PluginUntrustedXml::maxEntityReferences;
    /** In the whole document: every name is kept for good in JUCE's string pool. */
    std::int64_t maxAttributes = std::numeric_limits<std::int64_t>::max();
};

/** The document element, or null for text that is not well-formed UTF-8, text that is not
    one complete element (truncated, unpaired or misnamed end tags, unquoted or repeated
    attributes, text after the root, names beyond ASCII, entities other than the predefined
    ones and character references), a document type or entity declaration, elements nested
    deeper than maxDepth, or more elements, attributes or entity references than the bounds
    above. */
std::unique_ptr<juce::XmlElement> parse (const juce::String& text, int maxDepth);

/** The document element with its attributes and child elements only (text, comments and
    CDATA sections are checked and left out), built by our own reader in one pass, in time and
    memory linear in the text; null where parse would refuse the text under these bounds. */
std::unique_ptr<juce::XmlElement> parseElements (const juce::String& text, const Bounds& bounds);

/** The XML of a block in JUCE's binary XML wrapper ("VC2!", 32-bit little-endian length, UTF-8
    text, its malformed sequences replaced by U+FFFD), with parse's checks; null when the
    framing or the text is not sound. */
std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int sizeInBytes, int maxDepth);

/** juce::ValueTree::fromXml after dropping every "base64:" attribute whose text does not hold
    exactly the bytes it declares, or declares more than maxBinaryBytes. */
juce::ValueTree toValueTree (const juce::XmlElement& xml, std::int64_t maxBinaryBytes);
} // namespace PluginUntrustedXml
