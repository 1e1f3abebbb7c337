#include "AudioFileTestHelpers.h"
#include "HostileAudioCases.h"

#include <common/util/PluginProgressWindow.h>
#include <common/util/PluginRunFlags.h>
#include <qiv_loudness/settings/LoudnessPresetList.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace qiv::test;

namespace
{
/** Stereo programme or 5.1 with its own level per channel (the LFE loud, which the loudness must
    leave out), `seconds` long. */
juce::AudioBuffer<float> makeFileSignal (int channels, double rate, double seconds, std::uint32_t seed)
{
    const int frames = (int) (rate * seconds);
    auto programme = makeProgramme (frames, rate, seed);
    if (channels == 2)
        return programme;

    juce::AudioBuffer<float> buffer (channels, frames);
    const float gains[] = { 1.0f, 0.7f, 0.5f, 3.0f, 0.4f, 0.3f };
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, gains[c % 6] * programme.getSample (c % 2, (i + 997 * c) % frames));
    return buffer;
}

/** Integrated loudness of a file's samples by libebur128 (WAV channel order: L R C LFE Ls Rs). */
double libebur128Integrated (const juce::File& file)
{
    const auto back = readAudioFile (file);
    if (! back.ok)
        return std::nan ("");
    const int channels = back.samples.getNumChannels(), frames = back.samples.getNumSamples();
    ebur128_state* st = ebur128_init ((unsigned) channels, (unsigned long) back.rate, EBUR128_MODE_I);
    if (channels == 6)
    {
        const int roles[] = { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
                              EBUR128_RIGHT_SURROUND };
        for (int c = 0; c < 6; ++c)
            ebur128_set_channel (st, (unsigned) c, roles[c]);
    }
    std::vector<float> interleaved ((std::size_t) frames * (std::size_t) channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[(std::size_t) i * (std::size_t) channels + (std::size_t) c] = back.samples.getSample (c, i);
    ebur128_add_frames_float (st, interleaved.data(), (std::size_t) frames);
    double integrated = std::nan ("");
    ebur128_loudness_global (st, &integrated);
    ebur128_destroy (&st);
    return integrated;
}

} // namespace

