// The GUI root the editor shows. Until the page set takes its place it draws a top bar with the
// product's name and the theme colours of the measurement sets, leaves the area below to the
// OpenGL frame (with the error text while OpenGL is unusable), and shows the peak meter at its
// right edge, which its 16 ms timer feeds from the engine while it asks the editor for frames.
#pragma once

#include <qiv_loudness/editor/PeakGRMeter.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class LoudnessAudioProcessor;
class LoudnessAudioProcessorEditor;

class LoudnessGui : public juce::Component, public LoudnessInterfaceObserver, private juce::Timer
{
public:
    static constexpr int topBarHeight = 40;
    static constexpr int meterWidth = 20;
    static constexpr int frameIntervalMs = 16;

    LoudnessGui (LoudnessAudioProcessor& processor, LoudnessAudioProcessorEditor& editor);
    ~LoudnessGui() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The editor's refresh: 0 refreshes the controls, 1 lays the page out again, 3 resets the
        slot and panel selectors. Each repaints the root. */
    void handleCommandMessage (int command) override;
    /** How many refresh commands of each id (0-3) arrived. */
    int getCommandCount (int command) const;

    void interfacesChanged() override;

    PeakGRMeter& getPeakMeter() noexcept { return meter; }
    /** The area the OpenGL frame shows through (below the top bar, left of the meter). */
    juce::Rectangle<int> getVisualizationArea() const;
    /** One tick of the frame timer: latch the engine's meter values, let the meter take them,
        ask for a frame. */
    void tick();

private:
    void timerCallback() override { tick(); }

    LoudnessAudioProcessor& processor;
    LoudnessAudioProcessorEditor& editor;
    PeakGRMeter meter;
    std::array<int, 4> commandCounts {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGui)
};
