#include "StandaloneProcess.h"
#include "SpawnArguments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qiv::test
{
namespace
{
std::vector<std::string> childEnvironment (const juce::File& home, const std::string& display)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        const auto name = text.substr (0, text.find ('='));
        if (name != "DISPLAY" && name != "HOME" && name != "XDG_CONFIG_HOME")
            result.push_back (text);
    }
    result.push_back ("HOME=" + home.getFullPathName().toStdString());
    result.push_back ("XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName().toStdString());
    if (! display.empty())
        result.push_back ("DISPLAY=" + display);
    return result;
}

std::string readAll (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.getSize() == 0 ? std::string() : std::string ((const char*) block.getData(), block.getSize());
}
} // namespace

StandaloneProcess::StandaloneProcess (const std::vector<std::string>& arguments, const juce::File& workingFolder,
                                      const juce::File& home, const std::string& display, const std::string& standardOutput,
                                      const std::vector<int>& ignoredSignals)
{
    // Names of this process's own: test processes run side by side, and a name that is free
    // when one looks may be taken by another before it creates the file.
    static std::atomic<int> counter { 0 };
    const auto outputs = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto stem = "qiv-standalone-" + juce::String (::getpid()) + "-" + juce::String (++counter);
    outFile = outputs.getChildFile (stem + "-out.txt");
    errFile = outputs.getChildFile (stem + "-err.txt");
    outFile.create();
    errFile.create();

    std::vector<std::string> args { QIV_STANDALONE_PROGRAM };
    args.insert (args.end(), arguments.begin(), arguments.end());
    auto argv = spawnPointers (args);
    auto env = childEnvironment (home, display);
    auto envp = spawnPointers (env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addchdir_np (&actions, workingFolder.getFullPathName().toRawUTF8());
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    if (standardOutput == "-")
        posix_spawn_file_actions_addclose (&actions, 1);
    else
        posix_spawn_file_actions_addopen (&actions, 1, standardOutput.empty() ? outFile.getFullPathName().toRawUTF8() : standardOutput.c_str(),
                                          O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_TRUNC, 0);

    // What this process ignores, the child ignores too: the signals it is to ignore are
    // ignored here while it starts.
    std::vector<struct sigaction> previous (ignoredSignals.size());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    for (std::size_t i = 0; i < ignoredSignals.size(); ++i)
        ::sigaction (ignoredSignals[i], &ignore, &previous[i]);
    if (posix_spawn (&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    for (std::size_t i = 0; i < ignoredSignals.size(); ++i)
        ::sigaction (ignoredSignals[i], &previous[i], nullptr);
}

StandaloneProcess::~StandaloneProcess()
{
    if (pid > 0 && ! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
    outFile.deleteFile();
    errFile.deleteFile();
}

bool StandaloneProcess::waitForExit (int timeoutMs)
{
    if (pid <= 0 || ended)
        return ended;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        const auto result = ::waitpid (pid, &status, WNOHANG);
        if (result == pid || (result < 0 && errno != EINTR))
        {
            ended = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

bool StandaloneProcess::waitUntilCatching (int signal, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    const auto statusFile = juce::File ("/proc/" + juce::String (pid) + "/status");
    while (! waitForExit (0))
    {
        // "SigCgt:" holds the caught signals as a hexadecimal mask, bit n - 1 for signal n.
        const auto wanted = (juce::uint64 (1) << (signal - 1)) | (juce::uint64 (1) << (SIGTERM - 1));
        for (const auto& line : juce::StringArray::fromLines (statusFile.loadFileAsString()))
            if (line.startsWith ("SigCgt:") && ((juce::uint64) line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() & wanted) == wanted)
                return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}

void StandaloneProcess::sendSignal (int signal)
{
    if (pid > 0 && ! ended)
        ::kill (pid, signal);
}

ProgramOutcome StandaloneProcess::finish (int timeoutMs)
{
    ProgramOutcome outcome;
    if (pid <= 0)
    {
        outcome.err = "the program could not be started";
        return outcome;
    }
    if (! waitForExit (timeoutMs))
    {
        ::kill (pid, SIGKILL);
        waitForExit (waitLimitMs);
        outcome.err = "timed out; ";
    }
    outcome.exited = WIFEXITED (status);
    outcome.exitCode = outcome.exited ? WEXITSTATUS (status) : -1;
    outcome.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    outcome.out = readAll (outFile);
    outcome.err += readAll (errFile);
    return outcome;
}

ProgramOutcome runStandalone (const std::vector<std::string>& arguments, const juce::File& workingFolder,
                              const juce::File& home, const std::string& display)
{
    return StandaloneProcess (arguments, workingFolder, home, display).finish();
}

std::string displayWithoutServer()
{
    if (! juce::File ("/tmp/.X11-unix/X0").exists())
        return {};
    for (int number = 900; number < 1000; ++number)
        if (! juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists()
            && ! juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists())
            return ":" + std::to_string (number);
    return ":999";
}
} // namespace qiv::test
