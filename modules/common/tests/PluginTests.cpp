#include <common/tests/PluginTests.h>

#include <common/settings/PluginGlobals.h>
#include <common/util/PluginFileDescriptor.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginQuitSignals.h>
#include <common/util/PluginRunFlags.h>
#include <common/util/PluginStandardOutput.h>
#include <common/util/PluginUntrustedFile.h>

#include <juce_events/juce_events.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <new>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

thread_local std::string testFailureReport;

std::atomic<PluginTests::CrashContext*> PluginTests::activeCrashContext { nullptr };

namespace
{
// The crash path reaches the thread's record through this pointer alone. Initial-exec TLS lies at
// a fixed offset from the thread pointer, also in the plug-in (a shared object a host loads):
// reading it calls no __tls_get_addr, which allocates the block of a dynamic-TLS variable on a
// thread's first access, so a handler on any host thread reads it without allocating (null on a
// thread that never ran a test: the crash is unattributed). One pointer keeps the static TLS
// the plug-in takes from its host small.
[[gnu::tls_model ("initial-exec")]] thread_local PluginTests::ThreadCrashRecord* threadCrashRecord = nullptr;

/** The record of a thread that runs tests, made outside any signal handler when the thread
    prepares its first test. At the thread's end the pointer goes before the record. */
class ThreadCrashRecordOwner
{
public:
    PluginTests::ThreadCrashRecord& get()
    {
        if (record == nullptr)
        {
            record = std::make_unique<PluginTests::ThreadCrashRecord>();
            std::atomic_signal_fence (std::memory_order_seq_cst);
            threadCrashRecord = record.get();
        }
        return *record;
    }

    ~ThreadCrashRecordOwner()
    {
        threadCrashRecord = nullptr;
        std::atomic_signal_fence (std::memory_order_seq_cst);
    }

private:
    std::unique_ptr<PluginTests::ThreadCrashRecord> record;
};

thread_local ThreadCrashRecordOwner threadCrashRecordOwner;

void clearThreadCrashRecord() noexcept
{
    auto* record = threadCrashRecord;
    if (record == nullptr)
        return;
    record->inTest = false;
    std::atomic_signal_fence (std::memory_order_seq_cst);
    record->crashLineLength = 0;
    record->crashReportLength = 0;
    record->crashLine[0] = 0;
    record->crashReport[0] = 0;
}

/** "%s" into a fixed buffer: the length written, at most size - 1 (0 on a formatting error). */
int copyText (char* buffer, int size, const std::string& text)
{
    const int length = std::snprintf (buffer, (std::size_t) size, "%s", text.c_str());
    if (length < 0)
    {
        buffer[0] = 0;
        return 0;
    }
    return std::min (length, size - 1);
}

//==============================================================================
// System-call output, usable from a signal handler

/** Standard output, else standard error when the process was started without standard output
    or a write to it fails (a closed pipe, a full device). */
void writeToConsole (const char* bytes, std::size_t length) noexcept
{
    if (! PluginStandardOutput::wasClosedAtStart() && PluginFileDescriptor::writeAll (STDOUT_FILENO, bytes, length))
        return;
    PluginFileDescriptor::writeAll (STDERR_FILENO, bytes, length);
}

//==============================================================================
// Crash handlers. Installed once per process, for the first runner; while a runner's context is
// active they write its crash report, and they always pass the signal on to the action that was
// in place before. When the last runner goes and the handlers are still the process's current
// ones, the previous actions come back: a host may unload the plug-in afterwards, and no handler
// may point into it then.

constexpr int crashSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };
constexpr int numCrashSignals = (int) std::size (crashSignals);
struct sigaction previousActions[numCrashSignals];
std::atomic<bool> previousActionsValid[numCrashSignals];
std::mutex handlerInstallMutex;
bool handlersInstalled = false;
/** One crash report per process, also when a previous handler survived a crash. */
std::atomic<bool> processCrashReported { false };

