#include <qiv_loudness/capture/LoudnessCapture.h>

#include <qiv_loudness/audiofile/LoudnessAudioFileReader.h>
#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/gui/LoudnessGui.h>
#include <qiv_loudness/gui/LoudnessGuiStandard.h>
#include <qiv_loudness/gui/LoudnessPresetBrowser.h>
#include <common/capture/PluginCaptureVideoWriter.h>
#include <common/util/PluginCommandLine.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginQuitSignals.h>
#include <common/util/PluginRunFlags.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <optional>
#include <unistd.h>

namespace
{
void report (const juce::String& text)
{
    std::cerr << shownText (text) << std::flush;
}

/** The largest window size: "no maximum". */
constexpr int unlimited = 0x3fffffff;

/** What a capture view name shows: a page, the preset browser, or a sub-view on the first page. */
struct CaptureViewChoice
{
    enum Kind
    {
        onePage,
        presetBrowser,
        subView
    };
    Kind kind = onePage;
    int page = 0;
    LoudnessGuiStandard::TabBarId bar = LoudnessGuiStandard::tabBarMain;
    int view = 0;
    juce::String error; ///< why it cannot be shown (no line feed); empty when it can
};

CaptureViewChoice chooseCaptureView (const juce::String& name)
{
    const auto key = name.trim().toLowerCase();
    const auto choose = [] (CaptureViewChoice::Kind kind, int page, LoudnessGuiStandard::TabBarId bar, int view, const juce::String& error) {
        CaptureViewChoice choice;
        choice.kind = kind;
        choice.page = page;
        choice.bar = bar;
        choice.view = view;
        choice.error = error;
        return choice;
    };
    const auto showPage = [&choose] (int page) { return choose (CaptureViewChoice::onePage, page, LoudnessGuiStandard::tabBarMain, 0, {}); };
    const auto showSubView = [&choose] (LoudnessGuiStandard::TabBarId bar, int view) {
        return choose (CaptureViewChoice::subView, 0, bar, view, {});
    };
    const auto refuse = [&choose] (const juce::String& error) { return choose (CaptureViewChoice::onePage, 0, LoudnessGuiStandard::tabBarMain, 0, error); };
    const auto unknown = refuse ("Unknown capture view: " + name);

    for (const char* meters : { "dynamics", "meters", "compression", "optimization", "leveling", "limiting", "sync", "spectrum",
                                "contour", "truegain", "equalizer", "lfosynth", "limiter", "limiting.ballistics",
                                "limiting.compensation" })
        if (key == meters)
            return showPage (0);
    const char* const pages[] = { "loudness", "visualization", "theme", "settings", "update" };
    for (int page = 0; page < 5; ++page)
        if (key == pages[page])
            return showPage (page + 1);
    if (key == "presets")
        return choose (CaptureViewChoice::presetBrowser, 0, LoudnessGuiStandard::tabBarMain, 0, {});

    const auto sub = key.fromFirstOccurrenceOf (".", false, false);
    if (key.startsWith ("leveling."))
    {
        int value = -1;
        if (sub == "target")
            value = 0;
        else if (sub == "ballistics")
            value = 1;
        else if (sub == "lookahead" || sub == "look-ahead")
            value = 2;
        else if (sub == "sidechain")
            value = 3;
        else if (sub == "lowlevel" || sub == "low-level")
            value = 4;
        if (value < 0)
            return unknown;
        // The standalone program's leveling tabs have no side-chain view.
        constexpr int standaloneViews[] = { 0, 1, 2, 4 };
        for (int view = 0; view < 4; ++view)
            if (standaloneViews[view] == value)
                return showSubView (LoudnessGuiStandard::tabBarLeveler, view);
        return refuse ("Capture view is unavailable: " + name);
    }
    if (key.startsWith ("limiter."))
    {
        const char* const kinds[] = { "momentary", "shortterm", "rms", "truepeak", "peak", "integrated" };
        int value = -1;
        for (int kind = 0; kind < 6; ++kind)
            if (sub == kinds[kind])
                value = kind;
        if (sub == "short-term")
            value = 1;
        else if (sub == "true-peak")
            value = 3;
        if (value < 0)
            return unknown;
        // The limiter tabs run integrated, short-term, momentary, RMS, peak, true peak.
        constexpr int tabOrder[] = { 5, 1, 0, 2, 4, 3 };
        for (int view = 0; view < 6; ++view)
            if (tabOrder[view] == value)
                return showSubView (LoudnessGuiStandard::tabBarLimiter, view);
    }
    return unknown;
}
} // namespace

