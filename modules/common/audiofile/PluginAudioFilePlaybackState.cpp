/*
 * Derives which file channel feeds each playback channel and stores it with the playback layout
 * and rate. setFormat is the one writer of the stored state, and makeChannelMap is a pure function
 * that it calls last.
 */
#include <common/audiofile/PluginAudioFilePlaybackState.h>

void PluginAudioFilePlaybackState::setFormat (std::optional<juce::AudioChannelSet> newPlaybackLayout,
                                              std::optional<juce::AudioChannelSet> inputLayout, double rate,
                                              int fileChannels)
{
    playbackLayout = std::move (newPlaybackLayout);
    processingRate = rate;
    renderBuffer.setSize (0, 0);
    channelMap = makeChannelMap (playbackLayout, inputLayout, fileChannels);
}

std::vector<int> PluginAudioFilePlaybackState::makeChannelMap (const std::optional<juce::AudioChannelSet>& playback,
                                                               const std::optional<juce::AudioChannelSet>& input,
                                                               int fileChannels)
{
    std::vector<int> map;
    // An unknown or empty input layout falls back to the canonical set for fileChannels, with a
    // negative count taken as 0. For example, 2 gives stereo, so a two-channel file still reaches
    // the stereo special cases below.
    const auto file = input.has_value() && input->size() > 0 ? *input
                                                             : juce::AudioChannelSet::canonicalChannelSet (std::max (0, fileChannels));

    if (! playback.has_value() || playback->size() == 0)
    {
        // With no input layout and no channels this leaves the map empty.
        for (int k = 0; k < file.size(); ++k)
            map.push_back (k);
        return map;
    }

    if (*playback == file)
    {
        for (int k = 0; k < playback->size(); ++k)
            map.push_back (k);
    }
    else if (file.size() == 1 && *playback == juce::AudioChannelSet::stereo())
    {
        // Playback channels 0 and 1 both read file channel 0.
        map = { 0, 0 };
    }
    else if (file == juce::AudioChannelSet::stereo() && playback->size() == 1)
    {
        map = { downmix };
    }
    else
    {
        // Entries follow the playback layout's channel order. A type that the file lacks gets -1
        // from getChannelIndexForType, which is `unmapped`.
        for (auto type : playback->getChannelTypes())
            map.push_back (file.getChannelIndexForType (type));
    }
    return map;
}
