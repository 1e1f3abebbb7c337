/*
 * Wraps a juce::PositionableAudioSource and resamples it from a fixed source rate to the rate
 * given to prepareToPlay, using one converter per channel (libsoxr by default). prepareToPlay
 * sizes the input pull, builds the converters through the factory and resets. getNextAudioBlock
 * hands out each channel's pending converted samples and calls refill, which pulls input and runs
 * every converter, whenever a channel runs dry. readPosition counts destination samples and is
 * mapped to source samples by the rate ratio; consumed and produced count input fed and output
 * handed out since the last reset. Seeking, loop changes and re-preparing clear all converter
 * state. Every public method takes the one mutex, and equal or non-positive rates pass the input
 * through unconverted.
 */
#include <qiv_loudness/dsp/R8brainPositionableAudioSource.h>

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** Upper bound of one input pull: past it a pull would need more memory than a block is worth. */
constexpr int maxInputLengthLimit = 1 << 22;
// Lower bound of one pull; prepareToPlay clamps the pull length between this and
// maxInputLengthLimit.
constexpr int minInputLength = 2048;

/** libsoxr at its very-high quality, one channel of doubles. soxr aligns its output with its
    input (no leading delay) but keeps back a varying part of the output until enough input has
    arrived; the largest part it keeps back is measured once and stands for the converter's
    delay when the input needed for an output position is estimated. */
class SoxrConverter final : public R8brainPositionableAudioSource::Converter
{
public:
    // ratio is input samples per output sample; for example, 96000 to 48000 gives 2.
    SoxrConverter (double sourceRate, double destinationRate, int maxInputLength)
        : ratio (sourceRate / destinationRate)
    {
        soxr_error_t error = nullptr;
        const auto io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
        const auto runtime = soxr_runtime_spec (1);
        resampler = soxr_create (sourceRate, destinationRate, 1, &error, &io, &quality, &runtime);
        // An error reported alongside a created object still counts as failure; the object is
        // deleted so isValid reports false.
        if (error != nullptr && resampler != nullptr)
        {
            soxr_delete (resampler);
            resampler = nullptr;
        }
        if (resampler == nullptr)
            return;

        // Feed silence in pulls of the maximum length and note how much output soxr keeps back.
        std::vector<double> silence ((std::size_t) maxInputLength, 0.0);
        // One pull yields at most this much output; for example, 4096 input at ratio 2 gives 2048.
        const auto perPull = (std::size_t) std::ceil ((double) maxInputLength / ratio);
        output.resize (2 * perPull + 4096);
        // holdBack ends as the largest soxr_delay seen over twelve pulls of silence.
        for (int pull = 0; pull < 12; ++pull)
        {
            std::size_t used = 0, made = 0;
            soxr_process (resampler, silence.data(), silence.size(), &used, output.data(), output.size(), &made);
            holdBack = std::max (holdBack, soxr_delay (resampler));
        }
        // Clears the measuring silence so it never reaches real output.
        soxr_clear (resampler);

        // Room for one pull's output plus everything that may have been kept back.
        output.assign (perPull + (std::size_t) std::ceil (holdBack) + 4096, 0.0);
    }

    ~SoxrConverter() override
    {
        if (resampler != nullptr)
            soxr_delete (resampler);
    }

    bool isValid() const noexcept { return resampler != nullptr; }

    juce::int64 getRequiredInputLength (juce::int64 position) const override
    {
        // Worked case: position 99, holdBack 10, ratio 2 gives ceil((99 + 1 + 10) * 2) = 220 input
        // samples.
        return (juce::int64) std::ceil (((double) position + 1.0 + holdBack) * ratio);
    }

    // result points into the member output buffer, so the next process or clear call overwrites
    // what it shows.
    int process (const double* input, int count, const double*& result) override
    {
        result = output.data();
        std::size_t given = 0, made = 0;
        // soxr may take only part of the input per call, so this loops until all input is given or
        // the output buffer is full.
        while (given < (std::size_t) count && made < output.size())
        {
            std::size_t used = 0, out = 0;
            if (soxr_process (resampler, input + given, (std::size_t) count - given, &used, output.data() + made,
                              output.size() - made, &out)
                != nullptr)
                break;
            // A call that neither takes input nor makes output would loop forever, so it ends the
            // pull.
            if (used == 0 && out == 0)
                break;
            given += used;
            made += out;
        }
        return (int) made;
    }

