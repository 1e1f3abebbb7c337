#include "LoudnessEngineTestHelpers.h"

#include <common/util/PluginRunFlags.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qiv::test;

namespace
{
constexpr float minusInf = -std::numeric_limits<float>::infinity();
constexpr double rate = 48000.0;

/** A measurement set up the way the engine sets up its own, fed whole engine blocks. */
std::unique_ptr<LoudnessMeasurement> makeReference (Loudness& engine, int channels, int type, int block)
{
    auto m = std::make_unique<LoudnessMeasurement>();
    m->prepare (rate, channels, type, block, engine.getBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION), std::nullopt, nullptr);
    m->setWeightingType (engine.getInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2));
    m->setRmsWindowMs (engine.getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS));
    m->setMomentaryWindowMs (engine.getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS));
    m->setShortTermWindowMs (engine.getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS));
    m->resizeMaxHold();
    m->adaptiveType = engine.getInt (PLUGIN_PARAM_INT_ADAPTIVE_TYPE);
    m->adaptiveEdges = engine.getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES);
    m->adaptiveThreshold = engine.getFloat (PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD);
    m->setLoudnessType (type, engine.getInt (PLUGIN_PARAM_INT_LIMITER_MODE));
    if (engine.needsStatistics())
        m->addLoudnessType (Loudness::isLinkedType (type) ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED);
    engine.addMeterTypeFlags (m.get(), type);
    if (engine.getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP))
        m->restartWindows();
    return m;
}

void feedReference (LoudnessMeasurement& m, const std::vector<std::vector<float>>& signal, int block, int blocks)
{
    for (int b = 0; b < blocks; ++b)
        for (int c = 0; c < (int) signal.size(); ++c)
            m.process (c, signal[(std::size_t) c].data() + b * block, block);
}

/** Stereo blocks of 480 samples through the engine, its queued history drained after each as
    the frames do, so that it reaches the statistics' windows. */
void feedDrained (Loudness& engine, const std::vector<std::vector<float>>& signal, int blocks)
{
    juce::AudioBuffer<float> buffer (2, 480);
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal[(std::size_t) c].data() + b * 480, 480);
        engine.processInPlace (2, 2, buffer, b * 480);
        std::lock_guard lock (engine.historyMutex);
        engine.history.drain();
    }
}
} // namespace

//==============================================================================
// The detector and output meters equal a measurement fed the same engine blocks, for every
// kind, with host blocks that do not match the engine block.
TEST (LoudnessEngineMeters, EqualAMeasurementFedTheSameBlocksForEveryKind)
{
    const int block = 480;
    const int frames = 48000 * 4 + 123;
    const auto signal = makeNoise (2, frames, 21, 0.3f);

    for (auto type : loudnessTypeVisitOrder)
    {
        auto engine = makeEngine (block);
        engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type);
        engine->setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, 0); // integrated: statistics on
        engine->prepareToPlay (512, 2, 2, rate);
        engine->runDeferredWork();
        feed (*engine, signal, [] (int b) { return b % 3 == 0 ? 300 : 1111; });

        auto reference = makeReference (*engine, 2, type, block);
        feedReference (*reference, signal, block, frames / block);

        auto* detector = engine->getFirstMeasurement();
        auto* output = engine->getSecondMeasurement();
        for (int t = 0; t < LOUDNESS_TYPE_COUNT; ++t)
            for (int c = 0; c < 2; ++c)
            {
                const float expected = reference->getMeasurement (c, t);
                EXPECT_EQ (detector->getMeasurement (c, t), expected) << "selected " << type << " kind " << t << " ch " << c;
                EXPECT_EQ (output->getMeasurement (c, t), expected) << "selected " << type << " kind " << t << " ch " << c;
            }

        EXPECT_TRUE (std::isfinite (reference->getMeasurement (0, type))) << type;
        EXPECT_EQ (engine->getLevelCell (type, 0).getMeasurement (MEASUREMENT_TYPE_SOURCE), reference->getMeasurement (0, type)) << type;

        // Meter-type values of the selected kind: row 0 integrated of its linkage, row 7 the
        // current value of the last channel written.
        const auto row = engine->getPeakHolds (type);
        const bool linked = Loudness::isLinkedType (type);
        const int lastSlot = linked ? 0 : 1;
        EXPECT_EQ (row[7], reference->getMeasurement (lastSlot, type)) << type;
        EXPECT_EQ (row[0], reference->getMeasurement (lastSlot, linked ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED)) << type;
        EXPECT_TRUE (std::isfinite (row[0])) << type;
    }
}

