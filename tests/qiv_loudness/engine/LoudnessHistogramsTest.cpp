/*
 * Tests the per-bin loudness histograms kept for each channel, loudness type and measurement set
 * at 0.01 resolution. Each query (totals, prefix counts and weights, rank search, loudness range,
 * gated mean, percentile range) is checked against Model, a brute-force table of plain counts.
 * Further tests cover bin edges, zeroing and residency, disabled and out-of-range selections,
 * resets and linked types, and the mapping of the Source set into the Target set. That mapping is
 * steered by the parameters, distribution and reference held by TestHost. A last test checks the
 * skew-normal density of LoudnessDistribution on the unit range.
 */
#include <gtest/gtest.h>

#include <qiv_loudness/engine/LoudnessDistribution.h>
#include <qiv_loudness/engine/LoudnessHistograms.h>
#include <qiv_loudness/engine/LoudnessReferenceDistribution.h>
#include <qiv_loudness/params/LoudnessParams.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
// Short aliases for the loudness type and the four measurement sets that the tests use throughout.
constexpr auto M0 = LOUDNESS_TYPE_MOMENTARY;
constexpr auto SRC = MEASUREMENT_TYPE_SOURCE;
constexpr auto NRM = MEASUREMENT_TYPE_NORMAL;
constexpr auto TRG = MEASUREMENT_TYPE_TARGET;
constexpr auto OUT = MEASUREMENT_TYPE_OUTPUT;

// The histograms read their parameters, target distribution and reference distribution through
// this host; the mapping tests change these members to steer mapToTargetDistribution.
struct TestHost : LoudnessHistogramHost
{
    LoudnessParams params;
    LoudnessDistribution distribution;
    LoudnessReferenceDistribution reference;

    const LoudnessParams& getHistogramParams() const override { return params; }
    LoudnessDistribution& getTargetDistribution() override { return distribution; }
    const LoudnessReferenceDistribution& getReferenceDistribution() const override { return reference; }
};

struct Geometry
{
    float minimum, maximum;
};
// At 0.01 resolution, the level geometry gives 9000 steps plus two bins (9002, checked below), and
// the delta geometry gives 14000 steps plus two (14002).
constexpr Geometry level { -70.0f, 20.0f };
constexpr Geometry delta { -70.0f, 70.0f };

/** The value at the centre of a bin: lands in that bin whatever the rounding. */
float centre (const LoudnessHistograms& h, int bin)
{
    // Example: bin 7000 of the level geometry gives -70 + 7000.5 * 0.01 = 0.005. The check catches
    // a float rounding that would put the value in a neighbouring bin.
    const float value = h.getMinimum() + (static_cast<float> (bin) + 0.5f) * 0.01f;
    EXPECT_EQ (h.binOf (value), bin);
    return value;
}

/** Plain per-bin counts: the independent model the trees are checked against. */
struct Model
{
    std::vector<std::int64_t> counts;

    std::int64_t total() const { return std::accumulate (counts.begin(), counts.end(), std::int64_t { 0 }); }

    // The range includes the bin itself and is clamped to the last bin, so a bin past the end
    // gives the total and a negative bin gives 0. With weighting each count is multiplied by its
    // bin index: counts {2, 0, 3} give prefix (2, true) = 0 + 0 + 6 = 6.
    std::int64_t prefix (int bin, bool weighted) const
    {
        std::int64_t sum = 0;
        for (int b = 0; b <= std::min (bin, (int) counts.size() - 1); ++b)
            sum += counts[(std::size_t) b] * (weighted ? b : 1);
        return sum;
    }

    /** Bins of all values, ascending. */
    std::vector<int> sorted() const
    {
        std::vector<int> bins;
        // Each bin is repeated as many times as it was counted, so the value of 1-based rank r is
        // sorted[r - 1].
        for (int b = 0; b < (int) counts.size(); ++b)
            bins.insert (bins.end(), (std::size_t) counts[(std::size_t) b], b);
        return bins;
    }
};

Model modelOf (const LoudnessHistogram& h)
{
    Model m;
    m.counts.assign (h.getCounts().begin(), h.getCounts().end());
    return m;
}

// Gives the value the histograms report for a bin, which the percentile-range checks expect as
// their output.
float edge (const LoudnessHistograms& h, int bin) { return h.valueOf (bin); }

/** Checks the trees and totals of a histogram against its own plain counts. */
void expectConsistent (const LoudnessHistogram& h)
{
    const auto m = modelOf (h);
    // For 9002 bins, last is 9001 and the sampled prefixes are at bins 0, 3000, 4500 and 9000.
    const int last = h.getBinCount() - 1;
    EXPECT_EQ (h.getTotal(), m.total());
    EXPECT_EQ (h.prefixCount (last), m.total());
    EXPECT_EQ (h.getWeightedTotal(), m.prefix (last, true));
    EXPECT_EQ (h.prefixWeight (last), m.prefix (last, true));
    for (int b : { 0, last / 3, last / 2, last - 1 })
        EXPECT_EQ (h.prefixCount (b), m.prefix (b, false)) << "bin " << b;
}
} // namespace

