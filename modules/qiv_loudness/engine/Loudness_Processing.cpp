#include <qiv_loudness/engine/Loudness.h>

#include <qiv_loudness/params/LoudnessClock.h>
#include <common/util/PluginRunFlags.h>
#include <common/dsp/PluginVectors.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{

/** 10^(0.05 x) in float arithmetic; 0 for minus infinity. */
float gainOfLevel (float level)
{
    return level > Loudness::minusInf ? std::pow (10.0f, 0.05f * level) : 0.0f;
}

double gainOfLevelD (float level)
{
    return level > Loudness::minusInf ? std::pow (10.0, 0.05 * (double) level) : 0.0;
}

float absValue (float v) { return std::abs (v); }
float absValue (double v) { return (float) std::abs (v); }

using PluginVectors::Float4;

/** The largest magnitude of a block (NaNs are passed over). */
float largestMagnitude (const float* samples, int count)
{
    // Four lanes side by side; the maximum does not depend on the order.
    Float4 m = {};
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        Float4 v;
        std::memcpy (&v, samples + i, sizeof (v));
        v = PluginVectors::absOf (v);
        m = m < v ? v : m;
    }
    float peak = std::max (std::max (m[0], m[1]), std::max (m[2], m[3]));
    for (; i < count; ++i)
        peak = std::max (peak, absValue (samples[i]));
    return peak;
}

float largestMagnitude (const double* samples, int count)
{
    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = std::max (peak, absValue (samples[i]));
    return peak;
}

template <typename T>
float peakLevel (const T* samples, int count)
{
    const float peak = largestMagnitude (samples, count);
    if (! (peak > 0.0f))
        return Loudness::minusInf;
    return std::max (Loudness::minusInf, 20.0f * std::log10 (peak));
}

/** Nearest block of a host position (halves away from zero); -1 for a negative position or a
    block beyond the int range, so such positions never index a timeline. */
int blockOfPosition (std::int64_t position, int blockSize)
{
    if (position < 0 || blockSize <= 0)
        return -1;
    const std::int64_t whole = position / blockSize;
    const std::int64_t rest = position % blockSize;
    const std::int64_t block = whole + (2 * rest >= blockSize ? 1 : 0);
    return block > std::numeric_limits<int>::max() ? -1 : (int) block;
}

template <typename T>
struct Lines;

template <>
struct Lines<float>
{
    static LookaheadDelay<float>& input (LoudnessProcessingState& s) { return s.inputDelay; }
    static LookaheadDelay<float>& detector (LoudnessProcessingState& s) { return s.detectorDelay; }
    static LookaheadDelay<float>& output (LoudnessProcessingState& s) { return s.outputDelay; }
};

template <>
struct Lines<double>
{
    static LookaheadDelay<double>& input (LoudnessProcessingState& s) { return s.inputDelayD; }
    static LookaheadDelay<double>& detector (LoudnessProcessingState& s) { return s.detectorDelayD; }
    static LookaheadDelay<double>& output (LoudnessProcessingState& s) { return s.outputDelayD; }
};

/** Sets flush-to-zero and denormals-are-zero for the scope. */
struct DenormalScope
{
    juce::ScopedNoDenormals noDenormals;
};
} // namespace

//==============================================================================
bool Loudness::shouldMeasure() const
{
    if (preparing.load())
        return false;
    // Blocks rendered into a file go through the gain stage whoever looks.
    if (exporting.load() || isCaptureRun() || isTestRun() || isUnitTestRun())
        return true;
    return (getBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING) || isPlaying()) && editorOpen.load();
}

template <typename T>
struct OutputLines;

template <>
struct OutputLines<float>
{
    static LoudnessOutputDelay<float>& get (LoudnessProcessingState& s) { return s.hostOutput; }
};

template <>
struct OutputLines<double>
{
    static LoudnessOutputDelay<double>& get (LoudnessProcessingState& s) { return s.hostOutputD; }
};

/** Delays the output channels the engine was prepared for by the reported latency. */
template <typename T>
void delayOutput (LoudnessOutputDelay<T>& line, juce::AudioBuffer<T>& output)
{
    if (line.getLength() == 0)
        return;
    const int n = output.getNumSamples();
    for (int c = 0; c < std::min (output.getNumChannels(), line.getNumChannels()); ++c)
        line.process (c, output.getWritePointer (c), n);
    line.advance (n);
}

