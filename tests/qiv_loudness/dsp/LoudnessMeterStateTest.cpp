// Behaviour of the measuring kernel itself: limits, block timing, channel weights, queries,
// the two storage modes and the running window sums.
#include "LoudnessKernelTestHelpers.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <limits>
#include <random>
#include <thread>

using namespace qiv::test;

namespace
{
// Bitwise OR of the three measurement flags; most tests build their state with it, so integrated
// loudness, range and true peak are all measured.
constexpr unsigned allMeasurements = LoudnessMeterMode::Integrated | LoudnessMeterMode::Range | LoudnessMeterMode::TruePeak;
// The value the loudness queries are expected to give for silence or for no stored blocks;
// EXPECT_EQ works on it because negative infinity compares equal to itself.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
} // namespace

// Each row gives channels, rate, mode and whether create must succeed; the rows show the limits: 1
// to 64 channels, 16 Hz to 2822400 Hz, and at least one measurement in the mode (Histogram alone
// is refused).
TEST (LoudnessMeterState, CreationLimits)
{
    struct Case
    {
        unsigned channels, rate, mode;
        bool created;
    };
    const Case cases[] = {
        { 0, 48000, allMeasurements, false },
        { 65, 48000, allMeasurements, false },
        { 2, 15, allMeasurements, false },
        { 2, 2822401, allMeasurements, false },
        { 2, 48000, LoudnessMeterMode::Histogram, false },  // no measurement at all
        { 64, 48000, allMeasurements, true },
        { 2, 2822400, LoudnessMeterMode::SamplePeak, true },
        { 1, 16, allMeasurements, true },
        { 3, 17, LoudnessMeterMode::Integrated, true },
    };
    for (const auto& c : cases)
    {
        auto* st = LoudnessMeterState::create (c.channels, c.rate, c.mode, 0);
        EXPECT_EQ (st != nullptr, c.created) << c.channels << " channels at " << c.rate << " Hz";
        // destroy is also called after a failed creation, so it must accept a null pointer; the
        // next check shows it leaves the caller's pointer null in every case.
        LoudnessMeterState::destroy (st);
        EXPECT_EQ (st, nullptr);
    }
}

// framesPer100ms is the rate divided by ten and rounded: 44104 gives 4410 and 44105 gives 4411.
// With Range the ring holds 3 s rounded up to whole 100 ms steps; with Integrated alone it holds
// 400 ms. Example for 44104 Hz: 3 s is 132312 frames, which leaves a remainder of 12 over 30 steps
// of 4410, so the ring is rounded up to 31 steps, 136710 frames. The oversampling factor is 4
// below 96 kHz, 2 below 192 kHz, and there is no interpolator from 192 kHz on.
TEST (LoudnessMeterState, RingAndInterpolatorFollowTheRate)
{
    struct Case
    {
        unsigned rate, mode;
        std::size_t framesPer100ms, ringFrames;
        int factor;
    };
    const Case cases[] = {
        { 48000, allMeasurements, 4800, 144000, 4 },
        { 48000, LoudnessMeterMode::Integrated, 4800, 19200, 4 },
        { 44100, allMeasurements, 4410, 132300, 4 },
        { 44104, allMeasurements, 4410, 132312 + 4410 - 132312 % 4410, 4 },
        { 44105, allMeasurements, 4411, 132330, 4 },
        { 95999, allMeasurements, 9600, 288000, 4 },
        { 96000, allMeasurements, 9600, 288000, 2 },
        { 191999, allMeasurements, 19200, 576000, 2 },
        { 192000, allMeasurements, 19200, 576000, 0 },
        { 16, LoudnessMeterMode::Integrated, 2, 8, 4 },  // the rounded 400 ms (6 frames) would be shorter than a block
    };
    for (const auto& c : cases)
    {
        auto st = makeState (2, c.rate, c.mode);
        ASSERT_NE (st, nullptr);
        EXPECT_EQ (st->d->framesPer100ms, c.framesPer100ms) << c.rate;
        EXPECT_EQ (st->d->ringFrames, c.ringFrames) << c.rate;
        // A state without an interpolator reads as factor 0 here, matching the last rows.
        EXPECT_EQ (st->d->interpolator != nullptr ? st->d->interpolator->getFactor() : 0, c.factor) << c.rate;
    }

    // Without an interpolator true peak stays 0.
    auto st = makeState (1, 192000, allMeasurements);
    // At 192 kHz there is no interpolator, so the true peak array is never written, while the
    // sample peak still catches the sine.
    feed (*st, makeSine (1, 192000, 1000.0, 0.5, { -6.0 }), 4096);
    EXPECT_EQ (st->d->truePeak[0], 0.0);
    EXPECT_GT (st->d->samplePeak[0], 0.4);
}

