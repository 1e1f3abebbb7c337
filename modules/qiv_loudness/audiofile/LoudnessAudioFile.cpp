#include <qiv_loudness/audiofile/LoudnessAudioFile.h>

#include <qiv_loudness/audiofile/LoudnessAudioFileReader.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/settings/PluginGlobals.h>
#include <common/util/PluginProgressWindow.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace
{
/** The engine's iteration order of the loudness types. */
constexpr std::array<int, 12> typeOrder { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 };

juce::File fileOfName (const juce::String& name)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (name);
}
} // namespace

//==============================================================================
LoudnessAudioFile::LoudnessAudioFile() = default;

LoudnessAudioFile::~LoudnessAudioFile()
{
    closeFiles (nullptr);
}

void LoudnessAudioFile::refresh()
{
    if (auto* engine = getLoudness())
        engine->notifyRefresh();
}

void LoudnessAudioFile::fail (PluginProgressWindow& window, const juce::String& message)
{
    lastError = message;
    window.reportError (message);
}

void LoudnessAudioFile::setHistogramSwitches (bool source, bool normal, bool target, bool output)
{
    auto* engine = getLoudness();
    std::lock_guard lock (engine->historyMutex);
    auto& histograms = engine->history.getLevelHistograms();
    histograms.setUpdateEnabled (MEASUREMENT_TYPE_SOURCE, source);
    histograms.setUpdateEnabled (MEASUREMENT_TYPE_NORMAL, normal);
    histograms.setUpdateEnabled (MEASUREMENT_TYPE_TARGET, target);
    histograms.setUpdateEnabled (MEASUREMENT_TYPE_OUTPUT, output);
}

//==============================================================================
juce::String LoudnessAudioFile::makeWindowTitle (const char* fileName)
{
    if (fileName == nullptr)
        return PluginGlobals::applicationName;

    auto name = juce::String::fromUTF8 (fileName);
    const int separator = name.lastIndexOfChar (juce::File::getSeparatorChar());
    if (separator >= 0)
        name = name.substring (separator + 1);
    if (name.length() > 75)
        name = name.substring (0, 72) + "...";
    return name;
}

void LoudnessAudioFile::updateWindowTitle (LoudnessAudioFilePlaybackState& playback, const char* fileName)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;
    auto* processor = playback.getProcessor();
    if (processor == nullptr)
        return;
    if (auto* editor = processor->getActiveEditor())
        if (auto* window = editor->findParentComponentOfClass<juce::DocumentWindow>())
            window->setName (makeWindowTitle (fileName));
}

//==============================================================================
bool LoudnessAudioFile::loadFiles (LoudnessAudioFilePlaybackState& playback, const juce::StringArray& names, bool replaceList)
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return false;

    closeFiles (&playback);
    lastError.clear();
    layoutBeforeLoad = engine->getLayout();

    PluginProgressWindow window ("loading audio source ...");

    if (formatManager.getNumKnownFormats() == 0)
    {
        formatManager.clearFormats();
        formatManager.registerBasicFormats();
    }

    juce::String name;
    if (replaceList)
    {
        if (names.isEmpty())
        {
            juce::FileChooser chooser ("Select an audio file", {}, formatManager.getWildcardForAllFormats(), true);
            if (! chooser.browseForFileToOpen())
            {
                closeFiles (&playback);
                return false;
            }
            fileList = juce::StringArray (chooser.getResult().getFullPathName());
        }
        else
        {
            fileList = names;
        }
        name = fileList[0];
    }
    else
    {
        if (names.isEmpty())
            return false;
        name = names[0];
    }

    updateWindowTitle (playback, name.toRawUTF8());

    const auto file = fileOfName (name);
    const bool loaded = window.run ([&] { return runLoadTask (playback, file, replaceList, window); });

    if (loaded)
    {
        auto* processor = playback.getProcessor();
        preparePlaybackSource (playback, layoutBeforeLoad, layout, sampleRate, channelCount, length,
                               processor != nullptr ? processor->getBlockSize() : 0,
                               processor != nullptr ? processor->getSampleRate() : 0.0);
    }
    engine->setChannelTypes (layoutBeforeLoad);

    if (! loaded)
        updateWindowTitle (playback, nullptr);
    return loaded;
}

