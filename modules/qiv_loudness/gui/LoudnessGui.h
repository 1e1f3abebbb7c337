// The GUI root the editor shows: it owns the page set and fills its whole area with it, and
// draws a small bar of its own in the top right corner: the light/dark switch (the parameter
// widget of "preferDark") and the labels "Source", "Target" and "Output" in the theme colours.
// While the visualization is maximised the bar is hidden. It forwards the editor's coalesced
// refresh commands to the page set. Message thread only.
#pragma once

#include <qiv_loudness/gui/LoudnessGuiStandard.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>
#include <common/gui/GuiComponentManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class LoudnessAudioProcessor;
class LoudnessAudioProcessorEditor;
class PeakGRMeter;

class LoudnessGui : public LoudnessInterfaceObserver, public juce::Component
{
public:
    explicit LoudnessGui (LoudnessAudioProcessor& processor);
    ~LoudnessGui() override;

    /** Builds the bar (labels, row, switch); nothing without a look-and-feel manager. */
    void interfacesChanged() override;
    /** Attaches the page set to the same manager, which builds it. */
    void managerAttached (LoudnessInterfaceManager* manager) override;
    void managerDetached (LoudnessInterfaceManager* manager) override;

    void resized() override;
    /** The editor's refresh: 0 refreshes the controls, 1 lays the page out again (3 resets the
        slot and panel selectors). Label colours and visibility follow first. */
    void handleCommandMessage (int command) override;
    /** How many refresh commands of each id (0-3) arrived. */
    int getCommandCount (int command) const;

    /** The switch and the labels are shown exactly while the visualization is not maximised. */
    void updateVisibility();

    LoudnessGuiStandard& getPageSet() noexcept { return pageSet; }
    juce::Label* getSourceLabel() const noexcept { return sourceLabel.get(); }
    juce::Label* getTargetLabel() const noexcept { return targetLabel.get(); }
    juce::Label* getOutputLabel() const noexcept { return outputLabel.get(); }
    juce::ToggleButton* getLightDarkSwitch() const noexcept { return lightDarkSwitch; }

    //==============================================================================
    // The visualization of the page set (null before the page set is built).
    LoudnessVisualizationComponent& getVisualization();
    PeakGRMeter& getPeakMeter();
    /** The visualization's view rectangle in root coordinates. */
    juce::Rectangle<int> getVisualizationArea() const;
    /** One tick of the visualization's frame timer. */
    void tick();

private:
    LoudnessGuiStandard pageSet;
    std::unique_ptr<juce::Label> outputLabel, sourceLabel, targetLabel;
    std::unique_ptr<GuiComponentRow> row;
    juce::ToggleButton* lightDarkSwitch = nullptr;
    std::array<int, 4> commandCounts {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGui)
};
