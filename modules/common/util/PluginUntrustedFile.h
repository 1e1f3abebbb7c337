// Reading a whole file named from outside the program: only a regular file is read (a FIFO,
// a device or a folder is never read, so nothing blocks or streams forever), and only up to
// a size the caller allows. Writing one: every writer of the program asks refusalToWrite
// whether a path may be written (a new file or an existing regular file, never a folder, FIFO,
// socket or device), writes a hidden temporary file beside the file a write lands on (a link's
// target: the link stays) through the descriptor it made it with, and moves that over it only
// once every byte is written and on the disk, with the mode (owner, group) of the file it
// replaces; a run names its inputs and outputs to RunFiles before it starts, which refuses
// outputs that are inputs or each other, or whose folder cannot be made or written, and keeps
// every later move off its inputs.
#pragma once

#include <common/util/PluginPendingFile.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace juce
{
class AudioFormatWriter;
}

namespace PluginUntrustedFile
{
enum class Read
{
    ok,
    missing,     ///< no such file (or an empty path)
    folder,
    notRegular,  ///< a FIFO, socket or device
    tooLarge,
    unreadable   ///< no permission or a read error
};

/** Fills `block` with the file's bytes (links followed) when the file is a regular file of at
    most maxBytes; otherwise leaves it empty and says why. */
Read readRegularFile (const juce::File& file, std::int64_t maxBytes, juce::MemoryBlock& block);

/** The bytes as text, decoded as juce::File::loadFileAsString decodes a file (UTF-8, or UTF-16
    after its byte-order mark), but always as well-formed text (PluginUntrustedText::fromFileBytes):
    bytes that are not well-formed UTF-8 are read as Windows-1252. */
juce::String textOf (const juce::MemoryBlock& block);

/** Where a write to the path lands: a symbolic link (or a chain of them) is followed to its
    target, which need not exist yet; a path that is no link is itself. An invalid file when the
    links cannot be followed: a loop, a target in a folder that does not exist, or a link whose
    text names something else than the system reaches through it (a descriptor's link in /proc). */
juce::File writeTarget (const juce::File& file);

/** Why nothing may be written at the path, empty when it may: the one rule of every writer.
    A new file (nothing there yet, links followed) or an existing regular file may be written;
    a folder, FIFO, socket or device is refused ("not a regular file"; also a path that runs
    through a file), and so is a path the system cannot take ("a path the system cannot take":
    too long, too many links, a link that cannot be followed, no permission to look). */
juce::String refusalToWrite (const juce::File& file);

/** Why a file written in place (opened, not replaced, such as a log) may not be written, empty
    when it may: what refusalToWrite refuses, a symbolic link ("a link": the name was not chosen
    to point elsewhere) and a regular file with more than one name ("a file with other names":
    writing it would change them). */
juce::String refusalToWriteInPlace (const juce::File& file);

/** refusalToWrite has nothing against the path. */
bool isReplaceableAsFile (const juce::File& file);

/** The folders makeFolders made for the outputs of one run (or one writer): each is registered
    (PluginPendingFile) from before it is made until the run ends, so that a signal ending the
    process removes it while it is empty. Unless the run keeps them (its outputs are in place),
    their holder removes those that are empty, deepest first, when it goes: a run that fails or
    is stopped leaves no folder it made, and a folder that was there before is none of them.
    Folders may be made into it from several threads. */
class MadeFolders
{
public:
    MadeFolders();
    ~MadeFolders();

    MadeFolders (const MadeFolders&) = delete;
    MadeFolders& operator= (const MadeFolders&) = delete;

    /** The folders stay; they are no longer the holder's. */
    void keep();
    /** Removes those that are still empty and still the folder made, deepest first, each from
        the folder it was made in (PluginPendingFile::removeIfMade); they are no longer the
        holder's. */
    void remove();

private:
    friend bool makeFolders (const juce::File& folder, MadeFolders& made);
    struct Folder
    {
        std::string path, name;
        int parent = -1; ///< the folder it was made in, held open
        std::uint64_t device = 0, inode = 0;
        std::unique_ptr<PluginPendingFile> pending;
    };
    /** Makes the folder at `path` and every missing one above it, each recorded. */
    bool make (const std::string& path);

