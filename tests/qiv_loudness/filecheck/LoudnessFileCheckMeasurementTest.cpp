/*
 * Tests measured values against independent calculations: RMS and sample peak computed from the
 * written buffer, and integrated loudness from libebur128, across rates, channel counts and both
 * formats. It also covers progress and cancellation, digital silence, the RMS silence floor, the
 * minimum duration for LRA, FLAC files of awkward lengths and the true peak at the very end of a
 * file. Along the way it exercises summarize and evaluate on real results, and the HTML, CSV and
 * JSON reports, including how they escape file names.
 */
#include "FileCheckFixtures.h"
#include <qiv_loudness/filecheck/LoudnessFileCheckReports.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace Check = LoudnessFileCheck;
using qiv::test::fillSine;
using qiv::test::FixtureFolder;
using qiv::test::TestAudioFormat;
using qiv::test::writeAudioFile;

namespace
{
Check::Profile builtIn (const juce::String& id)
{
    return qiv::test::builtInProfile (id);
}

/** Integrated loudness of a planar buffer by libebur128 (default channel map). */
double referenceIntegrated (const juce::AudioBuffer<float>& buffer, unsigned rate)
{
    const auto channels = (unsigned) buffer.getNumChannels();
    // EBUR128_MODE_I enables only what ebur128_loudness_global needs. Here it is fed one- and
    // two-channel buffers, where libebur128's default map treats the channels as front left and
    // right.
    auto* st = ebur128_init (channels, rate, EBUR128_MODE_I);
    // libebur128 takes interleaved frames, while a JUCE buffer is planar, so sample i of channel c
    // goes to index i·channels + c.
    std::vector<float> interleaved ((std::size_t) buffer.getNumSamples() * channels);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved[(std::size_t) i * channels + c] = buffer.getSample ((int) c, i);
    ebur128_add_frames_float (st, interleaved.data(), (std::size_t) buffer.getNumSamples());
    double loudness = 0.0;
    ebur128_loudness_global (st, &loudness);
    ebur128_destroy (&st);
    return loudness;
}
} // namespace

