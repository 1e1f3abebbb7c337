/*
 * Judges UTF-8 bytes from outside and decodes them, or UTF-16 after a byte-order mark, into
 * juce::String. sequenceLength is the one test of a well-formed UTF-8 sequence. firstMalformedByte
 * and isWellFormedUtf8 walk bytes with it, and fromUtf8 uses it to replace each malformed part by
 * U+FFFD. The file functions look for a byte-order mark first and decode UTF-16 through fromUtf16.
 * They read other text as UTF-8, or as Windows-1252 when it is malformed. The three decoders stop
 * at the first zero byte or zero unit.
 */
#include <common/util/PluginUntrustedText.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
/** The length of the well-formed sequence that starts the `left` bytes at `p` (at least one),
    or 0 with `malformed` set to the length of the part to replace. */
std::size_t sequenceLength (const unsigned char* p, std::size_t left, std::size_t& malformed)
{
    const unsigned lead = p[0];
    // Zero, like any other ASCII byte, is a sequence of one, so a zero byte never counts as
    // malformed here.
    if (lead < 0x80)
        return 1;

    // The second byte's range excludes overlong forms, surrogates and what lies beyond U+10FFFF.
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xbf;
    // C0 and C1 could only start overlong forms, and F5 to FF lie beyond U+10FFFF. These leads,
    // like a continuation byte 80 to BF in lead position, fall to the else branch as one malformed
    // byte.
    if (lead >= 0xc2 && lead <= 0xdf)
    {
        length = 2;
    }
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        // E0 needs a second byte of A0 or more, since anything lower is overlong. ED allows at
        // most 9F, since anything higher is a surrogate. F0 needs 90 or more and F4 allows at most
        // 8F.
        low = lead == 0xe0 ? 0xa0 : low;
        high = lead == 0xed ? 0x9f : high;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        low = lead == 0xf0 ? 0x90 : low;
        high = lead == 0xf4 ? 0x8f : high;
    }
    else
    {
        malformed = 1;
        return 0;
    }

    for (std::size_t i = 1; i < length; ++i)
    {
        // malformed becomes the count of bytes accepted before the failing one. For E2 82 41, E2
        // 82 becomes one replacement and 41 is read next. Running out of bytes is treated the same
        // way.
        if (i >= left || p[i] < (i == 1 ? low : 0x80u) || p[i] > (i == 1 ? high : 0xbfu))
        {
            malformed = i;
            return 0;
        }
    }
    return length;
}

/** The bytes up to the first zero byte. */
std::size_t lengthBeforeZero (const char* bytes, std::size_t size)
{
    if (size == 0) // an empty block may have no data at all
        return 0;
    const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, size));
    return zero != nullptr ? (std::size_t) (zero - bytes) : size;
}

/** Well-formed UTF-8 bytes without a zero byte as a string. */
juce::String stringOf (const char* bytes, std::size_t size)
{
    // Returns before building a string from a pointer that may be null.
    if (size == 0)
        return {};
    return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + size));
}

juce::String stringOf (std::vector<juce::juce_wchar>& characters)
{
    // The terminator CharPointer_UTF32 needs is appended to the caller's vector itself.
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}

juce::String fromUtf16 (const unsigned char* bytes, std::size_t size, bool bigEndian)
{
    const auto unitAt = [&] (std::size_t i) -> juce::juce_wchar {
        return bigEndian ? (juce::juce_wchar) (bytes[i] << 8 | bytes[i + 1]) : (juce::juce_wchar) (bytes[i] | bytes[i + 1] << 8);
    };
    std::vector<juce::juce_wchar> characters;
    characters.reserve (size / 2);
    // Units are read in whole byte pairs; an odd last byte is ignored and a zero unit ends the
    // text.
    for (std::size_t i = 0; i + 1 < size; i += 2)
    {
        const auto unit = unitAt (i);
        if (unit == 0)
            break;
        if (unit < 0xd800 || unit > 0xdfff)
        {
            characters.push_back (unit);
        }
        else if (unit <= 0xdbff && i + 3 < size && unitAt (i + 2) >= 0xdc00 && unitAt (i + 2) <= 0xdfff)
        {
            // For D83D DE00 this is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, and i += 2 with the
            // loop's step passes both units. A lone low half, or a high half without a low one
            // after it, becomes U+FFFD, and the next unit is read on its own.
            characters.push_back (0x10000 + ((unit - 0xd800) << 10) + (unitAt (i + 2) - 0xdc00));
            i += 2;
        }
        else
        {
            characters.push_back (0xfffd);
        }
    }
    return stringOf (characters);
}
} // namespace

namespace PluginUntrustedText
{
bool isWellFormedUtf8 (const char* bytes, std::size_t size)
{
    // Zero bytes count as well-formed here.
    return firstMalformedByte (bytes, size) == size;
}

std::size_t firstMalformedByte (const char* bytes, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    std::size_t malformed = 0;
    for (std::size_t i = 0; i < size;)
    {
        const auto length = sequenceLength (p + i, size - i, malformed);
        // The offset returned is that of the sequence's lead byte, not of the byte within it that
        // failed.
        if (length == 0)
            return i;
        i += length;
    }
    return size;
}

juce::String fromUtf8 (const char* bytes, std::size_t size)
{
    // Bytes from the first zero on are dropped before anything is judged.
    size = lengthBeforeZero (bytes, size);
    if (isWellFormedUtf8 (bytes, size))
        return stringOf (bytes, size);

    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    std::string text;
    text.reserve (size + size / 2);
    std::size_t malformed = 0;
    for (std::size_t i = 0; i < size;)
    {
        if (const auto length = sequenceLength (p + i, size - i, malformed); length > 0)
        {
            text.append (bytes + i, length);
            i += length;
        }
        else
        {
            // U+FFFD in UTF-8. malformed is at least one, so the loop always moves on.
            text += "\xef\xbf\xbd";
            i += malformed;
        }
    }
    return stringOf (text.data(), text.size());
}

std::size_t firstMalformedFileByte (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    // With a UTF-16 mark the bytes are decoded as UTF-16, so none counts as malformed.
    if (size >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe)))
        return size;
    const std::size_t start = size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf ? 3 : 0;
    const auto* text = reinterpret_cast<const char*> (bytes) + start;
    const auto length = lengthBeforeZero (text, size - start);
    const auto bad = start + firstMalformedByte (text, length);
    // Only bytes before the first zero are judged. A bad offset counts the UTF-8 mark; no fault
    // gives size.
    return bad < start + length ? bad : size;
}

juce::String fromFileBytes (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (size >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe)))
        return fromUtf16 (bytes + 2, size - 2, bytes[0] == 0xfe);

    // Judged with the mark still present, before it is stripped below.
    const bool wellFormed = firstMalformedFileByte (data, size) == size;
    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }
    const auto* text = reinterpret_cast<const char*> (bytes);
    size = lengthBeforeZero (text, size);
    if (wellFormed)
        return stringOf (text, size);

    std::vector<juce::juce_wchar> characters;
    characters.reserve (size);
    // Once any byte is malformed, every byte is mapped on its own, well-formed sequences included.
    // For example, C3 A9 gives two characters.
    for (std::size_t i = 0; i < size; ++i)
        characters.push_back (juce::CharacterFunctions::getUnicodeCharFromWindows1252Codepage (bytes[i]));
    return stringOf (characters);
}
} // namespace PluginUntrustedText
