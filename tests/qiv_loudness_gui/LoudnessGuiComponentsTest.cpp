// The product's parameter widgets and registry: slider styles, the drag snap of dB and LU
// values, the group content areas, list-box colours, the attachment of every parameter (and
// the latency-deferred ones left to the staged settings), GUI writes with tag 0 and the
// controls refresh that brings widgets to parameters changed on other threads.
#include "LoudnessGuiFixture.h"
#include "ParamRecorder.h"

#include <common/gui/PluginLookAndFeelManager.h>
#include <common/processor/PluginAudioParameterState.h>

#include <gtest/gtest.h>

#include <cmath>

using qiv::test::EditorFixture;
using qiv::test::onOtherThread;
using qiv::test::pumpMessages;
using qiv::test::pumpUntil;

namespace
{
// The probe only re-exports the protected snapValue, so the test can call it without a real drag.
struct SnapProbe : LoudnessDragSnapSlider
{
    using LoudnessDragSnapSlider::snapValue;
};

// A missing property reads as false, so absent flags and flags set to false look the same.
bool flag (const juce::Component& component, const char* name)
{
    return component.getProperties().contains (name) && (bool) component.getProperties()[name];
}
} // namespace

// snapValue rounds to the nearest tenth only while a drag mode is active and only for the dB, LU
// and LUFS suffixes. Any other suffix, and notDragging, return the value as given.
TEST (LoudnessDragSnapSlider, SnapsDecibelAndLoudnessUnitsToATenthWhileDragging)
{
    struct Case
    {
        const char* suffix;
        double value;
        juce::Slider::DragMode mode;
        double expected;
    };
    // The step is built from the float 0.1f so the expected values use the same step as the
    // slider. For example, 1.26 becomes 13 steps.
    const double tenth = (double) 0.1f;
    const Case cases[] {
        { " dB", 1.26, juce::Slider::absoluteDrag, std::round (1.26 / tenth) * tenth },
        { " dB", 1.26, juce::Slider::velocityDrag, std::round (1.26 / tenth) * tenth },
        { " dB", 1.26, juce::Slider::notDragging, 1.26 },
        { " LU", -3.04, juce::Slider::absoluteDrag, std::round (-3.04 / tenth) * tenth },
        { " LUFS", -23.06, juce::Slider::absoluteDrag, std::round (-23.06 / tenth) * tenth },
        { " ms", 1.26, juce::Slider::absoluteDrag, 1.26 },
        { "", 1.26, juce::Slider::absoluteDrag, 1.26 },
        { " dB", -3.5 * tenth, juce::Slider::absoluteDrag, -4.0 * tenth }, // halves away from zero
    };
    for (const auto& c : cases)
    {
        SnapProbe slider;
        slider.setTextValueSuffix (c.suffix);
        EXPECT_DOUBLE_EQ (slider.snapValue (c.value, c.mode), c.expected) << "'" << c.suffix << "' " << c.value;
    }
    // This check compares against the literal 1.3 with a tolerance, because 13 times the float
    // step is not exactly 1.3.
    SnapProbe slider;
    slider.setTextValueSuffix (" dB");
    EXPECT_NEAR (slider.snapValue (1.26, juce::Slider::absoluteDrag), 1.3, 1e-6);
}

// getPageArea insets the frame by 8 on the left and right, with the width stopping at 0, and by 16
// at the top, or 20 for style 2. The height depends on the style: a 100-high frame gives 92 for
// styles 0, 2 and the unknown 9, 100 for style 1, 84 for style 3 and 76 for style 4, stopping at
// 0.
TEST (LoudnessGuiTab, ContentAreasInsideGroupFrames)
{
    struct Case
    {
        juce::Rectangle<int> frame;
        int style;
        juce::Rectangle<float> expected;
    };
    const Case cases[] {
        { { 0, 0, 10, 10 }, 1, { 8, 16, 0, 16 } },       // the width stops at 0; -16 still adds 16
        { { 10, 20, 300, 100 }, 0, { 18, 36, 284, 92 } },
        { { 10, 20, 300, 100 }, 1, { 18, 36, 284, 100 } },
        { { 10, 20, 300, 100 }, 2, { 18, 40, 284, 92 } },
        { { 10, 20, 300, 100 }, 3, { 18, 36, 284, 84 } },
        { { 10, 20, 300, 100 }, 4, { 18, 36, 284, 76 } },
        { { 10, 20, 300, 100 }, 9, { 18, 36, 284, 92 } },
        { { 0, 0, 300, 4 }, 4, { 8, 16, 284, 0 } },
    };
    for (const auto& c : cases)
    {
        juce::Component frame;
        frame.setBounds (c.frame);
        EXPECT_EQ (LoudnessGuiTab::getPageArea (frame, c.style), c.expected) << c.frame.toString() << " style " << c.style;
    }
}