LoudnessCapture::LoudnessCapture()
    : LoudnessAudioProcessor ("QivCompanion"),
      PluginCapture ("Qiv Loudness Meter", [] (const juce::File& file) { return std::make_unique<LoudnessAudioFileReader> (file); })
{
    engine.setSampleRate (PluginCapture::sampleRate);
    engine.setPlaybackState (3);

    juce::StringArray texts;
    for (const auto& argument : arguments.arguments)
        texts.add (argument.text);
    parameters.addParameters (
        texts,
        [this] (int kind, int index) {
            return kind == 0 ? hasFloatParameter (index) : kind == 1 ? hasIntParameter (index)
                                                                     : hasBoolParameter (index);
        },
        &PluginCaptureParameters::getCatalogueId, &PluginCaptureParameters::getCatalogueCount, {});

    for (const auto& range : parameters.ranges)
        if (range.kind == PluginCaptureAutomation::kindCommand)
            script.push_back (range);

    referencePath = getOptionValue (arguments, "--referencePath");
    measurementsPath = getOptionValue (arguments, "--measurementsPath");

    auto& types = options.captureTypes;
    const std::pair<const char*, int> formats[] = { { "--720p", CAPTURE_TYPE_720P },
                                                    { "--rda-landscape", CAPTURE_TYPE_RDA_LANDSCAPE },
                                                    { "--rda-square", CAPTURE_TYPE_RDA_SQUARE },
                                                    { "--rda-vertical", CAPTURE_TYPE_RDA_VERTICAL } };
    for (const auto& [option, type] : formats)
    {
        if (arguments.indexOfOption (option) >= 0)
        {
            types[CAPTURE_TYPE_NORMAL] = false;
            types[(size_t) type] = true;
        }
    }
    if (arguments.indexOfOption ("--normal") >= 0)
        types[CAPTURE_TYPE_NORMAL] = true;

    auto& state = getCaptureFrameState();
    state.video = options.video;
    state.videoWrite = options.videoWrite;
    state.captureTypes = types;
    state.screenshot = options.screenshot;
    const auto captureName = getCaptureName();
    state.captureName = pathFromBytes (captureName.data(), captureName.size());
    state.backgroundDir = options.backgroundDir.toStdString();
    state.backgroundFrameCount = options.backgroundFrameCount;
}

LoudnessCapture::~LoudnessCapture()
{
    closeMeasurementsFile();
    if (getContentComponent() != nullptr)
    {
        setVisible (false);
        clearContentComponent();
    }
}

void LoudnessCapture::sampleRateChanged (float newSampleRate)
{
    engine.setSampleRate (newSampleRate);
}

std::vector<PluginOptionRule> LoudnessCapture::getOptionRules()
{
    auto rules = PluginCapture::getOptionRules();
    for (const auto& option : getOwnSingleValueOptions())
        rules.push_back ({ option, PluginOptionRule::Value::text });
    return rules;
}

int LoudnessCapture::run()
{
    // The folders made for the outputs are the run's: they stay only with its outputs.
    PluginCapture::audioFile.outputFolders = &getCaptureFrameState().madeFolders;
    const int exitCode = runCapture();
    if (exitCode == 0)
        getCaptureFrameState().madeFolders.keep();
    // A quit request that came before any output replaced its target stopped the run: it kept none.
    if (! outputsReplaced)
        if (const int signal = PluginQuitSignals::getRequest(); signal != 0)
            return reportStopped (signal);
    return exitCode;
}

