// Audio fixtures of the file-check tests, generated in code and written into a folder under
// the test process's HOME that is removed when the fixture object goes away.
#pragma once

#include <qiv_loudness/filecheck/LoudnessFileCheck.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>

#include "TestAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace qiv::test
{
/** The built-in profile with that id (a test failure when there is none). */
inline LoudnessFileCheck::Profile builtInProfile (const juce::String& id)
{
    for (auto& profile : LoudnessFileCheck::builtInProfiles())
        if (profile.id == id)
            return profile;
    ADD_FAILURE() << "no built-in profile " << id;
    return {};
}

/** A fresh folder under HOME, deleted with everything in it at the end of the scope. */
class FixtureFolder
{
public:
    FixtureFolder()
        : folder (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                      .getNonexistentChildFile ("filecheck-fixtures", "", false))
    {
        folder.createDirectory();
    }
    ~FixtureFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& root() const { return folder; }

private:
    juce::File folder;
    JUCE_DECLARE_NON_COPYABLE (FixtureFolder)
};

} // namespace qiv::test
