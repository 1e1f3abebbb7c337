/*
 * Checks LoudnessRangeTable's lookups and fills: an empty table or an unknown channel gives -70
 * for the lowest first value and 0 for the highest second value. Fills with channel -1, or of a
 * linked type, write every channel; per-channel types write only the given one. Reads with -1
 * combine all channels.
 */
#include <qiv_loudness/dsp/LoudnessRangeTable.h>

#include <gtest/gtest.h>

TEST (LoudnessRangeTable, EmptyTableGivesDefaults)
{
    LoudnessRangeTable table;
    EXPECT_EQ (LoudnessRangeTable::lowestFirst (table, LOUDNESS_TYPE_MOMENTARY, -1), -70.0f);
    EXPECT_EQ (LoudnessRangeTable::highestSecond (table, LOUDNESS_TYPE_MOMENTARY, -1), 0.0f);
    // With no channels there is nothing to fill, so the defaults stay.
    LoudnessRangeTable::fillFirst (table, LOUDNESS_TYPE_CURRENT, -1, 3.0f);  // nothing to write
    EXPECT_EQ (LoudnessRangeTable::lowestFirst (table, LOUDNESS_TYPE_RMS, 0), -70.0f);
}

TEST (LoudnessRangeTable, FillMatchesTypesAndChannels)
{
    LoudnessRangeTable table;
    table.resize (3);

    // CURRENT with channel -1 writes the first value of every type on every channel, as the loop
    // checks.
    LoudnessRangeTable::fillFirst (table, LOUDNESS_TYPE_CURRENT, -1, -40.0f);
    for (int c = 0; c < 3; ++c)
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
            ASSERT_EQ (table.records[(std::size_t) c][(std::size_t) t].first, -40.0f);

    // Per-channel type: only the given channel.
    LoudnessRangeTable::fillFirst (table, LOUDNESS_TYPE_RMS, 1, -50.0f);
    LoudnessRangeTable::fillSecond (table, LOUDNESS_TYPE_RMS, 2, 6.0f);
    EXPECT_EQ (LoudnessRangeTable::lowestFirst (table, LOUDNESS_TYPE_RMS, -1), -50.0f);
    EXPECT_EQ (LoudnessRangeTable::lowestFirst (table, LOUDNESS_TYPE_RMS, 0), -40.0f);
    EXPECT_EQ (LoudnessRangeTable::highestSecond (table, LOUDNESS_TYPE_RMS, -1), 6.0f);
    EXPECT_EQ (LoudnessRangeTable::highestSecond (table, LOUDNESS_TYPE_RMS, 1), 0.0f);

    // Linked type: every channel whatever the channel argument.
    LoudnessRangeTable::fillSecond (table, LOUDNESS_TYPE_INTEGRATED_LINKED, 0, 9.0f);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ (LoudnessRangeTable::highestSecond (table, LOUDNESS_TYPE_INTEGRATED_LINKED, c), 9.0f);

    // Out-of-range channels are neither written nor read.
    LoudnessRangeTable::fillFirst (table, LOUDNESS_TYPE_PEAK, 3, -1.0f);
    // Channel 3 is past the three channels, so the fill is ignored, and reading it gives the
    // default.
    EXPECT_EQ (LoudnessRangeTable::lowestFirst (table, LOUDNESS_TYPE_PEAK, -1), -40.0f);
    EXPECT_EQ (LoudnessRangeTable::lowestFirst (table, LOUDNESS_TYPE_PEAK, 3), -70.0f);
    EXPECT_EQ (LoudnessRangeTable::highestSecond (table, LOUDNESS_TYPE_PEAK, 7), 0.0f);
}
