// Multichannel first-in-first-out sample store that delays the programme by the look-ahead latency
// and remembers the host timeline position of the samples it holds.
#pragma once

#include <common/dsp/PluginZeroedAllocator.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

/** Per channel, the unread samples are contiguous and start at `readOffset` of `samples`; a
    processing block is read in place. Beside the samples each channel keeps the host positions
    of what it holds as segments, so a reader can tell whether the next block continues the block
    examined before (`hasDiscontinuity`).

    Position -1 (`noPosition`) stands for "no host position". Positions are advanced with
    wrap-around arithmetic, so any 64-bit value (pre-roll, count-in, near the end of the range) is
    accepted and never used as an index. A known position that reaches -1 by advancing stays known.

    After `prepare`, `write`, `advance` and `hasDiscontinuity` do not allocate as long as no channel
    holds more than the prepared capacity of unread samples, nor take a page fault on storage
    `prepare` made. Channel indices are not checked.
    Not synchronised. */
template <typename T>
class LookaheadDelay
{
public:
    static constexpr std::int64_t noPosition = -1;

    /** Segments per channel that fit in the storage reserved by `prepare`. When a host jumps so
        often that more would be needed, the newest segments are merged into one without position,
        which still reads as a discontinuity. */
    static constexpr int segmentCapacity = 64;

    struct Segment
    {
        std::int64_t position = noPosition; // host position of the first sample; noPosition = none
        std::int32_t count = 0;              // samples
        bool hasPosition = false;            // false exactly when position is "none"
    };

    struct Channel
    {
        std::vector<T> samples;              // the unread part starts at readOffset
        std::int32_t readOffset = 0;
        std::vector<Segment> segments;       // the unconsumed part starts at segmentReadIndex
        std::int32_t segmentReadIndex = 0;
        std::int64_t expectedPosition = noPosition; // where the next examined block should start
    };

    std::vector<Channel> channels;
    std::int32_t defaultAdvance = 0;

    //==============================================================================
    /** Rebuilds `channelCount` empty channels. `capacity` is the largest number of unread samples
        a channel will hold (the defaultAdvance when not positive); storage for twice that is
        reserved so that consumed samples can stay in front until half the storage is consumed. */
    void prepare (int channelCount, int defaultAdvanceSamples, int capacity)
    {
        defaultAdvance = defaultAdvanceSamples;
        channels.clear();
        channels.resize (static_cast<std::size_t> (std::max (channelCount, 0)));

        if (capacity <= 0 && defaultAdvanceSamples > 0)
            capacity = defaultAdvanceSamples;

        const auto sampleReserve = 2 * static_cast<std::size_t> (std::max (capacity, 0));

        for (auto& ch : channels)
        {
            ch.samples.reserve (sampleReserve);
            ch.segments.reserve (static_cast<std::size_t> (segmentCapacity));
            // Made resident here, not on an audio thread's first write.
            PluginZeroedMemory::makeResident (ch.samples.data(), sampleReserve * sizeof (T));
            PluginZeroedMemory::makeResident (ch.segments.data(), ch.segments.capacity() * sizeof (Segment));
        }
    }

    /** Appends `count` samples at host `position`: `fill` when source is null, a bit-exact copy when
        gain is exactly 1, else gain x source. `source` must not point into this line. Returns the
        first appended sample (valid until the next write or advance on the channel), or null when
        count is not positive (nothing is recorded then). */
    T* write (int channel, const T* source, std::int64_t position, int count, T fill, float gain)
    {
        if (count <= 0)
            return nullptr;

        appendSegment (channel, position, count);

        auto& ch = channels[static_cast<std::size_t> (channel)];
        auto& s = ch.samples;
        const auto n = static_cast<std::size_t> (count);

        if (s.size() + n > s.capacity() && ch.readOffset > 0)
            compactSamples (ch);

        const auto start = s.size();

        if (source == nullptr)
        {
            s.insert (s.end(), n, fill);
        }
        else if (gain == 1.0f)
        {
            s.insert (s.end(), source, source + n);
        }
        else
        {
            s.resize (start + n);
            const auto g = static_cast<T> (gain);
            T* dst = s.data() + start;
            for (std::size_t i = 0; i < n; ++i)
                dst[i] = g * source[i];
        }

        return s.data() + start;
    }

    /** Appends `count` zeros at `position` and returns them for the caller to fill. */
    T* appendZeros (int channel, std::int64_t position, int count)
    {
        return write (channel, nullptr, position, count, T (0), 1.0f);
    }

    /** Records that `count` samples starting at `position` were appended. A segment that continues
        the last one merges with it; two segments without position always merge. */
    void appendSegment (int channel, std::int64_t position, int count)
    {
        if (count <= 0)
            return;

        auto& ch = channels[static_cast<std::size_t> (channel)];
        auto& segs = ch.segments;

        if (static_cast<std::size_t> (ch.segmentReadIndex) >= segs.size())
        {
            segs.clear();
            ch.segmentReadIndex = 0;
            segs.push_back (makeSegment (position, count));
            return;
        }

        auto& last = segs.back();
        const auto end = last.hasPosition ? offsetPosition (last.position, last.count) : noPosition;

        if (end == position && last.count <= std::numeric_limits<std::int32_t>::max() - count)
        {
            last.count += count;
            return;
        }

        if (segs.size() >= static_cast<std::size_t> (segmentCapacity) && ch.segmentReadIndex > 0)
            compactSegments (ch);

        if (segs.size() >= static_cast<std::size_t> (segmentCapacity))
        {
            // No room left: fold into the last segment, which loses its position.
            auto& tail = segs.back();
            tail.count = static_cast<std::int32_t> (std::min<std::int64_t> (std::int64_t (tail.count) + count,
                                                                            std::numeric_limits<std::int32_t>::max()));
            tail.position = noPosition;
            tail.hasPosition = false;
            return;
        }

        segs.push_back (makeSegment (position, count));
    }

