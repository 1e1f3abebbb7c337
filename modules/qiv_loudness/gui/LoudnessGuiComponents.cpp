/*
 * Builds and wires the product's parameter widgets. Each float parameter gets a
 * LoudnessDragSnapSlider whose style comes from a row of sliderStyles chosen by getSliderStyleRow.
 * updateParameterAttachments then shows the engine's values, applies a look-and-feel variant per
 * widget kind and replaces every attachment, with a mode chosen per parameter. The constructor
 * registers the object as a listener of the engine and the destructor removes it. Parameter
 * listener calls only report widget areas to the editor in capture runs. A preset load off the
 * message thread only raises an atomic flag, which applyPendingChanges later consumes on the
 * message thread.
 */
#include <qiv_loudness/gui/LoudnessGuiComponents.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/util/PluginRunFlags.h>

#include <cmath>

namespace
{
// Inclusive at both ends: within (28, 17, 28) is true.
bool within (int index, int first, int last) noexcept
{
    return index >= first && index <= last;
}

// One row of the style table: slider style, text box position and the text box's width and height
// in pixels.
struct SliderStyle
{
    juce::Slider::SliderStyle style;
    juce::Slider::TextEntryBoxPosition textBox;
    int width, height;
};

// Eight rows, indexed by the 0 to 7 that getSliderStyleRow returns.
constexpr SliderStyle sliderStyles[] {
    { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 90, 20 },
    { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow, 110, 20 },
    { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 100, 22 },
    { juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow, 90, 22 },
    { juce::Slider::LinearVertical, juce::Slider::TextBoxBelow, 90, 22 },
    { juce::Slider::LinearVertical, juce::Slider::TextBoxAbove, 90, 22 },
    { juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 90, 22 },
    { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft, 90, 22 },
};

// Float indices whose sliders get the "minRelative" property; the same indices appear in style row
// 4 (85, 86, 151, 153) or the fallback row (97).
bool isMinRelative (int index) noexcept
{
    return index == 85 || index == 86 || index == 97 || index == 151 || index == 153;
}
} // namespace

//==============================================================================
double LoudnessDragSnapSlider::snapValue (double attemptedValue, juce::Slider::DragMode dragMode)
{
    // Programmatic changes, such as setValue from the engine, are never snapped.
    if (dragMode == juce::Slider::notDragging)
        return attemptedValue;
    const auto suffix = getTextValueSuffix();
    // Only sliders whose text suffix holds "dB" or "LU" snap; any other unit keeps its exact value
    // while dragged.
    if (! suffix.contains ("dB") && ! suffix.contains ("LU"))
        return attemptedValue;
    // The step is the float 0.1 widened to double, so results are multiples of that value: 1.26
    // gives round (12.6) = 13 steps, about 1.3000000194.
    constexpr double step = (double) 0.1f;
    return std::round (attemptedValue / step) * step;
}

//==============================================================================
int LoudnessGuiComponents::getSliderStyleRow (int i) noexcept
{
    // The checks run top to bottom, so an index listed in several groups takes the first row; for
    // example 30 falls in 29..36 and gets row 2, and 73 gets row 4.
    if (within (i, 17, 28) || i == 37 || within (i, 40, 49) || i == 75 || within (i, 77, 79) || i == 84 || within (i, 87, 88)
        || i == 100 || within (i, 102, 103) || within (i, 109, 110) || within (i, 139, 142) || within (i, 163, 190))
        return 0;
    if (within (i, 148, 150) || within (i, 199, 200) || i == 205)
        return 1;
    if (within (i, 29, 36) || within (i, 62, 65))
        return 2;
    if (within (i, 38, 39))
        return 3;
    if (i == 73 || within (i, 85, 86) || i == 151 || i == 153 || i == 191)
        return 4;
    if (within (i, 98, 99) || within (i, 107, 108))
        return 5;
    if (i == 206)
        return 6;
    // Any index not listed above, including one past the known parameters, gets the horizontal
    // left-text-box row.
    return 7;
}

