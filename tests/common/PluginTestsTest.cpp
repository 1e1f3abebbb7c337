// The self-test runner: its options, how test bodies fail and what each failure reports, the
// protocol lines, the JUnit report, the exit code, the suite registry, the crash report written
// by the signal handlers (in forked children that end by the signal), and the stop at a quit
// request (in forked children).
#include <common/tests/PluginTests.h>
#include <common/tests/PluginUnitTestRegistry.h>
#include <common/util/PluginQuitSignals.h>
#include <common/util/PluginRunFlags.h>

#include "TempFolder.h"
#include "TestRunnerSupport.h"
#include "WaitLimits.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using qiv::test::CommandLineScope;
using Runner = qiv::test::RecordingRunner;

// Splits the file into lines and drops empty ones, so a trailing newline does not count toward
// line totals such as the fourteen expected below.
std::vector<std::string> linesOf (const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    std::vector<std::string> result;
    for (const auto& line : lines)
        result.push_back (line.toStdString());
    return result;
}

// Matches the thread tag written after each protocol keyword; only lowercase hex digits are
// accepted, so a tag in uppercase hex would fail every pattern built from it.
const std::string tag = R"(\[thread=0x[0-9a-f]+\])";

// Uses regex_match, so a pattern must cover a whole line; a pattern that fits only part of a line
// finds nothing.
bool anyLineMatches (const std::vector<std::string>& lines, const std::string& pattern)
{
    const std::regex expression (pattern);
    return std::any_of (lines.begin(), lines.end(), [&expression] (const std::string& line) { return std::regex_match (line, expression); });
}

// Puts "T" in place of each signed time attribute with three decimals, e.g. time="0.004" becomes
// time="T", so a report can be compared byte for byte.
std::string withoutTimes (const std::string& report)
{
    return std::regex_replace (report, std::regex (R"(time="-?[0-9]+\.[0-9]{3}")"), "time=\"T\"");
}

/** A store through a null pointer (UndefinedBehaviorSanitizer would stop the process first). */
__attribute__ ((noinline, no_sanitize_undefined)) void storeThroughNull()
{
    // Both the pointer and what it points to are volatile, so the compiler must load the null
    // pointer and do the store at run time rather than drop it.
    volatile int* volatile pointer = nullptr;
    *pointer = 1;
}

// Volatile and never set to false here, so the compiler cannot prove the recursion ends and remove
// it.
volatile bool keepRecursing = true;

void recurseForever (int depth)
{
    // Each call keeps about 4 KiB of stack, so the stack overflows after a limited depth.
    volatile char frame[4096];
    frame[0] = (char) depth;
    // The next depth reads the volatile frame, and the store after the call keeps the call from
    // becoming a jump, so each level really takes a new frame.
    if (keepRecursing)
        recurseForever (depth + frame[0] + 1);
    frame[1] = 0;
}

//==============================================================================
/** How a forked child ended and what it wrote to standard output and error. */
struct ChildOutcome
{
    // Set from WIFSIGNALED; when true, signal holds the number from WTERMSIG.
    bool signalled = false;
    int signal = 0;
    // Stays -1 unless the child exited normally, so a signalled child never reports exit code 0.
    int exitCode = -1;
    std::string out, err;
};

/** Runs `body` in a forked child with standard output and error in files; the child ends by
    whatever the body does (it is killed after 20 s). */
