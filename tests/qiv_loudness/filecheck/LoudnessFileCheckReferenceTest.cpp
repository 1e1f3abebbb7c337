/*
 * Checks the measurement against known signals. Each case writes a stereo sine file into a fixture
 * folder, runs `Check::measure` on it and reads one value from the result. One case is the
 * loudness range of level steps. The other is the true peak of tones whose peaks fall between
 * samples. Every measurement must finish with state `Complete` before its value is compared.
 */
#include "FileCheckFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace Check = LoudnessFileCheck;
using qiv::test::FixtureFolder;
using qiv::test::TestAudioFormat;
using qiv::test::writeAudioFile;

// Each case joins 20-second 1 kHz segments at the listed levels. The measured LRA must lie within
// 1 LU of the spread between the quiet and loud parts. For example, -20 and -30 dBFS give 10 LU.
TEST (LoudnessFileCheckReference, Tech3342LoudnessRange)
{
    struct Case
    {
        std::vector<double> levels;
        double expected;
    };
    const std::vector<Case> cases {
        { { -20.0, -30.0 }, 10.0 },
        { { -20.0, -15.0 }, 5.0 },
        { { -40.0, -20.0 }, 20.0 },
        { { -50.0, -35.0, -20.0, -35.0, -50.0 }, 15.0 },
    };
    FixtureFolder folder;
    // `segment` is 20 s × 48000 = 960000 frames, so a five-level case writes 4800000 frames per
    // channel.
    constexpr int rate = 48000, segment = 20 * rate;
    for (const auto& c : cases)
    {
        const int frames = segment * (int) c.levels.size();
        juce::AudioBuffer<float> buffer (2, frames);
        // Each level in dBFS becomes a linear amplitude 10^(level/20). For example, -20 gives 0.1
        // and -35 gives about 0.0178. Segment k starts at frame k × segment, so the segments
        // follow each other without gaps or overlap.
        for (std::size_t k = 0; k < c.levels.size(); ++k)
            for (int ch = 0; ch < 2; ++ch)
                qiv::test::fillSine (buffer, ch, rate, 1000.0, std::pow (10.0, c.levels[k] / 20.0), 0.0, (int) k * segment, segment);
        // Every case reuses the same file name, so each write replaces the file of the case
        // before.
        const auto file = folder.file ("lra.wav");
        ASSERT_TRUE (writeAudioFile (file, buffer, rate));
        const auto result = Check::measure (file);
        ASSERT_EQ (result.state, Check::ScanState::Complete);
        EXPECT_NEAR (result.values[Check::Lra], c.expected, 1.0) << c.levels.size() << " segments";
    }
}

// Each sine is placed at a frequency and phase where its peak lies between samples, so the sample
// peak stays below the expected true peak. For example, amplitude 0.5 is about -6 dBTP and 1.41 is
// about +3 dBTP.
TEST (LoudnessFileCheckReference, TruePeakOfInterSampleSines)
{
    struct Case
    {
        double frequency, phaseDegrees, amplitude, expected;
    };
    const std::vector<Case> cases {
        { 12000.0, 0.0, 0.5, -6.0 },
        { 12000.0, 45.0, 0.5, -6.0 },
        { 8000.0, 60.0, 0.5, -6.0 },
        { 6000.0, 67.5, 0.5, -6.0 },
        { 12000.0, 45.0, 1.41, 3.0 },
    };
    FixtureFolder folder;
    constexpr int frames = 192000;
    for (const auto& c : cases)
    {
        // Float WAV so that the +3 dBTP case is not clipped by the integer format.
        const auto tone = qiv::test::makeFadedSine (frames, 48000.0, c.frequency, c.amplitude, c.phaseDegrees * std::numbers::pi / 180.0, 480.0);
        juce::AudioBuffer<float> buffer (2, frames);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tone.data(), frames);
        const auto file = folder.file ("tp.wav");
        // Only amplitudes above 1.0 need a float file; the quieter cases use 24-bit WAV.
        ASSERT_TRUE (writeAudioFile (file, buffer, 48000, c.amplitude > 1.0 ? TestAudioFormat::wavFloat32 : TestAudioFormat::wav24));
        const auto result = Check::measure (file);
        ASSERT_EQ (result.state, Check::ScanState::Complete);
        const double error = result.values[Check::TruePeak] - c.expected;
        // The allowed error is lopsided: the reading may be up to 0.4 dB under the expected value
        // but only 0.2 dB over it.
        EXPECT_TRUE (error >= -0.4 && error <= 0.2) << c.frequency << " Hz, " << c.phaseDegrees << " deg: " << result.values[Check::TruePeak];
        // The true peak is never allowed to read below the sample peak of the same file.
        EXPECT_GE (result.values[Check::TruePeak], result.values[Check::SamplePeak]);
    }
}
