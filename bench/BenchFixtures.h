// Fixtures the benchmarks generate: a long noise programme written as a 24-bit WAV file.
#pragma once

#include "TestAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <random>

namespace qiv::bench
{
/** Noise with level steps and a silent second now and then (seeded, so every run writes the same
    file), written in one-second chunks beside the file and moved onto it when complete: an
    interrupted run leaves no partial file behind. */
inline bool writeNoiseProgramme (const juce::File& file, int minutes, int sampleRate, int channels)
{
    juce::TemporaryFile temporary (file);
    auto writer = qiv::test::createAudioFileWriter (temporary.getFile(), sampleRate, channels);
    if (writer == nullptr)
        return false;

    std::mt19937 rng (1234);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    juce::AudioBuffer<float> chunk (channels, sampleRate);
    for (int second = 0; second < minutes * 60; ++second)
    {
        const float gain = second % 17 == 13 ? 0.0f : 0.1f * std::pow (0.5f, (float) (second % 5));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < sampleRate; ++i)
                chunk.setSample (c, i, gain * noise (rng));
        if (! writer->writeFromAudioSampleBuffer (chunk, 0, sampleRate))
            return false;
    }
    writer.reset(); // finishes the file
    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace qiv::bench