//==============================================================================
TEST (LoudnessAudioFile, LoadedFilesAreAnalysedWholeLikeTheFileCheck)
{
    TempFolder folder ("qiv-audiofile");
    struct Case
    {
        const char* name;
        int channels;
        bool flac;
        double rate;
        int view, fileView; ///< the user's raster type, and the one while the file is loaded
    };
    // The user's view stays while it shows loudness; "None" and the delta views, which show
    // nothing of the file's analysis, give way to their loudness view.
    const Case cases[] = { { "stereo.wav", 2, false, 48000.0, 3, 3 },
                           { "stereo.flac", 2, true, 44100.0, 4, 3 },
                           { "surround.wav", 6, false, 48000.0, 0, 1 },
                           { "surround.flac", 6, true, 48000.0, 5, 5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (c.name);
        const auto signal = makeFileSignal (c.channels, c.rate, 25.0, 3);
        ASSERT_TRUE (writeAudioFile (file, signal, c.rate, c.flac,
                                     c.channels == 6 ? std::optional (juce::AudioChannelSet::create5point1()) : std::nullopt));

        FileProcessor p;
        auto& engine = p.engine();
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false);
        engine.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, false);
        engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, c.view);
        const bool liveBefore = engine.getLiveMonitoring();

        ASSERT_TRUE (p->openAudioFiles (juce::StringArray (file.getFullPathName()))) << p.file().getLastError();
        EXPECT_EQ (p.file().getFileState(), AUDIO_FILE_STATE_LOADED);
        EXPECT_EQ (p.file().channelCount, c.channels);
        EXPECT_EQ (p.file().sampleRate, c.rate);
        EXPECT_EQ (p.file().fileList, juce::StringArray (file.getFullPathName()));
        EXPECT_EQ (engine.getSampleRate(), (float) c.rate) << "the analysis runs at the file's own rate";
        // Prepared for the engine's 8 ms blocks at the file's rate, not at the device's.
        EXPECT_EQ (engine.hostMaxBlockSize.load(), (int) std::ceil (0.008 * c.rate));
        EXPECT_EQ (engine.getOptimizationState(), 3);

        // The analysis equals the finished-file check of the same file and an independent
        // implementation (libebur128) within the histograms' 0.1 LU resolution.
        const double reference = fileCheckIntegrated (file);
        const double independent = libebur128Integrated (file);
        ASSERT_TRUE (std::isfinite (reference));
        ASSERT_TRUE (std::isfinite (independent));
        EXPECT_NEAR (analysedIntegrated (engine), reference, 0.1);
        EXPECT_NEAR (analysedIntegrated (engine), independent, 0.1);

        // The Source histogram of the selected kind holds every block of the whole file.
        const int blockSize = engine.getBlockSizeSamples();
        const int blocks = (int) ((signal.getNumSamples() + blockSize - 1) / blockSize);
        int counted = 0;
        {
            std::lock_guard lock (engine.timelineMutex);
            for (int b = 0; b < blocks; ++b)
                if (const auto cell = engine.optimizationTimeline.find (b, LOUDNESS_TYPE_MOMENTARY_LINKED, 0))
                    counted += cell->getMeasurement (MEASUREMENT_TYPE_SOURCE) >= -70.0f ? 1 : 0;
        }
        EXPECT_GT (counted, blocks - (int) (0.5 * c.rate / blockSize));
        {
            std::lock_guard lock (engine.historyMutex);
            const auto& histograms = engine.history.getLevelHistograms();
            EXPECT_GE (histograms.getCount (0, LOUDNESS_TYPE_MOMENTARY_LINKED, MEASUREMENT_TYPE_SOURCE), counted);
            // Only the Output set goes on accumulating.
            EXPECT_FALSE (histograms.isUpdateEnabled (MEASUREMENT_TYPE_SOURCE));
            EXPECT_FALSE (histograms.isUpdateEnabled (MEASUREMENT_TYPE_TARGET));
            EXPECT_TRUE (histograms.isUpdateEnabled (MEASUREMENT_TYPE_OUTPUT));
        }

        // Audio-file mode's own settings while loaded; the ones from before after closing, with
        // the engine back at the device's rate and width.
        EXPECT_TRUE (engine.getShowStats());
        EXPECT_TRUE (engine.getHistogramHold());
        EXPECT_FALSE (engine.getLiveMonitoring());
        EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), c.fileView);

        p->closeAudioFile();
        EXPECT_EQ (p.file().getFileState(), AUDIO_FILE_STATE_NONE);
        EXPECT_FALSE (engine.getShowStats());
        EXPECT_FALSE (engine.getHistogramHold());
        EXPECT_EQ (engine.getLiveMonitoring(), liveBefore);
        EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), c.view);
        EXPECT_EQ (engine.getSampleRate(), 48000.0f);
        EXPECT_EQ (engine.getPreparedInputChannels(), 2);
        EXPECT_EQ (p.file().sampleBuffer.getNumSamples(), 0);
        EXPECT_EQ (p.playback().getAttachedFile(), nullptr);

        // Closing again changes nothing.
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true);
        p.file().closeFiles (&p.playback());
        EXPECT_TRUE (engine.getShowStats());
    }
}

TEST (LoudnessAudioFile, OpeningASecondFileClosesTheFirst)
{
    TempFolder folder ("qiv-audiofile");
    const auto first = folder.file ("first.wav"), second = folder.file ("second.wav");
    ASSERT_TRUE (writeAudioFile (first, makeTone (2, 48000 * 3, 48000.0, 1000.0, -20.0), 48000.0, false));
    ASSERT_TRUE (writeAudioFile (second, makeTone (1, 44100 * 3, 44100.0, 500.0, -30.0), 44100.0, false));

    FileProcessor p;
    p.engine().setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false);
    ASSERT_TRUE (p->openAudioFiles (juce::StringArray (first.getFullPathName())));

    struct Recorder : StateMachine<AudioFileState>::StateMachineListener
    {
        std::vector<std::pair<int, int>> changes;
        void stateChanged (AudioFileState o, AudioFileState n) override { changes.emplace_back (o, n); }
    } recorder;
    p.file().getFileStateMachine().addListener (&recorder);
    ASSERT_TRUE (p->openAudioFiles (juce::StringArray (second.getFullPathName())));
    p.file().getFileStateMachine().removeListener (&recorder);

    const std::vector<std::pair<int, int>> expected { { 2, 0 }, { 0, 1 }, { 1, 2 } };
    EXPECT_EQ (recorder.changes, expected);
    EXPECT_EQ (p.file().channelCount, 1);
    EXPECT_EQ (p.file().sampleRate, 44100.0);
    // The settings saved by the second load are the ones from before the first.
    EXPECT_FALSE (p.file().getSavedSettings().showStats);
    p->closeAudioFile();
    EXPECT_FALSE (p.engine().getShowStats());
}

