// The library-style entry points over the kernel.
#include <qiv_loudness/dsp/LoudnessEbur128.h>
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <climits>
#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

namespace lib = qiv::ebur128;

namespace
{
/** `seconds` of noise, then as long again of digital silence, through which the weighting
    filter's output decays: pink noise as in the self tests' asset (peak 0.5), or full-scale
    white noise. One channel. */
std::vector<float> noiseIntoSilence (bool fullScale, double rate, double seconds)
{
    const auto frames = (std::size_t) (rate * seconds);
    auto signal = fullScale ? qiv::test::makeWhiteNoise (1, frames, 1.0f, 60) : qiv::test::makePinkNoise (1, frames, 0.5f, 5000);
    signal.resize (2 * frames, 0.0f);
    return signal;
}
} // namespace

TEST (LoudnessEbur128, InitLimitsAndDestroy)
{
    EXPECT_EQ (lib::ebur128_init (0, 48000, 31, 0, 1), nullptr);
    EXPECT_EQ (lib::ebur128_init (65, 48000, 31, 0, 1), nullptr);
    EXPECT_EQ (lib::ebur128_init (1, 15, 31, 0, 1), nullptr);
    EXPECT_EQ (lib::ebur128_init (1, 2822401, 31, 0, 1), nullptr);

    for (auto* st : { lib::ebur128_init (64, 48000, 31, 0, 0), lib::ebur128_init (1, 2822400, 1, 0, 0), lib::ebur128_init (1, 16, 31, 4096, 0) })
    {
        ASSERT_NE (st, nullptr);
        lib::ebur128_destroy (&st);
        EXPECT_EQ (st, nullptr);
        lib::ebur128_destroy (&st);  // a cleared pointer is left alone
    }
}

TEST (LoudnessEbur128, EnergyWindowWithAndWithoutRunningSums)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto signal = qiv::test::makePinkNoise (1, 48000 * 4, 0.5f, 5);
    auto* reference = lib::ebur128_init (1, 48000, 31, 0, 1);
    auto* running = lib::ebur128_init (1, 48000, 31, 1024, 1);
    ASSERT_EQ (lib::ebur128_set_channel (reference, 0, (int) LoudnessChannelPosition::Left), 0);
    ASSERT_EQ (lib::ebur128_set_channel (running, 0, (int) LoudnessChannelPosition::Left), 0);

    for (std::size_t i = 0; i + 1024 <= signal.size(); i += 1024)
    {
        ASSERT_EQ (lib::ebur128_add_frames_float (reference, signal.data() + i, 1024), 0);
        ASSERT_EQ (lib::ebur128_add_frames_float (running, signal.data() + i, 1024), 0);
        double a = 0.0, b = 0.0, momentary = 0.0;
        ASSERT_EQ (lib::ebur128_energy_window (reference, &a, 0), 0);
        ASSERT_EQ (lib::ebur128_energy_window (running, &b, UINT_MAX), 0);
        ASSERT_EQ (lib::ebur128_loudness_momentary (reference, &momentary), 0);
        ASSERT_NEAR (a, momentary, 1.0e-9);
        ASSERT_NEAR (b, a, 1.0e-9);
    }

    // Another window length resizes the running window; longer than the ring is refused.
    double value = 0.0, expected = 0.0;
    ASSERT_EQ (lib::ebur128_energy_window (running, &value, 9600), 0);
    EXPECT_EQ (running->d->momentarySums->getWindowLength(), 9600);
    ASSERT_EQ (LoudnessMeterState::loudnessOfFrames (reference, 9600, expected), 0);
    EXPECT_NEAR (value, expected, 1.0e-9);
    EXPECT_EQ (lib::ebur128_energy_window (reference, &value, 48000 * 4), 2);

    lib::ebur128_destroy (&reference);
    lib::ebur128_destroy (&running);
}

TEST (LoudnessEbur128, PlainAndRunningWindowsAgreeThroughTheDecayIntoSilence)
{
    // The window read from the ring and the one read from running sums rebased to the block give
    // one reading within the self tests' stricter tolerance (0.001 LU), through the weighting
    // filter's decay after the noise stops; the decay reads minus infinity once its energy falls
    // to the silence floor, and so does the silence, on both.
    const double floorLoudness = 10.0 * std::log10 (LoudnessMeterState::silenceEnergy) - 0.691;
    struct Case
    {
        const char* name;
        bool fullScale;
        std::size_t block;
    };
    const Case cases[] = { { "pink noise, 512", false, 512 }, { "pink noise, 1024", false, 1024 }, { "pink noise, 441", false, 441 }, { "full-scale noise, 64", true, 64 }, { "full-scale noise, 512", true, 512 } };
    constexpr unsigned rate = 44100;
    for (const auto& k : cases)
        for (const bool flushDenormals : { false, true })
        {
            SCOPED_TRACE (std::string (k.name) + (flushDenormals ? ", denormals flushed" : ""));
            std::optional<juce::ScopedNoDenormals> noDenormals;
            if (flushDenormals)
                noDenormals.emplace();
            const auto signal = noiseIntoSilence (k.fullScale, rate, 2.5);
            auto* plain = lib::ebur128_init (1, rate, 31, 0, 1);
            auto* running = lib::ebur128_init (1, rate, 31, (int) k.block, 1);
            ASSERT_EQ (lib::ebur128_set_channel (plain, 0, (int) LoudnessChannelPosition::Left), 0);
            ASSERT_EQ (lib::ebur128_set_channel (running, 0, (int) LoudnessChannelPosition::Left), 0);

            int disagreements = 0, belowFloor = 0;
            std::ostringstream first;
            double a = 0.0, b = 0.0;
            for (std::size_t i = 0; i + k.block <= signal.size(); i += k.block)
            {
                ASSERT_EQ (lib::ebur128_add_frames_float (plain, signal.data() + i, k.block), 0);
                ASSERT_EQ (lib::ebur128_add_frames_float (running, signal.data() + i, k.block), 0);
                ASSERT_EQ (lib::ebur128_energy_window (plain, &a, 0), 0);
                ASSERT_EQ (lib::ebur128_energy_window (running, &b, UINT_MAX), 0);
                if (! (a == b || std::abs (a - b) < 0.001) && disagreements++ == 0)
                    first << "after " << (double) (i + k.block) / rate << " s: " << a << " LUFS plain, " << b << " LUFS running";
                for (const double v : { a, b })
                    belowFloor += std::isfinite (v) && v <= floorLoudness ? 1 : 0;
            }
            EXPECT_EQ (disagreements, 0) << first.str();
            EXPECT_EQ (belowFloor, 0);
            EXPECT_EQ (a, -INFINITY);
            EXPECT_EQ (b, -INFINITY);
            lib::ebur128_destroy (&plain);
            lib::ebur128_destroy (&running);
        }
}
