/*
 * Exercises LoudnessHistory against a hand-driven host: TestHost supplies the parameters, a
 * channel count and an atomic millisecond clock, and each test calls prepare before it pushes
 * values directly or queues them for a later drain. Direct pushes land in per-channel rings whose
 * empty slots hold -inf at the oldest end. ringOf copies a ring out, and padded builds the
 * expected ring to compare against. Queued entries are stamped from the clock in block-sized
 * steps, and drain applies only those whose stamp the clock has reached, so the tests move timeMs
 * to decide what is due. The remaining tests check how histograms, delta windows, non-finite
 * input, queue overflow and a second thread keep these counts in step.
 */
#include <gtest/gtest.h>

#include <qiv_loudness/engine/LoudnessHistory.h>
#include <qiv_loudness/engine/LoudnessHistoryHost.h>
#include <qiv_loudness/params/LoudnessParams.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// -inf is what every empty ring slot holds; +inf and -inf also serve as non-finite inputs below.
constexpr float inf = std::numeric_limits<float>::infinity();
// Short aliases for the four measurement sets, used as the set argument of pushes and lookups.
constexpr auto source = MEASUREMENT_TYPE_SOURCE;
constexpr auto normal = MEASUREMENT_TYPE_NORMAL;
constexpr auto target = MEASUREMENT_TYPE_TARGET;
constexpr auto output = MEASUREMENT_TYPE_OUTPUT;

/** Parameters, channel count and a clock the test moves by hand. */
class TestHost : public LoudnessHistoryHost
{
public:
    TestHost()
    {
        // 48 kHz, 480-sample blocks and a 4800-sample history give 4800 / 480 = 10 history blocks,
        // the ring length most tests expect.
        setLengths (48000.0f, 480, 4800);
    }

    // Puts both unit selectors back to 0, with which the float lengths here act as sample counts;
    // any history-unit choice made earlier is overwritten, so a caller wanting another unit must
    // set it again afterwards.
    void setLengths (float rate, int blockSamples, int historySamples)
    {
        params.setSampleRate (rate);
        params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0);
        params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, (float) blockSamples);
        params.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 0);
        params.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH, (float) historySamples);
    }

    const LoudnessParams& getHistoryParams() const override { return params; }
    int getHistoryChannelCount() const override { return channels; }
    // Queue stamps and drain both read this clock, so tests move it to control which entries are
    // due.
    double getHistoryTimeMs() const override { return timeMs.load(); }
    // With no histogram host, the tests read histograms through getLevelHistograms and
    // getDeltaHistograms.
    LoudnessHistogramHost* getHistogramHost() override { return nullptr; }

    LoudnessParams params;
    int channels = 2;
    // Atomic because the threaded test writes it on one thread while drain reads it on another;
    // 1000 ms is 48000 samples at the default rate, the first queue stamp.
    std::atomic<double> timeMs { 1000.0 };
};

std::vector<float> ringOf (LoudnessHistory& history, int channel, LoudnessWindowType type, MeasurementType set, bool delta = false)
{
    // Returns the ring oldest to newest, or an empty vector when the lookup finds no window, so a
    // missing window never equals a padded ring.
    const auto* window = history.getChannelWindow (channel, type, set, delta);
    if (window == nullptr)
        return {};
    return { window->values.begin(), window->values.end() };
}

std::vector<float> padded (int total, std::vector<float> newest)
{
    // total must be at least newest.size(); for example padded (5, { -28, -25 }) gives -inf, -inf,
    // -inf, -28, -25.
    std::vector<float> result ((std::size_t) total - newest.size(), -inf);
    result.insert (result.end(), newest.begin(), newest.end());
    return result;
}

