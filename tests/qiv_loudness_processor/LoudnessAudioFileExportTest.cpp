/*
 * Tests exporting loaded audio files through the processor. A single export at neutral gain
 * reproduces its source sample for sample, and a tone's export follows the output gain. Cancelled,
 * cut-short or failing exports leave an existing target and the folder listing as they were.
 * Batches write one target per listed file and refuse unsafe or colliding plans before writing.
 * `Exporting` wraps a `FileProcessor` that has already opened its files; each test exports through
 * it, then reads the results back with `readAudioFile` and `toneLevel`, and compares `listFiles`
 * snapshots to catch stray files.
 */
#include "AudioFileTestHelpers.h"
#include "FileSizeLimit.h"

#include <qiv_loudness/audiofile/LoudnessAudioFileExportDialog.h>
#include <common/util/PluginProgressWindow.h>
#include <common/util/PluginRunFlags.h>

#include <gtest/gtest.h>

using namespace qiv::test;

namespace
{
/** Loads `source` into a fresh processor. */
struct Exporting
{
    // Built with `FileProcessor`'s defaults: 48 kHz, 512-sample blocks, and `editorOpen` set true
    // so the engine meters.
    FileProcessor p;

    explicit Exporting (const juce::StringArray& files)
    {
        // A failed open does not stop the test here; the file's last error is streamed into the
        // failure message so the cause shows.
        EXPECT_TRUE (p->openAudioFiles (files)) << p.file().getLastError();
    }

    bool exportTo (const juce::File& target)
    {
        // Hands the target over as a UTF-8 path and returns whether `exportFile` reported success;
        // the file's state, outputs and last error are read afterwards by the tests.
        return p.file().exportFile (p.playback(), target.getFullPathName().toRawUTF8(), false);
    }
};

/** Installs a progress window that cancels once the task has reported `cancelAfter` fractions. */
struct CancellingWindow
{
    // `runTask` runs the task at once on the calling thread, so an export finishes or cancels
    // before `exportTo` returns. Every `setProgress` call counts as one report.
    struct Window : PluginProgressWindow::Window
    {
        int reports = 0, cancelAfter;
        explicit Window (int n) : cancelAfter (n) {}
        bool runTask (std::function<bool()> task) override { return task(); }
        void setStatusMessage (const juce::String&) override {}
        void setProgress (double) override { ++reports; }
        // Turns true from the `cancelAfter`-th report on. With 100, the task sees the exit request
        // after its hundredth progress report, if it polls this.
        bool threadShouldExit() const override { return reports >= cancelAfter; }
        bool isShowing() const override { return false; }
    };

    explicit CancellingWindow (int cancelAfter)
    {
        // Empties the command line for this scope; the destructor restores it by passing
        // `nullopt`, after first clearing the factory, the reverse of this order.
        PluginRunFlags::overrideCommandLineForTesting (std::vector<std::string> {});
        // The title is ignored, and every window the factory makes starts its own report count at
        // zero.
        PluginProgressWindow::setFactory ([cancelAfter] (const juce::String&) { return std::make_unique<Window> (cancelAfter); });
    }
    ~CancellingWindow()
    {
        PluginProgressWindow::setFactory ({});
        PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
    }
};
} // namespace

