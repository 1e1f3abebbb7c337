// Fixed-capacity queue of time-stamped meter values, filled by the per-block processing and
// drained by whoever draws the meters.
#pragma once

#include <common/dsp/PluginZeroedAllocator.h>

#include <boost/circular_buffer.hpp>

/** One meter value for LoudnessHistory::push. */
struct LoudnessValueEntry
{
    double time;
    int channel;
    int type;
    float value;
    int set;
};

/** One pair of delta values for LoudnessHistory::pushDelta. */
struct LoudnessDeltaEntry
{
    double time;
    int channel;
    int type;
    float targetDelta;
    float outputDelta;
};

/** Storage is allocated once by the constructor, resident: the per-block processing goes round
    all of it, and the first write of a page on an audio thread would fault. Nothing else
    allocates. Times are in samples. Entries share one stamp until the clock has moved on by
    more than one spacing, so the values of one block are applied together. Not synchronised:
    callers hold the engine's history mutex. */
template <typename Entry>
class LoudnessHistoryQueue
{
public:
    static constexpr int capacity = 16384;

    LoudnessHistoryQueue() : entries ((std::size_t) capacity) {}

    /** The stamp for an entry enqueued at `now`. */
    double stampFor (double now) noexcept
    {
        if (now > lastTime + spacing)
            lastTime = now;
        return lastTime;
    }

    bool isFull() const noexcept { return entries.full(); }
    bool isEmpty() const noexcept { return entries.empty(); }
    int size() const noexcept { return (int) entries.size(); }

    void append (const Entry& entry) noexcept { entries.push_back (entry); }
    const Entry& front() const noexcept { return entries.front(); }
    const Entry& operator[] (int index) const noexcept { return entries[(std::size_t) index]; }
    void popFront() noexcept { entries.pop_front(); }

    /** Empties the queue and restarts the stamps at `now`. */
    void restart (double now) noexcept
    {
        entries.clear();
        lastTime = now;
    }

    void clear() noexcept { entries.clear(); }

    double getLastTime() const noexcept { return lastTime; }
    double getSpacing() const noexcept { return spacing; }
    void setSpacing (double samples) noexcept { spacing = samples; }

private:
    double lastTime = 0.0;
    double spacing = 0.0;
    boost::circular_buffer<Entry, PluginResidentAllocator<Entry>> entries;
};
