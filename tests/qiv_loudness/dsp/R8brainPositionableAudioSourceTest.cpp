/*
 * Tests for R8brainPositionableAudioSource, which wraps a PositionableAudioSource at one rate and
 * presents it at the rate given to prepareToPlay. FunctionSource is a stub input whose samples
 * come from a formula and which records the block size, rate and largest pull it was asked for.
 * pull() drains the wrapper in chosen block sizes into one buffer, and levelAt() measures one
 * frequency in the result. Each test builds an input, wraps it, calls prepareToPlay and then reads
 * or repositions the wrapper.
 */
#include <qiv_loudness/dsp/R8brainPositionableAudioSource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** A positionable source whose sample at source index n of channel c is f (c, n). */
class FunctionSource : public juce::PositionableAudioSource
{
public:
    // The length bounds valid indices: reads outside [0, length) or from channels beyond
    // numChannels give zero.
    FunctionSource (int channels, juce::int64 length, std::function<double (int, juce::int64)> f)
        : numChannels (channels), total (length), function (std::move (f)) {}

    // Stores what the wrapper passes down, so tests can check the block size and rate the input
    // was prepared with.
    void prepareToPlay (int samplesPerBlock, double rate) override
    {
        preparedBlock = samplesPerBlock;
        preparedRate = rate;
    }
    void releaseResources() override { released = true; }
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // The longest single request the wrapper ever makes, checked against getMaxInputLength.
        largestPull = std::max (largestPull, info.numSamples);
        for (int c = 0; c < info.buffer->getNumChannels(); ++c)
            for (int i = 0; i < info.numSamples; ++i)
            {
                const auto n = position + i;
                info.buffer->setSample (c, info.startSample + i,
                                        c < numChannels && n >= 0 && n < total ? (float) function (c, n) : 0.0f);
            }
        // Advances by the whole request even past the end, like a file source without looping.
        position += info.numSamples;
    }
    void setNextReadPosition (juce::int64 p) override { position = p; }
    juce::int64 getNextReadPosition() const override { return position; }
    juce::int64 getTotalLength() const override { return total; }
    bool isLooping() const override { return looping; }
    void setLooping (bool l) override { looping = l; }

    int numChannels;
    juce::int64 total;
    std::function<double (int, juce::int64)> function;
    juce::int64 position = 0;
    bool looping = false;
    int preparedBlock = 0, largestPull = 0;
    double preparedRate = 0.0;
    bool released = false;
};

std::function<double (int, juce::int64)> tone (double frequency, double rate, double amplitude)
{
    // Sample n is taken at time n / rate, so the phase is defined for any index and a source
    // position such as 96001 at 96 kHz maps to a time of 96001 / 96000 s.
    return [=] (int, juce::int64 n) { return amplitude * std::sin (2.0 * pi * frequency * (double) n / rate); };
}

/** Pulls `frames` samples in blocks of `block` (cycling through `blocks` when given). */
juce::AudioBuffer<float> pull (juce::PositionableAudioSource& source, int channels, int frames, std::vector<int> blocks)
{
    juce::AudioBuffer<float> out (channels, frames);
    out.clear();
    std::size_t k = 0;
    for (int done = 0; done < frames;)
    {
        // Sizes cycle through the list; the last block is cut to what remains, so frames need not
        // be a multiple.
        const int n = std::min (blocks[k++ % blocks.size()], frames - done);
        // A fresh buffer per call, so the source always writes from start sample 0 and the result
        // is copied to its place.
        juce::AudioBuffer<float> part (channels, n);
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&part, 0, n));
        for (int c = 0; c < channels; ++c)
            out.copyFrom (c, done, part, c, 0, n);
        done += n;
    }
    return out;
}

/** Level of a frequency in a stretch, from a Hann-windowed correlation, in dB re amplitude 1. */
double levelAt (const float* x, int n, double frequency, double rate)
{
    double re = 0.0, im = 0.0, weight = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // Hann window over the stretch, so a frequency that does not fit a whole number of periods
        // leaks little into the others.
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1));
        re += w * x[i] * std::cos (2.0 * pi * frequency * i / rate);
        im += w * x[i] * std::sin (2.0 * pi * frequency * i / rate);
        weight += w;
    }
    // For a tone of amplitude A at this frequency the windowed sum comes to about A times the
    // weight over two, so doubling and dividing by the weight gives A, and amplitude 1 reads 0 dB;
    // the 1e-30 keeps the log finite on silence.
    return 20.0 * std::log10 (2.0 * std::sqrt (re * re + im * im) / weight + 1.0e-30);
}
} // namespace

