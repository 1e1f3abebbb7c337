// Rolling window of the last N block values of one meter, per channel, with running average,
// window maximum and minimum, and the extremes since the last reset.
#pragma once

#include <common/dsp/PluginRunningStatistics.h>
#include <qiv_loudness/engine/LoudnessWindowStats.h>
#include <common/params/PluginParamIds.h>

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <limits>
#include <vector>

class LoudnessHistograms;

/** One channel of a LoudnessHistoryWindow. */
struct LoudnessChannelWindow
{
    boost::circular_buffer<float> values;  ///< oldest first; capacity = window length
    std::int64_t pushedCount = 0;          ///< values pushed since the last reset
    float maximum = -std::numeric_limits<float>::infinity();  ///< largest finite value since the last reset
    float minimum = std::numeric_limits<float>::infinity();   ///< smallest finite value since the last reset
};

/** Only resize and setLength allocate. Channel indices are not checked. Not synchronised. */
class LoudnessHistoryWindow
{
public:
    /** Resets when the shape is unchanged; otherwise rebuilds channelCount empty channels
        of capacity length and re-prepares the statistics. */
    void resize (int channelCount, int length);

    /** Makes the channel's ring hold exactly `length` values (missing ones as -inf at the
        oldest end, surplus oldest ones dropped) and sets every statistic's window to length. */
    void setLength (int channel, int length);

    void push (float value, int channel);

    /** Empties every ring and restarts every statistic. */
    void reset();

    /** Drops the oldest values of the channel, uncounting them from (channel, type, set) of
        the histograms, until the ring holds at most length - 1 values. */
    void trim (LoudnessHistograms& histograms, int channel, LoudnessWindowType type, MeasurementType set, int length);

    /** Drops the oldest value of the channel; -inf when the ring is empty. */
    float dropOldest (int channel);

    int getNumChannels() const noexcept { return (int) channels.size(); }
    LoudnessChannelWindow& getChannel (int channel) noexcept { return channels[(std::size_t) channel]; }
    const LoudnessChannelWindow& getChannel (int channel) const noexcept { return channels[(std::size_t) channel]; }

    const PluginRunningStatistics& getAverage() const noexcept { return average; }
    const LoudnessWindowStats& getMaximum() const noexcept { return maximum; }
    const LoudnessWindowStats& getMinimum() const noexcept { return minimum; }

private:
    std::vector<LoudnessChannelWindow> channels;
    PluginRunningStatistics average;
    LoudnessWindowStats maximum;
    LoudnessWindowStats minimum;
};
