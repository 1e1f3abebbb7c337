// Closed-form and seeded test signals, generated in code.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace qiv::test
{
inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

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