TEST (LoudnessHistory, PrepareDerivesBlockCounts)
{
    struct Case
    {
        float rate;
        int block;
        int history;
        // Fed to PLUGIN_PARAM_FLOAT_GUARD_WINDOW_MS; the last three fields are the expected
        // results.
        float guardMs;
        int historyBlocks, guardBlocks, displayStep;
    };
    // History blocks count whole blocks only: 4810 / 480 = 10.02 gives 10, and 441000 / 32 =
    // 13781.25 gives 13781. Guard blocks come from the guard time in samples: 1250 ms at 48 kHz is
    // 60000 / 480 = 125, and 500 ms at 96 kHz is 48000 / 64 = 750. At 8 kHz, 10 ms is 80 samples,
    // less than one 2048-sample block, so the count is raised to 1.
    const Case cases[] = {
        { 48000.0f, 480, 4800, 1250.0f, 10, 125, 2 },
        { 48000.0f, 480, 4810, 1250.0f, 10, 125, 2 },      // whole blocks only
        { 48000.0f, 2048, 4410, 0.0f, 2, 1, 1 },           // guard raised to one block; step limited by history / 4
        { 8000.0f, 2048, 4410, 10.0f, 2, 1, 1 },
        { 44100.0f, 32, 441000, 1250.0f, 13781, 1722, 16 },   // guard 55125 samples
        { 96000.0f, 64, 441000, 500.0f, 6890, 750, 17 },
    };

    for (const auto& c : cases)
    {
        // A fresh host and history per case, so nothing from an earlier case carries into prepare.
        TestHost host;
        host.setLengths (c.rate, c.block, c.history);
        host.params.setFloat (PLUGIN_PARAM_FLOAT_GUARD_WINDOW_MS, c.guardMs);
        LoudnessHistory history (nullptr, &host);
        history.prepare (true, false);
        SCOPED_TRACE (testing::Message() << c.rate << " " << c.block << " " << c.history);
        EXPECT_EQ (history.getHistoryBlocks(), c.historyBlocks);
        EXPECT_EQ (history.getGuardBlocks(), c.guardBlocks);
        EXPECT_EQ (history.getDisplayStep(), c.displayStep);
        // The value queue steps its stamps by one block, measured in samples.
        EXPECT_EQ (history.getValueQueue().getSpacing(), (double) c.block);
        EXPECT_EQ (history.getOutputPeaks().getNumSlots(), 2);
        // The output peak store is as long as the history in blocks.
        EXPECT_EQ (history.getOutputPeaks().getLength(), (std::uint32_t) c.historyBlocks);
    }

    // A history time shorter than one block still keeps one block.
    TestHost host;
    host.params.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1);
    host.params.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, 0.1f);
    host.setLengths (8000.0f, 2048, 4410);
    // setLengths put the history unit back to 0, so it is set to 1 again here. With that choice,
    // 0.1 s at 8 kHz is 800 samples, less than one 2048-sample block.
    host.params.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1);
    LoudnessHistory history (nullptr, &host);
    history.prepare (true, true);
    EXPECT_EQ (history.getHistoryBlocks(), 1);
    history.push (0, LOUDNESS_TYPE_RMS, source, -20.0f);
    // With a one-slot ring, the second push displaces the first.
    history.push (0, LOUDNESS_TYPE_RMS, source, -21.0f);
    EXPECT_EQ (ringOf (history, 0, LOUDNESS_TYPE_RMS, source), std::vector<float> { -21.0f });
    // The histogram follows the window and holds only the one value still in the ring.
    EXPECT_EQ (history.getLevelHistograms().getCount (0, LOUDNESS_TYPE_RMS, source), 1);
}

TEST (LoudnessHistory, WritesBeforePrepareGoNowhere)
{
    TestHost host;
    LoudnessHistory history (nullptr, &host);
    history.push (0, LOUDNESS_TYPE_MOMENTARY, source, -10.0f);
    history.pushDelta (1.0f, 0, LOUDNESS_TYPE_MOMENTARY, 2.0f);
    history.enqueueValue (1, LOUDNESS_TYPE_RMS, target, -3.0f, false);
    // Nothing exists to write into before prepare, so the queued entries produce no window and no
    // count.
    history.drain();
    EXPECT_EQ (history.getChannelWindow (0, LOUDNESS_TYPE_MOMENTARY, source, false), nullptr);
    EXPECT_EQ (history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, source, false), 0);

    // Without a host, prepare falls back to 64 history blocks, and enqueue and drain still return
    // normally.
    LoudnessHistory unhosted (nullptr, nullptr);
    unhosted.prepare (true, true);
    unhosted.enqueueValue (0, LOUDNESS_TYPE_RMS, target, -3.0f, true);
    unhosted.drain();
    EXPECT_EQ (unhosted.getHistoryBlocks(), 64);
}

