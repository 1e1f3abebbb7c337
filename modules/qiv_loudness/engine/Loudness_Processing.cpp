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

/** The gain of a level in the sample type. */
template <typename T>
T gainOf (float level)
{
    if constexpr (std::is_same_v<T, double>)
        return (T) gainOfLevelD (level);
    else
        return gainOfLevel (level);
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
void Loudness::writeAudioStage (const LoudnessChannelArrangements::AudioReader& arrangement, float inputGain, int channels,
                                const juce::AudioBuffer<T>& input, juce::AudioBuffer<T>& output, int n, bool arranged)
{
    const T gOut = gainOf<T> (exporting.load() ? getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2) : 0.0f);
    const T in = (T) inputGain;
    const int arrangedChannels = arranged ? arrangement.getNumChannels() : 0;
    for (int c = 0; c < channels; ++c)
    {
        const T* src = c < input.getNumChannels() ? input.getReadPointer (c) : nullptr;
        T* dst = output.getWritePointer (c); // marks the buffer as not clear
        // A channel beyond the arrangement is heard and metered.
        const bool outside = c >= arrangedChannels;
        if (src == nullptr || ! (outside || arrangement.isAudible (c)))
        {
            std::fill (dst, dst + n, T (0));
            continue;
        }
        const T g = outside || arrangement.isActive (c) ? gOut : T (1);
        if (in == T (1) && g == T (1))
        {
            if (src != dst)
                std::copy (src, src + n, dst);
        }
        else
        {
            for (int i = 0; i < n; ++i)
                dst[i] = g * (in * src[i]);
        }
    }
}

template <typename T>
void Loudness::passThrough (int inputChannels, int outputChannels, const juce::AudioBuffer<T>& input,
                            juce::AudioBuffer<T>& output, const juce::AudioChannelSet* hostLayout)
{
    const int n = std::min (input.getNumSamples(), output.getNumSamples());
    const int copyChannels = std::min ({ inputChannels, outputChannels, input.getNumChannels(), output.getNumChannels() });
    {
        const LoudnessChannelArrangements::AudioReader arrangement (*this);
        // An arrangement made for another layout (a file's, while the engine is the file's) mutes
        // and solos nothing of the host's channels.
        const bool arranged = hostLayout == nullptr || arrangement.get().layout == *hostLayout;
        writeAudioStage (arrangement, gainOfLevel (getFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2)), copyChannels, input, output,
                         n, arranged);
    }

    if (! output.hasBeenCleared())
        for (int c = std::max (0, inputChannels); c < std::min (outputChannels, output.getNumChannels()); ++c)
            output.clear (c, 0, output.getNumSamples());
}

template <typename T>
void Loudness::passBusyBlock (int inputChannels, int outputChannels, const juce::AudioBuffer<T>& input,
                              juce::AudioBuffer<T>& output, const juce::AudioChannelSet* hostLayout)
{
    if (reportedLatency.load (std::memory_order_relaxed) == 0)
        passThrough (inputChannels, outputChannels, input, output, hostLayout);
    else
        output.clear();
}

template void Loudness::passBusyBlock<float> (int, int, const juce::AudioBuffer<float>&, juce::AudioBuffer<float>&,
                                              const juce::AudioChannelSet*);
template void Loudness::passBusyBlock<double> (int, int, const juce::AudioBuffer<double>&, juce::AudioBuffer<double>&,
                                               const juce::AudioChannelSet*);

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
/** One host block through the measured live path, in stages: the block's settings (read when
    it is made), the delay lines, one pass per processing block (measurement, gain stage,
    bookkeeping) and the host's output. Runs on the audio thread with the engine mutex held;
    what it records in the timelines and the history it records only with their locks held
    too (`bookkeeping`). */