// Each float widget takes its slider style, text box position and size, and its "textboxOnly" and
// "minRelative" flags from its parameter. Every one must be a drag-snap slider with the parameter
// description as its tooltip and the page set as its parent.
TEST (LoudnessGuiComponents, SlidersTakeTheStyleOfTheirParameter)
{
    EditorFixture f;
    struct Case
    {
        const char* id;
        juce::Slider::SliderStyle style;
        juce::Slider::TextEntryBoxPosition textBox;
        int width, height;
        bool textboxOnly, minRelative;
    };
    const Case cases[] {
        { "attack", juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 90, 20, false, false },
        { "eqBand8Q", juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 90, 20, false, false },
        { "targetLoudness", juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 110, 20, false, false },
        { "sourceMinLUFS", juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 100, 22, true, false },
        { "deltaMax", juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 100, 22, true, false },
        { "lookaheadMsV2", juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow, 90, 22, false, false },
        { "thresholdLUFS", juce::Slider::LinearVertical, juce::Slider::TextBoxBelow, 90, 22, false, true },
        { "sourceMaxPercentile", juce::Slider::LinearVertical, juce::Slider::TextBoxAbove, 90, 22, false, false },
        { "syncAlignmentMs", juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 90, 22, false, false },
        { "adaptiveThreshold", juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 90, 22, false, true },
        { "blockSize", juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 90, 22, false, false },
    };
    for (const auto& c : cases)
    {
        // findFloatIndex gives a negative index for an unknown id, and the ASSERT stops the case
        // before a bad widget lookup.
        const int index = PluginParams::findFloatIndex (c.id);
        ASSERT_GE (index, 0) << c.id;
        auto* slider = f.widgets().getFloatWidget (index);
        ASSERT_NE (slider, nullptr) << c.id;
        EXPECT_NE (dynamic_cast<LoudnessDragSnapSlider*> (slider), nullptr);
        EXPECT_EQ (slider->getSliderStyle(), c.style) << c.id;
        EXPECT_EQ (slider->getTextBoxPosition(), c.textBox) << c.id;
        EXPECT_EQ (slider->getTextBoxWidth(), c.width) << c.id;
        EXPECT_EQ (slider->getTextBoxHeight(), c.height) << c.id;
        EXPECT_EQ (flag (*slider, "textboxOnly"), c.textboxOnly) << c.id;
        EXPECT_EQ (flag (*slider, "minRelative"), c.minRelative) << c.id;
        EXPECT_EQ (slider->getTooltip(), juce::String::fromUTF8 (PluginParams::getFloatParamDescription (index)));
        EXPECT_EQ (slider->getParentComponent(), &f.pages());
    }
    // Only some sliders carry the "condensed" property: the source R slider has it and the
    // loudness minimum slider does not.
    EXPECT_TRUE (flag (*f.widgets().getFloatWidget (PLUGIN_PARAM_FLOAT_SOURCE_R), "condensed"));
    EXPECT_FALSE (flag (*f.widgets().getFloatWidget (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN), "condensed"));

    // Variants: sliders 0, combo boxes 3, toggles 1.
    auto* manager = f.engine().getLookAndFeelManager();
    // Pointers are compared, so each widget must use the manager's own look-and-feel instance for
    // its variant.
    EXPECT_EQ (&f.widgets().getFloatWidget (PLUGIN_PARAM_FLOAT_ATTACK)->getLookAndFeel(), manager->getLookAndFeel (0));
    EXPECT_EQ (&f.widgets().getIntWidget (PLUGIN_PARAM_INT_RASTER_TYPE)->getLookAndFeel(), manager->getLookAndFeel (3));
    EXPECT_EQ (&f.widgets().getBoolWidget (PLUGIN_PARAM_BOOL_SHOW_AXIS)->getLookAndFeel(), manager->getLookAndFeel (1));
}

