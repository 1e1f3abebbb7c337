// A positionable source that reads another one at its own (source) rate and delivers its blocks at
// the rate given to prepareToPlay, each channel through its own very-high-quality resampler.
// Positions and lengths seen through this source are destination samples; the input is addressed
// in source samples.
// The name is historical and kept: the conversion is done by libsoxr (Debian's libsoxr, very-high
// quality, one soxr instance per channel; see makeDefaultConverter), not by the library the name recalls.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class R8brainPositionableAudioSource : public juce::PositionableAudioSource
{
public:
    /** One channel's sample-rate converter, as the source uses it. */
    class Converter
    {
    public:
        virtual ~Converter() = default;
        /** Input samples that must have been given before output position `position` (0 = the
            first output sample) comes out. */
        virtual juce::int64 getRequiredInputLength (juce::int64 position) const = 0;
        /** Converts `count` input samples; `output` then points at the samples that came out
            (valid until the next call) and their count is returned. */
        virtual int process (const double* input, int count, const double*& output) = 0;
        /** Forgets the signal so far. */
        virtual void clear() = 0;
    };

    /** Builds one channel's converter for (source rate, destination rate, maximum input length);
        null when it cannot be built. */
    using ConverterFactory = std::function<std::unique_ptr<Converter> (double, double, int)>;

    /** The very-high-quality converter used by default. */
    static std::unique_ptr<Converter> makeDefaultConverter (double sourceRate, double destinationRate, int maxInputLength);

    /** Takes the input's read position and looping flag as they are; not prepared yet. */
    R8brainPositionableAudioSource (double sourceRate, juce::PositionableAudioSource& input, int channels,
                                    ConverterFactory factory = {});
    ~R8brainPositionableAudioSource() override;

    /** Sets the destination rate, sizes the buffers and prepares the input for pulls of the
        maximum input length at the source rate. Allocates; never call it on the audio thread. */
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    /** Allocates nothing. A pull that cannot complete (a resampler that yields nothing however
        much input it gets) fills the rest of the block with silence. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping (bool shouldLoop) override;

    /** Positions by a sample index of the input. */
    void setSourcePosition (juce::int64 sourcePosition);

    double getSourceRate() const noexcept { return sourceRate; }
    double getDestinationRate() const;
    int getNumChannels() const noexcept { return numChannels; }
    /** Samples per input pull, at least 2048; 0 before preparation. */
    int getMaxInputLength() const;
    /** Whether resamplers run (the rates differ and the source is prepared). */
    bool isConverting() const;

    /** Destination samples of a source position and the other way round (unchanged when the
        destination rate is not positive or equals the source rate). */
    juce::int64 toDestination (juce::int64 sourceSamples) const;
    juce::int64 toSource (juce::int64 destinationSamples) const;

private:
    struct Channel
    {
        std::unique_ptr<Converter> converter;
        const double* pending = nullptr; ///< output of the last conversion
        int pendingCount = 0;
        int handedOut = 0;
    };

    void resetLocked();
    juce::int64 toDestinationLocked (juce::int64 sourceSamples) const;
    juce::int64 toSourceLocked (juce::int64 destinationSamples) const;
    /** One pull of the input through the resamplers; false when it produced no output. */
    bool refill (int missing);

    const double sourceRate;
    const int numChannels;
    mutable std::mutex mutex;
    juce::PositionableAudioSource& input;
    const ConverterFactory factory;
    std::vector<Channel> resamplers;
    juce::AudioBuffer<float> inputBlock;
    juce::AudioBuffer<double> conversionBlock;
    double destinationRate = 0.0;
    int maxInputLength = 0;
    juce::int64 consumed = 0;
    juce::int64 produced = 0;
    juce::int64 readPosition = 0;
    bool looping = false;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE (R8brainPositionableAudioSource)
};
