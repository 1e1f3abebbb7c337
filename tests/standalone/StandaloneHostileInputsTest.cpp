// Hostile and unlucky inputs given to the built program: lists of inputs, report targets and
// state files, written by the hostile-input generator. Every run ends within its time limit
// with the failure's exit code and message, and leaves every input as it was.
#include "FileSizeLimit.h"
#include "HostileAudioFileCases.h"
#include "HostileInputs.h"
#include "PropertiesFiles.h"
#include "StandaloneTestFixture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <fcntl.h>
#include <sys/resource.h>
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
    // the guard fail, the run would replace it for the whole machine), and is refused before
    // anything is measured or written.
    const auto notRegular = [this] (const char* report, const char* name) { return std::string ("The ") + report + " report is not a regular file, refused: " + path (name) + "\n"; };
    expectRun ({ "--check-file=a.wav", "--check-json=report-folder" }, 2, notRegular ("JSON", "report-folder"));
    expectRun ({ "--check-file=a.wav", "--check-json=out.json", "--check-csv=report-folder" }, 2, notRegular ("CSV", "report-folder"));
    expectRun ({ "--check-file=a.wav", "--check-json=out.json", "--check-html=report-fifo" }, 2, notRegular ("HTML", "report-fifo"));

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
        static const std::set<std::string> run { "xml-nested-100000", "json-nested-100000", "json-string-of-200000-quotes",
                                                 "binary-count-2^31", "presets-list-an-object", "presets-key-twice",
                                                 "value-given-twice" };
        if (run.count (c.name) == 0)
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

// A preset of the user's named like a factory preset (a save of an earlier version made it) is
// kept beside the factory one under a name of its own, and the settings file the run leaves
// holds it so. Before, every start dropped it and the closing save wrote the file without it.
// So is the later of two presets of the user's of one name, and one without a name.
TEST_F (HostileFixture, AUserPresetNamedLikeAFactoryOneOutlivesARunUnderANameOfItsOwn)
{
    const auto global = home.getChildFile (".config/Qiv Loudness Meter/Qiv Loudness Meter.global.settings");
    const std::vector<std::string> headless { "--dump-param-traits", "--dump-param-traits-path=traits.json" };
    ASSERT_EQ (run (headless).exitCode, 0);
    const auto presetsIn = [&global] { return juce::JSON::parse (qiv::test::readPropertiesFile (global)["presets"]).getProperty ("presets", {}); };
    auto presets = presetsIn();
    ASSERT_TRUE (presets.isArray());
    const auto factory = presets[1]["name"].toString();
    ASSERT_TRUE (factory.isNotEmpty());

    auto mine = juce::JSON::parse (R"({"user": true, "parametersFloat": {"sourceR": 17}})");
    mine.getDynamicObject()->setProperty ("name", factory);
    presets.append (mine);
    const juce::String twice ("Twice");
    for (const int red : { 18, 19 })
        presets.append (juce::JSON::parse (R"({"name": ")" + twice + R"(", "user": true, "parametersFloat": {"sourceR": )" + juce::String (red) + "}}"));
    presets.append (juce::JSON::parse (R"({"user": true, "parametersFloat": {"sourceR": 20}})"));
    {
        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile written (global, options);
        written.setValue ("presets", juce::JSON::toString (juce::var (new juce::DynamicObject()), true));
        auto document = juce::JSON::parse (written.getValue ("presets"));
        document.getDynamicObject()->setProperty ("presets", presets);
        written.setValue ("presets", juce::JSON::toString (document, true));
        ASSERT_TRUE (written.save());
    }

    const auto outcome = run (headless);
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_FALSE (juce::File (global.getFullPathName() + ".damaged").exists());
    const auto after = presetsIn();
    ASSERT_TRUE (after.isArray());
    int factoryEntries = 0, userEntries = 0;
    for (const auto& entry : *after.getArray())
    {
        if (entry["name"].toString() == factory)
        {
            ++factoryEntries;
            EXPECT_FALSE ((bool) entry["user"]) << "the factory entry, as the program has it";
        }
        if (entry["name"].toString() == factory + " (user)")
        {
            ++userEntries;
            EXPECT_TRUE ((bool) entry["user"]);
            EXPECT_EQ ((int) entry["parametersFloat"]["sourceR"], 17);
        }
    }
    EXPECT_EQ (factoryEntries, 1);
    EXPECT_EQ (userEntries, 1) << "the user's preset, renamed, in the file the run left";

    std::map<std::string, std::vector<int>> reds;
    for (const auto& entry : *after.getArray())
        if (entry["name"].toString().startsWith (twice))
            reds[entry["name"].toString().toStdString()].push_back ((int) entry["parametersFloat"]["sourceR"]);
    const std::map<std::string, std::vector<int>> expected { { "Twice", { 18 } }, { "Twice (user)", { 19 } } };
    EXPECT_EQ (reds, expected) << "the later of two of one name under a name of its own";
    std::vector<int> untitled;
    for (const auto& entry : *after.getArray())
        if (entry["name"].toString() == "Untitled (user)")
            untitled.push_back ((int) entry["parametersFloat"]["sourceR"]);
    EXPECT_EQ (untitled, std::vector<int> { 20 }) << "the one without a name under a name of its own";
}

