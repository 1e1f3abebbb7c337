// Finished-file check on a generated one-hour stereo 48 kHz 24-bit WAV, next to a minimal
// libebur128 scanner (integrated, loudness range, sample and true peak) that reads the same
// file through the same decoder in the same 4096-frame blocks. Prints the medians, the ratio
// and the peak resident memory of the check for a short and the long file.
//
//   qiv_filecheck_bench [repetitions (default 5)] [minutes (default 60)]
#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>

#include "BenchFixtures.h"
#include "BenchSupport.h"

#include <ebur128.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using qiv::bench::median;

constexpr int sampleRate = 48000;
constexpr int channels = 2;
constexpr int blockFrames = 4096;

struct ScanResult
{
    double integrated = 0, range = 0, samplePeak = 0, truePeak = 0;
};

/** The reference scanner: the same reader and block reads, libebur128 in histogram mode. */
ScanResult scanWithLibebur128 (const juce::File& file, bool decodeOnly = false)
{
    // Flush-to-zero for this scope, so near-silent filter states in libebur128 do not fall into
    // slow denormal arithmetic during the scan.
    const juce::ScopedNoDenormals noDenormals;
    juce::WavAudioFormat wav;
    // With true as the second argument, JUCE deletes the stream itself if no reader can be made
    // for the file.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
    ScanResult out;
    // An unreadable file yields all-zero results and never creates a libebur128 state.
    if (reader == nullptr)
        return out;
    const auto ch = (unsigned) reader->numChannels;
    // Histogram mode keeps gating blocks in fixed bins, so the scanner's memory does not grow with
    // the file's length, as it would with a list of blocks.
    auto* st = ebur128_init (ch, (unsigned long) reader->sampleRate,
                             EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    juce::AudioBuffer<float> planar ((int) ch, blockFrames);
    // libebur128 takes interleaved frames, while the JUCE reader fills one array per channel, so
    // each block is copied across.
    std::vector<float> interleaved ((std::size_t) blockFrames * ch);
    double checksum = 0.0;

    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += blockFrames)
    {
        // The last block is usually short: 60 min is 172,800,000 frames, which is 42,187 full
        // blocks plus one of 2048 frames.
        const int n = (int) std::min<juce::int64> (blockFrames, reader->lengthInSamples - pos);
        reader->read (planar.getArrayOfWritePointers(), (int) ch, pos, n);
        if (decodeOnly)
        {
            // Summing the last decoded sample of each block means the reads feed a returned value,
            // while no metering work is done.
            checksum += planar.getSample (0, n - 1);
            continue;
        }
        for (unsigned c = 0; c < ch; ++c)
        {
            const float* x = planar.getReadPointer ((int) c);
            for (int i = 0; i < n; ++i)
                interleaved[(std::size_t) i * ch + c] = x[i];
        }
        ebur128_add_frames_float (st, interleaved.data(), (std::size_t) n);
    }

    ebur128_loudness_global (st, &out.integrated);
    ebur128_loudness_range (st, &out.range);
    // The reported peaks are the largest over all channels, as linear amplitudes until the
    // conversion below.
    for (unsigned c = 0; c < ch; ++c)
    {
        double sp = 0.0, tp = 0.0;
        ebur128_sample_peak (st, c, &sp);
        ebur128_true_peak (st, c, &tp);
        out.samplePeak = std::max (out.samplePeak, sp);
        out.truePeak = std::max (out.truePeak, tp);
    }
    // This converts linear peaks to dB. A silent file keeps a peak of 0, which gives minus
    // infinity.
    out.samplePeak = 20.0 * std::log10 (out.samplePeak);
    out.truePeak = 20.0 * std::log10 (out.truePeak);
    if (decodeOnly)
        out.integrated = checksum;
    ebur128_destroy (&st);
    return out;
}

template <typename Function>
double secondsOf (Function&& f)
{
    // The steady clock is monotonic, so a wall-clock adjustment during a run cannot distort the
    // timing.
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** Resets the peak resident size (Linux clear_refs 5) and reads it back in MiB. */
void resetPeakMemory() { std::ofstream ("/proc/self/clear_refs") << "5"; }
double peakMemoryMiB()
{
    std::ifstream status ("/proc/self/status");
    // The line reads like "VmHWM:  123456 kB". std::stod skips the leading spaces after the
    // six-character prefix and stops at " kB", so 2048 kB gives 2.0 MiB. Without such a line, the
    // result is 0.
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0.0;
}
} // namespace