TEST (LoudnessFileCheckMeasurement, ToneFixturesAcrossRatesChannelsAndFormats)
{
    FixtureFolder folder;
    const auto acx = builtIn ("acx-chapter");
    Check::CustomFields lraFields;
    lraFields.lraMaximum = "10";
    Check::Profile lraOnly;
    ASSERT_TRUE (Check::customProfile (lraFields, lraOnly));

    for (const int rate : { 44100, 48000, 96000 })
        for (const int channels : { 1, 2 })
            for (const bool flac : { false, true })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " ch, " + (flac ? "FLAC" : "WAV"));
                // The 17 extra frames keep the length off any block multiple. At 48 kHz, 192017
                // frames are 46 blocks of 4096 plus 3601.
                const int frames = 4 * rate + 17;
                juce::AudioBuffer<float> buffer (channels, frames);
                double sumSquares = 0.0, peak = 0.0;
                for (int c = 0; c < channels; ++c)
                {
                    // Channel 1 is five times quieter than channel 0, so a stereo result must
                    // combine both channels rather than read one of them.
                    fillSine (buffer, c, rate, 997.0, c == 0 ? 0.1 : 0.02);
                    for (int i = 0; i < frames; ++i)
                    {
                        const double x = buffer.getSample (c, i);
                        // Squares and the absolute peak are gathered over all channels, matching a
                        // whole-file RMS that averages every sample. A mono 0.1 sine has a mean
                        // square of 0.005, which is -23.01 dBFS.
                        sumSquares += x * x;
                        peak = std::max (peak, std::abs (x));
                    }
                }
                const auto file = folder.file (flac ? "tone.flac" : "tone.wav");
                ASSERT_TRUE (writeAudioFile (file, buffer, rate, flac ? TestAudioFormat::flac24 : TestAudioFormat::wav24));

                const auto result = Check::measure (file);
                ASSERT_EQ (result.state, Check::ScanState::Complete) << result.message;
                EXPECT_TRUE (result.message.isEmpty());
                EXPECT_EQ (result.path, file.getFullPathName());
                EXPECT_EQ (result.frames, frames);
                EXPECT_EQ (result.channels, channels);
                EXPECT_EQ (result.sampleRate, rate);
                EXPECT_EQ (result.layout, channels == 1 ? "Mono" : "Stereo");
                EXPECT_NEAR (result.values[Check::Rms], 10.0 * std::log10 (sumSquares / ((double) frames * channels)), 0.0001);
                EXPECT_NEAR (result.values[Check::SamplePeak], 20.0 * std::log10 (peak), 0.0001);
                EXPECT_GE (result.values[Check::TruePeak], result.values[Check::SamplePeak]);
                // The tone starts and stops abruptly, which makes the interpolated waveform
                // overshoot the samples a little. The bound allows 1.5 dB.
                EXPECT_LT (result.values[Check::TruePeak], result.values[Check::SamplePeak] + 1.5); // the cut-off ends overshoot a little
                EXPECT_NEAR (result.values[Check::Integrated], referenceIntegrated (buffer, (unsigned) rate), 0.1);
                EXPECT_LT (result.values[Check::Lra], 0.1);
                // lraOnly has just an LRA maximum, and LRA is judged only for files of at least 60
                // s, so this 4 s file gets no verdict.
                EXPECT_EQ (result.summarize (lraOnly), Check::Status::NotEvaluated);

                // Inclusive bounds, a metric without limit, an unmet channel requirement.
                Check::Profile boundary;
                boundary.id = "custom";
                boundary.name = "Boundary";
                // Minimum and maximum both equal the measured RMS; because the bounds are
                // inclusive, the result is within range.
                boundary.limits = { { Check::Rms, result.values[Check::Rms], result.values[Check::Rms] } };
                EXPECT_EQ (result.summarize (boundary), Check::Status::WithinRange);
                auto page = Check::html ({ result }, boundary);
                EXPECT_TRUE (page.contains ("class=\"within\"") && ! page.contains ("class=\"outside\""));
                // Lowering the maximum by 1e-6 is enough to flip the verdict, and the HTML status
                // class follows it.
                boundary.limits[0].maximum -= 0.000001;
                EXPECT_EQ (result.summarize (boundary), Check::Status::OutsideRange);
                page = Check::html ({ result }, boundary);
                EXPECT_TRUE (page.contains ("class=\"outside\"") && ! page.contains ("class=\"within\""));
                EXPECT_EQ (result.evaluate (acx, Check::Integrated), Check::Status::NotEvaluated);
                boundary.limits[0].maximum += 0.000001;
                // A profile that requires 3 channels does not apply to a 1- or 2-channel file, so
                // no verdict is given and the HTML page carries no status class.
                boundary.channels = 3;
                EXPECT_EQ (result.summarize (boundary), Check::Status::NotEvaluated);
                EXPECT_FALSE (Check::html ({ result }, boundary).contains ("class=\""));

                // Cancellation on the fourth progress call.
                int calls = 0;
                // The callback refuses on its fourth call. calls == 4 shows measure stops calling
                // it after the refusal, and the frame count from the header is kept while every
                // value becomes NaN.
                const auto cancelled = Check::measure (file, [&calls] (double) { return ++calls < 4; });
                EXPECT_EQ (calls, 4);
                EXPECT_EQ (cancelled.state, Check::ScanState::Cancelled);
                EXPECT_EQ (cancelled.message, "Cancelled");
                EXPECT_EQ (cancelled.frames, frames);
                for (const double v : cancelled.values)
                    EXPECT_TRUE (std::isnan (v));
                EXPECT_EQ (cancelled.summarize (acx), Check::Status::NotEvaluated);

                // Reports of a result under a name with markup and formula characters.
                auto renamed = result;
                // A name with a leading '=', '&' and angle brackets must be escaped in HTML, and
                // must not disturb the CSV fields, so the RMS text still sits between two commas.
                renamed.path = file.getSiblingFile ("=A&B <chapter>.wav").getFullPathName();
                const auto rmsText = Check::valueText (result.values[Check::Rms]);
                EXPECT_TRUE (Check::html ({ renamed }, acx).contains ("=A&amp;B &lt;chapter&gt;.wav"));
                EXPECT_TRUE (Check::csv ({ renamed }, acx).contains ("," + rmsText + ","));
                EXPECT_TRUE (Check::html ({ renamed }, acx).contains (Check::statusName (result.evaluate (acx, Check::Rms))));
                const auto tree = Check::json ({ renamed }, acx);
                // Measurement index 1 is RMS, following the metric order Integrated, RMS, LRA,
                // sample peak, true peak.
                EXPECT_EQ (tree["files"][0]["measurements"][1]["display"].toString(), rmsText);
            }
}

