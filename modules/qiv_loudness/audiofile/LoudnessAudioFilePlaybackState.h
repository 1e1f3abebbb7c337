// The processor's playback source of a loaded audio file: its blocks are the file's samples run
// through the engine at the file's rate, converted to the processing rate by a resampling source
// built inside it when the rates differ. It carries the fade state that tells the processor
// whether a file is being played (every value but 0 counts as offline). The playback operations
// live on LoudnessAudioFile.
#pragma once

#include <common/audiofile/PluginAudioFilePlaybackState.h>
#include <qiv_loudness/dsp/R8brainPositionableAudioSource.h>
#include <common/util/StateMachine.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <semaphore>

class LoudnessAudioProcessor;
class LoudnessAudioFile;

class LoudnessAudioFilePlaybackState : public PluginAudioFilePlaybackState,
                                       public StateMachine<AudioFadeState>,
                                       public juce::PositionableAudioSource
{
public:
    static constexpr juce::int64 maxPosition = 2147483647;

    explicit LoudnessAudioFilePlaybackState (LoudnessAudioProcessor* ownerProcessor) : owner (ownerProcessor) {}
    ~LoudnessAudioFilePlaybackState() override;

    AudioFadeState getFadeState() const { return getState(); }
    LoudnessAudioProcessor* getProcessor() const noexcept { return owner; }

    //==============================================================================
    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    /** The attached file's samples through the engine (LoudnessAudioFile::renderBlock); silence
        while no file is attached or while the file is being replaced or closed. */
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
    /** Clamped to 0 .. 2147483647. */
    void setNextReadPosition (juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override { return readPosition.load(); }
    juce::int64 getTotalLength() const override { return totalLength.load(); }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    //==============================================================================
    /** Whether a resampling source exists. */
    bool hasResampler() const;
    /** The resampling source, or null; use it only while holding getChainLock(). */
    R8brainPositionableAudioSource* getResampler() noexcept { return resampler.has_value() ? &*resampler : nullptr; }
    /** The audio file that renders into this source, or null. */
    LoudnessAudioFile* getAttachedFile() const noexcept { return attached.load(); }

    /** Guards the resampling source, the attachment and the fade: the audio thread only
        try-locks it, every other change locks it. */
    std::recursive_mutex& getChainLock() noexcept { return chainLock; }

    int getFadePosition() const noexcept { return fadePosition.load(); }
    /** Fade length: 0.15 s at the processing rate. */
    int getFadeLength() const noexcept;

    /** The requested start and whether one is waiting to be applied. */
    int getRequestedStart() const noexcept { return requestedStart.load(); }
    bool isStartRequested() const noexcept { return startRequested.load(); }

    /** Audio thread: the fade or the file has ended; wakes a waitUntilStopped (a semaphore
        release: no lock, no wait). */
    void stopFromRender()
    {
        setState (AUDIO_FADE_STATE_STOPPED);
        stopped.release();
    }
    /** Not the audio thread: returns once the fade state is STOPPED (true) or at the deadline. */
    bool waitUntilStopped (std::chrono::steady_clock::time_point deadline)
    {
        while (getFadeState() != AUDIO_FADE_STATE_STOPPED)
            if (! stopped.try_acquire_until (deadline))
                return getFadeState() == AUDIO_FADE_STATE_STOPPED;
        return true;
    }

private:
    friend class LoudnessAudioFile;

    LoudnessAudioProcessor* const owner;
    std::recursive_mutex chainLock;
    std::atomic<int> fadePosition { 0 };
    std::atomic<juce::int64> readPosition { 0 };
    std::atomic<int> requestedStart { 0 };
    std::atomic<bool> startRequested { false };
    std::atomic<LoudnessAudioFile*> attached { nullptr };
    std::optional<R8brainPositionableAudioSource> resampler;
    std::atomic<juce::int64> totalLength { 0 };
    std::counting_semaphore<> stopped { 0 }; ///< released by stopFromRender

    double fileRate = 0.0;
    int engineBlockLimit = 0;               ///< most samples per engine call (the engine's host block)
    int fileChannels = 0;
    juce::AudioBuffer<float> pullBuffer;    ///< the processor's pulls: file channels at the processing rate
    juce::AudioBuffer<float> convertBuffer; ///< double-precision host blocks pass through here

    JUCE_DECLARE_NON_COPYABLE (LoudnessAudioFilePlaybackState)
};
