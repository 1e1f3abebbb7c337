// Per-block store of meter values: one cell per block, algorithm slot and channel, plus one
// linked cell per algorithm, each holding a value for every measurement set.
#pragma once

#include <common/params/PluginParamIds.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

/** The four measurement-set values of one block, algorithm and channel, as a value. */
struct LoudnessTimelineCell
{
    float values[MEASUREMENT_TYPE_COUNT] {};

    float getMeasurement (MeasurementType set) const noexcept { return values[(int) set]; }
    void setMeasurement (MeasurementType set, float value) noexcept { values[(int) set] = value; }
};

/** A cell inside a timeline, whose four values lie a plane apart; null where the timeline has
    no such cell. It refers to the cell the way a pointer does (copies name the same cell, `->`
    reaches it) and reads and writes it the way a LoudnessTimelineCell does. */
template <typename Value>
class LoudnessTimelineCellRef
{
public:
    LoudnessTimelineCellRef() noexcept = default;
    LoudnessTimelineCellRef (std::nullptr_t) noexcept {}
    LoudnessTimelineCellRef (Value* source, std::size_t planeSize) noexcept : first (source), plane (planeSize) {}
    template <typename Other>
    requires (std::is_const_v<Value> && ! std::is_const_v<Other>)
    LoudnessTimelineCellRef (const LoudnessTimelineCellRef<Other>& cell) noexcept
        : first (cell.address (MEASUREMENT_TYPE_SOURCE)), plane (cell.planeSize())
    {
    }

    float getMeasurement (MeasurementType set) const noexcept { return first[(std::size_t) set * plane]; }
    void setMeasurement (MeasurementType set, float value) const noexcept
        requires (! std::is_const_v<Value>)
    {
        first[(std::size_t) set * plane] = value;
    }

    /** The four values copied out. */
    LoudnessTimelineCell operator*() const noexcept
    {
        LoudnessTimelineCell cell;
        for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
            cell.values[set] = getMeasurement ((MeasurementType) set);
        return cell;
    }
    operator LoudnessTimelineCell() const noexcept { return **this; }
    const LoudnessTimelineCellRef* operator->() const noexcept { return this; }
    explicit operator bool() const noexcept { return first != nullptr; }

    /** Where the value of `set` is stored; cells compare equal when they are the same cell. */
    Value* address (MeasurementType set) const noexcept { return first + (std::size_t) set * plane; }
    std::size_t planeSize() const noexcept { return plane; }
    bool operator== (const LoudnessTimelineCellRef& other) const noexcept { return first == other.first; }
    bool operator== (std::nullptr_t) const noexcept { return first == nullptr; }

private:
    Value* first = nullptr;
    std::size_t plane = 0;
};

/** Block b owns the cells [b * stride, (b + 1) * stride): per algorithm slot channelCount cells
    (slot * channelCount + channel), then the six linked cells (channelCount * 6 + slot).
    The values are stored by measurement set, a plane of all cells per set: storage comes
    zeroed and takes memory only where it is written, so the sets a run never writes (an
    analysis writes only the Source) cost nothing.
    Not synchronised: its users hold the engine's lock. `tryAt` is the writer for the audio
    thread: it never allocates and refuses blocks outside the reserved storage. */
class LoudnessTimeline
{
public:
    using Cell = LoudnessTimelineCellRef<float>;
    using ConstCell = LoudnessTimelineCellRef<const float>;

    static constexpr std::int64_t maxStride = 2147483646;
    static constexpr std::int64_t maxCells = 268435455;
    static constexpr std::int64_t reservedCells = 1048576;

    LoudnessTimeline() = default;
    LoudnessTimeline (const LoudnessTimeline& other);
    LoudnessTimeline (LoudnessTimeline&& other) noexcept;
    LoudnessTimeline& operator= (const LoudnessTimeline& other);
    LoudnessTimeline& operator= (LoudnessTimeline&& other) noexcept;
    ~LoudnessTimeline();

    /** False, leaving everything unchanged, for negative counts, blocks without channels, or a
        stride or cell count beyond the limits; otherwise blockCount blocks of zeroed cells. */
    bool initialize (int channelCount, int blockCount);

    /** Empties the timeline for channelCount channels and reserves room for reservedCells cells,
        or for blocksToReserve blocks where that is positive (a timeline written in its first
        blocks only); an invalid channelCount frees the storage. */
    void clear (int channelCount, int blocksToReserve = 0);