bool LoudnessAudioFile::runLoadTask (LoudnessAudioFilePlaybackState& playback, const juce::File& file, bool replaceList,
                                     PluginProgressWindow& window)
{
    auto* engine = getLoudness();
    const auto progress = [&window] (double fraction) { return window.progress (fraction); };

    stopPlayback (playback, false);
    {
        std::lock_guard chain (playback.getChainLock());
        playback.requestedStart = 0;
        playback.startRequested = false;
    }

    setHistogramSwitches (true, true, true, true);
    {
        std::lock_guard lock (engine->historyMutex);
        engine->history.getLevelHistograms().reset (LoudnessHistograms::allChannels, LOUDNESS_TYPE_CURRENT,
                                                    LoudnessHistograms::allSets);
        engine->history.noteChange();
    }

    fileState.setState (AUDIO_FILE_STATE_READING);
    refresh();

    // The file is judged by the file check's rules before anything is allocated for its audio.
    const auto reader = std::make_unique<LoudnessAudioFileReader> (file);
    juce::String refused = reader->getError();
    const bool unreadable = refused.isNotEmpty();
    if (! unreadable)
        refused = readerOpened (playback, *reader);

    if (refused.isNotEmpty())
    {
        if (unreadable)
        {
            channelCount = 0;
            sampleRate = 0.0;
        }
        fail (window, refused);
        engine->setOptimizationState (0);
        closeFiles (&playback);
        refresh();
        engine->trackTimedSelection (1, -1);
        return false;
    }

    window.setStatus ("reading and analyzing audio samples ...");
    const int blockSize = engine->getBlockSizeSamples();
    bool allocated = false;
    {
        std::lock_guard lock (sampleLock);
        allocated = allocateSamples (blockSize);
    }

    // The samples are read on a thread of their own while the analysis measures what has been
    // read; progress and cancellation stay on this thread.
    constexpr int stillReading = 0, allRead = 1, readStopped = 2, readBroken = 3;
    PluginFillProgress written;
    std::atomic<double> readFraction { 0.0 };
    std::atomic<bool> stopReading { false };
    std::atomic<int> readState { allocated ? stillReading : readBroken };
    struct ReadThread
    {
        std::atomic<bool>& stop;
        std::thread thread;
        void join()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
        ~ReadThread() { join(); }
    } reading { stopReading, {} };
    if (allocated)
        reading.thread = std::thread ([&] {
            std::lock_guard lock (sampleLock);
            const auto readProgress = [&] (double fraction) {
                readFraction = fraction;
                return ! stopReading.load();
            };
            // A WAV file is read on as many threads as analyse it. The audio must also end where
            // the header said it would.
            const bool ok = fillSamples (*reader, blockSize, readProgress, &written, analysisWorkers) && reader->finish();
            if (ok)
                written.publish (std::numeric_limits<std::int64_t>::max());
            readState = ok ? allRead : stopReading.load() ? readStopped
                                                          : readBroken;
        });

    bool result = false;
    if (allocated)
    {
        const auto both = [&] (double fraction) {
            if (readState.load() == readBroken)
                return false; // the analysis stops with the reading
            return progress (0.5 * readFraction.load() + 0.5 * fraction);
        };
        result = analyze (playback, both, replaceList, &written);
        reading.join();
        // A file is loaded only with every sample read.
        result = result && readState.load() == allRead;
    }

    if (readState.load() == readBroken)
    {
        fail (window, reader->getError().isNotEmpty() ? reader->getError() : juce::String ("Failed to read audio samples."));
        engine->setOptimizationState (0);
        refresh();
    }
    else if (! result)
    {
        // A cancel is the user's own; any other failure is shown to them.
        if (window.shouldExit())
            lastError = "Loading was cancelled.";
        else
            fail (window, "The loudness analysis did not complete.");
    }

    refresh();
    engine->trackTimedSelection (1, -1);

    {
        std::lock_guard lock (engine->historyMutex);
        auto& histograms = engine->history.getLevelHistograms();
        if (histograms.isSetEnabled (MEASUREMENT_TYPE_SOURCE))
            for (int type : typeOrder)
                if (histograms.isTypeEnabled ((LoudnessWindowType) type))
                    for (int channel = 0; channel < histograms.getChannelCount(); ++channel)
                        histograms.mapToTargetDistribution (channel, (LoudnessWindowType) type, MEASUREMENT_TYPE_SOURCE);
    }
    // From here on only the Output histograms accumulate; the others keep the file's analysis.
    setHistogramSwitches (false, false, false, true);
    return result;
}

