/*
 * Checks JSON text from outside against a set of rules before juce::JSON::parse sees it, and reads
 * such text from files. firstUnsafe makes one pass over the raw UTF-8 bytes: it skips string
 * contents, keeps a stack of expected closers and bounds digit runs through digitLimit. parse runs
 * that check and turns a broken rule into a capitalised message through describe. Only then does
 * it hand the text to JUCE's parser, with escaped surrogate pairs joined by
 * withSurrogatePairsJoined. readText reads through PluginUntrustedFile::readRegularFile and
 * accepts the bytes only as UTF-8 without zero bytes.
 */
#include <common/util/PluginUntrustedJson.h>

#include <common/util/PluginUntrustedText.h>

#include <cstring>
#include <vector>

namespace PluginUntrustedJson
{
namespace
{
bool isJsonSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

/** JUCE's parser adds up a number's integer digits in a 64-bit integer and its exponent digits
    in an int without checking for overflow; runs longer than these never come from a writer. */
constexpr int maxIntegerDigits = 18;
// Eighteen digits stay below the 64-bit limit of about 9.22e18, which has nineteen digits; nine
// stay below the int limit of about 2.1e9, which has ten.
constexpr int maxExponentDigits = 9;

/** The length limit of a run of digits outside strings that starts at `run`. */
int digitLimit (const char* text, const char* run)
{
    // Only the one or two bytes before the run decide its kind. In "1.25" the run 25 has no limit,
    // in "3e+12" the run 12 has the exponent limit, and "-7" gets the integer limit. The pointer
    // checks keep both reads inside the text.
    const char before = run > text ? run[-1] : 0;
    const char twoBefore = run - 1 > text ? run[-2] : 0;
    if (before == '.')
        return -1; // fraction digits are read into a fixed buffer; any number of them is fine
    if (before == 'e' || before == 'E' || ((before == '+' || before == '-') && (twoBefore == 'e' || twoBefore == 'E')))
        return maxExponentDigits;
    return maxIntegerDigits;
}
/** The value of four hex digits at `p`, or -1. */
int hexQuad (const char* p)
{
    int value = 0;
    // A terminating zero byte is no hex digit, so a quad cut short by the end of the text returns
    // -1 at that byte and nothing past it is read.
    for (int i = 0; i < 4; ++i)
    {
        const char c = p[i];
        const int digit = isDigit (c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                            : (c >= 'A' && c <= 'F')     ? c - 'A' + 10
                                                                         : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

/** The text with every escaped surrogate pair ("\ud83d\ude00", as writers that escape all but
    ASCII give a character beyond the first 65536) in strings written as its character: JUCE's
    parser reads each half alone, as a replacement character. A safe text only (strings closed). */
juce::String withSurrogatePairsJoined (const juce::String& text)
{
    const char* start = text.toRawUTF8();
    if (std::strstr (start, "\\u") == nullptr)
        return text;
    juce::MemoryOutputStream out;
    bool changed = false;
    bool inString = false;
    for (const char* p = start; *p != 0; ++p)
    {
        // An escaped quote never reaches this toggle, because the backslash branch below writes it
        // together with its backslash.
        if (*p == '"')
            inString = ! inString;
        else if (inString && *p == '\\')
        {
            if (p[1] == 'u')
                if (const int high = hexQuad (p + 2); high >= 0xd800 && high <= 0xdbff && p[6] == '\\' && p[7] == 'u')
                    if (const int low = hexQuad (p + 8); low >= 0xdc00 && low <= 0xdfff)
                    {
                        const auto character = (juce::juce_wchar) (0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00));
                        out << juce::String::charToString (character);
                        // Skips the twelve bytes of both escapes: eleven here and one by the
                        // loop's ++p.
                        p += 11;
                        changed = true;
                        continue;
                    }
            // parse calls this only after firstUnsafe passed, and that check ensures a backslash
            // in a string is followed by a byte other than the terminator.
            out.writeByte (*p++); // the backslash and the character it escapes
        }
        out.writeByte (*p);
    }
    return changed ? out.toUTF8() : text;
}
} // namespace

Unsafe firstUnsafe (const juce::String& text, int maxLevels)
{
    std::vector<char> closers;
    bool outermostClosed = false;
    const char* start = text.toRawUTF8();
    // Judged on the whole text first, so a malformed text is reported as notUtf8 whatever else it
    // breaks.
    if (! PluginUntrustedText::isWellFormedUtf8 (start, std::strlen (start)))
        return Unsafe::notUtf8;

    for (const char* p = start; *p != 0; ++p)
    {
        const char c = *p;

        // Digit runs are seen only outside strings, because the string loop below skips their
        // contents. p is left on the run's last digit.
        if (isDigit (c))
        {
            const char* run = p;
            while (isDigit (p[1]))
                ++p;
            if (const int limit = digitLimit (start, run); limit >= 0 && p - run + 1 > limit)
                return Unsafe::numberTooLong;
        }

        // outermostClosed is set only when a closing bracket empties the stack. After that, any
        // byte but JSON white space is textAfter: "[1] x" fails while "[1] \n" passes.
        if (outermostClosed && closers.empty())
        {
            if (! isJsonSpace (c))
                return Unsafe::textAfter;
            continue;
        }

        if (c == '"')
        {
            // A backslash skips the byte it escapes, so \" does not end the string. Reaching the
            // terminator, even right after a backslash, means the string is never closed.
            for (++p; *p != '"'; ++p)
            {
                if (*p == 0)
                    return Unsafe::unbalanced;
                if (*p == '\\' && *++p == 0)
                    return Unsafe::unbalanced;
            }
        }
        else if (c == '[' || c == '{')
        {
            // With maxLevels 32, an opening bracket while 32 are open is tooDeep.
            if ((int) closers.size() >= maxLevels)
                return Unsafe::tooDeep;
            closers.push_back (c == '[' ? ']' : '}');
        }
        else if (c == ']' || c == '}')
        {
            // A closer must match the latest opener, so "[}" and a stray "]" are both unbalanced.
            if (closers.empty() || closers.back() != c)
                return Unsafe::unbalanced;
            closers.pop_back();
            outermostClosed = closers.empty();
        }
    }

    return closers.empty() ? Unsafe::none : Unsafe::unbalanced;
}

juce::String describe (Unsafe unsafe, int maxLevels)
{
    switch (unsafe)
    {
        case Unsafe::notUtf8: return "not UTF-8";
        case Unsafe::unbalanced: return "brackets, braces or quotes unbalanced";
        case Unsafe::tooDeep: return "nested more than " + juce::String (maxLevels) + " deep";
        case Unsafe::textAfter: return "text after the end of the document";
        case Unsafe::numberTooLong: return "a number too long";
        case Unsafe::none: break;
    }
    return {};
}

bool isSafeToParse (const juce::String& text, int maxLevels)
{
    return firstUnsafe (text, maxLevels) == Unsafe::none;
}

FileText readText (const juce::File& file, std::int64_t maxBytes)
{
    FileText result;
    juce::MemoryBlock bytes;
    result.read = PluginUntrustedFile::readRegularFile (file, maxBytes, bytes);
    if (result.read != PluginUntrustedFile::Read::ok)
        return result;

    const auto* data = static_cast<const char*> (bytes.getData());
    const std::size_t size = bytes.getSize();
    // The mark is skipped, but offsets in messages still count from the file's first byte, mark
    // included.
    const std::size_t start = size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    // firstMalformedByte takes a zero byte as valid ASCII, so zero bytes are searched for apart,
    // and whichever fault comes first is reported.
    const std::size_t malformed = start + PluginUntrustedText::firstMalformedByte (data + start, size - start);
    const auto* zero = size > start ? static_cast<const char*> (std::memchr (data + start, 0, size - start)) : nullptr;
    if (zero != nullptr && (std::size_t) (zero - data) < malformed)
        result.problem = "not JSON text (a zero byte at offset " + juce::String ((juce::int64) (zero - data)) + ")";
    else if (malformed < size)
        result.problem = "not UTF-8 text (bad byte at offset " + juce::String ((juce::int64) malformed) + ")";
    else if (size > start)
        result.text = juce::String (juce::CharPointer_UTF8 (data + start), juce::CharPointer_UTF8 (data + size));
    // An empty file, or one holding only the mark, leaves both text and problem empty, so isText
    // is true.
    return result;
}

juce::Result parse (const juce::String& text, juce::var& result, int maxLevels, Unsafe* unsafe)
{
    // Cleared first, so a text refused by firstUnsafe leaves result void.
    result = juce::var();
    const auto broken = firstUnsafe (text, maxLevels);
    if (unsafe != nullptr)
        *unsafe = broken;
    if (broken != Unsafe::none)
    {
        const auto clause = describe (broken, maxLevels);
        // For example, "nested more than 32 deep" becomes "Nested more than 32 deep".
        return juce::Result::fail (clause.substring (0, 1).toUpperCase() + clause.substring (1));
    }
    return juce::JSON::parse (withSurrogatePairsJoined (text), result);
}
} // namespace PluginUntrustedJson
