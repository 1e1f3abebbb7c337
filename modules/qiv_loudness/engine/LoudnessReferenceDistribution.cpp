/*
 * Keeps, per loudness type, a sorted list of positions in [0, 1] and answers cumulative-fraction
 * queries on it by binary search. setReference normalises the positions so that cumulativeFraction
 * can rely on them being finite, in range and ascending. Out-of-range types read back as empty
 * lists, level -70 and offset 0.
 */
#include <qiv_loudness/engine/LoudnessReferenceDistribution.h>

#include <algorithm>
#include <cmath>

LoudnessReferenceDistribution::LoudnessReferenceDistribution()
{
    reset();
}

void LoudnessReferenceDistribution::reset()
{
    for (auto& v : values)
        v.clear();

    for (auto& p : positions)
        p.clear();

    ready.fill (0);
    levels.fill (-70.0f);
    offsets.fill (0.0f);
    name.clear();
    source.clear();
}

void LoudnessReferenceDistribution::setReference (int type, std::vector<float> newValues, std::vector<float> newPositions)
{
    if (! validType (type))
        return;

    // Non-finite positions are dropped before clamping, because std::clamp passes NaN through and
    // a NaN would break the ordering std::lower_bound needs.
    newPositions.erase (std::remove_if (newPositions.begin(), newPositions.end(), [] (float p) { return ! std::isfinite (p); }),
                        newPositions.end());

    for (auto& p : newPositions)
        p = std::clamp (p, 0.0f, 1.0f);

    std::sort (newPositions.begin(), newPositions.end());
    // Values are stored as given, without the filtering the positions get, so the two lists may
    // differ in length.
    values[(std::size_t) type] = std::move (newValues);
    positions[(std::size_t) type] = std::move (newPositions);
    ready[(std::size_t) type] = 1;
}

float LoudnessReferenceDistribution::cumulativeFraction (int type, float x) const
{
    x = std::isnan (x) ? 0.0f : std::clamp (x, 0.0f, 1.0f);

    if (! isReady (type))
        return x;

    const auto& p = positions[(std::size_t) type];

    if (p.empty())
        return x;

    // lower_bound counts the positions strictly below x. For example, positions {0.1, 0.5, 0.5,
    // 0.9} and x = 0.5 give 1 of 4, so 0.25, because positions equal to x are not counted.
    const auto below = std::lower_bound (p.begin(), p.end(), x) - p.begin();
    return static_cast<float> (below) / static_cast<float> (p.size());
}

bool LoudnessReferenceDistribution::isReady (int type) const
{
    return validType (type) && ready[(std::size_t) type] != 0;
}

const std::vector<float>& LoudnessReferenceDistribution::getValues (int type) const
{
    // A function-local static empty vector lets an invalid type still return a reference that
    // stays valid after the call.
    static const std::vector<float> none;
    return validType (type) ? values[(std::size_t) type] : none;
}

const std::vector<float>& LoudnessReferenceDistribution::getPositions (int type) const
{
    static const std::vector<float> none;
    return validType (type) ? positions[(std::size_t) type] : none;
}

float LoudnessReferenceDistribution::getLevel (int type) const
{
    return validType (type) ? levels[(std::size_t) type] : -70.0f;
}

float LoudnessReferenceDistribution::getOffset (int type) const
{
    return validType (type) ? offsets[(std::size_t) type] : 0.0f;
}
