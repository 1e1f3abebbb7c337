// "EBUR128 Library": the lowest layer of the measurement engine on its own. A hand-made section
// with a known answer, the five weighting designs, K-weighting at 1 kHz, the loudness and energy
// round trip, the optimised momentary read against the plain one on the pink-noise asset,
// ten minutes of generated noise through optimised and plain measurements, and the loudness range
// of the first four EBU Tech 3342 test signals built from their definitions.
#include <qiv_loudness/LoudnessTest/LoudnessTest.h>

#include <qiv_loudness/dsp/LoudnessEbur128.h>
#include <qiv_loudness/dsp/LoudnessMeasurement.h>
#include <qiv_loudness/dsp/WeightingFilter.h>
#include <qiv_loudness/engine/LookaheadDelay.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

using namespace qiv::ebur128;

namespace
{
// Every check in this file runs at 48 kHz, except the pink-noise comparison, which takes the
// asset's own rate.
constexpr double eburRate = 48000.0;

/** Four 20 s segments of uniform noise at peak amplitudes 0.5, 0.001, 0 and 0.05. */
juce::AudioBuffer<float> makeSegmentNoise()
{
    // One segment is 20 s at 48 kHz, so the buffer holds 4 × 960000 = 3840000 frames (80 s), and i
    // / segment picks the amplitude for frame i.
    constexpr int segment = 960000;
    constexpr float amplitudes[] { 0.5f, 0.001f, 0.0f, 0.05f };
    juce::AudioBuffer<float> noise (2, 4 * segment);
    PluginTest::TestGenerator draws (3342);
    for (int i = 0; i < noise.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            noise.setSample (c, i, (2.0f * draws.nextFloat() - 1.0f) * amplitudes[i / segment]);
    return noise;
}

/** H(z) = 1 / (1 - 0.5 z^-1) on two interleaved channels: magnitudes, output and reset. */
void checkSectionFilter()
{
    WeightingFilter::SectionFilter filter;
    // The section's coefficients make the filter y[n] = x[n] + 0.5 y[n-1]: at DC, z = 1 gives 1 /
    // (1 - 0.5) = 2; at Nyquist (24 kHz), z = -1 gives 1 / 1.5 = 2/3.
    filter.setSections (eburRate, 2, { { 1.0, 0.0, 0.0, -0.5, 0.0 } });
    QIV_TEST_CHECK (std::abs (filter.getMagnitude (0.0) - 2.0) < 0.000000000001);
    QIV_TEST_CHECK (std::abs (filter.getMagnitude (24000.0) - (2.0 / 3.0)) < 0.000000000001);

    // Interleaved frames (L, R): the impulse (1, 2) arrives in frame 0, then each following frame
    // halves the previous output per channel: (0.5, 1), then (0.25, 0.5).
    const float input[] { 1.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    const double expected[] { 1.0, 2.0, 0.5, 1.0, 0.25, 0.5 };
    std::array<double, 6> output {};
    filter.processFloat (input, output.data(), 3, 1.0);
    for (std::size_t i = 0; i < 6; ++i)
        QIV_TEST_CHECK (std::abs (output[i] - expected[i]) < 0.000000000001);

    // After reset the same input must give bit-identical output, which shows that no state from
    // the first run survives.
    filter.reset();
    std::array<double, 6> resetOutput {};
    filter.processFloat (input, resetOutput.data(), 3, 1.0);
    QIV_TEST_CHECK (output == resetOutput);
}

/** Every design has a finite response that a reset reproduces. */
void checkWeightingDesigns()
{
    std::array<double, 128> impulse {};
    impulse[0] = 1.0;
    // A 128-sample unit impulse, run twice with a reset in between, checks that the response stays
    // finite and that reset clears all filter history.
    const auto checkDesign = [&impulse] (auto& weightingFilter) {
        for (const double frequency : { 50.0, 1000.0, 10000.0 })
            QIV_TEST_CHECK (std::isfinite (weightingFilter.getMagnitude (frequency)));

        std::array<double, 128> firstOutput {};
        weightingFilter.processDouble (impulse.data(), firstOutput.data(), 128, 1.0);
        for (const double sample : firstOutput)
            QIV_TEST_CHECK (std::isfinite (sample));

        weightingFilter.reset();
        std::array<double, 128> resetOutput {};
        weightingFilter.processDouble (impulse.data(), resetOutput.data(), 128, 1.0);
        QIV_TEST_CHECK (firstOutput == resetOutput);
    };
    using SectionDesign = bool (*) (WeightingFilter::SectionFilter&, double, int);
    // The four section-filter designs share one signature; K-weighting has its own filter type and
    // design call, so it is checked separately below.
    for (const SectionDesign design : { &WeightingFilter::designAWeighting, &WeightingFilter::designCWeighting,
                                        &WeightingFilter::designTable2, &WeightingFilter::designTable1 })
    {
        WeightingFilter::SectionFilter sections;
        design (sections, eburRate, 1);
        checkDesign (sections);
    }
    WeightingFilter::KFilter kWeighting;
    WeightingFilter::designKWeighting (kWeighting, eburRate, 1, false);
    checkDesign (kWeighting);

    // Normalised K-weighting has unity gain at 1 kHz.
    WeightingFilter::designKWeighting (kWeighting, eburRate, 1, true);
    QIV_TEST_CHECK (std::abs (kWeighting.getMagnitude (1000.0) - 1.0) < 0.000000000001);
}

/** Ten minutes of noise in chunks of changing length through three measurements. */
void checkLongNoiseMeasurements()
{
    const auto noise = makeSegmentNoise();
    LoudnessMeasurement unoptimized, optimized, withoutLRA;
    // Range measurement is switched off before prepare, so that meter is set up without it.
    withoutLRA.enableLRA = false;
    // The three meters differ only in the fourth prepare argument (0 for plain, 4096 for
    // optimised) and in whether range is enabled.
    unoptimized.prepare (eburRate, 2, LOUDNESS_TYPE_INTEGRATED_LINKED, 0, true, std::nullopt, nullptr);
    optimized.prepare (eburRate, 2, LOUDNESS_TYPE_INTEGRATED_LINKED, 4096, true, std::nullopt, nullptr);
    withoutLRA.prepare (eburRate, 2, LOUDNESS_TYPE_INTEGRATED_LINKED, 0, true, std::nullopt, nullptr);

    constexpr int chunkCycle[] { 997, 4096, 1500, 8192 };
    // 28800000 frames are 600 s at 48 kHz, so the 80 s noise buffer is replayed 7.5 times.
    constexpr std::int64_t totalFrames = 28800000;
    const int noiseLength = noise.getNumSamples();
    std::int64_t fed = 0;
    for (int j = 0; fed < totalFrames; ++j)
    {
        const int position = (int) (fed % noiseLength);
        // Each chunk follows the 997/4096/1500/8192 cycle but is cut at the total and at the end
        // of the buffer, so no read crosses the wrap; for example, at position 3839000 an 8192
        // chunk shrinks to 1000.
        const int chunk = (int) std::min<std::int64_t> ({ chunkCycle[j % 4], totalFrames - fed, noiseLength - position });
        for (int c = 0; c < 2; ++c)
            for (auto* meter : { &unoptimized, &optimized, &withoutLRA })
                meter->process (c, noise.getReadPointer (c, position), chunk);
        fed += chunk;
    }
    // finishBlock runs once, after all frames are fed, before any measurement is read.
    for (auto* meter : { &unoptimized, &optimized, &withoutLRA })
        meter->finishBlock();

    const float integrated = unoptimized.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED);
    QIV_TEST_CHECK (std::isfinite (integrated));
    // Optimised and plain integrated loudness and range must agree within 0.0001; the meter
    // without range must give exactly the same integrated value and report a non-finite range.
    QIV_TEST_CHECK (std::abs (integrated - optimized.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED)) < 0.0001f);
    QIV_TEST_CHECK (std::isfinite (optimized.getLRA()));
    QIV_TEST_CHECK (std::abs (unoptimized.getLRA() - optimized.getLRA()) < 0.0001f);
    QIV_TEST_CHECK (integrated == withoutLRA.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED));
    QIV_TEST_CHECK (! std::isfinite (withoutLRA.getLRA()));
}

