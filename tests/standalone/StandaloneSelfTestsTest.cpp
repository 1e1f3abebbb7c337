// The built-in self tests of the standalone program, run as a child process on a private virtual
// X server: the full run beside the generated test assets, the tests that read them run without
// them, the state tests run alone, a run stopped by a quit signal, the null run, a filter that
// matches nothing, and a report that cannot be written; their protocol lines, JUnit reports, exit
// codes and what they leave in the temporary folder.
#include "NoCoreFiles.h"
#include "StandaloneTestFixture.h"
#include "TemporaryFolderScope.h"
#include "XDisplayClient.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <regex>
#include <optional>
#include <set>

using qiv::test::StandaloneFixture;

namespace
{
const std::string tag = R"(\[thread=0x[0-9a-f]+\])";

struct SelfTestFixture : StandaloneFixture
{
    std::string display;

    void SetUp() override
    {
        StandaloneFixture::SetUp();
        display = qiv::test::virtualDisplay();
        ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    }

    qiv::test::ProgramOutcome runTests (std::vector<std::string> arguments) const
    {
        arguments.insert (arguments.begin(), { "--unit-tests", "--test-auto-close" });
        return run (arguments, display);
    }

    /** A fresh folder for the runs' TMPDIR. */
    juce::File makeTemporaries() const
    {
        const auto temporaries = file ("tmp");
        EXPECT_TRUE (temporaries.createDirectory().wasOk());
        return temporaries;
    }