TEST (LoudnessEngineMeters, DoubleBlocksMeterLikeFloatBlocks)
{
    const auto signal = makeNoise (2, 48000, 4, 0.4f);
    auto a = makeEngine (512);
    auto b = makeEngine (512);
    for (auto* e : { a.get(), b.get() })
    {
        e->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM_LINKED);
        e->prepareToPlay (1024, 2, 2, rate);
    }
    feed<float> (*a, signal, [] (int) { return 1024; });
    feed<double> (*b, signal, [] (int) { return 1024; });
    EXPECT_EQ (a->getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_SHORT_TERM_LINKED),
               b->getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_SHORT_TERM_LINKED));
    EXPECT_TRUE (std::isfinite (a->getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_SHORT_TERM_LINKED)));
}

// A stereo 1 kHz sine with peaks at -20 dBFS on a stereo layout: -20 LUFS per channel (dual
// mono) and linked,
// sample and true peak -20 dBFS, RMS -23.01 dB, so PSR and PLR about 0 and crest 3.01 dB.
TEST (LoudnessEngineMeters, MeterTypeValuesOfASineForEveryKind)
{
    const auto signal = makeSineChannels (2, 48000 * 5, rate, 1000.0, -20.0);

    const float level[LOUDNESS_TYPE_COUNT] = { -20.0f, -20.0f, -23.01f, -20.0f, -20.0f, -20.0f, -20.0f, NAN, -20.0f, -20.0f, -20.0f, -20.0f };

    for (auto type : loudnessTypeVisitOrder)
    {
        for (int meterType : { 8, 9, 10 })
        {
            auto engine = makeEngine (480);
            engine->setChannelTypes (juce::AudioChannelSet::stereo());
            engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type);
            engine->setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, meterType);
            engine->prepareToPlay (480, 2, 2, rate);
            feed (*engine, signal, [] (int) { return 480; });

            const auto row = engine->getPeakHolds (type);
            if (! std::isnan (level[type]))
            {
                EXPECT_NEAR (row[7], level[type], 0.05f) << "kind " << type;
            }

            // The selected meter value is what the Output set receives.
            EXPECT_EQ (engine->getLevelCell (type, 0).getMeasurement (MEASUREMENT_TYPE_OUTPUT), row[(std::size_t) meterType])
                << "kind " << type << " meter " << meterType;

            if (meterType == 8)
            {
                EXPECT_NEAR (row[8], 0.0f, 0.1f) << "PSR kind " << type;
            }
            if (meterType == 9)
            {
                EXPECT_NEAR (row[9], 0.0f, 0.1f) << "PLR kind " << type;
            }
            if (meterType == 10 && ! Loudness::isLinkedType (type))
            {
                EXPECT_NEAR (row[10], 3.01f, 0.05f) << "crest kind " << type;
            }
            if (meterType == 10 && Loudness::isLinkedType (type))
            {
                EXPECT_GE (row[10], 0.0f) << "crest kind " << type;
            }
        }
    }
}

TEST (LoudnessEngineMeters, HistoryStatisticsFollowTheDrainedValues)
{
    auto engine = makeEngine (480);
    engine->setChannelTypes (juce::AudioChannelSet::stereo());
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);
    engine->prepareToPlay (480, 2, 2, rate);
    const auto signal = makeSineChannels (2, 48000, rate, 1000.0, -20.0);
    juce::AudioBuffer<float> buffer (2, 480);
    for (int b = 0; b < 100; ++b)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal[(std::size_t) c].data() + b * 480, 480);
        engine->processInPlace (2, 2, buffer, b * 480);
        std::lock_guard lock (engine->historyMutex);
        engine->history.drain();
    }
    // One more block so the row is computed from the drained windows.
    engine->processInPlace (2, 2, buffer, 100 * 480);

    const auto row = engine->getPeakHolds (LOUDNESS_TYPE_MOMENTARY);
    EXPECT_NEAR (row[2], -20.0f, 0.05f);     // history peak
    EXPECT_NEAR (row[5], -20.0f, 0.05f);     // global peak
    EXPECT_LE (row[6], row[4]);              // global min <= global average <= global peak
    EXPECT_LE (row[4], row[5]);
    EXPECT_LE (row[3], row[2]);
    EXPECT_TRUE (std::isfinite (row[1]));
}