//==============================================================================
TEST (R8brainPositionableAudioSource, InputPullsHoldAtLeastOneBlockAndNeverLessThan2048)
{
    struct Case
    {
        double source, destination;
        int block, expected;
    };
    // Expected lengths: 44.1 to 48 kHz gives 2048, since 512 × 0.91875 is about 470; 96 to 48 kHz
    // with 4096 gives 4096 × 2 = 8192; 96 to 44.1 kHz gives 4459, which is 2048 × 96000 / 44100 =
    // 4458.1 rounded up. A destination of 0 and equal rates both expect 2048.
    const Case cases[] = { { 44100, 48000, 512, 2048 }, { 96000, 48000, 4096, 8192 }, { 96000, 44100, 512, 4459 }, { 48000, 48000, 512, 2048 }, { 44100, 0, 512, 2048 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " -> " + juce::String (c.destination));
        FunctionSource input (1, 100000, tone (1000, c.source, 0.5));
        R8brainPositionableAudioSource source (c.source, input, 1);
        source.prepareToPlay (c.block, c.destination);
        EXPECT_EQ (source.getMaxInputLength(), c.expected);
        EXPECT_EQ (input.preparedBlock, c.expected);
        EXPECT_EQ (input.preparedRate, c.source);
        // Converting only when a destination rate is given and differs from the source rate.
        EXPECT_EQ (source.isConverting(), c.destination > 0 && c.destination != c.source);

        // No pull of the input is ever longer than that.
        pull (source, 1, 20000, { c.block, 3 * c.block + 1 });
        EXPECT_LE (input.largestPull, c.expected);
    }
}

TEST (R8brainPositionableAudioSource, AToneKeepsItsLevelFrequencyAndTiming)
{
    struct Case
    {
        double source, destination;
    };
    for (const auto& c : { Case { 44100, 48000 }, Case { 96000, 44100 }, Case { 44100, 96000 } })
    {
        SCOPED_TRACE (juce::String (c.source) + " -> " + juce::String (c.destination));
        const double amplitude = 0.5;
        FunctionSource input (2, (juce::int64) (c.source * 4), tone (1000.0, c.source, amplitude));
        R8brainPositionableAudioSource source (c.source, input, 2);
        source.prepareToPlay (512, c.destination);
        // Four seconds of input give four seconds of output at the new rate, for example 4 × 48000
        // = 192000.
        EXPECT_EQ (source.getTotalLength(), (juce::int64) std::llround (4 * c.destination));

        const int frames = (int) (c.destination * 3);
        const auto out = pull (source, 2, frames, { 512 });
        EXPECT_EQ (source.getNextReadPosition(), frames);

        // Past the start-up of the filters the output is the same tone sampled at the new rate,
        // in time with the input: level, frequency and phase hold.
        const int skip = (int) (c.destination * 0.1);
        // One second at 1 kHz holds exactly 1000 periods, so the RMS is not biased by a partial
        // period.
        const int window = (int) c.destination; // a whole number of periods
        for (int ch = 0; ch < 2; ++ch)
        {
            double sum = 0.0, worst = 0.0;
            for (int i = skip; i < skip + window; ++i)
            {
                const double x = out.getSample (ch, i);
                sum += x * x;
                // Compared with the ideal tone at the destination rate, from the same time zero,
                // so any delay or phase shift would show here.
                worst = std::max (worst, std::abs (x - amplitude * std::sin (2.0 * pi * 1000.0 * i / c.destination)));
            }
            // A sine of amplitude A has an RMS of A / √2; subtracting that level leaves 0 dB when
            // the level holds.
            const double levelDb = 10.0 * std::log10 (sum / window) - 20.0 * std::log10 (amplitude / std::sqrt (2.0));
            EXPECT_NEAR (levelDb, 0.0, 0.01);
            EXPECT_LT (worst, 1.0e-4 * amplitude);
        }
    }
}