/** Loudness range of EBU Tech 3342 cases 1 to 4. */
void checkLoudnessRangeCases()
{
    for (const auto& [levels, expectedLra] : loudnessRangeCases())
    {
        const auto signal = makeLevelSteps (levels);
        LoudnessMeasurement meter;
        meter.enableLRA = true;
        // Unlike the long-noise meters, this one is given an explicit stereo layout.
        meter.prepare (eburRate, 2, LOUDNESS_TYPE_INTEGRATED_LINKED, 4096, true, juce::AudioChannelSet::stereo(), nullptr);
        for (int p = 0; p < signal.getNumSamples(); p += 4096)
        {
            // The last chunk may be short: a 20 s step is 960000 frames, which is not a multiple
            // of 4096.
            const int n = std::min (4096, signal.getNumSamples() - p);
            for (int c = 0; c < 2; ++c)
                meter.process (c, signal.getReadPointer (c, p), n);
        }
        meter.finishBlock();
        // Each case must read its expected range within 1 LU.
        QIV_TEST_CHECK (std::abs (meter.getLRA() - expectedLra) <= 1.0f);
    }
}
} // namespace

void LoudnessTest::runEburTest()
{
    checkSectionFilter();
    checkWeightingDesigns();

    // Loudness to mean square and back.
    for (const double loudness : { -23.0, -18.0, -13.0 })
    {
        // Converting to mean square and back must return the starting loudness for each of the
        // three levels.
        const double outLoudness = meanSquareToLufs (lufsToMeanSquare (loudness));
        QIV_TEST_CHECK (LoudnessParams::equal (loudness, outLoudness));
    }

    // Momentary loudness of running window sums against the plain computation, fed in
    // blocks of B whatever granularity the samples arrive in.
    const int B = getBlocksize();
    // With the test configuration's B of 1024, input arrives in writes of 1024, 2048 and 512
    // samples.
    for (const int b : { B, 2 * B, B / 2 })
    {
        m_reader = openAsset (pink_noise_5s);
        QIV_TEST_CHECK (m_reader != nullptr);

        const auto fileLength = m_reader->lengthInSamples;
        // The length is bounded so that rounding it up to a multiple of b below cannot overflow
        // int.
        QIV_TEST_CHECK (fileLength >= 0 && fileLength <= std::numeric_limits<int>::max() - b);
        const int length = (int) fileLength;
        inputBuffer.setSize ((int) m_reader->numChannels, length);
        QIV_TEST_CHECK (m_reader->read (&inputBuffer, 0, length, 0, true, true) && m_reader->finish());
        // The buffer is padded with cleared samples up to whole writes of b: 220500 frames become
        // 221184 for b = 1024 or 2048, and 220672 for b = 512.
        inputBuffer.setSize (inputBuffer.getNumChannels(), length == 0 ? 0 : (length + b - 1) / b * b, true, true);

        // The plain pass (false) runs first and records each momentary value by sample position;
        // the optimised pass then compares against those records, so the loop order matters.
        std::map<int, double> positions;
        for (const bool optimised : { false, true })
        {
            LookaheadDelay<float> queue;
            queue.prepare (1, B, B + b);
            // The optimised state gets the write size b, the plain one 0.
            auto* libraryState = ebur128_init (1, (unsigned) m_reader->sampleRate, 31, optimised ? b : 0, getEnableGainCorrection());
            QIV_TEST_CHECK (libraryState != nullptr);
            ebur128_set_channel (libraryState, 0, (int) LoudnessChannelPosition::Left);

            for (int N = 0; N < inputBuffer.getNumSamples(); N += b)
            {
                queue.write (0, inputBuffer.getReadPointer (0, N), N, b, 0.0f, 1.0f);
                // The queue regroups writes of b into reads of exactly B. With b = 512, nothing is
                // read after the first write; after the second, one read gives key 512. With b =
                // 2048, each write gives two reads, at keys N and N + 1024.
                for (int k = 0; queue.getUnreadCount (0) >= B; k += B)
                {
                    ebur128_add_frames_float (libraryState, queue.getReadPointer (0, 0, B), (std::size_t) B);
                    // Starting at minus infinity gives both passes the same value wherever the
                    // window yields nothing finite.
                    double m = -std::numeric_limits<double>::infinity();
                    ebur128_energy_window (libraryState, &m, 0);
                    const int key = N + k;
                    if (! optimised)
                    {
                        positions[key] = m;
                    }
                    else
                    {
                        const double baselineValue = positions[key];
                        const double result = m;
                        QIV_TEST_CHECK (LoudnessParams::equalUI (baselineValue, result));
                    }
                    // Advancing by B after each read keeps the unread count below B once the loop
                    // exits, so the next write starts from the leftover samples.
                    queue.advance (0, B);
                }
            }
            // Each pass frees its library state before the next one builds a fresh one.
            ebur128_destroy (&libraryState);
        }
    }

    checkLongNoiseMeasurements();
    checkLoudnessRangeCases();
}
