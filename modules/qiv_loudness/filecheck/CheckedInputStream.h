// File stream handed to the audio decoder by the file check: once armed, it flags short
// reads and an early end of the file, so a damaged file fails instead of measuring shorter.
#pragma once

#include <juce_core/juce_core.h>

namespace LoudnessFileCheck
{
class CheckedInputStream : public juce::FileInputStream
{
public:
    /** strict: every read must deliver all bytes asked for (WAV); otherwise only a read that
        delivers nothing fails (FLAC). */
    CheckedInputStream (const juce::File& source, bool strict);
    ~CheckedInputStream() override;

    bool isExhausted() override;
    int read (void* destination, int bytesToRead) override;

    bool strictReads = false;
    /** Set once the reader exists, so that format probing is not judged. */
    bool armed = false;
    /** Set by a judged read or end-of-file query. */
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (CheckedInputStream)
};
} // namespace LoudnessFileCheck