LoudnessGuiComponents::LoudnessGuiComponents (juce::Component& parent, LoudnessAudioProcessor& owner)
    : LoudnessInterfaceObserver ("LoudnessGuiComponents"),
      PluginGuiParameterComponents (&parent),
      processor (owner),
      engine (*owner.getLoudness())
{
    // Sliders are created before the combo boxes, and both exist before the listener is added, so
    // a listener call never finds a widget array half filled.
    createParameterSliders (parent);
    createComboBoxes (processor, &parent);
    engine.PluginParams::addListener (this);
}

LoudnessGuiComponents::~LoudnessGuiComponents()
{
    // The listener is removed in the destructor, which keeps the engine from calling into a
    // destroyed object.
    engine.PluginParams::removeListener (this);
}

void LoudnessGuiComponents::createParameterSliders (juce::Component& parent)
{
    auto settings = LoudnessUserSettings::access();
    // Read once per build, so changing the setting affects only sliders created afterwards.
    const bool velocity = settings->velocitySensitiveKnobs;

    for (int i = 0; i < PluginParams::numFloats; ++i)
    {
        const int row = getSliderStyleRow (i);
        const auto& style = sliderStyles[row];
        auto slider = std::make_unique<LoudnessDragSnapSlider>();
        slider->setSliderStyle (style.style);
        slider->setTextBoxStyle (style.textBox, false, style.width, style.height);
        // Velocity mode is set only on rotary sliders; linear sliders ignore the user setting.
        if (style.style == juce::Slider::RotaryHorizontalVerticalDrag)
            slider->setVelocityBasedMode (velocity);
        slider->setTooltip (juce::String::fromUTF8 (PluginParams::getFloatParamDescription (i)));
        // Row 2 sliders are marked "textboxOnly" so the look-and-feel can draw only the text box.
        if (row == 2)
            slider->getProperties().set ("textboxOnly", true);
        if (isMinRelative (i))
            slider->getProperties().set ("minRelative", true);

        // The old attachment is dropped before the slider is replaced, so it never outlives the
        // slider it was made for.
        floatAttachments[(size_t) i] = nullptr;
        floatWidgets[(size_t) i] = std::move (slider);
        parent.addAndMakeVisible (*floatWidgets[(size_t) i]);
    }
}

void LoudnessGuiComponents::updateParameterAttachments (LoudnessAudioProcessor* owner, Loudness* params)
{
    // Without both a processor and an engine nothing is touched, and earlier attachments stay in
    // place.
    if (owner == nullptr || params == nullptr)
        return;

    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (auto* slider = floatWidgets[(size_t) i].get())
        {
            slider->setWantsKeyboardFocus (true);
            // The engine's value is shown asynchronously before the attachment is replaced below.
            slider->setValue (params->getFloat ((PluginParamFloat) i), juce::sendNotificationAsync);
            // Every float index in the range from PLUGIN_PARAM_FLOAT_SOURCE_R to
            // PLUGIN_PARAM_FLOAT_OUTPUT_B, including both ends, is marked "condensed".
            if (i >= PLUGIN_PARAM_FLOAT_SOURCE_R && i <= PLUGIN_PARAM_FLOAT_OUTPUT_B)
                slider->getProperties().set ("condensed", true);
        }

    // Sliders use variant 0, combo boxes variant 3 and toggles variant 1; the change counter is
    // passed so the manager can compare it with the one it applied last time.
    const auto install = [this] (juce::Component* component, int variant) {
        auto* manager = getLookAndFeelManager();
        if (manager == nullptr || component == nullptr)
            return;
        auto* lookAndFeel = manager->getLookAndFeel (variant);
        manager->applyLookAndFeelIfChanged (component, lookAndFeel, variant, lookAndFeel->getChangeCounter());
    };
    for (auto& slider : floatWidgets)
        install (slider.get(), 0);
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (auto* box = intWidgets[(size_t) i].get())
        {
            install (box, 3);
            box->setWantsKeyboardFocus (true);
            box->setSelectedItemIndex (params->getInt ((PluginParamInt) i), juce::sendNotificationAsync);
        }
    for (auto& toggle : boolWidgets)
        install (toggle.get(), 1);

    // Latency-deferred parameters are staged by the page set: floats take range, texts and value
    // from their host parameter once, ints and bools stay unattached.
    const auto deferred = [params] (int catalogueIndex) { return params->isDeferredLatencyParameter (catalogueIndex); };
    // The two meter floats the processor writes every block set their host parameter without a
    // listener call, so an attachment would keep an older value and could apply it after the
    // page set has shown the current one: they show the engine's value through the page set only.
    const auto writtenByProcessor = [owner] (int i) { return owner->isExcludedFromState (kindFloat, i); };
    // Floats, ints and bools share one catalogue numbering: int i is catalogue index numFloats +
    // i, and bool i follows both groups.
    attachSliders (floatWidgets, floatAttachments, [deferred, writtenByProcessor] (int i) { return deferred (i) || writtenByProcessor (i) ? AttachmentMode::initialiseOnly : AttachmentMode::attached; }, *owner);
    attachComboBoxes (intWidgets, intAttachments, [deferred] (int i) { return deferred (PluginParams::numFloats + i) ? AttachmentMode::none : AttachmentMode::attached; }, *owner);
    attachButtons (boolWidgets, boolAttachments, [deferred] (int i) { return deferred (PluginParams::numFloats + PluginParams::numInts + i) ? AttachmentMode::none : AttachmentMode::attached; }, *owner);
}

