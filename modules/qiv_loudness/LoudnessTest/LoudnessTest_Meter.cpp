// "LoudnessMeter": channel layouts and their weights, level conversions, adaptive edges on the
// drum-loop asset, a steady sine at -18 dB RMS, and the max-hold windows with the peak-to-level
// ratio meters (PSR, PLR, crest) that the engine publishes.
#include <qiv_loudness/LoudnessTest/LoudnessTest.h>

#include <qiv_loudness/dsp/LoudnessMeasurement.h>

#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
// 48 kHz, where a 480-sample block is 10 ms.
constexpr double meterRate = 48000.0;

/** A 1 kHz sine 20 dB below full scale on one channel of a layout for 1 s, the others silent;
    the reading of `kind` for that channel (the linked value for a linked kind). */
float readSingleChannel (const juce::AudioChannelSet& layout, int kind, int channel, bool gainCorrection)
{
    const int channelCount = layout.size();
    LoudnessMeasurement meter;
    // The layout is passed without a separate type list, so channels are known by the layout's
    // types.
    meter.prepare (meterRate, channelCount, kind, 480, gainCorrection, layout, nullptr);
    // Every channel starts as 480 zeros; only the chosen channel is overwritten, so the others
    // stay silent.
    std::vector<std::vector<float>> buffers ((std::size_t) channelCount, std::vector<float> (480, 0.0f));
    for (int block = 0; block < 100; ++block)
    {
        for (int i = 0; i < 480; ++i)
        {
            // n counts from the start of the second, so the sine runs on without a phase break
            // across the 100 blocks.
            const int n = block * 480 + i;
            buffers[(std::size_t) channel][(std::size_t) i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * n / meterRate) * 0.1f;
        }
        // Every channel gets each block, in channel order, before the next block starts.
        for (int c = 0; c < channelCount; ++c)
            meter.process (c, buffers[(std::size_t) c].data(), 480);
    }
    return meter.getMeasurement (channel, kind);
}

struct SineReading
{
    // RMS readings of channels 0 and 1, then the integrated readings of channels 0 and 1.
    float rms0, rms1, integrated0, integrated1;
};

/** A steady sine through a measurement with A-weighting: RMS and integrated values of both channels. */
SineReading readSine (const juce::AudioBuffer<float>& sine, int kind, int block, int integrationMode)
{
    // A linked kind selects the linked RMS and integrated kinds, so linked and per-channel runs
    // read matching pairs.
    const bool linked = PluginParams::isLinkedLoudnessType ((LoudnessWindowType) kind);
    const int rmsKind = linked ? LOUDNESS_TYPE_RMS_LINKED : LOUDNESS_TYPE_RMS;
    const int integratedKind = linked ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED;
    LoudnessMeasurement meter;
    meter.prepare (meterRate, 2, kind, block, true, std::nullopt, nullptr);
    meter.setIntegrationMode (integrationMode);
    // Both kinds are added on top of the one the measurement was prepared with; resizeMaxHold is
    // called only after the windows are set.
    meter.addLoudnessType (rmsKind);
    meter.addLoudnessType (integratedKind);
    meter.setWeightingType (3);
    meter.setRmsWindowMs (300.0f);
    meter.setMomentaryWindowMs (400.0f);
    meter.setShortTermWindowMs (3000.0f);
    meter.resizeMaxHold();
    // Adaptive edges off, so no adaptive restart affects the readings.
    meter.adaptiveEdges = false;
    // The sample count must be a multiple of the block: 288000 is 600 blocks of 480 or 300 of 960.
    for (int p = 0; p < sine.getNumSamples(); p += block)
        for (int c = 0; c < 2; ++c)
            meter.process (c, sine.getReadPointer (c, p), block);
    return { meter.getMeasurement (0, rmsKind), meter.getMeasurement (1, rmsKind), meter.getMeasurement (0, integratedKind),
             meter.getMeasurement (1, integratedKind) };
}

/** 480 samples of one constant level (dB) as one block of channel 0. */
void feedConstantBlock (LoudnessMeasurement& meter, float level)
{
    std::array<float, 480> block {};
    // Minus infinity becomes exact zeros; any other level is 10^(level/20), so -6 gives about
    // 0.501 and -30 about 0.0316.
    block.fill (std::isinf (level) && level < 0.0f ? 0.0f : std::pow (10.0f, 0.05f * level));
    meter.process (0, block.data(), 480);
}