// Values of the program's own settings that are parsed again. An audio set-up stored as text is
// judged as the file itself is: a deep one overflowed the stack at every start, and the file
// was never set aside. A remembered state whose preset name is not UTF-8 is read with the
// malformed part replaced: saving it overran the heap at every quit, so it was never saved again.
TEST_F (HostileFixture, SettingsValuesParsedAgainCannotTakeTheWindowDown)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    const auto settings = home.getChildFile (".config/Qiv Loudness Meter/Qiv Loudness Meter.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory().wasOk());
    const auto startAndQuit = [&] {
        qiv::test::StandaloneProcess program ({}, work.folder, home, display);
        EXPECT_TRUE (program.waitUntilCatching (SIGINT, qiv::test::longRunLimitMs)) << "the program handles interrupts";
        program.sendSignal (SIGINT);
        auto outcome = program.finish (timeLimitMs);
        EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal << " or hung: " << outcome.err;
        EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
        return outcome.err;
    };
    const auto times = [] (const std::string& piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += piece;
        return text;
    };

    const std::pair<int, std::string> setups[] = { { 50000, "it is larger than 64 KiB" }, { 1000, "not well-formed XML within the reader's bounds" } };
    for (const auto& [depth, problem] : setups)
    {
        SCOPED_TRACE (depth);
        const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"audioSetup\" val=\""
                        + times ("&lt;a&gt;", depth) + times ("&lt;/a&gt;", depth) + "\"/>\n</PROPERTIES>\n";
        ASSERT_TRUE (settings.replaceWithData (text.data(), text.size()));
        const auto err = startAndQuit();
        EXPECT_NE (err.find ("Settings file " + settings.getFullPathName().toStdString() + " is damaged (the stored audio set-up: " + problem + ")"),
                   std::string::npos)
            << err;
        const auto aside = settings.getSiblingFile (settings.getFileName() + ".damaged");
        EXPECT_TRUE (qiv::test::hostile::bytesOf (aside) == text) << "set aside as it was";
        aside.deleteFile();
    }

    settings.deleteFile();
    ASSERT_EQ (run ({ "--savePreset=default.state" }, display).exitCode, 0);
    juce::MemoryBlock block;
    ASSERT_TRUE (file ("default.state").loadFileAsData (block));
    auto xml = std::string (static_cast<const char*> (block.getData()) + 8, juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4));
    const std::string key = " presetMatchHint=\"";
    const auto value = xml.find (key) + key.size();
    ASSERT_GT (value, key.size());
    xml.replace (value, xml.find ('"', value) - value, "Live \xff\xc0\x80 Mon - Qiv Default");
    block = juce::MemoryBlock ("VC2!", 4);
    const auto count = juce::ByteOrder::swapIfBigEndian ((juce::uint32) xml.size());
    block.append (&count, 4);
    block.append (xml.c_str(), xml.size() + 1);
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    {
        juce::PropertiesFile remembered (settings, options);
        remembered.setValue ("filterState", block.toBase64Encoding());
        ASSERT_TRUE (remembered.save());
    }
    startAndQuit();
    juce::PropertiesFile saved (settings, options);
    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (saved.getValue ("filterState")));
    const auto savedXml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (savedXml, nullptr);
    EXPECT_EQ (std::string (savedXml->getStringAttribute ("presetMatchHint").toRawUTF8()),
               "Live \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd Mon - Qiv Default");
}

namespace
{
/** The runs of the self tests: a display, and the null test unless a filter picks another. */
struct WriterFixture : HostileFixture
{
    void SetUp() override
    {
        HostileFixture::SetUp();
        display = qiv::test::virtualDisplay();
        ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
        writeTone ("in.wav", 2, -23.0, 0.1);
    }

    static std::vector<std::string> selfTests (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), { "--unit-tests", "--test-auto-close" });
        return arguments;
    }

    static std::vector<std::string> capture (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), { "--captureName=demo", "--inputPath=in.wav" });
        return arguments;
    }

    std::string display;
};
} // namespace

