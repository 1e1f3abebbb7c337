#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include <qiv_loudness/processor/LoudnessStateSerialization.h>
#include <common/capture/PluginCapture.h>
#include <common/processor/PluginPlayHeadInfo.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/util/PluginRunFlags.h>
#include <common/util/PluginThreads.h>

namespace
{
bool isPluginBuild() { return ! juce::JUCEApplicationBase::isStandaloneApp(); }

/** The bus's view of the buffer; a bus that does not exist gives no channels. */
template <typename T>
juce::AudioBuffer<T> busView (const juce::AudioProcessor& processor, juce::AudioBuffer<T>& buffer, bool input, int bus)
{
    if (bus >= processor.getBusCount (input))
        return juce::AudioBuffer<T> (buffer.getArrayOfWritePointers(), 0, buffer.getNumSamples());
    return processor.getBusBuffer (buffer, input, bus);
}
} // namespace

//==============================================================================
LoudnessAudioProcessor::LoudnessAudioProcessor (const char* productId)
    : PluginAudioProcessor (makeBusesProperties (isPluginBuild()), PluginParams::numFloats, PluginParams::numInts,
                            PluginParams::numBools),
      pluginBuild (isPluginBuild())
{
    interfacesWillChange();
    setSlot (0, &engine);
    setSlot (1, engine.getLookAndFeelManager());
    setSlot (2, this);
    setSlot (3, &audioFile);
    interfacesChanged();

    engine.setHostWork ([this] { performHostWork(); });
    engine.LoudnessGlobals::setSlot (2, this);
    audioFile.setSlot (0, &engine);
    audioFile.setSlot (1, engine.getLookAndFeelManager());

    resetStateTree (juce::Identifier (productId != nullptr && *productId != 0 ? productId : ""));
    registerHostParameters (engine);

    engine.reset (true, true, 1);
    engine.loadDefaultPreset();
    engine.updatePresetIndex();
    engine.editorOpen = false;

    {
        std::lock_guard lock (getTreeLock());
        LoudnessStateSerializationBase<0> (&engine).writeParameters (getStateTree(), &engine, this, nullptr);
    }
    undoManager.clearUndoHistory();

    resetGainChangeWrite();
    if (floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE] != nullptr)
        startTimer (timerPeriodMs);
}

LoudnessAudioProcessor::~LoudnessAudioProcessor()
{
    liveInputRestore.cancelPendingUpdate();
    // The worker's host work uses members that go before the engine.
    engine.stopDeferredWork();
    stopTimer();
    // No host edit from a destructor: an open gesture is forgotten, the value goes to 0 quietly.
    activated = false;
    gestureOpen = false;
    resetGainChangeWrite();
    {
        std::lock_guard lock (stateLock);
        audioFile.closeFiles (&playbackState);
    }
    interfacesWillChange();
    setSlot (0, nullptr);
}

//==============================================================================
void LoudnessAudioProcessor::interfacesWillChange()
{
    if (auto* e = LoudnessInterfaceManager::getLoudness())
    {
        e->removeListener (static_cast<LoudnessListener*> (this));
        e->PluginParams::removeListener (static_cast<PluginParamsListener*> (this));
    }
}

void LoudnessAudioProcessor::interfacesChanged()
{
    if (auto* e = LoudnessInterfaceManager::getLoudness())
    {
        e->PluginParams::addListener (static_cast<PluginParamsListener*> (this));
        e->addListener (static_cast<LoudnessListener*> (this));
    }
}

//==============================================================================
void LoudnessAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    activated = true;
    if (audioFile.getFileState() != AUDIO_FILE_STATE_NONE)
    {
        // The engine keeps the file's rate; the playback follows the new processing rate.
        audioFile.updatePlaybackSource (playbackState, engine.getLayout());
        return;
    }

    // The layout first: the preparation then builds the measurements for it once. An unchanged
    // layout changes nothing (and a re-preparation then allocates nothing).
    std::optional<juce::AudioChannelSet> layout;
    if (getBusCount (true) > 0 && getChannelCountOfBus (true, 0) > 0)
        layout = getChannelLayoutOfBus (true, 0);
    else if (getBusCount (false) > 0)
        layout = getChannelLayoutOfBus (false, 0);
    if (layout.has_value() && engine.getLayout() != layout)
        engine.setChannelTypes (layout);

    const int inputs = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int outputs = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
    engine.prepareToPlay (samplesPerBlock, inputs, outputs, sampleRate);

    engine.notifyListenersSlot5();
    engine.notifyListenersSlot6();

    const int channels = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
    if (channels != workBufferChannels || samplesPerBlock != workBufferSamples)
    {
        workBuffer.setSize (channels, samplesPerBlock, false, false, true);
        workBufferChannels = channels;
        workBufferSamples = samplesPerBlock;
    }
}

