// The product's audio processor: owns the engine and the audio-file mode, meters every host
// block through the engine, answers programs from the preset list, keeps the host, the buses
// and the open editors in step with the engine, and writes the gain change to host automation.
#pragma once

#include <qiv_loudness/audiofile/LoudnessAudioFile.h>
#include <qiv_loudness/audiofile/LoudnessAudioFilePlaybackState.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>
#include <qiv_loudness/engine/LoudnessListener.h>
#include <qiv_loudness/processor/LoudnessEditorHandle.h>
#include <qiv_loudness/processor/LoudnessGainChangeWriteFeature.h>
#include <common/capture/PluginCaptureFrameState.h>
#include <common/processor/PluginAudioProcessor.h>
#include <common/processor/PluginCaptureType.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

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
    // Audio. Threads and locks: see the map above the engine's class (engine/Loudness.h).
    /** The host's activation: the message thread or a host's real-time thread, never while a
        block runs. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    /** The main buses carry one layout; see the definition for what the VST3 plug-in answers. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool canApplyBusesLayout (const BusesLayout& layouts) const override;

    /** The audio thread (a capture run: the message thread). Never allocates; it only try-locks,
        except that a capture run's blocks wait for the engine's timeline and history locks. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    /** The audio-file export's offline entry (the export's thread, under the state lock) and the
        file playback's: position is the block's first sample in the file. */
    void processFileBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::int64 position,
                           bool bypassed, bool fileBlock);

    //==============================================================================
    // Host interface: the message thread, except where noted.
    /** The editor made by the installed editor factory; null without one. */
    juce::AudioProcessorEditor* createEditor() override;
    /** True once the GUI library installed its editor factory. */
    bool hasEditor() const override { return editorFactory.load() != nullptr; }

    /** Builds the product's editor; the GUI library installs it before any processor exists. */
    using EditorFactory = juce::AudioProcessorEditor* (*) (LoudnessAudioProcessor& processor, int width, int height);
    static void setEditorFactory (EditorFactory factory) noexcept { editorFactory.store (factory); }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    /** Any thread: on the audio thread the engine's worker loads the program. */
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& name) override;

    /** The message thread or a host's state thread. A save waits for the program and tree locks
        only, so that blocks go on meanwhile; a load holds the state lock too. */
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    juce::StringArray getIgnoredStateKeys() const override;

    PluginParams& getParams() override { return engine; }

    //==============================================================================
    // Bridge overrides: the thread that changed the parameter, the audio thread included.
    void applyHostParameter (int hostIndex) override;
    void hostParameterChanged (int hostIndex, float normalisedValue) override;
    bool isExcludedFromState (int kind, int catalogueIndex) override;

    //==============================================================================
    // Interface manager (message thread) and engine listener (the notifying thread, the audio
    // thread included: refreshes asked there go to the engine's worker).
    void interfacesWillChange() override;
    void interfacesChanged() override;

    void parametersWillReset (bool resetMain, bool resetBlockSize, int notifyTag) override;
    void parametersReset (bool resetMain, bool resetBlockSize, int notifyTag) override;
    void channelTypesChanged (std::optional<juce::AudioChannelSet> layout) override;
    void latencyChanged (int samples) override;
    void updateRequested() override;
    void rebuildRequested() override;

    //==============================================================================
    // Operations for the GUI, the audio-file mode, the capture tool and the tests: the message
    // thread unless noted (the accessors any thread).
    Loudness* getLoudness() noexcept { return &engine; }
    LoudnessAudioFile& getAudioFile() noexcept { return audioFile; }
    LoudnessAudioFilePlaybackState& getPlaybackState() noexcept { return playbackState; }
    std::recursive_mutex& getStateLock() noexcept { return stateLock; }
    /** Between prepareToPlay and releaseResources: the span in which host edits may go out. */
    bool isActive() const noexcept { return activated.load(); }

    /** Opens the first path as the audio file (a chooser when the list is empty), under the state
        lock; a load that does not reach state 2 closes the file again. The editor's file drop and
        the pages' open action call it on the message thread. */
    virtual bool openAudioFiles (const juce::StringArray& paths);

    /** Fades a playing file out, closes it under the state lock and readies the engine for live
        input again, then resets the meters and asks for a rebuild. */
    void closeAudioFile();

    /** The published default of a float in plain units, else its current value. */
    float getFloatDefault (int index) const;

    static juce::String getCaptureTypeSuffix (int captureType);
    /** The frame output of a capture run: options, frame counter and video writers. */
    PluginCaptureFrameState& getCaptureFrameState() noexcept { return captureFrameState; }
    /** Capture runs: the frames the processed audio has reached, as after a block (a render
        stopped before its first block: the first frame). */
    void drawCaptureFramesDue();

    //==============================================================================
    // Comparison slots A, B and C: the message thread (the state calls read and write them
    // under the program lock).
    static constexpr int numSlots = 3;
    static constexpr int SLOT_C = 2;

    /** A complete setting of the published parameters. `present` marks the values a slot holds:
        a slot read from a state without some parameter leaves that parameter alone on recall. */
    struct ComparisonSlot
    {
        std::array<float, PluginParams::numFloats> floatValues {};
        std::array<int, PluginParams::numInts> intValues {};
        std::array<bool, PluginParams::numBools> boolValues {};
        std::array<bool, PluginParams::numFloats> floatPresent {};
        std::array<bool, PluginParams::numInts> intPresent {};
        std::array<bool, PluginParams::numBools> boolPresent {};
        bool hasState = false;
    };

    void storeSlotState (int slot);
    ComparisonSlot& clearSlotState (int slot);
    void recallSlotState (int slot);
    /** The slot buttons: stores the active slot, recalls the target and makes it active. */
    void switchToSlot (int target);
    int getActiveState() const noexcept { return activeSlot; }
    /** Makes a slot the active one without storing or recalling any. */
    void setActiveState (int slot) noexcept
    {
        if (slot >= 0 && slot < numSlots)
            activeSlot = slot;
    }
    const ComparisonSlot& getSlot (int slot) const { return comparisonSlots[(std::size_t) slot]; }

    void writeSlotStates (juce::ValueTree& tree);
    /** Reads the slots; a present slot value that is no usable number is added to `ignored`. */
    void readSlotStates (const juce::ValueTree& tree, juce::StringArray& ignored);

    //==============================================================================
    // Preset context of the state block: under the program lock.
    void writePresetContext (juce::ValueTree& tree, juce::ValueTree::Listener* listenerToExclude);
    /** Reads the preset context; a channel arrangement that is not readable JSON is added to `ignored`. */
    void readPresetContext (juce::ValueTree& tree, juce::StringArray& ignored);

    /** Message thread. An editor announces itself at the end of its construction ... */
    void editorOpened (LoudnessEditorHandle* editor);
    /** ... and tells the processor it is going away. */
    void editorClosed (LoudnessEditorHandle* editor);
    /** Any thread but the audio thread (it takes the editors' lock). */
    int getNumEditors() const;