// Every writer of the program leaves a FIFO, a folder and a device node of the target's name as
// they are, and fails. Before, the state file, the parameter traits and the capture's export
// replaced them with a regular file and exited 0.
TEST_F (WriterFixture, WritersLeaveFifosFoldersAndDevicesAsTheyAre)
{
    for (const auto& target : qiv::test::hostile::makeSpecialTargets (work.folder))
    {
        SCOPED_TRACE (target);
        const auto at = path (target.c_str());
        const auto refused = [&] (const std::string& what) { return what + " is not a regular file, refused: " + at + "\n"; };
        expectRun ({ "--dump-param-traits", "--dump-param-traits-path=" + target }, 1, "Failed to write parameter traits to file: " + at + "\n");
        expectRun ({ "--savePreset=" + target }, 1, "Failed to write state file: " + at + "\n", {}, display);
        expectRun ({ "--check-file=in.wav", "--check-json=" + target }, 2, refused ("The JSON report"));
        expectRun (selfTests ({ "--null-unit-tests", "--test-junit-path=" + target }), 2, refused ("[PluginTests] The JUnit report"), {}, display);
        expectRun (capture ({ "--novideo", "--outputPath=" + target }), 2, refused ("Capture output"));
        expectRun (capture ({ "--novideo", "--outputPath=out.wav", "--measurementsPath=" + target }), 2, refused ("Capture measurements file"));
        expectRun (capture ({ "--novideo", "--outputPath=out.wav", "--exportPath=" + target, "--export=1,0.05" }), 2, refused ("Capture export file"));
        expectRun (capture ({ "--novideo", "--outputPath=out.wav", "--exportPath=" + target, "--load=1,0.02", "--export=1,0.05" }), 2,
                   refused ("Capture export file"));
    }
}

// Two outputs of one run that name one file, an output that names an input, or one in a folder
// that cannot be made, are refused before the run starts: nothing is written. Before, the capture's outputs replaced each other
// (which one survived depended on timing), the JUnit report replaced a test asset and the
// screenshot replaced an empty folder.
TEST_F (WriterFixture, OutputsThatNameOneFileOrAnInputAreRefusedBeforeTheRun)
{
    qiv::test::hostile::writeWavClaiming (file ("test/pink-noise-5s-stereo.wav"), 4000, 4000);
    ASSERT_EQ (::symlink ("test/pink-noise-5s-stereo.wav", path ("asset-link.xml").c_str()), 0);
    const auto refused = [this] (const std::string& what, const std::string& name) { return what + ", refused: " + path (name.c_str()) + "\n"; };

    expectRun (capture ({ "--outputPath=tmp.demo.mkv" }), 2, refused ("Capture video is the output file", "tmp.demo.mkv"), {}, display);
    expectRun (capture ({ "--outputPath=out.wav", "--720p", "--measurementsPath=./tmp.demo-720p.mkv" }), 2,
               refused ("Capture video is the measurements file", "tmp.demo-720p.mkv"), {}, display);
    expectRun (capture ({ "--outputPath=out.wav", "--novideo", "--screenshot", "--exportPath=agents/LoudnessMeter.png", "--export=1,0.05" }), 2,
               refused ("Capture screenshot is the export file", "agents/LoudnessMeter.png"), {}, display);
    expectRun (capture ({ "--outputPath=out.wav", "--novideo", "--exportPath=in.wav", "--export=1,0.05" }), 2,
               refused ("Capture export file is an input file", "in.wav"));
    expectRun (capture ({ "--outputPath=out.wav", "--novideo", "--exportPath=rows.csv", "--measurementsPath=rows.csv" }), 2,
               refused ("Capture measurements file is the export file", "rows.csv"));
    expectRun (selfTests ({ "--null-unit-tests", "--test-junit-path=test/pink-noise-5s-stereo.wav" }), 2,
               refused ("[PluginTests] The JUnit report is an input file", "test/pink-noise-5s-stereo.wav"), {}, display);
    expectRun (selfTests ({ "--null-unit-tests", "--test-junit-path=asset-link.xml" }), 2,
               refused ("[PluginTests] The JUnit report is an input file", "asset-link.xml"), {}, display);
    expectRun (selfTests ({ "--null-unit-tests", "--test-junit-path=/proc/qiv-no-such/r.xml" }), 2,
               "[PluginTests] The JUnit report cannot be written: /proc/qiv-no-such/r.xml\n", {}, display);

    ASSERT_TRUE (file ("agents/LoudnessMeter.png").createDirectory().wasOk());
    expectRun (capture ({ "--outputPath=out.wav", "--novideo", "--screenshot" }), 2,
               refused ("Capture screenshot is not a regular file", "agents/LoudnessMeter.png"), {}, display);
}