//==============================================================================
TEST (LoudnessAudioFileExport, AnExportIsTheRenderedFileSampleForSample)
{
    TempFolder folder ("qiv-export");
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        std::optional<juce::AudioChannelSet> layout;
        bool flac;
        // Zero leaves the look-ahead parameters untouched; only the case that sets it changes
        // them.
        int lookahead = 0;
    };
    const Case cases[] = {
        { "stereo.wav", 2, 48000.0, std::nullopt, false },
        // A look-ahead makes the engine's delay several blocks long.
        { "lookahead.wav", 2, 48000.0, std::nullopt, false, 3000 },
        { "surround.wav", 6, 44100.0, juce::AudioChannelSet::create5point1(), false },
        // Eight FLAC channels read as 7.1 with rear channels, a layout the WAV writer does not
        // take: the export is written by channel count.
        { "wide.flac", 8, 48000.0, std::nullopt, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = folder.file (c.name);
        // The odd length keeps the last block partial: 48000 × 6.3 + 17 = 302417 frames, which is
        // 590 full 512-sample blocks plus 337.
        auto signal = makeProgramme ((int) (c.rate * 6.3) + 17, c.rate, 5);
        juce::AudioBuffer<float> wide (c.channels, signal.getNumSamples());
        // Channel `ch` copies programme channel `ch % 2` at a constant gain of 1 / (1 + ch / 2).
        // Channels 0 and 1 get 1, 2 and 3 get 1/2, and 6 and 7 get 1/4, so the channels are not
        // identical.
        for (int ch = 0; ch < c.channels; ++ch)
            wide.copyFromWithRamp (ch, 0, signal.getReadPointer (ch % 2), signal.getNumSamples(), 1.0f / (float) (1 + ch / 2),
                                   1.0f / (float) (1 + ch / 2));
        ASSERT_TRUE (writeAudioFile (source, wide, c.rate, c.flac, c.layout));
        // The comparison is against what the writer stored, which is 24-bit for FLAC, not against
        // the float buffer.
        const auto original = readAudioFile (source);
        ASSERT_TRUE (original.ok);

        Exporting exporting (juce::StringArray (source.getFullPathName()));
        if (c.lookahead > 0)
        {
            // The units parameter is set to 0 before the budget takes `c.lookahead`. The delay
            // check below then expects more than 3000 samples.
            exporting.p.engine().setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0);
            exporting.p.engine().setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, (float) c.lookahead);
        }
        if (c.flac)
        {
            // Eight FLAC channels are expected to load as plain 7.1, the layout the export must
            // not be written with.
            ASSERT_TRUE (exporting.p.file().layout.has_value());
            EXPECT_EQ (*exporting.p.file().layout, juce::AudioChannelSet::create7point1());
        }
        // The source's extension is kept inside the name, as in "out-wide.flac.wav".
        const auto target = folder.file (juce::String ("out-") + c.name + ".wav");
        ASSERT_TRUE (exporting.exportTo (target)) << exporting.p.file().getLastError();
        // After a successful export the file is loaded again, exactly one output is recorded, and
        // the engine's `exporting` flag is cleared.
        EXPECT_EQ (exporting.p.file().getFileState(), AUDIO_FILE_STATE_LOADED);
        EXPECT_EQ (exporting.p.file().getExportOutputs(), juce::StringArray (target.getFullPathName()));
        EXPECT_FALSE (exporting.p.engine().exporting.load());

        if (c.lookahead > 0)
        {
            // The engine delays by more than the look-ahead, yet the sample-for-sample check below
            // still passes, so the export must make up for that delay.
            EXPECT_GT (exporting.p.engine().getDelaySamples(), c.lookahead);
        }
        const auto back = readAudioFile (target);
        ASSERT_TRUE (back.ok);
        EXPECT_EQ (back.rate, c.rate);
        // Every export is 32-bit float WAV, also from the 24-bit FLAC source.
        EXPECT_EQ (back.bitsPerSample, 32u);
        EXPECT_TRUE (back.floatingPoint);
        ASSERT_EQ (back.samples.getNumChannels(), c.channels);
        ASSERT_EQ (back.samples.getNumSamples(), wide.getNumSamples()) << "as long as the file, not padded";
        // Only the 5.1 case checks its layout, because the FLAC case is written by channel count.
        if (c.layout.has_value() && c.channels == 6)
        {
            EXPECT_EQ (back.layout, *c.layout);
        }

        // At neutral gain the export is the file itself: no silence, no shift by the engine's delay.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < wide.getNumSamples(); ++i)
                ASSERT_EQ (back.samples.getSample (ch, i), original.samples.getSample (ch, i)) << "channel " << ch << " sample " << i;

        // The integrated loudness of source and export must agree within 0.01; this is checked
        // only for the stereo cases.
        if (c.channels == 2)
        {
            EXPECT_NEAR (fileCheckIntegrated (target), fileCheckIntegrated (source), 0.01);
        }
    }
}

