// The five weighting filters: responses against closed-form analogue references and
// published values, processing against the reported response, channel handling, limits.
#include <qiv_loudness/dsp/WeightingFilter.h>
#include "TestSignals.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace qiv::test;

namespace
{
using Complex = std::complex<double>;
constexpr double pi = std::numbers::pi;

const std::vector<double> everyRate { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
const std::vector<double> checkedRates { 44100.0, 48000.0, 96000.0, 192000.0, 50000.0 }; // 50 kHz is not tabulated

double db (double magnitude) { return 20.0 * std::log10 (magnitude); }

WeightingFilter makeFilter (int type, double rate, int channels = 1)
{
    WeightingFilter f;
    EXPECT_TRUE (f.setup (channels, type, rate)) << "type " << type << " at " << rate;
    return f;
}

//==============================================================================
// Closed-form references.

/** BS.1770 pre-filter from its analogue prototypes (shelf and high-pass), each evaluated at
    the frequency the bilinear transform with prewarping maps f to. */
double kWeightingPrototype (double f, double rate)
{
    const double t = std::tan (pi * f / rate);

    const double shelfF0 = 1681.974450955533, shelfQ = 0.7071752369554196;
    const double vh = std::pow (10.0, 3.999843853973347 / 20.0);
    const double vb = std::pow (vh, 0.4996667741545416);
    const Complex s1 (0.0, t / std::tan (pi * shelfF0 / rate));
    const Complex shelf = (vh * s1 * s1 + vb * s1 / shelfQ + 1.0) / (s1 * s1 + s1 / shelfQ + 1.0);

    // The high-pass keeps the unnormalised (1, -2, 1) numerator, a gain of 1 + K/Q + K^2.
    const double hpF0 = 38.13547087602444, hpQ = 0.5003270373238773;
    const double k = std::tan (pi * hpF0 / rate);
    const Complex s2 (0.0, t / k);
    const Complex highPass = (1.0 + k / hpQ + k * k) * s2 * s2 / (s2 * s2 + s2 / hpQ + 1.0);

    return std::abs (shelf * highPass);
}

/** IEC 61672-1 A-weighting, relative to 1 kHz. */
double aWeightingIec (double f)
{
    auto ra = [] (double x) {
        const double f2 = x * x;
        return 12194.217 * 12194.217 * f2 * f2
             / ((f2 + 20.598997 * 20.598997) * std::sqrt ((f2 + 107.65265 * 107.65265) * (f2 + 737.86223 * 737.86223))
                * (f2 + 12194.217 * 12194.217));
    };
    return ra (f) / ra (1000.0);
}

/** IEC 61672-1 C-weighting, relative to 1 kHz. */
double cWeightingIec (double f)
{
    auto rc = [] (double x) {
        const double f2 = x * x;
        return 12194.217 * 12194.217 * f2 / ((f2 + 20.598997 * 20.598997) * (f2 + 12194.217 * 12194.217));
    };
    return rc (f) / rc (1000.0);
}

/** Amplitude of the component at `frequency` in one channel of an interleaved signal,
    by projection onto sine and cosine over `count` frames from `start`. */
template <typename T>
double toneAmplitude (const std::vector<T>& signal, int channels, int channel, std::size_t start,
                      std::size_t count, double frequency, double rate)
{
    double s = 0.0, c = 0.0;
    for (std::size_t i = start; i < start + count; ++i)
    {
        const double x = (double) signal[i * (std::size_t) channels + (std::size_t) channel];
        const double phase = 2.0 * pi * frequency * (double) i / rate;
        s += x * std::sin (phase);
        c += x * std::cos (phase);
    }
    return 2.0 * std::hypot (s, c) / (double) count;
}

/** Runs a filter over an interleaved signal in chunks of varying length. */
std::vector<double> processInChunks (WeightingFilter& filter, const std::vector<float>& input, int channels,
                                     std::vector<int> chunkSizes = { 997, 64, 4096, 1, 300 })
{
    std::vector<double> output (input.size(), 0.0);
    const std::size_t frames = input.size() / (std::size_t) channels;
    std::size_t done = 0;
    for (std::size_t n = 0; done < frames; ++n)
    {
        const auto count = std::min ((std::size_t) chunkSizes[n % chunkSizes.size()], frames - done);
        filter.processFloat (input.data() + done * (std::size_t) channels, output.data() + done * (std::size_t) channels,
                             (int) count, 1.0);
        done += count;
    }
    return output;
}
} // namespace

//==============================================================================
TEST (WeightingFilter, KWeightingEqualsTheBs1770CoefficientsAt48k)
{
    // The standard's 48 kHz stage coefficients, multiplied into one fourth-order filter.
    const double shelfB[3] = { 1.53512485958697, -2.69169618940638, 1.19839281085285 };
    const double shelfA[3] = { 1.0, -1.69065929318241, 0.73248077421585 };
    const double hpB[3] = { 1.0, -2.0, 1.0 };
    const double hpA[3] = { 1.0, -1.99004745483398, 0.99007225036621 };
    double b[5] {}, a[5] {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            b[i + j] += shelfB[i] * hpB[j];
            a[i + j] += shelfA[i] * hpA[j];
        }

    KWeightingFilter k;
    ASSERT_TRUE (WeightingFilter::designKWeighting (k, 48000.0, 1, false));
    for (std::size_t i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (k.getB()[i], b[i], 1.0e-9) << "b" << i;
        EXPECT_NEAR (k.getA()[i], a[i], 1.0e-9) << "a" << i;
    }

    // Unnormalised, the 1 kHz gain is the +0.70 dB that the -0.691 of the loudness formula removes.
    EXPECT_NEAR (db (k.getMagnitude (1000.0)), 0.70, 0.005);
}

TEST (WeightingFilter, KWeightingFollowsItsAnaloguePrototypes)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0, 50000.0, 8000.0, 2822400.0 })
    {
        const WeightingFilter f = makeFilter (WeightingFilter::kWeighting, rate);
        for (double freq : { 10.0, 20.0, 38.0, 100.0, 500.0, 1000.0, 1682.0, 3000.0, 10000.0, 15000.0, 20000.0 })
        {
            if (freq >= 0.49 * rate)
                continue;
            // At 2.8224 MHz the four poles lie within 1e-4 of z = 1, and the rounding of the
            // direct-form coefficients moves the response at low frequencies.
            const double tolerance = rate < 1.0e6 ? 2.0e-4 : (freq < 100.0 ? 0.6 : 0.01);
            EXPECT_NEAR (db (f.getMagnitude (freq)), db (kWeightingPrototype (freq, rate)), tolerance)
                << rate << " Hz, " << freq << " Hz";
        }
    }
}