//==============================================================================
void LoudnessGuiComponents::reportCaptureRect (const char* id, juce::Component* widget)
{
    // The capture tool drives processor and editor from the message thread; a change on any
    // other thread (a host's audio thread) never touches a component.
    if (! isCaptureRun() || ! juce::MessageManager::existsAndIsCurrentThread() || widget == nullptr)
        return;
    // Without an editor there is nowhere to register the area, so the report is dropped.
    auto* editor = getEditor();
    if (editor == nullptr)
        return;

    // The default area is the widget's bounds in its parent's coordinates.
    auto area = widget->getBounds().toFloat();
    if (auto* slider = dynamic_cast<juce::Slider*> (widget); slider != nullptr && getLookAndFeelManager() != nullptr)
    {
        // The slider's parts are measured with look-and-feel variant 1; the layout is relative to
        // the slider, hence the position offset below.
        const auto layout = getLookAndFeelManager()->getLookAndFeel (1)->getSliderLayout (*slider);
        auto part = layout.sliderBounds;
        // A slider with no drawable track, such as a text-box-only one, reports its text box
        // instead.
        if (part.getWidth() < 1 || part.getHeight() < 1)
            part = layout.textBoxBounds;
        area = part.toFloat() + slider->getPosition().toFloat();
    }
    editor->registerCaptureRect (id, area.getX(), area.getY(), area.getWidth(), area.getHeight());
}

void LoudnessGuiComponents::paramFloatChanged (PluginParamFloat index, float, float, int)
{
    // The check is repeated here so that, outside capture runs, no parameter id or widget is
    // looked up.
    if (isCaptureRun())
        reportCaptureRect (PluginParams::getFloatParamId (index), getFloatWidget (index));
}

void LoudnessGuiComponents::paramIntChanged (PluginParamInt index, int, int, int)
{
    if (isCaptureRun())
        reportCaptureRect (PluginParams::getIntParamId (index), getIntWidget (index));
}

void LoudnessGuiComponents::paramBoolChanged (PluginParamBool index, bool, bool, int)
{
    if (isCaptureRun())
        reportCaptureRect (PluginParams::getBoolParamId (index), getBoolWidget (index));
}

void LoudnessGuiComponents::allParamsChanged()
{
    // A preset may be loaded on a host's audio thread: there only the request is recorded.
    if (juce::MessageManager::existsAndIsCurrentThread())
        updateDoubleClickValue();
    else
        doubleClickValuePending.store (true, std::memory_order_release);
}

// Attachments are refreshed first, then a pending request is consumed; exchange clears the flag so
// one request runs once, and acq_rel pairs with the release store in allParamsChanged.
void LoudnessGuiComponents::applyPendingChanges()
{
    refreshAttachments();
    if (doubleClickValuePending.exchange (false, std::memory_order_acq_rel))
        updateDoubleClickValue();
}

void LoudnessGuiComponents::updateDoubleClickValue()
{
    // A double click, or a click with alt held, returns the look-ahead slider to the engine's
    // value at the time of this call.
    if (auto* slider = getFloatWidget (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2))
        slider->setDoubleClickReturnValue (true, engine.getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2), juce::ModifierKeys::altModifier);
}
