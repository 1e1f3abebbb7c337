/*
 * Keeps, per channel, the newest interval samples in a staging buffer and hands out copies of them
 * in fixed slots carved from one 64-byte-aligned block. pushBlock updates the staging buffer,
 * takeWindow copies it into a free slot, and giveBack returns the slot to that channel's free
 * list. PluginWindowPool::prepare rebuilds the channels only when a setting or the channel count
 * changes; otherwise it just resets them.
 */
#include <common/dsp/PluginWindowPool.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{
constexpr std::size_t storageAlignment = 64;

/** 64-byte-aligned floats; the address malloc returned is kept just before the block. */
float* allocateAligned (std::size_t floats)
{
    // The extra bytes cover rounding the start up to the alignment, plus one pointer slot that
    // holds the address malloc returned.
    const std::size_t bytes = floats * sizeof (float) + storageAlignment + sizeof (void*);
    auto* raw = static_cast<char*> (std::malloc (bytes));
    if (raw == nullptr)
        return nullptr;

    auto address = reinterpret_cast<std::uintptr_t> (raw + sizeof (void*));
    // Starting past the pointer slot leaves room for it below the aligned address. For example,
    // raw 0x1000 plus 8 is 0x1008, which rounds up to 0x1040.
    address = (address + storageAlignment - 1) & ~(std::uintptr_t) (storageAlignment - 1);
    auto* aligned = reinterpret_cast<char*> (address);
    std::memcpy (aligned - sizeof (void*), &raw, sizeof (void*));
    return reinterpret_cast<float*> (aligned);
}

void freeAligned (float* aligned)
{
    if (aligned == nullptr)
        return;
    void* raw = nullptr;
    // Reads back the address stored by allocateAligned, so only pointers it returned may come
    // here.
    std::memcpy (&raw, reinterpret_cast<char*> (aligned) - sizeof (void*), sizeof (void*));
    std::free (raw);
}
} // namespace

PluginWindowPoolChannel::PluginWindowPoolChannel (int newInterval, int newAlignedInterval, int newBlockSize, int newWindowCount)
    : interval (std::max (0, newInterval)),
      alignedInterval (std::max (0, newAlignedInterval)),
      blockSize (newBlockSize),
      windowCount (std::max (0, newWindowCount))
{
    // Slots lie alignedInterval floats apart in one block. If the allocation fails, storage is
    // null, reset leaves the free list empty and takeWindow returns nullptr.
    storage = allocateAligned ((std::size_t) windowCount * (std::size_t) alignedInterval);
    staging.resize ((std::size_t) interval);
    reset();
}

PluginWindowPoolChannel::~PluginWindowPoolChannel() { freeAligned (storage); }

PluginWindowPoolChannel::PluginWindowPoolChannel (PluginWindowPoolChannel&& other) noexcept
    : interval (other.interval),
      alignedInterval (other.alignedInterval),
      blockSize (other.blockSize),
      windowCount (other.windowCount),
      storage (std::exchange (other.storage, nullptr)),
      staging (std::move (other.staging)),
      freeOffsets (std::move (other.freeOffsets)),
      position (other.position)
{
}

PluginWindowPoolChannel& PluginWindowPoolChannel::operator= (PluginWindowPoolChannel&& other) noexcept
{
    if (this != &other)
    {
        // The self check above keeps this from freeing the block it is about to take over.
        freeAligned (storage);
        interval = other.interval;
        alignedInterval = other.alignedInterval;
        blockSize = other.blockSize;
        windowCount = other.windowCount;
        // Leaving other with null storage means its destructor frees nothing.
        storage = std::exchange (other.storage, nullptr);
        staging = std::move (other.staging);
        freeOffsets = std::move (other.freeOffsets);
        position = other.position;
    }
    return *this;
}

void PluginWindowPoolChannel::reset()
{
    position = 0;
    std::fill (staging.begin(), staging.end(), 0.0f);
    freeOffsets.clear();
    if (storage == nullptr)
        return;
    freeOffsets.reserve ((std::size_t) windowCount);
    // Offsets go in ascending order and takeWindow pops from the back, so the highest slot is
    // handed out first.
    for (int i = 0; i < windowCount; ++i)
        freeOffsets.push_back (i * alignedInterval);
}

void PluginWindowPoolChannel::pushBlock (const float* samples, int count) noexcept
{
    if (samples == nullptr || count <= 0 || interval <= 0)
        return;

    // A block of at least interval samples replaces the whole staging buffer with its last
    // interval samples. A shorter block shifts the old samples left and appends: with interval 4,
    // staging abcd and count 1 sample e, the result is bcde.
    if (count >= interval)
    {
        std::copy (samples + (count - interval), samples + count, staging.begin());
    }
    else
    {
        std::copy (staging.begin() + count, staging.end(), staging.begin());
        std::copy (samples, samples + count, staging.end() - count);
    }
    // Counts pushed samples modulo interval, widening first so position plus count cannot overflow
    // int.
    position = (int) (((long long) position + count) % interval);
}

float* PluginWindowPoolChannel::takeWindow() noexcept
{
    if (freeOffsets.empty() || storage == nullptr)
        return nullptr;

    float* window = storage + freeOffsets.back();
    freeOffsets.pop_back();
    std::copy (staging.begin(), staging.end(), window);
    return window;
}

void PluginWindowPoolChannel::giveBack (const float* window)
{
    if (window == nullptr || storage == nullptr || alignedInterval <= 0)
        return;

    const auto offset = window - storage;
    // Rejects pointers outside the block or not at a slot start. The find keeps a slot off the
    // list twice, so a repeated giveBack cannot hand it out twice.
    if (offset < 0 || offset >= (std::ptrdiff_t) windowCount * alignedInterval || offset % alignedInterval != 0)
        return;
    if (std::find (freeOffsets.begin(), freeOffsets.end(), (int) offset) == freeOffsets.end())
        freeOffsets.push_back ((int) offset);
}

void PluginWindowPool::prepare (int newInterval, int newBlockSize, int newWindowCount, int channelCount)
{
    channelCount = std::max (0, channelCount);

    if (newInterval == interval && newBlockSize == blockSize && newWindowCount == windowCount
        && (int) windows.size() == channelCount)
    {
        for (auto& channel : windows)
            channel.reset();
        return;
    }

    interval = newInterval;
    blockSize = newBlockSize;
    windowCount = newWindowCount;
    // Rounds up to a multiple of 32 floats, so 100 becomes 128. That keeps each slot 128 bytes
    // apart, which preserves the block's 64-byte alignment.
    alignedInterval = ((std::max (0, interval) + 31) / 32) * 32;

    windows.clear();
    windows.reserve ((std::size_t) channelCount);
    for (int i = 0; i < channelCount; ++i)
        windows.emplace_back (interval, alignedInterval, blockSize, windowCount);
}
