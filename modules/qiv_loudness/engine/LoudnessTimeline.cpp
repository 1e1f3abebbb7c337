#include <qiv_loudness/engine/LoudnessTimeline.h>

#include <common/dsp/PluginZeroedAllocator.h>
#include <common/params/PluginParamCatalogue.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

bool LoudnessTimeline::initialize (int newChannelCount, int newBlockCount)
{
    if (newChannelCount < 0 || newBlockCount < 0 || (newChannelCount == 0 && newBlockCount > 0))
        return false;

    const std::int64_t newStride = (std::int64_t) newChannelCount * LOUDNESS_ALGORITHM_COUNT + LOUDNESS_ALGORITHM_COUNT;
    if (newStride > maxStride)
        return false;

    const std::int64_t cellCount = (std::int64_t) newBlockCount * newStride;
    if (cellCount < 0 || cellCount > maxCells)
        return false;

    std::vector<LoudnessTimelineCell, CellAllocator> fresh ((std::size_t) cellCount);
    cells.swap (fresh);
    stride = (int) newStride;
    channelCount = newChannelCount;
    blockCount = newBlockCount;
    return true;
}

void LoudnessTimeline::clear (int newChannelCount)
{
    // Every reconfiguration and state load clears the timeline: storage of the reserved size
    // is kept for the next run rather than given back and taken again. Storage that grew past
    // it (a long analysis) is given back.
    std::vector<LoudnessTimelineCell, CellAllocator> kept;
    if (cells.capacity() == (std::size_t) reservedCells)
        kept.swap (cells);

    if (! initialize (newChannelCount, 0))
    {
        std::vector<LoudnessTimelineCell, CellAllocator>().swap (cells);
        blockCount = 0;
        return;
    }

    if (kept.capacity() > 0)
    {
        // What was written goes back to zero: the storage past the cells in use stays zero.
        if (! kept.empty())
            std::memset ((void*) kept.data(), 0, kept.size() * sizeof (LoudnessTimelineCell));
        kept.clear();
        cells.swap (kept);
    }
    else if (cells.capacity() < (std::size_t) reservedCells)
    {
        cells.reserve ((std::size_t) reservedCells);
    }
}

bool LoudnessTimeline::reserveBlocks (std::int64_t blocks)
{
    if (blocks < 0 || channelCount <= 0 || blocks > maxCells / stride)
        return false;

    const auto needed = (std::size_t) (blocks * stride);
    if (needed <= cells.capacity())
        return true;

    try
    {
        cells.reserve (needed);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

bool LoudnessTimeline::growInReserve (std::int64_t blocks) noexcept
{
    if (blocks <= blockCount)
        return true;
    if (channelCount <= 0 || blocks > maxCells / stride || (std::size_t) (blocks * stride) > cells.capacity())
        return false;
    cells.resize ((std::size_t) (blocks * stride)); // inside the capacity: no allocation, no writes
    blockCount = (int) blocks;
    return true;
}

std::pair<void*, std::size_t> LoudnessTimeline::reservedStorage (std::int64_t first, std::int64_t count) noexcept
{
    const auto capacity = (std::int64_t) cells.capacity() / stride;
    first = std::max<std::int64_t> (0, first);
    const auto end = std::min (capacity, first + std::max<std::int64_t> (0, count));
    if (end <= first)
        return { nullptr, 0 };
    return { cells.data() + first * stride, (std::size_t) ((end - first) * stride) * sizeof (LoudnessTimelineCell) };
}

void LoudnessTimeline::makeResident (int blocks) noexcept
{
    if (const auto [data, bytes] = reservedStorage (0, blocks); data != nullptr)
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

LoudnessTimelineCell& LoudnessTimeline::at (int block, LoudnessWindowType type, int channel)
{
    if (block < 0 || ! isValidChannel (type, channel))
    {
        spare = {};
        return spare;
    }

    if (block >= blockCount)
    {
        const std::int64_t needed = ((std::int64_t) block + 1) * stride;
        if (needed > maxCells || channelCount <= 0)
        {
            spare = {};
            return spare;
        }
        cells.resize ((std::size_t) needed);
        blockCount = block + 1;
    }

    return cells[(std::size_t) indexOf (block, type, channel)];
}

LoudnessTimelineCell* LoudnessTimeline::tryAt (std::int64_t block, LoudnessWindowType type, int channel) noexcept
{
    if (block < 0 || block >= std::numeric_limits<int>::max() || ! isValidChannel (type, channel))
        return nullptr;

    if (block >= blockCount)
    {
        const std::int64_t needed = (block + 1) * stride;
        if (needed > maxCells || (std::size_t) needed > cells.capacity() || channelCount <= 0)
            return nullptr;
        cells.resize ((std::size_t) needed);  // inside the capacity: no allocation
        blockCount = (int) block + 1;
    }

    return &cells[(std::size_t) indexOf ((int) block, type, channel)];
}

const LoudnessTimelineCell* LoudnessTimeline::find (std::int64_t block, LoudnessWindowType type, int channel) const noexcept
{
    if (block < 0 || block >= blockCount || ! isValidChannel (type, channel))
        return nullptr;
    return &cells[(std::size_t) indexOf ((int) block, type, channel)];
}

int LoudnessTimeline::blockForSamplePosition (std::int64_t samplePosition, int blockSizeSamples) noexcept
{
    if (samplePosition < 0 || blockSizeSamples <= 0)
        return -1;
    const std::int64_t block = samplePosition / blockSizeSamples;
    return block > std::numeric_limits<int>::max() ? -1 : (int) block;
}