int LoudnessCapture::runCapture()
{
    auto singleValueOptions = getSingleValueOptions();
    singleValueOptions.addArray (getOwnSingleValueOptions());
    if (const auto conflict = findConflictingRepeat (arguments, singleValueOptions); conflict.isNotEmpty())
    {
        report (conflict + "\n");
        return 2;
    }
    if (const auto error = checkCaptureName (getCaptureFrameState().captureName); error.isNotEmpty())
    {
        report (error + "\n");
        return 2;
    }
    if (! parameters.refusals.isEmpty())
    {
        report (parameters.refusals.joinIntoString ("\n") + "\n");
        return 2;
    }
    // The standalone program's processor has no side-chain bus, and its editor no side-chain view.
    if (options.sidechainPath.isNotEmpty() && getBusCount (true) < 2)
    {
        report ("Capture side-chain refused: the standalone program's processor takes no side-chain input.\n");
        return 2;
    }
    if (const auto error = applyStartLoops(); error.isNotEmpty())
    {
        report (error + "\n");
        return 2;
    }
    const bool framesWanted = options.video || options.screenshot;
    // Without a display the toolkit would reach OpenGL with no connection and crash.
    if (framesWanted && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        report ("Capture cannot draw frames: no display is available.\n");
        return 2;
    }
    // Every file written to is checked before anything is rendered.
    if (const auto error = checkRunFiles(); error.isNotEmpty())
    {
        report (error + "\n");
        return 2;
    }
    // The whole script, not only the commands a render reaches before it fails or stops.
    if (const auto error = checkScript(); error.isNotEmpty())
    {
        report (error + "\n");
        return 2;
    }

    // A capture is a script: the work a parameter change asks of the engine is carried out at
    // the block its time names (processCaptureFile), never by the worker at a time of its own.
    engine.stopDeferredWork();
    engine.reset (true, true, 1);
    const bool limiting = hasIntParameter (PLUGIN_PARAM_INT_LIMITER_MODE) && arguments.indexOfOption ("--nolimiting") < 0;
    engine.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, limiting ? 1 : 0, 0, nullptr);

    if (arguments.indexOfOption ("--capturePreset") >= 0)
    {
        const auto name = getOptionValue (arguments, "--capturePreset");
        int found = -1;
        for (int index = 0; index < engine.getPresetCount() && found < 0; ++index)
            if (engine.getPresetName (index) == name)
                found = index;
        if (found < 0)
        {
            report ("Capture preset not found: " + name + "\n");
            return 1;
        }
        setCurrentProgram (found);
    }

    processParameters (0.0f, false);

    // The threads the editor starts (its renderer, the toolkit's timer) take this thread's
    // signal mask: started while the quit signals are held, they leave those signals to this
    // thread, whose hold around the commits (commitOutputs) then holds them for the process.
    std::optional<PluginQuitSignals::Hold> startingThreads (std::in_place);
    std::unique_ptr<juce::AudioProcessorEditor> created (createEditor());
    editor = dynamic_cast<LoudnessAudioProcessorEditor*> (created.get());
    if (editor == nullptr)
    {
        report ("Capture could not create the editor.\n");
        return 2;
    }

    // The editor draws through OpenGL only in a window on the desktop (off screen).
    if (framesWanted)
        addToDesktop();
    const int w = editor->getWidth();
    const int h = editor->getHeight();
    setResizable (true, false);
    setResizeLimits (w, h, unlimited, unlimited);
    setBounds (50, 50, w, h);
    setContentOwned (created.release(), false);
    setContentComponentSize (w, h);
    setVisible (true);
    // Off screen: nothing of the render is visible.
    setTopLeftPosition (-w, -h);
    const bool mini = engine.getBool (PLUGIN_PARAM_BOOL_MINI_MODE);
    setResizeLimits (w, h, mini ? w : unlimited, mini ? h : unlimited);

    bool framesReady = true;
    if (framesWanted)
    {
        // The first frame makes the context; frames of the render need it from the first block on.
        for (int attempt = 0; attempt < 3 && ! editor->isCaptureRendererReady(); ++attempt)
            editor->renderFrameAndWait (LoudnessAudioProcessorEditor::captureFrameWaitMs / 3);
        framesReady = editor->isCaptureRendererReady();
        if (! framesReady)
        {
            // Nothing is rendered: a capture without its frames is not what was asked for.
            report ("Capture cannot draw frames: no usable OpenGL 3.2 context.\n");
            failed = true;
        }
    }
    startingThreads.reset();

    if (framesReady && (! processCaptureFile() || getCaptureFrameState().failed))
        failed = true;

    if (getContentComponent() != nullptr)
    {
        setVisible (false);
        clearContentComponent();
    }
    removeFromDesktop();
    editor = nullptr;

    finishRunVideos();
    return commitRun();
}