TEST (LoudnessMeterState, LowestRatesKeepWholeBlocksInTheRing)
{
    // At 16 Hz a 100 ms step is 2 frames: 400 ms blocks are 8 frames and 3 s blocks 60, more
    // than the rounded windows (6 and 48 frames) would hold.
    for (const unsigned rate : { 16u, 17u, 25u })
    {
        auto st = makeState (1, rate, allMeasurements | LoudnessMeterMode::Histogram);
        const std::size_t step = st->d->framesPer100ms;
        // The ring must hold at least 30 steps so that a whole 3 s block fits, even though the
        // rounded 3 s at these rates is shorter.
        EXPECT_GE (st->d->ringFrames, 30 * step);
        // A chunk size of 0 makes feed use random call sizes seeded by the last argument, here the
        // rate.
        feed (*st, makeWhiteNoise (1, 100 * step, 0.5f, rate), 0, rate);
        // Gating blocks span 4 steps and start every step, so 100 steps hold 100 - 4 + 1 = 97
        // blocks.
        EXPECT_EQ (st->d->storedBlocks, 100u - 4u + 1u) << rate;
        std::uint64_t shortTermBlocks = 0;
        for (const auto count : st->d->shortTermHistogram)
            shortTermBlocks += count;
        // Short-term blocks span 30 steps with the same hop, giving 100 - 30 + 1 = 71 histogram
        // entries.
        EXPECT_EQ (shortTermBlocks, 100u - 30u + 1u) << rate;
        EXPECT_GT (integratedOf (*st), -20.0);
    }
}

TEST (LoudnessMeterState, FirstGatingBlockAfter400MillisecondsWhateverTheCallSizes)
{
    // 19200 frames (400 ms at 48 kHz) plus three 100 ms steps: exactly four gating blocks,
    // whatever the call sizes.
    const auto signal = makeWhiteNoise (2, 19200 + 4800 * 3, 0.5f, 9);
    for (const std::size_t chunk : { 1u, 7u, 4800u, 19199u, 19200u, 0u })
    {
        auto st = makeState (2, 48000, LoudnessMeterMode::Integrated | LoudnessMeterMode::Histogram);
        std::size_t firstBlockAt = 0;
        // The callback runs after each call with the total frames fed so far; firstBlockAt stays 0
        // until a block appears, which is safe because fed is never 0 then.
        feed (*st, signal, chunk, 4, [&] (std::size_t fed) {
            if (firstBlockAt == 0 && st->d->storedBlocks > 0)
                firstBlockAt = fed;
            // A block is never stored before 19200 frames.
            ASSERT_TRUE (fed >= 19200 || st->d->storedBlocks == 0);
        });
        EXPECT_EQ (st->d->storedBlocks, 4u) << chunk;
        // With these sizes a call ends exactly at frame 19200, so the first block must already be
        // visible right after that call.
        if (chunk == 1 || chunk == 19200)
        {
            EXPECT_EQ (firstBlockAt, 19200u);
        }
    }
}

