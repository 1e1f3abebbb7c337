/*
 * Checks PluginRunningStatistics, which keeps per-channel sliding-window sums of the newest values
 * along with running totals and counts. Infinite values are counted but never summed. Each test
 * compares against direct arithmetic or against another instance fed the same data by a different
 * path: single pushes versus blocks, pair pushes, pushes into two statistics at once, and exact
 * copies. Where the paths must do identical arithmetic, equality is demanded bit for bit.
 * prepare(window, channels) comes before any push, and retainRecent, setWindowLength and
 * advance(0) reshape the windows mid-stream.
 */
#include <common/dsp/PluginRunningStatistics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace
{
/** Direct sum of the newest `window` values of a history. */
double directSum (const std::vector<double>& history, std::size_t window)
{
    // Starts at zero when the history is shorter than the window; 5 values with a window of 3
    // start at index 2.
    const std::size_t start = history.size() > window ? history.size() - window : 0;
    double sum = 0.0;
    for (std::size_t i = start; i < history.size(); ++i)
        sum += history[i];
    return sum;
}
} // namespace

TEST (PluginRunningStatistics, SmallWindowSumsTotalsAndRemaining)
{
    PluginRunningStatistics stats;
    stats.prepare (3, 1);
    for (const double v : { 1.0, 2.0, 3.0, 4.0 })
        stats.push (v, 0);
    // The window holds 2, 3 and 4 (sum 9), while the total keeps the 1 that left (sum 10), and the
    // full window leaves nothing remaining.
    EXPECT_EQ (stats.getWindowSum (0), 9.0);
    EXPECT_EQ (stats.getTotalSum (0), 10.0);
    EXPECT_EQ (stats.getCount (0), 4.0);
    EXPECT_EQ (stats.getRemaining (0), 0);
}

TEST (PluginRunningStatistics, InfiniteValuesAreCountedButNeverSummed)
{
    PluginRunningStatistics stats;
    stats.prepare (2, 1);
    stats.push (1.0, 0);
    // The infinity raises getCount but not the summed counts, so a mean over summed values ignores
    // it.
    stats.push (-std::numeric_limits<double>::infinity(), 0);
    EXPECT_EQ (stats.getWindowSum (0), 1.0);
    EXPECT_EQ (stats.getTotalSum (0), 1.0);
    EXPECT_EQ (stats.getCount (0), 2.0);
    EXPECT_EQ (stats.getWindowSummedCount (0), 1);
    EXPECT_EQ (stats.getTotalSummedCount (0), 1.0);
    stats.push (5.0, 0);  // 1 leaves
    // The window is now 5 and 7 (sum 12), and the total is 1 + 5 + 7 = 13 from three summed
    // values.
    stats.push (7.0, 0);  // -inf leaves: nothing to subtract
    EXPECT_EQ (stats.getWindowSum (0), 12.0);
    EXPECT_EQ (stats.getTotalSum (0), 13.0);
    EXPECT_EQ (stats.getWindowSummedCount (0), 2);
    EXPECT_EQ (stats.getTotalSummedCount (0), 3.0);

    // Only infinities: nothing summed, in the window or in total.
    stats.reset();
    for (int i = 0; i < 5; ++i)
        stats.push (-std::numeric_limits<double>::infinity(), 0);
    EXPECT_EQ (stats.getWindowSummedCount (0), 0);
    EXPECT_EQ (stats.getTotalSummedCount (0), 0.0);
    EXPECT_EQ (stats.getCount (0), 5.0);
}

TEST (PluginRunningStatistics, SetWindowLengthKeepsNewestValues)
{
    PluginRunningStatistics stats;
    stats.prepare (4, 1);
    for (const double v : { 1.0, 2.0, 3.0, 4.0 })
        stats.push (v, 0);
    // Shrinking keeps the newest values, 3 and 4; after pushing 10 the window holds 4 and 10.
    stats.setWindowLength (2);
    EXPECT_EQ (stats.getWindowSum (0), 7.0);
    EXPECT_EQ (stats.getRemaining (0), 0);
    stats.push (10.0, 0);
    EXPECT_EQ (stats.getWindowSum (0), 14.0);

    stats.setWindowLength (5);  // growing keeps both values and leaves room for three
    EXPECT_EQ (stats.getWindowSum (0), 14.0);
    EXPECT_EQ (stats.getRemaining (0), 3);
}

