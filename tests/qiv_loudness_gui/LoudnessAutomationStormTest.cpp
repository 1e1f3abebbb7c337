// Parameter changes on a host's audio thread with the editor open: the GUI's listeners only
// mark what changed (no allocation there), the audio thread goes on while the message thread
// refreshes, and after the storm every widget shows its parameter. The storm's block times are
// printed; run this test in the ThreadSanitizer build (-DQIV_SANITIZE=thread) as well.
//
// QIV_STORM_SECONDS sets how long the storm runs (10 s by default).
#include "LoudnessGuiFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <new>
#include <random>
#include <vector>

namespace
{
thread_local bool countAllocations = false;
thread_local int allocations = 0;

struct AllocationCount
{
    AllocationCount()
    {
        allocations = 0;
        countAllocations = true;
    }
    ~AllocationCount() { countAllocations = false; }
    int get() const { return allocations; }
};
} // namespace

void* operator new (std::size_t size)
{
    if (countAllocations)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
#pragma GCC diagnostic pop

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

struct BlockTimes
{
    std::vector<double> ms;
    double percentile (double p) const
    {
        if (ms.empty())
            return 0.0;
        auto sorted = ms;
        std::sort (sorted.begin(), sorted.end());
        return sorted[std::min (sorted.size() - 1, (size_t) (p * (double) (sorted.size() - 1) + 0.5))];
    }
};

/** Every published parameter set to a new value before each block, as a VST3 host delivers
    automation on its audio thread, then the block; runs until stop (or blocks reached). */
BlockTimes runStorm (LoudnessAudioProcessor& processor, const std::atomic<bool>& stop, size_t blocks, unsigned seed)
{
    BlockTimes times;
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto& parameters = processor.getParameters();
    while (! stop.load() && times.ms.size() < blocks)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, 0.5f * unit (random) - 0.25f);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        for (auto* parameter : parameters)
            qiv::test::automate (*parameter, unit (random));
        processor.processBlock (buffer, midi);
        times.ms.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }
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
        const AllocationCount count;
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
        counted = count.get();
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
    std::thread audio ([&] { withEditor = runStorm (f.processor, stop, std::numeric_limits<size_t>::max(), 1); });
    const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        pumpMessages (10);
    stop = true;
    audio.join();
    ASSERT_FALSE (withEditor.ms.empty());

    // The same blocks again with no editor open, for comparison.
    editor.setVisible (false);
    f.editor = nullptr;
    std::atomic<bool> never { false };
    const auto withoutEditor = runStorm (f.processor, never, withEditor.ms.size(), 1);

    std::cout << "[ STORM    ] " << withEditor.ms.size() << " blocks of 512 samples, " << f.processor.getParameters().size()
              << " parameters changed before each, " << seconds << " s\n"
              << "[ STORM    ] editor open:   median " << withEditor.percentile (0.5) << " ms, 99% " << withEditor.percentile (0.99)
              << " ms, longest " << withEditor.percentile (1.0) << " ms\n"
              << "[ STORM    ] editor closed: median " << withoutEditor.percentile (0.5) << " ms, 99% " << withoutEditor.percentile (0.99)
              << " ms, longest " << withoutEditor.percentile (1.0) << " ms\n";
    ::testing::Test::RecordProperty ("blocks", (int) withEditor.ms.size());
    ::testing::Test::RecordProperty ("longestBlockMsEditorOpen", juce::String (withEditor.percentile (1.0), 3).toStdString());
    ::testing::Test::RecordProperty ("longestBlockMsEditorClosed", juce::String (withoutEditor.percentile (1.0), 3).toStdString());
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
            if (f.processor.hasFloatParameter (i) && std::abs (widgets.getFloatWidget (i)->getValue() - engine.getFloat ((PluginParamFloat) i))
                                                         > 1e-3 * std::max (1.0, std::abs ((double) engine.getFloat ((PluginParamFloat) i))))
                return false;
        for (int i = 0; i < PluginParams::numInts; ++i)
            if (f.processor.hasIntParameter (i) && widgets.getIntWidget (i)->getSelectedItemIndex() != engine.getInt ((PluginParamInt) i))
                return false;
        for (int i = 0; i < PluginParams::numBools; ++i)
            if (f.processor.hasBoolParameter (i) && widgets.getBoolWidget (i)->getToggleState() != engine.getBool ((PluginParamBool) i))
                return false;
        return true;
    };
    EXPECT_TRUE (pumpUntil (settled, 3000));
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