    /** What the runs left in the folder: everything there but the output captures of the test's
        own process. */
    static std::vector<std::string> leftIn (const juce::File& temporaries) { return qiv::test::namesBelow (temporaries, "qiv-standalone-"); }
};

/** Every test case of a report as "suite :: test" (the suite without the report title), with
    whether it passed; fails the test when the report is not a JUnit document. */
std::map<std::string, bool> casesOf (const std::string& report, int& declaredTests)
{
    std::map<std::string, bool> cases;
    const auto root = juce::XmlDocument::parse (juce::String (report));
    if (root == nullptr || ! root->hasTagName ("testsuites"))
    {
        ADD_FAILURE() << "not a JUnit report:\n"
                      << report;
        return cases;
    }
    declaredTests = root->getIntAttribute ("tests", -1);
    const juce::String prefix = "Qiv Loudness Meter v6.0.3 :: ";
    for (auto* suite : root->getChildWithTagNameIterator ("testsuite"))
        for (auto* test : suite->getChildWithTagNameIterator ("testcase"))
        {
            EXPECT_TRUE (test->getStringAttribute ("classname").startsWith (prefix));
            const auto name = test->getStringAttribute ("classname").fromFirstOccurrenceOf (prefix, false, false) + " :: "
                            + test->getStringAttribute ("name");
            cases[name.toStdString()] = test->getChildByName ("failure") == nullptr;
        }
    return cases;
}

/** The report that the run printed among its protocol lines. */
std::string reportIn (const std::string& out)
{
    const auto begin = out.find ("<?xml");
    const auto end = out.find ("</testsuites>\n");
    return begin == std::string::npos || end == std::string::npos ? std::string() : out.substr (begin, end + 14 - begin);
}

int countMatching (const std::string& text, const std::string& pattern)
{
    const std::regex expression (pattern);
    return (int) std::distance (std::sregex_iterator (text.begin(), text.end(), expression), std::sregex_iterator());
}

/** The text as a regular expression that matches it literally. */
std::string literal (const std::string& text)
{
    return std::regex_replace (text, std::regex (R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

/** Every test of a full run, in the order in which they are queued. */
const std::vector<std::string> registeredTests {
    "Null test :: Null",
    "SQLite test :: SQLite",
    "Qiv Common :: Common parameter reset exclusions",
    "Qiv Common :: Common registered parameter reset coverage",
    "Qiv Common :: Common audio processor state",
    "Qiv Common :: Common running statistics",
    "Qiv Common :: Common plugin window pool",
    "Qiv Common :: Common ramp crossfade",
    "Qiv Common :: Common update feed parsing",
    "EBUR128 Library :: Ebur128Test",
    "LoudnessMeter :: FileCheckProfileTest",
    "LoudnessMeter :: FileCheckMeasurementTest",
    "LoudnessMeter :: FileCheckReferenceTest",
    "LoudnessMeter :: FileCheckLayoutTest",
    "LoudnessMeter :: FileCheckFailureTest",
    "LoudnessMeter :: LoudnessChannelLayoutTest",
    "LoudnessMeter :: LoudnessMeterTest",
    "LoudnessMeter :: MeterPeakRatioTest",
    "LoudnessTimeline :: LoudnessTimeline",
    "Blocksize test :: Blocksize-base",
    "Blocksize test (ms) :: Blocksize-ms",
    "Blocksize test (beats) :: Blocksize-beats",
    "Latency :: Latency",
    "Discontinuity :: Discontinuity",
    "AudioProcessorState :: AudioProcessorState",
};
} // namespace

TEST (SelfTestAssets, ThePinkNoiseHas220500FramesAndTheDrumHitsAreSeparatedByDigitalSilence)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::File folder (QIV_SELF_TEST_ASSETS "/test");
    const auto open = [&] (const char* name) {
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (folder.getChildFile (name)));
    };
    const auto noise = open ("pink-noise-5s-stereo.wav");
    ASSERT_NE (noise, nullptr) << "build the target qiv_self_test_assets";
    EXPECT_EQ (noise->lengthInSamples, 220500);
    EXPECT_EQ (noise->numChannels, 2u);
    EXPECT_EQ (noise->sampleRate, 44100.0);

    const auto drums = open ("drum-loop-stereo.wav");
    ASSERT_NE (drums, nullptr);
    ASSERT_EQ (drums->numChannels, 2u);
    EXPECT_EQ (drums->sampleRate, 44100.0);
    juce::AudioBuffer<float> loop (2, (int) drums->lengthInSamples);
    ASSERT_TRUE (drums->read (&loop, 0, loop.getNumSamples(), 0, true, true));
    // Hits are the stretches between runs of at least 10 frames that are exactly zero in both
    // channels (a hit's own zero crossings are single samples); 50 ms are 2204 frames here (a
    // 16th note of 5512 frames less the longest hit, 3308 frames).
    std::vector<std::pair<int, int>> hits; // first frame, end frame
    int zeroRun = 0;
    for (int i = 0; i < loop.getNumSamples(); ++i)
    {
        if (loop.getSample (0, i) == 0.0f && loop.getSample (1, i) == 0.0f)
        {
            ++zeroRun;
            continue;
        }
        if (hits.empty() || zeroRun >= 10)
            hits.push_back ({ i, i + 1 });
        hits.back().second = i + 1;
        zeroRun = 0;
    }
    ASSERT_EQ (hits.size(), 47u);
    EXPECT_EQ (hits.front().first, 0);
    EXPECT_GE (zeroRun, 2204) << "the loop ends in 50 ms of silence";
    for (std::size_t h = 1; h < hits.size(); ++h)
        EXPECT_GE (hits[h].first - hits[h - 1].second, 2204) << "the silence before hit " << h << " is shorter than 50 ms";
}

TEST_F (SelfTestFixture, AFullRunBesideTheAssetsPassesAndItsReportNamesEveryTest)
{
    // The run's working folder holds the generated assets in "test/", as the build writes them.
    const juce::File assets (QIV_SELF_TEST_ASSETS "/test");
    ASSERT_TRUE (assets.isDirectory()) << "build the target qiv_self_test_assets";
    ASSERT_TRUE (assets.copyDirectoryTo (file ("test")));
    ASSERT_TRUE (file ("out").createDirectory().wasOk());
    // The one full run of the test command; two workers keep it short on a two-core machine. Its
    // temporary files are its own: it leaves none.
    const auto temporaries = makeTemporaries();
    qiv::test::ProgramOutcome outcome;
    {
        const qiv::test::TemporaryFolderScope scope (temporaries);
        outcome = runTests ({ "--test-junit-path=out/report.xml", "--test-thread-count=2" });
    }
    EXPECT_EQ (leftIn (temporaries), std::vector<std::string>());
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (outcome.out.find ("TEST "), std::string::npos) << "the lines go to the log";

    int declared = -1;
    const auto report = file ("out/report.xml").loadFileAsString().toStdString();
    const auto cases = casesOf (report, declared);
    EXPECT_EQ (declared, (int) registeredTests.size());
    EXPECT_NE (report.find (R"(failures="0")"), std::string::npos);
    EXPECT_EQ (cases.size(), registeredTests.size());
    for (const auto& expected : registeredTests)
        EXPECT_EQ (cases.count (expected), 1u) << expected;
    for (const auto& [name, passed] : cases)
        EXPECT_TRUE (passed) << name << "\n"
                             << report;

    const auto log = file ("out/report.xml.log").loadFileAsString().toStdString();
    for (const auto& [name, passed] : cases)
    {
        EXPECT_EQ (countMatching (log, "TEST START   " + tag + " " + literal (name) + "\n"), 1) << name;
        EXPECT_EQ (countMatching (log, "TEST PASS    " + tag + " " + literal (name) + R"( \([0-9]+\.[0-9]{3}s\)\n)"), 1) << name;
    }
    EXPECT_EQ (countMatching (log, "TEST JUNIT   out/report.xml\n"), 1);
    EXPECT_EQ (countMatching (log, "TEST SUMMARY tests=" + std::to_string (cases.size()) + R"( failures=0 time=[0-9]+\.[0-9]{3}s\n$)"), 1) << log;
}

TEST_F (SelfTestFixture, WithoutTheAssetsEachTestThatReadsThemFailsWithItsTextAndTheRunExitsWith1)
{
    // That no other test reads the assets is checked in-process (LoudnessSelfTestSuitesTest.cpp);
    // here the program runs each of these tests alone (with the SQLite test, which always runs).
    // The failure texts as the report holds them (XML-escaped).
    const std::pair<std::string, std::string> needAssets[] {
        { "EBUR128 Library :: Ebur128Test", "Test failure: m_reader != nullptr\n" },
        { "LoudnessMeter :: LoudnessMeterTest", "Test failure: m_reader-&gt;numChannels == InputChannelCount\n" },
        { "Blocksize test :: Blocksize-base", "Test failure: readFileUnchanged(pink_noise_5s)\n" },
    };
    ASSERT_TRUE (file ("out").createDirectory().wasOk());
    for (const auto& [name, message] : needAssets)
    {
        const auto test = name.substr (name.find (" :: ") + 4);
        file ("out/report.xml").deleteFile();
        const auto outcome = runTests ({ "--test-substr=" + test, "--test-junit-path=out/report.xml" });
        ASSERT_TRUE (outcome.exited) << name << "\n"
                                     << outcome.err;
        EXPECT_EQ (outcome.exitCode, 1) << name << "\n"
                                        << outcome.err;

        int declared = -1;
        const auto report = file ("out/report.xml").loadFileAsString().toStdString();
        EXPECT_EQ (casesOf (report, declared), (std::map<std::string, bool> { { "SQLite test :: SQLite", true }, { name, false } }));
        EXPECT_EQ (declared, 2);
        EXPECT_NE (report.find (message), std::string::npos) << name << "\n"
                                                             << report;
        const auto log = file ("out/report.xml.log").loadFileAsString().toStdString();
        EXPECT_EQ (countMatching (log, "TEST CRASH"), 0) << log;
        EXPECT_EQ (countMatching (log, "TEST SUMMARY tests=2 failures=1 "), 1) << log;
    }
}

// SIGTERM, SIGINT and SIGHUP stop a run at its next test (the run went on to its end and wrote a
// complete report): the tests under way end, the others do not start, the report of an earlier
// run stays, the log says what ran and the exit code is 128 + the signal.
TEST_F (SelfTestFixture, AQuitSignalStopsTheRunAtItsNextTestAndLeavesTheReportAsItWas)
{
    ASSERT_TRUE (file ("out").createDirectory().wasOk());
    const auto report = file ("out/report.xml"), log = file ("out/report.xml.log");
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
    {
        const std::string name = std::string ("SIG") + sigabbrev_np (signal);
        SCOPED_TRACE (name);
        ASSERT_TRUE (report.replaceWithText ("earlier report"));
        ASSERT_TRUE (! log.exists() || log.deleteFile());
        // One worker: the run takes seconds, the signal comes at its first test.
        qiv::test::StandaloneProcess program ({ "--unit-tests", "--test-auto-close", "--test-junit-path=out/report.xml", "--test-thread-count=1" },
                                              work.folder, home, display);
        ASSERT_TRUE (program.waitUntilCatching (signal, qiv::test::waitLimitMs));
        ASSERT_TRUE (qiv::test::XDisplayClient::waitUntil ([&] { return log.loadFileAsString().contains ("TEST START"); }));
        program.sendSignal (signal);
        const auto outcome = program.finish (qiv::test::longRunLimitMs);
        ASSERT_TRUE (outcome.exited) << "ended by signal " << outcome.signal << " " << outcome.err;
        EXPECT_EQ (outcome.exitCode, 128 + signal) << outcome.err;
        EXPECT_EQ (report.loadFileAsString(), "earlier report");

        const auto text = log.loadFileAsString().toStdString();
        std::smatch stopped;
        ASSERT_TRUE (std::regex_search (text, stopped, std::regex ("TEST STOPPED by " + name + ": ([0-9]+) of 25 tests did not run\n"))) << text;
        const int started = countMatching (text, "TEST START   ");
        EXPECT_EQ (started + std::stoi (stopped[1].str()), 25) << text;
        EXPECT_GT (std::stoi (stopped[1].str()), 0) << text;
        EXPECT_EQ (countMatching (text, "TEST (PASS|FAIL)    "), started) << "every test that started ended\n"
                                                                          << text;
        EXPECT_EQ (countMatching (text, "TEST JUNIT"), 0) << text;
        EXPECT_TRUE (std::regex_search (text, std::regex ("TEST SUMMARY tests=" + std::to_string (started) + " failures=[0-9]+ time=[0-9.]+s\n$"))) << text;
    }
}

// The file-check tests keep their fixtures in the temporary folder: a second quit signal, which
// ends the process by the signal, must leave none of them there (it left one in about half the
// runs it came while a fixture existed).
TEST_F (SelfTestFixture, ARunEndedByASecondQuitSignalLeavesNoFixtureInTheTemporaryFolder)
{
    const auto temporaries = makeTemporaries();
    const auto left = [&] { return leftIn (temporaries); };

    int signalledWithAFixture = 0;
    for (int run = 0; run < 8; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run));
        std::optional<qiv::test::StandaloneProcess> program;
        {
            const qiv::test::TemporaryFolderScope scope (temporaries);
            program.emplace (std::vector<std::string> { "--unit-tests", "--test-auto-close", "--test-thread-count=1", "--test-substr=FileCheck" },
                             work.folder, home, display);
        }
        ASSERT_TRUE (program->waitUntilCatching (SIGTERM, qiv::test::waitLimitMs));
        // The signals go as soon as a fixture is seen (a fixture lives for milliseconds).
        const auto seenBy = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
        bool seen = false;
        while (! seen && std::chrono::steady_clock::now() < seenBy && ! program->waitForExit (0))
            seen = ! left().empty();
        signalledWithAFixture += seen ? 1 : 0;
        // The first signal asks the run to stop; the ones after it end the process.
        for (int sent = 0; sent < qiv::test::waitLimitMs / 20 && ! program->waitForExit (20); ++sent)
            program->sendSignal (SIGTERM);
        const auto outcome = program->finish (qiv::test::longRunLimitMs);
        if (seen)
        {
            EXPECT_TRUE (outcome.exited ? outcome.exitCode == 128 + SIGTERM : outcome.signal == SIGTERM)
                << "exit " << outcome.exitCode << ", signal " << outcome.signal << "\n"
                << outcome.err;
        }
        EXPECT_EQ (left(), std::vector<std::string>());
    }
    EXPECT_GT (signalledWithAFixture, 0) << "no run was signalled while a fixture existed";
}

