#include <common/util/PluginUntrustedFile.h>

#include <common/util/PluginFileDescriptor.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginQuitSignals.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedText.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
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

/** The process's file mode creation mask, read without setting it (umask() would change it for
    every thread meanwhile); 022 when the system does not say. */
mode_t processUmask()
{
    mode_t mask = 022;
    const int fd = ::open ("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return mask;
    std::array<char, 4096> text {};
    std::size_t length = 0;
    for (ssize_t got = 0; length + 1 < text.size(); length += (std::size_t) got)
        if ((got = ::read (fd, text.data() + length, text.size() - 1 - length)) <= 0)
            break;
    ::close (fd);
    if (const char* line = std::strstr (text.data(), "\nUmask:"))
        mask = (mode_t) std::strtoul (line + 7, nullptr, 8) & 0777;
    return mask;
}

/** The runs whose check() has passed and that live: every move of a temporary file judges its
    target against them. */
std::mutex guardMutex;
std::vector<RunFiles*> guardedRuns;

/** guardMutex, with the quit signals held back on this thread while it is held: a thread making
    a file again (a file saved over, whose new identity the ending waits for) may wait for this
    lock to move the new one into place, so no ending may begin on a thread that holds it. A
    signal meanwhile is handled on another thread, or here once the lock is released. */
struct GuardLock
{
    const PluginQuitSignals::Hold hold;
    const std::lock_guard<std::mutex> lock { guardMutex };
};
} // namespace

MadeFolders::MadeFolders() = default;

MadeFolders::~MadeFolders()
{
    remove();
}

void MadeFolders::keep()
{
    const std::lock_guard lock (mutex);
    for (const auto& folder : folders)
        ::close (folder.parent);
    folders.clear();
}

void MadeFolders::remove()
{
    const std::lock_guard lock (mutex);
    // A folder is made after those above it: the last made goes first.
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
    {
        PluginPendingFile::removeIfMade (folder->parent, folder->name.c_str(), PluginPendingFile::Kind::folder, folder->device, folder->inode);
        ::close (folder->parent);
    }
    folders.clear();
}

