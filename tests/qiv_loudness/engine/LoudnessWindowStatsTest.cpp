/*
 * Checks LoudnessWindowStats, which keeps per slot a ring of candidate extrema over the last
 * length pushes, a push count and a running extremum since the last reset, in a maximum form
 * (resize, pushMax) or a minimum form (resizeMin, pushMin). Fixed cases trace ties, shrinking and
 * growing the length, zero length, NaN and reset. A randomized run then compares every slot after
 * each push against a brute-force Reference that keeps every value pushed.
 */
#include <gtest/gtest.h>

#include <qiv_loudness/engine/LoudnessWindowStats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

// Routes one push to the form a test was set up for, so both forms share the same driver.
void push (LoudnessWindowStats& stats, bool minimum, float value, int slot)
{
    if (minimum)
        stats.pushMin (value, slot);
    else
        stats.pushMax (value, slot);
}

TEST (LoudnessWindowStats, WindowNewestAndRunningExtremum)
{
    LoudnessWindowStats max;
    max.resize (3, 2);
    for (float v : { 5.0f, 1.0f, 4.0f, 2.0f, 0.0f })
        max.pushMax (v, 1);

    // Length 3 keeps the last three pushes 4, 2, 0, so the window maximum is 4, while the running
    // maximum keeps the 5.
    EXPECT_EQ (max.getWindowExtremum (1), 4.0f);
    EXPECT_EQ (max.getNewest (1), 0.0f);
    EXPECT_EQ (max.getExtremum (1), 5.0f);
    EXPECT_TRUE (max.isEmpty (0));
    // An empty slot reports -inf for its window and for its running maximum.
    EXPECT_EQ (max.getWindowExtremum (0), -inf);
    EXPECT_EQ (max.getExtremum (0), -inf);

    LoudnessWindowStats min;
    min.resizeMin (3, 1);
    // The running minimum of an untouched slot starts at +inf.
    EXPECT_EQ (min.getExtremum (0), inf);
    for (float v : { -5.0f, -1.0f, -4.0f, -2.0f, 0.0f })
        min.pushMin (v, 0);

    EXPECT_EQ (min.getWindowExtremum (0), -4.0f);
    EXPECT_EQ (min.getNewest (0), 0.0f);
    EXPECT_EQ (min.getExtremum (0), -5.0f);
}

TEST (LoudnessWindowStats, EqualValuesReplaceTheNewestEntry)
{
    for (bool minimum : { false, true })
    {
        LoudnessWindowStats stats;
        minimum ? stats.resizeMin (10, 1) : stats.resize (10, 1);

        for (int i = 0; i < 6; ++i)
            push (stats, minimum, 3.0f, 0);

        // Equal values replace the newest ring entry instead of adding one, so six pushes of 3
        // leave one entry with stamp 6.
        const auto& ring = stats.getSlot (0).ring;
        ASSERT_EQ (ring.size(), 1u) << "minimum=" << minimum;
        EXPECT_EQ (ring.back().stamp, 6u);
        EXPECT_EQ (stats.getSlot (0).pushCount, 6u);
    }
}

TEST (LoudnessWindowStats, SetLengthShrinksAtOnceAndGrowsKeepingEntries)
{
    LoudnessWindowStats stats;
    stats.resize (8, 1);
    for (float v : { 9.0f, 8.0f, 7.0f, 6.0f, 5.0f, 4.0f })
        stats.pushMax (v, 0);

    // Shrinking drops entries older than the new length at once and trims the ring capacity to 3.
    stats.setLength (3); // window now 6, 5, 4
    EXPECT_EQ (stats.getWindowExtremum (0), 6.0f);
    EXPECT_EQ (stats.getSlot (0).ring.size(), 3u);
    EXPECT_EQ (stats.getSlot (0).ring.capacity(), 3u);

    stats.setLength (8); // the dropped values do not come back
    EXPECT_EQ (stats.getWindowExtremum (0), 6.0f);
    for (float v : { 3.0f, 2.0f, 1.0f, 0.0f, -1.0f })
        stats.pushMax (v, 0);

    // After 11 pushes a length of 8 covers pushes 4 to 11, and 6 was push 4; the next push moves
    // the window to 5 to 12.
    EXPECT_EQ (stats.getWindowExtremum (0), 6.0f); // 6 is 8 pushes old: still inside
    stats.pushMax (-2.0f, 0);
    EXPECT_EQ (stats.getWindowExtremum (0), 5.0f);
    EXPECT_EQ (stats.getExtremum (0), 9.0f);
}

TEST (LoudnessWindowStats, ZeroLengthStoresNothing)
{
    LoudnessWindowStats stats;
    // With length 0 nothing enters the ring, but the running extremum still follows each push.
    stats.resize (0, 1);
    stats.pushMax (2.0f, 0);
    EXPECT_TRUE (stats.isEmpty (0));
    EXPECT_EQ (stats.getNewest (0), -inf);
    EXPECT_EQ (stats.getExtremum (0), 2.0f);
}

