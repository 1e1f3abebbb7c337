// The standalone program's state watch on a metering processor: the values the meter writes
// itself while audio plays start no state save; a setting does, and the state it saves holds
// what range learning found.
#include <common/processor/PluginStateWatch.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include "LiveMetering.h"
#include "MessageLoopWaits.h"
#include "StandaloneScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace
{
constexpr double watchRate = 48000.0;
constexpr int watchBlock = 512;
} // namespace

TEST (LoudnessStateWatch, RangeLearningWhileAudioPlaysStartsNoSaveAndASettingDoes)
{
    const qiv::test::StandaloneScope standalone;
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    auto& engine = *p.getLoudness();
    qiv::test::setUpLiveMetering (engine, 480);
    engine.setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, true);
    engine.editorOpen = true; // the standalone window's editor
    p.prepareToPlay (watchRate, watchBlock);
    {
        // Learning starts once the engine's worker has made its histogram memory: made here.
        juce::AudioBuffer<float> first (p.getTotalNumInputChannels(), watchBlock);
        juce::MidiBuffer midi;
        p.processBlock (first, midi);
        engine.runDeferredWork();
    }
    const auto rangeBefore = std::make_pair (engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS));

    // As the standalone holder saves: the processor's state block, on the message thread.
    std::atomic<int> saves { 0 };
    juce::MemoryBlock saved;
    PluginStateWatch watch ([&] {
        p.getStateInformation (saved);
        ++saves;
    });
    watch.watch (&p);
    watch.start (5);

    // 20 s of noise whose level steps every second, so that learning goes on moving the range,
    // on an audio thread while the message thread runs the watch.
    std::atomic<bool> done { false };
    std::atomic<int> silentBlocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), watchBlock);
        juce::MidiBuffer midi;
        std::mt19937 rng (7);
        const int blocks = (int) (20.0 * watchRate / watchBlock);
        for (int b = 0; b < blocks; ++b)
        {
            const float amplitude = 0.02f * (float) (1 + (b * watchBlock / (int) watchRate) % 5);
            std::uniform_real_distribution<float> dist (-amplitude, amplitude);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < watchBlock; ++i)
                    buffer.setSample (c, i, dist (rng));
            p.processBlock (buffer, midi);
            bool silent = true;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                silent = silent && buffer.getMagnitude (c, 0, watchBlock) == 0.0f;
            if (silent)
                ++silentBlocks;
        }
        done = true;
    });
    const bool finished = qiv::test::waitUntil ([&] { return done.load(); });
    audio.join();
    ASSERT_TRUE (finished);
    qiv::test::pumpMessages (20);

    const auto learned = std::make_pair (engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS));
    ASSERT_NE (learned, rangeBefore) << "range learning wrote its range";
    EXPECT_EQ (saves.load(), 0) << "the values the meter writes itself start no save";
    EXPECT_EQ (silentBlocks.load(), 0);

    // A setting starts a save, and the state saved (as at the quit) holds the learned range.
    engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS_V2, engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS_V2) - 1.0f, 0);
    ASSERT_TRUE (qiv::test::waitUntil ([&] { return saves.load() > 0; }));
    watch.stopWatching();
    LoudnessAudioProcessor restarted ("QivLoudnessMeter");
    restarted.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (restarted.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), learned.first);
    EXPECT_FLOAT_EQ (restarted.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), learned.second);
}