TEST (LoudnessAudioFileExport, TheExportOfAToneHasTheTonesLevelAndTheOutputGain)
{
    TempFolder folder ("qiv-export");
    const auto source = folder.file ("tone.wav");
    ASSERT_TRUE (writeAudioFile (source, makeTone (2, 48000 * 3, 48000.0, 1000.0, -20.0), 48000.0, false));

    // Each gain gets a fresh processor and exports to the same target, so the second export
    // replaces the first.
    for (const float gainDb : { 0.0f, -6.0f })
    {
        SCOPED_TRACE (gainDb);
        Exporting exporting (juce::StringArray (source.getFullPathName()));
        exporting.p.engine().setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, gainDb);
        // No editor is open: the export goes through the engine all the same.
        exporting.p.engine().editorOpen = false;
        const auto target = folder.file ("tone-out.wav");
        ASSERT_TRUE (exporting.exportTo (target));
        const auto back = readAudioFile (target);
        ASSERT_TRUE (back.ok);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (toneLevel (back.samples.getReadPointer (ch, 48000), 96000, 1000.0, 48000.0), -20.0 + gainDb, 0.01);
    }
}

TEST (LoudnessAudioFileExport, FailedExportsLeaveTheTargetAsItWas)
{
    TempFolder folder ("qiv-export");
    const auto source = folder.file ("take.wav");
    ASSERT_TRUE (writeAudioFile (source, makeTone (2, 48000 * 4, 48000.0, 1000.0, -20.0), 48000.0, false));
    const auto target = folder.file ("existing.wav");
    // The target holds text rather than audio, so any replacement, even partial, shows in its
    // contents.
    ASSERT_TRUE (target.replaceWithText ("the earlier export"));
    // The snapshot holds the source and the text target; every failure below must leave exactly
    // this listing.
    const auto before = listFiles (folder.folder);

    Exporting exporting (juce::StringArray (source.getFullPathName()));
    {
        // Cancelled halfway through the writing.
        CancellingWindow cancel (100);
        // The window lives only inside this block, so the factory and command line are restored
        // before the next export.
        EXPECT_FALSE (exporting.exportTo (target));
    }
    EXPECT_EQ (target.loadFileAsString(), "the earlier export");
    EXPECT_EQ (listFiles (folder.folder), before) << "no partial file is left behind";
    EXPECT_EQ (exporting.p.file().getFileState(), AUDIO_FILE_STATE_LOADED);
    // A cancelled export records no outputs and leaves the file loaded.
    EXPECT_TRUE (exporting.p.file().getExportOutputs().isEmpty());

    {
        // The disk fills up halfway through the writing: the write fails, the partial file goes
        // and the earlier export stays.
        const FileSizeLimitScope limit (256 * 1024);
        // The tone is 48000 × 4 frames × 2 channels × 4 bytes = 1,536,000 bytes of samples, so the
        // 256 KiB limit stops the write partway through.
        EXPECT_FALSE (exporting.exportTo (target));
    }
    // The message must be this text followed by the target's full path, exactly.
    EXPECT_EQ (exporting.p.file().getLastError(), "Failed to write file\n\n" + target.getFullPathName());
    EXPECT_EQ (target.loadFileAsString(), "the earlier export");
    EXPECT_EQ (listFiles (folder.folder), before) << "no partial file is left behind";
    EXPECT_EQ (exporting.p.file().getFileState(), AUDIO_FILE_STATE_LOADED);

    // A folder that cannot be made: the error names the cause, nothing is written.
    const auto blocked = folder.file ("not-a-folder");
    // A plain file sits where a folder would be needed, so no child path under it can be created.
    ASSERT_TRUE (blocked.replaceWithText ("x"));
    EXPECT_FALSE (exporting.exportTo (blocked.getChildFile ("out.wav")));
    EXPECT_TRUE (exporting.p.file().getLastError().startsWith ("Failed to open file for writing\n\n"))
        << exporting.p.file().getLastError();

    // Afterwards an export works and replaces the target.
    ASSERT_TRUE (exporting.exportTo (target));
    // The same loaded processor still exports after all three failures.
    EXPECT_TRUE (readAudioFile (target).ok);
}

