/*
 * Stores the timeline as four planes of `capacity` floats each, one per measurement set, in one
 * allocation taken from PluginZeroedMemory with pages committed on first write. Copying and
 * reallocating move only chunks that hold a non-zero bit, so pages never written stay uncommitted
 * in the new storage too. `initialize` and `clear` fix the layout (stride = channels ×
 * LOUDNESS_ALGORITHM_COUNT + LOUDNESS_ALGORITHM_COUNT), and `indexOf` maps (block, type, channel)
 * to the cell index that every accessor uses. `at` may reallocate to grow, while `tryAt` and
 * `growInReserve` only grow inside capacity that `clear`, `reserveBlocks` or `makeResident`
 * prepared beforehand.
 */
#include <qiv_loudness/engine/LoudnessTimeline.h>

#include <common/dsp/PluginZeroedAllocator.h>
#include <common/params/PluginParamCatalogue.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

namespace
{
// Work unit for the page-skipping helpers: 4096 bytes, which is 1024 floats when a float is 4
// bytes.
constexpr std::size_t floatsPerPage = 4096 / sizeof (float);

// Compares bit patterns instead of float values, so -0.0f (sign bit set) counts as written; memcpy
// reads the bits without breaking aliasing rules.
bool isZero (const float* values, std::size_t count) noexcept
{
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        std::uint32_t v;
        std::memcpy (&v, values + i, sizeof v);
        bits |= v;
    }
    return bits == 0;
}

/** Copies `count` floats into zeroed storage a page at a time, leaving out the zero pages: what
    was never written stays unwritten (and takes no memory) on both sides. */
void copyWritten (float* to, const float* from, std::size_t count) noexcept
{
    // The destination must already be zero, because skipped chunks are not written. The last chunk
    // may be short: with 5000 floats the chunks start at 0, 1024, 2048, 3072 and 4096, and the
    // last one is 904 floats.
    for (std::size_t i = 0; i < count; i += floatsPerPage)
    {
        const auto n = std::min (floatsPerPage, count - i);
        if (! isZero (from + i, n))
            std::memcpy (to + i, from + i, n * sizeof (float));
    }
}

/** Zeroes `count` floats a page at a time, writing only the pages that are not zero. */
void zeroWritten (float* values, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; i += floatsPerPage)
    {
        const auto n = std::min (floatsPerPage, count - i);
        if (! isZero (values + i, n))
            std::memset (values + i, 0, n * sizeof (float));
    }
}
} // namespace

// The copy gets capacity equal to the source's size rather than its capacity, so its planes lie
// `size` floats apart, and each plane is copied on its own.
LoudnessTimeline::LoudnessTimeline (const LoudnessTimeline& other)
    : stride (other.stride), channelCount (other.channelCount), blockCount (other.blockCount)
{
    if (other.size > 0)
    {
        planes = allocatePlanes (other.size);
        capacity = size = other.size;
        for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
            copyWritten (plane (set), other.plane (set), size);
    }
}

// The source keeps its stride and channel count but ends with no storage and zero blocks.
LoudnessTimeline::LoudnessTimeline (LoudnessTimeline&& other) noexcept
    : planes (std::exchange (other.planes, nullptr)), capacity (std::exchange (other.capacity, 0)),
      size (std::exchange (other.size, 0)), stride (other.stride), channelCount (other.channelCount),
      blockCount (std::exchange (other.blockCount, 0))
{
}

LoudnessTimeline& LoudnessTimeline::operator= (const LoudnessTimeline& other)
{
    // Builds the copy first and then move-assigns it, so an allocation failure leaves this object
    // unchanged.
    if (this != &other)
        *this = LoudnessTimeline (other);
    return *this;
}

LoudnessTimeline& LoudnessTimeline::operator= (LoudnessTimeline&& other) noexcept
{
    if (this != &other)
    {
        release();
        planes = std::exchange (other.planes, nullptr);
        capacity = std::exchange (other.capacity, 0);
        size = std::exchange (other.size, 0);
        stride = other.stride;
        channelCount = other.channelCount;
        blockCount = std::exchange (other.blockCount, 0);
    }
    return *this;
}

LoudnessTimeline::~LoudnessTimeline()
{
    release();
}

void LoudnessTimeline::release() noexcept
{
    if (planes != nullptr)
        PluginZeroedMemory::release (planes, capacity * MEASUREMENT_TYPE_COUNT * sizeof (float));
    planes = nullptr;
    capacity = size = 0;
}

float* LoudnessTimeline::allocatePlanes (std::size_t cells)
{
    return static_cast<float*> (PluginZeroedMemory::allocate (cells * MEASUREMENT_TYPE_COUNT * sizeof (float),
                                                              PluginZeroedMemory::Pages::onFirstWrite));
}

