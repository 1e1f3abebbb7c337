/*
 * Tests the LoudnessMeasurement engine by feeding planar float or double blocks, calling process
 * once per channel and then finishBlock, and reading values through getMeasurement, getMaxHold and
 * getLRA. The tests cover channel weights taken from a layout, the levels of steady sines, and the
 * silence floor. They also check that the running and plain window sums agree, that hold windows
 * last the right number of blocks, and that adaptive edges restart windows but not integration.
 * Further tests compare float and double input, a restart against a fresh preparation, and shared
 * against separate channel work, mostly bit for bit on a row of every readable value.
 */
#include <qiv_loudness/dsp/LoudnessMeasurement.h>

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480; // 10 ms

/** Feeds planar channel data block by block (every channel the same length). */
void feed (LoudnessMeasurement& m, const std::vector<std::vector<float>>& channels, int blockLength = block)
{
    const int frames = (int) channels[0].size();
    for (int start = 0; start < frames; start += blockLength)
    {
        const int n = std::min (blockLength, frames - start);
        for (int c = 0; c < (int) channels.size(); ++c)
            m.process (c, channels[(std::size_t) c].data() + start, n);
        m.finishBlock();
    }
}

std::vector<float> sine (double dbfs, double seconds, double frequency = 1000.0)
{
    // One channel at the given level, generated at the file's 48 kHz rate.
    return qiv::test::makeSine (1, rate, frequency, seconds, { dbfs });
}

std::vector<float> silence (double seconds)
{
    // The frame count is seconds * rate, truncated toward zero.
    return std::vector<float> ((std::size_t) (seconds * rate), 0.0f);
}

std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    // a is taken by value, so the caller's first vector is left untouched.
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
/** Every value, aggregate and hold of every kind and channel, and the range, in one row. */
std::vector<float> everyValueOf (const LoudnessMeasurement& m, int channels)
{
    std::vector<float> v;
    for (int type = 0; type < 12; ++type)
        for (int c = 0; c < channels; ++c)
        {
            v.push_back (m.getMeasurement (c, type));
            v.push_back (m.getMeasurement (c, type, true));
            for (int which = 0; which < 4; ++which)
                v.push_back (m.getMaxHold (c, type, which));
        }
    v.push_back (m.getLRA());
    return v;
}
} // namespace

TEST (LoudnessMeasurement, StereoDualMonoWithAndWithoutLayout)
{
    const auto s = sine (-20.0, 4.0);
    for (const bool withLayout : { true, false })
    {
        LoudnessMeasurement m;
        // Without a layout the two channels are treated as dual mono.
        m.prepare (rate, 2, 12, block, withLayout ? std::optional (juce::AudioChannelSet::stereo()) : std::nullopt);
        feed (m, { s, s });
        const float linkedM = m.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED);
        const float linkedI = m.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED);
        EXPECT_NEAR (linkedM, -20.0 - 3.01 + 3.01, 0.05); // -20 dBFS sine in both channels: -23 + 3 LUFS
        // Dual mono puts each channel 10 * log10(2) = 3.0103 dB below the linked value; with a
        // stereo layout each channel reads the same as the linked value.
        const double offset = withLayout ? 0.0 : -3.0103;
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_NEAR (m.getMeasurement (c, LOUDNESS_TYPE_MOMENTARY), linkedM + offset, 0.01) << withLayout;
            EXPECT_NEAR (m.getMeasurement (c, LOUDNESS_TYPE_SHORT_TERM), m.getMeasurement (0, LOUDNESS_TYPE_SHORT_TERM_LINKED) + offset, 0.01);
            EXPECT_NEAR (m.getMeasurement (c, LOUDNESS_TYPE_INTEGRATED), linkedI + offset, 0.1); // 0.1 LU histogram bins
            EXPECT_NEAR (m.getMeasurement (c, LOUDNESS_TYPE_RMS), -23.01, 0.01); // RMS of a -20 dBFS sine
            // Sample peak of a -20 dBFS sine is -20 dB.
            EXPECT_NEAR (m.getMeasurement (c, LOUDNESS_TYPE_PEAK), -20.0, 0.01);
        }
        EXPECT_NEAR (m.getMeasurement (0, LOUDNESS_TYPE_RMS_LINKED), -23.01, 0.01);
    }
}