TEST (LoudnessHistograms, GeometryAndBinEdges)
{
    TestHost host;
    LoudnessHistograms h;
    h.initialize (level.minimum, level.maximum, 1, 0.01f, &host);
    // Bin 9000 holds the maximum itself and bin 9001 lies above the counted range: no value maps
    // to it, since 20.01 already gives -1.
    EXPECT_EQ (h.getBinCount(), 9002);
    EXPECT_EQ (h.getMaxIndex(), 9001);
    EXPECT_FLOAT_EQ (h.getUpperBound(), 20.01f);

    struct Case
    {
        float value;
        int bin;
    };
    // Each bin spans [edge, edge + 0.01): -69.995 is still in bin 0 and -69.99 starts bin 1.
    // Values below the minimum, at or above the upper bound 20.01, NaN or infinite give -1.
    const Case cases[] = {
        { -70.0f, 0 },
        { -69.995f, 0 },
        { -69.99f, 1 },
        { 0.0f, 7000 },
        { 20.0f, 9000 },
        { 20.005f, 9000 },
        { 20.01f, -1 },
        { 25.0f, -1 },
        { -70.01f, -1 },
        { -70.0001f, -1 },
        { qnan, -1 },
        { inf, -1 },
        { -inf, -1 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (h.binOf (c.value), c.bin) << c.value;
        // Every case is added, including those mapped to -1, so the counts below show that
        // uncounted values are dropped.
        h.add (0, M0, SRC, c.value);
    }
    // Only the counted values reach the histogram.
    EXPECT_EQ (h.getCount (0, M0, SRC), 6);
    EXPECT_EQ (h.getHistogram (0, M0, SRC).getCount (9000), 2);

    LoudnessHistograms d;
    d.initialize (delta.minimum, delta.maximum, 1, 0.01f, &host);
    EXPECT_EQ (d.getBinCount(), 14002);
    EXPECT_EQ (d.getMaxIndex(), 14001);
    EXPECT_EQ (d.binOf (70.0f), 14000);
    EXPECT_EQ (d.binOf (70.01f), -1);

    // An unusable geometry leaves no bins rather than a huge or negative size.
    for (float resolution : { 0.0f, -0.01f, qnan, 1.0e-9f })
    {
        LoudnessHistograms bad;
        bad.initialize (-70.0f, 20.0f, 1, resolution, &host);
        EXPECT_EQ (bad.getBinCount(), 0) << resolution;
        bad.add (0, M0, SRC, 0.0f);
        EXPECT_EQ (bad.getCount (0, M0, SRC), 0);
    }
}

TEST (LoudnessHistograms, RandomisedAgainstBruteForce)
{
    TestHost host;

    for (std::uint32_t seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE (seed);
        std::mt19937 rng (seed);
        // Odd seeds use the level geometry and even seeds the delta geometry, so both bin counts
        // are exercised.
        const auto geometry = seed % 2 ? level : delta;
        LoudnessHistograms h;
        // Two channels, with every write going to channel 1 and the Normal set, so the checks
        // below can confirm channel 0 and the Source set stay empty.
        h.initialize (geometry.minimum, geometry.maximum, 2, 0.01f, &host);
        const int bins = h.getBinCount();
        Model model;
        model.counts.assign ((std::size_t) bins, 0);
        std::vector<int> added;

        // Clustered values (so the gate matters), a few far-off ones and some uncounted values.
        std::normal_distribution<float> main (std::uniform_real_distribution<float> (-40.0f, 0.0f) (rng), 4.0f);
        // The top bin lies above the counted range: only values just under it could reach it.
        std::uniform_int_distribution<int> anyBin (0, bins - 2);
        // From 1200 operations for seed 1 up to 4700 for seed 6.
        const int operations = 500 + (int) (seed * 700);

        for (int i = 0; i < operations; ++i)
        {
            // Out of 20 kinds: 13 clustered adds, 2 uniform adds, 2 removals of a value added
            // before, 2 removals from a random bin, and 1 uncounted add.
            const int kind = (int) (rng() % 20);

            if (kind < 13)
            {
                // binOf gives -1 for a draw outside the range, and the clamp turns it into bin 0,
                // so every clustered draw is counted.
                const int bin = std::clamp (h.binOf (main (rng)), 0, bins - 1);
                h.add (1, M0, NRM, centre (h, bin));
                ++model.counts[(std::size_t) bin];
                added.push_back (bin);
            }
            else if (kind < 15)
            {
                const int bin = anyBin (rng);
                h.add (1, M0, NRM, centre (h, bin));
                ++model.counts[(std::size_t) bin];
                added.push_back (bin);
            }
            else if (kind < 17 && ! added.empty())
            {
                // added holds exactly the multiset of counted bins; removing the same entry here
                // keeps it in step with the model.
                const auto at = rng() % added.size();
                const int bin = added[at];
                added.erase (added.begin() + (std::ptrdiff_t) at);
                h.remove (1, M0, NRM, centre (h, bin));
                --model.counts[(std::size_t) bin];
            }
            else if (kind < 19)
            {
                const int bin = anyBin (rng);  // usually empty: must not go negative
                h.remove (1, M0, NRM, centre (h, bin));
                if (model.counts[(std::size_t) bin] > 0)
                {
                    --model.counts[(std::size_t) bin];
                    // A positive count means the bin is in added, so find cannot return the end
                    // iterator here.
                    added.erase (std::find (added.begin(), added.end(), bin));
                }
            }
            else
            {
                // NaN and a value 1 dB above the maximum are both uncounted, so the model stays
                // unchanged.
                h.add (1, M0, NRM, (rng() & 1) ? qnan : geometry.maximum + 1.0f);
            }
        }

        const auto& hist = h.getHistogram (1, M0, NRM);
        const auto n = model.total();
        ASSERT_GT (n, 1);
        ASSERT_EQ (h.getCount (1, M0, NRM), n);
        EXPECT_EQ (h.getCount (0, M0, NRM), 0);
        EXPECT_EQ (h.getCount (1, M0, SRC), 0);
        EXPECT_EQ (hist.getCounts().size(), (std::size_t) bins);
        for (int b = 0; b < bins; ++b)
            ASSERT_EQ (hist.getCount (b), model.counts[(std::size_t) b]) << "bin " << b;

        for (int i = 0; i < 300; ++i)
        {
            // The first four queries test the edges: -1 must give 0, and bins - 1 and bins + 5
            // must give the full prefix.
            const int bin = i < 4 ? std::array<int, 4> { -1, 0, bins - 1, bins + 5 }[(std::size_t) i] : anyBin (rng);
            ASSERT_EQ (hist.prefixCount (bin), bin < 0 ? 0 : model.prefix (bin, false)) << bin;
            ASSERT_EQ (hist.prefixWeight (bin), bin < 0 ? 0 : model.prefix (bin, true)) << bin;
        }

        const auto sorted = model.sorted();
        std::uniform_int_distribution<std::int64_t> anyRank (1, n);
        for (int i = 0; i < 300; ++i)
        {
            // Ranks 1 and n are always tested, then random ones. findRank answers with the bin of
            // the rank-th smallest value.
            const auto rank = i == 0 ? 1 : i == 1 ? n
                                                  : anyRank (rng);
            ASSERT_EQ (hist.findRank (rank), sorted[(std::size_t) (rank - 1)]) << rank;
        }
        // Out-of-range ranks are tested too: rank 0 gives bin 0 and rank n + 1 gives the last bin.
        EXPECT_EQ (hist.findRank (0), 0);
        EXPECT_EQ (hist.findRank (n + 1), bins - 1);

        // Loudness range: the 95th and 10th percentile values of the sorted list.
        const auto last = static_cast<double> (n - 1);
        // Indices round to nearest: with n = 1001, last is 1000 and the indices are 950 and 100.
        // getRange takes no set argument, and here only the Normal set holds data.
        const int high = sorted[(std::size_t) (last * 0.95 + 0.5)];
        const int low = sorted[(std::size_t) (last * 0.1 + 0.5)];
        EXPECT_NEAR (h.getRange (1, M0), (high - low) * 0.01, 1.0e-3);

        // Gated mean: mean of the bin edges at or above the bin holding (plain mean - 10).
        double sum = 0.0;
        for (int b : sorted)
            sum += b * 0.01 + geometry.minimum;
        const double gate = sum / (double) n - 10.0;
        auto gatedMean = [&] (int gateBin) {
            double s = 0.0;
            std::int64_t count = 0;
            for (int b : sorted)
                if (b >= gateBin)
                {
                    s += b * 0.01 + geometry.minimum;
                    ++count;
                }
            return s / (double) count;
        };
        const double gated = h.getGatedMean (1, M0);
        // The gate can fall on a bin edge, where float rounding may pick either bin, so the mean
        // is computed with the gate bin taken 0.001 bin below and above, and either result is
        // accepted.
        const double lower = gatedMean ((int) std::floor ((gate - geometry.minimum) / 0.01 - 1.0e-3));
        const double upper = gatedMean ((int) std::floor ((gate - geometry.minimum) / 0.01 + 1.0e-3));
        EXPECT_TRUE (std::abs (gated - lower) < 1.0e-3 || std::abs (gated - upper) < 1.0e-3)
            << gated << " vs " << lower << " / " << upper;

        // Percentile range: first bin reaching the low share, then first later bin exceeding the high share.
        struct Fractions
        {
            float low, high;
        };
        // The usual 5/95 split, the full 0/1 span, equal shares, and a narrow low pair.
        for (const auto f : { Fractions { 0.05f, 0.95f }, Fractions { 0.0f, 1.0f }, Fractions { 0.5f, 0.5f }, Fractions { 0.1f, 0.2f } })
        {
            const auto lowTarget = (float) n * f.low;
            const auto highTarget = (float) n * f.high;
            std::int64_t running = 0;
            int i = 0, j = 0;
            // Requiring a non-empty running count means a zero low share picks the first occupied
            // bin, not bin 0. A high share of 1 is never exceeded, so j runs up to the max index,
            // which the check at the end confirms.
            for (i = 0; i < h.getMaxIndex(); ++i)
                if ((running += model.counts[(std::size_t) i]) > 0 && (float) running >= lowTarget)
                    break;
            for (j = i + 1; j < h.getMaxIndex(); ++j)
                if ((running += model.counts[(std::size_t) j]) > 0 && (float) running > highTarget)
                    break;
            j = std::min (j, h.getMaxIndex());

            // The call only widens the seeded values, so lo is seeded above any value and hi below
            // any value, letting the histogram set both.
            float lo = 1000.0f, hi = -1000.0f;
            h.getPercentileRange (1, M0, NRM, lo, hi, f.low, f.high);
            EXPECT_FLOAT_EQ (lo, edge (h, i)) << f.low;
            EXPECT_FLOAT_EQ (hi, edge (h, j)) << f.high;
            if (f.high == 1.0f)
            {
                EXPECT_FLOAT_EQ (hi, edge (h, h.getMaxIndex()));
            }
        }
    }
}

// Zeroing wipes only the pages written since the last zeroing: after counts on pages scattered
// over the storage (the trees' upper entries included) nothing is left, and a histogram counted
// again after it, or after being made resident, answers as a fresh one.
TEST (LoudnessHistogram, ZeroingWrittenPagesLeavesAFreshHistogram)
{
    // Both engine geometries, minus the top bin, plus a small histogram.
    for (const int bins : { 9001, 14001, 100 })
    {
        SCOPED_TRACE (bins);
        LoudnessHistogram used, fresh;
        used.clear (bins);
        fresh.clear (bins);
        std::mt19937 rng ((std::uint32_t) bins);
        std::uniform_int_distribution<int> anyBin (0, bins - 1);
        for (int i = 0; i < 200; ++i)
            used.update (anyBin (rng), 1 + (int) (rng() % 5));
        used.zero();
        EXPECT_EQ (used.getTotal(), 0);
        for (int b = 0; b < bins; ++b)
        {
            ASSERT_EQ (used.getCount (b), 0) << b;
            ASSERT_EQ (used.prefixCount (b), 0) << b;
            ASSERT_EQ (used.prefixWeight (b), 0) << b;
        }

        // Zeroing leaves the storage not resident. Each round adds 2 to the same four bins in both
        // histograms, and the second round runs after makeResident, so the counts build up to 4.
        EXPECT_FALSE (used.isResident());
        const int counted[] = { 0, bins / 3, bins / 2, bins - 1 };
        for (int round = 0; round < 2; ++round)
        {
            for (int b : counted)
            {
                used.update (b, 2);
                fresh.update (b, 2);
            }
            for (int b = 0; b < bins; ++b)
            {
                ASSERT_EQ (used.prefixCount (b), fresh.prefixCount (b)) << b;
                ASSERT_EQ (used.prefixWeight (b), fresh.prefixWeight (b)) << b;
            }
            // With 100 bins the counted bins are 0, 33, 50 and 99. At 2 each, rank 3 is bin 33;
            // after the second round, at 4 each, it is bin 0.
            EXPECT_EQ (used.findRank (3), fresh.findRank (3));
            used.makeResident(); // keeps the counts
            EXPECT_TRUE (used.isResident());
        }
        used.clear (bins + 1); // new storage is not resident
        EXPECT_FALSE (used.isResident());
    }
}

// Reads between runs of changes of every length, a few (taken one by one) up to many (the trees
// rebuilt from the counts), removals and zeroing among them: every prefix and rank answers as
// the plain counts say.
TEST (LoudnessHistogram, ReadsBetweenRunsOfChangesOfAnyLength)
{
    for (const int bins : { 9001, 100 })
    {
        SCOPED_TRACE (bins);
        LoudnessHistogram h;
        h.clear (bins);
        std::vector<std::int64_t> model ((std::size_t) bins, 0);
        std::mt19937 rng ((std::uint32_t) bins);
        std::uniform_int_distribution<int> anyBin (0, bins - 1);
        for (int round = 0; round < 40; ++round)
        {
            if (round == 25)
            {
                // Zeroing halfway through checks that reads after it no longer see the earlier
                // runs.
                h.zero();
                std::fill (model.begin(), model.end(), 0);
            }
            // The run lengths cycle through none, one, 31/32/33 side by side, and 500, so runs
            // just under, at and over 32 changes are all read.
            const int changes = std::array<int, 6> { 0, 1, 31, 32, 33, 500 }[(std::size_t) round % 6];
            for (int i = 0; i < changes; ++i)
            {
                const int bin = anyBin (rng);
                // About a quarter of changes remove one value, but only where the model count is
                // positive, so no count goes negative. The rest add 1 to 3.
                const auto n = (rng() % 4 == 0 && model[(std::size_t) bin] > 0) ? -1 : 1 + (std::int64_t) (rng() % 3);
                h.update (bin, n);
                model[(std::size_t) bin] += n;
            }
            std::int64_t count = 0, weight = 0;
            for (int b = 0; b < bins; ++b)
            {
                count += model[(std::size_t) b];
                weight += (std::int64_t) b * model[(std::size_t) b];
                ASSERT_EQ (h.prefixCount (b), count) << "round " << round << ", bin " << b;
                ASSERT_EQ (h.prefixWeight (b), weight) << "round " << round << ", bin " << b;
            }
            ASSERT_EQ (h.getTotal(), count);
            if (count > 0)
            {
                // The rank is drawn from 1 to count, and the expected bin is the first at which
                // the running model count reaches it.
                const auto rank = 1 + (std::int64_t) (rng() % (std::uint64_t) count);
                std::int64_t running = 0;
                int expected = 0;
                while ((running += model[(std::size_t) expected]) < rank)
                    ++expected;
                ASSERT_EQ (h.findRank (rank), expected) << "round " << round;
            }
        }
    }
}

TEST (LoudnessHistograms, SmallAndEmptyHistograms)
{
    TestHost host;
    LoudnessHistograms h;
    h.initialize (level.minimum, level.maximum, 1, 0.01f, &host);

    // Empty histograms give a range of 0 and a gated mean of -inf, and they leave the seeded
    // percentile bounds untouched.
    EXPECT_EQ (h.getRange (0, M0), 0.0f);
    EXPECT_EQ (h.getGatedMean (0, M0), -inf);
    float lo = -12.0f, hi = 3.0f;
    h.getPercentileRange (0, M0, NRM, lo, hi, 0.05f, 0.95f);
    EXPECT_EQ (lo, -12.0f);
    EXPECT_EQ (hi, 3.0f);

    h.add (0, M0, NRM, -23.456f);
    EXPECT_EQ (h.getRange (0, M0), 0.0f);
    // -23.456 lies 46.544 dB above the minimum, so it falls in bin 4654, and the mean is reported
    // at that bin's edge, -23.46.
    EXPECT_NEAR (h.getGatedMean (0, M0), -23.46f, 1.0e-4);

    // A value far below the others falls under the gate and leaves the mean.
    h.add (0, M0, NRM, -23.456f);
    h.add (0, M0, NRM, -69.0f);
    // The plain mean is (2 * -23.46 - 69) / 3 = -38.64, so the gate is -48.64 and -69 falls below
    // it. For the range, the sorted bins are -69, -23.46, -23.46; indices 0.7 and 2.4 truncate to
    // 0 and 2, giving 45.46 dB.
    EXPECT_NEAR (h.getGatedMean (0, M0), -23.46f, 1.0e-4);
    EXPECT_NEAR (h.getRange (0, M0), -23.46f - -69.0f, 1.0e-3);

    // The widening never narrows what the caller seeded.
    lo = -80.0f;
    hi = 30.0f;
    h.getPercentileRange (0, M0, NRM, lo, hi, 0.05f, 0.95f);
    EXPECT_EQ (lo, -80.0f);
    EXPECT_EQ (hi, 30.0f);

    // Without the engine the queries stay empty.
    LoudnessHistograms detached;
    // Without a host the counts are still kept, as getCount shows, but every derived query answers
    // as empty.
    detached.initialize (level.minimum, level.maximum, 1, 0.01f, nullptr);
    detached.add (0, M0, NRM, -20.0f);
    detached.add (0, M0, NRM, -10.0f);
    EXPECT_EQ (detached.getCount (0, M0, NRM), 2);
    EXPECT_EQ (detached.getRange (0, M0), 0.0f);
    EXPECT_EQ (detached.getGatedMean (0, M0), -inf);
    lo = 0.0f;
    hi = -70.0f;
    detached.getPercentileRange (0, M0, NRM, lo, hi, 0.0f, 1.0f);
    EXPECT_EQ (lo, 0.0f);
    EXPECT_EQ (hi, -70.0f);
}

TEST (LoudnessHistograms, DisabledAndOutOfRangeSelectionsAreInert)
{
    TestHost host;
    // The flags list the loudness types first and then the measurement sets offset by
    // LOUDNESS_TYPE_COUNT: one type and one set are disabled here.
    auto flags = LoudnessHistograms::allEnabled();
    flags[LOUDNESS_TYPE_RMS] = false;
    flags[(std::size_t) LOUDNESS_TYPE_COUNT + (std::size_t) OUT] = false;
    LoudnessHistograms h;
    h.initialize (level.minimum, level.maximum, 2, 0.01f, &host, flags);

    const auto& empty = h.getHistogram (0, LOUDNESS_TYPE_RMS, SRC);
    EXPECT_EQ (empty.getBinCount(), 0);
    // A disabled type or set, a type or set index past the end, and a channel past the end all
    // return the same shared empty histogram.
    EXPECT_EQ (&h.getHistogram (0, M0, OUT), &empty);
    EXPECT_EQ (&h.getHistogram (0, static_cast<LoudnessWindowType> (12), SRC), &empty);
    EXPECT_EQ (&h.getHistogram (0, M0, static_cast<MeasurementType> (4)), &empty);
    EXPECT_EQ (&h.getHistogram (5, M0, SRC), &empty);
    EXPECT_FALSE (h.isTypeEnabled (LOUDNESS_TYPE_RMS));
    EXPECT_FALSE (h.isSetEnabled (OUT));
    EXPECT_TRUE (h.isSetEnabled (TRG));

    struct Case
    {
        int channel;
        LoudnessWindowType type;
        MeasurementType set;
    };
    const Case cases[] = {
        { 0, LOUDNESS_TYPE_RMS, NRM },
        { 0, M0, OUT },
        { 0, static_cast<LoudnessWindowType> (12), NRM },
        { 0, static_cast<LoudnessWindowType> (-1), NRM },
        { 0, M0, static_cast<MeasurementType> (4) },
        { 2, M0, NRM },
        { -1, M0, NRM },
    };
    for (const auto& c : cases)
    {
        h.add (c.channel, c.type, c.set, -20.0f);
        if (c.type != M0 || c.channel < 0 || c.channel >= 2)   // (0/1, momentary) has an enabled Target set
            h.setTargetCount (c.channel, c.type, 100, 5);
        EXPECT_EQ (h.getCount (c.channel, c.type, c.set), 0);
        // getSourceCount also answers 0 for these selections.
        EXPECT_EQ (h.getSourceCount (c.channel, c.type, 100), 0);
        EXPECT_EQ (h.getGatedMean (c.channel, c.type), -inf);
        EXPECT_EQ (h.getRange (c.channel, c.type), 0.0f);
        float lo = 1.0f, hi = 2.0f;
        h.getPercentileRange (c.channel, c.type, c.set, lo, hi, 0.0f, 1.0f);
        EXPECT_EQ (lo, 1.0f);
        EXPECT_EQ (hi, 2.0f);
    }
    // Nothing leaked into the enabled histograms either.
    for (int c = 0; c < 2; ++c)
        for (auto s : { SRC, NRM, TRG })
            EXPECT_EQ (h.getCount (c, M0, s), 0);

    // Target bins: only inside the histogram, never negative.
    h.setTargetCount (0, M0, -1, 4);
    h.setTargetCount (0, M0, 9002, 4);
    h.setTargetCount (0, M0, 17, -3);
    EXPECT_EQ (h.getCount (0, M0, TRG), 0);
    h.setTargetCount (0, M0, 17, 6);
    // setTargetCount replaces the bin's count instead of adding to it: 6 then 2 leaves 2, with a
    // weighted total of 17 * 2 = 34.
    h.setTargetCount (0, M0, 17, 2);
    EXPECT_EQ (h.getCount (0, M0, TRG), 2);
    EXPECT_EQ (h.getHistogram (0, M0, TRG).getWeightedTotal(), 34);
}

TEST (LoudnessHistograms, ResetSelectionsAndLinkedTypes)
{
    TestHost host;
    LoudnessHistograms h;
    const auto linked = LOUDNESS_TYPE_SHORT_TERM_LINKED;

    // Reinitializing empties everything, then one -20 dB value goes into each of the four sets for
    // every channel of both types.
    auto fill = [&] {
        h.initialize (level.minimum, level.maximum, 3, 0.01f, &host);
        for (int c = 0; c < 3; ++c)
            for (auto t : { M0, linked })
                for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
                    h.add (c, t, static_cast<MeasurementType> (s), -20.0f);
    };

    fill();
    // Linked queries read channel 0 whatever channel is asked.
    h.add (0, linked, SRC, -30.0f);
    // One value from the fill plus the extra -30 dB, both read through channel 0.
    EXPECT_EQ (h.getCount (2, linked, SRC), 2);
    EXPECT_EQ (&h.getHistogram (2, linked, SRC), &h.getHistogram (0, linked, SRC));
    EXPECT_EQ (h.getCount (2, M0, SRC), 1);
    // ...while the percentile range takes the channel as given.
    float lo = 0.0f, hi = -70.0f;
    h.getPercentileRange (2, linked, SRC, lo, hi, 0.0f, 1.0f);
    // Channel 2's own linked data holds only the -20 dB value from the fill, so the -30 dB written
    // to channel 0 does not lower the bound.
    EXPECT_FLOAT_EQ (lo, -20.0f);

    struct Case
    {
        int channel;
        LoudnessWindowType type;
        int selector;
        // expected count of (channel, momentary, set) and of linked type's channel 1 data after the reset
        std::array<std::array<int, 4>, 3> momentary;
        std::array<int, 4> linkedChannel1;
    };
    // Per the table: channel -1 covers all channels and -2 or 3 none. Selector 1 empties all four
    // sets, while 0, 2 and 3 each empty only the set with that index, and 4 matches nothing.
    // LOUDNESS_TYPE_CURRENT reaches the linked data as well, and LOUDNESS_TYPE_ALL with selector 1
    // leaves every count as it was.
    const Case cases[] = {
        { -1, LOUDNESS_TYPE_CURRENT, 1, { { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } } }, { 0, 0, 0, 0 } },
        { -1, LOUDNESS_TYPE_CURRENT, 2, { { { 1, 1, 0, 1 }, { 1, 1, 0, 1 }, { 1, 1, 0, 1 } } }, { 1, 1, 0, 1 } },
        { 1, M0, 1, { { { 1, 1, 1, 1 }, { 0, 0, 0, 0 }, { 1, 1, 1, 1 } } }, { 1, 1, 1, 1 } },
        { 1, M0, 0, { { { 1, 1, 1, 1 }, { 0, 1, 1, 1 }, { 1, 1, 1, 1 } } }, { 1, 1, 1, 1 } },
        { 0, linked, 3, { { { 1, 1, 1, 1 }, { 1, 1, 1, 1 }, { 1, 1, 1, 1 } } }, { 1, 1, 1, 0 } },   // linked: every channel
        { 1, LOUDNESS_TYPE_CURRENT, 1, { { { 1, 1, 1, 1 }, { 0, 0, 0, 0 }, { 1, 1, 1, 1 } } }, { 0, 0, 0, 0 } },
        { 0, LOUDNESS_TYPE_CURRENT, 1, { { { 0, 0, 0, 0 }, { 1, 1, 1, 1 }, { 1, 1, 1, 1 } } }, { 1, 1, 1, 1 } },
        { -1, M0, 4, { { { 1, 1, 1, 1 }, { 1, 1, 1, 1 }, { 1, 1, 1, 1 } } }, { 1, 1, 1, 1 } },      // no such selector
        { -1, LOUDNESS_TYPE_ALL, 1, { { { 1, 1, 1, 1 }, { 1, 1, 1, 1 }, { 1, 1, 1, 1 } } }, { 1, 1, 1, 1 } },
        { 3, M0, 1, { { { 1, 1, 1, 1 }, { 1, 1, 1, 1 }, { 1, 1, 1, 1 } } }, { 1, 1, 1, 1 } },                // no such channel
        { -2, LOUDNESS_TYPE_CURRENT, 1, { { { 1, 1, 1, 1 }, { 1, 1, 1, 1 }, { 1, 1, 1, 1 } } }, { 1, 1, 1, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "reset " << c.channel << ", " << (int) c.type << ", " << c.selector);
        fill();
        h.reset (c.channel, c.type, c.selector);
        for (int ch = 0; ch < 3; ++ch)
            for (int s = 0; s < 4; ++s)
            {
                EXPECT_EQ (h.getCount (ch, M0, static_cast<MeasurementType> (s)), c.momentary[(std::size_t) ch][(std::size_t) s]) << ch << "/" << s;
                // Beyond the counts, the trees of every set must still agree with its plain counts
                // after a partial reset.
                expectConsistent (h.getHistogram (ch, M0, static_cast<MeasurementType> (s)));
            }
        // The linked type's data written to channel 1 is reachable through its percentile range only.
        for (int s = 0; s < 4; ++s)
        {
            float l = 100.0f, u = -100.0f;
            h.getPercentileRange (1, linked, static_cast<MeasurementType> (s), l, u, 0.0f, 1.0f);
            // A lower bound still at its seed of 100 means the histogram was empty.
            EXPECT_EQ (l == 100.0f ? 0 : 1, c.linkedChannel1[(std::size_t) s]) << s;
        }
    }

    // A held set ignores writes and resets until its update switch is on again.
    fill();
    // With Source held, the add, the remove and the reset all leave its one value in place, while
    // the reset still empties the Normal set.
    h.setUpdateEnabled (SRC, false);
    h.add (0, M0, SRC, -10.0f);
    h.remove (0, M0, SRC, -20.0f);
    h.reset (-1, LOUDNESS_TYPE_CURRENT, 1);
    EXPECT_EQ (h.getCount (0, M0, SRC), 1);
    EXPECT_EQ (h.getCount (0, M0, NRM), 0);
    h.setUpdateEnabled (SRC, true);
    h.remove (0, M0, SRC, -20.0f);
    EXPECT_EQ (h.getCount (0, M0, SRC), 0);
}

//==============================================================================
namespace
{
struct LoudnessHistogramsMapping : testing::Test
{
    TestHost host;
    LoudnessHistograms h;
    LoudnessWindowType type = M0;

    // Two channels, so channel 1 of a per-channel type can serve as a selection without Source
    // data.
    void SetUp() override { h.initialize (level.minimum, level.maximum, 2, 0.01f, &host); }

    void setLimits (float sourceMin, float sourceMax, float targetMin, float targetMax)
    {
        host.params.setSourceMin (sourceMin, type);
        host.params.setSourceMax (sourceMax, type);
        host.params.setTargetMin (targetMin, type);
        host.params.setTargetMax (targetMax, type);
    }

    void setMode (int distributionType, int lowLevelType)
    {
        host.params.setInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE, distributionType);
        host.params.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, lowLevelType);
    }

    /** `perBin` values at the centre of every bin in [from, to). */
    void fillSource (float from, float to, int perBin, int channel = 0)
    {
        // Covers binOf(to) - binOf(from) bins: -50 to -20 dB is 3000 bins, and 10 per bin gives
        // 30000 values.
        for (int b = h.binOf (from); b < h.binOf (to); ++b)
            for (int k = 0; k < perBin; ++k)
                h.add (channel, type, SRC, centre (h, b));
    }

    int bin (float value) const { return h.binOf (value); }
    std::int32_t target (int b) const { return h.getHistogram (0, type, TRG).getCount (b); }

    std::int64_t targetSum (int from, int to) const
    {
        std::int64_t s = 0;
        for (int b = from; b < to; ++b)
            s += target (b);
        return s;
    }
};
} // namespace

