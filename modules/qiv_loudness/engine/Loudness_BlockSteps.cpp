// The per-block steps that live processing (Loudness_Processing.cpp) and the whole-file analysis
// (Loudness_Analysis.cpp) share: the gain transfer curve, peak holds, learning the automatic
// source and target ranges, parameter writes held back until the engine's locks are released,
// which measurement types a block needs, and recording a block in the timeline.
#include <qiv_loudness/engine/Loudness.h>

#include <common/util/PluginFormat.h>
#include <common/util/PluginRunFlags.h>

#include <algorithm>
#include <cmath>

namespace
{
// Stands for "no minimum yet": the history minima start here, so any measured value replaces it.
// computeTransfer returns it for a dynamics type it does not handle.
constexpr float plusInf = std::numeric_limits<float>::infinity();

/** max (0, a - b); minus infinity when either operand is not finite. */
float positiveDifference (float a, float b)
{
    // Examples: a = -1 and b = -9 give 8, while a = -9 and b = -1 give 0. If either side is minus
    // infinity (no value yet), the result is minus infinity rather than infinity or NaN.
    if (! std::isfinite (a) || ! std::isfinite (b))
        return Loudness::minusInf;
    return std::max (0.0f, a - b);
}
} // namespace

LoudnessWindowType Loudness::linkedVariant (int type) noexcept
{
    // Indexed by algorithm, in the same order as the unlinked types 0 to 4. The integrated
    // algorithm is last.
    static constexpr LoudnessWindowType byAlgorithm[] = {
        LOUDNESS_TYPE_MOMENTARY_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_RMS_LINKED,
        LOUDNESS_TYPE_TRUE_PEAK_LINKED, LOUDNESS_TYPE_PEAK_LINKED, LOUDNESS_TYPE_INTEGRATED_LINKED
    };
    // Unlinked types 0 to 4 map to themselves, linked types 5 to 9 map back by subtracting 5, and
    // both integrated types map to 5. For example, type 7 gives algorithm 2, which is the RMS
    // linked type. Any other type, such as 12 or 13, falls back to momentary linked.
    int algorithm = -1;
    if (type >= 0 && type <= 4)
        algorithm = type;
    else if (type >= 5 && type <= 9)
        algorithm = type - 5;
    else if (type == 10 || type == 11)
        algorithm = 5;
    return algorithm < 0 ? LOUDNESS_TYPE_MOMENTARY_LINKED : byAlgorithm[algorithm];
}

//==============================================================================
float Loudness::computeTransfer (float x, float inputLevel, float* levelOut, float holdOffset) const
{
    const float threshold = getThreshold();

    // Each case maps an input level x in dB to an output level; the caller takes out minus x as
    // the gain.
    switch (getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE))
    {
        case 0:
        {
            const float sMin = getSourceMin (LOUDNESS_TYPE_CURRENT), sMax = getSourceMax (LOUDNESS_TYPE_CURRENT);
            const float tMin = getTargetMin (LOUDNESS_TYPE_CURRENT), tMax = getTargetMax (LOUDNESS_TYPE_CURRENT);
            const int low = getInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3);

            // Below the source range, the low-level mode decides. Mode 1 keeps the current hold
            // gain applied to the input level. Modes 2 and 3 also report the input level as the
            // measured level through levelOut, so the caller records that instead of x. Mode 0
            // falls through to the curve.
            if (x < sMin)
            {
                if (low == 1)
                    return inputLevel + holdOffset;
                if (low == 2)
                {
                    if (levelOut != nullptr)
                        *levelOut = inputLevel;
                    return inputLevel;
                }
                if (low == 3)
                {
                    if (levelOut != nullptr)
                        *levelOut = inputLevel;
                    return std::min (inputLevel, -70.0f);
                }
            }

            // The curve maps the source range linearly onto the target range. Both spans are
            // floored at 0.001 dB so an empty or reversed range cannot divide by zero. For
            // example, source -30..-10 and target -20..-15 give a slope of 0.25, so x = -20 maps
            // to 10 * 0.25 - 20 = -17.5.
            const float slope = std::max (tMax - tMin, 0.001f) / std::max (sMax - sMin, 0.001f);
            const float offset = tMin - sMin;

            // With unit slope and no low-level mode, the whole curve is a plain shift by offset.
            if (std::abs (slope - 1.0f) < 0.001f && low == 0)
                return x + offset;
            // Above the source range the curve continues at unit slope from tMax. In the example,
            // x = -5 maps to -5 + 10 - 15 = -10.
            if (x > sMax)
                return x - sMax + tMax;
            if (x > sMin)
                return (x - sMin) * slope + tMin;
            return x + offset;
        }
        // Downward compression above the threshold. For example, threshold -20 and ratio 4 take x
        // = -8 to 12 / 4 - 20 = -17.
        case 1:
        {
            const float r = getFloat (PLUGIN_PARAM_FLOAT_RATIO_COMPRESS);
            return x > threshold ? (x - threshold) / r + threshold : x;
        }
        // Below the threshold, the distance to it is divided by the ratio, which raises quiet
        // levels. For example, x = -40, threshold -20 and ratio 4 give -25.
        case 2:
        {
            const float r = getFloat (PLUGIN_PARAM_FLOAT_RATIO_COMPRESS);
            return x < threshold ? threshold - (threshold - x) / r : x;
        }
        case 3:
        {
            const float r = getFloat (PLUGIN_PARAM_FLOAT_RATIO_EXPAND);
            return x < threshold ? threshold - (threshold - x) / r : x;
        }
        case 4:
        {
            const float r = getFloat (PLUGIN_PARAM_FLOAT_RATIO_EXPAND);
            return x > threshold ? (x - threshold) / r + threshold : x;
        }
        case 5:
        {
            // Held just below the threshold, so the limit itself is never reached.
            const float limit = threshold - 0.001f;
            return x > limit ? limit : x;
        }
        default:
            return plusInf;
    }
}

