// Audio-file mode of one processor: the loaded file and its state (0 no file, 1 reading,
// 2 loaded and analysed, 4 writing an export). The processor silences live input from state 2 on.
#pragma once

#include <qiv_loudness/audiofile/LoudnessAudioFilePlaybackState.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>
#include <common/util/StateMachine.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

class LoudnessAudioFile : public LoudnessInterfaces<false, false, false, false>
{
public:
    LoudnessAudioFile() = default;
    ~LoudnessAudioFile() override = default;

    AudioFileState getFileState() const { return fileState.getState(); }
    StateMachine<AudioFileState>& getFileStateMachine() noexcept { return fileState; }

    /** Returns to state 0; nothing in state 0. */
    void closeFiles (LoudnessAudioFilePlaybackState* playback);

    /** Rebuilds the playback source of the loaded file for a new channel layout; nothing
        while no file is loaded. */
    void updatePlaybackSource (LoudnessAudioFilePlaybackState& playback, std::optional<juce::AudioChannelSet> layout);

private:
    StateMachine<AudioFileState> fileState;

    JUCE_DECLARE_NON_COPYABLE (LoudnessAudioFile)
};
