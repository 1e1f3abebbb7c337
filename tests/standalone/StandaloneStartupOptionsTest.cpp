// The standalone program's window branch, run as a child process on a private virtual X
// server: the state files of "--loadPreset" and "--savePreset", "--resetParams" against the
// remembered state of the settings file, their messages, and a window that opens and quits.
#include "StandaloneTestFixture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using qiv::test::StandaloneFixture;

namespace
{
struct StartupFixture : StandaloneFixture
{
    std::string display;

    void SetUp() override
    {
        StandaloneFixture::SetUp();
        display = qiv::test::virtualDisplay();
        ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    }

    qiv::test::ProgramOutcome runWindow (const std::vector<std::string>& arguments) const { return run (arguments, display); }

    juce::File settingsFile() const { return home.getChildFile (".config/Qiv Loudness Meter/Qiv Loudness Meter.settings"); }

    /** Saves the program's state with the given extra options; the state's XML, or null. */
    std::unique_ptr<juce::XmlElement> savedState (std::vector<std::string> arguments, const juce::String& name) const
    {
        arguments.push_back (("--savePreset=" + name).toStdString());
        const auto outcome = runWindow (arguments);
        EXPECT_TRUE (outcome.exited && outcome.exitCode == 0) << name << ": " << outcome.exitCode << " " << outcome.err;
        EXPECT_EQ (outcome.err, "") << name;
        EXPECT_EQ (outcome.out, "") << name;
        juce::MemoryBlock block;
        if (! file (name).loadFileAsData (block))
            return nullptr;
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    static void writeState (const juce::File& target, const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        ASSERT_TRUE (target.replaceWithData (block.getData(), block.getSize()));
    }

    /** Puts a remembered processor state into the standalone settings file. */
    void rememberState (const juce::XmlElement& xml) const
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile settings (settingsFile(), options);
        settings.setValue ("filterState", block.toBase64Encoding());
        ASSERT_TRUE (settings.save());
    }
};

const char* const changedParameter = "targetMinLUFS";

/** Same attributes with the same values (numbers to float precision: the host parameters keep
    their values as normalised floats). */
void expectSameValues (const juce::XmlElement& actual, const juce::XmlElement& expected)
{
    ASSERT_EQ (actual.getNumAttributes(), expected.getNumAttributes());
    for (int i = 0; i < expected.getNumAttributes(); ++i)
    {
        const auto name = expected.getAttributeName (i);
        const auto want = expected.getAttributeValue (i);
        ASSERT_TRUE (actual.hasAttribute (name)) << name;
        const auto got = actual.getStringAttribute (name);
        if (want.containsOnly ("-0123456789.e"))
            EXPECT_NEAR (got.getDoubleValue(), want.getDoubleValue(), 1e-5 * std::max (1.0, std::abs (want.getDoubleValue()))) << name;
        else
            EXPECT_EQ (got, want) << name;
    }
}
} // namespace

TEST_F (StartupFixture, SavePresetWritesTheStateRelativeToTheWorkingFolderAndExits)
{
    const auto state = savedState ({}, "default.state");
    ASSERT_NE (state, nullptr) << "a binary XML state block";
    EXPECT_EQ (state->getTagName(), "QivLoudnessMeter");
    EXPECT_TRUE (state->hasAttribute (changedParameter));

    // Loading the program's own save and saving again writes the same bytes.
    ASSERT_NE (savedState ({ "--loadPreset=default.state" }, "again.state"), nullptr);
    juce::MemoryBlock first, second;
    ASSERT_TRUE (file ("default.state").loadFileAsData (first) && file ("again.state").loadFileAsData (second));
    EXPECT_TRUE (first == second) << "a load and a save change nothing";
}

TEST_F (StartupFixture, ResetParamsActsOnTheRememberedStateBeforeLoadPreset)
{
    const auto defaults = savedState ({}, "default.state");
    ASSERT_NE (defaults, nullptr);
    const double defaultValue = defaults->getDoubleAttribute (changedParameter);
    const double changedValue = defaultValue - 6.0;

    auto changed = std::make_unique<juce::XmlElement> (*defaults);
    changed->setAttribute (changedParameter, changedValue);
    writeState (file ("changed.state"), *changed);
    rememberState (*changed);

    const auto remembered = savedState ({}, "remembered.state");
    ASSERT_NE (remembered, nullptr);
    EXPECT_DOUBLE_EQ (remembered->getDoubleAttribute (changedParameter), changedValue) << "the holder restores the remembered state";

    const auto reset = savedState ({ "--resetParams" }, "reset.state");
    ASSERT_NE (reset, nullptr);
    expectSameValues (*reset, *defaults);

    const auto loaded = savedState ({ "--resetParams", "--loadPreset=changed.state" }, "loaded.state");
    ASSERT_NE (loaded, nullptr);
    EXPECT_DOUBLE_EQ (loaded->getDoubleAttribute (changedParameter), changedValue) << "the preset is applied after the reset";

    // An empty load option is ignored: the remembered state stays.
    const auto ignored = savedState ({ "--loadPreset=" }, "ignored.state");
    ASSERT_NE (ignored, nullptr);
    EXPECT_DOUBLE_EQ (ignored->getDoubleAttribute (changedParameter), changedValue);
}