TEST (LoudnessMeasurement, SurroundHeightAndLfeWeights)
{
    // 7.1.4: the same sine in every channel. Sides weigh 1.41, rears and heights 1.0, LFE nothing.
    const auto layout = juce::AudioChannelSet::create7point1point4();
    // For 7.1.4 this is 12 channels.
    const int channels = layout.size();
    const auto s = sine (-20.0, 1.0);
    std::vector<std::vector<float>> data ((std::size_t) channels, s);

    LoudnessMeasurement m;
    m.prepare (rate, channels, 12, block, layout);
    feed (m, data);

    const auto momentaryOf = [&] (juce::AudioChannelSet::ChannelType type) { return m.getMeasurement (layout.getChannelIndexForType (type), LOUDNESS_TYPE_MOMENTARY); };

    using CS = juce::AudioChannelSet;
    const float front = momentaryOf (CS::left);
    // 10 * log10(1.41) is about 1.49 dB, so a side channel reads 1.49 above a rear channel.
    EXPECT_NEAR (momentaryOf (CS::leftSurroundSide) - momentaryOf (CS::leftSurroundRear), 10.0 * std::log10 (1.41), 0.01);
    // The same 1.49 over the front shows that fronts and rears carry the same weight.
    EXPECT_NEAR (momentaryOf (CS::leftSurroundSide) - front, 1.49, 0.01);
    EXPECT_NEAR (momentaryOf (CS::topFrontLeft), front, 0.01);
    EXPECT_NEAR (momentaryOf (CS::topRearRight), front, 0.01);

    const int lfe = layout.getChannelIndexForType (CS::LFE);
    // The LFE channel is left out of loudness, so its momentary value reads minus infinity.
    EXPECT_FALSE (m.channelIsUsed (lfe));
    EXPECT_TRUE (m.channelIsUsed (0));
    EXPECT_EQ (m.getMeasurement (lfe, LOUDNESS_TYPE_MOMENTARY), -INFINITY);
    EXPECT_NEAR (m.getMeasurement (lfe, LOUDNESS_TYPE_RMS), -23.01, 0.01); // LFE still has RMS and peaks
    EXPECT_NEAR (m.getMeasurement (lfe, LOUDNESS_TYPE_PEAK), -20.0, 0.01);

    // Linked: energies summed with the weights (4 sides at 1.41, the rest 1.0, LFE 0).
    const double weights = 2 * 1.41 + (channels - 1 - 2);
    EXPECT_NEAR (m.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED), front + 10.0 * std::log10 (weights), 0.02);

    // 5.1: surrounds are +1.49 dB over the fronts.
    const auto layout51 = juce::AudioChannelSet::create5point1();
    LoudnessMeasurement m51;
    m51.prepare (rate, 6, LOUDNESS_TYPE_MOMENTARY, block, layout51);
    feed (m51, std::vector<std::vector<float>> (6, s));
    EXPECT_NEAR (m51.getMeasurement (layout51.getChannelIndexForType (CS::leftSurround), 0)
                     - m51.getMeasurement (layout51.getChannelIndexForType (CS::left), 0),
                 1.49, 0.01);
    // Channel 6 is one past the last of six channels, so it must throw rather than read past the
    // end.
    EXPECT_THROW (m51.getMeasurement (6, LOUDNESS_TYPE_MOMENTARY), std::out_of_range);
}

TEST (LoudnessMeasurement, FullScaleSineLevels)
{
    const auto s = qiv::test::makeSine (1, rate, 997.0, 2.0, { 0.0 });
    LoudnessMeasurement m;
    m.prepare (rate, 1, 12, block, juce::AudioChannelSet::mono());
    feed (m, { s });
    // A full-scale sine has an RMS of 1/sqrt(2) of its peak, which is -3.0103 dB.
    EXPECT_NEAR (m.getMeasurement (0, LOUDNESS_TYPE_RMS), -3.0103, 0.01);
    EXPECT_NEAR (m.getMeasurement (0, LOUDNESS_TYPE_PEAK), 0.0, 0.01);
    EXPECT_GE (m.getMeasurement (0, LOUDNESS_TYPE_TRUE_PEAK), m.getMeasurement (0, LOUDNESS_TYPE_PEAK));
    // The aggregate true peak must come within 0.1 dB of full scale.
    EXPECT_NEAR (m.getMeasurement (0, LOUDNESS_TYPE_TRUE_PEAK, true), 0.0, 0.1);
    // Less than 3 s of steady audio: a range of 0, not minus infinity.
    EXPECT_EQ (m.getLRA(), 0.0f);
}