/** Two tones at -42 dB, with a -6 dB burst of 480 samples from burstStart when burst is on. */
void fillTwoToneSignal (int burstStart, juce::AudioBuffer<float>& buffer, bool burst)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // Channel 1 runs at 0.83 of channel 0's gain with its own frequency and a phase offset, so
        // the two channels differ.
        const float t = (float) i / 48000.0f;
        const bool on = burst && i >= burstStart && i < burstStart + 480;
        // -42 dB is about 0.0079 and the burst's -6 dB about 0.501, 36 dB louder.
        const float g = std::pow (10.0f, 0.05f * (on ? -6.0f : -42.0f));
        buffer.setSample (0, i, std::sin (6264.3359375f * t) * g);
        buffer.setSample (1, i, std::sin (8174.42431640625f * t + 0.37f) * g * 0.83f);
    }
}

void processInBlocks (Loudness& engine, const juce::AudioBuffer<float>& buffer)
{
    // The buffer length must be a whole number of 480-sample blocks, since each copy takes 480
    // samples from p.
    juce::AudioBuffer<float> block (2, 480);
    for (int p = 0; p < buffer.getNumSamples(); p += 480)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, buffer, c, p, 480);
        // Deferred work runs after every block, so whatever the engine queues is finished before
        // the next one.
        engine.processInPlace (2, 2, block, p);
        engine.runDeferredWork();
    }
}
/** The max-hold windows of one measurement, blocks of 10 ms. */
void checkMaxHoldWindows()
{
    // One channel, short-term preparation and 10 ms blocks; RMS, true peak, peak and integrated
    // are added so each has hold windows.
    LoudnessMeasurement meter;
    meter.prepare (meterRate, 1, LOUDNESS_TYPE_SHORT_TERM, 480, true, std::nullopt, nullptr);
    for (const int kind : { LOUDNESS_TYPE_RMS, LOUDNESS_TYPE_TRUE_PEAK, LOUDNESS_TYPE_PEAK, LOUDNESS_TYPE_INTEGRATED })
        meter.addLoudnessType (kind);
    // With 10 ms blocks the RMS window spans 30 blocks and the short-term window 120; the checks
    // treat window 0 as the last block, 1 as short-term, 2 as RMS and 3 as held until resetPeaks.
    meter.setRmsWindowMs (300.0f);
    meter.setShortTermWindowMs (1200.0f);
    meter.resetPeaks();
    const auto hold = [&meter] (int kind, int window) { return meter.getMaxHold (0, kind, window); };
    const auto feedLow = [&meter] (int blocks) {
        for (int i = 0; i < blocks; ++i)
            feedConstantBlock (meter, -30.0f);
    };

    // The last block's true and sample peak (window 0), each checked to be finite under its name.
    const auto blockPeaks = [&hold] (const std::string& truePeakName, const std::string& samplePeakName) {
        // Each peak goes through a named condition, so a failure reports which value was not
        // finite.
        const std::pair peaks { hold (LOUDNESS_TYPE_TRUE_PEAK, 0), hold (LOUDNESS_TYPE_PEAK, 0) };
        for (const auto& [value, valueName] : { std::pair { peaks.first, truePeakName }, std::pair { peaks.second, samplePeakName } })
            checkTestCondition (std::isfinite (value), "std::isfinite(" + valueName + ")", __FILE__, __LINE__, "runMeterPeakRatioTest");
        return peaks;
    };

    // A single -6 dB block sets the high peaks.
    feedConstantBlock (meter, -6.0f);
    const auto highPeaks = blockPeaks ("measuredHighTruePeak", "measuredHighSamplePeak");
    const float measuredHighTruePeak = highPeaks.first, measuredHighSamplePeak = highPeaks.second;
    // The short-term true-peak and RMS sample-peak windows hold the -6 dB block.
    const auto expectHighHeld = [&] (const std::string& when) {
        LoudnessTest::expectWithinTolerance ("Short-Term true peak " + when, hold (LOUDNESS_TYPE_TRUE_PEAK, 1), measuredHighTruePeak, 0.001f);
        LoudnessTest::expectWithinTolerance ("RMS sample peak " + when, hold (LOUDNESS_TYPE_PEAK, 2), measuredHighSamplePeak, 0.001f);
    };
    expectHighHeld ("high");
    LoudnessTest::expectWithinTolerance ("Integrated reset true peak high", hold (LOUDNESS_TYPE_TRUE_PEAK, 3), measuredHighTruePeak, 0.001f);

    // One low block: window 0 now reads -30 dB, but windows 1 and 2 still hold the high block.
    feedLow (1);
    const float measuredLowSamplePeak = blockPeaks ("measuredLowTruePeak", "measuredLowSamplePeak").second;
    expectHighHeld ("before expiry");

    // 29 more low blocks make 30 since the high one, so it has left the 30-block RMS window but
    // not the 120-block short-term one.
    feedLow (29);
    LoudnessTest::expectWithinTolerance ("RMS sample peak after expiry", hold (LOUDNESS_TYPE_PEAK, 2), measuredLowSamplePeak, 0.001f);
    LoudnessTest::expectWithinTolerance ("Short-Term true peak after RMS expiry", hold (LOUDNESS_TYPE_TRUE_PEAK, 1), measuredHighTruePeak, 0.001f);

    // 91 more make 121, so the short-term window has dropped it too and reads the last block,
    // while window 3 still holds it.
    feedLow (91);
    LoudnessTest::expectWithinTolerance ("Short-Term true peak after expiry", hold (LOUDNESS_TYPE_TRUE_PEAK, 1), hold (LOUDNESS_TYPE_TRUE_PEAK, 0), 0.001f);
    LoudnessTest::expectWithinTolerance ("Integrated reset true peak before reset", hold (LOUDNESS_TYPE_TRUE_PEAK, 3), measuredHighTruePeak, 0.001f);

    // resetPeaks clears window 3; one more block sets it to that block's peak.
    meter.resetPeaks();
    feedLow (1);
    LoudnessTest::expectWithinTolerance ("Integrated reset true peak after reset", hold (LOUDNESS_TYPE_TRUE_PEAK, 3), hold (LOUDNESS_TYPE_TRUE_PEAK, 0), 0.001f);
}