//==============================================================================
float Loudness::updatePeakHolds (LoudnessHistory& hist, int channel, LoudnessWindowType type,
                                 LoudnessMeasurement* m, bool update, bool allTypes, bool waitForLock)
{
    // Reads and stores in one step. Analysis instead splits the two: it reads during measuring and
    // applies later, under the engine's locks.
    return applyPeakHolds (hist, channel, type, readPeakHolds (channel, type, m, update), update, allTypes, waitForLock);
}

Loudness::PeakHoldReading Loudness::readPeakHolds (int channel, LoudnessWindowType type, LoudnessMeasurement* m, bool update,
                                                   unsigned visibleTypes)
{
    PeakHoldReading r {};
    // On an early return the reading stays invalid, and applyPeakHolds then stores nothing.
    if (m == nullptr || type < 0 || type >= LOUDNESS_TYPE_COUNT || channel < 0)
        return r;

    const bool linked = isLinkedType (type);
    const bool ownChannel = channel < m->getNumChannels();
    // A linked type is read from the measurement for any channel index. An unlinked type needs a
    // channel the measurement actually has.
    if (! linked && ! ownChannel)
        return r;

    // The block is finished before anything is read, so the holds and the loudness range include
    // it.
    if (update)
        m->finishBlock();

    const auto visible = [visibleTypes] (int t) { return ((visibleTypes >> t) & 1u) != 0; };
    // Types outside visibleTypes read as minus infinity, so one item of a shared pass never reads
    // kinds its own type does not measure.
    const auto read = [&] (int t) { return visible (t) ? m->getMeasurement (channel, t, false) : minusInf; };
    const auto hold = [&] (int t, int which) { return visible (t) ? m->getMaxHold (channel, t, which) : minusInf; };
    r.valid = true;
    r.current = read (type);
    r.integratedLinked = read (LOUDNESS_TYPE_INTEGRATED_LINKED);
    r.integratedChannel = ownChannel ? read (LOUDNESS_TYPE_INTEGRATED) : minusInf;
    r.integrated = linked ? r.integratedLinked : r.integratedChannel;

    const int tp = linked ? LOUDNESS_TYPE_TRUE_PEAK_LINKED : LOUDNESS_TYPE_TRUE_PEAK;
    const int sp = linked ? LOUDNESS_TYPE_PEAK_LINKED : LOUDNESS_TYPE_PEAK;
    // The three ratios each take a held peak minus a loudness value. PSR uses true-peak hold slot
    // 1 minus short-term, crest uses sample-peak hold slot 2 minus RMS, and PLR uses true-peak
    // hold slot 3 minus integrated. All are clamped at zero.
    r.psr = positiveDifference (hold (tp, 1), read (linked ? LOUDNESS_TYPE_SHORT_TERM_LINKED : LOUDNESS_TYPE_SHORT_TERM));
    r.crest = positiveDifference (hold (sp, 2), read (linked ? LOUDNESS_TYPE_RMS_LINKED : LOUDNESS_TYPE_RMS));
    r.plr = positiveDifference (hold (tp, 3), r.integrated);
    // The loudness range is read only on an updating call; otherwise it stays minus infinity.
    r.lra = update ? m->getLRA() : minusInf;
    return r;
}

