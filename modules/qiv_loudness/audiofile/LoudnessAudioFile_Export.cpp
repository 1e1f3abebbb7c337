// Optimisation hook and WAV export of the loaded file, singly or as a batch over the file list.
#include <qiv_loudness/audiofile/LoudnessAudioFile.h>

#include <qiv_loudness/audiofile/LoudnessAudioFileExportDialog.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/util/PluginProgressWindow.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace
{
/** Path components of a relative path, empty ones dropped. */
juce::StringArray componentsOf (const juce::String& path)
{
    // Splits only on the platform's separator and drops empty pieces, so "a//b/" on a '/' platform
    // gives "a" and "b".
    juce::StringArray parts;
    parts.addTokens (path, juce::File::getSeparatorString(), "");
    parts.removeEmptyStrings();
    return parts;
}

// True when any component is exactly ".." or "."; a name such as "..x" or "a.b" passes, since only
// whole components are compared.
bool hasParentReference (const juce::String& path)
{
    for (const auto& part : componentsOf (path))
        if (part == ".." || part == ".")
            return true;
    return false;
}

/** Restores the processor's suspended state and the engine's layout when an export ends. */
struct ExportScope
{
    // Every reference must outlive the scope; exportSingle keeps it inside one block around
    // window.run.
    LoudnessAudioFile& file;
    LoudnessAudioFilePlaybackState& playback;
    Loudness& engine;
    // The engine's layout before the export, which renderAndWrite replaces with the file's; the
    // destructor puts it back.
    std::optional<juce::AudioChannelSet> layout;
    // Whether the processor was already suspended, so that the destructor restores that state and
    // does not simply resume.
    bool wasSuspended = false;

    // Suspends the processor for the whole export so that live input does not reach the engine
    // while the file is rendered through it.
    ExportScope (LoudnessAudioFile& f, LoudnessAudioFilePlaybackState& p, Loudness& e)
        : file (f), playback (p), engine (e), layout (e.getLayout())
    {
        if (auto* processor = playback.getProcessor())
        {
            wasSuspended = processor->isSuspended();
            processor->suspendProcessing (true);
        }
    }

    // Runs however the export ends (written, failed, cancelled or unwound). It rebuilds the
    // playback source and the engine's channel types for the saved layout first, and only then
    // lifts the suspension.
    ~ExportScope()
    {
        file.updatePlaybackSource (playback, layout);
        engine.setChannelTypes (layout);
        if (auto* processor = playback.getProcessor())
            processor->suspendProcessing (wasSuspended);
    }

    // Not copyable, so that the restore in the destructor runs exactly once.
    ExportScope (const ExportScope&) = delete;
    ExportScope& operator= (const ExportScope&) = delete;
};
} // namespace

//==============================================================================
bool LoudnessAudioFile::optimize (LoudnessAudioFilePlaybackState&)
{
    // File states are compared by order: any state from LOADED upward counts as loaded.
    if (getFileState() < AUDIO_FILE_STATE_LOADED)
        return false;

    PluginProgressWindow window ("optimizing audio file ...");
    window.setStatus ("optimizing loudness ...");
    // The task reports progress 0 and gives false, and window.run hands that result back.
    return window.run ([&window] {
        (void) window.progress (0.0);
        return false; // no optimiser in this product
    });
}

