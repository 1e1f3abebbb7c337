// Kernel throughput in the file-check configuration (stereo 48 kHz, integrated + loudness range
// + sample peak + true peak, histogram storage, calls of 4096 frames), next to the reference
// library in the same configuration on the same buffer. Prints the throughput ratio. Beside them,
// the measurement of an analysis worker on the same buffer.
#include <qiv_loudness/dsp/LoudnessMeasurement.h>
#include <qiv_loudness/dsp/LoudnessMeterState.h>

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
// Frames are interleaved, so frame i of channel c sits at index i * channels + c in every buffer
// built from these constants.
constexpr unsigned sampleRate = 48000;
constexpr unsigned channels = 2;
constexpr std::size_t blockFrames = 4096;
// 960000 frames, which is 20 s at 48 kHz. With calls of 4096 frames this gives 234 full calls
// (958464 frames) and a last call of 1536.
constexpr std::size_t bufferFrames = sampleRate * 20;

/** 20 s of stereo noise with level changes and a silent stretch, the same for every run. */
const std::vector<float>& testBuffer()
{
    // The static lambda runs once, on first use. Every benchmark and every repetition that asks
    // for it reads the same samples.
    static const std::vector<float> buffer = [] {
        std::vector<float> samples (bufferFrames * channels);
        // A fixed seed makes the noise identical from run to run, so results from different builds
        // can be compared.
        std::mt19937 rng (1234);
        std::normal_distribution<float> noise (0.0f, 1.0f);
        for (std::size_t i = 0; i < bufferFrames; ++i)
        {
            const std::size_t second = i / sampleRate;
            // Second 13 is silent. Every other second has gain 0.1 * 0.5^(second % 5), which
            // cycles through 0.1, 0.05, 0.025, 0.0125 and 0.00625. For example, second 7 gives 7 %
            // 5 = 2, so the gain is 0.025.
            const float gain = second == 13 ? 0.0f : 0.1f * std::pow (0.5f, (float) (second % 5));
            for (unsigned c = 0; c < channels; ++c)
                samples[i * channels + c] = gain * noise (rng);
        }
        return samples;
    }();
    return buffer;
}

// runningBlock is passed unchanged as the last argument of create. The two registrations below
// capture 4096 and 0.
void kernel (benchmark::State& state, int runningBlock)
{
    // Both the kernel and the reference run under the same denormal setting, so the silent second
    // costs them alike.
    const juce::ScopedNoDenormals noDenormals;
    const auto& buffer = testBuffer();
    const unsigned mode = LoudnessMeterMode::Integrated | LoudnessMeterMode::Range | LoudnessMeterMode::TruePeak | LoudnessMeterMode::Histogram;
    // The meter is created once, outside the timing loop. Its state keeps growing over every
    // iteration, so integrated loudness and range are computed over all frames added so far.
    auto* meter = LoudnessMeterState::create (channels, sampleRate, mode, runningBlock);
    double peak = 0.0;

    for (auto _ : state)
    {
        for (std::size_t pos = 0; pos < bufferFrames; pos += blockFrames)
        {
            const std::size_t n = std::min (blockFrames, bufferFrames - pos);
            LoudnessMeterState::addFrames (meter, buffer.data() + pos * channels, 1.0, n);
            // The peaks are read after each call, mirroring the reference's per-call queries, so
            // both sides do the same amount of peak work.
            for (unsigned c = 0; c < channels; ++c)
                peak = std::max ({ peak, meter->d->samplePeak[c], meter->d->truePeak[c] });
        }
        double integrated = 0.0, range = 0.0;
        LoudnessMeterState::gatedLoudness (meter, integrated);
        LoudnessMeterState::loudnessRange (meter, range);
        // Using the combined result keeps the compiler from dropping the measurements as unused.
        benchmark::DoNotOptimize (integrated + range + peak);
    }

    // One item is one frame, so Google Benchmark's items_per_second is frames per second. main
    // reads that counter as throughput.
    state.SetItemsProcessed ((std::int64_t) state.iterations() * (std::int64_t) bufferFrames);
    LoudnessMeterState::destroy (meter);
}

