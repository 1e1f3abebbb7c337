// What every benchmark shares: the median of its runs and a seeded noise programme.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <random>
#include <vector>

namespace qiv::bench
{
/** The middle value (the mean of the two middle ones for an even count); 0 without values. */
inline double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/** Seeded noise with a low-passed part, like a busy programme: the same samples for the same seed. */
inline juce::AudioBuffer<float> makeSmoothedNoise (int channels, int frames, unsigned seed)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    std::mt19937 rng (seed);
    std::normal_distribution<float> dist (0.0f, 0.1f);
    for (int c = 0; c < channels; ++c)
    {
        float smooth = 0.0f;
        for (int i = 0; i < frames; ++i)
        {
            smooth = 0.95f * smooth + 0.05f * dist (rng);
            buffer.setSample (c, i, smooth * 4.0f + 0.2f * dist (rng));
        }
    }
    return buffer;
}
} // namespace qiv::bench