    void clear() override { soxr_clear (resampler); }

private:
    const double ratio;
    soxr_t resampler = nullptr;
    double holdBack = 0.0;
    std::vector<double> output;
};
} // namespace

//==============================================================================
std::unique_ptr<R8brainPositionableAudioSource::Converter>
R8brainPositionableAudioSource::makeDefaultConverter (double sourceRate, double destinationRate, int maxInputLength)
{
    // The negated comparisons also reject NaN rates.
    if (! (sourceRate > 0.0) || ! (destinationRate > 0.0) || maxInputLength < 1)
        return nullptr;
    auto converter = std::make_unique<SoxrConverter> (sourceRate, destinationRate, maxInputLength);
    if (! converter->isValid())
        return nullptr;
    return converter;
}

// numChannels is at least 1, and an empty factory falls back to makeDefaultConverter.
R8brainPositionableAudioSource::R8brainPositionableAudioSource (double rate, juce::PositionableAudioSource& source,
                                                                int channels, ConverterFactory converterFactory)
    : sourceRate (rate),
      numChannels (std::max (1, channels)),
      input (source),
      factory (converterFactory ? std::move (converterFactory) : ConverterFactory (&makeDefaultConverter)),
      readPosition (source.getNextReadPosition()),
      looping (source.isLooping())
{
}

R8brainPositionableAudioSource::~R8brainPositionableAudioSource() = default;

//==============================================================================
juce::int64 R8brainPositionableAudioSource::toDestinationLocked (juce::int64 sourceSamples) const
{
    // Identity while no destination rate is known or the rates match; for example, 44100 source
    // samples at 44100 to 48000 map to 48000.
    if (! (destinationRate > 0.0) || destinationRate == sourceRate)
        return sourceSamples;
    return (juce::int64) std::llround ((double) sourceSamples * destinationRate / sourceRate);
}

juce::int64 R8brainPositionableAudioSource::toSourceLocked (juce::int64 destinationSamples) const
{
    if (! (destinationRate > 0.0) || destinationRate == sourceRate)
        return destinationSamples;
    return (juce::int64) std::llround ((double) destinationSamples * sourceRate / destinationRate);
}

juce::int64 R8brainPositionableAudioSource::toDestination (juce::int64 sourceSamples) const
{
    std::lock_guard lock (mutex);
    return toDestinationLocked (sourceSamples);
}

juce::int64 R8brainPositionableAudioSource::toSource (juce::int64 destinationSamples) const
{
    std::lock_guard lock (mutex);
    return toSourceLocked (destinationSamples);
}

double R8brainPositionableAudioSource::getDestinationRate() const
{
    std::lock_guard lock (mutex);
    return destinationRate;
}

int R8brainPositionableAudioSource::getMaxInputLength() const
{
    std::lock_guard lock (mutex);
    return maxInputLength;
}

bool R8brainPositionableAudioSource::isConverting() const
{
    std::lock_guard lock (mutex);
    return prepared && ! resamplers.empty();
}

//==============================================================================
void R8brainPositionableAudioSource::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    std::lock_guard lock (mutex);

    destinationRate = sampleRate;
    // A non-positive sample rate leaves the ratio at 1, and no converters are built.
    const double ratio = sampleRate > 0.0 ? sourceRate / sampleRate : 1.0;
    // Example: a block of 512 with source 96000 and destination 48000 gives max(512, 2048) * 2 =
    // 4096, which lies inside the clamp.
    const double wanted = std::ceil ((double) std::max (samplesPerBlockExpected, minInputLength) * ratio);
    maxInputLength = (int) std::clamp (wanted, (double) minInputLength, (double) maxInputLengthLimit);

    // The input is prepared for the pull length, not the caller's block size, because refill pulls
    // up to maxInputLength at once.
    input.prepareToPlay (maxInputLength, sourceRate);
    resamplers.clear();

    const bool convert = sampleRate > 0.0 && sampleRate != sourceRate;
    // Leaving resamplers empty is what getNextAudioBlock reads as pass-through.
    if (! convert)
    {
        inputBlock.setSize (0, 0);
        conversionBlock.setSize (0, 0);
    }
    else
    {
        resamplers.resize ((std::size_t) numChannels);
        for (auto& channel : resamplers)
            channel.converter = factory (sourceRate, sampleRate, maxInputLength);
        inputBlock.setSize (numChannels, maxInputLength);
        conversionBlock.setSize (numChannels, maxInputLength);
    }

    prepared = true;
    // Resetting after the rate change repositions the input at readPosition mapped through the new
    // ratio.
    resetLocked();
}