TEST (R8brainPositionableAudioSource, NoAliasingAboveMinus100Decibels)
{
    // 96 kHz to 44.1 kHz: a full-scale sweep over what lies above the new Nyquist frequency
    // (23.5 to 47.5 kHz, faded in and out smoothly so that the fades add nothing below it) must
    // leave nothing audible.
    {
        const double from = 96000, to = 44100, seconds = 2.0, f0 = 23500, f1 = 47500;
        const auto length = (juce::int64) (from * seconds);
        FunctionSource input (1, length, [=] (int, juce::int64 n) {
            const double t = (double) n / from;
            // The instantaneous frequency, the phase's derivative over 2π, runs linearly from f0
            // at t = 0 to f1 at t = seconds.
            const double phase = 2.0 * pi * (f0 * t + (f1 - f0) * t * t / (2.0 * seconds));
            // Ramp of 0.2 s at each end, shaped below by a raised cosine so the fades start and
            // stop without a step.
            const double edge = std::min ({ 1.0, t / 0.2, (seconds - t) / 0.2 });
            return std::sin (phase) * (0.5 - 0.5 * std::cos (pi * std::max (0.0, edge)));
        });
        R8brainPositionableAudioSource source (from, input, 1);
        source.prepareToPlay (512, to);
        const auto out = pull (source, 1, (int) (to * seconds), { 512 });
        // Peak over the whole output, fades included.
        const double peakDb = 20.0 * std::log10 (out.getMagnitude (0, 0, out.getNumSamples()) + 1.0e-30);
        EXPECT_LT (peakDb, -100.0);
    }

    // 44.1 kHz to 48 kHz: full-scale tones leave no image (at 44.1 kHz - f, which folds to
    // f + 3.9 kHz) above -100 dB.
    for (double frequency : { 1000.0, 10000.0, 19000.0, 20000.0 })
    {
        SCOPED_TRACE (frequency);
        const double from = 44100, to = 48000;
        FunctionSource input (1, (juce::int64) (from * 2), tone (frequency, from, 1.0));
        R8brainPositionableAudioSource source (from, input, 1);
        source.prepareToPlay (512, to);
        const auto out = pull (source, 1, (int) to * 2, { 512 });
        // Measured over one second starting half a second in, away from the start-up.
        const float* x = out.getReadPointer (0, (int) (to * 0.5));
        const int n = (int) to;
        EXPECT_NEAR (levelAt (x, n, frequency, to), 0.0, 0.01);
        const double image = 44100.0 - frequency;
        // An image above the new Nyquist of 24 kHz folds back: for 1 kHz, 43.1 kHz reads at 48 −
        // 43.1 = 4.9 kHz; for 20 kHz, 24.1 kHz reads at 23.9 kHz.
        const double seen = image > to / 2 ? to - image : image;
        EXPECT_LT (levelAt (x, n, seen, to), -100.0);
    }
}

TEST (R8brainPositionableAudioSource, OutputDoesNotDependOnTheBlockSizes)
{
    const double from = 44100, to = 48000;
    // The channel offset c makes each channel differ, and the second term is a slow chirp, so a
    // misplaced sample at a block boundary would show.
    const auto f = [] (int c, juce::int64 n) { return 0.3 * std::sin (0.013 * (double) n + c) + 0.2 * std::sin (0.0007 * (double) n * n * 1.0e-3); };

    FunctionSource inputA (2, 200000, f), inputB (2, 200000, f);
    R8brainPositionableAudioSource a (from, inputA, 2), b (from, inputB, 2);
    a.prepareToPlay (512, to);
    b.prepareToPlay (512, to);
    const auto outA = pull (a, 2, 150000, { 512 });
    // Sizes from 1 to 4096, some smaller and some larger than the prepared 512.
    const auto outB = pull (b, 2, 150000, { 1, 77, 4096, 300, 2500, 13 });
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 150000; ++i)
            ASSERT_NEAR (outA.getSample (c, i), outB.getSample (c, i), 1.0e-6f) << "channel " << c << " sample " << i;
}

TEST (R8brainPositionableAudioSource, PositionsAreDestinationSamples)
{
    const double from = 96000, to = 48000;
    FunctionSource input (1, 960000, tone (1000.0, from, 0.5));
    R8brainPositionableAudioSource source (from, input, 1);
    source.prepareToPlay (512, to);
    EXPECT_EQ (source.getTotalLength(), 480000);

    // A negative position is clamped to 0, on the wrapper and on the input.
    source.setNextReadPosition (-5);
    EXPECT_EQ (source.getNextReadPosition(), 0);
    EXPECT_EQ (input.position, 0);

    source.setNextReadPosition (1000);
    // 1000 output samples at 48 kHz are 2000 input samples at 96 kHz.
    EXPECT_EQ (input.position, 2000);

    // By a source index: the output goes on from there, in time.
    source.setSourcePosition (96001);
    EXPECT_EQ (source.getNextReadPosition(), 48001);
    const auto out = pull (source, 1, 9600, { 480 });
    for (int i = 4800; i < 9600; ++i)
        ASSERT_NEAR (out.getSample (0, i), 0.5 * std::sin (2.0 * pi * 1000.0 * (96001.0 / from + i / to)), 1.0e-4);
    EXPECT_EQ (source.getNextReadPosition(), 48001 + 9600);
}

