#include <qiv_loudness/audiofile/LoudnessAudioFile.h>

void LoudnessAudioFile::closeFiles (LoudnessAudioFilePlaybackState* playback)
{
    if (getFileState() == AUDIO_FILE_STATE_NONE)
        return;
    if (playback != nullptr)
        playback->setState (AUDIO_FADE_STATE_STOPPED);
    fileState.setState (AUDIO_FILE_STATE_NONE);
}

void LoudnessAudioFile::updatePlaybackSource (LoudnessAudioFilePlaybackState&, std::optional<juce::AudioChannelSet>)
{
    // No file can be loaded yet, so there is no playback source to rebuild.
}