int LoudnessCapture::commitRun()
{
    // A run that wrote no row still writes the rows file it was given.
    if (failed)
        closeMeasurementsFile();
    else
        finishMeasurementsFile();

    std::vector<PendingOutput> outputs;
    juce::StringArray missing;
    const auto add = [&outputs, &missing] (PluginUntrustedFile::Temporary* temporary, const juce::String& subject,
                                           const juce::File& target) {
        if (temporary != nullptr)
            outputs.push_back ({ temporary, target });
        else
            missing.add (subject + " was not written: " + shownPath (target));
    };
    // Every output the run named to its files (checkRunFiles), which move them in that order.
    add (PluginCapture::audioFile.getCompleteOutput(), "Capture output", resolvePath (options.outputPath));
    if (options.exportPath.isNotEmpty())
        add (exportWritten ? exportTemporary.get() : nullptr, "Capture export file", resolvePath (options.exportPath));
    if (measurementsPath.isNotEmpty())
        add (measurementsTemporary.get(), "Capture measurements file", resolvePath (measurementsPath));
    auto& state = getCaptureFrameState();
    if (options.video && options.videoWrite)
        for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
            if (options.captureTypes[(size_t) type])
            {
                const auto* writer = state.writers[(size_t) type].get();
                add (writer != nullptr ? writer->getCompleteVideo() : nullptr, "Capture video",
                     PluginCaptureVideoWriter::fileFor (getVideoFolder(), state.captureName, getCaptureTypeSuffix (type)));
            }
    if (options.screenshot)
        add (state.screenshotFile.get(), "Capture screenshot", getScreenshotFile());

    // What failed has said so; an output missing without a failure (an export whose command
    // the render did not reach, say) is said here.
    if (! failed && ! missing.isEmpty() && PluginQuitSignals::getRequest() == 0)
    {
        report (missing.joinIntoString ("\n") + "\n");
        failed = true;
    }
    if (! failed)
    {
        const auto outcome = commitOutputs (*runFiles, outputs);
        outputsReplaced = outcome == CommitOutcome::committed || outcome == CommitOutcome::partial;
        if (outcome == CommitOutcome::committed)
            return 0;
    }
    discardOutputs();
    return 2;
}

void LoudnessCapture::discardOutputs()
{
    PluginCapture::audioFile.discardOutput();
    closeMeasurementsFile();
    measurementsTemporary = nullptr;
    exportTemporary = nullptr;
    exportWritten = false;
    auto& state = getCaptureFrameState();
    state.screenshotFile = nullptr;
    for (auto& writer : state.writers)
        writer = nullptr;
}

void LoudnessCapture::finishRunVideos()
{
    if (videosFinished)
        return;
    videosFinished = true;
    if (! finishVideos (getCaptureFrameState()))
        failed = true;
    else if (options.video && ! checkVideoFrames (getCaptureFrameState()))
        failed = true;
}

