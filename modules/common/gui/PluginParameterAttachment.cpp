/*
 * Connects a host parameter to a slider, combo box or toggle in both directions. Each widget
 * wrapper owns a PluginParameterAttachment, gives it a lambda that sets the widget, and listens to
 * the widget itself. Widget changes go through the attachment's gesture methods to the parameter.
 * Parameter changes come back through parameterValueChanged: they are shown at once on the message
 * thread, or only marked on any other thread until refresh() runs. Each wrapper raises its
 * ignoreCallbacks flag while it sets its own widget, so that echo never travels back to the
 * parameter.
 */
#include <common/gui/PluginParameterAttachment.h>

PluginParameterAttachment::PluginParameterAttachment (juce::RangedAudioParameter& p, std::function<void (float)> set, juce::UndoManager* um,
                                                      std::atomic<bool>* any)
    : parameter (p), undoManager (um), setWidget (std::move (set)), anyPending (any)
{
    parameter.addListener (this);
}

PluginParameterAttachment::~PluginParameterAttachment()
{
    parameter.removeListener (this);
}

void PluginParameterAttachment::show (float normalisedValue)
{
    // setWidget may be empty. The widget gets the parameter's own units, not the normalised value;
    // for example, a linear 20 to 20000 range shows 0.5 as 10010.
    if (setWidget != nullptr)
        setWidget (parameter.convertFrom0to1 (normalisedValue));
}

// The mark is cleared before the value is read: a change marked meanwhile is shown next time.
void PluginParameterAttachment::sendInitialUpdate()
{
    pending.store (false, std::memory_order_relaxed);
    show (parameter.getValue());
}

void PluginParameterAttachment::refresh()
{
    // The test and the clear happen in one atomic step, so a mark set between them is not lost.
    // When nothing was marked, nothing is shown. The acquire side pairs with the release store
    // made by a change on another thread.
    if (pending.exchange (false, std::memory_order_acq_rel))
        show (parameter.getValue());
}

void PluginParameterAttachment::parameterValueChanged (int, float newValue)
{
    // On the message thread the new value goes straight to the widget, and any older mark is
    // dropped because the widget is now current.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        pending.store (false, std::memory_order_relaxed);
        show (newValue);
        return;
    }
    // The refresh reads the parameter's value then, so only the mark is needed here.
    pending.store (true, std::memory_order_release);
    // The attachment only ever sets the shared flag and never clears it, so whoever polls the flag
    // must reset it.
    if (anyPending != nullptr)
        anyPending->store (true, std::memory_order_release);
}

void PluginParameterAttachment::setValueAsCompleteGesture (float newDenormalisedValue)
{
    const float value = parameter.convertTo0to1 (newDenormalisedValue);
    // An unchanged value opens no undo transaction and sends no gesture, so choosing the same item
    // again does not reach the host.
    if (parameter.getValue() == value)
        return;
    // The single set is bracketed so the host sees one complete gesture.
    beginGesture();
    parameter.setValueNotifyingHost (value);
    endGesture();
}

void PluginParameterAttachment::beginGesture()
{
    // A new transaction starts before the host hears the gesture begin.
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();
    parameter.beginChangeGesture();
}

void PluginParameterAttachment::setValueAsPartOfGesture (float newDenormalisedValue)
{
    const float value = parameter.convertTo0to1 (newDenormalisedValue);
    // No gesture is opened here; for a slider, beginGesture and endGesture come from its drag
    // callbacks.
    if (parameter.getValue() != value)
        parameter.setValueNotifyingHost (value);
}

void PluginParameterAttachment::endGesture()
{
    parameter.endChangeGesture();
}