TEST (R8brainPositionableAudioSource, EdgesGiveSilenceAndStillAdvance)
{
    // Unprepared: silence.
    {
        FunctionSource input (1, 1000, tone (1000, 44100, 0.5));
        R8brainPositionableAudioSource source (44100, input, 1);
        juce::AudioBuffer<float> block (1, 256);
        // Clears the block; the marker sample below then shows whether the source overwrote it.
        block.applyGain (0.0f);
        block.setSample (0, 10, 1.0f);
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 256));
        EXPECT_EQ (block.getMagnitude (0, 0, 256), 0.0f);
        EXPECT_EQ (source.getNextReadPosition(), 256);
    }

    // Equal rates: the input passes unchanged; extra output channels are cleared.
    {
        FunctionSource input (1, 1000, [] (int, juce::int64 n) { return (double) n * 1.0e-3; });
        R8brainPositionableAudioSource source (48000, input, 1);
        source.prepareToPlay (512, 48000);
        juce::AudioBuffer<float> block (2, 100);
        block.setSample (1, 5, 1.0f);
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 100));
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (block.getSample (0, i), (float) (i * 1.0e-3));
        EXPECT_EQ (block.getMagnitude (1, 0, 100), 0.0f);
    }

    // Past the end without looping: the rest of the block is silent, the position moves on by
    // the whole request.
    {
        FunctionSource input (1, 4410, tone (1000, 44100, 0.5));
        R8brainPositionableAudioSource source (44100, input, 1);
        source.prepareToPlay (512, 48000);
        // 4410 samples at 44.1 kHz are 0.1 s, which is 4800 at 48 kHz.
        EXPECT_EQ (source.getTotalLength(), 4800);
        source.setNextReadPosition (4700);
        juce::AudioBuffer<float> block (1, 512);
        block.setSample (0, 300, 1.0f);
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512));
        // From 4700 only 100 output samples remain, so samples 100 to 511 must be silent, the
        // marker at 300 included.
        EXPECT_EQ (block.getMagnitude (0, 100, 412), 0.0f);
        // 4700 + 512: the position moves by the whole request, not by what was left.
        EXPECT_EQ (source.getNextReadPosition(), 5212);
    }
}

TEST (R8brainPositionableAudioSource, AConverterThatYieldsNothingGivesSilenceNotAHang)
{
    struct Stuck : R8brainPositionableAudioSource::Converter
    {
        int* calls;
        explicit Stuck (int* c) : calls (c) {}
        // Asks for one more input sample than the position, yet process below never returns
        // output.
        juce::int64 getRequiredInputLength (juce::int64 position) const override { return position + 1; }
        int process (const double*, int, const double*& out) override
        {
            ++*calls;
            out = nullptr;
            return 0;
        }
        void clear() override {}
    };

    int calls = 0;
    FunctionSource input (2, 10000000, tone (1000, 44100, 0.5));
    R8brainPositionableAudioSource source (44100, input, 2, [&calls] (double, double, int) { return std::make_unique<Stuck> (&calls); });
    source.prepareToPlay (512, 48000);

    juce::AudioBuffer<float> block (2, 512);
    block.setSample (0, 0, 1.0f);
    const auto start = std::chrono::steady_clock::now();
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512));
    // The call must end, not loop forever, waiting for output that never comes.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (source.getNextReadPosition(), 512);
    EXPECT_GT (calls, 0);
    // 512 × 2 + 3 × 2048 = 7168 input samples at most.
    EXPECT_LE (input.position, 512 * 2 + 3 * 2048) << "the input was pulled far beyond the request";

    // A converter that cannot be built gives silence as well.
    R8brainPositionableAudioSource broken (44100, input, 2, [] (double, double, int) { return nullptr; });
    broken.prepareToPlay (512, 48000);
    block.setSample (1, 7, 1.0f);
    broken.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512));
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
}
