// The standalone window of the built program on a private virtual X server, driven as a user
// would: its settings (position, input mute, state) kept across a restart, closing through the
// close request, the window kept on the screen, a loaded audio file's settings never saved as
// the user's, the "Options" menu opening the file-check window, and the reset to defaults.
#include "StandaloneDisplayFixture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <utility>
#include <vector>

using qiv::test::XDisplayClient;

namespace
{
const std::string mainTitle = "Qiv Loudness Meter";
const char* const changedParameter = "targetMinLUFS";

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

/** The picture of a screen area once it has stayed the same for `quietMs` (the last one after
    5 s of change): a window redraws for a while after it was resized. */
juce::Image quietPicture (const XDisplayClient& x, juce::Rectangle<int> area, juce::uint32 quietMs)
{
    auto picture = x.capture (area);
    auto since = juce::Time::getMillisecondCounter();
    XDisplayClient::waitUntil ([&] {
        auto now = x.capture (area);
        if (! samePixels (now, picture))
        {
            picture = now;
            since = juce::Time::getMillisecondCounter();
        }
        return juce::Time::getMillisecondCounter() - since >= quietMs;
    },
                               5000);
    return picture;
}

std::unique_ptr<juce::XmlElement> stateOf (juce::PropertiesFile& settings)
{
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (settings.getValue ("filterState")) || block.isEmpty())
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

struct WindowFixture : qiv::test::StandaloneDisplayFixture
{
    juce::File settingsFile() const { return home.getChildFile (".config/Qiv Loudness Meter/Qiv Loudness Meter.settings"); }

    std::unique_ptr<juce::PropertiesFile> settings() const
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return std::make_unique<juce::PropertiesFile> (settingsFile(), options);
    }

    std::unique_ptr<qiv::test::StandaloneProcess> start (const std::vector<std::string>& arguments = {}) const
    {
        return std::make_unique<qiv::test::StandaloneProcess> (arguments, work.folder, home, display);
    }

    /** The program's main window once it is on the screen (0 when it did not come within the
        wait limit). */
    unsigned long waitForWindow (const std::string& title) const
    {
        unsigned long window = 0;
        XDisplayClient::waitUntil ([&] { return (window = x->findWindow (title)) != 0; });
        return window;
    }

    /** Opens the "Options" menu and picks an entry with the keyboard: `upPresses` times up from
        the bottom, then Return. `done` tells when the entry's action has shown: an attempt whose
        menu stays on the screen longer than the wait may still have picked it. */
    void chooseFromOptionsMenu (unsigned long mainWindow, int upPresses, const std::function<bool()>& done) const
    {
        const auto bounds = x->screenBounds (mainWindow);
        const auto button = bounds.getPosition() + juce::Point<int> (8 + 30, 6 + 8);
        auto before = x->mappedTopLevelWindows();
        const auto newWindow = [&]() -> unsigned long {
            for (const auto window : x->mappedTopLevelWindows())
                if (std::find (before.begin(), before.end(), window) == before.end())
                    return window;
            return 0;
        };
        // Without a window manager, as here, a loaded machine shows three things: a click that
        // reaches a window still being set up is lost; a menu opened before the program has seen
        // its window take the focus closes at once; and when the program sees that focus only
        // after the menu opened, it hands the focus on to the menu's window, which takes no keys.
        // So the menu must open and stay open, the keys go to the window under the pointer (the
        // main window, where the menu takes them), and a menu they did not reach is closed with
        // a click on the title and opened again. The menu can also take many seconds to close
        // after the key, and the action runs after it closes: an attempt counts once the action
        // shows, and none follows it (a window the action opens may cover the button).
        bool chosen = false;
        for (int attempt = 0; attempt < 5 && ! chosen; ++attempt)
        {
            if (done())
            {
                chosen = true;
                break;
            }
            before = x->mappedTopLevelWindows();
            x->click (button);
            unsigned long menu = 0;
            if (! XDisplayClient::waitUntil ([&] { return (menu = newWindow()) != 0 || done(); }, 8000)
                || (menu != 0 && XDisplayClient::waitUntil ([&] { return ! x->isMapped (menu); }, 1000)))
            {
                XDisplayClient::waitUntil ([&] { return newWindow() == 0; }, 5000);
                continue;
            }
            if (menu == 0)
                continue;
            x->focusFollowPointer();
            for (int i = 0; i < upPresses; ++i)
                x->pressKey ("Up");
            x->pressKey ("Return");
            const bool closed = XDisplayClient::waitUntil ([&] { return ! x->isMapped (menu) || done(); });
            chosen = closed && XDisplayClient::waitUntil (done, 15000); // else a key was lost
            if (! closed)
            {
                x->click (bounds.getPosition() + juce::Point<int> (bounds.getWidth() / 2, 6 + 8));
                XDisplayClient::waitUntil ([&] { return ! x->isMapped (menu); }, 5000);
            }
        }
        ASSERT_TRUE (chosen) << "the menu opens on the button, takes the keys and its entry acts; windows:" << x->describeWindows();
    }

