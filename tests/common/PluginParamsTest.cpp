/*
 * Unit tests for PluginParams and PluginParamsReset. They cover clamping and change detection in
 * the float, int and bool stores; sample-rate, tempo and block-size derivation; latency flags;
 * grouped resets to defaults; replaying differences against a reference store; temporary values
 * that shadow the user's; and listener registration while other threads run. Most tests attach a
 * ParamRecorder and compare the events it collects. Each event holds a kind letter, the parameter
 * index, the previous and new value as the listener was told them, and the tag passed to the
 * setter.
 */
#include "ParamRecorder.h"
#include <common/params/PluginParams.h>
#include <common/params/PluginParamsReset.h>

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

using qiv::test::ParamEvent;
using qiv::test::ParamRecorder;

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();

// Fixture that registers the recorder before each test and removes it after. A test that removes
// the recorder itself must add it back once, so that TearDown's single removal balances the list.
struct RecordingParams : ::testing::Test
{
    PluginParams params;
    ParamRecorder recorder;
    void SetUp() override { params.addListener (&recorder); }
    void TearDown() override { params.removeListener (&recorder); }
};
} // namespace

// A store starts at zero, so the first event's previous value is 0.0. Only three of the writes
// below change the stored value, and only those three reach the recorder.
TEST_F (RecordingParams, FloatClampAndChangeDetection)
{
    const auto gain = PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2;
    // Clamps the input gain to [-24, 24]; the last argument is passed through as well but is not
    // checked here.
    params.setFloatClamp (gain, -24.0f, 24.0f, 0.01f);

    params.setFloat (gain, 30.0f);
    EXPECT_EQ (params.getFloat (gain), 24.0f);
    params.setFloat (gain, 24.0f); // unchanged after clamping: silent
    params.setFloat (gain, inf);   // infinities pass unclamped
    EXPECT_EQ (params.getFloat (gain), inf);
    params.setFloat (gain, -6.0f);
    params.setFloat (gain, NAN); // not a number: the value stays, silently
    EXPECT_EQ (params.getFloat (gain), -6.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_DELTA_X, NAN); // without a clamp alike
    EXPECT_FALSE (std::isnan (params.getFloat (PLUGIN_PARAM_FLOAT_DELTA_X)));

    // The events are 0→24 (30 clamped), 24→inf and inf→-6. The repeated 24, both NaN writes and
    // the unclamped DELTA_X NaN write produce nothing.
    ASSERT_EQ (recorder.events.size(), 3u);
    EXPECT_EQ (recorder.events[0], (ParamEvent { 'f', gain, 0.0, 24.0, 0 }));
    EXPECT_EQ (recorder.events[1], (ParamEvent { 'f', gain, 24.0, (double) inf, 0 }));
    EXPECT_EQ (recorder.events[2], (ParamEvent { 'f', gain, (double) inf, -6.0, 0 }));

    params.setFloatClamp (PLUGIN_PARAM_FLOAT_BPM, 5.0f, 5.0f, 0.0f); // empty range: every finite value becomes min
    params.setFloat (PLUGIN_PARAM_FLOAT_BPM, 120.0f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_BPM), 5.0f);
}

// Ints are clamped to [min, max]: 7 becomes 2 and -3 becomes 0. Bool clamps treat false and true
// as 0 and 1.
TEST_F (RecordingParams, IntAndBoolClamps)
{
    params.setIntClamp (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, 2);
    params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 7);
    EXPECT_EQ (params.getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS), 2);
    params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, -3);
    EXPECT_EQ (params.getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS), 0);

    params.setBoolClamp (PLUGIN_PARAM_BOOL_BYPASS, false, true); // {0, 1}: passes anything
    params.setBool (PLUGIN_PARAM_BOOL_BYPASS, true);
    EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_BYPASS));
    params.setBool (PLUGIN_PARAM_BOOL_BYPASS, false);
    EXPECT_FALSE (params.getBool (PLUGIN_PARAM_BOOL_BYPASS));

    params.setBoolClamp (PLUGIN_PARAM_BOOL_SIDECHAIN, true, true); // {1, 1}: forces true
    params.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, false);
    EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_SIDECHAIN));
}