//==============================================================================
bool LoudnessAudioFile::exportFile (LoudnessAudioFilePlaybackState& playback, const char* path, bool interactive)
{
    auto* engine = getLoudness();
    // Both a missing engine and a file that is not loaded give the same error text.
    if (engine == nullptr || getFileState() < AUDIO_FILE_STATE_LOADED)
    {
        lastError = "No audio file is loaded.";
        return false;
    }

    // In interactive mode with no path, a single loaded file is saved through a file chooser; a
    // list of two or more opens the batch dialog.
    if (interactive && (path == nullptr || *path == 0))
    {
        if (fileList.size() == 1)
        {
            juce::FileChooser chooser ("Select an audio file", {}, "*.wav", true);
            // browseForFileToSave (true) asks before overwriting. A cancelled chooser returns
            // false and leaves lastError untouched.
            if (! chooser.browseForFileToSave (true))
                return false;
            return exportSingle (playback, chooser.getResult(), true);
        }

        auto* dialog = new LoudnessAudioFileExportDialog (*engine);
        juce::DialogWindow::LaunchOptions options;
        options.dialogTitle = "Batch Export";
        // The theme's background through the editor's look-and-feel when one is open.
        options.dialogBackgroundColour = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        options.content.setOwned (dialog);
        if (auto* processor = playback.getProcessor())
            if (auto* editor = processor->getActiveEditor())
            {
                // The open editor's colour replaces the default-look colour set above, and the
                // dialog centres on the editor's top-level window when it has one.
                options.dialogBackgroundColour = editor->findColour (juce::ResizableWindow::backgroundColourId);
                options.componentToCentreAround = editor->findParentComponentOfClass<juce::DocumentWindow>();
            }
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = false;
        options.resizable = false;
        // A result of 0 means the dialog was closed or cancelled. Otherwise the batch uses the
        // folder and pattern that the engine holds.
        if (options.runModal() == 0)
            return false;
        return exportBatch (playback, engine->exportDirectory, engine->exportPattern);
    }

    // Only the path-given route clears lastError here; the chooser route relies on exportSingle
    // and writeWavFile to set it.
    lastError.clear();
    if (path == nullptr || *path == 0)
    {
        lastError = "No export file was given.";
        return false;
    }
    // A relative path resolves against the working directory; getChildFile returns an absolute
    // path as it is.
    return exportSingle (playback, juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path)),
                         interactive);
}

// Writes into a temporary that the caller supplies. Because into is not null, writeWavFile does
// not commit it, so the caller decides whether it replaces the target.
bool LoudnessAudioFile::exportInto (LoudnessAudioFilePlaybackState& playback, PluginUntrustedFile::Temporary& temporary)
{
    if (getLoudness() == nullptr || getFileState() < AUDIO_FILE_STATE_LOADED)
    {
        lastError = "No audio file is loaded.";
        return false;
    }
    lastError.clear();
    return exportSingle (playback, temporary.getTargetFile(), false, &temporary);
}

bool LoudnessAudioFile::exportSingle (LoudnessAudioFilePlaybackState& playback, const juce::File& target, bool interactive,
                                      PluginUntrustedFile::Temporary* into)
{
    auto* engine = getLoudness();
    // An interactive export starts a fresh list of outputs. A non-interactive one drops only this
    // target, so a batch builds up its list and a failed rewrite does not stay listed.
    if (interactive)
        exportOutputs.clear();
    else
        exportOutputs.removeString (target.getFullPathName());

    PluginProgressWindow window ("saving audio file ...");
    bool written = false;
    {
        // The scope is destroyed before written is read, so the layout and suspension are restored
        // before the output is recorded.
        const ExportScope scope (*this, playback, *engine);
        written = window.run ([&] { return writeWavFile (playback, target, window, into); });
    }
    if (written)
        exportOutputs.addIfNotAlreadyThere (target.getFullPathName());
    return written;
}

