/*
 * Manages seven two-value range sliders, each bound to a pair of float parameters, with a default
 * pair and a look-and-feel variant per slider taken from sliderSpecs. RangeSlider replaces the
 * base slider's mouse handling: a grab zone chosen at the press decides whether the min thumb, the
 * max thumb or the whole band moves. Positions are turned into values rounded to 0.1. A user
 * change goes through onValueChange to writePair, which writes the pair only when max exceeds min.
 * Engine listener calls move the sliders without notification, so they never loop back into the
 * engine. The loudness type selects which source and target sliders follow the engine. The
 * expected order is construction, managerAttached (installs the write callbacks), then setupRanges
 * (ranges from the host parameters, subscription, current values).
 */
#include <qiv_loudness/gui/LoudnessGuiRanges.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/gui/PluginGuiParameterComponents.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/util/PluginRunFlags.h>

#include <cmath>

namespace
{
// minIndex and maxIndex are the float parameters for the two thumbs; the defaults are what a
// double click restores.
struct SliderSpec
{
    int minIndex, maxIndex;
    float defaultMin, defaultMax;
    int variant;
};

// The order of these rows is the order of the slider array, so row i configures sliders[i].
constexpr std::array<SliderSpec, LoudnessGuiRanges::numSliders> sliderSpecs { {
    { PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS + 1, -30.0f, -10.0f, 0 },
    { PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS + 2, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS + 3, -30.0f, -10.0f, 2 },
    { PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS + 4, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS + 5, -40.0f, -3.0f, 0 },
    { PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS, PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS + 1, -40.0f, -3.0f, 2 },
    { PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, PLUGIN_PARAM_FLOAT_LOUDNESS_MIN + 1, -70.0f, 0.0f, 0 },
    { PLUGIN_PARAM_FLOAT_DELTA_MIN, PLUGIN_PARAM_FLOAT_DELTA_MIN + 1, -70.0f, 70.0f, 0 },
    { PLUGIN_PARAM_FLOAT_SAMPLE_MIN, PLUGIN_PARAM_FLOAT_SAMPLE_MIN + 1, -40.0f, -3.0f, 0 },
} };

/** Two values set without nudging, in the order that never pushes one thumb across the other. */
void setBoth (juce::Slider& slider, double min, double max)
{
    // With values 10..20 and a new pair 25..30, max is set first; setting min first would stop it
    // at the old max of 20, because nudging is off.
    if (min > slider.getMaxValue())
    {
        slider.setMaxValue (max, juce::sendNotificationAsync, false);
        slider.setMinValue (min, juce::sendNotificationAsync, false);
    }
    else
    {
        slider.setMinValue (min, juce::sendNotificationAsync, false);
        slider.setMaxValue (max, juce::sendNotificationAsync, false);
    }
}
} // namespace

//==============================================================================
LoudnessGuiRanges::GrabZone LoudnessGuiRanges::getGrabZone (int x, int m, int M, bool shiftOrControl) noexcept
{
    // lo and hi are only used for the band shortcut; the ordinary zones below use m and M as the
    // min and max thumb positions.
    const int lo = std::min (m, M), hi = std::max (m, M);
    // With shift or control held and thumbs at most 2 × grabReach apart, anything from grabReach
    // left of the lower thumb to grabReach right of the upper one grabs the band; this lets close
    // thumbs be moved together.
    if (shiftOrControl && hi - lo <= 2 * grabReach && lo - grabReach <= x && x <= hi + grabReach)
        return grabBand;
    // Coincident thumbs grab both; the first drag direction picks the thumb later.
    if (m == M && m - grabReach <= x && x <= m + grabReach)
        return grabBoth;
    // The zones are checked left to right, so near the min thumb min wins over band. For thumbs at
    // 40 and 120: x below 40 − grabReach is none, below 40 + grabReach is min, up to 120 −
    // grabReach is band, and up to 120 + grabReach is max.
    if (x < m - grabReach)
        return grabNone;
    if (x < m + grabReach)
        return grabMin;
    if (x <= M - grabReach)
        return grabBand;
    if (x <= M + grabReach)
        return grabMax;
    return grabNone;
}

LoudnessGuiRanges::RangeSlider::RangeSlider (juce::Component& parent, int minParam, int maxParam, float defMin, float defMax)
    : juce::Slider (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox),
      owner (parent), minIndex (minParam), maxIndex (maxParam), defaultMin (defMin), defaultMax (defMax), namedIndex (minParam)
{
    setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 22);
    // A continuous −100 to 100 placeholder until setupRanges applies the host parameter's range.
    setRange (-100.0, 100.0, 0.0);
    setMinAndMaxValues (defaultMin, defaultMax, juce::dontSendNotification);
    owner.addAndMakeVisible (*this);
}