// Asking the page set for a list box, a group and a label under probe names shows that each one is
// styled from the theme when it is handed out. List boxes get colour 3 for outline and text and
// colour 1 at 60% alpha for the background.
TEST (LoudnessGuiComponents, ListBoxesOfTheProductRegistryShowTheThemeColours)
{
    EditorFixture f;
    auto* manager = f.engine().getLookAndFeelManager();
    auto& list = f.pages().getListBox ("probe list", nullptr);
    EXPECT_EQ (list.findColour (juce::ListBox::outlineColourId), manager->getColour (3));
    EXPECT_EQ (list.findColour (juce::ListBox::textColourId), manager->getColour (3));
    EXPECT_EQ (list.findColour (juce::ListBox::backgroundColourId), manager->getColour (1).withAlpha (0.6f));
    EXPECT_EQ (&list.getLookAndFeel(), manager->getLookAndFeel (3));
    EXPECT_EQ (&f.pages().getGroup ("probe group", "").getLookAndFeel(), manager->getLookAndFeel (1));
    // Labels use the manager's text font at 13 points.
    EXPECT_EQ (f.pages().getLabel ("probe", "").getFont(), manager->getTextFont (13.0f));
}

TEST (LoudnessGuiComponents, EveryPublishedParameterIsAttachedButTheLatencyDeferredAndMeterOnes)
{
    EditorFixture f;
    auto& widgets = f.widgets();
    auto& engine = f.engine();
    for (int i = 0; i < PluginParams::numFloats; ++i)
    {
        // A published parameter is attached unless it is one of the two meter outputs or the
        // engine defers it until latency is applied.
        const bool published = f.processor.hasFloatParameter (i);
        const bool meter = i == PLUGIN_PARAM_FLOAT_GAIN_REDUCTION || i == PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE;
        EXPECT_EQ (widgets.hasFloatAttachment (i), published && ! meter && ! engine.isDeferredLatencyParameter (i))
            << PluginParams::getFloatParamId (i);
    }
    for (int i = 0; i < PluginParams::numInts; ++i)
    {
        const bool published = f.processor.hasIntParameter (i);
        // isDeferredLatencyParameter takes one flat index: floats first, then ints offset by
        // numFloats, then bools offset by numFloats + numInts.
        EXPECT_EQ (widgets.hasIntAttachment (i), published && ! engine.isDeferredLatencyParameter (PluginParams::numFloats + i))
            << PluginParams::getIntParamId (i);
    }
    for (int i = 0; i < PluginParams::numBools; ++i)
    {
        const bool published = f.processor.hasBoolParameter (i);
        EXPECT_EQ (widgets.hasBoolAttachment (i),
                   published && ! engine.isDeferredLatencyParameter (PluginParams::numFloats + PluginParams::numInts + i))
            << PluginParams::getBoolParamId (i);
    }

    // A deferred float keeps range and value of its host parameter but does not write it; a
    // deferred int shows the engine's value without an attachment.
    auto* blockSize = widgets.getFloatWidget (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    // The block size still has a host parameter, and its slider takes that parameter's range, even
    // though the slider has no attachment.
    auto* host = PluginGuiParameterComponents::getFloatHostParameter (f.processor, PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    ASSERT_NE (host, nullptr);
    EXPECT_EQ (blockSize->getMaximum(), host->getNormalisableRange().end);
    EXPECT_NEAR (blockSize->getValue(), engine.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), 1e-3);
    const float before = engine.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    // Moving the deferred slider synchronously must leave the engine's value exactly as it was.
    blockSize->setValue (before + 256.0, juce::sendNotificationSync);
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), before);
    // The deferred int combo box has no attachment but still shows the engine's current index.
    EXPECT_EQ (widgets.getIntWidget (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS)->getSelectedItemIndex(), engine.getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS));
}

