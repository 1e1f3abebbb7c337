// Opening a long file in audio-file mode: a generated stereo 48 kHz 24-bit WAV (60 minutes by
// default) is read whole into memory and analysed by the processor with 1, 2, 4 and as many
// analysis workers as the process has CPUs, in the same run. Beside them, as references on the
// same file: its bytes read through, a buffer of its float samples' size allocated and cleared
// (the memory every whole-file load touches), the reading into float samples as a load reads
// them and through the toolkit's WAV reader, and the finished-file check (one pass that reads and
// measures the file). Prints the median times and their ratios to the file check, both
// integrated loudness values, and the peak resident memory a load adds relative to the file's
// size and to its samples as floats.
//
//   qiv_audiofile_bench [minutes (default 60)] [repetitions (default 3)]
#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#if __has_include(<qiv_loudness/audiofile/LoudnessAudioFileReader.h>)
#include <qiv_loudness/audiofile/LoudnessAudioFileReader.h>
#define QIV_BENCH_CHECKED_READER 1
#endif

#include "BenchFixtures.h"
#include "BenchSupport.h"
#include "ProcessMemory.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qiv::bench::median;
using qiv::test::resetPeakMemory;
using qiv::test::statusMiB;

constexpr int sampleRate = 48000;
constexpr int channels = 2;

/** Whether the file is a complete fixture of that many minutes (an interrupted run may have
    left a part of one). */
bool isCompleteFixture (const juce::File& file, int minutes)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    return reader != nullptr && reader->numChannels == channels && reader->sampleRate == sampleRate
        && reader->lengthInSamples == (juce::int64) minutes * 60 * sampleRate;
}

struct Load
{
    double seconds = 0.0, peakMiB = 0.0, integrated = 0.0;
    bool ok = false;
};

/** The file's integrated loudness as the analysis left it in the timeline (linked type). */
double analysedIntegrated (Loudness& engine)
{
    std::lock_guard lock (engine.timelineMutex);
    auto& timeline = engine.optimizationTimeline;
    for (int block = timeline.getBlockCount() - 1; block >= 0; --block)
        if (const auto cell = timeline.find (block, LOUDNESS_TYPE_INTEGRATED_LINKED, 0))
            if (std::isfinite (cell->getMeasurement (MEASUREMENT_TYPE_SOURCE)))
                return cell->getMeasurement (MEASUREMENT_TYPE_SOURCE);
    return std::nan ("");
}

Load openOnce (const juce::File& file, int workers, juce::int64 frames)
{
    LoudnessAudioProcessor processor ("QivBench");
    processor.getAudioFile().setAnalysisWorkers (workers);

    const double before = statusMiB ("VmRSS:");
    resetPeakMemory();
    const auto start = std::chrono::steady_clock::now();
    Load load;
    load.ok = processor.openAudioFiles (juce::StringArray (file.getFullPathName()));
    load.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    load.peakMiB = statusMiB ("VmHWM:") - before;
    load.integrated = analysedIntegrated (*processor.getLoudness());
    load.ok = load.ok && processor.getAudioFile().length == frames && std::isfinite (load.integrated);
    processor.closeAudioFile();
    return load;
}

/** The file read into float samples; `checked`: as a load reads it, otherwise through the
    toolkit's WAV reader. */
double readOnce (const juce::File& file, bool checked)
{
    PluginAudioFileData data;
    data.formatManager.registerBasicFormats();
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<juce::AudioFormatReader> reader;
#if QIV_BENCH_CHECKED_READER
    if (checked)
        reader = std::make_unique<LoudnessAudioFileReader> (file);
#else
    juce::ignoreUnused (checked);
#endif
    if (reader == nullptr)
        reader = data.createReader (file);
    if (reader == nullptr || data.takeReaderProperties (*reader, 512).isNotEmpty() || ! data.readSamples (*reader, 512, {}))
        return 0.0;
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** The file's bytes read through in 1 MiB pieces: the floor of any reading. */
double rawReadOnce (const juce::File& file)
{
    const auto start = std::chrono::steady_clock::now();
    juce::FileInputStream stream (file);
    std::vector<char> piece (1 << 20);
    juce::int64 total = 0;
    for (int got; (got = stream.read (piece.data(), (int) piece.size())) > 0;)
        total += got;
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return total == file.getSize() ? seconds : 0.0;
}

/** A buffer as large as the file's float samples, allocated and cleared: the cost of touching
    that much fresh memory, which every whole-file load pays. */
double touchOnce (juce::int64 frames)
{
    const auto start = std::chrono::steady_clock::now();
    juce::AudioBuffer<float> buffer (channels, (int) frames);
    buffer.clear();
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return buffer.getSample (channels - 1, (int) frames - 1) == 0.0f ? seconds : 0.0;
}

struct Check
{
    double seconds = 0.0, integrated = 0.0;
};

Check checkOnce (const juce::File& file)
{
    const auto start = std::chrono::steady_clock::now();
    const auto result = LoudnessFileCheck::measure (file);
    return { std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(),
             result.values[LoudnessFileCheck::Integrated] };
}

/** CPUs this process may run on (a taskset narrows them). */
int availableCpus()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof (set), &set) != 0)
        return (int) std::max (1u, std::thread::hardware_concurrency());
    return std::max (1, CPU_COUNT (&set));
}
} // namespace

