// The one factory every plug-in wrapper calls. JUCE's wrappers mark their wrapper type around
// this call, so the processor knows which build it runs in. The GUI library is connected first:
// the engine then builds its look-and-feel manager and the processor opens the product's editor.
#include <qiv_loudness/editor/LoudnessGuiLibrary.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    LoudnessGuiLibrary::install();
    return new LoudnessAudioProcessor ("QivLoudnessMeter");
}