TEST_F (LoudnessHistogramsMapping, LowLevelTreatmentAndShiftedCopies)
{
    // Source range -50 to -20 dB and target range -40 to -15 dB, so values below move up 10 dB and
    // values above move up 5 dB.
    setLimits (-50.0f, -20.0f, -40.0f, -15.0f);
    h.add (0, type, SRC, centre (h, bin (-60.0f)));
    h.add (0, type, SRC, centre (h, bin (-10.0f)));
    h.add (0, type, NRM, -33.0f);
    h.add (0, type, OUT, -33.0f);
    const auto source = h.getHistogram (0, type, SRC).getCounts();

    struct Case
    {
        int lowLevel;
        int belowCount;
    };
    // Only low-level treatment 0 keeps the value from below the range; treatments 1 to 3 drop it.
    for (const auto c : { Case { 0, 1 }, Case { 1, 0 }, Case { 2, 0 }, Case { 3, 0 } })
    {
        SCOPED_TRACE (c.lowLevel);
        // Stale Target content everywhere must not survive the mapping.
        for (int b = 0; b < h.getBinCount(); b += 97)
            h.setTargetCount (0, type, b, 3);

        setMode (0, c.lowLevel);
        h.mapToTargetDistribution (0, type);

        // Below the range the Source moves by tMin - sMin (+10 dB), above it by tMax - sMax (+5 dB).
        EXPECT_EQ (target (bin (-50.0f)), c.belowCount);
        EXPECT_EQ (target (bin (-5.0f)), 1);
        EXPECT_EQ (targetSum (0, bin (-40.0f)), c.belowCount);
        EXPECT_EQ (targetSum (bin (-15.0f), h.getBinCount()), 1);
        expectConsistent (h.getHistogram (0, type, TRG));

        // Only the Target set changes.
        EXPECT_EQ (h.getHistogram (0, type, SRC).getCounts(), source);
        EXPECT_EQ (h.getCount (0, type, NRM), 1);
        EXPECT_EQ (h.getCount (0, type, OUT), 1);
        EXPECT_EQ (h.getCount (1, type, TRG), 0);
    }
}