    /** The default state (as "--savePreset" writes it) with some attributes changed, written
        to `name` in the working folder; the default state's XML, or null. */
    std::unique_ptr<juce::XmlElement> writeChangedState (const juce::String& name,
                                                         const std::vector<std::pair<juce::String, juce::String>>& changes) const
    {
        const auto defaults = run ({ "--savePreset=defaults.state" }, display);
        EXPECT_EQ (defaults.exitCode, 0) << defaults.err;
        juce::MemoryBlock block;
        if (! file ("defaults.state").loadFileAsData (block))
            return nullptr;
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (xml == nullptr)
            return nullptr;
        auto changed = std::make_unique<juce::XmlElement> (*xml);
        for (const auto& [key, value] : changes)
            changed->setAttribute (key, value);
        juce::AudioProcessor::copyXmlToBinary (*changed, block);
        EXPECT_TRUE (file (name).replaceWithData (block.getData(), block.getSize()));
        return xml;
    }

    /** The state a new start of the program has: what it saves with "--savePreset". */
    std::unique_ptr<juce::XmlElement> stateOfANewStart() const
    {
        const auto again = run ({ "--savePreset=again.state" }, display);
        EXPECT_EQ (again.exitCode, 0) << again.err;
        juce::MemoryBlock block;
        if (! file ("again.state").loadFileAsData (block))
            return nullptr;
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    /** Chooses a UI scale on the "Settings" page as a user would, with the window shown at
        `scale`: the page's tab, the scale box (at a fixed distance from the window's bottom
        right) and the item of `percent` in the box's menu (70 % at its top, 26 apart), in the
        toolkit's units. True once `done` holds. */
    bool chooseScale (unsigned long window, float scale, int percent, const std::function<bool()>& done) const
    {
        const juce::Point<float> settingsTab { 273.0f, 74.0f };
        // A click that the window takes while it is still busy can be lost: the choice is made
        // again until it has shown.
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            const auto bounds = x->screenBounds (window);
            const auto at = [&] (juce::Point<float> point) { return bounds.getPosition() + (point * scale).roundToInt(); };
            const juce::Point<float> scaleBox { (float) bounds.getWidth() / scale - 195.0f, (float) bounds.getHeight() / scale - 143.0f };
            const auto item = at (scaleBox + juce::Point<float> (12.0f, -233.0f + 26.0f * (float) (percent - 70) / 10.0f));
            x->click (at (settingsTab));
            // The menu covers the place of the item with its own picture once it is open: the
            // place as it shows once the page (and the visualization under the place, drawn
            // again after a resize) has settled, then as the open menu shows it.
            const juce::Rectangle<int> place { item.x - 20, item.y - 4, 40, 8 };
            const auto before = quietPicture (*x, place, 600);
            x->click (at (scaleBox));
            // The menu takes a click only from a quarter of a second after it opened. A loaded
            // machine may take long to open it: each attempt gives it longer.
            const bool opened = XDisplayClient::waitUntil ([&] { return ! samePixels (x->capture (place), before); }, 5000 << attempt)
                             && ! samePixels (quietPicture (*x, place, 400), before);
            if (opened)
                x->click (item);
            if (opened ? XDisplayClient::waitUntil (done) : done())
                return true;
        }
        return false;
    }

