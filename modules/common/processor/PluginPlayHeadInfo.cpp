/*
 * Copies one getPosition result into a plain struct; fields the host leaves unset keep their
 * defaults, and timeInSamplesValid tells a real zero time from none given.
 */
#include <common/processor/PluginPlayHeadInfo.h>

PluginPlayHeadInfo readPlayHeadInfo (juce::AudioPlayHead* playHead)
{
    PluginPlayHeadInfo info;
    if (playHead == nullptr)
        return info;

    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return info;

    info.isPlaying = position->getIsPlaying();
    if (const auto bpm = position->getBpm())
        info.bpm = *bpm;
    if (const auto samples = position->getTimeInSamples())
    {
        info.timeInSamplesValid = true;
        info.timeInSamples = *samples;
    }
    return info;
}
