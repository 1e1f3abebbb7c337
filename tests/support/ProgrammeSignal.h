// A stereo programme signal for analysis tests and benchmarks, generated in code.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <random>

namespace qiv::test
{
/** Stereo noise whose level changes every 4 s (five levels in turn), the right channel 6 dB
    below the left, so gating and windows matter. Seeded, so every run gets the same samples. */
inline juce::AudioBuffer<float> makeProgramme (int frames, double rate, std::uint32_t seed)
{
    juce::AudioBuffer<float> buffer (2, frames);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    const float levels[] = { 0.3f, 0.05f, 0.6f, 0.001f, 0.2f };
    for (int i = 0; i < frames; ++i)
    {
        const float amplitude = levels[(i / (int) (rate * 4.0)) % 5];
        buffer.setSample (0, i, amplitude * dist (rng));
        buffer.setSample (1, i, 0.5f * amplitude * dist (rng));
    }
    return buffer;
}
} // namespace qiv::test
