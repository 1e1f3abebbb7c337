#include "AllocationCounter.h"
#include "LockHeldElsewhere.h"
#include "LoudnessEngineTestHelpers.h"

#include <common/util/PluginRunFlags.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

using namespace qiv::test;

namespace
{
// The value an empty meter, peak hold or output peak reads.
constexpr float minusInf = -std::numeric_limits<float>::infinity();
constexpr double rate = 48000.0;

/** out[t] must be in[t - delay] bit for bit, zeros before. Returns the first failing index or -1. */
template <typename T>
long firstDelayMismatch (const std::vector<std::vector<float>>& in, const std::vector<std::vector<T>>& out, int delay)
{
    // Walks channel by channel. The first `delay` samples must be exactly zero, and after that
    // out[c][t] must equal in[c][t - delay] converted to T. For example, with delay 1024,
    // out[c][1500] must equal in[c][476]. It returns the first mismatching sample index (the
    // channel isn't reported) and reads in[c].size() samples of each output channel.
    for (std::size_t c = 0; c < in.size(); ++c)
        for (std::size_t t = 0; t < in[c].size(); ++t)
        {
            // The cast to long keeps the comparison signed, so t < delay also works for a delay of
            // 0.
            const T expected = (long) t < delay ? T (0) : (T) in[c][t - (std::size_t) delay];
            if (out[c][t] != expected)
                return (long) t;
        }
    return -1;
}
} // namespace

//==============================================================================
TEST (LoudnessEngine, ConstructionStartsEmptyAndDestructionWithoutTaskDoesNotThrow)
{
    // Declared outside the inner scope so it outlives the engine and still holds the state change
    // the destructor reports.
    RecordingListener listener;
    {
        auto engine = makeEngine();
        EXPECT_EQ (engine->getPlaybackState(), 0);
        EXPECT_EQ (engine->getOptimizationState(), 0);
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        {
            for (float v : engine->getPeakHolds ((LoudnessWindowType) t))
                EXPECT_EQ (v, minusInf);
            EXPECT_EQ (engine->getPeakHoldLatest ((LoudnessWindowType) t), minusInf);
        }
        EXPECT_EQ (engine->getGainDb(), 0.0f);
        EXPECT_EQ (engine->getOutputPeakDb(), minusInf);

        // The base's own setter: state 4 without any task behind it.
        engine->addListener (&listener);
        // The qualified call uses LoudnessOptimizationState's own setter, not the engine's
        // override, so state becomes 4 with no task; destroying the engine must then report 4 to 3
        // without throwing.
        engine->LoudnessOptimizationState::startOptimizingAsync();
        EXPECT_EQ (engine->getOptimizationState(), 4);
    } // must not throw std::future_error
    EXPECT_EQ (listener.lastOldState, 4);
    EXPECT_EQ (listener.lastNewState, 3);
}

TEST (LoudnessEngine, ListenersAreCalledInOrderOnceOrTwiceAndRemovedCompletely)
{
    auto engine = makeEngine();
    RecordingListener a, b;
    engine->addListener (&a);
    engine->addListener (&b);
    // a is registered twice and so hears each broadcast twice (update 2); the single
    // removeListener below drops both registrations, since a.update then stays 2.
    engine->addListener (&a);

    engine->notifyListenersSlot5();
    engine->notifyListenersSlot6();
    EXPECT_EQ (a.update, 2);
    EXPECT_EQ (a.rebuild, 2);
    EXPECT_EQ (b.update, 1);

    // The repeated state 1 is not reported, so b counts only 0 to 1 and 1 to 2.
    engine->setPlaybackState (1);
    engine->setPlaybackState (1); // unchanged: nothing
    engine->setPlaybackState (2);
    EXPECT_EQ (b.playback, 2);
    EXPECT_EQ (b.lastOldState, 1);
    EXPECT_EQ (b.lastNewState, 2);

    // Each channel-type call is reported, including the one that clears the layout with nullopt.
    engine->setChannelTypes (juce::AudioChannelSet::stereo());
    engine->setChannelTypes (std::nullopt);
    EXPECT_EQ (b.channelTypes, 2);
    EXPECT_FALSE (b.lastLayout.has_value());
    EXPECT_FALSE (engine->getLayout().has_value());

    engine->removeListener (&a);
    engine->notifyListenersSlot5();
    EXPECT_EQ (a.update, 2);
    EXPECT_EQ (b.update, 2);
    engine->removeListener (&a); // not registered any more: nothing happens
    engine->removeListener (&b);
}