float Loudness::applyPeakHolds (LoudnessHistory& hist, int channel, LoudnessWindowType type, const PeakHoldReading& r,
                                bool update, bool allTypes, bool waitForLock)
{
    if (! r.valid)
        return minusInf;
    const auto values = peakHoldValues (hist, channel, type, r);
    storePeakHolds (type, r, values, update, allTypes, waitForLock);
    return meterValue (values);
}

Loudness::PeakHoldRow Loudness::peakHoldValues (LoudnessHistory& hist, int channel, LoudnessWindowType type, const PeakHoldReading& r)
{
    float historyAverage = minusInf, historyMax = minusInf, historyMin = plusInf;
    float globalAverage = minusInf, globalMax = minusInf, globalMin = plusInf;

    auto& window = hist.getWindow (MEASUREMENT_TYPE_NORMAL, type);
    // A channel the history window lacks keeps every statistic at its "none" value.
    if (channel < window.getNumChannels())
    {
        // Averages of the measured values only: the blocks without a value (silence, a meter
        // still filling its window) are no part of them, and without any there is none.
        const auto& average = window.getAverage();
        // Sums and counts cover only blocks that had a value. For example, three valued blocks
        // summing to -69 give an average of -23.
        const int inWindow = average.getWindowSummedCount (channel);
        historyAverage = inWindow > 0 ? (float) (average.getWindowSum (channel) / inWindow) : minusInf;
        const double inTotal = average.getTotalSummedCount (channel);
        globalAverage = inTotal > 0.0 ? (float) (average.getTotalSum (channel) / inTotal) : minusInf;

        const auto& maxima = window.getMaximum();
        const auto& minima = window.getMinimum();
        // Maxima and minima may have fewer slots than the average, so each is checked on its own.
        if (channel < maxima.getNumSlots())
        {
            historyMax = maxima.isEmpty (channel) ? minusInf : maxima.getWindowExtremum (channel);
            globalMax = maxima.getExtremum (channel);
        }
        if (channel < minima.getNumSlots())
        {
            historyMin = minima.isEmpty (channel) ? plusInf : minima.getWindowExtremum (channel);
            globalMin = minima.getExtremum (channel);
        }
    }

    return { r.integrated, historyAverage, historyMax, historyMin, globalAverage, globalMax, globalMin, r.current, r.psr, r.plr, r.crest };
}

void Loudness::storePeakHolds (LoudnessWindowType type, const PeakHoldReading& r, const PeakHoldRow& values, bool update,
                               bool allTypes, bool waitForLock)
{
    // Without waitForLock, a busy lock makes the whole store be skipped rather than block.
    std::unique_lock lock (peakHoldMutex, std::defer_lock);
    if (waitForLock)
        lock.lock();
    else
        (void) lock.try_lock();

    if (lock.owns_lock())
    {
        // Entry 0 (integrated) and the latest loudness range are written only on an updating call.
        // With allTypes, every type gets the channel or linked integrated value that matches its
        // linkage.
        if (update)
        {
            if (allTypes)
            {
                for (auto t : loudnessTypeVisitOrder)
                {
                    peakHolds[(std::size_t) t][0] = isLinkedType (t) ? r.integratedLinked : r.integratedChannel;
                    peakHoldLatest[(std::size_t) t] = r.lra;
                }
            }
            else
            {
                peakHolds[(std::size_t) type][0] = r.integrated;
                peakHoldLatest[(std::size_t) type] = r.lra;
            }
        }

        // Entries 1 to 10 are always copied from the row.
        auto& row = peakHolds[(std::size_t) type];
        std::copy (values.begin() + 1, values.end(), row.begin() + 1);
    }
}

