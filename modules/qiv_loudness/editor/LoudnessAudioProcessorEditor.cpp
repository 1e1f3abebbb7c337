#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>

#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

LoudnessAudioProcessorEditor::LoudnessAudioProcessorEditor (LoudnessAudioProcessor& p, int width, int height)
    : juce::GenericAudioProcessorEditor (p),
      owner (p)
{
    setResizable (true, true);
    setSize (std::max (width, 320), std::max (height, 240));
}

LoudnessAudioProcessorEditor::~LoudnessAudioProcessorEditor()
{
    owner.editorClosed (this);
}

void LoudnessAudioProcessorEditor::handleCommandMessage (int command)
{
    if (command == 0 || command == 1)
    {
        refreshFlags[(std::size_t) command] = false;
        repaint();
    }
    if (command >= 0 && command < (int) handledCommands.size())
        ++handledCommands[(std::size_t) command];
}