TEST (WeightingFilter, KWeightingNormalisedTo1kHzWhenAsked)
{
    // Exact to 1e-12 at the common rates; at higher rates the rounding of the rescaled
    // numerator coefficients shows through the cancellation near z = 1.
    const std::vector<std::pair<double, double>> cases { { 44100.0, 1.0e-12 }, { 48000.0, 1.0e-12 }, { 50000.0, 1.0e-12 }, { 16.0, 1.0e-12 }, { 1234.5, 1.0e-12 }, { 96000.0, 1.0e-10 }, { 192000.0, 1.0e-9 }, { 2822400.0, 1.0e-4 } };
    for (const auto& [rate, tolerance] : cases)
    {
        KWeightingFilter k;
        ASSERT_TRUE (WeightingFilter::designKWeighting (k, rate, 2, true));
        EXPECT_LT (std::abs (k.getMagnitude (1000.0) - 1.0), tolerance) << rate;
    }

    // The measuring chain never normalises.
    WeightingFilter f;
    f.normaliseKWeighting = true;
    ASSERT_TRUE (f.setup (1, WeightingFilter::kWeighting, 48000.0));
    EXPECT_FALSE (f.normaliseKWeighting);
    EXPECT_NEAR (f.getMagnitude (1000.0), 1.0836, 0.0005);
}

