// Hostile and unlucky inputs given to the built program: lists of inputs, report targets and
// state files, written by the hostile-input generator. Every run ends within its time limit
// with the failure's exit code and message, and leaves every input as it was.
#include "HostileInputs.h"
#include "StandaloneTestFixture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using qiv::test::StandaloneFixture;

namespace
{
/** A run that takes longer has hung. */
constexpr int timeLimitMs = qiv::test::waitLimitMs;

/** Every entry below `folder` (except `skip`): a regular file by the hash of its bytes, any
    other kind by its type only (a FIFO is never opened). */
std::map<std::string, std::string> entriesBelow (const juce::File& folder, const juce::File& skip)
{
    std::map<std::string, std::string> result;
    std::function<void (const juce::File&)> walk = [&] (const juce::File& dir) {
        for (const auto& entry : juce::RangedDirectoryIterator (dir, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        {
            const auto file = entry.getFile();
            if (file == skip)
                continue;
            const auto name = file.getRelativePathFrom (folder).toStdString();
            struct stat info {};
            ::lstat (file.getFullPathName().toRawUTF8(), &info);
            if (S_ISLNK (info.st_mode))
            {
                result[name] = "link to " + file.getLinkedTarget().getFullPathName().toStdString();
            }
            else if (S_ISDIR (info.st_mode))
            {
                result[name] = "folder";
                walk (file);
            }
            else if (S_ISREG (info.st_mode))
            {
                juce::MemoryBlock bytes;
                file.loadFileAsData (bytes);
                const std::string_view view (static_cast<const char*> (bytes.getData()), bytes.getSize());
                result[name] = std::to_string (bytes.getSize()) + " bytes, hash " + std::to_string (std::hash<std::string_view> {}(view));
            }
            else
            {
                result[name] = "special " + std::to_string (info.st_mode & S_IFMT);
            }
        }
    };
    walk (folder);
    return result;
}

std::string joined (const std::vector<std::string>& arguments)
{
    std::string text;
    for (const auto& argument : arguments)
        text += argument + " ";
    return text;
}

struct HostileFixture : StandaloneFixture
{
    std::string path (const char* name) const { return file (name).getFullPathName().toStdString(); }

    /** Runs the program and checks that it ended in time with `exitCode` and `message` on
        standard error, and that afterwards the folder holds what it held before plus `written`
        (handed to `inspect`, then removed for the next run). */
    void expectRun (const std::vector<std::string>& arguments, int exitCode, const std::string& message,
                    const std::vector<std::string>& written = {}, const std::string& display = {},
                    const std::function<void()>& inspect = {})
    {
        SCOPED_TRACE (joined (arguments));
        const auto before = entriesBelow (work.folder, home);
        qiv::test::StandaloneProcess program (arguments, work.folder, home, display);
        const auto outcome = program.finish (timeLimitMs);
        EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal << " or hung: " << outcome.err;
        EXPECT_EQ (outcome.exitCode, exitCode) << outcome.err;
        EXPECT_EQ (outcome.err, message);

        for (const auto& name : written)
            EXPECT_TRUE (file (name).existsAsFile()) << name << " written";
        if (inspect)
            inspect();
        auto after = entriesBelow (work.folder, home);
        for (const auto& name : written)
        {
            after.erase (name);
            file (name).deleteFile();
        }
        EXPECT_EQ (changes (before, after), "") << "inputs unchanged, nothing else written";
    }

    /** Runs the program once per argument list, six runs side by side (on a loaded machine they
        get the share of the cores that one run at a time would not), and checks that each ended
        in time with exit code 1 and its message on standard error, and that the folder holds
        afterwards what it held before. */
    void expectRefusals (const std::vector<std::pair<std::vector<std::string>, std::string>>& runs, const std::string& display)
    {
        const auto before = entriesBelow (work.folder, home);
        constexpr std::size_t batch = 6;
        for (std::size_t first = 0; first < runs.size(); first += batch)
        {
            const auto last = std::min (runs.size(), first + batch);
            std::vector<std::unique_ptr<qiv::test::StandaloneProcess>> running;
            for (auto i = first; i < last; ++i)
                running.push_back (std::make_unique<qiv::test::StandaloneProcess> (runs[i].first, work.folder, home, display));
            for (auto i = first; i < last; ++i)
            {
                SCOPED_TRACE (joined (runs[i].first));
                const auto outcome = running[i - first]->finish (timeLimitMs);
                EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal << " or hung: " << outcome.err;
                EXPECT_EQ (outcome.exitCode, 1) << outcome.err;
                EXPECT_EQ (outcome.err, runs[i].second);
            }
        }
        EXPECT_EQ (changes (before, entriesBelow (work.folder, home)), "") << "inputs unchanged, nothing else written";
    }

    static std::string changes (const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
    {
        std::string text;
        for (const auto& [name, entry] : before)
            if (const auto found = after.find (name); found == after.end() || found->second != entry)
                text += " changed or removed: " + name;
        for (const auto& [name, entry] : after)
            if (before.count (name) == 0)
                text += " added: " + name;
        return text;
    }

    std::unique_ptr<juce::XmlElement> stateIn (const std::string& name) const
    {
        juce::MemoryBlock bytes;
        file (name).loadFileAsData (bytes);
        return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    }
};
} // namespace

TEST_F (HostileFixture, HostileInputListsAndReportTargetsFailCleanly)
{
    writeTone ("a.wav", 2, -23.0, 1.0);
    qiv::test::hostile::writeInputLists (work.folder, path ("a.wav"));
    ASSERT_TRUE (file ("good.json").replaceWithText ("[\"a.wav\"]"));
    ASSERT_TRUE (file ("report-folder").createDirectory().wasOk());
    ASSERT_EQ (::mkfifo (path ("report-fifo").c_str(), 0600), 0);
    ASSERT_EQ (::symlink ("good.json", path ("good-link.json").c_str()), 0);
    ASSERT_EQ (::symlink ("r.json", path ("pending-link.csv").c_str()), 0); // its target is not written yet

    const std::string inputs = "--check-inputs requires a nonempty JSON array of file paths.\n";
    for (const auto& c : qiv::test::hostile::inputListCases (path ("a.wav")))
        expectRun ({ "--check-inputs=" + c.name + ".json" }, 2, c.name == "list-oversized" ? "--check-inputs list is larger than 4 MiB.\n" : inputs);
    for (const char* special : { "fifo.json", "folder.json", "/dev/zero" })
        expectRun ({ std::string ("--check-inputs=") + special }, 2, inputs);

    const std::string ontoList = "A report cannot overwrite the --check-inputs list.\n";
    expectRun ({ "--check-inputs=good.json", "--check-json=good.json" }, 2, ontoList);
    expectRun ({ "--check-inputs=good.json", "--check-csv=report-folder/../good.json" }, 2, ontoList);
    expectRun ({ "--check-inputs=good.json", "--check-html=good-link.json" }, 2, ontoList);
    expectRun ({ "--check-file=a.wav", "--check-json=r.json", "--check-csv=pending-link.csv" }, 2,
               "Two reports cannot be written to the same file.\n");

    // A folder or a FIFO of the report's name stays what it is (no device is tried here: should
    // the guard fail, the run would replace it for the whole machine).
    expectRun ({ "--check-file=a.wav", "--check-json=report-folder" }, 2, "Failed to write file-check JSON: " + path ("report-folder") + "\n");
    expectRun ({ "--check-file=a.wav", "--check-json=out.json", "--check-csv=report-folder" }, 2,
               "Could not write report: " + path ("report-folder") + "\n", { "out.json" });
    expectRun ({ "--check-file=a.wav", "--check-json=out.json", "--check-html=report-fifo" }, 2,
               "Could not write report: " + path ("report-fifo") + "\n", { "out.json" });

    // The same inputs with sound report targets: the reports are written, nothing else changes.
    expectRun ({ "--check-inputs=good.json", "--check-json=out.json", "--check-csv=out.csv", "--check-html=report-folder/out.html" }, 0, "",
               { "out.json", "out.csv", "report-folder/out.html" });
}

namespace
{
/** The program's own state with one parameter changed (what a sound load must apply), and the
    hostile state files derived from it. */
struct StateFileFixture : HostileFixture
{
    void SetUp() override
    {
        HostileFixture::SetUp();
        display = qiv::test::virtualDisplay();
        ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
        std::unique_ptr<juce::XmlElement> good;
        expectRun ({ "--savePreset=default.out" }, 0, "", { "default.out" }, display, [&] { good = stateIn ("default.out"); });
        ASSERT_NE (good, nullptr);
        changed = good->getDoubleAttribute ("targetMinLUFS") - 7.0;
        good->setAttribute ("targetMinLUFS", changed);
        goodText = good->toString (juce::XmlElement::TextFormat().singleLine());
        qiv::test::hostile::writeStateFiles (work.folder, goodText, "targetMinLUFS");
        ASSERT_TRUE (file ("folder.state").createDirectory().wasOk());
    }

    std::string display;
    double changed = 0.0;
    juce::String goodText;
};
} // namespace

TEST_F (StateFileFixture, RefusedStateFilesFailWithTheStateFileMessage)
{
    std::vector<std::pair<std::vector<std::string>, std::string>> runs;
    for (const auto& c : qiv::test::hostile::stateCases (goodText, "targetMinLUFS"))
    {
        if (c.loads)
            continue;
        const auto name = c.name + ".state";
        const auto failure = c.name == "oversized"          ? "Failed to read state file: "
                           : c.name == "root-in-other-case" ? "Preset file is not compatible with this standalone app: "
                                                            : "Preset file is not a valid standalone state file: ";
        runs.push_back ({ { "--loadPreset=" + name, "--savePreset=loaded.out" }, failure + path (name.c_str()) + "\n" });
    }

    // Special files are refused at once: a FIFO without a writer, an endless device, a folder.
    const std::pair<std::string, std::string> specials[] = {
        { "fifo.state", "Failed to read state file: " + path ("fifo.state") },
        { "/dev/zero", "Failed to read state file: /dev/zero" },
        { "folder.state", "State file does not exist: " + path ("folder.state") },
    };
    for (const auto& [target, message] : specials)
        runs.push_back ({ { "--loadPreset=" + target, "--savePreset=loaded.out" }, message + "\n" });
    expectRefusals (runs, display);
}

// Loaded whole: the changed parameter arrives, the hostile part does not, and what was dropped
// is named.
TEST_F (StateFileFixture, LoadedStateFilesApplyTheirSoundPartAndNameWhatWasDropped)
{
    for (const auto& c : qiv::test::hostile::stateCases (goodText, "targetMinLUFS"))
    {
        if (! c.loads)
            continue;
        const auto name = c.name + ".state";
        const auto dropped = c.name == "values-not-numbers"        ? "blockSize, historyLength"
                           : c.name == "arrangement-nested-100000" ? "channelArrangementOverride"
                                                                   : "";
        const auto warning = *dropped == 0 ? std::string() : "Values ignored in " + path (name.c_str()) + " (no usable number or damaged): " + dropped + "\n";
        expectRun ({ "--loadPreset=" + name, "--savePreset=loaded.out" }, 0, warning, { "loaded.out" }, display, [&] {
            const auto loaded = stateIn ("loaded.out");
            ASSERT_NE (loaded, nullptr) << c.name;
            EXPECT_DOUBLE_EQ (loaded->getDoubleAttribute ("targetMinLUFS"), changed) << c.name;
            for (const char* side : { "editorWidth", "editorHeight" })
            {
                const int value = loaded->getIntAttribute (side);
                EXPECT_TRUE (value >= 1 && value <= 16384) << c.name << " " << side << " " << value;
            }
            EXPECT_FALSE (loaded->hasAttribute ("channelArrangementOverride")) << c.name;
        });
    }
}

// A damaged settings file, global or the standalone program's own, is set aside whole with a
// line on standard error, and the program starts with the defaults. Before, a deep file took
// the program down at every start, and a long value full of references held it up for minutes.
TEST_F (HostileFixture, DamagedSettingsFilesAreSetAsideAndTheProgramStarts)
{
    const auto folder = home.getChildFile (".config/Qiv Loudness Meter");
    const auto global = folder.getChildFile ("Qiv Loudness Meter.global.settings");
    const auto standalone = folder.getChildFile ("Qiv Loudness Meter.settings");
    using qiv::test::hostile::bytesOf;
    const auto start = [&] (const std::string& display) {
        const std::vector<std::string> arguments = display.empty() ? std::vector<std::string> { "--dump-param-traits", "--dump-param-traits-path=traits.json" }
                                                                   : std::vector<std::string> { "--savePreset=state.out" };
        qiv::test::StandaloneProcess program (arguments, work.folder, home, display);
        auto outcome = program.finish (timeLimitMs);
        EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal << " or hung: " << outcome.err;
        EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
        file ("traits.json").deleteFile();
        file ("state.out").deleteFile();
        return outcome.err;
    };

    start ({}); // the program's own global settings file
    const auto good = bytesOf (global);
    ASSERT_FALSE (good.empty());
    for (const auto& c : qiv::test::hostile::settingsCases (good))
    {
        if (c.name != "xml-nested-100000" && c.name != "json-nested-100000" && c.name != "json-string-of-200000-quotes" && c.name != "binary-count-2^31")
            continue;
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (global.replaceWithData (c.text.data(), c.text.size()));
        const auto err = start ({});
        const auto aside = global.getSiblingFile (global.getFileName() + ".damaged");
        EXPECT_EQ (aside.existsAsFile(), c.damaged);
        if (c.damaged)
        {
            EXPECT_TRUE (bytesOf (aside) == c.text);
            EXPECT_NE (err.find ("Settings file " + global.getFullPathName().toStdString() + " is damaged"), std::string::npos) << err;
            aside.deleteFile();
        }
    }
    global.deleteFile();
    qiv::test::hostile::makeSpecialSettingsFile (global, qiv::test::hostile::SpecialSettings::fifo);
    EXPECT_NE (start ({}).find ("is damaged (not a regular file)"), std::string::npos);

    // The standalone program's own file, read for the remembered state (a state run only reads
    // it): as a closed window leaves it, with the state of the defaults.
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    ASSERT_EQ (run ({ "--savePreset=remembered.state" }, display).exitCode, 0);
    juce::MemoryBlock remembered;
    ASSERT_TRUE (file ("remembered.state").loadFileAsData (remembered));
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile written (standalone, options);
        written.setValue ("filterState", remembered.toBase64Encoding());
        ASSERT_TRUE (written.save());
    }
    const auto goodStandalone = bytesOf (standalone);
    ASSERT_NE (goodStandalone.find ("filterState"), std::string::npos);
    start (display);
    EXPECT_TRUE (bytesOf (standalone) == goodStandalone) << "a sound file is read and left as it was";
    for (const auto& c : qiv::test::hostile::settingsCases (goodStandalone))
    {
        if (c.name != "xml-nested-100000" && c.name != "xml-value-over-64-kib")
            continue;
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (standalone.replaceWithData (c.text.data(), c.text.size()));
        const auto err = start (display);
        const auto aside = standalone.getSiblingFile (standalone.getFileName() + ".damaged");
        EXPECT_TRUE (bytesOf (aside) == c.text);
        EXPECT_NE (err.find ("Settings file " + standalone.getFullPathName().toStdString() + " is damaged"), std::string::npos) << err;
        aside.deleteFile();
    }
}
