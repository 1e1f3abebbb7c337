/*
 * Tests the engine's optimisation pass. Each test fills the optimisation timeline with Source
 * measurements for a (type, channel), calls enterState3, then startOptimizing. It then checks the
 * ranks written to the Normal slot and the state changes reported to listeners. It also checks how
 * a cancelled task, a second start, a reset or the engine's destruction interact with a running
 * task. The helpers hold timelineMutex for every timeline access, and Gate holds the task inside
 * its progress callback so that calls made from another thread can be seen blocking. The last test
 * checks how learned ranges become the distribution range depending on the loadPresetRanges user
 * setting.
 */
#include "LoudnessEngineTestHelpers.h"
#include "WaitLimits.h"

#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

using namespace qiv::test;

namespace
{
constexpr double rate = 48000.0;
constexpr float inf = std::numeric_limits<float>::infinity();

// Sets the loudness type and the analyse-all flag before prepareToPlay, with equal input and
// output channel counts.
std::unique_ptr<Loudness> makeOptimizationEngine (int type, bool analyzeAll = false, int channels = 2)
{
    auto engine = makeEngine (512);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type);
    engine->setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, analyzeAll);
    engine->prepareToPlay (512, channels, channels, rate);
    return engine;
}

// Writes values[b] to the Source slot of block b, all under one lock.
void setSources (Loudness& engine, LoudnessWindowType type, int channel, const std::vector<float>& values)
{
    std::lock_guard lock (engine.timelineMutex);
    for (std::size_t b = 0; b < values.size(); ++b)
        engine.optimizationTimeline.at ((int) b, type, channel).setMeasurement (MEASUREMENT_TYPE_SOURCE, values[b]);
}

// Reads one slot of every block in block order. It dereferences find's result, so each block must
// already hold an entry for this type and channel.
std::vector<float> slotValues (Loudness& engine, LoudnessWindowType type, int channel, MeasurementType slot)
{
    std::lock_guard lock (engine.timelineMutex);
    std::vector<float> values;
    for (int b = 0; b < engine.optimizationTimeline.getBlockCount(); ++b)
        values.push_back (engine.optimizationTimeline.find (b, type, channel)->getMeasurement (slot));
    return values;
}

/** Records every optimisation-state change in order. */
struct StateLog : LoudnessListener
{
    // Guards changes, because the listener call and get() can run on different threads.
    std::mutex mutex;
    std::vector<std::pair<int, int>> changes;

    void optimizationStateChanged (int oldState, int newState) override
    {
        std::lock_guard lock (mutex);
        changes.emplace_back (oldState, newState);
    }
    // Returns a copy taken under the lock, so the caller can compare it after the task ends.
    std::vector<std::pair<int, int>> get()
    {
        std::lock_guard lock (mutex);
        return changes;
    }
};

/** A progress callback that holds the task until released, then answers `answer`. */
struct Gate
{
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, released = false;

    // On each progress call it sets entered, wakes waitEntered, then blocks until release(). Once
    // released, this call and every later one return answer at once, and false cancels the task.
    std::function<bool (float)> callback (bool answer)
    {
        return [this, answer] (float) {
            std::unique_lock lock (mutex);
            entered = true;
            cv.notify_all();
            cv.wait (lock, [this] { return released; });
            return answer;
        };
    }
    bool waitEntered()
    {
        std::unique_lock lock (mutex);
        // Returns false if the task never reached the callback within waitLimitMs, which lets the
        // test fail instead of hanging.
        return cv.wait_for (lock, std::chrono::milliseconds (qiv::test::waitLimitMs), [this] { return entered; });
    }
    void release()
    {
        std::lock_guard lock (mutex);
        released = true;
        cv.notify_all();
    }
};

/** Enough blocks that the ranking is still running when the task first polls its jobs. */
void fillLargeTimeline (Loudness& engine, LoudnessWindowType type, std::uint32_t seed)
{
    // The fixed seed makes the 400000 values in [-60, -5) repeatable, and channels 0 and 1 get the
    // same values.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-60.0f, -5.0f);
    std::vector<float> values (400000);
    for (auto& v : values)
        v = dist (rng);
    {
        // This lock is released before setSources runs, because setSources locks the same
        // non-recursive mutex itself.
        std::lock_guard lock (engine.timelineMutex);
        engine.optimizationTimeline.reserveBlocks ((std::int64_t) values.size());
    }
    for (int c = 0; c < 2; ++c)
        setSources (engine, type, c, values);
}
} // namespace