bool LoudnessCapture::processCaptureFile()
{
    const auto prepare = [this] (const PluginCaptureAudioFile::InputInfo& input) -> std::optional<PluginCaptureAudioFile::ProcessingInfo> {
        auto& state = getCaptureFrameState();
        const double frames = input.sampleRate > 0.0 ? std::ceil ((double) input.numSamples / input.sampleRate * 60.0) : 0.0;
        state.frameCount = (int) std::min (frames, (double) std::numeric_limits<int>::max());
        if (input.layout.has_value())
            engine.setChannelTypes (input.layout);
        // The host block is the engine's block at the input's rate (one row per engine block).
        const int samplesPerBlock = engine.getBlockSizeSamples (input.sampleRate);
        engine.prepareToPlay (samplesPerBlock, input.numChannels, input.numChannels, input.sampleRate);
        engine.prepare (input.numChannels, input.numChannels, false, input.sampleRate);
        return PluginCaptureAudioFile::ProcessingInfo { engine.getDelaySamples(), samplesPerBlock };
    };
    const auto block = [this] (const PluginCaptureAudioFile::BlockInfo& info) {
        const bool goOn = processParameters (info.time, true);
        engine.runDeferredWork();
        if (! goOn)
        {
            // A render the script stops before its first block still has its first frame: the
            // videos and the screenshot asked for are written as the audio is.
            if (info.position == 0)
                drawCaptureFramesDue();
            // A render the script stops ends its videos with the frames drawn so far.
            getCaptureFrameState().frameCount = (int) getCaptureFrameState().frameIndex.load();
        }
        return goOn;
    };
    const auto afterBlock = [this] (const PluginCaptureAudioFile::BlockInfo& info) {
        if (info.position >= info.latency)
            writeMeasurementsRow();
    };
    const auto finish = [this] (const PluginCaptureAudioFile::InputInfo&, const PluginCaptureAudioFile::ProcessingInfo&) {
        finishRunVideos();
        if (! summaryWritten)
            writeSummary();
    };
    return PluginCapture::audioFile.process (options, loopCount, *this, prepare, block, afterBlock, finish);
}

bool LoudnessCapture::processParameters (float time, bool commandsOn)
{
    return processAutomation (*this, time, commandsOn,
                              [this] (PluginCaptureAutomation::Range& range, float t) { return handleCommand (range, t); });
}

bool LoudnessCapture::handleCommand (PluginCaptureAutomation::Range& range, float time)
{
    using namespace PluginCaptureAutomation;
    if (range.index == commandTextBubble)
    {
        // Active in every block of its range: the bubble shows until the block at or after its end.
        if (editor != nullptr)
            editor->setCaptureText (getBubbleText (range, time).toStdString());
        return true;
    }

    range.kind = kindDone;
    auto* pageSet = editor != nullptr && editor->getGuiRoot() != nullptr ? &editor->getGuiRoot()->getPageSet() : nullptr;
    switch (range.index)
    {
        case commandZoom:
            if (pageSet != nullptr && pageSet->setVisualizationMaximised (range.to > 0.5f))
            {
                editor->postUpdate (true);
                pageSet->layoutCurrentPage();
            }
            return true;
        case commandLoad:
            summaryWritten = false;
            if (! openAudioFiles (juce::StringArray (resolvePath (options.inputPath).getFullPathName())))
                commandFailed ("load", shownPath (resolvePath (options.inputPath)), getAudioFile().getLastError());
            return true;
        case commandOptimize:
            if (commandRefused (range))
                return true;
            if (getAudioFile().optimize (getPlaybackState()))
                summaryWritten = false;
            else
                commandFailed ("optimize", shownPath (resolvePath (options.inputPath)), "the optimisation failed");
            return true;
        case commandExport:
        {
            // Without a path the export would ask in a dialog (commandRefusal); onto an input it
            // would destroy it, and onto the output the run's own output would replace it.
            if (commandRefused (range))
                return true;
            const auto target = resolvePath (options.exportPath);
            juce::String error;
            if (PluginCapture::audioFile.isInput (target))
                error = "Capture export onto an input file refused: " + shownPath (target);
            else if (PluginCaptureAudioFile::isSameFile (target, resolvePath (options.outputPath)))
                error = "Capture export onto the output file refused: " + shownPath (target);
            if (error.isNotEmpty())
            {
                report (error + "\n");
                failed = true;
                return true;
            }
            // Written into a temporary file beside the export file (a later export replaces it),
            // which the run moves over the export file with its other outputs.
            if (exportTemporary == nullptr)
            {
                PluginUntrustedFile::makeFolders (target.getParentDirectory(), getCaptureFrameState().madeFolders);
                exportTemporary = std::make_unique<PluginUntrustedFile::Temporary> (target);
            }
            exportWritten = getAudioFile().exportInto (getPlaybackState(), *exportTemporary);
            if (exportWritten)
                summaryWritten = writeSummary();
            else
                commandFailed ("export", shownPath (target), getAudioFile().getLastError());
            return true;
        }
        case commandStartPlayback:
            getAudioFile().startPlayback (getPlaybackState(), std::isfinite (range.to) ? (int) juce::jlimit (0.0f, 2.0e9f, range.to) : 0);
            return true;
        case commandAutoPanZoom:
            if (isCaptureRun() && editor != nullptr)
                for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
                    if (getCaptureFrameState().captureTypes[(size_t) type])
                        editor->getCaptureRegistry (type).enabled = range.to > 0.5f;
            return true;
        case commandReference:
            if (referencePath.isNotEmpty())
                summaryWritten = false;
            return true;
        case commandCaptureView:
            if (selectCaptureView (range.text))
                return true;
            failed = true;
            return false;
        default: return true;
    }
}