TEST_F (LoudnessHistogramsMapping, UniformAndNormalDensities)
{
    setLimits (-50.0f, -20.0f, -30.0f, -25.0f);
    fillSource (-50.0f, -20.0f, 10);   // m = 30000 over 500 target bins: 60 per bin
    const int tMin = bin (-30.0f), tMax = bin (-25.0f);

    setMode (0, 0);
    h.mapToTargetDistribution (0, type);
    for (int b = tMin + 1; b < tMax; ++b)
        ASSERT_EQ (target (b), 60) << b;
    // The lowest target bin may get less than 60 at the range edge.
    EXPECT_LE (target (tMin), 60);

    // Skew 0: symmetric about the centre of the range, densest there, mass close to m.
    setMode (1, 0);
    host.params.setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_SKEW, 0.0f);
    h.mapToTargetDistribution (0, type);
    const int width = tMax - tMin;
    for (int k = 1; k < width; ++k)
        ASSERT_NEAR (target (tMin + k), target (tMax - k), 1) << k;
    EXPECT_GT (target (tMin + width / 2), target (tMin + width / 10));
    const auto sum = targetSum (tMin, tMax);
    // For 500 target bins this accepts 29500 to 30010 values.
    EXPECT_GE (sum, 30000 - width);
    EXPECT_LE (sum, 30000 + width / 50);

    // Centre of mass of the mapped range: symmetric at shape 0, to the right for a positive shape.
    auto centreOfMass = [&] {
        double s = 0.0, n = 0.0;
        for (int b = tMin; b < tMax; ++b)
        {
            s += (b - tMin) * (double) target (b);
            n += target (b);
        }
        // Divided by the width so the result lies in 0 to 1, with 0.5 at the centre of the range.
        return s / n / width;
    };
    EXPECT_NEAR (centreOfMass(), 0.5, 0.01);

    host.params.setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_SKEW, 4.0f);
    h.mapToTargetDistribution (0, type);
    EXPECT_NEAR (centreOfMass(), 0.5, 0.01) << "without an engine the distribution keeps shape 0";

    int engineMarker = 0;
    // The slot takes any non-null pointer; once it is set, the mapping refreshes the distribution
    // with the skew parameter, as the cached shape of 4 shows.
    host.distribution.setSlot (0, &engineMarker);
    h.mapToTargetDistribution (0, type);
    EXPECT_GT (centreOfMass(), 0.55);
    EXPECT_FLOAT_EQ (host.distribution.getCachedShape(), 4.0f);
    expectConsistent (h.getHistogram (0, type, TRG));
}