ChildOutcome runInChild (const juce::File& folder, const std::function<void()>& body)
{
    // Both files sit in the given folder, so each case reads only its own output.
    const auto outFile = folder.getChildFile ("child.out"), errFile = folder.getChildFile ("child.err");
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // In the child the files are truncated on open and take the place of descriptors 1 and 2,
        // so output written through them lands in the files the parent reads.
        const int out = ::open (outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open (errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2 (out, STDOUT_FILENO);
        ::dup2 (err, STDERR_FILENO);
        body();
        // A body that returns leaves the child sleeping 2000 × 10 ms = 20 s before exiting with
        // 99; _exit skips atexit handlers and stdio flushing, so the copied parent state is not
        // torn down twice.
        for (int i = 0; i < 2000; ++i)
            ::usleep (10000);
        ::_exit (99);
    }
    ChildOutcome outcome;
    int status = 0;
    // Polls every 10 ms, counting up to 30000 ms; the parent waits longer than the child's own 20
    // s, so a child that ends by itself is always reaped first.
    for (int waited = 0; waited < 30000; waited += 10)
    {
        if (::waitpid (pid, &status, WNOHANG) == pid)
            break;
        // On the last round the child is killed and reaped with a blocking wait, so status always
        // describes an ended child.
        if (waited + 10 >= 30000)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
        ::usleep (10000);
    }
    outcome.signalled = WIFSIGNALED (status);
    outcome.signal = outcome.signalled ? WTERMSIG (status) : 0;
    outcome.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    // Read only after the child ended, so the files hold everything it wrote.
    outcome.out = outFile.loadFileAsString().toStdString();
    outcome.err = errFile.loadFileAsString().toStdString();
    return outcome;
}

/** The child ended by the signal; under a sanitizer, whose handler comes after ours and ends the
    process itself, by its report instead. */
void expectEndedBy (const ChildOutcome& outcome, int signal)
{
    // A signal end is checked against the expected number, with the child's error output attached
    // to any mismatch.
    if (outcome.signalled)
    {
        EXPECT_EQ (outcome.signal, signal) << outcome.err;
        return;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer, a nonzero exit plus a sanitizer report in the error output counts as the
    // expected end.
    EXPECT_NE (outcome.exitCode, 0);
    EXPECT_NE (outcome.err.find ("Sanitizer"), std::string::npos) << outcome.err;
#else
    ADD_FAILURE() << "the child exited with " << outcome.exitCode << " instead of ending by signal " << signal << "\n"
                  << outcome.err;
#endif
}
} // namespace

//==============================================================================
TEST (PluginTests, EveryKindOfFailureIsRecordedWithItsOwnMessage)
{
    qiv::test::TempFolder folder;
    const auto junit = folder.file ("report.xml");
    // One worker thread runs every body on the same thread, so test 6 can see whether the report
    // set by test 5 outlives that test.
    const CommandLineScope options ({ "--unit-tests", "--test-thread-count=1", "--test-junit-path=" + junit.getFullPathName().toStdString() });

    // Atomic because a worker thread writes it and this thread reads it.
    std::atomic<bool> reportLeftBehind { false };
    Runner runner;
    ASSERT_EQ (runner.getThreadCount(), 1);
    runner.queueTest ("Suite", "1 passes", [] {});
    // As the product's assertion does: the whole report first, then the expression alone.
    runner.queueTest ("Suite", "2 assertion", [] {
        // The report is set before the throw; the expected message below is this report, not the
        // text of the exception.
        testFailureReport = "Test failure: x == 1\n  File: f.cpp\n  Line: 42\n  Func: runTest\n";
        throw std::runtime_error ("x == 1");
    });
    // With no report set, the exception text becomes the message.
    runner.queueTest ("Suite", "3 runtime error", [] { throw std::runtime_error ("plain failure"); });
    // A thrown value that is not a std::exception gives the message "unknown exception".
    runner.queueTest ("Suite", "4 int", [] { throw 42; });
    // The report is set but the exception never leaves the body, so the test passes; a report
    // alone does not fail a test.
    runner.queueTest ("Suite", "5 caught assertion", [] {
        testFailureReport = "Test failure: caught";
        try
        {
            throw std::runtime_error ("caught");
        }
        catch (const std::exception&)
        {
        }
    });
    runner.queueTest ("Suite", "6 after", [&reportLeftBehind] { reportLeftBehind = ! testFailureReport.empty(); });
    // Marks the queue complete; waitUntilFinished is asserted true, so a run that never ends fails
    // here rather than hanging.
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitUntilFinished());

    const auto results = runner.getResults().at ("Suite");
    ASSERT_EQ (results.size(), 6u);
    EXPECT_TRUE (results.at ("1 passes").passed);
    EXPECT_EQ (results.at ("2 assertion").message, "Test failure: x == 1\n  File: f.cpp\n  Line: 42\n  Func: runTest\n");
    EXPECT_EQ (results.at ("3 runtime error").message, "plain failure");
    EXPECT_FALSE (results.at ("4 int").passed);
    EXPECT_EQ (results.at ("4 int").message, "unknown exception");
    EXPECT_TRUE (results.at ("5 caught assertion").passed);
    EXPECT_TRUE (results.at ("6 after").passed);
    EXPECT_FALSE (reportLeftBehind.load());
    // Exit code 1 follows from the three failed tests (2, 3 and 4).
    EXPECT_EQ (runner.getExitCode(), 1);

    // The protocol is written beside the report, at the report path with ".log" appended.
    const auto lines = linesOf (folder.file ("report.xml.log"));
    // Each of the six tests writes a START line and a PASS or FAIL line, then one JUNIT and one
    // SUMMARY line follow: 6 × 2 + 2 = 14.
    ASSERT_EQ (lines.size(), 6u * 2 + 2);
    for (const auto* name : { "1 passes", "2 assertion", "3 runtime error", "4 int", "5 caught assertion", "6 after" })
    {
        EXPECT_TRUE (anyLineMatches (lines, "TEST START   " + tag + " Suite :: " + name)) << name;
        const bool passed = results.at (name).passed;
        // Keywords are padded to one width, and the line ends with the duration in seconds with
        // three decimals.
        EXPECT_TRUE (anyLineMatches (lines, std::string ("TEST ") + (passed ? "PASS    " : "FAIL    ") + tag + " Suite :: " + name + R"( \(-?[0-9]+\.[0-9]{3}s\))"))
            << name;
    }
    // The JUNIT line comes second to last and names the full report path; the SUMMARY line comes
    // last.
    EXPECT_EQ (lines[lines.size() - 2], "TEST JUNIT   " + junit.getFullPathName().toStdString());
    EXPECT_TRUE (std::regex_match (lines.back(), std::regex (R"(TEST SUMMARY tests=6 failures=3 time=[0-9]+\.[0-9]{3}s)"))) << lines.back();

    const auto report = junit.loadFileAsString().toStdString();
    // The multi-line report appears unchanged as the failure text, newlines included.
    EXPECT_NE (report.find ("<failure message=\"Test Failed\" type=\"ERROR\">Test failure: x == 1\n  File: f.cpp\n  Line: 42\n  Func: runTest\n</failure>"), std::string::npos);
    EXPECT_NE (report.find ("<failure message=\"Test Failed\" type=\"ERROR\">unknown exception</failure>"), std::string::npos);
}

