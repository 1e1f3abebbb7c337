// Parameter changes on a host's audio thread with the editor open: the GUI's listeners only
// mark what changed (no allocation there), the audio thread goes on while the message thread
// refreshes, and after the storm every widget shows its parameter. The storm's block times are
// printed; run this test in the ThreadSanitizer build (-DQIV_SANITIZE=thread) as well.
//
// QIV_STORM_SECONDS sets how long the storm runs (10 s by default).
#include "AllocationCounter.h"
#include "LoudnessGuiFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>

#include <pthread.h>
#include <sys/resource.h>
#include <iostream>
#include <limits>
#include <new>
#include <random>
#include <vector>

using qiv::test::EditorFixture;
using qiv::test::onOtherThread;
using qiv::test::pumpMessages;
using qiv::test::pumpUntil;

namespace
{
double stormSeconds()
{
    if (const char* text = std::getenv ("QIV_STORM_SECONDS"))
        return std::max (0.5, std::atof (text));
    return 10.0;
}

/** Wall-clock and thread CPU time of each block: a block that waited (for a lock, or for a
    CPU on a loaded machine) shows more wall than CPU time. */
struct BlockTimes
{
    std::vector<double> ms, cpuMs;
    /** Context switches of the audio thread over the storm: voluntary ones mean it blocked
        (a lock, a wait, a blocking call), involuntary ones that the scheduler took its CPU. */
    long voluntarySwitches = 0, involuntarySwitches = 0;
    /** Page faults of the audio thread over the storm (storage first written there). */
    long pageFaults = 0;
    /** operator new calls on the audio thread over the storm. */
    int allocations = 0;
    static double percentile (std::vector<double> values, double p)
    {
        if (values.empty())
            return 0.0;
        std::sort (values.begin(), values.end());
        return values[std::min (values.size() - 1, (size_t) (p * (double) (values.size() - 1) + 0.5))];
    }
    double percentile (double p) const { return percentile (ms, p); }
    double cpuPercentile (double p) const { return percentile (cpuMs, p); }
    /** The most a block's wall time exceeded its CPU time. */
    double longestWait() const
    {
        double wait = 0.0;
        for (size_t i = 0; i < ms.size(); ++i)
            wait = std::max (wait, ms[i] - cpuMs[i]);
        return wait;
    }
};

double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

/** Every published parameter set to a new value before each block, as a VST3 host delivers
    automation on its audio thread, then the block; runs until stop (or blocks reached). */
BlockTimes runStorm (LoudnessAudioProcessor& processor, const std::atomic<bool>& stop, size_t blocks, unsigned seed)
{
    BlockTimes times;
    // Written once here, so that the audio thread's page faults counted below are the plug-in's.
    times.ms.assign (100000, 0.0);
    times.ms.clear();
    times.cpuMs.assign (100000, 0.0);
    times.cpuMs.clear();
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto& parameters = processor.getParameters();
    rusage before {};
    getrusage (RUSAGE_THREAD, &before);
    const qiv::test::AllocationScope count;
    while (! stop.load() && times.ms.size() < blocks)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.5f * unit (random) - 0.25f);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto cpuStart = threadCpuMs();
        for (auto* parameter : parameters)
            qiv::test::automate (*parameter, unit (random));
        processor.processBlock (buffer, midi);
        times.cpuMs.push_back (threadCpuMs() - cpuStart);
        times.ms.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }
    rusage after {};
    getrusage (RUSAGE_THREAD, &after);
    times.voluntarySwitches = after.ru_nvcsw - before.ru_nvcsw;
    times.involuntarySwitches = after.ru_nivcsw - before.ru_nivcsw;
    times.pageFaults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
    times.allocations = count.count();
    return times;
}
} // namespace

TEST (LoudnessAutomationStorm, TheGuiListenersOnlyMarkWhatChanged)
{
    EditorFixture f;
    auto& pages = f.pages();
    auto& widgets = f.widgets();
    pumpMessages (100);

    // What the audio thread runs of the GUI when a parameter changes there.
    int counted = -1;
    onOtherThread ([&] {
        const qiv::test::AllocationScope count;
        for (int i = 0; i < PluginParams::numFloats; ++i)
        {
            pages.paramFloatChanged ((PluginParamFloat) i, 0.0f, 1.0f, 0);
            widgets.paramFloatChanged ((PluginParamFloat) i, 0.0f, 1.0f, 0);
        }
        for (int i = 0; i < PluginParams::numInts; ++i)
        {
            pages.paramIntChanged ((PluginParamInt) i, 0, 1, 0);
            widgets.paramIntChanged ((PluginParamInt) i, 0, 1, 0);
        }
        for (int i = 0; i < PluginParams::numBools; ++i)
        {
            pages.paramBoolChanged ((PluginParamBool) i, false, true, 0);
            widgets.paramBoolChanged ((PluginParamBool) i, false, true, 0);
        }
        widgets.allParamsChanged();
        pages.optimizationStateChanged (0, 3);
        f.editor->postUpdate (true);
        f.editor->postUpdate (false);
        counted = count.count();
    });
    EXPECT_EQ (counted, 0) << "allocations on the changing thread";
    for (int i = 0; i < PluginParams::numFloats; ++i)
        EXPECT_TRUE (pages.getPendingChanges().isMarked (kindFloat, i)) << i;
    EXPECT_TRUE (pages.getPendingChanges().isMarked (kindBool, PluginParams::numBools - 1));

    // The message thread applies all of it within one refresh.
    EXPECT_TRUE (pumpUntil ([&] { return ! pages.getPendingChanges().any(); }));
}

