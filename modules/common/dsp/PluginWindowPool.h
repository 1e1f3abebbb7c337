// Per-channel pools of equally sized, 32-byte-aligned sample windows with a free list and a
// history of the newest samples that a taken window receives.
#pragma once

#include <cstddef>
#include <vector>

/** One channel of PluginWindowPool: windowCount windows of alignedInterval floats in one
    64-byte-aligned block, a staging history of interval floats and the free offsets. */
struct PluginWindowPoolChannel
{
    PluginWindowPoolChannel (int interval, int alignedInterval, int blockSize, int windowCount);
    ~PluginWindowPoolChannel();
    PluginWindowPoolChannel (PluginWindowPoolChannel&& other) noexcept;
    PluginWindowPoolChannel& operator= (PluginWindowPoolChannel&& other) noexcept;
    PluginWindowPoolChannel (const PluginWindowPoolChannel&) = delete;
    PluginWindowPoolChannel& operator= (const PluginWindowPoolChannel&) = delete;

    /** Position 0, silent history, every window free (the last offset is handed out first). */
    void reset();

    /** Appends samples to the history, which keeps the newest `interval` of them. */
    void pushBlock (const float* samples, int count) noexcept;

    /** A free window holding a copy of the history, or nullptr when all are taken. */
    float* takeWindow() noexcept;

    /** Returns a window of this channel to the free list; others are ignored. */
    void giveBack (const float* window);

    int interval = 0;
    int alignedInterval = 0;
    int blockSize = 0;
    int windowCount = 0;
    float* storage = nullptr;       ///< windowCount x alignedInterval floats, or nullptr when allocation failed
    std::vector<float> staging;     ///< the history, oldest first
    std::vector<int> freeOffsets;   ///< offsets in floats of the free windows
    int position = 0;               ///< samples pushed since the last reset, modulo interval
};

/** Windows of `interval` samples per channel, each starting on a 32-byte boundary. */
class PluginWindowPool
{
public:
    PluginWindowPool() = default;

    /** Builds channelCount channels; with unchanged interval, blockSize, windowCount and channel
        count the channels are only reset, so their storage stays where it was. Allocates. */
    void prepare (int interval, int blockSize, int windowCount, int channelCount);

    int getInterval() const noexcept { return interval; }
    int getAlignedInterval() const noexcept { return alignedInterval; }
    int getBlockSize() const noexcept { return blockSize; }
    int getWindowCount() const noexcept { return windowCount; }
    int getNumChannels() const noexcept { return (int) windows.size(); }
    PluginWindowPoolChannel& getChannel (int channel) { return windows[(std::size_t) channel]; }

private:
    int interval = 0;
    int alignedInterval = 0;
    int blockSize = 0;
    int windowCount = 0;
    std::vector<PluginWindowPoolChannel> windows;
};