// The tests that save state files keep their fixtures in the temporary folder; the save moves a
// new file over a fixture's name. Run alone, as in the full run, each leaves nothing there.
TEST_F (SelfTestFixture, AFilteredRunOfAStateTestLeavesNothingInTheTemporaryFolder)
{
    const auto temporaries = makeTemporaries();
    for (const std::string test : { "Common audio processor state", "AudioProcessorState" })
    {
        SCOPED_TRACE (test);
        qiv::test::ProgramOutcome outcome;
        {
            const qiv::test::TemporaryFolderScope scope (temporaries);
            outcome = runTests ({ "--test-substr=" + test });
        }
        ASSERT_TRUE (outcome.exited) << outcome.err;
        EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ (countMatching (outcome.out, "TEST PASS    " + tag + " [^\n]* :: " + literal (test) + " "), 1) << outcome.out;
        EXPECT_EQ (leftIn (temporaries), std::vector<std::string>());
    }
}

// A signal that ends the process while the state test saves over its fixture (the fixture being
// made again, the save's temporary registered meanwhile) ends the run by that signal, and the
// fixture and its folder go with it. The signals go as soon as the fixture is seen.
TEST_F (SelfTestFixture, ASignalWhileAStateTestSavesOverItsFixtureEndsTheRunAndLeavesNothing)
{
    const qiv::test::NoCoreFilesScope noCoreFiles;
    const auto temporaries = makeTemporaries();
    const auto left = [&] { return leftIn (temporaries); };
    int signalledWithAFixture = 0;
    for (const int signal : { SIGUSR1, SIGQUIT })
        for (int run = 0; run < 4; ++run)
        {
            SCOPED_TRACE ("signal " + std::to_string (signal) + ", run " + std::to_string (run));
            std::optional<qiv::test::StandaloneProcess> program;
            {
                const qiv::test::TemporaryFolderScope scope (temporaries);
                program.emplace (std::vector<std::string> { "--unit-tests", "--test-auto-close", "--test-substr=AudioProcessorState" },
                                 work.folder, home, display);
            }
            ASSERT_TRUE (program->waitUntilCatching (signal, qiv::test::waitLimitMs));
            const auto seenBy = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
            bool seen = false;
            while (! seen && std::chrono::steady_clock::now() < seenBy && ! program->waitForExit (0))
                seen = ! left().empty();
            if (seen)
            {
                ++signalledWithAFixture;
                program->sendSignal (signal);
            }
            const auto outcome = program->finish (qiv::test::waitLimitMs);
            if (seen)
            {
                EXPECT_EQ (outcome.signal, signal) << "exit " << outcome.exitCode << " (-1: still running after "
                                                   << qiv::test::waitLimitMs / 1000 << " s)\n"
                                                   << outcome.err;
            }
            EXPECT_EQ (left(), std::vector<std::string>());
        }
    EXPECT_GT (signalledWithAFixture, 0) << "no run was signalled while a fixture existed";
}

