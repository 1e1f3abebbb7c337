// The product side of the capture tool: the views it selects on the page set, the measurement
// rows' format, and what the editor does for a capture run (scale, pan-and-zoom registries).
#include <qiv_loudness/capture/LoudnessCapture.h>

#include "LoudnessGuiFixture.h"
#include "StandaloneScope.h"
#include "TempFolder.h"

#include <qiv_loudness/gui/LoudnessPresetBrowser.h>
#include <common/util/PluginRunFlags.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

using qiv::test::EditorFixture;

namespace
{
/** The process command line of a capture run for the scope's lifetime. */
struct CaptureRunScope
{
    // Replaces the command line that PluginRunFlags reports with the given arguments, so
    // LoudnessCapture and the editor see a capture run; the destructor hands back the real one
    // with std::nullopt.
    explicit CaptureRunScope (std::vector<std::string> arguments) { PluginRunFlags::overrideCommandLineForTesting (std::move (arguments)); }
    ~CaptureRunScope() { PluginRunFlags::overrideCommandLineForTesting (std::nullopt); }
    // Copying is deleted so that each override is undone only once, by the single scope that made
    // it.
    CaptureRunScope (const CaptureRunScope&) = delete;
    CaptureRunScope& operator= (const CaptureRunScope&) = delete;
};
} // namespace

// Every case runs on the same pages object, in order, so each later case starts from the page the
// case before it left.
TEST (LoudnessCapture, CaptureViewsSelectPagesAndSubViewsOrSayWhyNot)
{
    qiv::test::StandaloneScope standalone; // the standalone program's leveling tabs
    EditorFixture fixture;
    auto& pages = fixture.pages();
    using Bar = LoudnessGuiStandard::TabBarId;

    struct Case
    {
        // View names are matched regardless of case and surrounding spaces: "  THEME " selects
        // page 3 as "theme" would.
        const char* name;
        int page;       ///< stored main index afterwards
        Bar bar;        ///< a sub-view's tab bar ...
        int view;       ///< ... and its index (-1: none)
        // This is the text applyCaptureView returns, with its trailing newline; an empty string
        // means the view was selected.
        const char* message;
    };
    const Case cases[] = {
        { "Loudness", 1, Bar::tabBarMain, -1, "" },
        { "  THEME ", 3, Bar::tabBarMain, -1, "" },
        { "meters", 0, Bar::tabBarMain, -1, "" },
        { "update", 5, Bar::tabBarMain, -1, "" },
        { "lfosynth", 0, Bar::tabBarMain, -1, "" },
        { "leveling.low-level", 0, Bar::tabBarLeveler, 3, "" },
        { "leveling.ballistics", 0, Bar::tabBarLeveler, 1, "" },
        { "limiter.integrated", 0, Bar::tabBarLimiter, 0, "" },
        { "limiter.True-Peak", 0, Bar::tabBarLimiter, 5, "" },
        { "limiter.shortterm", 0, Bar::tabBarLimiter, 1, "" },
        { "settings", 4, Bar::tabBarMain, -1, "" },
        { "leveling.sidechain", 4, Bar::tabBarMain, -1, "Capture view is unavailable: leveling.sidechain\n" },
        { "leveling.everything", 4, Bar::tabBarMain, -1, "Unknown capture view: leveling.everything\n" },
        { "limiter.loud", 4, Bar::tabBarMain, -1, "Unknown capture view: limiter.loud\n" },
        { "Spectrogram", 4, Bar::tabBarMain, -1, "Unknown capture view: Spectrogram\n" },
    };
    // The rejected names at the end each expect page 4 because "settings" just before them stored
    // 4: a refused view leaves the page unchanged.
    for (const auto& c : cases)
    {
        // The script's check before the render says what the view's selection will say.
        EXPECT_EQ (LoudnessCapture::checkCaptureView (c.name), juce::String (c.message).trimEnd()) << c.name;
        // checkCaptureView gives the same message as applyCaptureView, with the newline trimmed.
        EXPECT_EQ (LoudnessCapture::applyCaptureView (pages, c.name), juce::String (c.message)) << c.name;
        EXPECT_EQ (pages.getStoredTabIndex (Bar::tabBarMain), c.page) << c.name;
        // Both the stored index and the tab bar's current index are checked, so the page is
        // actually shown and not merely recorded.
        EXPECT_EQ (pages.getTabBar (Bar::tabBarMain)->getCurrentTabIndex(), c.page) << c.name << ": the page is laid out";
        if (c.view >= 0)
        {
            EXPECT_EQ (pages.getStoredTabIndex (c.bar), c.view) << c.name;
        }
    }

    // "presets" is not a tab index; it opens the preset browser and succeeds with an empty
    // message.
    EXPECT_EQ (LoudnessCapture::applyCaptureView (pages, "presets"), "");
    ASSERT_NE (pages.getPresetBrowser(), nullptr);
    EXPECT_TRUE (pages.getPresetBrowser()->isVisible());

    // The browser covers every page: a view shown after it closes it (before, it stayed over
    // the page asked for); a view that cannot be shown leaves it open.
    const std::pair<const char*, int> after[] = { { "loudness", 1 }, { "leveling.target", 0 }, { "limiter.peak", 0 } };
    // For each view, the browser is reopened first, an unavailable view is tried and must leave it
    // open, and then the view itself must close it and select its page.
    for (const auto& [view, page] : after)
    {
        ASSERT_EQ (LoudnessCapture::applyCaptureView (pages, "presets"), "") << view;
        EXPECT_EQ (LoudnessCapture::applyCaptureView (pages, "leveling.sidechain"), "Capture view is unavailable: leveling.sidechain\n") << view;
        EXPECT_TRUE (pages.getPresetBrowser()->isVisible()) << view;
        EXPECT_EQ (LoudnessCapture::applyCaptureView (pages, view), "") << view;
        EXPECT_FALSE (pages.getPresetBrowser()->isVisible()) << view << ": the browser closed";
        EXPECT_EQ (pages.getTabBar (LoudnessGuiStandard::tabBarMain)->getCurrentTabIndex(), page) << view;
    }
}