// The averages of the statistics take the measured blocks only: digital silence has none (-inf,
// shown as "-"), and a steady tone after silence averages its own level, never above its peak.
TEST (LoudnessEngineMeters, AveragesCoverTheMeasuredBlocksOnly)
{
    // The rise of the meter's window over the tone's start lowers the averages by up to `rise`.
    const std::pair<LoudnessWindowType, float> types[] { { LOUDNESS_TYPE_MOMENTARY, 0.5f }, { LOUDNESS_TYPE_SHORT_TERM_LINKED, 3.5f } };
    for (const auto& [type, rise] : types)
    {
        for (const double level : { -std::numeric_limits<double>::infinity(), -23.0 })
        {
            SCOPED_TRACE (juce::String ("type ") + juce::String ((int) type) + " level " + juce::String (level));
            auto engine = makeEngine (480);
            engine->setChannelTypes (juce::AudioChannelSet::stereo());
            engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type);
            engine->prepareToPlay (480, 2, 2, rate);
            // 2 s of silence, then 4 s of the tone (or more silence).
            auto signal = std::vector<std::vector<float>> (2, std::vector<float> (48000 * 2, 0.0f));
            const auto rest = std::isfinite (level) ? makeSineChannels (2, 48000 * 4, rate, 1000.0, level)
                                                    : std::vector<std::vector<float>> (2, std::vector<float> (48000 * 4, 0.0f));
            for (int c = 0; c < 2; ++c)
                signal[(std::size_t) c].insert (signal[(std::size_t) c].end(), rest[(std::size_t) c].begin(), rest[(std::size_t) c].end());
            feedDrained (*engine, signal, 600);

            const auto row = engine->getPeakHolds (type);
            if (! std::isfinite (level))
            {
                EXPECT_EQ (row[1], minusInf) << "history average";
                EXPECT_EQ (row[4], minusInf) << "global average";
                continue;
            }
            EXPECT_NEAR (row[5], (float) level, 0.05f) << "global peak";
            EXPECT_NEAR (row[4], (float) level - rise / 2.0f, rise / 2.0f) << "global average";
            EXPECT_NEAR (row[1], (float) level - rise / 2.0f, rise / 2.0f) << "history average";
            EXPECT_LE (row[4], row[5]);
            EXPECT_LE (row[1], row[2]);
            EXPECT_GE (row[4], row[6]);
            EXPECT_GE (row[1], row[3]);
        }
    }
}

//==============================================================================
// With a side-chain the detector measures the side-chain, the input measurement the main input
// aligned with the detector, and the Source values come from the main input.
TEST (LoudnessEngineMeters, SideChainIsMeasuredAlignedWithTheMainInput)
{
    const int block = 480;
    auto engine = makeEngine (block, block); // L = 2B
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);
    engine->setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, true);
    engine->prepareToPlay (block, 2, 2, rate);
    ASSERT_EQ (engine->processingState.latencySamples, 2 * block);

    const int blocks = 150;
    const auto main = makeNoise (2, block * blocks, 1, 0.5f);
    const auto side = makeNoise (2, block * blocks, 2, 0.05f);

    auto mainRef = makeReference (*engine, 2, LOUDNESS_TYPE_MOMENTARY, block);
    auto sideRef = makeReference (*engine, 2, LOUDNESS_TYPE_MOMENTARY, block);

    juce::AudioBuffer<float> in (2, block), sc (2, block), out (2, block);
    float previousMain = minusInf;
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
        {
            in.copyFrom (c, 0, main[(std::size_t) c].data() + b * block, block);
            sc.copyFrom (c, 0, side[(std::size_t) c].data() + b * block, block);
        }
        engine->processBlock (2, 2, in, sc, out, b * block, false);
        feedReference (*mainRef, { { main[0].begin() + b * block, main[0].begin() + (b + 1) * block }, { main[1].begin() + b * block, main[1].begin() + (b + 1) * block } }, block, 1);
        feedReference (*sideRef, { { side[0].begin() + b * block, side[0].begin() + (b + 1) * block }, { side[1].begin() + b * block, side[1].begin() + (b + 1) * block } }, block, 1);

        ASSERT_EQ (engine->getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY), sideRef->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY)) << b;
        ASSERT_EQ (engine->processingState.inputMeasurement->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY), mainRef->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY)) << b;

        // The gain stage works one block behind: its Source is the main input's previous value.
        if (b >= 1)
        {
            ASSERT_EQ (engine->getLevelCell (LOUDNESS_TYPE_MOMENTARY, 0).getMeasurement (MEASUREMENT_TYPE_SOURCE), previousMain) << b << " ring " << engine->processingState.ringReadIndex << " " << engine->processingState.ringWriteIndex;
        }
        previousMain = mainRef->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY);
    }
    EXPECT_GT (previousMain, engine->getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY) + 15.0f);

    // The output is the main input, delayed.
    EXPECT_EQ (out.getSample (0, 0), main[0][(std::size_t) ((blocks - 1) * block - 2 * block)]);
}