void LoudnessTimeline::reallocate (std::size_t cells)
{
    // Allocates before releasing, so a std::bad_alloc leaves the old storage untouched. The planes
    // move from offsets set × capacity to set × cells, which is why each set is copied separately.
    auto* fresh = allocatePlanes (cells);
    const auto used = size;
    for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
        copyWritten (fresh + (std::size_t) set * cells, plane (set), used);
    release();
    planes = fresh;
    capacity = cells;
    size = used;
}

bool LoudnessTimeline::initialize (int newChannelCount, int newBlockCount)
{
    if (newChannelCount < 0 || newBlockCount < 0 || (newChannelCount == 0 && newBlockCount > 0))
        return false;

    // Per-channel cells for every algorithm, followed by one linked cell per algorithm. For
    // example, 2 channels with 6 algorithms give a stride of 18, and 100 blocks then take 1800
    // cells.
    const std::int64_t newStride = (std::int64_t) newChannelCount * LOUDNESS_ALGORITHM_COUNT + LOUDNESS_ALGORITHM_COUNT;
    if (newStride > maxStride)
        return false;

    const std::int64_t cellCount = (std::int64_t) newBlockCount * newStride;
    if (cellCount < 0 || cellCount > maxCells)
        return false;

    // Allocates before release() so that a throw leaves the timeline as it was. A block count of
    // zero leaves no storage at all.
    auto* fresh = cellCount > 0 ? allocatePlanes ((std::size_t) cellCount) : nullptr;
    release();
    planes = fresh;
    capacity = size = (std::size_t) cellCount;
    stride = (int) newStride;
    channelCount = newChannelCount;
    blockCount = newBlockCount;
    return true;
}

void LoudnessTimeline::clear (int newChannelCount, int blocksToReserve)
{
    // Every reconfiguration and state load clears the timeline: storage of the reserved size
    // is kept for the next run rather than given back and taken again. Storage of another size
    // (grown by a long analysis, or for another stride) is given back.
    const std::int64_t newStride = (std::int64_t) newChannelCount * LOUDNESS_ALGORITHM_COUNT + LOUDNESS_ALGORITHM_COUNT;
    if (newChannelCount < 0 || newStride > maxStride)
    {
        release();
        blockCount = 0;
        return;
    }

    // Example: 2 channels (stride 18) with blocksToReserve 1000 reserve 18000 cells. Without a
    // positive blocksToReserve the reserve is reservedCells.
    const auto reserve = (std::size_t) (blocksToReserve > 0 ? std::min (blocksToReserve * newStride, maxCells) : reservedCells);
    if (capacity == reserve)
    {
        // What was written goes back to zero: the storage past the cells in use stays zero.
        for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
            zeroWritten (plane (set), size);
        size = 0;
    }
    else
    {
        release();
    }
    stride = (int) newStride;
    channelCount = newChannelCount;
    blockCount = 0;
    // After release() the capacity is 0, so this allocates fresh storage and copies nothing, since
    // size is 0.
    if (capacity < reserve)
        reallocate (reserve);
}

bool LoudnessTimeline::reserveBlocks (std::int64_t blocks)
{
    // Comparing against maxCells / stride keeps blocks * stride from overflowing.
    if (blocks < 0 || channelCount <= 0 || blocks > maxCells / stride)
        return false;

    // Only the capacity changes here; size and blockCount stay as they are, and tryAt grows into
    // this room later.
    const auto needed = (std::size_t) (blocks * stride);
    if (needed <= capacity)
        return true;

    try
    {
        reallocate (needed);
    }
    catch (const std::bad_alloc&)
    {
        // reallocate frees nothing before its allocation succeeds, so the timeline is unchanged on
        // failure.
        return false;
    }
    return true;
}

bool LoudnessTimeline::growInReserve (std::int64_t blocks) noexcept
{
    if (blocks <= blockCount)
        return true;
    if (channelCount <= 0 || blocks > maxCells / stride || (std::size_t) (blocks * stride) > capacity)
        return false;
    // The cells beyond the old size are already zero, so growing needs no pass over them.
    size = (std::size_t) (blocks * stride); // inside the capacity: no allocation, no writes
    blockCount = (int) blocks;
    return true;
}

std::pair<void*, std::size_t> LoudnessTimeline::reservedStorage (std::int64_t first, std::int64_t count, MeasurementType set) noexcept
{
    // Counts only whole blocks. For example, capacity 18000 with stride 18 is 1000 blocks, and
    // first 990 with count 20 is clipped to 10 blocks: 180 floats, or 720 bytes.
    const auto reserved = (std::int64_t) capacity / stride;
    first = std::max<std::int64_t> (0, first);
    const auto end = std::min (reserved, first + std::max<std::int64_t> (0, count));
    if (end <= first)
        return { nullptr, 0 };
    return { plane (set) + first * stride, (std::size_t) ((end - first) * stride) * sizeof (float) };
}