//==============================================================================
TEST (LoudnessOptimization, RanksBlocksAmongTheReferencesOfTheSourceRange)
{
    struct Case
    {
        const char* name;
        float sourceMin, sourceMax;
        std::vector<float> values, ranks;
    };
    // A rank is the number of references below the value divided by (references - 1). For "full
    // scale", -20 has one of three below, so it gets 1/2 = 0.5. For "outside the range" the
    // references are -30, -20 and -10, so -5 gets 3/2 = 1.5 and -40 gets 0. With a single
    // reference every rank is 0, and equal values have none below, so each gets 0.
    const Case cases[] = {
        { "full scale", -70.0f, 0.0f, { -20.0f, -10.0f, -30.0f }, { 0.5f, 1.0f, 0.0f } },
        { "silence is no reference", -70.0f, 0.0f, { -20.0f, -inf, -10.0f, -30.0f }, { 0.5f, -inf, 1.0f, 0.0f } },
        { "outside the range", -30.0f, -10.0f, { -30.0f, -20.0f, -10.0f, -5.0f, -40.0f }, { 0.0f, 0.5f, 1.0f, 1.5f, 0.0f } },
        { "equal values", -70.0f, 0.0f, { -20.0f, -20.0f }, { 0.0f, 0.0f } },
        { "single reference", -30.0f, -10.0f, { -50.0f, -20.0f, -5.0f }, { 0.0f, 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        // Runs each case both ways, so the parallel and serial rankings must agree on the same
        // small inputs.
        for (const bool parallel : { true, false })
        {
            SCOPED_TRACE (std::string (c.name) + (parallel ? " parallel" : " serial"));
            auto engine = makeOptimizationEngine (LOUDNESS_TYPE_MOMENTARY);
            engine->setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, c.sourceMin);
            engine->setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, c.sourceMax);
            ASSERT_EQ (engine->getSourceMin (LOUDNESS_TYPE_MOMENTARY), c.sourceMin);
            ASSERT_EQ (engine->getSourceMax (LOUDNESS_TYPE_MOMENTARY), c.sourceMax);
            setSources (*engine, LOUDNESS_TYPE_MOMENTARY, 1, c.values);
            // State 3 comes before startOptimizing in every test. The first argument true makes
            // the call return only once the task has ended, so the state check right after sees 5.
            engine->enterState3();

            EXPECT_TRUE (engine->startOptimizing (true, parallel, {}));
            EXPECT_EQ (engine->getOptimizationState(), 5);

            EXPECT_EQ (slotValues (*engine, LOUDNESS_TYPE_MOMENTARY, 1, MEASUREMENT_TYPE_NORMAL), c.ranks);
            EXPECT_EQ (slotValues (*engine, LOUDNESS_TYPE_MOMENTARY, 1, MEASUREMENT_TYPE_SOURCE), c.values);
            // The pass writes only the Normal slot: Source keeps its input and Output stays at
            // -inf.
            for (float v : slotValues (*engine, LOUDNESS_TYPE_MOMENTARY, 1, MEASUREMENT_TYPE_OUTPUT))
                EXPECT_EQ (v, -inf);
        }
    }
}

TEST (LoudnessOptimization, ManyChannelsRankTheSameOnBoundedWorkersAsSerially)
{
    // Eight channels with every type: 54 (type, channel) jobs, more than there are workers.
    constexpr int channels = 8, blocks = 3000;
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-80.0f, 5.0f);
    std::vector<std::vector<float>> sources;

    const auto fill = [&] (Loudness& engine) {
        std::size_t k = 0;
        for (auto type : loudnessTypeVisitOrder)
            for (int c = 0; c < (Loudness::isLinkedType (type) ? 1 : channels); ++c)
                setSources (engine, type, c, sources[k++]);
    };
    for (auto type : loudnessTypeVisitOrder)
        for (int c = 0; c < (Loudness::isLinkedType (type) ? 1 : channels); ++c)
        {
            std::vector<float> v (blocks);
            for (auto& x : v)
                x = dist (rng) < -75.0f ? -inf : std::round (dist (rng) * 4.0f) / 4.0f; // ties and silence
            sources.push_back (std::move (v));
        }

    // Type 0 with analyse-all on fills every type, so sources holds one vector per job in visit
    // order, and fill and the checks walk that same order.
    auto parallel = makeOptimizationEngine (0, true, channels);
    auto serial = makeOptimizationEngine (0, true, channels);
    fill (*parallel);
    fill (*serial);
    parallel->enterState3();
    serial->enterState3();
    ASSERT_TRUE (parallel->startOptimizing (true, true, [] (float) { return true; }));
    ASSERT_TRUE (serial->startOptimizing (true, false, {}));

    std::size_t k = 0;
    for (auto type : loudnessTypeVisitOrder)
        for (int c = 0; c < (Loudness::isLinkedType (type) ? 1 : channels); ++c)
        {
            SCOPED_TRACE (std::to_string ((int) type) + "/" + std::to_string (c));
            const auto& v = sources[k++];
            const auto a = slotValues (*parallel, type, c, MEASUREMENT_TYPE_NORMAL);
            const auto b = slotValues (*serial, type, c, MEASUREMENT_TYPE_NORMAL);
            ASSERT_EQ (a.size(), (std::size_t) blocks);
            // Compares bytes, so even -0 against 0 or differing NaN bits between the two runs
            // would fail.
            EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0);

            // Against a plain count over the references of the type's source range.
            const float lo = parallel->getSourceMin (type), hi = parallel->getSourceMax (type);
            // A range covering at least -70 to 0 counts every finite value as a reference; any
            // narrower range counts only values inside [lo, hi].
            const bool full = lo <= -70.0f && hi >= 0.0f;
            std::vector<float> refs;
            for (float x : v)
                if (full ? std::isfinite (x) : (lo <= x && x <= hi))
                    refs.push_back (x);
            // Checks every 97th block against a direct count, which keeps the O(n²) check cheap.
            for (int j = 0; j < blocks; j += 97)
            {
                const float m = v[(std::size_t) j];
                const auto below = std::count_if (refs.begin(), refs.end(), [m] (float r) { return r < m; });
                // Silence ranks -inf. For example, with 11 references and 4 below m, the rank is
                // 4/10 = 0.4.
                const float expected = std::isinf (m) ? -inf : refs.size() == 1 ? 0.0f
                                                                                : (float) ((double) below / (double) (refs.size() - 1));
                EXPECT_EQ (a[(std::size_t) j], expected) << "block " << j;
            }
        }
}