TEST (LoudnessMeasurement, RunningAndPlainWindowsAgreeThroughTheDecayIntoSilence)
{
    // The engine measures with window sums rebased to its block, the self tests check it against a
    // measurement summing its rings: 2.5 s of stereo pink noise as in their asset (44.1 kHz),
    // then digital silence through which the weighting filters' output decays, longer than the
    // short-term window. Every window kind, per channel and linked, reads the same on both within
    // their tolerance (0.001), down to minus infinity.
    constexpr double assetRate = 44100.0;
    // At 44.1 kHz, 110250 frames are 2.5 s of noise and 154350 are 3.5 s of silence, so 264600
    // frames make 6 s in all.
    constexpr int noiseFrames = 110250, frames = noiseFrames + 154350;
    const auto noise = qiv::test::makePinkNoise (2, noiseFrames, 0.5f, 5000);
    std::vector<std::vector<float>> planar (2, std::vector<float> (frames, 0.0f));
    for (std::size_t i = 0; i < (std::size_t) noiseFrames; ++i)
        for (std::size_t c = 0; c < 2; ++c)
            planar[c][i] = noise[i * 2 + c];

    const int kinds[] { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_SHORT_TERM, LOUDNESS_TYPE_RMS,
                        LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_RMS_LINKED,
                        LOUDNESS_TYPE_INTEGRATED_LINKED };
    // At 44.1 kHz a 100 ms piece is 4410 frames, so 441 divides it while 512 and 1024 leave blocks
    // that end inside a piece.
    for (const int blockLength : { 512, 1024, 441 })
    {
        LoudnessMeasurement plain, running;
        // The plain measurement is prepared with block length 0 and the running one with the block
        // being fed; only that difference is under test.
        plain.prepare (assetRate, 2, LOUDNESS_TYPE_ALL, 0, juce::AudioChannelSet::stereo());
        running.prepare (assetRate, 2, LOUDNESS_TYPE_ALL, blockLength, juce::AudioChannelSet::stereo());
        int disagreements = 0;
        for (int start = 0; start < frames; start += blockLength)
        {
            const int n = std::min (blockLength, frames - start);
            for (auto* m : { &plain, &running })
            {
                for (int c = 0; c < 2; ++c)
                    m->process (c, planar[(std::size_t) c].data() + start, n);
                m->finishBlock();
            }
            for (const int kind : kinds)
                for (int c = 0; c < 2; ++c)
                {
                    const float a = plain.getMeasurement (c, kind), b = running.getMeasurement (c, kind);
                    // a == b is tested first because minus infinity minus minus infinity is NaN,
                    // which fails the tolerance. Only the first three disagreements are printed,
                    // but all of them are counted.
                    if (! (a == b || std::abs (a - b) < 0.001f) && disagreements++ < 3)
                        ADD_FAILURE() << "block " << blockLength << ", kind " << kind << ", channel " << c << " after "
                                      << (start + n) / assetRate << " s: " << a << " plain, " << b << " running";
                }
        }
        EXPECT_EQ (disagreements, 0) << "block " << blockLength;
        // After 3.5 s of silence, longer than the short-term window, the linked running values
        // must reach minus infinity rather than stall at a tiny finite energy.
        for (const int kind : { LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_RMS_LINKED })
            EXPECT_EQ (running.getMeasurement (0, kind), -INFINITY) << kind;
    }
}

TEST (LoudnessMeasurement, QuietSinesKeepTheirLevelAndTheFloorReadsMinusInfinity)
{
    // A -120 dBFS sine and one of a single step of a 32-bit integer sample read their levels in
    // RMS, momentary and ungated integration; a sine whose energy lies below the silence floor
    // (a float sample carries it) reads minus infinity in all of them.
    const double stepOf32Bits = 20.0 * std::log10 (std::pow (2.0, -31.0));
    for (const double dbfs : { -120.0, stepOf32Bits, -230.0 })
    {
        const bool silent = dbfs < -200.0;
        const auto s = sine (dbfs, 2.0, 997.0);
        for (const int integrationMode : { 0, 1 })
        {
            LoudnessMeasurement m;
            m.prepare (rate, 1, 12, block, juce::AudioChannelSet::mono());
            m.setIntegrationMode (integrationMode);
            feed (m, { s });
            // Both RMS and momentary are expected at the sine's RMS level, 3.0103 dB below its
            // peak.
            const float level = (float) dbfs - 3.0103f;
            const float rms = m.getMeasurement (0, LOUDNESS_TYPE_RMS);
            const float momentary = m.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY);
            const float integrated = m.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED);
            if (silent)
            {
                EXPECT_EQ (rms, -INFINITY);
                EXPECT_EQ (momentary, -INFINITY);
                EXPECT_EQ (integrated, -INFINITY);
                continue;
            }
            EXPECT_NEAR (rms, level, 0.01) << dbfs;
            EXPECT_NEAR (momentary, level, 0.05) << dbfs; // K-weighting at 997 Hz against its 0.691 dB offset
            // Mode 1 integrates without the absolute gate, so even these quiet sines read their
            // level; mode 0 gates them out.
            if (integrationMode == 1)
                EXPECT_NEAR (integrated, level, 0.01) << dbfs;
            else
                EXPECT_EQ (integrated, -INFINITY) << dbfs; // below the absolute gate
        }
    }
    // The floor energy itself reads minus infinity in both conversions.
    EXPECT_EQ (LoudnessMeterState::energyToLoudness (LoudnessMeterState::silenceEnergy), -INFINITY);
    EXPECT_EQ (LoudnessMeterState::energyToLevel (LoudnessMeterState::silenceEnergy, 1.0), -INFINITY);
    // Just above the floor a finite loudness comes back, -200.691 LUFS, so nothing between the
    // floor and real signal is clipped to minus infinity.
    EXPECT_NEAR (LoudnessMeterState::energyToLoudness (1.0001 * LoudnessMeterState::silenceEnergy), -200.691, 0.001);
}

