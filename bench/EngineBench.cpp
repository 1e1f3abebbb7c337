// Real-time factor of the engine's live per-block path: 48 kHz stereo in 512-sample host blocks,
// at the default settings and with all twelve loudness kinds measured. The "realtime" counter is
// seconds of audio processed per second of processing time. Also the engine's activation: its
// first preparation and a preparation again with the same set-up.
#include <qiv_loudness/engine/Loudness.h>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int hostBlock = 512;
constexpr int channels = 2;

void runLivePath (benchmark::State& state, bool allKinds)
{
    auto engine = std::make_unique<Loudness>();
    engine->setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true); // measure without a host transport
    engine->prepareToPlay (hostBlock, channels, channels, sampleRate);
    if (allKinds)
        engine->setOptimizationState (2); // analysing: every kind is measured

    // Ten seconds of pink-ish noise, replayed.
    const int frames = (int) sampleRate * 10;
    const auto source = qiv::bench::makeSmoothedNoise (channels, frames, 1);

    juce::AudioBuffer<float> block (channels, hostBlock);
    juce::int64 position = 0;
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        const int start = (int) (position % (frames - hostBlock));
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, source, c, start, hostBlock);
        engine->processBlock (channels, channels, block, block, block, position, false);
        position += hostBlock;
        samples += hostBlock;
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.counters["realtime"] = benchmark::Counter ((double) samples / sampleRate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (samples);
}
} // namespace

// Activation at the defaults: a fresh engine's first preparation (what a host's first
// prepareToPlay costs beyond the processor) and a preparation again with the same set-up.
static void BM_EngineFirstPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = std::make_unique<Loudness>();
        state.ResumeTiming();
        engine->prepareToPlay (hostBlock, channels, channels, sampleRate);
        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }
}

static void BM_EnginePrepareAgain (benchmark::State& state)
{
    auto engine = std::make_unique<Loudness>();
    engine->prepareToPlay (hostBlock, channels, channels, sampleRate);
    engine->runDeferredWork();
    for (auto _ : state)
        engine->prepareToPlay (hostBlock, channels, channels, sampleRate);
}

BENCHMARK (BM_EngineFirstPrepare)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_EnginePrepareAgain)->Unit (benchmark::kMicrosecond)->UseRealTime();

static void BM_EngineLiveDefaults (benchmark::State& state) { runLivePath (state, false); }
static void BM_EngineLiveAllKinds (benchmark::State& state) { runLivePath (state, true); }

BENCHMARK (BM_EngineLiveDefaults)->MinTime (2.0)->UseRealTime();
BENCHMARK (BM_EngineLiveAllKinds)->MinTime (2.0)->UseRealTime();

BENCHMARK_MAIN();
