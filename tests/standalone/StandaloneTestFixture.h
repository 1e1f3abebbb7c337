// A fresh working folder (with its own HOME) for runs of the standalone program, and
// generated WAV fixtures written into it.
#pragma once

#include "StandaloneProcess.h"
#include "TempFolder.h"
#include "TestAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace qiv::test
{
struct StandaloneFixture : ::testing::Test
{
    TempFolder work { "qiv-standalone" };
    juce::File home = work.file ("home");

    void SetUp() override { ASSERT_TRUE (home.getChildFile (".config").createDirectory().wasOk()); }

    juce::File file (const juce::String& relativePath) const { return work.folder.getChildFile (relativePath); }

    /** A 1 kHz sine, peak `dbfs` in every channel, as 24-bit WAV at 48 kHz. */
    juce::File writeTone (const juce::String& relativePath, int channels, double dbfs = -23.0, double seconds = 3.0) const
    {
        const auto target = file (relativePath);
        target.getParentDirectory().createDirectory();
        const auto samples = makeSine (channels, 48000.0, 1000.0, seconds, std::vector<double> ((std::size_t) channels, dbfs));
        EXPECT_TRUE (writeAudioFile (target, toBuffer (samples, channels), 48000.0));
        return target;
    }

    ProgramOutcome run (const std::vector<std::string>& arguments, const std::string& display = {}) const
    {
        return runStandalone (arguments, work.folder, home, display);
    }
};

/** Every file below `folder`, as paths relative to it. */
inline juce::StringArray filesBelow (const juce::File& folder, const juce::File& except)
{
    juce::StringArray result;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        if (! entry.getFile().isAChildOf (except))
            result.add (entry.getFile().getRelativePathFrom (folder));
    result.sort (false);
    return result;
}
} // namespace qiv::test