TEST (LoudnessMeasurement, HoldWindowsRetainTheRightNumberOfBlocks)
{
    // Only process is called here, never finishBlock. One loud 10 ms block is followed by quiet
    // ones; hold `which` must still show -6 dB after heldAfter quiet blocks and -40 dB after
    // goneAfter.
    const auto check = [] (float shortTermMs, int heldAfter, int goneAfter, int which) {
        LoudnessMeasurement m;
        m.prepare (rate, 1, 12, block);
        m.setShortTermWindowMs (shortTermMs);
        const auto loud = sine (-6.0, 0.01);
        const auto quiet = sine (-40.0, 0.01);
        m.process (0, loud.data(), block);
        for (int i = 1; i <= goneAfter; ++i)
        {
            m.process (0, quiet.data(), block);
            if (i == heldAfter)
            {
                EXPECT_NEAR (m.getMaxHold (0, LOUDNESS_TYPE_PEAK, which), -6.0, 0.01) << shortTermMs << " after " << i;
            }
        }
        EXPECT_NEAR (m.getMaxHold (0, LOUDNESS_TYPE_PEAK, which), -40.0, 0.01) << shortTermMs << " after " << goneAfter;
        // Hold 3 keeps the loud block throughout, and hold 0 follows the current quiet level.
        EXPECT_NEAR (m.getMaxHold (0, LOUDNESS_TYPE_PEAK, 3), -6.0, 0.01);
        EXPECT_NEAR (m.getMaxHold (0, LOUDNESS_TYPE_PEAK, 0), -40.0, 0.01);
        // Hold index 4 lies outside the four holds and reads minus infinity.
        EXPECT_EQ (m.getMaxHold (0, LOUDNESS_TYPE_PEAK, 4), -INFINITY);
    };
    // A 300 ms window is 30 blocks of 10 ms: the loud block is still held with 29 quiet blocks
    // after it and gone after 30.
    check (3000.0f, 29, 30, 2);   // RMS window 300 ms
    // With a 1200 ms short-term window, hold 1 keeps the loud block at 30 quiet blocks and drops
    // it by 121.
    check (1200.0f, 30, 121, 1);  // short-term window 1200 ms
}

TEST (LoudnessMeasurement, AdaptiveEdgesRestartWindowsButNotIntegratedOrRange)
{
    // Silence, then a -20 dBFS sine: right after the edge the momentary value covers only the
    // audio since the edge.
    const auto signal = concat (concat (silence (2.0), sine (-20.0, 6.0)), concat (silence (1.0), sine (-30.0, 6.0)));
    LoudnessMeasurement plain, adaptive;
    plain.prepare (rate, 1, 12, block, juce::AudioChannelSet::mono());
    adaptive.prepare (rate, 1, 12, block, juce::AudioChannelSet::mono());
    // Edge type 0 restarts on leaving silence, as in the silence-then-tone signal here.
    adaptive.adaptiveEdges = true;
    adaptive.adaptiveType = 0;

    // 2 s at 48 kHz is 96000 frames, or 200 blocks of 480.
    const int edgeBlocks = (int) (2.0 * rate) / block;
    for (int b = 0; b * block < (int) signal.size(); ++b)
    {
        plain.process (0, signal.data() + b * block, block);
        adaptive.process (0, signal.data() + b * block, block);
        plain.finishBlock();
        adaptive.finishBlock();
        // Block 209 is the tenth block of tone, so 100 ms of tone has been fed.
        if (b == edgeBlocks + 9) // 100 ms into the tone
        {
            EXPECT_NEAR (adaptive.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY), -23.01, 0.1);
            // The plain 400 ms window holds 100 ms of tone and 300 ms of silence, and 10 *
            // log10(1/4) is -6.02 dB.
            EXPECT_NEAR (plain.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY), -23.01 - 6.02, 0.1);
            EXPECT_NEAR (adaptive.getMeasurement (0, LOUDNESS_TYPE_SHORT_TERM), -23.01, 0.1);
        }
    }
    // Gating blocks and the range follow the whole signal whatever the restarts.
    EXPECT_NEAR (adaptive.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED), plain.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED), 1e-4);
    EXPECT_NEAR (adaptive.getLRA(), plain.getLRA(), 1e-4);
    // The range must also be finite, so the equality above is not just two minus infinities.
    EXPECT_TRUE (std::isfinite (plain.getLRA()));
}