    /** A remembered editor size and UI scale (the state's other values keep their defaults). */
    void rememberEditor (int width, int height, int percent) const
    {
        juce::XmlElement xml ("QivLoudnessMeter");
        xml.setAttribute ("editorWidth", width);
        xml.setAttribute ("editorHeight", height);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        auto stored = settings();
        stored->setValue ("filterState", block.toBase64Encoding());
        EXPECT_TRUE (stored->save());
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile global (settingsFile().getSiblingFile ("Qiv Loudness Meter.global.settings"), options);
        global.setValue ("scaleFactor", juce::String (percent) + "%");
        EXPECT_TRUE (global.save());
    }

    /** The audio file the window's tests load: tone.wav in the working folder. */
    void writeTheFileToLoad() const
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file ("tone.wav")), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> samples (2, 48000 * 2);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < samples.getNumSamples(); ++i)
                samples.setSample (channel, i, 0.1f * std::sin (0.13f * (float) i));
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
    }

    /** The default state with `changes` (writeChangedState), stored as the program's state,
        and the file to load (writeTheFileToLoad). */
    void storeChangedStateAndTheFileToLoad (const juce::String& name, const std::vector<std::pair<juce::String, juce::String>>& changes) const
    {
        ASSERT_NE (writeChangedState (name, changes), nullptr);
        juce::MemoryBlock state;
        ASSERT_TRUE (file (name).loadFileAsData (state));
        writeTheFileToLoad();
        storeState (state);
    }

    /** "Open file ..." below the meter, then in the chooser that opens the file (its first row
        after the folder "home") and its "Open" button; the window then bears the file's name. */
    void openTheFile (unsigned long window) const
    {
        unsigned long chooser = 0;
        for (int attempt = 0; attempt < 5 && chooser == 0; ++attempt)
        {
            x->click (x->screenBounds (window).getPosition() + juce::Point<int> (673, 547));
            XDisplayClient::waitUntil ([&] { return (chooser = x->findWindow ("Select an audio file")) != 0; }, 5000);
        }
        ASSERT_NE (chooser, 0u) << x->describeWindows();
        bool loaded = false;
        for (int attempt = 0; attempt < 3 && ! loaded; ++attempt)
        {
            const auto area = x->screenBounds (chooser);
            x->click (area.getPosition() + juce::Point<int> (81, 116));
            x->click ({ area.getRight() - 50, area.getBottom() - 24 });
            loaded = XDisplayClient::waitUntil ([&] { return x->findWindow ("tone.wav") != 0; }, 15000);
        }
        ASSERT_TRUE (loaded) << x->describeWindows();
    }

    /** The state the program starts with, as it keeps it in its settings. */
    void storeState (const juce::MemoryBlock& state) const
    {
        auto stored = settings();
        stored->setValue ("filterState", state.toBase64Encoding());
        ASSERT_TRUE (stored->save());
    }

    /** A value of the state in the settings file. */
    juce::String savedValue (const char* id) const
    {
        const auto state = stateOf (*settings());
        return state != nullptr ? state->getStringAttribute (id) : juce::String ("(no state)");
    }

    /** Closes the main window as a window manager would and waits for the program's end. */
    qiv::test::ProgramOutcome closeAndFinish (qiv::test::StandaloneProcess& program, unsigned long mainWindow) const
    {
        x->requestClose (mainWindow);
        const bool ended = program.waitForExit (qiv::test::waitLimitMs);
        EXPECT_TRUE (ended) << "closing the window ends the program";
        if (! ended)
            program.sendSignal (SIGABRT);
        return program.finish (qiv::test::waitLimitMs);
    }
};

/** Pixels of the area near magenta, a colour no built-in theme has. */
int magentaPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            count += c.getRed() > 200 && c.getGreen() < 80 && c.getBlue() > 200 ? 1 : 0;
        }
    return count;
}