void LoudnessAudioProcessor::releaseResources()
{
    activated = false;
    deactivateGainChangeWrite();
    // The engine and the work buffer keep their storage: hosts release and prepare again with
    // the same set-up (often on their audio thread), which then allocates nothing.
}

// The main buses are applied with one layout only. In the VST3 plug-in unequal ones are
// answered as supported, so that the wrapper tries a host's request as asked and, refused by
// canApplyBusesLayout, leaves the buses as they were. Answered as unsupported, the wrapper would
// adopt a layout of its own (the output's width on both buses) that a host ignoring the refusal
// does not process with, and would pass silence: Ardour 7.3 asks a stereo input and a mono
// output on a mono track, then processes both buses with two channels.
bool LoudnessAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    return input.size() > 0 && (input == output || (wrapperType == wrapperType_VST3 && output.size() > 0));
}

bool LoudnessAudioProcessor::canApplyBusesLayout (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet() && isBusesLayoutSupported (layouts);
}

//==============================================================================
void LoudnessAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, false, false);
}

void LoudnessAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, true, false);
}

void LoudnessAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, false, false);
}

void LoudnessAudioProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, true, false);
}

void LoudnessAudioProcessor::processFileBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                               juce::int64 position, bool bypassed, bool fileBlock)
{
    processBlockImpl (buffer, midi, position, bypassed, fileBlock);
}

template <typename T>
void LoudnessAudioProcessor::processBlockImpl (juce::AudioBuffer<T>& buffer, juce::MidiBuffer&, juce::int64 position,
                                               bool bypassed, bool fileBlock)
{
    announceRestoredValues();
    // A capture run drives the processor from its message thread; any other run only reads the flag.
    const bool capture = isCaptureRun();
    if (capture && captureFrameState.videoWrite)
        PluginCapture::prepareVideoRun (captureFrameState, &LoudnessAudioProcessor::getCaptureTypeSuffix);
    processBlockBody (buffer, position, bypassed, fileBlock);
    if (capture)
    {
        captureFrameState.renderedSamples += (std::uint64_t) buffer.getNumSamples();
        captureBlockPeakDb = std::max (captureBlockPeakDb, engine.getOutputPeakDb());
        ++captureBlocksSinceFrame;
        writeCaptureFrames();
    }
}

void LoudnessAudioProcessor::drawCaptureFramesDue()
{
    if (captureFrameState.videoWrite)
        PluginCapture::prepareVideoRun (captureFrameState, &LoudnessAudioProcessor::getCaptureTypeSuffix);
    writeCaptureFrames();
}

void LoudnessAudioProcessor::writeCaptureFrames()
{
    // Looked up anew for every use: the frame dispatches messages while it waits. Without a
    // ready renderer a frame that is due cannot be drawn, which ends the frames of the run.
    PluginCapture::writeFrames (
        captureFrameState, getSampleRate(), captureFrameState.renderedSamples,
        [this] {
            auto* editor = findCaptureEditor();
            if (editor == nullptr)
                return false;
            // The peak meter shows the blocks rendered since the frame before (a block that
            // reaches several frames is theirs alike) and the engine's hold after the last.
            if (captureBlocksSinceFrame > 0)
                captureFramePeakDb = captureBlockPeakDb;
            captureBlockPeakDb = Loudness::minusInf;
            captureBlocksSinceFrame = 0;
            editor->setCaptureMeterLevels (captureFramePeakDb, engine.getOutputPeakHoldDb(), engine.getGainDb());
            return editor->renderCaptureFrame();
        },
        [this] (int type) {
            auto* editor = findCaptureEditor();
            return editor != nullptr ? editor->getCaptureImage (type) : juce::Image();
        });
}

LoudnessEditorHandle* LoudnessAudioProcessor::findCaptureEditor()
{
    LoudnessEditorHandle* found = nullptr;
    forEachEditor ([&found] (LoudnessEditorHandle& editor) {
        if (found == nullptr && editor.isCaptureRendererReady())
            found = &editor;
    });
    return found;
}