TEST (PluginRunningStatistics, RetainRecentRestartsFromTheNewestValues)
{
    PluginRunningStatistics stats;
    stats.prepare (3, 2);
    for (const double v : { 1.0, 2.0, 3.0 })
        stats.push (v, 0);
    // Both the window and the totals restart from the two newest values, 2 and 3. The window of 3
    // has one slot free, and empty channel 1 still has all three.
    stats.retainRecent (2);
    EXPECT_EQ (stats.getWindowSum (0), 5.0);
    EXPECT_EQ (stats.getTotalSum (0), 5.0);
    EXPECT_EQ (stats.getCount (0), 2.0);
    EXPECT_EQ (stats.getRemaining (0), 1);
    EXPECT_EQ (stats.getRemaining (1), 3);

    // The window refills: 2, 3, 4 - then 2 leaves.
    stats.push (4.0, 0);
    EXPECT_EQ (stats.getWindowSum (0), 9.0);
    stats.push (5.0, 0);
    EXPECT_EQ (stats.getWindowSum (0), 12.0);

    // A shrink after a restart drops only values that are still in the window.
    stats.retainRecent (1);
    stats.setWindowLength (2);
    EXPECT_EQ (stats.getWindowSum (0), 5.0);

    // advance(0) empties the window, and the new length of 2 is all that remains.
    stats.advance (0);
    EXPECT_EQ (stats.getWindowSum (0), 0.0);
    EXPECT_EQ (stats.getRemaining (0), 2);
}

TEST (PluginRunningStatistics, RunningSumsMatchDirectSumsForEveryWindowAndBlockSize)
{
    // A fixed seed keeps every run identical, so a failure reproduces.
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> value (-1.0, 1.0);
    // Block sizes up to 700 fall both below and above the windows, from 1 up to 1000.
    std::uniform_int_distribution<int> blockSize (1, 700);

    for (const int window : { 1, 2, 17, 400, 1000 })
    {
        PluginRunningStatistics single, blocks;
        single.prepare (window, 2);
        blocks.prepare (window, 2);
        std::vector<double> history[2];

        for (int pass = 0; pass < 2; ++pass)
        {
            for (int step = 0; step < 40; ++step)
            {
                const int n = blockSize (rng);
                for (int c = 0; c < 2; ++c)
                {
                    std::vector<double> block ((std::size_t) n);
                    for (auto& v : block)
                        v = value (rng) * (c + 1);
                    for (const double v : block)
                        single.pushRaw (v, c);
                    blocks.pushRawBlock (block.data(), n, c);
                    history[c].insert (history[c].end(), block.begin(), block.end());

                    const double expected = directSum (history[c], (std::size_t) window);
                    // A tolerance is needed here because adding and later subtracting values
                    // rounds differently from summing them directly.
                    ASSERT_NEAR (single.getWindowSum (c), expected, 1.0e-9) << "window " << window;
                    ASSERT_NEAR (blocks.getWindowSum (c), expected, 1.0e-9) << "window " << window;
                    ASSERT_EQ (blocks.getCount (c), (double) history[c].size());
                    // For example, a window of 400 after 150 values has 250 remaining; once full
                    // it stays at 0.
                    ASSERT_EQ (blocks.getRemaining (c), std::max (0, window - (int) history[c].size()));
                    ASSERT_EQ (blocks.getValues (c).size(), std::min<std::size_t> ((std::size_t) window, history[c].size()));
                    // getValues() holds the newest min(window, history) values, with the latest at
                    // the back.
                    ASSERT_EQ (blocks.getValues (c).back(), history[c].back());
                }
            }
            // Restart from empty windows, as after advance (0).
            single.advance (0);
            blocks.advance (0);
            history[0].clear();
            history[1].clear();
        }
    }
}