TEST (WeightingFilter, AAndCWeightingFollowIec61672)
{
    struct Case
    {
        int type;
        double (*reference) (double);
    };
    for (const Case c : { Case { WeightingFilter::aWeighting, aWeightingIec }, Case { WeightingFilter::cWeighting, cWeightingIec } })
    {
        for (double rate : checkedRates)
        {
            const WeightingFilter f = makeFilter (c.type, rate);
            EXPECT_NEAR (f.getMagnitude (1000.0), 1.0, 1.0e-12) << rate;

            // The poles are mapped by z = exp (sT) without extra zeros, which is exact at low
            // frequencies and drifts as the frequency nears Nyquist.
            for (double freq : { 10.0, 20.0, 31.5, 63.0, 100.0, 250.0, 500.0, 1000.0, 1500.0, 2000.0, 4000.0, 8000.0 })
            {
                if (freq > rate / 24.0)
                    continue;
                EXPECT_NEAR (db (f.getMagnitude (freq)), db (c.reference (freq)), 0.1)
                    << "type " << c.type << " at " << rate << " Hz, " << freq << " Hz";
            }
        }
    }

    // The z-plane designs themselves at 48 kHz, including their high-frequency departure.
    const WeightingFilter a = makeFilter (WeightingFilter::aWeighting, 48000.0);
    EXPECT_NEAR (db (a.getMagnitude (31.5)), -39.5, 0.05);
    EXPECT_NEAR (db (a.getMagnitude (100.0)), -19.2, 0.05);
    EXPECT_NEAR (db (a.getMagnitude (4000.0)), 1.1, 0.05);
    EXPECT_NEAR (db (a.getMagnitude (10000.0)), -1.4, 0.05);
    const WeightingFilter cw = makeFilter (WeightingFilter::cWeighting, 48000.0);
    EXPECT_NEAR (db (cw.getMagnitude (31.5)), -3.0, 0.05);
    EXPECT_NEAR (db (cw.getMagnitude (4000.0)), -0.7, 0.05);
    EXPECT_NEAR (db (cw.getMagnitude (10000.0)), -3.3, 0.05);

    // 0 dB at 1 kHz at every rate, also where 1 kHz lies above Nyquist.
    for (double rate : { 16.0, 1000.0, 2000.0, 22050.0, 2822400.0 })
        for (int type : { WeightingFilter::aWeighting, WeightingFilter::cWeighting })
            EXPECT_NEAR (makeFilter (type, rate).getMagnitude (1000.0), 1.0, rate > 1.0e6 ? 1.0e-9 : 1.0e-12) << type << " at " << rate;
}

TEST (WeightingFilter, Itu468FollowsTheStandardCurve)
{
    // ITU-R 468 weighting curve.
    const std::vector<std::pair<double, double>> curve {
        { 31.5, -29.9 }, { 63.0, -23.9 }, { 100.0, -19.8 }, { 200.0, -13.8 }, { 400.0, -7.8 }, { 800.0, -1.9 }, { 1000.0, 0.0 }, { 2000.0, 5.6 }, { 3150.0, 9.0 }, { 4000.0, 10.5 }, { 5000.0, 11.7 }, { 6300.0, 12.2 }, { 7100.0, 12.0 }, { 8000.0, 11.4 }, { 9000.0, 10.1 }, { 10000.0, 8.1 }, { 12500.0, 0.0 }, { 14000.0, -5.3 }, { 16000.0, -11.7 }, { 20000.0, -22.2 }
    };

    // Every row of the pole table, including the two whose stored real parts have the wrong
    // sign (32000 and 176400), plus an untabulated rate.
    std::vector<double> rates = everyRate;
    rates.push_back (50000.0);
    for (double rate : rates)
    {
        const WeightingFilter f = makeFilter (WeightingFilter::itu468, rate);
        EXPECT_NEAR (db (f.getMagnitude (6300.0)), 12.2, 1.0e-9) << rate;

        // The untabulated rate runs the 48 kHz row, whose zeros at Nyquist then sit higher.
        const double highest = rate == 50000.0 ? 10000.0 : std::min (0.37 * rate, 16000.0);
        for (const auto& [freq, level] : curve)
        {
            if (freq > highest)
                continue;
            EXPECT_NEAR (db (f.getMagnitude (freq)), level, 0.5) << rate << " Hz, " << freq << " Hz";
        }
    }

    const WeightingFilter f48 = makeFilter (WeightingFilter::itu468, 48000.0);
    const std::vector<std::pair<double, double>> at48k { { 31.5, -29.9 }, { 100.0, -19.9 }, { 1000.0, 0.0 }, { 2000.0, 5.7 }, { 4000.0, 10.5 }, { 8000.0, 11.4 }, { 10000.0, 8.1 }, { 12500.0, 0.1 }, { 16000.0, -11.9 } };
    for (const auto& [freq, level] : at48k)
        EXPECT_NEAR (db (f48.getMagnitude (freq)), level, 0.06) << freq;
}