TEST (LoudnessFileCheckMeasurement, ProgressRunsFromZeroToOneOncePerBlock)
{
    FixtureFolder folder;
    // Three full blocks plus a 5-frame remainder.
    const int frames = 3 * Check::measureBlockFrames + 5;
    juce::AudioBuffer<float> buffer (2, frames);
    fillSine (buffer, 0, 48000, 440.0, 0.5);
    fillSine (buffer, 1, 48000, 440.0, 0.5);
    const auto file = folder.file ("progress.wav");
    ASSERT_TRUE (writeAudioFile (file, buffer, 48000));

    std::vector<double> fractions;
    const auto result = Check::measure (file, [&fractions] (double f) { fractions.push_back (f); return true; });
    ASSERT_EQ (result.state, Check::ScanState::Complete);
    // Six calls in all: one at 0 before the file is opened, one at 0 before the first block, one
    // at each block boundary, and 1.0 once all 12293 frames are read.
    const std::vector<double> expected { 0.0, 0.0, 4096.0 / frames, 8192.0 / frames, 12288.0 / frames, 1.0 };
    ASSERT_EQ (fractions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_DOUBLE_EQ (fractions[i], expected[i]);

    // Refusing the very first call stops the scan before the header is read, so frames, rate and
    // layout stay empty.
    const auto refusedAtOnce = Check::measure (file, [] (double) { return false; });
    EXPECT_EQ (refusedAtOnce.state, Check::ScanState::Cancelled);
    EXPECT_EQ (refusedAtOnce.frames, 0);
    EXPECT_EQ (refusedAtOnce.sampleRate, 0.0);
    EXPECT_TRUE (refusedAtOnce.layout.isEmpty());

    // Refusing only the final 1.0 call still cancels and discards values that were already
    // complete.
    const auto refusedAtEnd = Check::measure (file, [] (double f) { return f < 1.0; });
    EXPECT_EQ (refusedAtEnd.state, Check::ScanState::Cancelled);
    EXPECT_TRUE (std::isnan (refusedAtEnd.values[Check::Rms]));
}

TEST (LoudnessFileCheckMeasurement, DigitalSilence)
{
    FixtureFolder folder;
    const auto acx = builtIn ("acx-chapter");
    // 1000 frames, about 21 ms, is shorter than one loudness block; 192000 frames is 4 s.
    for (const int frames : { 1000, 192000 })
    {
        juce::AudioBuffer<float> buffer (1, frames);
        buffer.clear();
        const auto file = folder.file ("silence.wav");
        ASSERT_TRUE (writeAudioFile (file, buffer, 48000));
        const auto result = Check::measure (file);
        ASSERT_EQ (result.state, Check::ScanState::Complete) << frames;
        EXPECT_EQ (result.values[Check::Rms], -std::numeric_limits<double>::infinity());
        EXPECT_EQ (result.values[Check::SamplePeak], -std::numeric_limits<double>::infinity());
        EXPECT_EQ (result.values[Check::TruePeak], -std::numeric_limits<double>::infinity());
        // Silence is gated out of loudness, so integrated loudness and LRA are undefined, while
        // RMS and peaks go to minus infinity.
        EXPECT_TRUE (std::isnan (result.values[Check::Integrated]));
        EXPECT_TRUE (std::isnan (result.values[Check::Lra]));
        // The ACX RMS minimum of -23 rejects -inf, while a -inf sample peak meets the -3 upper
        // bound.
        EXPECT_EQ (result.summarize (acx), Check::Status::OutsideRange);
        EXPECT_EQ (result.evaluate (acx, Check::SamplePeak), Check::Status::WithinRange);
        const auto tree = Check::json ({ result }, acx);
        // A non-finite value has no JSON number, so the value field is void and only the display
        // text carries "-inf".
        EXPECT_TRUE (tree["files"][0]["measurements"][1]["value"].isVoid());
        EXPECT_EQ (tree["files"][0]["measurements"][1]["display"].toString(), "-inf");
    }
}

TEST (LoudnessFileCheckMeasurement, RmsOfQuietFilesAndTheSilenceFloor)
{
    // As in the live meter: a -120 dBFS sine keeps its level; one whose mean square lies below
    // the silence floor (a float file carries it) reads minus infinity, as digital silence.
    FixtureFolder folder;
    // A sine's RMS sits 3.0103 dB below its peak, hence -123.0103 for a -120 dBFS sine. At -230
    // dBFS the mean square is about 5e-24, below the floor, so RMS reads -inf while the peak still
    // reads -230.
    for (const auto& [dbfs, expected] : { std::pair { -120.0, -123.0103 }, { -230.0, -std::numeric_limits<double>::infinity() } })
    {
        juce::AudioBuffer<float> buffer (2, 96000);
        for (int c = 0; c < 2; ++c)
            fillSine (buffer, c, 48000, 997.0, std::pow (10.0, dbfs / 20.0));
        const auto file = folder.file ("quiet.wav");
        ASSERT_TRUE (writeAudioFile (file, buffer, 48000, TestAudioFormat::wavFloat32));
        const auto result = Check::measure (file);
        ASSERT_EQ (result.state, Check::ScanState::Complete) << result.message;
        if (std::isfinite (expected))
            EXPECT_NEAR (result.values[Check::Rms], expected, 0.001) << dbfs;
        else
            EXPECT_EQ (result.values[Check::Rms], expected) << dbfs;
        EXPECT_NEAR (result.values[Check::SamplePeak], dbfs, 0.01) << dbfs;
    }
}

TEST (LoudnessFileCheckMeasurement, LoudnessRangeNeedsThreeSecondsAndAnIntegratedValue)
{
    // 1.45 s at -40 dBFS then 1.45 s at -20 dBFS: a wide range, but under 3 s in total.
    FixtureFolder folder;
    for (const auto& [seconds, expectRange] : std::vector<std::pair<double, bool>> { { 2.9, false }, { 3.0, true } })
    {
        // 2.9 s at 48 kHz is 139200 frames, so each half is 69600 frames.
        const int frames = (int) std::llround (seconds * 48000.0);
        juce::AudioBuffer<float> buffer (1, frames);
        // The first half is at 0.01 (-40 dBFS), and the second, starting at frames / 2, is at 0.1
        // (-20 dBFS).
        fillSine (buffer, 0, 48000, 1000.0, 0.01, 0.0, 0, frames / 2);
        fillSine (buffer, 0, 48000, 1000.0, 0.1, 0.0, frames / 2, frames - frames / 2);
        const auto file = folder.file ("short.wav");
        ASSERT_TRUE (writeAudioFile (file, buffer, 48000));
        const auto result = Check::measure (file);
        ASSERT_EQ (result.state, Check::ScanState::Complete);
        EXPECT_TRUE (std::isfinite (result.values[Check::Integrated]));
        EXPECT_EQ (std::isfinite (result.values[Check::Lra]), expectRange) << seconds;
    }
}

TEST (LoudnessFileCheckMeasurement, ValidFlacFilesOfAnyLengthComplete)
{
    // The armed stream flags an exhausted file; a valid FLAC file must never reach that state
    // before its last frame was delivered, whatever the length and frame alignment.
    FixtureFolder folder;
    for (const int channels : { 1, 2, 6 })
        for (const int frames : { 1, 100, 4095, 4096, 4097, 8192, 65537, 500000 })
        {
            juce::AudioBuffer<float> buffer (channels, frames);
            // Seeding with frames + channels makes each fixture's noise reproducible; samples are
            // uniform in [-0.3, 0.3).
            juce::Random random (frames + channels);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 0.6f - 0.3f);
            const auto file = folder.file ("valid.flac");
            ASSERT_TRUE (writeAudioFile (file, buffer, 44100, TestAudioFormat::flac24));
            const auto result = Check::measure (file);
            EXPECT_EQ (result.state, Check::ScanState::Complete) << channels << " ch, " << frames << " frames: " << result.message;
            EXPECT_EQ (result.frames, frames);
            // getMagnitude takes the largest absolute sample over all channels; the 0.001 dB
            // tolerance absorbs 24-bit quantisation.
            EXPECT_NEAR (result.values[Check::SamplePeak], 20.0 * std::log10 (buffer.getMagnitude (0, frames)), 0.001);
        }
}