TEST (LoudnessEngine, ANotificationMayBroadcastAgainOnTheSameThread)
{
    auto engine = makeEngine();
    RecordingListener listener;
    // The callback broadcasts again from inside a notification; the state change must then produce
    // exactly one optimization and one update notification, with no deadlock.
    listener.onOptimization = [&] { engine->notifyListenersSlot5(); };
    engine->addListener (&listener);

    engine->setOptimizationState (1);
    EXPECT_EQ (listener.optimization, 1);
    EXPECT_EQ (listener.update, 1);
    engine->removeListener (&listener);
}

TEST (LoudnessEngine, ResetTellsListenersBeforeAndAfterAndClearsOptimization)
{
    auto engine = makeEngine();
    RecordingListener listener;
    engine->addListener (&listener);
    engine->setOptimizationState (3);
    listener.optimization = 0;

    // reset tells listeners once before and once after, and drops the optimization state from 3 to
    // 0.
    engine->reset (true, false, 0);
    EXPECT_EQ (listener.willReset, 1);
    EXPECT_EQ (listener.didReset, 1);
    EXPECT_EQ (engine->getOptimizationState(), 0);

    engine->visualRangeManual = true;
    // The predicate receives the kind and index of each parameter and returns true for the ones to
    // keep; kind 2 with RANGE_AUTO spares visualRangeManual, which a plain reset clears.
    engine->resetExcept (true, false, 0, [] (int kind, int index) { return kind == 2 && index == PLUGIN_PARAM_BOOL_RANGE_AUTO; });
    EXPECT_TRUE (engine->visualRangeManual);
    engine->reset (true, false, 0);
    EXPECT_FALSE (engine->visualRangeManual);
    engine->removeListener (&listener);
}

//==============================================================================
TEST (LoudnessEnginePrepare, LatencyAndOutputDelayFollowTheBudgets)
{
    // Latency is 0 when both budgets are 0. Otherwise the budgets plus the engine block are
    // rounded up to a multiple of that block: 700 + 300 + 480 = 1480, which becomes 1920. The
    // internal delay line is at least one block long, so for block 512 with no budget it is 512.
    struct Case
    {
        int block, lookahead, attack, latency;
    };
    const Case cases[] = {
        { 512, 0, 0, 0 },       // no budget: no latency; the processing blocks delay nothing
        { 512, 1, 0, 1024 },    // ceilMultiple (1 + 512, 512)
        { 512, 0, 1, 1024 },
        { 480, 700, 300, 1920 } // ceilMultiple (1000 + 480, 480)
    };

    for (const auto& k : cases)
    {
        auto engine = makeEngine (k.block, k.lookahead, k.attack);
        engine->setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, true);
        // The 512 passed here is the host block; the engine block comes from makeEngine.
        engine->prepareToPlay (512, 2, 2, rate);
        EXPECT_EQ (engine->getDelaySamples(), k.latency) << k.block << " " << k.lookahead << " " << k.attack;
        EXPECT_EQ (engine->getReportedLatency(), k.latency);
        EXPECT_EQ (engine->processingState.latencySamples, k.latency);
        EXPECT_EQ (engine->processingState.delaySamples, std::max (k.block, k.latency));

        // Without delay compensation the host is told no latency, and none is added.
        engine->setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, false);
        // The compensation change takes effect through deferred work and drops both the reported
        // and the applied delay to 0.
        engine->runDeferredWork();
        EXPECT_EQ (engine->getReportedLatency(), 0);
        EXPECT_EQ (engine->getDelaySamples(), 0);
    }
}

