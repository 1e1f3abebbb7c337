// The write rule as the built program keeps it on every surface that writes a file: a replaced
// file keeps its mode, a report is moved into place only as the file that was written and never
// over an input, a run that fails or is ended by a signal changes none of its outputs and leaves
// no temporary file, and folder names keep their bytes.
#include "NoCoreFiles.h"
#include "StandaloneTestFixture.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using qiv::test::StandaloneFixture;

namespace
{
std::string argumentsText (const std::vector<std::string>& arguments)
{
    std::string text;
    for (const auto& argument : arguments)
        text += argument + " ";
    return text;
}

/** The names in a folder given by its bytes; with `hiddenOnly`, those starting with a dot. */
std::vector<std::string> entryNames (const std::string& folder, bool hiddenOnly = false)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir (folder.c_str()))
    {
        while (const auto* entry = ::readdir (listing))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0 && (! hiddenOnly || entry->d_name[0] == '.'))
                names.emplace_back (entry->d_name);
        ::closedir (listing);
    }
    std::sort (names.begin(), names.end());
    return names;
}

mode_t modeAt (const std::string& path)
{
    struct stat info {};
    return ::lstat (path.c_str(), &info) == 0 ? info.st_mode : 0;
}

/** True when every thread of the process is stopped. */
bool allThreadsStopped (pid_t pid)
{
    const auto tasks = entryNames ("/proc/" + std::to_string (pid) + "/task");
    for (const auto& task : tasks)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/task/" + juce::String (task) + "/stat").loadFileAsString();
        const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
        if (! state.startsWithChar ('T') && ! state.startsWithChar ('t'))
            return false;
    }
    return ! tasks.empty();
}

struct OutputsFixture : StandaloneFixture
{
    std::string path (const juce::String& name) const { return file (name).getFullPathName().toStdString(); }

    /** A list of `count` input paths that do not exist: measured at once, and each a long entry
        of every report, so that writing the reports takes a while. */
    std::string writeMissingInputs (int count) const
    {
        juce::Array<juce::var> list;
        for (int i = 0; i < count; ++i)
            list.add (file ("missing/take-" + juce::String (i) + ".wav").getFullPathName());
        EXPECT_TRUE (file ("list.json").replaceWithText (juce::JSON::toString (list)));
        return "--check-inputs=" + path ("list.json");
    }