bool LoudnessCapture::commandRefused (const PluginCaptureAutomation::Range& command)
{
    const auto why = commandRefusal (command);
    if (why.isEmpty())
        return false;
    report (why + "\n");
    failed = true;
    return true;
}

juce::String LoudnessCapture::commandRefusal (const PluginCaptureAutomation::Range& command) const
{
    using namespace PluginCaptureAutomation;
    // A file is loaded by a "load" command alone, and only for the commands after it.
    const auto loadedBefore = [this, &command] {
        return std::any_of (script.begin(), script.end(), [&command] (const Range& load) {
            return load.index == commandLoad && ! std::isinf (load.to)
                && (load.start < command.start || (load.start == command.start && load.order < command.order));
        });
    };
    switch (command.index)
    {
        case commandCaptureView: return checkCaptureView (command.text);
        case commandOptimize:
            if (! loadedBefore())
                return "Capture command optimize failed: no audio file is loaded";
            if (! Loudness::isOptimizer)
                return "Capture command optimize failed: this product has no loudness optimiser";
            return {};
        case commandExport:
            if (options.exportPath.isEmpty())
                return "Capture export needs --exportPath=<file.wav>";
            if (! loadedBefore())
                return "Capture command export failed: " + shownPath (resolvePath (options.exportPath)) + " (No audio file is loaded.)";
            return {};
        default: return {};
    }
}

juce::String LoudnessCapture::checkScript() const
{
    juce::StringArray refusals;
    for (const auto& command : script)
        if (const auto why = commandRefusal (command); why.isNotEmpty())
            refusals.addIfNotAlreadyThere (why);
    // A run that says it succeeded has written every output it was given.
    const bool exports = std::any_of (script.begin(), script.end(),
                                      [] (const PluginCaptureAutomation::Range& command) { return command.index == PluginCaptureAutomation::commandExport; });
    if (options.exportPath.isNotEmpty() && ! exports)
        refusals.add ("Capture export file is given, but no --export command writes it: " + shownPath (resolvePath (options.exportPath)));
    return refusals.joinIntoString ("\n");
}

void LoudnessCapture::commandFailed (const juce::String& command, const juce::String& what, const juce::String& reason)
{
    // The reason on the same line: the file's messages hold blank lines for their dialogs.
    const auto line = reason.replace ("\n\n", ": ").replace ("\n", " ").trim();
    report ("Capture command " + command + " failed: " + what + (line.isNotEmpty() ? " (" + line + ")" : juce::String()) + "\n");
    failed = true;
}

juce::String LoudnessCapture::getBubbleText (const PluginCaptureAutomation::Range& range, float time)
{
    const float length = range.end - range.start;
    const float h = length > 0.0f ? (time - range.start) / length : 1.0f;
    return h < 1.0f ? range.text : juce::String();
}

bool LoudnessCapture::selectCaptureView (const juce::String& name)
{
    auto* pageSet = editor != nullptr && editor->getGuiRoot() != nullptr ? &editor->getGuiRoot()->getPageSet() : nullptr;
    if (pageSet == nullptr)
    {
        report ("Capture view is unavailable: " + name + "\n");
        return false;
    }
    const auto error = applyCaptureView (*pageSet, name);
    report (error);
    return error.isEmpty();
}

