/*
 * Tests LookaheadDelay, a per-channel sample queue that stores each write together with its host
 * timeline position and reports where that timeline jumps. Table-driven cases apply writes,
 * advances and discontinuity checks to one channel and compare the remaining segment list. Typed
 * tests check that samples come back bit for bit: fills, copies and gain. A randomized two-stage
 * pipeline checks the delay, the discontinuity reports and that no storage is reallocated after
 * prepare. The tests read the line's channels, segments and offsets directly, so they depend on
 * that internal layout.
 */
#include <gtest/gtest.h>

#include <qiv_loudness/engine/LookaheadDelay.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
// Position value meaning "no host position"; the table cases and the pipeline pass it to write for
// unpositioned samples.
constexpr std::int64_t none = -1;
constexpr std::int64_t maxPos = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minPos = std::numeric_limits<std::int64_t>::min();

// Adds in unsigned arithmetic, so a sum past the int64 range wraps the way a two's-complement
// timeline does instead of being signed overflow; for example, maxPos + 1 gives minPos.
std::int64_t wrapAdd (std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t> (static_cast<std::uint64_t> (a) + static_cast<std::uint64_t> (b));
}

// Sums the counts of the segments not yet consumed, from segmentReadIndex to the end; the tests
// compare this with getUnreadCount so that the sample count and the segment bookkeeping cannot
// drift apart.
template <typename T>
std::int64_t sumOfUnconsumedCounts (const typename LookaheadDelay<T>::Channel& ch)
{
    std::int64_t sum = 0;
    for (auto i = static_cast<std::size_t> (ch.segmentReadIndex); i < ch.segments.size(); ++i)
        sum += ch.segments[i].count;
    return sum;
}

//==============================================================================
// Segment bookkeeping and discontinuity detection, driven by tables of operations.

struct Op
{
    // One step of a table case; runSegmentCase dispatches on the kind.
    enum Kind
    {
        write,
        advance,
        check
    };
    Kind kind;
    std::int64_t position; // write only
    // For an advance, 0 means the line's default advance, as the "advance by 0" case shows.
    int count;             // samples to write, advance by, or check
    bool expected;         // check only
};

Op w (std::int64_t position, int count) { return { Op::write, position, count, false }; }
Op adv (int count) { return { Op::advance, 0, count, false }; }
Op chk (int count, bool expected) { return { Op::check, 0, count, expected }; }

struct SegmentCase
{
    std::string name;
    int defaultAdvance;
    std::vector<Op> ops;
    // Segments left unconsumed after the last op, oldest first; an empty list means the channel is
    // drained.
    std::vector<std::pair<std::int64_t, int>> unconsumed; // after all ops: {position, count}
};