// The whole export (under 16 KiB) stays in the stream's buffer until the end: a disk that fills
// then loses the file's end without the WAV writer noticing. Neither a cut-short write nor a
// failing one may replace the target.
TEST (LoudnessAudioFileExport, AnExportWhoseEndCannotBeWrittenLeavesTheTargetAsItWas)
{
    TempFolder folder ("qiv-export");
    const auto source = folder.file ("short.wav");
    ASSERT_TRUE (writeAudioFile (source, makeTone (2, 1000, 48000.0, 1000.0, -20.0), 48000.0, false));
    Exporting exporting (juce::StringArray (source.getFullPathName()));
    const auto whole = folder.file ("whole.wav");
    ASSERT_TRUE (exporting.exportTo (whole)) << exporting.p.file().getLastError();
    const auto complete = whole.getSize();
    // 1000 stereo float frames take 8000 bytes plus a header, well under the 16 KiB the comment
    // above relies on.
    ASSERT_LT (complete, 16384);
    const auto target = folder.file ("existing.wav");
    ASSERT_TRUE (target.replaceWithText ("the earlier export"));
    const auto before = listFiles (folder.folder);

    // One limit is a byte short of the complete file, so the write is cut short; the other is
    // zero, so even the first write fails.
    for (const rlim_t limit : { (rlim_t) complete - 1, (rlim_t) 0 })
    {
        SCOPED_TRACE (limit);
        // Set inside the block so the size limit is lifted before the checks and before the next
        // limit is applied.
        bool exported = true;
        {
            const FileSizeLimitScope full (limit);
            exported = exporting.exportTo (target);
        }
        EXPECT_FALSE (exported);
        EXPECT_EQ (exporting.p.file().getLastError(), "Failed to write file\n\n" + target.getFullPathName());
        EXPECT_EQ (target.loadFileAsString(), "the earlier export");
        EXPECT_EQ (listFiles (folder.folder), before) << "no temporary file left";
        EXPECT_EQ (exporting.p.file().getFileState(), AUDIO_FILE_STATE_LOADED);
        // Whatever else is recorded, the failed target must not be listed as an output.
        EXPECT_FALSE (exporting.p.file().getExportOutputs().contains (target.getFullPathName()));
    }
}

TEST (LoudnessAudioFileExport, OptimisationIsNotPartOfThisProductAndChangesNothing)
{
    TempFolder folder ("qiv-export");
    const auto source = folder.file ("take.wav");
    ASSERT_TRUE (writeAudioFile (source, makeTone (2, 48000 * 2, 48000.0, 1000.0, -20.0), 48000.0, false));
    Exporting exporting (juce::StringArray (source.getFullPathName()));
    const float before = analysedIntegrated (exporting.p.engine());
    // `optimize` returns false and leaves the state and the analysed integrated value as they
    // were.
    EXPECT_FALSE (exporting.p.file().optimize (exporting.p.playback()));
    EXPECT_EQ (exporting.p.file().getFileState(), AUDIO_FILE_STATE_LOADED);
    EXPECT_EQ (analysedIntegrated (exporting.p.engine()), before);

    // A processor with no file opened must refuse as well.
    FileProcessor empty;
    EXPECT_FALSE (empty.file().optimize (empty.playback()));
}