//==============================================================================
TEST (LoudnessOptimization, EmptyTimelineEndsOptimised)
{
    auto engine = makeOptimizationEngine (LOUDNESS_TYPE_MOMENTARY);
    StateLog log;
    engine->addListener (&log);
    engine->enterState3();
    EXPECT_TRUE (engine->startOptimizing (true, true, [] (float) { return true; }));
    EXPECT_EQ (engine->getOptimizationState(), 5);
    {
        std::lock_guard lock (engine->timelineMutex);
        EXPECT_EQ (engine->optimizationTimeline.getBlockCount(), 0);
    }
    // Even with no blocks the task passes through 3, 4 and 5.
    const std::vector<std::pair<int, int>> expected { { 0, 3 }, { 3, 4 }, { 4, 5 } };
    EXPECT_EQ (log.get(), expected);
    engine->removeListener (&log);
}

TEST (LoudnessOptimization, CancelledTaskWritesNothingAndStaysOptimising)
{
    auto engine = makeOptimizationEngine (LOUDNESS_TYPE_MOMENTARY);
    fillLargeTimeline (*engine, LOUDNESS_TYPE_MOMENTARY, 1);
    engine->enterState3();

    // A callback answering false cancels the task: the call returns false and the state stays at
    // 4. The Normal slots keep the 0 they held before the run.
    EXPECT_FALSE (engine->startOptimizing (true, true, [] (float) { return false; }));
    EXPECT_EQ (engine->getOptimizationState(), 4);
    for (float v : slotValues (*engine, LOUDNESS_TYPE_MOMENTARY, 0, MEASUREMENT_TYPE_NORMAL))
        ASSERT_EQ (v, 0.0f);

    // After a cancel, finishOptimization leaves state 4 and reports state 3.
    EXPECT_EQ (engine->finishOptimization(), 3);
}