// Indices past either end of each store are dropped before any write or notification, so the
// recorder stays empty.
TEST_F (RecordingParams, OutOfRangeIndicesAreIgnored)
{
    params.setFloat ((PluginParamFloat) 207, 1.0f);
    params.setFloat ((PluginParamFloat) -1, 1.0f);
    params.setInt ((PluginParamInt) 74, 1);
    params.setBool ((PluginParamBool) 87, true);
    params.setBool ((PluginParamBool) -5, true);
    EXPECT_TRUE (recorder.events.empty());
}

// With a reference store, the event's previous value is read from the reference. The event fires
// even though the own store already holds 120, because 90 differs from 120.
TEST_F (RecordingParams, ReferenceReportsTheDifferenceToTheReference)
{
    PluginParams reference;
    reference.setFloat (PLUGIN_PARAM_FLOAT_BPM, 90.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_BPM, 120.0f);
    recorder.events.clear();

    // The fourth argument is the tag that the listener receives; here it is 5.
    params.setFloat (PLUGIN_PARAM_FLOAT_BPM, 120.0f, 5, &reference);
    ASSERT_EQ (recorder.events.size(), 1u);
    EXPECT_EQ (recorder.events[0], (ParamEvent { 'f', PLUGIN_PARAM_FLOAT_BPM, 90.0, 120.0, 5 }));
    EXPECT_EQ (reference.getFloat (PLUGIN_PARAM_FLOAT_BPM), 90.0f); // the reference is never written
}

// SetUp already registered the recorder once, so this second add makes one change notify it twice.
TEST_F (RecordingParams, ListenerAddedTwiceIsToldTwiceAndRemovedOnce)
{
    params.addListener (&recorder);
    params.setInt (PLUGIN_PARAM_INT_PHASE_MODE, 1);
    EXPECT_EQ (recorder.events.size(), 2u);
    params.removeListener (&recorder); // removes both entries
    params.setInt (PLUGIN_PARAM_INT_PHASE_MODE, 0);
    EXPECT_EQ (recorder.events.size(), 2u);
    params.addListener (&recorder); // for TearDown
}

// A fresh store reports sample rate 1.0 and tempo -inf. Writing 0.5 or NaN leaves the sample rate
// at 1.0. Tempo and host tempo are held apart, so setting one does not change the other.
TEST (PluginParams, SampleRateAndTempo)
{
    PluginParams params;
    EXPECT_EQ (params.getSampleRate(), 1.0f);
    EXPECT_EQ (params.getTempo(), -inf);
    params.setSampleRate (0.5f);
    EXPECT_EQ (params.getSampleRate(), 1.0f);
    params.setSampleRate (NAN);
    EXPECT_EQ (params.getSampleRate(), 1.0f);
    params.setSampleRate (48000.0f);
    EXPECT_EQ (params.getSampleRate(), 48000.0f);

    params.setTempo (120.0f);
    params.setHostTempo (90.0f);
    EXPECT_EQ (params.getTempo(), 120.0f);
    EXPECT_EQ (params.getHostTempo(), 90.0f);
}

