#include "PluginPaths.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Where a symbolic link points, or an invalid file when `link` is none. */
juce::File linkTarget (const juce::File& link)
{
    struct stat info {};
    if (::lstat (link.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISLNK (info.st_mode))
        return {};
    std::string target (4096, '\0');
    const auto length = ::readlink (link.getFullPathName().toRawUTF8(), target.data(), target.size());
    if (length <= 0 || (std::size_t) length >= target.size())
        return {};
    const auto text = juce::String::fromUTF8 (target.data(), (int) length);
    return text.startsWithChar ('/') ? juce::File (text) : link.getParentDirectory().getChildFile (text);
}
} // namespace

juce::File resolvePath (const juce::String& path)
{
    if (path.startsWithChar ('/') || path.startsWithChar ('~'))
        return juce::File (path);
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

juce::String canonicalPath (const juce::File& file)
{
    juce::StringArray missing;
    auto existing = file;
    int linksFollowed = 0;
    while (! existing.exists() && existing.getParentDirectory() != existing)
    {
        // A link to something not there yet: a file written through it lands at its target.
        if (const auto target = linkTarget (existing); target != juce::File() && ++linksFollowed <= 40)
        {
            existing = target;
            continue;
        }
        missing.insert (0, existing.getFileName());
        existing = existing.getParentDirectory();
    }
    juce::String base = existing.getFullPathName();
    if (char* resolved = ::realpath (base.toRawUTF8(), nullptr))
    {
        base = juce::String::fromUTF8 (resolved);
        std::free (resolved);
    }
    auto result = juce::File (base);
    for (const auto& part : missing)
        result = result.getChildFile (part);
    return result.getFullPathName();
}