int LoudnessGuiRanges::RangeSlider::getThumbPosition (double value)
{
    // The pixel position along the track, truncated toward zero.
    return (int) getPositionOfValue (value);
}

bool LoudnessGuiRanges::RangeSlider::isDisabled() const
{
    // A disabled parent also blocks mouse edits, because the mouse handlers below check this
    // rather than relying on the base class.
    return ! isEnabled() || (getParentComponent() != nullptr && ! getParentComponent()->isEnabled());
}

LoudnessGuiRanges::GrabZone LoudnessGuiRanges::RangeSlider::zoneAt (int x, const juce::ModifierKeys& mods)
{
    return LoudnessGuiRanges::getGrabZone (x, getThumbPosition (getMinValue()), getThumbPosition (getMaxValue()),
                                           mods.isShiftDown() || mods.isCtrlDown());
}

void LoudnessGuiRanges::RangeSlider::nameThumb (int grabbed) noexcept
{
    // Band, both and none leave the previous name, so the tooltip keeps naming the last thumb
    // hovered or grabbed.
    if (grabbed == grabMin)
        namedIndex = minIndex;
    else if (grabbed == grabMax)
        namedIndex = maxIndex;
}

juce::String LoudnessGuiRanges::RangeSlider::getTooltip()
{
    return juce::String::fromUTF8 (PluginParams::getFloatParamDescription (namedIndex));
}

void LoudnessGuiRanges::RangeSlider::mouseMove (const juce::MouseEvent& event)
{
    // The base class still handles hover; only the tooltip's parameter is updated here.
    juce::Slider::mouseMove (event);
    nameThumb (zoneAt (event.position.roundToInt().x, event.mods));
}

void LoudnessGuiRanges::RangeSlider::mouseDown (const juce::MouseEvent& event)
{
    // The base class's mouseDown is not called, so no built-in drag starts and this handler alone
    // defines the drag.
    if (isDisabled())
        return;
    controlHeld = event.mods.isCtrlDown();
    press = event.position.roundToInt();
    reference = press;
    zone = zoneAt (press.x, event.mods);
    nameThumb (zone);
    minAtPress = getMinValue();
    maxAtPress = getMaxValue();
    // std::max (1, width) avoids a division by zero on a zero-width slider.
    valueAtPress = proportionOfLengthToValue ((double) event.position.x / (double) std::max (1, getWidth()));
}

void LoudnessGuiRanges::RangeSlider::mouseDrag (const juce::MouseEvent& event)
{
    if (isDisabled())
        return;
    const auto now = event.position.roundToInt();
    const bool control = event.mods.isCtrlDown();
    // When control is first pressed during a drag, the reference moves to the current point.
    if (control && ! controlHeld)
        reference = now;
    controlHeld = control;

    // While control is held the horizontal position stays where control was pressed.
    const double q = (double) (controlHeld ? reference.x : now.x) / (double) std::max (1, getWidth());
    // dy is measured from the control reference while control is held, otherwise from the press.
    const double dy = (double) (now.y - (controlHeld ? reference.y : press.y));
    const auto range = getRange();
    // shift is the pointer's offset from the min thumb at the press. With a range of −100..100,
    // min −20 (proportion 0.4) and a press at 0.45, shift is 0.05; moving to 0.55 gives v = 0, so
    // the thumb keeps its distance from the pointer.
    const double shift = valueToProportionOfLength (valueAtPress) - valueToProportionOfLength (minAtPress);
    const double v = std::round (((q - shift) * range.getLength() + range.getStart()) * 10.0) / 10.0;
    // span keeps the max thumb at its original distance from min: max is always placed at v +
    // span.
    const double span = maxAtPress - minAtPress;

    switch (zone)
    {
        case grabBoth:
        {
            // No horizontal movement leaves both thumbs and the zone unchanged; the first move
            // decides which thumb follows for the rest of the drag.
            const int d = now.x - press.x;
            if (d < 0)
            {
                zone = grabMin;
                setMinValue (v, juce::sendNotificationAsync, false);
            }
            else if (d > 0)
            {
                zone = grabMax;
                setMaxValue (v + span, juce::sendNotificationAsync, false);
            }
            break;
        }
        case grabMin:
            setMinValue (v, juce::sendNotificationAsync, false);
            break;
        case grabMax:
            setMaxValue (v + span, juce::sendNotificationAsync, false);
            break;
        case grabBand:
            // With shift or control the band also widens by 0.1 per pixel of downward movement on
            // each side, so 10 pixels down turns v..v+span into v−1..v+span+1; moving up narrows
            // it.
            if (event.mods.isShiftDown() || event.mods.isCtrlDown())
                setBoth (*this, v - 0.1 * dy, v + span + 0.1 * dy);
            else
                setBoth (*this, v, v + span);
            break;
        default:
            break;
    }
    // The tooltip follows a grabBoth drag once it has turned into a min or max drag.
    nameThumb (zone);
}