TEST (LoudnessMeterState, ChannelPositionsWeightTheEnergy)
{
    using P = LoudnessChannelPosition;
    struct Case
    {
        P position;
        double offset;
    };
    // Offsets in dB against Left: surround positions weigh the energy by 1.41 (about +1.49 dB),
    // dual mono doubles it (+3.01 dB), and the others weigh it by 1.
    const Case cases[] = {
        { P::Left, 0.0 },
        { P::Centre, 0.0 },
        { P::LeftSurround, 10.0 * std::log10 (1.41) },
        { P::MPlus090, 10.0 * std::log10 (1.41) },
        { P::UPlus030, 0.0 },
        { P::EBUR128_DUAL_MONO, 10.0 * std::log10 (2.0) },
    };
    const auto signal = makeSine (1, 48000, 997.0, 5.0, { 0.0 });

    double reference = 0.0;
    // Left comes first in the table because it sets the reference that the later rows are compared
    // with.
    for (const auto& c : cases)
    {
        auto st = makeState (1, 48000, LoudnessMeterMode::Integrated | LoudnessMeterMode::Histogram);
        ASSERT_EQ (LoudnessMeterState::setChannel (st.get(), 0, c.position), 0);
        feed (*st, signal, 1000);
        double value = 0.0;
        ASSERT_EQ (LoudnessMeterState::loudnessOfFrames (st.get(), 19200, value), 0);
        if (c.position == P::Left)
        {
            reference = value;
            // A full-scale 997 Hz sine has a mean square of 0.5 (-3.01 dB); at this frequency the
            // K-weighting gain and the -0.691 offset cancel to within the tolerance.
            EXPECT_NEAR (value, -3.01, 0.02);
        }
        // The 1e-9 tolerance means each weight is applied exactly, not approximated.
        EXPECT_NEAR (value - reference, c.offset, 1.0e-9) << (int) c.position;
    }

    auto st = makeState (1, 48000, LoudnessMeterMode::Integrated | LoudnessMeterMode::Histogram);
    // An excluded channel adds no energy, so no gating block passes and the integrated value is
    // minus infinity.
    ASSERT_EQ (LoudnessMeterState::setChannel (st.get(), 0, P::Excluded), 0);
    feed (*st, signal, 1000);
    EXPECT_EQ (integratedOf (*st), minusInfinity);
    EXPECT_EQ (st->d->storedBlocks, 0u);
}

TEST (LoudnessMeterState, SetChannelRefusals)
{
    auto stereo = makeState (2, 48000, LoudnessMeterMode::Integrated);
    // A channel index past the channel count is refused with status 3.
    EXPECT_EQ (LoudnessMeterState::setChannel (stereo.get(), 2, LoudnessChannelPosition::Left), 3);
    testing::internal::CaptureStderr();
    // Dual mono on a stereo state is refused with status 3 and a message on stderr, and the
    // channel keeps its previous position.
    EXPECT_EQ (LoudnessMeterState::setChannel (stereo.get(), 0, LoudnessChannelPosition::EBUR128_DUAL_MONO), 3);
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "EBUR128_DUAL_MONO only works with mono files!\n");
    EXPECT_EQ (stereo->d->channelMap[0], LoudnessChannelPosition::Left);

    auto sixChannels = makeState (6, 48000, LoudnessMeterMode::Integrated);
    // Default map for six channels: the fourth is excluded and the fifth is left surround; for
    // four channels the third is left surround.
    EXPECT_EQ (sixChannels->d->channelMap[3], LoudnessChannelPosition::Excluded);
    EXPECT_EQ (sixChannels->d->channelMap[4], LoudnessChannelPosition::LeftSurround);
    auto fourChannels = makeState (4, 48000, LoudnessMeterMode::Integrated);
    EXPECT_EQ (fourChannels->d->channelMap[2], LoudnessChannelPosition::LeftSurround);
}

