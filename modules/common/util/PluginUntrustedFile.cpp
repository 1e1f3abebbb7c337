#include <common/util/PluginUntrustedFile.h>

#include <common/util/PluginFileDescriptor.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedText.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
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

juce::File writeTarget (const juce::File& file)
{
    const auto named = systemPath (file.getFullPathName());
    auto path = named;
    bool followed = false;
    for (int links = 0; ! path.empty(); ++links)
    {
        struct stat info {};
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            break;
        std::string text (PATH_MAX, '\0');
        const auto length = ::readlink (path.c_str(), text.data(), text.size());
        if (links == 40 || length <= 0 || (std::size_t) length >= text.size())
            return {};
        text.resize ((std::size_t) length);
        path = text.front() == '/' ? text : path.substr (0, path.rfind ('/') + 1) + text;
        followed = true;
    }
    if (! followed)
        return file;

    // The folder as the system reaches it (the toolkit's paths take ".." by the text alone).
    const auto slash = path.rfind ('/');
    const auto name = path.substr (slash + 1);
    if (name.empty() || name == "." || name == "..")
        return {};
    char* folder = ::realpath (slash == 0 ? "/" : path.substr (0, slash).c_str(), nullptr);
    if (folder == nullptr)
        return {};
    std::string resolved (folder);
    std::free (folder);
    resolved += (resolved.back() == '/' ? "" : "/") + name;

    // What the link's text names must be what the system reaches through the link.
    struct stat through {}, reached {};
    if (::stat (named.c_str(), &through) == 0)
    {
        if (::stat (resolved.c_str(), &reached) != 0 || reached.st_dev != through.st_dev || reached.st_ino != through.st_ino)
            return {};
    }
    else if (errno != ENOENT || ::lstat (resolved.c_str(), &reached) == 0 || errno != ENOENT)
    {
        return {};
    }
    return juce::File (pathFromBytes (resolved.data(), resolved.size()));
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
        if (errno == ENOTDIR)
            return "not a regular file";
        if (errno != ENOENT)
            return cannotTake;
    }
    else if (! S_ISREG (info.st_mode))
    {
        return "not a regular file";
    }
    return writeTarget (file) == juce::File() ? cannotTake : juce::String();
}

juce::String refusalToWriteInPlace (const juce::File& file)
{
    if (auto why = refusalToWrite (file); why.isNotEmpty())
        return why;
    struct stat info {};
    if (::lstat (systemPath (file.getFullPathName()).c_str(), &info) != 0)
        return {};
    if (S_ISLNK (info.st_mode))
        return "a link";
    return info.st_nlink > 1 ? juce::String ("a file with other names") : juce::String();
}

bool isReplaceableAsFile (const juce::File& file)
{
    return refusalToWrite (file).isEmpty();
}

Temporary::Temporary (const juce::File& targetFile, bool removedOnFatalSignal) : target (writeTarget (targetFile))
{
    if (target == juce::File())
        return;
    const auto folder = systemPath (target.getParentDirectory().getFullPathName());
    const auto name = systemPath (target.getFileName());
    const auto extension = systemPath (target.getFileExtension());
    // A hidden name of the target's length at most (a few random letters, up to a dozen),
    // keeping the extension (some writers choose their format by it) where it leaves room.
    const auto room = (int) name.size() - 1;
    const bool keepsExtension = room - (int) extension.size() >= 1 && extension.size() < name.size();
    const auto letters = juce::jlimit (1, 12, keepsExtension ? room - (int) extension.size() : room);
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    juce::Random random;
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        std::string candidate (".");
        for (int i = 0; i < letters; ++i)
            candidate += alphabet[random.nextInt ((int) sizeof (alphabet) - 1)];
        if (keepsExtension)
            candidate += extension;
        if (candidate == name)
            continue;
        const auto path = (folder == "/" ? "" : folder) + "/" + candidate;
        // Registered before it is made: between the two a signal could end the process. A name
        // found in use is not registered (the removal would take another's file).
        std::unique_ptr<PluginPendingFile> registration;
        if (removedOnFatalSignal)
        {
            struct stat existing {};
            if (::lstat (path.c_str(), &existing) == 0)
                continue;
            registration = std::make_unique<PluginPendingFile> (juce::File (pathFromBytes (path.data(), path.size())));
        }
        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0)
        {
            ::close (fd);
            file = juce::File (pathFromBytes (path.data(), path.size()));
            pending = std::move (registration);
            return;
        }
        if (errno != EEXIST)
            return;
    }
}

Temporary::~Temporary()
{
    if (file != juce::File())
        ::unlink (systemPath (file.getFullPathName()).c_str());
}