// The self tests' own files: a FIFO as the report's log or as an asset, an asset whose header
// announces far more audio than the file holds, and report paths that the system can take while
// their log's cannot. Each run ends at once, in bounded memory. Before, a FIFO hung the run, the
// asset had a test allocate 2.2 GB, and the log's path was cut short onto another file.
TEST_F (WriterFixture, TheSelfTestsReadAndWriteTheirFilesByTheRules)
{
    ASSERT_TRUE (file ("out").createDirectory().wasOk());
    ASSERT_EQ (::mkfifo (path ("out/fifo.xml.log").c_str(), 0600), 0);
    expectRun (selfTests ({ "--null-unit-tests", "--test-junit-path=out/fifo.xml" }), 2,
               "[PluginTests] The JUnit report's log is not a regular file, refused: " + path ("out/fifo.xml.log") + "\n", {}, display);

    // Each asset case fails the test that reads the asset, and only it.
    const std::function<void (const juce::File&)> assets[] = {
        [] (const juce::File& asset) { ::mkfifo (asset.getFullPathName().toRawUTF8(), 0600); },
        [] (const juce::File& asset) { qiv::test::hostile::writeWavClaiming (asset, 1u << 30, 4096); },
        [] (const juce::File& asset) { qiv::test::hostile::writeWavClaiming (asset, 0xfffffff0u, 4096); },
    };
    for (const auto& make : assets)
    {
        const auto asset = file ("test/pink-noise-5s-stereo.wav");
        asset.getParentDirectory().createDirectory();
        make (asset);
        expectRun (selfTests ({ "--test-substr=Blocksize-base", "--test-junit-path=out/r.xml" }), 1, "", { "out/r.xml", "out/r.xml.log" },
                   display, [this] {
                       const auto report = file ("out/r.xml").loadFileAsString();
                       EXPECT_TRUE (report.contains ("Test failure: readFileUnchanged(pink_noise_5s)")) << report;
                       EXPECT_TRUE (report.contains ("tests=\"2\" failures=\"1\"")) << report;
                   });
        asset.deleteFile();
    }
    rusage children {};
    ::getrusage (RUSAGE_CHILDREN, &children);
    EXPECT_LT (children.ru_maxrss, 1024 * 1024) << "KiB: no run took 1 GiB";

    // A report path of 4,093 to 4,095 bytes: its log's path is longer than the system takes, and
    // the file that a cut path would name stays as it is.
    for (const int length : { 4093, 4094, 4095 })
    {
        const auto report = qiv::test::hostile::pathOfLength (work.folder, length, "r.xml");
        const auto log = report.getFullPathName() + ".log";
        // Written in place: a temporary name beside it would be longer than the system takes.
        const int cut = ::open (log.substring (0, 4095).toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE (cut, 0);
        ASSERT_EQ (::write (cut, "keep", 4), 4);
        ::close (cut);
        expectRun (selfTests ({ "--null-unit-tests", "--test-junit-path=" + report.getFullPathName().toStdString() }), 2,
                   "[PluginTests] The JUnit report's log is a path the system cannot take, refused: " + log.toStdString() + "\n", {}, display);
    }
}

// A link named as an output: the file it points to is written and the link stays. Before, every
// writer put a regular file in the link's place and left its target as it was. A log beside the
// report that is a link or shares its file with another name is refused: before, it was emptied
// and written, and with it the other file.
TEST_F (WriterFixture, WritersWriteThroughALinkAndKeepIt)
{
    ASSERT_TRUE (file ("sub").createDirectory().wasOk());
    ASSERT_EQ (::symlink ("sub/target.out", path ("link.out").c_str()), 0);
    struct Run
    {
        std::vector<std::string> arguments;
        std::vector<std::string> written;
        bool display;
    };
    const Run runs[] = {
        { { "--dump-param-traits", "--dump-param-traits-path=link.out" }, { "sub/target.out" }, false },
        { { "--savePreset=link.out" }, { "sub/target.out" }, true },
        { { "--check-file=in.wav", "--check-json=link.out" }, { "sub/target.out" }, false },
        { selfTests ({ "--null-unit-tests", "--test-junit-path=link.out" }), { "sub/target.out", "link.out.log" }, true },
        { capture ({ "--novideo", "--outputPath=link.out" }), { "sub/target.out" }, false },
    };
    for (const auto& r : runs)
    {
        ASSERT_TRUE (file ("sub/target.out").replaceWithText ("earlier"));
        qiv::test::StandaloneProcess program (r.arguments, work.folder, home, r.display ? display : std::string());
        const auto outcome = program.finish (timeLimitMs);
        SCOPED_TRACE (joined (r.arguments));
        EXPECT_TRUE (outcome.exited) << outcome.err;
        EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
        EXPECT_GT (file ("sub/target.out").getSize(), 7) << "the target written";
        struct stat info {};
        EXPECT_EQ (::lstat (path ("link.out").c_str(), &info), 0);
        EXPECT_TRUE (S_ISLNK (info.st_mode)) << "the link stays";
        EXPECT_EQ (file ("link.out").getLinkedTarget(), file ("sub/target.out"));
        for (const auto& name : r.written)
            if (name != "sub/target.out")
                file (name).deleteFile();
    }

    ASSERT_TRUE (file ("other").replaceWithText ("another file"));
    ASSERT_EQ (::symlink ("other", path ("sym.xml.log").c_str()), 0);
    ASSERT_EQ (::link (path ("other").c_str(), path ("hard.xml.log").c_str()), 0);
    for (const auto& [report, why] : { std::pair<std::string, std::string> { "sym.xml", "a link" }, { "hard.xml", "a file with other names" } })
        expectRun (selfTests ({ "--null-unit-tests", "--test-junit-path=" + report }), 2,
                   "[PluginTests] The JUnit report's log is " + why + ", refused: " + path ((report + ".log").c_str()) + "\n", {}, display);
    EXPECT_EQ (file ("other").loadFileAsString(), "another file");
}

// A write the disk cuts short fails the run and leaves the earlier file. Before, the parameter
// traits were replaced by their first bytes, with "Wrote parameter traits" and exit 0.
TEST_F (WriterFixture, AWriteCutShortLeavesTheEarlierFileAndFails)
{
    ASSERT_TRUE (file ("traits.json").replaceWithText ("earlier traits"));
    qiv::test::ProgramOutcome outcome;
    {
        const qiv::test::FileSizeLimitScope full (12288);
        qiv::test::StandaloneProcess program ({ "--dump-param-traits", "--dump-param-traits-path=traits.json" }, work.folder, home, {});
        outcome = program.finish (timeLimitMs);
    }
    EXPECT_TRUE (outcome.exited);
    EXPECT_EQ (outcome.exitCode, 1);
    EXPECT_EQ (outcome.err, "Failed to write parameter traits to file: " + path ("traits.json") + "\n");
    EXPECT_EQ (file ("traits.json").loadFileAsString(), "earlier traits");
    EXPECT_EQ (work.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no temporary file left";
}

// Report names of 250 to 255 bytes: the report and its log are written. Before, the temporary
// name beside the report was longer than a name may be, and the run failed after its tests.
TEST_F (WriterFixture, TheSelfTestsWriteReportsOfTheLongestNames)
{
    for (const int length : { 250, 251 })
    {
        const auto report = std::string ((std::size_t) length - 4, 'r') + ".xml";
        expectRun (selfTests ({ "--null-unit-tests", "--test-junit-path=" + report }), 0, "", { report, report + ".log" }, display);
    }
    for (const int length : { 252, 255 })
    {
        const auto report = std::string ((std::size_t) length - 4, 'r') + ".xml";
        expectRun ({ "--dump-param-traits", "--dump-param-traits-path=" + report }, 0, "Wrote parameter traits to file: " + path (report.c_str()) + "\n", { report });
    }
}

// Worker counts beyond what the machine runs are cut to its limit, with a line; the run goes on.
// Before, 2^31 and more ended by an uncaught exception, and hundreds aborted for memory.
TEST_F (WriterFixture, WorkerCountsAreCutToWhatTheMachineRuns)
{
    const auto limit = std::to_string (std::clamp (2 * juce::SystemStats::getNumCpus(), 4, 64));
    for (const std::string count : { "2147483648", "99999999999999999999", "300", "5000" })
        expectRun (selfTests ({ "--null-unit-tests", "--test-thread-count=" + count, "--test-junit-path=r.xml" }), 0,
                   "[PluginTests] --test-thread-count=" + count + " is more than this machine runs: using " + limit + " worker thread(s)\n",
                   { "r.xml", "r.xml.log" }, display);
}

// Without a report path the report goes to standard output: when that is closed or full, the run
// fails with 2 and its protocol lines go to standard error. Before, it exited 0 with the report lost.
TEST_F (WriterFixture, AReportThatStandardOutputCannotTakeFailsTheRun)
{
    for (const std::string output : { "-", "/dev/full" })
    {
        SCOPED_TRACE (output);
        qiv::test::StandaloneProcess program (selfTests ({ "--null-unit-tests" }), work.folder, home, display, output);
        const auto outcome = program.finish (timeLimitMs);
        ASSERT_TRUE (outcome.exited) << outcome.err;
        EXPECT_EQ (outcome.exitCode, 2) << outcome.err;
        EXPECT_NE (outcome.err.find ("TEST PASS    "), std::string::npos) << outcome.err;
        EXPECT_NE (outcome.err.find ("TEST SUMMARY tests=1 failures=0 "), std::string::npos) << outcome.err;
        EXPECT_NE (outcome.err.find ("[PluginTests] Failed to write JUnit XML: standard output\n"), std::string::npos) << outcome.err;
    }
}

// The capture judges its input as audio-file mode does, before anything is allocated for its
// audio (the standalone program refuses a side-chain before reading it): headers that claimed hundreds of millions of frames rendered
// gigabytes of silence or aborted, a rate of 2^31 - 1 Hz took gigabytes, a file cut short was
// padded with silence. Nothing is written.
TEST_F (HostileFixture, CaptureInputsAreJudgedBeforeAnythingIsRendered)
{
    writeTone ("in.wav", 2, -23.0, 0.1);
    const std::string shorter = "The file is shorter than the audio its header announces.";
    const std::map<std::string, std::string> reasons {
        { "claims-250m-frames.wav", shorter },
        { "claims-500m-frames.wav", shorter },
        { "cut-to-100-kb.wav", shorter },
        { "2147483647-hz.wav", "Unsupported sample rate: 2147483647 Hz (8-384 kHz)." },
        { "0-bits.aiff", "Unsupported sample format: 0 bits per sample (8, 16, 24 or 32)." },
        { "200-bits.aiff", "Unsupported sample format: 200 bits per sample (8, 16, 24 or 32)." },
        { "fifo.wav", "Only regular files can be loaded." },
        { "folder.wav", "Only regular files can be loaded." },
        { "/dev/zero", "Only regular files can be loaded." },
    };
    for (const auto& c : qiv::test::audioFileModeCases())
    {
        if (reasons.count (c.name) != 0)
        {
            ASSERT_TRUE (file (c.name).replaceWithData (c.bytes.data(), c.bytes.size()));
        }
    }
    ASSERT_EQ (::mkfifo (path ("fifo.wav").c_str(), 0600), 0);
    ASSERT_TRUE (file ("folder.wav").createDirectory().wasOk());

    for (const auto& [name, reason] : reasons)
    {
        const auto shown = name.front() == '/' ? name : path (name.c_str());
        const auto message = "Capture input cannot be read: " + shown + ": " + reason + "\n";
        expectRun ({ "--captureName=demo", "--outputPath=out.wav", "--novideo", "--inputPath=" + name }, 2, message);
    }
}

// A repeated option whose values differ took its first value silently; it is refused with the
// exit code its surface gives invalid input. Options meant to repeat (the files of a check, the
// automation of a capture) and a repeat with the same value stay accepted.
TEST_F (HostileFixture, ARepeatedOptionWithAnotherValueIsRefused)
{
    writeTone ("a.wav", 2, -23.0, 0.1);
    const auto twice = [] (const char* option, const char* first, const char* second) {
        return "Option " + std::string (option) + " is given more than once with different values: " + first + ", " + second + "\n";
    };
    const std::vector<std::string> capture { "--captureName=demo", "--inputPath=a.wav", "--outputPath=out.wav", "--novideo" };
    const auto withCapture = [&capture] (std::vector<std::string> extra) {
        extra.insert (extra.begin(), capture.begin(), capture.end());
        return extra;
    };
    expectRun ({ "--loadPreset=a.state", "--loadPreset=b.state", "--savePreset=out.state" }, 1, twice ("--loadPreset", "a.state", "b.state"));
    expectRun ({ "--dump-param-traits", "--dump-param-traits-path=a.json", "--dump-param-traits-path=b.json" }, 1,
               twice ("--dump-param-traits-path", "a.json", "b.json"));
    expectRun ({ "--check-file=a.wav", "--check-json=r.json", "--check-json=s.json" }, 2, twice ("--check-json", "r.json", "s.json"));
    expectRun ({ "--check-file=a.wav", "--check-target=ebu-r128", "--check-target=measure-only" }, 2,
               twice ("--check-target", "ebu-r128", "measure-only"));
    expectRun (withCapture ({ "--inputPath=b.wav" }), 2, twice ("--inputPath", "a.wav", "b.wav"));
    expectRun (withCapture ({ "--outputPath=a.wav" }), 2, twice ("--outputPath", "out.wav", "a.wav"));
    expectRun (withCapture ({ "--captureName=other" }), 2, twice ("--captureName", "demo", "other"));
    expectRun (withCapture ({ "--measurementsPath=r.csv", "--measurementsPath=s.csv" }), 2, twice ("--measurementsPath", "r.csv", "s.csv"));
    expectRun ({ "--unit-tests", "--test-junit-path=a.xml", "--test-junit-path=b.xml" }, 2, twice ("--test-junit-path", "a.xml", "b.xml"));

    expectRun ({ "--check-file=a.wav", "--check-file=./a.wav", "--check-json=r.json", "--check-json=r.json" }, 0, "", { "r.json" });
    expectRun (withCapture ({ "--novideo", "--targetMinLUFS=-20,0", "--targetMinLUFS=-30,0.05,0.08", "--outputPath=out.wav" }), 0, "",
               { "out.wav" });
}

// An option that takes a value takes it after "=". Given as "--name value", without its value,
// empty where it needs one or as a count that is not decimal digits, it was ignored or misread
// (the side-chain dropped, a state run that opened the window, 4abc worker threads read as 4); a
// command that cannot act once the render runs did nothing. Each is refused before anything
// runs, with the exit code its surface gives invalid input.
TEST_F (HostileFixture, OptionsGivenOtherThanAsNameEqualsValueAreRefused)
{
    writeTone ("a.wav", 2, -23.0, 0.1);
    const auto capture = [] (std::vector<std::string> extra) {
        extra.insert (extra.begin(), { "--captureName=demo", "--inputPath=a.wav", "--outputPath=out.wav", "--novideo" });
        return extra;
    };
    const auto spaced = [] (const std::string& option, const std::string& value) {
        return "Option " + option + " takes its value after \"=\": " + option + "=" + value + ", not " + option + " " + value + "\n";
    };
    const auto needs = [] (const std::string& option) { return "Option " + option + " needs a value: " + option + "=<value>\n"; };
    const auto notCount = [] (const std::string& argument) {
        return "Option " + argument.substr (0, argument.find ('=')) + " takes a whole number in decimal digits: " + argument + "\n";
    };
    const auto midRun = [] (const std::string& command, const std::string& start) {
        return "Capture command " + command + " cannot act mid-run (it starts at " + start + " s)\n";
    };
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        { capture ({ "--sidechainPath", "a.wav" }), 2, spaced ("--sidechainPath", "a.wav") },
        { capture ({ "--targetMaxLUFS", "-14" }), 2, spaced ("--targetMaxLUFS", "-14") },
        { { "--check-file=a.wav", "--check-json", "r.json" }, 2, spaced ("--check-json", "r.json") },
        { { "--savePreset", "s.state" }, 1, spaced ("--savePreset", "s.state") },
        { { "--loadPreset", "--savePreset=s.state" }, 1, needs ("--loadPreset") },
        { capture ({ "--export" }), 2, needs ("--export") },
        { capture ({ "--exportPath=e.wav", "--export=" }), 2, needs ("--export") },
        { capture ({ "--special:99=" }), 2, "Unknown option: --special:99 (--special:0 to --special:11)\n" },
        { { "--captureName=", "--inputPath=a.wav", "--outputPath=out.wav", "--novideo" }, 2, needs ("--captureName") },
        { { "--savePreset=" }, 1, needs ("--savePreset") },
        { { "--unit-tests", "--test-thread-count=1e9" }, 2, notCount ("--test-thread-count=1e9") },
        { { "--unit-tests", "--test-thread-count=4abc" }, 2, notCount ("--test-thread-count=4abc") },
        { capture ({ "--backgroundFrameCount=4abc" }), 2, notCount ("--backgroundFrameCount=4abc") },
        { capture ({ "--loop=2,0.5" }), 2, midRun ("loop", "0.5") },
        { capture ({ "--sampleRate=96000,0.3" }), 2, midRun ("sampleRate", "0.3") },
    };
    for (const auto& c : cases)
        expectRun (c.arguments, c.exitCode, c.message);
}

// A numbered background frame is read as the user's texture files are: a damaged PNG, one whose
// header claims billions of pixels, a FIFO or a folder in its place ended the capture by a crash
// in the toolkit's PNG reader or hung it. Each now gives way to the built-in image.
TEST_F (HostileFixture, DamagedBackgroundFramesGiveWayToTheBuiltInImage)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    writeTone ("in.wav", 2, -23.0, 0.1);
    ASSERT_TRUE (file ("agents").createDirectory().wasOk());
    ASSERT_TRUE (file ("bg").createDirectory().wasOk());
    const auto frame = file ("bg/000001.png");
    const std::vector<std::string> arguments { "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--novideo",
                                               "--novideo-write", "--screenshot", "--720p", "--backgroundDir=bg", "--backgroundFrameCount=1" };
    const std::vector<std::string> written { "out.wav", "agents/LoudnessMeter.png" };

    auto cases = qiv::test::hostile::damagedImageCases();
    cases.push_back ({ "sound", qiv::test::hostile::pngImage (64, 64) });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (frame.replaceWithData (c.bytes.data(), c.bytes.size()));
        ASSERT_LT (c.bytes.size(), 8192u) << "a few kB";
        expectRun (arguments, 0, "", written, display);
    }
    ASSERT_TRUE (frame.deleteFile());
    ASSERT_EQ (::mkfifo (frame.getFullPathName().toRawUTF8(), 0600), 0);
    expectRun (arguments, 0, "", written, display);
    ASSERT_TRUE (frame.deleteFile());
    ASSERT_TRUE (frame.createDirectory().wasOk());
    expectRun (arguments, 0, "", written, display);
}