TEST (LoudnessHistory, RingsAreFullAfterPrepareAndFollowLengthChanges)
{
    TestHost host;
    LoudnessHistory history (nullptr, &host);
    history.prepare (true, true);

    // After prepare, every set, type and channel has a ring of 10 slots, all -inf.
    for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
        for (int type = 0; type < LOUDNESS_TYPE_COUNT; ++type)
            for (int channel = 0; channel < 2; ++channel)
                ASSERT_EQ (ringOf (history, channel, (LoudnessWindowType) type, (MeasurementType) set), padded (10, {}));
    // The output delta ring is sized the same way.
    EXPECT_EQ (ringOf (history, 1, LOUDNESS_TYPE_PEAK, output, true), padded (10, {}));

    for (int i = 0; i < 6; ++i)
        history.push (1, LOUDNESS_TYPE_SHORT_TERM, target, -30.0f + (float) i);
    EXPECT_EQ (ringOf (history, 1, LOUDNESS_TYPE_SHORT_TERM, target), padded (10, { -30, -29, -28, -27, -26, -25 }));

    // Longer history: the values stay at the newest end.
    host.setLengths (48000.0f, 480, 9600);
    // prepare (false, false) resizes the rings without resetting them, so the six values carry
    // over to the newest end.
    history.prepare (false, false);
    EXPECT_EQ (history.getHistoryBlocks(), 20);
    EXPECT_EQ (ringOf (history, 1, LOUDNESS_TYPE_SHORT_TERM, target), padded (20, { -30, -29, -28, -27, -26, -25 }));
    // The histogram still counts all six, since all of them are still in the ring.
    EXPECT_EQ (history.getLevelHistograms().getCount (1, LOUDNESS_TYPE_SHORT_TERM, target), 6);

    // Shorter history: the oldest values leave the ring and the histograms.
    host.setLengths (48000.0f, 960, 4800);  // 5 blocks
    history.prepare (false, false);
    EXPECT_EQ (history.getHistoryBlocks(), 5);
    EXPECT_EQ (ringOf (history, 1, LOUDNESS_TYPE_SHORT_TERM, target), padded (5, { -28, -27, -26, -25 }));
    const auto& histograms = history.getLevelHistograms();
    EXPECT_EQ (histograms.getCount (1, LOUDNESS_TYPE_SHORT_TERM, target), 4);
    // -29 left the histogram and -28 stayed, so the histogram drops exactly the values that left
    // the ring.
    EXPECT_EQ (histograms.getHistogram (1, LOUDNESS_TYPE_SHORT_TERM, target).getCount (histograms.binOf (-29.0f)), 0);
    EXPECT_EQ (histograms.getHistogram (1, LOUDNESS_TYPE_SHORT_TERM, target).getCount (histograms.binOf (-28.0f)), 1);

    // resetWindows empties the values and the counts since the reset.
    history.prepare (true, false);
    EXPECT_EQ (ringOf (history, 1, LOUDNESS_TYPE_SHORT_TERM, target), padded (5, {}));
    EXPECT_EQ (history.getPushedCount (1, LOUDNESS_TYPE_SHORT_TERM, target, false), 0);
}