template <typename T>
void LoudnessAudioProcessor::processBlockBody (juce::AudioBuffer<T>& buffer, juce::int64 position, bool bypassed, bool fileBlock)
{
    juce::ScopedNoDenormals noDenormals;
    audioThread.store (std::this_thread::get_id(), std::memory_order_relaxed);
    clearParameterEvents();

    const bool offline = fileBlock || isNonRealtime() || playbackState.getFadeState() != AUDIO_FADE_STATE_STOPPED;
    const auto info = readPlayHeadInfo (getPlayHead());
    const bool hostPlaying = info.timeInSamplesValid && info.isPlaying;

    engine.setHostTempo (engine.getBool (PLUGIN_PARAM_BOOL_HOST_BPM) && info.bpm.has_value()
                             ? (float) *info.bpm
                             : engine.getFloat (PLUGIN_PARAM_FLOAT_BPM));
    if (hostPlaying)
        position = info.timeInSamples;

    if (pluginBuild)
    {
        const bool started = info.isPlaying && ! wasPlaying;
        wasPlaying = info.isPlaying;
        // The reset builds new measurements: the engine's worker does it, the blocks go on.
        if (audioFile.getFileState() == AUDIO_FILE_STATE_NONE && engine.getBool (PLUGIN_PARAM_BOOL_RESET_ON_PLAY) && started)
            engine.requestWork (Loudness::workResetMeters);
    }

    const bool fileLoaded = audioFile.getFileState() >= AUDIO_FILE_STATE_LOADED;
    const bool filePlaying = fileLoaded && LoudnessAudioFile::isPlaying (playbackState);
    engine.setPlaybackState (hostPlaying || position != -1 || filePlaying ? (offline ? 3 : 2) : 1);

    // Host blocks are not metered while a file is loaded or written (the export's own blocks
    // are): the output carries the file's playback, silence when it does not play.
    const bool fileOwnsEngine = ! fileBlock && fileLoaded;
    std::unique_lock lock (stateLock, std::defer_lock);
    if (fileOwnsEngine)
    {
        if (lock.try_lock())
            audioFile.renderPlayback (playbackState, buffer);
        else
            buffer.clear();
        writeGainChange (0.0f, 0, false);
        return;
    }
    auto input = busView (*this, buffer, true, 0);
    auto output = busView (*this, buffer, false, 0);
    if (lock.try_lock())
    {
        const int inputs = std::min (input.getNumChannels(), engine.getPreparedInputChannels());
        const int outputs = std::min (output.getNumChannels(), engine.getPreparedOutputChannels());
        auto detector = busView (*this, buffer, true, engine.getBool (PLUGIN_PARAM_BOOL_SIDECHAIN) ? 1 : 0);
        engine.processBlock<T> (inputs, outputs, input, detector, output, position, bypassed);

        writeGainChange (engine.getGainDb(), buffer.getNumSamples() - 1, hostPlaying);
        return;
    }

    // A state load, or a file being opened or closed, holds the state: the block passes as one
    // the engine cannot take (the input with its gain, or silence with a latency). The engine
    // may be the file's meanwhile, prepared for its channels and arrangement: the host's channels
    // pass as the host gave them.
    engine.passBusyBlock<T> (input.getNumChannels(), output.getNumChannels(), input, output, findHostLayout());
    writeGainChange (0.0f, 0, false);
}

const juce::AudioChannelSet* LoudnessAudioProcessor::findHostLayout() const noexcept
{
    // The bus prepareToPlay takes the engine's layout from; a reference, never a copy.
    if (getBusCount (true) > 0 && getChannelCountOfBus (true, 0) > 0)
        return &getBus (true, 0)->getCurrentLayout();
    if (getBusCount (false) > 0)
        return &getBus (false, 0)->getCurrentLayout();
    return nullptr;
}

//==============================================================================
juce::AudioProcessorEditor* LoudnessAudioProcessor::createEditor()
{
    auto* factory = editorFactory.load();
    return factory != nullptr ? factory (*this, PluginEditorState::width, PluginEditorState::height) : nullptr;
}

void LoudnessAudioProcessor::editorOpened (LoudnessEditorHandle* editor)
{
    {
        std::unique_lock lock (editorsLock);
        editors.insert (editor);
    }
    engine.editorOpen = true;
}

void LoudnessAudioProcessor::editorClosed (LoudnessEditorHandle* editor)
{
    bool anyLeft = false;
    {
        std::unique_lock lock (editorsLock);
        editors.erase (editor);
        anyLeft = ! editors.empty();
    }
    engine.editorOpen.exchange (anyLeft);
}

int LoudnessAudioProcessor::getNumEditors() const
{
    std::shared_lock lock (editorsLock);
    return (int) editors.size();
}

template <typename Function>
void LoudnessAudioProcessor::forEachEditor (Function&& f)
{
    std::shared_lock lock (editorsLock, std::try_to_lock);
    if (! lock.owns_lock())
        return;
    for (auto* editor : editors)
        f (*editor);
}

