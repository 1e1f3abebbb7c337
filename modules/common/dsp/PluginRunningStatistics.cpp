#include <common/dsp/PluginRunningStatistics.h>
#include <common/dsp/PluginVectors.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double infinity = std::numeric_limits<double>::infinity();

bool isSummable (double value) noexcept { return std::abs (value) != infinity; }

double sumOf (const double* values, std::size_t count) noexcept
{
    double s0 = 0.0, s1 = 0.0;
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2)
    {
        s0 += values[i];
        s1 += values[i + 1];
    }
    if (i < count)
        s0 += values[i];
    return s0 + s1;
}

using PluginVectors::Double2;

/** Overwrites `count` window values with new ones; returns the change of their sum and adds
    the sum of the new values to `added`. One pass, two lanes at a time. */
double replaceValues (double* window, const double* input, std::size_t count, double& added) noexcept
{
    Double2 change = {}, sum = {};
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2)
    {
        Double2 fresh, old;
        std::memcpy (&fresh, input + i, sizeof (fresh));
        std::memcpy (&old, window + i, sizeof (old));
        change += fresh - old;
        sum += fresh;
        std::memcpy (window + i, &fresh, sizeof (fresh));
    }
    double d = change[0] + change[1];
    double a = sum[0] + sum[1];
    if (i < count)
    {
        d += input[i] - window[i];
        a += input[i];
        window[i] = input[i];
    }
    added += a;
    return d;
}

/** replaceValues for N windows side by side, each with exactly its own arithmetic: its change
    into `changes`, the sum of its new values added to `added`. */
template <std::size_t N>
[[gnu::always_inline]] inline void replaceValuesOf (double* const (&windows)[N], const double* const (&inputs)[N], std::size_t offset,
                                                    std::size_t count, double (&added)[N], double (&changes)[N]) noexcept
{
    Double2 change[N] = {}, sum[N] = {};
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2)
        for (std::size_t k = 0; k < N; ++k)
        {
            Double2 fresh, old;
            std::memcpy (&fresh, inputs[k] + offset + i, sizeof (fresh));
            std::memcpy (&old, windows[k] + i, sizeof (old));
            change[k] += fresh - old;
            sum[k] += fresh;
            std::memcpy (windows[k] + i, &fresh, sizeof (fresh));
        }
    for (std::size_t k = 0; k < N; ++k)
    {
        double d = change[k][0] + change[k][1];
        double a = sum[k][0] + sum[k][1];
        if (i < count)
        {
            const double fresh = inputs[k][offset + i];
            d += fresh - windows[k][i];
            a += fresh;
            windows[k][i] = fresh;
        }
        added[k] += a;
        changes[k] = d;
    }
}

/** Sum of the summable values of a range, two lanes. */
double sumSummable (const double* values, std::size_t count) noexcept
{
    double s0 = 0.0, s1 = 0.0;
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2)
    {
        s0 += std::abs (values[i]) != infinity ? values[i] : 0.0;
        s1 += std::abs (values[i + 1]) != infinity ? values[i + 1] : 0.0;
    }
    if (i < count)
        s0 += std::abs (values[i]) != infinity ? values[i] : 0.0;
    return s0 + s1;
}

/** How many values of a range are summable. */
std::size_t countSummable (const double* values, std::size_t count) noexcept
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i)
        n += isSummable (values[i]) ? 1 : 0;
    return n;
}

/** Trailing values (newest) that add nothing to a sum. */
std::size_t trailingZeros (const double* values, std::size_t count) noexcept
{
    std::size_t n = 0;
    while (n < count && values[count - 1 - n] == 0.0)
        ++n;
    return n;
}
} // namespace

void PluginRunningStatistics::prepare (int newWindowLength, int channelCount)
{
    windowLength = std::max (0, newWindowLength);
    channels.clear();
    channels.resize ((std::size_t) std::max (0, channelCount));

    for (auto& ch : channels)
    {
        ch.values.set_capacity ((std::size_t) windowLength);
        ch.storage = ch.values.array_one().first;
        ch.remaining = windowLength;
    }
}

