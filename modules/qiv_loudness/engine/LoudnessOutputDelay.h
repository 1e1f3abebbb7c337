// The fixed delay of the audio the engine hands back to the host: every sample leaves exactly
// the reported latency after it entered, whether the block was measured or passed through.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

/** One ring of `length` samples per channel, all channels at the same position. A length of 0
    delays nothing. Only prepare allocates, and only when the storage has to grow. Not
    synchronised. */
template <typename T>
class LoudnessOutputDelay
{
public:
    /** Zeroes the line for `channelCount` channels of `delay` samples each. */
    void prepare (int channelCount, int delay)
    {
        channels = std::max (0, channelCount);
        length = std::max (0, delay);
        storage.assign ((std::size_t) channels * (std::size_t) length, T (0));
        position = 0;
    }

    /** Zeroes the line as it is; allocates nothing. */
    void clear() noexcept
    {
        std::fill (storage.begin(), storage.end(), T (0));
        position = 0;
    }

    int getLength() const noexcept { return length; }
    int getNumChannels() const noexcept { return channels; }

    /** Delays n samples of one channel in place; call it for each channel of a block, then
        advance (n). Channels outside the line are left alone. */
    void process (int channel, T* samples, int n) noexcept
    {
        if (length == 0 || channel < 0 || channel >= channels || samples == nullptr)
            return;
        T* ring = storage.data() + (std::size_t) channel * (std::size_t) length;
        int at = position;
        for (int done = 0; done < n;)
        {
            const int run = std::min (n - done, length - at);
            std::swap_ranges (samples + done, samples + done + run, ring + at);
            done += run;
            at = at + run == length ? 0 : at + run;
        }
    }

    void advance (int n) noexcept
    {
        if (length > 0 && n > 0)
            position = (int) (((long long) position + n) % length);
    }

private:
    std::vector<T> storage;
    int channels = 0;
    int length = 0;
    int position = 0;
};
