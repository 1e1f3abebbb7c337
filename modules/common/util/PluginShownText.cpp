/*
 * Makes text printable as valid UTF-8 by rewriting lone surrogates. Bytes of a name that are not
 * valid UTF-8 become escaped hex, and any other surrogate becomes U+FFFD.
 */
#include <common/util/PluginShownText.h>

namespace
{
bool isSurrogate (juce::juce_wchar c)
{
    return c >= 0xd800 && c <= 0xdfff;
}
} // namespace

juce::String shownText (const juce::String& text)
{
    auto p = text.getCharPointer();
    // Fast path: text without surrogates is returned unchanged, with no copy built.
    while (! p.isEmpty() && ! isSurrogate (*p))
        ++p;
    if (p.isEmpty())
        return text;

    juce::String shown;
    shown.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    for (p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // The low byte is the character minus 0xdc00: U+DCFF gives "\xFF" and U+DC80 gives "\x80",
        // always two hex digits.
        if (c >= 0xdc80 && c <= 0xdcff)
            shown << "\\x" << juce::String::toHexString ((int) (c - 0xdc00)).toUpperCase();
        else if (isSurrogate (c))
            shown += (juce::juce_wchar) 0xfffd;
        else
            shown += c;
    }
    return shown;
}

juce::String shownPath (const juce::File& file)
{
    return shownText (file.getFullPathName());
}
