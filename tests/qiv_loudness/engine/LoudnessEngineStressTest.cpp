// An audio thread, a parameter-automation thread and a history-draining thread on one engine.
// Meant to run under the thread sanitizer too (-DQIV_SANITIZE=thread); it checks that nothing
// deadlocks or crashes and that the engine still delays bit-exactly afterwards.
#include "LoudnessEngineTestHelpers.h"
#include "WaitLimits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace qiv::test;

TEST (LoudnessEngineStress, AudioAutomationAndDrainingThreadsTogether)
{
    auto engine = makeEngine (512, 0);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);
    engine->prepareToPlay (512, 2, 2, 48000.0);
    engine->setPlaybackState (2);

    RecordingListener nested;
    nested.onOptimization = [&] { engine->notifyListenersSlot5(); };
    engine->addListener (&nested);

    std::atomic<bool> stop { false };
    std::atomic<int> audioBlocks { 0 }, automationSteps { 0 }, drains { 0 };
    const auto noise = makeNoise (2, 4096, 77, 0.3f);

    std::thread audio ([&] {
        juce::AudioBuffer<float> f (2, 4096);
        juce::AudioBuffer<double> d (2, 4096);
        juce::int64 position = 0;
        for (int i = 0; ! stop.load(); ++i)
        {
            const int n = 64 + (i * 97) % 1000;
            if (i % 5 == 4)
            {
                d.setSize (2, n, false, false, true);
                for (int c = 0; c < 2; ++c)
                    for (int s = 0; s < n; ++s)
                        d.setSample (c, s, noise[(std::size_t) c][(std::size_t) s]);
                engine->processBlock (2, 2, d, d, d, position, false);
            }
            else
            {
                f.setSize (2, n, false, false, true);
                for (int c = 0; c < 2; ++c)
                    f.copyFrom (c, 0, noise[(std::size_t) c].data(), n);
                engine->processBlock (2, 2, f, f, f, i % 50 == 49 ? -1 : position, false);
            }
            position = i % 200 == 199 ? -4800 : position + n; // occasional jumps and pre-roll
            ++audioBlocks;
        }
    });

    std::thread automation ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            switch (i % 12)
            {
                case 0: engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, (i / 12) % 12); break;
                case 1: engine->setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, (i / 12) % 11); break;
                case 2: engine->setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN, (float) (i % 7) - 3.0f); break;
                case 3: engine->setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, (float) (128 * (1 + i % 5))); break;
                case 4: engine->setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, (float) ((i % 3) * 300)); break;
                case 5: engine->setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, (i / 12) % 2 == 0); break;
                case 6: engine->setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, (i / 12) % 2 == 1); break;
                case 7: engine->resetMeters(); break;
                case 8: engine->setOptimizationState ((i / 12) % 2 == 0 ? 1 : 0); break;
                case 9: engine->setChannelTypes ((i / 12) % 2 == 0 ? std::optional (juce::AudioChannelSet::stereo()) : std::nullopt); break;
                case 10: engine->setInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, (i / 12) % 5); break;
                case 11: engine->prepare (2, 2, (i / 12) % 3 == 0, 48000.0); break;
                default: break;
            }
            ++automationSteps;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    std::thread drainer ([&] {
        RecordingListener visitor;
        while (! stop.load())
        {
            {
                std::lock_guard lock (engine->historyMutex);
                engine->history.drain();
            }
            (void) engine->getPeakHolds (LOUDNESS_TYPE_MOMENTARY);
            (void) engine->getLevelCell (LOUDNESS_TYPE_MOMENTARY, 0);
            (void) engine->getOutputPeakDb();
            (void) engine->getInputAvailable();
            engine->addListener (&visitor);
            engine->notifyListenersSlot6();
            engine->removeListener (&visitor);
            ++drains;
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // At least 1.5 s and a few rounds of every automation step (slow under the sanitizers).
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds (1500)
           || (automationSteps.load() < 2 * 12 && std::chrono::steady_clock::now() - start < std::chrono::seconds (120)))
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    stop = true;
    audio.join();
    automation.join();
    drainer.join();
    engine->removeListener (&nested);

    EXPECT_GT (audioBlocks.load(), 10);
    EXPECT_GE (automationSteps.load(), 2 * 12);
    EXPECT_GT (drains.load(), 10);

    // Still consistent: a fresh preparation delays bit-exactly.
    engine->setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, 0.0f);
    engine->setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, false);
    engine->prepare (2, 2, true, 48000.0);
    engine->runDeferredWork(); // the worker holds the engine now and then until it is idle
    const auto signal = makeNoise (2, 9000, 5);
    const auto out = feed (*engine, signal, [] (int b) { return 100 + (b * 37) % 900; });
    const int delay = engine->getDelaySamples();
    for (int c = 0; c < 2; ++c)
        for (int t = delay; t < 9000; ++t)
            ASSERT_EQ (out[(std::size_t) c][(std::size_t) t], signal[(std::size_t) c][(std::size_t) (t - delay)]) << t;
}

// The worker holds the engine while it rebuilds storage, which can take long when much grows.
// A reset or a preset load on another thread (the host's message thread) waits only for a block
// in progress, not for such a holder.
TEST (LoudnessEngineStress, ResetsAndPresetLoadsDoNotWaitForTheWorkersHoldOfTheEngine)
{
    auto engine = makeEngine (480, 0);
    engine->prepareToPlay (480, 2, 2, 48000.0);
    engine->runDeferredWork();
    ASSERT_GT (engine->getPresetCount(), 1);

    std::promise<void> held, release;
    std::thread holder ([&] {
        std::lock_guard lock (engine->engineMutex);
        held.set_value();
        release.get_future().wait_for (std::chrono::milliseconds (2 * qiv::test::waitLimitMs));
    });
    held.get_future().wait();

    auto calls = std::async (std::launch::async, [&] {
        engine->reset (true, true, 0);
        engine->readPreset (engine->getPreset (1), true);
    });
    // Well beyond any scheduling delay: a wait for the holder would last twice as long.
    EXPECT_EQ (calls.wait_for (std::chrono::milliseconds (qiv::test::waitLimitMs)), std::future_status::ready);
    release.set_value();
    holder.join();
    calls.wait();
}
