#include <qiv_loudness/gui/LoudnessGui.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <common/gui/PluginLookAndFeelManager.h>

LoudnessGui::LoudnessGui (LoudnessAudioProcessor& owner, LoudnessAudioProcessorEditor& openedBy)
    : LoudnessInterfaceObserver ("LoudnessGui"), processor (owner), editor (openedBy), meter (openedBy)
{
    // Not opaque: the OpenGL frame shows through everything the root leaves unpainted.
    setOpaque (false);
    addAndMakeVisible (meter);
    startTimer (frameIntervalMs);
}

LoudnessGui::~LoudnessGui()
{
    stopTimer();
}

juce::Rectangle<int> LoudnessGui::getVisualizationArea() const
{
    return getLocalBounds().withTrimmedTop (topBarHeight).reduced (8).withTrimmedRight (meterWidth + 4);
}

void LoudnessGui::resized()
{
    const auto area = getLocalBounds().withTrimmedTop (topBarHeight).reduced (8);
    meter.setBounds (area.withLeft (area.getRight() - meterWidth));

    // The view rectangle of the frame, in render pixels.
    const auto view = getVisualizationArea().toFloat();
    const float sx = getWidth() > 0 && editor.getRenderWidth() > 0 ? (float) editor.getRenderWidth() / (float) getWidth() : 1.0f;
    const float sy = getHeight() > 0 && editor.getRenderHeight() > 0 ? (float) editor.getRenderHeight() / (float) getHeight() : 1.0f;
    editor.setViewRect ({ view.getX() * sx, view.getY() * sy, view.getWidth() * sx, view.getHeight() * sy });
    editor.setViewCentre ({ view.getCentreX() * sx, view.getCentreY() * sy });
}

void LoudnessGui::tick()
{
    if (auto* engine = getLoudness())
        meter.latchLevels (PeakGRMeter::readEngineLevels (*engine));
    meter.setLevels();
    editor.requestFrame();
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
