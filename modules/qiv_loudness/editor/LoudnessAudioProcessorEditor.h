// The processor's editor. Until the product's own editor exists it shows the host parameters
// in JUCE's generic editor; it already takes the processor's coalesced refresh messages.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class LoudnessAudioProcessor;

class LoudnessAudioProcessorEditor : public juce::GenericAudioProcessorEditor
{
public:
    LoudnessAudioProcessorEditor (LoudnessAudioProcessor& owner, int width, int height);
    ~LoudnessAudioProcessorEditor() override;

    /** Command messages: 0 update, 1 rebuild (each clears its refresh flag), 3 slot and panel selectors. */
    void handleCommandMessage (int command) override;

    /** Set by the processor before it posts command 0 (index 0) or 1 (index 1). */
    std::array<std::atomic<bool>, 2> refreshFlags {};

    /** Messages handled so far, per command 0, 1 and 3. */
    std::array<int, 4> handledCommands {};

private:
    LoudnessAudioProcessor& owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessorEditor)
};