TEST (LoudnessMeasurement, ThresholdEdgesRestartOnBothCrossings)
{
    // 2 s at -20, 2 s at -50, then 2 s at -20 dBFS, with the threshold at -40 between the two
    // levels.
    const auto signal = concat (concat (sine (-20.0, 2.0), sine (-50.0, 2.0)), sine (-20.0, 2.0));
    LoudnessMeasurement m;
    m.prepare (rate, 1, LOUDNESS_TYPE_MOMENTARY, block, juce::AudioChannelSet::mono());
    m.adaptiveEdges = true;
    m.adaptiveType = 1;
    m.adaptiveThreshold = -40.0f;
    int fallIndex = -1, riseIndex = -1;
    for (int b = 0; b * block < (int) signal.size(); ++b)
    {
        m.process (0, signal.data() + b * block, block);
        // 200 + 19 is block 219, the twentieth block after the fall. The expected -53.01 is the
        // -50 dBFS sine's RMS; it is reached only if the fall restarted the window.
        if (b == (int) (2.0 * rate) / block + 19) // 200 ms after falling below: only the quiet part counts
        {
            fallIndex = b; // (the weighting filter's ring-out in the first quiet block adds about 0.45 dB)
            EXPECT_NEAR (m.getMeasurement (0, 0), -53.01, 0.6);
        }
        // 400 + 4 is block 404, the fifth block after the rise; -23.01 needs a second restart,
        // since a plain window would still hold the quiet part.
        if (b == (int) (4.0 * rate) / block + 4) // 50 ms after rising again
        {
            riseIndex = b;
            EXPECT_NEAR (m.getMeasurement (0, 0), -23.01, 0.2);
        }
    }
    EXPECT_GT (riseIndex, fallIndex);
}

TEST (LoudnessMeasurement, FloatAndDoublePathsAgree)
{
    const auto noise = qiv::test::makePinkNoise (2, (std::size_t) (5 * rate), 0.5f, 7);
    // The chained assignment writes the same float value to both; float to double is exact, so
    // both paths see identical samples.
    std::vector<std::vector<float>> planar (2, std::vector<float> ((std::size_t) (5 * rate)));
    std::vector<std::vector<double>> planarD (2, std::vector<double> ((std::size_t) (5 * rate)));
    for (std::size_t i = 0; i < planar[0].size(); ++i)
        for (std::size_t c = 0; c < 2; ++c)
            planarD[c][i] = planar[c][i] = noise[i * 2 + c];

    LoudnessMeasurement f, d;
    f.prepare (rate, 2, 12, 512, juce::AudioChannelSet::stereo());
    d.prepare (rate, 2, 12, 512, juce::AudioChannelSet::stereo());
    for (int start = 0; start < (int) planar[0].size(); start += 512)
    {
        const int n = std::min (512, (int) planar[0].size() - start);
        for (int c = 0; c < 2; ++c)
        {
            f.process (c, planar[(std::size_t) c].data() + start, n);
            d.process (c, planarD[(std::size_t) c].data() + start, n);
        }
        f.finishBlock();
        d.finishBlock();
    }
    for (int type = 0; type < 12; ++type)
        for (bool aggregate : { false, true })
            EXPECT_EQ (f.getMeasurement (1, type, aggregate), d.getMeasurement (1, type, aggregate)) << type;
    EXPECT_EQ (f.getLRA(), d.getLRA());
}

