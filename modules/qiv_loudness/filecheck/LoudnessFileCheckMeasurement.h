// Measurement of one finished WAV or FLAC file into a file-check result: integrated loudness,
// whole-file RMS, loudness range, sample peak and true peak, read once in blocks of 4096 frames.
#pragma once

#include <qiv_loudness/filecheck/LoudnessFileCheck.h>

#include <cstdint>
#include <functional>

namespace LoudnessFileCheck
{
/** Receives the fraction done (0 to 1); returns false to cancel. May be empty. */
using ProgressCallback = std::function<bool (double)>;

constexpr int measureBlockFrames = 4096;
constexpr int truePeakTailFrames = 64;

/** Measures a whole file on the calling thread. Never throws for a bad file: every failure is
    a result in state Failed with its message; a refused progress call gives Cancelled. */
Result measure (const juce::File& file, const ProgressCallback& progress = {});

/** Reports a fraction; when the callback refuses, marks the result Cancelled and returns true. */
bool markCancelled (Result& result, const ProgressCallback& progress, double fraction);

/** What proves a file unchanged: size, modification time (ns) and identity on disk. */
struct FileSnapshot
{
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::uint64_t device = 0, inode = 0;

    bool operator== (const FileSnapshot&) const = default;
};

/** The file's snapshot as the operating system reports it; all zero when the call fails. */
FileSnapshot takeFileSnapshot (const juce::File& file);
} // namespace LoudnessFileCheck
