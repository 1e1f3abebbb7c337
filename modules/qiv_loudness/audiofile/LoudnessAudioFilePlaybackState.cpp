// The playback source's own members: the audio thread's pull, which the loaded file renders
// when the source is attached and the chain lock is free, and the fade length.
#include <qiv_loudness/audiofile/LoudnessAudioFilePlaybackState.h>

#include <qiv_loudness/audiofile/LoudnessAudioFile.h>

#include <algorithm>

namespace
{
constexpr double fadeSeconds = 0.15;
} // namespace

LoudnessAudioFilePlaybackState::~LoudnessAudioFilePlaybackState()
{
    resampler.reset();
}

void LoudnessAudioFilePlaybackState::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr || info.numSamples < 1)
        return;

    std::unique_lock chain (chainLock, std::try_to_lock);
    auto* file = attached.load();
    if (chain.owns_lock() && file != nullptr)
    {
        file->renderBlock (*this, info);
        return;
    }
    info.clearActiveBufferRegion();
}

void LoudnessAudioFilePlaybackState::setNextReadPosition (juce::int64 newPosition)
{
    readPosition = std::clamp<juce::int64> (newPosition, 0, maxPosition);
}

bool LoudnessAudioFilePlaybackState::hasResampler() const
{
    std::lock_guard chain (const_cast<std::recursive_mutex&> (chainLock));
    return resampler.has_value();
}

int LoudnessAudioFilePlaybackState::getFadeLength() const noexcept
{
    const double rate = processingRate > 0.0 ? processingRate : fileRate;
    return std::max (0, (int) (rate * fadeSeconds));
}
