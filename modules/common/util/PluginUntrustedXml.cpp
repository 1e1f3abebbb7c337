#include <common/util/PluginUntrustedXml.h>

#include <algorithm>
#include <cstring>

namespace
{
/** True when a "size.payload" base64 text declares a size its payload holds exactly and
    that stays within maxBytes. */
bool isSoundBase64 (const juce::String& text, std::int64_t maxBytes)
{
    const int dot = text.indexOfChar ('.');

    if (dot <= 0 || dot > 10)
        return false;

    const auto digits = text.substring (0, dot);

    if (! digits.containsOnly ("0123456789"))
        return false;

    const auto declared = digits.getLargeIntValue();

    if (declared < 0 || declared > maxBytes)
        return false;

    const auto payloadChars = static_cast<std::int64_t> (text.length() - dot - 1);
    return payloadChars == (declared * 8 + 5) / 6;
}

void dropUnsoundBinary (juce::XmlElement& element, std::int64_t maxBytes)
{
    juce::StringArray unsound;

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        const auto name = element.getAttributeName (i);

        if (name.startsWith ("base64:") && ! isSoundBase64 (element.getAttributeValue (i), maxBytes))
            unsound.add (name);
    }

    for (const auto& name : unsound)
        element.removeAttribute (name);

    for (auto* child : element.getChildIterator())
        dropUnsoundBinary (*child, maxBytes);
}
/** True when no element of the markup nests deeper than maxDepth. The XML parser recurses
    per level, so a deeply nested file would exhaust the stack. Comments, CDATA sections and
    processing instructions are skipped as the parser skips them. */
bool isShallowMarkup (const char* text, int maxDepth)
{
    auto skipPast = [&text] (const char* end)
    {
        const char* found = std::strstr (text, end);
        text = found != nullptr ? found + std::strlen (end) : text + std::strlen (text);
    };

    int depth = 0;

    while (*text != 0)
    {
        if (*text != '<')
        {
            ++text;
            continue;
        }

        if (std::strncmp (text, "<!--", 4) == 0)          { skipPast ("-->"); continue; }
        if (std::strncmp (text, "<![CDATA[", 9) == 0)     { skipPast ("]]>"); continue; }
        if (text[1] == '?' || text[1] == '!')             { skipPast (">"); continue; }

        const bool closing = text[1] == '/';
        char quote = 0;
        char previous = 0;

        for (++text; *text != 0; previous = *text++)
        {
            if (quote != 0)
            {
                if (*text == quote)
                    quote = 0;
            }
            else if (*text == '"' || *text == '\'')
            {
                quote = *text;
            }
            else if (*text == '>')
            {
                break;
            }
        }

        if (closing)
            depth = std::max (depth - 1, 0);
        else if (previous != '/' && ++depth > maxDepth)
            return false;

        if (*text != 0)
            ++text;
    }

    return true;
}
} // namespace

namespace PluginUntrustedXml
{
std::unique_ptr<juce::XmlElement> parse (const juce::String& text, int maxDepth)
{
    // Our documents carry no document type; refusing one keeps entity expansion and external
    // references out of the parser.
    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY")
        || ! isShallowMarkup (text.toRawUTF8(), maxDepth))
        return nullptr;

    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int sizeInBytes, int maxDepth)
{
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return nullptr;

    const auto declared = juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto length = std::min ((std::size_t) declared, (std::size_t) sizeInBytes - 8);
    if (length == 0)
        return nullptr;

    return parse (juce::String::fromUTF8 (bytes + 8, (int) length), maxDepth);
}

juce::ValueTree toValueTree (const juce::XmlElement& xml, std::int64_t maxBinaryBytes)
{
    juce::XmlElement checked (xml);
    dropUnsoundBinary (checked, maxBinaryBytes);
    return juce::ValueTree::fromXml (checked);
}
} // namespace PluginUntrustedXml