private:
    /** The block with the capture's frame hooks around it (capture runs only). */
    template <typename T>
    void processBlockImpl (juce::AudioBuffer<T>& buffer, juce::MidiBuffer& midi, juce::int64 position, bool bypassed,
                           bool fileBlock);
    template <typename T>
    void processBlockBody (juce::AudioBuffer<T>& buffer, juce::int64 position, bool bypassed, bool fileBlock);
    /** The layout of the main bus the engine is prepared from for live input (the input, or the
        output without input channels); null without either. */
    const juce::AudioChannelSet* findHostLayout() const noexcept;
    /** Capture runs: the frames the processed audio has reached, drawn by the open editor. */
    void writeCaptureFrames();
    /** The first open editor that can draw capture frames, or null. */
    LoudnessEditorHandle* findCaptureEditor();
    /** Calls f with every open editor; skipped while an editor is being added or removed on
        another thread, so the audio thread never waits. */
    template <typename Function>
    void forEachEditor (Function&& f);
    void postRefresh (int command);
    /** Posts to the open editors without the audio thread's hand-over. */
    void postRefreshNow (int command);
    void prepareForLiveInput();
    /** The engine worker's share of the processor: program loads and refresh messages asked for
        on threads that must not do them. */
    void performHostWork();
    void loadProgram (int index);
    /** The host's audio thread: the one that processed the last block, or any real-time thread. */
    bool isOnAudioThread() const noexcept;

    static int floatCatalogueIndex (int index) noexcept { return index; }
    static int intCatalogueIndex (int index) noexcept { return PluginParams::numFloats + index; }
    static int boolCatalogueIndex (int index) noexcept { return PluginParams::numFloats + PluginParams::numInts + index; }

    static inline std::atomic<EditorFactory> editorFactory { nullptr };
    std::set<LoudnessEditorHandle*> editors;
    mutable std::shared_mutex editorsLock;

public:
    Loudness engine;

private:
    /** Held while a program loads and while the state block is written or read (taken before
        stateLock, see the lock map in engine/Loudness.h): the preset store's current name and
        index, the comparison slots and the preset context belong to it. */
    std::recursive_mutex programLock;
    /** Held while a state loads, a file opens or closes, and around each export block; every
        host block try-locks it. */
    mutable std::recursive_mutex stateLock;
    /** The keys the last state read dropped (under stateLock). */
    juce::StringArray ignoredStateKeys;
    LoudnessAudioFile audioFile;
    LoudnessAudioFilePlaybackState playbackState { this };

    std::array<ComparisonSlot, numSlots> comparisonSlots {};
    PluginCaptureFrameState captureFrameState;
    /** Capture runs: the highest output peak of the blocks rendered since the last frame, how
        many there were, and the peak the last frame showed (dBFS). */
    float captureBlockPeakDb = Loudness::minusInf, captureFramePeakDb = Loudness::minusInf;
    int captureBlocksSinceFrame = 0;
    int activeSlot = 0;

    const bool pluginBuild;
    std::atomic<std::thread::id> audioThread {};
    std::atomic<bool> activated { false };
    std::atomic<int> pendingProgram { -1 };
    std::atomic<unsigned> pendingRefresh { 0 }; ///< bit n: command message n
    bool wasPlaying = false;

    /** Readies the engine for live input after a parameter reset closed the loaded file. */
    struct LiveInputRestore : juce::AsyncUpdater
    {
        explicit LiveInputRestore (LoudnessAudioProcessor& p) : owner (p) {}
        void handleAsyncUpdate() override;
        LoudnessAudioProcessor& owner;
    } liveInputRestore { *this };
    juce::AudioBuffer<float> workBuffer;
    int workBufferChannels = 0;
    int workBufferSamples = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessor)
};