juce::String LoudnessAudioFile::readerOpened (LoudnessAudioFilePlaybackState& playback, juce::AudioFormatReader& reader)
{
    auto* engine = getLoudness();
    const int blockSize = std::max (1, engine->getBlockSizeSamples (reader.sampleRate));

    // The whole file goes into memory: refuse it before anything is allocated when it cannot fit.
    auto error = takeReaderProperties (reader, blockSize);
    if (error.isNotEmpty())
        return error;

    updatePlaybackSource (playback, layout);
    engine->setChannelTypes (layout);
    engine->prepareToPlay (blockSize, channelCount, channelCount, sampleRate);
    engine->prepare (channelCount, channelCount, true, sampleRate);
    return {};
}

LoudnessAudioFile::SavedSettings LoudnessAudioFile::getSavedSettings() const
{
    const auto* engine = getLoudness();
    if (engine == nullptr)
        return {};
    return { engine->getUserBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD), engine->getUserBool (PLUGIN_PARAM_BOOL_SHOW_STATS),
             engine->getUserBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING), engine->getUserInt (PLUGIN_PARAM_INT_RASTER_TYPE) };
}

int LoudnessAudioFile::viewForFile (int rasterType) noexcept
{
    // The analysis fills the level histograms: a view of loudness stays as the user chose it;
    // "None" and the delta views (their histograms are emptied for the file) give way to the
    // loudness view of their kind.
    switch (rasterType)
    {
        case 1:
        case 3:
        case 5: return rasterType;
        case 4: return 3;
        case 6: return 5;
        default: return 1;
    }
}

bool LoudnessAudioFile::analyze (LoudnessAudioFilePlaybackState& playback, const Progress& progress, bool resetAllTypes,
                                 const PluginFillProgress* written)
{
    auto* engine = getLoudness();
    engine->attachAudioFileHistory (1);

    // The file's own view, shown in place of the user's values until the file closes.
    engine->setTemporaryBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true);
    engine->setTemporaryBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, false);
    engine->setTemporaryBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, true);
    engine->setTemporaryInt (PLUGIN_PARAM_INT_RASTER_TYPE, viewForFile (engine->getInt (PLUGIN_PARAM_INT_RASTER_TYPE)));
    // Resets and rebuilds these changes asked of the engine's worker happen now, not in the
    // middle of the run, where they would empty what it has recorded.
    engine->runDeferredWork();

    engine->setOptimizationState (2);
    refresh();

    const bool analysed = engine->analyzeBuffer (
        sampleBuffer, [&progress] (float fraction) { return ! progress || progress ((double) fraction); }, analysisWorkers, written);
    if (! analysed)
    {
        releasePlayback (playback);
        engine->setOptimizationState (3);
        return false;
    }

    engine->setOptimizationState (3);
    if (resetAllTypes)
    {
        // What earlier live metering left in the delta histograms; the level histograms now hold
        // the file's analysis and stay.
        std::lock_guard lock (engine->historyMutex);
        engine->history.getDeltaHistograms().reset (LoudnessHistograms::allChannels, LOUDNESS_TYPE_CURRENT,
                                                    LoudnessHistograms::allSets);
        engine->history.noteChange();
    }
    if (const int raster = engine->getInt (PLUGIN_PARAM_INT_RASTER_TYPE); viewForFile (raster) != raster)
        engine->setTemporaryInt (PLUGIN_PARAM_INT_RASTER_TYPE, viewForFile (raster));
    fileState.setState (AUDIO_FILE_STATE_LOADED);
    return true;
}

void LoudnessAudioFile::closeFiles (LoudnessAudioFilePlaybackState* playback)
{
    if (getFileState() == AUDIO_FILE_STATE_NONE)
        return;

    if (playback != nullptr)
    {
        releasePlayback (*playback);
    }
    else if (auto* attachedPlayback = lastPlayback)
    {
        // No playback source given: still make sure none renders from the samples freed below.
        std::lock_guard chain (attachedPlayback->getChainLock());
        if (attachedPlayback->attached.load() == this)
        {
            attachedPlayback->resampler.reset();
            attachedPlayback->attached = nullptr;
            attachedPlayback->totalLength = 0;
        }
    }

    fileState.setState (AUDIO_FILE_STATE_NONE);

    // What the user changed while the file was loaded stays as they set it; the file's analysis
    // goes with it (the controls it locked are free again).
    if (auto* engine = getLoudness())
    {
        engine->restoreUserValues();
        engine->setOptimizationState (0);
    }

    std::lock_guard lock (sampleLock);
    releaseSamples();
}
