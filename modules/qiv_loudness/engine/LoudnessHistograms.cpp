/*
 * Holds a LoudnessHistogram for each channel, loudness window type and measurement set, all
 * sharing the one bin geometry that initialize sets. From them it answers the engine: adding and
 * removing values, gated means, ranges, percentile limits and the mapping of a Source histogram
 * onto a Target one. Storage is held only where both the type and the set are enabled; other
 * histograms are released, find reports them as absent, and readers then answer zero, minus
 * infinity or an empty histogram. Except in add, remove, makeResident, isResident and
 * getPercentileRange, a linked window type is looked up in channel 0, and the host supplies the
 * parameters and distributions the mapping reads.
 */
#include <qiv_loudness/engine/LoudnessHistograms.h>

#include <qiv_loudness/engine/LoudnessDistribution.h>
#include <qiv_loudness/engine/LoudnessReferenceDistribution.h>
#include <qiv_loudness/params/LoudnessParams.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

/** Upper limit on the bin count, far above the two geometries in use. */
constexpr float maxBinSpan = 16777216.0f;

// Absent histograms are answered with this one so that getHistogram can return a reference; it has
// no bins, so its readers give 0.
const LoudnessHistogram& emptyHistogram()
{
    static const LoudnessHistogram empty;
    return empty;
}

// Saturates instead of converting an out-of-range double; NaN fails both tests and gives the int
// minimum.
int truncateToInt (double value)
{
    if (! (value > -2147483648.0))
        return std::numeric_limits<int>::min();
    if (! (value < 2147483647.0))
        return std::numeric_limits<int>::max();
    return static_cast<int> (value);
}
} // namespace

LoudnessHistograms::LoudnessHistograms()
    : LoudnessInterfaceObserver ("LoudnessHistograms")
{
}

LoudnessHistograms::~LoudnessHistograms() = default;

bool LoudnessHistograms::isLinkedType (int type) noexcept
{
    return (type >= LOUDNESS_TYPE_MOMENTARY_LINKED && type <= LOUDNESS_TYPE_PEAK_LINKED)
        || type == LOUDNESS_TYPE_INTEGRATED_LINKED;
}

void LoudnessHistograms::initialize (float newMinimum, float maximum, int channelCount, float newResolution,
                                     LoudnessHistogramHost* newHost, const Flags& flags)
{
    host = newHost;
    resolution = newResolution;
    inverseResolution = 1.0f / newResolution;
    minimum = newMinimum;
    // upperBound lies one bin past maximum: minimum -10, maximum 0 and resolution 0.5 give
    // upperBound 0.5, span 21, maxIndex 21 and 22 bins.
    upperBound = maximum + newResolution;
    lowIndex = 0;

    const float span = (upperBound - minimum) * inverseResolution;
    // A resolution that is not positive, a non-finite bound, or a span of 16777216 bins or more
    // gives maxIndex -1, so there are no bins and every histogram is cleared to size 0.
    const bool usable = newResolution > 0.0f && std::isfinite (inverseResolution) && std::isfinite (minimum)
                     && std::isfinite (upperBound) && span >= 0.0f && span < maxBinSpan;
    maxIndex = usable ? static_cast<int> (span) : -1;
    binCount = maxIndex + 1;

    // scratch holds the mapping's running Source sums, one entry more than there are bins.
    scratch.resize ((std::size_t) binCount + 1);
    channels.resize ((std::size_t) std::max (channelCount, 0));

    // flags lists the window types first, then the measurement sets.
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        typeEnabled[(std::size_t) t] = flags[(std::size_t) t];

    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        setEnabled[(std::size_t) s] = flags[(std::size_t) (LOUDNESS_TYPE_COUNT + s)];

    for (std::size_t c = 0; c < channels.size(); ++c)
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
            for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
            {
                auto& h = channels[c][(std::size_t) t][(std::size_t) s];

                // Histograms that are no longer used give their storage back; the kept ones are
                // cleared to the new size.
                if (holdsStorage ((int) c, t, s))
                    h.clear (binCount);
                else
                    h.release();
            }
}