    /** Consumes `count` samples (0 = defaultAdvance) and the matching segment coverage. Advancing by
        more than is stored empties the channel. */
    void advance (int channel, int count = 0)
    {
        if (count == 0)
            count = defaultAdvance;

        if (count <= 0)
            return;

        auto& ch = channels[static_cast<std::size_t> (channel)];
        auto& s = ch.samples;
        const auto stored = static_cast<std::int64_t> (s.size());
        const auto offset = std::int64_t (ch.readOffset) + count;

        if (offset >= stored)
        {
            s.clear();
            ch.readOffset = 0;
        }
        else
        {
            ch.readOffset = static_cast<std::int32_t> (offset);

            if (offset >= stored / 2)
                compactSamples (ch);
        }

        auto& segs = ch.segments;
        std::int64_t n = count;

        while (n != 0 && static_cast<std::size_t> (ch.segmentReadIndex) < segs.size())
        {
            auto& seg = segs[static_cast<std::size_t> (ch.segmentReadIndex)];

            if (n < seg.count)
            {
                if (seg.hasPosition)
                    seg.position = offsetPosition (seg.position, n);

                seg.count -= static_cast<std::int32_t> (n);
                break;
            }

            ++ch.segmentReadIndex;
            n -= seg.count;
        }

        if (static_cast<std::size_t> (ch.segmentReadIndex) >= segs.size())
        {
            segs.clear();
            ch.segmentReadIndex = 0;
        }
        else if (static_cast<std::size_t> (ch.segmentReadIndex) >= segs.size() / 2 && ch.segmentReadIndex != 0)
        {
            compactSegments (ch);
        }
    }

    /** True when the next `count` samples (0 = defaultAdvance) do not continue the block examined
        before: their position differs from the expected one, or they run past the end of a
        contiguous segment. Updates the expected position; false when no segment is unconsumed. */
    bool hasDiscontinuity (int channel, int count = 0)
    {
        if (count == 0)
            count = defaultAdvance;

        auto& ch = channels[static_cast<std::size_t> (channel)];

        if (static_cast<std::size_t> (ch.segmentReadIndex) >= ch.segments.size())
            return false;

        const auto& seg = ch.segments[static_cast<std::size_t> (ch.segmentReadIndex)];
        const auto previous = ch.expectedPosition;
        ch.expectedPosition = seg.hasPosition ? offsetPosition (seg.position, count) : noPosition;

        if (seg.position == previous)
            return seg.count < count;

        return true;
    }

    //==============================================================================
    int getNumChannels() const noexcept { return static_cast<int> (channels.size()); }

    /** Samples written and not yet consumed. */
    int getUnreadCount (int channel) const noexcept
    {
        const auto& ch = channels[static_cast<std::size_t> (channel)];
        return static_cast<int> (ch.samples.size()) - ch.readOffset;
    }

    /** The unread samples from `offset` on, or null when fewer than offset + needed are unread. */
    const T* getReadPointer (int channel, int offset, int needed) const noexcept
    {
        if (offset < 0 || needed < 0
            || std::int64_t (getUnreadCount (channel)) < std::int64_t (offset) + needed)
            return nullptr;

        const auto& ch = channels[static_cast<std::size_t> (channel)];
        return ch.samples.data() + ch.readOffset + offset;
    }

    /** Host position of the next unread sample; noPosition when unknown or nothing is unread. */
    std::int64_t getReadPosition (int channel) const noexcept
    {
        const auto& ch = channels[static_cast<std::size_t> (channel)];

        if (static_cast<std::size_t> (ch.segmentReadIndex) >= ch.segments.size())
            return noPosition;

        return ch.segments[static_cast<std::size_t> (ch.segmentReadIndex)].position;
    }

    /** Position + n with wrap-around, so no value of either can overflow. */
    static std::int64_t offsetPosition (std::int64_t position, std::int64_t n) noexcept
    {
        return static_cast<std::int64_t> (static_cast<std::uint64_t> (position) + static_cast<std::uint64_t> (n));
    }

private:
    static Segment makeSegment (std::int64_t position, int count) noexcept
    {
        return { position, static_cast<std::int32_t> (count), position != noPosition };
    }

    static void compactSamples (Channel& ch)
    {
        auto& s = ch.samples;
        s.erase (s.begin(), s.begin() + ch.readOffset);
        ch.readOffset = 0;
    }

    static void compactSegments (Channel& ch)
    {
        auto& segs = ch.segments;
        segs.erase (segs.begin(), segs.begin() + ch.segmentReadIndex);
        ch.segmentReadIndex = 0;
    }
};
