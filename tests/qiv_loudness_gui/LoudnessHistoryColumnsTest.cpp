// The history's columns: how a time axis is divided, folding by mean and by maximum, frame-by-frame
// folding against a fold of the whole row, what forces a rebuild, the open column's scroll and
// the texels handed to the raster layers.
#include <qiv_loudness/editor/LoudnessHistoryColumns.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
// Marks blocks before the history's start and columns with no finite block; `EXPECT_EQ` can
// compare it because -inf equals -inf.
constexpr float minusInf = -std::numeric_limits<float>::infinity();
// The loudness types handed to `fold` and `blocksNeeded`; the tests below expect type 3 to fold by
// maximum and type 0 by mean.
constexpr int momentary = 0, truePeak = 3;

/** The row of a history of `blocks` at position pos: value of block p = f (p), -inf before 0. */
template <typename F>
std::vector<float> rowAt (std::int64_t pos, int blocks, F&& f)
{
    std::vector<float> row ((size_t) blocks);
    for (int i = 0; i < blocks; ++i)
    {
        // The row ends at the block just before pos. With pos 400 and 40 blocks, row[0] is block
        // 360 and row[39] is block 399.
        const std::int64_t p = pos - blocks + i;
        row[(size_t) i] = p < 0 ? minusInf : f (p);
    }
    return row;
}
} // namespace