TEST_F (LoudnessHistogramsMapping, SourceDistributionKeepsRelativePositions)
{
    // The 40 dB source range maps onto a 20 dB target range, so the filled 1000 source bins (5000
    // values) land in about 500 target bins from -25 to -20 dB.
    setLimits (-60.0f, -20.0f, -30.0f, -10.0f);
    fillSource (-50.0f, -40.0f, 5);   // relative 0.25 .. 0.5 of the source range, 5000 values
    setMode (3, 1);
    h.mapToTargetDistribution (0, type);

    const int tMin = bin (-30.0f), tMax = bin (-10.0f);
    EXPECT_EQ (targetSum (tMin, tMax), 5000);
    // The bounds sit two bins inside the ends, leaving room for rounding at the edges.
    EXPECT_EQ (targetSum (tMin, bin (-25.02f)), 0);
    EXPECT_EQ (targetSum (bin (-19.98f), tMax), 0);
    // Half the bin density: ten Source bins of 5 fold into each run of five Target bins.
    for (int b = bin (-24.9f); b < bin (-20.1f); b += 5)
    {
        std::int64_t run = 0;
        for (int k = 0; k < 5; ++k)
            run += target (b + k);
        ASSERT_NEAR (run, 50, 1) << b;
    }
    expectConsistent (h.getHistogram (0, type, TRG));
}

