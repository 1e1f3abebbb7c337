/*
 * Tests how LoudnessAudioProcessor publishes its engine's gain change through a float parameter,
 * by plug-in wrapper and by the write-mode value. Each Fixture picks the wrapper, builds the
 * processor, sets the mode in the engine and counts the parameter's host-visible callbacks. In
 * mode 1 on VST3, writeGainChange adds sample-offset parameter events from the audio thread. In
 * mode 2, values reach the parameter only through timerCallback, inside one gesture, and only
 * while the processor is prepared. Standalone gets neither the parameter nor the timer.
 */
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include "StandaloneScope.h"

#include <gtest/gtest.h>

namespace
{
/** Builds processors as the given plug-in wrapper's factory would. */
struct WrapperScope
{
    // Only the next processor constructed reads this type, so the scope must exist before the
    // processor is built; the destructor puts Undefined back so later tests are not affected.
    explicit WrapperScope (juce::AudioProcessor::WrapperType type) { juce::AudioProcessor::setTypeOfNextNewPlugin (type); }
    ~WrapperScope() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }
};

struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    int begun = 0, ended = 0, changes = 0;
    void parameterValueChanged (int, float) override { ++changes; }
    // Picks the counter by reference, so one callback bumps either begun or ended, never both.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }
};

struct Fixture
{
    explicit Fixture (juce::AudioProcessor::WrapperType type, int mode)
        : wrapper (type), processor ("QivLoudnessMeter")
    {
        // Resets the wrapper type as soon as the processor exists, so no other processor built
        // during the test inherits it.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        processor.getLoudness()->setInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, mode);
        // Stays null when the wrapper has no such parameter (the standalone case), so the listener
        // calls are guarded.
        parameter = processor.floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE];
        if (parameter != nullptr)
            parameter->addListener (&gestures);
    }
    ~Fixture()
    {
        if (parameter != nullptr)
            parameter->removeListener (&gestures);
    }

    // Dereferences parameter without a check, so only call it when the wrapper provides the
    // parameter.
    float published() const { return parameter->get(); }
    float engineValue() { return processor.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE); }

    // Declared before processor on purpose: members are constructed in declaration order, so the
    // wrapper type is set before the processor's constructor runs.
    WrapperScope wrapper;
    LoudnessAudioProcessor processor;
    juce::AudioParameterFloat* parameter = nullptr;
    GestureCounter gestures;
};
} // namespace

TEST (LoudnessGainChangeWrite, ModeByWrapperAndParameter)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        int parameter;
        int mode;
    };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_VST3, 0, 0 },
        { juce::AudioProcessor::wrapperType_VST3, 1, 1 },
        { juce::AudioProcessor::wrapperType_VST3, 2, 2 },
        { juce::AudioProcessor::wrapperType_AAX, 1, 2 }, // no native path there
        { juce::AudioProcessor::wrapperType_AAX, 2, 2 },
    };
    for (const auto& c : cases)
    {
        Fixture f (c.wrapper, c.parameter);
        EXPECT_EQ (f.processor.getGainChangeWriteMode(), c.mode) << c.wrapper << " " << c.parameter;
        // Every wrapper in the table starts the timer, whatever the mode.
        EXPECT_TRUE (f.processor.isTimerRunning());
    }
}

TEST (LoudnessGainChangeWrite, StandaloneHasNeitherParameterNorTimer)
{
    qiv::test::StandaloneScope standalone;
    Fixture f (juce::AudioProcessor::wrapperType_Standalone, 1);
    EXPECT_EQ (f.parameter, nullptr);
    EXPECT_EQ (f.processor.getGainChangeWriteMode(), 0);
    EXPECT_FALSE (f.processor.isTimerRunning());
    // Even a playing write with a non-zero gain yields no event and leaves the engine value at 0.
    f.processor.writeGainChange (3.0f, 10, true);
    EXPECT_EQ (f.processor.getNumParameterEvents(), 0);
    EXPECT_EQ (f.engineValue(), 0.0f);
}

TEST (LoudnessGainChangeWrite, NativeWritesOneEventPerMovement)
{
    Fixture f (juce::AudioProcessor::wrapperType_VST3, 1);
    auto& p = f.processor;

    p.clearParameterEvents();
    p.writeGainChange (0.0f, 511, true);
    EXPECT_EQ (p.getNumParameterEvents(), 1); // the first value while playing is written

    p.clearParameterEvents();
    p.writeGainChange (0.5f, 511, true);
    ASSERT_EQ (p.getNumParameterEvents(), 1);
    const auto& event = p.getParameterEvent (0);
    EXPECT_EQ (event.sampleOffset, 511);
    EXPECT_EQ (event.hostIndex, f.parameter->getParameterIndex());
    // The event carries the value converted to 0..1 through the parameter's range, while
    // published() reads the plain value 0.5.
    EXPECT_FLOAT_EQ (event.normalisedValue, f.parameter->getNormalisableRange().convertTo0to1 (0.5f));
    EXPECT_FLOAT_EQ (f.published(), 0.5f);
    EXPECT_FLOAT_EQ (f.engineValue(), 0.5f);
    EXPECT_EQ (f.gestures.changes, 2); // the host heard both values

    for (const float same : { 0.5f, 0.5005f })
    {
        p.clearParameterEvents();
        p.writeGainChange (same, 511, true);
        // 0.5005 differs from the last written 0.5 by 0.0005, which is expected to produce no
        // event.
        EXPECT_EQ (p.getNumParameterEvents(), 0) << same; // below the change threshold
    }

    // Stopping resets the parameter; the timer leaves the native path alone.
    p.clearParameterEvents();
    p.writeGainChange (0.5f, 511, false);
    EXPECT_EQ (p.getNumParameterEvents(), 0);
    EXPECT_EQ (f.published(), 0.0f);
    // With playback stopped in native mode, the timer must not open a gesture.
    p.timerCallback();
    EXPECT_EQ (f.gestures.begun, 0);
}

