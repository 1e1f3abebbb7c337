#include <common/util/PluginUntrustedXml.h>

#include <common/util/PluginUntrustedText.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_set>
#include <vector>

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
bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** Name characters: the ASCII ones the XML parser takes. Beyond ASCII the parser asks the C
    library's locale, so a name with such a character could end elsewhere for the parser than
    here, and the two would then see different elements. Our documents use ASCII names. */
bool isNameChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
}

int digitValue (char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/** Checks that the markup is one complete element: start and end tags pair up by name,
    attributes are quoted, comments and CDATA sections are closed, and only white space,
    comments and processing instructions stand around the root. It also
    bounds the nesting (the XML parser recurses per level, so a deep file would exhaust the
    stack), the element and attribute counts and the entity references (each one is appended
    to its text on its own, so their cost grows with the square of their number), and allows
    only the predefined entities and character references. A truncated
    file therefore fails instead of giving the elements read before the cut. */
class MarkupCheck
{
public:
    /** With `elementsToBuild`, the elements and their attributes are built as they are checked. */
    MarkupCheck (const char* textToCheck, const PluginUntrustedXml::Bounds& boundsToKeep,
                 std::unique_ptr<juce::XmlElement>* elementsToBuild = nullptr)
        : p (textToCheck), bounds (boundsToKeep), built (elementsToBuild)
    {
    }

    bool isSound()
    {
        if (! skipMisc() || *p != '<' || ! isNameChar (p[1]) || ! root())
            return false;
        return skipMisc() && *p == 0;
    }

private:
    struct Name
    {
        const char* start;
        std::size_t length;
    };

    const char* p;
    const PluginUntrustedXml::Bounds bounds;
    std::unique_ptr<juce::XmlElement>* built;
    int elements = 0;
    int entities = 0;
    std::int64_t attributesInAll = 0;
    std::vector<Name> open;
    /** The elements being built, parallel to `open`; empty unless building. */
    std::vector<juce::XmlElement*> openElements;
    std::string value;

    bool startsWith (const char* prefix) const { return std::strncmp (p, prefix, std::strlen (prefix)) == 0; }

    bool skipPast (const char* end)
    {
        const char* found = std::strstr (p, end);
        if (found == nullptr)
            return false;
        p = found + std::strlen (end);
        return true;
    }

    /** White space, comments and processing instructions outside the root. */
    bool skipMisc()
    {
        for (;;)
        {
            while (isSpace (*p))
                ++p;
            if (startsWith ("<?"))
            {
                if (! skipPast ("?>"))
                    return false;
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    /** At "&": one of the five predefined entities or a character reference to a Unicode
        scalar value, and within the count; its character is appended to `value`. The parser
        hands any other name back as text and, should that text start with "<", parses it as
        elements, out of sight of this check. */
    bool entity()
    {
        if (++entities > bounds.maxEntityReferences)
            return false;
        ++p;
        static constexpr std::pair<const char*, char> predefined[] = { { "amp;", '&' }, { "lt;", '<' }, { "gt;", '>' }, { "quot;", '"' }, { "apos;", '\'' } };
        for (const auto& [name, character] : predefined)
        {
            if (strncasecmp (p, name, std::strlen (name)) == 0)
            {
                p += std::strlen (name);
                value += character;
                return true;
            }
        }
        if (*p != '#')
            return false;
        ++p;
        const bool hex = *p == 'x' || *p == 'X';
        if (hex)
            ++p;
        long code = 0;
        int digits = 0;
        for (; *p != ';'; ++p, ++digits)
        {
            const int digit = digitValue (*p, hex);
            if (digit < 0 || digits >= (hex ? 6 : 7))
                return false;
            code = code * (hex ? 16 : 10) + digit;
        }
        ++p;
        if (digits == 0 || code < 1 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        char utf8[4] {};
        juce::CharPointer_UTF8 out (utf8);
        out.write ((juce::juce_wchar) code);
        value.append (utf8, (std::size_t) (out.getAddress() - utf8));
        return true;
    }

    /** From the root's start tag to its end tag. */
    bool root()
    {
        for (;;)
        {
            if (! startTag())
                return false;

            while (! open.empty())
            {
                // Text content: checked, never built.
                while (*p != '<')
                {
                    if (*p == 0)
                        return false;
                    if (*p != '&')
                        ++p;
                    else if (value.clear(); ! entity())
                        return false;
                }

                if (startsWith ("</"))
                {
                    if (! endTag())
                        return false;
                }
                else if (startsWith ("<!--"))
                {
                    if (! skipPast ("-->"))
                        return false;
                }
                else if (startsWith ("<![CDATA["))
                {
                    if (! skipPast ("]]>"))
                        return false;
                }
                else
                {
                    break; // a child's start tag
                }
            }

            if (open.empty())
                return true;
        }
    }

    bool startTag()
    {
        const char* name = ++p;
        while (isNameChar (*p))
            ++p;
        const auto nameLength = (std::size_t) (p - name);
        if (nameLength == 0 || ++elements > bounds.maxElements || (int) open.size() >= bounds.maxDepth)
            return false;

        juce::XmlElement* element = nullptr;
        if (built != nullptr)
        {
            auto created = std::make_unique<juce::XmlElement> (juce::String (name, nameLength));
            element = created.get();
            if (openElements.empty())
                *built = std::move (created);
            else
                openElements.back()->addChildElement (created.release());
        }

        // Repeated names: XML does not allow them, and JUCE's tree would keep both.
        std::unordered_set<std::string_view> names;
        for (int attributes = 0;; ++attributes)
        {
            const bool spaced = isSpace (*p);
            while (isSpace (*p))
                ++p;

            if (*p == '>')
            {
                ++p;
                open.push_back ({ name, nameLength });
                if (element != nullptr)
                    openElements.push_back (element);
                return true;
            }
            if (p[0] == '/' && p[1] == '>')
            {
                p += 2;
                return true;
            }
            if (! spaced || ! isNameChar (*p) || attributes >= bounds.maxAttributesPerElement || ++attributesInAll > bounds.maxAttributes)
                return false;

            const char* attributeName = p;
            while (isNameChar (*p))
                ++p;
            if (! names.emplace (attributeName, (std::size_t) (p - attributeName)).second)
                return false;
            const juce::String attribute (attributeName, (std::size_t) (p - attributeName));
            while (isSpace (*p))
                ++p;
            if (*p != '=')
                return false;
            ++p;
            while (isSpace (*p))
                ++p;

            const char quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            value.clear();
            for (++p; *p != quote;)
            {
                if (*p == 0)
                    return false;
                if (*p != '&')
                {
                    const char* run = p;
                    while (*p != quote && *p != '&' && *p != 0)
                        ++p;
                    value.append (run, (std::size_t) (p - run));
                }
                else if (! entity())
                {
                    return false;
                }
            }
            ++p;
            if (element != nullptr)
                element->setAttribute (attribute, juce::String::fromUTF8 (value.data(), (int) value.size()));
        }
    }

    bool endTag()
    {
        const char* name = p += 2;
        while (isNameChar (*p))
            ++p;
        const auto length = (std::size_t) (p - name);
        const auto& expected = open.back();
        if (length != expected.length || std::memcmp (name, expected.start, length) != 0)
            return false;
        while (isSpace (*p))
            ++p;
        if (*p != '>')
            return false;
        ++p;
        open.pop_back();
        if (! openElements.empty())
            openElements.pop_back();
        return true;
    }
};

/** XML documents are well-formed UTF-8; JUCE's strings hold whatever bytes they were given. */
bool isWellFormedText (const juce::String& text)
{
    const char* bytes = text.toRawUTF8();
    return PluginUntrustedText::isWellFormedUtf8 (bytes, std::strlen (bytes));
}
} // namespace

namespace PluginUntrustedXml
{
std::unique_ptr<juce::XmlElement> parse (const juce::String& text, int maxDepth)
{
    // Our documents carry no document type; refusing one keeps entity expansion and external
    // references out of the parser.
    Bounds bounds;
    bounds.maxDepth = maxDepth;
    if (! isWellFormedText (text) || text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY")
        || ! MarkupCheck (text.toRawUTF8(), bounds).isSound())
        return nullptr;

    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> parseElements (const juce::String& text, const Bounds& bounds)
{
    std::unique_ptr<juce::XmlElement> root;
    if (! isWellFormedText (text) || ! MarkupCheck (text.toRawUTF8(), bounds, &root).isSound())
        return nullptr;
    return root;
}

std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int sizeInBytes, int maxDepth)
{
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return nullptr;

    // The byte count is a positive 32-bit signed number.
    const auto declared = juce::ByteOrder::littleEndianInt (bytes + 4);
    if ((declared & 0x80000000u) != 0)
        return nullptr;

    const auto length = std::min ((std::size_t) declared, (std::size_t) sizeInBytes - 8);
    if (length == 0)
        return nullptr;

    // Malformed text (a damaged block) is replaced where it is, the rest of the state kept.
    return parse (PluginUntrustedText::fromUtf8 (bytes + 8, length), maxDepth);
}

juce::ValueTree toValueTree (const juce::XmlElement& xml, std::int64_t maxBinaryBytes)
{
    juce::XmlElement checked (xml);
    dropUnsoundBinary (checked, maxBinaryBytes);
    return juce::ValueTree::fromXml (checked);
}
} // namespace PluginUntrustedXml