// Storage depends on the type and set alone, not on the channel.
bool LoudnessHistograms::holdsStorage (int, int type, int set) const noexcept
{
    return typeEnabled[(std::size_t) type] && setEnabled[(std::size_t) set];
}

// Flags here only add: types and sets can be switched on but not off, and histograms that already
// hold storage keep their counts; only the newly enabled ones are cleared.
void LoudnessHistograms::enableTypes (const Flags& flags)
{
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        typeEnabled[(std::size_t) t] = typeEnabled[(std::size_t) t] || flags[(std::size_t) t];
    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        setEnabled[(std::size_t) s] = setEnabled[(std::size_t) s] || flags[(std::size_t) (LOUDNESS_TYPE_COUNT + s)];

    for (std::size_t c = 0; c < channels.size(); ++c)
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
            for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
                if (auto& h = channels[c][(std::size_t) t][(std::size_t) s]; holdsStorage ((int) c, t, s) && ! h.hasStorage())
                    h.clear (binCount);
}

// Every measurement set is switched on; only the window types come from `types`, bit t for type t.
LoudnessHistograms::Flags LoudnessHistograms::flagsOfTypes (unsigned types)
{
    Flags flags {};
    for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
        flags[(std::size_t) t] = ((types >> t) & 1u) != 0;
    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        flags[(std::size_t) (LOUDNESS_TYPE_COUNT + s)] = true;
    return flags;
}

bool LoudnessHistograms::active (LoudnessWindowType type, MeasurementType set) const noexcept
{
    return type >= 0 && type < LOUDNESS_TYPE_COUNT && set >= 0 && set < MEASUREMENT_TYPE_COUNT
        && typeEnabled[(std::size_t) type] && setEnabled[(std::size_t) set];
}

// Absent means an inactive type or set, a channel out of range, or a histogram without bins.
const LoudnessHistogram* LoudnessHistograms::find (int channel, LoudnessWindowType type, MeasurementType set) const noexcept
{
    if (! active (type, set) || channel < 0 || channel >= getChannelCount())
        return nullptr;

    const auto& h = channels[(std::size_t) channel][(std::size_t) type][(std::size_t) set];
    return h.hasStorage() ? &h : nullptr;
}

// Reuses the const lookup and drops const from its result, since the object itself is not const
// here.
LoudnessHistogram* LoudnessHistograms::find (int channel, LoudnessWindowType type, MeasurementType set) noexcept
{
    return const_cast<LoudnessHistogram*> (std::as_const (*this).find (channel, type, set));
}

// Values outside [minimum, upperBound), NaN included, have no bin, so add and remove drop them;
// the last test also rejects a bin that rounding at the top edge would push past the end.
int LoudnessHistograms::binOf (float value) const noexcept
{
    if (! (value >= minimum && value < upperBound))
        return -1;

    const int bin = static_cast<int> ((std::min (value, upperBound) - minimum) * inverseResolution);
    return bin < binCount ? bin : -1;
}

// Unlike binOf, this clamps: NaN maps to the lowest bin, values out of range map to the edge bins,
// and with no bins everything maps to 0.
int LoudnessHistograms::limitToBin (float value) const noexcept
{
    if (binCount <= 0)
        return 0;

    const float limited = std::isnan (value) ? minimum : std::clamp (value, minimum, upperBound);
    return std::clamp (static_cast<int> ((limited - minimum) * inverseResolution), lowIndex, maxIndex);
}

