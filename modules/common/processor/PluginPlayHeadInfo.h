// One block's view of the host transport.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

struct PluginPlayHeadInfo
{
    bool timeInSamplesValid = false;
    bool isPlaying = false;
    std::optional<double> bpm;
    juce::int64 timeInSamples = 0;
};

/** Reads the play head without allocating; defaults when there is none or it gives no position. */
PluginPlayHeadInfo readPlayHeadInfo (juce::AudioPlayHead* playHead);
