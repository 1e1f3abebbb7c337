#include <common/util/PluginUntrustedFile.h>

#include <common/util/PluginPaths.h>
#include <common/util/PluginUntrustedText.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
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

/** True when a file can be made in the folder: it is a folder that takes new files, or the
    nearest folder above it that exists is, and the first missing folder below that can be made
    (made and removed again: only the system knows, root included, that /proc takes none). */
bool canMakeFileIn (const juce::File& folder)
{
    auto existing = folder;
    std::optional<juce::File> firstMissing;
    struct stat info {};
    while (::stat (systemPath (existing.getFullPathName()).c_str(), &info) != 0)
    {
        const auto parent = existing.getParentDirectory();
        if (errno != ENOENT || parent == existing)
            return false;
        firstMissing = existing;
        existing = parent;
    }
    if (! S_ISDIR (info.st_mode) || ::access (systemPath (existing.getFullPathName()).c_str(), W_OK | X_OK) != 0)
        return false;
    if (! firstMissing.has_value())
        return true;
    const auto made = systemPath (firstMissing->getFullPathName());
    if (::mkdir (made.c_str(), 0700) != 0)
        return false;
    ::rmdir (made.c_str());
    return true;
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
    return PluginUntrustedText::fromFileBytes (block.getData(), block.getSize());
}

juce::String refusalToWrite (const juce::File& file)
{
    const juce::String cannotTake ("a path the system cannot take");
    if (file.getFullPathName().isEmpty())
        return cannotTake;
    struct stat info {};
    if (::stat (systemPath (file.getFullPathName()).c_str(), &info) != 0)
    {
        // ENOTDIR: a part of the path is a file, which the write would have to replace.
        if (errno == ENOENT)
            return {};
        return errno == ENOTDIR ? juce::String ("not a regular file") : cannotTake;
    }
    return S_ISREG (info.st_mode) ? juce::String() : juce::String ("not a regular file");
}

bool isReplaceableAsFile (const juce::File& file)
{
    return refusalToWrite (file).isEmpty();
}

bool commitTemporary (const juce::TemporaryFile& temporary)
{
    const auto target = temporary.getTargetFile();
    if (! isReplaceableAsFile (target))
        return false;
    // rename() replaces a file and refuses a folder; the rule above refused anything else.
    return ::rename (systemPath (temporary.getFile().getFullPathName()).c_str(), systemPath (target.getFullPathName()).c_str()) == 0;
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
    return commitTemporary (temporary);
}

bool replaceWithBytes (const juce::File& file, const void* bytes, std::size_t size)
{
    return replaceWithStream (file, [bytes, size] (juce::OutputStream& out) { out.write (bytes, size); });
}

int openGrowingFile (const juce::File& file)
{
    if (! isReplaceableAsFile (file))
        return -1;
    const int fd = ::open (systemPath (file.getFullPathName()).c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || ::ftruncate (fd, 0) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

void RunFiles::addInput (const juce::File& file)
{
    inputs.push_back (file);
}

void RunFiles::addOutput (const juce::File& file, const juce::String& subject, const juce::String& object)
{
    outputs.push_back ({ file, subject, object });
}

juce::String RunFiles::check() const
{
    std::vector<PluginFileIdentity> inputIds, outputIds;
    for (const auto& input : inputs)
        inputIds.push_back (PluginFileIdentity::of (input));
    for (const auto& output : outputs)
    {
        const auto refused = [&output] (const juce::String& why) { return output.subject + " is " + why + ", refused: " + output.file.getFullPathName(); };
        const auto id = PluginFileIdentity::of (output.file);
        for (const auto& input : inputIds)
            if (id.isSameFileAs (input))
                return refused ("an input file");
        for (std::size_t earlier = 0; earlier < outputIds.size(); ++earlier)
            if (id.isSameFileAs (outputIds[earlier]))
                return refused (outputs[earlier].object);
        // Its writer makes the folder: a folder that cannot be made or takes no files (a part
        // of the path that is a file, a file system that is read only) fails the run here.
        if (output.file != juce::File() && ! canMakeFileIn (output.file.getParentDirectory()))
            return output.subject + " cannot be written: " + output.file.getFullPathName();
        if (const auto why = refusalToWrite (output.file); why.isNotEmpty())
            return refused (why);
        outputIds.push_back (id);
    }
    return {};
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
