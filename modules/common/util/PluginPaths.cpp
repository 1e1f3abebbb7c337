#include "PluginPaths.h"

juce::File resolvePath (const juce::String& path)
{
    if (path.startsWithChar ('/') || path.startsWithChar ('~'))
        return juce::File (path);
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