const std::vector<SegmentCase>& segmentCases()
{
    // Worked example, "advance within a segment": 100 samples at 0 and 100 at 500, then advance
    // 150, which consumes the first segment and 50 of the second, leaving {550, 50}. In "advance
    // by 0" the default of 48 moves {10, 100} to {58, 52}.
    static const std::vector<SegmentCase> cases {
        { "first check with a known position is a discontinuity", 256, { w (1000, 512), chk (256, true) }, { { 1000, 512 } } },
        { "first check without position and enough samples continues", 256, { w (none, 512), chk (256, false) }, { { none, 512 } } },
        { "first check without position and too few samples", 256, { w (none, 100), chk (256, true) }, { { none, 100 } } },
        { "contiguous writes merge and read on without a discontinuity", 128, { w (0, 100), w (100, 100), w (200, 56), chk (128, true), adv (128), chk (128, false), adv (128) }, {} },
        { "a jump starts a new segment that reads as a discontinuity", 128, { w (0, 128), w (5000, 128), chk (128, true), adv (0), chk (128, true), adv (0), w (5128, 128), chk (128, false) }, { { 5128, 128 } } },
        { "a block running past the end of its segment", 128, { w (0, 128), w (999, 192), chk (64, true), adv (64), chk (128, true) }, { { 64, 64 }, { 999, 192 } } },
        { "writes without position merge and continue", 64, { w (none, 64), w (none, 64), w (none, 64), chk (64, false), adv (0), chk (64, false), adv (0), chk (64, false) }, { { none, 64 } } },
        { "from a known position to none and back", 64, { w (0, 64), w (none, 64), w (128, 64), chk (64, true), adv (0), chk (64, true), adv (0), chk (64, true), adv (0) }, {} },
        { "advance within a segment moves its position", 64, { w (0, 100), w (500, 100), adv (150) }, { { 550, 50 } } },
        { "advance by 0 uses the default advance", 48, { w (10, 100), adv (0) }, { { 58, 52 } } },
        { "advance past everything stored empties the channel", 64, { w (0, 100), w (700, 10), adv (1000), chk (64, false) }, {} },
        { "a zero-length write leaves no trace", 128, { w (0, 128), w (9999, 0), w (128, 128), chk (128, true), adv (0), chk (128, false) }, { { 128, 128 } } },
        { "pre-roll: negative positions crossing -1 stay continuous", 128, { w (-129, 256), w (127, 256), chk (128, true), adv (0), chk (128, false), adv (0), chk (128, false), adv (0), chk (128, false), adv (0), w (383, 128), chk (128, false) }, { { 383, 128 } } },
        { "a host reporting -1 where the timeline reaches -1 continues it", 256, { w (-257, 256), w (-1, 256), w (255, 256), chk (256, true), adv (0), chk (256, false), adv (0), chk (256, false) }, { { 255, 256 } } },
        { "positions near the end of the range wrap without a discontinuity", 128, { w (maxPos - 100, 256), chk (128, true), adv (0), chk (128, false), adv (0), w (0, 128), chk (128, true) }, { { 0, 128 } } },
        { "most negative position", 32, { w (minPos, 64), w (minPos + 64, 64), chk (32, true), adv (0), chk (32, false), adv (0), chk (32, false) }, { { minPos + 64, 64 } } },
    };
    return cases;
}

template <typename T>
void runSegmentCase (const SegmentCase& c)
{
    SCOPED_TRACE (c.name);
    LookaheadDelay<T> line;
    // One channel, the case's default advance, and room for 4096 samples, which covers every write
    // in the tables.
    line.prepare (1, c.defaultAdvance, 4096);
    const std::vector<T> source (4096, T (0.25));

    for (std::size_t i = 0; i < c.ops.size(); ++i)
    {
        SCOPED_TRACE ("op " + std::to_string (i));
        const auto& op = c.ops[i];

        // The fill value and unit gain do not matter here, since only positions and counts are
        // checked.
        if (op.kind == Op::write)
            line.write (0, source.data(), op.position, op.count, T (0), 1.0f);
        else if (op.kind == Op::advance)
            line.advance (0, op.count);
        else
            EXPECT_EQ (line.hasDiscontinuity (0, op.count), op.expected);

        // ASSERT so a broken invariant stops the case at the op that caused it, rather than
        // producing follow-on failures.
        ASSERT_EQ (line.getUnreadCount (0), sumOfUnconsumedCounts<T> (line.channels[0]));
    }

    // Collects {position, count} of the unconsumed segments in order, to compare with the case's
    // expected list.
    const auto& ch = line.channels[0];
    std::vector<std::pair<std::int64_t, int>> actual;
    for (auto k = static_cast<std::size_t> (ch.segmentReadIndex); k < ch.segments.size(); ++k)
        actual.emplace_back (ch.segments[k].position, ch.segments[k].count);

    EXPECT_EQ (actual, c.unconsumed);
}

TEST (LookaheadDelay, SegmentsAndDiscontinuities)
{
    for (const auto& c : segmentCases())
    {
        // Each case runs for both sample types, since the segment logic must not depend on T.
        runSegmentCase<float> (c);
        runSegmentCase<double> (c);
    }
}

