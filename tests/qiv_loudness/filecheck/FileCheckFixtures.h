// Audio fixtures of the file-check tests, generated in code and written into a folder under
// the test process's HOME that is removed when the fixture object goes away.
#pragma once

#include <qiv_loudness/filecheck/LoudnessFileCheck.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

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

/** Writes the whole buffer as 24-bit WAV (or 32-bit float WAV with floatWav) or as 24-bit
    FLAC, with the buffer's channel count or, when given, that layout. */
inline bool writeFileCheckFixture (const juce::File& target, const juce::AudioBuffer<float>& samples, int sampleRate,
                                   bool flac, const juce::AudioChannelSet& layout = {}, bool floatWav = false)
{
    target.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (target);
    if (! static_cast<juce::FileOutputStream&> (*stream).openedOk())
        return false;

    std::unique_ptr<juce::AudioFormat> format;
    if (flac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    const int bits = floatWav ? 32 : 24;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        layout.size() > 0 ? format->createWriterFor (stream.get(), (double) sampleRate, layout, bits, {}, 0)
                          : format->createWriterFor (stream.get(), (double) sampleRate, (unsigned) samples.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // owned by the writer now
    const bool written = writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    writer.reset(); // finishes the file (FLAC writes its stream info here)
    return written && target.getSize() > 0;
}

/** sin(i 2 pi f / rate + phase) * amplitude into one channel. */
inline void fillSine (juce::AudioBuffer<float>& buffer, int channel, double sampleRate, double frequency,
                      double amplitude, double phase = 0.0, int start = 0, int count = -1)
{
    const int end = count < 0 ? buffer.getNumSamples() : start + count;
    auto* x = buffer.getWritePointer (channel);
    for (int i = start; i < end; ++i)
        x[i] = (float) (amplitude * std::sin ((double) i * 2.0 * std::numbers::pi * frequency / sampleRate + phase));
}
} // namespace qiv::test