float Loudness::meterValue (const PeakHoldRow& row) const
{
    const int meterType = getInt (PLUGIN_PARAM_INT_METER_TYPE_V2);
    // Meter types 1 to 10 pick that entry of the row: 8 is PSR, 9 is PLR and 10 is crest.
    // meterTypeBits adds exactly the kinds those three need. Meter type 0 and any other value show
    // integrated.
    if (meterType >= 1 && meterType <= 10)
        return row[(std::size_t) meterType];
    return row[0];
}

//==============================================================================
void Loudness::updateAutoRange (float value, LoudnessHistory& hist, bool learnSource, bool learnTarget,
                                PendingWrites* pending)
{
    const auto type = (LoudnessWindowType) getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    auto& histograms = hist.getLevelHistograms();

    if (! std::isinf (value))
        histograms.add (0, type, MEASUREMENT_TYPE_NORMAL, value);

    // The processing state's block size is preferred; otherwise the configured one is used.
    const int blockSize = std::max (1, processingState.blockSize > 0 ? processingState.blockSize : getBlockSizeSamples());
    // The histogram must hold about 0.4 s of blocks before learning starts. For example, 48000 /
    // 512 * 0.4 = 37.5, truncated to 37.
    const auto minCount = (std::int64_t) ((double) getSampleRate() / blockSize * 0.4);
    const float attack = (float) std::max (1, getAttackSamples());
    const float release = (float) std::max (1, getReleaseSamples());

    // The range is learnt from the selected type's histogram, even though value is added whatever
    // the caller passes.
    if ((learnSource || learnTarget) && histograms.getCount (0, type, MEASUREMENT_TYPE_NORMAL) >= minCount)
    {
        const float centre = histograms.getGatedMean (0, type);
        const float width = histograms.getRange (0, type);

        if (std::isfinite (centre) && std::isfinite (width) && width >= 0.0f)
        {
            // The range is centred on the gated mean. For example, a centre of -23 and a width of
            // 8 give -27..-19.
            const float lo = centre - width * 0.5f;
            const float hi = centre + width * 0.5f;

            // Each call moves a fraction, blockSize / release upward or blockSize / attack
            // downward, of the remaining gap, and never more than the gap. For example, 512 /
            // 48000 of a 10 dB gap is about 0.107 dB. Gaps under 0.001 dB stop moving.
            const auto approach = [&] (float current, float goal) {
                if (std::abs (goal - current) < 0.001f)
                    return current;
                if (goal > current)
                    return current + std::min (goal - current, ((float) blockSize / release) * (goal - current));
                return current - std::min (current - goal, ((float) blockSize / attack) * (current - goal));
            };
            const bool dbfs = isDbfsLoudnessType (LOUDNESS_TYPE_CURRENT);
            const auto move = [&] (PluginParamFloat index, float goal) {
                if (pending == nullptr)
                {
                    const float current = getFloat (index);
                    const float next = approach (current, goal);
                    if (next != current)
                        deferFloatWrite (index, next);
                    return;
                }

                // With a pending list, a parameter already queued is advanced from its queued
                // value rather than its current one, so repeated blocks in one batch compound. A
                // new parameter is dropped once the list is full.
                auto* const begin = pending->writes.begin();
                auto* const end = begin + pending->count;
                auto* const entry = std::find_if (begin, end, [index] (const auto& w) { return w.first == index; });
                const float current = entry != end ? entry->second : getFloat (index);
                const float next = approach (current, goal);
                if (next == current)
                    return;
                if (entry != end)
                    entry->second = next;
                else if (pending->count < PendingWrites::capacity)
                    pending->writes[(std::size_t) pending->count++] = { index, next };
            };

            if (learnSource)
            {
                move (dbfs ? PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, lo);
                move (dbfs ? PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, hi);
            }
            if (learnTarget)
            {
                move (dbfs ? PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, lo);
                move (dbfs ? PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, hi);
            }
        }
    }

    // Set on every call, even when neither range is learnt or too few blocks were counted.
    learningActive = true;
}