//==============================================================================
TEST (LoudnessAudioFileExport, ABatchWritesEveryFileOfTheList)
{
    TempFolder folder ("qiv-batch");
    const auto inputs = folder.folder.getChildFile ("in");
    const auto outputs = folder.folder.getChildFile ("out");
    inputs.createDirectory();
    juce::StringArray files;
    const double levels[] = { -20.0, -26.0, -32.0 };
    const char* names[] = { "first.wav", "second.flac", "third.wav" };
    for (int k = 0; k < 3; ++k)
    {
        const auto file = inputs.getChildFile (names[k]);
        // Only the second file (`k == 1`) is written as FLAC. The three levels lie 6 dB apart, so
        // a mixed-up target shows at once.
        ASSERT_TRUE (writeAudioFile (file, makeTone (2, 44100 * 2, 44100.0, 1000.0, levels[k]), 44100.0, k == 1));
        files.add (file.getFullPathName());
    }

    // The second pattern puts targets in a "sub" folder that does not exist yet, so the batch has
    // to create it.
    for (const juce::String pattern : { "%filename%-optimized", "sub/%filename%" })
    {
        SCOPED_TRACE (pattern);
        Exporting exporting (files);
        ASSERT_TRUE (exporting.p.file().exportBatch (exporting.p.playback(), outputs.getFullPathName(), pattern))
            << exporting.p.file().getLastError();

        const auto written = exporting.p.file().getExportOutputs();
        ASSERT_EQ (written.size(), 3);
        for (int k = 0; k < 3; ++k)
        {
            // The placeholder becomes the input's name without its extension, and ".wav" is
            // appended: "second.flac" with the first pattern gives "out/second-optimized.wav".
            const auto expected = outputs.getChildFile (pattern.replace ("%filename%", juce::File (files[k]).getFileNameWithoutExtension()) + ".wav");
            EXPECT_EQ (written[k], expected.getFullPathName());
            const auto back = readAudioFile (expected);
            ASSERT_TRUE (back.ok) << expected.getFullPathName();
            // Measures one second starting at 0.5 s of the two-second tone, within 0.05 dB of that
            // file's own level.
            EXPECT_NEAR (toneLevel (back.samples.getReadPointer (0, 22050), 44100, 1000.0, 44100.0), levels[k], 0.05)
                << "each target holds its own input";
        }

        // The last file stays loaded and the list turns by one.
        EXPECT_EQ (exporting.p.file().fileList, juce::StringArray (files[1], files[2], files[0]));
        EXPECT_EQ (exporting.p.file().getFileState(), AUDIO_FILE_STATE_LOADED);
        // Clears the outputs so the next pattern's run starts without the earlier targets.
        outputs.deleteRecursively();
    }
}

TEST (LoudnessAudioFileExport, UnsafeOrCollidingBatchTargetsAreRefusedBeforeWriting)
{
    TempFolder folder ("qiv-batch");
    const auto base = folder.folder.getChildFile ("base");
    const auto exportFolder = base.getChildFile ("exports");
    exportFolder.createDirectory();
    juce::StringArray files;
    for (const char* name : { "a.wav", "b.wav" })
    {
        const auto file = base.getChildFile (name);
        ASSERT_TRUE (writeAudioFile (file, makeTone (2, 48000, 48000.0, 1000.0, -20.0), 48000.0, false));
        files.add (file.getFullPathName());
    }

    struct Case
    {
        juce::String folderPath, pattern, words;
    };
    const auto exportPath = exportFolder.getFullPathName();
    // Each case expects refusal with an error containing its words. ".." that leaves the folder,
    // and the empty pattern, give "inside the export folder". Absolute or home patterns, and
    // relative, empty or ".."-bearing folders, give "full path". "fixed" names both files
    // "fixed.wav", which gives "written to". Exporting into the inputs' own folder gives
    // "overwrite its input".
    const Case cases[] = {
        { exportPath, "../%filename%", "inside the export folder" },
        { exportPath, "x/../../%filename%", "inside the export folder" },
        { exportPath, "%filename%/../../../evil", "inside the export folder" },
        { exportPath, "/tmp/%filename%", "full path" },
        { exportPath, "~/%filename%", "full path" },
        { exportPath, "", "inside the export folder" },
        { exportPath, "fixed", "written to" },
        { base.getFullPathName(), "%filename%", "overwrite its input" },
        { "relative/folder", "%filename%", "full path" },
        { exportPath + "/../..", "%filename%", "full path" },
        { "", "%filename%", "full path" },
    };

    // One processor serves every case, so each refusal must also leave the file loaded for the
    // next one.
    Exporting exporting (files);
    const auto before = listFiles (folder.folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folderPath + " | " + c.pattern);
        EXPECT_FALSE (exporting.p.file().exportBatch (exporting.p.playback(), c.folderPath, c.pattern));
        EXPECT_TRUE (exporting.p.file().getLastError().contains (c.words)) << exporting.p.file().getLastError();
        EXPECT_EQ (listFiles (folder.folder), before);
        EXPECT_EQ (exporting.p.file().getFileState(), AUDIO_FILE_STATE_LOADED);
    }

    // One file alone may use a fixed name.
    const auto plan = LoudnessAudioFile::planBatch (juce::StringArray (files[0]), exportPath, "fixed");
    // `planBatch` reports no error and plans the single target `exports/fixed.wav`.
    EXPECT_TRUE (plan.error.isEmpty());
    ASSERT_EQ (plan.targets.size(), 1);
    EXPECT_EQ (plan.targets[0], exportFolder.getChildFile ("fixed.wav"));
}