TEST (LoudnessEnginePrepare, UnchangedPreparationRebuildsNothingUnlessBudgetOrForce)
{
    auto engine = makeEngine (512);
    RecordingListener listener;
    engine->addListener (&listener);

    // The first preparation rebuilds, so it sends one latency and one prepared notification.
    engine->prepare (2, 2, false, rate);
    EXPECT_EQ (listener.latency, 1);
    EXPECT_EQ (listener.preparedCount, 1);

    // An identical prepare is still announced as prepared but rebuilds nothing; forcing it with
    // the third argument, or changing the channel count, rebuilds.
    engine->prepare (2, 2, false, rate);
    EXPECT_EQ (listener.latency, 1); // nothing rebuilt
    EXPECT_EQ (listener.preparedCount, 2);

    engine->prepare (2, 2, true, rate);
    EXPECT_EQ (listener.latency, 2);

    engine->prepare (1, 2, false, rate);
    EXPECT_EQ (listener.latency, 3);

    engine->setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, 10.0f); // reconfigures
    engine->runDeferredWork();
    const int afterBudget = listener.latency;
    EXPECT_EQ (afterBudget, 4);
    // Once a budget is set, even an unchanged prepare rebuilds, which makes the fifth latency
    // notification.
    engine->prepare (1, 2, false, rate);
    EXPECT_EQ (listener.latency, 5); // a budget always rebuilds
    engine->removeListener (&listener);
}

