// The engine's block processing: block lengths in samples, milliseconds and beats that leave the
// stored timeline unchanged, the timeline's addressing, the reported latency on a grid of
// look-ahead, attack, engine and host block lengths, and what a jump of the host position does
// to the history.
#include <qiv_loudness/LoudnessTest/LoudnessTest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** A copy of a timeline; reading past its end extends the copy with zeroed blocks. */
LoudnessTimeline snapshotTimeline (std::mutex& timelineMutex, const LoudnessTimeline& timeline)
{
    // The lock is held until the returned copy is built, so a writer that takes the same mutex
    // cannot change the timeline halfway through the copy.
    std::lock_guard lock (timelineMutex);
    return timeline;
}

// Exact equality of every measurement set of two cells, with no tolerance; the first set that
// differs ends the comparison.
bool sameCell (const LoudnessTimelineCell& a, const LoudnessTimelineCell& b)
{
    for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
        if (! (a.values[set] == b.values[set]))
            return false;
    return true;
}
} // namespace

//==============================================================================
void LoudnessTest::runBlocksizeTest()
{
    // A first read at the current block length gives the first pass its reference timeline.
    QIV_TEST_CHECK (readFileUnchanged (pink_noise_5s));
    QIV_TEST_CHECK (unchanged());

    // B is read again at the top of each pass, so the second pass starts from the doubled length
    // the first one set: B against 2B, then 2B against 4B.
    for (int pass = 0; pass < 2; ++pass)
    {
        const int B = getBlocksize();
        auto prev = snapshotTimeline (timelineMutex, optimizationTimeline);
        // Doubles the engine's block length in samples; the same file is then read again into the
        // same timeline.
        setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, (float) (2 * B));
        QIV_TEST_CHECK (readFileUnchanged (pink_noise_5s));
        QIV_TEST_CHECK (unchanged());
        auto curr = snapshotTimeline (timelineMutex, optimizationTimeline);

        // Block p of the longer run ends where block 2p + 1 of the shorter run ends.
        const auto compareTimelines = [&] (LoudnessWindowType kind) {
            // Example: with B = 64, block 0 of the 128-sample run covers samples 0 to 127 and is
            // compared with block 1 of the 64-sample run, samples 64 to 127; block 3 of the
            // shorter run pairs with block 1 here.
            for (int p = 0; p < curr.getBlockCount(); ++p)
            {
                // Both runs must keep the same channel count for each kind before cells can be
                // paired.
                const int channelCountCurr = curr.getChannelCount (kind);
                const int channelCountPrev = prev.getChannelCount (kind);
                QIV_TEST_CHECK (channelCountCurr == channelCountPrev);
                for (int c = 0; c < channelCountCurr; ++c)
                {
                    const auto& measurementCurr = curr.at (p, kind, c);
                    const auto& measurementPrev = prev.at (2 * p + 1, kind, c);
                    QIV_TEST_CHECK (sameCell (measurementCurr, measurementPrev));
                }
            }
        };
        // The four peak kinds, linked and per channel, are left out; only the remaining kinds are
        // expected to match where block ends coincide.
        for (const auto kind : loudnessTypeVisitOrder)
            if (kind != LOUDNESS_TYPE_TRUE_PEAK && kind != LOUDNESS_TYPE_PEAK && kind != LOUDNESS_TYPE_TRUE_PEAK_LINKED
                && kind != LOUDNESS_TYPE_PEAK_LINKED)
                compareTimelines (kind);
    }
}

void LoudnessTest::runBlocksizeMsTest()
{
    // Unit 1 goes with the millisecond length parameter; the rate is floored at 1 before it is
    // set.
    const auto checkCase = [this] (float rate, float ms, int expected) {
        setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 1);
        setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, ms);
        setSampleRate (std::max (rate, 1.0f));
        QIV_TEST_CHECK (getBlocksize() == expected);
    };
    for (const float rate : { 44100.0f, 22050.0f })
        for (const float ms : { 5.0f, 10.0f, 100.0f })
        {
            const float samplesPerMs = rate / 1000.0f;
            // The expected length is samples per millisecond times the length, rounded up: 44100
            // Hz and 5 ms give 44.1 × 5 = 220.5, so 221 samples; 22050 Hz and 10 ms give the same
            // 221.
            checkCase (rate, ms, (int) std::ceil (samplesPerMs * ms));
        }
}