TEST (LoudnessMeterState, QueriesOutsideTheModeAndEmptyData)
{
    auto st = makeState (2, 48000, LoudnessMeterMode::Momentary);
    double value = 42.0;
    // Queries whose measurement is not in the mode return status 2 and leave the output untouched,
    // which is why value still holds 42.
    EXPECT_EQ (LoudnessMeterState::gatedLoudness (st.get(), value), 2);
    EXPECT_EQ (LoudnessMeterState::loudnessRange (st.get(), value), 2);
    EXPECT_EQ (LoudnessMeterState::loudnessOfFrames (st.get(), 30 * 4800, value), 2);  // longer than the 400 ms ring
    EXPECT_EQ (value, 42.0);

    // Silence: no blocks, minus infinity; less than 3 s: range 0.
    auto full = makeState (2, 48000, allMeasurements | LoudnessMeterMode::Histogram);
    // Two seconds of digital silence: no block passes the gate, and the run is shorter than a 3 s
    // block, so the range reads 0.
    feed (*full, std::vector<float> (2 * 48000 * 2, 0.0f), 4096);
    EXPECT_EQ (integratedOf (*full), minusInfinity);
    EXPECT_EQ (rangeOf (*full), 0.0);
    EXPECT_EQ (LoudnessMeterState::loudnessOfFrames (full.get(), 19200, value), 0);
    EXPECT_EQ (value, minusInfinity);
}

TEST (LoudnessMeterState, HistogramAndListAgree)
{
    // Noise bursts at changing levels: many distinct block energies.
    std::vector<float> signal;
    for (int i = 0; i < 12; ++i)
    {
        // Each 2 s burst has gain 10^(-0.4 * (i % 5)), so the levels cycle through 0, -8, -16, -24
        // and -32 dB; this spreads the energies over many histogram bins.
        auto burst = makePinkNoise (2, 48000 * 2, (float) std::pow (10.0, -(i % 5) * 0.4), (std::uint32_t) i);
        signal.insert (signal.end(), burst.begin(), burst.end());
    }
    auto histogram = makeState (2, 48000, allMeasurements | LoudnessMeterMode::Histogram);
    auto list = makeState (2, 48000, allMeasurements);
    feed (*histogram, signal, 0, 3);
    feed (*list, signal, 0, 3);

    EXPECT_NEAR (integratedOf (*histogram), integratedOf (*list), 0.05);
    // The histogram reports its percentiles at 0.1 LU bin centres, so the range may differ from
    // the list by up to one bin.
    EXPECT_NEAR (rangeOf (*histogram), rangeOf (*list), 0.1 + 1.0e-9);
    EXPECT_GT (rangeOf (*list), 3.0);
    EXPECT_EQ (histogram->d->storedBlocks, list->d->storedBlocks);
}

TEST (LoudnessMeterState, RunningSumsAgreeWithTheRing)
{
    std::vector<float> signal = makePinkNoise (2, 48000 * 8, 0.8f, 21);
    // Indices are interleaved samples: this attenuates both channels by 40 dB from second 4 to
    // second 5.
    for (std::size_t i = signal.size() / 2; i < signal.size() * 5 / 8; ++i)
        signal[i] *= 0.01f;

    for (const unsigned histogram : { (unsigned) LoudnessMeterMode::Histogram, 0u })
    {
        // The last argument is the running block: 0 reads windows from the ring only, while 4096
        // also keeps running window sums updated every 4096 frames.
        auto ring = makeState (2, 48000, allMeasurements | histogram, 0);
        auto running = makeState (2, 48000, allMeasurements | histogram, 4096);
        std::size_t chunkIndex = 0;
        std::vector<double> momentary;
        // Both states are fed in the same 4096-frame calls, so the chunkIndex-th momentary value
        // from the ring-only state lines up with the running state's read after the same call.
        feed (*ring, signal, 4096, 1, [&] (std::size_t) { double v; LoudnessMeterState::loudnessOfWindow (ring.get(), v, -1); momentary.push_back (v); });
        feed (*running, signal, 4096, 1, [&] (std::size_t) {
            double v;
            ASSERT_EQ (LoudnessMeterState::loudnessOfWindow (running.get(), v, -1), 0);
            ASSERT_NEAR (v, momentary[chunkIndex++], 1.0e-9);
        });

        EXPECT_EQ (ring->d->storedBlocks, running->d->storedBlocks);
        EXPECT_NEAR (integratedOf (*ring), integratedOf (*running), 1.0e-9);
        EXPECT_NEAR (rangeOf (*ring), rangeOf (*running), 1.0e-9);
    }
}