namespace
{
/** Every entry of the folder whose name starts with a dot (the hidden temporary files). */
juce::StringArray hiddenEntries (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    return names;
}
} // namespace

// Inputs and automation values the capture cannot measure. Before, a NaN or an infinity in the
// input, or a value beyond the float range, left every measurement row 0 and passed to the
// output with exit 0; inputs the file check refuses (no frames, a damaged rate field, a data
// size short of the audio) were rendered.
TEST_F (HostileFixture, CaptureInputsAndAutomationValuesItCannotMeasureAreRefused)
{
    using namespace qiv::test;
    writeTone ("in.wav", 2, -23.0, 0.2);
    WavFormat float32;
    float32.tag = 3;
    float32.bits = 32;
    WavFormat pcm16;
    const auto tone = caseTone (2, 9600);
    const auto withSample = [&] (float value) {
        auto samples = tone;
        samples[2 * 4000 + 1] = value;
        return wavFile (float32, samples);
    };
    auto damagedRate = wavFile (pcm16, tone);
    damagedRate[12 + 8 + 4] = 0x0d; // 47885 Hz
    const auto audio = encodeSamples (tone, pcm16);
    Bytes shortData;
    putId (shortData, "data");
    putLe (shortData, audio.size() / 2, 4);
    shortData.insert (shortData.end(), audio.begin(), audio.end());
    const std::pair<const char*, Bytes> inputs[] = {
        { "nan.wav", withSample (std::numeric_limits<float>::quiet_NaN()) },
        { "infinity.wav", withSample (-std::numeric_limits<float>::infinity()) },
        { "no-frames.wav", wavFile (float32, {}) },
        { "rate-field-damaged.wav", damagedRate },
        { "short-data.wav", riffFile ({ chunk ("fmt ", pcm16.body()), shortData }) },
    };
    for (const auto& [name, bytes] : inputs)
        ASSERT_TRUE (file (name).replaceWithData (bytes.data(), bytes.size()));

    const auto capture = [] (const std::string& input, std::vector<std::string> extra = {}) {
        extra.insert (extra.begin(), { "--captureName=demo", "--inputPath=" + input, "--outputPath=out.wav", "--novideo" });
        return extra;
    };
    const auto unreadable = [this] (const char* name, const std::string& reason) {
        return "Capture input cannot be read: " + path (name) + ": " + reason + "\n";
    };
    const auto refused = [] (const std::string& argument, const std::string& range) {
        return "Capture automation value refused: " + argument + " (" + range + ")\n";
    };
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        { capture ("nan.wav"), unreadable ("nan.wav", "Audio contains a non-finite sample.") },
        { capture ("infinity.wav"), unreadable ("infinity.wav", "Audio contains a non-finite sample.") },
        { capture ("no-frames.wav"), unreadable ("no-frames.wav", "The file holds no audio.") },
        { capture ("rate-field-damaged.wav"), unreadable ("rate-field-damaged.wav", hostileCaseTexts::byteRateMismatch) },
        { capture ("short-data.wav"), unreadable ("short-data.wav", hostileCaseTexts::damagedAfterAudio) },
        { capture ("in.wav", { "--inputGain=1e39,0" }), refused ("--inputGain=1e39,0", "inputGain takes a number from -24 to 24") },
        { capture ("in.wav", { "--momentaryWindowMs=inf" }), refused ("--momentaryWindowMs=inf", "momentaryWindowMs takes a number from 0.1 to 400") },
        { capture ("in.wav", { "--shortTermWindowMs=1e39,0.05" }),
          refused ("--shortTermWindowMs=1e39,0.05", "shortTermWindowMs takes a number from 400 to 3000") },
    };
    for (const auto& [arguments, message] : runs)
    {
        expectRun (arguments, 2, message);
        EXPECT_TRUE (hiddenEntries (work.folder).isEmpty()) << hiddenEntries (work.folder).joinIntoString (" ");
    }
}

