// A fresh temporary folder for one test, removed with its contents at the end of the scope.
#pragma once

#include <juce_core/juce_core.h>

#include <stdlib.h>
#include <string>

namespace qiv::test
{
/** Creates a new folder "<prefix>-XXXXXX" in the temporary folder. The name is made unique by
    the system (test processes run side by side, and a name that is free when one looks may be
    taken by another before it creates the folder). */
inline juce::File makeUniqueTempFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String (pattern));
}

struct TempFolder
{
    explicit TempFolder (const juce::String& prefix = "qiv-test") : folder (makeUniqueTempFolder (prefix)) {}
    ~TempFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
};
} // namespace qiv::test