void LoudnessTimeline::makeResident (int blocks, std::initializer_list<MeasurementType> sets) noexcept
{
    for (const auto set : sets)
        if (const auto [data, bytes] = reservedStorage (0, blocks, set); data != nullptr)
            PluginZeroedMemory::makeResident (data, bytes);
}

bool LoudnessTimeline::isLinked (LoudnessWindowType type) noexcept
{
    switch (type)
    {
        case LOUDNESS_TYPE_MOMENTARY:
        case LOUDNESS_TYPE_SHORT_TERM:
        case LOUDNESS_TYPE_RMS:
        case LOUDNESS_TYPE_TRUE_PEAK:
        case LOUDNESS_TYPE_PEAK:
        case LOUDNESS_TYPE_INTEGRATED:
        case LOUDNESS_TYPE_CURRENT:
            return false;
        default:
            return true;
    }
}

int LoudnessTimeline::getChannelCount (LoudnessWindowType type) const noexcept
{
    return isLinked (type) ? 1 : channelCount;
}

int LoudnessTimeline::indexOf (int block, LoudnessWindowType type, int channel) const noexcept
{
    const std::int64_t slot = PluginParamCatalogue::toLoudnessAlgorithmType (type);
    const std::int64_t base = (std::int64_t) block * stride;
    // With channelCount 2, stride 18 and slot 1, block 3 channel 1 maps to 54 + 2 + 1 = 57, and
    // the linked cell of the same slot maps to 54 + 12 + 1 = 67.
    const std::int64_t index = isLinked (type) ? base + (std::int64_t) channelCount * LOUDNESS_ALGORITHM_COUNT + slot
                                               : base + slot * channelCount + channel;
    if (index < std::numeric_limits<int>::min() || index > std::numeric_limits<int>::max())
        return -1;
    return (int) index;
}

bool LoudnessTimeline::isValidChannel (LoudnessWindowType type, int channel) const noexcept
{
    return isLinked (type) || (channel >= 0 && channel < channelCount);
}

LoudnessTimeline::Cell LoudnessTimeline::at (int block, LoudnessWindowType type, int channel)
{
    const Cell spareCell { spare, 1 };
    if (block < 0 || ! isValidChannel (type, channel))
    {
        // The spare cell is zeroed on every invalid request, so values written through an earlier
        // spare reference do not show up again.
        std::fill (std::begin (spare), std::end (spare), 0.0f);
        return spareCell;
    }

    if (block >= blockCount)
    {
        const std::int64_t needed = ((std::int64_t) block + 1) * stride;
        if (needed > maxCells || channelCount <= 0)
        {
            std::fill (std::begin (spare), std::end (spare), 0.0f);
            return spareCell;
        }
        if ((std::size_t) needed > capacity)
            reallocate (std::max ((std::size_t) needed, std::min (2 * size, (std::size_t) maxCells)));
        // Every block between the old blockCount and `block` joins the timeline as zeros, because
        // the storage past size is zero.
        size = (std::size_t) needed;
        blockCount = block + 1;
    }

    return cellAt ((std::size_t) indexOf (block, type, channel));
}

LoudnessTimeline::Cell LoudnessTimeline::tryAt (std::int64_t block, LoudnessWindowType type, int channel) noexcept
{
    // Refusing INT_MAX and above keeps block + 1 within int for blockCount.
    if (block < 0 || block >= std::numeric_limits<int>::max() || ! isValidChannel (type, channel))
        return nullptr;

    if (block >= blockCount)
    {
        const std::int64_t needed = (block + 1) * stride;
        if (needed > maxCells || (std::size_t) needed > capacity || channelCount <= 0)
            return nullptr;
        size = (std::size_t) needed; // inside the capacity: no allocation
        blockCount = (int) block + 1;
    }

    return cellAt ((std::size_t) indexOf ((int) block, type, channel));
}

LoudnessTimeline::ConstCell LoudnessTimeline::find (std::int64_t block, LoudnessWindowType type, int channel) const noexcept
{
    // Only blocks already in the timeline are found; find never grows it.
    if (block < 0 || block >= blockCount || ! isValidChannel (type, channel))
        return nullptr;
    return cellAt ((std::size_t) indexOf ((int) block, type, channel));
}

int LoudnessTimeline::blockForSamplePosition (std::int64_t samplePosition, int blockSizeSamples) noexcept
{
    if (samplePosition < 0 || blockSizeSamples <= 0)
        return -1;
    // Integer division gives the block that contains the position: sample 48000 with 4800-sample
    // blocks is block 10.
    const std::int64_t block = samplePosition / blockSizeSamples;
    return block > std::numeric_limits<int>::max() ? -1 : (int) block;
}