//==============================================================================
TEST (LoudnessEngineMeters, DiscontinuitiesRestartHistoryWhilePlaying)
{
    auto engine = makeEngine (480);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);
    engine->prepareToPlay (480, 2, 2, rate);
    engine->runDeferredWork();
    engine->setPlaybackState (2);

    const auto signal = makeSineChannels (2, 480, rate, 1000.0, -20.0);
    juce::AudioBuffer<float> buffer (2, 480);
    const auto pushed = [&] {
        std::lock_guard lock (engine->historyMutex);
        engine->history.drain();
        return engine->history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, false);
    };
    const auto run = [&] (juce::int64 position) {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, signal[(std::size_t) c].data(), 480);
        engine->processInPlace (2, 2, buffer, position);
        return pushed();
    };

    // Playing from a fresh preparation is a jump too; the worker's clear lands at its own time.
    run (0);
    engine->runDeferredWork();
    std::int64_t last = 0;
    for (int b = 1; b < 40; ++b)
        last = run (b * 480);
    EXPECT_GE (last, 30);

    run (1000000); // a loop in the host transport
    engine->runDeferredWork(); // the engine's worker clears the history
    const auto afterJump = pushed();
    EXPECT_LE (afterJump, 1);
    EXPECT_GT (run (1000000 + 480), afterJump); // continuing after the jump keeps counting

    // Stopped: a jump restarts only the queues, the windows keep their values.
    engine->setPlaybackState (1);
    const auto before = run (2000000);
    EXPECT_GE (before, afterJump);
    EXPECT_GE (run (5000000), before);
}

// History windows are kept only for the kinds measured: a kind measured later (here the linked
// kind that range learning reads) gets its windows from the engine's worker, at the history's
// length, without a history reset, and they fill from then on.
TEST (LoudnessEngineMeters, HistoryWindowsOnlyForTheKindsMeasured)
{
    auto engine = makeEngine (480);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);
    engine->setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, false);
    engine->setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, false);
    engine->prepareToPlay (480, 2, 2, rate);
    engine->runDeferredWork();
    const auto channelsOf = [&] (LoudnessWindowType type) {
        std::lock_guard lock (engine->historyMutex);
        return engine->history.getWindow (MEASUREMENT_TYPE_SOURCE, type).getNumChannels();
    };
    EXPECT_EQ (channelsOf (LOUDNESS_TYPE_MOMENTARY), 2);
    EXPECT_EQ (channelsOf (LOUDNESS_TYPE_MOMENTARY_LINKED), 0);
    EXPECT_EQ (channelsOf (LOUDNESS_TYPE_SHORT_TERM), 0);

    const auto signal = makeSineChannels (2, 480, rate, 1000.0, -20.0);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::int64 position = 0;
    const auto run = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b, position += 480)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, signal[(std::size_t) c].data(), 480);
            engine->processInPlace (2, 2, buffer, position);
        }
        std::lock_guard lock (engine->historyMutex);
        engine->history.drain();
        return engine->history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE, false);
    };
    const auto before = run (20);
    ASSERT_GE (before, 10);

    engine->setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, true);
    engine->runDeferredWork();
    ASSERT_EQ (channelsOf (LOUDNESS_TYPE_MOMENTARY_LINKED), 2);
    {
        std::lock_guard lock (engine->historyMutex);
        auto* window = engine->history.getChannelWindow (0, LOUDNESS_TYPE_MOMENTARY_LINKED, MEASUREMENT_TYPE_SOURCE, false);
        ASSERT_NE (window, nullptr);
        EXPECT_EQ ((int) window->values.size(), engine->history.getHistoryBlocks());
    }

    EXPECT_GT (run (20), before) << "the history went on without a reset";
    std::lock_guard lock (engine->historyMutex);
    EXPECT_GE (engine->history.getPushedCount (0, LOUDNESS_TYPE_MOMENTARY_LINKED, MEASUREMENT_TYPE_SOURCE, false), 10);
    EXPECT_EQ (engine->history.getPushedCount (0, LOUDNESS_TYPE_SHORT_TERM, MEASUREMENT_TYPE_SOURCE, false), 0);
}