TEST (PluginTests, TheReportListsSuitesAndTestsInByteOrderWithEscapedNames)
{
    qiv::test::TempFolder folder;
    const auto junit = folder.file ("report.xml");
    // No thread count is given, so the default count applies.
    const CommandLineScope options ({ "--test-junit-path=" + junit.getFullPathName().toStdString() });
    Runner runner;
    runner.queueTest ("b", "y", [] {});
    // The message holds all five characters that XML escapes.
    runner.queueTest ("b", "x", [] { throw std::runtime_error ("say \"no\" & 'why' <now>"); });
    // "a <&>" sorts before "b" by byte, and the report shows the name escaped.
    runner.queueTest ("a <&>", "only", [] {});
    // Queued 3, 1, 2 and listed 1, 2, 3; testcase ids run on across suites, 0 to 5, in report
    // order, while testsuite ids count suites from 0.
    runner.queueTest ("c", "3", [] {});
    runner.queueTest ("c", "1", [] {});
    runner.queueTest ("c", "2", [] {});
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitUntilFinished());

    // The title is used as the id and name of the whole report and as the prefix of each suite
    // name.
    const std::string title = "Qiv Loudness Meter v6.0.3";
    EXPECT_EQ (PluginTests::getReportTitle(), title);
    const std::string expected = R"(<?xml version="1.0" encoding="UTF-8" ?>