TEST (WeightingFilter, Ecma418TablesMatchTheCurveAtEveryTabulatedRate)
{
    const std::vector<std::pair<double, double>> curve { { 20.0, -24.0 }, { 50.0, -16.4 }, { 100.0, -11.1 }, { 500.0, -1.3 }, { 1000.0, 0.1 }, { 3000.0, 5.0 }, { 4000.0, 6.5 }, { 8000.0, -8.9 }, { 10000.0, -10.0 } };
    std::vector<double> rates = everyRate;
    rates.push_back (50000.0);
    for (double rate : rates)
    {
        const WeightingFilter f = makeFilter (WeightingFilter::ecma418, rate);
        const auto* cascade = f.getSectionFilter();
        ASSERT_NE (cascade, nullptr);
        ASSERT_EQ (cascade->getSections().size(), 22u);
        for (std::size_t i = 1; i <= 20; ++i)
            EXPECT_EQ (cascade->getSections()[i].b1, cascade->getSections()[i].a1) << rate << " section " << i;

        for (const auto& [freq, level] : curve)
        {
            if (freq >= 0.5 * rate)
                continue;
            EXPECT_NEAR (db (f.getMagnitude (freq)), level, 1.0) << rate << " Hz, " << freq << " Hz";
        }

        // Between the points the curve stays smooth: no peak above the +6.5 dB of 4 kHz.
        for (double freq = 10.0; freq < 0.49 * rate; freq *= 1.01)
            EXPECT_LT (db (f.getMagnitude (freq)), 7.0) << rate << " Hz, " << freq << " Hz";
    }

    const auto table48 = WeightingFilter::getEcma418Table (3);
    ASSERT_EQ (table48.size(), 22u);
    EXPECT_EQ (table48.front().b0, 0.9963662768078048);
    EXPECT_EQ (table48.front().a2, 0.9892530073947664);
    EXPECT_EQ (table48.back().b0, 0.3911382495523122);
    EXPECT_EQ (table48.back().a2, 0.13769054183451634);
}

