// The GUI root the editor shows. For now it draws the product's name and the theme colours of
// the measurement sets on the theme background; the page set takes its place inside it later.
#pragma once

#include <qiv_loudness/interfaces/LoudnessInterfaces.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class LoudnessAudioProcessor;

class LoudnessGui : public juce::Component, public LoudnessInterfaceObserver
{
public:
    explicit LoudnessGui (LoudnessAudioProcessor& processor);
    ~LoudnessGui() override;

    void paint (juce::Graphics& g) override;

    /** The editor's refresh: 0 refreshes the controls, 1 lays the page out again, 3 resets the
        slot and panel selectors. Each repaints the root. */
    void handleCommandMessage (int command) override;
    /** How many refresh commands of each id (0-3) arrived. */
    int getCommandCount (int command) const;

    void interfacesChanged() override;

private:
    LoudnessAudioProcessor& processor;
    std::array<int, 4> commandCounts {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGui)
};