// A NaN would break the ring's order and hide a larger value behind it.
TEST (LoudnessWindowStats, NotANumberNeverBecomesTheExtremum)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    LoudnessWindowStats max;
    max.resize (3, 1);
    for (float v : { 5.0f, nan, 7.0f })
        max.pushMax (v, 0);
    EXPECT_EQ (max.getWindowExtremum (0), 7.0f);
    max.pushMax (nan, 0);
    max.pushMax (nan, 0);
    // The window holds 7, NaN, NaN, so 7 is still inside it.
    EXPECT_EQ (max.getWindowExtremum (0), 7.0f);
    max.pushMax (nan, 0);
    // Three NaNs fill the window, so it is empty for the extremum and reads -inf.
    EXPECT_EQ (max.getWindowExtremum (0), -inf);
    EXPECT_EQ (max.getExtremum (0), 7.0f);

    LoudnessWindowStats min;
    min.resizeMin (3, 1);
    for (float v : { 5.0f, nan, 2.0f })
        min.pushMin (v, 0);
    EXPECT_EQ (min.getWindowExtremum (0), 2.0f);
    // NaN becomes neither the window minimum nor the running minimum.
    EXPECT_EQ (min.getExtremum (0), 2.0f);
}

TEST (LoudnessWindowStats, ResetRestartsEachForm)
{
    LoudnessWindowStats min;
    min.resizeMin (4, 1);
    min.pushMin (3.0f, 0);
    // reset empties the ring, zeroes the push count and restarts the running extremum.
    min.reset();
    EXPECT_TRUE (min.isEmpty (0));
    EXPECT_EQ (min.getSlot (0).pushCount, 0u);
    min.pushMin (7.0f, 0);
    EXPECT_EQ (min.getExtremum (0), 7.0f);

    LoudnessWindowStats max;
    max.resize (4, 1);
    max.pushMax (3.0f, 0);
    max.reset();
    EXPECT_EQ (max.getExtremum (0), -inf);
    max.pushMax (-7.0f, 0);
    EXPECT_EQ (max.getExtremum (0), -7.0f);
}

TEST (LoudnessWindowStats, ResetWithLongerLengthKeepsTheWholeWindow)
{
    LoudnessWindowStats stats;
    stats.resize (2, 1);
    // resetWithLength to a longer length lets all four pushes stay in the window.
    stats.resetWithLength (5);
    for (float v : { 5.0f, 4.0f, 3.0f, 2.0f })
        stats.pushMax (v, 0);

    EXPECT_EQ (stats.getLength(), 5u);
    EXPECT_EQ (stats.getWindowExtremum (0), 5.0f);

    // A shorter length keeps the ring capacity of 5 while the window covers only the newest push.
    stats.resetWithLength (1); // shorter: the capacity stays
    EXPECT_EQ (stats.getSlot (0).ring.capacity(), 5u);
    stats.pushMax (1.0f, 0);
    stats.pushMax (0.0f, 0);
    EXPECT_EQ (stats.getWindowExtremum (0), 0.0f);
}

//==============================================================================
// Against a brute-force window over everything pushed since the last reset.

struct ReferenceSlot
{
    std::vector<float> values;  // values[k] has stamp k + 1
    std::int64_t firstStamp = 1; // older entries were dropped by a shrink before a grow
};

struct Reference
{
    bool minimum = false;
    std::int64_t length = 0;
    std::vector<ReferenceSlot> slots;

    // The window runs from the later of firstStamp and count − length + 1 to count; with length 3
    // and 10 values it covers stamps 8 to 10.
    float window (int slot) const
    {
        const auto& s = slots[static_cast<std::size_t> (slot)];
        const auto count = static_cast<std::int64_t> (s.values.size());
        const auto from = std::max (s.firstStamp, count - length + 1);
        float result = minimum ? inf : -inf;
        bool any = false;
        for (auto stamp = from; stamp <= count; ++stamp)
        {
            const float v = s.values[static_cast<std::size_t> (stamp - 1)];
            result = minimum ? std::min (result, v) : std::max (result, v);
            any = true;
        }
        // An empty window reads -inf in both forms, as LoudnessWindowStats reports.
        return any ? result : -inf;
    }

    float overall (int slot) const
    {
        float result = minimum ? inf : -inf;
        for (float v : slots[static_cast<std::size_t> (slot)].values)
            result = minimum ? std::min (result, v) : std::max (result, v);
        return result;
    }

