// The built-in self-test runner of every build. It exists only in a "--unit-tests" run: the test
// table derives from it, and the suite registry queues the tests on it. Each queued test runs
// once, on a pool of worker threads or at once on the queueing thread; the runner writes one
// protocol line per event, keeps one result per suite and test, and closes the run with a JUnit
// XML report, a summary line and the standalone program's exit code once the registry said that
// queueing is complete and no test is pending.
//
// A quit request (SIGINT, SIGTERM or SIGHUP while a PluginQuitSignals::Requests scope lives, as
// the standalone program's window holds one) stops the run at its next test: a test that would
// start after it does not run, those under way run to their end. The run then ends with a
// "TEST STOPPED" line and the summary of what ran, leaves the report as it was and has the exit
// code 128 + the signal.
//
// A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) while the runner exists writes a crash line
// and, during a test, a one-test JUnit document naming that test, from texts prepared when the
// test started; the signal then goes on to the handler that was installed before.
//
// Options, read from the process command line when the runner is built: "--test-substr=<text>"
// (run only the posted tests whose name contains the text), "--test-thread-count=<n>" (worker
// threads; default half the physical cores, at least 1, at most maxThreadCount()), "--test-auto-close"
// (stop the message loop at the end of the run) and "--test-junit-path=<path>" (the report; the
// protocol lines go to <path>.log; without it both go to standard output, the lines to standard
// error when standard output is gone).
//
// The report and its log are outputs as every other of the program (PluginUntrustedFile): before
// the first test is queued they are checked against the files the tests read (addInputFile) and
// each other, and a path that is no regular file or that the system cannot take is refused. A
// refused run runs no test and ends with exit code 2 after a line on standard error. The report
// is written beside its path and moved over it once complete; the log is written in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PluginUntrustedFile
{
class RunFiles;
}

/** The failure report of the test running on this thread: the product's test assertion stores
    its full text here before it throws, and the runner reports it instead of the exception's
    text. The runner clears it after every test. */
extern thread_local std::string testFailureReport;

class PluginTests
{
public:
    struct TestResult
    {
        std::string suite;
        std::string test;
        int id = -1;
        bool passed = false;
        std::int64_t elapsedMs = 0; ///< time spent in the test body
        std::string message;        ///< empty when the test passed
    };

    struct ResultRecord
    {
        bool passed = false;
        std::int64_t elapsedMs = 0;
        std::string message;
    };

    /** The crash texts of the test that runs on a thread, prepared when it starts, so that the
        crash path only copies bytes. Plain data, made for a thread before its first test. */
    struct ThreadCrashRecord
    {
        bool inTest;
        char crashLine[1024];
        int crashLineLength;
        char crashReport[8192];
        int crashReportLength;
    };

    /** Where the protocol goes and what the crash path needs, reachable without the runner
        through activeCrashContext. */
    class CrashContext
    {
    public:
        CrashContext() = default;
        ~CrashContext();
        CrashContext (const CrashContext&) = delete;
        CrashContext& operator= (const CrashContext&) = delete;

        /** One block of text ending in a line feed: appended to the log file when a log path is
            set and the file opens, else written to standard output (standard error when that
            is closed). Whole lines from any thread. */
        void writeLine (const std::string& text);
        /** Appends bytes to the log file with system calls only (crash path). */
        void appendToLog (const char* bytes, int length) const noexcept;
        /** The crashing thread's crash line, and its crash document into the JUnit file
            (crash path: no allocation, no lock, no buffered stream). */
        void writeCrashReport() const noexcept;

        /** The paths as the system takes them; set before the first test is queued. */
        std::string junitPath;
        /** The open log, or -1 (the lines go to the console then). */
        int logDescriptor = -1;
        std::atomic<std::uint8_t> filterInstalled { 0 };
        std::mutex outputMutex;
        std::atomic<std::int32_t> crashHandled { 0 };
    };

    /** The options above that take one value (the standalone program refuses a run that gives
        one of them twice with different values). */
    static constexpr const char* singleValueOptions[] { "--test-substr", "--test-thread-count", "--test-junit-path" };
    /** Those of them that take a count, in decimal digits. */
    static constexpr const char* countOptions[] { "--test-thread-count" };

        /** Reads the options, starts the pool and installs the crash handlers. */
    PluginTests();
    /** Joins the pool (every posted test runs to its end) unless a derived class did so. */
    virtual ~PluginTests();

    PluginTests (const PluginTests&) = delete;
    PluginTests& operator= (const PluginTests&) = delete;