// The script is judged before the render as its commands will run: a file is loaded for the
// commands after a "load" (at the same time: after it in the script), and every command is
// judged, whenever its time.
TEST (LoudnessCapture, TheScriptIsJudgedAsItsCommandsWillRun)
{
    // The script gives the relative "e.wav"; the expected message holds the path resolved against
    // the working directory.
    const auto exported = juce::File::getCurrentWorkingDirectory().getChildFile ("e.wav").getFullPathName();
    const auto notLoaded = "Capture command export failed: " + exported + " (No audio file is loaded.)";
    // Commands read "--name=number,time", where time may be given in seconds or as "h:m:s". An
    // export at the same time as a load passes only if it comes after the load in the script, and
    // several failures are joined by a newline. The two "nowhere" views give one line in the
    // expected text.
    const std::pair<std::vector<std::string>, juce::String> cases[] = {
        { { "--load=1,0.1", "--export=1,0.2", "--exportPath=e.wav" }, "" },
        { { "--load=1,0.1", "--export=1,0.1", "--exportPath=e.wav" }, "" },
        { { "--export=1,0.1", "--load=1,0.1", "--exportPath=e.wav" }, notLoaded },
        { { "--export=1,0.1", "--load=1,0.2", "--exportPath=e.wav" }, notLoaded },
        { { "--load=1,0", "--export=1,3:0:0" }, "Capture export needs --exportPath=<file.wav>" },
        { { "--captureView=theme,2", "--captureView=nowhere,1:0:0", "--captureView=nowhere,2:0:0", "--textBubble='x',1" },
          "Unknown capture view: nowhere" },
        { { "--load=1,0", "--optimize=1,0.5", "--captureView=limiter.loud,1" },
          "Capture command optimize failed: this product has no loudness optimiser\nUnknown capture view: limiter.loud" },
        { { "--zoom=1,0.5", "--startPlayback=0,1", "--reference=1,1", "--autoPanZoom=1", "--terminate=1,2" }, "" },
    };
    for (const auto& [script, expected] : cases)
    {
        // Each run uses the same name, input and --novideo, with the case's script appended after
        // them.
        std::vector<std::string> arguments { "--captureName=demo", "--inputPath=in.wav", "--novideo" };
        arguments.insert (arguments.end(), script.begin(), script.end());
        // The scope is made before the capture object and lasts until checkScript returns, so both
        // read the overridden command line.
        const CaptureRunScope scope (arguments);
        const LoudnessCapture capture;
        EXPECT_EQ (capture.checkScript(), expected) << script.front() << " ...";
    }
}