bool LoudnessAudioFile::writeWavFile (LoudnessAudioFilePlaybackState& playback, const juce::File& target,
                                      PluginProgressWindow& window, PluginUntrustedFile::Temporary* into)
{
    auto* engine = getLoudness();

    // Stops at once, without a fade. Then, under the chain lock, it clears any pending seek and
    // fade so that the audio thread sees a consistent stopped state.
    stopPlayback (playback, true);
    {
        std::lock_guard chain (playback.getChainLock());
        playback.requestedStart = 0;
        playback.startRequested = false;
        playback.fadePosition = 0;
        playback.setState (AUDIO_FADE_STATE_STOPPED);
    }

    // Clamps a stored type outside the enum: with three types, a stored 7 becomes 2 and a stored
    // -1 becomes 0.
    const auto type = (LoudnessWindowType) std::clamp (engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 0,
                                                       (int) LOUDNESS_TYPE_COUNT - 1);
    {
        // Timeline, then history: the lock order of the map in engine/Loudness.h.
        std::lock_guard timelineLock (engine->timelineMutex);
        std::lock_guard historyLock (engine->historyMutex);
        auto& histograms = engine->history.getLevelHistograms();
        histograms.setUpdateEnabled (MEASUREMENT_TYPE_OUTPUT, true);
        histograms.reset (LoudnessHistograms::allChannels, type, MEASUREMENT_TYPE_OUTPUT);

        auto& timeline = engine->levelTimeline;
        // Each timeline cell of this type has every measurement set to -infinity, which blanks
        // earlier values before the render refills them; cells that tryAt cannot give are skipped.
        const int slotCount = timeline.getChannelCount (type);
        for (int block = 0; block < timeline.getBlockCount(); ++block)
            for (int slot = 0; slot < slotCount; ++slot)
                if (auto cell = timeline.tryAt (block, type, slot))
                    for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
                        cell->setMeasurement ((MeasurementType) set, -std::numeric_limits<float>::infinity());
    }

    // The WRITING state makes renderPlayback, which renders only in LOADED, give silence while the
    // export drives the engine.
    fileState.setState (AUDIO_FILE_STATE_WRITING);
    refresh();

    bool written = false;
    // An immediately invoked lambda, so that each early return from a failure still reaches the
    // shared cleanup below it.
    [&] {
        if (const auto why = PluginUntrustedFile::refusalToWrite (target); why.isNotEmpty())
            return fail (window, "Failed to open file for writing\n\n" + shownPath (target) + " is " + why + ", refused.");
        // made.keep() is reached only after the file is fully written and committed.
        PluginUntrustedFile::MadeFolders made;
        if (! PluginUntrustedFile::makeFolders (target.getParentDirectory(), made))
            return fail (window, "Failed to open file for writing\n\n" + shownPath (target.getParentDirectory()) + " cannot be made.");

        // Written beside the target and moved over it only when complete: a failed or cancelled
        // export leaves an existing target as it was.
        std::optional<PluginUntrustedFile::Temporary> own;
        if (into == nullptr)
            own.emplace (target);
        // The caller's temporary when one was given, else the one created just above for this
        // target.
        auto& temporary = into != nullptr ? *into : *own;
        auto stream = std::make_unique<PluginUntrustedFile::FileStream> (temporary);
        if (! stream->openedOk())
            return fail (window, "Failed to open file for writing\n\n" + shownPath (target));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        // Tries a 32-bit writer with the file's channel layout first, and falls back to a plain
        // channel count when there is no layout or the layout is rejected.
        if (layout.has_value())
            writer.reset (wav.createWriterFor (stream.get(), sampleRate, *layout, 32, {}, 0));
        if (writer == nullptr)
            writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) std::max (0, channelCount), 32, {}, 0));
        if (writer == nullptr)
            return fail (window, "Failed to export file\n\nFailed to create writer (unsupported format/layout).");
        // Released only after a writer exists: on the failure returns above, the unique_ptr still
        // deletes the stream. The reference is kept for the flush below.
        auto& output = *stream.release(); // the writer owns it now

        // renderAndWrite sets lastError itself on cancel or failure, so this path just returns
        // with written still false.
        if (! renderAndWrite (playback, *writer, target, window))
            return;
        // Flushed while the writer is still alive; the writer's reset then closes the file. Only a
        // temporary made here is committed over the target.
        const bool flushed = PluginUntrustedFile::flushCompletely (*writer, output);
        writer.reset(); // closes the file
        if (! flushed || (into == nullptr && ! PluginUntrustedFile::commitTemporary (temporary)))
            return fail (window, "Failed to write file\n\n" + shownPath (target));
        made.keep();
        written = true;
    }();

    // Shared cleanup for every outcome: back to LOADED, playback stopped with a clear start, and
    // output histogram updates turned off under the history lock.
    engine->endOfFile = false;
    engine->exporting = false;
    fileState.setState (AUDIO_FILE_STATE_LOADED);
    stopPlayback (playback, false);
    {
        std::lock_guard chain (playback.getChainLock());
        playback.requestedStart = 0;
        playback.startRequested = false;
    }
    refresh();
    engine->trackTimedSelection (1, -1);
    {
        std::lock_guard lock (engine->historyMutex);
        engine->history.getLevelHistograms().setUpdateEnabled (MEASUREMENT_TYPE_OUTPUT, false);
    }
    return written;
}