TEST (LoudnessGuiComponents, GuiChangesReachTheEngineWithTagZero)
{
    EditorFixture f;
    auto& engine = f.engine();
    // The recorder logs each engine change with its kind, index and tag. Edits from the GUI must
    // carry tag 0.
    qiv::test::ParamRecorder recorder;
    engine.PluginParams::addListener (&recorder);
    // This guard removes the listener on every exit, including an early ASSERT return, so the
    // engine never calls a destroyed recorder.
    struct Remove
    {
        Loudness& e;
        qiv::test::ParamRecorder& r;
        ~Remove() { e.PluginParams::removeListener (&r); }
    } remove { engine, recorder };

    auto& widgets = f.widgets();
    const bool axis = engine.getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS);
    // Each target differs from the current value so every edit is a real change: the raster type
    // steps to the next of 7 choices and wraps, the loudness maximum drops by 3, and the axis
    // toggle flips.
    const int raster = (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE) + 1) % 7;
    const float rangeMax = engine.getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX) - 3.0f;
    struct Case
    {
        char kind;
        int index;
        std::function<void()> edit;
        std::function<double()> value;
        double expected;
    };
    const std::vector<Case> cases {
        { 'f', PLUGIN_PARAM_FLOAT_LOUDNESS_MAX,
          [&] { widgets.getFloatWidget (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX)->setValue (rangeMax, juce::sendNotificationSync); },
          [&] { return engine.getFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX); }, rangeMax },
        { 'i', PLUGIN_PARAM_INT_RASTER_TYPE,
          [&] { widgets.getIntWidget (PLUGIN_PARAM_INT_RASTER_TYPE)->setSelectedItemIndex (raster, juce::sendNotificationSync); },
          [&] { return engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE); }, (double) raster },
        { 'b', PLUGIN_PARAM_BOOL_SHOW_AXIS, [&] { widgets.getBoolWidget (PLUGIN_PARAM_BOOL_SHOW_AXIS)->triggerClick(); },
          [&] { return engine.getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS) ? 1.0 : 0.0; }, axis ? 0.0 : 1.0 },
    };
    for (const auto& c : cases)
    {
        recorder.events.clear();
        c.edit();
        // Pumping lets any asynchronous part of the GUI write finish before the engine value is
        // read.
        pumpMessages();
        EXPECT_NEAR (c.value(), c.expected, 1e-4) << c.kind;
        // Other events may also be recorded, so the test searches for the one with the edited kind
        // and index.
        const auto found = std::find_if (recorder.events.begin(), recorder.events.end(),
                                         [&c] (const auto& e) { return e.kind == c.kind && e.index == c.index; });
        ASSERT_NE (found, recorder.events.end()) << c.kind;
        EXPECT_EQ (found->tag, 0) << c.kind;
    }
}

