#include <qiv_loudness/gui/LoudnessGui.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <common/gui/PluginLookAndFeelManager.h>

LoudnessGui::LoudnessGui (LoudnessAudioProcessor& owner, LoudnessAudioProcessorEditor& openedBy)
    : LoudnessInterfaceObserver ("LoudnessGui"), processor (owner), editor (openedBy), visualization (openedBy)
{
    // Not opaque: the OpenGL frame shows through everything the root leaves unpainted.
    setOpaque (false);
    addAndMakeVisible (visualization);
    addAndMakeVisible (visualization.getPeakMeter());
}

LoudnessGui::~LoudnessGui() = default;

juce::Rectangle<int> LoudnessGui::getVisualizationArea() const
{
    return getLocalBounds().withTrimmedTop (topBarHeight).reduced (8).withTrimmedRight (meterWidth + 4);
}

void LoudnessGui::resized()
{
    const auto area = getLocalBounds().withTrimmedTop (topBarHeight).reduced (8);
    visualization.getPeakMeter().setBounds (area.withLeft (area.getRight() - meterWidth));
    visualization.setBounds (getVisualizationArea());
    visualization.resetViewRect();
}

void LoudnessGui::paint (juce::Graphics& g)
{
    auto* manager = getLookAndFeelManager();
    const auto bar = getLocalBounds().removeFromTop (topBarHeight);
    g.setColour (findColour (juce::ResizableWindow::backgroundColourId));
    g.fillRect (bar);
    if (manager == nullptr)
        return;

    {
        juce::Graphics::ScopedSaveState state (g);
        manager->fillWithTexture (g, bar.toFloat(), false, 0.12f, 1, 0, true);
    }

    auto area = bar.reduced (12, 4);
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (manager->getTextFont (20.0f));
    g.drawText ("Qiv Loudness Meter", area.removeFromLeft (260), juce::Justification::centredLeft, true);

    const char* const names[] { "Source", "Target", "Output" };
    const int types[] { 0, 2, 3 };
    g.setFont (manager->getTextFont (15.0f));
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (manager->getColour (types[i]));
        g.drawText (names[i], area.removeFromLeft (96), juce::Justification::centredLeft, true);
    }

    // Once a context was checked and found wanting, the frames only clear the window.
    if (editor.getContextsCreated() > 0 && ! editor.isOpenGLUsable())
    {
        const auto output = manager->getColour (3);
        g.setColour (juce::Colour::fromHSV (juce::Colours::red.getHue(), output.getSaturation(), output.getBrightness(),
                                            output.getFloatAlpha()));
        g.setFont (manager->getTextFont (15.0f));
        g.drawText ("Error: Incompatible OpenGL. Unable to draw visualization", getVisualizationArea().reduced (8).removeFromTop (24),
                    juce::Justification::centred, true);
    }
}

void LoudnessGui::handleCommandMessage (int command)
{
    if (command >= 0 && command < (int) commandCounts.size())
        ++commandCounts[(std::size_t) command];
    if (command == 1)
        resized(); // the render size may have changed with the frame's targets
    repaint();
}

int LoudnessGui::getCommandCount (int command) const
{
    return command >= 0 && command < (int) commandCounts.size() ? commandCounts[(std::size_t) command] : 0;
}

void LoudnessGui::interfacesChanged()
{
    repaint();
}
