// The library-style entry points over the kernel.
#include <qiv_loudness/dsp/LoudnessEbur128.h>
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <climits>
#include <cmath>

namespace lib = qiv::ebur128;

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
