#include <qiv_loudness/gui/LoudnessGui.h>

#include <common/gui/PluginLookAndFeelManager.h>

LoudnessGui::LoudnessGui (LoudnessAudioProcessor& owner)
    : LoudnessInterfaceObserver ("LoudnessGui"), processor (owner)
{
    setOpaque (true);
}

LoudnessGui::~LoudnessGui() = default;

void LoudnessGui::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));

    auto* manager = getLookAndFeelManager();
    if (manager == nullptr)
        return;

    {
        juce::Graphics::ScopedSaveState state (g);
        manager->fillWithTexture (g, getLocalBounds().toFloat(), false, 0.12f, 1, 0, true);
    }

    auto area = getLocalBounds().reduced (24);
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (manager->getTextFont (24.0f));
    g.drawText ("Qiv Loudness Meter", area.removeFromTop (32), juce::Justification::centredLeft, true);

    const char* const names[] { "Source", "Target", "Output" };
    const int types[] { 0, 2, 3 };
    g.setFont (manager->getTextFont (15.0f));
    auto row = area.removeFromTop (28);
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (manager->getColour (types[i]));
        g.drawText (names[i], row.removeFromLeft (96), juce::Justification::centredLeft, true);
    }
}

void LoudnessGui::handleCommandMessage (int command)
{
    if (command >= 0 && command < (int) commandCounts.size())
        ++commandCounts[(std::size_t) command];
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