<testsuites id="Qiv Loudness Meter v6.0.3" name="Qiv Loudness Meter v6.0.3" tests="6" failures="1" time="T">
  <testsuite id="0" name="Qiv Loudness Meter v6.0.3 :: a &lt;&amp;&gt;" tests="1" failures="0" time="T">
    <testcase id="0" classname="Qiv Loudness Meter v6.0.3 :: a &lt;&amp;&gt;" name="only" time="T">
    </testcase>
  </testsuite>
  <testsuite id="1" name="Qiv Loudness Meter v6.0.3 :: b" tests="2" failures="1" time="T">
    <testcase id="1" classname="Qiv Loudness Meter v6.0.3 :: b" name="x" time="T">
      <failure message="Test Failed" type="ERROR">say &quot;no&quot; &amp; &apos;why&apos; &lt;now&gt;</failure>
    </testcase>
    <testcase id="2" classname="Qiv Loudness Meter v6.0.3 :: b" name="y" time="T">
    </testcase>
  </testsuite>
  <testsuite id="2" name="Qiv Loudness Meter v6.0.3 :: c" tests="3" failures="0" time="T">
    <testcase id="3" classname="Qiv Loudness Meter v6.0.3 :: c" name="1" time="T">
    </testcase>
    <testcase id="4" classname="Qiv Loudness Meter v6.0.3 :: c" name="2" time="T">
    </testcase>
    <testcase id="5" classname="Qiv Loudness Meter v6.0.3 :: c" name="3" time="T">
    </testcase>
  </testsuite>
</testsuites>
)";
    // Times are replaced before the comparison; the expected text ends with a newline.
    EXPECT_EQ (withoutTimes (junit.loadFileAsString().toStdString()), expected);
    // The protocol shows names as they are.
    EXPECT_TRUE (anyLineMatches (linesOf (folder.file ("report.xml.log")), "TEST START   " + tag + " a <&> :: only"));
}

TEST (PluginTests, TextHelpers)
{
    // The argument is in milliseconds: 12345 gives "12.345", -5 gives "-0.005".
    EXPECT_EQ (PluginTests::formatSeconds (0), "0.000");
    EXPECT_EQ (PluginTests::formatSeconds (12345), "12.345");
    EXPECT_EQ (PluginTests::formatSeconds (-5), "-0.005");
    EXPECT_EQ (PluginTests::formatSeconds (1), "0.001");
    // Only the five XML characters change; a control byte and bytes at or above 0x80 pass through
    // as they are.
    EXPECT_EQ (PluginTests::escapeXml ("a&b\"c'd<e>f\x01\xc3\xa9"), "a&amp;b&quot;c&apos;d&lt;e&gt;f\x01\xc3\xa9");
    EXPECT_EQ (PluginTests::joinNames ("S", "T"), "S :: T");
    // The tag is the same on each call on one thread and differs on another thread.
    const auto mine = PluginTests::getThreadTag();
    EXPECT_TRUE (std::regex_match (mine, std::regex (tag))) << mine;
    EXPECT_EQ (PluginTests::getThreadTag(), mine);
    std::string other;
    std::thread ([&other] { other = PluginTests::getThreadTag(); }).join();
    EXPECT_NE (other, mine);
}

