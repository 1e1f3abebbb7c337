#include <qiv_loudness/editor/LoudnessGuiLibrary.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

void LoudnessGuiLibrary::install() noexcept
{
    PluginLookAndFeelManager::installFactory();
    LoudnessAudioProcessor::setEditorFactory ([] (LoudnessAudioProcessor& processor, int width, int height) -> juce::AudioProcessorEditor* {
        return new LoudnessAudioProcessorEditor (processor, width, height);
    });
}
