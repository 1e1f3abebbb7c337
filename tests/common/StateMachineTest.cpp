#include <common/util/StateMachine.h>

#include <gtest/gtest.h>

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
    struct Chain : StateMachine<AudioFadeState>::StateMachineListener
    {
        std::vector<std::pair<int, int>> changes;
        void stateChanged (AudioFadeState o, AudioFadeState n) override { changes.emplace_back (o, n); }
    } chain;
    machine.addListener (&chain);

    auto worker = [&] (AudioFadeState value) {
        for (int i = 0; i < 2000; ++i)
            machine.setState (i % 2 == 0 ? value : AUDIO_FADE_STATE_STOPPED);
    };
    std::thread a (worker, AUDIO_FADE_STATE_FADING_IN), b (worker, AUDIO_FADE_STATE_FADING_OUT);
    a.join();
    b.join();

    // Serialised under the mutex, every change starts where the previous one ended.
    ASSERT_FALSE (chain.changes.empty());
    EXPECT_EQ (chain.changes.front().first, 0);
    for (std::size_t i = 1; i < chain.changes.size(); ++i)
    {
        EXPECT_EQ (chain.changes[i].first, chain.changes[i - 1].second);
        EXPECT_NE (chain.changes[i].first, chain.changes[i].second);
    }
    EXPECT_EQ (chain.changes.back().second, machine.getState());
}
