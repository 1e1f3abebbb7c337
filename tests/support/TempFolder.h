// A fresh temporary folder for one test, removed with its contents at the end of the scope.
#pragma once

#include <juce_core/juce_core.h>

namespace qiv::test
{
struct TempFolder
{
    explicit TempFolder (const juce::String& prefix = "qiv-test")
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix, {}, false))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
};
} // namespace qiv::test