TEST (WeightingFilter, TablesAreChosenByNearestRate)
{
    const std::vector<std::pair<double, int>> cases { { 16.0, 0 }, { 22050.0, 0 }, { 27025.0, 0 }, { 27026.0, 1 }, { 44100.0, 2 }, { 46000.0, 2 }, { 46050.0, 2 }, { 46051.0, 3 }, { 48000.0, 3 }, { 184200.0, 6 }, { 184201.0, 7 }, { 2822400.0, 7 } };
    for (const auto& [rate, index] : cases)
        EXPECT_EQ (WeightingFilter::nearestRateIndex (rate), index) << rate;

    // The rate passed on is the actual one: a 46 kHz ECMA-418 filter runs the 44.1 kHz sections.
    const WeightingFilter f = makeFilter (WeightingFilter::ecma418, 46000.0);
    EXPECT_EQ (f.getSampleRate(), 46000.0);
    const auto table = WeightingFilter::getEcma418Table (2);
    ASSERT_EQ (f.getSectionFilter()->getSections().size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ (f.getSectionFilter()->getSections()[i].a1, table[i].a1);
}

//==============================================================================
TEST (WeightingFilter, FilteredSineMatchesTheReportedMagnitude)
{
    for (int type = 0; type < WeightingFilter::numTypes; ++type)
    {
        for (double rate : checkedRates)
        {
            for (double freq : { 100.0, 1000.0, 5000.0 })
            {
                WeightingFilter f = makeFilter (type, rate);
                const auto input = makeSine (1, rate, freq, 1.5, { -6.0 });
                const auto output = processInChunks (f, input, 1);

                // Skip the first second (settling), measure over a whole number of periods.
                const auto start = (std::size_t) rate;
                const auto count = (std::size_t) std::llround (std::floor (0.5 * freq) * rate / freq);
                const double gain = toneAmplitude (output, 1, 0, start, count, freq, rate)
                                  / toneAmplitude (input, 1, 0, start, count, freq, rate);
                EXPECT_NEAR (db (gain), db (f.getMagnitude (freq)), 0.01)
                    << "type " << type << " at " << rate << " Hz, " << freq << " Hz";
            }
        }
    }

    // The K-weighting's fourth-order form keeps its accuracy at the highest rate.
    for (double freq : { 100.0, 1000.0 })
    {
        const double rate = 2822400.0;
        WeightingFilter f = makeFilter (WeightingFilter::kWeighting, rate);
        const auto input = makeSine (1, rate, freq, 0.6, { -6.0 });
        const auto output = processInChunks (f, input, 1, { 65536, 1000 });
        const auto start = (std::size_t) (0.3 * rate);
        const auto count = (std::size_t) std::llround (std::floor (0.3 * freq) * rate / freq);
        const double gain = toneAmplitude (output, 1, 0, start, count, freq, rate)
                          / toneAmplitude (input, 1, 0, start, count, freq, rate);
        EXPECT_NEAR (db (gain), db (kWeightingPrototype (freq, rate)), 0.01) << freq;
    }
}

TEST (WeightingFilter, ChannelsAreFilteredIndependently)
{
    // Seven channels (processed in groups of four, two and one): channel 1 silent, the
    // others noise or sines of their own. Each must equal a one-channel filter on that signal.
    const double rate = 48000.0;
    const int channels = 7;
    const std::size_t frames = 20000;
    std::vector<std::vector<float>> perChannel;
    for (int c = 0; c < channels; ++c)
    {
        if (c == 1)
            perChannel.emplace_back (frames, 0.0f);
        else if (c % 2 == 0)
            perChannel.push_back (makeWhiteNoise (1, frames, 0.5f, (std::uint32_t) (7 + c)));
        else
            perChannel.push_back (makeSine (1, rate, 100.0 * (c + 1), (double) frames / rate, { -3.0 }));
    }

    std::vector<float> interleaved (frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[i * channels + (std::size_t) c] = perChannel[(std::size_t) c][i];

    for (int type = 0; type < WeightingFilter::numTypes; ++type)
    {
        WeightingFilter multi = makeFilter (type, rate, channels);
        const auto out = processInChunks (multi, interleaved, channels);

        for (int c = 0; c < channels; ++c)
        {
            WeightingFilter mono = makeFilter (type, rate);
            const auto ref = processInChunks (mono, perChannel[(std::size_t) c], 1, { 4096 });
            bool same = true;
            for (std::size_t i = 0; i < frames; ++i)
                same = same && out[i * channels + (std::size_t) c] == ref[i];
            EXPECT_TRUE (same) << "type " << type << ", channel " << c;
            if (c == 1)
            {
                EXPECT_TRUE (std::all_of (ref.begin(), ref.end(), [] (double v) { return v == 0.0; })) << type;
            }
        }
    }
}

TEST (WeightingFilter, ScaleResetAndChunkingLeaveTheResultUnchanged)
{
    const double rate = 44100.0;
    const auto noise = makeWhiteNoise (2, 3000, 0.9f, 11);

    for (int type = 0; type < WeightingFilter::numTypes; ++type)
    {
        WeightingFilter f = makeFilter (type, rate, 2);
        std::vector<double> whole (noise.size());
        f.processFloat (noise.data(), whole.data(), 3000, 1.0);

        // Memory persists across calls: any split gives the same samples.
        f.reset();
        EXPECT_EQ (processInChunks (f, noise, 2), whole) << type;

        // Every input is divided by the scale; a power of two divides the output exactly.
        f.reset();
        std::vector<double> quarter (noise.size());
        f.processFloat (noise.data(), quarter.data(), 3000, 4.0);
        bool scaled = true;
        for (std::size_t i = 0; i < whole.size(); ++i)
            scaled = scaled && quarter[i] * 4.0 == whole[i];
        EXPECT_TRUE (scaled) << type;

        // A zero scale, a null pointer or a cleared filter leave the output untouched.
        std::vector<double> untouched (noise.size(), 123.0);
        f.processFloat (noise.data(), untouched.data(), 3000, 0.0);
        f.processFloat (nullptr, untouched.data(), 3000, 1.0);
        WeightingFilter cleared = makeFilter (type, rate, 2);
        cleared.clear();
        cleared.processFloat (noise.data(), untouched.data(), 3000, 1.0);
        EXPECT_EQ (untouched, std::vector<double> (noise.size(), 123.0)) << type;
        EXPECT_EQ (cleared.getMagnitude (1000.0), 1.0);
    }
}

TEST (WeightingFilter, SingleChannelDoublePathMatchesTheFloatPath)
{
    const double rate = 48000.0;
    const auto noise = makeWhiteNoise (1, 2000, 1.0f, 3);
    const std::vector<double> asDouble (noise.begin(), noise.end());

    KWeightingFilter k;
    ASSERT_TRUE (WeightingFilter::designKWeighting (k, rate, 1, false));
    std::vector<double> fromFloat (noise.size()), fromDouble (noise.size());
    k.processFloat (noise.data(), fromFloat.data(), 2000, 2.0);
    k.reset();
    k.process (asDouble.data(), fromDouble.data(), 2000, 2.0);
    EXPECT_EQ (fromFloat, fromDouble);

    using Design = bool (*) (SectionCascade&, double, int);
    for (Design design : { Design (WeightingFilter::designTable1), Design (WeightingFilter::designTable2),
                           Design (WeightingFilter::designAWeighting), Design (WeightingFilter::designCWeighting) })
    {
        SectionCascade s;
        ASSERT_TRUE (design (s, rate, 1));
        s.processFloat (noise.data(), fromFloat.data(), 2000, 2.0);
        s.reset();
        s.processDouble (asDouble.data(), fromDouble.data(), 2000, 2.0);
        EXPECT_EQ (fromFloat, fromDouble);
    }
}

TEST (WeightingFilter, HandMadeSectionGivesItsKnownAnswer)
{
    // H(z) = 1 / (1 - 0.5 z^-1): 2 at DC, 2/3 at Nyquist.
    SectionCascade s;
    ASSERT_TRUE (s.setSections (48000.0, 2, { { 1.0, 0.0, 0.0, -0.5, 0.0 } }));
    EXPECT_NEAR (s.getMagnitude (0.0), 2.0, 1.0e-12);
    EXPECT_NEAR (s.getMagnitude (24000.0), 2.0 / 3.0, 1.0e-12);
    EXPECT_NEAR (s.getMagnitude (30000.0), 2.0 / 3.0, 1.0e-12); // clamped to Nyquist

    const float input[6] = { 1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    const std::vector<double> expected { 1.0, 2.0, 0.5, 1.0, 0.25, 0.5 };
    std::vector<double> output (6, 0.0);
    s.processFloat (input, output.data(), 3, 1.0);
    EXPECT_EQ (output, expected);

    // A section whose denominator vanishes on the unit circle reads 0 there.
    SectionCascade onCircle;
    ASSERT_TRUE (onCircle.setSections (2, 48000.0, { { 1.0, 0.0, 0.0, -1.0, 0.0 } }));
    EXPECT_EQ (onCircle.getMagnitude (0.0), 0.0);
}

TEST (WeightingFilter, ExtremeRatesStayStableAndFinite)
{
    for (double rate : { 16.0, 48.0, 100.0, 2822400.0 })
    {
        for (int type = 0; type < WeightingFilter::numTypes; ++type)
        {
            WeightingFilter f = makeFilter (type, rate, 2);
            for (double freq : { 0.0, 5.0, 50.0, 1000.0, 10000.0 })
                EXPECT_TRUE (std::isfinite (f.getMagnitude (freq))) << type << " at " << rate << ", " << freq;

            // Full-scale noise, then a longer silence (at least half a second each).
            const auto frames = std::max ((std::size_t) (0.5 * rate), (std::size_t) 8192);
            auto signal = makeWhiteNoise (2, frames, 1.0f, 5);
            signal.resize (signal.size() + 2 * std::max ((std::size_t) (0.5 * rate), (std::size_t) 65536), 0.0f);
            const auto out = processInChunks (f, signal, 2, { 4096, 17 });

            bool finite = true;
            double peak = 0.0, endPeak = 0.0;
            for (std::size_t i = 0; i < out.size(); ++i)
            {
                finite = finite && std::isfinite (out[i]);
                peak = std::max (peak, std::abs (out[i]));
                if (i >= out.size() - out.size() / 20) // the last tenth of the silence
                    endPeak = std::max (endPeak, std::abs (out[i]));
            }
            EXPECT_TRUE (finite) << type << " at " << rate;
            EXPECT_LT (peak, 1.0e5) << type << " at " << rate;
            EXPECT_LT (endPeak, 1.0e-3 * std::max (peak, 1.0)) << type << " at " << rate;
        }
    }
}

TEST (WeightingFilter, InvalidSetupLeavesAClearedFilter)
{
    struct Case
    {
        int channels, type;
        double rate;
    };
    for (const Case c : { Case { 0, 0, 48000.0 }, Case { -1, 1, 48000.0 }, Case { 2, 0, 0.0 }, Case { 2, 3, -48000.0 },
                          Case { 2, 2, std::numeric_limits<double>::quiet_NaN() }, Case { 2, 5, 48000.0 },
                          Case { 2, -1, 48000.0 } })
    {
        WeightingFilter f = makeFilter (WeightingFilter::ecma418, 48000.0, 2);
        EXPECT_FALSE (f.setup (c.channels, c.type, c.rate)) << c.channels << " " << c.type << " " << c.rate;
        EXPECT_FALSE (f.isDesigned());
        EXPECT_EQ (f.getChannels(), 0);
        EXPECT_EQ (f.getSampleRate(), 0.0);
        EXPECT_EQ (f.getMagnitude (1000.0), 1.0);
    }

    // setType keeps the design when the type is out of range, and redesigns otherwise.
    WeightingFilter f = makeFilter (WeightingFilter::aWeighting, 48000.0);
    EXPECT_FALSE (f.setType (5));
    EXPECT_EQ (f.getType(), WeightingFilter::aWeighting);
    EXPECT_TRUE (f.setType (WeightingFilter::itu468));
    EXPECT_EQ (f.getType(), WeightingFilter::itu468);
    EXPECT_NEAR (db (f.getMagnitude (6300.0)), 12.2, 1.0e-9);
    WeightingFilter empty;
    EXPECT_FALSE (empty.setType (WeightingFilter::kWeighting));
}

TEST (WeightingFilter, ReferenceSplReadsThePreset)
{
    auto preset = [] (const juce::var& spl) {
        auto* object = new juce::DynamicObject();
        if (! spl.isVoid())
            object->setProperty ("spl", spl);
        return juce::var (object);
    };
    EXPECT_EQ (getReferenceSpl (preset ({})), 83.0);
    EXPECT_EQ (getReferenceSpl (preset (79.5)), 79.5);
    EXPECT_EQ (getReferenceSpl (preset ("85")), 85.0);
    EXPECT_EQ (getReferenceSpl (preset (std::numeric_limits<double>::infinity())), 83.0);
    EXPECT_EQ (getReferenceSpl (preset (std::numeric_limits<double>::quiet_NaN())), 83.0);
    EXPECT_EQ (getReferenceSpl (juce::var (12.0)), 83.0);
}
