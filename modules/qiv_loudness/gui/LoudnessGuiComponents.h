// The product's parameter widgets: one slider per float parameter with its per-parameter style,
// the combo boxes and toggles of the toolkit, styled with the look-and-feel variants and attached
// to their host parameters; the latency-deferred ones only show their parameter and wait for the
// page set's "Apply" (they are left unattached, so an edit never reaches the parameter by itself).
// In capture runs a changed parameter's widget is reported to the editor for the automatic pan
// and zoom. A member of the page set, built with it. Message thread, except the listener calls.
#pragma once

#include <common/gui/PluginGuiParameterComponents.h>
#include <common/params/PluginParamsListener.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>

#include <atomic>

class Loudness;
class LoudnessAudioProcessor;

/** A slider that snaps dB and LU values to 0.1 while it is dragged. */
class LoudnessDragSnapSlider : public juce::Slider
{
public:
    /** While dragging, a value whose suffix holds "dB" or "LU" goes to the nearest multiple of
        0.1 (single-precision 0.1, halves away from zero); otherwise the value is kept. */
    double snapValue (double attemptedValue, juce::Slider::DragMode dragMode) override;
};

class LoudnessGuiComponents : public LoudnessInterfaceObserver,
                              public PluginGuiParameterComponents,
                              public PluginParamsListener
{
public:
    /** Builds toggles, sliders and combo boxes as children of parent and listens to the engine. */
    LoudnessGuiComponents (juce::Component& parent, LoudnessAudioProcessor& processor);
    ~LoudnessGuiComponents() override;

    /** The 207 sliders with the style of their parameter (velocity mode from the user setting). */
    void createParameterSliders (juce::Component& parent);
    /** Styles every widget, shows the engine's values and replaces every attachment. */
    void updateParameterAttachments (LoudnessAudioProcessor* processor, Loudness* engine);

    /** Capture runs only: reports the changed parameter's widget to the editor. */
    void paramFloatChanged (PluginParamFloat index, float oldValue, float newValue, int notifyTag) override;
    void paramIntChanged (PluginParamInt index, int oldValue, int newValue, int notifyTag) override;
    void paramBoolChanged (PluginParamBool index, bool oldValue, bool newValue, int notifyTag) override;
    /** A preset or state load: the look-ahead slider's double click returns to the loaded value. */
    void allParamsChanged() override;
    /** Message thread: applies what a listener call on another thread left for it. */
    void applyPendingChanges();

    /** The style table: 0 rotary (90 wide text box), 1 rotary (110), 2 text box only, 3 linear
        horizontal with the text box below, 4 vertical below, 5 vertical above, 6 horizontal with
        the text box right, 7 horizontal with the text box left (every other parameter). */
    static int getSliderStyleRow (int floatIndex) noexcept;

private:
    void reportCaptureRect (const char* id, juce::Component* widget);
    void updateDoubleClickValue();

    LoudnessAudioProcessor& processor;
    Loudness& engine;
    std::atomic<bool> doubleClickValuePending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiComponents)
};
