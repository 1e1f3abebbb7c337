// Keeps a widget and its host parameter in step, as the toolkit's parameter attachments do on
// the message thread (gestures, undo transactions, the value mapping of sliders, combo boxes and
// toggles), but a parameter change on any other thread, a host's audio thread say, only marks
// the attachment: no lock, allocation or system call there. The editor's refresh timer calls
// refresh() to bring the marked widgets up to date.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

/** The parameter side shared by the three widget kinds. */
class PluginParameterAttachment : private juce::AudioProcessorParameter::Listener
{
public:
    /** setWidget gets the denormalised value, on the message thread only. anyPending, when
        given, is set with every mark, so one flag tells whether any of a set needs a refresh. */
    PluginParameterAttachment (juce::RangedAudioParameter& parameter, std::function<void (float)> setWidget,
                               juce::UndoManager* undoManager, std::atomic<bool>* anyPending);
    ~PluginParameterAttachment() override;

    /** Shows the parameter's current value in the widget. Message thread. */
    void sendInitialUpdate();
    /** Message thread: shows the current value when a change on another thread marked it. */
    void refresh();

    /** Widget to parameter, with the host told of the gesture. Message thread. */
    void setValueAsCompleteGesture (float newDenormalisedValue);
    void beginGesture();
    void setValueAsPartOfGesture (float newDenormalisedValue);
    void endGesture();

    juce::RangedAudioParameter& getParameter() const noexcept { return parameter; }

private:
    void show (float normalisedValue);
    void parameterValueChanged (int, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    juce::RangedAudioParameter& parameter;
    juce::UndoManager* const undoManager;
    const std::function<void (float)> setWidget;
    std::atomic<bool>* const anyPending;
    std::atomic<bool> pending { false };

    JUCE_DECLARE_NON_COPYABLE (PluginParameterAttachment)
};

/** A slider: range, skew, interval, texts and double-click value from the parameter. */
class PluginSliderParameterAttachment : private juce::Slider::Listener
{
public:
    PluginSliderParameterAttachment (juce::RangedAudioParameter& parameter, juce::Slider& slider, juce::UndoManager* undoManager = nullptr,
                                     std::atomic<bool>* anyPending = nullptr);
    ~PluginSliderParameterAttachment() override;

    void refresh() { attachment.refresh(); }

private:
    void setValue (float newValue);
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override { attachment.beginGesture(); }
    void sliderDragEnded (juce::Slider*) override { attachment.endGesture(); }

    juce::Slider& slider;
    PluginParameterAttachment attachment;
    bool ignoreCallbacks = false;
};

/** A combo box whose items stand for the parameter's range in equal steps. */
class PluginComboBoxParameterAttachment : private juce::ComboBox::Listener
{
public:
    PluginComboBoxParameterAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& box, juce::UndoManager* undoManager = nullptr,
                                       std::atomic<bool>* anyPending = nullptr);
    ~PluginComboBoxParameterAttachment() override;

    void refresh() { attachment.refresh(); }

private:
    void setValue (float newValue);
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& comboBox;
    juce::RangedAudioParameter& parameter;
    PluginParameterAttachment attachment;
    bool ignoreCallbacks = false;
};

/** A toggle: on from half the normalised range up. */
class PluginButtonParameterAttachment : private juce::Button::Listener
{
public:
    PluginButtonParameterAttachment (juce::RangedAudioParameter& parameter, juce::Button& button, juce::UndoManager* undoManager = nullptr,
                                     std::atomic<bool>* anyPending = nullptr);
    ~PluginButtonParameterAttachment() override;

    void refresh() { attachment.refresh(); }

private:
    void setValue (float newValue);
    void buttonClicked (juce::Button*) override;

    juce::Button& button;
    PluginParameterAttachment attachment;
    bool ignoreCallbacks = false;
};