juce::String LoudnessCapture::applyCaptureView (LoudnessGuiStandard& pageSet, const juce::String& name)
{
    const auto choice = chooseCaptureView (name);
    if (choice.error.isNotEmpty())
        return choice.error + "\n";
    if (choice.kind == CaptureViewChoice::presetBrowser)
    {
        pageSet.showPresetBrowser();
        return {};
    }
    // The preset browser covers every page: a page or sub-view shown after it closes it, as a
    // click beside it would.
    if (auto* browser = pageSet.getPresetBrowser(); browser != nullptr && browser->isVisible())
        browser->close();
    pageSet.setStoredTabIndex (LoudnessGuiStandard::tabBarMain, choice.page);
    if (choice.kind == CaptureViewChoice::subView)
        pageSet.setStoredTabIndex (choice.bar, choice.view);
    pageSet.layoutCurrentPage();
    return {};
}

juce::String LoudnessCapture::checkCaptureView (const juce::String& name)
{
    return chooseCaptureView (name).error;
}

//==============================================================================
juce::String LoudnessCapture::checkRunFiles()
{
    if (const auto error = checkVideoFolder(); error.isNotEmpty())
        return error;
    // Kept for the run: no output it moves into place replaces an input or another output.
    runFiles = std::make_unique<PluginUntrustedFile::RunFiles>();
    auto& files = *runFiles;
    for (const auto& input : { options.inputPath, options.sidechainPath })
        if (input.isNotEmpty())
            files.addInput (resolvePath (input));
    if (options.outputPath.isNotEmpty())
        files.addOutput (resolvePath (options.outputPath), "Capture output", "the output file");
    if (options.exportPath.isNotEmpty())
        files.addOutput (resolvePath (options.exportPath), "Capture export file", "the export file");
    if (measurementsPath.isNotEmpty())
        files.addOutput (resolvePath (measurementsPath), "Capture measurements file", "the measurements file");
    const auto& state = getCaptureFrameState();
    if (state.video && state.videoWrite)
        for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
            if (state.captureTypes[(size_t) type])
                files.addOutput (PluginCaptureVideoWriter::fileFor (getVideoFolder(), state.captureName, getCaptureTypeSuffix (type)),
                                 "Capture video", "a video of the capture");
    if (state.screenshot)
        files.addOutput (getScreenshotFile(), "Capture screenshot", "the screenshot");
    return files.check();
}