TEST (LoudnessAudioFile, WhatIsSavedWhileAFileIsLoadedIsTheUsersAndTheirChangesStayAfterTheClose)
{
    TempFolder folder ("qiv-audiofile");
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeAudioFile (file, makeTone (2, 48000 * 3, 48000.0, 1000.0, -20.0), 48000.0, false));

    FileProcessor p;
    auto& engine = p.engine();
    // The user's values: each differs from the one the loaded file shows.
    engine.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true);
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false);
    engine.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, false);
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 0);
    ASSERT_TRUE (p->openAudioFiles (juce::StringArray (file.getFullPathName()))) << p.file().getLastError();
    ASSERT_FALSE (engine.getLiveMonitoring());
    ASSERT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 1);

    struct Saved
    {
        int live, stats, hold, raster;
    };
    // The state block, its active comparison slot and a preset saved now.
    const auto saves = [&] {
        std::vector<Saved> found;
        juce::MemoryBlock block;
        p->getStateInformation (block);
        const auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (state == nullptr)
            return found;
        found.push_back ({ state->getIntAttribute ("liveMonitoring", -1), state->getIntAttribute ("showStats", -1),
                           state->getIntAttribute ("histogramHold", -1), state->getIntAttribute ("rasterType", -1) });
        if (const auto* slots = state->getChildByName ("ABSlotsStringIDs"))
            if (const auto* slot = slots->getChildByAttribute ("slot", "0"))
                found.push_back ({ slot->getIntAttribute ("b_liveMonitoring", -1), slot->getIntAttribute ("b_showStats", -1),
                                   slot->getIntAttribute ("b_histogramHold", -1), slot->getIntAttribute ("i_rasterType", -1) });
        juce::var preset;
        LoudnessPresetList (engine, engine, 0).captureSettings (preset, false);
        const auto bools = preset["parametersBool"], ints = preset["parametersInt"];
        found.push_back ({ (int) bools["liveMonitoring"], (int) bools["showStats"], (int) bools["histogramHold"], (int) ints["rasterType"] });
        return found;
    };
    const auto expectSaves = [&] (Saved expected) {
        const auto found = saves();
        ASSERT_EQ (found.size(), 3u);
        for (const auto& f : found)
        {
            SCOPED_TRACE (&f - found.data()); // the state, its slot, the preset
            EXPECT_EQ (f.live, expected.live);
            EXPECT_EQ (f.stats, expected.stats);
            EXPECT_EQ (f.hold, expected.hold);
            EXPECT_EQ (f.raster, expected.raster);
        }
    };
    {
        SCOPED_TRACE ("loaded");
        expectSaves ({ 1, 0, 0, 0 });
    }

    // Changes the user makes while the file is loaded are theirs: saved at once, kept by the close.
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false);
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 5);
    engine.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, false);
    engine.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, true);
    {
        SCOPED_TRACE ("changed while loaded");
        expectSaves ({ 1, 0, 1, 5 });
    }
    EXPECT_FALSE (engine.getLiveMonitoring()) << "the file's own view stays while it is loaded";

    p->closeAudioFile();
    EXPECT_TRUE (engine.getLiveMonitoring());
    EXPECT_FALSE (engine.getShowStats());
    EXPECT_TRUE (engine.getHistogramHold());
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 5);
    {
        SCOPED_TRACE ("closed");
        expectSaves ({ 1, 0, 1, 5 });
    }
}

