// The host transport as the engine sees it: 0 initial, 1 stopped, 2 playing in real time,
// 3 playing offline.
#pragma once

#include <atomic>

class PluginPlaybackState
{
public:
    virtual ~PluginPlaybackState() = default;

    virtual int getPlaybackState() const { return playbackState.load(); }
    virtual void setPlaybackState (int state) { playbackState.exchange (state); }
    virtual bool isPlaying() const
    {
        const int s = getPlaybackState();
        return s == 2 || s == 3;
    }
    virtual bool isPlayingOffline() const { return getPlaybackState() == 3; }

protected:
    std::atomic<int> playbackState { 0 };
};