void PluginRunningStatistics::restart (int newWindowLength)
{
    windowLength = std::max (0, newWindowLength);

    for (auto& ch : channels)
    {
        auto values = std::move (ch.values);
        ch = PluginRunningStatisticsChannel();
        ch.values = std::move (values);
        // Empty and starting at the front of its storage, as a fresh buffer does: where the
        // ring wraps decides how block sums split, and so their rounding.
        ch.values.assign ((std::size_t) windowLength, 0, 0.0);
        ch.storage = ch.values.array_one().first;
        ch.remaining = windowLength;
    }
}

void PluginRunningStatistics::setWindowLength (int length)
{
    length = std::max (0, length);
    windowLength = length;

    for (auto& ch : channels)
    {
        if (ch.values.capacity() == (std::size_t) length)
            continue;

        if (ch.values.size() > (std::size_t) length)
            ch.values.erase_begin (ch.values.size() - (std::size_t) length);

        ch.values.set_capacity ((std::size_t) length);
        ch.storage = ch.values.array_one().first;
        ch.remaining = std::max (0, length - (int) ch.values.size());
        refreshWindowSum (ch);
    }
}

void PluginRunningStatistics::refreshWindowSum (PluginRunningStatisticsChannel& ch) noexcept
{
    const auto one = ch.values.array_one();
    const auto two = ch.values.array_two();
    ch.windowSum = sumSummable (one.first, one.second) + sumSummable (two.first, two.second);
    ch.windowSummed = (int) (countSummable (one.first, one.second) + countSummable (two.first, two.second));

    ch.zeroRun = 0;
    for (auto it = ch.values.rbegin(); it != ch.values.rend() && (*it == 0.0 || ! isSummable (*it)); ++it)
        ++ch.zeroRun;

    ch.pushesSinceExact = 0;
    ch.updateMagnitude = std::abs (ch.windowSum);
}

void PluginRunningStatistics::settle (PluginRunningStatisticsChannel& ch, bool raw) noexcept
{
    // Relative to the values that went through the updates, the rounding residue grows by about
    // 1e-16 per update: the sum is redone from the values every 16 window lengths, and when it
    // falls a million times below the values that went through the updates. A sum of signed
    // values may hover near 0: it is redone then at most four times per window length, so it
    // stays O(1) per push. Raw values (squares) fall that far only while they decay, at most
    // about a hundred times from the largest double to exact zeros: redone at once, the sum
    // keeps its relative accuracy all the way down, as a sum over the window's values has it.
    constexpr double cancellationLimit = 1.0e-6;

    if (ch.zeroRun >= ch.values.size())
    {
        ch.windowSum = 0.0;
        ch.updateMagnitude = 0.0;
    }
    else if (ch.pushesSinceExact / 16 >= std::max (windowLength, 1)
             || ((raw || ch.pushesSinceExact >= windowLength / 4) && std::abs (ch.windowSum) < ch.updateMagnitude * cancellationLimit))
    {
        refreshWindowSum (ch);
    }
}

void PluginRunningStatistics::push (double value, int channel) noexcept
{
    auto& ch = channels[(std::size_t) channel];
    const bool summable = isSummable (value);
    ch.updateMagnitude = std::max (ch.updateMagnitude, std::abs (ch.windowSum));

    if (ch.remaining > 0)
    {
        --ch.remaining;
    }
    else if (! ch.values.empty())
    {
        const double oldest = ch.values.front();
        if (isSummable (oldest))
        {
            ch.windowSum -= oldest;
            --ch.windowSummed;
        }
    }

    if (summable)
    {
        ch.windowSum += value;
        ch.totalSum += value;
        ++ch.windowSummed;
        ch.totalSummed += 1.0;
    }

    ch.count += 1.0;
    ch.values.push_back (value);
    ch.zeroRun = (value == 0.0 || ! summable) ? ch.zeroRun + 1 : 0;
    ch.updateMagnitude = std::max ({ ch.updateMagnitude, std::abs (ch.windowSum), summable ? std::abs (value) : 0.0 });
    ++ch.pushesSinceExact;
    settle (ch, false);
}

void PluginRunningStatistics::pushRaw (double value, int channel) noexcept
{
    pushRawBlock (&value, 1, channel);
}