TEST (LoudnessAudioFile, UnreadableAndOversizedFilesAreRefused)
{
    TempFolder folder ("qiv-audiofile");
    const auto text = folder.file ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("this is not audio"));
    // FLAC headers that announce more frames than an int holds, or than memory may take.
    const auto claiming = [&folder] (const char* name, std::uint64_t frames) {
        auto bytes = flacFile (planar (caseTone (2, 4800), 2), 48000, 16);
        editStreamInfo (bytes, {}, {}, {}, frames);
        const auto file = folder.file (name);
        file.replaceWithData (bytes.data(), bytes.size());
        return file;
    };

    struct Case
    {
        juce::File file;
        const char* words;
    };
    const Case cases[] = { { text, "Failed to read file (unsupported file type?)" },
                           { folder.file ("missing.wav"), "Failed to read file" },
                           // Only the low 32 bits of this length (1000) would have been kept.
                           { claiming ("long.flac", (std::uint64_t (1) << 32) + 1000), "too long" },
                           { claiming ("large.flac", std::uint64_t (1) << 30), "too large" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        FileProcessor p;
        EXPECT_FALSE (p->openAudioFiles (juce::StringArray (c.file.getFullPathName())));
        EXPECT_TRUE (p.file().getLastError().contains (c.words)) << p.file().getLastError();
        EXPECT_EQ (p.file().getFileState(), AUDIO_FILE_STATE_NONE);
        EXPECT_EQ (p.file().sampleBuffer.getNumSamples(), 0);
        EXPECT_EQ (p.engine().getOptimizationState(), 0);
        // Live input is metered again at the device's rate.
        EXPECT_EQ (p.engine().getSampleRate(), 48000.0f);
        const auto out = p.run (2048);
        EXPECT_GT (out.getMagnitude (0, 0, 2048), 0.0f);
    }
}