/** An engine metering the ratio meter on blocks of 10 ms, short-term loudness, with nothing that
    gates, adapts, learns, delays or changes the signal. */
void setUpPeakRatioEngine (Loudness& engine, int meterType, LoudnessWindowType loudnessType)
{
    // Every parameter is set before prepareToPlay and prepare, and deferred work runs last, so the
    // configuration holds when the first block arrives.
    engine.setSampleRate (48000.0f);
    // Unit 0 reads the block length in samples: 480, which is 10 ms.
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 480.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS, 300.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS, 1200.0f);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, loudnessType);
    engine.setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, meterType);
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false);
    engine.setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP, false);
    engine.setBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES, false);
    engine.setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, false);
    engine.setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, false);
    engine.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0);
    engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 0);
    engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, 0.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, 0.0f);
    engine.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 1);
    engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_MS, 0.0f);
    engine.setInt (PLUGIN_PARAM_INT_OUTPUT_TYPE, 0);
    engine.setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, 0.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, 0.0f);
    engine.setFloat (PLUGIN_PARAM_FLOAT_DRY_WET, 0.0f);
    engine.setBool (PLUGIN_PARAM_BOOL_BYPASS, false);

    engine.setChannelTypes (juce::AudioChannelSet::stereo());
    engine.prepareToPlay (480, 2, 2, 48000.0);
    engine.prepare (2, 2, true, 48000.0);
    engine.runDeferredWork();
}
/** Levels in dBFS and LUFS, to gains and back; a gain of 0 is minus infinity in both scales. */
void checkLevelConversions()
{
    // Levels from -60 to +60 dB in 10 dB steps.
    for (int step = -6; step <= 6; ++step)
    {
        const float loudness = (float) (step * 10);
        // The plain dB-to-gain value serves as reference for this level.
        const float gain = decibelsToGainAbove (loudness, -INFINITY);
        for (const bool lufs : { false, true })
        {
            const float gainCur = levelToGain (lufs, loudness);
            const float loudnessCur = gainToLevel (lufs, gain);
            // In LUFS the same number means a different gain, and a gain read back in LUFS is
            // 0.691 lower than in dBFS: gain 1 is 0 dBFS and -0.691 LUFS.
            if (lufs)
            {
                QIV_TEST_CHECK (gain != gainCur);
                QIV_TEST_CHECK (LoudnessParams::equal (loudness - loudnessCur, 0.691f));
            }
            else
            {
                QIV_TEST_CHECK (LoudnessParams::equal (gain, gainCur));
                QIV_TEST_CHECK (LoudnessParams::equal (loudness, loudnessCur));
            }
        }
        // The two scales differ by 0.691 in both directions for every gain in the loop.
        const float loudnessDb = gainToLevel (false, gain);
        const float loudnessLUFS = gainToLevel (true, gain);
        const float loudnessLUFSDb = loudnessLUFS + 0.691f;
        const float loudnessDbLUFS = loudnessDb - 0.691f;
        QIV_TEST_CHECK (LoudnessParams::equal (loudnessDb, loudnessLUFSDb));
        QIV_TEST_CHECK (LoudnessParams::equal (loudnessLUFS, loudnessDbLUFS));
    }

    // A gain of 0 is minus infinity in both scales.
    for (const bool lufs : { false, true })
    {
        const float loudnessSilence = gainToLevel (lufs, 0.0f);
        QIV_TEST_CHECK (loudnessSilence == -INFINITY);
    }
}

