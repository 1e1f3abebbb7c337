// Closed-form signals with known loudness (EBU Tech 3341 / 3342 definitions).
#include "LoudnessKernelTestHelpers.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>

using namespace qiv::test;

namespace
{
// Integrated loudness in histogram mode, used by the five-channel case.
constexpr unsigned integratedMode = LoudnessMeterMode::Integrated | LoudnessMeterMode::Histogram;

// One stretch of 1 kHz tone: its level in dBFS and how long it lasts.
struct Segment
{
    double dbfs, seconds;
};

// Joins the segments into one interleaved stereo tone, so the meter sees level steps with no gap
// between them.
std::vector<float> stereoSegments (double rate, const std::vector<Segment>& segments)
{
    std::vector<float> signal;
    // One phase variable is handed to every appendSine call rather than restarting at zero for
    // each segment.
    double phase = 0.0;
    for (const auto& s : segments)
        appendSine (signal, 2, rate, 1000.0, s.dbfs, s.seconds, phase);
    return signal;
}
} // namespace

// A 0 dBFS sine has mean square 0.5, and 10·log10(0.5) = -3.01, so a full-scale tone in either
// front channel alone must read -3.01 LUFS.
TEST (LoudnessConformance, FullScaleSineInOneFrontChannel)
{
    for (const int channel : { 0, 1 })
    {
        // -HUGE_VAL dB leaves a channel silent, so only the channel under test carries the tone.
        std::vector<double> levels { -HUGE_VAL, -HUGE_VAL };
        levels[(std::size_t) channel] = 0.0;
        // List mode: the histogram would report the 0.1 LU bin centre.
        auto st = makeState (2, 48000, LoudnessMeterMode::Integrated);
        feed (*st, makeSine (2, 48000, 1000.0, 10.0, levels), 4096);
        EXPECT_NEAR (integratedOf (*st), -3.01, 0.01);
    }
}

// Gating decides these cases: the -36 stretches fall more than 10 LU below -23 and drop out at the
// relative gate, and -72 is below the -70 absolute gate. For -26/-20/-26 the mean power is
// (40·10^-2.6 + 20.1·10^-2)/60.1 ≈ 0.00502, which is -23.0.
TEST (LoudnessConformance, Tech3341Integrated)
{
    struct Case
    {
        const char* name;
        std::vector<Segment> segments;
        double expected;
    };
    const std::vector<Case> cases {
        { "20 s at -23", { { -23, 20 } }, -23.0 },
        { "20 s at -33", { { -33, 20 } }, -33.0 },
        { "-36/-23/-36", { { -36, 10 }, { -23, 60 }, { -36, 10 } }, -23.0 },
        { "-72/-36/-23/-36/-72", { { -72, 10 }, { -36, 10 }, { -23, 60 }, { -36, 10 }, { -72, 10 } }, -23.0 },
        { "-26/-20/-26", { { -26, 20 }, { -20, 20.1 }, { -26, 20 } }, -23.0 },
    };

    for (const auto& c : cases)
    {
        // Each case runs once with the histogram and once in list mode (flag 0), and both must
        // agree with the expected value.
        for (const unsigned histogram : { (unsigned) LoudnessMeterMode::Histogram, 0u })
        {
            auto st = makeState (2, 48000, LoudnessMeterMode::Integrated | histogram);
            feed (*st, stereoSegments (48000, c.segments), 0, 11);
            EXPECT_NEAR (integratedOf (*st), c.expected, 0.1) << c.name << (histogram ? " (histogram)" : " (list)");
        }
    }
}

// Each sine's mean square is half its squared peak level. With the last two channels weighted
// 1.41: 0.5·(2·10^-2.8 + 10^-2.4 + 1.41·2·10^-3) ≈ 0.00499, which is -23.0.
TEST (LoudnessConformance, Tech3341FiveChannels)
{
    auto st = makeState (5, 48000, integratedMode);
    feed (*st, makeSine (5, 48000, 1000.0, 20.0, { -28, -28, -24, -30, -30 }), 0, 5);
    EXPECT_NEAR (integratedOf (*st), -23.0, 0.1);
}