//==============================================================================
void LoudnessHistograms::reset (int channel, LoudnessWindowType type, int setSelector)
{
    // Channel -1 selects every channel.
    if (channel < -1 || channel >= getChannelCount())
        return;

    if (setSelector < 0 || setSelector >= MEASUREMENT_TYPE_COUNT)
        return;

    // Passing LOUDNESS_TYPE_CURRENT resets every type, in loudnessTypeVisitOrder; a linked type
    // named directly is reset in every channel.
    for (auto t : loudnessTypeVisitOrder)
    {
        if (type != t && type != LOUDNESS_TYPE_CURRENT)
            continue;

        const bool everyChannel = channel == -1 || (type == t && isLinkedType (t));
        const int first = everyChannel ? 0 : channel;
        const int last = everyChannel ? getChannelCount() - 1 : channel;

        for (int c = first; c <= last; ++c)
            for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
            {
                // allSets selects every set; a set whose updating is switched off is left as it
                // is.
                if (setSelector != allSets && setSelector != s)
                    continue;

                if (! updateEnabled[(std::size_t) s])
                    continue;

                if (auto* h = find (c, t, static_cast<MeasurementType> (s)))
                    h->zero();
            }
    }
}

void LoudnessHistograms::add (int channel, LoudnessWindowType type, MeasurementType set, float value)
{
    auto* h = find (channel, type, set);

    // A set whose updating is switched off ignores new values as well as resets.
    if (h == nullptr || ! updateEnabled[(std::size_t) set])
        return;

    const int bin = binOf (value);

    if (bin >= 0)
        h->update (bin, 1);
}

void LoudnessHistograms::remove (int channel, LoudnessWindowType type, MeasurementType set, float value)
{
    auto* h = find (channel, type, set);

    if (h == nullptr || ! updateEnabled[(std::size_t) set])
        return;

    const int bin = binOf (value);

    // Removing from an empty bin is ignored, so remove never takes a count below 0.
    if (bin >= 0 && h->getCount (bin) > 0)
        h->update (bin, -1);
}

std::int64_t LoudnessHistograms::getCount (int channel, LoudnessWindowType type, MeasurementType set) const
{
    const auto* h = find (isLinkedType (type) ? 0 : channel, type, set);
    return h != nullptr ? h->getTotal() : 0;
}

void LoudnessHistograms::makeResident (int channel, LoudnessWindowType type, MeasurementType set)
{
    if (auto* h = find (channel, type, set))
        h->makeResident();
}

bool LoudnessHistograms::isResident (int channel, LoudnessWindowType type, MeasurementType set) const
{
    const auto* h = find (channel, type, set);
    return h != nullptr && h->isResident();
}

const LoudnessHistogram& LoudnessHistograms::getHistogram (int channel, LoudnessWindowType type, MeasurementType set) const
{
    const auto* h = find (isLinkedType (type) ? 0 : channel, type, set);
    return h != nullptr ? *h : emptyHistogram();
}

// Widens [low, high] and never narrows it: the caller seeds both, and an absent or empty histogram
// leaves them untouched. Both scans stop one bin short of maxIndex, so when no bin meets the
// condition the result is maxIndex.
void LoudnessHistograms::getPercentileRange (int channel, LoudnessWindowType type, MeasurementType set, float& low, float& high,
                                             float lowFraction, float highFraction) const
{
    if (host == nullptr)
        return;

    const auto* h = find (channel, type, set);

    if (h == nullptr || h->getTotal() == 0)
        return;

    const auto& counts = h->getCounts();
    const auto n = static_cast<float> (h->getTotal());
    const float lowTarget = n * lowFraction;
    const float highTarget = n * highFraction;
    float sum = 0.0f;

    // The first scan stops where the running sum reaches lowTarget; the second carries the same
    // sum on from the next bin and stops once it exceeds highTarget. Counts 1, 2, 1 (total 4) with
    // fractions 0.25 and 0.75 stop at bin 0 (sum 1) and bin 2 (sum 4 > 3).
    int i = lowIndex;
    for (; i < maxIndex; ++i)
    {
        sum += static_cast<float> (counts[(std::size_t) i]);

        if (sum != 0.0f && sum >= lowTarget)
            break;
    }

    int j = i + 1;
    for (; j < maxIndex; ++j)
    {
        sum += static_cast<float> (counts[(std::size_t) j]);

        if (sum != 0.0f && sum > highTarget)
            break;
    }

    i = std::clamp (i, lowIndex, maxIndex);
    j = std::clamp (j, lowIndex, maxIndex);
    low = std::min (low, valueOf (i));
    high = std::max (high, valueOf (j));
}