// Overrunning the stored samples on one channel must empty that channel completely and leave the
// other channel alone.
TEST (LookaheadDelay, AdvancePastStoredResetsReadOffset)
{
    LookaheadDelay<float> line;
    line.prepare (2, 64, 1024);
    const std::vector<float> source (300, 1.0f);

    for (int c = 0; c < 2; ++c)
    {
        line.write (c, source.data(), 0, 300, 0.0f, 1.0f);
        line.advance (c, 100);
    }

    // Channel 0 has 200 samples left after the first advance; advancing 250 overruns them.
    line.advance (0, 250);
    EXPECT_EQ (line.getUnreadCount (0), 0);
    EXPECT_EQ (line.channels[0].readOffset, 0);
    EXPECT_TRUE (line.channels[0].samples.empty());
    EXPECT_EQ (line.getReadPosition (0), none);

    // The other channel is untouched.
    EXPECT_EQ (line.getUnreadCount (1), 200);
    // Channel 1 was advanced 100 into a write at position 0, so it reads from position 100 with
    // 200 samples left.
    EXPECT_EQ (line.getReadPosition (1), 100);
    // Offset 150 plus 51 samples asks for 201 of the 200 unread samples, so there is no pointer;
    // 150 + 50 fits exactly.
    EXPECT_EQ (line.getReadPointer (1, 150, 51), nullptr);
    ASSERT_NE (line.getReadPointer (1, 150, 50), nullptr);
}

//==============================================================================
// Sample contents of a write.

template <typename T>
class LookaheadDelayTyped : public ::testing::Test
{};

using SampleTypes = ::testing::Types<float, double>;
// Each typed test runs once with float and once with double samples.
TYPED_TEST_SUITE (LookaheadDelayTyped, SampleTypes);

TYPED_TEST (LookaheadDelayTyped, WriteFillCopyAndGain)
{
    using T = TypeParam;
    // Fixed seed, so the random source values are the same on every run.
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> dist (-1.5, 1.5);
    std::vector<T> source (257);
    for (auto& x : source)
        x = static_cast<T> (dist (rng));

    // Values whose bits a careless copy would change.
    source[0] = -T (0);
    // The smallest subnormal, which flushing to zero would change.
    source[1] = std::numeric_limits<T>::denorm_min();
    source[2] = std::numeric_limits<T>::quiet_NaN();
    source[3] = -std::numeric_limits<T>::infinity();

    LookaheadDelay<T> line;
    // A default advance of 0 with room for 2048 samples; this test never advances.
    line.prepare (1, 0, 2048);

    // A null source writes the fill value; the expected 0.5 shows that the gain of 3 does not
    // scale the fill.
    line.write (0, nullptr, 0, 100, T (0.5), 3.0f);
    // With a source present the fill value 9 must not appear, and unit gain must copy the bits
    // unchanged, which the memcmp below checks, including -0 and NaN.
    line.write (0, source.data(), 100, 257, T (9), 1.0f);
    const float gain = 0.1f;
    // Starts at 357 = 100 + 257, right after the previous write, so all three writes form one
    // segment of 614 samples.
    line.write (0, source.data(), 357, 257, T (9), gain);

    ASSERT_EQ (line.getUnreadCount (0), 614);
    ASSERT_EQ (line.channels[0].segments.size(), 1u); // contiguous positions
    EXPECT_EQ (line.channels[0].segments[0].count, 614);

    const T* p = line.getReadPointer (0, 0, 614);
    ASSERT_NE (p, nullptr);

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (p[i], T (0.5)) << i;

    // Compares bytes rather than values, because NaN never compares equal and -0 equals +0.
    EXPECT_EQ (std::memcmp (p + 100, source.data(), source.size() * sizeof (T)), 0);

    const auto g = static_cast<T> (gain); // the double line widens the float gain
    for (std::size_t i = 0; i < source.size(); ++i)
    {
        const T expected = g * source[i];
        const T actual = p[357 + i];
        // NaN times the gain stays NaN, so for that slot only NaN-ness is checked.
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (actual)) << i;
        else
            EXPECT_EQ (actual, expected) << i;
    }
}

//==============================================================================
// A two-stage pipeline like the engine's: host blocks of random size go into an input line,
// whole processing blocks move into an output line pre-filled with `delay` zeros, and the host
// reads its block back. With delay >= block size - 1 every host block is delivered, and the
// output must be the input delayed by exactly `delay` samples, bit for bit.