TEST_F (LoudnessHistogramsMapping, ReferenceDistributionWithAndWithoutData)
{
    setLimits (-60.0f, -20.0f, -30.0f, -20.0f);
    fillSource (-55.0f, -50.0f, 7);   // 3500 values in the source range
    setMode (2, 0);
    // 3500 values spread over the 1000 target bins give 3.5 per bin, hence 3 or 4 in each inner
    // bin.
    const int tMin = bin (-30.0f), tMax = bin (-20.0f);

    // No reference data: the cumulative share follows the position in the target range.
    h.mapToTargetDistribution (0, type);
    EXPECT_EQ (targetSum (tMin, tMax), 3500);
    for (int b = tMin + 1; b < tMax; ++b)
        ASSERT_TRUE (target (b) == 3 || target (b) == 4) << b;

    // Reference data in the lower half of the range puts everything there.
    host.reference.setReference (type, {}, { 0.1f, 0.2f, 0.3f, 0.45f });
    h.mapToTargetDistribution (0, type);
    EXPECT_EQ (targetSum (tMin, tMax), 3500);
    EXPECT_EQ (targetSum (bin (-25.4f), tMax), 0);
    EXPECT_NEAR ((double) targetSum (tMin, bin (-28.0f)), 3500 * 0.25, 1.0);

    host.reference.reset();
    // After reset the reference reports not ready and a level of -70 dB.
    EXPECT_FALSE (host.reference.isReady (type));
    EXPECT_EQ (host.reference.getLevel (type), -70.0f);
}