TEST (LoudnessHistoryColumns, TheAxisIsDividedIntoColumnsOfTheBucketSize)
{
    struct Case
    {
        float length, bucket;
        int blocks, maxColumns;
        int columns;
        float columnWidth;
    };
    // Each case: axis length, bucket size, history blocks and raster width, then the expected
    // column count and column width. With 1000 px and bucket 3, there are 334 visible columns of
    // 1000/334 px, plus one beyond each end, making 336.
    const Case cases[] {
        { 400.0f, 4.0f, 1000, 1024, 102, 4.0f },      // 100 visible and one beyond each end
        { 400.0f, 4.0f, 50, 1024, 50, 8.0f },         // a shorter history: one column per block
        { 1024.0f, 1.0f, 100000, 1024, 1024, 1.0f },  // bucket size 1 fills, and never overflows, a raster row
        { 1000.0f, 3.0f, 100000, 1024, 336, 1000.0f / 334.0f },
        { 0.0f, 4.0f, 1000, 1024, 0, 0.0f },
        { 400.0f, 4.0f, 0, 1024, 0, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto g = LoudnessHistoryColumns::makeGeometry (c.length, c.bucket, c.blocks, c.maxColumns);
        SCOPED_TRACE (std::to_string (c.length) + " px, bucket " + std::to_string (c.bucket) + ", " + std::to_string (c.blocks) + " blocks");
        EXPECT_EQ (g.columns, c.columns);
        EXPECT_LE (g.columns, c.maxColumns);
        // An empty axis or an empty history yields no columns, so only the count is checked.
        if (c.columns == 0)
            continue;
        EXPECT_FLOAT_EQ (g.columnWidth, c.columnWidth);
        EXPECT_FLOAT_EQ (g.extendedLength, c.length + 2.0f * c.columnWidth);
        // The extended length is the visible length plus one column at each end, and the columns
        // share it evenly.
        EXPECT_FLOAT_EQ (g.pixelsPerColumn * (float) g.columns, g.extendedLength);
        // blocksPerColumn may be fractional: with 1000 blocks over 102 columns it is about 9.8.
        EXPECT_DOUBLE_EQ (g.blocksPerColumn, (double) c.blocks / (double) c.columns);
    }
}

TEST (LoudnessHistoryColumns, PeakTypesFoldByMaximumOthersByMeanOfFiniteBlocks)
{
    // 8 blocks in 4 columns of 2; at pos 8 the open column is empty, columns 1..3 are complete.
    LoudnessHistoryColumns::Geometry g;
    g.columns = 4;
    g.blocks = 8;
    g.blocksPerColumn = 2.0;
    g.pixelsPerColumn = 10.0f;
    g.columnWidth = 10.0f;
    g.extendedLength = 40.0f;
    // Blocks 2-3 give a mean and a maximum of -20. Blocks 4-5 hold only NaN and -inf, so that
    // column stays -inf. Blocks 6-7 give a mean of -9 and a maximum of -6.
    const float row[] { -10.0f, -30.0f, -20.0f, minusInf, std::nanf (""), minusInf, -6.0f, -12.0f };

    for (const auto& [type, expected] : { std::pair { momentary, std::vector<float> { -20.0f, minusInf, -9.0f, minusInf } },
                                          std::pair { truePeak, std::vector<float> { -20.0f, minusInf, -6.0f, minusInf } } })
    {
        LoudnessHistoryColumns columns;
        // A fresh instance needs the whole row.
        ASSERT_EQ (columns.blocksNeeded (8, g, type), 8);
        EXPECT_TRUE (columns.fold (row, 8, 8, g, type));
        // Columns 1, 2, 3 complete (blocks 2-3, 4-5, 6-7); blocks 0-1 fell off the oldest end.
        EXPECT_EQ (columns.getColumns(), expected) << "type " << type;
        // Folding up to pos leaves nothing new to ask for at the same pos.
        EXPECT_EQ (columns.blocksNeeded (8, g, type), 0);
    }
}

TEST (LoudnessHistoryColumns, FoldingFrameByFrameEqualsFoldingTheWholeRow)
{
    const auto g = LoudnessHistoryColumns::makeGeometry (300.0f, 4.0f, 1000, 1024);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> level (-60.0f, -5.0f);
    std::vector<float> values (5000);
    for (auto& v : values)
        v = rng() % 11 == 0 ? minusInf : level (rng);
    const auto value = [&values] (std::int64_t p) { return values[(size_t) p]; };

    for (const int type : { momentary, truePeak })
    {
        LoudnessHistoryColumns incremental;
        std::int64_t pos = 0;
        std::uniform_int_distribution<int> step (0, 9);
        while (pos < 4000)
        {
            // Steps of zero are included; then blocksNeeded must return 0.
            pos += step (rng);
            const int needed = incremental.blocksNeeded (pos, g, type);
            const auto row = rowAt (pos, g.blocks, value);
            // Only the newest `needed` blocks, the tail of the row, are handed over.
            incremental.fold (row.data() + (g.blocks - needed), needed, pos, g, type);

            LoudnessHistoryColumns whole;
            // The reference is rebuilt from the whole row at every pos.
            whole.fold (row.data(), g.blocks, pos, g, type);
            ASSERT_EQ (incremental.getColumns().size(), whole.getColumns().size());
            for (size_t i = 0; i < whole.getColumns().size(); ++i)
            {
                const float a = incremental.getColumns()[i], b = whole.getColumns()[i];
                // Infinite columns are compared exactly, because the difference of two infinities
                // is NaN and ASSERT_NEAR would fail. Finite ones allow for float rounding along
                // the incremental path.
                if (std::isinf (b))
                    ASSERT_EQ (a, b) << "column " << i << " at " << pos;
                else
                    ASSERT_NEAR (a, b, 1.0e-3f) << "column " << i << " at " << pos;
            }
        }
    }
}

TEST (LoudnessHistoryColumns, ResetsGapsAndNewGeometryRebuild)
{
    const auto g = LoudnessHistoryColumns::makeGeometry (300.0f, 4.0f, 1000, 1024);
    const auto flat = [] (std::int64_t) { return -23.0f; };
    LoudnessHistoryColumns columns;
    const auto row = rowAt (2000, g.blocks, flat);
    columns.fold (row.data(), g.blocks, 2000, g, momentary);
    ASSERT_EQ (columns.blocksNeeded (2000, g, momentary), 0);

    EXPECT_EQ (columns.blocksNeeded (2010, g, momentary), 10) << "new blocks only";
    EXPECT_EQ (columns.blocksNeeded (1990, g, momentary), g.blocks) << "the history was reset or moved back";
    // A jump of 1000 blocks equals the history length, so no folded block is still in the row.
    EXPECT_EQ (columns.blocksNeeded (3000, g, momentary), g.blocks) << "a whole history passed";
    EXPECT_EQ (columns.blocksNeeded (2010, g, truePeak), g.blocks) << "another loudness type";
    const auto wider = LoudnessHistoryColumns::makeGeometry (400.0f, 4.0f, 1000, 1024);
    EXPECT_EQ (columns.blocksNeeded (2010, wider, momentary), g.blocks) << "another column count";
    const auto longer = LoudnessHistoryColumns::makeGeometry (300.0f, 4.0f, 2000, 1024);
    // A new history length asks for the new length, 2000, and not the old one.
    EXPECT_EQ (columns.blocksNeeded (2010, longer, momentary), longer.blocks) << "another history length";
}

TEST (LoudnessHistoryColumns, TheOpenColumnFillsAndScrollsOnByWholeColumns)
{
    // Four blocks per column.
    LoudnessHistoryColumns::Geometry g;
    // Geometry is filled by hand so that each column holds exactly four blocks: 40 blocks over 10
    // columns.
    g.columns = 10;
    g.blocks = 40;
    g.blocksPerColumn = 4.0;
    const auto flat = [] (std::int64_t p) { return (float) -p; };
    LoudnessHistoryColumns columns;
    // pos 400 is a multiple of 4, so every column is complete and the open one is empty.
    auto row = rowAt (400, g.blocks, flat);
    columns.fold (row.data(), g.blocks, 400, g, momentary);
    EXPECT_FLOAT_EQ (columns.getOpenFraction (0.0), 0.0f);
    EXPECT_EQ (columns.getColumns().back(), minusInf) << "the open column is empty";
    // (-396 - 397 - 398 - 399) / 4 = -397.5.
    EXPECT_FLOAT_EQ (columns.getColumns()[8], -397.5f) << "the newest complete column: blocks 396-399";

    const float next[] { -400.0f, -401.0f };
    columns.fold (next, 2, 402, g, momentary);
    // Two of the four blocks are in the open column: 2 / 4 = 0.5.
    EXPECT_FLOAT_EQ (columns.getOpenFraction (0.0), 0.5f);
    // The fraction adds the time since the newest block: (2 + 0.5) / 4 = 0.625.
    EXPECT_FLOAT_EQ (columns.getOpenFraction (0.5), 0.625f) << "half a block since the newest";
    // The lead is capped at one block: (2 + 1) / 4 = 0.75, not (2 + 7) / 4.
    EXPECT_FLOAT_EQ (columns.getOpenFraction (7.0), 0.75f) << "at most one block ahead of the data";
    EXPECT_FLOAT_EQ (columns.getColumns().back(), -400.5f);

    const float rest[] { -402.0f, -403.0f };
    // Block 403 completes the column, which shifts to index 8 with mean (-400 - 401 - 402 - 403) /
    // 4 = -401.5.
    columns.fold (rest, 2, 404, g, momentary);
    EXPECT_FLOAT_EQ (columns.getOpenFraction (0.0), 0.0f) << "a completed column starts the next";
    EXPECT_FLOAT_EQ (columns.getColumns()[8], -401.5f);
    EXPECT_EQ (columns.getColumns().back(), minusInf);
}

TEST (LoudnessHistoryColumns, TexelsPlaceValuesInTheRange)
{
    const std::vector<float> values { -60.0f, -30.0f, minusInf, 0.0f, std::nanf ("") };
    std::vector<float> texels;
    LoudnessHistoryColumns::makeTexels (values, -60.0f, 0.0f, false, texels);
    // Four floats per value: its index, a top, a bottom and a trailing 1. Heights are (v - lo) /
    // (hi - lo), so -30 gives 0.5. -inf and NaN both give -100 for top and bottom.
    const std::vector<float> level { 0, 0, 0, 1, 1, 0.5f, 0, 1, 2, -100, -100, 1, 3, 1, 0, 1, 4, -100, -100, 1 };
    EXPECT_EQ (texels, level);

    LoudnessHistoryColumns::makeTexels (values, -60.0f, 0.0f, true, texels);
    // In delta rows the bar runs between the value's height and 0.5: -60 spans 0 to 0.5, while
    // -inf and NaN sit at 0.5.
    const std::vector<float> delta { 0, 0, 0.5f, 1, 1, 0.5f, 0.5f, 1, 2, 0.5f, 0.5f, 1, 3, 1, 0.5f, 1, 4, 0.5f, 0.5f, 1 };
    EXPECT_EQ (texels, delta) << "delta rows grow from the middle; no value lies flat on it";

    // A peak line half a pixel either side of its value, kept inside the range.
    LoudnessHistoryColumns::makeLineTexels (2, -15.0f, -60.0f, 0.0f, 100.0f, texels);
    // -15 lies at 0.75 of the range, and half a pixel of 100 is 0.005, giving 0.755 and 0.745.
    // Each of the 2 instances repeats them with its index.
    EXPECT_EQ (texels, (std::vector<float> { 0, 0.755f, 0.745f, 1, 1, 0.755f, 0.745f, 1 }));
    LoudnessHistoryColumns::makeLineTexels (1, 10.0f, -60.0f, 0.0f, 100.0f, texels);
    // +10 lies above the range, so the top is clamped to 1 and the bottom sits half a pixel below
    // it.
    EXPECT_EQ (texels, (std::vector<float> { 0, 1.0f, 0.995f, 1 }));
}