TEST_F (SelfTestFixture, WithoutAReportPathTheNullRunPrintsOnePassedTest)
{
    const auto outcome = runTests ({ "--null-unit-tests" });
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    int declared = -1;
    const auto cases = casesOf (reportIn (outcome.out), declared);
    EXPECT_EQ (declared, 1);
    EXPECT_EQ (cases, (std::map<std::string, bool> { { "Null test :: Null", true } }));
    EXPECT_EQ (countMatching (outcome.out, "TEST START   " + tag + " Null test :: Null\n"), 1) << outcome.out;
    EXPECT_EQ (countMatching (outcome.out, "TEST SUMMARY tests=1 failures=0 "), 1) << outcome.out;
}

TEST_F (SelfTestFixture, AFilterThatMatchesNothingGivesAnEmptyReport)
{
    ASSERT_TRUE (file ("out").createDirectory().wasOk());
    const auto outcome = runTests ({ "--null-unit-tests", "--test-substr=matches no test", "--test-junit-path=out/report.xml" });
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    int declared = -1;
    const auto report = file ("out/report.xml").loadFileAsString().toStdString();
    EXPECT_TRUE (casesOf (report, declared).empty());
    EXPECT_EQ (declared, 0);
    EXPECT_NE (report.find (R"(tests="0" failures="0" time="0.000">)"), std::string::npos) << report;
    EXPECT_EQ (file ("out/report.xml.log").loadFileAsString(), "TEST JUNIT   out/report.xml\nTEST SUMMARY tests=0 failures=0 time=0.000s\n");
}

TEST_F (SelfTestFixture, AReportPathInAMissingFolderPrintsTheReportAndFailsTheRun)
{
    const auto outcome = runTests ({ "--null-unit-tests", "--test-junit-path=missing/report.xml" });
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 2);
    EXPECT_NE (outcome.err.find ("[PluginTests] Failed to write JUnit XML: missing/report.xml\n"), std::string::npos) << outcome.err;
    int declared = -1;
    EXPECT_EQ (casesOf (reportIn (outcome.out), declared).size(), 1u);
    EXPECT_EQ (countMatching (outcome.out, "TEST PASS    " + tag + " Null test :: Null"), 1) << outcome.out;
    EXPECT_EQ (countMatching (outcome.out, "TEST JUNIT"), 0) << outcome.out;
    EXPECT_FALSE (file ("missing").exists());
}
