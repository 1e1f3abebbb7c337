// The processor's playback source of a loaded audio file. It carries the fade state that
// tells the processor whether a file is being played (every value but 0 counts as offline).
#pragma once

#include <common/util/StateMachine.h>

class LoudnessAudioProcessor;

class LoudnessAudioFilePlaybackState : public StateMachine<AudioFadeState>
{
public:
    explicit LoudnessAudioFilePlaybackState (LoudnessAudioProcessor* ownerProcessor) : owner (ownerProcessor) {}

    AudioFadeState getFadeState() const { return getState(); }
    LoudnessAudioProcessor* getProcessor() const noexcept { return owner; }

private:
    LoudnessAudioProcessor* const owner;
};
