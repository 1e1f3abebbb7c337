/*
 * Builds test signals from sineAt, dbToGain and seeded std::mt19937 generators. Multichannel
 * output is interleaved, so sample i of channel c sits at i * channels + c. appendSine carries its
 * phase from call to call, so consecutive segments join without a jump. makePinkNoise generates
 * first and peak-normalises afterwards.
 */
#include "TestSignals.h"

#include <algorithm>
#include <bit>
#include <numbers>
#include <random>

namespace qiv::test
{
void appendSine (std::vector<float>& interleaved, int channels, double sampleRate, double frequency,
                 double dbfs, double seconds, double& phase)
{
    // The frame count is rounded, so 0.5 s at 44100 Hz gives 22050 frames.
    const auto frames = static_cast<std::size_t> (std::llround (seconds * sampleRate));
    const double gain = dbToGain (dbfs);
    interleaved.reserve (interleaved.size() + frames * static_cast<std::size_t> (channels));
    for (std::size_t i = 0; i < frames; ++i)
    {
        const auto value = static_cast<float> (sineAt (gain, frequency, sampleRate, (double) i, phase));
        for (int c = 0; c < channels; ++c)
            interleaved.push_back (value);
    }
    // The phase is advanced by the frames written and wrapped, so the next call starts where this
    // one ended. For example, 1000 Hz at 48000 Hz over 48 frames advances exactly 2π and returns
    // to the start phase.
    phase = std::fmod (phase + 2.0 * std::numbers::pi * frequency / sampleRate * (double) frames, 2.0 * std::numbers::pi);
}

std::vector<float> makeSine (int channels, double sampleRate, double frequency, double seconds,
                             const std::vector<double>& dbfsPerChannel, double startPhase)
{
    const auto frames = static_cast<std::size_t> (std::llround (seconds * sampleRate));
    std::vector<float> out (frames * static_cast<std::size_t> (channels));
    for (int c = 0; c < channels; ++c)
    {
        // Channels past the end of dbfsPerChannel, and non-finite levels such as -infinity, get
        // gain 0 and stay silent.
        const double level = c < static_cast<int> (dbfsPerChannel.size()) ? dbfsPerChannel[(std::size_t) c] : -HUGE_VAL;
        const double gain = std::isfinite (level) ? dbToGain (level) : 0.0;
        for (std::size_t i = 0; i < frames; ++i)
            out[i * (std::size_t) channels + (std::size_t) c] = static_cast<float> (sineAt (gain, frequency, sampleRate, (double) i, startPhase));
    }
    return out;
}

std::vector<float> makeFadedSine (std::size_t frames, double sampleRate, double frequency, double amplitude,
                                  double phase, double fadeFrames, std::size_t silentFrames)
{
    std::vector<float> out (frames + silentFrames, 0.0f);
    for (std::size_t i = 0; i < frames; ++i)
    {
        // The fade is the smallest of 1, the ramp-in and the ramp-out. With 100 frames and
        // fadeFrames 10, i = 0 gives 0, i = 5 gives 0.5, and i = 99 gives 0.
        const double fade = std::min ({ 1.0, (double) i / fadeFrames, (double) (frames - 1 - i) / fadeFrames });
        out[i] = static_cast<float> (sineAt (amplitude, frequency, sampleRate, (double) i, phase) * fade);
    }
    return out;
}

std::vector<float> makeWhiteNoise (int channels, std::size_t frames, float amplitude, std::uint32_t seed)
{
    // One generator fills the samples in interleaved order, so a seed's output also depends on the
    // channel count.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out (frames * static_cast<std::size_t> (channels));
    for (auto& s : out)
        s = dist (rng);
    return out;
}

std::vector<float> makePinkNoise (int channels, std::size_t frames, float amplitude, std::uint32_t seed)
{
    constexpr int rows = 16;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> out (frames * static_cast<std::size_t> (channels));
    for (int c = 0; c < channels; ++c)
    {
        float values[rows] {};
        float sum = 0.0f;
        for (auto& v : values)
        {
            v = dist (rng);
            sum += v;
        }
        for (std::size_t i = 0; i < frames; ++i)
        {
            // The row whose bit flips at this index is redrawn: row k changes every 2^k samples.
            const auto counter = static_cast<std::uint32_t> (i + 1);
            // Indices 0, 1, 2 and 3 redraw rows 0, 1, 0 and 2. Counters with more trailing zeros
            // clamp to row 15.
            const int row = std::min (rows - 1, std::countr_zero (counter));
            sum -= values[row];
            values[row] = dist (rng);
            sum += values[row];
            // A fresh white term is added to the running sum of the rows.
            out[i * (std::size_t) channels + (std::size_t) c] = sum + dist (rng);
        }
    }
    float peak = 0.0f;
    for (auto s : out)
        peak = std::max (peak, std::abs (s));
    // The peak is taken across all channels. An all-zero signal is left unscaled instead of being
    // divided by zero.
    if (peak > 0.0f)
        for (auto& s : out)
            s *= amplitude / peak;
    return out;
}
} // namespace qiv::test
