// Feeding helpers shared by the measuring-kernel tests.
#pragma once

#include <qiv_loudness/dsp/LoudnessMeterState.h>

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace qiv::test
{
// Lets the smart pointer release the state through LoudnessMeterState::destroy instead of plain
// delete.
struct StateDeleter
{
    void operator() (LoudnessMeterState* state) const { LoudnessMeterState::destroy (state); }
};
using StatePtr = std::unique_ptr<LoudnessMeterState, StateDeleter>;

// Hands the created state straight to a StatePtr, which destroys it when the pointer goes out of
// scope; runningBlock defaults to 0.
inline StatePtr makeState (unsigned channels, unsigned rate, unsigned mode, int runningBlock = 0)
{
    return StatePtr (LoudnessMeterState::create (channels, rate, mode, runningBlock));
}

/** Largest peaks seen over all calls. */
struct Peaks
{
    // One entry per channel, each the largest value read from the state after any call.
    std::vector<double> sample, truePeak;
};

/** Feeds an interleaved signal in calls of `chunk` frames (0: random sizes 1..8192 from
    `seed`), calling `afterCall` (frames fed so far) after every call. Denormals are flushed,
    as the kernel's callers do. */
inline Peaks feed (LoudnessMeterState& st, const std::vector<float>& signal, std::size_t chunk,
                   std::uint32_t seed = 1, const std::function<void (std::size_t)>& afterCall = {})
{
    const juce::ScopedNoDenormals noDenormals;
    const std::size_t channels = st.channels;
    // Whole frames only; a trailing partial frame is never fed.
    const std::size_t frames = signal.size() / channels;
    std::mt19937 rng (seed);
    std::uniform_int_distribution<std::size_t> size (1, 8192);

    Peaks peaks { std::vector<double> (channels, 0.0), std::vector<double> (channels, 0.0) };
    std::size_t done = 0;
    while (done < frames)
    {
        // The chunk is clamped to what is left. For example, 10000 frames in chunks of 4096 go in
        // as 4096, 4096 and 1808; with chunk 0 a fresh size is drawn from the seeded generator
        // every call, so a seed repeats the same split.
        const std::size_t n = std::min (frames - done, chunk != 0 ? chunk : size (rng));
        // The offset is done * channels because the signal is interleaved; a non-zero return only
        // records a failed expectation and feeding goes on.
        EXPECT_EQ (LoudnessMeterState::addFrames (&st, signal.data() + done * channels, 1.0, n), 0);
        for (std::size_t c = 0; c < channels; ++c)
        {
            // The state's peaks are read after every call and folded into a maximum here, so no
            // peak is lost whatever the state keeps between calls.
            peaks.sample[c] = std::max (peaks.sample[c], st.d->samplePeak[c]);
            peaks.truePeak[c] = std::max (peaks.truePeak[c], st.d->truePeak[c]);
        }
        done += n;
        if (afterCall)
            afterCall (done);
    }
    return peaks;
}

inline double integratedOf (const LoudnessMeterState& st)
{
    double value = 0.0;
    // If the call fails, the expectation records it and 0.0 is returned.
    EXPECT_EQ (LoudnessMeterState::gatedLoudness (&st, value), 0);
    return value;
}

inline double rangeOf (const LoudnessMeterState& st)
{
    double value = 0.0;
    EXPECT_EQ (LoudnessMeterState::loudnessRange (&st, value), 0);
    return value;
}

// Amplitude ratio to dB: 0.5 gives about -6.02, and 0 gives minus infinity.
inline double toDb (double linear) { return 20.0 * std::log10 (linear); }
} // namespace qiv::test
