// Writing to a file descriptor through the system call alone: usable from a signal handler,
// and for files and pipes alike.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace PluginFileDescriptor
{
/** Writes all bytes, retrying after interruptions and partial writes; false on an error. */
inline bool writeAll (int fd, const void* bytes, std::size_t length) noexcept
{
    const auto* next = static_cast<const char*> (bytes);
    while (length > 0)
    {
        const auto written = ::write (fd, next, length);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        length -= (std::size_t) written;
    }
    return true;
}
} // namespace PluginFileDescriptor