// Hosts release and activate again with the same set-up, some on a real-time thread. That never
// waits for a lock another thread holds for long work (a reader, the editor's drawing, the
// worker rebuilding storage) and allocates nothing; once the holder is done the meters start
// afresh, and a tone then reads what it reads after an uncontended activation.
TEST (LoudnessEnginePrepare, ActivatingAgainWithTheSameSetUpWaitsForNoLock)
{
    constexpr int hostBlock = 512;
    const auto fixedBlocks = [] (int) { return hostBlock; };
    const auto noise = makeNoise (2, hostBlock * 40, 7);
    const auto tone = makeSineChannels (2, (int) rate * 2, rate, 997.0, -20.0);

    // Readings from one run: whether the activation returned while the lock was held, its
    // allocation count (-1 if never measured), the prepared notifications, the reading straight
    // after activation, and the tone's reading and peak-hold row.
    struct Readings
    {
        bool returnedWhileHeld = false;
        int allocations = -1;
        int prepared = 0;
        float afterActivation = 0.0f;
        float tone = 0.0f;
        Loudness::PeakHoldRow toneRow {};
    };
    // Meters noise, activates again through `contend` (which calls the activation while it holds
    // something), lets deferred work finish, then meters the tone.
    using Contend = std::function<bool (Loudness&, const std::function<void()>&)>;
    // Meters momentary-linked loudness on noise so the meters hold values. It then runs the
    // activation through `contend` inside an AllocationScope that counts allocations made by
    // prepareToPlay, and ends by metering two seconds of a 997 Hz tone.
    const auto run = [&] (const Contend& contend) {
        Readings r;
        auto engine = makeEngine (480);
        engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY_LINKED);
        engine->prepareToPlay (hostBlock, 2, 2, rate);
        engine->runDeferredWork();
        feed (*engine, noise, fixedBlocks);
        RecordingListener listener;
        engine->addListener (&listener);
        r.returnedWhileHeld = contend (*engine, [&] {
            AllocationScope scope;
            engine->prepareToPlay (hostBlock, 2, 2, rate);
            r.allocations = scope.count();
        });
        // Any rebuild or host work still pending finishes here, before the meters are read.
        engine->runDeferredWork(); // waits for a run in progress on the worker
        r.prepared = listener.preparedCount;
        engine->removeListener (&listener);
        r.afterActivation = engine->getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED);
        feed (*engine, tone, fixedBlocks);
        r.tone = engine->getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED);
        r.toneRow = engine->getPeakHolds (LOUDNESS_TYPE_MOMENTARY_LINKED);
        return r;
    };
    // Builds a contender from a pointer to one of the engine's mutex members;
    // returnsWhileHeldElsewhere holds that mutex on another thread and reports whether the
    // activation finished meanwhile.
    const auto holding = [] (std::mutex Loudness::* lock) {
        return [lock] (Loudness& e, const std::function<void()>& activate) { return returnsWhileHeldElsewhere (e.*lock, activate); };
    };
    // The worker busy with the owner's work, with or without the engine (as when it rebuilds
    // storage); it ends once the activation has returned, or after the wait limit.
    const auto workerBusy = [] (bool withEngine) {
        // Queues host work that optionally locks engineMutex and then blocks in holdUntilReturned.
        // The caller spins until the worker has flagged `held`, activates, and samples `held` to
        // learn whether the worker still held it. Only then does it set `returned`, so the
        // runDeferredWork after it can finish before `held`, `returned` and the host work go away.
        return [withEngine] (Loudness& e, const std::function<void()>& activate) {
            std::atomic<bool> held { false }, returned { false };
            e.setHostWork ([&] {
                std::unique_lock lock (e.engineMutex, std::defer_lock);
                if (withEngine)
                    lock.lock();
                held = true;
                holdUntilReturned (returned);
                held = false;
            });
            e.requestWork (Loudness::workHost);
            while (! held)
                std::this_thread::yield();
            activate();
            const bool whileHeld = held;
            returned = true;
            e.runDeferredWork();
            e.setHostWork (nullptr);
            return whileHeld;
        };
    };

    // The uncontended reference: its allocation count, its fresh meters and its tone reading are
    // the values every contended run must reproduce.
    const auto reference = run ([] (Loudness&, const std::function<void()>& activate) {
        activate();
        return true;
    });
    EXPECT_EQ (reference.allocations, 0);
    EXPECT_EQ (reference.afterActivation, minusInf) << "the meters start afresh";
    // A stereo 997 Hz sine at -20 dBFS a channel: K-weighting adds 0.691 dB there, which the
    // definition takes off again, so both channels' mean squares (0.005 each) give -20 LUFS.
    EXPECT_NEAR (reference.tone, -20.0f, 0.05f);

    // Three lock holders and two busy-worker cases; each run must return while held, allocate
    // nothing, notify prepared once and give the reference tone values exactly.
    const std::pair<const char*, Contend> holders[] = {
        { "engine", holding (&Loudness::engineMutex) },
        { "preparation", holding (&Loudness::preparationMutex) },
        { "history", holding (&Loudness::historyMutex) },
        { "worker with the engine", workerBusy (true) },
        { "worker alone", workerBusy (false) },
    };
    for (const auto& [name, contend] : holders)
    {
        SCOPED_TRACE (name);
        const auto r = run (contend);
        EXPECT_TRUE (r.returnedWhileHeld) << "the activation waited";
        EXPECT_EQ (r.allocations, 0);
        EXPECT_EQ (r.prepared, 1) << "listeners hear of the activation once";
        EXPECT_EQ (r.afterActivation, minusInf) << "the meters start afresh";
        // Exact float equality: an activation under contention must leave the meters in the same
        // state as an uncontended one, not merely a close one.
        EXPECT_EQ (r.tone, reference.tone);
        EXPECT_EQ (r.toneRow, reference.toneRow) << "the meter values of the tone";
    }
}

TEST (LoudnessEnginePrepare, ResetMetersClearsPeakHoldsAndGainReduction)
{
    auto engine = makeEngine (480);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);
    engine->prepareToPlay (512, 2, 2, rate);
    const auto signal = makeSineChannels (2, 48000, rate, 1000.0, -20.0);
    feed (*engine, signal, [] (int) { return 512; });
    // One second of a -20 dBFS 1 kHz sine lifts the momentary hold at index 7 above -30.
    EXPECT_GT (engine->getPeakHolds (LOUDNESS_TYPE_MOMENTARY)[7], -30.0f);

    engine->setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, 3.0f);
    // resetMeters also sets the gain-reduction parameter back to 0, besides clearing the peak
    // holds and the output peak.
    engine->resetMeters();
    EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION), 0.0f);
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        for (float v : engine->getPeakHolds ((LoudnessWindowType) t))
            EXPECT_EQ (v, minusInf);
    EXPECT_EQ (engine->getOutputPeakDb(), minusInf);
}