TEST (LoudnessMeasurement, SilenceAndMeasuredSets)
{
    LoudnessMeasurement m;
    m.prepare (rate, 2, LOUDNESS_TYPE_SHORT_TERM, block);
    // Enabling short-term also brings in true peak, as the next checks show.
    m.setLoudnessType (LOUDNESS_TYPE_SHORT_TERM, 1);
    EXPECT_TRUE (m.hasLoudnessType (LOUDNESS_TYPE_SHORT_TERM));
    EXPECT_TRUE (m.hasLoudnessType (LOUDNESS_TYPE_TRUE_PEAK));
    EXPECT_FALSE (m.hasLoudnessType (LOUDNESS_TYPE_MOMENTARY));
    // Enabling the linked RMS kind also brings in the linked peak.
    m.setLoudnessType (LOUDNESS_TYPE_RMS_LINKED, 2);
    EXPECT_TRUE (m.hasLoudnessType (LOUDNESS_TYPE_PEAK_LINKED));

    m.setLoudnessType (12, 0);
    for (int b = 0; b < 50; ++b)
    {
        // Each block is fed a null pointer; after 50 such blocks every kind must read minus
        // infinity.
        m.process (0, static_cast<const float*> (nullptr), block);
        m.process (1, static_cast<const float*> (nullptr), block);
        m.finishBlock();
    }
    for (int type = 0; type < 12; ++type)
        EXPECT_EQ (m.getMeasurement (0, type), -INFINITY) << type;
    EXPECT_EQ (m.getMeasurement (0, 0, true), -INFINITY);
}

TEST (LoudnessMeasurement, RestartBehavesLikeAFreshPreparation)
{
    LoudnessMeasurement unprepared;
    // restart must return false on a measurement that was never prepared.
    EXPECT_FALSE (unprepared.restart (0));

    // Noise with level steps, so that gating, range, holds and filter memories all carry state.
    const auto programme = [] (double seconds, unsigned seed) {
        std::vector<std::vector<float>> s (2, std::vector<float> ((std::size_t) (seconds * rate)));
        std::uint32_t x = seed;
        for (std::size_t i = 0; i < s[0].size(); ++i)
        {
            // 24000 frames are 0.5 s: one stretch in three is at 0.5 and the rest at 0.02, so the
            // gating, range and holds see level steps.
            const float level = (i / 24000) % 3 == 0 ? 0.5f : 0.02f;
            for (auto& channel : s)
            {
                x = x * 1664525u + 1013904223u;
                // x >> 8 keeps 24 bits, and dividing by 2^23 and subtracting 1 maps them to [-1,
                // 1).
                channel[i] = level * ((float) (x >> 8) / 8388608.0f - 1.0f);
            }
        }
        return s;
    };

    // Shared channel work makes the states' rings sparse: a restart zeroes only what was written.
    for (const bool share : { false, true })
    {
        SCOPED_TRACE (share ? "shared channel work" : "own channel work");
        LoudnessMeasurement reused, fresh;
        for (auto* m : { &reused, &fresh })
            m->shareChannelWork (share);
        reused.prepare (rate, 2, 12, block, juce::AudioChannelSet::stereo());
        reused.setWeightingType (3);
        reused.setMomentaryWindowMs (600.0f);
        reused.setShortTermWindowMs (2000.0f);
        reused.setRmsWindowMs (500.0f);
        // The reused measurement gets non-default weighting and window lengths before it carries
        // state.
        reused.resizeMaxHold();
        feed (reused, programme (6.0, 1), 512);

        // fresh never sets these window lengths. The equality below holds only if restart also
        // puts them back, along with clearing every sum, ring, hold and filter memory.
        ASSERT_TRUE (reused.restart (12));
        fresh.prepare (rate, 2, 12, block, juce::AudioChannelSet::stereo());

        const auto signal = programme (8.0, 2);
        for (auto* m : { &reused, &fresh })
            m->setWeightingType (3);
        // Only whole blocks are fed.
        for (int start = 0; start + block <= (int) signal[0].size(); start += block)
        {
            for (auto* m : { &reused, &fresh })
            {
                for (int c = 0; c < 2; ++c)
                    m->process (c, signal[(std::size_t) c].data() + start, block);
                m->finishBlock();
            }
            const auto a = everyValueOf (reused, 2), b = everyValueOf (fresh, 2);
            // memcmp compares bit patterns, so matching minus infinities pass and any difference
            // in the last bit fails.
            ASSERT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0) << "block at " << start;
        }
    }
}