    /** Waits until a temporary file (a hidden name) is being written in `folder`, then stops the
        program (SIGSTOP) and waits until every thread of it has stopped. False when the program
        ended first or the wait limit passed. */
    static bool stopWhileWriting (qiv::test::StandaloneProcess& program, const std::string& folder)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
        while (entryNames (folder, true).empty())
        {
            if (program.waitForExit (0) || std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        program.sendSignal (SIGSTOP);
        while (! allThreadsStopped (program.getProcessId()))
        {
            if (program.waitForExit (0) || std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
};
} // namespace

// A replaced file keeps its mode on every surface. Before, each became 0644: a report, state or
// preset kept from others' eyes became readable by everyone.
TEST_F (OutputsFixture, AReplacedFileKeepsItsModeOnEverySurface)
{
    writeTone ("a.wav", 2, -23.0, 0.5);
    const std::vector<std::vector<std::string>> runs {
        { "--check-file=a.wav", "--check-json=r.json", "--check-csv=r.csv", "--check-html=r.html" },
        { "--savePreset=s.state" },
        { "--dump-param-traits", "--dump-param-traits-path=t.json" },
        { "--captureName=demo", "--inputPath=a.wav", "--novideo", "--outputPath=o.wav", "--measurementsPath=rows.csv" },
    };
    const char* const written[] = { "r.json", "r.csv", "r.html", "s.state", "t.json", "o.wav", "rows.csv" };
    for (const mode_t mode : { 0600, 0640 })
    {
        for (const auto* name : written)
        {
            ASSERT_TRUE (file (name).replaceWithText ("earlier"));
            ASSERT_EQ (::chmod (path (name).c_str(), mode), 0);
        }
        for (const auto& arguments : runs)
        {
            const auto outcome = run (arguments, qiv::test::displayWithoutServer());
            EXPECT_TRUE (outcome.exited && outcome.exitCode == 0) << argumentsText (arguments) << outcome.err;
        }
        for (const auto* name : written)
        {
            EXPECT_GT (file (name).getSize(), 7) << name << " written";
            EXPECT_EQ (modeAt (path (name)) & 07777, mode) << name;
        }
    }
    EXPECT_TRUE (entryNames (work.folder.getFullPathName().toStdString(), true).empty()) << "no temporary file left";
}

// A signal that ends the file check while its reports are written leaves no temporary file and
// no report. Before, the reports' temporaries were never registered for removal: every run left
// its partial hidden file; SIGQUIT, which kept its default action, left it after that.
TEST_F (OutputsFixture, ASignalWhileTheReportsAreWrittenLeavesNothing)
{
    writeTone ("a.wav", 2, -23.0, 0.5);
    const auto list = writeMissingInputs (10000);
    const auto out = path ("out");
    const qiv::test::NoCoreFilesScope noCoreFiles;
    for (const int signal : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE })
    {
        SCOPED_TRACE (strsignal (signal));
        ASSERT_TRUE (file ("out").createDirectory().wasOk());
        qiv::test::StandaloneProcess program ({ "--check-file=a.wav", list, "--check-json=out/r.json", "--check-html=out/r.html" }, work.folder, home);
        ASSERT_TRUE (stopWhileWriting (program, out));
        program.sendSignal (signal);
        program.sendSignal (SIGCONT);
        const auto outcome = program.finish (qiv::test::waitLimitMs);
        EXPECT_FALSE (outcome.exited) << "exit code " << outcome.exitCode << " " << outcome.err;
        EXPECT_EQ (outcome.signal, signal) << outcome.err;
        EXPECT_EQ (entryNames (out), std::vector<std::string>()) << "no temporary file, no report";
        ASSERT_TRUE (file ("out").deleteRecursively());
    }
}

// The file written is the file moved: a FIFO put in the place of the report's temporary file
// while it is written stays there, the report is not written, and the run says so. Before, the
// FIFO was moved over the report and the run exited with 0.
TEST_F (OutputsFixture, AReportIsMovedIntoPlaceOnlyAsTheFileThatWasWritten)
{
    writeTone ("a.wav", 2, -23.0, 0.5);
    const auto list = writeMissingInputs (10000);
    ASSERT_TRUE (file ("out").createDirectory().wasOk());
    ASSERT_TRUE (file ("out/r.json").replaceWithText ("earlier"));
    qiv::test::StandaloneProcess program ({ "--check-file=a.wav", list, "--check-json=out/r.json" }, work.folder, home);
    ASSERT_TRUE (stopWhileWriting (program, path ("out")));
    const auto temporary = path ("out/" + juce::String (entryNames (path ("out"), true).front()));
    ASSERT_EQ (::mkfifo (path ("fifo").c_str(), 0600), 0);
    ASSERT_EQ (::rename (path ("fifo").c_str(), temporary.c_str()), 0);
    program.sendSignal (SIGCONT);
    const auto outcome = program.finish (qiv::test::waitLimitMs);
    EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ (outcome.exitCode, 2);
    EXPECT_EQ (outcome.err, "The JSON report cannot be written: " + path ("out/r.json") + "\n");
    ASSERT_TRUE (S_ISREG (modeAt (path ("out/r.json")))) << "no FIFO in the report's place";
    EXPECT_EQ (file ("out/r.json").loadFileAsString(), "earlier");
    EXPECT_TRUE (S_ISFIFO (modeAt (temporary))) << "the FIFO stays where it was put";
}

// A report path that is a link re-pointed at an input after the run's checks is refused when the
// report is moved into place: exit 2, the input and every other report as they were. Before,
// the input was replaced by the report, with exit 0.
TEST_F (OutputsFixture, AReportLinkRePointedAtAnInputIsRefusedAtTheWrite)
{
    writeTone ("a.wav", 2, -23.0, 0.5);
    const auto input = file ("a.wav").loadFileAsString();
    const auto list = writeMissingInputs (10000);
    ASSERT_TRUE (file ("b").createDirectory().wasOk());
    ASSERT_EQ (::symlink ("b/r.html", path ("link.html").c_str()), 0);
    qiv::test::StandaloneProcess program ({ "--check-file=a.wav", list, "--check-json=out/r.json", "--check-html=link.html" }, work.folder, home);
    // The JSON report is written first, the HTML report's temporary file is not made yet.
    ASSERT_TRUE (stopWhileWriting (program, path ("out")));
    ASSERT_TRUE (entryNames (path ("b")).empty());
    ASSERT_EQ (::unlink (path ("link.html").c_str()), 0);
    ASSERT_EQ (::symlink ("a.wav", path ("link.html").c_str()), 0);
    program.sendSignal (SIGCONT);
    const auto outcome = program.finish (qiv::test::waitLimitMs);
    EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ (outcome.exitCode, 2);
    EXPECT_EQ (outcome.err, "The HTML report is an input file, refused: " + path ("link.html") + "\n");
    EXPECT_TRUE (file ("a.wav").loadFileAsString() == input) << "the input as it was";
    EXPECT_EQ (entryNames (path ("out")), std::vector<std::string>()) << "no report, no temporary file";
    EXPECT_TRUE (entryNames (path ("b")).empty());
    EXPECT_TRUE (entryNames (work.folder.getFullPathName().toStdString(), true).empty());
}

// A write beyond the file-size limit fails like a write to a full disk: the earlier file stays,
// no temporary file is left, and the run exits with its failure and a line naming the file; the
// file check's reports are replaced all or none. Before, every writer ended by SIGXFSZ with its
// temporary file left, and a report written before the one that failed stayed replaced.
TEST_F (OutputsFixture, AFileSizeLimitFailsTheWriteAndLeavesTheEarlierFiles)
{
    writeTone ("a.wav", 2, -23.0, 0.5);
    struct Case
    {
        std::vector<std::string> arguments;
        std::vector<const char*> outputs;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        { { "--check-file=a.wav", "--check-json=r.json" }, { "r.json" }, 2, "Failed to write file-check JSON: " + path ("r.json") },
        { { "--check-file=a.wav", "--check-csv=r.csv", "--check-html=r.html" }, { "r.csv", "r.html" }, 2, "Could not write report: " + path ("r.html") },
        { { "--savePreset=s.state" }, { "s.state" }, 1, "Failed to write state file: " + path ("s.state") },
        { { "--dump-param-traits", "--dump-param-traits-path=t.json" }, { "t.json" }, 1, "Failed to write parameter traits to file: " + path ("t.json") },
        { { "--captureName=demo", "--inputPath=a.wav", "--novideo", "--outputPath=o.wav" }, { "o.wav" }, 2, "Capture output cannot be written: " + path ("o.wav") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (argumentsText (c.arguments));
        for (const auto* name : c.outputs)
            ASSERT_TRUE (file (name).replaceWithText ("earlier"));
        // The limit is set for the program alone (it keeps it), with SIGXFSZ's default action.
        // 1 KiB: the CSV report fits, every other output does not.
        rlimit previous {};
        ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
        rlimit limit = previous;
        limit.rlim_cur = 1024;
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);
        qiv::test::StandaloneProcess program (c.arguments, work.folder, home, qiv::test::displayWithoutServer(), "/dev/null");
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &previous), 0);
        const auto outcome = program.finish (qiv::test::waitLimitMs);
        EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal;
        EXPECT_EQ (outcome.exitCode, c.exitCode);
        EXPECT_NE (outcome.err.find (c.message + "\n"), std::string::npos) << outcome.err;
        for (const auto* name : c.outputs)
            EXPECT_EQ (file (name).loadFileAsString(), "earlier") << name;
        EXPECT_TRUE (entryNames (work.folder.getFullPathName().toStdString(), true).empty()) << "no temporary file left";
    }
}