//==============================================================================
// A sample comes out unchanged exactly the delay later, whatever the engine block and host block.
TEST (LoudnessEngineDelay, BitExactOverBlockSizeCombinations)
{
    const int frames = 20000;
    const auto signal = makeNoise (2, frames, 7);
    // 4 engine blocks times 3 budgets times 5 host patterns gives 60 engines; the host patterns
    // include 1-frame blocks, empty blocks and blocks far longer than the engine block.
    const int blockSizes[] = { 32, 441, 512, 1000 };
    const int budgets[] = { 0, 1, 700 };
    const std::vector<std::function<int (int)>> hosts = {
        [] (int) { return 1; },
        [] (int) { return 37; },
        [] (int) { return 512; },
        [] (int) { return 4096; },
        [] (int b) { static const int pattern[] = { 0, 13, 1024, 1, 600, 0, 2048, 77 }; return pattern[b % 8]; },
    };

    for (int block : blockSizes)
        for (int budget : budgets)
            for (std::size_t h = 0; h < hosts.size(); ++h)
            {
                auto engine = makeEngine (block, budget);
                // 4096 is the largest block any host pattern hands in.
                engine->prepareToPlay (4096, 2, 2, rate);
                const int delay = engine->getDelaySamples();
                const auto out = feed (*engine, signal, hosts[h]);
                EXPECT_EQ (firstDelayMismatch (signal, out, delay), -1)
                    << "block " << block << " budget " << budget << " host pattern " << h;
            }
}

// The audio handed back is delayed by the reported latency whether or not a block is measured:
// an editor that opens and closes while the host plays moves no sample.
TEST (LoudnessEngineDelay, MeasuredAndUnmeasuredBlocksKeepTheSameDelay)
{
    const auto signal = makeNoise (2, 30000, 21);
    for (int budget : { 0, 700 })
    {
        auto engine = makeEngine (480, budget);
        engine->setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, true);
        engine->prepareToPlay (1024, 2, 2, rate);
        EXPECT_EQ (engine->getDelaySamples(), engine->getReportedLatency());
        // Budget 700 plus block 480 is 1180, which rounds up to 1440, a multiple of 480.
        EXPECT_EQ (engine->getReportedLatency(), budget == 0 ? 0 : 1440);

        const auto out = feed (*engine, signal, [&] (int b) {
            // The editor flag flips every three blocks, so measured and unmeasured blocks of 1024
            // and 333 frames interleave.
            engine->editorOpen = (b / 3) % 2 == 0; // three blocks measured, three passed through
            return b % 2 == 0 ? 1024 : 333;
        });
        EXPECT_EQ (firstDelayMismatch (signal, out, engine->getDelaySamples()), -1) << budget;
    }
}

TEST (LoudnessEngineDelay, DoubleBlocksAreDelayedBitExactToo)
{
    const auto signal = makeNoise (2, 12000, 11);
    for (int budget : { 0, 300 })
    {
        auto engine = makeEngine (480, budget);
        engine->prepareToPlay (1024, 2, 2, rate);
        // The double path converts the float input to double for the comparison, so a double block
        // must delay just as exactly.
        const auto out = feed<double> (*engine, signal, [] (int b) { return b % 2 == 0 ? 1000 : 123; });
        EXPECT_EQ (firstDelayMismatch (signal, out, engine->getDelaySamples()), -1) << budget;
    }
}

// The block length is captured at preparation: a change that does not reconfigure (notify tag 1)
// must not desynchronise the delay lines sized for the old length.
TEST (LoudnessEngineDelay, BlockLengthIsTheOneCapturedAtPreparation)
{
    auto engine = makeEngine (512, 100);
    engine->prepareToPlay (512, 2, 2, rate);
    const int delay = engine->getDelaySamples();
    // Tag 1 changes the stored block size to 4800 without reconfiguring; processing keeps the
    // prepared 512 and the delay read before the change.
    engine->setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 4800.0f, 1);
    EXPECT_EQ (engine->getBlockSizeSamples(), 4800);

    const auto signal = makeNoise (2, 15000, 3);
    const auto out = feed (*engine, signal, [] (int) { return 256; });
    EXPECT_EQ (firstDelayMismatch (signal, out, delay), -1);
    EXPECT_EQ (engine->getPreparedBlockSize(), 512);

    // reconfigure applies the stored length, so the prepared block size becomes 4800.
    engine->reconfigure (false); // now the new length takes over
    EXPECT_EQ (engine->getPreparedBlockSize(), 4800);
}