void PluginRunningStatistics::pushRawBlock (const double* input, int count, int channel) noexcept
{
    if (count <= 0 || input == nullptr)
        return;

    auto& ch = channels[(std::size_t) channel];
    const std::size_t capacity = ch.values.capacity();
    const auto total = (std::size_t) count;
    ch.count += (double) count;
    ch.totalSummed += (double) count;

    if (capacity == 0)
    {
        ch.totalSum += sumOf (input, total);
        ch.windowSum = 0.0;
        ch.remaining = 0;
        return;
    }

    ch.updateMagnitude = std::max (ch.updateMagnitude, std::abs (ch.windowSum));
    double added = 0.0;
    std::size_t done = 0;

    // Filling: nothing leaves the window yet.
    if (ch.remaining > 0)
    {
        const std::size_t fill = std::min ((std::size_t) ch.remaining, total);
        for (std::size_t i = 0; i < fill; ++i)
            ch.values.push_back (input[i]);
        const double fillSum = sumOf (input, fill);
        added += fillSum;
        ch.windowSum += fillSum;
        ch.remaining -= (int) fill;
        done = fill;
    }

    // Full window: overwrite the oldest values in place, then make them the newest.
    while (done < total)
    {
        if (! ch.values.full())
        {
            // Not reached while remaining tracks the free room; appending drops nothing.
            added += input[done];
            ch.windowSum += input[done];
            ch.values.push_back (input[done]);
            ++done;
            continue;
        }

        const std::size_t piece = std::min (capacity, total - done);
        const double* src = input + done;
        auto one = ch.values.array_one();
        auto two = ch.values.array_two();
        const std::size_t inOne = std::min (piece, one.second);

        ch.updateMagnitude = std::max (ch.updateMagnitude, std::abs (ch.windowSum));
        ch.windowSum += replaceValues (one.first, src, inOne, added)
                      + replaceValues (two.first, src + inOne, piece - inOne, added);

        if (piece < capacity)
            ch.values.rotate (ch.values.begin() + (std::ptrdiff_t) piece);

        done += piece;
    }

    finishPush (ch, input, total, count, added);
}

void PluginRunningStatistics::finishPush (PluginRunningStatisticsChannel& ch, const double* input, std::size_t total, int count,
                                          double added) noexcept
{
    const std::size_t zeros = trailingZeros (input, total);
    ch.zeroRun = zeros == total ? ch.zeroRun + total : zeros;
    ch.windowSummed = (int) ch.values.size();
    ch.totalSum += added;
    ch.updateMagnitude = std::max ({ ch.updateMagnitude, std::abs (ch.windowSum), std::abs (added) });
    ch.pushesSinceExact += count;
    settle (ch, true);
}

template <std::size_t N>
bool PluginRunningStatistics::pushTogether (PluginRunningStatistics* const (&owners)[N], const int (&channelIndexes)[N],
                                            const double* const (&inputs)[N], int count) noexcept
{
    if (count <= 0)
        return false;
    PluginRunningStatisticsChannel* ch[N];
    for (std::size_t k = 0; k < N; ++k)
    {
        ch[k] = &owners[k]->channels[(std::size_t) channelIndexes[k]];
        if (inputs[k] == nullptr)
            return false;
        for (std::size_t j = 0; j < k; ++j)
            if (ch[j] == ch[k])
                return false;
    }
    const std::size_t capacity = ch[0]->values.capacity();
    for (auto* c : ch)
        if (capacity == 0 || c->values.capacity() != capacity || c->remaining != 0 || ! c->values.full()
            || c->values.array_one().second != ch[0]->values.array_one().second)
            return false;

    const auto total = (std::size_t) count;
    double added[N] = {};
    for (auto* c : ch)
    {
        c->count += (double) count;
        c->totalSummed += (double) count;
        c->updateMagnitude = std::max (c->updateMagnitude, std::abs (c->windowSum));
    }

    std::size_t done = 0;
    while (done < total)
    {
        const std::size_t piece = std::min (capacity, total - done);
        const std::size_t inOne = std::min (piece, ch[0]->values.array_one().second);
        double* one[N];
        double* two[N];
        for (std::size_t k = 0; k < N; ++k)
        {
            one[k] = ch[k]->values.array_one().first;
            two[k] = ch[k]->values.array_two().first;
            ch[k]->updateMagnitude = std::max (ch[k]->updateMagnitude, std::abs (ch[k]->windowSum));
        }
        double oneChange[N], twoChange[N];
        replaceValuesOf (one, inputs, done, inOne, added, oneChange);
        replaceValuesOf (two, inputs, done + inOne, piece - inOne, added, twoChange);
        for (std::size_t k = 0; k < N; ++k)
        {
            ch[k]->windowSum += oneChange[k] + twoChange[k];
            if (piece < capacity)
                ch[k]->values.rotate (ch[k]->values.begin() + (std::ptrdiff_t) piece);
        }
        done += piece;
    }

    for (std::size_t k = 0; k < N; ++k)
        owners[k]->finishPush (*ch[k], inputs[k], total, count, added[k]);
    return true;
}

