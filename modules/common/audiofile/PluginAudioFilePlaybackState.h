// The output format of a playing audio file: the playback channel layout, the processing rate
// and which file channel feeds each playback channel.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

class PluginAudioFilePlaybackState
{
public:
    /** Map entry of a playback channel that takes the mean of the file's two channels. */
    static constexpr int downmix = -2;
    /** Map entry of a playback channel that no file channel feeds. */
    static constexpr int unmapped = -1;

    virtual ~PluginAudioFilePlaybackState() = default;

    /** Stores the playback layout and rate, empties the render buffer and derives the channel
        map from the playback layout to the file's layout (fileChannels tells the file's width
        when its layout is unknown). */
    void setFormat (std::optional<juce::AudioChannelSet> playbackLayout, std::optional<juce::AudioChannelSet> inputLayout,
                    double processingRate, int fileChannels);

    /** Equal layouts map channel k to k; a mono file under a stereo layout feeds both channels
        from 0; a stereo file under a mono layout gives the single entry `downmix`; otherwise each
        playback channel takes the file channel of its type, or `unmapped`. Without a playback
        layout every file channel maps to itself. */
    static std::vector<int> makeChannelMap (const std::optional<juce::AudioChannelSet>& playbackLayout,
                                            const std::optional<juce::AudioChannelSet>& inputLayout, int fileChannels);

    const std::optional<juce::AudioChannelSet>& getPlaybackLayout() const noexcept { return playbackLayout; }
    double getProcessingRate() const noexcept { return processingRate; }
    const std::vector<int>& getChannelMap() const noexcept { return channelMap; }

protected:
    std::optional<juce::AudioChannelSet> playbackLayout;
    double processingRate = 0.0;
    std::vector<int> channelMap;
    juce::AudioBuffer<float> renderBuffer;
};
