// A private virtual X server (Xvfb) for the tests that need a display.
#include "VirtualDisplay.h"
#include "SpawnArguments.h"
#include "WaitLimits.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qiv::test
{
namespace
{
/** Xvfb on a display number of its own, for the whole test process. A number is claimed
    with a lock file of ours (created exclusively) before the server is started on it, so test
    processes running side by side never share one; the server counts as ready once its
    socket accepts a connection. */
class VirtualX
{
public:
    VirtualX()
    {
        for (int number = 100 + (int) (::getpid() % 400), tries = 0; tries < 50 && display.empty(); ++number, ++tries)
            tryStart (number);
    }

    ~VirtualX()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
        if (claim.isNotEmpty())
            juce::File (claim).deleteFile();
    }

    std::string display;

private:
    static bool accepts (int number)
    {
        const int socketFd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        if (socketFd < 0)
            return false;
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf (address.sun_path, sizeof (address.sun_path), "/tmp/.X11-unix/X%d", number);
        const bool connected = ::connect (socketFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
        ::close (socketFd);
        return connected;
    }

    void tryStart (int number)
    {
        const auto lock = "/tmp/qiv-test-display-" + juce::String (number) + ".lock";
        const int lockFd = ::open (lock.toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (lockFd < 0)
            return; // another test process holds it (or a stale claim: try the next number)
        ::close (lockFd);
        if (juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists() || accepts (number))
        {
            juce::File (lock).deleteFile();
            return; // a server of someone else runs there
        }

        std::vector<std::string> args { "Xvfb", ":" + std::to_string (number), "-nolisten", "tcp", "-noreset",
                                        "-screen", "0", "1920x1080x24" };
        auto argv = spawnPointers (args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        const int spawned = posix_spawnp (&child, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        if (spawned != 0)
        {
            juce::File (lock).deleteFile();
            return;
        }

        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitLimitMs);
        while (std::chrono::steady_clock::now() < until)
        {
            if (accepts (number))
            {
                pid = child;
                claim = lock;
                display = ":" + std::to_string (number);
                return;
            }
            if (::waitpid (child, nullptr, WNOHANG) == child)
            {
                juce::File (lock).deleteFile();
                return; // the server gave up (its number was taken after all)
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        ::kill (child, SIGTERM);
        ::waitpid (child, nullptr, 0);
        juce::File (lock).deleteFile();
    }

    pid_t pid = -1;
    juce::String claim;
};

/** Stopped when the process ends, after the toolkit has closed its connection to it. */
std::unique_ptr<VirtualX>& virtualX()
{
    static std::unique_ptr<VirtualX> instance;
    return instance;
}
} // namespace

std::string virtualDisplay()
{
    if (virtualX() == nullptr)
        virtualX() = std::make_unique<VirtualX>();
    return virtualX()->display;
}

bool useVirtualDisplay()
{
    const auto display = virtualDisplay();
    if (display.empty())
        return false;
    ::setenv ("DISPLAY", display.c_str(), 1);
    return true;
}
} // namespace qiv::test