TEST (PluginTests, TheFilterSelectsPostedTestsByTestNameAndRunNowTestsRunInsideTheCall)
{
    qiv::test::TempFolder folder;
    const auto junit = folder.file ("report.xml");
    // The filter is a case-sensitive substring of the test name only: "Blocksize test"/"Other" is
    // left out despite its suite name, "blocksize-lower" fails on case, "Blocksize-base" is kept.
    const CommandLineScope options ({ "--test-substr=Blocksize", "--test-junit-path=" + junit.getFullPathName().toStdString() });
    Runner runner;
    EXPECT_EQ (runner.getTestFilter(), "Blocksize");
    std::atomic<bool> ranNow { false };
    runner.queueTest ("Blocksize test", "Other", [] {});
    runner.queueTest ("Timing", "Blocksize-base", [] {});
    runner.queueTest ("Timing", "blocksize-lower", [] {});
    // The true argument runs the body inside queueTest, before setTestsQueued, and its result is
    // kept although its name does not match the filter.
    runner.queueTest ("SQLite test", "SQLite", [&ranNow] { ranNow = true; }, true);
    EXPECT_TRUE (ranNow.load());
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitUntilFinished());
    const auto results = runner.getResults();
    ASSERT_EQ (results.size(), 2u);
    EXPECT_EQ (results.at ("Timing").size(), 1u);
    EXPECT_TRUE (results.at ("Timing").count ("Blocksize-base"));
    EXPECT_TRUE (results.at ("SQLite test").at ("SQLite").passed);
    // Only the two tests that were accepted are listed in the queue.
    EXPECT_EQ (runner.getQueued().size(), 2u); // left-out tests get no id
}

