/*
 * Tests the engine's offline analysis of a whole buffer: how planAnalysis splits a file into items
 * per loudness type, the pre-roll each type needs, and what analyzeBuffer records. The results,
 * read from the optimization timeline, the level histograms and the peak-hold values under their
 * mutexes, must be independent of the worker count. They must match a sequential
 * LoudnessMeasurement and libebur128, and must equal what each type gives when measured alone.
 * Other tests check that analysis follows a buffer still being filled, and that cancelling,
 * clearing, resetting or destroying the engine ends it within the wait limit.
 */
#include "LoudnessEngineTestHelpers.h"
#include "ProgrammeSignal.h"
#include "WaitLimits.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

using namespace qiv::test;

namespace
{
// Every test measures at 48 kHz in blocks of 512 samples unless it says otherwise.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The loudness type and the analyze-all flag are set before prepareToPlay, which sets the engine
// up for stereo in and out.
std::unique_ptr<Loudness> makeAnalysisEngine (int selectedType, bool analyzeAll = false)
{
    auto engine = makeEngine (blockSize);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, selectedType);
    engine->setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, analyzeAll);
    engine->prepareToPlay (blockSize, 2, 2, rate);
    return engine;
}

/** Source values of every block of a type and channel, read under the timeline lock. */
std::vector<float> sourceValues (Loudness& engine, LoudnessWindowType type, int channel, int blocks)
{
    // Holds the timeline lock for the whole read, so workers cannot record cells while it runs.
    std::lock_guard lock (engine.timelineMutex);
    std::vector<float> values;
    for (int b = 0; b < blocks; ++b)
    {
        const auto cell = engine.optimizationTimeline.find (b, type, channel);
        // A NaN stands in for a block that has no cell, so missing blocks still line up with the
        // other vectors and take part in comparisons.
        values.push_back (cell != nullptr ? cell->getMeasurement (MEASUREMENT_TYPE_SOURCE) : std::nanf (""));
    }
    return values;
}

// Compares bits, so NaNs match NaNs with the same bits while -0 and +0 differ, which is stricter
// than float equality.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
} // namespace

//==============================================================================
TEST (LoudnessAnalysis, PlanQueuesSelectedTypeAndItsIntegratedPartner)
{
    // The plan the test expects for each selected type: a list of plan item types in order.
    struct Case
    {
        int selected;
        std::vector<int> types;
    };
    // The whole-file integrated item goes first.
    const Case cases[] = { { 0, { 10, 0 } }, { 3, { 10, 3 } }, { 5, { 11, 5 } }, { 9, { 11, 9 } }, { 10, { 10 } }, { 11, { 11 } } };

    // A file of exactly one block makes each item span the range 0 to blockSize.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.selected);
        // Selecting type 10 or 11 queues only that item; every other selection in the table queues
        // one of those two first.
        auto engine = makeAnalysisEngine (c.selected);
        const auto plan = engine->planAnalysis (blockSize);
        ASSERT_EQ (plan.size(), c.types.size());
        for (std::size_t i = 0; i < plan.size(); ++i)
        {
            EXPECT_EQ ((int) plan[i].type, c.types[i]);
            EXPECT_EQ (plan[i].start, 0);
            EXPECT_EQ (plan[i].end, blockSize);
        }
    }

    // Lengths that are not whole blocks are padded; an empty file queues nothing.
    auto engine = makeAnalysisEngine (0);
    EXPECT_TRUE (engine->planAnalysis (0).empty());
    // blockSize + 1 samples round up to two whole blocks, so the end is 1024.
    const auto plan = engine->planAnalysis (blockSize + 1);
    ASSERT_EQ (plan.size(), 2u);
    EXPECT_EQ (plan[0].end, 2 * blockSize);
}

TEST (LoudnessAnalysis, PrerollCoversTheWindowPlusATenthOfASecond)
{
    // Worked example for type 0: 0.5 s is 24000 samples, plus 512 gives 24512, and rounding up to
    // whole blocks gives 48 × 512 = 24576.
    auto engine = makeAnalysisEngine (0);
    // Momentary: 400 ms + 100 ms at 48 kHz plus one block, in whole blocks.
    EXPECT_EQ (engine->getPrerollSamples (0), 24576);
    // Short-term: 3 s + 100 ms.
    EXPECT_EQ (engine->getPrerollSamples (1), 149504);
    // The "current" type always takes 3 s.
    EXPECT_EQ (engine->getPrerollSamples (13), 144896);
}