void LoudnessTest::runBlocksizeBeatsTest()
{
    const auto checkCase = [this] (float rate, float bpm, float numerator, float denominator, int expected) {
        // Unit 2 goes with the beat-based length; host tempo and the engine's own tempo are both
        // set to the same value before the fraction.
        setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 2);
        setSampleRate (std::max (rate, 1.0f));
        setHostTempo (bpm);
        setTempo (bpm);
        setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_NUM, numerator);
        setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN, denominator);
        QIV_TEST_CHECK (getBlocksize() == expected);
    };
    // A grid of 2 rates, 3 tempos and 3 × 3 fractions, 54 cases, with a non-integer tempo and
    // non-integer fraction parts among them.
    for (const float rate : { 44100.0f, 22050.0f })
        for (const float bpm : { 128.0f, 128.5f, 256.0f })
            for (const float numerator : { 1.0f, 2.5f, 16.0f })
                for (const float denominator : { 1.0f, 2.5f, 16.0f })
                {
                    // One beat lasts 60000 / bpm ms, and the length is numerator / denominator
                    // beats, rounded up to samples with a floor of 1: at 128 bpm a beat is 468.75
                    // ms, so 1/16 of a beat at 44100 Hz is 29.296875 ms × 44.1 = 1291.99, hence
                    // 1292.
                    const float beatMs = 60000.0f / bpm;
                    const float spanMs = beatMs / denominator * numerator;
                    const float samplesPerMs = rate / 1000.0f;
                    checkCase (rate, bpm, numerator, denominator, std::max (1, (int) std::ceil (spanMs * samplesPerMs)));
                }
}

//==============================================================================
void LoudnessTest::runLoudnessTimelineTest()
{
    constexpr int blockCount = 1024;
    constexpr int channelCount = 4;

    LoudnessTimeline invalidTimeline;
    // Each pair here must be refused: negative values, zero channels with a non-zero block count,
    // and an int-maximum size in either position.
    QIV_TEST_CHECK (! invalidTimeline.initialize (-1, 0));
    QIV_TEST_CHECK (! invalidTimeline.initialize (0, blockCount));
    QIV_TEST_CHECK (! invalidTimeline.initialize (channelCount, -1));
    QIV_TEST_CHECK (! invalidTimeline.initialize (std::numeric_limits<int>::max(), 1));
    QIV_TEST_CHECK (! invalidTimeline.initialize (channelCount, std::numeric_limits<int>::max()));

    LoudnessTimeline timelineMeasurements;
    // A zero-by-zero timeline is accepted as an empty one.
    QIV_TEST_CHECK (timelineMeasurements.initialize (0, 0));

    // After clear (0) the per-channel kinds have no channels while the linked kind keeps its
    // single channel, and the stride stays the algorithm count.
    const auto checkEmpty = [&timelineMeasurements] {
        timelineMeasurements.clear (0);
        QIV_TEST_CHECK (timelineMeasurements.getChannelCount (LOUDNESS_TYPE_MOMENTARY) == 0);
        QIV_TEST_CHECK (timelineMeasurements.getChannelCount (LOUDNESS_TYPE_MOMENTARY_LINKED) == 1);
        QIV_TEST_CHECK (timelineMeasurements.getBlockCount() == 0);
        QIV_TEST_CHECK (timelineMeasurements.getMeasurementCount() == 0);
        QIV_TEST_CHECK (timelineMeasurements.getStride() == LOUDNESS_ALGORITHM_COUNT);
    };
    checkEmpty();

    // Every (block, kind, channel, set) gets its own number; any two addresses that share
    // storage make the second pass fail.
    timelineMeasurements.clear (channelCount);
    // With four channels set, pass one writes a running number into every cell and set; pass two
    // restarts the count from 0 and expects each number back in the same place, so two addresses
    // sharing storage show up as a mismatch.
    for (const bool verify : { false, true })
    {
        float fCurrent = 0.0f;
        for (int b = 0; b < blockCount; ++b)
            for (const auto kind : loudnessTypeVisitOrder)
                for (int c = 0; c < timelineMeasurements.getChannelCount (kind); ++c)
                {
                    auto measurement = timelineMeasurements.at (b, kind, c);
                    for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
                    {
                        const auto measurementType = (MeasurementType) set;
                        if (! verify)
                            measurement.setMeasurement (measurementType, fCurrent);
                        else
                            QIV_TEST_CHECK (measurement.getMeasurement (measurementType) == fCurrent);
                        // Whole numbers in float stay exact only below 2^24, so the exact
                        // comparison of the second pass relies on the total number of values
                        // written staying under that.
                        fCurrent += 1.0f;
                    }
                }
    }
    // Clearing back to zero channels must again give the empty state, however full the timeline
    // was.
    checkEmpty();
}

