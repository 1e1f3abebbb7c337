#include <qiv_loudness/filecheck/CheckedInputStream.h>

namespace LoudnessFileCheck
{
CheckedInputStream::CheckedInputStream (const juce::File& source, bool strict)
    : juce::FileInputStream (source), strictReads (strict)
{
}

CheckedInputStream::~CheckedInputStream() = default;

bool CheckedInputStream::isExhausted()
{
    const bool exhausted = getPosition() >= getTotalLength();
    if (armed && exhausted)
        failed = true;
    return exhausted;
}

int CheckedInputStream::read (void* destination, int bytesToRead)
{
    const int delivered = juce::FileInputStream::read (destination, bytesToRead);
    if (armed && bytesToRead > 0 && (delivered <= 0 || (strictReads && delivered < bytesToRead)))
        failed = true;
    return delivered;
}
} // namespace LoudnessFileCheck