void LoudnessAudioProcessor::postRefresh (int command)
{
    // The editors' list is locked: from the audio thread (a host automating a parameter) the
    // engine's worker hands the request on.
    if (isOnAudioThread())
    {
        if (engine.editorOpen.load())
        {
            pendingRefresh.fetch_or (1u << command);
            engine.requestWork (Loudness::workHost);
        }
        return;
    }
    postRefreshNow (command);
}

void LoudnessAudioProcessor::postRefreshNow (int command)
{
    forEachEditor ([command] (LoudnessEditorHandle& editor) { editor.postUpdate (command == 1); });
}

bool LoudnessAudioProcessor::isOnAudioThread() const noexcept
{
    return std::this_thread::get_id() == audioThread.load (std::memory_order_relaxed) || PluginThreads::isRealtimeThread();
}

void LoudnessAudioProcessor::performHostWork()
{
    if (const int program = pendingProgram.exchange (-1); program >= 0)
        loadProgram (program);
    const unsigned refresh = pendingRefresh.exchange (0);
    // Never the audio thread's path again: this runs on the worker, or wherever the pending
    // work is carried out (a thread that also processed blocks would raise the work forever).
    if ((refresh & 2u) != 0)
        postRefreshNow (1);
    if ((refresh & 1u) != 0)
        postRefreshNow (0);
}

//==============================================================================
int LoudnessAudioProcessor::getNumPrograms()
{
    // Hosts expect at least one program.
    return std::max (1, engine.getPresetCount());
}

int LoudnessAudioProcessor::getCurrentProgram()
{
    return engine.LoudnessPresets<0>::currentIndex;
}

void LoudnessAudioProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= engine.getPresetCount())
        return;

    // A host may change programs on its audio thread, and a load there would stall the audio;
    // on a thread of JUCE's own (the plug-in's private message thread) the parameter changes of
    // the load would reach the host from a thread it does not know. The engine's worker loads
    // the program then, and the host hears of the changes with the next blocks.
    if (isOnAudioThread() || ! PluginThreads::isHostThread())
    {
        pendingProgram = index;
        engine.requestWork (Loudness::workHost);
        return;
    }
    loadProgram (index);
}

void LoudnessAudioProcessor::loadProgram (int index)
{
    std::lock_guard lock (programLock);
    if (index < 0 || index >= engine.getPresetCount())
        return;

    const auto entry = engine.getPreset (index);
    engine.applyResetOnLoad (entry);
    if (LoudnessUserSettings::access()->loadPresetVisuals)
        engine.readTheme (engine.findThemeByName (entry.getProperty ("themeNameHint", {}).toString().toStdString()));
    engine.readPreset (entry, true);
    engine.updatePresetIndex();
    engine.notifyListenersSlot6();
}

const juce::String LoudnessAudioProcessor::getProgramName (int index)
{
    if (index < 0 || index >= engine.getPresetCount())
        return {};
    return engine.getPresetName (index);
}

void LoudnessAudioProcessor::changeProgramName (int index, const juce::String& name)
{
    if (index < 0 || index >= engine.getPresetCount())
        return;
    // The document's own entry: getPreset hands out a copy.
    if (auto* entry = engine.getDocuments().presets.getProperty ("presets", {})[index].getDynamicObject())
    {
        entry->setProperty ("name", name);
        engine.listsChanged();
    }
}

//==============================================================================
void LoudnessAudioProcessor::applyHostParameter (int hostIndex)
{
    int catalogueIndex = -1;
    if (hostIndex >= 0 && hostIndex < hostIndexToFloat.size() && hostIndexToFloat[hostIndex] >= 0)
        catalogueIndex = floatCatalogueIndex (hostIndexToFloat[hostIndex]);
    else if (hostIndex >= 0 && hostIndex < hostIndexToInt.size() && hostIndexToInt[hostIndex] >= 0)
        catalogueIndex = intCatalogueIndex (hostIndexToInt[hostIndex]);
    else if (hostIndex >= 0 && hostIndex < hostIndexToBool.size() && hostIndexToBool[hostIndex] >= 0)
        catalogueIndex = boolCatalogueIndex (hostIndexToBool[hostIndex]);

    // Latency-changing parameters reach the engine only through a state load or the store itself.
    if (! isApplyingTree() && catalogueIndex >= 0 && engine.isDeferredLatencyParameter (catalogueIndex))
        return;

    PluginAudioProcessor::applyHostParameter (hostIndex);
}