void crashSignalHandler (int signalNumber, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    if (auto* context = PluginTests::activeCrashContext.load())
    {
        std::int32_t expected = 0;
        if (context->crashHandled.compare_exchange_strong (expected, 1) && ! processCrashReported.exchange (true))
            context->writeCrashReport();
    }

    // Pass it on: the previous action comes back, and the signal comes again under it. A fault
    // does so by itself when the faulting instruction runs again after the return; a signal
    // sent by a process (raise, abort, kill) is sent again, and stays pending until the return.
    for (int i = 0; i < numCrashSignals; ++i)
    {
        if (crashSignals[i] != signalNumber)
            continue;
        if (previousActionsValid[i].load())
            ::sigaction (signalNumber, &previousActions[i], nullptr);
        else
            ::signal (signalNumber, SIG_DFL);
    }
    if (info == nullptr || info->si_code <= 0)
        ::raise (signalNumber);
    errno = savedErrno;
}

void installCrashHandlers()
{
    const std::lock_guard lock (handlerInstallMutex);
    if (handlersInstalled)
        return;
    struct sigaction action {};
    action.sa_sigaction = crashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);
    for (int i = 0; i < numCrashSignals; ++i)
    {
        previousActionsValid[i] = false;
        if (::sigaction (crashSignals[i], &action, &previousActions[i]) == 0)
            previousActionsValid[i] = true;
    }
    handlersInstalled = true;
}

void removeCrashHandlers()
{
    const std::lock_guard lock (handlerInstallMutex);
    if (! handlersInstalled)
        return;
    bool allRemoved = true;
    for (int i = 0; i < numCrashSignals; ++i)
    {
        struct sigaction current {};
        if (! previousActionsValid[i].load() || ::sigaction (crashSignals[i], nullptr, &current) != 0)
            continue;
        // Somebody who installed a handler after ours may pass signals on to it: it stays then.
        if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == crashSignalHandler)
            ::sigaction (crashSignals[i], &previousActions[i], nullptr);
        else
            allRemoved = false;
    }
    handlersInstalled = ! allRemoved;
}

/** The alternate signal stack of a thread that runs tests, so that the handlers also run after
    a stack overflow. A stack the thread already has (a sanitizer's) is kept. */
class AlternateSignalStack
{
public:
    void ensure()
    {
        if (checked)
            return;
        checked = true;
        stack_t current {};
        if (::sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
            return;
        memory = std::make_unique<char[]> (stackBytes);
        stack_t stack {};
        stack.ss_sp = memory.get();
        stack.ss_size = stackBytes;
        if (::sigaltstack (&stack, nullptr) != 0)
            memory.reset();
    }

    ~AlternateSignalStack()
    {
        if (memory == nullptr)
            return;
        stack_t current {};
        if (::sigaltstack (nullptr, &current) == 0 && current.ss_sp == memory.get())
        {
            stack_t disable {};
            disable.ss_flags = SS_DISABLE;
            ::sigaltstack (&disable, nullptr);
        }
    }

private:
    static constexpr std::size_t stackBytes = 64 * 1024;
    bool checked = false;
    std::unique_ptr<char[]> memory;
};

thread_local AlternateSignalStack alternateSignalStack;

//==============================================================================
int defaultThreadCount()
{
    return std::max (1, juce::SystemStats::getNumPhysicalCpus() / 2);
}

/** Leading decimal digits (after blanks and a sign) as an int, saturated; 0 without digits. */
int readCount (const std::string& text)
{
    errno = 0;
    const long value = std::strtol (text.c_str(), nullptr, 10);
    return (int) std::clamp<long> (value, INT_MIN, INT_MAX);
}

std::string xmlDeclaration() { return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"; }

std::string attribute (const char* name, const std::string& value) { return std::string (" ") + name + "=\"" + value + "\""; }

/** Count, failures and time of a group of results. */
struct Totals
{
    int count = 0;
    int failures = 0;
    std::int64_t milliseconds = 0;

    void add (const std::map<std::string, PluginTests::ResultRecord>& tests)
    {
        for (const auto& [test, record] : tests)
        {
            ++count;
            failures += record.passed ? 0 : 1;
            milliseconds += record.elapsedMs;
        }
    }
};
} // namespace

//==============================================================================
PluginTests::CrashContext::~CrashContext()
{
    auto* self = this;
    activeCrashContext.compare_exchange_strong (self, nullptr);
    if (logDescriptor >= 0)
        ::close (logDescriptor);
}

void PluginTests::CrashContext::writeLine (const std::string& text)
{
    const std::lock_guard lock (outputMutex);
    if (logDescriptor >= 0 && PluginFileDescriptor::writeAll (logDescriptor, text.data(), text.size()))
        return;
    writeToConsole (text.data(), text.size());
}

void PluginTests::CrashContext::appendToLog (const char* bytes, int length) const noexcept
{
    if (bytes != nullptr && length > 0 && logDescriptor >= 0)
        PluginFileDescriptor::writeAll (logDescriptor, bytes, (std::size_t) length);
}

void PluginTests::CrashContext::writeCrashReport() const noexcept
{
    const auto* record = threadCrashRecord;
    static constexpr char unattributed[] = "TEST CRASH   [unattributed]\n";
    const bool inTest = record != nullptr && record->inTest;
    const bool attributed = inTest && record->crashLineLength > 0;
    const char* line = attributed ? record->crashLine : unattributed;
    const int lineLength = attributed ? record->crashLineLength : (int) sizeof (unattributed) - 1;

    if (logDescriptor >= 0)
        appendToLog (line, lineLength);
    else
        writeToConsole (line, (std::size_t) lineLength);

    // Checked as the report's path was before the run (its links followed then): only a regular
    // file of one name is written, no link put there meanwhile is followed, and the open never
    // waits for the reader of a FIFO put there meanwhile.
    if (inTest && record->crashReportLength > 0 && ! junitPath.empty())
    {
        const int fd = ::open (junitPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0)
        {
            struct stat info {};
            if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_nlink == 1 && ::ftruncate (fd, 0) == 0)
                PluginFileDescriptor::writeAll (fd, record->crashReport, (std::size_t) record->crashReportLength);
            ::close (fd);
        }
    }
}

