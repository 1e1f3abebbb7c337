/*
 * Checks LoudnessTimeline, which keeps measurement cells in blocks of stride cells. The stride is
 * (channels + 1) × LOUDNESS_ALGORITHM_COUNT: one group per channel for each per-channel window
 * type, then one group for the linked types. initialize and clear set the channel count and the
 * storage, at grows the block count with zeroed blocks, tryAt and growInReserve grow only inside
 * the reserved capacity, and find reads without growing. Each measurement set has storage of its
 * own, which reservedStorage exposes as byte ranges. The tests also cover size limits, copies,
 * moves and the mapping from sample positions to blocks.
 */
#include <gtest/gtest.h>

#include <qiv_loudness/engine/LoudnessTimeline.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>

namespace
{
// The twelve window types the layout test expects to fill a stride; LOUDNESS_TYPE_CURRENT is left
// out because it maps onto the momentary cell.
constexpr LoudnessWindowType allTypes[] = {
    LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_SHORT_TERM, LOUDNESS_TYPE_RMS, LOUDNESS_TYPE_TRUE_PEAK,
    LOUDNESS_TYPE_PEAK, LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_RMS_LINKED,
    LOUDNESS_TYPE_TRUE_PEAK_LINKED, LOUDNESS_TYPE_PEAK_LINKED, LOUDNESS_TYPE_INTEGRATED, LOUDNESS_TYPE_INTEGRATED_LINKED
};

// Relies on the linked types from MOMENTARY_LINKED to PEAK_LINKED being contiguous in the enum,
// with INTEGRATED_LINKED outside that range.
bool isLinked (LoudnessWindowType type)
{
    // Linked types have one cell per block whatever channel is asked for, so tests iterate them
    // with channel 0 only.
    return (type >= LOUDNESS_TYPE_MOMENTARY_LINKED && type <= LOUDNESS_TYPE_PEAK_LINKED) || type == LOUDNESS_TYPE_INTEGRATED_LINKED;
}

// The stride is (channels + 1) × 6, so 2 channels give 18 and 357913941 channels give 357913942 ×
// 6 = 2147483652, past INT_MAX. The cell count of stride × blocks has a limit of its own below
// 268435458.
TEST (LoudnessTimeline, InitializeSizeLimits)
{
    struct Case
    {
        int channels, blocks;
    };
    // The first case that passes the stride check is 357913940 channels with 0 blocks, which is
    // accepted further down.
    const Case rejected[] = {
        { -1, 0 }, { 0, 1 }, { 2, -1 }, { 2147483647, 1 },   // stride beyond the int range
        { 357913941, 0 },    // stride 2147483652
        { 357913940, 1 },    // stride 2147483646 is allowed, but the cells are not
        { 44739242, 1 },     // 268435458 cells
        { 2, 2147483647 },   // cell count overflows 32 bits
        { 2, 14913081 },     // 268435458 cells
    };

    LoudnessTimeline timeline;
    // A valid timeline with a value at cell 5, so that each rejected call can be shown to change
    // nothing.
    ASSERT_TRUE (timeline.initialize (2, 3));
    timeline[5].setMeasurement (MEASUREMENT_TYPE_TARGET, 1.5f);

    for (const auto& c : rejected)
    {
        // A refused initialize must leave stride, block count, cell count and stored values
        // exactly as they were.
        EXPECT_FALSE (timeline.initialize (c.channels, c.blocks)) << c.channels << " " << c.blocks;
        EXPECT_EQ (timeline.getStride(), 18);
        EXPECT_EQ (timeline.getBlockCount(), 3);
        // 3 blocks × 18 cells.
        EXPECT_EQ (timeline.getMeasurementCount(), 54);
        EXPECT_EQ (timeline[5].getMeasurement (MEASUREMENT_TYPE_TARGET), 1.5f);
    }

    // A stride right at the int range is accepted as long as no cell has to be allocated.
    EXPECT_TRUE (timeline.initialize (357913940, 0));
    EXPECT_EQ (timeline.getStride(), 2147483646);

    // Zero channels is valid: only the linked group remains, so the stride equals
    // LOUDNESS_ALGORITHM_COUNT.
    ASSERT_TRUE (timeline.initialize (0, 0));
    EXPECT_EQ (timeline.getStride(), LOUDNESS_ALGORITHM_COUNT);
    EXPECT_EQ (timeline.getBlockCount(), 0);
    EXPECT_EQ (timeline.getMeasurementCount(), 0);

    // Reinitializing zeroes every cell, including cell 5, which held 1.5 before.
    ASSERT_TRUE (timeline.initialize (2, 3));
    EXPECT_EQ (timeline.getStride(), 18);
    ASSERT_EQ (timeline.getMeasurementCount(), 54);
    for (int i = 0; i < 54; ++i)
        for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
            EXPECT_EQ (timeline[i].getMeasurement ((MeasurementType) set), 0.0f);
}

TEST (LoudnessTimeline, DefaultAndClear)
{
    LoudnessTimeline timeline;
    // Before any initialize or clear the stride is 1 and nothing is stored.
    EXPECT_EQ (timeline.getStride(), 1);
    EXPECT_EQ (timeline.getBlockCount(), 0);

    // clear(0) drops the per-channel cells but keeps one linked channel, and reserves at least
    // reservedCells.
    timeline.clear (0);
    EXPECT_EQ (timeline.getChannelCount (LOUDNESS_TYPE_MOMENTARY), 0);
    EXPECT_EQ (timeline.getChannelCount (LOUDNESS_TYPE_MOMENTARY_LINKED), 1);
    EXPECT_EQ (timeline.getBlockCount(), 0);
    EXPECT_EQ (timeline.getMeasurementCount(), 0);
    EXPECT_EQ (timeline.getStride(), LOUDNESS_ALGORITHM_COUNT);
    EXPECT_GE (timeline.getCapacity(), (std::size_t) LoudnessTimeline::reservedCells);

    ASSERT_TRUE (timeline.initialize (3, 2));
    // A negative channel count empties the timeline and gives its storage back: the capacity drops
    // to zero.
    timeline.clear (-1);
    EXPECT_EQ (timeline.getBlockCount(), 0);
    EXPECT_EQ (timeline.getMeasurementCount(), 0);
    EXPECT_EQ (timeline.getCapacity(), 0u);
}

TEST (LoudnessTimeline, ClearReusesTheReserveZeroedAndGivesBackWhatGrewPastIt)
{
    LoudnessTimeline timeline;
    timeline.clear (2);
    // at grows the block count on demand, so the cleared timeline now holds written blocks.
    timeline.at (3, LOUDNESS_TYPE_MOMENTARY, 1).setMeasurement (MEASUREMENT_TYPE_OUTPUT, -23.0f);
    timeline.at (3, LOUDNESS_TYPE_PEAK_LINKED, 0).setMeasurement (MEASUREMENT_TYPE_SOURCE, -1.0f);

    // Clearing with another channel count keeps the reserve at exactly reservedCells and zeroes
    // the cells written before.
    timeline.clear (3);
    EXPECT_EQ (timeline.getBlockCount(), 0);
    EXPECT_EQ (timeline.getMeasurementCount(), 0);
    EXPECT_EQ (timeline.getChannelCount(), 3);
    // 3 channels plus the linked group.
    EXPECT_EQ (timeline.getStride(), 4 * LOUDNESS_ALGORITHM_COUNT);
    EXPECT_EQ (timeline.getCapacity(), (std::size_t) LoudnessTimeline::reservedCells);
    // tryAt grows into the reserve here, so the zero loop below runs over the cells of blocks 0 to
    // 5.
    ASSERT_NE (timeline.tryAt (5, LOUDNESS_TYPE_MOMENTARY, 2), nullptr);
    for (int i = 0; i < timeline.getMeasurementCount(); ++i)
        for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
            ASSERT_EQ (timeline[i].getMeasurement ((MeasurementType) set), 0.0f) << i;

    // Asks for 100 blocks beyond what the reserve holds at this stride, forcing the capacity past
    // reservedCells.
    ASSERT_TRUE (timeline.reserveBlocks (LoudnessTimeline::reservedCells / timeline.getStride() + 100));
    ASSERT_GT (timeline.getCapacity(), (std::size_t) LoudnessTimeline::reservedCells);
    // clear shrinks storage that grew past the reserve back to exactly reservedCells.
    timeline.clear (2);
    EXPECT_EQ (timeline.getCapacity(), (std::size_t) LoudnessTimeline::reservedCells);
}

// A timeline written in its first blocks only reserves just those: tryAt reaches them and no
// further; a clear with the same reserve keeps the storage, zeroed; another stride gets storage
// of its own size.
TEST (LoudnessTimeline, ClearReservesTheBlocksAskedFor)
{
    LoudnessTimeline timeline;
    timeline.clear (2, 3);
    // Two channels give stride 18, so 3 blocks reserve 54 cells.
    EXPECT_EQ (timeline.getCapacity(), 3u * 18);
    ASSERT_NE (timeline.tryAt (2, LOUDNESS_TYPE_MOMENTARY, 1), nullptr);
    EXPECT_EQ (timeline.tryAt (3, LOUDNESS_TYPE_MOMENTARY, 0), nullptr);
    timeline.tryAt (2, LOUDNESS_TYPE_MOMENTARY, 1).setMeasurement (MEASUREMENT_TYPE_OUTPUT, -23.0f);
    timeline.tryAt (0, LOUDNESS_TYPE_PEAK_LINKED, 0).setMeasurement (MEASUREMENT_TYPE_SOURCE, -1.0f);
    // The address of the SOURCE storage, kept to show that the next clear with the same reserve
    // reuses it.
    const auto* storage = timeline.reservedStorage (0, 1, MEASUREMENT_TYPE_SOURCE).first;

    timeline.clear (2, 3);
    EXPECT_EQ (timeline.reservedStorage (0, 1, MEASUREMENT_TYPE_SOURCE).first, storage);
    ASSERT_NE (timeline.tryAt (2, LOUDNESS_TYPE_MOMENTARY, 1), nullptr);
    for (int i = 0; i < timeline.getMeasurementCount(); ++i)
        for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
            ASSERT_EQ (timeline[i].getMeasurement ((MeasurementType) set), 0.0f) << i;

    // Six channels give stride 42, so the 3-block reserve becomes 126 cells.
    timeline.clear (6, 3);
    EXPECT_EQ (timeline.getCapacity(), 3u * 42);
    ASSERT_NE (timeline.tryAt (2, LOUDNESS_TYPE_MOMENTARY, 5), nullptr);
    EXPECT_EQ (timeline.tryAt (3, LOUDNESS_TYPE_MOMENTARY, 0), nullptr);

    // Without a block count clear falls back to the default reserve.
    timeline.clear (6);
    EXPECT_EQ (timeline.getCapacity(), (std::size_t) LoudnessTimeline::reservedCells);
}

TEST (LoudnessTimeline, IndexLayoutCoversEachBlockOnce)
{
    LoudnessTimeline timeline;
    // With 3 channels the stride is 24, so block 1 starts at cell 24 and block 2 at 48.
    ASSERT_TRUE (timeline.initialize (3, 0));

    // Spot checks of the layout.
    EXPECT_EQ (timeline.indexOf (0, LOUDNESS_TYPE_MOMENTARY, 2), 2);
    // RMS is per-channel slot 2, and each slot holds one cell per channel.
    EXPECT_EQ (timeline.indexOf (1, LOUDNESS_TYPE_RMS, 1), 24 + 2 * 3 + 1);
    // INTEGRATED is the sixth per-channel slot (index 5) at channel 0.
    EXPECT_EQ (timeline.indexOf (2, LOUDNESS_TYPE_INTEGRATED, 0), 48 + 5 * 3);
    // The linked group starts after 6 × 3 = 18 per-channel cells; INTEGRATED_LINKED is its slot 5,
    // and channel 2 is ignored.
    EXPECT_EQ (timeline.indexOf (2, LOUDNESS_TYPE_INTEGRATED_LINKED, 2), 48 + 18 + 5);
    EXPECT_EQ (timeline.indexOf (1, LOUDNESS_TYPE_CURRENT, 1), timeline.indexOf (1, LOUDNESS_TYPE_MOMENTARY, 1));
    EXPECT_EQ (timeline.getChannelCount (LOUDNESS_TYPE_CURRENT), 3);

    // Every (type, channel) of block 1 maps into block 1, linked types ignore the channel,
    // and the twelve types fill the stride exactly once.
    std::set<int> seen;
    for (auto type : allTypes)
    {
        EXPECT_EQ (timeline.getChannelCount (type), isLinked (type) ? 1 : 3);
        for (int channel = 0; channel < 3; ++channel)
        {
            const int index = timeline.indexOf (1, type, channel);
            EXPECT_GE (index, 24);
            EXPECT_LT (index, 48);
            if (isLinked (type))
            {
                EXPECT_EQ (index, timeline.indexOf (1, type, 0));
            }
            seen.insert (index);
        }
    }
    // 6 slots × 3 channels + 6 linked cells = 24 distinct indices, equal to the stride, so no two
    // (type, channel) pairs share a cell.
    EXPECT_EQ ((int) seen.size(), timeline.getStride());
}

TEST (LoudnessTimeline, AtGrowsWithZeroedBlocksAndRefusesInvalidCells)
{
    LoudnessTimeline timeline;
    timeline.clear (2);

    // Writing block 1 grows the timeline to 2 blocks, 2 × 18 = 36 cells.
    timeline.at (1, LOUDNESS_TYPE_SHORT_TERM, 1).setMeasurement (MEASUREMENT_TYPE_OUTPUT, -23.0f);
    EXPECT_EQ (timeline.getBlockCount(), 2);
    EXPECT_EQ (timeline.getMeasurementCount(), 36);

    // Channel 7 is accepted because linked types ignore the channel; block 4 grows the count to 5.
    timeline.at (4, LOUDNESS_TYPE_PEAK_LINKED, 7).setMeasurement (MEASUREMENT_TYPE_SOURCE, -1.0f);
    EXPECT_EQ (timeline.getBlockCount(), 5);
    EXPECT_EQ (timeline[timeline.indexOf (1, LOUDNESS_TYPE_SHORT_TERM, 1)].getMeasurement (MEASUREMENT_TYPE_OUTPUT), -23.0f);
    EXPECT_EQ (timeline[timeline.indexOf (4, LOUDNESS_TYPE_PEAK_LINKED, 0)].getMeasurement (MEASUREMENT_TYPE_SOURCE), -1.0f);
    // Block 3 was created by the growth without being written, so it reads zero.
    EXPECT_EQ (timeline.at (3, LOUDNESS_TYPE_PEAK_LINKED, 0).getMeasurement (MEASUREMENT_TYPE_SOURCE), 0.0f);

    struct Bad
    {
        int block;
        LoudnessWindowType type;
        int channel;
    };
    // Negative blocks, negative channels, a per-channel type with a channel beyond the 2
    // configured, and block counts past the cell limit.
    const Bad bad[] = {
        { -1, LOUDNESS_TYPE_MOMENTARY, 0 },
        { -100, LOUDNESS_TYPE_MOMENTARY_LINKED, 0 },
        { 0, LOUDNESS_TYPE_MOMENTARY, -1 },
        { 0, LOUDNESS_TYPE_INTEGRATED, 2 },
        { 2147483647, LOUDNESS_TYPE_MOMENTARY, 0 },
        { 14913080, LOUDNESS_TYPE_MOMENTARY, 0 },  // one block past the cell limit for stride 18
    };
    for (const auto& b : bad)
    {
        // For an invalid cell at still returns something usable: it reads zero, and writes to it
        // reach no stored cell.
        auto cell = timeline.at (b.block, b.type, b.channel);
        EXPECT_EQ (cell.getMeasurement (MEASUREMENT_TYPE_SOURCE), 0.0f);
        cell.setMeasurement (MEASUREMENT_TYPE_SOURCE, 99.0f);
        EXPECT_EQ (timeline.getBlockCount(), 5) << b.block;
        // 5 blocks × 18 cells, unchanged by any bad call.
        EXPECT_EQ (timeline.getMeasurementCount(), 90);
    }
    // No stored cell may carry the 99 written through a refused cell.
    for (int i = 0; i < timeline.getMeasurementCount(); ++i)
        EXPECT_NE (timeline[i].getMeasurement (MEASUREMENT_TYPE_SOURCE), 99.0f);

    // An empty or default timeline has no channel to grow.
    LoudnessTimeline empty;
    empty.at (0, LOUDNESS_TYPE_MOMENTARY_LINKED, 0);
    EXPECT_EQ (empty.getBlockCount(), 0);
    empty.clear (0);
    empty.at (0, LOUDNESS_TYPE_MOMENTARY_LINKED, 0);
    EXPECT_EQ (empty.getBlockCount(), 0);
}

TEST (LoudnessTimeline, TryAtStaysInsideReservedStorage)
{
    LoudnessTimeline timeline;
    timeline.clear (2);
    const auto capacity = timeline.getCapacity();
    // The highest block index that fits in the reserve at the current stride; tryAt may grow up to
    // it without reallocating.
    const auto lastBlockInCapacity = (std::int64_t) capacity / timeline.getStride() - 1;

    ASSERT_NE (timeline.tryAt (0, LOUDNESS_TYPE_MOMENTARY, 0), nullptr);
    const auto first = timeline[0];

    auto last = timeline.tryAt (lastBlockInCapacity, LOUDNESS_TYPE_RMS_LINKED, 0);
    ASSERT_NE (last, nullptr);
    last->setMeasurement (MEASUREMENT_TYPE_NORMAL, -12.0f);
    EXPECT_EQ (timeline.getBlockCount(), (int) lastBlockInCapacity + 1);
    EXPECT_EQ (timeline.getCapacity(), capacity);
    // The first cell compares equal before and after the growth, showing the storage did not move.
    EXPECT_EQ (timeline[0], first);  // no reallocation

    // Values near and far outside the reserve, including both int64 extremes, must be refused
    // without overflow.
    const std::int64_t refused[] = { -1, -480000, lastBlockInCapacity + 1, (std::int64_t) 1 << 40,
                                     std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min() };
    for (auto block : refused)
        EXPECT_EQ (timeline.tryAt (block, LOUDNESS_TYPE_MOMENTARY, 0), nullptr) << block;
    // Channel 2 does not exist with two channels, and -1 never does.
    EXPECT_EQ (timeline.tryAt (0, LOUDNESS_TYPE_MOMENTARY, 2), nullptr);
    EXPECT_EQ (timeline.tryAt (0, LOUDNESS_TYPE_MOMENTARY, -1), nullptr);
    EXPECT_EQ (timeline.getBlockCount(), (int) lastBlockInCapacity + 1);
    EXPECT_EQ (timeline[0], first);

    // find accepts channel 1 for a linked type, since the channel is ignored, and reads the value
    // written above.
    const auto found = timeline.find (lastBlockInCapacity, LOUDNESS_TYPE_RMS_LINKED, 1);
    ASSERT_NE (found, nullptr);
    EXPECT_EQ (found->getMeasurement (MEASUREMENT_TYPE_NORMAL), -12.0f);
    EXPECT_EQ (timeline.find (-1, LOUDNESS_TYPE_RMS_LINKED, 0), nullptr);
    EXPECT_EQ (timeline.find (lastBlockInCapacity + 1, LOUDNESS_TYPE_RMS_LINKED, 0), nullptr);
}

TEST (LoudnessTimeline, GrowInReserveSizesTheTimelineWithZeroedCells)
{
    LoudnessTimeline timeline;
    timeline.clear (2);
    // The number of whole blocks that fit in the reserve at stride 18.
    const auto capacityBlocks = (std::int64_t) timeline.getCapacity() / timeline.getStride();
    ASSERT_NE (timeline.tryAt (2, LOUDNESS_TYPE_PEAK, 1), nullptr);
    timeline.tryAt (2, LOUDNESS_TYPE_PEAK, 1)->setMeasurement (MEASUREMENT_TYPE_TARGET, -3.0f);

    // growInReserve refuses a size past the reserve and leaves the block count at 3.
    EXPECT_FALSE (timeline.growInReserve (capacityBlocks + 1));
    EXPECT_EQ (timeline.getBlockCount(), 3);
    ASSERT_TRUE (timeline.growInReserve (capacityBlocks));
    EXPECT_EQ (timeline.getBlockCount(), (int) capacityBlocks);
    // A size below the current count returns true and keeps every block.
    EXPECT_TRUE (timeline.growInReserve (5)); // smaller: nothing changes
    EXPECT_EQ (timeline.getBlockCount(), (int) capacityBlocks);
    EXPECT_EQ (timeline.find (2, LOUDNESS_TYPE_PEAK, 1)->getMeasurement (MEASUREMENT_TYPE_TARGET), -3.0f);

    // The cells not written are zero, also after the storage was written, cleared and grown again.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        for (std::int64_t block : { (std::int64_t) 0, capacityBlocks / 2, capacityBlocks - 1 })
            for (auto type : allTypes)
                for (int channel = 0; channel < (isLinked (type) ? 1 : 2); ++channel)
                    for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
                        ASSERT_EQ (timeline.find (block, type, channel)->getMeasurement ((MeasurementType) set), 0.0f);
        // Writes a value in the middle of the grown range so that the next round checks that clear
        // zeroed it.
        timeline.tryAt (capacityBlocks / 2, LOUDNESS_TYPE_MOMENTARY_LINKED, 0)->setMeasurement (MEASUREMENT_TYPE_SOURCE, -20.0f);
        timeline.clear (2);
        EXPECT_EQ (timeline.getBlockCount(), 0);
        ASSERT_TRUE (timeline.growInReserve (capacityBlocks));
    }
}

