#include <common/util/PluginStandardOutput.h>

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace
{
/** Fills each standard stream the process was started without with /dev/null; true when
    standard output was one of them. */
bool fillClosedStandardStreams() noexcept
{
    bool outputClosed = false;
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        outputClosed = outputClosed || fd == STDOUT_FILENO;
        const int opened = ::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
        {
            ::dup2 (opened, fd);
            ::close (opened);
        }
    }
    return outputClosed;
}

// Before main: the toolkit opens its message queue's sockets early, and the lowest free
// numbers would be the closed standard streams.
const bool outputClosedAtStart = fillClosedStandardStreams();
} // namespace

PluginStandardOutput::PluginStandardOutput() : failed (outputClosedAtStart)
{
}

PluginStandardOutput::~PluginStandardOutput()
{
    flush();
}

bool PluginStandardOutput::wasClosedAtStart() noexcept
{
    return outputClosedAtStart;
}

bool PluginStandardOutput::finish()
{
    flush();
    return ! failed;
}

void PluginStandardOutput::flush()
{
    std::cout.flush();
    failed = failed || ! std::cout.good();
}

bool PluginStandardOutput::write (const void* data, size_t numBytes)
{
    std::cout.write (static_cast<const char*> (data), (std::streamsize) numBytes);
    position += (juce::int64) numBytes;
    failed = failed || ! std::cout.good();
    return ! failed;
}
