// A thread-safe holder of one enumerated state that tells its listeners every real change.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

template <typename E>
class StateMachine
{
public:
    class StateMachineListener
    {
    public:
        virtual ~StateMachineListener() = default;
        virtual void stateChanged (E /*oldState*/, E /*newState*/) {}
    };

    StateMachine() = default;
    StateMachine (const StateMachine&) = delete;
    StateMachine& operator= (const StateMachine&) = delete;

    /** Stores the state and tells the listeners, under the mutex; a repeat of the current state does nothing.
        A listener must not set the state of the same machine. */
    void setState (E newState)
    {
        std::lock_guard lock (mutex);
        const E oldState = getState();
        if (newState == oldState)
            return;
        state.store (static_cast<int> (newState), std::memory_order_relaxed);
        for (auto* listener : listeners)
            listener->stateChanged (oldState, newState);
    }

    /** Plain read without the mutex. */
    E getState() const { return static_cast<E> (state.load (std::memory_order_relaxed)); }

    void addListener (StateMachineListener* listener)
    {
        std::lock_guard lock (mutex);
        listeners.push_back (listener);
    }

    void removeListener (StateMachineListener* listener)
    {
        std::lock_guard lock (mutex);
        listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
    }

private:
    std::mutex mutex;
    std::atomic<int> state { 0 };
    std::vector<StateMachineListener*> listeners;
};

enum AudioFileState : int
{
    AUDIO_FILE_STATE_NONE = 0,
    AUDIO_FILE_STATE_READING = 1,
    AUDIO_FILE_STATE_LOADED = 2,
    AUDIO_FILE_STATE_WRITING = 4
};
enum AudioFadeState : int
{
    AUDIO_FADE_STATE_STOPPED = 0,
    AUDIO_FADE_STATE_FADING_IN = 1,
    AUDIO_FADE_STATE_FADING_OUT = 2
};
enum UpdateCheckState : int
{
    UPDATE_CHECK_STATE_IDLE = 0,
    UPDATE_CHECK_STATE_CHECKING = 1,
    UPDATE_CHECK_STATE_AVAILABLE = 2
};
