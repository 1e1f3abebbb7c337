// Audio-file mode of one processor: one audio file loaded whole into memory, analysed by the
// engine so that histograms, history and statistics describe the whole file, played through the
// engine, and written out again as a 32-bit float WAV file. File states: 0 no file, 1 reading,
// 2 loaded and analysed, 4 writing an export. The processor silences live input from state 2 on.
//
// Long work (reading and analysing, writing an export) runs through PluginProgressWindow: behind
// a progress window when the GUI has installed one, otherwise on the calling thread.
#pragma once

#include <qiv_loudness/audiofile/LoudnessAudioFilePlaybackState.h>
#include <common/audiofile/PluginAudioFileData.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>
#include <common/util/StateMachine.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace PluginUntrustedFile
{
class Temporary;
}

class PluginProgressWindow;

/** The state machine of the file state. */
class PluginAudioFileState
{
public:
    virtual ~PluginAudioFileState() = default;

protected:
    StateMachine<AudioFileState> fileState;
};

class LoudnessAudioFile : public LoudnessInterfaces<false, false, false, false>,
                          public PluginAudioFileState,
                          public PluginAudioFileData,
                          public StateMachine<AudioFadeState>::StateMachineListener
{
public:
    using Progress = std::function<bool (double)>;

    LoudnessAudioFile();
    ~LoudnessAudioFile() override;

    AudioFileState getFileState() const { return fileState.getState(); }
    StateMachine<AudioFileState>& getFileStateMachine() noexcept { return fileState; }

    /** Why the last load or export failed (empty after a success). */
    const juce::String& getLastError() const noexcept { return lastError; }

    //==============================================================================
    // Load, analyse and close (message thread; the processor holds its engine lock around them)

    /** Closes any open file, then reads and analyses one file: with replaceList the file list
        becomes `names` (or the file picked in a chooser when `names` is empty) and its first
        entry is loaded; without it the list stays and names[0] is loaded. True in state 2. */
    bool loadFiles (LoudnessAudioFilePlaybackState& playback, const juce::StringArray& names, bool replaceList);
    /** Returns to state 0 and gives the settings the load showed temporary values of the user's
        values back (those the user changed meanwhile stay); nothing in state 0.
        Waits for a render that reads the samples and detaches the playback source. */
    void closeFiles (LoudnessAudioFilePlaybackState* playback);
    /** The raster type shown while a file is loaded, given the user's: a loudness view is
        kept; "None" and the delta views give way to the loudness view of their kind. */
    static int viewForFile (int rasterType) noexcept;
    /** Analyses the loaded samples with the engine (part of the load); with `written`, while
        they are still being read (see Loudness::analyzeBuffer). */
    bool analyze (LoudnessAudioFilePlaybackState& playback, const Progress& progress, bool resetAllTypes,
                  const PluginFillProgress* written = nullptr);
    /** Takes over the reader's properties and readies the engine at the file's rate and width;
        empty on success, else why the file cannot be loaded (nothing changed then). */
    juce::String readerOpened (LoudnessAudioFilePlaybackState& playback, juce::AudioFormatReader& reader);
    /** Names the standalone window after the file (the product name without one). */
    void updateWindowTitle (LoudnessAudioFilePlaybackState& playback, const char* fileName);
    /** The window title for a file name: the part after the last backslash, cut to 72
        characters and "..." when longer than 75; the product name without a name. */
    static juce::String makeWindowTitle (const char* fileName);

    //==============================================================================
    // Playback

    void updatePlaybackSource (LoudnessAudioFilePlaybackState& playback, std::optional<juce::AudioChannelSet> layout);
    void preparePlaybackSource (LoudnessAudioFilePlaybackState& playback, std::optional<juce::AudioChannelSet> playbackLayout,
                                std::optional<juce::AudioChannelSet> fileLayout, double fileRate, int channels, int fileLength,
                                int blockSize, double processingRate);
    /** The playback source's blocks: the file's samples from its read position through the
        engine's block processing. */
    void renderBlock (LoudnessAudioFilePlaybackState& playback, const juce::AudioSourceChannelInfo& info);

    /** The processor's pull on the audio thread: while the file plays, the next block at the
        processing rate, faded and mapped onto the output's channels; silence otherwise. Never
        waits for a lock. */
    template <typename T>
    void renderPlayback (LoudnessAudioFilePlaybackState& playback, juce::AudioBuffer<T>& output);

    /** Whether the processor counts the file as playing: non-realtime mode or a fade. */
    static bool isPlaying (LoudnessAudioFilePlaybackState& playback);

    void startPlayback (LoudnessAudioFilePlaybackState& playback, int position);
    void seekPlayback (LoudnessAudioFilePlaybackState& playback, int position);
    /** Not immediate: fades out and waits (at most 150 ms) for the fade to end; a fade that no
        one renders is ended here. Immediate: stops at once. */
    void stopPlayback (LoudnessAudioFilePlaybackState& playback, bool immediate);
    void releasePlayback (LoudnessAudioFilePlaybackState& playback);
    void fadeIn (LoudnessAudioFilePlaybackState& playback);
    void fadeOut (LoudnessAudioFilePlaybackState& playback);
    void syncResamplerPosition (LoudnessAudioFilePlaybackState& playback);

    //==============================================================================
    // Optimise and export (standalone program)

    /** The loudness optimiser is not part of this product: shows its progress and fails. */
    bool optimize (LoudnessAudioFilePlaybackState& playback);

    /** Interactive without a path: a save chooser for one file in the list, the batch dialog for
        several. Otherwise writes the loaded file to `path`. Must not be called while holding the
        processor's engine lock on another thread than the calling one. */
    bool exportFile (LoudnessAudioFilePlaybackState& playback, const char* path, bool interactive);
    /** Writes the loaded file into `temporary` (emptied first) as an export to its target would,
        and leaves the move over the target to the caller. */
    bool exportInto (LoudnessAudioFilePlaybackState& playback, PluginUntrustedFile::Temporary& temporary);

    /** Exports every file of the list into `folder` under `pattern` ("%filename%" stands for the
        input's name without extension; ".wav" is appended). Refuses, before anything is written,
        a folder that is not absolute, a pattern that is absolute or leaves the folder, targets
        that coincide or that would overwrite an input. A failed optional optimisation does not
        stop it; a failed load or write ends it and closes the file. */
    bool exportBatch (LoudnessAudioFilePlaybackState& playback, const juce::String& folder, const juce::String& pattern);

    /** The targets a batch over `files` writes, or the reason it is refused. */
    struct BatchPlan
    {
        juce::Array<juce::File> targets;
        juce::String error;
    };
    static BatchPlan planBatch (const juce::StringArray& files, const juce::String& folder, const juce::String& pattern);

    /** Paths written by the last export. */
    const juce::StringArray& getExportOutputs() const noexcept { return exportOutputs; }

    /** Worker threads of the load's analysis (0, the default: one per hardware thread). */
    void setAnalysisWorkers (int workers) noexcept { analysisWorkers = workers; }

    //==============================================================================
    /** The user's own values of the engine settings a load shows temporary values of (the
        engine keeps them, see PluginParams::setTemporaryBool); a close restores those the user
        did not change meanwhile. */
    struct SavedSettings
    {
        bool histogramHold = false;
        bool showStats = false;
        bool liveMonitoring = false;
        int rasterType = 0;
    };
    SavedSettings getSavedSettings() const;

private:
    /** Turns the fade towards fading in or out: from the start when stopped, from the mirrored
        position when the other fade runs; a fade already going that way goes on. */
    static void startFade (LoudnessAudioFilePlaybackState& playback, AudioFadeState towards);
    bool runLoadTask (LoudnessAudioFilePlaybackState& playback, const juce::File& file, bool replaceList,
                      PluginProgressWindow& window);
    bool exportSingle (LoudnessAudioFilePlaybackState& playback, const juce::File& target, bool interactive,
                       PluginUntrustedFile::Temporary* into = nullptr);
    /** Into `into` when given (not moved), else into a temporary file moved over the target. */
    bool writeWavFile (LoudnessAudioFilePlaybackState& playback, const juce::File& target, PluginProgressWindow& window,
                       PluginUntrustedFile::Temporary* into);
    /** Renders the file block by block through the engine and writes each block, aligned with
        the file (the engine's delay removed) and as long as the file. */
    bool renderAndWrite (LoudnessAudioFilePlaybackState& playback, juce::AudioFormatWriter& writer, const juce::File& target,
                         PluginProgressWindow& window);
    void setHistogramSwitches (bool source, bool normal, bool target, bool output);
    void refresh();
    void fail (PluginProgressWindow& window, const juce::String& message);
    /** Advances the fade over `count` samples of the pull buffer, ending it when it is done. */
    void applyFade (LoudnessAudioFilePlaybackState& playback, int start, int count);

    juce::StringArray exportOutputs;
    juce::String lastError;
    std::mutex sampleLock;           ///< the sample buffer's memory: renders try-lock it
    std::optional<juce::AudioChannelSet> layoutBeforeLoad;
    LoudnessAudioFilePlaybackState* lastPlayback = nullptr; ///< the source prepared last
    int analysisWorkers = 0;

    JUCE_DECLARE_NON_COPYABLE (LoudnessAudioFile)
};
