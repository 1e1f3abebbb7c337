// The one factory every plug-in wrapper calls. JUCE's wrappers mark their wrapper type around
// this call, so the processor knows which build it runs in.
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LoudnessAudioProcessor ("QivLoudnessMeter");
}