struct WindowEndedBySignal : WindowFixture, ::testing::WithParamInterface<int>
{
};

struct WindowQuitWithAFile : WindowFixture, ::testing::WithParamInterface<bool> ///< true: quit by SIGTERM
{
};
} // namespace

TEST_F (WindowFixture, PositionInputMuteAndStateSurviveARestart)
{
    {
        auto stored = settings();
        stored->setValue ("windowX", 37);
        stored->setValue ("windowY", 53);
        stored->setValue ("shouldMuteInput", false);
        ASSERT_TRUE (stored->save());
    }

    for (int run = 0; run < 2; ++run)
    {
        auto program = start();
        const auto window = waitForWindow (mainTitle);
        ASSERT_NE (window, 0u) << "run " << run;
        EXPECT_EQ (x->screenBounds (window).getPosition(), juce::Point<int> (37, 53)) << "run " << run;

        const auto outcome = closeAndFinish (*program, window);
        ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
        EXPECT_EQ (outcome.exitCode, 0);

        const auto saved = settings();
        EXPECT_EQ (saved->getIntValue ("windowX"), 37) << "run " << run;
        EXPECT_EQ (saved->getIntValue ("windowY"), 53) << "run " << run;
        ASSERT_TRUE (saved->containsKey ("shouldMuteInput")) << "run " << run;
        EXPECT_FALSE (saved->getBoolValue ("shouldMuteInput", true)) << "run " << run;
        EXPECT_TRUE (saved->containsKey ("audioSetup")) << saved->getAllProperties().getAllKeys().joinIntoString (" ");
        const auto state = stateOf (*saved);
        ASSERT_NE (state, nullptr) << "the close request saved the processor state";
        EXPECT_EQ (state->getTagName(), "QivLoudnessMeter");
    }
}

TEST_F (WindowFixture, AChangedInputMuteIsSavedWithinSecondsWhileTheProgramRuns)
{
    auto program = start();
    const auto window = waitForWindow (mainTitle);
    ASSERT_NE (window, 0u);
    const auto bounds = x->screenBounds (window);

    // The notice of the muted input (the default) under the title bar; its "Settings..." button
    // at its right end opens the audio settings. A click on a window still being set up can be
    // lost: it is repeated until the dialog shows.
    const juce::Point<int> settingsButton { bounds.getRight() - 4 - 5 - 35, bounds.getY() + 4 + 26 + 15 };
    unsigned long dialog = 0;
    for (int attempt = 0; attempt < 5 && dialog == 0; ++attempt)
    {
        x->click (settingsButton);
        XDisplayClient::waitUntil ([&] { return (dialog = x->findWindow ("Audio/MIDI Settings")) != 0; }, 5000);
    }
    ASSERT_NE (dialog, 0u) << "the audio settings open; windows:" << x->describeWindows();

    // Unticking "Mute audio input": the settings file has it a few seconds later, while the
    // program still runs. (The notice stays: the test machines have no audio device.) A click
    // that was lost is made again only long after a save would have shown.
    const auto area = x->screenBounds (dialog);
    const juce::Point<int> muteToggle { area.getX() + area.getWidth() * 35 / 100 + 30, area.getY() + 24 };
    const auto unmutedSaved = [&] { return settings()->getValue ("shouldMuteInput") == "0"; };
    bool saved = false;
    for (int attempt = 0; attempt < 3 && ! saved; ++attempt)
    {
        x->click (muteToggle);
        saved = XDisplayClient::waitUntil (unmutedSaved, 30000);
    }
    EXPECT_TRUE (saved) << "the input mute is saved while the program runs";
    EXPECT_FALSE (program->waitForExit (0));

    const auto outcome = closeAndFinish (*program, window);
    ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0);
}