float LoudnessHistograms::getGatedMean (int channel, LoudnessWindowType type) const
{
    if (host == nullptr)
        return minusInfinity;

    const auto* h = find (isLinkedType (type) ? 0 : channel, type, MEASUREMENT_TYPE_NORMAL);

    if (h == nullptr || h->getTotal() == 0)
        return minusInfinity;

    const auto n = h->getTotal();
    const auto res = static_cast<double> (resolution);
    const auto lowest = static_cast<double> (minimum);
    // The mean level is minimum + resolution * weightedTotal / n, and the gate sits 10 below it.
    // Example: minimum -70, resolution 1, and one count each in bins 40 and 50 give weightedTotal
    // 90, mean -25 and gate -35 (bin 35); both counts lie above the gate, so the result is again
    // -25.
    const double mean = (static_cast<double> (h->getWeightedTotal()) * res + lowest * static_cast<double> (n)) / static_cast<double> (n);
    const auto gate = static_cast<float> (mean - 10.0);
    // A gate below the lowest level saturates and is held at bin 0, so everything counts; a gate
    // at or past the last bin gives minus infinity.
    const int gateBin = std::max (truncateToInt ((gate - minimum) * inverseResolution), 0);

    if (gateBin >= binCount)
        return minusInfinity;

    // With gateBin 0, prefixCount (-1) is 0 and every value lies above the gate.
    const auto above = n - h->prefixCount (gateBin - 1);

    if (above == 0)
        return minusInfinity;

    const auto weightAbove = h->getWeightedTotal() - h->prefixWeight (gateBin - 1);
    return static_cast<float> ((static_cast<double> (weightAbove) * res + lowest * static_cast<double> (above)) / static_cast<double> (above));
}

float LoudnessHistograms::getRange (int channel, LoudnessWindowType type) const
{
    if (host == nullptr)
        return 0.0f;

    const auto* h = find (isLinkedType (type) ? 0 : channel, type, MEASUREMENT_TYPE_NORMAL);

    if (h == nullptr || h->getTotal() == 0)
        return 0.0f;

    // Ranks at 10 and 95 percent of the values, rounded: with 101 values d is 100, giving ranks 11
    // and 96, and the range is the level difference between the bins holding them.
    const auto d = static_cast<double> (h->getTotal() - 1);
    const int highBin = h->findRank (static_cast<std::int64_t> (d * 0.95 + 0.5) + 1);
    const int lowBin = h->findRank (static_cast<std::int64_t> (d * 0.1 + 0.5) + 1);
    return valueOf (highBin) - valueOf (lowBin);
}

int LoudnessHistograms::getSourceCount (int channel, LoudnessWindowType type, int bin) const
{
    const auto* h = find (isLinkedType (type) ? 0 : channel, type, MEASUREMENT_TYPE_SOURCE);
    return h != nullptr ? h->getCount (bin) : 0;
}

void LoudnessHistograms::setTargetCount (int channel, LoudnessWindowType type, int bin, int count)
{
    if (auto* h = find (isLinkedType (type) ? 0 : channel, type, MEASUREMENT_TYPE_TARGET))
        h->setCount (bin, count);
}

//==============================================================================
void LoudnessHistograms::mapToTargetDistribution (int channel, LoudnessWindowType type, MeasurementType sourceSet)
{
    if (sourceSet == MEASUREMENT_TYPE_SOURCE)
        mapToTargetDistribution (channel, type);
}

