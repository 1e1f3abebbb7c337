#include <common/util/PluginPaths.h>

#include <cstdlib>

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
    while (! existing.exists() && existing.getParentDirectory() != existing)
    {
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