// Each case selects a block-size unit mode and expects the resulting sample count at 48 kHz.
TEST (PluginParams, BlockSizeSamples)
{
    struct Case
    {
        int units;
        float blockSize, ms, num, den, tempo, lookaheadMs;
        int expected;
    };
    // Worked numbers: 8 ms × 48 = 384 samples. A quarter beat at 128 BPM is 0.25 × 60/128 s ×
    // 48000 = 5625, and at 120 BPM it is 6000. 50 % of a 100 ms lookahead is 50 ms, or 2400
    // samples, and -50 gives the same result. Below 32 the floor applies.
    const Case cases[] = {
        { 0, 16.0f, 0, 0, 0, -inf, 0, 32 },       // never below 32
        { 0, 512.0f, 0, 0, 0, -inf, 0, 512 },
        { 1, 0, 8.0f, 0, 0, -inf, 0, 384 },
        { 2, 0, 0, 1.0f, 4.0f, -inf, 0, 5625 },   // no tempo yet: 128 BPM
        { 2, 0, 0, 1.0f, 4.0f, 120.0f, 0, 6000 },
        { 2, 0, 0, 1.0f, 4.0f, 0.0f, 0, 5625 },   // unusable tempi count as 128 BPM
        { 2, 0, 0, 1.0f, 4.0f, -60.0f, 0, 5625 },
        { 2, 0, 0, 1.0f, 4.0f, NAN, 0, 5625 },
        { 2, 0, 0, 1.0f, 0.0f, 120.0f, 0, 32 },   // division by a zero denominator: out of range, floor 32
        { 3, 50.0f, 0, 0, 0, -inf, 100.0f, 2400 }, // 50 % of 100 ms
        { 3, -50.0f, 0, 0, 0, -inf, 100.0f, 2400 },
        { 9, 1000.0f, 0, 0, 0, -inf, 0, 1000 },   // unknown units: samples
    };
    for (const auto& c : cases)
    {
        // A new store per case, so no clamp or value carries over from the case before.
        PluginParams params;
        params.setSampleRate (48000.0f);
        params.setTempo (c.tempo);
        params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, c.units);
        params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, c.blockSize);
        params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, c.ms);
        params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_NUM, c.num);
        params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN, c.den);
        params.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, c.lookaheadMs);
        EXPECT_EQ (params.getBlockSizeSamples(), c.expected) << "units " << c.units << " tempo " << c.tempo;
    }
}

// Indices here are flat: floats first, then ints offset by numFloats, then bools offset by
// numFloats + numInts. Deferred flags are counted apart from plain latency flags; PHASE_MODE has a
// latency flag but no deferred one.
TEST (PluginParams, LatencyFlags)
{
    PluginParams params;
    const int nf = PluginParams::numFloats, ni = PluginParams::numInts;
    int latency = 0, deferred = 0;
    for (int i = 0; i < PluginParams::numParams; ++i)
    {
        latency += params.isLatencyParameter (i);
        deferred += params.isDeferredLatencyParameter (i);
    }
    EXPECT_EQ (latency, 12);
    EXPECT_EQ (deferred, 11);
    EXPECT_TRUE (params.isLatencyParameter (nf + PLUGIN_PARAM_INT_PHASE_MODE));
    EXPECT_FALSE (params.isDeferredLatencyParameter (nf + PLUGIN_PARAM_INT_PHASE_MODE));
    EXPECT_TRUE (params.isDeferredLatencyParameter (nf + ni + PLUGIN_PARAM_BOOL_DELAY_COMPENSATION));
    EXPECT_TRUE (params.isDeferredLatencyParameter (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN));
    EXPECT_FALSE (params.isLatencyParameter (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS));
}

// setThemeColours writes the four packed colours into the colour floats; five of those floats are
// spot-checked.
TEST (PluginParams, ThemeColoursFillTheColourFloats)
{
    PluginParams params;
    const std::uint32_t colours[4] = { 0xff102030u, 0x80405060u, 0x00708090u, 0xffa0b0c0u };
    params.setThemeColours (colours);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), 16.0f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_B), 48.0f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_NORMAL_G), 80.0f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_TARGET_R), 112.0f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_B), 192.0f);
}

//==============================================================================
TEST (PluginParamsReset, GroupsResolveInFull)
{
    // Each group's id list and its resolved entry list must be the same length, so every id must
    // map to an entry.
    const std::size_t sizes[] = { 171, 5, 88 };
    for (int g = 1; g <= 3; ++g)
    {
        EXPECT_EQ (PluginParamsReset::getGroupIds (g).size(), sizes[g - 1]);
        EXPECT_EQ (PluginParamsReset::getGroup (g).size(), sizes[g - 1]) << "an id of group " << g << " does not resolve";
    }
}