void R8brainPositionableAudioSource::releaseResources()
{
    std::lock_guard lock (mutex);
    input.releaseResources();
    resamplers.clear();
    inputBlock.setSize (0, 0);
    conversionBlock.setSize (0, 0);
    maxInputLength = 0;
    prepared = false;
}

void R8brainPositionableAudioSource::resetLocked()
{
    for (auto& channel : resamplers)
    {
        if (channel.converter != nullptr)
            channel.converter->clear();
        channel.pending = nullptr;
        channel.pendingCount = 0;
        channel.handedOut = 0;
    }
    consumed = 0;
    produced = 0;
    input.setNextReadPosition (toSourceLocked (readPosition));
}

//==============================================================================
bool R8brainPositionableAudioSource::refill (int missing)
{
    // Called only from the conversion path, where resamplers is non-empty and its first converter
    // is non-null.
    const double ratio = sourceRate / destinationRate;
    const juce::int64 wanted = std::clamp<juce::int64> (produced + missing, 1, std::numeric_limits<int>::max());
    const auto* first = resamplers.front().converter.get();

    // The input the first converter needs for the last wanted output, less what it already has;
    // never less than the missing output's share of input, so a low estimate cannot make the
    // pulls trickle in single samples.
    juce::int64 needed = first->getRequiredInputLength (wanted - 1) + 1 - consumed;
    needed = std::max<juce::int64> (needed, (juce::int64) std::ceil ((double) missing * ratio));
    // The count must fit inputBlock and conversionBlock, which hold maxInputLength samples.
    const int count = (int) std::clamp<juce::int64> (needed, 1, maxInputLength);

    // Cleared so that samples the source leaves unwritten are fed to the converters as zeros.
    inputBlock.clear();
    input.getNextAudioBlock (juce::AudioSourceChannelInfo (&inputBlock, 0, count));

    int made = -1;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* from = inputBlock.getReadPointer (c);
        double* to = conversionBlock.getWritePointer (c);
        for (int i = 0; i < count; ++i)
            to[i] = (double) from[i];

        auto& channel = resamplers[(std::size_t) c];
        channel.handedOut = 0;
        channel.pendingCount = channel.converter->process (to, count, channel.pending);
        // made is the smallest output over the channels, so the result is true only when every
        // channel produced something.
        made = made < 0 ? channel.pendingCount : std::min (made, channel.pendingCount);
    }
    consumed += count;
    return made > 0;
}