TEST_F (LoudnessHistogramsMapping, EqualTargetLimitsCopyOnlyOutsideTheRange)
{
    // With equal target limits, values inside the source range are not copied. Values below move
    // by -20 - -50 = +30 dB, so 100 bins at 2 each give 200; values above move by +10 dB, giving
    // 100 bins at 3.
    setLimits (-50.0f, -30.0f, -20.0f, -20.0f);
    fillSource (-60.0f, -59.0f, 2);   // below the source range: 200 values
    fillSource (-40.0f, -35.0f, 1);   // inside: not copied
    fillSource (-29.0f, -28.0f, 3);   // above: 300 values
    for (int mode : { 0, 1, 2, 3 })
    {
        setMode (mode, 0);
        h.mapToTargetDistribution (0, type);
        EXPECT_EQ (h.getCount (0, type, TRG), 500) << mode;
        EXPECT_EQ (target (bin (-30.0f)), 2) << "below, moved up by 30 dB";
        EXPECT_EQ (target (bin (-18.5f)), 3) << "above, moved up by 10 dB";
        expectConsistent (h.getHistogram (0, type, TRG));
    }
}

TEST_F (LoudnessHistogramsMapping, RandomLimitsKeepTheTargetConsistent)
{
    std::mt19937 rng (99);
    // The limits may fall outside the histogram's -70 to 20 dB span.
    std::uniform_real_distribution<float> limit (-90.0f, 30.0f);
    // Random strides of 1 to 40 bins with 0 to 3 values each give an uneven Source histogram.
    for (int b = 0; b < h.getBinCount(); b += 1 + (int) (rng() % 40))
        for (int k = (int) (rng() % 4); k > 0; --k)
            h.add (0, type, SRC, centre (h, b));
    const auto source = h.getHistogram (0, type, SRC).getCounts();

    for (int round = 0; round < 40; ++round)
    {
        const float a = limit (rng), b = limit (rng), c = limit (rng), d = limit (rng);
        const bool ordered = round % 4 != 0;   // every fourth round with limits in any order
        setLimits (ordered ? std::min (a, b) : a, ordered ? std::max (a, b) : b,
                   ordered ? std::min (c, d) : c, ordered ? std::max (c, d) : d);
        // Mode and low-level values of 0 to 4 include 4, beyond the values the other tests use.
        setMode ((int) (rng() % 5), (int) (rng() % 5));
        host.params.setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_SKEW, std::uniform_real_distribution<float> (-5.0f, 5.0f) (rng));
        h.mapToTargetDistribution (round % 2, type);   // per-channel type: channel 1 has no Source data
        SCOPED_TRACE (round);
        expectConsistent (h.getHistogram (round % 2, type, TRG));
        for (int t = 0; t < h.getBinCount(); ++t)
            ASSERT_GE (h.getHistogram (round % 2, type, TRG).getCount (t), 0);
    }
    // Forty mappings later the Source counts must be exactly as filled.
    EXPECT_EQ (h.getHistogram (0, type, SRC).getCounts(), source);

    // A linked type maps channel 0 whatever channel is named.
    type = LOUDNESS_TYPE_MOMENTARY_LINKED;
    setLimits (-50.0f, -20.0f, -40.0f, -10.0f);
    setMode (3, 0);
    fillSource (-45.0f, -44.0f, 1);
    h.mapToTargetDistribution (1, type);
    // The 100 values from -45 to -44 dB are mapped even though channel 1 was named.
    EXPECT_EQ (h.getCount (0, type, TRG), 100);
}