    std::mutex mutex;
    std::vector<Folder> folders; ///< in the order made: a folder after those above it
};

/** Makes the folder and every missing folder above it (their names' bytes kept, as every path
    here), for the writers that make the folder of what they write, as 0777 less the umask;
    every folder made is the holder's (MadeFolders). True when it is a folder afterwards. */
bool makeFolders (const juce::File& folder, MadeFolders& made);

/** A new, empty file made to be moved over `target` once complete: in the folder of the file a
    write to `target` lands on (writeTarget), under a hidden name of random letters that is no longer than
    that file's own name (one byte longer for a name of one byte), so that wherever the target
    fits the temporary file fits too. Made exclusively, readable by the owner alone, and written
    through the descriptor it was made with, never through its name; its name is registered
    (PluginPendingFile) from before the file exists to after it is gone, so that a signal ending
    the process at any point leaves none. Removed with its holder unless it was moved. */
class Temporary
{
public:
    explicit Temporary (const juce::File& target);
    ~Temporary();

    Temporary (const Temporary&) = delete;
    Temporary& operator= (const Temporary&) = delete;

    /** The temporary file; an invalid file when none could be made. */
    const juce::File& getFile() const noexcept { return file; }
    /** Where it goes: the target with its links followed. */
    const juce::File& getTargetFile() const noexcept { return target; }
    /** The descriptor the file was made with (open for writing, close-on-exec), -1 when none
        was made or once committed. */
    int getDescriptor() const noexcept { return descriptor; }

private:
    friend bool commitTemporary (Temporary&);
    friend class RunFiles;

    enum class Move
    {
        done,
        refused,       ///< the target is no longer a file that may be replaced
        input,         ///< the target is an input of a run that lives (RunFiles)
        otherOutput,   ///< the target was written for another output of such a run
        failed
    };
    /** Gives the file the target's mode (and owner and group where the system lets it), the
        default one of a new file without a target, flushes it to the disk and closes it. */
    bool finish();
    /** What the move would meet, as judged now (with the runs' guard held); `otherObject` takes
        the other output's object for Move::otherOutput. */
    Move judge (juce::String* otherObject) const;
    /** Finishes the file where that is still to do and moves it over its target once judge()
        allows it and the name still holds the file that was written, then flushes the folder. */
    Move move (juce::String* otherObject = nullptr);

    juce::File named, target, file;
    std::string targetName, fileName;
    int folder = -1, descriptor = -1;
    bool folderSyncs = false;
    std::uint64_t device = 0, inode = 0;
    std::unique_ptr<PluginPendingFile> pending;
};

/** Moves a complete temporary file over its target (Temporary's finish, then its move): only
    while the target may still be written (it may have become a FIFO, device or link meanwhile;
    a folder is never replaced, where the toolkit's own move would remove an empty one first),
    is no input of a run that lives (RunFiles, device and inode of what the move replaces), and
    only the file that was written. False when the target was refused or anything failed (the
    temporary file stays with its holder, which deletes it). */
bool commitTemporary (Temporary& temporary);

/** A file written from the start, every write checked: a write the system cuts short is carried
    on and one that fails is kept as failed (the toolkit's stream moves on past a cut-short write
    as if it were whole). complete() then says whether the file holds every byte written. */
class FileStream : public juce::OutputStream
{
public:
    /** Writes the temporary file through its own descriptor (a duplicate), emptied first. */
    explicit FileStream (const Temporary& temporary);
    /** Writes the file open on the descriptor (a file made exclusively, never reopened by name)
        through a duplicate of it, emptied first; the descriptor stays its owner's. */
    explicit FileStream (int fileDescriptor);
    ~FileStream() override;

    bool openedOk() const noexcept { return descriptor >= 0; }
    /** Writes out what is buffered; true when every byte written so far reached the file and
        the file is as long as the furthest byte written. */
    bool complete();

    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

private:
    bool writeBuffer();