TEST (LoudnessAudioFile, WindowTitleShowsTheFileName)
{
    const juce::String seventyFive = juce::String::repeatedString ("a", 71) + ".wav";
    const juce::String seventySix = juce::String::repeatedString ("b", 72) + ".wav";
    struct Case
    {
        juce::String path, expected;
    };
    const Case cases[] = {
        { "/home/user/mix/take.flac", "take.flac" },
        { "take.flac", "take.flac" }, // no separator: the whole text
        { "/x/" + seventyFive, seventyFive },
        { "/x/" + seventySix, seventySix.substring (0, 72) + "..." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LoudnessAudioFile::makeWindowTitle (c.path.toRawUTF8()), c.expected);
    EXPECT_EQ (LoudnessAudioFile::makeWindowTitle (nullptr), "Qiv Loudness Meter");

    // The standalone window holding the editor is renamed while a file is loaded.
    TempFolder folder ("qiv-audiofile");
    const auto file = folder.file ("title test.wav");
    ASSERT_TRUE (writeAudioFile (file, makeTone (2, 48000, 48000.0, 1000.0, -20.0), 48000.0, false));
    // The product's editor lives in the GUI library; any editor shows where the title goes.
    LoudnessAudioProcessor::setEditorFactory ([] (LoudnessAudioProcessor& processor, int, int) -> juce::AudioProcessorEditor* {
        return new juce::GenericAudioProcessorEditor (processor);
    });
    FileProcessor p;
    juce::DocumentWindow window ("Qiv Loudness Meter", juce::Colours::black, 0, false);
    window.setContentOwned (p->createEditorIfNeeded(), false);
    LoudnessAudioProcessor::setEditorFactory (nullptr);
    ASSERT_TRUE (p->openAudioFiles (juce::StringArray (file.getFullPathName())));
    EXPECT_EQ (window.getName(), "title test.wav");
    p->closeAudioFile();
    EXPECT_EQ (window.getName(), "Qiv Loudness Meter");
    window.clearContentComponent();
}

// A file without frames is no audio to measure, as for the file check and the capture.
TEST (LoudnessAudioFile, ALoadWithoutReplacingKeepsTheListAndAnEmptyFileIsRefused)
{
    TempFolder folder ("qiv-audiofile");
    const auto a = folder.file ("a.wav"), empty = folder.file ("empty.wav");
    ASSERT_TRUE (writeAudioFile (a, makeTone (2, 48000, 48000.0, 1000.0, -20.0), 48000.0, false));
    ASSERT_TRUE (writeAudioFile (empty, juce::AudioBuffer<float> (2, 0), 48000.0, false));

    FileProcessor p;
    ASSERT_TRUE (p->openAudioFiles (juce::StringArray (a.getFullPathName(), empty.getFullPathName())));
    EXPECT_EQ (p.file().fileList.size(), 2);

    std::lock_guard lock (p->getStateLock());
    EXPECT_FALSE (p.file().loadFiles (p.playback(), juce::StringArray (empty.getFullPathName()), false));
    EXPECT_EQ (p.file().getLastError(), "The file holds no audio.");
    EXPECT_EQ (p.file().fileList, juce::StringArray (a.getFullPathName(), empty.getFullPathName()));
    EXPECT_EQ (p.file().sampleBuffer.getNumSamples(), 0);
    EXPECT_EQ (p.file().getFileState(), AUDIO_FILE_STATE_NONE);
}

TEST (LoudnessAudioFile, AParameterResetClosesTheFileAndReturnsToLiveInput)
{
    TempFolder folder ("qiv-audiofile");
    const auto file = folder.file ("a.wav");
    ASSERT_TRUE (writeAudioFile (file, makeTone (6, 44100 * 2, 44100.0, 1000.0, -20.0), 44100.0, false,
                                 juce::AudioChannelSet::create5point1()));
    FileProcessor p;
    ASSERT_TRUE (p->openAudioFiles (juce::StringArray (file.getFullPathName())));
    EXPECT_EQ (p.engine().getPreparedInputChannels(), 6);

    p.engine().reset (true, true, 1);
    EXPECT_EQ (p.file().getFileState(), AUDIO_FILE_STATE_NONE);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (p.engine().getSampleRate(), 48000.0f);
    EXPECT_EQ (p.engine().getPreparedInputChannels(), 2);
}

namespace
{
/** A progress window that, at the load's first status (the file opened, its samples about to be
    read and analysed under the processor's state lock), has `during` run on a thread of its own. */
struct ProgressHook
{
    struct Window : PluginProgressWindow::Window
    {
        std::function<void()>& during;
        bool ran = false;
        explicit Window (std::function<void()>& d) : during (d) {}
        bool runTask (std::function<bool()> task) override { return task(); }
        void setStatusMessage (const juce::String&) override
        {
            if (std::exchange (ran, true) || ! during)
                return;
            std::thread other (during);
            other.join();
        }
        void setProgress (double) override {}
        bool threadShouldExit() const override { return false; }
        bool isShowing() const override { return false; }
    };

    std::function<void()> during;

    ProgressHook()
    {
        PluginRunFlags::overrideCommandLineForTesting (std::vector<std::string> {});
        PluginProgressWindow::setFactory ([this] (const juce::String&) { return std::make_unique<Window> (during); });
    }
    ~ProgressHook()
    {
        PluginProgressWindow::setFactory ({});
        PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
    }
};
} // namespace

// While a file is read and analysed, the engine is the file's (its rate, channel count and
// channel arrangement) and the processor's state is taken: a host block then cannot be measured
// and passes the host's own channels through the input gain, whatever the file's channels are.
TEST (LoudnessAudioFile, HostBlocksWhileAFileLoadsPassTheHostsChannels)
{
    TempFolder folder ("qiv-audiofile");
    struct Case
    {
        const char* name;
        int channels;
        std::optional<juce::AudioChannelSet> layout;
    };
    const Case cases[] = { { "mono.wav", 1, std::nullopt }, { "surround.wav", 6, juce::AudioChannelSet::create5point1() } };
    constexpr int block = 512;
    const double gain = std::pow (10.0, 6.0 / 20.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (c.name);
        ASSERT_TRUE (writeAudioFile (file, makeTone (c.channels, 44100 * 2, 44100.0, 1000.0, -20.0), 44100.0, false, c.layout));

        // The VST3 plug-in on a stereo track (with its stereo side-chain bus).
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        LoudnessAudioProcessor p ("QivLoudnessMeter");
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        auto& engine = *p.getLoudness();
        engine.editorOpen = true;
        engine.setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, 6.0f);
        p.setRateAndBufferSizeDetails (48000.0, block);
        p.prepareToPlay (48000.0, block);
        ASSERT_EQ (engine.getReportedLatency(), 0);
        const int hostChannels = p.getTotalNumInputChannels();
        ASSERT_EQ (hostChannels, 4);

        juce::AudioBuffer<float> input (hostChannels, block), output;
        for (int ch = 0; ch < hostChannels; ++ch)
            for (int i = 0; i < block; ++i)
                input.setSample (ch, i, 0.1f * (float) (ch + 1) * std::sin (0.05f * (float) (i + 7 * ch)));
        bool blockRan = false, engineWasTheFiles = false;
        ProgressHook hook;
        hook.during = [&] {
            engineWasTheFiles = engine.getPreparedInputChannels() == c.channels;
            output.makeCopyOf (input);
            juce::MidiBuffer midi;
            p.processBlock (output, midi);
            blockRan = true;
        };
        ASSERT_TRUE (p.openAudioFiles (juce::StringArray (file.getFullPathName()))) << p.getAudioFile().getLastError();
        ASSERT_TRUE (blockRan);
        EXPECT_TRUE (engineWasTheFiles) << "the block came while the engine was the file's";

        for (int ch = 0; ch < 2; ++ch)
        {
            float worst = 0.0f;
            for (int i = 0; i < block; ++i)
                worst = std::max (worst, (float) std::abs (output.getSample (ch, i) - gain * input.getSample (ch, i)));
            EXPECT_LT (worst, 1.0e-6f) << "host channel " << ch << " passes with the input gain";
        }
        p.closeAudioFile();
    }
}

