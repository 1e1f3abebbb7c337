// Per-channel pairs of floats for each loudness type: the engine's low/high and centre/width
// range tables.
#pragma once

#include <common/params/PluginParamIds.h>

#include <cstddef>
#include <array>
#include <utility>
#include <vector>

/** One record per channel, each holding a (first, second) pair per LoudnessWindowType 0..11. */
struct LoudnessRangeTable
{
    using Pair = std::pair<float, float>;
    using Record = std::array<Pair, LOUDNESS_TYPE_COUNT>;

    std::vector<Record> records;

    void resize (int channelCount) { records.assign ((std::size_t) (channelCount > 0 ? channelCount : 0), Record {}); }
    int size() const noexcept { return (int) records.size(); }

    /** Writes `value` into the first (second) element of every matching pair. Type 13 matches
        every type; channel -1 every channel; linked types (5 to 9, 11) are written on every
        channel whatever the channel; otherwise only a channel below the table's size. */
    static void fillFirst (LoudnessRangeTable& table, LoudnessWindowType type, int channel, float value) noexcept;
    static void fillSecond (LoudnessRangeTable& table, LoudnessWindowType type, int channel, float value) noexcept;

    /** -70 for an empty table, an unknown type or a channel out of range; with channel -1 the
        smallest first element of the type over all channels, else that channel's. */
    static float lowestFirst (const LoudnessRangeTable& table, LoudnessWindowType type, int channel) noexcept;

    /** 0 for an empty table, an unknown type or a channel out of range; with channel -1 the
        largest second element of the type over all channels, else that channel's. */
    static float highestSecond (const LoudnessRangeTable& table, LoudnessWindowType type, int channel) noexcept;
};
