#include <common/util/PluginUntrustedFile.h>

#include <common/util/PluginPaths.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PluginUntrustedFile
{
namespace
{
Read kindOf (const struct stat& info, std::int64_t maxBytes)
{
    if (S_ISDIR (info.st_mode))
        return Read::folder;
    if (! S_ISREG (info.st_mode))
        return Read::notRegular;
    if (info.st_size > maxBytes)
        return Read::tooLarge;
    return Read::ok;
}
} // namespace

Read readRegularFile (const juce::File& file, std::int64_t maxBytes, juce::MemoryBlock& block)
{
    block.reset();
    if (file.getFullPathName().isEmpty())
        return Read::missing;
    const auto path = systemPath (file.getFullPathName());

    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Read::missing : Read::unreadable;
    if (const auto kind = kindOf (info, maxBytes); kind != Read::ok)
        return kind;

    // Non-blocking: should the name have become a FIFO since the stat, the open still returns
    // at once and the check of the opened file refuses it.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? Read::missing : Read::unreadable;

    auto result = ::fstat (fd, &info) == 0 ? kindOf (info, maxBytes) : Read::unreadable;
    std::array<char, 65536> chunk {};
    std::int64_t total = 0;

    while (result == Read::ok)
    {
        const auto got = ::read (fd, chunk.data(), chunk.size());
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno != EINTR)
                result = Read::unreadable;
            continue;
        }
        total += got;
        if (total > maxBytes)
            result = Read::tooLarge; // the file grew after the check
        else
            block.append (chunk.data(), (std::size_t) got);
    }

    ::close (fd);
    if (result != Read::ok)
        block.reset();
    return result;
}

juce::String textOf (const juce::MemoryBlock& block)
{
    // JUCE's UTF-8 decoding looks up to three bytes past a sequence cut at the end of the
    // data; zeros there stop it inside our own buffer.
    juce::MemoryBlock terminated (block.getSize() + 4, true);
    terminated.copyFrom (block.getData(), 0, block.getSize());
    return juce::String::createStringFromData (terminated.getData(), (int) block.getSize());
}

bool isReplaceableAsFile (const juce::File& file)
{
    struct stat info {};
    if (::stat (systemPath (file.getFullPathName()).c_str(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG (info.st_mode);
}

bool replaceWithStream (const juce::File& file, const std::function<void (juce::OutputStream&)>& produce)
{
    if (! isReplaceableAsFile (file))
        return false;
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return false;
        produce (out);
        if (! flushCompletely (out))
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

bool flushCompletely (juce::FileOutputStream& stream)
{
    stream.flush();
    return stream.getStatus().wasOk() && stream.getFile().getSize() == stream.getPosition();
}

bool flushCompletely (juce::AudioFormatWriter& writer, juce::FileOutputStream& stream)
{
    return writer.flush() && flushCompletely (stream);
}
} // namespace PluginUntrustedFile