TEST_F (StartupFixture, AStateRunLeavesTheRememberedStateAlone)
{
    const auto defaults = savedState ({}, "default.state");
    ASSERT_NE (defaults, nullptr);
    const double changedValue = defaults->getDoubleAttribute (changedParameter) - 6.0;
    auto changed = std::make_unique<juce::XmlElement> (*defaults);
    changed->setAttribute (changedParameter, changedValue);
    rememberState (*changed);
    const auto settingsBefore = settingsFile().loadFileAsString();

    // Runs that never show a window, without a display: a reset and a preset load act on what
    // they write, not on what the window remembers.
    const auto noDisplay = qiv::test::displayWithoutServer();
    for (const std::vector<std::string>& arguments : { std::vector<std::string> { "--resetParams", "--savePreset=reset.state" },
                                                       std::vector<std::string> { "--loadPreset=default.state", "--savePreset=loaded.state" } })
    {
        const auto outcome = run (arguments, noDisplay);
        ASSERT_TRUE (outcome.exited) << arguments[0] << " signal " << outcome.signal;
        EXPECT_EQ (outcome.exitCode, 0) << arguments[0] << ": " << outcome.err;
    }
    EXPECT_EQ (settingsFile().loadFileAsString(), settingsBefore) << "the settings file is untouched";

    juce::MemoryBlock block;
    ASSERT_TRUE (file ("reset.state").loadFileAsData (block));
    const auto reset = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (reset, nullptr);
    expectSameValues (*reset, *defaults);

    const auto remembered = savedState ({}, "remembered.state");
    ASSERT_NE (remembered, nullptr);
    EXPECT_DOUBLE_EQ (remembered->getDoubleAttribute (changedParameter), changedValue) << "still the remembered state";
}

TEST_F (StartupFixture, LoadAndSaveFailuresPrintOneLineAndExitWithOne)
{
    const auto defaults = savedState ({}, "default.state");
    ASSERT_NE (defaults, nullptr);

    file ("empty.state").create();
    file ("text.state").replaceWithText ("<QivLoudnessMeter/>");
    const char zeroCount[] = { 'V', 'C', '2', '!', 0, 0, 0, 0, '<', 'x', '/', '>' };
    file ("zero.state").replaceWithData (zeroCount, sizeof (zeroCount));
    auto other = std::make_unique<juce::XmlElement> (*defaults);
    other->setTagName ("OtherProduct");
    writeState (file ("other.state"), *other);
    // The same type in other letter case: the processor would take nothing from it.
    auto lowerCase = std::make_unique<juce::XmlElement> (*defaults);
    lowerCase->setTagName ("qivloudnessmeter");
    writeState (file ("lower.state"), *lowerCase);
    file ("folder.state").createDirectory();

    const auto path = [this] (const char* name) { return file (name).getFullPathName().toStdString(); };
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases {
        { { "--loadPreset=missing.state" }, "State file does not exist: " + path ("missing.state") + "\n" },
        { { "--loadPreset=folder.state" }, "State file does not exist: " + path ("folder.state") + "\n" },
        { { "--loadPreset=empty.state" }, "State file is empty: " + path ("empty.state") + "\n" },
        { { "--loadPreset=text.state" }, "Preset file is not a valid standalone state file: " + path ("text.state") + "\n" },
        { { "--loadPreset=zero.state" }, "Preset file is not a valid standalone state file: " + path ("zero.state") + "\n" },
        { { "--loadPreset=other.state" }, "Preset file is not compatible with this standalone app: " + path ("other.state") + "\n" },
        { { "--loadPreset=lower.state" }, "Preset file is not compatible with this standalone app: " + path ("lower.state") + "\n" },
        { { "--loadPreset=missing.state", "--savePreset=written.state" }, "State file does not exist: " + path ("missing.state") + "\n" },
        { { "--savePreset=no/such/written.state" }, "State file directory does not exist: " + path ("no/such") + "\n" },
    };
    for (const auto& [arguments, message] : cases)
    {
        const auto outcome = runWindow (arguments);
        ASSERT_TRUE (outcome.exited) << arguments[0] << " signal " << outcome.signal;
        EXPECT_EQ (outcome.exitCode, 1) << arguments[0];
        EXPECT_EQ (outcome.err, message) << arguments[0];
        EXPECT_EQ (outcome.out, "") << arguments[0];
    }
    EXPECT_FALSE (file ("written.state").exists());
    EXPECT_FALSE (file ("no").exists()) << "no folder is created";
}