//==============================================================================
PluginSliderParameterAttachment::PluginSliderParameterAttachment (juce::RangedAudioParameter& parameter, juce::Slider& s,
                                                                  juce::UndoManager* undoManager, std::atomic<bool>* anyPending)
    : slider (s), attachment (parameter, [this] (float f) { setValue (f); }, undoManager, anyPending)
{
    // Both texts go through the parameter. Typed text is parsed into a normalised value and then
    // mapped to the slider's units, and the shown text comes from the parameter's getText.
    slider.valueFromTextFunction = [&parameter] (const juce::String& text) { return (double) parameter.convertFrom0to1 (parameter.getValueForText (text)); };
    slider.textFromValueFunction = [&parameter] (double value) { return parameter.getText (parameter.convertTo0to1 ((float) value), 0); };
    // A double-click returns the slider to the parameter's default, given in the slider's units.
    slider.setDoubleClickReturnValue (true, parameter.convertFrom0to1 (parameter.getDefaultValue()));

    // The slider may narrow its start and end; the mapping follows them.
    const auto range = parameter.getNormalisableRange();
    // Each copy keeps the parameter range's own conversion and snapping and swaps in only the
    // start and end the slider passes.
    const auto within = [range] (double start, double end) {
        auto r = range;
        r.start = (float) start;
        r.end = (float) end;
        return r;
    };
    juce::NormalisableRange<double> mapped {
        (double) range.start, (double) range.end,
        [within] (double start, double end, double normalised) { return (double) within (start, end).convertFrom0to1 ((float) normalised); },
        [within] (double start, double end, double value) { return (double) within (start, end).convertTo0to1 ((float) value); },
        [within] (double start, double end, double value) { return (double) within (start, end).snapToLegalValue ((float) value); }
    };
    // The interval and skew settings are carried over as well, so the slider's range reports the
    // parameter's values.
    mapped.interval = range.interval;
    mapped.skew = range.skew;
    mapped.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (mapped);

    // The initial value goes in with ignoreCallbacks raised. valueChanged() then lets the slider's
    // own hook react to it.
    attachment.sendInitialUpdate();
    slider.valueChanged();
    // The listener is added last, so the initial value is not written back to the parameter.
    slider.addListener (this);
}

PluginSliderParameterAttachment::~PluginSliderParameterAttachment()
{
    slider.removeListener (this);
}

void PluginSliderParameterAttachment::setValue (float newValue)
{
    const juce::ScopedValueSetter<bool> ignore (ignoreCallbacks, true);
    // The notification is synchronous, so the listener runs inside the guard's scope and is
    // ignored; an asynchronous one would arrive after the guard had reset.
    slider.setValue (newValue, juce::sendNotificationSync);
}

void PluginSliderParameterAttachment::sliderValueChanged (juce::Slider*)
{
    if (! ignoreCallbacks)
        attachment.setValueAsPartOfGesture ((float) slider.getValue());
}

//==============================================================================
PluginComboBoxParameterAttachment::PluginComboBoxParameterAttachment (juce::RangedAudioParameter& p, juce::ComboBox& box,
                                                                      juce::UndoManager* undoManager, std::atomic<bool>* anyPending)
    : comboBox (box), parameter (p), attachment (p, [this] (float f) { setValue (f); }, undoManager, anyPending)
{
    attachment.sendInitialUpdate();
    comboBox.addListener (this);
}

PluginComboBoxParameterAttachment::~PluginComboBoxParameterAttachment()
{
    comboBox.removeListener (this);
}

void PluginComboBoxParameterAttachment::setValue (float newValue)
{
    // Items split the normalised range in equal steps. With 5 items, 0.5 × 4 = 2 selects the third
    // item. An index that is already selected returns early.
    const auto index = juce::roundToInt (parameter.convertTo0to1 (newValue) * (float) (comboBox.getNumItems() - 1));
    if (index == comboBox.getSelectedItemIndex())
        return;
    const juce::ScopedValueSetter<bool> ignore (ignoreCallbacks, true);
    comboBox.setSelectedItemIndex (index, juce::sendNotificationSync);
}

void PluginComboBoxParameterAttachment::comboBoxChanged (juce::ComboBox*)
{
    if (ignoreCallbacks)
        return;
    const auto items = comboBox.getNumItems();
    const auto selected = (float) comboBox.getSelectedItemIndex();
    // The selected index maps back the same way: with 5 items, index 3 gives 3 / 4 = 0.75, which
    // is denormalised because the gesture method expects parameter units. With one item or none,
    // the value sent is 0.
    attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (items > 1 ? selected / (float) (items - 1) : 0.0f));
}

//==============================================================================
PluginButtonParameterAttachment::PluginButtonParameterAttachment (juce::RangedAudioParameter& parameter, juce::Button& b,
                                                                  juce::UndoManager* undoManager, std::atomic<bool>* anyPending)
    : button (b), attachment (parameter, [this] (float f) { setValue (f); }, undoManager, anyPending)
{
    attachment.sendInitialUpdate();
    button.addListener (this);
}

PluginButtonParameterAttachment::~PluginButtonParameterAttachment()
{
    button.removeListener (this);
}

void PluginButtonParameterAttachment::setValue (float newValue)
{
    const juce::ScopedValueSetter<bool> ignore (ignoreCallbacks, true);
    // newValue is in the parameter's units, and the toggle is on from 0.5 up.
    button.setToggleState (newValue >= 0.5f, juce::sendNotificationSync);
}

void PluginButtonParameterAttachment::buttonClicked (juce::Button*)
{
    if (! ignoreCallbacks)
        attachment.setValueAsCompleteGesture (button.getToggleState() ? 1.0f : 0.0f);
}