void Loudness::deferFloatWrite (PluginParamFloat index, float value) noexcept
{
    // When not deferring, the write happens at once. Otherwise a repeated index only updates its
    // entry, and new indexes beyond maxDeferredWrites are dropped.
    if (! deferWrites)
    {
        setFloat (index, value, 0, nullptr);
        return;
    }

    for (int i = 0; i < deferredWriteCount; ++i)
    {
        if (deferredWrites[(std::size_t) i].index == index)
        {
            deferredWrites[(std::size_t) i].value = value;
            return;
        }
    }

    if (deferredWriteCount < maxDeferredWrites)
        deferredWrites[(std::size_t) deferredWriteCount++] = { index, value };
}

void Loudness::flushDeferredWrites()
{
    // The count is taken and cleared before any write, and the loop only uses the taken count.
    const int count = deferredWriteCount;
    deferredWriteCount = 0;
    for (int i = 0; i < count; ++i)
        setFloat (deferredWrites[(std::size_t) i].index, deferredWrites[(std::size_t) i].value, 0, nullptr);
}

//==============================================================================
void Loudness::addMeterTypeFlags (LoudnessMeasurement* m, int type) const
{
    if (m == nullptr)
        return;
    // The loop walks the bits from the lowest upward, adding each set type's index.
    for (unsigned bits = meterTypeBits (type), t = 0; bits != 0; bits >>= 1, ++t)
        if ((bits & 1u) != 0)
            m->addLoudnessType ((int) t);
}

unsigned Loudness::meterTypeBits (int type) const
{
    const bool linked = isLinkedType (type);
    const auto bit = [] (int t) { return 1u << t; };
    // Meter types outside 8 to 10 need no extra kinds.
    switch (getInt (PLUGIN_PARAM_INT_METER_TYPE_V2))
    {
        case 8: return bit (linked ? LOUDNESS_TYPE_SHORT_TERM_LINKED : LOUDNESS_TYPE_SHORT_TERM) | bit (linked ? LOUDNESS_TYPE_TRUE_PEAK_LINKED : LOUDNESS_TYPE_TRUE_PEAK);
        case 9: return bit (linked ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED) | bit (linked ? LOUDNESS_TYPE_TRUE_PEAK_LINKED : LOUDNESS_TYPE_TRUE_PEAK);
        case 10: return bit (linked ? LOUDNESS_TYPE_RMS_LINKED : LOUDNESS_TYPE_RMS) | bit (linked ? LOUDNESS_TYPE_PEAK_LINKED : LOUDNESS_TYPE_PEAK);
        default: return 0u;
    }
}

bool Loudness::needsStatistics() const
{
    return getBool (PLUGIN_PARAM_BOOL_SHOW_STATS) || getInt (PLUGIN_PARAM_INT_METER_TYPE_V2) == 0;
}

unsigned Loudness::neededMeasurementTypes() const
{
    // The kinds the per-block processing measures.
    if (getOptimizationState() == 2)
        return LoudnessMeasurement::allTypes;
    // The selected type is clamped so the shifts below stay inside the type range.
    const int selected = std::clamp (getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 0, (int) LOUDNESS_TYPE_COUNT - 1);
    const bool linked = isLinkedType (selected);
    const auto bit = [] (int type) { return 1u << type; };
    unsigned types = bit (selected);
    switch (getInt (PLUGIN_PARAM_INT_LIMITER_MODE))
    {
        case 1: types |= bit (linked ? LOUDNESS_TYPE_TRUE_PEAK_LINKED : LOUDNESS_TYPE_TRUE_PEAK); break;
        case 2: types |= bit (linked ? LOUDNESS_TYPE_PEAK_LINKED : LOUDNESS_TYPE_PEAK); break;
        default: break;
    }
    // Statistics, and meter type 0, show integrated, so integrated is measured whenever they are
    // on.
    if (needsStatistics())
        types |= bit (linked ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED);
    types |= meterTypeBits (selected);
    if (getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE) || getBool (PLUGIN_PARAM_BOOL_LEARN_TARGET))
        types |= bit (linkedVariant (selected));
    return types;
}

int Loudness::getBlockMode (int block) const
{
    // The cases are checked in order. Exporting skips both playing modes. Outside test runs the
    // mode is 0, and within them block -1 still gets 0 while any other block gets 3.
    const bool exp = exporting.load();
    const int optimization = getOptimizationState();
    const bool playing = isPlaying();

    if (! exp && optimization == 2 && playing)
        return 1;
    if (! exp && optimization > 4 && playing)
        return 2;
    // Test runs and self-test runs keep every block's values in the optimisation timeline.
    if (exp || ! (isTestRun() || isUnitTestRun()))
        return 0;
    return block == -1 ? 0 : 3;
}