bool LoudnessAudioFile::renderAndWrite (LoudnessAudioFilePlaybackState& playback, juce::AudioFormatWriter& writer,
                                        const juce::File& target, PluginProgressWindow& window)
{
    auto* engine = getLoudness();
    auto* processor = playback.getProcessor();
    const int channels = writer.getNumChannels();
    const double rate = writer.getSampleRate();

    // Prepares the playback source, the channel types, the block size for the writer's rate,
    // cleared meters and history slot 0 before the first block.
    updatePlaybackSource (playback, layout);
    engine->setChannelTypes (layout);
    engine->prepareToPlay (engine->getBlockSizeSamples (rate), channels, channels, rate);
    engine->prepare (channels, channels, false, rate);
    engine->resetMetersLocked();
    engine->attachAudioFileHistory (0);

    window.setStatus ("saving audio samples ...");

    // Every block goes through the engine's export stage, which delays it by the engine's delay:
    // the render runs that far past the end, and output sample i + delay is file sample i.
    const int block = std::max (1, engine->getPreparedBlockSize());
    const juce::int64 delay = std::max (0, engine->getDelaySamples());
    // With length 1000, delay 256 and block 512, end is 1256 and blocks start at p = 0, 512 and
    // 1024.
    const juce::int64 end = (juce::int64) length + delay;
    juce::AudioBuffer<float> scratch (std::max (1, channels), block);

    // The destructor clears exporting and endOfFile on every return from this method, cancel and
    // failure included.
    struct Flags
    {
        Loudness& engine;
        ~Flags()
        {
            engine.exporting = false;
            engine.endOfFile = false;
        }
    } flags { *engine };
    engine->exporting = true;
    engine->setPlaybackState (3);

    for (juce::int64 p = 0; p < end; p += block)
    {
        // A false from progress is taken as a cancel.
        if (! window.progress ((double) p / (double) end))
        {
            lastError = "The export was cancelled.";
            return false;
        }

        {
            std::lock_guard lock (sampleLock);
            // Under sampleLock, the buffer must still hold the whole file; a file closed or
            // replaced during the export stops it.
            if (sampleBuffer.getNumSamples() < length || sampleBuffer.getNumChannels() < std::min (channels, channelCount))
            {
                lastError = "The file was closed during the export.";
                return false;
            }
            scratch.clear();
            // Past the file's end, count is 0 and scratch stays silent, which feeds the engine
            // zeros to flush its delay. With p = 1024 and length 1000, count is 0.
            const int count = (int) std::clamp<juce::int64> ((juce::int64) length - p, 0, block);
            for (int c = 0; c < std::min (channels, sampleBuffer.getNumChannels()) && count > 0; ++c)
                scratch.copyFrom (c, 0, sampleBuffer, c, (int) p, count);
        }

        // Set before processBlock, so the engine knows when the block lies wholly past the file's
        // end.
        engine->endOfFile = p >= length;
        {
            // Takes the processor's recursive state lock only when a processor exists; the empty
            // unique_lock otherwise locks nothing.
            std::unique_lock<std::recursive_mutex> lock;
            if (processor != nullptr)
                lock = std::unique_lock (processor->getStateLock());
            engine->processBlock<float> (channels, channels, scratch, scratch, scratch, p, false);
        }

        // With delay 256 and block 512: at p = 0 scratch[256,512) goes out as file samples 0–255;
        // at p = 512 all 512 samples go out as 256–767; at p = 1024 only 232 samples go out,
        // ending at 1000.
        const juce::int64 origin = p - delay;
        const juce::int64 first = std::max<juce::int64> (origin, 0);
        const juce::int64 last = std::min<juce::int64> (origin + block, length);
        if (last > first && ! writer.writeFromAudioSampleBuffer (scratch, (int) (first - origin), (int) (last - first)))
        {
            fail (window, "Failed to write file\n\n" + shownPath (target));
            return false;
        }
    }
    return true;
}

