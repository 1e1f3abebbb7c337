// Per-block store of meter values: one cell per block, algorithm slot and channel, plus one
// linked cell per algorithm, each holding a value for every measurement set.
#pragma once

#include <common/dsp/PluginZeroedAllocator.h>
#include <common/params/PluginParamIds.h>

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

/** The four measurement-set values of one block, algorithm and channel. */
struct LoudnessTimelineCell
{
    float values[MEASUREMENT_TYPE_COUNT] {};

    float getMeasurement (MeasurementType set) const noexcept { return values[(int) set]; }
    void setMeasurement (MeasurementType set, float value) noexcept { values[(int) set] = value; }
};

/** Block b owns the cells [b * stride, (b + 1) * stride): per algorithm slot channelCount cells
    (slot * channelCount + channel), then the six linked cells (channelCount * 6 + slot).
    Not synchronised: its users hold the engine's lock. `tryAt` is the writer for the audio
    thread: it never allocates and refuses blocks outside the reserved storage. */
class LoudnessTimeline
{
public:
    static constexpr std::int64_t maxStride = 2147483646;
    static constexpr std::int64_t maxCells = 268435455;
    static constexpr std::int64_t reservedCells = 1048576;

    /** False, leaving everything unchanged, for negative counts, blocks without channels, or a
        stride or cell count beyond the limits; otherwise blockCount blocks of zeroed cells. */
    bool initialize (int channelCount, int blockCount);

    /** Empties the timeline for channelCount channels and reserves room for reservedCells cells;
        an invalid channelCount frees the storage. */
    void clear (int channelCount);

    int getBlockCount() const noexcept { return blockCount; }
    int getStride() const noexcept { return stride; }
    int getMeasurementCount() const noexcept { return (int) cells.size(); }
    int getChannelCount() const noexcept { return channelCount; }

    /** channelCount for the per-channel types (0-4, 10, 13), 1 for the linked ones. */
    int getChannelCount (LoudnessWindowType type) const noexcept;

    /** Cell index of (block, type, channel); the channel is ignored for linked types. */
    int indexOf (int block, LoudnessWindowType type, int channel) const noexcept;

    /** The cell of (block, type, channel), growing the timeline with zeroed blocks up to block.
        May allocate. Invalid requests (negative block or channel, channel beyond the type's
        channel count, growth past the cell limit) return a spare cell outside the timeline
        and change nothing. */
    LoudnessTimelineCell& at (int block, LoudnessWindowType type, int channel);

    /** Allocation-free writer access for the audio thread: grows the timeline only inside the
        reserved storage. Null for a negative or too large block, an invalid channel, or when
        the block lies beyond the reserved storage. */
    LoudnessTimelineCell* tryAt (std::int64_t block, LoudnessWindowType type, int channel) noexcept;

    /** Cell by index; the index must be below getMeasurementCount. */
    LoudnessTimelineCell& operator[] (int index) noexcept { return cells[(std::size_t) index]; }
    const LoudnessTimelineCell& operator[] (int index) const noexcept { return cells[(std::size_t) index]; }

    /** Reading access that tolerates any block: null outside the stored blocks. */
    const LoudnessTimelineCell* find (std::int64_t block, LoudnessWindowType type, int channel) const noexcept;

    /** Grows the timeline to `blocks` blocks inside the reserved storage without writing it (its
        cells are zero until written): a run that knows its length sizes the timeline once, and
        its writers, each in its own range, fault in and write only their own pages. False,
        changing nothing, past the reserved storage; a smaller count changes nothing. */
    bool growInReserve (std::int64_t blocks) noexcept;

    /** Makes room for `blocks` blocks, so that tryAt can grow the timeline that far without
        allocating. False, changing nothing, when that passes the cell limit, the timeline has no
        channels or the memory cannot be had. */
    bool reserveBlocks (std::int64_t blocks);

    /** The reserved storage of blocks [first, first + count) as far as the reservation goes
        (a null pointer when none of it is): memory whose pages can be made ahead of the
        writes, while the storage is not reallocated. */
    std::pair<void*, std::size_t> reservedStorage (std::int64_t first, std::int64_t count) noexcept;
    /** Makes the reserved storage of the first `blocks` blocks resident, so that the audio
        thread's first writes there through tryAt take no page fault. */
    void makeResident (int blocks) noexcept;

    /** Cells the storage can hold without reallocating. */
    std::size_t getCapacity() const noexcept { return cells.capacity(); }

    /** Block of a host sample position, -1 for negative positions (pre-roll, count-in), a
        non-positive block size, or a block beyond the int range. */
    static int blockForSamplePosition (std::int64_t samplePosition, int blockSizeSamples) noexcept;

private:
    bool isValidChannel (LoudnessWindowType type, int channel) const noexcept;
    static bool isLinked (LoudnessWindowType type) noexcept;

    /** Storage that comes zeroed, with cells made without writing them: the storage past the
        cells in use is always zero (clear zeroes what was used before the storage is reused),
        so growing the timeline costs no pass over it. */
    struct CellAllocator : PluginSparseAllocator<LoudnessTimelineCell>
    {
        template <typename U>
        struct rebind
        {
            using other = CellAllocator;
        };
        static_assert (std::is_trivially_copyable_v<LoudnessTimelineCell> && std::is_trivially_destructible_v<LoudnessTimelineCell>);
        void construct (LoudnessTimelineCell*) noexcept {}
        void construct (LoudnessTimelineCell* p, const LoudnessTimelineCell& cell) noexcept { *p = cell; }
    };

    int stride = 1;
    int channelCount = 0;
    int blockCount = 0;
    std::vector<LoudnessTimelineCell, CellAllocator> cells;
    LoudnessTimelineCell spare;
};