int Loudness::getLookaheadBlocks() const
{
    const int blockSize = std::max (1, getBlockSizeSamples());
    const int budget = getLookaheadBudgetSamples() + getAttackBudgetSamples();
    if (budget <= 0)
        return 1;
    // For example, a budget of 1000 samples with 512-sample blocks gives 1024 / 512 + 1 = 3
    // blocks. A budget of zero or less still gives 1.
    return ceilMultiple (budget, blockSize) / blockSize + 1;
}

//==============================================================================
void Loudness::recordBlockEntry (LoudnessProcessingState& ps, LoudnessTimeline& timeline, int channel,
                                 LoudnessWindowType type, float x, float y)
{
    auto cell = timeline.tryAt (0, type, channel);
    if (cell == nullptr)
        return;

    const bool linked = isLinkedType (type);
    // A linked type uses one gain state. An unlinked type wraps the channel over the timeline's
    // channel count.
    const int n = linked ? 1 : timeline.getChannelCount();
    auto& states = ps.channelGainStates;
    const auto stateIndex = (std::size_t) (channel % std::max (n, 1));
    const float holdOffset = stateIndex < states.size() ? states[stateIndex].gainDb : 0.0f;

    // x may be replaced here by the input level y (low-level modes 2 and 3), and everything below
    // records the replaced value.
    const float out = computeTransfer (x, y, &x, holdOffset);
    const bool finite = out > minusInf && x > minusInf;
    const float gain = finite ? out - x : 0.0f;

    // Only the first finite gain seeds a state that is not ready. A linked type seeds every such
    // state at once.
    if (finite)
    {
        if (linked)
        {
            for (auto& s : states)
                if (s.notReady)
                {
                    s.gainDb = gain;
                    s.notReady = false;
                }
        }
        else if (stateIndex < states.size() && states[stateIndex].notReady)
        {
            states[stateIndex].gainDb = gain;
            states[stateIndex].notReady = false;
        }
    }

    cell->setMeasurement (MEASUREMENT_TYPE_SOURCE, x);
    cell->setMeasurement (MEASUREMENT_TYPE_NORMAL, minusInf);
    // The target recorded is the middle of the current target range.
    cell->setMeasurement (MEASUREMENT_TYPE_TARGET, (getTargetMin (LOUDNESS_TYPE_CURRENT) + getTargetMax (LOUDNESS_TYPE_CURRENT)) * 0.5f);
    cell->setMeasurement (MEASUREMENT_TYPE_OUTPUT, minusInf);

    if ((std::size_t) channel < states.size())
        states[(std::size_t) channel].typeValues[(std::size_t) type] = x;
}

void Loudness::setTimelineEntry (LoudnessHistory& hist, LoudnessTimeline& timeline, int block, LoudnessWindowType type,
                                 int channel, const float values[MEASUREMENT_TYPE_COUNT])
{
    // Every measurement slot is written, each through setTimelineSlot with histogram updates on.
    for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
        setTimelineSlot (hist, timeline, block, type, channel, values, (MeasurementType) set, true);
}

void Loudness::setTimelineSlot (LoudnessHistory& hist, LoudnessTimeline& timeline, int block, LoudnessWindowType type,
                                int channel, const float values[MEASUREMENT_TYPE_COUNT], MeasurementType slot,
                                bool updateHistograms)
{
    if (block < 0)
        return;

    auto cell = timeline.tryAt (block, type, channel);
    if (cell == nullptr)
        return;

    const float value = values[(int) slot];
    // A finite value replaces the cell's old finite value in the histograms, so each cell is
    // counted once. An infinite value is stored without touching the histograms.
    if (updateHistograms && ! std::isinf (value))
    {
        auto& histograms = hist.getLevelHistograms();
        const float old = cell->getMeasurement (slot);
        if (! std::isinf (old))
            histograms.remove (channel, type, slot, old);
        histograms.add (channel, type, slot, value);
    }
    cell->setMeasurement (slot, value);
}