void reference (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto& buffer = testBuffer();
    // These mode flags match the kernel's mode, so the two measure the same configuration.
    auto* meter = ebur128_init (channels, sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    double peak = 0.0;

    for (auto _ : state)
    {
        for (std::size_t pos = 0; pos < bufferFrames; pos += blockFrames)
        {
            const std::size_t n = std::min (blockFrames, bufferFrames - pos);
            ebur128_add_frames_float (meter, buffer.data() + pos * channels, n);
            for (unsigned c = 0; c < channels; ++c)
            {
                double samplePeak = 0.0, truePeak = 0.0;
                // The previous-call peaks cover only the frames of the call just made. This is why
                // they are queried inside the call loop.
                ebur128_prev_sample_peak (meter, c, &samplePeak);
                ebur128_prev_true_peak (meter, c, &truePeak);
                peak = std::max ({ peak, samplePeak, truePeak });
            }
        }
        double integrated = 0.0, range = 0.0;
        ebur128_loudness_global (meter, &integrated);
        ebur128_loudness_range (meter, &range);
        benchmark::DoNotOptimize (integrated + range + peak);
    }

    state.SetItemsProcessed ((std::int64_t) state.iterations() * (std::int64_t) bufferFrames);
    ebur128_destroy (&meter);
}

/** Seeded noise of any channel count, 4 s, the same for every run. */
const std::vector<float>& noiseBuffer (unsigned channelCount)
{
    // Buffers are built on first request and kept. References handed out stay valid, because
    // inserting into a std::map never moves existing elements.
    static std::map<unsigned, std::vector<float>> buffers;
    auto& samples = buffers[channelCount];
    if (samples.empty())
    {
        // The seed depends on the channel count, so each count gets its own noise that is still
        // repeatable.
        std::mt19937 rng (99 + channelCount);
        std::normal_distribution<float> noise (0.0f, 0.1f);
        // Four seconds, which is 192000 frames per channel.
        samples.resize ((std::size_t) sampleRate * 4 * channelCount);
        for (auto& x : samples)
            x = noise (rng);
    }
    return samples;
}

/** The momentary path alone (weighting and 100 ms energies), where the K-weighting dominates,
    for the channel count in range (0), next to the reference library's momentary mode. */
void momentary (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    // The channel count comes from the registrations below: 1, 2 or 6.
    const auto channelCount = (unsigned) state.range (0);
    const auto& buffer = noiseBuffer (channelCount);
    // 192000 frames in calls of 4096 gives 46 full calls and a last one of 3584.
    const std::size_t frames = buffer.size() / channelCount;
    auto* meter = LoudnessMeterState::create (channelCount, sampleRate, LoudnessMeterMode::Momentary, 0);
    for (auto _ : state)
    {
        for (std::size_t pos = 0; pos < frames; pos += blockFrames)
            LoudnessMeterState::addFrames (meter, buffer.data() + pos * channelCount, 1.0, std::min (blockFrames, frames - pos));
        double value = 0.0;
        // sampleRate * 4 / 10 = 19200 frames, which is a 400 ms window.
        LoudnessMeterState::loudnessOfFrames (meter, sampleRate * 4 / 10, value);
        benchmark::DoNotOptimize (value);
    }
    state.SetItemsProcessed ((std::int64_t) state.iterations() * (std::int64_t) frames);
    LoudnessMeterState::destroy (meter);
}

void referenceMomentary (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto channelCount = (unsigned) state.range (0);
    const auto& buffer = noiseBuffer (channelCount);
    const std::size_t frames = buffer.size() / channelCount;
    // The reference is asked for momentary loudness only, to match the kernel's Momentary mode.
    auto* meter = ebur128_init (channelCount, sampleRate, EBUR128_MODE_M);
    for (auto _ : state)
    {
        for (std::size_t pos = 0; pos < frames; pos += blockFrames)
            ebur128_add_frames_float (meter, buffer.data() + pos * channelCount, std::min (blockFrames, frames - pos));
        double value = 0.0;
        ebur128_loudness_momentary (meter, &value);
        benchmark::DoNotOptimize (value);
    }
    state.SetItemsProcessed ((std::int64_t) state.iterations() * (std::int64_t) frames);
    ebur128_destroy (&meter);
}

/** An analysis worker's measurement of every kind on the same buffer: channel work shared,
    running sums, blocks of 512 frames given channel by channel. */
void workerMeasurement (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto& buffer = testBuffer();
    // 960000 / 512 = 1875 exactly, so the loop below covers every frame. With a length that is not
    // a multiple of 512, the final short block would be skipped.
    constexpr std::size_t block = 512;
    // The interleaved buffer is split into one row per channel, because process takes a single
    // channel's samples.
    std::vector<std::vector<float>> rows (channels, std::vector<float> (bufferFrames));
    for (std::size_t i = 0; i < bufferFrames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            rows[c][i] = buffer[i * channels + c];

    LoudnessMeasurement m;
    m.setRunningSums (LoudnessMeasurement::allTypes, true);
    m.shareChannelWork (true);
    m.prepare ((double) sampleRate, (int) channels, 12, (int) block, juce::AudioChannelSet::stereo());
    float sum = 0.0f;
    std::size_t frames = 0;
    for (auto _ : state)
    {
        // restart is given the same 12 as prepare. It is called at the start of each pass over the
        // buffer.
        m.restart (12);
        for (std::size_t pos = 0; pos + block <= bufferFrames; pos += block)
        {
            for (unsigned c = 0; c < channels; ++c)
                m.process ((int) c, rows[c].data() + pos, (int) block);
            m.finishBlock();
            // Summing the readings keeps them from being optimised away.
            sum += m.getMeasurement (0, 7);
            frames += block;
        }
    }
    benchmark::DoNotOptimize (sum);
    // frames already totals every iteration, so it is passed directly rather than multiplied by
    // the iteration count.
    state.SetItemsProcessed ((std::int64_t) frames);
}

/** Console output plus the median frames per second of every benchmark. */
class MedianCollector : public benchmark::ConsoleReporter
{
public:
    // With Repetitions set, the library also reports aggregate runs. Only the median aggregate is
    // kept, keyed by function name plus "/" and the arguments, for example momentary/2.
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.aggregate_name == "median" && run.counters.count ("items_per_second") != 0)
                medians[run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] = run.counters.at ("items_per_second").value;
        // The runs are still passed on, so console output is unchanged.
        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> medians;
};
} // namespace