    int getBlockCount() const noexcept { return blockCount; }
    int getStride() const noexcept { return stride; }
    int getMeasurementCount() const noexcept { return (int) size; }
    int getChannelCount() const noexcept { return channelCount; }

    /** channelCount for the per-channel types (0-4, 10, 13), 1 for the linked ones. */
    int getChannelCount (LoudnessWindowType type) const noexcept;

    /** Cell index of (block, type, channel); the channel is ignored for linked types. */
    int indexOf (int block, LoudnessWindowType type, int channel) const noexcept;

    /** The cell of (block, type, channel), growing the timeline with zeroed blocks up to block.
        May allocate. Invalid requests (negative block or channel, channel beyond the type's
        channel count, growth past the cell limit) return a spare cell outside the timeline
        and change nothing. */
    Cell at (int block, LoudnessWindowType type, int channel);

    /** Allocation-free writer access for the audio thread: grows the timeline only inside the
        reserved storage. Null for a negative or too large block, an invalid channel, or when
        the block lies beyond the reserved storage. */
    Cell tryAt (std::int64_t block, LoudnessWindowType type, int channel) noexcept;

    /** Cell by index; the index must be below getMeasurementCount. */
    Cell operator[] (int index) noexcept { return cellAt ((std::size_t) index); }
    ConstCell operator[] (int index) const noexcept { return cellAt ((std::size_t) index); }

    /** Reading access that tolerates any block: null outside the stored blocks. */
    ConstCell find (std::int64_t block, LoudnessWindowType type, int channel) const noexcept;

    /** Grows the timeline to `blocks` blocks inside the reserved storage without writing it (its
        cells are zero until written): a run that knows its length sizes the timeline once, and
        its writers, each in its own range, fault in and write only their own pages. False,
        changing nothing, past the reserved storage; a smaller count changes nothing. */
    bool growInReserve (std::int64_t blocks) noexcept;

    /** Makes room for `blocks` blocks, so that tryAt can grow the timeline that far without
        allocating. False, changing nothing, when that passes the cell limit, the timeline has no
        channels or the memory cannot be had. */
    bool reserveBlocks (std::int64_t blocks);

    /** The reserved storage of the `set` values of blocks [first, first + count) as far as the
        reservation goes (a null pointer when none of it is), getStride() floats a block: memory
        whose pages can be made ahead of the writes, while the storage is not reallocated. */
    std::pair<void*, std::size_t> reservedStorage (std::int64_t first, std::int64_t count, MeasurementType set) noexcept;
    /** Makes the reserved storage of the first `blocks` blocks resident in the given sets, so
        that the audio thread's first writes there through tryAt take no page fault. */
    void makeResident (int blocks, std::initializer_list<MeasurementType> sets = { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_NORMAL,
                                                                                   MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT }) noexcept;

    /** Cells the storage can hold without reallocating. */
    std::size_t getCapacity() const noexcept { return capacity; }

    /** Block of a host sample position, -1 for negative positions (pre-roll, count-in), a
        non-positive block size, or a block beyond the int range. */
    static int blockForSamplePosition (std::int64_t samplePosition, int blockSizeSamples) noexcept;

private:
    bool isValidChannel (LoudnessWindowType type, int channel) const noexcept;
    static bool isLinked (LoudnessWindowType type) noexcept;

    Cell cellAt (std::size_t index) noexcept { return { planes + index, capacity }; }
    ConstCell cellAt (std::size_t index) const noexcept { return { planes + index, capacity }; }
    float* plane (int set) const noexcept { return planes + (std::size_t) set * capacity; }

    /** Zeroed storage for `cells` cells a set; throws std::bad_alloc. */
    static float* allocatePlanes (std::size_t cells);
    /** Storage for `cells` cells a set, the cells in use moved over; throws std::bad_alloc. */
    void reallocate (std::size_t cells);
    void release() noexcept;

    // The planes lie one after another, capacity floats each. The storage past the cells in
    // use is always zero (clear zeroes what was written before the storage is reused), so
    // growing the timeline costs no pass over it.
    float* planes = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
    int stride = 1;
    int channelCount = 0;
    int blockCount = 0;
    float spare[MEASUREMENT_TYPE_COUNT] {};
};