// With analyze-all, every type is planned; here the file is 100 s plus 7 samples.
TEST (LoudnessAnalysis, AnalyseAllQueuesEveryTypeWithWholeFileIntegratedItems)
{
    auto engine = makeAnalysisEngine (0, true);
    const std::int64_t length = (std::int64_t) (rate * 100.0) + 7;
    // 4800007 samples rounded up to whole blocks gives 9376 × 512 = 4800512.
    const std::int64_t padded = (length + blockSize - 1) / blockSize * blockSize;
    // Here 144384 is 282 × 512, so the pre-roll is 144896 samples.
    const std::int64_t preroll = 144384 + 512; // ceilMultiple (block + 3 s, block)
    // Chunks are 30 s (1440000 samples) rounded up to whole pre-rolls: ten pre-rolls, 1448960
    // samples.
    const std::int64_t chunk = (1440000 + preroll - 1) / preroll * preroll;

    // Items must appear grouped by type in the order below, each group starting at 0 and running
    // contiguously to the padded end.
    const auto plan = engine->planAnalysis (length);
    // The whole-file integrated items first, then the chunked types in their usual order.
    const int order[] = { 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };

    std::size_t i = 0;
    for (int type : order)
    {
        SCOPED_TRACE (type);
        std::int64_t expectedStart = 0;
        while (i < plan.size() && (int) plan[i].type == type)
        {
            EXPECT_EQ (plan[i].start, expectedStart);
            // Types 10 and 11 span the whole file in one item; the others are cut into chunks, and
            // the last chunk is clipped to the padded end.
            const std::int64_t expectedEnd = (type == 10 || type == 11) ? padded : std::min (expectedStart + chunk, padded);
            EXPECT_EQ (plan[i].end, expectedEnd);
            expectedStart = plan[i].end;
            ++i;
        }
        EXPECT_EQ (expectedStart, padded) << "the type's items must cover the whole file";
    }
    EXPECT_EQ (i, plan.size());
    // 100 s in chunks of about 30 s: four items per chunked type, one per integrated type.
    EXPECT_EQ (plan.size(), 10u * 4u + 2u);
}

//==============================================================================
TEST (LoudnessAnalysis, ResultsDoNotDependOnTheNumberOfWorkers)
{
    const int frames = (int) (rate * 65.0); // three momentary chunks
    const int blocks = (frames + blockSize - 1) / blockSize;
    // The same generated programme is used for every worker count.
    const auto buffer = qiv::test::makeProgramme (frames, rate, 7);

    struct Result
    {
        std::vector<float> momentary[2], integrated[2];
        std::int64_t histogramCount = 0;
    };
    // Each run builds a fresh engine, so no state carries over between worker counts.
    const auto run = [&] (int workers) {
        auto engine = makeAnalysisEngine (0);
        EXPECT_TRUE (engine->analyzeBuffer (buffer, {}, workers));
        // The tests expect state 2 after a completed analysis, and 0 after the optimization has
        // been cleared or reset.
        EXPECT_EQ (engine->getOptimizationState(), 2);
        Result r;
        for (int c = 0; c < 2; ++c)
        {
            r.momentary[c] = sourceValues (*engine, LOUDNESS_TYPE_MOMENTARY, c, blocks);
            r.integrated[c] = sourceValues (*engine, LOUDNESS_TYPE_INTEGRATED, c, blocks);
        }
        std::lock_guard lock (engine->historyMutex);
        r.histogramCount = engine->history.getLevelHistograms().getCount (0, LOUDNESS_TYPE_MOMENTARY, MEASUREMENT_TYPE_SOURCE);
        return r;
    };

    // One worker is the reference; the runs with 2 and 5 workers must match it bit for bit.
    const auto one = run (1);
    for (int workers : { 2, 5 })
    {
        SCOPED_TRACE (workers);
        const auto many = run (workers);
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_TRUE (sameBits (one.momentary[c], many.momentary[c]));
            EXPECT_TRUE (sameBits (one.integrated[c], many.integrated[c]));
        }
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE (std::isfinite (one.integrated[c].back()));

    // Every finite block value of the timeline is in the Source histogram (the history's
    // recent window adds its own entries on top).
    const auto finite = std::count_if (one.momentary[0].begin(), one.momentary[0].end(), [] (float v) { return std::isfinite (v); });
    EXPECT_GT (finite, blocks / 2);
    EXPECT_GE (one.histogramCount, finite);
}

