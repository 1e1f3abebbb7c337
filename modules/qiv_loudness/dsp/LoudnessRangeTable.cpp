/*
 * Writes and reads the per-channel (first, second) float pairs held in a LoudnessRangeTable. Both
 * public fill calls share one templated path: fill turns LOUDNESS_TYPE_CURRENT into one write per
 * type in loudnessTypeVisitOrder, and fillOne then widens the write to every channel when the
 * channel is -1 or the type is linked. The two queries reduce over all channels with min or max
 * when the channel is -1, and otherwise read one record. Any input they cannot resolve yields a
 * fixed fallback.
 */
#include <qiv_loudness/dsp/LoudnessRangeTable.h>

#include <algorithm>

namespace
{
// Linked types are the range from MOMENTARY_LINKED to PEAK_LINKED, plus INTEGRATED_LINKED; for
// these, fillOne ignores the channel it is given.
bool isLinked (int type) noexcept { return (type >= LOUDNESS_TYPE_MOMENTARY_LINKED && type <= LOUDNESS_TYPE_PEAK_LINKED) || type == LOUDNESS_TYPE_INTEGRATED_LINKED; }
// Guards indexing into a Record, whose length is LOUDNESS_TYPE_COUNT.
bool isType (int type) noexcept { return type >= 0 && type < LOUDNESS_TYPE_COUNT; }

template <bool first>
void fillOne (LoudnessRangeTable& table, int type, int channel, float value) noexcept
{
    // The template flag picks the pair element at compile time, so fillFirst and fillSecond share
    // this one body.
    auto write = [&] (LoudnessRangeTable::Record& record) {
        auto& pair = record[(std::size_t) type];
        (first ? pair.first : pair.second) = value;
    };

    // A linked type overwrites every channel even when a single channel is named.
    if (channel == -1 || isLinked (type))
    {
        for (auto& record : table.records)
            write (record);
    }
    else if (channel >= 0 && channel < table.size())
    {
        // Any other negative channel, or one at or past size(), is dropped without a write.
        write (table.records[(std::size_t) channel]);
    }
}

template <bool first>
void fill (LoudnessRangeTable& table, LoudnessWindowType type, int channel, float value) noexcept
{
    if (type == LOUDNESS_TYPE_CURRENT)
    {
        // Each expanded type still passes through fillOne, so the linked types among them are
        // spread over all channels.
        for (const auto each : loudnessTypeVisitOrder)
            fillOne<first> (table, each, channel, value);
    }
    else if (isType (type))
    {
        // A type that is neither current nor in range is ignored.
        fillOne<first> (table, type, channel, value);
    }
}
} // namespace

void LoudnessRangeTable::fillFirst (LoudnessRangeTable& table, LoudnessWindowType type, int channel, float value) noexcept
{
    fill<true> (table, type, channel, value);
}

void LoudnessRangeTable::fillSecond (LoudnessRangeTable& table, LoudnessWindowType type, int channel, float value) noexcept
{
    fill<false> (table, type, channel, value);
}

float LoudnessRangeTable::lowestFirst (const LoudnessRangeTable& table, LoudnessWindowType type, int channel) noexcept
{
    // Returned for an empty table, a bad type or a bad channel, so a caller cannot tell it from a
    // stored -70.
    constexpr float none = -70.0f;
    if (table.records.empty() || ! isType (type))
        return none;

    if (channel == -1)
    {
        // Seeding from the first record makes the result always a stored value; for example,
        // firsts of -20 and -30 give -30.
        float lowest = table.records.front()[(std::size_t) type].first;
        for (const auto& record : table.records)
            lowest = std::min (lowest, record[(std::size_t) type].first);
        return lowest;
    }

    return channel >= 0 && channel < table.size() ? table.records[(std::size_t) channel][(std::size_t) type].first : none;
}

float LoudnessRangeTable::highestSecond (const LoudnessRangeTable& table, LoudnessWindowType type, int channel) noexcept
{
    constexpr float none = 0.0f;
    if (table.records.empty() || ! isType (type))
        return none;

    if (channel == -1)
    {
        // Same seeding as lowestFirst; for example, seconds of 3 and 5 give 5.
        float highest = table.records.front()[(std::size_t) type].second;
        for (const auto& record : table.records)
            highest = std::max (highest, record[(std::size_t) type].second);
        return highest;
    }

    return channel >= 0 && channel < table.size() ? table.records[(std::size_t) channel][(std::size_t) type].second : none;
}