int main (int argc, char** argv)
{
    const int minutes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;
    const int repetitions = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    const juce::ScopedJuceInitialiser_GUI juce;

    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("qiv-audiofile-bench-" + juce::String (minutes) + "min.wav");
    if (! isCompleteFixture (file, minutes) && ! qiv::bench::writeNoiseProgramme (file, minutes, sampleRate, channels))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    const double fileMiB = (double) file.getSize() / (1024.0 * 1024.0);
    const double floatMiB = (double) minutes * 60.0 * sampleRate * channels * sizeof (float) / (1024.0 * 1024.0);
    const int cpus = availableCpus();
    std::vector<int> workerCounts { 1 };
    for (int n : { 2, 4, cpus })
        if (n <= cpus && n > workerCounts.back())
            workerCounts.push_back (n);
    const auto frames = (juce::int64) minutes * 60 * sampleRate;

    std::printf ("%d min stereo 48 kHz 24-bit WAV: %.0f MiB on disk, %.0f MiB as float samples; %d CPUs\n", minutes, fileMiB,
                 floatMiB, cpus);

    std::vector<double> raw, touch, read, toolkitRead, check;
    std::vector<std::vector<double>> open (workerCounts.size()), peak (workerCounts.size());
    double checkIntegrated = 0.0, loadIntegrated = 0.0;
    for (int r = 0; r < repetitions; ++r)
    {
        // Alternated, so that all see the same state of the machine.
        raw.push_back (rawReadOnce (file));
        touch.push_back (touchOnce (frames));
        // The first of two readings may pay for fresh memory the second finds freed: they take
        // turns at going first.
        if (r % 2 == 0)
        {
            read.push_back (readOnce (file, true));
            toolkitRead.push_back (readOnce (file, false));
        }
        else
        {
            toolkitRead.push_back (readOnce (file, false));
            read.push_back (readOnce (file, true));
        }
        const auto c = checkOnce (file);
        check.push_back (c.seconds);
        checkIntegrated = c.integrated;
        std::printf ("run %d: bytes %.2f s, fresh memory %.2f s, read %.2f s (toolkit %.2f s), file check %.2f s, open", r + 1,
                     raw.back(), touch.back(), read.back(), toolkitRead.back(), check.back());
        for (std::size_t w = 0; w < workerCounts.size(); ++w)
        {
            const auto load = openOnce (file, workerCounts[w], frames);
            if (! load.ok)
            {
                std::fprintf (stderr, "\nload failed\n");
                return 1;
            }
            open[w].push_back (load.seconds);
            peak[w].push_back (load.peakMiB);
            loadIntegrated = load.integrated;
            std::printf (" %d: %.2f s (+%.0f MiB)", workerCounts[w], load.seconds, load.peakMiB);
        }
        std::printf ("\n");
        std::fflush (stdout);
    }

    const double reference = std::max (1.0e-9, median (check));
    std::printf ("\nmedians of %d runs                          time s   x file check\n", repetitions);
    const auto row = [reference] (const char* what, double seconds) {
        std::printf ("  %-40s %7.2f %9.2f\n", what, seconds, seconds / reference);
    };
    row ("the file's bytes (cached)", median (raw));
    row ("touching fresh memory of the samples' size", median (touch));
    row ("file check (read + measure, one thread)", median (check));
    row ("reading into float samples (as a load)", median (read));
    row ("reading into float samples (toolkit)", median (toolkitRead));
    for (std::size_t w = 0; w < workerCounts.size(); ++w)
    {
        const auto label = "open (read + analyse), " + std::to_string (workerCounts[w]) + (workerCounts[w] == 1 ? " worker" : " workers");
        row (label.c_str(), median (open[w]));
    }
    std::printf ("  speed-up of the analysis workers: %.2f (%d workers)\n", median (open.front()) / std::max (1.0e-9, median (open.back())),
                 workerCounts.back());
    std::printf ("integrated loudness: analysis %.2f LUFS, file check %.2f LUFS\n", loadIntegrated, checkIntegrated);
    std::printf ("peak memory added by a load:");
    for (std::size_t w = 0; w < workerCounts.size(); ++w)
        std::printf (" %d: %.0f MiB (%.3f x the float samples)", workerCounts[w], median (peak[w]), median (peak[w]) / floatMiB);
    std::printf ("; %.2f x the file\n", median (peak.back()) / fileMiB);
    return 0;
}