TEST (PluginRunningStatistics, PairPushIsBitIdenticalToTwoSinglePushes)
{
    // Windows filling, full and wrapping alike, and wrapping at different places (one channel
    // restarted part-way), with block lengths shorter and longer than the window, odd and even.
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> value (0.0, 1.0);
    for (const int window : { 7, 64, 1000 })
    {
        PluginRunningStatistics pair, separate;
        pair.prepare (window, 3);
        separate.prepare (window, 3);
        for (int round = 0; round < 60; ++round)
        {
            if (round == 25)
            {
                pair.retainRecent (window / 3);
                separate.retainRecent (window / 3);
            }
            // Lengths run from 1 to about 2.5 windows, so a block may fill the window several
            // times.
            const int n = 1 + (int) (value (rng) * 2.5 * window);
            std::vector<double> a ((std::size_t) n), b ((std::size_t) n);
            for (std::size_t i = 0; i < a.size(); ++i)
            {
                a[i] = value (rng) * value (rng);
                // Every fifth round channel b gets all zeros.
                b[i] = round % 5 == 0 ? 0.0 : value (rng) * 1.0e3;
            }
            // Channel 2 gets an odd extra block now and then, so its window wraps elsewhere.
            if (round % 9 == 4)
            {
                pair.pushRawBlock (a.data(), 3, 2);
                separate.pushRawBlock (a.data(), 3, 2);
            }
            // Alternating the second channel pairs channel 0 with both of the others.
            const int second = round % 2 == 0 ? 1 : 2;
            pair.pushRawBlockPair (a.data(), b.data(), n, 0, second);
            separate.pushRawBlock (a.data(), n, 0);
            separate.pushRawBlock (b.data(), n, second);

            for (int c = 0; c < 3; ++c)
            {
                // Exact equality here: the pair path must perform the same operations in the same
                // order as two single pushes.
                ASSERT_EQ (pair.getWindowSum (c), separate.getWindowSum (c)) << "window " << window << " round " << round;
                ASSERT_EQ (pair.getTotalSum (c), separate.getTotalSum (c));
                ASSERT_EQ (pair.getCount (c), separate.getCount (c));
                ASSERT_EQ (pair.getRemaining (c), separate.getRemaining (c));
                ASSERT_TRUE (std::equal (pair.getValues (c).begin(), pair.getValues (c).end(), separate.getValues (c).begin(),
                                         separate.getValues (c).end()));
            }
        }
    }
}

TEST (PluginRunningStatistics, PushesIntoTwoStatisticsAreBitIdenticalToSeparatePushes)
{
    // Two statistics taking the same blocks (one channel, or both channels of a pair): windows of
    // one length filling, full and wrapping alike, then wrapping at different places (one
    // restarted part-way), and windows of different lengths; blocks shorter and longer than
    // the windows, odd and even.
    std::mt19937 rng (12);
    std::uniform_real_distribution<double> value (0.0, 1.0);
    for (const auto& [firstWindow, secondWindow] : { std::pair { 64, 64 }, std::pair { 1000, 1000 }, std::pair { 7, 9 } })
    {
        PluginRunningStatistics together[2], separate[2];
        for (auto* stats : { &together[0], &separate[0] })
            stats->prepare (firstWindow, 2);
        for (auto* stats : { &together[1], &separate[1] })
            stats->prepare (secondWindow, 2);
        for (int round = 0; round < 60; ++round)
        {
            if (round == 30)
            {
                // Restarting only the second statistic makes the two windows wrap at different
                // positions.
                together[1].retainRecent (secondWindow / 3);
                separate[1].retainRecent (secondWindow / 3);
            }
            const int n = 1 + (int) (value (rng) * 2.5 * firstWindow);
            std::vector<double> a ((std::size_t) n), b ((std::size_t) n);
            for (std::size_t i = 0; i < a.size(); ++i)
            {
                a[i] = value (rng) * value (rng);
                b[i] = round % 5 == 0 ? 0.0 : value (rng) * 1.0e3;
            }
            // Every third round pushes each channel on its own into both statistics; the other
            // rounds push both channels at once.
            if (round % 3 == 0)
            {
                for (const int channel : { 0, 1 })
                {
                    const auto* block = channel == 0 ? a.data() : b.data();
                    together[0].pushRawBlockBoth (together[1], block, n, channel, channel);
                    for (auto& stats : separate)
                        stats.pushRawBlock (block, n, channel);
                }
            }
            else
            {
                together[0].pushRawBlockPairBoth (together[1], a.data(), b.data(), n);
                for (auto& stats : separate)
                    stats.pushRawBlockPair (a.data(), b.data(), n, 0, 1);
            }

            for (int s = 0; s < 2; ++s)
                for (int c = 0; c < 2; ++c)
                {
                    const auto& t = together[s];
                    const auto& e = separate[s];
                    ASSERT_EQ (t.getWindowSum (c), e.getWindowSum (c)) << "windows " << firstWindow << ", " << secondWindow << " round " << round;
                    ASSERT_EQ (t.getTotalSum (c), e.getTotalSum (c));
                    ASSERT_EQ (t.getCount (c), e.getCount (c));
                    ASSERT_EQ (t.getRemaining (c), e.getRemaining (c));
                    ASSERT_TRUE (std::equal (t.getValues (c).begin(), t.getValues (c).end(), e.getValues (c).begin(), e.getValues (c).end()));
                }
        }
    }
}

