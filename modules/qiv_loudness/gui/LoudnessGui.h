// The GUI root the editor shows. Until the page set takes its place it draws a top bar with the
// product's name and the theme colours of the measurement sets, shows the visualization below it
// (with the error text while OpenGL is unusable) and the visualization's peak meter at its right
// edge.
#pragma once

#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class LoudnessAudioProcessor;
class LoudnessAudioProcessorEditor;

class LoudnessGui : public juce::Component, public LoudnessInterfaceObserver
{
public:
    static constexpr int topBarHeight = 40;
    static constexpr int meterWidth = 20;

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

    LoudnessVisualizationComponent& getVisualization() noexcept { return visualization; }
    PeakGRMeter& getPeakMeter() noexcept { return visualization.getPeakMeter(); }
    /** The area of the visualization (below the top bar, left of the meter). */
    juce::Rectangle<int> getVisualizationArea() const;
    /** One tick of the visualization's frame timer. */
    void tick() { visualization.tick(); }

private:

    LoudnessAudioProcessor& processor;
    LoudnessAudioProcessorEditor& editor;
    LoudnessVisualizationComponent visualization;
    std::array<int, 4> commandCounts {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGui)
};