TEST_F (StartupFixture, WindowOpensAndTheProgramQuitsOnInterrupt)
{
    for (const std::vector<std::string>& arguments : { std::vector<std::string> {}, std::vector<std::string> { "--test" } })
    {
        qiv::test::StandaloneProcess program (arguments, work.folder, home, display);
        // The interrupt handler comes with the window's quit requests, before the window is
        // built; the loop acts on an interrupt once it runs. A slow start (sanitizers) takes as
        // long as it needs.
        ASSERT_TRUE (program.waitUntilCatching (SIGINT, qiv::test::longRunLimitMs)) << "the program handles interrupts";
        EXPECT_FALSE (program.waitForExit (2000)) << "the window keeps the program running";
        program.sendSignal (SIGINT);
        const auto outcome = program.finish (qiv::test::waitLimitMs);
        ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
        EXPECT_EQ (outcome.exitCode, 0);
        EXPECT_EQ (outcome.out, "");
        // The test machines have no audio device: the program says so, and where to choose one.
        EXPECT_NE (outcome.err.find ("No audio device could be opened: choose one in Options > Audio/MIDI Settings...\n"),
                   std::string::npos)
            << outcome.err;
    }
    const auto settings = juce::parseXML (settingsFile());
    ASSERT_NE (settings, nullptr);
    EXPECT_NE (settings->getChildByAttribute ("name", "windowX"), nullptr) << "the window saved its position on shut-down";

    // Started with interrupts ignored (as a shell starts a background job), the window keeps
    // them ignored; SIGTERM still quits.
    qiv::test::StandaloneProcess program ({}, work.folder, home, display, {}, { SIGINT });
    ASSERT_TRUE (program.waitUntilCatching (SIGTERM, qiv::test::longRunLimitMs)) << "the program handles quit requests";
    program.sendSignal (SIGINT);
    EXPECT_FALSE (program.waitForExit (2000)) << "the interrupt was not ignored";
    program.sendSignal (SIGTERM);
    const auto outcome = program.finish (qiv::test::waitLimitMs);
    ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0);
}

// Every start that saves the global settings (a state run, a capture, the traits dump) locks them
// with a file of its own beside them, never through the shared temporary folder, where a link
// planted at the lock's name made the program create the link's target wherever it pointed.
TEST_F (StartupFixture, TheSettingsLockLiesInTheSettingsFolderAndFollowsNoLink)
{
    writeTone ("in.wav", 2, -23.0, 0.5);
    const auto global = home.getChildFile (".config/Qiv Loudness Meter/Qiv Loudness Meter.global.settings");
    const auto lock = global.getSiblingFile (global.getFileName() + ".lock");
    const auto shared = juce::File ("/var/tmp/QivLoudnessMeter-settings-" + juce::String::toHexString (global.getFullPathName().hashCode64()));
    const auto plant = [] (const juce::File& link, const juce::File& target) {
        ::unlink (link.getFullPathName().toRawUTF8());
        return ::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()) == 0;
    };
    struct RemoveAtEnd
    {
        juce::File link;
        ~RemoveAtEnd() { ::unlink (link.getFullPathName().toRawUTF8()); }
    } const removeShared { shared };

    const std::vector<std::pair<std::vector<std::string>, std::string>> runs {
        { { "--dump-param-traits", "--dump-param-traits-path=traits.json" }, {} },
        { { "--savePreset=s.state" }, display },
        { { "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--novideo" }, display },
    };
    for (const auto& [arguments, runDisplay] : runs)
    {
        SCOPED_TRACE (arguments[0]);
        ASSERT_TRUE (plant (shared, file ("through-the-shared-folder")));
        const auto outcome = run (arguments, runDisplay);
        ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal << " " << outcome.err;
        EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
        EXPECT_FALSE (file ("through-the-shared-folder").exists());
        EXPECT_TRUE (global.existsAsFile()) << "the settings were saved";
        struct stat info {};
        ASSERT_EQ (::lstat (lock.getFullPathName().toRawUTF8(), &info), 0) << "no lock file beside the settings";
        EXPECT_TRUE (S_ISREG (info.st_mode));
        EXPECT_EQ (info.st_mode & 07777, 0600u);
    }

    // A link at the lock's own name is not followed either; the run saves without the lock.
    ASSERT_TRUE (plant (lock, file ("through-the-lock")));
    const auto outcome = run (runs[0].first);
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_FALSE (file ("through-the-lock").exists());
}