TEST (LoudnessMeterState, RingSquareSumsAskedBlockAfterBlockAreThoseOfAPassOverTheRing)
{
    // A pass over the ring: per channel two accumulators taking alternate frames from the
    // window's start, the part after the ring's wrap and the part before it summed apart and
    // added in that order. Windows ending on 100 ms boundaries come from the 100 ms sums.
    const auto passOverRing = [] (const LoudnessMeterState& st, std::size_t frames, std::size_t c) {
        const auto& d = *st.d;
        // writeIndex counts interleaved samples of two channels, so halving it gives the frame
        // after the newest; recent is the part of the window before the wrap.
        const std::size_t end = d.writeIndex / 2, recent = std::min (frames, end);
        const auto part = [&d, c] (std::size_t from, std::size_t count) {
            double sum[2] = {};
            for (std::size_t i = 0; i < count; ++i)
            {
                const double v = d.ring[(from + i) * 2 + c];
                sum[i % 2] += v * v;
            }
            return sum[0] + sum[1];
        };
        // The newest part is summed first and the older part from the ring's end is added after;
        // the test compares with ASSERT_EQ, so this order has to match the kernel's own order
        // exactly.
        double sum = part (end - recent, recent);
        if (frames > recent)
            sum += part (d.ringFrames - (frames - recent), frames - recent);
        return sum;
    };

    // Noise whose level changes every 0.3 s, with silent stretches (squares set to 0).
    std::vector<float> signal (2 * 48000 * 4);
    std::uint32_t x = 3;
    for (std::size_t i = 0; i < signal.size(); ++i)
    {
        // One step of a linear congruential generator in 32-bit unsigned arithmetic, so
        // wrap-around is well defined.
        x = x * 1664525u + 1013904223u;
        const std::size_t frame = i / 2;
        // The level changes every 14400 frames (0.3 s); every fifth period is silent, and the
        // second channel is further divided by 41 or more, so the two channels differ widely.
        const float level = (frame / 14400) % 5 == 4 ? 0.0f : 0.9f / (float) (1 + (frame / 14400) % 3 + 40 * (i % 2));
        // The top 24 bits divided by 2^23, minus 1, give a value in [-1, 1).
        signal[i] = level * ((float) (x >> 8) / 8388608.0f - 1.0f);
    }

    struct Case
    {
        const char* name;
        std::size_t block;        // 0: sizes from 200 to 900 frames at random
        std::size_t window, laterWindow;
        bool followed;            // windows summed while the frames come
    };
    const Case cases[] = {
        { "even blocks", 512, 14400, 14400, true },
        { "odd blocks, odd window", 441, 7201, 7201, true },
        { "window of the whole ring", 480, 19200, 19200, true },
        { "window changed halfway", 600, 14400, 9001, true },
        { "blocks of changing size", 0, 14400, 14400, true },
        { "more windows pending than kept", 100, 14400, 14400, false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        // As the RMS of the analysis measures: unweighted, read from the ring only.
        auto st = makeState (2, 48000, LoudnessMeterMode::Momentary | LoudnessMeterMode::Histogram);
        // With weighting bypassed, the ring holds the samples unfiltered, so the sums can be
        // checked against the input directly.
        st->bypassWeighting = 1;
        ASSERT_EQ (st->d->ringFrames, 19200u);
        std::mt19937 rng (5);
        std::uniform_int_distribution<std::size_t> size (200, 900);
        std::size_t done = 0, compared = 0, followed = 0;
        const std::size_t frames = signal.size() / 2;
        while (done < frames)
        {
            const std::size_t n = std::min (frames - done, k.block != 0 ? k.block : size (rng));
            ASSERT_EQ (LoudnessMeterState::addFrames (st.get(), signal.data() + done * 2, 1.0, n), 0);
            done += n;
            // The window is capped at the frames fed so far, so the pass never reads ring frames
            // that have not been written.
            const std::size_t window = std::min (done < frames / 2 ? k.window : k.laterWindow, done);
            // Counts the calls after which the kernel was following windows in windowSums; the
            // last case expects this to happen after few of them.
            followed += st->d->windowSums.count != 0 ? 1 : 0;
            double sums[2];
            LoudnessMeterState::ringSquareSums (st.get(), window, sums);
            const std::size_t end = st->d->writeIndex / 2;
            // A window that both spans and ends on whole 100 ms steps comes from the 100 ms sums,
            // not from a pass, so it is skipped.
            if (window % 4800 == 0 && end % 4800 == 0)
                continue;
            for (std::size_t c = 0; c < 2; ++c)
                ASSERT_EQ (sums[c], passOverRing (*st, window, c)) << "channel " << c << " after " << done << " frames";
            ++compared;
        }
        EXPECT_GT (compared, 100u);
        EXPECT_EQ (followed > compared / 2, k.followed) << followed << " of " << compared;
    }
}

TEST (LoudnessMeterState, SilenceAfterLoudAudioReadsMinusInfinity)
{
    auto signal = makeWhiteNoise (2, 48000 * 5, 1.0f, 77);
    // Five seconds of full-scale noise followed by four seconds of zeros; the zeros are longer
    // than the 3 s window read below.
    signal.resize (signal.size() + 2 * 48000 * 4, 0.0f);

    for (const int runningBlock : { 0, 4096, 480 })
    {
        auto st = makeState (2, 48000, allMeasurements | LoudnessMeterMode::Histogram, runningBlock);
        if (runningBlock != 0)
            st->d->momentarySums->setWindowLength (30 * 4800);
        feed (*st, signal, (std::size_t) (runningBlock != 0 ? runningBlock : 1234));

        double value = 0.0;
        ASSERT_EQ (LoudnessMeterState::loudnessOfWindow (st.get(), value, 30 * 4800), 0);
        // The result must be exactly minus infinity, not just very low, so the running sums must
        // come back to exactly zero after the loud part.
        EXPECT_EQ (value, minusInfinity) << runningBlock;
        ASSERT_EQ (LoudnessMeterState::loudnessOfFrames (st.get(), 30 * 4800, value), 0);
        EXPECT_EQ (value, minusInfinity) << runningBlock;
        for (auto* sums : { st->d->gatingSums.get(), st->d->rangeSums.get(), st->d->momentarySums.get(), st->d->shortTermSums.get() })
        {
            // A state without a given running sum has a null pointer there; the loop condition
            // skips it.
            for (int c = 0; sums != nullptr && c < 2; ++c)
                EXPECT_EQ (sums->getWindowSum (c), 0.0);
        }

        // Gating blocks of the silent tail were not stored.
        const unsigned blocks = st->d->storedBlocks;
        // More silence must store no gating block.
        feed (*st, std::vector<float> (2 * 48000, 0.0f), 4096);
        EXPECT_EQ (st->d->storedBlocks, blocks);
    }
}

TEST (LoudnessMeterState, RebaseRestrictsTheRunningWindowsToTheNewestBlock)
{
    auto st = makeState (1, 48000, LoudnessMeterMode::ShortTerm | LoudnessMeterMode::Histogram, 4800);
    const auto loud = makeSine (1, 48000, 1000.0, 1.0, { -10.0 });
    feed (*st, loud, 4800);
    LoudnessMeterState::rebaseRunningSums (st.get());
    // After rebasing, the momentary window holds only the newest 4800-frame call and needs 19200 -
    // 4800 = 14400 more frames to be full.
    EXPECT_EQ (st->d->momentarySums->getRemaining (0), 19200 - 4800);

    // The momentary sum now covers the last 100 ms only, averaged over 400 ms: 6 dB less.
    double rebased = 0.0, full = 0.0;
    LoudnessMeterState::loudnessOfWindow (st.get(), rebased, -1);
    LoudnessMeterState::loudnessOfFrames (st.get(), 19200, full);
    // The sum covers a quarter of the window's length at the same level, so it reads 10 log10 4,
    // about 6.02 dB, lower.
    EXPECT_NEAR (rebased, full - 10.0 * std::log10 (4.0), 0.05);
}

TEST (LoudnessMeterState, ScaleDividesEverySample)
{
    const auto signal = makeSine (2, 48000, 1000.0, 3.0, { -20.0, -20.0 });
    auto plain = makeState (2, 48000, allMeasurements | LoudnessMeterMode::Histogram);
    auto scaled = makeState (2, 48000, allMeasurements | LoudnessMeterMode::Histogram);
    feed (*plain, signal, 4800);
    const juce::ScopedNoDenormals noDenormals;
    for (std::size_t i = 0; i < signal.size() / 2; i += 4800)
        ASSERT_EQ (LoudnessMeterState::addFrames (scaled.get(), signal.data() + i * 2, 0.5, 4800), 0);

    double a = 0.0, b = 0.0;
    LoudnessMeterState::loudnessOfFrames (plain.get(), 19200, a);
    LoudnessMeterState::loudnessOfFrames (scaled.get(), 19200, b);
    EXPECT_NEAR (b - a, 20.0 * std::log10 (2.0), 1.0e-6);
    EXPECT_NEAR (scaled->d->samplePeak[0], 2.0 * plain->d->samplePeak[0], 1.0e-6);
    EXPECT_NEAR (scaled->d->truePeak[0], 2.0 * plain->d->truePeak[0], 1.0e-5);
}

TEST (LoudnessMeterState, WeightingAndBypass)
{
    // A 100 Hz tone: A-weighting takes about 19 dB off, bypass measures the plain mean square.
    const auto signal = makeSine (1, 48000, 100.0, 2.0, { -10.0 });
    auto measure = [&] (int weightingIndex, int bypass) {
        auto st = makeState (1, 48000, LoudnessMeterMode::Momentary | LoudnessMeterMode::Histogram);
        st->weightingIndex = weightingIndex;
        st->bypassWeighting = bypass;
        feed (*st, signal, 4800);
        double value = 0.0;
        EXPECT_EQ (LoudnessMeterState::loudnessOfFrames (st.get(), 19200, value), 0);
        return value;
    };
    const double plain = measure (0, 1);
    // A -10 dB sine has a mean square of -10 - 3.0103 dB, and the -0.691 offset is still applied
    // when the weighting is bypassed.
    EXPECT_NEAR (plain, -10.0 - 3.0103 - 0.691, 0.01);
    // Weighting index 3 is expected to take about 19.1 dB off a 100 Hz tone.
    EXPECT_NEAR (measure (3, 0) - plain, -19.1, 0.3);
    WeightingFilter kWeighting;
    ASSERT_TRUE (kWeighting.setup (1, WeightingFilter::kWeighting, 48000.0));
    // Index 0 without bypass must match the K-weighting filter's own magnitude at 100 Hz.
    EXPECT_NEAR (measure (0, 0) - plain, 20.0 * std::log10 (kWeighting.getMagnitude (100.0)), 0.05);
}

TEST (LoudnessMeterState, KernelWeightingIsTheWeightingFilter)
{
    // The kernel's K-weighted ring equals the weighting filter's output bit for bit, for mono,
    // stereo and an odd channel count, in uneven call sizes and with a scale. Both stay within
    // 1e-8 (about -166 dB below the 0.5 peak) of a long-double direct-form reference; the
    // fourth-order direct form loses a few digits near z = 1, so the bound is not tighter.
    constexpr double rate = 48000.0;
    constexpr std::size_t frames = 48000; // one second: the 3 s ring holds all of it
    for (const unsigned channels : { 1u, 2u, 5u })
    {
        for (const double scale : { 1.0, 0.7 })
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, scale " << scale);
            const auto signal = makePinkNoise ((int) channels, frames, 0.5f, 7u + channels);

            auto st = makeState (channels, (unsigned) rate, LoudnessMeterMode::ShortTerm);
            ASSERT_NE (st, nullptr);
            ASSERT_GE (st->d->ringFrames, frames);
            const juce::ScopedNoDenormals noDenormals;
            // Call sizes follow call = call * 7 % 4093 + 1: 1, 8, 57, 400, 2801, 3236, and so on,
            // so calls are uneven and most are odd.
            for (std::size_t done = 0, call = 1; done < frames; call = call * 7 % 4093 + 1)
            {
                const std::size_t n = std::min (frames - done, call);
                ASSERT_EQ (LoudnessMeterState::addFrames (st.get(), signal.data() + done * channels, scale, n), 0);
                done += n;
            }

            WeightingFilter filter;
            ASSERT_TRUE (filter.setup ((int) channels, WeightingFilter::kWeighting, rate));
            std::vector<double> expected (signal.size());
            // The filter is given the same scale; the reference below divides each sample by it.
            filter.processFloat (signal.data(), expected.data(), (int) frames, scale);

            const auto& k = *filter.getKFilter();
            // Five taps of input and output history per channel, one set per channel.
            std::vector<long double> x (5 * channels, 0.0L), y (5 * channels, 0.0L);
            double largestReferenceError = 0.0;
            for (std::size_t i = 0; i < frames; ++i)
            {
                for (std::size_t c = 0; c < channels; ++c)
                {
                    const std::size_t at = i * channels + c;
                    // The ring is interleaved like the input and holds all 48000 frames, so index
                    // at addresses the same sample in both; equality is exact.
                    ASSERT_EQ (st->d->ring[at], expected[at]) << "frame " << i << " channel " << c;

                    // Direct form I in long double: y[n] = sum b x[n-k] - sum a y[n-k].
                    auto* xs = &x[5 * c];
                    auto* ys = &y[5 * c];
                    for (int j = 4; j > 0; --j)
                    {
                        xs[j] = xs[j - 1];
                        ys[j] = ys[j - 1];
                    }
                    xs[0] = (long double) signal[at] / (long double) scale;
                    long double acc = 0.0L;
                    for (int j = 0; j < 5; ++j)
                        acc += (long double) k.getB()[(std::size_t) j] * xs[j];
                    for (int j = 1; j < 5; ++j)
                        acc -= (long double) k.getA()[(std::size_t) j] * ys[j];
                    ys[0] = acc;
                    // Tracks only the filter output's distance from the long-double reference; the
                    // ring already equals that output.
                    largestReferenceError = std::max (largestReferenceError, (double) std::abs ((long double) expected[at] - acc));
                }
            }
            EXPECT_LT (largestReferenceError, 1.0e-8);
        }
    }
}