//==============================================================================
/** The tests' workers: a boost::asio::thread_pool built with one thread of its own, which the
    further threads join by attaching to it. A thread that cannot be started leaves the jobs to
    those that were; without any (the pool could not be built), post() refuses the job. */
class PluginTests::WorkerPool
{
public:
    explicit WorkerPool (int count)
    {
        try
        {
            pool.emplace (1);
        }
        catch (const std::exception&)
        {
            return; // no thread (or no memory) for the pool's own
        }
        try
        {
            attached.reserve ((std::size_t) std::max (0, count - 1));
            while (size() < count)
                attached.emplace_back ([this] { pool->attach(); });
        }
        catch (const std::system_error&)
        {
            // no more threads: the jobs go to those attached so far
        }
        catch (const std::bad_alloc&)
        {
            // no memory for one more thread: likewise
        }
    }

    ~WorkerPool() { join(); }

    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

    int size() const noexcept { return pool.has_value() ? 1 + (int) attached.size() : 0; }

    /** False when no thread takes jobs (none started, or joined). */
    bool post (std::function<void()> job)
    {
        if (! pool.has_value() || joined)
            return false;
        boost::asio::post (*pool, std::move (job));
        return true;
    }

    /** Runs every posted job to its end, then ends the threads: the pool's join returns once
        it has no job left, which also returns the attached threads from attach(). */
    void join()
    {
        joined = true;
        if (! pool.has_value())
            return;
        pool->join();
        for (auto& thread : attached)
            if (thread.joinable())
                thread.join();
    }

private:
    std::optional<boost::asio::thread_pool> pool;
    std::vector<std::thread> attached;
    bool joined = false;
};

//==============================================================================
PluginTests::PluginTests()
{
    threadCount = defaultThreadCount();

    // The values as given, byte for byte (a report path may hold bytes that are not UTF-8).
    const auto arguments = PluginRunFlags::getArgumentList();
    const auto value = [&arguments] (const char* option) { return systemPath (arguments.getValueForOption (option)); };
    const auto has = [&arguments] (const char* option) { return arguments.indexOfOption (option) >= 0; };

    testFilter = value ("--test-substr");
    if (has ("--test-thread-count"))
    {
        const auto text = value ("--test-thread-count");
        const int count = readCount (text);
        if (count > maxThreadCount())
        {
            threadCount = maxThreadCount();
            std::cerr << "[PluginTests] --test-thread-count=" << text << " is more than this machine runs: using " << threadCount
                      << " worker thread(s)\n"
                      << std::flush;
        }
        else if (count > 0)
        {
            threadCount = count;
        }
        else
        {
            std::cerr << "[PluginTests] Ignoring --test-thread-count=" << text << " (not a positive number): using "
                      << threadCount << " worker thread(s)\n"
                      << std::flush;
        }
    }
    autoClose = has ("--test-auto-close");
    junitPath = value ("--test-junit-path");
    if (! junitPath.empty())
        logPath = junitPath + ".log";

    crashContext = std::make_unique<CrashContext>();
    activeCrashContext = crashContext.get();

    pool = std::make_unique<WorkerPool> (threadCount);
    if (pool->size() < threadCount)
    {
        // The run goes on with the threads that started; without any, each test runs where it is queued.
        std::cerr << "[PluginTests] Only " << pool->size() << " of " << threadCount << " worker thread(s) could be started"
                  << (pool->size() == 0 ? ": the tests run on the thread that queues them\n" : "\n")
                  << std::flush;
        threadCount = std::max (1, pool->size());
    }
    clearThreadCrashRecord();

    std::uint8_t notInstalled = 0;
    if (crashContext->filterInstalled.compare_exchange_strong (notInstalled, 1))
        installCrashHandlers();
}

