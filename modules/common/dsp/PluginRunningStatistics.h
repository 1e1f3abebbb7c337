// Per-channel sliding-window sums plus totals since the last reset, for running averages
// and for the measuring kernel's window energies.
#pragma once

#include <common/dsp/PluginZeroedAllocator.h>

#include <cstddef>
#include <boost/circular_buffer.hpp>

#include <vector>

/** One channel of PluginRunningStatistics. */
struct PluginRunningStatisticsChannel
{
    /** Resident once allocated: the pushes come on the audio thread, where a page fault costs. */
    using Values = boost::circular_buffer<double, PluginResidentAllocator<double>>;

    Values values;                          ///< the window's values, oldest first
    double windowSum = 0.0;                 ///< sum of the summed values in `values`
    double totalSum = 0.0;                  ///< sum of the summed values since the last reset
    double count = 0.0;                     ///< values pushed since the last reset
    int windowSummed = 0;                   ///< values in `values` that entered windowSum
    double totalSummed = 0.0;               ///< values since the last reset that entered totalSum
    int remaining = 0;                      ///< pushes still to come before the window is full

    /** Newest values in a row that add nothing to windowSum (exact zeros; for push also
        infinities). Once they fill the window the sum is exactly 0, so the residue of the
        +new -old updates cannot survive silence. */
    std::size_t zeroRun = 0;
    /** Pushes since windowSum was last summed afresh; a fresh sum every window length bounds
        the rounding residue of the running updates. */
    int pushesSinceExact = 0;
    /** Largest magnitude that took part in the updates since the last fresh sum; once the
        window sum falls far below it, cancellation could dominate and the sum is redone. */
    double updateMagnitude = 0.0;
    /** Start of the values' storage: where the window wraps in it, which copyExactly keeps. */
    const double* storage = nullptr;

    PluginRunningStatisticsChannel() = default;
    PluginRunningStatisticsChannel (const PluginRunningStatisticsChannel&) = delete;
    PluginRunningStatisticsChannel& operator= (const PluginRunningStatisticsChannel&) = delete;
    PluginRunningStatisticsChannel (PluginRunningStatisticsChannel&&) noexcept = default;
    PluginRunningStatisticsChannel& operator= (PluginRunningStatisticsChannel&&) noexcept = default;
};

/** Keeps, per channel, the sum of the newest windowLength values, the sum and count of all
    values since the last reset, and how many values are missing before the window is full.
    Allocates in prepare and setWindowLength only. */
class PluginRunningStatistics
{
public:
    PluginRunningStatistics() = default;

    /** Drops every channel and makes channelCount empty ones with room for windowLength values. */
    void prepare (int windowLength, int channelCount);

    /** What prepare (windowLength, getNumChannels()) leaves, reusing the storage of every
        channel whose capacity already is windowLength. */
    void restart (int windowLength);

    /** Changes every channel's capacity to `length`, keeping its newest values. Allocates. */
    void setWindowLength (int length);

    /** One value; infinite values take a place in the window but never enter a sum (nor the
        summed counts). */
    void push (double value, int channel) noexcept;

    /** One value that always enters the sums (the measuring kernel's squared samples, never
        negative: see settle); it counts as summed. */
    void pushRaw (double value, int channel) noexcept;

    /** `count` contiguous values through pushRaw, with the same sums up to rounding. */
    void pushRawBlock (const double* values, int count, int channel) noexcept;

    /** pushRawBlock for two channels at once, with exactly the sums of two separate calls. */
    void pushRawBlockPair (const double* first, const double* second, int count, int channelA, int channelB) noexcept;

    /** pushRawBlock of the same values into `channel` here and `otherChannel` of `other`, with
        exactly the sums of two separate calls. */
    void pushRawBlockBoth (PluginRunningStatistics& other, const double* values, int count, int channel, int otherChannel) noexcept;

    /** pushRawBlockPair (first, second, count, 0, 1) here and on `other`, with exactly the sums
        of two separate calls. */
    void pushRawBlockPairBoth (PluginRunningStatistics& other, const double* first, const double* second, int count) noexcept;

    /** Becomes what `other` is, every window's values at the same places of its storage: where a
        window wraps decides how later blocks split, and so the rounding of their sums. Allocates. */
    void copyExactly (const PluginRunningStatistics& other);
    /** copyExactly of one channel: `channel` here becomes `otherChannel` of `other` (the window
        length too). Allocates. */
    void copyChannelExactly (const PluginRunningStatistics& other, int otherChannel, int channel);

    /** Empties every channel: sums and count 0, remaining = windowLength. */
    void reset() noexcept;

    /** Restricts every channel's statistics to its newest n values: the window keeps them and
        refills from there; totalSum becomes the window sum and count becomes n. */
    void retainRecent (int n) noexcept;

    /** The same as retainRecent; advance (0) restarts every sum from zero. */
    void advance (int n) noexcept { retainRecent (n); }

    int getWindowLength() const noexcept { return windowLength; }
    int getNumChannels() const noexcept { return (int) channels.size(); }

    double getWindowSum (int channel) const noexcept { return channels[(std::size_t) channel].windowSum; }
    double getTotalSum (int channel) const noexcept { return channels[(std::size_t) channel].totalSum; }
    double getCount (int channel) const noexcept { return channels[(std::size_t) channel].count; }
    /** How many of the window's values, and of the values since the last reset, entered the
        sums: the divisors of an average of the finite values. */
    int getWindowSummedCount (int channel) const noexcept { return channels[(std::size_t) channel].windowSummed; }
    double getTotalSummedCount (int channel) const noexcept { return channels[(std::size_t) channel].totalSummed; }
    int getRemaining (int channel) const noexcept { return channels[(std::size_t) channel].remaining; }
    const PluginRunningStatisticsChannel::Values& getValues (int channel) const noexcept { return channels[(std::size_t) channel].values; }

private:
    void refreshWindowSum (PluginRunningStatisticsChannel& ch) noexcept;
    /** raw: the values of the raw pushes, squares that never cancel (see settle). */
    void settle (PluginRunningStatisticsChannel& ch, bool raw) noexcept;
    /** The bookkeeping after a block's values went into the window: zero run, totals, settling. */
    void finishPush (PluginRunningStatisticsChannel& ch, const double* input, std::size_t total, int count, double added) noexcept;
    /** Full windows of one capacity that wrap at the same place take their blocks side by side,
        each exactly as pushRawBlock would; false, changing nothing, for any other windows. */
    template <std::size_t N>
    static bool pushTogether (PluginRunningStatistics* const (&owners)[N], const int (&channelIndexes)[N],
                              const double* const (&inputs)[N], int count) noexcept;

    int windowLength = 0;
    std::vector<PluginRunningStatisticsChannel> channels;
};