/** A steady 100 Hz sine at -18 dB RMS per channel through linked and per-channel RMS at two block
    lengths, and through K-weighted loudness, which reads a 100 Hz tone lower. */
void checkSteadySine()
{
    juce::AudioBuffer<float> sine (2, 288000);
    // The peak is the -18 dB gain times √2, so the sine's RMS is -18 dB: about 0.126 × 1.414 ≈
    // 0.178.
    const float amplitude = levelToGain (false, -18.0f) * std::sqrt (2.0f);
    for (int i = 0; i < sine.getNumSamples(); ++i)
    {
        // Both channels carry the same 6 s of sine.
        const auto sample = (float) (std::sin (i * 2.0 * juce::MathConstants<double>::pi * 100.0 / meterRate) * amplitude);
        sine.setSample (0, i, sample);
        sine.setSample (1, i, sample);
    }
    const float contourlessTargetDb = -18.0f;
    // Linked and per-channel RMS at blocks of 480 and 960 use integration mode 1; the weighted
    // case uses mode 0.
    const auto linked480 = readSine (sine, LOUDNESS_TYPE_RMS_LINKED, 480, 1);
    const auto linked960 = readSine (sine, LOUDNESS_TYPE_RMS_LINKED, 960, 1);
    const auto split480 = readSine (sine, LOUDNESS_TYPE_RMS, 480, 1);
    const auto split960 = readSine (sine, LOUDNESS_TYPE_RMS, 960, 1);
    const auto weightedLinked480 = readSine (sine, LOUDNESS_TYPE_INTEGRATED_LINKED, 480, 0);
    // Unweighted readings must be within 0.15 dB of -18, agree across block lengths within 0.01
    // dB, and agree between the identical channels within 0.001 dB.
    QIV_TEST_CHECK (std::abs (linked480.rms0 - contourlessTargetDb) < 0.15f);
    QIV_TEST_CHECK (std::abs (linked480.integrated0 - contourlessTargetDb) < 0.15f);
    QIV_TEST_CHECK (std::abs (linked480.rms0 - linked480.integrated0) < 0.05f);
    QIV_TEST_CHECK (std::abs (linked960.rms0 - linked480.rms0) < 0.01f);
    QIV_TEST_CHECK (std::abs (linked960.integrated0 - linked480.integrated0) < 0.01f);
    QIV_TEST_CHECK (std::abs (split480.rms0 - contourlessTargetDb) < 0.15f);
    QIV_TEST_CHECK (std::abs (split480.rms1 - contourlessTargetDb) < 0.15f);
    QIV_TEST_CHECK (std::abs (split480.integrated0 - contourlessTargetDb) < 0.15f);
    QIV_TEST_CHECK (std::abs (split480.integrated1 - contourlessTargetDb) < 0.15f);
    QIV_TEST_CHECK (std::abs (split480.rms0 - split480.rms1) < 0.001f);
    QIV_TEST_CHECK (std::abs (split480.integrated0 - split480.integrated1) < 0.001f);
    QIV_TEST_CHECK (std::abs (split960.rms0 - split480.rms0) < 0.01f);
    QIV_TEST_CHECK (std::abs (split960.integrated0 - split480.integrated0) < 0.01f);
    QIV_TEST_CHECK (std::abs (weightedLinked480.rms0 - contourlessTargetDb) < 0.15f);
    // The weighted integrated reading of the 100 Hz tone must lie more than 5 dB below its RMS.
    QIV_TEST_CHECK (weightedLinked480.integrated0 < weightedLinked480.rms0 - 5.0f);
}
} // namespace