    //==============================================================================
    // Hooks (the base writes the protocol and keeps the results)
    /** Message thread, from queueTest: the id of the new test, distinct within a run (here
        the order of queueing from 0; the test table gives its row index). */
    virtual int testQueued (std::string suite, std::string test);
    /** On the test's thread, before the body runs: the start line and the crash texts. */
    virtual void testStarted (std::string suite, std::string test, int id);
    /** On the test's thread after the body: stores the result and writes the result line. */
    virtual void testFinished (TestResult result);
    /** Once, with `mutex` held: the report, the summary line and the exit code (or, when a quit
        request stopped the run, the stop line, the summary and 128 + the signal). */
    virtual void allTestsFinished();

    //==============================================================================
    /** Queues a test (message thread). The body takes no argument, returns nothing and fails by
        throwing. A posted test (runNow false) whose name does not contain the filter is left
        out; runNow runs it here on the calling thread, filter or not. */
    template <typename Body>
    void queueTest (std::string suite, std::string test, Body body, bool runNow = false)
    {
        queueJob (std::move (suite), std::move (test), std::function<void()> (std::move (body)), runNow);
    }

    /** Queueing is complete: the run ends now when no test is pending, else with the last one. */
    void setTestsQueued();

    /** A file the tests read (relative to the working folder unless absolute): the report and
        its log may not be written over it. Before the first test is queued. */
    void addInputFile (const std::string& path);

    /** The most worker threads a run starts: twice the logical processors, within 4 to 64. */
    static int maxThreadCount();

    //==============================================================================
    const std::string& getTestFilter() const noexcept { return testFilter; }
    int getThreadCount() const noexcept { return threadCount; }
    bool getAutoClose() const noexcept { return autoClose; }
    const std::string& getJunitPath() const noexcept { return junitPath; }
    const std::string& getLogPath() const noexcept { return logPath; }
    /** After the run: 2 when the run's files were refused, else 128 + the signal when a quit
        request stopped it, else 1 when a test failed, else 2 when the report could not be
        written, else 0. */
    int getExitCode() const noexcept { return exitCode.load(); }

    /** The results so far, by suite and test name. */
    std::map<std::string, std::map<std::string, ResultRecord>> getResults();

    //==============================================================================
    // Texts of the protocol and the report
    /** "[thread=0x<hash of the thread id in hex>]" of the calling thread. */
    static std::string getThreadTag();
    /** suite + " :: " + test */
    static std::string joinNames (const std::string& suite, const std::string& test);
    /** Milliseconds as seconds with three decimals ("12.345", "-0.005"). */
    static std::string formatSeconds (std::int64_t milliseconds);
    /** The five XML special characters as entities; every other byte as it is. */
    static std::string escapeXml (const std::string& text);
    /** "Qiv Loudness Meter v<version>" */
    static const std::string& getReportTitle();
    /** The JUnit document that reports one crashed test. */
    static std::string makeCrashDocument (const std::string& suite, const std::string& test);

    /** The context of the living runner; null without one. */
    static std::atomic<CrashContext*> activeCrashContext;

protected:
    /** Waits until every posted test has run to its end (the run's completion included).
        Message thread, without holding `mutex`. */
    void joinPool();

    /** Guards the pending set, the results and the state of derived classes (the test table's rows). */
    std::mutex mutex;

private:
    void queueJob (std::string suite, std::string test, std::function<void()> body, bool runNow);
    void runJob (const std::string& suite, const std::string& test, int id, const std::function<void()>& body);
    /** With `lock` held on `mutex`: the completion, then the stop request without the lock. */
    void finishRun (std::unique_lock<std::mutex>& lock);
    std::string buildReport() const;
    /** Once, before the first test is queued: checks the report's and the log's paths and opens
        the log; false (after the line on standard error) when the run's files are refused. */
    bool openRunFiles();
    /** Writes the report to its file or standard output; false when it did not arrive whole. */
    bool writeReport (const std::string& report);

    class WorkerPool;

    std::unique_ptr<CrashContext> crashContext;
    std::unique_ptr<WorkerPool> pool;
    std::vector<std::string> inputFiles;
    /** The run's files, kept while it runs: the report's move replaces none of the inputs. */
    std::unique_ptr<PluginUntrustedFile::RunFiles> runFiles;
    bool runFilesOpened = false, runFilesRefused = false;
    std::set<int> pendingIds;
    int testsPosted = 0, testsNotRun = 0; ///< by queueJob; those a quit request kept from starting
    std::atomic<int> queuedCount { 0 };
    bool testsQueued = false;
    std::map<std::string, std::map<std::string, ResultRecord>> results;
    std::string testFilter;
    int threadCount = 1;
    bool autoClose = false;
    std::string junitPath;
    std::string logPath;
    std::atomic<int> exitCode { 0 };
};