// The store starts zeroed, so reset reports only the defaults that differ from zero. Events come
// in group order with the tag passed to reset (1), except for entries marked alwaysTagZero.
TEST_F (RecordingParams, ResetWritesGroupsInOrderWithSnapshotTagsZero)
{
    params.reset (true, true, 1);

    // Expected: every entry whose default differs from the zeroed store, in group order 1, 2, 3.
    std::vector<ParamEvent> expected;
    for (int g : { 1, 2, 3 })
        for (const auto& e : PluginParamsReset::getGroup (g))
        {
            const char kind = e.kind == kindFloat ? 'f' : e.kind == kindInt ? 'i'
                                                                            : 'b';
            // Float defaults are rounded through float first, because the listener receives the
            // stored float and not the double default.
            double value = e.kind == kindFloat ? (double) (float) e.defaultValue : e.defaultValue;
            if (kind == 'b' && e.index == PLUGIN_PARAM_BOOL_HOST_BPM)
                value = 1.0; // plug-in default: no application factory in the test process
            if (value != 0.0)
                expected.push_back ({ kind, e.index, 0.0, value, e.alwaysTagZero ? 0 : 1 });
        }
    EXPECT_EQ (recorder.events, expected);

    EXPECT_EQ (params.getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS), 1);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), 512.0f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_EQ_BAND1_FREQ), 0.0f); // no default: untouched
    EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_HOST_BPM));

    // The loop keeps the tag of the last snapshot-bool event seen, so it is that event which must
    // carry tag 0.
    bool sawSnapshotTagZero = false;
    for (const auto& e : recorder.events)
        if (e.kind == 'b' && e.index >= PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC && e.index <= PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_OUT)
            sawSnapshotTagZero = (e.tag == 0);
    EXPECT_TRUE (sawSnapshotTagZero);

    recorder.events.clear();
    params.reset (true, true, 1); // a second reset finds every default in place
    EXPECT_TRUE (recorder.events.empty());
}

// reset's first two flags choose which groups are written. The group-2 write alone touches exactly
// the five block-size entries, and the other reset leaves them at zero.
TEST (PluginParamsReset, GroupSelectionAndExclusion)
{
    PluginParams onlyMain;
    onlyMain.reset (true, false, 0);
    EXPECT_EQ (onlyMain.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), 0.0f);
    EXPECT_EQ (onlyMain.getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS), 0);
    EXPECT_NE (onlyMain.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), 0.0f);

    PluginParams onlyBlock;
    ParamRecorder recorder;
    onlyBlock.addListener (&recorder);
    onlyBlock.reset (false, true, 0);
    EXPECT_EQ (recorder.events.size(), 5u); // blockSize, blockSizeMs, beats numerator and denominator, units
    for (const auto& e : recorder.events)
        EXPECT_TRUE ((e.kind == 'f' && e.index <= PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN) || (e.kind == 'i' && e.index == PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS));
    onlyBlock.removeListener (&recorder);

    PluginParams spared;
    spared.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, 7.0f);
    // The predicate spares the float SOURCE_R, so its 7 survives while its neighbour G returns to
    // the table default.
    spared.resetExcept (true, true, 0, [] (int kind, int index) { return kind == 1 && index == PLUGIN_PARAM_FLOAT_SOURCE_R; });
    EXPECT_EQ (spared.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), 7.0f);
    EXPECT_EQ (spared.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_G), (float) PluginParams::getFloatInfo (PLUGIN_PARAM_FLOAT_SOURCE_G).defaultValue);
}

// Installing an application factory makes reset treat the process as the standalone program, where
// HOST_BPM defaults to false. The saved pointer is put back at once so that later resets in this
// process see the plug-in default again.
TEST (PluginParamsReset, HostBpmDefaultsOffInTheStandaloneProgram)
{
    const auto saved = juce::JUCEApplicationBase::createInstance;
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    PluginParams params;
    params.setBool (PLUGIN_PARAM_BOOL_HOST_BPM, true);
    params.reset (true, true, 0);
    juce::JUCEApplicationBase::createInstance = saved;
    EXPECT_FALSE (params.getBool (PLUGIN_PARAM_BOOL_HOST_BPM));
}