// Each -20/-30 pair lasts exactly one window (1.34 + 1.66 = 3.0 s, 0.18 + 0.22 = 0.4 s), so every
// full window holds the same mix. For short-term: 0.4467·10^-2 + 0.5533·10^-3 ≈ 0.00502, about
// -23.
TEST (LoudnessConformance, Tech3341ShortTermAndMomentaryOfAlternatingTones)
{
    struct Case
    {
        const char* name;
        double loudSeconds, quietSeconds, windowSeconds;
        std::size_t window100ms;
    };
    for (const auto& c : { Case { "short-term", 1.34, 1.66, 3.0, 30 }, Case { "momentary", 0.18, 0.22, 0.4, 4 } })
    {
        std::vector<Segment> segments;
        for (int i = 0; i < 6; ++i)
        {
            segments.push_back ({ -20, c.loudSeconds });
            segments.push_back ({ -30, c.quietSeconds });
        }
        // Block 0 reads the window from the frame ring through loudnessOfFrames. Block 480 reads
        // it from running sums through loudnessOfWindow.
        for (const int runningBlock : { 0, 480 })
        {
            auto st = makeState (2, 48000, LoudnessMeterMode::ShortTerm | LoudnessMeterMode::Histogram, runningBlock);
            const std::size_t window = c.window100ms * st->d->framesPer100ms;
            // The running sums are set to the same window length before any audio goes in.
            if (runningBlock != 0)
                st->d->momentarySums->setWindowLength ((int) window);
            int checked = 0;
            feed (*st, stereoSegments (48000, segments), 480, 1, [&] (std::size_t fed) {
                // Readings taken before one full window has been fed would still cover only part
                // of a period, so they are skipped.
                if ((double) fed < c.windowSeconds * 48000.0)
                    return;
                double value = 0.0;
                if (runningBlock == 0)
                {
                    ASSERT_EQ (LoudnessMeterState::loudnessOfFrames (st.get(), window, value), 0);
                }
                else
                {
                    ASSERT_EQ (LoudnessMeterState::loudnessOfWindow (st.get(), value, (long) window), 0);
                }
                ASSERT_NEAR (value, -23.0, 0.1) << c.name << " after " << fed << " frames";
                ++checked;
            });
            // Requiring more than 100 checks keeps the test from passing when the callback never
            // got past the first window.
            EXPECT_GT (checked, 100);
        }
    }
}

// Tech 3342 range cases. With -50/-35/-20/-35/-50 the -50 stretches sit more than 20 LU below the
// programme and are gated out, which leaves 15 LU. The extra rates check the range again at other
// sample rates.
TEST (LoudnessConformance, Tech3342LoudnessRange)
{
    struct Case
    {
        std::vector<double> levels;
        double expected;
        std::vector<unsigned> rates;
    };
    const std::vector<Case> cases {
        { { -20, -30 }, 10.0, { 48000, 44100, 96000 } },
        { { -20, -15 }, 5.0, { 48000 } },
        { { -40, -20 }, 20.0, { 48000, 44100 } },
        { { -50, -35, -20, -35, -50 }, 15.0, { 48000, 96000 } },
    };

    for (const auto& c : cases)
    {
        for (const unsigned rate : c.rates)
        {
            std::vector<Segment> segments;
            for (const double level : c.levels)
                segments.push_back ({ level, 20.0 });
            const auto signal = stereoSegments (rate, segments);

            for (const unsigned histogram : { (unsigned) LoudnessMeterMode::Histogram, 0u })
            {
                auto st = makeState (2, rate, LoudnessMeterMode::Integrated | LoudnessMeterMode::Range | histogram);
                feed (*st, signal, 0, rate);
                EXPECT_NEAR (rangeOf (*st), c.expected, 1.0) << "first level " << c.levels[0] << " at " << rate << " Hz";
            }
        }
    }
}

// Tones whose crests fall between samples. Amplitude 0.5 is -6 dB, and 1.41 is 20·log10(1.41) ≈ +3
// dB.
TEST (LoudnessConformance, TruePeakOfInterSamplePeaks)
{
    struct Case
    {
        double frequency, phaseDegrees, amplitude, expectedDb;
    };
    const Case cases[] = {
        { 12000, 0, 0.5, -6 },
        { 12000, 45, 0.5, -6 },
        { 8000, 60, 0.5, -6 },
        { 6000, 67.5, 0.5, -6 },
        { 12000, 45, 1.41, 3 },
    };

    for (const auto& c : cases)
    {
        // 64 frames of silence end the signal.
        const auto signal = makeFadedSine (192000, 48000.0, c.frequency, c.amplitude, c.phaseDegrees * std::numbers::pi / 180.0, 480.0, 64);

        auto st = makeState (1, 48000, LoudnessMeterMode::TruePeak | LoudnessMeterMode::Histogram);
        const auto peaks = feed (*st, signal, 4096);
        // Taking the larger of the true and sample peak keeps the reading from falling below the
        // sample peak.
        const double truePeakDb = toDb (std::max (peaks.truePeak[0], peaks.sample[0]));
        // The reading may fall up to 0.4 dB short of the crest or overshoot it by 0.2 dB.
        EXPECT_GE (truePeakDb - c.expectedDb, -0.4) << c.frequency << " Hz, " << c.phaseDegrees << " degrees";
        EXPECT_LE (truePeakDb - c.expectedDb, 0.2) << c.frequency << " Hz, " << c.phaseDegrees << " degrees";
        // The sample peak of the 12 kHz, 45 degree case misses the crest by 3 dB.
        if (c.frequency == 12000 && c.phaseDegrees == 45)
        {
            // At 12 kHz and 48 kHz there are four samples per cycle. A 45 degree phase puts every
            // sample at 0.707 of the crest.
            EXPECT_LT (toDb (peaks.sample[0]), c.expectedDb - 2.5);
        }
    }
}