template <typename T>
class Loudness::LiveBlock
{
public:
    LiveBlock (Loudness& owner, const LoudnessChannelArrangements::AudioReader& channelArrangement, int inputChannelCount,
               int outputChannelCount, const juce::AudioBuffer<T>& inputBuffer, const juce::AudioBuffer<T>& detectorBuffer,
               juce::AudioBuffer<T>& outputBuffer, juce::int64 hostPosition)
        : engine (owner),
          ps (owner.processingState),
          arrangement (channelArrangement),
          input (inputBuffer),
          detector (detectorBuffer),
          output (outputBuffer),
          position (hostPosition),
          inputDelay (Lines<T>::input (ps)),
          detectorDelay (Lines<T>::detector (ps)),
          outputDelay (Lines<T>::output (ps)),
          inputM (*ps.inputMeasurement),
          detectorM (*ps.detectorMeasurement),
          outputM (*ps.outputMeasurement),
          outputPeaks (owner.history.getOutputPeaks())
    {
        // Channel counts: what the caller passes, never more than prepared.
        inputChannels = std::clamp (inputChannelCount, 0, ps.inputChannels);
        outputChannels = std::clamp (outputChannelCount, 0, ps.outputChannels);
        lineChannels = ps.inputChannels;
        outChannels = std::min ({ inputChannels, outputChannels, output.getNumChannels(), outputDelay.getNumChannels() });

        // This block's settings: the selected type, the block size captured at preparation, modes.
        selected = std::clamp (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 0, (int) LOUDNESS_TYPE_COUNT - 1);
        selectedType = (LoudnessWindowType) selected;
        blockSize = ps.blockSize; // captured at preparation, not the live parameter
        hostSamples = input.getNumSamples();
        deltaRaster = isDeltaRasterType (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE));
        sidechain = engine.getBool (PLUGIN_PARAM_BOOL_SIDECHAIN);
        playingOffline = engine.getPlaybackState() == 3;
        statsNeeded = engine.needsStatistics();
        learnSource = engine.getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE);
        learnTarget = engine.getBool (PLUGIN_PARAM_BOOL_LEARN_TARGET);
        inputGain = gainOfLevel (engine.getFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2));

        latency = ps.latencySamples;
        blocksInRing = latency > 0 ? std::max (1, latency / blockSize) : 1;
        slotsPerChannelType = std::min (lineChannels, detectorM.getNumChannels());
    }

    /** What the three measurements measure in this block. A kind measured without storage (the
        optimisation asks for every kind, a parameter changed) reads minus infinity until the
        engine's worker has added it. The measurement settings that parameters changed were
        applied under the engine mutex off the audio thread (window storage may have to grow). */
    [[gnu::always_inline]] void selectMeasuredKinds()
    {
        const int measuredType = engine.getOptimizationState() == 2 ? (int) LOUDNESS_TYPE_ALL : selected;
        const int limiterMode = engine.getInt (PLUGIN_PARAM_INT_LIMITER_MODE);
        for (auto* m : { &inputM, &detectorM, &outputM })
        {
            m->setLoudnessType (measuredType, limiterMode);
            if (statsNeeded)
                m->addLoudnessType (isLinkedType (selected) ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED);
            engine.addMeterTypeFlags (m, selected);
            if (learnSource || learnTarget)
                m->addLoudnessType (linkedVariant (selected));
        }

        if ((detectorM.getMissingTypes() | outputM.getMissingTypes() | (sidechain ? inputM.getMissingTypes() : 0u)) != 0)
            engine.requestWork (workMeasurementStorage);
    }

    /** The input and detector signals into their delay lines, with the input gain. */
    [[gnu::always_inline]] void writeDelayLines()
    {
        for (int c = 0; c < lineChannels; ++c)
        {
            const bool present = c < inputChannels;
            const T* src = present && c < input.getNumChannels() ? input.getReadPointer (c) : nullptr;
            const T* det = present && c < detector.getNumChannels() ? detector.getReadPointer (c) : nullptr;
            inputDelay.write (c, src, position, hostSamples, T (0), inputGain);
            detectorDelay.write (c, det, position, hostSamples, T (0), inputGain);
        }
        ps.inputAvailable.store (inputDelay.getNumChannels() > 0 ? inputDelay.getUnreadCount (0) : 0, std::memory_order_relaxed);
    }

    /** With `locksHeld` (the timeline and history locks) the block's values are recorded; without,
        the blocks are still measured and the audio passes, but their values skip the level
        timeline, the history and the peak holds. Parameter writes wait for flushDeferredWrites. */
    [[gnu::always_inline]] void beginBookkeeping (bool locksHeld)
    {
        bookkeeping = locksHeld;
        engine.deferWrites = true;
        // The values of one host block are stamped with one reading of the wall clock (a capture
        // run's clock is the sample position, which moves within the block).
        if (bookkeeping && ! isCaptureRun())
            engine.hosts.blockTimeMs = getCurrentTimeMs (engine);
        // The block moves what the history, its histograms and peaks show.
        if (bookkeeping)
            engine.history.noteChange();
    }

    [[gnu::always_inline]] void endBookkeeping()
    {
        if (bookkeeping)
            engine.hosts.blockTimeMs = -1.0;
        engine.deferWrites = false;
    }

    /** One pass per whole processing block waiting in the detector line. */
    [[gnu::always_inline]] void processWaitingBlocks()
    {
        while (detectorDelay.getNumChannels() > 0 && detectorDelay.getUnreadCount (0) >= blockSize)
        {
            restartHistoryOnJump();
            measureBlock();

            // Gain stage: once the look-ahead is filled, the delayed block goes to the output line.
            const int need = latency > 0 ? latency : inputDelay.defaultAdvance;
            if (inputDelay.getNumChannels() == 0 || inputDelay.getUnreadCount (0) < need)
            {
                for (int c = 0; c < inputChannels && c < (int) ps.channelGainStates.size(); ++c)
                    ps.channelGainStates[(std::size_t) c].notReady = true;
            }
            else
            {
                releaseDelayedBlock();
            }

            // Next look-ahead slot to write; the store's sample position moves on by a block.
            ps.ringWriteIndex = ps.ringWriteIndex + 1 >= blocksInRing ? 0 : ps.ringWriteIndex + 1;
            engine.advanceSamplePosition ((std::uint64_t) blockSize);
        }
    }

    /** The host block. The processed blocks in the output line fed the output measurement and
        peaks; the host gets the input through the per-sample stage every path that passes audio
        takes (input gain, channel arrangement, export gain), delayed by exactly the reported
        latency. */
    [[gnu::always_inline]] void writeHostOutput()
    {
        for (int c = 0; c < outputDelay.getNumChannels(); ++c)
            outputDelay.advance (c, outputDelay.getUnreadCount (c));
        if (hostSamples <= 0)
            return;

        engine.writeAudioStage (arrangement, inputGain, outChannels, input, output, hostSamples);
        float newest = minusInf, held = minusInf;
        for (int c = 0; c < outChannels; ++c)
        {
            if (bookkeeping && c < outputPeaks.getNumSlots() && ! outputPeaks.isEmpty (c))
            {
                newest = std::max (newest, outputPeaks.getNewest (c));
                held = std::max (held, outputPeaks.getWindowExtremum (c));
            }
        }
        if (bookkeeping)
        {
            engine.outputPeakDb.store (newest, std::memory_order_relaxed);
            engine.outputPeakHoldDb.store (held, std::memory_order_relaxed);
        }
        delayOutput (OutputLines<T>::get (ps), output);
    }

    /** The gain reduction for the parameter, written once the engine's locks are released. */
    float gainReductionToWrite = 0.0f;

