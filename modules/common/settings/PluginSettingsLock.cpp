/*
 * Holds an exclusive cross-process flock on a ".lock" sibling of a settings file. The constructor
 * makes the folder, opens the lock file without following a link and checks that it is a regular
 * file with one link. It then retries a non-blocking flock every 5 ms until the deadline; only
 * success stores the descriptor, and the destructor's close releases the lock.
 */
#include <common/settings/PluginSettingsLock.h>

#include <common/util/PluginPaths.h>
#include <common/util/PluginUntrustedFile.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

juce::File PluginSettingsLock::lockFileFor (const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile (settingsFile.getFileName() + ".lock");
}

PluginSettingsLock::PluginSettingsLock (const juce::File& settingsFile, int timeoutMs)
{
    const auto lockFile = lockFileFor (settingsFile);
    // The folder stays with the lock file, which outlives the lock.
    PluginUntrustedFile::MadeFolders made;
    PluginUntrustedFile::makeFolders (lockFile.getParentDirectory(), made);

    int fd = -1;
    // Retried while a signal interrupts the open; any other failure leaves the lock not held.
    do
        fd = ::open (systemPath (lockFile.getFullPathName()).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    made.keep();

    struct stat info {};
    // A file of another kind, or one with a second link, is left alone and not locked.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_nlink != 1)
    {
        ::close (fd);
        return;
    }

    // A negative timeout counts as 0, which allows exactly one try.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            descriptor = fd;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        // The signed difference survives the 32-bit counter's wrap: a deadline of 10 with the
        // counter at 0xFFFFFFF0 gives 26, so time is left.
        if ((juce::int32) (deadline - juce::Time::getMillisecondCounter()) <= 0)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    ::close (fd);
}

PluginSettingsLock::~PluginSettingsLock()
{
    if (descriptor >= 0)
        ::close (descriptor); // closing the only descriptor releases the lock
}