//==============================================================================
void LoudnessTest::runLatencyTest (int lookahead, std::function<void()> callback)
{
    constexpr double latencyRate = 44100.0;
    constexpr int baseBlockLength = 64;
    constexpr int channelCount = 1;
    constexpr float impulseValue = 0.5f;

    // Each case sets the engine block length, prepares for the host block length at 44.1 kHz with
    // one channel, and lets deferred work finish before the reported latency is read.
    const auto check = [&] (int engineBlock, int hostBlock) {
        setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, (float) engineBlock);
        prepareToPlay (hostBlock, channelCount, channelCount, latencyRate);
        prepare (channelCount, channelCount, true, latencyRate);
        runDeferredWork();
        const int latencySamples = getReportedLatency();

        // The input is twice the sum of look-ahead, engine and host block lengths, rounded up to a
        // multiple of the larger block: look-ahead 0, engine 65 and host 1 give 132, rounded up to
        // 195.
        const int step = std::max (engineBlock, hostBlock);
        const int least = 2 * (lookahead + engineBlock + hostBlock);
        const int N = least == 0 ? 0 : (least + step - 1) / step * step;
        inputBuffer.setSize (channelCount, N);
        inputBuffer.clear();
        // A single impulse at sample 0 of each channel; the rest of the input is silence.
        for (int c = 0; c < channelCount; ++c)
            inputBuffer.setSample (c, 0, impulseValue);

        int detectedSample = -1;
        juce::AudioBuffer<float> block (channelCount, hostBlock);
        // Host-sized blocks are fed in order until the impulse comes out; it is matched by exact
        // value, so it must leave the engine at the value it went in with.
        for (int p = 0; p < N && detectedSample < 0; p += hostBlock)
        {
            for (int c = 0; c < channelCount; ++c)
                block.copyFrom (c, 0, inputBuffer, c, p, hostBlock);
            // The caller's hook runs before every host block, so it can change engine state
            // mid-stream.
            if (callback)
                callback();
            // p is the host position of the block's first sample.
            processInPlace (channelCount, channelCount, block, p);
            for (int c = 0; c < channelCount && detectedSample < 0; ++c)
                for (int i = 0; i < hostBlock; ++i)
                    if (block.getSample (c, i) == impulseValue)
                    {
                        detectedSample = p + i;
                        break;
                    }
        }
        // The output index of the impulse must equal the reported latency; no detection leaves -1
        // and fails.
        QIV_TEST_CHECK (detectedSample == latencySamples);
    };

    // Nine combinations of engine lengths 65, 66 and 71 with host lengths 1, 2 and 7.
    for (const int engineBlock : { baseBlockLength + 1, baseBlockLength + 2, baseBlockLength + 7 })
        for (const int hostBlock : { 1, 2, 7 })
            check (engineBlock, hostBlock);
}

void LoudnessTest::runDiscontinuityTest()
{
    // A host that jumps its play position (a loop in its transport): while playing, the history
    // starts afresh (the engine's worker clears it); blocks that continue the stream keep
    // counting; while stopped, a jump leaves the history as it was.
    constexpr double rate = 44100.0;
    // One channel at 44.1 kHz with the host block equal to the engine block, so each
    // processInPlace call carries one engine block of samples.
    const int block = getBlocksize();
    prepareToPlay (block, 1, 1, rate);
    prepare (1, 1, true, rate);
    runDeferredWork();
    // State 2 is taken as playing, as the comment above describes; state 1 further down is
    // stopped.
    setPlaybackState (2);

    juce::AudioBuffer<float> buffer (1, block);
    // Drains pending pushes into the history under its lock, then returns how many momentary
    // source values channel 0 has received in total.
    const auto counted = [this] {
        std::lock_guard lock (historyMutex);
        history.drain();
        return history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, false);
    };
    // Feeds blocks at host positions firstBlock, firstBlock + 1 and so on; each block holds the
    // same sine restarted at phase 0, so only the position tells the engine whether the stream
    // continues or jumps.
    const auto run = [&] (std::int64_t firstBlock, int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
                buffer.setSample (0, i, 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / rate));
            processInPlace (1, 1, buffer, (firstBlock + b) * block);
        }
        runDeferredWork();
        return counted();
    };

    // Block 0 right after prepare.
    run (0, 1); // playing from a fresh preparation is a jump too
    const auto playing = run (1, 40);
    // The total after blocks 0 to 40 must be at least 30.
    QIV_TEST_CHECK (playing >= 30);
    const auto continued = run (41, 1);
    // Block 41 follows block 40, so the count keeps rising.
    QIV_TEST_CHECK (continued > playing);

    // Jumping from block 42 to 1000 while playing clears the history: at most the new block is
    // counted.
    const auto afterJump = run (1000, 1);
    QIV_TEST_CHECK (afterJump <= 1);
    // Blocks 1001 to 1005 continue the new stream and count on from there.
    QIV_TEST_CHECK (run (1001, 5) > afterJump);

    // Stopped from here; blocks 1006 to 1015 still continue the stream and add to the count.
    setPlaybackState (1);
    const auto stopped = run (1006, 10);
    QIV_TEST_CHECK (stopped >= afterJump + 5);
    // A jump to block 5000 while stopped keeps the history, so the count cannot fall.
    QIV_TEST_CHECK (run (5000, 1) >= stopped);
}
