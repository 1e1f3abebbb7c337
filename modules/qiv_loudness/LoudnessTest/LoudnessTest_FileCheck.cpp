// The finished-file check's self tests: profiles and custom limits, measurement of synthesised
// WAV and FLAC files against their own sums, limits, cancellation and reports, the EBU Tech
// 3342 loudness-range cases and true peaks of sines between the samples, channel layouts and
// their weights, and damaged input. Every file is a temporary file removed when the test ends.
#include <qiv_loudness/LoudnessTest/LoudnessTest.h>

#include <qiv_loudness/filecheck/LoudnessFileCheck.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckReports.h>
#include <common/util/PluginUntrustedFile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace Check = LoudnessFileCheck;

namespace
{
/** Writes the buffer as 24-bit WAV (or FLAC) at the rate, with the layout's channels when given,
    into the fixture through the descriptor it was made with. */
bool writeFileCheckFixture (const PluginTest::ScopedTemporaryFile& target, const juce::AudioBuffer<float>& samples, int rate, bool flac,
                            const juce::AudioChannelSet& channelLayout = {})
{
    // Declared before the writer so it is destroyed after it.
    std::unique_ptr<juce::AudioFormat> format;
    if (flac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    // The stream comes from the temporary file itself; if it cannot be opened nothing is written.
    auto stream = target.createOutputStream();
    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer;
    // With a layout the writer takes its channel count and speaker assignment from the layout;
    // otherwise only the buffer's channel count is used. Both write 24-bit samples with no
    // metadata.
    if (channelLayout.size() > 0)
        writer.reset (format->createWriterFor (stream.get(), rate, channelLayout, 24, {}, 0));
    else
        writer.reset (format->createWriterFor (stream.get(), rate, (unsigned) samples.getNumChannels(), 24, {}, 0));
    // On failure the stream is still owned here and is freed on return.
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    // The writer is destroyed on return, which completes the file, so callers measure it only
    // after this function has returned.
    return writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

Check::Profile getFileCheckProfile (const juce::String& id)
{
    // Looks the id up among the built-in profiles; a missing id is recorded as a failed check.
    const auto profiles = Check::builtInProfiles();
    const auto profile = std::find_if (profiles.begin(), profiles.end(), [&id] (const Check::Profile& p) { return p.id == id; });
    QIV_TEST_CHECK (profile != profiles.end());
    return *profile;
}

/** The 997 Hz test tone on one channel. */
void fillTone (juce::AudioBuffer<float>& buffer, int channel, double rate, float amplitude)
{
    // Phase starts at 0 on sample 0 and runs over the whole buffer length.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (channel, i, (float) std::sin (i * 2.0 * juce::MathConstants<double>::pi * 997.0 / rate) * amplitude);
}

bool sameValue (double a, double b, double tolerance)
{
    // Absolute difference, with the tolerance itself still counting as equal.
    return std::abs (a - b) <= tolerance;
}

} // namespace

//==============================================================================
void LoudnessTest::runFileCheckProfileTest()
{
    // The acx-chapter profile limits RMS and sample peak but not integrated loudness; measure-only
    // has no limits at all.
    const auto acx = getFileCheckProfile ("acx-chapter");
    QIV_TEST_CHECK (acx.findLimit (Check::Rms).has_value() && acx.findLimit (Check::SamplePeak).has_value());
    QIV_TEST_CHECK (! acx.findLimit (Check::Integrated).has_value());
    QIV_TEST_CHECK (getFileCheckProfile ("measure-only").limits.empty());

    Check::Profile profile;
    Check::CustomFields full;
    // Every custom field filled with a valid decimal number is accepted.
    full.loudnessMetric = Check::Rms;
    full.minimum = "-23";
    full.maximum = "-18";
    full.truePeakMaximum = "-1";
    full.samplePeakMaximum = "-3";
    full.lraMaximum = "8";
    QIV_TEST_CHECK (Check::customProfile (full, profile));

    // True when customProfile refuses the fields; the same profile object serves as its output in
    // every case.
    const auto rejected = [&profile] (juce::String minimum, juce::String maximum, juce::String lraMaximum) {
        Check::CustomFields fields;
        fields.minimum = minimum;
        fields.maximum = maximum;
        fields.lraMaximum = lraMaximum;
        return ! Check::customProfile (fields, profile);
    };
    // Refused inputs: a minimum above the maximum, text after the number, nan, a negative range
    // maximum, hexadecimal, and a comma as decimal mark.
    QIV_TEST_CHECK (rejected ("-18", "-23", ""));
    QIV_TEST_CHECK (rejected ("-23junk", "", ""));
    QIV_TEST_CHECK (rejected ("nan", "", ""));
    QIV_TEST_CHECK (rejected ("", "", "-1"));
    QIV_TEST_CHECK (rejected ("0x10", "", ""));
    QIV_TEST_CHECK (rejected ("-23,5", "", ""));

    // Blanks around a number are allowed, and a minimum with a maximum form a single limit on the
    // loudness metric.
    Check::CustomFields blanks;
    blanks.minimum = " -23.5 ";
    blanks.maximum = "-18";
    QIV_TEST_CHECK (Check::customProfile (blanks, profile));
    QIV_TEST_CHECK (profile.limits.size() == 1 && profile.limits[0].minimum == -23.5 && profile.limits[0].maximum == -18.0);
    // All fields empty is accepted as well.
    QIV_TEST_CHECK (Check::customProfile (Check::CustomFields {}, profile));

    // In true-peak mode the export gives one true-peak ceiling and, with no target, nothing else.
    const auto truePeak = Check::exportProfile (Check::LIMITER_MODE_TRUE_PEAK, -1.0, std::nullopt);
    QIV_TEST_CHECK (truePeak.limits.size() == 1 && truePeak.limits[0].metric == Check::TruePeak && truePeak.limits[0].maximum == -1.0);
    // In sample-peak mode with a -14 target, the ceiling becomes a sample-peak limit and the
    // target an integrated range of ±1: -15 to -13.
    const auto samplePeak = Check::exportProfile (Check::LIMITER_MODE_SAMPLE_PEAK, -2.0, -14.0);
    QIV_TEST_CHECK (samplePeak.limits.size() == 2 && ! samplePeak.findLimit (Check::TruePeak).has_value());
    QIV_TEST_CHECK (samplePeak.findLimit (Check::SamplePeak).has_value() && samplePeak.findLimit (Check::SamplePeak)->maximum == -2.0);
    QIV_TEST_CHECK (samplePeak.findLimit (Check::Integrated).has_value() && samplePeak.findLimit (Check::Integrated)->minimum == -15.0
                    && samplePeak.findLimit (Check::Integrated)->maximum == -13.0);
    // With the limiter mode off nothing is exported.
    QIV_TEST_CHECK (Check::exportProfile (Check::LIMITER_MODE_NONE, -1.0, std::nullopt).limits.empty());
}

//==============================================================================
void LoudnessTest::runFileCheckMeasurementTest()
{
    // Results are checked against acx-chapter and against a custom profile that limits only the
    // loudness range.
    const auto acx = getFileCheckProfile ("acx-chapter");
    Check::Profile lraOnly;
    Check::CustomFields lraFields;
    lraFields.lraMaximum = "10";
    QIV_TEST_CHECK (Check::customProfile (lraFields, lraOnly));

    // Twelve files: three rates, mono and stereo, WAV and FLAC.
    for (const int rate : { 44100, 48000, 96000 })
        for (const int channels : { 1, 2 })
            for (const bool flac : { false, true })
            {
                // Four seconds plus 17 frames, so the length is not a whole number of seconds.
                const int frames = 4 * rate + 17;
                juce::AudioBuffer<float> samples (channels, frames);
                for (int c = 0; c < channels; ++c)
                    fillTone (samples, c, rate, c == 0 ? 0.1f : 0.02f);
                // Reference values come from the float buffer before it is written at 24 bits; the
                // 0.0001 dB tolerance below has to cover that rounding.
                double sumSquares = 0.0;
                float peak = 0.0f;
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < frames; ++i)
                    {
                        const float x = samples.getSample (c, i);
                        sumSquares += (double) x * x;
                        peak = std::max (peak, std::abs (x));
                    }

                // The fixture file lasts until the end of this iteration.
                const ScopedTemporaryFile fixture ("qiv-file-check", flac ? ".flac" : ".wav");
                QIV_TEST_CHECK (writeFileCheckFixture (fixture, samples, rate, flac));
                // A full measurement with no progress callback.
                auto result = Check::measure (fixture.file);
                const auto& values = result.values;
                QIV_TEST_CHECK (result.state == Check::ScanState::Complete);
                QIV_TEST_CHECK (result.frames == frames && result.channels == channels && result.sampleRate == rate);
                // RMS is the mean square over all samples of all channels: a lone 0.1 sine has
                // mean square 0.005, about -23.01 dB.
                QIV_TEST_CHECK (sameValue (values[Check::Rms], 10.0 * std::log10 (sumSquares / ((double) frames * channels)), 0.0001));
                // Sample peak in dB of the largest absolute sample; with amplitude 0.1 it is at
                // most -20 dB.
                QIV_TEST_CHECK (sameValue (values[Check::SamplePeak], 20.0 * std::log10 ((double) peak), 0.0001));
                // A true peak can lie between samples, so it must not read below the sample peak.
                QIV_TEST_CHECK (values[Check::TruePeak] >= values[Check::SamplePeak]);
                QIV_TEST_CHECK (std::isfinite (values[Check::Integrated]));
                // A steady tone has almost no loudness range.
                QIV_TEST_CHECK (values[Check::Lra] < 0.1);
                // The range-only profile gives no verdict on these files even though the range
                // value is finite.
                QIV_TEST_CHECK (result.summarize (lraOnly) == Check::Status::NotEvaluated);

                // Limits are inclusive; a missing limit or an unmet channel count is not evaluated.
                Check::Profile boundary;
                boundary.id = "custom";
                boundary.name = "Boundary";
                // A limit whose minimum and maximum both equal the measured RMS; inclusive limits
                // make this within range, and the HTML marks it within only.
                boundary.limits = { { Check::Rms, values[Check::Rms], values[Check::Rms] } };
                const auto htmlOf = [&result] (const Check::Profile& profile) { return Check::html ({ result }, profile); };
                QIV_TEST_CHECK (result.summarize (boundary) == Check::Status::WithinRange);
                QIV_TEST_CHECK (htmlOf (boundary).contains ("class=\"within\"") && ! htmlOf (boundary).contains ("class=\"outside\""));
                // Lowering the maximum by 1e-6 dB puts the value outside, and the HTML then marks
                // it outside only.
                boundary.limits[0].maximum -= 0.000001;
                QIV_TEST_CHECK (result.summarize (boundary) == Check::Status::OutsideRange);
                QIV_TEST_CHECK (htmlOf (boundary).contains ("class=\"outside\"") && ! htmlOf (boundary).contains ("class=\"within\""));
                // The maximum is restored before the channel-count case.
                boundary.limits[0].maximum = values[Check::Rms];
                // acx has no integrated limit, so that metric is not evaluated.
                QIV_TEST_CHECK (result.evaluate (acx, Check::Integrated) == Check::Status::NotEvaluated);
                // A profile for 3 channels does not apply to these 1- or 2-channel files, and the
                // HTML then carries no status class at all.
                boundary.channels = 3;
                QIV_TEST_CHECK (result.summarize (boundary) == Check::Status::NotEvaluated);
                QIV_TEST_CHECK (! htmlOf (boundary).contains ("class=\""));

                // A cancelled measurement has no values and no verdict.
                int calls = 0;
                // The progress callback allows three calls and asks to stop at the fourth, so the
                // state is Cancelled only if measure reports progress at least four times on these
                // files.
                const auto cancelled = Check::measure (fixture.file, [&calls] (double) { return ++calls <= 3; });
                QIV_TEST_CHECK (cancelled.state == Check::ScanState::Cancelled);
                QIV_TEST_CHECK (std::isnan (cancelled.values[Check::Rms]));
                QIV_TEST_CHECK (cancelled.summarize (acx) == Check::Status::NotEvaluated);

                // Reports escape the file name and show the values.
                auto named = result;
                // Only the path string changes, to a name with characters that HTML must escape;
                // no such file needs to exist.
                named.path = fixture.file.getSiblingFile ("=A&B <chapter>.wav").getFullPathName();
                const auto html = Check::html ({ named }, acx);
                const auto csv = Check::csv ({ named }, acx);
                const auto json = Check::json ({ named }, acx);
                QIV_TEST_CHECK (html.contains ("=A&amp;B &lt;chapter&gt;.wav"));
                // The CSV and the JSON show the RMS value as valueText writes it; in the JSON it
                // is entry 1 of the measurements.
                QIV_TEST_CHECK (csv.contains (Check::valueText (values[Check::Rms])));
                QIV_TEST_CHECK (html.contains (Check::statusName (named.evaluate (acx, Check::Rms))));
                QIV_TEST_CHECK (json["files"][0]["measurements"][1]["display"].toString() == Check::valueText (values[Check::Rms]));
            }

    // Digital silence: minus infinity for RMS and peaks, no integrated value or range.
    for (const int frames : { 1000, 192000 })
    {
        // A short file and a 4 s one at 48 kHz, both all zeros.
        juce::AudioBuffer<float> silence (1, frames);
        silence.clear();
        const ScopedTemporaryFile fixture ("qiv-file-check", ".wav");
        QIV_TEST_CHECK (writeFileCheckFixture (fixture, silence, 48000, false));
        const auto result = Check::measure (fixture.file);
        QIV_TEST_CHECK (result.state == Check::ScanState::Complete);
        // Zero energy gives minus infinity for RMS and peaks, while integrated loudness and range
        // are NaN.
        QIV_TEST_CHECK (std::isinf (result.values[Check::Rms]) && result.values[Check::Rms] < 0.0);
        QIV_TEST_CHECK (std::isinf (result.values[Check::TruePeak]) && result.values[Check::TruePeak] < 0.0);
        QIV_TEST_CHECK (std::isnan (result.values[Check::Integrated]) && std::isnan (result.values[Check::Lra]));
        // Against acx, the minus-infinity readings fall outside their limits.
        QIV_TEST_CHECK (result.summarize (acx) == Check::Status::OutsideRange);
        // A non-finite value appears in the JSON as no value at all.
        QIV_TEST_CHECK (Check::json ({ result }, acx)["files"][0]["measurements"][1]["value"].isVoid());
    }
}

//==============================================================================
void LoudnessTest::runFileCheckReferenceTest()
{
    constexpr int rate = 48000;
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

    // EBU Tech 3342 cases 1 to 4.
    for (const auto& [levels, expectedLra] : loudnessRangeCases())
    {
        // Each case's level steps are written at 48 kHz, and the measured range must lie within 1
        // LU of the expected one.
        const auto samples = makeLevelSteps (levels);
        const ScopedTemporaryFile fixture ("qiv-file-check", ".wav");
        QIV_TEST_CHECK (writeFileCheckFixture (fixture, samples, rate, false));
        const auto result = Check::measure (fixture.file);
        QIV_TEST_CHECK (result.state == Check::ScanState::Complete);
        QIV_TEST_CHECK (std::abs (result.values[Check::Lra] - expectedLra) <= 1.0);
    }

    // True peaks between the samples: frequency, phase in degrees, amplitude, expected dBTP.
    struct TruePeakCase
    {
        double frequency, phaseDegrees, amplitude, expected;
    };
    // At 48 kHz, 12, 8 and 6 kHz give 4, 6 and 8 samples per cycle. With 12 kHz at 45° the samples
    // sit at ±sin 45° of the amplitude, about -9 dB for 0.5, while the true peak is -6 dB; with
    // amplitude 1.41 the samples reach about ±0.997, yet the true peak is 20 log10 1.41 ≈ +3 dBTP.
    constexpr TruePeakCase truePeakCases[] {
        { 12000.0, 0.0, 0.5, -6.0 },
        { 12000.0, 45.0, 0.5, -6.0 },
        { 8000.0, 60.0, 0.5, -6.0 },
        { 6000.0, 67.5, 0.5, -6.0 },
        { 12000.0, 45.0, 1.41, 3.0 },
    };
    for (const auto& truePeakCase : truePeakCases)
    {
        constexpr int frames = 192000;
        juce::AudioBuffer<float> samples (2, frames);
        const double phase = truePeakCase.phaseDegrees * juce::MathConstants<double>::pi / 180.0;
        for (int i = 0; i < frames; ++i)
        {
            // A 10 ms linear fade in and out, 480 samples at 48 kHz, taken as the smallest of the
            // three factors.
            const double fade = std::min ({ 1.0, i / 480.0, (frames - 1 - i) / 480.0 });
            const auto x = (float) (std::sin (i * twoPi * truePeakCase.frequency / rate + phase) * truePeakCase.amplitude * fade);
            samples.setSample (0, i, x);
            samples.setSample (1, i, x);
        }
        const ScopedTemporaryFile fixture ("qiv-file-check", ".wav");
        QIV_TEST_CHECK (writeFileCheckFixture (fixture, samples, rate, false));
        const auto result = Check::measure (fixture.file);
        // The reading may be up to 0.4 dB low or 0.2 dB high.
        const double deviation = result.values[Check::TruePeak] - truePeakCase.expected;
        QIV_TEST_CHECK (result.state == Check::ScanState::Complete);
        QIV_TEST_CHECK (deviation >= -0.4 && deviation <= 0.2);
    }
}

//==============================================================================
void LoudnessTest::runFileCheckLayoutTest()
{
    // A 0.1 tone on the channel of the given type only, written with the layout so the file
    // carries its speaker assignment.
    const auto measureLayout = [] (const juce::AudioChannelSet& channelLayout, juce::AudioChannelSet::ChannelType type) {
        constexpr int rate = 48000;
        juce::AudioBuffer<float> samples (channelLayout.size(), 192000);
        samples.clear();
        fillTone (samples, channelLayout.getChannelIndexForType (type), rate, 0.1f);
        const ScopedTemporaryFile fixture ("qiv-file-check", ".wav");
        QIV_TEST_CHECK (writeFileCheckFixture (fixture, samples, rate, false, channelLayout));
        return Check::measure (fixture.file);
    };
    const auto fivePointOne = juce::AudioChannelSet::create5point1();
    const auto fivePointOnePointFour = juce::AudioChannelSet::create5point1point4();
    // Left, left surround and LFE of 5.1, and top front left of 5.1.4.
    const auto left = measureLayout (fivePointOne, juce::AudioChannelSet::left);
    const auto leftSurround = measureLayout (fivePointOne, juce::AudioChannelSet::leftSurround);
    const auto lfe = measureLayout (fivePointOne, juce::AudioChannelSet::LFE);
    const auto height = measureLayout (fivePointOnePointFour, juce::AudioChannelSet::topFrontLeft);

    QIV_TEST_CHECK (left.state == Check::ScanState::Complete && left.channels == 6 && left.layout.isNotEmpty());
    QIV_TEST_CHECK (height.state == Check::ScanState::Complete && height.channels == 10 && height.layout != left.layout);
    // Left surround must read 10 log10 1.41 ≈ 1.49 dB above left and the height channel the same
    // as left; LFE gives no integrated or range value, while RMS and true peak still count it.
    QIV_TEST_CHECK (sameValue (leftSurround.values[Check::Integrated] - left.values[Check::Integrated], 10.0 * std::log10 (1.41), 0.05));
    QIV_TEST_CHECK (sameValue (height.values[Check::Integrated], left.values[Check::Integrated], 0.05));
    QIV_TEST_CHECK (std::isnan (lfe.values[Check::Integrated]) && std::isnan (lfe.values[Check::Lra]));
    QIV_TEST_CHECK (std::isfinite (lfe.values[Check::Rms]) && std::isfinite (lfe.values[Check::TruePeak]));
    // The layout name reaches the JSON report unchanged.
    const auto json = Check::json ({ left }, getFileCheckProfile ("measure-only"));
    QIV_TEST_CHECK (json["files"][0]["layout"].toString() == left.layout);
}

//==============================================================================
void LoudnessTest::runFileCheckFailureTest()
{
    // Half of a valid WAV or FLAC file must fail rather than measure as a shorter file.
    for (const bool flac : { false, true })
    {
        const char* suffix = flac ? ".flac" : ".wav";
        juce::AudioBuffer<float> tone (1, 48000);
        fillTone (tone, 0, 48000.0, 0.1f);
        const ScopedTemporaryFile complete ("qiv-file-check", suffix);
        QIV_TEST_CHECK (writeFileCheckFixture (complete, tone, 48000, flac));
        juce::MemoryBlock bytes;
        QIV_TEST_CHECK (complete.file.loadFileAsData (bytes));
        const ScopedTemporaryFile truncated ("qiv-file-check", suffix);
        QIV_TEST_CHECK (truncated.replaceWithData (bytes.getData(), bytes.getSize() / 2));
        QIV_TEST_CHECK (Check::measure (truncated.file).state == Check::ScanState::Failed);
    }

    // Nine bytes of text in a .wav file and a path with no file behind it both fail.
    const ScopedTemporaryFile notAudio ("qiv-file-check", ".wav");
    QIV_TEST_CHECK (notAudio.replaceWithData ("Not audio", 9));
    QIV_TEST_CHECK (Check::measure (notAudio.file).state == Check::ScanState::Failed);
    QIV_TEST_CHECK (Check::measure (notAudio.file.getSiblingFile ("missing.wav")).state == Check::ScanState::Failed);
}