// An input at the size limit (64 channels at 384 kHz, 2 GiB) under a 3 GiB address-space limit:
// before, the render's copies of it ran out of memory and an uncaught std::bad_alloc aborted the
// program and left its temporary output. It is refused before anything is allocated for it.
TEST_F (HostileFixture, AnInputTheAddressSpaceCannotHoldIsRefused)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
#else
    using namespace qiv::test;
    TempFolder large ("qiv-large-input");
    WavFormat format;
    format.tag = 3;
    format.bits = 32;
    format.channels = 64;
    format.rate = 384000;
    constexpr std::uint32_t bytes = 0x80000000u;
    const auto header = riffFile ({ chunk ("fmt ", format.body()), chunk ("data", {}, bytes) }, 36 + bytes);
    const auto input = large.file ("2-gib.wav");
    ASSERT_TRUE (input.replaceWithData (header.data(), header.size()));
    // Sparse: no disk is used.
    ASSERT_EQ (::truncate (input.getFullPathName().toRawUTF8(), (off_t) (header.size() + bytes)), 0);

    rlimit previous {};
    ASSERT_EQ (::getrlimit (RLIMIT_AS, &previous), 0);
    rlimit limited = previous;
    limited.rlim_cur = std::min<rlim_t> (previous.rlim_cur, rlim_t (3) << 30);
    ASSERT_EQ (::setrlimit (RLIMIT_AS, &limited), 0);
    const auto path = input.getFullPathName().toStdString();
    expectRun ({ "--captureName=demo", "--inputPath=" + path, "--outputPath=out.wav", "--novideo" }, 2,
               "Capture input is too large to render: " + path
                   + ": The file is too large to load: 64 channels of 8388608 samples need 2.0 GiB of memory, at most 1.5 GiB can be used.\n");
    ::setrlimit (RLIMIT_AS, &previous);
    EXPECT_TRUE (hiddenEntries (work.folder).isEmpty()) << hiddenEntries (work.folder).joinIntoString (" ");
#endif
}
