/*
 * Resolves, compares and converts file paths through POSIX calls made on the path's own bytes.
 * pathFromBytes and systemPath carry any byte string through juce::String and back, with bytes
 * that are not valid UTF-8 mapped to U+DC80 to U+DCFF. Every system call here goes through
 * systemPath, so names that are not UTF-8 reach the file system unchanged. canonicalPath climbs to
 * the nearest existing ancestor, following links that point nowhere, lets realpath resolve that
 * ancestor, then appends the missing parts again.
 */
#include <common/util/PluginPaths.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Where a symbolic link points, or an invalid file when `link` is none. */
juce::File linkTarget (const juce::File& link)
{
    const auto path = systemPath (link.getFullPathName());
    struct stat info {};
    if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
        return {};
    // readlink does not terminate the text, and a result that fills the whole buffer may be cut
    // short, so that case counts as no link.
    std::string target (4096, '\0');
    const auto length = ::readlink (path.c_str(), target.data(), target.size());
    if (length <= 0 || (std::size_t) length >= target.size())
        return {};
    const auto text = pathFromBytes (target.data(), (std::size_t) length);
    // A relative target is read from the link's own folder.
    return text.startsWithChar ('/') ? juce::File (text) : link.getParentDirectory().getChildFile (text);
}

bool exists (const juce::File& file)
{
    struct stat info {};
    return ::stat (systemPath (file.getFullPathName()).c_str(), &info) == 0;
}

/** The text of a path the system gives, its bytes kept (the toolkit reads them as UTF-8). */
juce::String textOf (const char* bytes)
{
    return bytes != nullptr ? pathFromBytes (bytes, std::strlen (bytes)) : juce::String();
}
} // namespace

juce::File resolvePath (const juce::String& path)
{
    if (path.startsWithChar ('/'))
        return juce::File (path);
    if (path == "~" || path.startsWith ("~/"))
        if (const auto home = textOf (std::getenv ("HOME")); home.startsWithChar ('/'))
            return juce::File (home).getChildFile (path.substring (1).trimCharactersAtStart ("/"));
    if (path.startsWithChar ('~'))
        return juce::File (path);
    // getcwd with a null buffer allocates one, freed right after. textOf keeps the bytes of a
    // working folder whose name is not UTF-8.
    char* folder = ::getcwd (nullptr, 0);
    const auto working = textOf (folder);
    std::free (folder);
    return (working.startsWithChar ('/') ? juce::File (working) : juce::File::getCurrentWorkingDirectory()).getChildFile (path);
}

bool isFolder (const juce::File& file)
{
    struct stat info {};
    return ::stat (systemPath (file.getFullPathName()).c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

juce::String canonicalPath (const juce::File& file)
{
    juce::StringArray missing;
    auto existing = file;
    int linksFollowed = 0;
    // The root is its own parent, so the loop stops there when no part of the path exists.
    while (! exists (existing) && existing.getParentDirectory() != existing)
    {
        // A link to something not there yet: a file written through it lands at its target.
        if (const auto target = linkTarget (existing); target != juce::File() && ++linksFollowed <= 40)
        {
            // The count of 40 ends a chain of links that point at one another.
            existing = target;
            continue;
        }
        // For /x/y/z with only /x existing, "z" and then "y" are inserted at the front, which
        // gives [y, z].
        missing.insert (0, existing.getFileName());
        existing = existing.getParentDirectory();
    }
    juce::String base = existing.getFullPathName();
    // When realpath fails, the base stays as it was given.
    if (char* resolved = ::realpath (systemPath (base).c_str(), nullptr))
    {
        base = textOf (resolved);
        std::free (resolved);
    }
    auto result = juce::File (base);
    for (const auto& part : missing)
        result = result.getChildFile (part);
    return result.getFullPathName();
}

PluginFileIdentity PluginFileIdentity::of (const juce::File& file)
{
    PluginFileIdentity identity;
    struct stat info {};
    if (::stat (systemPath (file.getFullPathName()).c_str(), &info) == 0)
    {
        identity.exists = true;
        identity.device = (std::uint64_t) info.st_dev;
        identity.inode = (std::uint64_t) info.st_ino;
    }
    else
    {
        identity.canonical = canonicalPath (file);
    }
    return identity;
}

bool PluginFileIdentity::isSameFileAs (const PluginFileIdentity& other) const
{
    // A file that exists never matches one that does not, even at the same path.
    if (exists != other.exists)
        return false;
    return exists ? device == other.device && inode == other.inode : canonical == other.canonical;
}

juce::String pathFromBytes (const char* bytes, std::size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes);
    std::u32string text;
    text.reserve (length);
    std::size_t i = 0;
    while (i < length)
    {
        const unsigned lead = p[i];
        std::size_t extra = 0;
        char32_t code = 0, minimum = 0;
        if (lead < 0x80)
        {
            text.push_back ((char32_t) lead);
            ++i;
            continue;
        }
        if (lead >= 0xc2 && lead < 0xe0)
        {
            extra = 1;
            code = lead & 0x1f;
            minimum = 0x80;
        }
        else if (lead >= 0xe0 && lead < 0xf0)
        {
            extra = 2;
            code = lead & 0x0f;
            minimum = 0x800;
        }
        else if (lead >= 0xf0 && lead < 0xf5)
        {
            extra = 3;
            code = lead & 0x07;
            minimum = 0x10000;
        }

        // extra is 0 for a byte that starts no sequence (0x80 to 0xc1, 0xf5 to 0xff), so such a
        // byte is escaped.
        bool valid = extra > 0;
        for (std::size_t k = 1; valid && k <= extra; ++k)
        {
            // A sequence cut short by the end of the text is invalid.
            if (i + k >= length || (p[i + k] & 0xc0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (p[i + k] & 0x3f);
        }
        // This rejects overlong forms (below minimum), values past U+10FFFF and surrogates, so
        // each accepted sequence is the one UTF-8 form of its code point.
        valid = valid && code >= minimum && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
        if (valid)
        {
            text.push_back (code);
            i += extra + 1;
        }
        else
        {
            // Only the lead byte is escaped: a lone 0xe9 gives U+DCE9, and decoding goes on at the
            // next byte.
            text.push_back ((char32_t) (0xdc00 + lead));
            ++i;
        }
    }
    static_assert (sizeof (juce::juce_wchar) == sizeof (char32_t));
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::CharPointer_UTF32::CharType*> (text.c_str())));
}

std::string systemPath (const juce::String& path)
{
    std::string bytes;
    for (auto p = path.getCharPointer(); ! p.isEmpty();)
    {
        const auto code = (std::uint32_t) p.getAndAdvance();
        // U+DCE9 gives back the byte 0xe9. U+DC00 to U+DC7F are not in this range and are written
        // as UTF-8.
        if (code >= 0xdc80 && code <= 0xdcff)
        {
            bytes.push_back ((char) (code - 0xdc00));
        }
        else
        {
            // Eight bytes hold any UTF-8 sequence, and only the bytes the code point needs are
            // appended.
            char encoded[8] {};
            juce::CharPointer_UTF8 out (encoded);
            out.write ((juce::juce_wchar) code);
            bytes.append (encoded, (std::size_t) juce::CharPointer_UTF8::getBytesRequiredFor ((juce::juce_wchar) code));
        }
    }
    return bytes;
}