TEST (LoudnessHistory, HistogramsFollowTheWindowUnlessHeld)
{
    for (bool hold : { false, true })
    {
        TestHost host;
        // Hold decides whether the level and delta histograms keep values after they leave the
        // ring.
        host.params.setHistogramHold (hold);
        LoudnessHistory history (nullptr, &host);
        history.prepare (true, true);

        for (int i = 0; i < 25; ++i)
        {
            history.push (1, LOUDNESS_TYPE_RMS, source, -40.0f + (float) i);
            history.push (1, LOUDNESS_TYPE_RMS, normal, -40.0f + (float) i);
            // The first delta argument goes to the target delta window and the last to the output
            // delta window, as the ring fronts checked below (15 and -15) show.
            history.pushDelta ((float) i, 1, LOUDNESS_TYPE_RMS, (float) -i);
        }

        const auto& level = history.getLevelHistograms();
        const auto& delta = history.getDeltaHistograms();
        SCOPED_TRACE (hold);
        // Without hold the histogram counts only the 10 values in the window; with hold it keeps
        // all 25 pushes.
        EXPECT_EQ (level.getCount (1, LOUDNESS_TYPE_RMS, source), hold ? 25 : 10);
        // The normal set gets ring values but no level-histogram entries, and channel 0 was never
        // written.
        EXPECT_EQ (level.getCount (1, LOUDNESS_TYPE_RMS, normal), 0);
        EXPECT_EQ (level.getCount (0, LOUDNESS_TYPE_RMS, source), 0);
        EXPECT_EQ (delta.getCount (1, LOUDNESS_TYPE_RMS, target), hold ? 25 : 10);
        EXPECT_EQ (delta.getCount (1, LOUDNESS_TYPE_RMS, output), hold ? 25 : 10);
        // -26 came from push 14, the last push outside the ten newest (-25 to -16), so only a held
        // histogram still has it; -25 is push 15, the oldest value inside the window.
        EXPECT_EQ (level.getHistogram (1, LOUDNESS_TYPE_RMS, source).getCount (level.binOf (-26.0f)), hold ? 1 : 0);
        EXPECT_EQ (level.getHistogram (1, LOUDNESS_TYPE_RMS, source).getCount (level.binOf (-25.0f)), 1);
        // The same split applies to the output deltas: -14 comes from push 14 and -15 from push
        // 15.
        EXPECT_EQ (delta.getHistogram (1, LOUDNESS_TYPE_RMS, output).getCount (delta.binOf (-14.0f)), hold ? 1 : 0);
        EXPECT_EQ (delta.getHistogram (1, LOUDNESS_TYPE_RMS, output).getCount (delta.binOf (-15.0f)), 1);

        const std::vector<float> lastTen { -25, -24, -23, -22, -21, -20, -19, -18, -17, -16 };
        EXPECT_EQ (ringOf (history, 1, LOUDNESS_TYPE_RMS, source), lastTen);
        EXPECT_EQ (ringOf (history, 1, LOUDNESS_TYPE_RMS, normal), lastTen);
        // The target delta ring holds pushes 15 to 24, so its oldest slot is 15; the output ring
        // mirrors it at -15.
        EXPECT_EQ (ringOf (history, 1, LOUDNESS_TYPE_RMS, target, true).front(), 15.0f);
        EXPECT_EQ (ringOf (history, 1, LOUDNESS_TYPE_RMS, output, true).front(), -15.0f);
        // Pushed counts include every push, not only the ones still in the ring.
        EXPECT_EQ (history.getPushedCount (1, LOUDNESS_TYPE_RMS, source, false), 25);
        EXPECT_EQ (history.getPushedCount (1, LOUDNESS_TYPE_RMS, target, true), 25);
    }
}

TEST (LoudnessHistory, DeltaWindowsExistForTargetAndOutputOnly)
{
    TestHost host;
    LoudnessHistory history (nullptr, &host);
    history.prepare (true, true);
    // One delta push writes both the target and the output delta windows.
    history.pushDelta (1.0f, 0, LOUDNESS_TYPE_MOMENTARY, 2.0f);

    // Source and normal have no delta window, so their lookups give nullptr and their counts stay
    // 0.
    EXPECT_EQ (history.getChannelWindow (0, LOUDNESS_TYPE_MOMENTARY, source, true), nullptr);
    EXPECT_EQ (history.getChannelWindow (0, LOUDNESS_TYPE_MOMENTARY, normal, true), nullptr);
    EXPECT_EQ (history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, source, true), 0);
    EXPECT_EQ (history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, normal, true), 0);
    EXPECT_EQ (history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, target, true), 1);
    EXPECT_EQ (history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, output, true), 1);
    // Channel 2 is past the host's two channels and type 12 is past the window types; both lookups
    // give nullptr.
    EXPECT_EQ (history.getChannelWindow (2, LOUDNESS_TYPE_MOMENTARY, target, true), nullptr);
    EXPECT_EQ (history.getChannelWindow (0, (LoudnessWindowType) 12, target, false), nullptr);
}