// The audio thread writes a new state's storage from its first block on (ring, window sums,
// the squares of its blocks): the pages it writes are made with the state, so those blocks take
// no page fault on that thread.
TEST (LoudnessMeterState, FirstBlocksOnTheAudioThreadTakeNoPageFault)
{
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer the sanitizer itself can fault on first use, so the count would not
    // be meaningful.
    GTEST_SKIP() << "the sanitizer's shadow memory is made on first use";
#endif
    constexpr std::size_t block = 512;
    constexpr unsigned mode = allMeasurements | LoudnessMeterMode::Histogram;
    for (const unsigned channels : { 1u, 2u, 6u })
    {
        SCOPED_TRACE (channels);
        const auto signal = makePinkNoise ((int) channels, block * 48, 0.5f, 7);
        // Two states: the warm one brings in the code pages and the thread's stack, so that only
        // the fresh state's first blocks are measured.
        auto warm = makeState (channels, 48000, mode, (int) block);
        auto fresh = makeState (channels, 48000, mode, (int) block);
        ASSERT_NE (fresh, nullptr);
        long faults = -1;
        std::thread audio ([&] {
            // The code and this thread's stack are made first, on another state.
            feed (*warm, signal, block);
            rusage before {}, after {};
            // RUSAGE_THREAD counts the faults of the calling thread only, so other threads'
            // activity does not enter the count.
            getrusage (RUSAGE_THREAD, &before);
            for (std::size_t done = 0; done < signal.size(); done += block * channels) // 512 ms
                LoudnessMeterState::addFrames (fresh.get(), signal.data() + done, 1.0, block);
            getrusage (RUSAGE_THREAD, &after);
            // Minor and major faults together must be zero.
            faults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
        });
        audio.join();
        EXPECT_EQ (faults, 0);
    }
}