bool commitTemporary (const Temporary& temporary)
{
    const auto target = temporary.getTargetFile();
    if (temporary.getFile() == juce::File() || target != writeTarget (target) || ! isReplaceableAsFile (target))
        return false;
    // rename() replaces a file and refuses a folder; the rule above refused anything else.
    return ::rename (systemPath (temporary.getFile().getFullPathName()).c_str(), systemPath (target.getFullPathName()).c_str()) == 0;
}

FileStream::FileStream (const juce::File& file)
{
    if (file != juce::File())
        descriptor = ::open (systemPath (file.getFullPathName()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    failed = descriptor < 0;
    buffer.reserve (65536);
}

FileStream::~FileStream()
{
    writeBuffer();
    if (descriptor >= 0)
        ::close (descriptor);
}

bool FileStream::writeBuffer()
{
    if (! buffer.empty())
    {
        // writeAll carries on after a write the system cut short; the next one says why.
        if (failed || ! PluginFileDescriptor::writeAll (descriptor, buffer.data(), buffer.size()))
            failed = true;
        buffer.clear();
    }
    return ! failed;
}

void FileStream::flush()
{
    writeBuffer();
}

bool FileStream::complete()
{
    struct stat info {};
    return writeBuffer() && ::fstat (descriptor, &info) == 0 && (juce::int64) info.st_size == end;
}

bool FileStream::setPosition (juce::int64 newPosition)
{
    if (newPosition == position)
        return ! failed;
    if (! writeBuffer() || newPosition < 0 || ::lseek (descriptor, (off_t) newPosition, SEEK_SET) != (off_t) newPosition)
        return false;
    position = newPosition;
    return true;
}

bool FileStream::write (const void* data, size_t numBytes)
{
    if (failed)
        return false;
    const auto* bytes = static_cast<const char*> (data);
    if (buffer.size() + numBytes > buffer.capacity())
    {
        if (! writeBuffer())
            return false;
        if (numBytes >= buffer.capacity())
        {
            failed = ! PluginFileDescriptor::writeAll (descriptor, bytes, numBytes);
            numBytes = failed ? 0 : numBytes;
            bytes = nullptr;
        }
    }
    if (bytes != nullptr)
        buffer.insert (buffer.end(), bytes, bytes + numBytes);
    position += (juce::int64) numBytes;
    end = std::max (end, position);
    return ! failed;
}

bool replaceWithStream (const juce::File& file, const std::function<void (juce::OutputStream&)>& produce)
{
    if (! isReplaceableAsFile (file))
        return false;
    const Temporary temporary (file);
    {
        FileStream out (temporary.getFile());
        if (! out.openedOk())
            return false;
        produce (out);
        if (! out.complete())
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
    if (refusalToWriteInPlace (file).isNotEmpty())
        return -1;
    const int fd = ::open (systemPath (file.getFullPathName()).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_nlink != 1 || ::ftruncate (fd, 0) != 0)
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

void RunFiles::addOutput (const juce::File& file, const juce::String& subject, const juce::String& object, bool writtenInPlace)
{
    outputs.push_back ({ file, subject, object, writtenInPlace });
}

juce::String RunFiles::check() const
{
    std::vector<PluginFileIdentity> inputIds, outputIds;
    for (const auto& input : inputs)
        inputIds.push_back (PluginFileIdentity::of (input));
    for (const auto& output : outputs)
    {
        const auto refused = [&output] (const juce::String& why) { return output.subject + " is " + why + ", refused: " + shownPath (output.file); };
        const auto id = PluginFileIdentity::of (output.file);
        for (const auto& input : inputIds)
            if (id.isSameFileAs (input))
                return refused ("an input file");
        for (std::size_t earlier = 0; earlier < outputIds.size(); ++earlier)
            if (id.isSameFileAs (outputIds[earlier]))
                return refused (outputs[earlier].object);
        // Its writer makes the folder: a folder that cannot be made or takes no files (a part
        // of the path that is a file, a file system that is read only) fails the run here.
        const auto target = writeTarget (output.file);
        if (target != juce::File() && ! canMakeFileIn (target.getParentDirectory()))
            return output.subject + " cannot be written: " + shownPath (output.file);
        if (const auto why = output.inPlace ? refusalToWriteInPlace (output.file) : refusalToWrite (output.file); why.isNotEmpty())
            return refused (why);
        outputIds.push_back (id);
    }
    return {};
}

bool flushCompletely (juce::AudioFormatWriter& writer, FileStream& stream)
{
    return writer.flush() && stream.complete();
}
} // namespace PluginUntrustedFile
