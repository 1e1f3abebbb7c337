/*
 * Provides a read-only, buffered stream over a POSIX descriptor. The constructor accepts only a
 * regular file, checked once by path before a non-blocking open and again on the open descriptor.
 * Reads are served from a 64 KiB window starting at bufferStart. A miss refills the window with
 * pread at the current position, while a request as large as the buffer bypasses it. The position
 * is a plain counter, so seeking costs nothing, and a seek past the end simply makes reads return
 * 0.
 */
#include <qiv_loudness/filecheck/CheckedInputStream.h>

#include <common/util/PluginPaths.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LoudnessFileCheck
{
CheckedInputStream::CheckedInputStream (const juce::File& source)
{
    const auto path = systemPath (source.getFullPathName());
    struct stat info {};
    // Opening a device or FIFO may block or have effects of its own: only regular files are opened.
    if (::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
        return;
    descriptor = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    // This re-check on the descriptor catches a path that was swapped for a non-regular file
    // between stat and open.
    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (descriptor);
        descriptor = -1;
        return;
    }
    // The size is captured once. getTotalLength and isExhausted keep reporting it even if the file
    // changes later.
    length = (std::int64_t) info.st_size;
    // The buffer is allocated only for an open file, and read returns 0 early when the file is not
    // open.
    buffer.resize ((std::size_t) bufferSize);
}

CheckedInputStream::~CheckedInputStream()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

juce::int64 CheckedInputStream::getTotalLength()
{
    return length;
}

bool CheckedInputStream::isExhausted()
{
    return position >= length;
}

juce::int64 CheckedInputStream::getPosition()
{
    return position;
}

bool CheckedInputStream::setPosition (juce::int64 newPosition)
{
    // A negative position clamps to 0. A position past the end is accepted, and later reads then
    // deliver nothing.
    position = std::max<juce::int64> (0, newPosition);
    return true;
}

int CheckedInputStream::readAt (char* destination, int bytes, std::int64_t offset)
{
    int delivered = 0;
    while (delivered < bytes)
    {
        // pread uses an absolute offset, so the descriptor's own file offset is never used. EINTR
        // is retried. Any other error sets failed and returns the bytes gathered so far, and 0
        // means end of file.
        const auto got = ::pread (descriptor, destination + delivered, (std::size_t) (bytes - delivered), (off_t) (offset + delivered));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        delivered += (int) got;
    }
    return delivered;
}

int CheckedInputStream::read (void* destination, int bytesToRead)
{
    if (descriptor < 0 || bytesToRead <= 0)
        return 0;

    auto* out = static_cast<char*> (destination);
    int delivered = 0;
    while (delivered < bytesToRead)
    {
        // A hit copies straight from the window, e.g. with bufferStart 0, bufferFill 65536 and
        // position 100, a 10-byte read copies bytes 100..109 with no system call.
        if (position >= bufferStart && position < bufferStart + bufferFill)
        {
            const auto offset = (std::size_t) (position - bufferStart);
            const int n = std::min (bufferFill - (int) offset, bytesToRead - delivered);
            std::memcpy (out + delivered, buffer.data() + offset, (std::size_t) n);
            delivered += n;
            position += n;
            continue;
        }
        if (position >= length)
            break;

        const int wanted = bytesToRead - delivered;
        // A request of at least bufferSize is read straight into the destination, and the loop
        // ends after one readAt. The old window stays as it was.
        if (wanted >= bufferSize)
        {
            const int got = readAt (out + delivered, wanted, position);
            delivered += got;
            position += got;
            break;
        }
        bufferStart = position;
        bufferFill = readAt (buffer.data(), bufferSize, position);
        // A refill of zero bytes, from end of file or an error, ends the loop with whatever was
        // already copied.
        if (bufferFill == 0)
            break;
    }
    return delivered;
}
} // namespace LoudnessFileCheck