template <typename T>
struct PipelineResult
{
    // Per channel: every sample fed to the input line, and every sample read back from the output
    // line.
    std::vector<std::vector<T>> in, out;
    int discontinuities = 0;
};

template <typename T>
void runPipeline (std::mt19937& rng, int channels, int blockSize, int delay, int maxHostBlock,
                  std::int64_t startPosition, int totalSamples)
{
    const std::string context = "channels=" + std::to_string (channels) + " block=" + std::to_string (blockSize)
                              + " delay=" + std::to_string (delay) + " maxHost=" + std::to_string (maxHostBlock)
                              + " start=" + std::to_string (startPosition);
    SCOPED_TRACE (context);

    LookaheadDelay<T> input, output;
    // The input never holds more than blockSize - 1 leftover samples plus one host block, hence
    // this capacity.
    input.prepare (channels, blockSize, maxHostBlock + blockSize);
    // The output holds the pre-filled delay plus at most one host block's worth of processed
    // samples not yet read.
    output.prepare (channels, blockSize, delay + maxHostBlock);

    // The delay zeros carry no position, so they never read as a discontinuity of the host
    // timeline.
    for (int c = 0; c < channels; ++c)
        output.write (c, nullptr, none, delay, T (0), 1.0f);

    // Storage reserved by prepare; none of the calls below may replace it.
    std::vector<const void*> storage;
    std::vector<std::size_t> capacities;
    // Records each channel's sample and segment buffer addresses and capacities of both lines;
    // comparing the records at the end detects any reallocation.
    auto snapshot = [&] {
        std::vector<const void*> s;
        std::vector<std::size_t> caps;
        for (auto* line : { &input, &output })
            for (auto& ch : line->channels)
            {
                s.push_back (ch.samples.data());
                s.push_back (ch.segments.data());
                caps.push_back (ch.samples.capacity());
                caps.push_back (ch.segments.capacity());
            }
        return std::make_pair (s, caps);
    };
    std::tie (storage, capacities) = snapshot();

    std::uniform_int_distribution<std::uint32_t> bits;
    std::uniform_int_distribution<int> hostBlock (0, maxHostBlock);
    std::vector<std::vector<T>> fed (static_cast<std::size_t> (channels)), got (static_cast<std::size_t> (channels));
    std::vector<T> block (static_cast<std::size_t> (maxHostBlock));

    const bool known = startPosition != none;
    std::int64_t position = startPosition;
    int checks = 0;
    int written = 0;

    while (written < totalSamples)
    {
        // Host block sizes include 0, so empty writes and empty reads are exercised as well.
        int n = hostBlock (rng);
        if (known && wrapAdd (position, n) == none)
            n = n < maxHostBlock ? n + 1 : n - 1; // a host position of -1 reads as "no position"

        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                // Random bit patterns rather than random values, so NaNs, infinities and
                // subnormals of every kind pass through the pipeline and must survive bit for bit.
                if constexpr (sizeof (T) == 4)
                {
                    const std::uint32_t b = bits (rng);
                    std::memcpy (&block[static_cast<std::size_t> (i)], &b, 4);
                }
                else
                {
                    const std::uint64_t b = (std::uint64_t (bits (rng)) << 32) | bits (rng);
                    std::memcpy (&block[static_cast<std::size_t> (i)], &b, 8);
                }
            }

            fed[static_cast<std::size_t> (c)].insert (fed[static_cast<std::size_t> (c)].end(), block.begin(), block.begin() + n);
            // With an unknown start every write is unpositioned, so the input line must never
            // report a discontinuity.
            input.write (c, block.data(), known ? position : none, n, T (0), 1.0f);
        }

        written += n;
        position = known ? wrapAdd (position, n) : none;

        // Moves every complete processing block out of the input, as an engine would before
        // processing it.
        while (input.getUnreadCount (0) >= blockSize)
        {
            bool disc = false;
            for (int c = 0; c < channels; ++c)
                disc = input.hasDiscontinuity (c, blockSize) || disc;

            // Only the very first block of a known timeline is a discontinuity.
            EXPECT_EQ (disc, known && checks == 0) << "block " << checks;
            ++checks;

            for (int c = 0; c < channels; ++c)
            {
                const T* src = input.getReadPointer (c, 0, blockSize);
                ASSERT_NE (src, nullptr);
                // Passes on the input's read position, so the output line sees the same timeline
                // continue after its unpositioned zeros.
                output.write (c, src, input.getReadPosition (c), blockSize, T (0), 1.0f);
                // An advance of 0 uses the default advance, which prepare set to blockSize.
                input.advance (c, 0);
            }
        }

        // Worked bound: before this read the output holds delay + processed - read samples, where
        // processed ≥ written - (blockSize - 1) and read = written - n, so there are at least n
        // when delay ≥ blockSize - 1.
        ASSERT_GE (output.getUnreadCount (0), n) << "host block not delivered";

        for (int c = 0; c < channels; ++c)
        {
            const T* src = output.getReadPointer (c, 0, n);
            // A zero-sample read may return no pointer; inserting an empty range from it is
            // harmless.
            ASSERT_TRUE (src != nullptr || n == 0);
            got[static_cast<std::size_t> (c)].insert (got[static_cast<std::size_t> (c)].end(), src, src + n);
            if (n > 0)
                output.advance (c, n);
            ASSERT_EQ (output.getUnreadCount (c), sumOfUnconsumedCounts<T> (output.channels[static_cast<std::size_t> (c)]));
            ASSERT_EQ (input.getUnreadCount (c), sumOfUnconsumedCounts<T> (input.channels[static_cast<std::size_t> (c)]));
        }
    }

    for (int c = 0; c < channels; ++c)
    {
        const auto& f = fed[static_cast<std::size_t> (c)];
        const auto& g = got[static_cast<std::size_t> (c)];
        ASSERT_EQ (f.size(), g.size());

        // The first `delay` samples out are the pre-filled zeros; whatever follows must equal the
        // input from its first sample on.
        const auto lead = std::min (g.size(), static_cast<std::size_t> (delay));
        for (std::size_t i = 0; i < lead; ++i)
            ASSERT_EQ (g[i], T (0)) << "channel " << c << " sample " << i;

        if (g.size() > lead)
        {
            ASSERT_EQ (std::memcmp (g.data() + lead, f.data(), (g.size() - lead) * sizeof (T)), 0) << "channel " << c;
        }
    }

    EXPECT_EQ (snapshot(), std::make_pair (storage, capacities)) << "storage was reallocated after prepare";
}

