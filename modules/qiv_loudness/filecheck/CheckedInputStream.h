// File stream of the file check. It opens regular files only and never blocks: a folder, FIFO,
// socket or device is refused before it is opened. Reads go through a small buffer, so that
// walking a header in small steps costs no system call per step.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace LoudnessFileCheck
{
class CheckedInputStream : public juce::InputStream
{
public:
    /** Opens the file when it is a regular file that can be read; the path is taken as bytes
        (systemPath), so any name the file system accepts can be opened. */
    explicit CheckedInputStream (const juce::File& source);
    ~CheckedInputStream() override;

    /** True when the file is open. */
    bool openedOk() const noexcept { return descriptor >= 0; }
    /** The open file's descriptor (-1 when not open), for fstat. */
    int getDescriptor() const noexcept { return descriptor; }

    /** The size when the file was opened. */
    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    /** Delivers fewer bytes than asked for only at the end of the file or on a read error. */
    int read (void* destination, int bytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

    /** Set by a read that failed with an error (not by the end of the file). */
    bool failed = false;

private:
    int readAt (char* destination, int bytes, std::int64_t offset);

    static constexpr int bufferSize = 65536;
    int descriptor = -1;
    std::int64_t length = 0, position = 0;
    std::vector<char> buffer;
    std::int64_t bufferStart = 0;
    int bufferFill = 0;

    JUCE_DECLARE_NON_COPYABLE (CheckedInputStream)
};
} // namespace LoudnessFileCheck