TEST (LoudnessHistory, NonFiniteValuesSkipTheExtremes)
{
    TestHost host;
    LoudnessHistory history (nullptr, &host);
    history.prepare (true, true);

    for (float v : { -20.0f, inf, std::nanf (""), -30.0f, -inf })
        history.push (0, LOUDNESS_TYPE_PEAK, output, v);

    const auto* window = history.getChannelWindow (0, LOUDNESS_TYPE_PEAK, output, false);
    ASSERT_NE (window, nullptr);
    // The pushed count includes the three non-finite values.
    EXPECT_EQ (window->pushedCount, 5);
    // The window's extremes skip inf, NaN and -inf.
    EXPECT_EQ (window->maximum, -20.0f);
    EXPECT_EQ (window->minimum, -30.0f);
    EXPECT_EQ (window->values.size(), 10u);
    // The five pushes fill slots 5 to 9 in order, so slot 7 holds the NaN.
    EXPECT_TRUE (std::isnan (window->values[7]));

    auto& stats = history.getWindow (output, LOUDNESS_TYPE_PEAK);
    // The running average counts all five entries but sums only the finite -20 and -30 to get -50;
    // adding -10 makes the sum -60.
    EXPECT_EQ (stats.getAverage().getCount (0), 5.0);
    EXPECT_EQ (stats.getAverage().getWindowSum (0), -50.0);
    history.push (0, LOUDNESS_TYPE_PEAK, output, -10.0f);
    EXPECT_EQ (stats.getAverage().getWindowSum (0), -60.0);
    // Unlike the window fields, the running maximum and minimum do take +inf and -inf.
    EXPECT_EQ (stats.getMaximum().getWindowExtremum (0), inf);
    EXPECT_EQ (stats.getMinimum().getWindowExtremum (0), -inf);
    // Histograms take only the three finite values: -20, -30 and -10.
    EXPECT_EQ (history.getLevelHistograms().getCount (0, LOUDNESS_TYPE_PEAK, output), 3);
}

TEST (LoudnessHistory, QueueStampsFollowTheClockInBlockSteps)
{
    TestHost host;
    LoudnessHistory history (nullptr, &host);
    history.prepare (true, true);
    history.resetQueues();  // lastTime = 48000 samples

    struct Step
    {
        // An entry reuses lastTime unless the clock in samples is past lastTime + 480, in which
        // case its stamp is the clock itself. For example, 1010.1 ms is 48484.8 samples, 4.8 past
        // 48480, so it becomes the new stamp; 1012 ms is 48576 samples, only 91.2 past 48484.8, so
        // it shares that stamp.
        double timeMs, expectedStamp;
    };
    const Step steps[] = {
        { 1000.0, 48000.0 },
        { 1005.0, 48000.0 },   // 240 samples later: same block
        { 1010.0, 48000.0 },   // exactly one spacing: not past it
        { 1010.1, 48484.8 },
        { 1012.0, 48484.8 },
        { 1200.0, 57600.0 },
    };
    for (const auto& s : steps)
    {
        host.timeMs = s.timeMs;
        // Each entry carries its own clock time as its value, so the ring later shows which
        // entries were drained.
        history.enqueueValue (0, LOUDNESS_TYPE_MOMENTARY, source, (float) s.timeMs, false);
    }

    const auto& queue = history.getValueQueue();
    ASSERT_EQ (queue.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (queue[i].time, steps[i].expectedStamp, 1e-6) << i;

    // Entries stamped after the clock are not due; the rest are applied in order.
    host.timeMs = 1010.05;
    // At 1010.05 ms the clock is 48482.4 samples. The three entries stamped 48000 are due; the
    // ones stamped 48484.8 and 57600 are not.
    history.drain();
    EXPECT_EQ (queue.size(), 3);
    EXPECT_EQ (ringOf (history, 0, LOUDNESS_TYPE_MOMENTARY, source), padded (10, { 1000.0f, 1005.0f, 1010.0f }));

    // The arguments are channel, type, target delta, output delta and whether a full queue is
    // applied rather than dropped.
    history.enqueueDelta (1, LOUDNESS_TYPE_RMS, 1.0f, -1.0f, false);
    // 1300 ms is past every stamp, so the drain empties both queues.
    host.timeMs = 1300.0;
    history.drain();
    EXPECT_EQ (queue.size(), 0);
    EXPECT_EQ (history.getDeltaQueue().size(), 0);
    EXPECT_EQ (ringOf (history, 0, LOUDNESS_TYPE_MOMENTARY, source),
               padded (10, { 1000.0f, 1005.0f, 1010.0f, 1010.1f, 1012.0f, 1200.0f }));
    EXPECT_EQ (history.getPushedCount (1, LOUDNESS_TYPE_RMS, target, true), 1);

    // resetQueues drops what is queued and restarts the stamps at the clock.
    history.enqueueValue (0, LOUDNESS_TYPE_MOMENTARY, source, 1.0f, false);
    host.timeMs = 1301.0;
    // Drops the pending entry and sets lastTime to 1301 * 48 = 62448 samples.
    history.resetQueues();
    EXPECT_EQ (queue.size(), 0);
    EXPECT_NEAR (queue.getLastTime(), 1301.0 * 48.0, 1e-6);
    history.drain();
    // The count stays at 6 because the dropped entry never reaches the ring.
    EXPECT_EQ (history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, source, false), 6);
}