bool MadeFolders::make (const std::string& path)
{
    struct stat info {};
    if (::stat (path.c_str(), &info) == 0)
        return S_ISDIR (info.st_mode);
    if (errno != ENOENT)
        return false;
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos || slash == 0 || ! make (path.substr (0, slash)))
        return false;
    // Made in the folder above, held open: it is removed from there, wherever that folder's
    // path leads by then.
    const int parent = ::open (path.substr (0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    const auto name = path.substr (slash + 1);
    // Registered before it is made: between the two a signal could end the process.
    auto pending = std::make_unique<PluginPendingFile> (parent, juce::File (pathFromBytes (path.data(), path.size())), PluginPendingFile::Kind::folder);
    if (::mkdirat (parent, name.c_str(), 0777) != 0)
    {
        const bool others = errno == EEXIST && ::fstatat (parent, name.c_str(), &info, 0) == 0 && S_ISDIR (info.st_mode);
        ::close (parent);
        return others;
    }
    if (::fstatat (parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        ::close (parent);
        return true;
    }
    pending->made ((std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino);
    folders.push_back ({ path, name, parent, (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino, std::move (pending) });
    return true;
}

bool makeFolders (const juce::File& folder, MadeFolders& made)
{
    const auto path = systemPath (folder.getFullPathName());
    const std::lock_guard lock (made.mutex);
    return ! path.empty() && path.front() == '/' && made.make (path);
}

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

Temporary::Temporary (const juce::File& targetFile) : named (targetFile), target (writeTarget (targetFile))
{
    if (target == juce::File())
        return;
    const auto folderPath = systemPath (target.getParentDirectory().getFullPathName());
    // The folder is held: the checks and the move act in it, wherever its path leads later. A
    // folder that may not be read is still written in; it is not flushed then.
    folder = ::open (folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folderSyncs = folder >= 0;
    if (folder < 0)
        folder = ::open (folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;

    targetName = systemPath (target.getFileName());
    const auto extension = systemPath (target.getFileExtension());
    // A hidden name of the target's length at most (a few random letters, up to a dozen),
    // keeping the extension (some writers choose their format by it) where it leaves room.
    const auto room = (int) targetName.size() - 1;
    const bool keepsExtension = room - (int) extension.size() >= 1 && extension.size() < targetName.size();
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
        if (candidate == targetName)
            continue;
        // Registered before it is made: between the two a signal could end the process. A name
        // found in use is not registered (the removal would take another's file).
        struct stat existing {};
        if (::fstatat (folder, candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const auto path = (folderPath == "/" ? "" : folderPath) + "/" + candidate;
        auto registration = std::make_unique<PluginPendingFile> (folder, juce::File (pathFromBytes (path.data(), path.size())), PluginPendingFile::Kind::file);
        const int fd = ::openat (folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        // A name that was not made here is given up as it is (its registration never armed).
        if (fd >= 0)
        {
            struct stat made {};
            ::fstat (fd, &made);
            device = (std::uint64_t) made.st_dev;
            inode = (std::uint64_t) made.st_ino;
            registration->made (device, inode);
            descriptor = fd;
            fileName = candidate;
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
    if (descriptor >= 0)
        ::close (descriptor);
    // Removed while it is the file made here (a name another put in its place is theirs).
    if (file != juce::File())
        PluginPendingFile::removeIfMade (folder, fileName.c_str(), PluginPendingFile::Kind::file, device, inode);
    if (folder >= 0)
        ::close (folder);
}

bool Temporary::finish()
{
    if (descriptor < 0)
        return false;
    struct stat mine {}, theirs {};
    bool finished = ::fstat (descriptor, &mine) == 0;
    auto mode = (mode_t) (0644 & ~processUmask());
    if (::fstatat (folder, targetName.c_str(), &theirs, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (theirs.st_mode))
    {
        // The owner where the system lets this process give it, else the group alone; the
        // set-user and set-group bits only with the owner or group they were given with.
        if (theirs.st_uid != mine.st_uid || theirs.st_gid != mine.st_gid)
            if (::fchown (descriptor, theirs.st_uid, theirs.st_gid) != 0)
                ::fchown (descriptor, (uid_t) -1, theirs.st_gid);
        finished = ::fstat (descriptor, &mine) == 0 && finished;
        mode = theirs.st_mode & 07777;
        if (mine.st_uid != theirs.st_uid)
            mode &= (mode_t) ~S_ISUID;
        if (mine.st_gid != theirs.st_gid)
            mode &= (mode_t) ~S_ISGID;
    }
    finished = ::fchmod (descriptor, mode) == 0 && finished;
    finished = (::fsync (descriptor) == 0 || errno == EINVAL) && finished;
    finished = ::close (descriptor) == 0 && finished;
    descriptor = -1;
    return finished;
}

Temporary::Move Temporary::judge (juce::String* otherObject) const
{
    if (file == juce::File() || descriptor >= 0)
        return Move::failed;
    // What the move replaces: nothing, or a regular file (never a link, which stays).
    struct stat there {};
    if (::fstatat (folder, targetName.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Move::done : Move::refused;
    const auto isInput = [] (const struct stat& info) {
        const RunFiles::Identity identity { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino };
        return std::any_of (guardedRuns.begin(), guardedRuns.end(), [&identity] (const RunFiles* run) {
            return std::find (run->inputIdentities.begin(), run->inputIdentities.end(), identity) != run->inputIdentities.end();
        });
    };
    if (! S_ISREG (there.st_mode))
    {
        // A link put in its place since is refused too, as an input when it leads to one.
        struct stat reached {};
        return S_ISLNK (there.st_mode) && ::fstatat (folder, targetName.c_str(), &reached, 0) == 0 && isInput (reached) ? Move::input : Move::refused;
    }
    if (isInput (there))
        return Move::input;
    const RunFiles::Identity replaced { (std::uint64_t) there.st_dev, (std::uint64_t) there.st_ino };
    for (const auto* run : guardedRuns)
    {
        for (const auto& output : run->outputs)
            if (output.file != named && std::find (output.moved.begin(), output.moved.end(), replaced) != output.moved.end())
            {
                if (otherObject != nullptr)
                    *otherObject = output.object;
                return Move::otherOutput;
            }
    }
    return Move::done;
}

Temporary::Move Temporary::move (juce::String* otherObject)
{
    if (descriptor >= 0 && ! finish())
        return Move::failed;
    {
        const GuardLock lock;
        if (const auto judged = judge (otherObject); judged != Move::done)
            return judged;
        // Only the file written here: the name may have been given to another meanwhile.
        struct stat still {};
        if (::fstatat (folder, fileName.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 || ! S_ISREG (still.st_mode)
            || (std::uint64_t) still.st_dev != device || (std::uint64_t) still.st_ino != inode)
            return Move::failed;
        // renameat() replaces a file and refuses a folder; judge() refused anything else.
        if (::renameat (folder, fileName.c_str(), folder, targetName.c_str()) != 0)
            return Move::failed;
        for (auto* run : guardedRuns)
            for (auto& output : run->outputs)
                if (output.file == named)
                    output.moved.push_back ({ device, inode });
    }
    file = juce::File();
    pending = nullptr;
    return ! folderSyncs || ::fsync (folder) == 0 || errno == EINVAL ? Move::done : Move::failed;
}

bool commitTemporary (Temporary& temporary)
{
    return temporary.move() == Temporary::Move::done;
}

FileStream::FileStream (const Temporary& temporary) : FileStream (temporary.getDescriptor())
{
}

FileStream::FileStream (int fileDescriptor)
{
    if (fileDescriptor >= 0)
        descriptor = ::fcntl (fileDescriptor, F_DUPFD_CLOEXEC, 0);
    // From the start: the duplicate shares the offset of any stream that wrote the file before.
    failed = descriptor < 0 || ::ftruncate (descriptor, 0) != 0 || ::lseek (descriptor, 0, SEEK_SET) != 0;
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
    Temporary temporary (file);
    {
        FileStream out (temporary);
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

RunFiles::RunFiles() = default;

RunFiles::~RunFiles()
{
    const GuardLock lock;
    guardedRuns.erase (std::remove (guardedRuns.begin(), guardedRuns.end(), this), guardedRuns.end());
}

void RunFiles::addInput (const juce::File& file)
{
    inputs.push_back (file);
}

void RunFiles::addOutput (const juce::File& file, const juce::String& subject, const juce::String& object, bool writtenInPlace)
{
    outputs.push_back ({ file, subject, object, writtenInPlace, nullptr, nullptr, {} });
}

juce::String RunFiles::check()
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

    const GuardLock lock;
    inputIdentities.clear();
    for (const auto& input : inputIds)
        if (input.exists)
            inputIdentities.push_back ({ input.device, input.inode });
    if (! guarding)
        guardedRuns.push_back (this);
    guarding = true;
    return {};
}

bool RunFiles::write (const juce::File& file, const std::function<void (juce::OutputStream&)>& produce)
{
    for (auto& output : outputs)
    {
        if (output.file != file)
            continue;
        output.written = nullptr;
        output.own = nullptr;
        if (! isReplaceableAsFile (file) || ! makeFolders (file.getParentDirectory(), madeFolders))
            return false;
        auto temporary = std::make_unique<Temporary> (file);
        {
            FileStream out (*temporary);
            if (! out.openedOk())
                return false;
            produce (out);
            if (! out.complete())
                return false;
        }
        output.own = std::move (temporary);
        output.written = output.own.get();
        return true;
    }
    jassertfalse; // not named to the run
    return false;
}

bool RunFiles::setWritten (const juce::File& file, Temporary& temporary)
{
    for (auto& output : outputs)
    {
        if (output.file != file)
            continue;
        output.own = nullptr;
        output.written = &temporary;
        return true;
    }
    jassertfalse; // not named to the run
    return false;
}

juce::String RunFiles::commit (juce::StringArray* replaced)
{
    // A signal that would end the process meanwhile waits until the set is moved.
    const PluginQuitSignals::Defer defer;
    // Judged whole first: one that cannot be moved leaves every target as it was.
    juce::String why;
    for (auto& output : outputs)
        if (why.isEmpty() && output.written != nullptr && ! output.written->finish())
            why = refusal (output, Temporary::Move::failed, {});
    if (why.isEmpty())
    {
        // Two outputs whose targets became one place (links re-pointed) would replace each other.
        struct Place
        {
            Identity folder;
            const std::string* name = nullptr;
            const Output* output = nullptr;
        };
        std::vector<Place> places;
        const GuardLock lock;
        for (auto& output : outputs)
        {
            if (output.written == nullptr)
                continue;
            juce::String other;
            auto judged = output.written->judge (&other);
            struct stat folder {};
            if (judged == Temporary::Move::done && ::fstat (output.written->folder, &folder) == 0)
            {
                const Place place { { (std::uint64_t) folder.st_dev, (std::uint64_t) folder.st_ino }, &output.written->targetName, &output };
                for (const auto& earlier : places)
                    if (earlier.folder == place.folder && *earlier.name == *place.name)
                    {
                        judged = Temporary::Move::otherOutput;
                        other = earlier.output->object;
                    }
                places.push_back (place);
            }
            if (judged != Temporary::Move::done)
            {
                why = refusal (output, judged, other);
                break;
            }
        }
    }
    for (auto& output : outputs)
    {
        juce::String other;
        if (why.isEmpty() && output.written != nullptr)
        {
            if (const auto moved = output.written->move (&other); moved != Temporary::Move::done)
                why = refusal (output, moved, other);
            else if (replaced != nullptr)
                replaced->add (shownPath (output.file));
        }
        output.written = nullptr;
        output.own = nullptr;
    }
    if (why.isEmpty())
        madeFolders.keep();
    return why;
}

juce::String RunFiles::refusal (const Output& output, Temporary::Move why, const juce::String& otherObject) const
{
    const auto path = shownPath (output.file);
    switch (why)
    {
        case Temporary::Move::done: return {};
        case Temporary::Move::input: return output.subject + " is an input file, refused: " + path;
        case Temporary::Move::otherOutput: return output.subject + " is " + otherObject + ", refused: " + path;
        case Temporary::Move::refused:
        {
            const auto reason = refusalToWrite (output.file);
            return output.subject + " is " + (reason.isNotEmpty() ? reason : juce::String ("not a regular file")) + ", refused: " + path;
        }
        case Temporary::Move::failed: break;
    }
    return output.subject + " cannot be written: " + path;
}

bool flushCompletely (juce::AudioFormatWriter& writer, FileStream& stream)
{
    return writer.flush() && stream.complete();
}
} // namespace PluginUntrustedFile
