// Reading a whole file named from outside the program: only a regular file is read (a FIFO,
// a device or a folder is never read, so nothing blocks or streams forever), and only up to
// a size the caller allows. Writing one: a file is replaced only by contents that reached the
// disk whole.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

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
    after its byte-order mark). */
juce::String textOf (const juce::MemoryBlock& block);

/** True when nothing exists at the path, or a regular file does (links followed): writing a
    new file there replaces no folder, FIFO or device. */
bool isReplaceableAsFile (const juce::File& file);

/** Replaces a replaceable file with the bytes `produce` writes, as they are: through a hidden
    temporary file beside it that is renamed over it once complete, so a failed write (a full
    disk) leaves the old file whole. False when anything failed. */
bool replaceWithStream (const juce::File& file, const std::function<void (juce::OutputStream&)>& produce);

/** Flushes a stream that wrote its file from the start to its position (its data to disk);
    true when every byte reached the file. The toolkit's stream keeps no error for a write that
    was cut short (a disk that filled) and leaves it to the status for one that failed. */
bool flushCompletely (juce::FileOutputStream& stream);

/** Flushes an audio writer (its header) and then the file stream it owns, as above; true when
    every byte reached the file. The toolkit's WAV writer reports its flush as done even when the
    stream could not write the file's end. */
bool flushCompletely (juce::AudioFormatWriter& writer, juce::FileOutputStream& stream);
} // namespace PluginUntrustedFile