TEST (LoudnessHistory, ABacklogDrainsInPortionsInTheSameOrder)
{
    TestHost host;
    LoudnessHistory history (nullptr, &host);
    history.prepare (true, true);
    // With the clock at 1000 ms, all ten entries are stamped 48000.
    history.resetQueues();
    for (int i = 0; i < 7; ++i)
        history.enqueueValue (0, LOUDNESS_TYPE_MOMENTARY, source, (float) -i, false);
    for (int i = 0; i < 3; ++i)
        history.enqueueDelta (1, LOUDNESS_TYPE_RMS, (float) i, (float) -i, false);
    // At 2000 ms every entry is due, so only the portion size limits each drain.
    host.timeMs = 2000.0;

    // Values first, then deltas; each call applies at most its portion.
    EXPECT_EQ (history.drain (4), 4);
    EXPECT_EQ (ringOf (history, 0, LOUDNESS_TYPE_MOMENTARY, source), padded (10, { 0.0f, -1.0f, -2.0f, -3.0f }));
    // The second portion takes the last three values and the first delta: 3 + 1 = 4.
    EXPECT_EQ (history.drain (4), 4);
    EXPECT_EQ (history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, source, false), 7);
    EXPECT_EQ (history.getPushedCount (1, LOUDNESS_TYPE_RMS, target, true), 1);
    EXPECT_EQ (history.drain (4), 2) << "less than a portion: nothing left that is due";
    EXPECT_EQ (ringOf (history, 1, LOUDNESS_TYPE_RMS, output, true), padded (10, { 0.0f, -1.0f, -2.0f }));
    // An empty queue returns 0, with or without a portion size.
    EXPECT_EQ (history.drain (4), 0);
    EXPECT_EQ (history.drain(), 0);
}

TEST (LoudnessHistory, FullQueueIsFlushedOrDropped)
{
    for (bool apply : { false, true })
    {
        TestHost host;
        LoudnessHistory history (nullptr, &host);
        history.prepare (true, true);

        // Both queues fill to capacity with channels alternating, so each channel receives every
        // second entry.
        for (int i = 0; i < LoudnessHistory::queueCapacity; ++i)
        {
            history.enqueueValue (i % 2, LOUDNESS_TYPE_SHORT_TERM, source, -50.0f + (float) (i % 40), apply);
            history.enqueueDelta (i % 2, LOUDNESS_TYPE_SHORT_TERM, 1.0f, 2.0f, apply);
        }
        EXPECT_EQ (history.getValueQueue().size(), LoudnessHistory::queueCapacity);
        // Filling to capacity does not trigger an overflow, and nothing is applied yet.
        EXPECT_EQ (history.getPushedCount (0, LOUDNESS_TYPE_SHORT_TERM, source, false), 0);

        host.timeMs = 2000.0;
        // This enqueue finds the queue full. With apply set, the backlog is pushed into the
        // windows; otherwise it is discarded. Either way the queue restarts with only this entry,
        // stamped at the clock: 2000 * 48 = 96000.
        history.enqueueValue (0, LOUDNESS_TYPE_SHORT_TERM, source, -5.0f, apply);
        history.enqueueDelta (0, LOUDNESS_TYPE_SHORT_TERM, 3.0f, 4.0f, apply);

        SCOPED_TRACE (apply);
        EXPECT_EQ (history.getValueQueue().size(), 1);
        EXPECT_EQ (history.getDeltaQueue().size(), 1);
        EXPECT_EQ (history.getValueQueue().front().time, 96000.0);
        // Channel 0 held every second queued value; they reach the windows only when applied.
        EXPECT_EQ (history.getPushedCount (0, LOUDNESS_TYPE_SHORT_TERM, source, false), apply ? 8192 : 0);
        EXPECT_EQ (history.getPushedCount (1, LOUDNESS_TYPE_SHORT_TERM, target, true), apply ? 8192 : 0);
        // Even after 8192 applied values, the histogram counts only the 10 in the window.
        EXPECT_EQ (history.getLevelHistograms().getCount (1, LOUDNESS_TYPE_SHORT_TERM, source), apply ? 10 : 0);

        // The drain then applies the two single entries, which become the newest ring values.
        history.drain();
        EXPECT_EQ (ringOf (history, 0, LOUDNESS_TYPE_SHORT_TERM, source).back(), -5.0f);
        EXPECT_EQ (ringOf (history, 0, LOUDNESS_TYPE_SHORT_TERM, output, true).back(), 4.0f);
    }
}

