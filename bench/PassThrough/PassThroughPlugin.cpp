// A plug-in that passes its input through and does nothing else: the reference the hosting
// benchmark and the Ardour check set beside the meter (the same JUCE, the same wrapper, the
// same buses), so that what they measure of a host's own cost is not counted as the meter's.
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
class PassThroughProcessor final : public juce::AudioProcessor
{
public:
    PassThroughProcessor()
        : AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                              .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "Qiv Pass Through"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    // The meter's layout rule: one layout on both main buses, unequal ones answered as supported
    // and refused when applied, so that the VST3 wrapper leaves the buses as they were.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return ! layouts.getMainInputChannelSet().isDisabled() && ! layouts.getMainOutputChannelSet().isDisabled();
    }

    bool canApplyBusesLayout (const BusesLayout& layouts) const override
    {
        return isBusesLayoutSupported (layouts) && layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet();
    }

    // The output buffer holds the input already: nothing to do.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PassThroughProcessor();
}