void PluginRunningStatistics::pushRawBlockPair (const double* first, const double* second, int count, int channelA,
                                                int channelB) noexcept
{
    // Side by side only when both windows are full and wrap at the same place: then every
    // piece splits alike and each channel sees exactly the steps of pushRawBlock.
    PluginRunningStatistics* const owners[2] = { this, this };
    if (! pushTogether (owners, { channelA, channelB }, { first, second }, count))
    {
        pushRawBlock (first, count, channelA);
        pushRawBlock (second, count, channelB);
    }
}

void PluginRunningStatistics::pushRawBlockBoth (PluginRunningStatistics& other, const double* values, int count, int channel,
                                                int otherChannel) noexcept
{
    PluginRunningStatistics* const owners[2] = { this, &other };
    if (! pushTogether (owners, { channel, otherChannel }, { values, values }, count))
    {
        pushRawBlock (values, count, channel);
        other.pushRawBlock (values, count, otherChannel);
    }
}

void PluginRunningStatistics::pushRawBlockPairBoth (PluginRunningStatistics& other, const double* first, const double* second,
                                                    int count) noexcept
{
    PluginRunningStatistics* const owners[4] = { this, this, &other, &other };
    if (getNumChannels() < 2 || other.getNumChannels() < 2
        || ! pushTogether (owners, { 0, 1, 0, 1 }, { first, second, first, second }, count))
    {
        pushRawBlockPair (first, second, count, 0, 1);
        other.pushRawBlockPair (first, second, count, 0, 1);
    }
}

void PluginRunningStatistics::copyExactly (const PluginRunningStatistics& other)
{
    channels.resize (other.channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c)
        copyChannelExactly (other, (int) c, (int) c);
}

void PluginRunningStatistics::copyChannelExactly (const PluginRunningStatistics& other, int otherChannel, int channel)
{
    windowLength = other.windowLength;
    auto& ch = channels[(std::size_t) channel];
    const auto& from = other.channels[(std::size_t) otherChannel];
    // Empty at the front of fresh storage, moved on to where the other window starts, then
    // filled in order: each value lands at the other's place.
    const std::size_t capacity = from.values.capacity();
    ch.values.assign (capacity, 0, 0.0);
    ch.storage = ch.values.array_one().first;
    const auto start = capacity == 0 ? std::size_t { 0 } : (std::size_t) (from.values.array_one().first - from.storage);
    for (std::size_t i = 0; i < start; ++i)
        ch.values.push_back (0.0);
    ch.values.erase_begin (start);
    for (const double value : from.values)
        ch.values.push_back (value);

    ch.windowSum = from.windowSum;
    ch.totalSum = from.totalSum;
    ch.count = from.count;
    ch.windowSummed = from.windowSummed;
    ch.totalSummed = from.totalSummed;
    ch.remaining = from.remaining;
    ch.zeroRun = from.zeroRun;
    ch.pushesSinceExact = from.pushesSinceExact;
    ch.updateMagnitude = from.updateMagnitude;
}

void PluginRunningStatistics::reset() noexcept
{
    for (auto& ch : channels)
    {
        ch.values.clear();
        ch.windowSum = 0.0;
        ch.totalSum = 0.0;
        ch.count = 0.0;
        ch.windowSummed = 0;
        ch.totalSummed = 0.0;
        ch.remaining = windowLength;
        ch.zeroRun = 0;
        ch.pushesSinceExact = 0;
        ch.updateMagnitude = 0.0;
    }
}

void PluginRunningStatistics::retainRecent (int n) noexcept
{
    n = std::max (0, n);

    for (auto& ch : channels)
    {
        const std::size_t keep = std::min (ch.values.size(), (std::size_t) n);
        ch.values.erase_begin (ch.values.size() - keep);
        ch.remaining = std::max (0, windowLength - (int) keep);
        refreshWindowSum (ch);
        ch.totalSum = ch.windowSum;
        ch.totalSummed = (double) ch.windowSummed;
        ch.count = (double) n;
    }
}