// Engine writes made off the message thread only mark pending changes. The widgets catch up when
// the message thread runs the controls refresh, which clears the marks.
TEST (LoudnessGuiRefresh, ChangesOnAnyThreadShowInTheWidgetsAfterOneRefresh)
{
    EditorFixture f;
    auto& engine = f.engine();
    auto& widgets = f.widgets();
    // Startup messages are drained first so the later checks see only this test's changes.
    pumpMessages (100);

    // Unpublished parameters: only the controls refresh brings their widgets along.
    onOtherThread ([&engine] {
        engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, 3.5f, 0);
        engine.setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 2, 0);
        engine.setBool (PLUGIN_PARAM_BOOL_BREATH, ! engine.getBool (PLUGIN_PARAM_BOOL_BREATH), 0);
    });
    EXPECT_TRUE (f.pages().getPendingChanges().isMarked (kindFloat, PLUGIN_PARAM_FLOAT_ATTACK));
    EXPECT_TRUE (f.pages().getPendingChanges().isMarked (kindInt, PLUGIN_PARAM_INT_ATTACK_UNITS));
    EXPECT_TRUE (f.pages().getPendingChanges().isMarked (kindBool, PLUGIN_PARAM_BOOL_BREATH));
    // This check runs after the other thread has finished but before any pumping, so the widget
    // must still hold its earlier value.
    EXPECT_NE (widgets.getFloatWidget (PLUGIN_PARAM_FLOAT_ATTACK)->getValue(), 3.5) << "nothing touched off the message thread";

    EXPECT_TRUE (pumpUntil ([&] {
        return widgets.getFloatWidget (PLUGIN_PARAM_FLOAT_ATTACK)->getValue() == 3.5
            && widgets.getIntWidget (PLUGIN_PARAM_INT_ATTACK_UNITS)->getSelectedItemIndex() == 2
            && widgets.getBoolWidget (PLUGIN_PARAM_BOOL_BREATH)->getToggleState() == engine.getBool (PLUGIN_PARAM_BOOL_BREATH);
    }));
    // Once every widget shows the new values, no kind or index is left marked.
    EXPECT_FALSE (f.pages().getPendingChanges().any());

    // Published ones changed by host automation on a host thread.
    auto* rangeMax = PluginGuiParameterComponents::getFloatHostParameter (f.processor, PLUGIN_PARAM_FLOAT_LOUDNESS_MAX);
    auto* raster = PluginGuiParameterComponents::getIntHostParameter (f.processor, PLUGIN_PARAM_INT_RASTER_TYPE);
    auto* axis = PluginGuiParameterComponents::getBoolHostParameter (f.processor, PLUGIN_PARAM_BOOL_SHOW_AXIS);
    const bool axisBefore = engine.getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS);
    onOtherThread ([&] {
        // automate takes normalised values, so plain values such as -12 and raster index 5 are
        // converted with the host parameter's own range.
        qiv::test::automate (*rangeMax, rangeMax->convertTo0to1 (-12.0f));
        qiv::test::automate (*raster, raster->convertTo0to1 (5.0f));
        qiv::test::automate (*axis, axisBefore ? 0.0f : 1.0f);
    });
    EXPECT_TRUE (pumpUntil ([&] {
        return std::abs (widgets.getFloatWidget (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX)->getValue() + 12.0) < 1e-3
            && widgets.getIntWidget (PLUGIN_PARAM_INT_RASTER_TYPE)->getSelectedItemIndex() == 5
            && widgets.getBoolWidget (PLUGIN_PARAM_BOOL_SHOW_AXIS)->getToggleState() == ! axisBefore;
    }));

    // A change before the page set was built is applied by its first refresh.
    LoudnessAudioProcessor second ("QivLoudnessMeter");
    // The value is set before the editor exists, and the widget must show 7.25 right after
    // construction, with no message pumping.
    second.getLoudness()->setFloat (PLUGIN_PARAM_FLOAT_ATTACK, 7.25f, 0);
    std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (second.createEditor()));
    EXPECT_EQ (editor->getGuiRoot()->getPageSet().getParameterWidgets().getFloatWidget (PLUGIN_PARAM_FLOAT_ATTACK)->getValue(), 7.25);
}

TEST (LoudnessGuiRefresh, TheGainChangeWidgetKeepsTheProcessorsLatestValue)
{
    // The gain-change meter widget has no attachment, so only the controls refresh can update it.
    EditorFixture f;
    auto& engine = f.engine();
    auto* widget = f.widgets().getFloatWidget (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE);
    auto* host = PluginGuiParameterComponents::getFloatHostParameter (f.processor, PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE);
    ASSERT_NE (host, nullptr);
    pumpMessages (100);

    // Host automation of the parameter, then the processor's own silent write of 0 (a reset
    // when the transport stops), both on the audio thread; the page set refreshes before the
    // message thread handles anything queued by the automation.
    onOtherThread ([&] {
        // The automation to 9.05 queues an update for the message thread, and the processor's
        // reset writes 0 afterwards on the same thread.
        qiv::test::automate (*host, host->convertTo0to1 (9.05f));
        f.processor.resetGainChangeWrite();
    });
    // The engine holds the later write, 0.
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 0.0f);
    f.pages().refreshControls();
    // The direct refresh shows the engine's latest value before any queued message is handled.
    EXPECT_NEAR (widget->getValue(), 0.0, 1e-3);
    pumpMessages (100);
    // Handling the queued automation message must not bring back 9.05 over the newer 0.
    EXPECT_NEAR (widget->getValue(), 0.0, 1e-3) << "an older value applied after the refresh";
    EXPECT_EQ (widget->getMaximum(), host->getNormalisableRange().end) << "range of the host parameter";
}