// A run that fails removes the folders it made for its outputs, deepest first, and no other: a
// folder that was there before stays. Before, every writer left the folders it had made.
TEST_F (OutputsFixture, ARunThatFailsRemovesTheFoldersItMade)
{
    writeTone ("a.wav", 2, -23.0, 0.5);
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    ASSERT_TRUE (file ("there").createDirectory().wasOk());
    struct Case
    {
        std::vector<std::string> arguments;
        std::string display;
        int exitCode;
        std::vector<const char*> made; ///< the first folder each output's writer makes
    };
    const Case cases[] = {
        { { "--check-file=a.wav", "--check-json=nd1/a/b/r.json" }, "", 2, { "nd1" } },
        { { "--check-file=a.wav", "--check-csv=there/c/r.csv", "--check-html=there/h/i/r.html" }, "", 2, { "there/c", "there/h" } },
        { { "--dump-param-traits", "--dump-param-traits-path=t/u/t.json" }, "", 1, { "t" } },
        { { "--captureName=demo", "--inputPath=a.wav", "--novideo", "--outputPath=x/o.wav", "--measurementsPath=deep/er/rows.csv", "--screenshot" },
          display,
          2,
          { "x", "deep", "agents" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (argumentsText (c.arguments));
        // 1 KiB, for the program alone: the CSV report fits, every other output does not.
        rlimit previous {};
        ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
        rlimit limit = previous;
        limit.rlim_cur = 1024;
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);
        qiv::test::StandaloneProcess program (c.arguments, work.folder, home, c.display.empty() ? qiv::test::displayWithoutServer() : c.display, "/dev/null");
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &previous), 0);
        const auto outcome = program.finish (qiv::test::waitLimitMs);
        EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal;
        EXPECT_EQ (outcome.exitCode, c.exitCode) << outcome.err;
        for (const auto* name : c.made)
            EXPECT_EQ (modeAt (path (name)), 0u) << name << " left";
    }
    EXPECT_TRUE (S_ISDIR (modeAt (path ("there")))) << "the folder that was there stays";
    std::vector<std::string> expected { "a.wav", "home", "there" };
    EXPECT_EQ (entryNames (work.folder.getFullPathName().toStdString()), expected);
}