//==============================================================================
void LoudnessTest::runLoudnessChannelLayoutTest()
{
    // The test engine's gain-correction setting is passed to every meter below.
    const bool gainCorrection = getEnableGainCorrection();
    using Type = juce::AudioChannelSet::ChannelType;
    // JUCE's channel order for 7.1.4, checked first because the indices below are looked up by
    // type.
    const std::vector<Type> expectedChannelTypes { juce::AudioChannelSet::left, juce::AudioChannelSet::right,
                                                   juce::AudioChannelSet::centre, juce::AudioChannelSet::LFE,
                                                   juce::AudioChannelSet::leftSurroundSide, juce::AudioChannelSet::rightSurroundSide,
                                                   juce::AudioChannelSet::topFrontLeft, juce::AudioChannelSet::topFrontRight,
                                                   juce::AudioChannelSet::topRearLeft, juce::AudioChannelSet::topRearRight,
                                                   juce::AudioChannelSet::leftSurroundRear, juce::AudioChannelSet::rightSurroundRear };

    const auto channelSet714 = juce::AudioChannelSet::create7point1point4();
    QIV_TEST_CHECK (channelSet714.size() == static_cast<int> (expectedChannelTypes.size()));
    for (int channel = 0; channel < 12; ++channel)
        QIV_TEST_CHECK (channelSet714.getTypeOfChannel (channel) == expectedChannelTypes[static_cast<size_t> (channel)]);

    {
        // Channels of unknown type are both metered.
        const std::vector<Type> unknownTypes { juce::AudioChannelSet::unknown, juce::AudioChannelSet::unknown };
        LoudnessMeasurement stereoMeter;
        stereoMeter.prepare (meterRate, 2, LOUDNESS_TYPE_MOMENTARY, 480, gainCorrection, std::nullopt, &unknownTypes);
        QIV_TEST_CHECK (stereoMeter.channelIsUsed (0));
        QIV_TEST_CHECK (stereoMeter.channelIsUsed (1));
    }

    {
        // In 7.1 the side and rear surround channels are both metered, and one tone on a side
        // channel must read 1.5 dB (±0.25) above the same tone on a rear channel.
        const auto channelSet71 = juce::AudioChannelSet::create7point1();
        const int sideIndex = channelSet71.getChannelIndexForType (juce::AudioChannelSet::leftSurroundSide);
        const int rearIndex = channelSet71.getChannelIndexForType (juce::AudioChannelSet::leftSurroundRear);
        LoudnessMeasurement splitMeter;
        splitMeter.prepare (meterRate, channelSet71.size(), LOUDNESS_TYPE_MOMENTARY, 480, gainCorrection, channelSet71, nullptr);
        QIV_TEST_CHECK (splitMeter.channelIsUsed (sideIndex));
        QIV_TEST_CHECK (splitMeter.channelIsUsed (rearIndex));

        const float sideSplit = readSingleChannel (channelSet71, LOUDNESS_TYPE_MOMENTARY, sideIndex, gainCorrection);
        const float rearSplit = readSingleChannel (channelSet71, LOUDNESS_TYPE_MOMENTARY, rearIndex, gainCorrection);
        QIV_TEST_CHECK (std::isfinite (sideSplit));
        QIV_TEST_CHECK (std::isfinite (rearSplit));
        QIV_TEST_CHECK (std::abs ((sideSplit - rearSplit) - 1.5f) < 0.25f);
    }

    const int lfeIndex = channelSet714.getChannelIndexForType (juce::AudioChannelSet::LFE);
    const int topFrontLeftIndex = channelSet714.getChannelIndexForType (juce::AudioChannelSet::topFrontLeft);
    const int topRearLeftIndex = channelSet714.getChannelIndexForType (juce::AudioChannelSet::topRearLeft);
    LoudnessMeasurement splitMeter;
    splitMeter.prepare (meterRate, channelSet714.size(), LOUDNESS_TYPE_MOMENTARY, 480, gainCorrection, channelSet714, nullptr);
    // In 7.1.4 the LFE is not metered and reads infinite both per channel and linked, while the
    // top channels are metered.
    QIV_TEST_CHECK (! splitMeter.channelIsUsed (lfeIndex));
    QIV_TEST_CHECK (splitMeter.channelIsUsed (topFrontLeftIndex));
    QIV_TEST_CHECK (splitMeter.channelIsUsed (topRearLeftIndex));

    const auto reading = [&] (int kind, int channel) { return readSingleChannel (channelSet714, kind, channel, gainCorrection); };
    const float topFrontSplit = reading (LOUDNESS_TYPE_MOMENTARY, topFrontLeftIndex);
    const float topFrontLinked = reading (LOUDNESS_TYPE_MOMENTARY_LINKED, topFrontLeftIndex);
    const float topRearSplit = reading (LOUDNESS_TYPE_MOMENTARY, topRearLeftIndex);
    const float topRearLinked = reading (LOUDNESS_TYPE_MOMENTARY_LINKED, topRearLeftIndex);
    const float lfeSplit = reading (LOUDNESS_TYPE_MOMENTARY, lfeIndex);
    const float lfeLinked = reading (LOUDNESS_TYPE_MOMENTARY_LINKED, lfeIndex);
    QIV_TEST_CHECK (std::isfinite (topFrontSplit));
    QIV_TEST_CHECK (std::isfinite (topFrontLinked));
    QIV_TEST_CHECK (std::isfinite (topRearSplit));
    QIV_TEST_CHECK (std::isfinite (topRearLinked));
    // A single active top channel reads within 0.25 dB the same per channel and linked.
    QIV_TEST_CHECK (std::abs (topFrontSplit - topFrontLinked) < 0.25f);
    QIV_TEST_CHECK (std::abs (topRearSplit - topRearLinked) < 0.25f);
    QIV_TEST_CHECK (std::isinf (lfeSplit));
    QIV_TEST_CHECK (std::isinf (lfeLinked));
}