TEST_P (WindowEndedBySignal, AChangedStateOutlivesTheEndBySignalsOfTheSystem)
{
    const int signal = GetParam();
    // RMS (linked) in place of the default loudness type, loaded from the command line.
    const auto defaults = writeChangedState ("rms.state", { { "loudnessTypeV2", "7" } });
    ASSERT_NE (defaults, nullptr);
    ASSERT_NE (defaults->getIntAttribute ("loudnessTypeV2", -1), 7);
    const auto hasRms = [] (const std::unique_ptr<juce::XmlElement>& state) {
        return state != nullptr && state->getIntAttribute ("loudnessTypeV2", -1) == 7;
    };

    ASSERT_TRUE (! settingsFile().exists() || settingsFile().deleteFile());
    auto program = start ({ "--loadPreset=rms.state" });
    const auto window = waitForWindow (mainTitle);
    ASSERT_NE (window, 0u);
    if (signal == SIGKILL)
    {
        // Nothing runs at SIGKILL: the state was saved a few seconds after it changed.
        EXPECT_TRUE (XDisplayClient::waitUntil ([&] { return hasRms (stateOf (*settings())); }))
            << "the changed state is saved while the program runs";
        program->sendSignal (SIGKILL);
        const auto outcome = program->finish (qiv::test::waitLimitMs);
        EXPECT_EQ (outcome.signal, SIGKILL);
    }
    else
    {
        // A quit request: the normal way out, which saves what a quit saves.
        program->sendSignal (signal);
        const auto outcome = program->finish (qiv::test::waitLimitMs);
        EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal << " " << outcome.err;
        EXPECT_EQ (outcome.exitCode, 0);
        const auto saved = settings();
        EXPECT_TRUE (saved->containsKey ("windowX")) << "the window saved its position on the way out";
    }
    EXPECT_TRUE (hasRms (stateOfANewStart())) << "started again, the program has the changed loudness type";
}

INSTANTIATE_TEST_SUITE_P (Signals, WindowEndedBySignal, ::testing::Values (SIGTERM, SIGINT, SIGHUP, SIGKILL),
                          [] (const auto& test) { return std::string ("SIG") + sigabbrev_np (test.param); });

TEST_F (WindowFixture, AUiScaleChoiceSizesTheWindowToItsEditorAtTheNewScale)
{
    // The window of the editor's default size (1024 x 576) with its border (4), title bar (26)
    // and the notice of the muted input (30), in the toolkit's units.
    const juce::Rectangle<int> logical { 1032, 640 };
    auto program = start();
    const auto window = waitForWindow (mainTitle);
    ASSERT_NE (window, 0u);
    ASSERT_EQ (x->screenBounds (window).getWidth(), logical.getWidth());

    float scale = 1.0f;
    for (const int percent : { 150, 70, 100 })
    {
        SCOPED_TRACE (percent);
        const float next = (float) percent / 100.0f;
        const auto expected = juce::Rectangle<int> (juce::roundToInt ((float) logical.getWidth() * next),
                                                    juce::roundToInt ((float) logical.getHeight() * next));
        const auto sized = [&] {
            const auto bounds = x->screenBounds (window);
            return std::abs (bounds.getWidth() - expected.getWidth()) <= 1 && std::abs (bounds.getHeight() - expected.getHeight()) <= 1;
        };
        const bool done = chooseScale (window, scale, percent, sized);
        ASSERT_TRUE (done) << "the window holds its editor at " << percent << " %: " << x->screenBounds (window).toString();
        scale = next;

        // Moved onto the screen right after it took its size.
        EXPECT_TRUE (XDisplayClient::waitUntil ([&] { return x->screenArea().contains (x->screenBounds (window)); }))
            << "wholly on the screen: " << x->screenBounds (window).toString();
    }
    // On the way the window may show for a moment the size it had before in the toolkit's units.
    EXPECT_TRUE (XDisplayClient::waitUntil ([&] { return x->screenBounds (window).withZeroOrigin() == logical; }))
        << "back at 100 % to the pixel: " << x->screenBounds (window).toString();

    const auto outcome = closeAndFinish (*program, window);
    ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0);
}

