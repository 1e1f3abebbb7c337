// Reading XML that comes from outside the program (state blocks from a host project, files a
// user picked): no document type, bounded nesting, and binary attributes whose declared size
// matches their payload. JUCE's parser recurses per element level and its ValueTree reader
// allocates whatever a "base64:" attribute declares.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>

namespace PluginUntrustedXml
{
/** The document element, or null for malformed text, a document type or entity declaration,
    or elements nested deeper than maxDepth. */
std::unique_ptr<juce::XmlElement> parse (const juce::String& text, int maxDepth);

/** The XML of a block in JUCE's binary XML wrapper ("VC2!", 32-bit little-endian length, UTF-8
    text), with parse's checks; null when the framing or the text is not sound. */
std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int sizeInBytes, int maxDepth);

/** juce::ValueTree::fromXml after dropping every "base64:" attribute whose text does not hold
    exactly the bytes it declares, or declares more than maxBinaryBytes. */
juce::ValueTree toValueTree (const juce::XmlElement& xml, std::int64_t maxBinaryBytes);
} // namespace PluginUntrustedXml