TEST (LoudnessOptimization, StartingWhileATaskRunsWaitsForIt)
{
    auto engine = makeOptimizationEngine (LOUDNESS_TYPE_MOMENTARY);
    fillLargeTimeline (*engine, LOUDNESS_TYPE_MOMENTARY, 2);
    engine->enterState3();
    StateLog log;
    engine->addListener (&log);

    Gate first;
    // With false the call returns at once, and waitEntered then proves the task is inside the
    // callback.
    ASSERT_TRUE (engine->startOptimizing (false, true, first.callback (false)));
    ASSERT_TRUE (first.waitEntered());

    // Runs on another thread because it blocks while the first task is held. The 100 ms timeout
    // shows it is still waiting.
    auto second = std::async (std::launch::async, [&] { return engine->startOptimizing (true, true, {}); });
    EXPECT_EQ (second.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
    EXPECT_EQ (engine->getOptimizationState(), 4);

    first.release(); // the first task is cancelled: it leaves state 4 for the second start
    ASSERT_EQ (second.wait_for (std::chrono::milliseconds (qiv::test::waitLimitMs)), std::future_status::ready);
    EXPECT_TRUE (second.get());
    EXPECT_EQ (engine->getOptimizationState(), 5);

    // The first task returns to 3 on its cancel before the second one runs through 4 to 5.
    const std::vector<std::pair<int, int>> expected { { 3, 4 }, { 4, 3 }, { 3, 4 }, { 4, 5 } };
    EXPECT_EQ (log.get(), expected);
    engine->removeListener (&log);

    // Only the second task's ranks were written.
    const auto ranks = slotValues (*engine, LOUDNESS_TYPE_MOMENTARY, 0, MEASUREMENT_TYPE_NORMAL);
    // The values are drawn from a continuous range, so the highest block ranks close to 1 only if
    // the second task's ranking was written.
    EXPECT_GT (*std::max_element (ranks.begin(), ranks.end()), 0.99f);
}

TEST (LoudnessOptimization, ParameterResetDuringTheTaskWaitsAndClears)
{
    auto engine = makeOptimizationEngine (LOUDNESS_TYPE_MOMENTARY);
    fillLargeTimeline (*engine, LOUDNESS_TYPE_MOMENTARY, 3);
    engine->enterState3();

    Gate gate;
    ASSERT_TRUE (engine->startOptimizing (false, true, gate.callback (true)));
    ASSERT_TRUE (gate.waitEntered());

    // The reset has to wait for the held task, and it is released with an answer of true so that
    // the task runs on rather than cancelling.
    auto reset = std::async (std::launch::async, [&] { engine->reset (true, true, 0); });
    EXPECT_EQ (reset.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
    gate.release();
    ASSERT_EQ (reset.wait_for (std::chrono::milliseconds (qiv::test::waitLimitMs)), std::future_status::ready);

    EXPECT_EQ (engine->getOptimizationState(), 0);
    std::lock_guard lock (engine->timelineMutex);
    EXPECT_EQ (engine->optimizationTimeline.getBlockCount(), 0);
    // The reset empties the timeline's blocks but keeps its two channels.
    EXPECT_EQ (engine->optimizationTimeline.getChannelCount(), 2);
}

TEST (LoudnessOptimization, DestroyingTheEngineWaitsForTheTask)
{
    auto engine = makeOptimizationEngine (LOUDNESS_TYPE_MOMENTARY);
    fillLargeTimeline (*engine, LOUDNESS_TYPE_MOMENTARY, 4);
    engine->enterState3();

    Gate gate;
    ASSERT_TRUE (engine->startOptimizing (false, true, gate.callback (true)));
    ASSERT_TRUE (gate.waitEntered());

    // Destroying the engine blocks until the task leaves the callback, so it runs on its own
    // thread.
    auto destruction = std::async (std::launch::async, [&] { engine.reset(); });
    EXPECT_EQ (destruction.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
    gate.release();
    ASSERT_EQ (destruction.wait_for (std::chrono::milliseconds (qiv::test::waitLimitMs)), std::future_status::ready);
}

//==============================================================================
TEST (LoudnessOptimization, LearnedRangesBecomeTheDistributionUnlessPresetRangesWin)
{
    auto engine = makeOptimizationEngine (LOUDNESS_TYPE_MOMENTARY);
    const auto learn = [&] {
        LoudnessRangeTable::fillFirst (engine->learnedRange, LOUDNESS_TYPE_MOMENTARY, 0, -30.0f);
        LoudnessRangeTable::fillSecond (engine->learnedRange, LOUDNESS_TYPE_MOMENTARY, 0, -12.0f);
        LoudnessRangeTable::fillFirst (engine->learnedRange, LOUDNESS_TYPE_MOMENTARY, 1, -28.0f);
        LoudnessRangeTable::fillSecond (engine->learnedRange, LOUDNESS_TYPE_MOMENTARY, 1, -10.0f);
        engine->learnDistributionRange (LOUDNESS_TYPE_CURRENT);
    };
    engine->enterState3();

    // The setting is read through access() by every engine, so the test puts back the old value
    // after each learn.
    const bool saved = LoudnessUserSettings::access()->loadPresetRanges;
    LoudnessUserSettings::access()->loadPresetRanges = true;
    learn();
    LoudnessUserSettings::access()->loadPresetRanges = saved;
    for (int c = 0; c < 2; ++c)
    {
        const auto& pair = engine->distributionRange.records[(std::size_t) c][LOUDNESS_TYPE_MOMENTARY];
        // With preset ranges loading, learning leaves the distribution range at (0, 0).
        EXPECT_EQ (pair, std::make_pair (0.0f, 0.0f));
    }

    LoudnessUserSettings::access()->loadPresetRanges = false;
    learn();
    LoudnessUserSettings::access()->loadPresetRanges = saved;
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        // Both channels get the lowest first value (-30) and the highest second value (-10) across
        // the channels. The centre pair is the midpoint (-30 + -10) / 2 = -20 and the width -10 -
        // (-30) = 20.
        EXPECT_EQ (engine->distributionRange.records[(std::size_t) c][LOUDNESS_TYPE_MOMENTARY], std::make_pair (-30.0f, -10.0f));
        EXPECT_EQ (engine->distributionCentre.records[(std::size_t) c][LOUDNESS_TYPE_MOMENTARY], std::make_pair (-20.0f, 20.0f));
    }
}