template <typename T>
void Loudness::passThrough (int inputChannels, int outputChannels, const juce::AudioBuffer<T>& input,
                            juce::AudioBuffer<T>& output)
{
    const int n = std::min (input.getNumSamples(), output.getNumSamples());
    const int copyChannels = std::min ({ inputChannels, outputChannels, input.getNumChannels(), output.getNumChannels() });

    for (int c = 0; c < copyChannels; ++c)
    {
        const T* src = input.getReadPointer (c);
        T* dst = output.getWritePointer (c);
        if (src != dst)
            std::copy (src, src + n, dst);
    }

    if (! output.hasBeenCleared())
        for (int c = std::max (0, inputChannels); c < std::min (outputChannels, output.getNumChannels()); ++c)
            output.clear (c, 0, output.getNumSamples());
}

template <typename T>
void Loudness::processBlock (int inputChannels, int outputChannels, const juce::AudioBuffer<T>& input,
                             const juce::AudioBuffer<T>& detector, juce::AudioBuffer<T>& output,
                             juce::int64 position, bool)
{
    processBlockImpl (inputChannels, outputChannels, input, detector, output, position);
}

template void Loudness::processBlock<float> (int, int, const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&,
                                             juce::AudioBuffer<float>&, juce::int64, bool);
template void Loudness::processBlock<double> (int, int, const juce::AudioBuffer<double>&, const juce::AudioBuffer<double>&,
                                              juce::AudioBuffer<double>&, juce::int64, bool);

void Loudness::processInPlace (int inputChannels, int outputChannels, juce::AudioBuffer<float>& buffer, juce::int64 position)
{
    processBlockImpl (inputChannels, outputChannels, buffer, buffer, buffer, position);
}