// A signal that ends the file check while its report is written removes the folders the run made
// while they are empty, deepest first: one that holds another's file stays, with that file.
// Before, the folders stayed.
TEST_F (OutputsFixture, ASignalWhileTheReportsAreWrittenRemovesTheEmptyFoldersTheRunMade)
{
    writeTone ("a.wav", 2, -23.0, 0.5);
    const auto list = writeMissingInputs (10000);
    for (const int signal : { SIGTERM, SIGUSR1 })
        for (const bool othersFile : { false, true })
        {
            SCOPED_TRACE (std::string (strsignal (signal)) + (othersFile ? ", another's file in made/a" : ""));
            qiv::test::StandaloneProcess program ({ "--check-file=a.wav", list, "--check-json=made/a/b/r.json" }, work.folder, home);
            ASSERT_TRUE (stopWhileWriting (program, path ("made/a/b")));
            if (othersFile)
            {
                ASSERT_TRUE (file ("made/a/other").replaceWithText ("theirs"));
            }
            program.sendSignal (signal);
            program.sendSignal (SIGCONT);
            const auto outcome = program.finish (qiv::test::waitLimitMs);
            EXPECT_FALSE (outcome.exited) << "exit code " << outcome.exitCode << " " << outcome.err;
            EXPECT_EQ (modeAt (path ("made/a/b")), 0u);
            if (othersFile)
            {
                EXPECT_EQ (entryNames (path ("made/a")), std::vector<std::string> { "other" });
                ASSERT_TRUE (file ("made").deleteRecursively());
            }
            else
            {
                EXPECT_EQ (modeAt (path ("made")), 0u) << "made left";
            }
        }
}

// A signal that ends a run removes only what the run made and still is that, as the end of a
// run stopped by a quit request does. With the folder of an output's temporary file moved aside
// and a link in its place to another's folder that holds an empty folder of the same name, that
// folder stays, the link and the folder moved aside stay, and the temporary file and the folder
// made for it go from where they were moved. Before, a signal's ending removed the names as they
// stood: the other folder went through the link, and the temporary was left (the end of a
// stopped run left the folder made for it).
TEST_F (OutputsFixture, AnEndedRunRemovesNothingThroughAFolderSwappedForALink)
{
    writeTone ("a.wav", 2, -23.0, 0.5);
    const auto list = writeMissingInputs (10000);
    // 600 s at 8 kHz: the render takes a while.
    juce::AudioBuffer<float> samples (2, 600 * 8000);
    qiv::test::fillSine (samples, 0, 8000.0, 1000.0, 0.5);
    qiv::test::fillSine (samples, 1, 8000.0, 250.0, 0.25);
    ASSERT_TRUE (qiv::test::writeAudioFile (file ("long.wav"), samples, 8000.0, qiv::test::TestAudioFormat::wavFloat32));
    const std::vector<std::string> check { "--check-file=a.wav", list, "--check-json=" + path ("rep/a/b/c/r.json") };
    const std::vector<std::string> capture { "--captureName=demo", "--inputPath=long.wav", "--novideo", "--outputPath=rep/a/b/c/o.wav" };
    struct Case
    {
        const std::vector<std::string>& arguments;
        int signal;
        bool quitRequest; ///< the run stops and exits with 128 + the signal
    };
    const Case cases[] = {
        { check, SIGQUIT, false },
        { check, SIGTERM, false },
        { check, SIGUSR1, false },
        { capture, SIGQUIT, false },
        { capture, SIGTERM, true },
        { capture, SIGUSR1, false },
    };
    const qiv::test::NoCoreFilesScope noCoreFiles;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (argumentsText (c.arguments) + strsignal (c.signal));
        ASSERT_TRUE (file ("theirs/c").createDirectory().wasOk());
        qiv::test::StandaloneProcess program (c.arguments, work.folder, home);
        ASSERT_TRUE (stopWhileWriting (program, path ("rep/a/b/c")));
        ASSERT_EQ (::rename (path ("rep/a/b").c_str(), path ("rep/a/aside").c_str()), 0);
        ASSERT_EQ (::symlink (path ("theirs").c_str(), path ("rep/a/b").c_str()), 0);
        program.sendSignal (c.signal);
        program.sendSignal (SIGCONT);
        const auto outcome = program.finish (qiv::test::waitLimitMs);
        if (c.quitRequest)
        {
            EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal;
            EXPECT_EQ (outcome.exitCode, 128 + c.signal) << outcome.err;
        }
        else
        {
            EXPECT_FALSE (outcome.exited) << "exit code " << outcome.exitCode << " " << outcome.err;
            EXPECT_EQ (outcome.signal, c.signal) << outcome.err;
        }
        EXPECT_TRUE (S_ISDIR (modeAt (path ("theirs/c")))) << "another's folder removed through the link";
        EXPECT_EQ (entryNames (path ("rep/a")), std::vector<std::string> ({ "aside", "b" }));
        EXPECT_TRUE (S_ISLNK (modeAt (path ("rep/a/b"))));
        EXPECT_EQ (entryNames (path ("rep/a/aside")), std::vector<std::string>()) << "the folder made, or the temporary in it, left";
        ASSERT_TRUE (file ("rep").deleteRecursively() && file ("theirs").deleteRecursively());
    }
}