TEST (LoudnessGainChangeWrite, CompatibilityFollowsTheGainInOneGesture)
{
    Fixture f (juce::AudioProcessor::wrapperType_VST3, 2);
    auto& p = f.processor;
    // Prepared first, because the timer publishes nothing before prepareToPlay, as the next test
    // shows.
    p.prepareToPlay (48000.0, 512);

    p.writeGainChange (1.5f, 511, true);
    EXPECT_EQ (p.getNumParameterEvents(), 0); // nothing from the audio thread
    p.timerCallback();
    EXPECT_EQ (f.gestures.begun, 1);
    EXPECT_FLOAT_EQ (f.published(), 1.5f);
    EXPECT_FLOAT_EQ (f.engineValue(), 1.5f);

    p.writeGainChange (-2.0f, 511, true);
    p.timerCallback();
    // Differs from the published -2.0 by 0.0004, so the following timer call must not change the
    // parameter.
    p.writeGainChange (-2.0004f, 511, true); // below the threshold: no new value
    const int changes = f.gestures.changes;
    p.timerCallback();
    EXPECT_EQ (f.gestures.changes, changes);
    EXPECT_EQ (f.gestures.begun, 1); // still the same gesture
    EXPECT_FLOAT_EQ (f.published(), -2.0f);

    p.writeGainChange (-2.0f, 511, false); // the host stops
    p.timerCallback();
    EXPECT_EQ (f.gestures.ended, 1);
    EXPECT_EQ (f.published(), 0.0f);
    EXPECT_EQ (f.engineValue(), 0.0f);
}

// Host edits go out only on a thread of the host's and only while the processor is active: never
// from a thread of JUCE's own (the plug-in's private message thread), never after a release.
TEST (LoudnessGainChangeWrite, CompatibilityWritesOnlyOnTheHostsThreadWhileActive)
{
    Fixture f (juce::AudioProcessor::wrapperType_VST3, 2);
    auto& p = f.processor;

    p.writeGainChange (1.5f, 511, true);
    p.timerCallback(); // not prepared yet
    EXPECT_EQ (f.gestures.begun, 0);
    EXPECT_EQ (f.gestures.changes, 0);

    p.prepareToPlay (48000.0, 512);
    p.writeGainChange (1.5f, 511, true);
    struct TimerThread : juce::Thread
    {
        LoudnessAudioProcessor& processor;
        explicit TimerThread (LoudnessAudioProcessor& owner) : juce::Thread ("private message thread"), processor (owner) {}
        void run() override { processor.timerCallback(); }
    } juceThread (p);
    juceThread.startThread();
    // Waits up to 5000 ms for run() to return; run() makes a single timerCallback call and
    // returns.
    juceThread.stopThread (5000);
    EXPECT_EQ (f.gestures.begun, 0) << "no gesture from a thread of JUCE's own";
    EXPECT_EQ (f.gestures.changes, 0);

    p.timerCallback(); // the host's thread
    EXPECT_EQ (f.gestures.begun, 1);
    EXPECT_FLOAT_EQ (f.published(), 1.5f);

    // A release on the host's message thread closes the gesture; afterwards nothing goes out.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    p.releaseResources();
    EXPECT_EQ (f.gestures.ended, 1);
    const int changes = f.gestures.changes;
    p.writeGainChange (-3.0f, 511, true);
    p.timerCallback();
    EXPECT_EQ (f.gestures.begun, 1);
    EXPECT_EQ (f.gestures.changes, changes);
}

TEST (LoudnessGainChangeWrite, DisabledKeepsTheParameterAtZero)
{
    Fixture f (juce::AudioProcessor::wrapperType_VST3, 0);
    auto& p = f.processor;
    p.writeGainChange (4.0f, 511, true);
    p.timerCallback();
    EXPECT_EQ (f.published(), 0.0f);
    EXPECT_EQ (f.engineValue(), 0.0f);
    EXPECT_EQ (f.gestures.begun, 0);
    EXPECT_EQ (p.getNumParameterEvents(), 0);
}

TEST (LoudnessGainChangeWrite, BlocksWriteTheEnginesGainAtTheirLastSample)
{
    Fixture f (juce::AudioProcessor::wrapperType_VST3, 1);
    auto& p = f.processor;
    p.prepareToPlay (48000.0, 256);

    struct PlayingHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (true);
            info.setTimeInSamples (0);
            return info;
        }
    } head;
    // A playing head makes processBlock treat the host as playing, which is what triggers a write.
    p.setPlayHead (&head);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlock (buffer, midi);
    // The engine's gain stage applies 0 dB: the first playing block publishes 0 at offset 255.
    ASSERT_EQ (p.getNumParameterEvents(), 1);
    // 255 is the last sample of the 256-sample block.
    EXPECT_EQ (p.getParameterEvent (0).sampleOffset, 255);
    p.processBlock (buffer, midi);
    // The count falls back to 0 with no clearParameterEvents call, so each block is expected to
    // start with an empty event list, and an unchanged gain adds nothing.
    EXPECT_EQ (p.getNumParameterEvents(), 0);
    // head is a local destroyed before the fixture's processor, so the processor must not keep its
    // address.
    p.setPlayHead (nullptr);
}
