// Shared set-up of the engine tests: an engine that measures without a host, block feeding
// with arbitrary host block sizes, and a recording listener.
#pragma once

#include <qiv_loudness/engine/Loudness.h>

#include "LiveMetering.h"
#include "TestSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace qiv::test
{
/** Engine set up to measure: live monitoring on, samples-based block and budgets. */
inline std::unique_ptr<Loudness> makeEngine (int blockSize = 512, int lookahead = 0, int attack = 0)
{
    // Deferred work is run once before the engine is returned, so a test starts from an engine on
    // which that work has already been done.
    auto engine = std::make_unique<Loudness>();
    setUpLiveMetering (*engine, blockSize, lookahead, attack);
    engine->runDeferredWork();
    return engine;
}

/** Seeded noise, channel-major: signal[c][i]. */
inline std::vector<std::vector<float>> makeNoise (int channels, int frames, std::uint32_t seed, float amplitude = 0.5f)
{
    // std::mt19937 is fully specified, so a given seed reproduces the same noise for the same
    // standard library; the distribution's mapping from engine output to floats may differ between
    // libraries.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<std::vector<float>> s ((std::size_t) channels, std::vector<float> ((std::size_t) frames));
    // Channels are filled one after another from one generator, so channel 1 continues the
    // sequence where channel 0 stopped and every channel gets different noise.
    for (auto& ch : s)
        for (auto& v : ch)
            v = dist (rng);
    return s;
}

inline std::vector<std::vector<float>> makeSineChannels (int channels, int frames, double rate, double frequency, double dbfs)
{
    const double amplitude = dbToGain (dbfs);
    std::vector<std::vector<float>> s ((std::size_t) channels, std::vector<float> ((std::size_t) frames));
    // Every channel receives the identical sine, with sample index i as the time base and the peak
    // amplitude taken from the dBFS level.
    for (auto& ch : s)
        for (int i = 0; i < frames; ++i)
            ch[(std::size_t) i] = (float) sineAt (amplitude, frequency, rate, i);
    return s;
}

/** Feeds `signal` through processInPlace in host blocks whose lengths come from `nextLength`
    (called with the block number); returns the output. Positions start at `startPosition`. */
template <typename T = float>
std::vector<std::vector<T>> feed (Loudness& engine, const std::vector<std::vector<float>>& signal,
                                  const std::function<int (int)>& nextLength, std::int64_t startPosition = 0)
{
    // Channel 0 sets the frame count for all channels, so the signal must hold at least one
    // channel and every channel must have that length.
    const int channels = (int) signal.size();
    const int frames = (int) signal[0].size();
    std::vector<std::vector<T>> out ((std::size_t) channels, std::vector<T> ((std::size_t) frames));
    // Allocated once at full length (at least one sample, so an empty signal still gets a valid
    // buffer); the setSize calls below then shrink it with avoidReallocating set instead of
    // allocating per block.
    juce::AudioBuffer<T> buffer (channels, std::max (1, frames));

    int done = 0;
    // nextLength must return a positive length, because done only advances by n. With 1000 frames
    // and a constant 512, the blocks are 512 and then min(512, 488) = 488.
    for (int block = 0; done < frames; ++block)
    {
        const int n = std::min (nextLength (block), frames - done);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, (T) signal[(std::size_t) c][(std::size_t) (done + i)]);

        // Float buffers go through processInPlace; any other sample type goes through processBlock
        // with the same buffer passed in all three buffer positions. The position handed over is
        // the first frame of the block.
        if constexpr (std::is_same_v<T, float>)
            engine.processInPlace (channels, channels, buffer, startPosition + done);
        else
            engine.processBlock (channels, channels, buffer, buffer, buffer, startPosition + done, false);

        // The engine processed the buffer in place, so its contents are the output for these
        // frames.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                out[(std::size_t) c][(std::size_t) (done + i)] = buffer.getSample (c, i);
        done += n;
    }
    return out;
}

/** Counts every notification and keeps the last arguments. */
struct RecordingListener : LoudnessListener
{
    // Counters are atomic so a test thread can read them while notifications arrive on another
    // thread; the last* fields are plain and are only read after the calls are done.
    std::atomic<int> willReset { 0 }, didReset { 0 }, channelTypes { 0 }, latency { 0 }, update { 0 },
        rebuild { 0 }, preparedCount { 0 }, optimization { 0 }, playback { 0 };
    int lastLatency = -1;
    // Shared by the optimization and playback notifications, so these hold whichever of the two
    // fired last.
    int lastOldState = -1, lastNewState = -1;
    std::optional<juce::AudioChannelSet> lastLayout;
    std::function<void()> onOptimization;

    void parametersWillReset (bool, bool, int) override { ++willReset; }
    void parametersReset (bool, bool, int) override { ++didReset; }
    void channelTypesChanged (std::optional<juce::AudioChannelSet> layout) override
    {
        ++channelTypes;
        lastLayout = layout;
    }
    void latencyChanged (int samples) override
    {
        ++latency;
        lastLatency = samples;
    }
    void updateRequested() override { ++update; }
    void rebuildRequested() override { ++rebuild; }
    void prepared (int, int, double, bool) override { ++preparedCount; }
    void optimizationStateChanged (int oldState, int newState) override
    {
        ++optimization;
        lastOldState = oldState;
        lastNewState = newState;
        // The optional hook runs after the counters and states are stored, so it already sees this
        // notification recorded.
        if (onOptimization)
            onOptimization();
    }
    void playbackStateChanged (int oldState, int newState) override
    {
        ++playback;
        lastOldState = oldState;
        lastNewState = newState;
    }
};
} // namespace qiv::test