TEST (LoudnessMeasurement, RangeReadEveryBlockMatchesARangeReadOnlyNow)
{
    // The range is kept between short-term blocks; one read after many blocks computes it afresh.
    std::vector<float> s;
    for (int step = 0; step < 12; ++step)
        s = concat (s, sine (step % 2 == 0 ? -12.0 : -30.0 - step, 1.5, 500.0 + 100.0 * step));

    // kind selects what the range is taken from: per-channel momentary, or 12 for the linked
    // range.
    for (const int kind : { (int) LOUDNESS_TYPE_MOMENTARY, 12 }) // per-channel ranges, linked range
    {
        SCOPED_TRACE (kind);
        LoudnessMeasurement everyBlock, sometimes;
        everyBlock.prepare (rate, 2, kind, block);
        sometimes.prepare (rate, 2, kind, block);
        int compared = 0;
        for (int b = 0; (b + 1) * block <= (int) s.size(); ++b)
        {
            for (auto* m : { &everyBlock, &sometimes })
                for (int c = 0; c < 2; ++c)
                    m->process (c, s.data() + b * block, block);
            everyBlock.finishBlock();
            // sometimes is finished only every 37th block while being fed every block. Its range,
            // computed afresh, must equal the one kept up block by block.
            if (b % 37 == 36)
            {
                sometimes.finishBlock();
                ASSERT_EQ (everyBlock.getLRA(), sometimes.getLRA()) << "block " << b;
                compared += std::isfinite (sometimes.getLRA()) && sometimes.getLRA() > 0.0f ? 1 : 0;
            }
        }
        // 18 s is 1800 blocks, or 48 reads; more than 10 must give a positive finite range for the
        // comparison to mean anything.
        EXPECT_GT (compared, 10);
    }
}

TEST (LoudnessMeasurement, SharedChannelWorkGivesTheSameValuesBitForBit)
{
    // The linked record taking the channels' weighted samples, peaks and RMS sums must change
    // no value of any kind, whatever decides the windows (edges, window lengths, weighting).
    struct Case
    {
        const char* name;
        int channels;
        int blockLength;
        int weighting;
        float rmsMs, momentaryMs;
        bool edges;
        int edgeType;
        std::optional<juce::AudioChannelSet> layout;
    };
    const Case cases[] = {
        { "stereo", 2, 512, 0, 150.0f, 400.0f, false, 0, juce::AudioChannelSet::stereo() },
        { "dual mono, silence edges", 2, 480, 0, 300.0f, 400.0f, true, 0, std::nullopt },
        { "threshold edges", 2, 384, 0, 150.0f, 400.0f, true, 1, juce::AudioChannelSet::stereo() },
        { "A-weighting, long windows", 2, 512, 3, 400.0f, 600.0f, false, 0, juce::AudioChannelSet::stereo() },
        { "three channels", 3, 441, 0, 150.0f, 400.0f, false, 0, juce::AudioChannelSet::createLCR() },
        { "mono", 1, 512, 0, 150.0f, 400.0f, true, 0, juce::AudioChannelSet::mono() },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        // Noise with level steps and silent stretches in one channel at a time.
        std::vector<std::vector<float>> signal ((std::size_t) k.channels, std::vector<float> ((std::size_t) (9.0 * rate)));
        std::uint32_t x = 7;
        for (std::size_t i = 0; i < signal[0].size(); ++i)
            for (std::size_t c = 0; c < signal.size(); ++c)
            {
                x = x * 1664525u + 1013904223u;
                // 144000 frames are four 36000-frame stretches, and the last of the four is silent
                // in one channel only. That channel moves on by one every 3 s.
                const bool silent = (i / 36000) % 4 == 3 && (i / 144000) % signal.size() == c;
                // Every third 30000-frame stretch is loud in all channels; otherwise each channel
                // is quieter the higher its index.
                const float level = (i / 30000) % 3 == 0 ? 0.5f : 0.01f / (float) (c + 1);
                signal[c][i] = silent ? 0.0f : level * ((float) (x >> 8) / 8388608.0f - 1.0f);
            }

        LoudnessMeasurement shared, separate;
        shared.shareChannelWork (true);
        for (auto* m : { &shared, &separate })
        {
            // Running sums are turned on before prepare for both measurements, so only
            // shareChannelWork differs between them.
            m->setRunningSums (LoudnessMeasurement::allTypes, true);
            m->prepare (rate, k.channels, 12, k.blockLength, k.layout);
            m->setWeightingType (k.weighting);
            m->setRmsWindowMs (k.rmsMs);
            m->setMomentaryWindowMs (k.momentaryMs);
            m->resizeMaxHold();
            m->adaptiveEdges = k.edges;
            m->adaptiveType = k.edgeType;
            m->adaptiveThreshold = -30.0f;
        }

        int finite = 0;
        for (int start = 0; start + k.blockLength <= (int) signal[0].size(); start += k.blockLength)
        {
            for (auto* m : { &shared, &separate })
            {
                for (int c = 0; c < k.channels; ++c)
                    m->process (c, signal[(std::size_t) c].data() + start, k.blockLength);
                m->finishBlock();
            }
            const auto a = everyValueOf (shared, k.channels), b = everyValueOf (separate, k.channels);
            ASSERT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0) << "block at " << start;
            // Index 7 * channels * 6 is the first value of type 7, channel 0, counted here as the
            // linked RMS.
            finite += std::isfinite (a[(std::size_t) (7 * k.channels * 6)]) ? 1 : 0; // the linked RMS
        }
        // More than 100 finite linked RMS readings show the comparison is not only between minus
        // infinities.
        EXPECT_GT (finite, 100);
    }
}