void R8brainPositionableAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // Returns before locking, so readPosition does not advance for an empty request.
    if (info.buffer == nullptr || info.numSamples < 1)
        return;

    std::lock_guard lock (mutex);
    const int requested = info.numSamples;

    if (! prepared)
    {
        info.clearActiveBufferRegion();
    }
    else if (resamplers.empty())
    {
        if (destinationRate > 0.0 && destinationRate != sourceRate)
        {
            info.clearActiveBufferRegion(); // conversion was asked for but could not be built
        }
        else
        {
            input.getNextAudioBlock (info);
            // Output channels past numChannels are silenced unless the whole buffer is already
            // marked cleared.
            if (! info.buffer->hasBeenCleared())
                for (int c = numChannels; c < info.buffer->getNumChannels(); ++c)
                    info.buffer->clear (c, info.startSample, requested);
        }
    }
    else
    {
        // Cleared first, so any part of the block left unfilled stays silent.
        info.clearActiveBufferRegion();
        const bool usable = std::all_of (resamplers.begin(), resamplers.end(),
                                         [] (const Channel& c) { return c.converter != nullptr; });

        juce::int64 n = requested;
        // Without looping, n stops at the converted total length; for example, total 1000,
        // position 900 and a request of 256 give 100.
        if (! looping)
            n = std::min<juce::int64> (requested, std::max<juce::int64> (0, toDestinationLocked (input.getTotalLength()) - readPosition));

        // A converter that yields nothing however much input it gets must not hold the caller:
        // once the input it would need for the whole request (and two pulls more) has gone in,
        // the rest of the block stays silent.
        const double ratio = sourceRate / destinationRate;
        const juce::int64 inputBudget = usable ? resamplers.front().converter->getRequiredInputLength (produced + n) - consumed
                                                     + (juce::int64) std::ceil ((double) n * ratio) + 2 * (juce::int64) maxInputLength
                                               : 0;
        juce::int64 inputGiven = 0;

        int done = 0;
        const int outChannels = std::min (numChannels, info.buffer->getNumChannels());
        // Alternates between copying pending output and refilling until n samples are written or
        // the input budget is spent.
        while (usable && done < n)
        {
            const int missing = (int) (n - done);
            // Taking the smallest pending count keeps all channels in step.
            int available = std::numeric_limits<int>::max();
            for (const auto& channel : resamplers)
                available = std::min (available, channel.pendingCount - channel.handedOut);
            const int take = std::min (available, missing);

            if (take > 0)
            {
                for (int c = 0; c < numChannels; ++c)
                {
                    auto& channel = resamplers[(std::size_t) c];
                    // Channels the buffer cannot hold still advance handedOut, so they stay
                    // aligned with the rest.
                    if (c < outChannels)
                    {
                        const double* from = channel.pending + channel.handedOut;
                        float* to = info.buffer->getWritePointer (c, info.startSample + done);
                        for (int i = 0; i < take; ++i)
                            to[i] = (float) from[i];
                    }
                    channel.handedOut += take;
                    // A drained channel has its pending pointer dropped, and available then reads
                    // 0, which triggers a refill.
                    if (channel.handedOut >= channel.pendingCount)
                    {
                        channel.pending = nullptr;
                        channel.pendingCount = channel.handedOut = 0;
                    }
                }
                produced += take;
                done += take;
                continue;
            }

            if (inputGiven >= inputBudget)
                break;
            const auto before = consumed;
            refill (missing);
            // inputGiven counts actual input, because refill may pull more than it is asked for.
            inputGiven += consumed - before;
        }
    }

    // The position advances by the full request even when silence filled part of it, which keeps
    // it on the caller's timeline.
    readPosition += requested;
}

//==============================================================================
void R8brainPositionableAudioSource::setNextReadPosition (juce::int64 newPosition)
{
    std::lock_guard lock (mutex);
    // Negative positions are clamped to 0.
    readPosition = std::max<juce::int64> (0, newPosition);
    resetLocked();
}

juce::int64 R8brainPositionableAudioSource::getNextReadPosition() const
{
    std::lock_guard lock (mutex);
    return readPosition;
}

juce::int64 R8brainPositionableAudioSource::getTotalLength() const
{
    std::lock_guard lock (mutex);
    // Reported in destination samples so it matches readPosition.
    return toDestinationLocked (input.getTotalLength());
}

bool R8brainPositionableAudioSource::isLooping() const
{
    std::lock_guard lock (mutex);
    return looping;
}

void R8brainPositionableAudioSource::setLooping (bool shouldLoop)
{
    std::lock_guard lock (mutex);
    // Skipping an unchanged flag avoids a needless reset of converter state.
    if (shouldLoop == looping)
        return;
    looping = shouldLoop;
    input.setLooping (shouldLoop);
    resetLocked();
}

// Takes source samples; unlike setNextReadPosition, the input is seeked to exactly this position
// rather than to a value rounded through the ratio.
void R8brainPositionableAudioSource::setSourcePosition (juce::int64 sourcePosition)
{
    std::lock_guard lock (mutex);
    sourcePosition = std::max<juce::int64> (0, sourcePosition);
    // Only readPosition goes through the ratio; the input keeps the exact source position.
    readPosition = toDestinationLocked (sourcePosition);
    for (auto& channel : resamplers)
    {
        if (channel.converter != nullptr)
            channel.converter->clear();
        channel.pending = nullptr;
        channel.pendingCount = channel.handedOut = 0;
    }
    consumed = 0;
    produced = 0;
    input.setNextReadPosition (sourcePosition);
}
