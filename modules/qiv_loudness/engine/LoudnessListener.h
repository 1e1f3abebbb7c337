// What the engine tells interested objects besides parameter changes: resets, layouts,
// latency, preparations, refresh requests and the optimisation and playback states.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

class LoudnessListener
{
public:
    virtual ~LoudnessListener() = default;

    virtual void parametersWillReset (bool /*resetMain*/, bool /*resetBlockSize*/, int /*notifyTag*/) {}
    virtual void parametersReset (bool /*resetMain*/, bool /*resetBlockSize*/, int /*notifyTag*/) {}
    virtual void channelTypesChanged (std::optional<juce::AudioChannelSet> /*layout*/) {}
    virtual void latencyChanged (int /*samples*/) {}
    virtual void updateRequested() {}
    virtual void rebuildRequested() {}
    virtual void prepared (int /*inputChannels*/, int /*outputChannels*/, double /*sampleRate*/, bool /*force*/) {}
    virtual void optimizationStateChanged (int /*oldState*/, int /*newState*/) {}
    virtual void playbackStateChanged (int /*oldState*/, int /*newState*/) {}

    /** Calls `member` with the three arguments on every listener of `list`, holding the
        list's read lock for the whole loop (ReadScope: a scoped shared lock of the list). */
    template <typename List, typename A, typename B, typename C>
    static void broadcast (List& list, void (LoudnessListener::*member) (A, B, C), A a, B b, C c)
    {
        list.forEachListener ([&] (LoudnessListener& l) { (l.*member) (a, b, c); });
    }
};
