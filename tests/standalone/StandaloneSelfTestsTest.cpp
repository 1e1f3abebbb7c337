// The built-in self tests of the standalone program, run as a child process on a private virtual
// X server: the full run, the null run, a filter that matches nothing, and a report that cannot
// be written; their protocol lines, JUnit reports and exit codes.
#include "StandaloneTestFixture.h"

#include <regex>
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
} // namespace

TEST_F (SelfTestFixture, AFullRunPassesAndItsReportNamesEveryTestItRan)
{
    ASSERT_TRUE (file ("out").createDirectory().wasOk());
    const auto outcome = runTests ({ "--test-junit-path=out/report.xml" });
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (outcome.out.find ("TEST "), std::string::npos) << "the lines go to the log";

    int declared = -1;
    const auto cases = casesOf (file ("out/report.xml").loadFileAsString().toStdString(), declared);
    EXPECT_EQ (declared, (int) cases.size());
    for (const auto* expected : { "Null test :: Null", "SQLite test :: SQLite", "Qiv Common :: Common parameter reset exclusions",
                                  "Qiv Common :: Common registered parameter reset coverage", "Qiv Common :: Common audio processor state",
                                  "Qiv Common :: Common running statistics", "Qiv Common :: Common plugin window pool",
                                  "Qiv Common :: Common ramp crossfade", "Qiv Common :: Common update feed parsing" })
        EXPECT_EQ (cases.count (expected), 1u) << expected;
    for (const auto& [name, passed] : cases)
        EXPECT_TRUE (passed) << name;

    const auto log = file ("out/report.xml.log").loadFileAsString().toStdString();
    for (const auto& [name, passed] : cases)
    {
        EXPECT_EQ (countMatching (log, "TEST START   " + tag + " " + name + "\n"), 1) << name;
        EXPECT_EQ (countMatching (log, "TEST PASS    " + tag + " " + name + R"( \([0-9]+\.[0-9]{3}s\)\n)"), 1) << name;
    }
    EXPECT_EQ (countMatching (log, "TEST JUNIT   out/report.xml\n"), 1);
    EXPECT_EQ (countMatching (log, "TEST SUMMARY tests=" + std::to_string (cases.size()) + R"( failures=0 time=[0-9]+\.[0-9]{3}s\n$)"), 1) << log;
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
