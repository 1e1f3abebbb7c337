// The visualization's place in the page set. The page set owns one, lays it out behind the page
// (component ID and name "LoudnessVisualizationComponent"), gives it the view rectangle of the
// page's "Visualization" group and places its peak and gain-reduction meter. It publishes the
// view rectangle to the editor in render pixels, feeds the meter from the engine every 16 ms on
// the message thread and asks the editor for a frame; the OpenGL frame shows through it (it
// paints only the error text while OpenGL is unusable). The visualization component takes this
// place with the same operations.
#pragma once

#include <qiv_loudness/editor/PeakGRMeter.h>

#include <juce_gui_basics/juce_gui_basics.h>

class LoudnessAudioProcessorEditor;

class LoudnessVisualizationSlot : public juce::Component, private juce::Timer
{
public:
    static constexpr int frameIntervalMs = 16;

    explicit LoudnessVisualizationSlot (LoudnessAudioProcessorEditor& editor);
    ~LoudnessVisualizationSlot() override;

    /** Stores the view rectangle (component coordinates) and publishes it and its centre to the
        editor in render pixels; true when the published rectangle changed. */
    bool setViewRect (float x, float y, float width, float height);
    /** The whole component as the view. */
    void resetViewRect();
    juce::Rectangle<float> getViewRect() const noexcept { return viewRect; }

    PeakGRMeter& getPeakMeter() noexcept { return meter; }

    /** One timer tick: latch the engine's meter values, let the meter take them, ask for a frame. */
    void tick();

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override { tick(); }

    LoudnessAudioProcessorEditor& editor;
    PeakGRMeter meter;
    juce::Rectangle<float> viewRect;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessVisualizationSlot)
};