    int descriptor = -1;
    bool failed = false;
    juce::int64 position = 0, end = 0;
    std::vector<char> buffer;
};

/** Replaces a replaceable file with the bytes `produce` writes, as they are: through a hidden
    temporary file beside it that is renamed over it once complete (commitTemporary), so a
    failed write (a full disk) leaves the old file whole. False when anything failed. */
bool replaceWithStream (const juce::File& file, const std::function<void (juce::OutputStream&)>& produce);

/** Replaces the file with the bytes, as replaceWithStream does. */
bool replaceWithBytes (const juce::File& file, const void* bytes, std::size_t size);

/** Opens a file that is written in place as it grows (a log), emptied first: the descriptor
    (close-on-exec), or -1 when refusalToWriteInPlace refuses the path or it cannot be opened.
    Opened without following a link, without blocking and judged again once open, so a link,
    FIFO or device put there meanwhile is never written. */
int openGrowingFile (const juce::File& file);

/** The files one run reads and writes, named before it starts. check() refuses an output that
    refusalToWrite refuses, one whose folder cannot be made or written (its writer makes it), one
    that names an input, and one that another output names: names are compared as the file
    system compares them (PluginFileIdentity), so a link, a hard link or ".." cannot hide a match.
    Once check() has passed and while the RunFiles lives, the write rule holds at every move of a
    temporary file in the process too (commitTemporary): it replaces none of the inputs, and none
    of the files moved into place for another output, by the device and inode of what it would
    replace then (a link re-pointed after the check included). */
class RunFiles
{
public:
    RunFiles();
    ~RunFiles();

    RunFiles (const RunFiles&) = delete;
    RunFiles& operator= (const RunFiles&) = delete;

    void addInput (const juce::File& file);
    /** `subject` names the output at the start of a message ("Capture output"), `object` after
        "is" in another output's message ("the output file"). One written in place is judged by
        refusalToWriteInPlace. */
    void addOutput (const juce::File& file, const juce::String& subject, const juce::String& object, bool writtenInPlace = false);

    /** The first refusal as one line without a line feed, in the order the outputs were added
        ("<subject> is an input file, refused: <path>", "<subject> is <object of an earlier
        output>, refused: <path>", "<subject> cannot be written: <path>" when its folder can
        neither take files nor be made, a path through a file included, "<subject> is <what
        refusalToWrite or refusalToWriteInPlace says>, refused: <path>"); empty when every output may be written. Nothing is
        made: a missing folder is made and removed again to see that it can be. */
    juce::String check();

    /** Writes an output added before (the same file; its folder made) through a temporary file
        kept until commit(); false when it could not be written whole (nothing is kept then).
        The folders made are the run's (MadeFolders): kept once commit() has moved every output,
        removed with the run otherwise. */
    bool write (const juce::File& output, const std::function<void (juce::OutputStream&)>& produce);

    /** An output added before, written by its holder into `temporary` (complete, the holder
        keeping it until commit() has run): commit() moves it with the others, as one written by
        write(). False when the output was not added. */
    bool setWritten (const juce::File& output, Temporary& temporary);

    /** Moves every output written by write() or given to setWritten() over its target, in the
        order they were added, once each of them is judged movable: nothing is moved when one
        is not. The first refusal, as check() words it ("<subject> is an input file, refused:
        <path>", ..., "<subject> cannot be written: <path>"); empty when all were moved. A move
        can still fail after others were made (each is a rename of its own): `replaced` then
        takes the paths of those made, as shownPath shows them. A signal that would end the
        process meanwhile waits until the moves are done (PluginQuitSignals::Defer). */
    juce::String commit (juce::StringArray* replaced = nullptr);

private:
    friend class Temporary;

    struct Identity
    {
        std::uint64_t device = 0, inode = 0;
        bool operator== (const Identity& other) const noexcept { return device == other.device && inode == other.inode; }
    };
    struct Output
    {
        juce::File file;
        juce::String subject, object;
        bool inPlace = false;
        std::unique_ptr<Temporary> own;  ///< written by write()
        Temporary* written = nullptr;    ///< what commit() moves: write()'s, or its holder's
        std::vector<Identity> moved; ///< the files moved into place for it
    };
    juce::String refusal (const Output& output, Temporary::Move why, const juce::String& otherObject) const;

    std::vector<juce::File> inputs;
    std::vector<Identity> inputIdentities;
    MadeFolders madeFolders; ///< goes after the outputs' temporary files
    std::vector<Output> outputs;
    bool guarding = false;
};

/** Flushes an audio writer (its header) and then the file stream it owns; true when every byte
    reached the file. The toolkit's WAV writer reports its flush as done even when the stream
    could not write the file's end. */
bool flushCompletely (juce::AudioFormatWriter& writer, FileStream& stream);
} // namespace PluginUntrustedFile