TEST (PluginRunningStatistics, ExactCopyGoesOnBitIdenticalToItsOriginal)
{
    // Copies taken while the window fills, once it wraps, after a retain and after a shorter
    // window: the copy wraps where the original does and, fed the same blocks (and a retain),
    // keeps every sum bit for bit.
    std::mt19937 rng (13);
    std::uniform_real_distribution<double> value (0.0, 1.0);
    for (const int window : { 7, 1000 })
    {
        PluginRunningStatistics original;
        original.prepare (window, 2);
        // The original keeps growing across iterations, so each later copy is taken from a fuller,
        // possibly wrapped, state.
        for (int copyAt = 0; copyAt < 24; ++copyAt)
        {
            const auto push = [&] (PluginRunningStatistics& stats, const std::vector<double>& a, const std::vector<double>& b) {
                stats.pushRawBlockPair (a.data(), b.data(), (int) a.size(), 0, 1);
            };
            const auto block = [&] {
                // Blocks of up to 0.7 window fill the window over several rounds, so copies are
                // taken mid-fill as well as when full.
                const int n = 1 + (int) (value (rng) * 0.7 * window);
                std::vector<double> a ((std::size_t) n), b ((std::size_t) n);
                for (std::size_t i = 0; i < a.size(); ++i)
                {
                    // Mixing magnitudes near 1e12 with ones near 1e-3 makes any change in rounding
                    // order visible.
                    a[i] = value (rng) * value (rng) * 1.0e6;
                    b[i] = value (rng) * 1.0e-3;
                }
                return std::pair { a, b };
            };
            if (copyAt == 9)
                original.retainRecent (window / 3);
            if (copyAt == 15)
                original.setWindowLength (window - 2);

            PluginRunningStatistics copy;
            // A different window length and channel count show that copyExactly replaces the
            // storage rather than reusing it.
            copy.prepare (3, 1); // other storage, to be replaced
            copy.copyExactly (original);
            for (int round = 0; round < 12; ++round)
            {
                if (round == 6)
                {
                    original.retainRecent (window / 2);
                    copy.retainRecent (window / 2);
                }
                const auto [a, b] = block();
                push (original, a, b);
                push (copy, a, b);
                ASSERT_EQ (copy.getWindowLength(), original.getWindowLength());
                for (int c = 0; c < 2; ++c)
                {
                    const auto& o = original.getValues (c);
                    const auto& k = copy.getValues (c);
                    // The length of the first contiguous run of values must match, meaning the
                    // copy's ring wraps at the same place as the original's.
                    ASSERT_EQ (k.array_one().second, o.array_one().second) << "window " << window << " copy " << copyAt << " round " << round;
                    ASSERT_EQ (copy.getWindowSum (c), original.getWindowSum (c)) << "window " << window << " copy " << copyAt << " round " << round;
                    ASSERT_EQ (copy.getTotalSum (c), original.getTotalSum (c));
                    ASSERT_EQ (copy.getCount (c), original.getCount (c));
                    ASSERT_EQ (copy.getRemaining (c), original.getRemaining (c));
                    ASSERT_TRUE (std::equal (k.begin(), k.end(), o.begin(), o.end()));
                }
            }
        }
    }
}

TEST (PluginRunningStatistics, WindowOfZerosSumsToExactlyZeroAfterLargeValues)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> loud (0.0, 1.0e6);

    PluginRunningStatistics stats;
    stats.prepare (1000, 1);
    std::vector<double> block (333);
    for (int i = 0; i < 30; ++i)
    {
        for (auto& v : block)
            v = loud (rng) * loud (rng);
        stats.pushRawBlock (block.data(), (int) block.size(), 0);
    }

    // Four blocks of 333 zeros (1332 values) push every large value out of the 1000-wide window.
    // Any drift from adding and subtracting would leave a nonzero residue, hence the exact
    // comparison.
    std::fill (block.begin(), block.end(), 0.0);
    for (int i = 0; i < 4; ++i)
        stats.pushRawBlock (block.data(), (int) block.size(), 0);
    EXPECT_EQ (stats.getWindowSum (0), 0.0);

    // Single pushes too.
    for (int i = 0; i < 500; ++i)
        stats.pushRaw (loud (rng), 0);
    // 1000 zeros replace the 500 loud values, so once again the window holds only zeros.
    for (int i = 0; i < 1000; ++i)
        stats.pushRaw (0.0, 0);
    EXPECT_EQ (stats.getWindowSum (0), 0.0);
}