// The runner as it comes, with its own test ids: the run ends once, after its last test.
TEST (PluginTests, TheRunEndsOnceAfterItsLastTestWithTheRunnersOwnIds)
{
    // Derives from PluginTests directly, so the run uses the runner's own test ids.
    struct BaseRunner : PluginTests
    {
        // Joins the worker pool before the atomic members below are destroyed, since workers may
        // still touch them.
        ~BaseRunner() override { joinPool(); }
        void allTestsFinished() override
        {
            PluginTests::allTestsFinished();
            // A call before Slow is released means the run ended while Slow still ran.
            endedEarly = endedEarly || ! released.load();
            ++ends;
        }
        std::atomic<bool> released { false }, endedEarly { false };
        std::atomic<int> ends { 0 };
    };

    qiv::test::TempFolder folder;
    // Two threads let Quick finish while Slow still spins, so an end after the first result would
    // be caught.
    const CommandLineScope options ({ "--test-thread-count=2", "--test-junit-path=" + folder.file ("report.xml").getFullPathName().toStdString() });
    BaseRunner runner;
    runner.queueTest ("Suite", "Quick", [] {});
    runner.queueTest ("Suite", "Slow", [&runner] {
        while (! runner.released.load())
            std::this_thread::yield();
    });
    runner.setTestsQueued();
    // Yields until the condition holds or waitLimitMs passes, then returns the condition's last
    // value.
    const auto waitFor = [] (const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
        while (! condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return condition();
    };
    ASSERT_TRUE (waitFor ([&runner] { return runner.getResults()["Suite"].count ("Quick") == 1; }));
    // Releases Slow only after Quick's result exists, so the run must stay open across that gap.
    runner.released = true;
    ASSERT_TRUE (waitFor ([&runner] { return runner.getResults()["Suite"].count ("Slow") == 1 && runner.ends.load() > 0; }));
    EXPECT_FALSE (runner.endedEarly.load()) << "the run ended while a test still ran";
    EXPECT_EQ (runner.ends.load(), 1);
    // The first 29 characters cover "TEST SUMMARY tests=2 failures"; the failure count itself is
    // not checked.
    EXPECT_EQ (linesOf (folder.file ("report.xml.log")).back().substr (0, 29), "TEST SUMMARY tests=2 failures");
}

TEST (PluginTests, ARunWithoutTestsEndsWhenQueueingEnds)
{
    qiv::test::TempFolder folder;
    const auto junit = folder.file ("report.xml");
    // The filter matches no test, so nothing is accepted for the run.
    const CommandLineScope options ({ "--test-substr=nothing matches", "--test-junit-path=" + junit.getFullPathName().toStdString() });
    Runner runner;
    runner.queueTest ("Suite", "Test", [] {});
    runner.setTestsQueued();
    // With nothing to run, setTestsQueued ends the run before it returns.
    EXPECT_TRUE (runner.isFinished()); // inside the call
    EXPECT_EQ (runner.getExitCode(), 0);
    EXPECT_EQ (linesOf (folder.file ("report.xml.log")).back(), "TEST SUMMARY tests=0 failures=0 time=0.000s");
    EXPECT_NE (junit.loadFileAsString().indexOf (R"(tests="0" failures="0" time="0.000">)"), -1);
}

TEST (PluginTests, AReportThatCannotBeWrittenGoesToStandardOutputAndFailsTheRun)
{
    qiv::test::TempFolder folder;
    // The report sits in a folder that does not exist, so writing it fails.
    const auto junit = folder.file ("missing/report.xml").getFullPathName().toStdString();
    for (const bool withFailure : { false, true })
    {
        const CommandLineScope options ({ "--test-junit-path=" + junit });
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        {
            // Scoped so the runner is destroyed before the captured output is read.
            Runner runner;
            runner.queueTest ("Suite", "Test", [withFailure] {
                if (withFailure)
                    throw std::runtime_error ("failed");
            });
            runner.setTestsQueued();
            ASSERT_TRUE (runner.waitUntilFinished());
            // A failed test gives 1, which wins over the failed write; the failed write alone
            // gives 2.
            EXPECT_EQ (runner.getExitCode(), withFailure ? 1 : 2);
        }
        const auto out = ::testing::internal::GetCapturedStdout();
        const auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ (err, "[PluginTests] Failed to write JUnit XML: " + junit + "\n");
        // The lines fall back to standard output, the report too, and no JUNIT line is written.
        EXPECT_TRUE (std::regex_search (out, std::regex ("TEST START   " + tag + " Suite :: Test\n")));
        EXPECT_NE (out.find ("<testsuites id="), std::string::npos);
        EXPECT_EQ (out.find ("TEST JUNIT"), std::string::npos);
        EXPECT_NE (out.find ("TEST SUMMARY tests=1 failures=" + std::string (withFailure ? "1" : "0")), std::string::npos);
    }
}

TEST (PluginTests, AThreadCountThatIsNotAPositiveNumberMeansTheDefault)
{
    // The default is half the physical processors, at least one: 8 gives 4, 1 gives max(1, 0) = 1.
    const int fallback = std::max (1, juce::SystemStats::getNumPhysicalCpus() / 2);
    struct Case
    {
        const char* argument;
        int count;
        bool warned;
    };
    // A zero, negative, missing or non-numeric value falls back to the default with a warning;
    // leaving the option out gives the default silently.
    for (const auto& c : { Case { "--test-thread-count=3", 3, false }, Case { "--test-thread-count=0", fallback, true },
                           Case { "--test-thread-count=-2", fallback, true }, Case { "--test-thread-count", fallback, true },
                           Case { "--test-thread-count=abc", fallback, true }, Case { "--unit-tests", fallback, false } })
    {
        qiv::test::TempFolder folder;
        const CommandLineScope options ({ c.argument, "--test-junit-path=" + folder.file ("report.xml").getFullPathName().toStdString() });
        ::testing::internal::CaptureStderr();
        int count = 0;
        {
            Runner runner;
            count = runner.getThreadCount();
            runner.queueTest ("Suite", "Test", [] {});
            runner.setTestsQueued();
            EXPECT_TRUE (runner.waitUntilFinished()) << c.argument;
        }
        const auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ (count, c.count) << c.argument;
        EXPECT_EQ (err.find ("[PluginTests] Ignoring " + std::string (c.argument)) != std::string::npos, c.warned) << c.argument << ": " << err;
    }
}

TEST (PluginTests, TheRegistryCallsEachFunctionOnceAndHasAPlaceholderWhenEmpty)
{
    qiv::test::TempFolder folder;
    const CommandLineScope options ({ "--test-junit-path=" + folder.file ("report.xml").getFullPathName().toStdString() });
    {
        Runner runner;
        PluginUnitTestRegistry registry;
        registry.startAllTests (&runner);
        // With nothing registered, one placeholder test is queued and runs inside startAllTests,
        // so the run is already finished.
        EXPECT_TRUE (runner.isFinished()); // the placeholder ran inside the call
        const auto results = runner.getResults();
        ASSERT_EQ (results.size(), 1u);
        EXPECT_TRUE (results.at ("Loudness Meter").at ("No unit test suites registered").passed);
    }
    {
        // Static so the captureless lambda below can reach it; reset because it outlives this
        // test.
        static std::atomic<int> calls { 0 };
        calls = 0;
        Runner runner;
        PluginUnitTestRegistry registry;
        const auto queueOne = [] (PluginTests* tests) {
            ++calls;
            tests->queueTest ("Registered", "One", [] {});
        };
        // The same function is added twice but called once, queueing a single test.
        registry.add (queueOne);
        registry.add (queueOne);
        registry.startAllTests (&runner);
        ASSERT_TRUE (runner.waitUntilFinished());
        EXPECT_EQ (calls.load(), 1);
        EXPECT_EQ (runner.getResults().size(), 1u);
    }
}

//==============================================================================
// The crash path, in forked children

TEST (PluginTestsCrash, ACrashInATestWritesItsLineAndAOneTestCrashReportAndEndsByTheSignal)
{
    struct Case
    {
        const char* test;
        int signal;
        // A plain function pointer, so the cases below use captureless lambdas.
        void (*crash)();
    };
    const Case cases[] = {
        { "null <dereference>", SIGSEGV, storeThroughNull },
        { "abort", SIGABRT, [] { std::abort(); } },
        // The handler runs on the alternate stack.
        { "stack overflow", SIGSEGV, [] { recurseForever (0); } },
    };
    for (const auto& c : cases)
    {
        qiv::test::TempFolder folder;
        const auto junit = folder.file ("report.xml");
        const auto outcome = runInChild (folder.folder, [&] {
            PluginRunFlags::overrideCommandLineForTesting (std::vector<std::string> { "--test-junit-path=" + junit.getFullPathName().toStdString() });
            // Allocated and never deleted, so no destructor runs while the child ends by the
            // signal.
            auto* runner = new Runner();
            runner->queueTest ("Crash & suite", "passes", [] {});
            runner->queueTest ("Crash & suite", c.test, c.crash);
            runner->setTestsQueued();
        });
        SCOPED_TRACE (c.test);
        expectEndedBy (outcome, c.signal);

        const auto lines = linesOf (folder.file ("report.xml.log"));
        std::smatch started;
        // Captures the thread tag of the crashing test's START line so the CRASH line can be built
        // with the same tag.
        const auto startLine = std::find_if (lines.begin(), lines.end(), [&] (const std::string& line) {
            return std::regex_match (line, started, std::regex ("TEST START   (" + tag + ") Crash & suite :: " + c.test));
        });
        ASSERT_NE (startLine, lines.end()) << outcome.out << outcome.err;
        const auto crashLine = "TEST CRASH   " + started[1].str() + " Crash & suite :: " + c.test;
        // The crash line appears exactly once, whichever signal caused it.
        EXPECT_EQ (std::count (lines.begin(), lines.end(), crashLine), 1) << crashLine;
        // The report holds only the crashing test; the test that passed before it is not listed.
        EXPECT_EQ (junit.loadFileAsString().toStdString(), PluginTests::makeCrashDocument ("Crash & suite", c.test));
    }
}

TEST (PluginTestsCrash, ACrashOutsideATestIsUnattributedAndLeavesTheReportAlone)
{
    for (const bool withJunit : { true, false })
    {
        qiv::test::TempFolder folder;
        const auto junit = folder.file ("report.xml");
        // A report from an earlier run, which a crash outside a test must leave as it is.
        ASSERT_TRUE (junit.replaceWithText ("earlier report"));
        const auto outcome = runInChild (folder.folder, [&] {
            std::vector<std::string> arguments;
            if (withJunit)
                arguments.push_back ("--test-junit-path=" + junit.getFullPathName().toStdString());
            PluginRunFlags::overrideCommandLineForTesting (arguments);
            // A test has run, the run is not complete.
            auto* runner = new Runner();
            runner->queueTest ("Suite", "Test", [] {});
            // Waits for one result, then crashes before setTestsQueued, so a test has run but the
            // run is not complete.
            while (runner->getResults().empty())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            storeThroughNull();
        });
        SCOPED_TRACE (withJunit ? "with a report path" : "without a report path");
        expectEndedBy (outcome, SIGSEGV);
        // Without a report path the protocol goes to standard output, captured in the child's
        // output file.
        const auto protocol = withJunit ? folder.file ("report.xml.log").loadFileAsString().toStdString() : outcome.out;
        EXPECT_TRUE (std::regex_search (protocol, std::regex ("TEST PASS    " + tag + " Suite :: Test"))) << protocol;
        EXPECT_NE (protocol.find ("\nTEST CRASH   [unattributed]\n"), std::string::npos) << protocol;
        EXPECT_EQ (junit.loadFileAsString(), "earlier report");
    }
}

//==============================================================================
// Quit requests, in forked children

// A quit request (SIGTERM while a request scope lives, as the standalone program's window holds
// one) stops the run at its next test: the test under way ends, the others do not start, the
// report of an earlier run stays and the exit code is 128 + the signal. A second request ends
// the process by the signal, as it ends a run whose test never returns.
TEST (PluginTestsStop, AQuitRequestStopsTheRunAtItsNextTestAndASecondOneEndsTheProcess)
{
    for (const int requests : { 1, 2 })
    {
        SCOPED_TRACE (requests);
        qiv::test::TempFolder folder;
        const auto junit = folder.file ("report.xml");
        ASSERT_TRUE (junit.replaceWithText ("earlier report"));
        const auto outcome = runInChild (folder.folder, [&] {
            PluginRunFlags::overrideCommandLineForTesting (
                std::vector<std::string> { "--test-thread-count=1", "--test-junit-path=" + junit.getFullPathName().toStdString() });
            // Held for the child's lifetime, so SIGTERM counts as a quit request while the run
            // goes on.
            const PluginQuitSignals::Requests quitRequests;
            auto* runner = new Runner();
            // Raises the signal inside the first test, once or twice.
            runner->queueTest ("Suite", "1 signalled", [requests] {
                for (int r = 0; r < requests; ++r)
                    ::raise (SIGTERM);
            });
            runner->queueTest ("Suite", "2 after", [] {});
            runner->queueTest ("Suite", "3 after", [] {});
            runner->setTestsQueued();
            // Exits with the runner's code only if the wait ends; otherwise the child is left to
            // end by itself.
            if (runner->waitUntilFinished())
                ::_exit (runner->getExitCode());
        });

        // Neither one nor two requests replace the earlier report.
        EXPECT_EQ (junit.loadFileAsString(), "earlier report");
        const auto lines = linesOf (folder.file ("report.xml.log"));
        EXPECT_TRUE (anyLineMatches (lines, "TEST START   " + tag + " Suite :: 1 signalled"));
        // The other two tests never start.
        EXPECT_FALSE (anyLineMatches (lines, "TEST START   .* Suite :: [23] after"));
        if (requests == 2)
        {
            expectEndedBy (outcome, SIGTERM);
            // After a second request no result, stop or summary line is written at all.
            EXPECT_FALSE (anyLineMatches (lines, "TEST (PASS|FAIL|STOPPED|SUMMARY).*"));
            continue;
        }
        EXPECT_FALSE (outcome.signalled) << "ended by signal " << outcome.signal;
        // One request lets the process exit normally with 128 + SIGTERM.
        EXPECT_EQ (outcome.exitCode, 128 + SIGTERM) << outcome.err;
        ASSERT_GE (lines.size(), 2u);
        EXPECT_TRUE (anyLineMatches (lines, "TEST PASS    " + tag + R"( Suite :: 1 signalled \([0-9]+\.[0-9]{3}s\))"));
        // Two of the three queued tests did not run, and the summary counts only the one that did.
        EXPECT_EQ (lines[lines.size() - 2], "TEST STOPPED by SIGTERM: 2 of 3 tests did not run");
        EXPECT_TRUE (std::regex_match (lines.back(), std::regex (R"(TEST SUMMARY tests=1 failures=0 time=[0-9]+\.[0-9]{3}s)"))) << lines.back();
    }
}
