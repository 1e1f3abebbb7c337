/*
 * Keeps, for each channel, a ring of the most recent block values next to three statistics: a
 * running average, a window maximum and a window minimum. It also keeps the largest and smallest
 * finite values since the last reset. `resize` sets the shape, and `setLength` changes one
 * channel's ring while setting every statistic's window to the same length. `push` feeds one value
 * to the ring and to all three statistics. `trim` and `dropOldest` remove values from the oldest
 * end of a ring only; the statistics are left as they are.
 */
#include <qiv_loudness/engine/LoudnessHistoryWindow.h>

#include <qiv_loudness/engine/LoudnessHistograms.h>

#include <algorithm>
#include <cmath>

void LoudnessHistoryWindow::resize (int channelCount, int length)
{
    // Negative counts and lengths are treated as 0.
    channelCount = std::max (0, channelCount);
    length = std::max (0, length);

    // The shape is unchanged when the channel count matches and every ring's capacity equals
    // `length`. A count of 0 against no channels also counts as unchanged. In that case only
    // `reset` runs and nothing is allocated.
    const bool sameShape = (int) channels.size() == channelCount
                        && std::all_of (channels.begin(), channels.end(),
                                        [length] (const LoudnessChannelWindow& c) { return (int) c.values.capacity() == length; });
    if (sameShape)
    {
        reset();
        return;
    }

    // Clearing first makes every channel a fresh default one, because `resize` alone would keep
    // the existing rings and extremes.
    channels.clear();
    channels.resize ((std::size_t) channelCount);
    for (auto& channel : channels)
        channel.values.set_capacity ((std::size_t) length);

    // All three statistics take the same window length and channel count as the rings.
    average.prepare (length, channelCount);
    maximum.resize ((std::uint32_t) length, channelCount);
    minimum.resizeMin ((std::uint32_t) length, channelCount);
}

void LoudnessHistoryWindow::setLength (int channel, int length)
{
    length = std::max (0, length);
    auto& ring = channels[(std::size_t) channel].values;

    // When growing, the capacity is raised before padding so that `push_front` never overwrites a
    // value. For example, a ring holding 3 values set to 5 gains two -inf values at its oldest
    // end.
    if ((int) ring.size() < length)
    {
        ring.set_capacity ((std::size_t) length);
        while ((int) ring.size() < length)
            ring.push_front (-std::numeric_limits<float>::infinity());
    }
    else
    {
        // When shrinking, the oldest values are dropped first, so the capacity change keeps the
        // newest ones.
        while ((int) ring.size() > length)
            ring.pop_front();
        ring.set_capacity ((std::size_t) length);
    }

    // The statistics' windows are shared by all channels, so a change for one channel sets the
    // length for every channel.
    if (average.getWindowLength() != length)
        average.setWindowLength (length);
    maximum.setLength ((std::uint32_t) length);
    minimum.setLength ((std::uint32_t) length);
}

void LoudnessHistoryWindow::push (float value, int channel)
{
    auto& c = channels[(std::size_t) channel];
    // Once the ring is full, `push_back` overwrites its oldest value.
    c.values.push_back (value);
    ++c.pushedCount;

    // NaN takes its place in the window like an infinity; it must not poison the running sums.
    average.push (std::isnan (value) ? -std::numeric_limits<double>::infinity() : (double) value, channel);
    // The window maximum and minimum receive the raw value, including NaN and infinities. The
    // extremes since reset only take finite values, so pushing -inf leaves `c.maximum` unchanged.
    maximum.pushMax (value, channel);
    minimum.pushMin (value, channel);

    if (std::isfinite (value))
    {
        c.maximum = std::max (c.maximum, value);
        c.minimum = std::min (c.minimum, value);
    }
}

void LoudnessHistoryWindow::reset()
{
    for (auto& c : channels)
    {
        c.values.clear();
        c.pushedCount = 0;
        c.maximum = -std::numeric_limits<float>::infinity();
        c.minimum = std::numeric_limits<float>::infinity();
    }
    average.reset();
    maximum.reset();
    minimum.reset();
}

void LoudnessHistoryWindow::trim (LoudnessHistograms& histograms, int channel, LoudnessWindowType type,
                                  MeasurementType set, int length)
{
    auto& ring = channels[(std::size_t) channel].values;
    // Each dropped value is removed from the histograms, oldest first, until the ring holds
    // `length - 1` values. A `length` of 0 or less empties the ring.
    while (! ring.empty() && (int) ring.size() >= length)
    {
        histograms.remove (channel, type, set, ring.front());
        ring.pop_front();
    }
}

float LoudnessHistoryWindow::dropOldest (int channel)
{
    auto& ring = channels[(std::size_t) channel].values;
    // An empty ring yields -inf.
    if (ring.empty())
        return -std::numeric_limits<float>::infinity();
    const float oldest = ring.front();
    ring.pop_front();
    return oldest;
}