// The sets are stored apart, and storage is moved and copied leaving out what was never
// written: every value of every set has to come through growth, copies and moves at its place,
// and a cleared timeline has to read zero wherever values were.
TEST (LoudnessTimeline, EverySetKeepsItsValuesThroughGrowthCopiesAndClear)
{
    struct Written
    {
        int block;
        LoudnessWindowType type;
        int channel;
        MeasurementType set;
        float value;
    };
    // Stride 18: block 56 holds the cells around the first page boundary of a set (cell 1024),
    // blocks 1000 and 3000 lie pages further on, a negative zero alone on its page.
    const Written written[] = {
        { 0, LOUDNESS_TYPE_MOMENTARY, 0, MEASUREMENT_TYPE_SOURCE, -23.0f },
        { 0, LOUDNESS_TYPE_MOMENTARY, 0, MEASUREMENT_TYPE_OUTPUT, -24.0f },
        { 56, LOUDNESS_TYPE_TRUE_PEAK, 1, MEASUREMENT_TYPE_NORMAL, 0.25f },
        { 56, LOUDNESS_TYPE_PEAK, 1, MEASUREMENT_TYPE_TARGET, -1.5f },
        { 1000, LOUDNESS_TYPE_MOMENTARY_LINKED, 0, MEASUREMENT_TYPE_SOURCE, -0.0f },
        { 3000, LOUDNESS_TYPE_INTEGRATED_LINKED, 0, MEASUREMENT_TYPE_TARGET, -16.0f },
        { 3000, LOUDNESS_TYPE_RMS, 1, MEASUREMENT_TYPE_OUTPUT, -30.5f },
    };
    // Checks every set of every cell in the written blocks and their neighbours: the value written
    // there, or zero.
    const auto expectWritten = [&written] (const LoudnessTimeline& timeline) {
        ASSERT_EQ (timeline.getBlockCount(), 3001);
        for (int block : { 0, 55, 56, 57, 1000, 3000 })
            for (auto type : allTypes)
                for (int channel = 0; channel < (isLinked (type) ? 1 : 2); ++channel)
                    for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
                    {
                        float expected = 0.0f;
                        for (const auto& w : written)
                            if (w.block == block && w.type == type && w.channel == channel && w.set == set)
                                expected = w.value;
                        const float value = timeline.find (block, type, channel)->getMeasurement ((MeasurementType) set);
                        // ASSERT_EQ treats -0.0 and 0.0 as equal, so the sign is compared first to
                        // show the negative zero came through.
                        ASSERT_EQ (std::signbit (value), std::signbit (expected)) << block << " " << type << " " << channel << " " << set;
                        ASSERT_EQ (value, expected) << block << " " << type << " " << channel << " " << set;
                    }
    };

    LoudnessTimeline timeline;
    // One block is reserved, so the writes below have to grow the storage several times.
    ASSERT_TRUE (timeline.initialize (2, 1));
    for (const auto& w : written)
        timeline.at (w.block, w.type, w.channel).setMeasurement (w.set, w.value); // grows past the storage
    expectWritten (timeline);

    const LoudnessTimeline copied (timeline);
    expectWritten (copied);
    LoudnessTimeline assigned;
    // Assignment target with another channel count, so the copy must replace its stride and
    // storage.
    assigned.clear (3);
    assigned = copied;
    expectWritten (assigned);
    const LoudnessTimeline moved (std::move (assigned));
    expectWritten (moved);

    // Cleared in the reserved storage, grown again without writing: zero everywhere.
    timeline.clear (2);
    for (const auto& w : written)
        ASSERT_NE (timeline.tryAt (w.block, w.type, w.channel), nullptr);
    for (const auto& w : written)
        timeline.tryAt (w.block, w.type, w.channel)->setMeasurement (w.set, w.value);
    // Clears the written values, then grows back to 3001 blocks without writing anything.
    timeline.clear (2);
    ASSERT_TRUE (timeline.growInReserve (3001));
    for (int block : { 0, 56, 1000, 3000 })
        for (auto type : allTypes)
            for (int channel = 0; channel < (isLinked (type) ? 1 : 2); ++channel)
                for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
                {
                    const float value = timeline.find (block, type, channel)->getMeasurement ((MeasurementType) set);
                    // The negative zero written at block 1000 must not survive as -0.0.
                    ASSERT_FALSE (std::signbit (value));
                    ASSERT_EQ (value, 0.0f);
                }
}