//==============================================================================
TEST (LoudnessAudioFileExportDialog, StoresFolderAndPatternOnOkAndResetAtOnce)
{
    // A bare engine without a processor is enough; the dialog only reads and writes its export
    // fields.
    Loudness engine;
    engine.exportDirectory = "/music";
    engine.exportPattern = "%filename%-v1";

    // The window owns the dialog and enters its modal state without blocking. The callback stores
    // the dismissal code, which stays -1 if it never runs, and the 50 ms dispatch loop lets that
    // callback arrive. Cancel is expected to give 0 and OK 1.
    const auto runDialog = [&engine] (const std::function<void (LoudnessAudioFileExportDialog&)>& act) {
        juce::DialogWindow window ("Batch Export", juce::Colours::black, true, false);
        auto* dialog = new LoudnessAudioFileExportDialog (engine);
        window.setContentOwned (dialog, true);
        int result = -1;
        window.enterModalState (false, juce::ModalCallbackFunction::create ([&result] (int r) { result = r; }));
        act (*dialog);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        return result;
    };

    // The fields show what is stored; the folder can only be chosen, not typed.
    runDialog ([&] (LoudnessAudioFileExportDialog& d) {
        EXPECT_EQ (d.getWidth(), 600);
        EXPECT_EQ (d.getHeight(), 140);
        EXPECT_EQ (d.getDirectoryField().getText(), "/music");
        // Read-only for typing only: the OK case below sets the folder text from code, and OK
        // stores it.
        EXPECT_TRUE (d.getDirectoryField().isReadOnly());
        EXPECT_EQ (d.getPatternField().getText(), "%filename%-v1");
        d.buttonClicked (&d.getCancelButton());
    });
    EXPECT_EQ (engine.exportPattern, "%filename%-v1") << "Cancel stores nothing";

    // Reset stores the default pattern at once, even when the dialog is then cancelled.
    EXPECT_EQ (runDialog ([] (LoudnessAudioFileExportDialog& d) {
                   // Reset writes the default pattern into the engine at once, so the text typed
                   // afterwards and the Cancel do not undo it.
                   d.buttonClicked (&d.getResetButton());
                   EXPECT_EQ (d.getPatternField().getText(), "%filename%-optimized");
                   d.getPatternField().setText ("typed");
                   d.buttonClicked (&d.getCancelButton());
               }),
               0);
    EXPECT_EQ (engine.exportPattern, "%filename%-optimized");
    EXPECT_EQ (engine.exportDirectory, "/music");

    // OK stores both exactly as shown, also a pattern without the placeholder.
    EXPECT_EQ (runDialog ([] (LoudnessAudioFileExportDialog& d) {
                   d.getDirectoryField().setText ("/elsewhere");
                   d.getPatternField().setText ("no placeholder");
                   // OK stores both fields as shown, with no check that the pattern holds
                   // "%filename%".
                   d.buttonClicked (&d.getOkButton());
               }),
               1);
    EXPECT_EQ (engine.exportDirectory, "/elsewhere");
    EXPECT_EQ (engine.exportPattern, "no placeholder");
}