TYPED_TEST (LookaheadDelayTyped, RandomBlocksComeOutDelayedBitExact)
{
    // Offsetting the seed by the sample size gives the float and double runs different random
    // streams.
    std::mt19937 rng (20240611u + sizeof (TypeParam));
    const std::vector<int> blockSizes { 1, 2, 3, 64, 441, 512, 1024 };
    // The starts include no position, negative pre-roll positions, and starts near both ends of
    // the int64 range, where positions wrap.
    const std::vector<std::int64_t> starts { none, 0, -48000, -1000, 123456789, maxPos - 3000, minPos };

    for (int trial = 0; trial < 150; ++trial)
    {
        std::uniform_int_distribution<int> pickBlock (0, static_cast<int> (blockSizes.size()) - 1);
        std::uniform_int_distribution<int> pickStart (0, static_cast<int> (starts.size()) - 1);
        const int blockSize = trial % 3 == 0 ? std::uniform_int_distribution<int> (1, 1500) (rng)
                                             : blockSizes[static_cast<std::size_t> (pickBlock (rng))];
        // A delay of at least blockSize - 1 is what guarantees delivery; odd trials add up to 6000
        // more samples, even trials at most 3.
        const int delay = blockSize - 1 + std::uniform_int_distribution<int> (0, trial % 2 == 0 ? 3 : 6000) (rng);
        const int maxHost = std::uniform_int_distribution<int> (2, 2048) (rng);
        const int channels = std::uniform_int_distribution<int> (1, 3) (rng);
        auto start = starts[static_cast<std::size_t> (pickStart (rng))];
        // Pushes negative starts further below zero by a random amount; minPos is left alone,
        // since subtracting from it would overflow.
        if (start != none && start < 0 && start > minPos)
            start -= std::uniform_int_distribution<int> (0, 4000) (rng);

        runPipeline<TypeParam> (rng, channels, blockSize, delay, maxHost, start, 12000);

        // A fatal failure inside runPipeline only returns from that helper, so the loop checks for
        // one and stops here.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

//==============================================================================

TEST (LookaheadDelay, ManyJumpsStayInReservedStorage)
{
    // A host that jumps on every sample needs more segments than are reserved. The excess folds
    // into one segment without position: no allocation, counts stay exact, jumps still show.
    LookaheadDelay<float> line;
    // A default advance of 1, so each later advance(0, 1) and check of 1 steps one sample.
    line.prepare (1, 1, 4096);
    const auto* segmentStorage = line.channels[0].segments.data();
    const float one = 1.0f;

    // Positions 0, 10, 20, … leave a gap of nine after every one-sample write, so each write is a
    // jump.
    for (int i = 0; i < 1000; ++i)
        line.write (0, &one, std::int64_t (i) * 10, 1, 0.0f, 1.0f);

    const auto& ch = line.channels[0];
    EXPECT_EQ (ch.segments.data(), segmentStorage);
    EXPECT_LE (ch.segments.size(), static_cast<std::size_t> (LookaheadDelay<float>::segmentCapacity));
    EXPECT_EQ (line.getUnreadCount (0), 1000);
    EXPECT_EQ (sumOfUnconsumedCounts<float> (ch), 1000);

    // Reads back one sample at a time; the first segmentCapacity reads must each report a jump.
    for (int i = 0; i < LookaheadDelay<float>::segmentCapacity; ++i)
    {
        EXPECT_TRUE (line.hasDiscontinuity (0, 1)) << i;
        line.advance (0, 1);
    }

    // Drains the rest, where the excess writes were folded together; those reads are not checked
    // for discontinuities.
    while (line.getUnreadCount (0) > 0)
    {
        line.hasDiscontinuity (0, 1);
        line.advance (0, 1);
    }

    // Back on a steady timeline: one discontinuity, then continuity.
    std::vector<float> block (256, 0.5f);
    // Two contiguous writes after the drain: the first read is a jump from the old timeline, the
    // second continues.
    line.write (0, block.data(), 70000, 256, 0.0f, 1.0f);
    line.write (0, block.data(), 70256, 256, 0.0f, 1.0f);
    EXPECT_TRUE (line.hasDiscontinuity (0, 256));
    line.advance (0, 256);
    EXPECT_FALSE (line.hasDiscontinuity (0, 256));
    EXPECT_EQ (ch.segments.data(), segmentStorage);
}

TEST (LookaheadDelay, PrepareRebuildsChannels)
{
    LookaheadDelay<double> line;
    // A requested capacity of 0 still reserves at least the default advance of 128 samples, as the
    // next check shows.
    line.prepare (2, 128, 0);
    EXPECT_EQ (line.getNumChannels(), 2);
    EXPECT_GE (line.channels[1].samples.capacity(), 128u);

    const std::vector<double> source (200, 0.5);
    line.write (1, source.data(), 500, 200, 0.0, 1.0f);
    // Leaves channel 1 holding samples, segments and an expected position, so the second prepare
    // has state to discard.
    line.hasDiscontinuity (1);

    // Preparing again, with more channels and a new default advance, must reset every channel,
    // including those that existed before.
    line.prepare (3, 64, 1000);
    EXPECT_EQ (line.getNumChannels(), 3);
    EXPECT_EQ (line.defaultAdvance, 64);
    for (const auto& ch : line.channels)
    {
        EXPECT_TRUE (ch.samples.empty());
        EXPECT_TRUE (ch.segments.empty());
        EXPECT_EQ (ch.expectedPosition, none);
        EXPECT_GE (ch.samples.capacity(), 1000u);
    }
}
} // namespace