TEST (LoudnessAnalysis, FollowsABufferBeingFilledAndStopsWhenTheFillingFails)
{
    // The 100 extra samples leave a last block only partly filled from the file.
    const int frames = (int) (rate * 65.0) + 100; // a partial last block
    const int blocks = (frames + blockSize - 1) / blockSize;
    const auto source = qiv::test::makeProgramme (frames, rate, 13);
    const LoudnessWindowType types[] = { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_TRUE_PEAK,
                                         LOUDNESS_TYPE_INTEGRATED, LOUDNESS_TYPE_INTEGRATED_LINKED };
    const auto valuesOf = [&] (Loudness& engine) {
        std::vector<std::vector<float>> values;
        for (const auto type : types)
            values.push_back (sourceValues (engine, type, 0, blocks));
        return values;
    };

    // The reference: the same complete buffer analysed with all types and three workers.
    auto whole = makeAnalysisEngine (0, true);
    ASSERT_TRUE (whole->analyzeBuffer (source, {}, 3));
    const auto expected = valuesOf (*whole);

    // The buffer is filled in pieces from another thread, slower than the workers measure;
    // `stopAt` frames: the filling fails there.
    const auto fillWhileAnalysing = [&] (Loudness& engine, int stopAt) {
        // The buffer under analysis starts silent and is filled in place while the workers read
        // it.
        juce::AudioBuffer<float> buffer (2, frames);
        buffer.clear();
        PluginFillProgress written;
        std::atomic<bool> failed { false };
        // The filler copies 4800-sample pieces, publishes how many frames are valid after each,
        // and sleeps 2 ms every 20 pieces, so the workers catch up and must wait for data.
        std::thread filler ([&] {
            constexpr int piece = 4800;
            for (int p = 0; p < frames; p += piece)
            {
                // Reaching stopAt marks the fill as failed without publishing more frames.
                if (p >= stopAt)
                {
                    failed = true;
                    return;
                }
                const int count = std::min (piece, frames - p);
                for (int c = 0; c < 2; ++c)
                    std::copy_n (source.getReadPointer (c, p), count, buffer.getWritePointer (c, p));
                written.publish (p + count);
                if ((p / piece) % 20 == 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
        // The progress callback returns false once the fill has failed, which ends the analysis
        // and makes analyzeBuffer return false; the fill progress is passed last.
        const bool completed = engine.analyzeBuffer (buffer, [&] (float) { return ! failed.load(); }, 3, &written);
        filler.join();
        return completed;
    };

    auto following = makeAnalysisEngine (0, true);
    // stopAt = frames means every piece is written, so the analysis completes.
    ASSERT_TRUE (fillWhileAnalysing (*following, frames));
    const auto followed = valuesOf (*following);
    // Following the fill must not change a single value compared with analysing the finished
    // buffer.
    for (std::size_t t = 0; t < std::size (types); ++t)
        EXPECT_TRUE (sameBits (followed[t], expected[t])) << "type " << (int) types[t];

    // A filling that breaks off ends the analysis instead of leaving its workers waiting.
    auto broken = makeAnalysisEngine (0, true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (fillWhileAnalysing (*broken, frames / 2));
    // Ten seconds only guards against workers left waiting for frames that never arrive.
    EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 10.0);
}

TEST (LoudnessAnalysis, MatchesASequentialMeasurementOfTheSameBuffer)
{
    const int frames = (int) (rate * 64.0); // whole blocks
    const int blocks = frames / blockSize;
    const auto buffer = qiv::test::makeProgramme (frames, rate, 11);

    // Selecting type 5 plans the linked momentary type and the linked integrated partner.
    auto engine = makeAnalysisEngine (5); // momentary linked + integrated linked
    ASSERT_TRUE (engine->analyzeBuffer (buffer, {}, 4));
    const auto momentary = sourceValues (*engine, LOUDNESS_TYPE_MOMENTARY_LINKED, 0, blocks);
    const auto integrated = sourceValues (*engine, LOUDNESS_TYPE_INTEGRATED_LINKED, 0, blocks);

    LoudnessMeasurement reference;
    // The reference measures the same two linked types on the same block size.
    reference.prepare (rate, 2, LOUDNESS_TYPE_MOMENTARY_LINKED, blockSize);
    reference.addLoudnessType (LOUDNESS_TYPE_INTEGRATED_LINKED);
    // The engine's adaptive settings are copied over so both measure alike; restartWindows is
    // called only when the engine has adaptive startup on.
    reference.adaptiveType = engine->getInt (PLUGIN_PARAM_INT_ADAPTIVE_TYPE);
    reference.adaptiveEdges = engine->getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES);
    reference.adaptiveThreshold = engine->getFloat (PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD);
    if (engine->getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP))
        reference.restartWindows();
    int compared = 0;
    for (int b = 0; b < blocks; ++b)
    {
        // Feeds both channels block by block, in order, as one sequential pass over the file.
        for (int c = 0; c < 2; ++c)
            reference.process (c, buffer.getReadPointer (c, b * blockSize), blockSize);

        const float expected = reference.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED);
        // Blocks without a finite reference reading, such as those before the window has filled,
        // are skipped.
        if (std::isfinite (expected))
        {
            // Chunks start their filters one pre-roll early: only the settled residue differs.
            EXPECT_NEAR (momentary[(std::size_t) b], expected, 0.01f) << "block " << b;
            ++compared;
        }
    }
    // All but at most 100 blocks must have been comparable.
    EXPECT_GT (compared, blocks - 100);

    // The integrated type is one whole-file item; its final value is the file's integrated
    // loudness, checked against an independent implementation.
    ebur128_state* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I);
    std::vector<float> interleaved ((std::size_t) frames * 2);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[(std::size_t) i * 2 + (std::size_t) c] = buffer.getSample (c, i);
    ebur128_add_frames_float (st, interleaved.data(), (std::size_t) frames);
    double global = 0.0;
    ebur128_loudness_global (st, &global);
    ebur128_destroy (&st);

    EXPECT_NEAR (integrated.back(), global, 0.1);
    // The whole-file integrated item is measured in one sequential pass, so it must equal the
    // sequential reference exactly.
    EXPECT_EQ (integrated.back(), reference.getMeasurement (0, LOUDNESS_TYPE_INTEGRATED_LINKED));
}