// Rewrites every Target bin from the Source. Bins below the target range copy the Source shifted
// so that sMin lands on tMin, or stay empty unless the low-level type is 0; bins above copy it
// shifted so that sMax lands on tMax. Bins inside follow the chosen distribution, scaled to the
// number of Source values in the source range.
void LoudnessHistograms::mapToTargetDistribution (int channel, LoudnessWindowType type)
{
    if (host == nullptr)
        return;

    const int ch = isLinkedType (type) ? 0 : channel;
    auto* target = find (ch, type, MEASUREMENT_TYPE_TARGET);

    if (target == nullptr)
        return;

    // A missing Source reads as empty counts, and the Target is still written.
    const auto* source = find (ch, type, MEASUREMENT_TYPE_SOURCE);
    auto sourceCount = [source] (int bin) { return source != nullptr ? source->getCount (bin) : 0; };
    auto isBin = [this] (int bin) { return bin >= 0 && bin < binCount; };

    const auto& params = host->getHistogramParams();
    const float sourceMin = params.getSourceMin (type);
    const float sourceMax = params.getSourceMax (type);
    const float targetMin = params.getTargetMin (type);
    const float targetMax = params.getTargetMax (type);
    const int distributionType = params.getInt (PLUGIN_PARAM_INT_DISTRIBUTION_TYPE);
    const int lowLevelType = params.getInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3);

    // Limits as bins.
    const float targetSpan = targetMax - targetMin;
    const float sourceSpan = sourceMax - sourceMin;
    const int sMin = limitToBin (sourceMin);
    const int sMax = limitToBin (sourceMax);
    const int tMin = limitToBin (targetMin);
    const int tMax = limitToBin (targetMax);

    // Source values inside the source range.
    float m = 0.0f;
    {
        // m counts the Source values in bins [sMin, sMax), leaving out the bin of sourceMax;
        // prefixCount (from - 1) is 0 when from is 0.
        const int from = std::max (sMin, lowIndex);
        const int to = std::min (sMax, maxIndex);

        if (source != nullptr && from < to)
            m = static_cast<float> (source->prefixCount (to - 1) - source->prefixCount (from - 1));
    }
    const auto total = static_cast<std::int64_t> (std::llround (m));
    // The density modes spread m over tMax - tMin bins: 300 values over 30 bins give 10 per bin
    // before the density weight.
    const float perBin = tMax - tMin >= 1 ? m / static_cast<float> (tMax - tMin) : 0.0f;

    // Running sums of the Source counts.
    scratch[0] = 0;
    // scratch[b] is the Source count of bins 0..b-1, so the sum over any range of bins is one
    // subtraction.
    for (int b = 0; b < binCount; ++b)
        scratch[(std::size_t) b + 1] = scratch[(std::size_t) b] + sourceCount (b);

    // Below the target range: shifted copy (makeup) or empty.
    for (int t = lowIndex; t < tMin; ++t)
    {
        const int from = t - (tMin - sMin);
        target->setCount (t, lowLevelType == 0 && isBin (from) ? sourceCount (from) : 0);
    }

    // Inside the target range.
    auto sourceFraction = [&] (float r) -> float {
        // Gives the fraction of in-range Source values at or below position r of the source range,
        // interpolating linearly inside the bin it reaches. With no values it is r itself, and
        // with a zero-width range it is a step at 0.5.
        if (m <= 0.000001f)
            return std::clamp (r, 0.0f, 1.0f);

        if (sourceSpan <= 0.000001f)
            return r < 0.5f ? 0.0f : 1.0f;

        const float x = sourceSpan * std::clamp (r, 0.0f, 1.0f) + sourceMin;

        if (x <= sourceMin)
            return 0.0f;

        if (x >= sourceMax)
            return 1.0f;

        const float p = (x - minimum) * inverseResolution;
        const int b = std::clamp (truncateToInt (std::floor (p)), sMin, std::max (sMin, sMax - 1));
        const float f = std::clamp (p - static_cast<float> (b), 0.0f, 1.0f);
        // Example: sMin is bin 10 and x lies a quarter of the way through bin 12; with bins 10..12
        // holding 4, 6 and 8 and m 40, the result is (0.25*8 + 10)/40 = 0.3.
        const auto below = static_cast<float> (scratch[(std::size_t) b] - scratch[(std::size_t) std::max (sMin, 0)]);
        return std::clamp ((f * static_cast<float> (sourceCount (b)) + below) / m, 0.0f, 1.0f);
    };

    // Types 2 and 3 give each bin the growth of the rounded cumulative count at its upper edge,
    // using the reference curve (2) or the Source's own curve (3). The last bin's cumulative count
    // is total itself, so the rounding of earlier bins is made up there.
    if (distributionType == 2 || distributionType == 3)
    {
        const auto& reference = host->getReferenceDistribution();
        const auto referenceType = params.resolveLoudnessType (type);
        std::int64_t previous = 0;

        for (int t = tMin; t < tMax; ++t)
        {
            std::int64_t n = 0;

            if (targetSpan > 0.000001f && total >= 1)
            {
                // Only the part of bin t inside [targetMin, targetMax] counts; r is its upper edge
                // as a fraction of the target range.
                const float lowerEdge = std::max (valueOf (t), targetMin);
                const float upperEdge = std::min (valueOf (t + 1), targetMax);

                if (lowerEdge < upperEdge)
                {
                    const float r = (upperEdge - targetMin) / targetSpan;
                    const float f = distributionType == 2 ? reference.cumulativeFraction (referenceType, r) : sourceFraction (r);
                    const auto cumulative = t == tMax - 1 ? total : static_cast<std::int64_t> (std::llround (f * static_cast<float> (total)));
                    // Clamping at 0 and keeping previous at its largest value stop a curve that
                    // dips from producing negative counts.
                    n = std::max<std::int64_t> (0, cumulative - previous);
                    previous = std::max (previous, cumulative);
                }
            }

            // Counts beyond the int32 range are capped.
            target->setCount (t, static_cast<std::int32_t> (std::min<std::int64_t> (n, std::numeric_limits<std::int32_t>::max())));
        }
    }
    else
    {
        auto& distribution = host->getTargetDistribution();
        const bool normal = distributionType == 1;

        // The skew is read only when the distribution has an engine; otherwise shape 0 is used.
        if (normal)
            distribution.refresh (distribution.hasEngine() ? params.getFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_SKEW) : 0.0f);

        for (int t = tMin; t < tMax; ++t)
        {
            // x is the bin's lower edge as a fraction of the target range, and u works out to x
            // itself: with targetMin -30 and targetMax -10, the bin at -25 gives 0.25.
            const float x = (valueOf (t) - targetMin) / targetSpan;
            const float u = ((2.0f * x - 1.0f) + 1.0f) * 0.5f;
            const float density = normal ? distribution.normalDensity (u) : distribution.uniformDensity (u);
            // The density weights perBin: a uniform density of 1 gives each bin perBin values,
            // truncated.
            target->setCount (t, truncateToInt (static_cast<double> (density * perBin)));
        }
    }

    // Above the target range: shifted copy.
    for (int t = tMax; t <= maxIndex; ++t)
    {
        // This loop runs through maxIndex, so the top bin is written too; a shifted Source bin
        // that falls outside the histogram gives 0.
        const int from = t - (tMax - sMax);
        target->setCount (t, isBin (from) ? sourceCount (from) : 0);
    }
}

//==============================================================================
void LoudnessHistograms::setUpdateEnabled (MeasurementType set, bool on)
{
    // A set out of range is ignored.
    if (set >= 0 && set < MEASUREMENT_TYPE_COUNT)
        updateEnabled[(std::size_t) set] = on;
}

bool LoudnessHistograms::isUpdateEnabled (MeasurementType set) const
{
    return set >= 0 && set < MEASUREMENT_TYPE_COUNT && updateEnabled[(std::size_t) set];
}

bool LoudnessHistograms::isTypeEnabled (LoudnessWindowType type) const
{
    return type >= 0 && type < LOUDNESS_TYPE_COUNT && typeEnabled[(std::size_t) type];
}

bool LoudnessHistograms::isSetEnabled (MeasurementType set) const
{
    return set >= 0 && set < MEASUREMENT_TYPE_COUNT && setEnabled[(std::size_t) set];
}