// Both stores are reset identically; four parameters are then changed on one of them.
TEST (PluginParams, NotifyDifferencesReplaysLatencyParametersFirst)
{
    PluginParams reference, params;
    reference.reset (true, true, 0);
    params.reset (true, true, 0);
    params.setFloat (PLUGIN_PARAM_FLOAT_BPM, 133.0f);
    params.setInt (PLUGIN_PARAM_INT_PHASE_MODE, 1);
    params.setBool (PLUGIN_PARAM_BOOL_BYPASS, true);
    params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, 20.0f);

    ParamRecorder recorder;
    params.addListener (&recorder);
    // Replays every difference as an event tagged 3, with the reference value as the previous
    // value. The latency parameters (block size in ms, phase mode) come before the others.
    params.notifyDifferences (&reference, 3);
    params.notifyDifferences (&params, 3); // against itself: nothing
    params.removeListener (&recorder);

    const float bpm = reference.getFloat (PLUGIN_PARAM_FLOAT_BPM);
    const float ms = reference.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS);
    const std::vector<ParamEvent> expected {
        { 'f', PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, ms, 20.0, 3 },
        { 'i', PLUGIN_PARAM_INT_PHASE_MODE, 0.0, 1.0, 3 },
        { 'f', PLUGIN_PARAM_FLOAT_BPM, bpm, 133.0, 3 },
        { 'b', PLUGIN_PARAM_BOOL_BYPASS, 0.0, 1.0, 3 },
    };
    EXPECT_EQ (recorder.events, expected);
}

// Each BPM write notifies the listener, which writes DELTA_X on the same store from inside the
// notification. The BPM values 1..20000 each differ from the one before, so all 20000 nested
// writes must arrive, and DELTA_X ends at the last BPM.
TEST (PluginParams, NestedSetterInsideANotification)
{
    // A listener that changes another parameter of the same store while a writer thread
    // keeps adding and removing listeners: must neither deadlock nor lose the nested change.
    struct Chaining : PluginParamsListener
    {
        PluginParams* params = nullptr;
        std::atomic<int> nested { 0 };
        void paramFloatChanged (PluginParamFloat index, float, float newValue, int) override
        {
            if (index == PLUGIN_PARAM_FLOAT_BPM)
                params->setFloat (PLUGIN_PARAM_FLOAT_DELTA_X, newValue);
            else if (index == PLUGIN_PARAM_FLOAT_DELTA_X)
                ++nested;
        }
    } chaining;
    PluginParams params;
    chaining.params = &params;
    params.addListener (&chaining);

    std::atomic<bool> stop { false };
    // Keeps the listener list changing during every notification, so the nested setter races with
    // add and remove.
    std::thread writer ([&] {
        ParamRecorder other;
        while (! stop)
        {
            params.addListener (&other);
            params.removeListener (&other);
        }
    });
    for (int i = 1; i <= 20000; ++i)
        params.setFloat (PLUGIN_PARAM_FLOAT_BPM, (float) i);
    stop = true;
    writer.join();
    params.removeListener (&chaining);

    EXPECT_EQ (chaining.nested.load(), 20000);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_DELTA_X), 20000.0f);
}

// Listeners come and go while another thread sets values, as the audio thread does: once
// removeListener has returned, the listener is told nothing more and may be destroyed.
TEST (PluginParams, ARemovedListenerIsToldNothingMore)
{
    // Counts only the calls that arrive after removeListener has returned and the flag has been
    // set.
    struct Guarded : PluginParamsListener
    {
        std::atomic<bool> removed { false };
        std::atomic<int> lateCalls { 0 };
        void paramFloatChanged (PluginParamFloat, float, float, int) override
        {
            if (removed)
                ++lateCalls;
        }
    };
    PluginParams params;
    std::atomic<bool> stop { false };
    std::atomic<int> writes { 0 };
    // Successive values i % 1000 always differ from the value before, so every write produces a
    // notification.
    std::thread audio ([&] {
        for (int i = 0; ! stop; ++i, ++writes)
            params.setFloat (PLUGIN_PARAM_FLOAT_BPM, (float) (i % 1000));
    });
    // The rounds start once the writer runs (on a loaded machine it may start late).
    while (writes.load() == 0)
        std::this_thread::yield();
    int late = 0;
    // Each round adds and removes a new listener, then yields so that the audio thread can deliver
    // any late call. The unique_ptr destroys the listener at the end of the round, which only
    // works if no call reaches it afterwards.
    for (int round = 0; round < 2000; ++round)
    {
        auto listener = std::make_unique<Guarded>();
        params.addListener (listener.get());
        params.removeListener (listener.get());
        listener->removed = true;
        std::this_thread::yield();
        late += listener->lateCalls.load();
    }
    stop = true;
    audio.join();
    EXPECT_EQ (late, 0);
    EXPECT_GT (writes.load(), 0);
}

