// A thread-safe holder of one enumerated state that tells its listeners every real change.
// Setting the state never waits or allocates, so the audio thread may change it.
#pragma once

#include <common/util/PluginListenerList.h>

#include <atomic>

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

    /** Stores the state and tells the listeners; a repeat of the current state does nothing.
        Any thread, without waiting. Each change is told once, with the state it replaced; two
        threads changing it at once may tell their changes in either order. A listener must not
        set the state of the same machine. */
    void setState (E newState)
    {
        const E oldState = static_cast<E> (state.exchange (static_cast<int> (newState)));
        if (newState == oldState)
            return;
        listeners.forEach ([&] (StateMachineListener& l) { l.stateChanged (oldState, newState); });
    }

    E getState() const { return static_cast<E> (state.load()); }

    /** Not on the audio thread, nor from a listener. */
    void addListener (StateMachineListener* listener) { listeners.add (listener); }
    void removeListener (StateMachineListener* listener) { listeners.remove (listener); }

    /** Held while a listener is added or removed; setState never takes it. */
    std::mutex& getListenerEditLock() noexcept { return listeners.getEditLock(); }

private:
    std::atomic<int> state { 0 };
    PluginListenerList<StateMachineListener> listeners;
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