TEST (LoudnessAnalysis, EveryTypeRecordsWhatAMeasurementOfThatTypeAloneGives)
{
    // Analysing every type measures the chunks of all types in one pass; each type's values must
    // be those of a measurement of that type (and its integrated partner) alone, bit for bit.
    const int frames = (int) (rate * 70.0) + 100; // three chunks, the last one partial
    // The silent second on channel 1 makes the channels differ, so per-channel and linked types
    // differ too.
    auto buffer = qiv::test::makeProgramme (frames, rate, 21);
    buffer.clear (1, (int) (rate * 20.0), (int) rate); // one channel silent for a second
    auto engine = makeAnalysisEngine (0, true);
    ASSERT_TRUE (engine->analyzeBuffer (buffer, {}, 3));

    // The same pre-roll formula as in the plan test: 144896 samples at 48 kHz.
    const int preroll = (blockSize + (int) (3.0 * rate) + blockSize - 1) / blockSize * blockSize;
    int compared = 0;
    // Every chunked item of the plan is checked; the whole-file integrated items are left to other
    // tests.
    for (const auto& chunk : engine->planAnalysis (frames))
    {
        const int type = (int) chunk.type;
        if (type == LOUDNESS_TYPE_INTEGRATED || type == LOUDNESS_TYPE_INTEGRATED_LINKED)
            continue;
        SCOPED_TRACE (juce::String (type) + " from " + juce::String (chunk.start));
        const bool linked = Loudness::isLinkedType (type);
        // A fresh measurement of this type and its integrated partner, with the engine's
        // weighting, window lengths and adaptive settings.
        LoudnessMeasurement alone;
        alone.prepare (rate, 2, type, blockSize);
        alone.addLoudnessType (linked ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED);
        alone.setWeightingType (engine->getInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2));
        alone.setRmsWindowMs (engine->getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS));
        alone.setMomentaryWindowMs (engine->getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS));
        alone.setShortTermWindowMs (engine->getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS));
        alone.adaptiveType = engine->getInt (PLUGIN_PARAM_INT_ADAPTIVE_TYPE);
        alone.adaptiveEdges = engine->getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES);
        alone.adaptiveThreshold = engine->getFloat (PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD);
        // Only a chunk starting at the file's start gets the startup restart; later chunks start
        // mid-file.
        if (engine->getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP) && chunk.start == 0)
            alone.restartWindows();

        std::vector<float> tail (blockSize);
        // Starts one pre-roll before the chunk, clamped to the file's start, so the filters settle
        // the way the engine's chunk does.
        for (std::int64_t pos = std::max<std::int64_t> (0, chunk.start - preroll); pos < chunk.end; pos += blockSize)
        {
            for (int c = 0; c < 2; ++c)
            {
                // Past the end of the file the block is padded with zeros, matching the padded
                // plan.
                const int available = (int) std::min<std::int64_t> (blockSize, std::max<std::int64_t> (0, frames - pos));
                std::fill (tail.begin(), tail.end(), 0.0f);
                if (available > 0)
                    std::copy_n (buffer.getReadPointer (c, (int) pos), available, tail.begin());
                alone.process (c, tail.data(), blockSize);
            }
            // Pre-roll blocks only settle the measurement; their values belong to the previous
            // chunk.
            if (pos < chunk.start)
                continue;
            // Linked types record one value per block, under channel 0; the others record one per
            // channel.
            for (int s = 0; s < (linked ? 1 : 2); ++s)
            {
                const float expected = alone.getMeasurement (s, type);
                // Reads all blocks up to this one and keeps the last, which is this block's
                // recorded value.
                const float recorded = sourceValues (*engine, chunk.type, s, (int) (pos / blockSize) + 1).back();
                // ASSERT stops at the first mismatching block instead of reporting thousands after
                // it.
                ASSERT_TRUE (sameBits ({ expected }, { recorded })) << "block " << pos / blockSize << ": " << expected << " vs " << recorded;
                compared += std::isfinite (expected) ? 1 : 0;
            }
        }
    }
    EXPECT_GT (compared, 10 * 4000);
}

