// Closed-form and seeded test signals, generated in code.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace qiv::test
{
inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

/** Sample `index` of a sine: amplitude sin (phase + 2 pi frequency / sampleRate index). The one
    sine formula of the tests, benchmarks and tools. */
inline double sineAt (double amplitude, double frequency, double sampleRate, double index, double phase = 0.0)
{
    return amplitude * std::sin (phase + 2.0 * std::numbers::pi * frequency / sampleRate * index);
}

/** A mono sine of `frames` samples whose first and last fadeFrames fade in and out linearly,
    followed by `silentFrames` zeros. */
std::vector<float> makeFadedSine (std::size_t frames, double sampleRate, double frequency, double amplitude,
                                  double phase, double fadeFrames, std::size_t silentFrames = 0);

/** Appends `seconds` of a sine (peak level `dbfs`) to every channel of an interleaved buffer.
    The phase runs on from `phase` (radians), which is updated. */
void appendSine (std::vector<float>& interleaved, int channels, double sampleRate, double frequency,
                 double dbfs, double seconds, double& phase);

/** Interleaved sine with a given peak level per channel (0 = silent channel). */
std::vector<float> makeSine (int channels, double sampleRate, double frequency, double seconds,
                             const std::vector<double>& dbfsPerChannel, double startPhase = 0.0);

/** Uniform white noise in [-amplitude, amplitude], seeded, interleaved. */
std::vector<float> makeWhiteNoise (int channels, std::size_t frames, float amplitude, std::uint32_t seed);

/** Pink noise (Voss-McCartney style, seeded), peak-normalised to `amplitude`, interleaved. */
std::vector<float> makePinkNoise (int channels, std::size_t frames, float amplitude, std::uint32_t seed);
} // namespace qiv::test