void LoudnessGuiRanges::RangeSlider::mouseDoubleClick (const juce::MouseEvent& event)
{
    if (isDisabled())
        return;
    // The zone under the pointer at the double click decides what is restored, not the zone of the
    // last drag.
    zone = zoneAt (event.position.roundToInt().x, event.mods);
    switch (zone)
    {
        case grabMin: setMinValue (defaultMin, juce::sendNotificationAsync, false); break;
        case grabMax: setMaxValue (defaultMax, juce::sendNotificationAsync, false); break;
        case grabBoth:
        case grabBand: setBoth (*this, defaultMin, defaultMax); break;
        default: break;
    }
}

//==============================================================================
LoudnessGuiRanges::LoudnessGuiRanges (juce::Component& pageSet) : LoudnessInterfaceObserver ("LoudnessGuiRanges")
{
    for (size_t i = 0; i < sliders.size(); ++i)
    {
        const auto& spec = sliderSpecs[i];
        // Every slider adds itself to pageSet in its constructor.
        sliders[i] = std::make_unique<RangeSlider> (pageSet, spec.minIndex, spec.maxIndex, spec.defaultMin, spec.defaultMax);
    }
}

LoudnessGuiRanges::~LoudnessGuiRanges()
{
    // Listening stops before the sliders are destroyed, so a listener call cannot reach a
    // destroyed slider.
    stopListening();
    for (auto& slider : sliders)
        slider = nullptr;
}

void LoudnessGuiRanges::stopListening()
{
    // Safe to call repeatedly; the second call finds listened null.
    if (listened != nullptr)
        listened->PluginParams::removeListener (this);
    listened = nullptr;
}

void LoudnessGuiRanges::interfacesWillChange()
{
    // An engine that stays the same keeps its subscription; setupRanges subscribes to a new one.
    if (listened != nullptr && listened != getLoudness())
        stopListening();
}

void LoudnessGuiRanges::managerAttached (LoudnessInterfaceManager*)
{
    for (auto& slider : sliders)
    {
        auto* s = slider.get();
        // Every user change, including the drags and double clicks above, ends in writePair
        // through these asynchronous notifications.
        s->onValueChange = [this, s] { writePair (*s); };
    }
}

void LoudnessGuiRanges::writePair (RangeSlider& slider)
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return;
    const float x = (float) slider.getMinValue(), y = (float) slider.getMaxValue();
    // Only a strictly increasing pair is written: −20..−20 is refused.
    if (y > x)
    {
        // Min is written before max, each with notify tag 0.
        engine->setFloat ((PluginParamFloat) slider.getMinIndex(), x, 0);
        engine->setFloat ((PluginParamFloat) slider.getMaxIndex(), y, 0);
        return;
    }
    // An empty or inverted band is not written: back to the stored pair.
    setBoth (slider, engine->getFloat ((PluginParamFloat) slider.getMinIndex()), engine->getFloat ((PluginParamFloat) slider.getMaxIndex()));
}

void LoudnessGuiRanges::setupRanges()
{
    auto* engine = getLoudness();
    // Each slider takes the whole range, interval included, from its min parameter's host
    // parameter; both thumbs share it.
    if (auto* processor = getProcessor())
        for (auto& slider : sliders)
            if (auto* parameter = PluginGuiParameterComponents::getFloatHostParameter (*processor, slider->getMinIndex()))
            {
                const auto& range = parameter->getNormalisableRange();
                slider->setRange (range.start, range.end, range.interval);
            }
    // Subscribes only when the engine differs from the one already listened to, so repeated setup
    // never adds a listener twice.
    if (engine != nullptr && listened != engine)
    {
        stopListening();
        engine->PluginParams::addListener (this);
        listened = engine;
    }
    // Values are loaded without notification, so setup never writes back to the engine.
    if (engine != nullptr)
        for (auto& slider : sliders)
            slider->setMinAndMaxValues (engine->getFloat ((PluginParamFloat) slider->getMinIndex()),
                                        engine->getFloat ((PluginParamFloat) slider->getMaxIndex()), juce::dontSendNotification);
}