int main (int argc, char** argv)
{
    // A non-numeric argument makes atoi return 0, which is raised to 1.
    const int repetitions = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const int minutes = argc > 2 ? std::max (1, std::atoi (argv[2])) : 60;

    // A fresh, nonexistent folder name keeps files from an earlier interrupted run from being
    // reused.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qiv-filecheck-bench", "", false);
    folder.createDirectory();
    const auto longFile = folder.getChildFile ("long.wav");
    const auto shortFile = folder.getChildFile ("short.wav");
    std::printf ("Writing %d min and 1 min of stereo 48 kHz 24-bit WAV to %s\n", minutes, folder.getFullPathName().toRawUTF8());
    if (! qiv::bench::writeNoiseProgramme (longFile, minutes, sampleRate, channels) || ! qiv::bench::writeNoiseProgramme (shortFile, 1, sampleRate, channels))
    {
        std::fprintf (stderr, "could not write the fixtures\n");
        folder.deleteRecursively();
        return 1;
    }

    // Warm the page cache so that both sides read from memory.
    scanWithLibebur128 (longFile, true);

    // Each repetition times all three paths in turn, so load on the machine falls on all of them
    // alike.
    std::vector<double> check, reference, decode;
    LoudnessFileCheck::Result result;
    ScanResult ref;
    for (int r = 0; r < repetitions; ++r)
    {
        check.push_back (secondsOf ([&] { result = LoudnessFileCheck::measure (longFile); }));
        reference.push_back (secondsOf ([&] { ref = scanWithLibebur128 (longFile); }));
        decode.push_back (secondsOf ([&] { scanWithLibebur128 (longFile, true); }));
        std::printf ("  run %d: file check %.3f s, libebur128 scanner %.3f s, decode only %.3f s\n", r + 1, check.back(), reference.back(), decode.back());
    }

    // Each reset clears the high-water mark, so each figure covers only the measure that follows
    // it.
    resetPeakMemory();
    const auto shortResult = LoudnessFileCheck::measure (shortFile);
    const double shortPeak = peakMemoryMiB();
    resetPeakMemory();
    LoudnessFileCheck::measure (longFile);
    const double longPeak = peakMemoryMiB();

    // The realtime factor is audio seconds over a median run time. For example, 3600 s measured in
    // 2.0 s is 1800x.
    const double audioSeconds = minutes * 60.0;
    std::printf ("\nFile check:        integrated %.2f LUFS, LRA %.2f LU, sample peak %.2f dBFS, true peak %.2f dBTP (%s)\n",
                 result.values[LoudnessFileCheck::Integrated], result.values[LoudnessFileCheck::Lra], result.values[LoudnessFileCheck::SamplePeak],
                 result.values[LoudnessFileCheck::TruePeak], result.state == LoudnessFileCheck::ScanState::Complete ? "complete" : result.message.toRawUTF8());
    std::printf ("libebur128 scanner: integrated %.2f LUFS, LRA %.2f LU, sample peak %.2f dBFS, true peak %.2f dBTP\n",
                 ref.integrated, ref.range, ref.samplePeak, ref.truePeak);
    std::printf ("\nMedians over %d runs, %d min of audio:\n", repetitions, minutes);
    std::printf ("  file check          %8.3f s  (%6.0fx realtime)\n", median (check), audioSeconds / median (check));
    std::printf ("  libebur128 scanner  %8.3f s  (%6.0fx realtime)\n", median (reference), audioSeconds / median (reference));
    std::printf ("  decode only         %8.3f s  (%6.0fx realtime)\n", median (decode), audioSeconds / median (decode));
    // The second ratio subtracts the decode-only time from both sides, leaving the metering work
    // alone. The 1e-9 floor keeps the divisor positive when the check takes no longer than
    // decoding.
    std::printf ("  ratio (scanner / file check) %.2f; without decoding %.2f\n", median (reference) / median (check),
                 (median (reference) - median (decode)) / std::max (1e-9, median (check) - median (decode)));
    std::printf ("Peak resident memory of the file check: %.1f MiB after 1 min (%s), %.1f MiB after %d min\n", shortPeak,
                 shortResult.state == LoudnessFileCheck::ScanState::Complete ? "complete" : "failed", longPeak, minutes);

    // The fixtures are removed on success as well as on the failure path above.
    folder.deleteRecursively();
    return 0;
}