TEST (LoudnessDistribution, SkewNormalDensityOnTheUnitRange)
{
    LoudnessDistribution d;
    EXPECT_STREQ (d.getObserverName(), "LoudnessDistribution");
    // Before any refresh the cached shape is -inf and the mass is 1.
    EXPECT_EQ (d.getCachedShape(), -inf);
    EXPECT_EQ (d.getMass(), 1.0f);

    d.refresh (0.0f);
    // Normal (0.5, 0.5) on [0, 1] is the mass within one standard deviation.
    EXPECT_NEAR (d.getMass(), std::erf (1.0 / std::sqrt (2.0)), 1.0e-5);
    EXPECT_NEAR (d.getCdfAtZero(), 0.158655, 1.0e-5);
    // The peak at 0.5 is the normal peak 1 / (0.5 * sqrt(2 pi)) divided by the mass, so the
    // density integrates to 1 on [0, 1].
    EXPECT_NEAR (d.normalDensity (0.5f), 1.0 / (0.5 * std::sqrt (2.0 * M_PI)) / std::erf (1.0 / std::sqrt (2.0)), 1.0e-5);

    for (float shape : { -6.0f, -1.0f, 0.0f, 2.5f, 8.0f })
    {
        d.refresh (shape);
        double integral = 0.0, moment = 0.0;
        const int steps = 20000;
        // A midpoint rule with 20000 steps checks that the density integrates to 1 for every shape
        // and that the mean moves right for positive shapes and left for negative ones.
        for (int i = 0; i < steps; ++i)
        {
            const float u = (static_cast<float> (i) + 0.5f) / steps;
            integral += d.normalDensity (u) / steps;
            moment += u * d.normalDensity (u) / steps;
        }
        EXPECT_NEAR (integral, 1.0, 1.0e-4) << shape;
        if (shape > 0.0f)
        {
            EXPECT_GT (moment, 0.5) << shape;
        }
        if (shape < 0.0f)
        {
            EXPECT_LT (moment, 0.5) << shape;
        }
        EXPECT_NEAR (d.getMass(), d.getCdfAtOne() - d.getCdfAtZero(), 1.0e-7);
    }

    // Both densities are zero outside [0, 1] and for NaN or infinite input; the uniform density is
    // 1 inside.
    EXPECT_EQ (d.normalDensity (-0.01f), 0.0f);
    EXPECT_EQ (d.normalDensity (1.01f), 0.0f);
    EXPECT_EQ (d.normalDensity (qnan), 0.0f);
    EXPECT_EQ (d.uniformDensity (0.3f), 1.0f);
    EXPECT_EQ (d.uniformDensity (1.2f), 0.0f);
    EXPECT_EQ (d.uniformDensity (inf), 0.0f);
    d.refresh (qnan);   // no exception: a non-finite shape counts as 0
    EXPECT_EQ (d.getCachedShape(), 0.0f);
}