// The bubble interval includes its start and excludes its end: 2.0 and 5.99 show the text, while
// 6.0 and 6.5 do not.
TEST (LoudnessCapture, TheTextBubbleShowsFromItsStartUntilItsEndAndNotAtAllWithoutAnEnd)
{
    PluginCaptureAutomation::Range withEnd;
    withEnd.kind = PluginCaptureAutomation::kindCommand;
    withEnd.index = PluginCaptureAutomation::commandTextBubble;
    withEnd.text = "Hello, world";
    withEnd.start = 2.0f;
    withEnd.end = 6.0f;
    auto noEnd = withEnd;
    // An end equal to the start counts as no end, and the bubble never shows.
    noEnd.end = noEnd.start;

    const std::tuple<const PluginCaptureAutomation::Range*, float, const char*> cases[] = {
        { &withEnd, 2.0f, "Hello, world" },
        { &withEnd, 5.99f, "Hello, world" },
        { &withEnd, 6.0f, "" },
        { &withEnd, 6.5f, "" },
        { &noEnd, 2.0f, "" },
        { &noEnd, 3.0f, "" },
    };
    for (const auto& [range, time, expected] : cases)
        EXPECT_EQ (LoudnessCapture::getBubbleText (*range, time), juce::String (expected)) << time << (range == &noEnd ? " without an end" : "");
}