TEST (LoudnessMeasurement, ChannelsGoingOnAloneMidRunKeepEveryValueBitForBit)
{
    // With shared channel work the channels' weighted states read the linked state's running
    // and 100 ms sums. Whatever parts them mid-run, at a block that ends inside a 100 ms piece,
    // they go on with exact copies: the windows restarted (a rebase of the sums), or one side
    // fed without the other (the records left measure nothing new, alike in both).
    struct Case
    {
        const char* name;
        int kindsFromBlock37;
        bool restartWindows;
        int comparedChannel; ///< whose integrated value must be finite to the end (-1: the linked short-term value)
    };
    const Case cases[] = {
        { "windows restarted", 12, true, 1 },
        { "peaks reset", 12, false, 0 },
        { "channels alone", (int) LOUDNESS_TYPE_INTEGRATED, false, 1 },
        { "linked alone", (int) LOUDNESS_TYPE_SHORT_TERM_LINKED, false, -1 },
    };

    std::vector<std::vector<float>> signal (2, std::vector<float> ((std::size_t) (8.0 * rate)));
    std::uint32_t x = 11;
    for (std::size_t i = 0; i < signal[0].size(); ++i)
        for (std::size_t c = 0; c < 2; ++c)
        {
            x = x * 1664525u + 1013904223u;
            const float level = (i / 20000) % 3 == 0 ? 0.5f : 0.02f / (float) (c + 1);
            signal[c][i] = level * ((float) (x >> 8) / 8388608.0f - 1.0f);
        }

    // 37 * 512 = 18944 frames, which is 3 * 4800 + 4544, so the change lands partway through a 100
    // ms piece.
    constexpr int length = 512; // 37 blocks end 4,544 frames into a 100 ms piece
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        LoudnessMeasurement shared, separate;
        shared.shareChannelWork (true);
        for (auto* m : { &shared, &separate })
        {
            // Running sums are set to false here, unlike the previous test.
            m->setRunningSums (LoudnessMeasurement::allTypes, false);
            m->prepare (rate, 2, 12, length, juce::AudioChannelSet::stereo());
        }

        int finite = 0;
        for (int b = 0; (b + 1) * length <= (int) signal[0].size(); ++b)
        {
            for (auto* m : { &shared, &separate })
            {
                // The change is made before block 37 is processed, on both measurements alike.
                if (b == 37)
                {
                    m->setLoudnessType (k.kindsFromBlock37, 0);
                    if (k.restartWindows)
                        m->restartWindows();
                    else if (k.kindsFromBlock37 == 12)
                        m->resetPeaks();
                }
                for (int c = 0; c < 2; ++c)
                    m->process (c, signal[(std::size_t) c].data() + b * length, length);
                m->finishBlock();
            }
            const auto a = everyValueOf (shared, 2), e = everyValueOf (separate, 2);
            ASSERT_EQ (std::memcmp (a.data(), e.data(), a.size() * sizeof (float)), 0) << "block " << b;
            const float integrated = k.comparedChannel < 0 ? shared.getMeasurement (0, LOUDNESS_TYPE_SHORT_TERM_LINKED)
                                                           : shared.getMeasurement (k.comparedChannel, LOUDNESS_TYPE_INTEGRATED);
            // Only blocks after the change count; 8 s is 750 blocks, so more than 300 finite
            // readings show that the record left in use kept measuring.
            finite += b > 37 && std::isfinite (integrated) ? 1 : 0;
        }
        EXPECT_GT (finite, 300);
    }
}