TEST (LoudnessAnalysis, WholeFileIntegratedTypesMeasuredTogetherRecordWhatEachAloneGives)
{
    // Analysing every type with few workers measures both whole-file integrated items in one
    // pass (with more, in passes of their own); each must record what its item alone records
    // when its type is the selected type's partner: the values, the Source histogram and the
    // loudness range the partner reads.
    const int frames = (int) (rate * 30.0) + 100;
    const int blocks = (frames + blockSize - 1) / blockSize;
    auto buffer = qiv::test::makeProgramme (frames, rate, 23);
    // Silencing channel 0 for two seconds makes the per-channel and linked integrated values
    // differ.
    buffer.clear (0, (int) (rate * 10.0), (int) (rate * 2.0)); // one channel silent for a while

    struct Recorded
    {
        std::vector<float> values[2];
        std::int64_t histogramCount = 0;
        float range = 0.0f;
    };
    // Gathers a type's block values, its Source histogram count and its peak-hold value, taking
    // each under its own mutex.
    const auto recorded = [&] (Loudness& engine, LoudnessWindowType type) {
        Recorded r;
        for (int c = 0; c < (Loudness::isLinkedType (type) ? 1 : 2); ++c)
            r.values[c] = sourceValues (engine, type, c, blocks);
        {
            std::lock_guard lock (engine.historyMutex);
            r.histogramCount = engine.history.getLevelHistograms().getCount (0, type, MEASUREMENT_TYPE_SOURCE);
        }
        std::lock_guard lock (engine.peakHoldMutex);
        r.range = engine.peakHoldLatest[(std::size_t) type];
        return r;
    };

    // Without range learning a per-channel partner's range is the mean of the channels' ranges;
    // learning adds the linked kind, and with it the linked range.
    const auto engineFor = [] (int selected, bool analyzeAll, bool learn) {
        auto engine = makeAnalysisEngine (selected, analyzeAll);
        engine->setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, learn);
        engine->setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, learn);
        return engine;
    };
    struct Case
    {
        int selected;
        bool learn;
        int workers;
    };
    // Each case is a selected type, range learning on or off, and a worker count; 4 workers
    // measures the two whole-file items in separate passes.
    for (const auto& testCase : { Case { 0, false, 2 }, Case { 0, true, 2 }, Case { 5, false, 2 }, Case { 0, false, 4 } })
    {
        const auto [selected, learn, workers] = testCase;
        SCOPED_TRACE (juce::String (selected) + (learn ? " learning, " : ", ") + juce::String (workers) + " workers");
        auto together = engineFor (selected, true, learn);
        ASSERT_TRUE (together->analyzeBuffer (buffer, {}, workers));
        // Only the partner of the selected type has its range compared.
        const auto partner = selected == 0 ? LOUDNESS_TYPE_INTEGRATED : LOUDNESS_TYPE_INTEGRATED_LINKED;
        for (const auto type : { LOUDNESS_TYPE_INTEGRATED, LOUDNESS_TYPE_INTEGRATED_LINKED })
        {
            SCOPED_TRACE ((int) type);
            // The alone engine selects 0 or 5, so the type under test is its integrated partner,
            // and it analyses only that selection.
            auto alone = engineFor (type == LOUDNESS_TYPE_INTEGRATED ? 0 : 5, false, learn);
            ASSERT_TRUE (alone->analyzeBuffer (buffer, {}, 2));
            const auto expected = recorded (*alone, type);
            const auto actual = recorded (*together, type);
            for (int c = 0; c < (Loudness::isLinkedType (type) ? 1 : 2); ++c)
                EXPECT_TRUE (sameBits (actual.values[c], expected.values[c])) << "channel " << c;
            EXPECT_TRUE (std::isfinite (actual.values[0].back()));
            EXPECT_EQ (actual.histogramCount, expected.histogramCount);
            // The range is only meaningful for the type the selected type reads as its partner.
            if (type == partner)
            {
                EXPECT_TRUE (std::isfinite (expected.range));
                EXPECT_TRUE (sameBits ({ actual.range }, { expected.range }));
            }
        }
    }
}