TEST (LoudnessGuiRefresh, DependentWidgetsFollowTheirSwitches)
{
    EditorFixture f;
    auto& engine = f.engine();
    auto& widgets = f.widgets();
    const auto floatEnabled = [&widgets] (int index) { return widgets.getFloatWidget (index)->isEnabled(); };

    struct Case
    {
        int rateMode;
        bool timed, rates;
    };
    // Rate mode 2 disables the timed widgets (floats 17, 18, 23, 24, 42, 49 and ints 4, 5) and
    // enables the rate floats 40 and 41. Mode 0 does the reverse, and mode 1 enables both. Enabled
    // states only change on refreshControls.
    for (const auto& c : { Case { 2, false, true }, Case { 0, true, false }, Case { 1, true, true } })
    {
        engine.setInt (PLUGIN_PARAM_INT_RATE_MODE, c.rateMode, 0);
        f.pages().refreshControls();
        for (int index : { 17, 18, 23, 24, 42, 49 })
            EXPECT_EQ (floatEnabled (index), c.timed) << "rateMode " << c.rateMode << " float " << index;
        EXPECT_EQ (widgets.getIntWidget (4)->isEnabled(), c.timed);
        EXPECT_EQ (widgets.getIntWidget (5)->isEnabled(), c.timed);
        EXPECT_EQ (floatEnabled (40), c.rates) << "rateMode " << c.rateMode;
        EXPECT_EQ (floatEnabled (41), c.rates);
        EXPECT_TRUE (floatEnabled (21)) << "ratio sliders stay";
    }

    for (const bool automatic : { true, false })
    {
        engine.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, automatic, 0);
        f.pages().refreshControls();
        // Floats 62 to 67 are enabled only while automatic range is off.
        for (int index = 62; index <= 67; ++index)
            EXPECT_EQ (floatEnabled (index), ! automatic) << index;
    }
}

TEST (LoudnessGuiRefresh, PresetAndStateLoadsOnAHostThreadShowAfterTheRefresh)
{
    EditorFixture f;
    auto& engine = f.engine();
    auto& widgets = f.widgets();
    pumpMessages (100);

    // Sliders of unpublished floats have no range of their own: only the published ones count.
    const auto showsEngine = [&] {
        for (int i = 0; i < PluginParams::numFloats; ++i)
            if (f.processor.hasFloatParameter (i) && std::abs (widgets.getFloatWidget (i)->getValue() - engine.getFloat ((PluginParamFloat) i)) > 1e-3 * std::max (1.0, std::abs ((double) engine.getFloat ((PluginParamFloat) i))))
                return false;
        for (int i = 0; i < PluginParams::numInts; ++i)
            if (widgets.getIntWidget (i)->getSelectedItemIndex() != engine.getInt ((PluginParamInt) i)
                && widgets.getIntWidget (i)->getNumItems() > engine.getInt ((PluginParamInt) i))
                return false;
        for (int i = 0; i < PluginParams::numBools; ++i)
            if (widgets.getBoolWidget (i)->getToggleState() != engine.getBool ((PluginParamBool) i))
                return false;
        return true;
    };

    // Every factory preset in turn, each loaded as a host's program change.
    ASSERT_GT (f.processor.getNumPrograms(), 2);
    // The loop steps down from the last program by a quarter of the program count, at least 1.
    // With 10 programs it loads 9, 7, 5, 3 and 1.
    for (int program = f.processor.getNumPrograms() - 1; program >= 0; program -= std::max (1, f.processor.getNumPrograms() / 4))
    {
        onOtherThread ([&f, program] { f.processor.setCurrentProgram (program); });
        EXPECT_TRUE (pumpUntil (showsEngine)) << f.processor.getProgramName (program);
    }

    // A state block made by another instance with other values.
    LoudnessAudioProcessor other ("QivLoudnessMeter");
    // The other instance's axis value is set to the opposite of this engine's, so loading the
    // state must change that widget.
    auto& params = *other.getLoudness();
    params.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, -4.0f, 0);
    params.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 2, 0);
    params.setBool (PLUGIN_PARAM_BOOL_SHOW_AXIS, ! engine.getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS), 0);
    params.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, 11.0f, 0);
    juce::MemoryBlock state;
    // The serialised state is loaded on a host thread, and every widget must then match the engine
    // once messages are pumped.
    other.getStateInformation (state);
    onOtherThread ([&f, &state] { f.processor.setStateInformation (state.getData(), (int) state.getSize()); });
    EXPECT_TRUE (pumpUntil (showsEngine));
    // Spot checks confirm the loaded values themselves arrived, not just some state matching the
    // engine.
    EXPECT_NEAR (widgets.getFloatWidget (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX)->getValue(), -4.0, 1e-3);
    EXPECT_EQ (widgets.getIntWidget (PLUGIN_PARAM_INT_RASTER_TYPE)->getSelectedItemIndex(), 2);
}
