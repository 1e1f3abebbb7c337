#include "editor/LoudnessGuiLibrary.h"

#include "editor/LoudnessAudioProcessorEditor.h"
#include "gui/PluginLookAndFeelManager.h"
#include "processor/LoudnessAudioProcessor.h"

void LoudnessGuiLibrary::install() noexcept
{
    PluginLookAndFeelManager::installFactory();
    LoudnessAudioProcessor::setEditorFactory ([] (LoudnessAudioProcessor& processor, int width, int height) -> juce::AudioProcessorEditor* {
        return new LoudnessAudioProcessorEditor (processor, width, height);
    });
}
