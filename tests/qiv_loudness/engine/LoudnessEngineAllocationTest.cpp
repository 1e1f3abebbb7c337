// The live path allocates nothing once the engine is prepared and warmed up, also for host
// positions that jump, run negative (pre-roll) or lie far beyond the timeline, and parameter
// changes made on the audio thread hand what they rebuild to the engine's worker. A fresh
// engine's first blocks take no page fault.
#include "AllocationCounter.h"
#include "LoudnessEngineTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include <sys/resource.h>

using namespace qiv::test;

TEST (LoudnessEngineAllocation, SteadyStateBlocksAllocateNothing)
{
    struct Case
    {
        const char* name;
        int type;
        int meterType;
        bool sidechain;
        bool playing;
        int budget;
    };
    const Case cases[] = {
        { "defaults", -1, -1, false, false, 0 },
        { "momentary playing", LOUDNESS_TYPE_MOMENTARY, 0, false, true, 0 },
        { "linked PLR side-chain look-ahead", LOUDNESS_TYPE_SHORT_TERM_LINKED, 9, true, true, 1000 },
    };

    for (const auto& k : cases)
    {
        auto engine = makeEngine (480, k.budget);
        if (k.type >= 0)
            engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, k.type);
        if (k.meterType >= 0)
            engine->setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, k.meterType);
        engine->setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, k.sidechain);
        engine->prepareToPlay (512, 2, 2, 48000.0);
        if (k.playing)
            engine->setPlaybackState (2);

        const auto noise = makeNoise (2, 512, 3, 0.3f);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::int64 position = 0;
        const auto block = [&] (juce::int64 at) {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, noise[(std::size_t) c].data(), 512);
            engine->processInPlace (2, 2, buffer, at);
        };

        for (int i = 0; i < 200; ++i, position += 512)
            block (position); // warm-up: rings and timelines reach their sizes

        AllocationScope scope;
        for (int i = 0; i < 200; ++i, position += 512)
            block (position);
        block (-48000);                                   // pre-roll
        block (-47488);
        block (std::numeric_limits<juce::int64>::max() - 10000); // far beyond the timeline
        block (1000);                                     // jump back
        block (-1);                                       // no position
        EXPECT_EQ (scope.count(), 0) << k.name;

        // The counter sees what a preparation allocates.
        engine->prepare (2, 2, true, 48000.0);
        EXPECT_GT (scope.count(), 0) << k.name;
    }
}

// A host automating the history length on its audio thread: the change itself and every block
// after it allocate nothing there; the engine's worker rebuilds the history, which is in force
// a bounded number of blocks later.
TEST (LoudnessEngineAllocation, HistoryLengthChangedOnTheAudioThreadIsRebuiltByTheWorker)
{
    auto engine = makeEngine (480);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);
    engine->prepareToPlay (480, 2, 2, 48000.0);
    engine->runDeferredWork();
    const auto historyBlocks = [&] {
        std::lock_guard lock (engine->historyMutex);
        return engine->history.getHistoryBlocks();
    };
    ASSERT_EQ (historyBlocks(), 5 * 48000 / 480); // five seconds

    const auto noise = makeNoise (2, 480, 4, 0.3f);
    juce::AudioBuffer<float> buffer (2, 480);
    int allocations = -1, blocksUntilInForce = -1;
    std::thread audio ([&] {
        juce::int64 position = 0;
        const auto block = [&] {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, noise[(std::size_t) c].data(), 480);
            engine->processInPlace (2, 2, buffer, position);
            position += 480;
        };
        for (int i = 0; i < 50; ++i)
            block();

        AllocationScope scope;
        engine->setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_MINS, 2.0f);
        engine->setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 2); // minutes
        for (int b = 1; b <= 4000 && blocksUntilInForce < 0; ++b)
        {
            block();
            std::this_thread::sleep_for (std::chrono::microseconds (500)); // a 10 ms block at 20x real time
            if (historyBlocks() == 2 * 60 * 48000 / 480)
                blocksUntilInForce = b;
        }
        allocations = scope.count();
    });
    audio.join();

    EXPECT_EQ (allocations, 0);
    EXPECT_GT (blocksUntilInForce, 0) << "the new history length never took effect";
    EXPECT_LT (blocksUntilInForce, 400) << "the new history length took effect late";
}