TEST (LoudnessAutomationStorm, TheAudioThreadGoesOnWhileTheEditorRefreshes)
{
    EditorFixture f;
    auto& editor = *f.editor;
    editor.addToDesktop (0);
    editor.setVisible (true);
    f.processor.prepareToPlay (48000.0, 512);
    pumpMessages (200);

    const double seconds = stormSeconds();
    std::atomic<bool> stop { false };
    BlockTimes withEditor;
    std::thread audio ([&] {
        pthread_setname_np (pthread_self(), "storm audio");
        withEditor = runStorm (f.processor, stop, 100000, 1);
    });
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        pumpMessages (10);
    stop = true;
    audio.join();
    ASSERT_FALSE (withEditor.ms.empty());

    // The same blocks again with no editor open, for comparison.
    editor.setVisible (false);
    f.editor = nullptr;
    // On an audio thread of its own as well: the message thread takes other paths.
    std::atomic<bool> never { false };
    BlockTimes withoutEditor;
    std::thread closedAudio ([&] {
        pthread_setname_np (pthread_self(), "storm audio");
        withoutEditor = runStorm (f.processor, never, withEditor.ms.size(), 1);
    });
    closedAudio.join();

    std::cout << "[ STORM    ] " << withEditor.ms.size() << " blocks of 512 samples, " << f.processor.getParameters().size()
              << " parameters changed before each, " << seconds << " s\n"
              << "[ STORM    ] editor open:   median " << withEditor.percentile (0.5) << " ms, 99% " << withEditor.percentile (0.99)
              << " ms, longest " << withEditor.percentile (1.0) << " ms; CPU median " << withEditor.cpuPercentile (0.5) << " ms, longest "
              << withEditor.cpuPercentile (1.0) << " ms; longest wall beyond CPU " << withEditor.longestWait() << " ms; context switches "
              << withEditor.voluntarySwitches << " voluntary, " << withEditor.involuntarySwitches << " involuntary; " << withEditor.allocations
              << " allocations; " << withEditor.pageFaults << " page faults\n"
              << "[ STORM    ] editor closed: median " << withoutEditor.percentile (0.5) << " ms, 99% " << withoutEditor.percentile (0.99)
              << " ms, longest " << withoutEditor.percentile (1.0) << " ms; CPU median " << withoutEditor.cpuPercentile (0.5)
              << " ms, longest " << withoutEditor.cpuPercentile (1.0) << " ms; longest wall beyond CPU " << withoutEditor.longestWait()
              << " ms; context switches " << withoutEditor.voluntarySwitches << " voluntary, " << withoutEditor.involuntarySwitches
              << " involuntary; " << withoutEditor.allocations << " allocations; " << withoutEditor.pageFaults << " page faults\n";
    ::testing::Test::RecordProperty ("blocks", (int) withEditor.ms.size());
    ::testing::Test::RecordProperty ("longestBlockMsEditorOpen", juce::String (withEditor.percentile (1.0), 3).toStdString());
    ::testing::Test::RecordProperty ("longestBlockMsEditorClosed", juce::String (withoutEditor.percentile (1.0), 3).toStdString());
    ::testing::Test::RecordProperty ("longestWaitMsEditorOpen", juce::String (withEditor.longestWait(), 3).toStdString());
    ::testing::Test::RecordProperty ("voluntarySwitchesEditorOpen", (int) withEditor.voluntarySwitches);
    ::testing::Test::RecordProperty ("allocationsEditorOpen", withEditor.allocations);
    ::testing::Test::RecordProperty ("allocationsEditorClosed", withoutEditor.allocations);
    ::testing::Test::RecordProperty ("pageFaultsEditorOpen", (int) withEditor.pageFaults);
}

TEST (LoudnessAutomationStorm, AfterTheStormEveryWidgetShowsItsParameter)
{
    EditorFixture f;
    f.processor.prepareToPlay (48000.0, 512);
    pumpMessages (100);

    std::atomic<bool> done { false };
    std::thread audio ([&] {
        const std::atomic<bool> never { false };
        runStorm (f.processor, never, 200, 2);
        done = true;
    });
    while (! done)
        pumpMessages (10);
    audio.join();

    auto& engine = f.engine();
    auto& widgets = f.widgets();
    const auto settled = [&] {
        for (int i = 0; i < PluginParams::numFloats; ++i)
            if (f.processor.hasFloatParameter (i) && std::abs (widgets.getFloatWidget (i)->getValue() - engine.getFloat ((PluginParamFloat) i)) > 1e-3 * std::max (1.0, std::abs ((double) engine.getFloat ((PluginParamFloat) i))))
                return false;
        for (int i = 0; i < PluginParams::numInts; ++i)
            if (f.processor.hasIntParameter (i) && widgets.getIntWidget (i)->getSelectedItemIndex() != engine.getInt ((PluginParamInt) i))
                return false;
        for (int i = 0; i < PluginParams::numBools; ++i)
            if (f.processor.hasBoolParameter (i) && widgets.getBoolWidget (i)->getToggleState() != engine.getBool ((PluginParamBool) i))
                return false;
        return true;
    };
    EXPECT_TRUE (pumpUntil (settled));
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (f.processor.hasFloatParameter (i))
        {
            EXPECT_NEAR (widgets.getFloatWidget (i)->getValue(), engine.getFloat ((PluginParamFloat) i),
                         1e-3 * std::max (1.0, std::abs ((double) engine.getFloat ((PluginParamFloat) i))))
                << PluginParams::getFloatParamId (i);
        }
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (f.processor.hasIntParameter (i))
        {
            EXPECT_EQ (widgets.getIntWidget (i)->getSelectedItemIndex(), engine.getInt ((PluginParamInt) i)) << PluginParams::getIntParamId (i);
        }
}