TEST (LoudnessAnalysis, PeakHoldRowsEndWithTheLastRecordedBlock)
{
    // One worker records each type's blocks in order, so each peak-hold row ends with the last
    // block's reading of its last channel: the current value, and for the integrated partner
    // the integrated value too.
    const int frames = (int) (rate * 40.0) + 100;
    const int blocks = (frames + blockSize - 1) / blockSize;
    const auto buffer = qiv::test::makeProgramme (frames, rate, 29);
    auto engine = makeAnalysisEngine (0);
    // One worker, so every type's blocks are recorded in order and the last recorded block is the
    // last block of the file.
    ASSERT_TRUE (engine->analyzeBuffer (buffer, {}, 1));

    // Channel 1 is the last channel, whose reading ends each row.
    const auto momentary = sourceValues (*engine, LOUDNESS_TYPE_MOMENTARY, 1, blocks);
    const auto integrated = sourceValues (*engine, LOUDNESS_TYPE_INTEGRATED, 1, blocks);
    ASSERT_TRUE (std::isfinite (momentary.back()) && std::isfinite (integrated.back()));
    // Each type records two seconds of blocks at a time; the last time, more than 150 blocks,
    // whose values change over them.
    ASSERT_NE (integrated.back(), integrated[(std::size_t) blocks - 150]);
    ASSERT_NE (momentary.back(), momentary[(std::size_t) blocks - 150]);

    const auto momentaryRow = engine->getPeakHolds (LOUDNESS_TYPE_MOMENTARY);
    const auto integratedRow = engine->getPeakHolds (LOUDNESS_TYPE_INTEGRATED);
    EXPECT_EQ (momentaryRow[7], momentary.back());
    EXPECT_EQ (integratedRow[7], integrated.back());
    EXPECT_EQ (integratedRow[0], integrated.back());
}