//==============================================================================
void LoudnessTest::runLoudnessMeterTest()
{
    checkLevelConversions();

    // The drum loop. Plain and optimised meters stay above -80 dB all through it; the
    // meter with adaptive edges restarts its windows in every silent gap, falls below -80 there
    // and comes back above -20 at the next hit.
    readFile (drum_loop, false, 1, 0.0f, 0, true, 0.0f, false, true, false);
    // Without the asset there is no reader, which counts as a wrong channel count.
    checkTestCondition (m_reader != nullptr && (int) m_reader->numChannels == InputChannelCount,
                        "m_reader->numChannels == InputChannelCount", __FILE__, __LINE__, __func__);
    // The arguments for the reads below; each pass sets a new block callback on them.
    ReadFileArgs args (drum_loop, false, 1, 0.0f, 0, true, 0.0f, false, true, false);

    // Three linked and three per-channel windowed kinds.
    constexpr std::array<int, 6> thresholdKinds { LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_MOMENTARY_LINKED,
                                                  LOUDNESS_TYPE_RMS_LINKED, LOUDNESS_TYPE_SHORT_TERM,
                                                  LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_RMS };
    for (const int kind : thresholdKinds)
    {
        // Each pass sets the loudness type, dynamics type 5 with a -50 threshold and zero knee, a
        // 1 ms block, and zero attack and release in milliseconds.
        setLoudnessType (kind);
        setDynamicsType (5);
        setThreshold (-50.0f);
        setKnee (0.0f);
        setBlockSizeUnits (1);
        setBlockSizeMs (1.0f);
        setReleaseUnits (1);
        setReleaseMs (0.0f);
        setAttackUnits (1);
        setAttackMs (0.0f);
        // The callback passes B samples per channel to every meter, so each block read is taken to
        // be B long.
        const int B = getBlocksize();
        // Linked kinds give one value, read at index 0; per-channel kinds give one per channel of
        // the stereo file.
        const int valuesWatched = PluginParams::isLinkedLoudnessType ((LoudnessWindowType) kind) ? 1 : 2;

        std::array<LoudnessMeasurement, 3> meters;
        for (int m = 0; m < 3; ++m)
        {
            auto& meter = meters[(std::size_t) m];
            // Meter 0 is prepared with block length 0 and meters 1 and 2 with B; only meter 2 gets
            // adaptive edges with a -80 threshold, set before its peaks are reset.
            meter.prepare (m_reader->sampleRate, 2, kind, m == 0 ? 0 : B, true, std::nullopt, nullptr);
            meter.setRmsWindowMs (getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS));
            meter.setMomentaryWindowMs (getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS));
            meter.setShortTermWindowMs (getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS));
            if (m == 2)
            {
                meter.adaptiveEdges = true;
                meter.adaptiveType = 1;
                meter.adaptiveThreshold = -80.0f;
                meter.resetPeaks();
            }
        }

        // Hysteresis per meter: a reading below -80 flips it low, one above -20 flips it back, and
        // values in between leave it as it was. All watched channels of a meter share one state.
        std::array<bool, 3> isHigh { true, true, true };
        std::array<int, 3> flipCount { 0, 0, 0 };
        // Runs for each block read: every meter sees both channels, then each watched value of
        // each meter is tested.
        args.blockCallback = [&] (int, juce::AudioBuffer<float>& block) {
            for (int c = 0; c < 2; ++c)
                for (auto& meter : meters)
                    meter.process (c, block.getReadPointer (c), B);
            for (int j = 0; j < valuesWatched; ++j)
                for (std::size_t m = 0; m < 3; ++m)
                {
                    const float value = meters[m].getMeasurement (j, kind);
                    if (isHigh[m] && value < -80.0f)
                    {
                        isHigh[m] = false;
                        ++flipCount[m];
                    }
                    else if (! isHigh[m] && value > -20.0f)
                    {
                        isHigh[m] = true;
                        ++flipCount[m];
                    }
                }
        };
        // The read drives the callback over the whole loop and must succeed.
        QIV_TEST_CHECK (readFile (std::move (args)));

        // The count of meter 2 belongs to the generated loop (tools/qiv_make_test_assets.cpp):
        // one low and one high flip in each of the 46 silent gaps between its 47 hits and a last
        // low flip in the silence after the last hit. It was read from this watch state on that
        // loop (printed once per kind in a scratch run) and is the same for all six kinds; a
        // changed loop gives another count and fails here. The two channels of a hit differ by
        // at most 2.5 dB and every hit is cut well below its onset level, so both channels fall
        // below -80 within one block of each other and no gap counts twice.
        QIV_TEST_CHECK (isHigh[0] == true);
        // Meters 0 and 1 never drop below -80, so they end high with no flips.
        QIV_TEST_CHECK (flipCount[0] == 0);
        QIV_TEST_CHECK (isHigh[1] == true);
        QIV_TEST_CHECK (flipCount[1] == 0);
        QIV_TEST_CHECK (isHigh[2] == false);
        QIV_TEST_CHECK (flipCount[2] == 93);
    }

    checkSteadySine();
}