PluginTests::~PluginTests()
{
    joinPool();
    pool.reset();
    const bool wasActive = activeCrashContext.load() == crashContext.get();
    crashContext.reset();
    if (wasActive)
        removeCrashHandlers();
}

void PluginTests::joinPool()
{
    if (pool != nullptr)
        pool->join();
}

int PluginTests::maxThreadCount()
{
    return std::clamp (2 * juce::SystemStats::getNumCpus(), 4, 64);
}

void PluginTests::addInputFile (const std::string& path)
{
    inputFiles.push_back (path);
}

bool PluginTests::openRunFiles()
{
    if (runFilesOpened)
        return ! runFilesRefused;
    runFilesOpened = true;
    if (junitPath.empty())
        return true;

    // The paths as the system takes them: one it cannot take is refused, never cut short.
    const auto fileOf = [] (const std::string& path) { return resolvePath (pathFromBytes (path.data(), path.size())); };
    runFiles = std::make_unique<PluginUntrustedFile::RunFiles>();
    auto& files = *runFiles;
    for (const auto& input : inputFiles)
        files.addInput (fileOf (input));
    files.addOutput (fileOf (junitPath), "[PluginTests] The JUnit report", "the JUnit report");
    files.addOutput (fileOf (logPath), "[PluginTests] The JUnit report's log", "the JUnit report", true);
    if (const auto refusal = files.check(); refusal.isNotEmpty())
    {
        std::cerr << systemPath (refusal) << "\n"
                  << std::flush;
        runFilesRefused = true;
        return false;
    }
    crashContext->junitPath = systemPath (PluginUntrustedFile::writeTarget (fileOf (junitPath)).getFullPathName());
    // A log that cannot be opened (its folder is missing): the lines go to the console.
    crashContext->logDescriptor = PluginUntrustedFile::openGrowingFile (fileOf (logPath));
    return true;
}

//==============================================================================
void PluginTests::queueJob (std::string suite, std::string test, std::function<void()> body, bool runNow)
{
    if (! openRunFiles())
        return;
    if (! runNow && ! testFilter.empty() && test.find (testFilter) == std::string::npos)
        return;

    const int id = testQueued (suite, test);

    std::unique_lock lock (mutex);
    pendingIds.insert (id);
    ++testsPosted;
    if (runNow)
    {
        lock.unlock();
        runJob (suite, test, id, body);
        return;
    }
    lock.unlock();
    if (! pool->post ([this, suite, test, id, body] { runJob (suite, test, id, body); }))
        runJob (suite, test, id, body);
}

void PluginTests::runJob (const std::string& suite, const std::string& test, int id, const std::function<void()>& body)
{
    // After a quit request no test starts; the run ends once those under way have.
    if (PluginQuitSignals::getRequest() != 0)
    {
        std::unique_lock lock (mutex);
        ++testsNotRun;
        pendingIds.erase (id);
        if (testsQueued && pendingIds.empty())
            finishRun (lock);
        return;
    }

    alternateSignalStack.ensure();
    testStarted (suite, test, id);

    const auto start = (std::int64_t) juce::Time::getMillisecondCounter();
    bool passed = true;
    std::string message;
    try
    {
        body();
    }
    catch (const std::exception& e)
    {
        passed = false;
        message = testFailureReport.empty() ? std::string (e.what()) : testFailureReport;
    }
    catch (...)
    {
        passed = false;
        message = testFailureReport.empty() ? std::string ("unknown exception") : testFailureReport;
    }
    const auto end = (std::int64_t) juce::Time::getMillisecondCounter();

    testFinished ({ suite, test, id, passed, end - start, std::move (message) });

    clearThreadCrashRecord();
    testFailureReport.clear();

    std::unique_lock lock (mutex);
    pendingIds.erase (id);
    if (testsQueued && pendingIds.empty())
        finishRun (lock);
}

