#include <qiv_loudness/editor/LoudnessGuiLibrary.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/gui/PluginThreadProgressWindow.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

void LoudnessGuiLibrary::install() noexcept
{
    PluginLookAndFeelManager::installFactory();
    LoudnessAudioProcessor::setEditorFactory ([] (LoudnessAudioProcessor& processor, int width, int height) -> juce::AudioProcessorEditor* {
        return new LoudnessAudioProcessorEditor (processor, width, height);
    });
    // Long work started from a plug-in's editor (reading a file, exporting, checking files) shows
    // its progress with Cancel, and its errors, as in the standalone program, which installs its
    // own with the application's look.
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        PluginThreadProgressWindow::install (&LoudnessAudioProcessorEditor::styleProgressWindow);
}