private:
    bool isProcessed (int c) const { return c >= arrangement.getNumChannels() || arrangement.isActive (c); }
    bool isAudible (int c) const { return c >= arrangement.getNumChannels() || arrangement.isAudible (c); }
    int slotCount (int type) const { return isLinkedType (type) ? 1 : slotsPerChannelType; }
    static constexpr auto detectorSet = LoudnessProcessingState::lookaheadDetectorSet;
    static constexpr auto inputSet = LoudnessProcessingState::lookaheadInputSet;
    LoudnessTimeline::ConstCell lookahead (LoudnessWindowType type, int s) const { return ps.lookaheadTimeline.find (ps.ringReadIndex, type, s); }

    /** A jump of the host position restarts the history (and the peak holds while playing). */
    [[gnu::always_inline]] void restartHistoryOnJump()
    {
        bool disc = false;
        for (int c = 0; c < lineChannels; ++c)
            disc = detectorDelay.hasDiscontinuity (c, blockSize) || disc;

        if (disc && ! discontinuityHandled && bookkeeping)
        {
            discontinuityHandled = true;
            // Clearing every histogram takes long: the engine's worker does it.
            if (engine.isPlaying())
                engine.requestWork (workDiscontinuity);
            engine.history.resetQueues();
        }
    }

    /** The detector (and side-chain input) measurement of the block, its values into the
        look-ahead store. */
    [[gnu::always_inline]] void measureBlock()
    {
        for (int c = 0; c < lineChannels; ++c)
        {
            if (sidechain && c < inputM.getNumChannels())
                inputM.process (c, inputDelay.getReadPointer (c, ps.lookaheadOffset, blockSize), blockSize);
            if (c < detectorM.getNumChannels())
                detectorM.process (c, detectorDelay.getReadPointer (c, 0, blockSize), blockSize);
            detectorDelay.advance (c, blockSize);
        }

        // The input line's read offset grows by a block up to the look-ahead.
        ps.lookaheadOffset = std::min (std::max (0, latency - blockSize), ps.lookaheadOffset + blockSize);

        for (auto type : loudnessTypeVisitOrder)
            for (int s = 0; s < slotCount (type); ++s)
                if (auto cell = ps.lookaheadTimeline.tryAt (ps.ringWriteIndex, type, s))
                {
                    cell->setMeasurement (detectorSet, detectorM.getMeasurement (s, type, false));
                    if (sidechain)
                        cell->setMeasurement (inputSet, inputM.getMeasurement (s, type, false));
                }
    }

    /** The look-ahead is filled: the delayed block goes through the gain stage (or an export's
        output gain) into the output line, and its values into the timelines and the history. */
    [[gnu::always_inline]] void releaseDelayedBlock()
    {
        int blockIndex = 0;
        const auto p = inputDelay.getNumChannels() > 0 ? inputDelay.getReadPosition (0) : LookaheadDelay<T>::noPosition;
        if (p != LookaheadDelay<T>::noPosition)
            blockIndex = blockOfPosition (p, blockSize);

        if (engine.exporting.load())
        {
            exportBlock();
        }
        else
        {
            if (bookkeeping)
                recordLevelEntries();
            gainStage();
            if (bookkeeping)
            {
                learnRange();
                recordSourceAndTarget();
                recordOutputValues();
            }
        }

        // The input line moves on by its default advance.
        for (int c = 0; c < lineChannels; ++c)
            inputDelay.advance (c, 0);

        if (bookkeeping)
            queueHistory (blockIndex);

        // Next look-ahead slot to read.
        ps.ringReadIndex = ps.ringReadIndex + 1 >= blocksInRing ? 0 : ps.ringReadIndex + 1;
    }

    /** An export's block: the output gain on the processed channels, the peaks of what is written. */
    [[gnu::always_inline]] void exportBlock()
    {
        const int B = blockSize;
        const T gOut = gainOf<T> (engine.getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2));
        for (int c = 0; c < outChannels; ++c)
        {
            const T* src = inputDelay.getReadPointer (c, 0, inputDelay.defaultAdvance);
            T* dst = outputDelay.appendZeros (c, LookaheadDelay<T>::noPosition, B);
            if (src != nullptr && isAudible (c))
            {
                if (isProcessed (c))
                    for (int i = 0; i < B; ++i)
                        dst[i] = gOut * src[i];
                else
                    std::copy (src, src + B, dst);
            }

            if (bookkeeping && c < outputPeaks.getNumSlots())
                outputPeaks.pushMax (peakLevel (dst, B), c);
        }
    }

    /** Level-timeline entries of the block from the look-ahead values. */
    [[gnu::always_inline]] void recordLevelEntries()
    {
        for (auto type : loudnessTypeVisitOrder)
        {
            const bool measured = detectorM.hasLoudnessType (type);
            for (int s = 0; s < slotCount (type); ++s)
            {
                float x = minusInf, y = minusInf;
                if (measured)
                    if (const auto la = lookahead (type, s))
                    {
                        x = la->getMeasurement (detectorSet);
                        y = la->getMeasurement (sidechain ? inputSet : detectorSet);
                    }
                engine.recordBlockEntry (ps, engine.levelTimeline, s, type, x, y);
            }
        }
    }

    /** The channels through the gain stage (0 dB in this product) into the output line, the
        output peaks and the output measurement; the gain of the last processed channel (0 dB
        when none was) to the meter. */
    [[gnu::always_inline]] void gainStage()
    {
        const int B = blockSize;
        const T unity = T (1);
        for (int c = 0; c < outChannels; ++c)
        {
            const int s = c % std::max (1, slotCount (selectedType));
            auto& R = ps.channelGainStates[(std::size_t) c];
            const LoudnessTimeline::ConstCell levelCell = bookkeeping ? engine.levelTimeline.find (0, selectedType, s) : nullptr;
            const float cur = levelCell != nullptr ? levelCell->getMeasurement (MEASUREMENT_TYPE_SOURCE) : minusInf;

            const T* src = inputDelay.getReadPointer (c, 0, inputDelay.defaultAdvance);
            T* dst = outputDelay.appendZeros (c, LookaheadDelay<T>::noPosition, B);
            const bool processed = isProcessed (c);

            R.currentValue = cur;
            const float g = 0.0f;
            if (isAudible (c) && src != nullptr)
            {
                if (processed)
                    for (int i = 0; i < B; ++i)
                        dst[i] = src[i] * unity;
                else
                    std::copy (src, src + B, dst);
            }
            if (processed)
            {
                engine.gainStageLevelDb.store (minusInf, std::memory_order_relaxed);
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

        if (! anyProcessed)
            gainReductionToWrite = 0.0f;
        engine.gainDb.store (anyProcessed ? lastGain : 0.0f, std::memory_order_relaxed);
    }

    /** Range learning from the linked level. */
    [[gnu::always_inline]] void learnRange()
    {
        if (engine.guardCount.load() > 0)
            return;
        auto& history = engine.history;
        if (! learnSource && ! learnTarget)
        {
            engine.learningActive = false;
        }
        else if (! history.getLevelHistograms().isResident (0, selectedType, MEASUREMENT_TYPE_NORMAL))
        {
            // Learning starts once the worker has given its histogram memory.
            engine.requestWork (workMeasurementStorage);
        }
        else
        {
            const auto cell = engine.levelTimeline.find (0, linkedVariant (selected), 0);
            const float x = cell != nullptr ? cell->getMeasurement (MEASUREMENT_TYPE_SOURCE) : minusInf;
            if (! engine.learningActive)
                history.getLevelHistograms().reset (0, selectedType, LoudnessHistograms::allSets);
            engine.updateAutoRange (x, history, learnSource, learnTarget);
        }
    }

    /** Source and Target of the delayed audio into the level timeline. */
    [[gnu::always_inline]] void recordSourceAndTarget()
    {
        for (auto type : loudnessTypeVisitOrder)
            for (int s = 0; s < slotCount (type); ++s)
            {
                auto e = engine.levelTimeline.tryAt (0, type, s);
                const auto la = lookahead (type, s);
                if (e == nullptr || la == nullptr)
                    continue;
                const float v = la->getMeasurement (sidechain ? inputSet : detectorSet);
                const float currentValue = (std::size_t) s < ps.channelGainStates.size()
                                             ? ps.channelGainStates[(std::size_t) s].currentValue
                                             : minusInf;
                const float source = e->getMeasurement (MEASUREMENT_TYPE_SOURCE);
                const float delta = std::isinf (currentValue) || std::isinf (source) ? 0.0f : currentValue - source;
                e->setMeasurement (MEASUREMENT_TYPE_SOURCE, v);
                e->setMeasurement (MEASUREMENT_TYPE_TARGET, std::isinf (v) ? v : v + delta);
            }
    }

    /** Output values with their peak holds into the level timeline. */
    [[gnu::always_inline]] void recordOutputValues()
    {
        for (auto type : loudnessTypeVisitOrder)
        {
            if (! detectorM.hasLoudnessType (type))
                continue;
            for (int c = 0; c < outChannels; ++c)
            {
                const int s = c % std::max (1, slotCount (type));
                const float value = engine.updatePeakHolds (engine.history, s, type, &outputM, statsNeeded, false, false);
                if (auto e = engine.levelTimeline.tryAt (0, type, s))
                    e->setMeasurement (MEASUREMENT_TYPE_OUTPUT, value);
            }
        }
    }

    /** History queues and optimisation-timeline entries of the block, by the block's mode. */
    [[gnu::always_inline]] void queueHistory (int blockIndex)
    {
        auto& history = engine.history;
        const int mode = engine.getBlockMode (blockIndex);
        for (auto type : loudnessTypeVisitOrder)
        {
            const bool measured = detectorM.hasLoudnessType (type);
            for (int s = 0; s < slotCount (type); ++s)
            {
                const auto eCell = engine.levelTimeline.find (0, type, s);
                if (eCell == nullptr)
                    continue;
                const auto e = *eCell;
                const float eSource = e.getMeasurement (MEASUREMENT_TYPE_SOURCE);
                const float eTarget = e.getMeasurement (MEASUREMENT_TYPE_TARGET);

                if (! deltaRaster && (mode == 0 || mode == 2 || mode == 3))
                {
                    history.enqueueValue (s, type, MEASUREMENT_TYPE_SOURCE, eSource, playingOffline);
                    history.enqueueValue (s, type, MEASUREMENT_TYPE_TARGET, eTarget, playingOffline);
                }

                if (measured)
                {
                    const float x = engine.updatePeakHolds (history, s, type, &outputM, statsNeeded, false, false);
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

                // Without a usable host position (pre-roll, count-in, out of range) no entry.
                if (blockIndex >= 0)
                    writeOptimizationEntry (mode, blockIndex, type, s, measured, e);
            }
        }
    }

    /** The block's entry in the optimisation timeline: all of it (mode 3), the Target and Output
        of a ranked block (mode 2), or the Source of an analysed one (mode 1). */
    [[gnu::always_inline]] void writeOptimizationEntry (int mode, int blockIndex, LoudnessWindowType type, int s, bool measured, const LoudnessTimelineCell& e)
    {
        auto& timeline = engine.optimizationTimeline;
        const float eSource = e.getMeasurement (MEASUREMENT_TYPE_SOURCE);
        const float eTarget = e.getMeasurement (MEASUREMENT_TYPE_TARGET);
        const float eOutput = e.getMeasurement (MEASUREMENT_TYPE_OUTPUT);
        if (mode == 3)
        {
            if (const auto cell = timeline.tryAt (blockIndex, type, s))
            {
                float v[MEASUREMENT_TYPE_COUNT] = { eSource, cell->getMeasurement (MEASUREMENT_TYPE_NORMAL), eTarget, eOutput };
                engine.setTimelineEntry (engine.history, timeline, blockIndex, type, s, v);
            }
        }
        else if (mode == 2)
        {
            if (measured && blockIndex < timeline.getBlockCount())
                if (auto cell = timeline.tryAt (blockIndex, type, s))
                {
                    cell->setMeasurement (MEASUREMENT_TYPE_TARGET, eTarget);
                    cell->setMeasurement (MEASUREMENT_TYPE_OUTPUT, eOutput);
                }
        }
        else if (mode == 1)
        {
            if (const auto cell = timeline.tryAt (blockIndex, type, s))
            {
                float v[MEASUREMENT_TYPE_COUNT] = { eSource, cell->getMeasurement (MEASUREMENT_TYPE_NORMAL), minusInf, minusInf };
                for (auto set : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
                    engine.setTimelineSlot (engine.history, timeline, blockIndex, type, s, v, set, true);
            }
        }
    }

    Loudness& engine;
    LoudnessProcessingState& ps;
    const LoudnessChannelArrangements::AudioReader& arrangement;
    const juce::AudioBuffer<T>& input;
    const juce::AudioBuffer<T>& detector;
    juce::AudioBuffer<T>& output;
    const juce::int64 position;
    LookaheadDelay<T>& inputDelay;
    LookaheadDelay<T>& detectorDelay;
    LookaheadDelay<T>& outputDelay;
    LoudnessMeasurement& inputM;
    LoudnessMeasurement& detectorM;
    LoudnessMeasurement& outputM;
    LoudnessWindowStats& outputPeaks;

    int inputChannels = 0, outputChannels = 0, lineChannels = 0, outChannels = 0;
    int selected = 0;
    LoudnessWindowType selectedType {};
    int blockSize = 0, hostSamples = 0, latency = 0, blocksInRing = 1, slotsPerChannelType = 0;
    bool deltaRaster = false, sidechain = false, playingOffline = false, statsNeeded = false;
    bool learnSource = false, learnTarget = false;
    float inputGain = 1.0f;
    bool bookkeeping = false;
    bool discontinuityHandled = false;
    bool anyProcessed = false; ///< by any processing block of the host block so far
    float lastGain = 0.0f;
};

template <typename T>
void Loudness::processBlockImpl (int inputChannels, int outputChannels, const juce::AudioBuffer<T>& input,
                                 const juce::AudioBuffer<T>& detector, juce::AudioBuffer<T>& output,
                                 juce::int64 position)
{
    // A host block longer than the one prepared for goes through in parts of the prepared length:
    // the delay lines and the measurements hold storage for that much, and growing them here
    // would allocate on the audio thread. The parts meter and pass the audio as one block would.
    const int limit = hostMaxBlockSize.load (std::memory_order_relaxed);
    const int samples = input.getNumSamples();
    if (limit > 0 && samples > limit)
    {
        for (int start = 0; start < samples; start += limit)
        {
            const int length = std::min (limit, samples - start);
            const auto part = [start, length] (const juce::AudioBuffer<T>& buffer) {
                return juce::AudioBuffer<T> (const_cast<T* const*> (buffer.getArrayOfReadPointers()), buffer.getNumChannels(),
                                             start, length);
            };
            auto outputPart = part (output);
            processBlockImpl (inputChannels, outputChannels, part (input), part (detector), outputPart,
                              position == LookaheadDelay<T>::noPosition ? position : LookaheadDelay<T>::offsetPosition (position, start));
        }
        return;
    }

    const bool measure = shouldMeasure();

    // The audio thread never waits for the engine: while a preparation, a reset or a reader
    // holds it, or the worker has yet to restart the meters of an activation, the block passes
    // unmeasured. Its delayed samples are out of reach then, so with a latency the block comes
    // back silent.
    std::unique_lock engineLock (engineMutex, std::defer_lock);
    if (restartPending.load() || ! engineLock.try_lock())
    {
        passBusyBlock (inputChannels, outputChannels, input, output);
        return;
    }
    // Cleared before the engine is released (declared after the lock).
    blockInProgress.store (true);
    const struct BlockMark
    {
        std::atomic<bool>& flag;
        ~BlockMark() { flag.store (false, std::memory_order_release); }
    } blockMark { blockInProgress };

    // Not measured, or not prepared yet: the input passes, delayed by the latency.
    if (! measure || processingState.blockSize <= 0 || processingState.detectorMeasurement == nullptr)
    {
        passThrough (inputChannels, outputChannels, input, output);
        delayOutput (OutputLines<T>::get (processingState), output);
        return;
    }

    DenormalScope denormals;
    float gainReductionToWrite = 0.0f;
    {
        const LoudnessChannelArrangements::AudioReader arrangement (*this);
        LiveBlock<T> block (*this, arrangement, inputChannels, outputChannels, input, detector, output, position);
        block.selectMeasuredKinds();
        block.writeDelayLines();

        // The audio thread does not wait for the timelines or the history either (see the lock
        // map in Loudness.h). A capture run renders offline: its blocks wait for the drawing of
        // a frame to let go of them, so that every run records the same values.
        std::unique_lock timelineLock (timelineMutex, std::defer_lock);
        std::unique_lock historyLock (historyMutex, std::defer_lock);
        if (isCaptureRun())
        {
            timelineLock.lock();
            historyLock.lock();
        }
        else
        {
            (void) timelineLock.try_lock();
            (void) historyLock.try_lock();
        }
        block.beginBookkeeping (timelineLock.owns_lock() && historyLock.owns_lock());
        block.processWaitingBlocks();
        block.writeHostOutput();
        block.endBookkeeping();
        gainReductionToWrite = block.gainReductionToWrite;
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