TEST (LoudnessFileCheckMeasurement, TruePeakSeesTheLastSamples)
{
    // The file ends in 4 samples of a quarter-rate sine at 45 degrees: every sample is at
    // 0.9 / sqrt 2, the waveform between them reaches 0.9 (3 dB more). The interpolator only
    // sees those last samples when silence is fed after the end of the file.
    FixtureFolder folder;
    const int frames = 48000;
    juce::AudioBuffer<float> buffer (1, frames);
    buffer.clear();
    // 12000 Hz is a quarter of 48 kHz, so with a 45° start phase the four samples fall at ±0.9·sin
    // 45°, while the waveform between them reaches ±0.9.
    fillSine (buffer, 0, 48000, 12000.0, 0.9, std::numbers::pi / 4.0, frames - 4, 4);
    const auto file = folder.file ("ending.wav");
    ASSERT_TRUE (writeAudioFile (file, buffer, 48000));
    const auto result = Check::measure (file);
    ASSERT_EQ (result.state, Check::ScanState::Complete);
    EXPECT_NEAR (result.values[Check::SamplePeak], 20.0 * std::log10 (0.9 / std::sqrt (2.0)), 0.01);
    // The expected gap is about 3 dB; requiring more than 2 dB shows the final samples were
    // interpolated.
    EXPECT_GT (result.values[Check::TruePeak], result.values[Check::SamplePeak] + 2.0);
}