//==============================================================================
TEST (LoudnessAnalysis, EmptyBufferCompletesAndProgressCanCancel)
{
    {
        auto engine = makeAnalysisEngine (0);
        // A stereo buffer with no frames.
        juce::AudioBuffer<float> empty (2, 0);
        int calls = 0;
        // With nothing to analyse the progress callback is never called, yet the analysis counts
        // as completed.
        EXPECT_TRUE (engine->analyzeBuffer (empty, [&] (float) { ++calls; return true; }));
        EXPECT_EQ (calls, 0);
        EXPECT_EQ (engine->getOptimizationState(), 2);
    }

    const auto buffer = qiv::test::makeProgramme ((int) (rate * 40.0), rate, 3);
    auto engine = makeAnalysisEngine (1);
    std::vector<float> seen;
    // Returning false at the first progress call cancels the analysis, so exactly one call is seen
    // and analyzeBuffer returns false.
    EXPECT_FALSE (engine->analyzeBuffer (buffer, [&] (float p) { seen.push_back (p); return false; }, 2));
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_GE (seen[0], 0.0f);
    EXPECT_LE (seen[0], 1.0f);

    // Progress rises to completion when not cancelled.
    seen.clear();
    // The same engine analyses again after the cancel, now to completion, with progress that never
    // decreases.
    EXPECT_TRUE (engine->analyzeBuffer (buffer, [&] (float p) { seen.push_back (p); return true; }, 2));
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE (seen[i], seen[i - 1]);
}

TEST (LoudnessAnalysis, ClearingTheOptimisationStopsTheAnalysisWithoutCancelling)
{
    const auto buffer = qiv::test::makeProgramme ((int) (rate * 120.0), rate, 5);
    auto engine = makeAnalysisEngine (1, true);
    int calls = 0;
    // Chunks stopped early never record all their samples: the watch must still end.
    auto analysis = std::async (std::launch::async, [&] {
        return engine->analyzeBuffer (buffer, [&] (float) {
                                          // Clearing from inside the second progress call stops
                                          // the analysis without cancelling it: analyzeBuffer
                                          // still returns true and the state drops to 0.
                                          if (++calls == 2)
                                              engine->clearOptimization();
                                          return true; }, 2);
    });
    ASSERT_EQ (analysis.wait_for (std::chrono::milliseconds (qiv::test::waitLimitMs)), std::future_status::ready);
    EXPECT_TRUE (analysis.get());
    EXPECT_EQ (engine->getOptimizationState(), 0);
}