// Larger than the screen at 100 %: the window starts as large as the screen, on it.
TEST_F (WindowFixture, AWindowLargerThanTheScreenIsMadeToFitItAtTheStart)
{
    rememberEditor (2600, 1500, 100);
    auto program = start();
    const auto window = waitForWindow (mainTitle);
    ASSERT_NE (window, 0u);
    EXPECT_TRUE (XDisplayClient::waitUntil ([&] { return x->screenBounds (window) == x->screenArea(); })) << x->screenBounds (window).toString();
    const auto outcome = closeAndFinish (*program, window);
    EXPECT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
}

TEST_F (WindowFixture, AWindowLargerThanTheScreenIsMadeToFitItAfterAScaleChoice)
{
    // About 1900 x 1060 at 70 %, which fits; 100 % would make it 2714 x 1514.
    rememberEditor (2706, 1454, 70);
    const auto screen = x->screenArea();
    auto program = start();
    const auto window = waitForWindow (mainTitle);
    ASSERT_NE (window, 0u);
    const auto large = x->screenBounds (window);
    ASSERT_TRUE (screen.contains (large)) << large.toString();
    ASSERT_GT (large.getWidth(), 1850) << large.toString();
    EXPECT_TRUE (chooseScale (window, 0.7f, 100, [&] { return x->screenBounds (window) != large; }))
        << "the window takes the new scale: " << x->screenBounds (window).toString();
    EXPECT_TRUE (XDisplayClient::waitUntil ([&] { return x->screenBounds (window) == screen; })) << x->screenBounds (window).toString();

    const auto outcome = closeAndFinish (*program, window);
    ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0);
}

// Quitting with a file loaded, by a signal or the close button, saves the user's values, not
// those the file shows.
TEST_P (WindowQuitWithAFile, TheSettingsALoadedFileShowsAreNeverSavedAsTheUsers)
{
    const bool bySignal = GetParam();
    // The user's live monitoring, statistics, histogram hold and raster type: each differs
    // from what a loaded file shows.
    const std::vector<std::pair<juce::String, juce::String>> userValues { { "liveMonitoring", "1" },
                                                                          { "showStats", "0" },
                                                                          { "histogramHold", "0" },
                                                                          { "rasterType", "0" } };
    ASSERT_NO_FATAL_FAILURE (storeChangedStateAndTheFileToLoad ("user.state", userValues));
    auto program = start();
    const auto window = waitForWindow (mainTitle);
    ASSERT_NE (window, 0u);
    openTheFile (window);
    if (bySignal)
    {
        program->sendSignal (SIGTERM);
        const auto outcome = program->finish (qiv::test::waitLimitMs);
        EXPECT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
    }
    else
    {
        const auto outcome = closeAndFinish (*program, window);
        EXPECT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
    }
    for (const auto& [id, value] : userValues)
        EXPECT_EQ (savedValue (id.toRawUTF8()), value) << id;
}

INSTANTIATE_TEST_SUITE_P (QuitBy, WindowQuitWithAFile, ::testing::Bool(),
                          [] (const auto& test) { return std::string (test.param ? "SIGTERM" : "CloseButton"); });

// Histogram hold turned off while a file is loaded (the user had it on, as the file shows it):
// still off after the file is closed.
TEST_F (WindowFixture, TheUsersChangesMadeWhileAFileIsLoadedStay)
{
    // The user's values of the test above with histogram hold on. With the raster type "None"
    // the file shows as a histogram of loudness, with the "Histogram hold" toggle.
    ASSERT_NO_FATAL_FAILURE (storeChangedStateAndTheFileToLoad (
        "hold.state", { { "liveMonitoring", "1" }, { "showStats", "0" }, { "histogramHold", "1" }, { "rasterType", "0" } }));
    auto program = start();
    const auto window = waitForWindow (mainTitle);
    ASSERT_NE (window, 0u);
    openTheFile (window);
    // The "Histogram hold" toggle above the meter, shown while a file is loaded; the change is
    // saved within seconds (a lost click is made again only long after).
    bool off = false;
    for (int attempt = 0; attempt < 3 && ! off; ++attempt)
    {
        x->click (x->screenBounds (window).getPosition() + juce::Point<int> (651, 165));
        off = XDisplayClient::waitUntil ([&] { return savedValue ("histogramHold") == "0"; }, 20000);
    }
    ASSERT_TRUE (off) << "the user's change is saved while the file is loaded";
    // "Close file" in the middle of the meter's bottom, right of the statistics the file shows.
    bool closed = false;
    for (int attempt = 0; attempt < 3 && ! closed; ++attempt)
    {
        x->click (x->screenBounds (window).getPosition() + juce::Point<int> (602, 547));
        closed = XDisplayClient::waitUntil ([&] { return x->findWindow ("tone.wav") == 0; }, 10000);
    }
    ASSERT_TRUE (closed) << x->describeWindows();
    const auto outcome = closeAndFinish (*program, window);
    EXPECT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
    EXPECT_EQ (savedValue ("histogramHold"), "0") << "the change made while the file was loaded stays";
}