void LoudnessGuiRanges::applyLookAndFeel()
{
    auto* manager = getLookAndFeelManager();
    if (manager == nullptr)
        return;
    for (size_t i = 0; i < sliders.size(); ++i)
    {
        const int variant = sliderSpecs[i].variant;
        auto* lookAndFeel = manager->getLookAndFeel (variant);
        manager->applyLookAndFeelIfChanged (sliders[i].get(), lookAndFeel, variant, lookAndFeel->getChangeCounter());
    }
}

void LoudnessGuiRanges::setAutoRangeDependentsEnabled (bool enabled)
{
    // Only the loudness, delta and sample sliders are switched; the source and target sliders keep
    // their state.
    for (auto id : { loudness, delta, sample })
        sliders[(size_t) id]->setEnabled (enabled);
}

LoudnessGuiRanges::RangeSlider* LoudnessGuiRanges::getSourceSlider (int type) const noexcept
{
    // A dBFS loudness type selects the dBFS slider; any other type selects the LUFS slider.
    return getSlider (isDbfsType (type) ? sourceDbfs : sourceLufs);
}

LoudnessGuiRanges::RangeSlider* LoudnessGuiRanges::getTargetSlider (int type) const noexcept
{
    return getSlider (isDbfsType (type) ? targetDbfs : targetLufs);
}

void LoudnessGuiRanges::floatChanged (float value, int index)
{
    // Follow moves a thumb with nudging allowed and without notification, so the other thumb can
    // be pushed along and nothing is written back.
    const auto follow = [value, index] (RangeSlider* slider) {
        if (slider == nullptr)
            return;
        if (index == slider->getMinIndex())
            slider->setMinValue (value, juce::dontSendNotification, true);
        else if (index == slider->getMaxIndex())
            slider->setMaxValue (value, juce::dontSendNotification, true);
    };
    // The loudness, delta and sample sliders always follow; of the source and target sliders, only
    // those of the current loudness type do.
    for (auto id : { loudness, delta, sample })
        follow (getSlider (id));

    auto* engine = getLoudness();
    // Without an engine the type is taken as 0.
    const int type = engine != nullptr ? engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2) : 0;
    if (isDbfsType (type))
    {
        follow (getSlider (sourceDbfs));
        follow (getSlider (targetDbfs));
    }
    else
    {
        follow (getSlider (sourceLufs));
        follow (getSlider (targetLufs));
    }
}

void LoudnessGuiRanges::intChanged (int index, int value)
{
    auto* engine = getLoudness();
    if (index != PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2 || engine == nullptr)
        return;
    // A loudness type change reloads the source and target sliders of the new type from the
    // engine's stored values for that type.
    setPair (getSourceSlider (value), engine->getSourceMin (value), engine->getSourceMax (value));
    setPair (getTargetSlider (value), engine->getTargetMin (value), engine->getTargetMax (value));
}

void LoudnessGuiRanges::setPair (RangeSlider* slider, float min, float max)
{
    // The values are set without notification, so they are shown but not written back.
    if (slider != nullptr)
        slider->setMinAndMaxValues (min, max, juce::dontSendNotification);
}

void LoudnessGuiRanges::paramFloatChanged (PluginParamFloat index, float, float, int)
{
    // Only capture runs record these, and component bounds are read on the message thread only.
    if (! isCaptureRun() || ! juce::MessageManager::existsAndIsCurrentThread())
        return;
    auto* editor = getEditor();
    auto* manager = getLookAndFeelManager();
    if (editor == nullptr || manager == nullptr)
        return;
    // A parameter shared by several sliders registers one area per slider.
    for (auto& slider : sliders)
    {
        if ((int) index != slider->getMinIndex() && (int) index != slider->getMaxIndex())
            continue;
        const auto layout = manager->getLookAndFeel (1)->getSliderLayout (*slider);
        // A slider with no track area reports its text box instead.
        auto area = layout.sliderBounds.isEmpty() ? layout.textBoxBounds : layout.sliderBounds;
        area += slider->getPosition();
        editor->registerCaptureRect (PluginParams::getFloatParamId (index), (float) area.getX(), (float) area.getY(),
                                     (float) area.getWidth(), (float) area.getHeight());
    }
}