TEST (LoudnessHistory, PrepareEmptiesTheQueues)
{
    TestHost host;
    LoudnessHistory history (nullptr, &host);
    history.prepare (true, true);
    history.enqueueValue (1, LOUDNESS_TYPE_PEAK, source, -1.0f, false);
    history.enqueueDelta (1, LOUDNESS_TYPE_PEAK, 0.5f, 0.5f, false);

    host.channels = 1;
    // prepare for one channel clears both queues.
    history.prepare (true, false);
    EXPECT_EQ (history.getValueQueue().size(), 0);
    EXPECT_EQ (history.getDeltaQueue().size(), 0);

    // A value queued for a channel that no longer exists is ignored by the drain.
    history.enqueueValue (1, LOUDNESS_TYPE_PEAK, source, -1.0f, false);
    history.enqueueDelta (1, LOUDNESS_TYPE_PEAK, 0.5f, 0.5f, false);
    // Entries for channel 1, which no longer exists, are taken off the queue without creating a
    // window.
    history.drain();
    EXPECT_EQ (history.getValueQueue().size(), 0);
    EXPECT_EQ (history.getChannelWindow (1, LOUDNESS_TYPE_PEAK, source, false), nullptr);
}

TEST (LoudnessHistory, ValuesQueuedOnOneThreadAreDrainedOnAnother)
{
    TestHost host;
    LoudnessHistory history (nullptr, &host);
    history.prepare (true, true);
    std::mutex historyLock;  // stands for the engine's history mutex

    constexpr int blocks = 20000;
    std::atomic<bool> done { false };
    // This thread stands for the audio side: it moves the clock by 10 ms per block and queues one
    // value and one delta under the lock.
    std::thread audio ([&] {
        for (int i = 0; i < blocks; ++i)
        {
            // The clock is set outside the lock; it is atomic, so the draining thread can read it
            // concurrently.
            host.timeMs = 1000.0 + i * 10.0;
            std::lock_guard lock (historyLock);
            // apply is true, so if the queue fills before a drain, the backlog is applied instead
            // of dropped, and the final counts can equal blocks.
            history.enqueueValue (0, LOUDNESS_TYPE_MOMENTARY, source, (float) (i % 50) - 60.0f, true);
            history.enqueueDelta (0, LOUDNESS_TYPE_MOMENTARY, (float) (i % 7), (float) (i % 5), true);
        }
        done = true;
    });

    std::int64_t lastCount = 0;
    bool monotonic = true;
    // The drain runs under the same lock as enqueue; the pushed count must never go down between
    // drains.
    while (! done.load())
    {
        std::lock_guard lock (historyLock);
        history.drain();
        const auto count = history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, source, false);
        monotonic = monotonic && count >= lastCount;
        lastCount = count;
    }
    audio.join();

    // A clock far past every stamp makes the final drain apply everything left.
    host.timeMs = 1.0e9;
    history.drain();
    EXPECT_TRUE (monotonic);
    EXPECT_EQ (history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, source, false), blocks);
    EXPECT_EQ (history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, output, true), blocks);
    // The histogram still follows the window, so it counts only 10 values.
    EXPECT_EQ (history.getLevelHistograms().getCount (0, LOUDNESS_TYPE_MOMENTARY, source), 10);
    // The last value is (19999 % 50) - 60 = 49 - 60 = -11.
    EXPECT_EQ (ringOf (history, 0, LOUDNESS_TYPE_MOMENTARY, source).back(), (float) ((blocks - 1) % 50) - 60.0f);
}
} // namespace