TEST (LoudnessTimeline, ReservedStorageIsClippedToTheReservation)
{
    LoudnessTimeline timeline;
    timeline.clear (2);
    ASSERT_TRUE (timeline.reserveBlocks (1000));
    const auto blocks = (std::int64_t) timeline.getCapacity() / timeline.getStride();
    // Bytes of one block within one set: stride floats.
    const auto cellBytes = (std::size_t) timeline.getStride() * sizeof (float);
    ASSERT_NE (timeline.tryAt (0, LOUDNESS_TYPE_MOMENTARY, 0), nullptr);

    struct Case
    {
        std::int64_t first, count, expectedFirst, expectedBlocks;
    };
    const Case cases[] = {
        { 0, 10, 0, 10 },
        { 5, blocks, 5, blocks - 5 },         // clipped at the end of the reservation
        { -3, 5, 0, 5 },                      // and at its start
        { blocks, 1, 0, 0 },                  // nothing of it
        { 7, 0, 0, 0 },
        { 7, -2, 0, 0 },
    };
    for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
    {
        // Each set has its own base, so the expected addresses are offsets from that set's cell 0.
        auto* base = reinterpret_cast<char*> (timeline[0].address ((MeasurementType) set));
        for (const auto& c : cases)
        {
            const auto [memory, bytes] = timeline.reservedStorage (c.first, c.count, (MeasurementType) set);
            // The byte count covers only the blocks kept after clipping to the reservation.
            EXPECT_EQ (bytes, (std::size_t) c.expectedBlocks * cellBytes) << c.first << " + " << c.count;
            if (c.expectedBlocks > 0)
                EXPECT_EQ (static_cast<char*> (memory), base + c.expectedFirst * (std::int64_t) cellBytes) << c.first;
            else
                EXPECT_EQ (memory, nullptr) << c.first;
        }
    }
}

// The block is position / blockSize rounded down, e.g. 48000 / 480 = 100.
TEST (LoudnessTimeline, BlockForSamplePosition)
{
    struct Case
    {
        std::int64_t position;
        int blockSize;
        int expected;
    };
    // Negative positions, blocks beyond INT_MAX and non-positive block sizes all give -1.
    const Case cases[] = {
        { 0, 480, 0 },
        { 479, 480, 0 },
        { 480, 480, 1 },
        { 48000, 480, 100 },
        { -1, 480, -1 },
        { -48000, 480, -1 },
        { std::numeric_limits<std::int64_t>::min(), 480, -1 },
        { std::numeric_limits<std::int64_t>::max(), 480, -1 },
        { (std::int64_t) std::numeric_limits<int>::max() * 480, 480, std::numeric_limits<int>::max() },
        { (std::int64_t) std::numeric_limits<int>::max() * 480 + 480, 480, -1 },
        { 100, 0, -1 },
        { 100, -5, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LoudnessTimeline::blockForSamplePosition (c.position, c.blockSize), c.expected) << c.position;
}
} // namespace
