// The product's audio processor: owns the engine and the audio-file mode, meters every host
// block through the engine, answers programs from the preset list, keeps the host, the buses
// and the open editors in step with the engine, and writes the gain change to host automation.
#pragma once

#include "audiofile/LoudnessAudioFile.h"
#include "audiofile/LoudnessAudioFilePlaybackState.h"
#include "engine/Loudness.h"
#include "engine/LoudnessInterfaces.h"
#include "engine/LoudnessListener.h"
#include "processor/LoudnessGainChangeWriteFeature.h"
#include "processor/PluginAudioProcessor.h"
#include "processor/PluginCaptureType.h"

#include <mutex>
#include <set>
#include <shared_mutex>

class LoudnessAudioProcessorEditor;

class LoudnessAudioProcessor : public PluginTrace<LoudnessAudioProcessor>,
                               public PluginAudioProcessor,
                               public LoudnessInterfaceManager,
                               public LoudnessListener,
                               public PluginOptionalBase<LoudnessGainChangeWriteFeature, 1>
{
public:
    /** productId types the state tree: "QivLoudnessMeter" in the product. */
    explicit LoudnessAudioProcessor (const char* productId);
    ~LoudnessAudioProcessor() override;

    //==============================================================================
    // Audio
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    /** The audio-file export's offline entry: position is the block's first sample in the file. */
    void processFileBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::int64 position,
                           bool bypassed, bool fileBlock);

    //==============================================================================
    // Host interface
    juce::AudioProcessorEditor* createEditor() override;
    /** The base answers false; hosts would then never open the product's editor. */
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& name) override;

    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    PluginParams& getParams() override { return engine; }

    //==============================================================================
    // Bridge overrides
    void applyHostParameter (int hostIndex) override;
    void hostParameterChanged (int hostIndex, float normalisedValue) override;
    bool isExcludedFromState (int kind, int catalogueIndex) override;

    //==============================================================================
    // Interface manager and engine listener
    void interfacesWillChange() override;
    void interfacesChanged() override;

    void parametersWillReset (bool resetMain, bool resetBlockSize, int notifyTag) override;
    void parametersReset (bool resetMain, bool resetBlockSize, int notifyTag) override;
    void channelTypesChanged (std::optional<juce::AudioChannelSet> layout) override;
    void latencyChanged (int samples) override;
    void updateRequested() override;
    void rebuildRequested() override;

    //==============================================================================
    // Operations for the GUI, the audio-file mode, the capture tool and the tests
    Loudness* getLoudness() noexcept { return &engine; }
    LoudnessAudioFile& getAudioFile() noexcept { return audioFile; }
    LoudnessAudioFilePlaybackState& getPlaybackState() noexcept { return playbackState; }
    std::recursive_mutex& getStateLock() noexcept { return stateLock; }

    /** Closes a loaded file under the state lock, then resets the meters and asks for a rebuild. */
    void closeAudioFile();

    /** The published default of a float in plain units, else its current value. */
    float getFloatDefault (int index) const;

    static juce::String getCaptureTypeSuffix (int captureType);

    /** The editor tells the processor it is going away. */
    void editorClosed (LoudnessAudioProcessorEditor* editor);
    int getNumEditors() const;

private:
    template <typename T>
    void processBlockImpl (juce::AudioBuffer<T>& buffer, juce::MidiBuffer& midi, juce::int64 position, bool bypassed,
                           bool fileBlock);
    /** Calls f with every open editor; skipped while an editor is being added or removed on
        another thread, so the audio thread never waits. */
    template <typename Function>
    void forEachEditor (Function&& f);
    void postRefresh (int command);

    static int floatCatalogueIndex (int index) noexcept { return index; }
    static int intCatalogueIndex (int index) noexcept { return PluginParams::numFloats + index; }
    static int boolCatalogueIndex (int index) noexcept { return PluginParams::numFloats + PluginParams::numInts + index; }

    std::set<LoudnessAudioProcessorEditor*> editors;
    mutable std::shared_mutex editorsLock;

public:
    Loudness engine;

private:
    std::recursive_mutex stateLock;
    LoudnessAudioFile audioFile;
    LoudnessAudioFilePlaybackState playbackState { this };

    const bool pluginBuild;
    bool wasPlaying = false;
    juce::AudioBuffer<float> workBuffer;
    int workBufferChannels = 0;
    int workBufferSamples = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessor)
};