//==============================================================================
void LoudnessTest::runMeterPeakRatioTest()
{
    // The hold windows are checked on a bare measurement before the engine cases.
    checkMaxHoldWindows();

    // Part B: the engine's ratio meters on two tones with a short loud burst near the end.
    struct PeakRatioCase
    {
        int meterType;
        LoudnessWindowType peakLoudnessType, levelLoudnessType;
        int peakWindow;
        std::string compactName, fullName;
    };
    // Each ratio meter with its peak kind, the hold window it reads and the level it subtracts:
    // PSR the short-term window 1, PLR window 3 held since reset, crest the RMS window 2.
    const PeakRatioCase peakRatioCases[] {
        { METER_TYPE_PSR, LOUDNESS_TYPE_TRUE_PEAK_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED, 1, "PSR", "PSR (True Peak - Short-Term)" },
        { METER_TYPE_PLR, LOUDNESS_TYPE_TRUE_PEAK_LINKED, LOUDNESS_TYPE_INTEGRATED_LINKED, 3, "PLR", "PLR (True Peak - Integrated)" },
        { METER_TYPE_CREST, LOUDNESS_TYPE_PEAK_LINKED, LOUDNESS_TYPE_RMS_LINKED, 2, "Crest", "Crest (Peak - RMS)" },
    };
    juce::AudioBuffer<float> signal (2, 288000);
    // The burst covers samples 244799 to 245278 and 42721 samples, about 89 blocks, follow it:
    // inside the 120-block short-term window but past the 30-block RMS window.
    fillTwoToneSignal (244799, signal, true);
    std::map<int, float> peakRatios;

    for (const auto& peakRatioCase : peakRatioCases)
    {
        // Every case meters linked short-term loudness; the meter type alone picks the ratio.
        const LoudnessWindowType loudnessType = LOUDNESS_TYPE_SHORT_TERM_LINKED;
        QIV_TEST_CHECK (LoudnessParams::isPeakRatioMeter (peakRatioCase.meterType));
        QIV_TEST_CHECK (std::string (LoudnessParams::getMeterTypeStr (peakRatioCase.meterType, false)) == peakRatioCase.compactName);
        QIV_TEST_CHECK (std::string (LoudnessParams::getMeterTypeStr (peakRatioCase.meterType, true)) == peakRatioCase.fullName);
        QIV_TEST_CHECK (std::string (LoudnessParams::getMeterTypeUnitsStr (peakRatioCase.meterType, loudnessType)) == " dB");

        // A fresh two-channel engine per case, so no hold carries over between cases.
        LoudnessTest caseEngine (2);
        setUpPeakRatioEngine (caseEngine, peakRatioCase.meterType, loudnessType);
        processInBlocks (caseEngine, signal);

        // The getter takes the engine lock itself.
        LoudnessMeasurement* actualMeter = caseEngine.getSecondMeasurement();
        // The meter from the getter must carry both the peak kind and the level kind of this
        // ratio.
        QIV_TEST_CHECK (actualMeter != nullptr);
        QIV_TEST_CHECK (actualMeter->hasLoudnessType (peakRatioCase.peakLoudnessType));
        QIV_TEST_CHECK (actualMeter->hasLoudnessType (peakRatioCase.levelLoudnessType));

        const float actualPeak = actualMeter->getMaxHold (0, peakRatioCase.peakLoudnessType, peakRatioCase.peakWindow);
        const float currentBlockPeak = actualMeter->getMaxHold (0, peakRatioCase.peakLoudnessType, 0);
        const float actualLevel = actualMeter->getMeasurement (0, peakRatioCase.levelLoudnessType);
        // The expected ratio is peak minus level, floored at 0, or minus infinity if either is not
        // finite.
        const float expectedRatio = std::isfinite (actualPeak) && std::isfinite (actualLevel) ? std::max (actualPeak - actualLevel, 0.0f)
                                                                                              : -INFINITY;
        // The engine's published hold values are indexed by meter type.
        const float actualMeterRatio = caseEngine.getPeakHolds (loudnessType)[(std::size_t) peakRatioCase.meterType];
        peakRatios[peakRatioCase.meterType] = actualMeterRatio;

        QIV_TEST_CHECK (std::isfinite (actualPeak));
        QIV_TEST_CHECK (std::isfinite (currentBlockPeak));
        QIV_TEST_CHECK (std::isfinite (actualLevel));
        expectWithinTolerance (peakRatioCase.compactName + " ratio", actualMeterRatio, expectedRatio, 0.001f);
        // The ratio must also be positive; this check prints the values behind it when it is not.
        if (! (actualMeterRatio > 0.0f))
        {
            std::ostringstream text;
            text << peakRatioCase.compactName << " ratio should be positive" << " (actualMeterRatio: " << actualMeterRatio
                 << ", actualPeak: " << actualPeak << ", actualLevel: " << actualLevel << ", expectedRatio: " << expectedRatio << ")";
            checkTestCondition (false, text.str(), __FILE__, __LINE__, "runMeterPeakRatioTest");
        }

        // The crest peak comes from the RMS window, which the burst has left, so window 3 must
        // stand more than 20 dB above it; the other two still hold the burst, more than 20 dB
        // above the last block's peak.
        if (peakRatioCase.meterType == METER_TYPE_CREST)
        {
            const float integratedResetSamplePeak = actualMeter->getMaxHold (0, LOUDNESS_TYPE_PEAK_LINKED, 3);
            QIV_TEST_CHECK (integratedResetSamplePeak > actualPeak + 20.0f);
        }
        else
        {
            QIV_TEST_CHECK (actualPeak > currentBlockPeak + 20.0f);
        }

        // For PLR, resetMeters clears the held true peak; the tones without a burst then leave
        // window 3 more than 20 dB below the burst.
        if (peakRatioCase.meterType == METER_TYPE_PLR)
        {
            const float peakBeforeReset = actualPeak;
            caseEngine.resetMeters();
            caseEngine.runDeferredWork();
            // 96000 samples, 200 blocks of 480.
            juce::AudioBuffer<float> quiet (2, 96000);
            fillTwoToneSignal (244799, quiet, false);
            processInBlocks (caseEngine, quiet);
            LoudnessMeasurement* resetMeter = caseEngine.getSecondMeasurement();
            QIV_TEST_CHECK (resetMeter != nullptr);
            const float peakAfterReset = resetMeter->getMaxHold (0, LOUDNESS_TYPE_TRUE_PEAK_LINKED, 3);
            QIV_TEST_CHECK (std::isfinite (peakAfterReset));
            QIV_TEST_CHECK (peakBeforeReset > peakAfterReset + 20.0f);
        }
    }

    // PSR and PLR still include the burst and crest no longer does, so both must read more than 10
    // dB above crest.
    QIV_TEST_CHECK (peakRatios[METER_TYPE_PSR] > peakRatios[METER_TYPE_CREST] + 10.0f);
    QIV_TEST_CHECK (peakRatios[METER_TYPE_PLR] > peakRatios[METER_TYPE_CREST] + 10.0f);
}