void PluginTests::setTestsQueued()
{
    openRunFiles();
    std::unique_lock lock (mutex);
    testsQueued = true;
    if (pendingIds.empty())
        finishRun (lock);
}

void PluginTests::finishRun (std::unique_lock<std::mutex>& lock)
{
    allTestsFinished();
    lock.unlock();
    if (autoClose)
        juce::MessageManager::callAsync ([] {
            if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
                messageManager->stopDispatchLoop();
        });
}

std::map<std::string, std::map<std::string, PluginTests::ResultRecord>> PluginTests::getResults()
{
    const std::lock_guard lock (mutex);
    return results;
}

//==============================================================================
int PluginTests::testQueued (std::string, std::string)
{
    return queuedCount++;
}

void PluginTests::testStarted (std::string suite, std::string test, int)
{
    const auto names = getThreadTag() + " " + joinNames (suite, test) + "\n";
    crashContext->writeLine ("TEST START   " + names);

    const auto crashLine = "TEST CRASH   " + names;
    const auto crashDocument = junitPath.empty() ? std::string() : makeCrashDocument (suite, test);

    auto& record = threadCrashRecordOwner.get();
    record.crashLineLength = copyText (record.crashLine, (int) sizeof (record.crashLine), crashLine);
    record.crashReportLength = copyText (record.crashReport, (int) sizeof (record.crashReport), crashDocument);
    std::atomic_signal_fence (std::memory_order_seq_cst);
    record.inTest = true;
}

void PluginTests::testFinished (TestResult result)
{
    const std::lock_guard lock (mutex);
    results[result.suite][result.test] = { result.passed, result.elapsedMs, result.message };
    crashContext->writeLine (std::string ("TEST ") + (result.passed ? "PASS    " : "FAIL    ") + getThreadTag() + " "
                             + joinNames (result.suite, result.test) + " (" + formatSeconds (result.elapsedMs) + "s)\n");
}

void PluginTests::allTestsFinished()
{
    Totals totals;
    for (const auto& [suite, tests] : results)
        totals.add (tests);

    // A run whose files were refused ran nothing and has nothing to report.
    if (runFilesRefused)
    {
        exitCode = 2;
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->setApplicationReturnValue (exitCode);
        return;
    }

    const auto summary = "TEST SUMMARY tests=" + std::to_string (totals.count) + " failures=" + std::to_string (totals.failures)
                       + " time=" + formatSeconds (totals.milliseconds) + "s\n";

    // Stopped before its report: the report stays as it was, the log tells what ran.
    if (const int signalNumber = PluginQuitSignals::getRequest(); signalNumber != 0)
    {
        crashContext->writeLine (std::string ("TEST STOPPED by SIG") + sigabbrev_np (signalNumber) + ": " + std::to_string (testsNotRun)
                                 + " of " + std::to_string (testsPosted) + " tests did not run\n");
        crashContext->writeLine (summary);
        exitCode = 128 + signalNumber;
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->setApplicationReturnValue (exitCode);
        return;
    }

    const auto report = buildReport();
    const bool reportWritten = writeReport (report);

    crashContext->writeLine (summary);

    // A run whose report was asked for and not written must not look like a success.
    exitCode = totals.failures > 0 ? 1 : (reportWritten ? 0 : 2);
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->setApplicationReturnValue (exitCode);
}

bool PluginTests::writeReport (const std::string& report)
{
    if (! junitPath.empty())
    {
        const auto file = resolvePath (pathFromBytes (junitPath.data(), junitPath.size()));
        if (PluginUntrustedFile::replaceWithBytes (file, report.data(), report.size()))
        {
            crashContext->writeLine ("TEST JUNIT   " + junitPath + "\n");
            return true;
        }
        std::cerr << "[PluginTests] Failed to write JUnit XML: " << junitPath << "\n"
                  << std::flush;
    }
    PluginStandardOutput out;
    out.write (report.data(), report.size());
    if (out.finish())
        return junitPath.empty();
    std::cerr << "[PluginTests] Failed to write JUnit XML: standard output\n"
              << std::flush;
    return false;
}

