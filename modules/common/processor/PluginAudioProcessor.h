// The framework's audio processor: host parameter bridge, its own value store, the
// editor-size state and a state block holding the state tree.
#pragma once

#include <common/processor/PluginAudioParameterState.h>
#include <common/params/PluginParams.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Editor size saved with the state. */
struct PluginEditorState
{
    /** The longest side a stored size may give; no display is wider. */
    static constexpr int maxSide = 16384;

    int width = 1024;
    int height = 576;

    void writeToTree (juce::ValueTree& tree, juce::ValueTree::Listener* excluded) const;
    /** A property that is missing or outside 1..maxSide leaves the field as it is. */
    void readFromTree (const juce::ValueTree& tree);
};

/** Marks the most-derived class for diagnostics. */
template <typename T>
struct PluginTrace
{
    virtual ~PluginTrace() = default;
};

class PluginAudioProcessor : public juce::AudioProcessor,
                             public PluginEditorState,
                             public PluginAudioParameterState,
                             public PluginParamsListener
{
public:
    /** The generic processor: stereo "Input" and "Output", defaults applied, every host parameter published. */
    PluginAudioProcessor();
    PluginAudioProcessor (const BusesProperties& buses, int floatCount, int intCount, int boolCount);
    ~PluginAudioProcessor() override;

    /** A new generic processor. */
    static std::unique_ptr<PluginAudioProcessor> createGeneric() { return std::make_unique<PluginAudioProcessor>(); }

    static BusesProperties makeBusesProperties (bool withSidechain);

    const juce::String getName() const override { return "QivLoudnessMeter"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The store this processor works on. */
    virtual PluginParams& getParams() { return params; }

    /** The keys of the last state read whose values were dropped (no usable number, damaged
        JSON), in state order; empty when none was. */
    virtual juce::StringArray getIgnoredStateKeys() const { return {}; }

    int getMainBusChannelCount() const;

    void paramFloatChanged (PluginParamFloat index, float, float newValue, int notifyTag) override;
    void paramIntChanged (PluginParamInt index, int, int newValue, int notifyTag) override;
    void paramBoolChanged (PluginParamBool index, bool, bool newValue, int notifyTag) override;

    void applyHostParameter (int hostIndex) override;

protected:
    PluginParams params;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginAudioProcessor)
};