// While a file is loaded, a write of the user's of exactly what the file shows (live monitoring
// off, statistics on, "History: loudness" for the user's "History: delta") makes those values the
// user's, by every road a value comes: a save then holds them, and the close keeps them.
TEST (LoudnessAudioFile, AWriteOfWhatTheFileShowsIsTheUsersByEveryRoad)
{
    TempFolder folder ("qiv-audiofile");
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeAudioFile (file, makeTone (2, 48000, 48000.0, 1000.0, -20.0), 48000.0, false));
    constexpr int historyLoudness = 3, historyDelta = 4;

    // A state holding what the file shows.
    juce::MemoryBlock fileViewState;
    {
        FileProcessor other;
        other.engine().setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, false);
        other.engine().setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true);
        other.engine().setInt (PLUGIN_PARAM_INT_RASTER_TYPE, historyLoudness);
        other->getStateInformation (fileViewState);
    }
    const auto preset = juce::JSON::parse (R"({ "name": "File view", "options": { "version": 2 },
        "parametersInt": { "rasterType": 3 }, "parametersBool": { "liveMonitoring": false, "showStats": true } })");
    ASSERT_TRUE (preset.isObject());

    struct Road
    {
        const char* name;
        std::function<void (FileProcessor&)> write;
    };
    const auto hostWrite = [] (LoudnessAudioProcessor& processor, const char* id, float normalised) {
        for (auto* parameter : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->getParameterID() == id)
                parameter->setValueNotifyingHost (normalised);
    };
    const Road roads[] = {
        { "state load", [&] (FileProcessor& p) { p->setStateInformation (fileViewState.getData(), (int) fileViewState.getSize()); } },
        { "preset", [&] (FileProcessor& p) { p.engine().readPreset (preset, true); } },
        { "comparison slot", [] (FileProcessor& p) { p->recallSlotState (1); } },
        { "host", [&] (FileProcessor& p) {
             hostWrite (*p, "liveMonitoring", 0.0f);
             hostWrite (*p, "showStats", 1.0f);
             hostWrite (*p, "rasterType", (float) historyLoudness / (float) PluginParams::getIntInfo (PLUGIN_PARAM_INT_RASTER_TYPE).hostMax);
         } },
        { "the visualizer's menu", [] (FileProcessor& p) {
             p.engine().setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, false, 0);
             p.engine().setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true, 0);
             p.engine().setInt (PLUGIN_PARAM_INT_RASTER_TYPE, historyLoudness, 0);
         } },
    };

    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.name);
        FileProcessor p;
        auto& engine = p.engine();
        // The slot holds the file's view, the user's own values differ from it.
        engine.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, false);
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true);
        engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, historyLoudness);
        p->storeSlotState (1);
        engine.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true);
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false);
        engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, historyDelta);

        ASSERT_TRUE (p->openAudioFiles (juce::StringArray (file.getFullPathName()))) << p.file().getLastError();
        ASSERT_FALSE (engine.getLiveMonitoring());
        ASSERT_TRUE (engine.getShowStats());
        ASSERT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), historyLoudness);

        road.write (p);
        juce::MemoryBlock block;
        p->getStateInformation (block);
        const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getStringAttribute ("liveMonitoring"), "0");
        EXPECT_EQ (saved->getStringAttribute ("showStats"), "1");
        EXPECT_EQ (saved->getIntAttribute ("rasterType"), historyLoudness);

        p->closeAudioFile();
        EXPECT_FALSE (engine.getLiveMonitoring());
        EXPECT_TRUE (engine.getShowStats());
        EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), historyLoudness);
    }
}