std::string PluginTests::buildReport() const
{
    const auto title = escapeXml (getReportTitle());
    Totals totals;
    for (const auto& [suite, tests] : results)
        totals.add (tests);

    std::string report = xmlDeclaration();
    report += "<testsuites" + attribute ("id", title) + attribute ("name", title) + attribute ("tests", std::to_string (totals.count))
            + attribute ("failures", std::to_string (totals.failures)) + attribute ("time", formatSeconds (totals.milliseconds)) + ">\n";
    int suiteNumber = 0, caseNumber = 0;
    for (const auto& [suite, tests] : results)
    {
        Totals suiteTotals;
        suiteTotals.add (tests);
        const auto suiteName = escapeXml (getReportTitle() + " :: " + suite);
        report += "  <testsuite" + attribute ("id", std::to_string (suiteNumber++)) + attribute ("name", suiteName)
                + attribute ("tests", std::to_string (suiteTotals.count)) + attribute ("failures", std::to_string (suiteTotals.failures))
                + attribute ("time", formatSeconds (suiteTotals.milliseconds)) + ">\n";
        for (const auto& [test, record] : tests)
        {
            report += "    <testcase" + attribute ("id", std::to_string (caseNumber++)) + attribute ("classname", suiteName)
                    + attribute ("name", escapeXml (test)) + attribute ("time", formatSeconds (record.elapsedMs)) + ">\n";
            if (! record.passed)
                report += "      <failure" + attribute ("message", "Test Failed") + attribute ("type", "ERROR") + ">"
                        + escapeXml (record.message) + "</failure>\n";
            report += "    </testcase>\n";
        }
        report += "  </testsuite>\n";
    }
    report += "</testsuites>\n";
    return report;
}

std::string PluginTests::makeCrashDocument (const std::string& suite, const std::string& test)
{
    const auto title = escapeXml (getReportTitle());
    const auto suiteName = escapeXml (getReportTitle() + " :: " + suite);
    std::string document = xmlDeclaration();
    document += "<testsuites" + attribute ("id", title) + attribute ("name", title) + attribute ("tests", "1")
              + attribute ("failures", "1") + attribute ("time", "0.000") + ">\n";
    document += "  <testsuite" + attribute ("id", "0") + attribute ("name", suiteName) + attribute ("tests", "1")
              + attribute ("failures", "1") + attribute ("time", "0.000") + ">\n";
    document += "    <testcase" + attribute ("id", "0") + attribute ("classname", suiteName) + attribute ("name", escapeXml (test))
              + attribute ("time", "0.000") + ">\n";
    document += "      <failure" + attribute ("message", "Crash") + attribute ("type", "CRASH") + ">"
              + escapeXml ("Crash while running " + joinNames (suite, test)) + "</failure>\n";
    document += "    </testcase>\n";
    document += "  </testsuite>\n";
    document += "</testsuites>\n";
    return document;
}

//==============================================================================
std::string PluginTests::getThreadTag()
{
    const auto hash = std::hash<std::thread::id>() (std::this_thread::get_id());
    char digits[2 * sizeof (hash) + 1] {};
    const auto end = std::to_chars (std::begin (digits), std::end (digits), hash, 16).ptr;
    return "[thread=0x" + std::string (digits, end) + "]";
}

std::string PluginTests::joinNames (const std::string& suite, const std::string& test)
{
    return suite + " :: " + test;
}

std::string PluginTests::formatSeconds (std::int64_t milliseconds)
{
    char text[64] {};
    const auto end = std::to_chars (std::begin (text), std::end (text), (double) milliseconds / 1000.0, std::chars_format::fixed, 3).ptr;
    return std::string (text, end);
}

std::string PluginTests::escapeXml (const std::string& text)
{
    std::string escaped;
    escaped.reserve (text.size());
    for (const char c : text)
    {
        switch (c)
        {
            case '&': escaped += "&amp;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c; break;
        }
    }
    return escaped;
}

const std::string& PluginTests::getReportTitle()
{
    static const std::string title = std::string (PluginGlobals::applicationName) + " v" + QIV_PRODUCT_VERSION;
    return title;
}
