#include <common/util/StateMachine.h>

#include "LockHeldElsewhere.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <numeric>
#include <thread>
#include <utility>
#include <vector>

namespace
{
struct Recorder : StateMachine<AudioFileState>::StateMachineListener
{
    std::vector<std::pair<int, int>> changes;
    void stateChanged (AudioFileState oldState, AudioFileState newState) override { changes.emplace_back (oldState, newState); }
};
} // namespace

TEST (StateMachine, NotifiesOnlyRealChanges)
{
    StateMachine<AudioFileState> machine;
    Recorder recorder;
    machine.addListener (&recorder);

    EXPECT_EQ (machine.getState(), AUDIO_FILE_STATE_NONE);
    machine.setState (AUDIO_FILE_STATE_NONE);
    machine.setState (AUDIO_FILE_STATE_READING);
    machine.setState (AUDIO_FILE_STATE_READING);
    machine.setState (AUDIO_FILE_STATE_LOADED);
    machine.removeListener (&recorder);
    machine.setState (AUDIO_FILE_STATE_WRITING);

    const std::vector<std::pair<int, int>> expected { { 0, 1 }, { 1, 2 } };
    EXPECT_EQ (recorder.changes, expected);
    EXPECT_EQ (machine.getState(), AUDIO_FILE_STATE_WRITING);
}

TEST (StateMachine, ConcurrentSettersReportTheValueTheyReplaced)
{
    StateMachine<AudioFadeState> machine;
    struct Counts : StateMachine<AudioFadeState>::StateMachineListener
    {
        std::mutex lock; // the listener's own: setters may tell it at once
        std::array<int, 3> left {}, entered {};
        int changes = 0;
        void stateChanged (AudioFadeState o, AudioFadeState n) override
        {
            const std::lock_guard hold (lock);
            ++left[(size_t) o];
            ++entered[(size_t) n];
            changes += o != n ? 1 : 0;
        }
    } counts;
    machine.addListener (&counts);

    auto worker = [&] (AudioFadeState value) {
        for (int i = 0; i < 2000; ++i)
            machine.setState (i % 2 == 0 ? value : AUDIO_FADE_STATE_STOPPED);
    };
    std::thread a (worker, AUDIO_FADE_STATE_FADING_IN), b (worker, AUDIO_FADE_STATE_FADING_OUT);
    a.join();
    b.join();

    // Every change is told once with the state it replaced, so the changes chain from the first
    // state to the last: each state is left as often as entered, the first once more, the last
    // once less.
    ASSERT_GT (counts.changes, 0);
    EXPECT_EQ (counts.changes, std::accumulate (counts.left.begin(), counts.left.end(), 0));
    const auto last = (size_t) machine.getState();
    for (size_t v = 0; v < 3; ++v)
        EXPECT_EQ (counts.left[v] - counts.entered[v], (v == 0 ? 1 : 0) - (v == last ? 1 : 0)) << "state " << v;
}

// The audio thread changes the playback's fade state: that never waits for a listener being
// added or removed on another thread.
TEST (StateMachine, SettingTheStateNeverWaitsForAListenerEdit)
{
    StateMachine<AudioFadeState> machine;
    struct Fade : StateMachine<AudioFadeState>::StateMachineListener
    {
        std::atomic<int> told { 0 };
        void stateChanged (AudioFadeState, AudioFadeState) override { ++told; }
    } fade;
    machine.addListener (&fade);

    EXPECT_TRUE (qiv::test::returnsWhileHeldElsewhere (machine.getListenerEditLock(), [&] { machine.setState (AUDIO_FADE_STATE_FADING_IN); }))
        << "setState waited for the listener edit lock";
    EXPECT_EQ (fade.told.load(), 1);
    EXPECT_EQ (machine.getState(), AUDIO_FADE_STATE_FADING_IN);
}
