// Publishes the engine's gain change through the output-only host parameter "gainChangeWrite",
// so that a host recording automation captures it: 1 native (sample-stamped events from the
// audio thread in the VST3 plug-in), 2 compatibility (a 16 ms timer with change gestures).
#pragma once

#include <common/util/PluginOptionalBase.h>

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>

class LoudnessAudioProcessor;

class LoudnessGainChangeWriteFeature : public juce::Timer,
                                       public PluginOptionalFeature<LoudnessAudioProcessor, LoudnessGainChangeWriteFeature>
{
public:
    static constexpr float changeThreshold = 0.001f;
    static constexpr int timerPeriodMs = 16;

    /** An output parameter change of the current block. */
    struct ParameterEvent
    {
        int hostIndex = -1;
        float normalisedValue = 0.0f;
        int sampleOffset = 0;
    };
    static constexpr int maxEventsPerBlock = 4;

    /** 0 disabled, 1 native, 2 compatibility; 0 without the two host parameters, and native
        works as compatibility outside the VST3 plug-in. */
    int getGainChangeWriteMode() const;

    /** After every block, on the audio thread. */
    void writeGainChange (float gain, int sampleOffset, bool hostPlaying);
    void writeGainChangeFromAudioThread (float gain, int sampleOffset, bool hostPlaying);

    /** The host parameter's value without notifying the host, and the engine's float. */
    void setGainChangeParameter (float value);
    /** Every field but the open gesture to zero, and the parameter to 0. */
    void resetGainChangeWrite();
    /** Closes the compatibility path; with zeroParameter the parameter returns to 0. */
    void endGainChangeWrite (bool zeroParameter);

    /** The compatibility path's tick. Host edit calls go out only while the processor is active
        and only on a thread of the host's: inside a plug-in JUCE may run its timers on a private
        thread of its own, from which a host does not expect edits; the write is skipped then,
        with one log line. */
    void timerCallback() override;

    /** At deactivation: an open gesture is closed when the host's thread is the caller, and
        forgotten otherwise; nothing is written to the host until the next activation. */
    void deactivateGainChangeWrite();

    /** The events of the block in progress; cleared before each block. */
    void clearParameterEvents() noexcept { numParameterEvents = 0; }
    int getNumParameterEvents() const noexcept { return numParameterEvents; }
    const ParameterEvent& getParameterEvent (int index) const noexcept { return parameterEvents[(std::size_t) index]; }

protected:
    LoudnessGainChangeWriteFeature() = default;
    ~LoudnessGainChangeWriteFeature() override = default;

    std::atomic<float> lastAudioValue { 0.0f };
    std::atomic<bool> audioWritten { false };
    std::atomic<float> pendingValue { 0.0f };
    std::atomic<bool> hasPending { false };
    // The timer owns these two, but the audio thread zeroes them in a reset.
    std::atomic<float> lastTimerValue { 0.0f };
    std::atomic<bool> lastTimerValid { false };
    bool gestureOpen = false;
    bool skipLogged = false;

private:
    float snap (float value) const;
    float normalise (float value) const;
    void appendParameterEvent (const ParameterEvent& event) noexcept;

    std::array<ParameterEvent, maxEventsPerBlock> parameterEvents {};
    int numParameterEvents = 0;
};
