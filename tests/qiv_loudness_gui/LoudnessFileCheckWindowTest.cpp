// The file-check window on a private virtual display: its initial state and layout, custom
// limits through the strict field parsing, files dropped and measured behind the progress
// window (figures and reports compared with the command-line check of the same files),
// cancelling, rechecking changed and removed files, merging rows, saving reports with the
// input guard, and the results table's cells, colours, tooltips and (absent) sorting.
#include <qiv_loudness/gui/LoudnessFileCheckWindow.h>

#include <qiv_loudness/filecheck/LoudnessFileCheckCli.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckReports.h>
#include <common/gui/PluginBasicProgressWindow.h>
#include <common/gui/PluginThreadProgressWindow.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/params/PluginParams.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginProgressWindow.h>
#include <common/util/PluginRunFlags.h>

#include "GuiTestEnvironment.h"
#include "TempFolder.h"
#include "TestAudioFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>
#include <unistd.h>

namespace Check = LoudnessFileCheck;

namespace
{
// Drives the file-check window through its dialog: the fixture themes a look-and-feel manager,
// shows the window and writes tone, silence and broken files into a temporary folder, and each
// test works the dialog through its buttons, fields, drops and direct calls. A
// ProgressFactoryScope swaps in a progress window only for its own scope. The scripted window runs
// the task on a thread and cancels at a chosen status; the two gated windows hold the worker
// inside its first status until a message-thread timer dismisses or cancels the real alert.
// Reports are compared with the command-line check once withoutTimes masks their times, and
// filesBelow shows that a check writes nothing.
[[maybe_unused]] auto* const fileCheckDisplay = ::testing::AddGlobalTestEnvironment (new qiv::test::GuiTestEnvironment);

// Runs the message loop for ms milliseconds so that posted messages, such as a text editor's
// change or a button's triggerClick, are delivered before the test looks at the result.
void pump (int ms = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** A progress window that runs the task on a thread of its own and cancels once a status
    message matches; `whileRunning` runs on the message thread while the task runs. */
struct ScriptedProgressWindow : PluginProgressWindow::Window
{
    // A substring of a status message at which to cancel; empty never cancels. "(3/5)" stops at
    // the third of five files, "(1/" at the first file of any count.
    juce::String cancelAtStatus;
    // Runs on the message thread after the worker starts and before it is joined, so it can act
    // while the check is still busy.
    std::function<void()> whileRunning;
    // Written by the worker inside setStatusMessage and read by threadShouldExit and runTask, so
    // it is atomic.
    std::atomic<bool> cancelled { false };
    // Serialises setStatusMessage, which is called on the worker thread, and with it the writes to
    // statusLog.
    std::mutex lock;
    // When null, status messages are not recorded.
    juce::StringArray* statusLog = nullptr; ///< outlives the window

    // Blocks the message thread on join for the whole task, so nothing else is dispatched unless
    // whileRunning pumps messages. A cancelled run reports failure even when the task itself
    // returned true.
    bool runTask (std::function<bool()> task) override
    {
        // Written only by the worker and read only after join, which orders the write before the
        // read.
        bool result = false;
        // The lambda refers to result and task in this stack frame, so the join must come before
        // the function returns.
        std::thread worker ([&] { result = task(); });
        if (whileRunning)
            whileRunning();
        worker.join();
        return result && ! cancelled;
    }
    void setStatusMessage (const juce::String& message) override
    {
        const std::lock_guard guard (lock);
        if (statusLog != nullptr)
            statusLog->add (message);
        // Uses contains, not equality: statuses read like "tone2.wav (3/5)", so a count fragment
        // picks out one file.
        if (cancelAtStatus.isNotEmpty() && message.contains (cancelAtStatus))
        {
            // Set before dismissalChanged is reported, so threadShouldExit already returns true by
            // then.
            cancelled = true;
            dismissalChanged();
        }
    }
    // Progress is ignored; only status messages drive this window.
    void setProgress (double) override {}
    // The task polls this to stop early; it turns true from the matching status on and never back.
    bool threadShouldExit() const override { return cancelled.load(); }
    // Always reports showing, although no alert stands behind this window.
    bool isShowing() const override { return true; }
};

/** The plain progress window whose task waits at its first status message until the message
    thread has dismissed the alert, so the dismissal always falls into the measurement. */
struct GatedProgressWindow : PluginBasicProgressWindow, private juce::Timer
{
    // Set by the worker at its first status and read by the message-thread timer, hence atomic.
    std::atomic<bool> statusShown { false };

    // A 1 ms timer starts with the window and polls on the message thread for the moment to
    // dismiss the alert.
    explicit GatedProgressWindow (const juce::String& title) : PluginBasicProgressWindow (title) { startTimer (1); }
    // Stopped here so no callback reaches the window once the base class starts tearing down.
    ~GatedProgressWindow() override { stopTimer(); }

    // Runs on the worker. After passing the message on, it sleeps in 1 ms steps until
    // threadShouldExit turns true or 20000 steps have passed, so the file cannot finish before the
    // alert is dismissed, and a dismissal that never comes still ends the wait.
    void setStatusMessage (const juce::String& message) override
    {
        PluginBasicProgressWindow::setStatusMessage (message);
        statusShown = true;
        for (int i = 0; i < 20000 && ! threadShouldExit(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    void timerCallback() override
    {
        // Acts only once the worker waits and the alert is modal; exitModalState (0) dismisses it
        // the way Cancel does, which the test expects to cancel the file being measured.
        if (statusShown && getAlertWindow().isCurrentlyModal (false))
            getAlertWindow().exitModalState (0);
    }
};

/** The installed progress window whose task waits at its first status message until the
    message thread has pressed Cancel on the alert. */
struct GatedThreadProgressWindow : PluginThreadProgressWindow
{
    // A message-thread timer that clicks the alert's button labelled "Cancel" once the worker
    // waits at a status and the alert is modal.
    struct Canceller : juce::Timer
    {
        explicit Canceller (GatedThreadProgressWindow& w) : window (w) { startTimer (1); }
        ~Canceller() override { stopTimer(); }
        void timerCallback() override
        {
            // The alert may not exist yet or any longer; null or not modal both mean waiting for
            // the next tick.
            auto* alert = window.getAlertWindow();
            if (! window.statusShown || alert == nullptr || ! alert->isCurrentlyModal (false))
                return;
            // Scans only the alert's direct children for a text button labelled exactly "Cancel";
            // while the alert stays modal each tick clicks it again.
            for (auto* child : alert->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Cancel")
                    button->triggerClick();
        }
        // The canceller is a member of this window, so the reference never outlives it.
        GatedThreadProgressWindow& window;
    };

    std::atomic<bool> statusShown { false };
    // Constructed with the window, so its timer runs from the start; as a member it is destroyed,
    // stopping its timer, before the base window is.
    Canceller canceller { *this };

    explicit GatedThreadProgressWindow (const juce::String& title) : PluginThreadProgressWindow (title) {}

    // Skips the "initializing ..." status, so the wait begins at the first status after it.
    void setStatusMessage (const juce::String& text) override
    {
        PluginThreadProgressWindow::setStatusMessage (text);
        if (text == "initializing ...")
            return;
        statusShown = true;
        for (int i = 0; i < 20000 && ! threadShouldExit(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
};

/** Installs a factory for the scope; `made` is the last window it built (the check destroys it
    before it returns). */
template <typename WindowType>
struct ProgressFactoryScope
{
    // Applied to each window right after it is built and before the check uses it.
    std::function<void (WindowType&)> configure;
    // Stays null when the factory is never called, which is how a test shows a check ran without a
    // window; it is only ever compared with null.
    WindowType* made = nullptr;

    explicit ProgressFactoryScope (std::function<void (WindowType&)> configureWindow = {}) : configure (std::move (configureWindow))
    {
        // The factory captures this, so the scope must outlive every check run inside it.
        PluginProgressWindow::setFactory ([this] (const juce::String& title) -> std::unique_ptr<PluginProgressWindow::Window> {
            // Every window the check asks for carries this title.
            EXPECT_EQ (title, "Checking finished audio ...");
            std::unique_ptr<WindowType> window;
            // Builds from the title where the type takes one, and default-constructs
            // ScriptedProgressWindow and any other type without such a constructor.
            if constexpr (std::is_constructible_v<WindowType, juce::String>)
                window = std::make_unique<WindowType> (title);
            else
                window = std::make_unique<WindowType>();
            made = window.get();
            if (configure)
                configure (*window);
            return window;
        });
    }
    // Installs an empty factory; with none installed the check runs without a progress window, as
    // the drop of a text file shows.
    ~ProgressFactoryScope() { PluginProgressWindow::setFactory ({}); }
};

/** Every file below `folder`, as sorted relative paths. */
juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray result;
    // Recursive, files only, each named relative to folder.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        result.add (entry.getFile().getRelativePathFrom (folder));
    // Sorted case-sensitively, so two listings of the same contents compare equal.
    result.sort (false);
    return result;
}

/** The measurement time of every report replaced by one text, so reports of two runs compare. */
std::string withoutTimes (const juce::String& report)
{
    // A date, a T, a time with optional fractional seconds, then Z or a signed hour and minute
    // offset with or without a colon; compiled once for all calls.
    static const std::regex time (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:?\d\d))");
    // Replaces every match, so reports with several times compare as a whole.
    return std::regex_replace (report.toStdString(), time, "<time>");
}

struct FileCheckWindowTest : ::testing::Test
{
    // Holds every file the helpers below write.
    qiv::test::TempFolder folder { "qiv-filecheck-window" };
    // Declared before window, so members destroyed in reverse order take the window down before
    // the manager whose look-and-feel it uses.
    PluginLookAndFeelManager manager;
    std::unique_ptr<LoudnessFileCheckWindow> window;

    void SetUp() override
    {
        // A light theme: blue source, near-white accent, dark ink.
        PluginParams theme;
        // Four RGB triples written to consecutive float parameters from SOURCE_R at index SOURCE_R
        // + 3t + c; t = 1, c = 2, for instance, is SOURCE_R + 5.
        const float rgb[4][3] { { 40, 120, 200 }, { 250, 250, 250 }, { 230, 140, 30 }, { 20, 24, 28 } };
        for (int t = 0; t < 4; ++t)
            for (int c = 0; c < 3; ++c)
                theme.setFloat ((PluginParamFloat) ((int) PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * t + c), rgb[t][c]);
        manager.setColoursFromParameters (theme, false);
        // Fills window; a later test relies on a second show reusing the same window.
        LoudnessFileCheckWindow::show (window, manager);
        ASSERT_NE (window, nullptr);
    }
    // Destroys the window while the manager and folder still exist.
    void TearDown() override { window = nullptr; }

    LoudnessFileCheckDialog& dialog() { return window->getDialog(); }

    // Writes a 1 kHz sine at 48 kHz with every channel at dbfs; the later checks read dbfs as its
    // sample peak.
    juce::File writeTone (const juce::String& name, double dbfs, double seconds = 4.0, int channels = 2) const
    {
        const auto target = folder.file (name);
        const auto samples = qiv::test::makeSine (channels, 48000.0, 1000.0, seconds, std::vector<double> ((std::size_t) channels, dbfs));
        EXPECT_TRUE (qiv::test::writeAudioFile (target, qiv::test::toBuffer (samples, channels), 48000.0));
        return target;
    }
    juce::File writeSilence (const juce::String& name) const
    {
        const auto target = folder.file (name);
        // Four seconds of stereo digital silence, which gives -inf or Unavailable figures.
        juce::AudioBuffer<float> silence (2, 48000 * 4);
        silence.clear();
        EXPECT_TRUE (qiv::test::writeAudioFile (target, silence, 48000.0));
        return target;
    }
    juce::File writeBroken (const juce::String& name) const
    {
        const auto target = folder.file (name);
        // Content that no reader accepts, so the file becomes a failed row with a message.
        EXPECT_TRUE (target.replaceWithText ("RIFF\x10\x00\x00\x00WAVEjunk that is not a format chunk"));
        return target;
    }

    // Combo ids are 1-based profile indices; the synchronous notification lets the dialog switch
    // profile before this returns, and the assertion fails the test if no profile has id.
    void selectProfile (const juce::String& id)
    {
        const auto& profiles = dialog().getProfiles();
        for (std::size_t i = 0; i < profiles.size(); ++i)
            if (profiles[i].id == id)
                dialog().getProfileBox().setSelectedId ((int) i + 1, juce::sendNotificationSync);
        ASSERT_EQ (dialog().getCurrentProfile().id, id);
    }
    void selectCustom()
    {
        // The custom item comes right after the last built-in profile, so its id is the profile
        // count plus one.
        dialog().getProfileBox().setSelectedId ((int) dialog().getProfiles().size() + 1, juce::sendNotificationSync);
    }
    /** Types into a custom limit field (its change message arrives asynchronously). */
    void typeLimit (int field, const juce::String& text)
    {
        // The change notification is delivered asynchronously, so the pump is needed before the
        // dialog validates the field.
        dialog().getLimitEditor (field).setText (text, true);
        pump();
    }

    juce::Label* cell (int row, int column)
    {
        auto& table = dialog().getTable();
        // Brings the table's cell components up to date with the rows before one is looked up;
        // getCellComponent takes the column first.
        table.updateContent();
        return dynamic_cast<juce::Label*> (table.getCellComponent (column, row));
    }
    juce::Colour tintOf (int row, int column)
    {
        auto* label = cell (row, column);
        // Magenta is a colour no test expects, so a missing cell fails a tint check instead of
        // passing as clear.
        return label != nullptr ? label->findColour (juce::Label::backgroundColourId) : juce::Colours::magenta;
    }
};

const juce::Colour within (LoudnessFileCheckDialog::withinColour);
const juce::Colour outside (LoudnessFileCheckDialog::outsideColour);
// The tint expected wherever nothing is judged.
const juce::Colour clear = juce::Colours::transparentBlack;
} // namespace

TEST_F (FileCheckWindowTest, AFreshWindowMeasuresOnlyAndOffersOnlyAddingFiles)
{
    EXPECT_EQ (window->getName(), "Qiv File Check");
    EXPECT_TRUE (window->isVisible());
    EXPECT_FALSE (window->isUsingNativeTitleBar());
    EXPECT_FALSE (window->isColourSpecified (juce::ResizableWindow::backgroundColourId)) << "the look-and-feel's background applies";
    EXPECT_EQ (&window->getLookAndFeel(), manager.getLookAndFeel (1));
    EXPECT_EQ (&dialog().getLookAndFeel(), manager.getLookAndFeel (1));
    EXPECT_EQ (dialog().getWidth(), LoudnessFileCheckDialog::defaultWidth);
    EXPECT_EQ (dialog().getHeight(), LoudnessFileCheckDialog::defaultHeight);

    // Never smaller than the first size, never larger than 2400 x 1600.
    const auto initial = window->getBounds();
    // Smaller than the initial bounds is refused: the initial size is also the minimum.
    window->setBoundsConstrained (initial.withSize (400, 300));
    EXPECT_EQ (window->getWidth(), initial.getWidth());
    EXPECT_EQ (window->getHeight(), initial.getHeight());
    // Larger is clamped to the maximum of 2400 x 1600.
    window->setBoundsConstrained (initial.withSize (5000, 5000));
    EXPECT_EQ (window->getWidth(), 2400);
    EXPECT_EQ (window->getHeight(), 1600);
    // Restores the first size so the layout checks below see the default dialog.
    window->setBounds (initial);

    const auto profiles = Check::builtInProfiles();
    ASSERT_EQ (dialog().getProfiles().size(), profiles.size()) << "no extra profile";
    EXPECT_EQ (dialog().getProfileBox().getText(), "Measurements only");
    // One item more than the built-ins: the custom entry, last in the box.
    EXPECT_EQ (dialog().getProfileBox().getNumItems(), (int) profiles.size() + 1);
    // getItemText counts from zero, so index profiles.size() is the last item.
    EXPECT_EQ (dialog().getProfileBox().getItemText ((int) profiles.size()), "Custom limits");
    EXPECT_EQ (dialog().getCurrentProfile().id, "measure-only");
    EXPECT_EQ (dialog().getProfileContext().getText(), profiles[0].note);

    // In measurement-only mode the metric box and every limit field are hidden and have empty
    // bounds.
    EXPECT_FALSE (dialog().getMetricBox().isVisible());
    for (int field = 0; field < LoudnessFileCheckDialog::numLimitFields; ++field)
    {
        EXPECT_FALSE (dialog().getLimitEditor (field).isVisible());
        EXPECT_TRUE (dialog().getLimitEditor (field).getBounds().isEmpty());
    }
    EXPECT_EQ (dialog().getStatusLabel().getText(), "Add or drop WAV or FLAC files to check them.");
    EXPECT_TRUE (dialog().getAddButton().isEnabled());
    for (auto* button : { &dialog().getRecheckButton(), &dialog().getRemoveButton(), &dialog().getClearButton(),
                          &dialog().getSaveHtmlButton(), &dialog().getSaveCsvButton() })
        EXPECT_FALSE (button->isEnabled()) << button->getButtonText();

    // The button row: four buttons from the left, the two save buttons flush right.
    const int right = dialog().getWidth() - 20;
    // Add is 112 x 32 at x 20; with a 120 px step (112 plus an 8 px gap) the fourth button, Clear,
    // starts at 20 + 3 * 120 = 380.
    EXPECT_EQ (dialog().getAddButton().getBounds(), juce::Rectangle<int> (20, dialog().getAddButton().getY(), 112, 32));
    EXPECT_EQ (dialog().getClearButton().getX(), 20 + 3 * 120);
    EXPECT_EQ (dialog().getSaveCsvButton().getRight(), right);
    // Save HTML ends 124 px left of the right edge: 116 px plus an 8 px gap.
    EXPECT_EQ (dialog().getSaveHtmlButton().getRight(), right - 116 - 8);
    // A 20 px bottom margin under the status label and 8 px between the table and the label.
    EXPECT_EQ (dialog().getStatusLabel().getBottom(), dialog().getHeight() - 20);
    EXPECT_EQ (dialog().getTable().getBottom(), dialog().getStatusLabel().getY() - 8);
}

TEST_F (FileCheckWindowTest, CustomLimitsGoThroughTheStrictFieldParsing)
{
    const int tableTop = dialog().getTable().getY();
    selectCustom();
    EXPECT_EQ (dialog().getCurrentProfile().id, "custom");
    EXPECT_TRUE (dialog().areLimitsValid());
    EXPECT_TRUE (dialog().getMetricBox().isVisible());
    // Showing the custom row moves everything below it down by 54 px.
    EXPECT_EQ (dialog().getTable().getY(), tableTop + 54) << "the custom row pushes the controls below it down";

    const char* const initial[] { "-24", "-22", "-1", "", "" };
    for (int field = 0; field < LoudnessFileCheckDialog::numLimitFields; ++field)
    {
        auto& editor = dialog().getLimitEditor (field);
        EXPECT_TRUE (editor.isVisible());
        EXPECT_FALSE (editor.getBounds().isEmpty());
        EXPECT_EQ (editor.getText(), initial[field]);
        EXPECT_EQ (editor.getTextToShowWhenEmpty(), "No limit");
    }
    EXPECT_EQ (dialog().getLimitEditor (0).getTooltip(), "Integrated minimum in LUFS. Leave blank for no limit.");
    EXPECT_EQ (dialog().getLimitEditor (4).getTooltip(), "LRA maximum in LU. Leave blank for no limit.");
    const auto& limits = dialog().getCurrentProfile().limits;
    // Three filled fields make two limits: one loudness limit holding both minimum and maximum,
    // and one true-peak limit.
    ASSERT_EQ (limits.size(), 2u);
    EXPECT_EQ (limits[0].metric, Check::Integrated);
    EXPECT_EQ (limits[0].minimum, -24.0);
    EXPECT_EQ (limits[1].metric, Check::TruePeak);

    // Fields 1 and 2 follow the loudness metric.
    dialog().getMetricBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (dialog().getLimitEditor (1).getTooltip(), "Whole-file RMS maximum in dBFS. Leave blank for no limit.");
    EXPECT_EQ (dialog().getCurrentProfile().limits[0].metric, Check::Rms);

    const char* const invalid = "Enter finite numbers, minimum <= maximum, and a nonnegative LRA limit.";
    struct Case
    {
        int field;
        const char* text;
        bool valid;
    };
    // The cases run in order and nothing is reset, so each verdict depends on the earlier fields.
    // "-20" above the -22 maximum fails, "-24" restores it, "1e400" overflows a double, "nan" and
    // "-22 dB" fail, " -22 " is trimmed and accepted, a negative LRA fails and 0 passes, "inf"
    // fails and "-3" passes.
    const Case cases[] { { 0, "-20", false }, { 0, "-24", true }, { 1, "1e400", false }, { 1, "nan", false }, { 1, "-22 dB", false }, { 1, " -22 ", true }, { 4, "-0.5", false }, { 4, "0", true }, { 3, "inf", false }, { 3, "-3", true } };
    for (const auto& c : cases)
    {
        typeLimit (c.field, c.text);
        EXPECT_EQ (dialog().areLimitsValid(), c.valid) << c.field << " '" << c.text << "'";
        // The invalid-limits message shows exactly when the limits are invalid.
        EXPECT_EQ (dialog().getStatusLabel().getText() == invalid, ! c.valid) << c.text;
    }

    // With a file listed, invalid limits disable saving and judge nothing.
    dialog().checkFiles ({ writeTone ("a.wav", -23.0).getFullPathName() });
    ASSERT_EQ (dialog().getRows().size(), 1u);
    EXPECT_TRUE (dialog().getSaveCsvButton().isEnabled());
    // A minimum of -10 above the -22 maximum makes the limits invalid again.
    typeLimit (0, "-10");
    EXPECT_FALSE (dialog().areLimitsValid());
    EXPECT_FALSE (dialog().getSaveCsvButton().isEnabled());
    EXPECT_FALSE (dialog().getSaveHtmlButton().isEnabled());
    // Recheck stays enabled; only saving depends on valid limits.
    EXPECT_TRUE (dialog().getRecheckButton().isEnabled());
    // Column 2 is the result column; invalid limits judge nothing, so it carries no tint.
    EXPECT_EQ (dialog().cellText (0, 2), "Invalid limits");
    EXPECT_EQ (tintOf (0, 2), clear);
    EXPECT_TRUE (dialog().getCellTooltip (0, 5).endsWith (", invalid limits"));
    EXPECT_EQ (dialog().getCellTooltip (0, 2), "Invalid limits");
    const auto report = folder.file ("refused.csv");
    // The save is refused and no file is created.
    dialog().saveReportTo (report, false);
    EXPECT_FALSE (report.exists());

    // Five blank fields make a custom profile without limits.
    for (int field = 0; field < LoudnessFileCheckDialog::numLimitFields; ++field)
        typeLimit (field, "");
    EXPECT_TRUE (dialog().areLimitsValid());
    EXPECT_TRUE (dialog().getCurrentProfile().limits.empty());
    EXPECT_EQ (dialog().getStatusLabel().getText(), "1 file(s). Hover over a result or value for its limit and status.");
}

TEST_F (FileCheckWindowTest, DroppedFilesAreMeasuredLikeTheCommandLineCheck)
{
    const auto target = writeTone ("target.wav", -23.0, 6.0);
    const auto loud = writeTone ("loud.wav", -10.0, 6.0);
    const auto broken = writeBroken ("broken.wav");
    const juce::StringArray paths { target.getFullPathName(), loud.getFullPathName(), broken.getFullPathName() };
    // The profile whose integrated limit is checked later as -23.50 to -22.50 LUFS, with a
    // true-peak limit beside it.
    selectProfile ("ebu-r128");

    {
        // The installed progress window: a worker thread behind a modal alert.
        ProgressFactoryScope<PluginThreadProgressWindow> progress;
        // The broken file still counts as a drop target, since it is named like a WAV file.
        EXPECT_TRUE (dialog().isInterestedInFileDrag (paths));
        dialog().filesDropped (paths, 10, 10);
        // Proves the drop built a progress window rather than running inline.
        EXPECT_NE (progress.made, nullptr);
    }
    // The drop has finished its check by the time filesDropped returns.
    EXPECT_FALSE (dialog().isChecking());

    const auto& rows = dialog().getRows();
    ASSERT_EQ (rows.size(), 3u);
    EXPECT_EQ (dialog().cellText (0, 1), "target.wav");
    EXPECT_EQ (dialog().cellText (0, 2), "Within range");
    EXPECT_EQ (dialog().cellText (1, 2), "Outside range");
    // The broken file becomes a failed row whose message fills the result column.
    EXPECT_EQ (rows[2].state, Check::ScanState::Failed);
    EXPECT_TRUE (rows[2].message.isNotEmpty());
    EXPECT_EQ (dialog().cellText (2, 2), rows[2].message) << "the failure text";
    EXPECT_EQ (dialog().cellText (2, 3), "Unavailable");
    // After the check the last row is selected.
    EXPECT_EQ (dialog().getTable().getSelectedRow(), 2) << "the last row is selected";
    EXPECT_EQ (dialog().getStatusLabel().getText(), "3 file(s). Hover over a result or value for its limit and status.");

    // Closed-form figures of the tone: peak -23 dBFS, RMS 3 dB below, about -23 LUFS.
    EXPECT_NEAR (rows[0].values[Check::SamplePeak], -23.0, 0.01);
    EXPECT_NEAR (rows[0].values[Check::Rms], -23.0 - 3.0103, 0.01);
    EXPECT_NEAR (rows[0].values[Check::Integrated], -23.0, 0.1);
    // Column 3 shows the 6 s length with three decimals.
    EXPECT_EQ (dialog().cellText (0, 3), "6.000");

    // The command line, on the same files and profile, gives the same figures and reports.
    const juce::ArgumentList arguments ("", juce::StringArray { "--check-file=" + paths[0], "--check-file=" + paths[1],
                                                                "--check-file=" + paths[2], "--check-target=ebu-r128",
                                                                "--check-json=" + folder.file ("cli.json").getFullPathName(),
                                                                "--check-csv=" + folder.file ("cli.csv").getFullPathName(),
                                                                "--check-html=" + folder.file ("cli.html").getFullPathName() });
    int exitCode = -1;
    ASSERT_TRUE (LoudnessFileCheckCli::handleCommandLine (arguments, exitCode));
    // The CLI exits with 2 because one file failed.
    EXPECT_EQ (exitCode, 2) << "a failed file";

    const auto windowJson = juce::JSON::toString (Check::json (rows, dialog().getCurrentProfile()));
    // Line ends are unified and times masked before the window's JSON and the CLI's JSON are
    // compared.
    EXPECT_EQ (withoutTimes (windowJson.replace ("\r\n", "\n")), withoutTimes (folder.file ("cli.json").loadFileAsString().replace ("\r\n", "\n")));
    // Proves the mask matched something, so the equalities compare reports with their times taken
    // out.
    EXPECT_NE (withoutTimes (windowJson), windowJson.toStdString()) << "the times were found";

    // The second argument selects HTML when true, as the file names pair them.
    dialog().saveReportTo (folder.file ("window.csv"), false);
    EXPECT_EQ (dialog().getStatusLabel().getText(), "Saved " + folder.file ("window.csv").getFullPathName());
    dialog().saveReportTo (folder.file ("window.html"), true);
    EXPECT_EQ (withoutTimes (folder.file ("window.csv").loadFileAsString()), withoutTimes (folder.file ("cli.csv").loadFileAsString()));
    EXPECT_EQ (withoutTimes (folder.file ("window.html").loadFileAsString()), withoutTimes (folder.file ("cli.html").loadFileAsString()));
    // The CSV report uses CR LF line ends.
    EXPECT_TRUE (folder.file ("window.csv").loadFileAsString().contains ("\r\n"));
    EXPECT_FALSE (folder.file ("window.csv").loadFileAsString().replace ("\r\n", "").containsChar ('\n')) << "CR LF line ends only";
}

TEST_F (FileCheckWindowTest, CancellingEndsTheRunAndKeepsListedRows)
{
    juce::StringArray paths;
    for (int i = 0; i < 5; ++i)
        paths.add (writeTone ("tone" + juce::String (i) + ".wav", -20.0 - i, 1.0).getFullPathName());
    // The folder before any check, to show that checking writes nothing.
    const auto before = filesBelow (folder.folder);

    {
        juce::StringArray statuses;
        ProgressFactoryScope<ScriptedProgressWindow> progress ([&statuses] (ScriptedProgressWindow& w) {
            // Cancels at the third status, so the third file ends cancelled and the fourth and
            // fifth never start.
            w.cancelAtStatus = "(3/5)";
            w.statusLog = &statuses;
        });
        dialog().checkFiles (paths);
        // Each status reads "name (index/count)", and no status is sent after the cancel.
        EXPECT_EQ (statuses, juce::StringArray ({ "tone0.wav (1/5)", "tone1.wav (2/5)", "tone2.wav (3/5)" }));
    }
    const auto& rows = dialog().getRows();
    ASSERT_EQ (rows.size(), 3u) << "the last two files are not measured";
    EXPECT_EQ (rows[0].state, Check::ScanState::Complete);
    EXPECT_EQ (rows[1].state, Check::ScanState::Complete);
    EXPECT_EQ (rows[2].state, Check::ScanState::Cancelled);
    EXPECT_EQ (dialog().cellText (2, 2), "Cancelled");
    EXPECT_EQ (filesBelow (folder.folder), before) << "a check writes nothing";

    // Rechecking a listed file and cancelling leaves its row as it was.
    const auto first = rows[0];
    {
        ProgressFactoryScope<ScriptedProgressWindow> progress ([] (ScriptedProgressWindow& w) { w.cancelAtStatus = "(1/"; });
        // triggerClick is posted, so the pump delivers it and the recheck runs inside that pump.
        dialog().getRecheckButton().triggerClick();
        pump();
        EXPECT_NE (progress.made, nullptr);
    }
    ASSERT_EQ (rows.size(), 3u);
    // An unchanged measuredAt shows the row was kept, not replaced by the cancelled result.
    EXPECT_EQ (rows[0].measuredAt, first.measuredAt);
    EXPECT_EQ (rows[0].state, Check::ScanState::Complete);
    // NaN never equals NaN, so figures missing in both count as the same.
    for (std::size_t m = 0; m < first.values.size(); ++m)
        EXPECT_TRUE (rows[0].values[m] == first.values[m] || (std::isnan (rows[0].values[m]) && std::isnan (first.values[m]))) << m;

    // The real window: dismissing its alert (as Cancel does) cancels the file being measured.
    {
        ProgressFactoryScope<GatedProgressWindow> progress;
        // A mono tone not yet listed: even cancelled, it gets a row of its own.
        dialog().checkFiles ({ writeTone ("last.wav", -20.0, 1.0, 1).getFullPathName() });
    }
    ASSERT_EQ (rows.size(), 4u);
    EXPECT_EQ (rows[3].state, Check::ScanState::Cancelled);

    // The installed thread window: Cancel during a recheck leaves every listed row as it was.
    const auto listed = rows;
    {
        ProgressFactoryScope<GatedThreadProgressWindow> progress;
        // Both files are already listed, so this is a recheck whose Cancel must leave their rows
        // alone.
        dialog().checkFiles ({ paths[0], paths[1] });
        EXPECT_NE (progress.made, nullptr);
    }
    ASSERT_EQ (rows.size(), listed.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
    {
        EXPECT_EQ (rows[r].state, listed[r].state) << r;
        EXPECT_EQ (rows[r].measuredAt, listed[r].measuredAt) << r;
    }
    // The only new file is last.wav; none of the checks wrote a report or any other file.
    EXPECT_EQ (filesBelow (folder.folder).size(), before.size() + 1) << "only last.wav was added, by this test";
}

TEST_F (FileCheckWindowTest, NoSecondCheckOrDropWhileOneRuns)
{
    const auto a = writeTone ("a.wav", -20.0, 1.0).getFullPathName();
    const auto b = writeTone ("b.wav", -20.0, 1.0).getFullPathName();
    bool interested = true;
    {
        // whileRunning runs on the message thread while a is measured, trying a second drop
        // mid-check.
        ProgressFactoryScope<ScriptedProgressWindow> progress ([&] (ScriptedProgressWindow& w) {
            w.whileRunning = [&] {
                interested = dialog().isInterestedInFileDrag ({ b });
                dialog().filesDropped ({ b }, 0, 0);
            };
        });
        dialog().checkFiles ({ a });
    }
    // While a check runs the dialog refuses file drags.
    EXPECT_FALSE (interested);
    ASSERT_EQ (dialog().getRows().size(), 1u) << "the drop during the check was ignored";
    EXPECT_TRUE (dialog().isInterestedInFileDrag ({ b }));
    // An empty list draws no interest even when idle.
    EXPECT_FALSE (dialog().isInterestedInFileDrag ({}));

    // Without a window (no factory) the check runs here; a text file becomes a failed row.
    const auto text = folder.file ("notes.txt");
    text.replaceWithText ("not audio");
    dialog().filesDropped ({ text.getFullPathName() }, 0, 0);
    ASSERT_EQ (dialog().getRows().size(), 2u);
    EXPECT_EQ (dialog().cellText (1, 2), "Supported files: WAV and FLAC.");
}

TEST_F (FileCheckWindowTest, UnderTestTheCheckRunsInlineWithoutAProgressWindow)
{
    const auto a = writeTone ("a.wav", -20.0, 1.0);
    // With "--test" on the command line the check runs inline and never asks the factory for a
    // window.
    PluginRunFlags::overrideCommandLineForTesting (std::vector<std::string> { "--test" });
    {
        ProgressFactoryScope<ScriptedProgressWindow> progress;
        dialog().checkFiles ({ a.getFullPathName() });
        EXPECT_EQ (progress.made, nullptr);
    }
    // Restores the real command line so later tests see no test flag.
    PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
    ASSERT_EQ (dialog().getRows().size(), 1u);
    EXPECT_EQ (dialog().getRows()[0].state, Check::ScanState::Complete);
}

// A name that is not UTF-8 reads in the list as in the reports: each byte that is not part of
// UTF-8 as "\xFF".
TEST_F (FileCheckWindowTest, ANameThatIsNotUtf8ReadsAsInTheReports)
{
    writeTone ("tone.wav", -20.0, 1.0);
    const auto folderPath = folder.folder.getFullPathName().toStdString();
    const auto bytes = folderPath + "/\xff\xfe.wav";
    // The POSIX rename takes the byte path as it is, so the name on disk holds exactly those
    // bytes.
    ASSERT_EQ (::rename ((folderPath + "/tone.wav").c_str(), bytes.c_str()), 0);
    // pathFromBytes turns the raw bytes into the path the check takes.
    dialog().checkFiles ({ pathFromBytes (bytes.data(), bytes.size()) });
    ASSERT_EQ (dialog().getRows().size(), 1u);
    EXPECT_EQ (dialog().getRows()[0].state, Check::ScanState::Complete);
    EXPECT_EQ (dialog().cellText (0, 1), juce::String ("\\xFF\\xFE.wav"));
    // The name tooltip starts with the full path, written with the same escapes, and a line break.
    EXPECT_TRUE (dialog().getCellTooltip (0, 1).startsWith (juce::String (folderPath) + "/\\xFF\\xFE.wav\n"));
}

TEST_F (FileCheckWindowTest, RecheckMeasuresTheFilesAsTheyAreNow)
{
    const auto a = writeTone ("a.wav", -20.0, 1.0);
    const auto b = writeTone ("b.wav", -20.0, 1.0);
    dialog().checkFiles ({ a.getFullPathName(), b.getFullPathName() });
    ASSERT_EQ (dialog().getRows().size(), 2u);

    // Removed and changed after adding: the removed one fails, the changed one shows its new
    // content; neither keeps the old figures.
    ASSERT_TRUE (a.deleteFile());
    writeTone ("b.wav", -30.0, 1.0);
    dialog().getRecheckButton().triggerClick();
    pump();
    const auto& rows = dialog().getRows();
    ASSERT_EQ (rows.size(), 2u);
    EXPECT_EQ (rows[0].state, Check::ScanState::Failed);
    // The failure text is the same as measuring the missing file directly.
    EXPECT_EQ (dialog().cellText (0, 2), Check::measure (a).message);
    // A failed recheck drops every old figure instead of keeping them.
    EXPECT_TRUE (std::isnan (rows[0].values[Check::Rms])) << "no figures of the removed file";
    EXPECT_EQ (rows[1].state, Check::ScanState::Complete);
    EXPECT_NEAR (rows[1].values[Check::SamplePeak], -30.0, 0.01);
}

TEST_F (FileCheckWindowTest, RowsMergeByFileAndRemoveAndClearDropRows)
{
    const auto a = writeTone ("a.wav", -20.0, 1.0);
    dialog().checkFiles ({ a.getFullPathName() });

    // Another letter case naming the same file (a hard link) replaces the row; another letter
    // case naming another file gets a row of its own.
    const auto sameFile = folder.file ("A.WAV");
    // A.WAV is a hard link to a.wav, so both names lead to one file.
    ASSERT_EQ (::link (a.getFullPathName().toRawUTF8(), sameFile.getFullPathName().toRawUTF8()), 0);
    dialog().checkFiles ({ sameFile.getFullPathName() });
    ASSERT_EQ (dialog().getRows().size(), 1u);
    // The merge goes by file, and the row takes the newer path.
    EXPECT_EQ (dialog().getRows()[0].path, sameFile.getFullPathName()) << "replaced by the second result";

    // On this case-sensitive file system a.WAV is a third name and a separate file.
    const auto other = writeTone ("a.WAV", -30.0, 1.0);
    dialog().checkFiles ({ other.getFullPathName() });
    ASSERT_EQ (dialog().getRows().size(), 2u);
    // Checking the same path again replaces its row instead of adding one.
    dialog().checkFiles ({ other.getFullPathName() });
    ASSERT_EQ (dialog().getRows().size(), 2u) << "the same text is the same row";

    const auto b = writeTone ("b.wav", -20.0, 1.0);
    dialog().checkFiles ({ b.getFullPathName() });
    ASSERT_EQ (dialog().getRows().size(), 3u);

    // With nothing selected, Remove does nothing.
    dialog().getTable().deselectAllRows();
    dialog().getRemoveButton().triggerClick();
    pump();
    EXPECT_EQ (dialog().getRows().size(), 3u) << "nothing selected, nothing removed";

    // Row 1 is a.WAV; removing it leaves A.WAV and b.wav and clears the selection.
    dialog().getTable().selectRow (1);
    dialog().getRemoveButton().triggerClick();
    pump();
    ASSERT_EQ (dialog().getRows().size(), 2u);
    EXPECT_EQ (dialog().cellText (0, 1), "A.WAV");
    EXPECT_EQ (dialog().cellText (1, 1), "b.wav");
    EXPECT_EQ (dialog().getTable().getNumSelectedRows(), 0);

    // Clear empties the list and returns the status to its first text.
    dialog().getClearButton().triggerClick();
    pump();
    EXPECT_TRUE (dialog().getRows().empty());
    EXPECT_EQ (dialog().getStatusLabel().getText(), "Add or drop WAV or FLAC files to check them.");
    EXPECT_FALSE (dialog().getClearButton().isEnabled());
}

TEST_F (FileCheckWindowTest, ReportsNeverReplaceAListedAudioFile)
{
    const auto a = writeTone ("a.wav", -20.0, 1.0);
    folder.file ("sub").createDirectory();
    dialog().checkFiles ({ a.getFullPathName() });
    const auto original = a.getSize();
    // A symbolic link and a hard link to a.wav, both named like CSV reports.
    ASSERT_EQ (::symlink (a.getFullPathName().toRawUTF8(), folder.file ("link.csv").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::link (a.getFullPathName().toRawUTF8(), folder.file ("hard.csv").getFullPathName().toRawUTF8()), 0);

    // Names are compared as the file system compares them: a link, a hard link or ".." name the
    // listed file; on this file system another letter case names another file. The refusal comes
    // before any question whether to overwrite.
    int asked = 0;
    // Builds an overwrite callback that counts its calls and returns replace, so a test sees
    // whether the question was asked and how it was answered.
    const auto answer = [&asked] (bool replace) {
        return [&asked, replace] {
            ++asked;
            return replace;
        };
    };
    for (const auto& target : { a, folder.file ("sub/../a.wav"), folder.file ("link.csv"), folder.file ("hard.csv") })
    {
        // Cleared before each save so the status checked belongs to this call.
        dialog().getStatusLabel().setText ({}, juce::dontSendNotification);
        dialog().saveReportTo (target, false, answer (true));
        EXPECT_EQ (dialog().getStatusLabel().getText(), "A report cannot overwrite an input audio file.") << target.getFullPathName();
    }
    EXPECT_EQ (asked, 0) << "an input is refused without asking";
    EXPECT_EQ (a.getSize(), original);
    // A.WAV differs from a.wav only in case; here it is another, new file, so the save goes ahead
    // and a.wav keeps its size.
    dialog().saveReportTo (folder.file ("A.WAV"), false);
    EXPECT_EQ (dialog().getStatusLabel().getText(), "Saved " + folder.file ("A.WAV").getFullPathName());
    EXPECT_EQ (a.getSize(), original);

    // The folders above the report do not exist yet; the save creates them.
    const auto report = folder.file ("reports/new/check.csv");
    dialog().saveReportTo (report, false);
    EXPECT_EQ (dialog().getStatusLabel().getText(), "Saved " + report.getFullPathName());
    EXPECT_EQ (report.loadFileAsString(), Check::csv (dialog().getRows(), dialog().getCurrentProfile()));

    // Another existing file is replaced only when the answer says so.
    ASSERT_TRUE (report.replaceWithText ("kept"));
    dialog().saveReportTo (report, false, answer (false));
    EXPECT_EQ (asked, 1);
    EXPECT_EQ (report.loadFileAsString(), "kept");
    EXPECT_EQ (dialog().getStatusLabel().getText(), "Not saved: " + report.getFullPathName() + " is kept.");
    dialog().saveReportTo (report, false, answer (true));
    EXPECT_EQ (asked, 2);
    EXPECT_EQ (report.loadFileAsString(), Check::csv (dialog().getRows(), dialog().getCurrentProfile()));

    // A folder of that name is not replaced.
    dialog().saveReportTo (folder.file ("sub"), true);
    EXPECT_EQ (dialog().getStatusLabel().getText(), "Could not save " + folder.file ("sub").getFullPathName());
    EXPECT_TRUE (folder.file ("sub").isDirectory());
}

TEST_F (FileCheckWindowTest, TableCellsAreJudgedTintedAndExplained)
{
    const auto target = writeTone ("target.wav", -23.0, 6.0);
    const auto silent = writeSilence ("silent.wav");
    dialog().checkFiles ({ target.getFullPathName(), silent.getFullPathName() });
    ASSERT_EQ (dialog().getRows().size(), 2u);

    // Measurements only: nothing is judged.
    for (int column = 2; column <= 8; ++column)
        EXPECT_EQ (tintOf (0, column), clear) << column;
    for (int column = 4; column <= 8; ++column)
        EXPECT_TRUE (dialog().getCellTooltip (0, column).endsWith (", no limit selected")) << column;

    // Digital silence: -inf with units, unavailable without.
    EXPECT_EQ (dialog().cellText (1, 4), "Unavailable");
    EXPECT_EQ (dialog().cellText (1, 5), "-inf");
    EXPECT_EQ (dialog().cellText (1, 6), "Unavailable");
    EXPECT_EQ (dialog().cellText (1, 7), "-inf");
    EXPECT_EQ (dialog().cellText (1, 8), "-inf");
    EXPECT_TRUE (dialog().getCellTooltip (1, 5).contains ("Whole-file RMS: -inf dBFS, no limit selected"));
    EXPECT_TRUE (dialog().getCellTooltip (1, 4).contains ("Integrated: Unavailable, no limit selected"));

    // Within a profile of two limits: the result and the two limited metrics are green.
    selectProfile ("ebu-r128");
    EXPECT_EQ (tintOf (0, 2), within);
    EXPECT_EQ (tintOf (0, 4), within);
    EXPECT_EQ (tintOf (0, 8), within);
    for (int column : { 1, 3, 5, 6, 7 })
        EXPECT_EQ (tintOf (0, column), clear) << column;
    // A judged cell's description names its verdict; an unjudged cell has none.
    EXPECT_EQ (cell (0, 2)->getDescription(), "Within range");
    EXPECT_EQ (cell (0, 5)->getDescription(), "");
    EXPECT_EQ (cell (0, 4)->getTitle(), "Integrated (LUFS)");
    // The silent row gets no verdict and so no tint.
    EXPECT_EQ (tintOf (1, 2), clear) << "silence is not evaluated";

    const auto& row = dialog().getRows()[0];
    EXPECT_EQ (dialog().getCellTooltip (0, 1), target.getFullPathName() + "\nMeasured " + Check::measuredAtText (row));
    EXPECT_EQ (dialog().getCellTooltip (0, 2), "Within range\n" + dialog().metricText (row, Check::Integrated) + "\n"
                                                   + dialog().metricText (row, Check::TruePeak));
    // The integrated limit of this profile is -23.50 to -22.50 LUFS.
    EXPECT_TRUE (dialog().metricText (row, Check::Integrated).endsWith (", within range (limit >= -23.50, <= -22.50 LUFS)"));
    EXPECT_EQ (dialog().getCellTooltip (0, 3), "48000 Hz, 2 channel(s), " + row.layout);
    EXPECT_TRUE (dialog().getCellTooltip (0, 6).startsWith ("EBU Tech 3342 loudness range"));
    // A row past the end has empty text and tooltip.
    EXPECT_EQ (dialog().getCellTooltip (5, 1), "") << "beyond the rows";
    EXPECT_EQ (dialog().cellText (5, 1), "");

    // Outside: red result and red integrated cell.
    selectCustom();
    typeLimit (0, "-30");
    typeLimit (1, "-25");
    EXPECT_EQ (tintOf (0, 2), outside);
    EXPECT_EQ (tintOf (0, 4), outside);
    EXPECT_EQ (tintOf (0, 8), within);
    EXPECT_EQ (cell (0, 4)->getDescription(), "Outside range");
}

TEST_F (FileCheckWindowTest, RowsKeepTheirOrderAndSelectionInvertsTheirColours)
{
    juce::StringArray paths;
    for (const auto* name : { "c.wav", "a.wav", "b.wav" })
        paths.add (writeTone (name, -20.0, 1.0).getFullPathName());
    dialog().checkFiles (paths);

    auto& header = dialog().getTable().getHeader();
    // Setting a sort column only marks the header; the rows keep their order c, a, b.
    for (int column : { 1, 3 })
    {
        header.setSortColumnId (column, true);
        pump();
        EXPECT_EQ (header.getSortColumnId(), column);
        EXPECT_EQ (dialog().cellText (0, 1), "c.wav") << "clicking a header does not sort";
        EXPECT_EQ (dialog().cellText (2, 1), "b.wav");
    }

    auto& table = dialog().getTable();
    // A selected row's text takes the list background colour, inverting the colours.
    table.selectRow (1);
    const auto text = table.findColour (juce::ListBox::textColourId);
    const auto background = table.findColour (juce::ListBox::backgroundColourId);
    EXPECT_EQ (cell (1, 1)->findColour (juce::Label::textColourId), background);
    EXPECT_EQ (cell (0, 1)->findColour (juce::Label::textColourId), text);

    // Row backgrounds, compared with the expected colour painted the same way.
    const auto painted = [] (const std::function<void (juce::Graphics&)>& paint) {
        juce::Image image (juce::Image::ARGB, 4, 4, true);
        juce::Graphics g (image);
        paint (g);
        return image.getPixelAt (1, 1);
    };
    const auto rowColour = [&] (int row, bool selected) {
        return painted ([&] (juce::Graphics& g) { dialog().paintRowBackground (g, row, 4, 4, selected); });
    };
    const auto colour = [&] (juce::Colour c) { return painted ([c] (juce::Graphics& g) { g.fillAll (c); }); };
    EXPECT_EQ (rowColour (0, false), colour (background));
    // Odd rows are mixed 3 % toward the text colour.
    EXPECT_EQ (rowColour (1, false), colour (background.interpolatedWith (text, 0.03f)));
    EXPECT_NE (rowColour (1, false), rowColour (0, false)) << "odd rows are shaded";
    // A selected even row fills with the text colour; a selected odd row with the text mixed 3 %
    // toward the background.
    EXPECT_EQ (rowColour (2, true), colour (text));
    EXPECT_EQ (rowColour (1, true), colour (text.interpolatedWith (background, 0.03f)));

    // Cells are labels that let clicks through, reused on refresh.
    auto* label = cell (0, 1);
    ASSERT_NE (label, nullptr);
    bool clicks = true, childClicks = true;
    // Cell labels intercept no clicks, for themselves or their children, so the table handles
    // selection.
    label->getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);
    // Cells are padded 8 px left and right.
    EXPECT_EQ (label->getBorderSize(), juce::BorderSize<int> (0, 8, 0, 8));
    // A refresh reuses the existing label instead of building a new one.
    dialog().updateProfileContext();
    EXPECT_EQ (cell (0, 1), label);

    // Stretched to a wide table, no column goes past its maximum.
    window->setBounds (window->getBounds().withSize (2400, 1600));
    for (int column = 1; column <= 8; ++column)
        EXPECT_LE (header.getColumnWidth (column), column == 1 ? 1600 : column == 2 ? 400
                                                                    : column == 3   ? 150
                                                                                    : 240);
    EXPECT_GE (header.getColumnWidth (4), 80);
}

TEST_F (FileCheckWindowTest, ClosingHidesTheWindowAndItsRowsStay)
{
    dialog().checkFiles ({ writeTone ("a.wav", -20.0, 1.0).getFullPathName() });
    auto* first = window.get();
    // Closing hides the window but keeps the object.
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (window.get(), first);

    // Showing again brings back the same window with its rows.
    LoudnessFileCheckWindow::show (window, manager);
    EXPECT_EQ (window.get(), first) << "one window, shown again";
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (dialog().getRows().size(), 1u);
}