// A host saves on a thread of its own while the message thread opens and closes files: every
// save holds the user's values, never what a file shows in their place. The file's view is put
// up and taken down as a load and a close do, many times over.
TEST (LoudnessAudioFile, HostSavesWhileAFileOpensOrClosesHoldTheUsersValues)
{
    FileProcessor p;
    auto& engine = p.engine();
    engine.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true);
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false);
    engine.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, false);
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 4);
    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 }, wrong { 0 };
    std::thread host ([&] {
        for (; ! stop; ++saves)
        {
            juce::MemoryBlock block;
            p->getStateInformation (block);
            const auto saved = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
            if (saved == nullptr || saved->getStringAttribute ("liveMonitoring") != "1" || saved->getStringAttribute ("showStats") != "0"
                || saved->getStringAttribute ("histogramHold") != "0" || saved->getStringAttribute ("rasterType") != "4")
                ++wrong;
        }
    });
    while (saves.load() == 0)
        std::this_thread::yield();
    const int until = saves.load() + 1500;
    while (saves.load() < until && wrong.load() == 0)
    {
        engine.setTemporaryBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, false);
        engine.setTemporaryBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true);
        engine.setTemporaryBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, true);
        engine.setTemporaryInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3);
        engine.restoreUserValues();
    }
    stop = true;
    host.join();
    EXPECT_EQ (wrong.load(), 0);
}

// The preset box measures the user's values: a loaded file's view neither turns the matched
// preset into "Custom Settings" nor goes into a baseline set while the file is loaded.
TEST (LoudnessAudioFile, ThePresetBoxComparesTheUsersValuesNotTheFilesView)
{
    TempFolder folder ("qiv-audiofile");
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeAudioFile (file, makeTone (2, 48000, 48000.0, 1000.0, -20.0), 48000.0, false));

    FileProcessor p;
    auto& engine = p.engine();
    engine.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true);
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false);
    engine.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, false);
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 4);
    // A preset of exactly these values.
    const auto preset = juce::JSON::parse (R"({ "name": "Mine", "options": { "version": 2 }, "parametersInt": { "rasterType": 4 },
        "parametersBool": { "liveMonitoring": true, "showStats": false, "histogramHold": false } })");
    auto list = engine.getDocuments().presets.getProperty ("presets", {}).clone();
    ASSERT_NE (list.getArray(), nullptr);
    list.getArray()->add (preset);
    engine.setPresetList (list);
    engine.updatePresetIndex();
    const int matched = engine.LoudnessPresets<0>::currentIndex;
    ASSERT_GT (matched, 0);
    ASSERT_EQ (engine.getPresetName (matched), "Mine");
    engine.startPresetBaseline ("Mine");

    ASSERT_TRUE (p->openAudioFiles (juce::StringArray (file.getFullPathName()))) << p.file().getLastError();
    ASSERT_TRUE (engine.showsTemporaryBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING));
    engine.updatePresetIndex();
    EXPECT_EQ (engine.LoudnessPresets<0>::currentIndex, matched) << "the file's view matches no preset";
    EXPECT_FALSE (engine.followPresetBaseline ("Mine")) << "the file's view is no change of the user's";

    // Followed anew while the file is loaded: from the user's values, which the close brings back.
    engine.startPresetBaseline ("Mine");
    p->closeAudioFile();
    EXPECT_FALSE (engine.followPresetBaseline ("Mine"));
    engine.updatePresetIndex();
    EXPECT_EQ (engine.LoudnessPresets<0>::currentIndex, matched);
}