//==============================================================================
LoudnessAudioFile::BatchPlan LoudnessAudioFile::planBatch (const juce::StringArray& files, const juce::String& folderPath,
                                                           const juce::String& pattern)
{
    BatchPlan plan;
    // Every refusal empties targets, so a plan either holds one target for each input or carries
    // only an error.
    const auto refuse = [&plan] (const juce::String& message) {
        plan.targets.clear();
        plan.error = message;
        return plan;
    };

    // The folder must be non-empty and absolute, with no "." or ".." component.
    if (folderPath.isEmpty() || ! juce::File::isAbsolutePath (folderPath) || hasParentReference (folderPath))
        return refuse ("The export folder must be a full path without \"..\": \"" + folderPath + "\".");
    // The pattern may not be absolute or begin with '~', so the target is always built under the
    // folder.
    if (juce::File::isAbsolutePath (pattern) || pattern.startsWithChar ('~'))
        return refuse ("The file-name pattern must not be a full path: \"" + pattern + "\".");

    const juce::File folder (folderPath);
    for (const auto& input : files)
    {
        const auto inputFile = juce::File::getCurrentWorkingDirectory().getChildFile (input);
        // Pattern "%filename%_out" with input "song.flac" gives "song_out.wav"; every occurrence
        // of %filename% is replaced.
        const auto relative = pattern.replace ("%filename%", inputFile.getFileNameWithoutExtension()) + ".wav";
        const auto parts = componentsOf (relative);
        // A last component of exactly ".wav" means the pattern left no file name, as with pattern
        // "sub/", which gives "sub/.wav".
        if (parts.isEmpty() || parts[parts.size() - 1] == ".wav" || hasParentReference (relative))
            return refuse ("The file-name pattern must name a file inside the export folder: \"" + pattern + "\".");

        const auto target = folder.getChildFile (relative);
        // A second check after resolving, in case the joined path does not end up inside the
        // folder.
        if (! target.isAChildOf (folder))
            return refuse ("The file-name pattern must name a file inside the export folder: \"" + pattern + "\".");
        // A pattern without %filename% maps every input to the same file, so the second input is
        // refused here.
        if (plan.targets.contains (target))
            return refuse ("Two files of the batch would be written to " + shownPath (target)
                           + ". Put %filename% into the file-name pattern.");
        // Each target is compared with every input of the batch, not only its own, so no export
        // can overwrite any of the files being read.
        for (const auto& other : files)
            if (juce::File::getCurrentWorkingDirectory().getChildFile (other) == target)
                return refuse ("The export would overwrite its input file " + shownPath (target) + ".");
        // Targets are added in the order of the files, and exportBatch pairs them by index k.
        plan.targets.add (target);
    }
    return plan;
}

bool LoudnessAudioFile::exportBatch (LoudnessAudioFilePlaybackState& playback, const juce::String& folder,
                                     const juce::String& pattern)
{
    auto* engine = getLoudness();
    if (engine == nullptr || getFileState() < AUDIO_FILE_STATE_LOADED)
    {
        lastError = "No audio file is loaded.";
        return false;
    }

    // A copy, because loading each later file changes fileList during the loop.
    const auto files = fileList;
    const auto plan = planBatch (files, folder, pattern);
    if (plan.error.isNotEmpty())
    {
        // A plan error is shown through fail in a progress window, as the other export failures
        // are.
        PluginProgressWindow window ("saving audio file ...");
        fail (window, plan.error);
        return false;
    }

    exportOutputs.clear();
    lastError.clear();

    // Live input stays away from the engine while the batch loads and renders its files.
    auto* processor = playback.getProcessor();
    const bool wasSuspended = processor != nullptr && processor->isSuspended();
    if (processor != nullptr)
        processor->suspendProcessing (true);
    const auto resume = [&] { if (processor != nullptr) processor->suspendProcessing (wasSuspended); };

    // The folders made for the batch stay once every file is exported.
    PluginUntrustedFile::MadeFolders made;
    for (int k = 0; k < files.size(); ++k)
    {
        const auto& target = plan.targets.getReference (k);
        // The result is not checked here: writeWavFile makes the folders again and reports a
        // failure there.
        PluginUntrustedFile::makeFolders (target.getParentDirectory(), made);

        // The first file is the one already loaded. Each later file is loaded in turn before its
        // export.
        if (k > 0)
        {
            if (! loadFiles (playback, juce::StringArray (files[k]), false))
            {
                // lastError is saved around closeFiles and then put back, so the caller sees the
                // reason for the failure.
                const auto error = lastError;
                closeFiles (&playback);
                lastError = error;
                resume();
                return false;
            }
            // The optimisation is optional: without it the file is exported as it is.
            optimize (playback);
        }

        if (! exportSingle (playback, target, false))
        {
            const auto error = lastError;
            closeFiles (&playback);
            lastError = error;
            resume();
            return false;
        }
    }

    // Rotates the list by one: [a, b, c] becomes [b, c, a].
    if (fileList.size() >= 2)
    {
        const auto first = fileList[0];
        fileList.remove (0);
        fileList.add (first);
    }
    made.keep();
    resume();
    return true;
}