namespace
{
/** Drains an engine's history every millisecond, as an open editor does, until stopped. */
struct DrainingHistoryReader
{
    explicit DrainingHistoryReader (Loudness& engine)
        : thread ([this, &engine] {
              while (! stopped.load())
              {
                  {
                      std::lock_guard lock (engine.historyMutex);
                      engine.history.drain();
                  }
                  std::this_thread::sleep_for (std::chrono::milliseconds (1));
              }
          })
    {
    }
    ~DrainingHistoryReader() { stop(); }
    void stop()
    {
        stopped = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> stopped { false };
    std::thread thread;
};
} // namespace

// A fresh engine's first blocks on the audio thread, with a reader draining the history as an
// open editor does: the storage those blocks write (the history's queues until they have gone
// round once, the timelines' first blocks, the delay lines) was made resident by the
// preparation, so they take no page fault there.
TEST (LoudnessEngineAllocation, FirstBlocksWithAHistoryReaderTakeNoPageFault)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory is made on first use";
#endif
    struct Case
    {
        const char* name;
        int channels;
        int budget;
    };
    for (const auto& k : { Case { "stereo", 2, 0 }, Case { "5.1 with look-ahead", 6, 2400 } })
    {
        SCOPED_TRACE (k.name);
        constexpr int hostBlock = 1024;
        auto warm = makeEngine (480, k.budget);
        auto fresh = makeEngine (480, k.budget);
        for (auto* e : { warm.get(), fresh.get() })
            e->prepareToPlay (hostBlock, k.channels, k.channels, 48000.0);

        const auto noise = makeNoise (k.channels, hostBlock, 5, 0.3f);
        juce::AudioBuffer<float> buffer (k.channels, hostBlock);
        const auto block = [&] (Loudness& engine, juce::int64 position) {
            for (int c = 0; c < k.channels; ++c)
                buffer.copyFrom (c, 0, noise[(std::size_t) c].data(), hostBlock);
            engine.processInPlace (k.channels, k.channels, buffer, position);
        };

        DrainingHistoryReader reader (*fresh);
        long faults = -1;
        int blocks = 0;
        std::thread audio ([&] {
            // The code and this thread's stack are made first, on another engine.
            for (int i = 0; i < 200; ++i)
                block (*warm, (juce::int64) i * hostBlock);
            // Until both queues could have gone round once.
            const auto changes = fresh->history.getChangeCount();
            rusage before {}, after {};
            getrusage (RUSAGE_THREAD, &before);
            for (; blocks < 20000 && fresh->history.getChangeCount() - changes < 2 * (std::uint64_t) LoudnessHistory::queueCapacity; ++blocks)
                block (*fresh, (juce::int64) blocks * hostBlock);
            getrusage (RUSAGE_THREAD, &after);
            faults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
        });
        audio.join();
        reader.stop();
        EXPECT_LT (blocks, 20000);
        EXPECT_EQ (faults, 0) << "in " << blocks << " blocks of " << hostBlock;
    }
}

// Range learning switched on while blocks run, with a reader draining the history: the histogram
// learning writes is given its memory by the engine's worker before learning uses it, and the
// histograms wiped when learning starts are wiped only where counts landed, so the audio thread
// takes no page fault there either.
TEST (LoudnessEngineAllocation, RangeLearningSwitchedOnTakesNoPageFault)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory is made on first use";
#endif
    for (const int type : { (int) LOUDNESS_TYPE_MOMENTARY, (int) LOUDNESS_TYPE_SHORT_TERM_LINKED })
    {
        SCOPED_TRACE (type);
        constexpr int hostBlock = 1024;
        auto warm = makeEngine (480);
        auto fresh = makeEngine (480);
        for (auto* e : { warm.get(), fresh.get() })
        {
            e->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type);
            e->prepareToPlay (hostBlock, 2, 2, 48000.0);
            e->runDeferredWork();
        }
        warm->setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, true);
        warm->runDeferredWork();

        const auto noise = makeNoise (2, hostBlock, 6, 0.3f);
        juce::AudioBuffer<float> buffer (2, hostBlock);
        const auto block = [&] (Loudness& engine, juce::int64 position) {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, noise[(std::size_t) c].data(), hostBlock);
            engine.processInPlace (2, 2, buffer, position);
        };

        DrainingHistoryReader reader (*fresh);
        const float minimumBefore = fresh->getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS);
        long faults = -1;
        int learningBlocks = 0;
        std::thread audio ([&] {
            // The code (learning included) and this thread's stack are made first, on another engine.
            for (int i = 0; i < 300; ++i)
                block (*warm, (juce::int64) i * hostBlock);
            // The fresh engine's histograms fill first (the reader counts them), then learning
            // is switched on here, as a host automating it does.
            juce::int64 position = 0;
            for (int i = 0; i < 300; ++i, position += hostBlock)
                block (*fresh, position);
            rusage before {}, after {};
            getrusage (RUSAGE_THREAD, &before);
            fresh->setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, true);
            for (int i = 0; i < 20000 && learningBlocks < 300; ++i, position += hostBlock)
            {
                block (*fresh, position);
                if (fresh->learningActive.load())
                    ++learningBlocks;
                if (learningBlocks == 0)
                    std::this_thread::sleep_for (std::chrono::microseconds (200)); // the worker's turn
            }
            getrusage (RUSAGE_THREAD, &after);
            faults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
        });
        audio.join();
        reader.stop();
        ASSERT_EQ (learningBlocks, 300) << "learning never started";
        EXPECT_NE (fresh->getFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS), minimumBefore) << "learning moved nothing";
        EXPECT_EQ (faults, 0);
    }
}