    // Only growth needs firstStamp: values a shorter length had dropped must not reappear, so
    // firstStamp moves to the oldest stamp the old length still held.
    void setLength (std::int64_t newLength)
    {
        if (newLength > length)
            for (auto& s : slots)
                s.firstStamp = std::max (s.firstStamp, static_cast<std::int64_t> (s.values.size()) - length + 1);
        length = newLength;
    }

    // Clears values and restarts firstStamp at 1 but keeps the length, as reset does.
    void reset()
    {
        for (auto& s : slots)
            s = {};
    }
};

void expectSlotMatches (const LoudnessWindowStats& stats, const Reference& ref, int slot, const std::string& context)
{
    const auto& values = ref.slots[static_cast<std::size_t> (slot)].values;
    ASSERT_EQ (stats.getSlot (slot).pushCount, values.size()) << context;
    ASSERT_EQ (stats.getWindowExtremum (slot), ref.window (slot)) << context;
    ASSERT_EQ (stats.getExtremum (slot), ref.overall (slot)) << context;
    // The newest value is held while it is inside the window (not after a grow from length 0).
    const auto newestStamp = static_cast<std::int64_t> (values.size());
    // After a grow from length 0, firstStamp is past the newest stamp, so the slot must read
    // empty.
    if (ref.length > 0 && newestStamp >= ref.slots[static_cast<std::size_t> (slot)].firstStamp)
    {
        ASSERT_EQ (stats.getNewest (slot), values.back()) << context;
    }
    else
    {
        ASSERT_TRUE (stats.isEmpty (slot)) << context;
    }
}

void runAgainstReference (bool minimum, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    const std::vector<std::uint32_t> lengths { 0, 1, 2, 3, 7, 64, 441, 5000 };
    // The lengths include 0, 1 and lengths past most push runs, so shrinks, grows and empty
    // windows all occur.
    auto pickLength = [&] { return lengths[std::uniform_int_distribution<std::size_t> (0, lengths.size() - 1) (rng)]; };
    std::uniform_int_distribution<int> step (-40, 40);
    std::uniform_int_distribution<int> percent (0, 99);

    const int slotCount = 3;
    const auto initial = pickLength();
    LoudnessWindowStats stats;
    minimum ? stats.resizeMin (initial, slotCount) : stats.resize (initial, slotCount);

    Reference ref;
    ref.minimum = minimum;
    ref.length = initial;
    ref.slots.resize (slotCount);

    for (int round = 0; round < 3000; ++round)
    {
        const std::string context = "minimum=" + std::to_string (minimum) + " seed=" + std::to_string (seed)
                                  + " round=" + std::to_string (round) + " length=" + std::to_string (ref.length);
        // About 3% of rounds change the length, 1% reset, 1% reset with a new length; the rest
        // push 1 to 48 values into one slot.
        const int action = percent (rng);

        if (action < 3)
        {
            const auto len = pickLength();
            stats.setLength (len);
            ref.setLength (len);
        }
        else if (action < 4)
        {
            stats.reset();
            ref.reset();
        }
        else if (action < 5)
        {
            const auto len = pickLength();
            stats.resetWithLength (len);
            ref.reset();
            ref.length = len;
        }
        else
        {
            // A block of values for one slot; many ties, a few infinities.
            const int slot = std::uniform_int_distribution<int> (0, slotCount - 1) (rng);
            const int count = std::uniform_int_distribution<int> (1, 48) (rng);
            for (int i = 0; i < count; ++i)
            {
                const int r = percent (rng);
                // Half steps from -20 to 20 give many ties; 1% each of -inf and +inf test the
                // bounds of the empty values.
                const float v = r == 0 ? -inf : r == 1 ? inf
                                                       : 0.5f * static_cast<float> (step (rng));
                push (stats, minimum, v, slot);
                ref.slots[static_cast<std::size_t> (slot)].values.push_back (v);
                expectSlotMatches (stats, ref, slot, context);
                // An ASSERT in the helper only leaves the helper, so the fatal failure is checked
                // here to stop the run.
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }

        ASSERT_EQ (stats.getLength(), ref.length) << context;
        for (int s = 0; s < slotCount; ++s)
        {
            expectSlotMatches (stats, ref, s, context);
            // The ring never holds more entries than the current length.
            ASSERT_LE (stats.getSlot (s).ring.size(), stats.getLength()) << context;
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST (LoudnessWindowStats, MatchesBruteForceMaximum)
{
    for (std::uint32_t seed = 1; seed <= 8; ++seed)
    {
        runAgainstReference (false, seed);
        // Same check as in runAgainstReference: stop at the first seed whose run failed fatally.
        if (HasFatalFailure())
            return;
    }
}

TEST (LoudnessWindowStats, MatchesBruteForceMinimum)
{
    for (std::uint32_t seed = 101; seed <= 108; ++seed)
    {
        runAgainstReference (true, seed);
        if (HasFatalFailure())
            return;
    }
}
} // namespace