// Negative host positions (pre-roll) and positions far beyond the int range never index the
// optimisation timeline out of range and never grow it beyond its reserved storage.
TEST (LoudnessEngineMeters, PreRollAndHugePositionsStayInsideTheTimeline)
{
    PluginRunFlags::overrideCommandLineForTesting (std::vector<std::string> { "--test" });
    auto engine = makeEngine (480);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);
    engine->prepareToPlay (480, 2, 2, rate);
    const auto capacity = engine->optimizationTimeline.getCapacity();

    const auto signal = makeNoise (2, 480 * 40, 8, 0.2f);
    feed (*engine, signal, [] (int) { return 480; }, -480 * 20); // 20 blocks of pre-roll
    EXPECT_EQ (engine->optimizationTimeline.getBlockCount(), 20);
    const auto first = engine->optimizationTimeline.find (0, LOUDNESS_TYPE_MOMENTARY, 0);
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (std::isfinite (first->getMeasurement (MEASUREMENT_TYPE_SOURCE)));

    for (std::int64_t position : { std::numeric_limits<std::int64_t>::max() - 480 * 50,
                                   (std::int64_t) std::numeric_limits<int>::max() * 480 + 7,
                                   std::numeric_limits<std::int64_t>::min() + 5 })
        feed (*engine, signal, [] (int) { return 480; }, position);

    EXPECT_EQ (engine->optimizationTimeline.getBlockCount(), 20);
    EXPECT_EQ (engine->optimizationTimeline.getCapacity(), capacity);
    PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
}

//==============================================================================
// Solo silences every other channel, mute silences the channel but keeps it metered, a disabled
// channel that is not muted is copied unchanged.
TEST (LoudnessEngineMeters, SoloMuteAndDisabledChannels)
{
    struct Case
    {
        LoudnessChannelArrangements::States states;
        bool audible[3];
    };
    const Case cases[] = {
        { { { 0, true, false, false }, { 0, true, false, true }, { 0, true, false, false } }, { true, false, true } },
        { { { 0, true, false, false }, { 0, true, true, false }, { 0, true, false, false } }, { false, true, false } },
        { { { 0, false, false, false }, { 0, true, false, false }, { 0, false, false, true } }, { true, true, false } },
    };

    const auto signal = makeNoise (3, 480 * 20, 12, 0.5f);
    for (std::size_t k = 0; k < std::size (cases); ++k)
    {
        auto engine = makeEngine (480);
        engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_PEAK);
        engine->prepareToPlay (480, 3, 3, rate);
        engine->setOverride (cases[k].states);
        engine->update (true);

        const auto out = feed (*engine, signal, [] (int) { return 480; });
        const int delay = engine->getDelaySamples();
        for (int c = 0; c < 3; ++c)
        {
            bool same = true, silent = true;
            for (int t = delay; t < 480 * 20; ++t)
            {
                same = same && out[(std::size_t) c][(std::size_t) t] == signal[(std::size_t) c][(std::size_t) (t - delay)];
                silent = silent && out[(std::size_t) c][(std::size_t) t] == 0.0f;
            }
            EXPECT_EQ (same, cases[k].audible[c]) << "case " << k << " channel " << c;
            EXPECT_EQ (silent, ! cases[k].audible[c]) << "case " << k << " channel " << c;

            // Every channel is still measured at the detector.
            EXPECT_GT (engine->getFirstMeasurement()->getMeasurement (c, LOUDNESS_TYPE_PEAK), -10.0f);
        }
        EXPECT_EQ (engine->getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION), 0.0f);
        EXPECT_EQ (engine->getGainDb(), 0.0f);
    }
}

TEST (LoudnessEngineMeters, FewerOutputChannelsStillMeasureEveryInput)
{
    auto engine = makeEngine (480);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY_LINKED);
    engine->prepareToPlay (480, 2, 1, rate);

    const auto signal = makeNoise (2, 480 * 100, 31, 0.3f);
    juce::AudioBuffer<float> in (2, 480), out (1, 480);
    for (int b = 0; b < 100; ++b)
    {
        for (int c = 0; c < 2; ++c)
            in.copyFrom (c, 0, signal[(std::size_t) c].data() + b * 480, 480);
        engine->processBlock (2, 1, in, in, out, b * 480, false);
    }
    auto reference = makeReference (*engine, 2, LOUDNESS_TYPE_MOMENTARY_LINKED, 480);
    feedReference (*reference, signal, 480, 100);
    EXPECT_EQ (engine->getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED),
               reference->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED));
    EXPECT_EQ (out.getSample (0, 0), signal[0][(std::size_t) (99 * 480 - engine->getDelaySamples())]);
}