void LoudnessAudioProcessor::hostParameterChanged (int hostIndex, float)
{
    if (getRelayNotifyTag() != 0)
        return;
    if (auto* parameter = getParameters()[hostIndex]; parameter == nullptr || isMeterCategory (parameter->getCategory()))
        return;
    if (hostIndex < hostIndexToFloat.size() && isExcludedFromState (1, hostIndexToFloat[hostIndex]))
        return;
    engine.notifyListenersSlot5();
}

bool LoudnessAudioProcessor::isExcludedFromState (int kind, int catalogueIndex)
{
    return kind == 1 && (catalogueIndex == PLUGIN_PARAM_FLOAT_GAIN_REDUCTION || catalogueIndex == PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE);
}

//==============================================================================
void LoudnessAudioProcessor::parametersWillReset (bool, bool, int)
{
    std::lock_guard lock (stateLock);
    const bool hadFile = audioFile.getFileState() != AUDIO_FILE_STATE_NONE;
    audioFile.closeFiles (&playbackState);
    // The engine goes back to the device's rate once the reset and its notifications are over.
    if (hadFile)
        liveInputRestore.triggerAsyncUpdate();
}

void LoudnessAudioProcessor::parametersReset (bool, bool, int)
{
    activeSlot = 0;
    for (int slot = 0; slot < numSlots; ++slot)
        storeSlotState (slot);
    forEachEditor ([] (LoudnessEditorHandle& editor) { editor.postEditorCommand (3); });
}

void LoudnessAudioProcessor::channelTypesChanged (std::optional<juce::AudioChannelSet> layout)
{
    // A file's layout is the engine's while the file holds it, never the buses': the host goes on
    // processing with its own.
    if (layout.has_value() && audioFile.getFileState() == AUDIO_FILE_STATE_NONE)
    {
        // Both main buses at once: a change of one alone may be answered with unequal buses.
        auto buses = getBusesLayout();
        for (const bool input : { true, false })
            if (getBusCount (input) > 0)
                buses.getChannelSet (input, 0) = *layout;
        setBusesLayout (buses);
    }
    audioFile.updatePlaybackSource (playbackState, layout);
}

void LoudnessAudioProcessor::latencyChanged (int samples)
{
    if (samples != getLatencySamples())
        setLatencySamples (samples);
}

void LoudnessAudioProcessor::updateRequested()
{
    postRefresh (0);
}

void LoudnessAudioProcessor::rebuildRequested()
{
    // A full request also marks the plain one (postUpdate (true)).
    postRefresh (1);
}

//==============================================================================
bool LoudnessAudioProcessor::openAudioFiles (const juce::StringArray& paths)
{
    // Playback fades out while the audio thread can still render it.
    audioFile.stopPlayback (playbackState, false);

    bool loaded = false;
    {
        std::lock_guard lock (stateLock);
        loaded = audioFile.loadFiles (playbackState, paths, true);
        if (! loaded)
        {
            audioFile.closeFiles (&playbackState);
            prepareForLiveInput();
        }
    }
    engine.notifyListenersSlot6();
    return loaded;
}

void LoudnessAudioProcessor::closeAudioFile()
{
    if (audioFile.getFileState() == AUDIO_FILE_STATE_NONE)
        return;
    audioFile.stopPlayback (playbackState, false);
    {
        std::lock_guard lock (stateLock);
        audioFile.closeFiles (&playbackState);
        prepareForLiveInput();
    }
    engine.resetMeters();
    engine.notifyListenersSlot6();
}

void LoudnessAudioProcessor::LiveInputRestore::handleAsyncUpdate()
{
    std::lock_guard lock (owner.stateLock);
    owner.prepareForLiveInput();
}

void LoudnessAudioProcessor::prepareForLiveInput()
{
    // A loaded file had the engine at its own rate and width: back to the host's.
    if (audioFile.getFileState() == AUDIO_FILE_STATE_NONE && getSampleRate() > 0.0 && getBlockSize() > 0)
        prepareToPlay (getSampleRate(), getBlockSize());
}

float LoudnessAudioProcessor::getFloatDefault (int index) const
{
    const float current = index >= 0 && index < PluginParams::numFloats ? engine.getFloat ((PluginParamFloat) index) : 0.0f;
    return getHostFloatDefault (index, current);
}

juce::String LoudnessAudioProcessor::getCaptureTypeSuffix (int captureType)
{
    switch (captureType)
    {
        case CAPTURE_TYPE_NORMAL: return {};
        case CAPTURE_TYPE_720P: return "-720p";
        case CAPTURE_TYPE_RDA_LANDSCAPE: return "-rda-landscape";
        case CAPTURE_TYPE_RDA_SQUARE: return "-rda-square";
        case CAPTURE_TYPE_RDA_VERTICAL: return "-rda-vertical";
        default: return "-unknown";
    }
}