//==============================================================================
template <typename T>
void Loudness::processBlockImpl (int inputChannels, int outputChannels, const juce::AudioBuffer<T>& input,
                                 const juce::AudioBuffer<T>& detector, juce::AudioBuffer<T>& output,
                                 juce::int64 position)
{
    const bool measure = shouldMeasure();

    // The audio thread never waits for the engine: while a preparation, a reset or a reader
    // holds it, the block passes unmeasured. Its delayed samples are out of reach then, so
    // with a latency the block comes back silent.
    std::unique_lock engineLock (engineMutex, std::try_to_lock);
    if (! engineLock.owns_lock())
    {
        if (reportedLatency.load (std::memory_order_relaxed) == 0)
            passThrough (inputChannels, outputChannels, input, output);
        else
            output.clear();
        return;
    }
    // Cleared before the engine is released (declared after the lock).
    blockInProgress.store (true);
    const struct BlockMark
    {
        std::atomic<bool>& flag;
        ~BlockMark() { flag.store (false, std::memory_order_release); }
    } blockMark { blockInProgress };

    auto& ps = processingState;
    auto& hostOutput = OutputLines<T>::get (ps);

    // Not measured, or not prepared yet: the input passes, delayed by the latency.
    if (! measure || ps.blockSize <= 0 || ps.detectorMeasurement == nullptr)
    {
        passThrough (inputChannels, outputChannels, input, output);
        delayOutput (hostOutput, output);
        return;
    }

    DenormalScope denormals;
    float gainReductionToWrite = 0.0f;

    {
        auto& inputDelay = Lines<T>::input (ps);
        auto& detectorDelay = Lines<T>::detector (ps);
        auto& outputDelay = Lines<T>::output (ps);
        auto& detectorM = *ps.detectorMeasurement;
        auto& inputM = *ps.inputMeasurement;
        auto& outputM = *ps.outputMeasurement;

        // Channel counts: what the caller passes, never more than prepared.
        inputChannels = std::clamp (inputChannels, 0, ps.inputChannels);
        outputChannels = std::clamp (outputChannels, 0, ps.outputChannels);
        const int lineChannels = ps.inputChannels;
        const int outChannels = std::min ({ inputChannels, outputChannels, output.getNumChannels(), outputDelay.getNumChannels() });

        // This block's settings: the selected type, the block size captured at preparation, modes.
        const int selected = std::clamp (getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 0, (int) LOUDNESS_TYPE_COUNT - 1);
        const auto T_ = (LoudnessWindowType) selected;
        const int B = ps.blockSize; // captured at preparation, not the live parameter
        const int n = input.getNumSamples();
        const bool deltaRaster = isDeltaRasterType (getInt (PLUGIN_PARAM_INT_RASTER_TYPE));
        const bool sidechain = getBool (PLUGIN_PARAM_BOOL_SIDECHAIN);
        const bool playingOffline = getPlaybackState() == 3;
        const bool statsNeeded = needsStatistics();
        const bool learnSource = getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE);
        const bool learnTarget = getBool (PLUGIN_PARAM_BOOL_LEARN_TARGET);

        // What the three measurements measure in this block.
        const int measuredType = getOptimizationState() == 2 ? (int) LOUDNESS_TYPE_ALL : selected;
        const int limiterMode = getInt (PLUGIN_PARAM_INT_LIMITER_MODE);
        for (auto* m : { &inputM, &detectorM, &outputM })
        {
            m->setLoudnessType (measuredType, limiterMode);
            if (statsNeeded)
                m->addLoudnessType (isLinkedType (selected) ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED);
            addMeterTypeFlags (m, selected);
            if (learnSource || learnTarget)
                m->addLoudnessType (linkedVariant (selected));
        }

        // A kind measured without storage (the optimisation asks for every kind, a parameter
        // changed) reads minus infinity until the engine's worker has added it.
        if ((detectorM.getMissingTypes() | outputM.getMissingTypes() | (sidechain ? inputM.getMissingTypes() : 0u)) != 0)
            requestWork (workMeasurementStorage);

        // Measurement settings that parameters changed were applied under the engine mutex and
        // off the audio thread (window storage may have to grow).

        // Input and detector signals into their delay lines, with the input gain.
        const float gIn = gainOfLevel (getFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2));
        for (int c = 0; c < lineChannels; ++c)
        {
            const bool present = c < inputChannels;
            const T* src = present && c < input.getNumChannels() ? input.getReadPointer (c) : nullptr;
            const T* det = present && c < detector.getNumChannels() ? detector.getReadPointer (c) : nullptr;
            inputDelay.write (c, src, position, n, T (0), gIn);
            detectorDelay.write (c, det, position, n, T (0), gIn);
        }
        ps.inputAvailable.store (inputDelay.getNumChannels() > 0 ? inputDelay.getUnreadCount (0) : 0, std::memory_order_relaxed);

        // The audio thread does not wait for the timelines or the history either: while
        // a reader or the optimisation holds one, the blocks are still measured (and the audio
        // passes), but their values skip the level timeline, the history and the peak holds.
        std::unique_lock timelineLock (timelineMutex, std::try_to_lock);
        std::unique_lock historyLock (historyMutex, std::try_to_lock);
        const bool bookkeeping = timelineLock.owns_lock() && historyLock.owns_lock();
        deferWrites = true;
        // The values of one host block are stamped with one reading of the wall clock (a capture
        // run's clock is the sample position, which moves within the block).
        if (bookkeeping && ! isCaptureRun())
            hosts.blockTimeMs = getCurrentTimeMs (*this);
        // The block moves what the history, its histograms and peaks show.
        if (bookkeeping)
            history.noteChange();

        const int L = ps.latencySamples;
        const int blocksInRing = L > 0 ? std::max (1, L / B) : 1;
        const int slotsPerChannelType = std::min (lineChannels, detectorM.getNumChannels());
        const auto slotCount = [&] (int type) { return isLinkedType (type) ? 1 : slotsPerChannelType; };

        LoudnessChannelArrangements::AudioReader arrangement (*this);
        auto& outputPeaks = history.getOutputPeaks();
        bool discontinuityHandled = false;
        bool anyProcessed = false;
        float lastGain = 0.0f;

        // One pass per whole processing block waiting in the detector line.
        while (detectorDelay.getNumChannels() > 0 && detectorDelay.getUnreadCount (0) >= B)
        {
            // A jump of the host position restarts the history (and the peak holds while playing).
            bool disc = false;
            for (int c = 0; c < lineChannels; ++c)
                disc = detectorDelay.hasDiscontinuity (c, B) || disc;

            if (disc && ! discontinuityHandled && bookkeeping)
            {
                discontinuityHandled = true;
                // Clearing every histogram takes long: the engine's worker does it.
                if (isPlaying())
                    requestWork (workDiscontinuity);
                history.resetQueues();
            }

            // Detector (and side-chain input) measurement of the block.
            for (int c = 0; c < lineChannels; ++c)
            {
                if (sidechain && c < inputM.getNumChannels())
                    inputM.process (c, inputDelay.getReadPointer (c, ps.lookaheadOffset, B), B);
                if (c < detectorM.getNumChannels())
                    detectorM.process (c, detectorDelay.getReadPointer (c, 0, B), B);
                detectorDelay.advance (c, B);
            }

            // The input line's read offset grows by a block up to the look-ahead.
            ps.lookaheadOffset = std::min (std::max (0, L - B), ps.lookaheadOffset + B);

            // The block's values into the look-ahead timeline.
            for (auto type : loudnessTypeVisitOrder)
            {
                for (int s = 0; s < slotCount (type); ++s)
                {
                    if (auto* cell = ps.lookaheadTimeline.tryAt (ps.ringWriteIndex, type, s))
                    {
                        cell->values[0] = detectorM.getMeasurement (s, type, false);
                        if (sidechain)
                            cell->values[1] = inputM.getMeasurement (s, type, false);
                    }
                }
            }

            // Gain stage: once the look-ahead is filled, the delayed block goes to the output line.
            const int need = L > 0 ? L : inputDelay.defaultAdvance;
            if (inputDelay.getNumChannels() == 0 || inputDelay.getUnreadCount (0) < need)
            {
                for (int c = 0; c < inputChannels && c < (int) ps.channelGainStates.size(); ++c)
                    ps.channelGainStates[(std::size_t) c].notReady = true;
            }
            else
            {
                int blockIndex = 0;
                const auto p = inputDelay.getNumChannels() > 0 ? inputDelay.getReadPosition (0) : LookaheadDelay<T>::noPosition;
                if (p != LookaheadDelay<T>::noPosition)
                    blockIndex = blockOfPosition (p, B);

                const bool isExporting = exporting.load();
                const auto lookahead = [&] (LoudnessWindowType type, int s) -> const LoudnessTimelineCell* { return ps.lookaheadTimeline.find (ps.ringReadIndex, type, s); };

                if (isExporting)
                {
                    const float outGainLevel = getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2);
                    const T gOut = std::is_same_v<T, double> ? (T) gainOfLevelD (outGainLevel) : (T) gainOfLevel (outGainLevel);

                    for (int c = 0; c < outChannels; ++c)
                    {
                        const T* src = inputDelay.getReadPointer (c, 0, inputDelay.defaultAdvance);
                        T* dst = outputDelay.appendZeros (c, LookaheadDelay<T>::noPosition, B);
                        const bool inArrangement = c < arrangement.getNumChannels();
                        const bool processed = ! inArrangement || arrangement.isActive (c);
                        const bool audible = ! inArrangement || arrangement.isAudible (c);

                        if (src != nullptr && audible)
                        {
                            if (processed)
                                for (int i = 0; i < B; ++i)
                                    dst[i] = gOut * src[i];
                            else
                                std::copy (src, src + B, dst);
                        }

                        if (bookkeeping && c < outputPeaks.getNumSlots())
                            outputPeaks.pushMax (peakLevel (dst, B), c);
                    }
                }
                else
                {
                    // Level-timeline entries of the block from the look-ahead values.
                    for (auto type : loudnessTypeVisitOrder)
                    {
                        const bool measured = detectorM.hasLoudnessType (type);
                        for (int s = 0; s < slotCount (type); ++s)
                        {
                            float x = minusInf, y = minusInf;
                            if (measured)
                                if (const auto* la = lookahead (type, s))
                                {
                                    x = la->values[0];
                                    y = sidechain ? la->values[1] : la->values[0];
                                }
                            if (bookkeeping)
                                recordBlockEntry (ps, levelTimeline, s, type, x, y);
                        }
                    }

                    // Channels through the gain stage (0 dB in this product).
                    const T unity = T (1);
                    for (int c = 0; c < outChannels; ++c)
                    {
                        const int s = c % std::max (1, slotCount (T_));
                        auto& R = ps.channelGainStates[(std::size_t) c];
                        const auto* levelCell = bookkeeping ? levelTimeline.find (0, T_, s) : nullptr;
                        const float cur = levelCell != nullptr ? levelCell->getMeasurement (MEASUREMENT_TYPE_SOURCE) : minusInf;

                        const T* src = inputDelay.getReadPointer (c, 0, inputDelay.defaultAdvance);
                        T* dst = outputDelay.appendZeros (c, LookaheadDelay<T>::noPosition, B);
                        const bool inArrangement = c < arrangement.getNumChannels();
                        const bool processed = ! inArrangement || arrangement.isActive (c);
                        const bool audible = ! inArrangement || arrangement.isAudible (c);

                        R.currentValue = cur;
                        const float g = 0.0f;
                        if (audible && src != nullptr)
                        {
                            if (processed)
                                for (int i = 0; i < B; ++i)
                                    dst[i] = src[i] * unity;
                            else
                                std::copy (src, src + B, dst);
                        }
                        if (processed)
                        {
                            gainStageLevelDb.store (minusInf, std::memory_order_relaxed);
                            gainReductionToWrite = g;
                            anyProcessed = true;
                            lastGain = g;
                        }

                        if (bookkeeping && c < outputPeaks.getNumSlots())
                            outputPeaks.pushMax (peakLevel (dst, B), c);
                        if (c < outputM.getNumChannels())
                            outputM.process (c, dst, B);
                        R.gainDb = g;
                    }
                    // Channels the host does not take still complete the linked measurement as silence.
                    for (int c = outChannels; c < outputM.getNumChannels(); ++c)
                        outputM.process (c, static_cast<const float*> (nullptr), B);

                    // The gain of the last processed channel; 0 dB when no channel was processed.
                    if (! anyProcessed)
                        gainReductionToWrite = 0.0f;
                    gainDb.store (anyProcessed ? lastGain : 0.0f, std::memory_order_relaxed);

                    // Range learning from the linked level.
                    if (bookkeeping && guardCount.load() <= 0)
                    {
                        if (! learnSource && ! learnTarget)
                        {
                            learningActive = false;
                        }
                        else if (! history.getLevelHistograms().isResident (0, T_, MEASUREMENT_TYPE_NORMAL))
                        {
                            // Learning starts once the worker has given its histogram memory.
                            requestWork (workMeasurementStorage);
                        }
                        else
                        {
                            const auto* cell = levelTimeline.find (0, linkedVariant (selected), 0);
                            const float x = cell != nullptr ? cell->getMeasurement (MEASUREMENT_TYPE_SOURCE) : minusInf;
                            if (! learningActive)
                                history.getLevelHistograms().reset (0, T_, LoudnessHistograms::allSets);
                            updateAutoRange (x, history, learnSource, learnTarget);
                        }
                    }

                    // Source and Target of the delayed audio.
                    for (auto type : loudnessTypeVisitOrder)
                    {
                        if (! bookkeeping)
                            break;
                        for (int s = 0; s < slotCount (type); ++s)
                        {
                            auto* e = levelTimeline.tryAt (0, type, s);
                            const auto* la = lookahead (type, s);
                            if (e == nullptr || la == nullptr)
                                continue;
                            const float v = sidechain ? la->values[1] : la->values[0];
                            const float currentValue = (std::size_t) s < ps.channelGainStates.size()
                                                         ? ps.channelGainStates[(std::size_t) s].currentValue
                                                         : minusInf;
                            const float source = e->getMeasurement (MEASUREMENT_TYPE_SOURCE);
                            const float delta = std::isinf (currentValue) || std::isinf (source) ? 0.0f : currentValue - source;
                            e->setMeasurement (MEASUREMENT_TYPE_SOURCE, v);
                            e->setMeasurement (MEASUREMENT_TYPE_TARGET, std::isinf (v) ? v : v + delta);
                        }
                    }

                    // Output values with their peak holds.
                    for (auto type : loudnessTypeVisitOrder)
                    {
                        if (! bookkeeping)
                            break;
                        if (! detectorM.hasLoudnessType (type))
                            continue;
                        for (int c = 0; c < outChannels; ++c)
                        {
                            const int s = c % std::max (1, slotCount (type));
                            const float value = updatePeakHolds (history, s, type, &outputM, statsNeeded, false, false);
                            if (auto* e = levelTimeline.tryAt (0, type, s))
                                e->setMeasurement (MEASUREMENT_TYPE_OUTPUT, value);
                        }
                    }
                }

                // The input line moves on by its default advance.
                for (int c = 0; c < lineChannels; ++c)
                    inputDelay.advance (c, 0);

                // History queues and optimisation timeline entries, by the block's mode.
                const int mode = getBlockMode (blockIndex);
                for (auto type : loudnessTypeVisitOrder)
                {
                    if (! bookkeeping)
                        break;
                    const bool measured = detectorM.hasLoudnessType (type);
                    for (int s = 0; s < slotCount (type); ++s)
                    {
                        const auto* eCell = levelTimeline.find (0, type, s);
                        if (eCell == nullptr)
                            continue;
                        const auto e = *eCell;
                        const float eSource = e.getMeasurement (MEASUREMENT_TYPE_SOURCE);
                        const float eTarget = e.getMeasurement (MEASUREMENT_TYPE_TARGET);
                        const float eOutput = e.getMeasurement (MEASUREMENT_TYPE_OUTPUT);

                        if (! deltaRaster && (mode == 0 || mode == 2 || mode == 3))
                        {
                            history.enqueueValue (s, type, MEASUREMENT_TYPE_SOURCE, eSource, playingOffline);
                            history.enqueueValue (s, type, MEASUREMENT_TYPE_TARGET, eTarget, playingOffline);
                        }

                        if (measured)
                        {
                            const float x = updatePeakHolds (history, s, type, &outputM, statsNeeded, false, false);
                            if (deltaRaster)
                            {
                                const auto diff = [] (float a, float b) { return std::isinf (a) || std::isinf (b) ? 0.0f : a - b; };
                                history.enqueueDelta (s, type, diff (x, eTarget), diff (x, eSource), playingOffline);
                            }
                            else if (mode == 0 || mode == 3)
                            {
                                history.enqueueValue (s, type, MEASUREMENT_TYPE_OUTPUT, x, playingOffline);
                                history.enqueueValue (s, type, MEASUREMENT_TYPE_NORMAL, eSource, playingOffline);
                            }
                        }

                        if (blockIndex < 0)
                            continue; // no usable host position (pre-roll, count-in, out of range)

                        if (mode == 3)
                        {
                            if (const auto* cell = optimizationTimeline.tryAt (blockIndex, type, s))
                            {
                                float v[MEASUREMENT_TYPE_COUNT] = { eSource, cell->getMeasurement (MEASUREMENT_TYPE_NORMAL), eTarget, eOutput };
                                setTimelineEntry (history, optimizationTimeline, blockIndex, type, s, v);
                            }
                        }
                        else if (mode == 2)
                        {
                            if (measured && blockIndex < optimizationTimeline.getBlockCount())
                                if (auto* cell = optimizationTimeline.tryAt (blockIndex, type, s))
                                {
                                    cell->setMeasurement (MEASUREMENT_TYPE_TARGET, eTarget);
                                    cell->setMeasurement (MEASUREMENT_TYPE_OUTPUT, eOutput);
                                }
                        }
                        else if (mode == 1)
                        {
                            if (const auto* cell = optimizationTimeline.tryAt (blockIndex, type, s))
                            {
                                float v[MEASUREMENT_TYPE_COUNT] = { eSource, cell->getMeasurement (MEASUREMENT_TYPE_NORMAL), minusInf, minusInf };
                                for (auto set : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
                                    setTimelineSlot (history, optimizationTimeline, blockIndex, type, s, v, set, true);
                            }
                        }
                    }
                }

                // Next look-ahead slot to read.
                ps.ringReadIndex = ps.ringReadIndex + 1 >= blocksInRing ? 0 : ps.ringReadIndex + 1;
            }

            // Next look-ahead slot to write; the store's sample position moves on by a block.
            ps.ringWriteIndex = ps.ringWriteIndex + 1 >= blocksInRing ? 0 : ps.ringWriteIndex + 1;
            advanceSamplePosition ((std::uint64_t) B);
        }

        // The host block. The processed blocks in the output line fed the output measurement and
        // peaks; the host gets the input through the same per-sample stage (input gain, channel
        // arrangement, export gain), delayed by exactly the reported latency.
        for (int c = 0; c < outputDelay.getNumChannels(); ++c)
            outputDelay.advance (c, outputDelay.getUnreadCount (c));

        if (n > 0)
        {
            const float outGainLevel = exporting.load() ? getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2) : 0.0f;
            const T gOut = std::is_same_v<T, double> ? (T) gainOfLevelD (outGainLevel) : (T) gainOfLevel (outGainLevel);
            float newest = minusInf, held = minusInf;
            for (int c = 0; c < outChannels; ++c)
            {
                const bool inArrangement = c < arrangement.getNumChannels();
                const bool processed = ! inArrangement || arrangement.isActive (c);
                const bool audible = ! inArrangement || arrangement.isAudible (c);
                const T* src = c < input.getNumChannels() ? input.getReadPointer (c) : nullptr;
                T* dst = output.getWritePointer (c); // marks the buffer as not clear
                if (! audible || src == nullptr)
                {
                    std::fill (dst, dst + n, T (0));
                }
                else
                {
                    const T g = processed ? gOut : T (1);
                    if (gIn == 1.0f && g == T (1))
                    {
                        if (src != dst)
                            std::copy (src, src + n, dst);
                    }
                    else
                    {
                        const T in = (T) gIn;
                        for (int i = 0; i < n; ++i)
                            dst[i] = g * (in * src[i]);
                    }
                }
                if (bookkeeping && c < outputPeaks.getNumSlots() && ! outputPeaks.isEmpty (c))
                {
                    newest = std::max (newest, outputPeaks.getNewest (c));
                    held = std::max (held, outputPeaks.getWindowExtremum (c));
                }
            }
            if (bookkeeping)
            {
                outputPeakDb.store (newest, std::memory_order_relaxed);
                outputPeakHoldDb.store (held, std::memory_order_relaxed);
            }
            delayOutput (hostOutput, output);
        }

        if (bookkeeping)
            hosts.blockTimeMs = -1.0;
        deferWrites = false;
        // The timeline and history locks are released here, the engine's just after.
    }
    engineLock.unlock();

    // Parameter writes notify listeners: never while the engine's locks are held.
    flushDeferredWrites();
    setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, gainReductionToWrite, 0, nullptr);
}