TEST (LoudnessAnalysis, DestroyingTheEngineDuringAnalysisEndsIt)
{
    const auto buffer = qiv::test::makeProgramme ((int) (rate * 120.0), rate, 9);
    auto engine = makeAnalysisEngine (1, true);
    std::atomic<bool> running { false };

    // The analysis runs on another thread; the flag is set once its first progress call shows it
    // is under way.
    auto analysis = std::async (std::launch::async, [&] {
        return engine->analyzeBuffer (buffer, [&] (float) { running = true; return true; }, 3);
    });
    while (! running.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // Destroys the engine while the workers run; both the destruction and the analysis must finish
    // within the wait limit.
    auto destruction = std::async (std::launch::async, [&] { engine.reset(); });
    ASSERT_EQ (destruction.wait_for (std::chrono::milliseconds (qiv::test::waitLimitMs)), std::future_status::ready);
    ASSERT_EQ (analysis.wait_for (std::chrono::milliseconds (qiv::test::waitLimitMs)), std::future_status::ready);
    EXPECT_TRUE (analysis.get());
}

TEST (LoudnessAnalysis, PartialLastBlockIsMeasuredFromItsSamples)
{
    // One and a half blocks: the second block holds 256 samples of a half-scale square.
    juce::AudioBuffer<float> buffer (2, blockSize + blockSize / 2);
    buffer.clear();
    for (int c = 0; c < 2; ++c)
        for (int i = blockSize; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, (i % 2) == 0 ? 0.5f : -0.5f);

    auto engine = makeAnalysisEngine (LOUDNESS_TYPE_PEAK);
    ASSERT_TRUE (engine->analyzeBuffer (buffer, {}, 2));
    for (int c = 0; c < 2; ++c)
    {
        const auto peaks = sourceValues (*engine, LOUDNESS_TYPE_PEAK, c, 2);
        // A block of silence has a peak of minus infinity dB.
        EXPECT_EQ (peaks[0], -std::numeric_limits<float>::infinity());
        // The zero padding does not lower the peak: 20 · log10(0.5) is about -6.02 dB.
        EXPECT_NEAR (peaks[1], 20.0f * std::log10 (0.5f), 0.01f);
    }
}

TEST (LoudnessAnalysis, FilesLongerThanTheTimelineReserveAreRecordedToTheEnd)
{
    // Short blocks make the file outgrow the timeline's initial reserve in well under a minute.
    constexpr int shortBlock = 32;
    const int blocks = (int) (LoudnessTimeline::reservedCells / 18) + 500; // stride 18 for stereo
    // Each block is 32 samples, so the file has exactly `blocks` blocks.
    const auto buffer = qiv::test::makeProgramme (blocks * shortBlock, rate, 13);

    // Built by hand because makeAnalysisEngine fixes the block size at 512.
    auto engine = makeEngine (shortBlock);
    engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_PEAK);
    engine->setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, false);
    engine->prepareToPlay (shortBlock, 2, 2, rate);
    ASSERT_TRUE (engine->analyzeBuffer (buffer, {}, 4));

    std::lock_guard lock (engine->timelineMutex);
    EXPECT_EQ (engine->optimizationTimeline.getBlockCount(), blocks);
    // The last block of channel 1 must exist, even though the timeline had to grow past its
    // initial reserve.
    const auto last = engine->optimizationTimeline.find (blocks - 1, LOUDNESS_TYPE_PEAK, 1);
    ASSERT_NE (last, nullptr);
    const int lastSample = blocks * shortBlock - 1;
    float peak = 0.0f;
    // The expected peak is the largest absolute sample of the last block on channel 1.
    for (int i = lastSample - shortBlock + 1; i <= lastSample; ++i)
        peak = std::max (peak, std::abs (buffer.getSample (1, i)));
    EXPECT_NEAR (last->getMeasurement (MEASUREMENT_TYPE_SOURCE), 20.0f * std::log10 (peak), 0.01f);
}

TEST (LoudnessAnalysis, ResetFromAnotherThreadReturnsOnceTheWorkersAreDone)
{
    auto buffer = qiv::test::makeProgramme ((int) (rate * 120.0), rate, 17);
    auto engine = makeAnalysisEngine (1, true);
    std::atomic<bool> running { false };

    auto analysis = std::async (std::launch::async, [&] {
        // The flag is set only after progress has passed zero, so workers are already measuring
        // when the reset comes.
        return engine->analyzeBuffer (buffer, [&] (float p) { running = running.load() || p > 0.0f; return true; }, 3);
    });
    while (! running.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    // A reset from this thread must wait for the workers and clear the optimization before it
    // returns.
    engine->reset (true, true, 0);
    EXPECT_EQ (engine->getOptimizationState(), 0);

    // The caller may now free the buffer: nothing reads it and nothing lands in the timeline.
    buffer.setSize (2, 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    {
        std::lock_guard lock (engine->timelineMutex);
        EXPECT_EQ (engine->optimizationTimeline.getBlockCount(), 0);
    }
    ASSERT_EQ (analysis.wait_for (std::chrono::milliseconds (qiv::test::waitLimitMs)), std::future_status::ready);
    // Cut short by the reset, the analysis still returns true.
    EXPECT_TRUE (analysis.get());
}