// Each of the 7 repetitions runs at least 0.5 s. The median of the 7 is what main prints.
BENCHMARK_CAPTURE (kernel, runningSums4096, 4096)->Unit (benchmark::kMillisecond)->Repetitions (7)->MinTime (0.5);
BENCHMARK_CAPTURE (kernel, ringOnly, 0)->Unit (benchmark::kMillisecond)->Repetitions (7)->MinTime (0.5);
BENCHMARK (workerMeasurement)->Unit (benchmark::kMillisecond)->Repetitions (7)->MinTime (0.5);
BENCHMARK (reference)->Unit (benchmark::kMillisecond)->Repetitions (7)->MinTime (0.5);
BENCHMARK (momentary)->Arg (1)->Arg (2)->Arg (6)->Unit (benchmark::kMillisecond)->Repetitions (7)->MinTime (0.5);
BENCHMARK (referenceMomentary)->Arg (1)->Arg (2)->Arg (6)->Unit (benchmark::kMillisecond)->Repetitions (7)->MinTime (0.5);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    // Every benchmark against the reference run of the same configuration.
    const auto referenceOf = [] (const std::string& name) {
        // rfind with position 0 tests for a prefix, and "momentary/" is 10 characters long. So
        // momentary/6 maps to referenceMomentary/6, while referenceMomentary/6 itself gets no
        // match.
        if (name.rfind ("momentary/", 0) == 0)
            return "referenceMomentary/" + name.substr (10);
        // Kernel runs map to reference. Everything else maps to an empty name, which is never a
        // key, so those lines get no ratio.
        return std::string (name.rfind ("kernel/", 0) == 0 ? "reference" : "");
    };
    std::printf ("\nMedian throughput, frames per second (x realtime at %u Hz):\n", sampleRate);
    for (const auto& [name, perSecond] : reporter.medians)
    {
        // The realtime factor is frames per second divided by 48000. For example, 96,000,000
        // frames per second prints 2000x.
        std::printf ("  %-24s %12.0f  (%6.0fx realtime)", name.c_str(), perSecond, perSecond / sampleRate);
        const auto ref = reporter.medians.find (referenceOf (name));
        // A ratio above 1 means this benchmark processes frames faster than its reference.
        if (ref != reporter.medians.end() && ref->second > 0.0)
            std::printf ("  ratio to %s %.2f", ref->first.c_str(), perSecond / ref->second);
        std::printf ("\n");
    }
    return 0;
}