template void Loudness::processBlockImpl<float> (int, int, const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&,
                                                 juce::AudioBuffer<float>&, juce::int64);
template void Loudness::processBlockImpl<double> (int, int, const juce::AudioBuffer<double>&, const juce::AudioBuffer<double>&,
                                                  juce::AudioBuffer<double>&, juce::int64);

//==============================================================================
void Loudness::applyAllMeasurementSettings()
{
    auto& ps = processingState;
    const std::array<LoudnessMeasurement*, 3> measurements { ps.detectorMeasurement.get(), ps.inputMeasurement.get(),
                                                             ps.outputMeasurement.get() };
    for (int slot = 0; slot < 3; ++slot)
        if (auto* m = measurements[(std::size_t) slot])
        {
            applyMeasurementSettings (1.0f, *m, slot);
            m->reserveForBlock (std::max (1, ps.blockSize));
        }
}

void Loudness::applyMeasurementSettings (float scale, LoudnessMeasurement& m, int slot)
{
    const int weighting = getInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2);
    auto& applied = processingState.appliedWeighting[(std::size_t) slot];
    // A fresh measurement starts with K-weighting.
    if ((applied < 0 && weighting != 0) || (applied >= 0 && applied != weighting))
        m.setWeightingType (weighting);
    applied = weighting;

    m.setRmsWindowMs (scale * getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS));
    m.setMomentaryWindowMs (scale * getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS));
    m.setShortTermWindowMs (scale * getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS));
    m.resizeMaxHold();
    m.adaptiveType = getInt (PLUGIN_PARAM_INT_ADAPTIVE_TYPE);
    m.adaptiveEdges = getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES);
    m.adaptiveThreshold = getFloat (PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD);
}