TEST_F (WindowFixture, TheOptionsMenuOpensTheFileCheckWindow)
{
    auto program = start();
    const auto window = waitForWindow (mainTitle);
    ASSERT_NE (window, 0u);
    EXPECT_EQ (x->findWindow ("Qiv File Check"), 0u) << "not before it is asked for";

    chooseFromOptionsMenu (window, 1, [&] { return x->findWindow ("Qiv File Check") != 0; }); // "Check files ...", the last entry
    const auto fileCheck = waitForWindow ("Qiv File Check");
    ASSERT_NE (fileCheck, 0u) << "the file-check window is on the screen; windows:" << x->describeWindows();
    const auto bounds = x->screenBounds (fileCheck);
    EXPECT_GE (bounds.getWidth(), 1152);
    EXPECT_GE (bounds.getHeight(), 648);

    const auto outcome = closeAndFinish (*program, window);
    ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0);
}

TEST_F (WindowFixture, ResetToDefaultsAsksThenRestoresParametersAndThemeAndCentresTheWindow)
{
    // A remembered state with one parameter changed and a light magenta theme (the default is
    // dark), and a stored position.
    const auto defaults = writeChangedState ("changed.state", { { changedParameter, "-41.5" },
                                                                { "normalR", "255" },
                                                                { "normalG", "0" },
                                                                { "normalB", "255" },
                                                                { "preferDark", "0" } });
    ASSERT_NE (defaults, nullptr);
    const double defaultValue = defaults->getDoubleAttribute (changedParameter);
    ASSERT_GT (std::abs (defaultValue + 41.5), 1.0);
    juce::MemoryBlock block;
    ASSERT_TRUE (file ("changed.state").loadFileAsData (block));
    {
        auto stored = settings();
        stored->setValue ("filterState", block.toBase64Encoding());
        stored->setValue ("windowX", 37);
        stored->setValue ("windowY", 53);
        ASSERT_TRUE (stored->save());
    }

    auto program = start();
    const auto window = waitForWindow (mainTitle);
    ASSERT_NE (window, 0u);
    ASSERT_EQ (x->screenBounds (window).getPosition(), juce::Point<int> (37, 53));
    const auto magentaOnScreen = [&] { return magentaPixels (x->capture (x->screenBounds (window))); };
    ASSERT_TRUE (XDisplayClient::waitUntil ([&] { return magentaOnScreen() > 10000; })) << "drawn in the remembered theme";

    const auto centred = [&] {
        const auto bounds = x->screenBounds (window);
        const auto screen = x->screenArea();
        return std::abs (bounds.getCentreX() - screen.getCentreX()) <= 1 && std::abs (bounds.getCentreY() - screen.getCentreY()) <= 1;
    };
    // "Reset to defaults...", above "Check files ...", asks first; nothing is reset meanwhile.
    unsigned long question = 0;
    chooseFromOptionsMenu (window, 2, [&] { return (question = x->findWindow ("Reset to defaults?")) != 0; });
    ASSERT_NE (question, 0u) << x->describeWindows();
    EXPECT_FALSE (centred());
    // The answer's key goes to the window under the pointer: the question's.
    bool answered = false;
    for (int attempt = 0; attempt < 5 && ! answered; ++attempt)
    {
        const auto area = x->screenBounds (question);
        x->click ({ area.getCentreX(), area.getY() + 12 });
        x->focusFollowPointer();
        x->pressKey ("Return");
        answered = XDisplayClient::waitUntil ([&] { return ! x->isMapped (question); }, 10000);
    }
    ASSERT_TRUE (answered) << x->describeWindows();
    EXPECT_TRUE (XDisplayClient::waitUntil (centred)) << "centred at its size: " << x->screenBounds (window).toString();
    // Drawn again, all of it, in the default theme.
    EXPECT_TRUE (XDisplayClient::waitUntil ([&] { return magentaOnScreen() == 0; }))
        << magentaOnScreen() << " pixels of the old theme are left";
    const auto position = x->screenBounds (window).getPosition();

    const auto outcome = closeAndFinish (*program, window);
    ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0);

    const auto saved = settings();
    EXPECT_EQ (saved->getIntValue ("windowX"), position.x);
    EXPECT_EQ (saved->getIntValue ("windowY"), position.y);
    const auto state = stateOf (*saved);
    ASSERT_NE (state, nullptr);
    EXPECT_NEAR (state->getDoubleAttribute (changedParameter), defaultValue, 1e-4) << "the parameter is back at its default";
}

