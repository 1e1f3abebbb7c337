// A fresh working folder (with its own HOME) for runs of the standalone program, and
// generated WAV fixtures written into it.
#pragma once

#include "StandaloneProcess.h"
#include "TempFolder.h"
#include "TestSignals.h"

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
        target.deleteFile();
        const auto samples = makeSine (channels, 48000.0, 1000.0, seconds, std::vector<double> ((std::size_t) channels, dbfs));
        const int frames = (int) samples.size() / channels;
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, samples[(std::size_t) (i * channels + c)]);
        juce::WavAudioFormat wav;
        auto stream = target.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, (unsigned) channels, 24, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer == nullptr)
            return target;
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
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