bool LoudnessCapture::openMeasurementsFile()
{
    if (measurementsPath.isEmpty() || measurementsUnwritable)
        return false;
    if (measurementsFile != nullptr)
        return true;
    // A file opened anew replaces the rows written before (a summary those of the blocks).
    const auto file = resolvePath (measurementsPath);
    PluginUntrustedFile::makeFolders (file.getParentDirectory(), getCaptureFrameState().madeFolders);
    measurementsTemporary = std::make_unique<PluginUntrustedFile::Temporary> (file);
    const int descriptor = measurementsTemporary->getDescriptor() >= 0 ? ::fcntl (measurementsTemporary->getDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    measurementsFile = descriptor >= 0 ? ::fdopen (descriptor, "wb") : nullptr;
    if (measurementsFile == nullptr && descriptor >= 0)
        ::close (descriptor);
    rowCount = 0;
    if (measurementsFile == nullptr)
        measurementsNotWritten();
    return measurementsFile != nullptr;
}

void LoudnessCapture::closeMeasurementsFile()
{
    if (measurementsFile == nullptr)
        return;
    // The rows still buffered are written here: a full disk may show only now.
    const bool written = std::ferror (measurementsFile) == 0;
    const bool closed = std::fclose (measurementsFile) == 0;
    measurementsFile = nullptr;
    if (! written || ! closed)
    {
        if (PluginQuitSignals::getRequest() == 0)
            measurementsNotWritten();
        measurementsTemporary = nullptr;
    }
}

void LoudnessCapture::finishMeasurementsFile()
{
    if (measurementsTemporary == nullptr)
        openMeasurementsFile();
    closeMeasurementsFile();
}

void LoudnessCapture::writeMeasurements (const std::string& row)
{
    if (std::fwrite (row.data(), 1, row.size(), measurementsFile) != row.size())
        measurementsNotWritten();
}

void LoudnessCapture::measurementsNotWritten()
{
    if (measurementsFile != nullptr)
        std::fclose (measurementsFile);
    measurementsFile = nullptr;
    measurementsTemporary = nullptr; // the rows written so far go with it
    if (measurementsUnwritable)
        return;
    // Said once; the render goes on without rows.
    report ("Capture measurements file cannot be written: " + shownPath (resolvePath (measurementsPath)) + "\n");
    measurementsUnwritable = true;
    failed = true;
}

float LoudnessCapture::toLinear (float decibels) noexcept
{
    return decibels > Loudness::minusInf ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

std::string LoudnessCapture::formatRow (int index, std::initializer_list<float> values)
{
    // std::to_chars ignores the locale: "%f" with a decimal point whatever LC_NUMERIC says.
    std::string row = std::to_string (index);
    char digits[400];
    for (const float value : values)
    {
        const auto end = std::to_chars (digits, digits + sizeof (digits), (double) value, std::chars_format::fixed, 6).ptr;
        row += ',';
        row.append (digits, end);
    }
    row += "\r\n";
    return row;
}

void LoudnessCapture::writeMeasurementsRow()
{
    if (measurementsPath.isEmpty() || engine.getOptimizationState() >= 5 || ! openMeasurementsFile())
        return;

    // The selected type as the measurements hold it: a linked one over all channels, since
    // only the selected kinds are measured.
    const auto type = (LoudnessWindowType) juce::jlimit (0, (int) LOUDNESS_TYPE_COUNT - 1, engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));
    float source = Loudness::minusInf, target = Loudness::minusInf, output = Loudness::minusInf;
    float first = Loudness::minusInf, second = Loudness::minusInf, perBlock = Loudness::minusInf;
    {
        // The block just processed: its record in the level timeline and the measurements.
        std::lock_guard lock (engine.engineMutex);
        if (const auto cell = engine.levelTimeline.find (0, type, 0))
        {
            source = cell->getMeasurement (MEASUREMENT_TYPE_SOURCE);
            target = cell->getMeasurement (MEASUREMENT_TYPE_TARGET);
            output = cell->getMeasurement (MEASUREMENT_TYPE_OUTPUT);
        }
        if (auto* measurement = engine.processingState.detectorMeasurement.get(); measurement != nullptr && measurement->getNumChannels() > 0)
        {
            first = measurement->getMeasurement (0, type);
            measurement->finishBlock();
            perBlock = measurement->getLRA();
        }
        if (auto* measurement = engine.processingState.outputMeasurement.get(); measurement != nullptr && measurement->getNumChannels() > 0)
            second = measurement->getMeasurement (0, type);
    }
    const auto row = formatRow (rowCount++, { toLinear (source), toLinear (target), toLinear (output), toLinear (first),
                                              toLinear (second), toLinear (perBlock) });
    writeMeasurements (row);
}

bool LoudnessCapture::writeSummary()
{
    if (measurementsPath.isEmpty() || engine.getOptimizationState() <= 4)
        return false;
    closeMeasurementsFile();
    if (! openMeasurementsFile())
        return false;

    const auto type = (LoudnessWindowType) juce::jlimit (0, (int) LOUDNESS_TYPE_COUNT - 1, engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));
    {
        // Timeline, then history: the lock order of the map in engine/Loudness.h.
        std::lock_guard timelineLock (engine.timelineMutex);
        std::lock_guard historyLock (engine.historyMutex);
        const auto& timeline = engine.optimizationTimeline;
        for (int block = 0; block < timeline.getBlockCount(); ++block)
        {
            const auto cell = timeline.find (block, type, 0);
            const auto value = [cell] (MeasurementType set) { return cell != nullptr ? toLinear (cell->getMeasurement (set)) : 0.0f; };
            const auto row = formatRow (rowCount++, { value (MEASUREMENT_TYPE_SOURCE), value (MEASUREMENT_TYPE_TARGET),
                                                      value (MEASUREMENT_TYPE_OUTPUT), 0.0f, 0.0f });
            writeMeasurements (row);
            if (measurementsFile == nullptr)
                return false;
        }
    }
    closeMeasurementsFile();
    return true;
}