// "Load a saved state..." given a FIFO: the window says it cannot read it and goes on. Before,
// the toolkit's loader waited for a writer of the FIFO and the window hung.
TEST_F (WindowFixture, LoadingAStateFromAFifoIsRefusedAndTheWindowGoesOn)
{
    if (juce::File ("/usr/bin/zenity").exists() || juce::File ("/usr/bin/kdialog").exists())
        GTEST_SKIP() << "the desktop's own file dialog would be used";
    ASSERT_EQ (::mkfifo (file ("state.fifo").getFullPathName().toRawUTF8(), 0600), 0);
    {
        const auto stored = settings();
        stored->setValue ("lastStateFile", file ("state.fifo").getFullPathName()); // what the dialog offers
        ASSERT_TRUE (stored->save());
    }
    auto program = start();
    const auto window = waitForWindow (mainTitle);
    ASSERT_NE (window, 0u);

    unsigned long chooser = 0;
    chooseFromOptionsMenu (window, 3, [&] { return (chooser = x->findWindow ("Load a saved state")) != 0; });
    ASSERT_NE (chooser, 0u) << x->describeWindows();
    // Return opens the file the dialog names; the key goes to the window under the pointer.
    unsigned long refusal = 0;
    for (int attempt = 0; attempt < 5 && refusal == 0; ++attempt)
    {
        if (x->isMapped (chooser))
        {
            const auto area = x->screenBounds (chooser);
            x->click ({ area.getCentreX(), area.getY() + 12 });
            x->focusFollowPointer();
            x->pressKey ("Return");
        }
        XDisplayClient::waitUntil ([&] { return (refusal = x->findWindow ("Error whilst loading")) != 0; }, 10000);
    }
    ASSERT_NE (refusal, 0u) << "the window says why and goes on; windows:" << x->describeWindows();

    program->sendSignal (SIGTERM);
    const auto outcome = program->finish (qiv::test::waitLimitMs);
    EXPECT_TRUE (outcome.exited) << "the program ends when asked; signal " << outcome.signal << " " << outcome.err;
}

TEST_F (WindowFixture, UnderTestTheWindowHasNoOptionsButton)
{
    auto program = start ({ "--test" });
    const auto window = waitForWindow (mainTitle);
    ASSERT_NE (window, 0u);
    const auto before = x->mappedTopLevelWindows().size();
    x->click (x->screenBounds (window).getPosition() + juce::Point<int> (8 + 30, 6 + 8));
    EXPECT_FALSE (XDisplayClient::waitUntil ([&] { return x->mappedTopLevelWindows().size() > before; }, 2000))
        << "no menu opens where the button would be";

    const auto outcome = closeAndFinish (*program, window);
    ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0);
}