// A temporary value shows in place of the user's, which every save reads, until a write of the
// user's: any write but the temporary one's own, whether it changes the shown value or not.
TEST (PluginParams, AnyWriteButTheTemporaryOneMakesTheValueTheUsers)
{
    const auto raster = PLUGIN_PARAM_INT_RASTER_TYPE;
    const auto stats = PLUGIN_PARAM_BOOL_SHOW_STATS;
    struct Case
    {
        const char* what;
        int userRaster, writtenRaster; ///< the file shows 3
        bool userStats, writtenStats;  ///< the file shows true
    };
    // The temporary values are 3 and true. Each case writes either the temporary value itself,
    // some other value, or the user's existing value; every one of these must end the temporary
    // state.
    const Case cases[] = {
        { "a write equal to what the file shows", 4, 3, false, true },
        { "a write of another value", 4, 5, false, false },
        { "a write of the user's own value", 4, 4, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PluginParams params;
        params.setInt (raster, c.userRaster);
        params.setBool (stats, c.userStats);
        params.setTemporaryInt (raster, 3);
        params.setTemporaryBool (stats, true);
        ASSERT_TRUE (params.showsTemporaryInt (raster) && params.showsTemporaryBool (stats));
        ASSERT_EQ (params.getUserInt (raster), c.userRaster);
        ASSERT_EQ (params.getUserBool (stats), c.userStats);

        params.setInt (raster, c.writtenRaster);
        params.setBool (stats, c.writtenStats);
        EXPECT_FALSE (params.showsTemporaryInt (raster));
        EXPECT_FALSE (params.showsTemporaryBool (stats));
        EXPECT_EQ (params.getUserInt (raster), c.writtenRaster);
        EXPECT_EQ (params.getUserBool (stats), c.writtenStats);

        // Once the temporary state has ended there is nothing to restore, so the written values
        // remain.
        params.restoreUserValues(); // the file closes: nothing of the user's is taken back
        EXPECT_EQ (params.getInt (raster), c.writtenRaster);
        EXPECT_EQ (params.getBool (stats), c.writtenStats);
    }

    // A replay of the values as they are is no write of the user's; the close restores.
    PluginParams params, reference;
    params.setInt (raster, 4);
    params.setTemporaryInt (raster, 3);
    params.setTemporaryBool (stats, true);
    // Replaying against a zeroed reference only notifies; the temporary values stay shown until
    // restoreUserValues brings back 4 and false.
    params.notifyDifferences (&reference, 0);
    EXPECT_TRUE (params.showsTemporaryInt (raster));
    EXPECT_TRUE (params.showsTemporaryBool (stats));
    params.restoreUserValues();
    EXPECT_EQ (params.getInt (raster), 4);
    EXPECT_FALSE (params.getBool (stats));
    EXPECT_FALSE (params.showsTemporaryInt (raster) || params.showsTemporaryBool (stats));
}

// The user's value is read with its mark as one: a reader on another thread never takes the
// value a temporary write shows for the user's, however the two interleave.
TEST (PluginParams, TheUsersValueIsNeverTheTemporaryOneOnAnotherThread)
{
    PluginParams params;
    params.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 4);
    params.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true);
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 }, wrong { 0 };
    // The reader loops until stopped and counts every read in which the user's value appears as
    // the temporary 3 or false.
    std::thread reader ([&] {
        for (; ! stop; ++reads)
            if (params.getUserInt (PLUGIN_PARAM_INT_RASTER_TYPE) != 4 || ! params.getUserBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING))
                ++wrong;
    });
    while (reads.load() == 0)
        std::this_thread::yield();
    // Set-and-restore cycles run until 200000 rounds pass or the first wrong read is seen.
    for (int round = 0; round < 200000 && wrong.load() == 0; ++round)
    {
        params.setTemporaryInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3);
        params.setTemporaryBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, false);
        params.restoreUserValues();
    }
    stop = true;
    reader.join();
    EXPECT_EQ (wrong.load(), 0);
}