TEST (LoudnessEngineDelay, ExportAppliesTheOutputGainToProcessedChannels)
{
    auto engine = makeEngine (512);
    engine->prepareToPlay (512, 2, 2, rate);
    engine->setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, -6.0f);
    engine->exporting = true;
    const auto signal = makeNoise (2, 8192, 5);
    const auto out = feed (*engine, signal, [] (int) { return 512; });
    // -6 dB as a linear factor, 10^(-0.3), about 0.501; each output sample must equal exactly this
    // float times the delayed input.
    const float g = std::pow (10.0f, 0.05f * -6.0f);
    const int delay = engine->getDelaySamples();
    for (int c = 0; c < 2; ++c)
        for (int t = delay; t < 8192; ++t)
            ASSERT_EQ (out[(std::size_t) c][(std::size_t) t], g * signal[(std::size_t) c][(std::size_t) (t - delay)]);
}

TEST (LoudnessEngineDelay, UnmeasuredBlocksPassThroughAndMetersStayEmpty)
{
    auto engine = makeEngine (512);
    engine->setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, false);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_PEAK);
    // Two inputs and three outputs; output channel 2 is pre-filled with noise so the test can see
    // it silenced.
    engine->prepareToPlay (512, 2, 3, rate);

    juce::AudioBuffer<float> in (2, 512), out (3, 512);
    const auto noise = makeNoise (3, 512, 9);
    for (int c = 0; c < 2; ++c)
        in.copyFrom (c, 0, noise[(std::size_t) c].data(), 512);
    out.copyFrom (2, 0, noise[2].data(), 512);

    // With live monitoring off, the block passes through unshifted, the extra output channel is
    // zeroed and nothing is measured.
    engine->processBlock (2, 3, in, in, out, 0, false);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (out.getSample (c, i), in.getSample (c, i));
    EXPECT_EQ (out.getMagnitude (2, 0, 512), 0.0f);
    EXPECT_EQ (engine->getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY), minusInf);

    engine->setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true);
    // Live monitoring alone isn't enough: with the editor closed and no playback state set, the
    // block stays unmeasured.
    engine->editorOpen = false; // no editor and no playback: still not measured
    engine->processBlock (2, 3, in, in, out, 512, false);
    EXPECT_EQ (engine->getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY), minusInf);

    // In a unit-test run the gate opens without an editor.
    PluginRunFlags::overrideCommandLineForTesting (std::vector<std::string> { "--unit-tests" });
    engine->processBlock (2, 3, in, in, out, 1024, false);
    PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
    EXPECT_GT (engine->getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_PEAK), -20.0f);
}

TEST (LoudnessEngineDelay, AnyRateAndChannelCount)
{
    for (double sampleRate : { 8000.0, 44100.0, 96000.0 })
        for (int channels : { 1, 6 })
        {
            // 300 plus 441 is 741, which rounds up to 882, a multiple of 441; the latency doesn't
            // depend on the sample rate or the channel count.
            auto engine = makeEngine (441, 300);
            engine->setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, true);
            engine->prepareToPlay (1024, channels, channels, sampleRate);
            EXPECT_EQ (engine->getReportedLatency(), 882);
            EXPECT_EQ (engine->getSampleRate(), (float) sampleRate);
            const auto signal = makeNoise (channels, 9000, 17);
            const auto out = feed (*engine, signal, [] (int b) { return b % 2 == 0 ? 1024 : 100; });
            EXPECT_EQ (firstDelayMismatch (signal, out, 882), -1) << sampleRate << " " << channels;
        }

    // A rate of 0 or below is stored as 1.
    auto engine = makeEngine (441);
    // A rate of 0 is stored as 1.
    engine->prepareToPlay (512, 2, 2, 0.0);
    EXPECT_EQ (engine->getSampleRate(), 1.0f);
}