// Outputs in folders whose names are no UTF-8 (a byte FF) are written there, an existing folder
// or one the writer makes, and nothing else is made. Before, each writer made a stray folder
// named in the replacement character's bytes (ED B3 BF), a run into a missing folder failed
// after making it, and "--savePreset" refused the existing folder as missing. The capture's
// export made no folder at all: its run failed.
TEST_F (OutputsFixture, OutputsInFoldersNamedInOtherBytesAreWrittenThere)
{
    writeTone ("a.wav", 2, -23.0, 0.5);
    const auto base = work.folder.getFullPathName().toStdString();
    ASSERT_EQ (::mkdir ((base + "/d\xff").c_str(), 0755), 0);
    struct Case
    {
        std::vector<std::string> arguments;
        std::string written;
    };
    const Case cases[] = {
        { { "--check-file=a.wav", "--check-json=d\xff/r.json" }, "d\xff/r.json" },
        { { "--check-file=a.wav", "--check-csv=" + base + "/n\xff/sub/r.csv" }, "n\xff/sub/r.csv" },
        { { "--savePreset=d\xff/s.state" }, "d\xff/s.state" },
        { { "--dump-param-traits", "--dump-param-traits-path=t\xff/t.json" }, "t\xff/t.json" },
        { { "--captureName=demo", "--inputPath=a.wav", "--novideo", "--outputPath=o\xff/o.wav", "--measurementsPath=d\xff/rows.csv" }, "o\xff/o.wav" },
        { { "--captureName=demo", "--inputPath=a.wav", "--novideo", "--outputPath=o\xff/o.wav", "--load=1,0", "--export=1,0.25",
            "--exportPath=e\xff/sub/x.wav" },
          "e\xff/sub/x.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (argumentsText (c.arguments));
        const auto outcome = run (c.arguments, qiv::test::displayWithoutServer());
        EXPECT_TRUE (outcome.exited && outcome.exitCode == 0) << outcome.err;
        EXPECT_TRUE (S_ISREG (modeAt (base + "/" + c.written)));
    }
    EXPECT_TRUE (S_ISREG (modeAt (base + "/d\xff/rows.csv")));
    std::vector<std::string> expected { "a.wav", "d\xff", "e\xff", "home", "n\xff", "o\xff", "t\xff" };
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (entryNames (base), expected) << "no other folder made";

    for (const auto* name : { "d\xff/r.json", "d\xff/s.state", "d\xff/rows.csv", "n\xff/sub/r.csv", "t\xff/t.json", "o\xff/o.wav", "e\xff/sub/x.wav" })
        ::unlink ((base + "/" + name).c_str());
    for (const auto* name : { "d\xff", "n\xff/sub", "n\xff", "t\xff", "o\xff", "e\xff/sub", "e\xff" })
        ::rmdir ((base + "/" + name).c_str());
}