// toLinear turns decibels into amplitude as 10^(dB/20), so -20 gives 0.1 and 6 gives 10^0.3. Minus
// infinity and NaN both give 0.
TEST (LoudnessCapture, MeasurementRowsAreLinearValuesInTheCNumberFormatWithCrLf)
{
    constexpr float none = -std::numeric_limits<float>::infinity();
    EXPECT_EQ (LoudnessCapture::toLinear (none), 0.0f);
    EXPECT_EQ (LoudnessCapture::toLinear (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_FLOAT_EQ (LoudnessCapture::toLinear (-20.0f), 0.1f);
    EXPECT_FLOAT_EQ (LoudnessCapture::toLinear (6.0f), std::pow (10.0f, 0.3f));

    // 1.0e-7 prints as 0.000000 and 2.5e-6 as 0.000002 or 0.000003 under "%f". Infinity prints as
    // "inf".
    const std::vector<float> values { 0.0f, 0.1f, 1.0e-7f, 2.5e-6f, 123456.789f, -0.5f, std::numeric_limits<float>::infinity() };
    char expected[512];
    // The expected row is built before any setlocale call, in the "C" locale a C program starts
    // in, so its decimal point is a period.
    std::snprintf (expected, sizeof (expected), "17,%f,%f,%f,%f,%f,%f,%f\r\n", values[0], values[1], values[2], values[3], values[4],
                   values[5], values[6]);
    // A lambda, so the row is formatted again after each locale change.
    const auto row = [&values] {
        return LoudnessCapture::formatRow (17, { values[0], values[1], values[2], values[3], values[4], values[5], values[6] });
    };
    EXPECT_EQ (row(), expected) << "six decimals as \"%f\" prints them in the C locale";

    // Whatever the user's locale: a comma as decimal separator never reaches the rows.
    const std::string previous = std::setlocale (LC_NUMERIC, nullptr);
    for (const char* locale : { "de_DE.UTF-8", "fr_FR.UTF-8", "de_DE" })
    {
        // Locales that are not installed are skipped, so on a system without any of them this loop
        // checks nothing.
        if (std::setlocale (LC_NUMERIC, locale) == nullptr)
            continue;
        EXPECT_EQ (row(), expected) << locale;
    }
    std::setlocale (LC_NUMERIC, previous.c_str());
}

TEST (LoudnessCapture, TheEditorOfACaptureRunScalesForTheLargeFormatsAndRecordsForTheEnabledOnes)
{
    // Only a capture name is given; that is enough for the processor and editor to act as in a
    // capture run.
    const CaptureRunScope capture ({ "--captureName=demo" });
    LoudnessAudioProcessor processor ("QivCompanion");
    auto& state = processor.getCaptureFrameState();
    // Only 720p and the square format are enabled in the processor's capture state; every other
    // kind stays off.
    state.captureTypes[CAPTURE_TYPE_720P] = true;
    state.captureTypes[CAPTURE_TYPE_RDA_SQUARE] = true;
    std::unique_ptr<LoudnessAudioProcessorEditor> editor (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
    ASSERT_NE (editor, nullptr);
    // The editor's scale follows the enabled formats: with the square format enabled it is 2.0.
    EXPECT_EQ (editor->getCurrentScale(), 2.0f) << "the square format renders at twice the size";

    // Every registry is enabled here, yet the count check below shows that a rect is recorded only
    // for the kinds the processor state enabled, one entry each.
    for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
        editor->getCaptureRegistry (type).enabled = true;
    editor->registerCaptureRect ("targetMaxLUFS", 10.0f, 20.0f, 30.0f, 40.0f);
    for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
        EXPECT_EQ (editor->getCaptureRegistry (type).entries.size(), type == CAPTURE_TYPE_720P || type == CAPTURE_TYPE_RDA_SQUARE ? 1u : 0u) << type;
    // The editor was never put on the desktop, so it has no renderer context and no capture image.
    EXPECT_FALSE (editor->isCaptureRendererReady()) << "no context before the editor is on the desktop";
    EXPECT_FALSE (editor->getCaptureImage (CAPTURE_TYPE_720P).isValid());
}

// A "load" command whose file is refused says so with the file's reason and fails the run.
TEST (LoudnessCapture, ALoadThatIsRefusedFailsTheRun)
{
    const qiv::test::TempFolder work;
    const auto input = work.file ("in.wav");
    // The input file holds plain text, so loading it as audio is refused.
    ASSERT_TRUE (input.replaceWithText ("not audio"));
    const CaptureRunScope scope ({ "--captureName=demo", "--inputPath=" + input.getFullPathName().toStdString(), "--novideo" });
    LoudnessCapture capture;
    PluginCaptureAutomation::Range load;
    load.kind = PluginCaptureAutomation::kindCommand;
    load.index = PluginCaptureAutomation::commandLoad;

    // Standard error is captured so that the printed failure line can be checked.
    testing::internal::CaptureStderr();
    // handleCommand returns true even though the load failed: the render continues and the failure
    // is recorded instead.
    EXPECT_TRUE (capture.handleCommand (load, 0.0f)) << "the render goes on";
    const auto errors = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix: the line starts with the command and the full
    // path, and the reason follows in parentheses.
    EXPECT_EQ (errors.rfind ("Capture command load failed: " + input.getFullPathName().toStdString() + " (", 0), 0u) << errors;
    // Exactly one newline, so the refusal is reported once.
    EXPECT_EQ (std::count (errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_TRUE (capture.hasFailed());
}
