// Opening a long file in audio-file mode: a generated stereo 48 kHz 24-bit WAV (60 minutes by
// default) is read whole into memory and analysed by the processor, with one analysis worker and
// with one per hardware thread, in the same run. Beside them, as references on the same file: its
// bytes read through, a buffer of its float samples' size allocated and cleared (the memory every
// whole-file load touches), the reading into float samples alone, and the finished-file check
// (one pass that reads and measures the file). Prints
// the median times and their ratios, both integrated loudness values, and the peak resident
// memory a load adds relative to the file's size and to its samples as floats.
//
//   qiv_audiofile_bench [minutes (default 60)] [repetitions (default 3)]
#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include "BenchFixtures.h"
#include "BenchSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using qiv::bench::median;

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

/** Resets the peak resident size (Linux clear_refs 5); reads resident sizes in MiB. */
void resetPeakMemory() { std::ofstream ("/proc/self/clear_refs") << "5"; }
double statusMiB (const char* key)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (key, 0) == 0)
            return std::atof (line.c_str() + std::strlen (key)) / 1024.0;
    return 0.0;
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
        if (const auto* cell = timeline.find (block, LOUDNESS_TYPE_INTEGRATED_LINKED, 0))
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

double readOnce (const juce::File& file)
{
    PluginAudioFileData data;
    data.formatManager.registerBasicFormats();
    const auto start = std::chrono::steady_clock::now();
    const auto reader = data.createReader (file);
    if (reader == nullptr || data.takeReaderProperties (*reader, 512).isNotEmpty())
        return 0.0;
    data.readSamples (*reader, 512, {});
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
    const int hardware = (int) std::max (1u, std::thread::hardware_concurrency());
    const auto frames = (juce::int64) minutes * 60 * sampleRate;

    std::printf ("%d min stereo 48 kHz 24-bit WAV: %.0f MiB on disk, %.0f MiB as float samples; %d hardware threads\n",
                 minutes, fileMiB, floatMiB, hardware);

    std::vector<double> raw, touch, read, check, one, all, peakOne, peakAll;
    double checkIntegrated = 0.0, loadIntegrated = 0.0;
    for (int r = 0; r < repetitions; ++r)
    {
        // Alternated, so that both see the same state of the machine.
        raw.push_back (rawReadOnce (file));
        touch.push_back (touchOnce (frames));
        read.push_back (readOnce (file));
        const auto c = checkOnce (file);
        check.push_back (c.seconds);
        checkIntegrated = c.integrated;
        const auto a = openOnce (file, 1, frames);
        const auto b = openOnce (file, 0, frames);
        if (! a.ok || ! b.ok)
        {
            std::fprintf (stderr, "load failed\n");
            return 1;
        }
        one.push_back (a.seconds);
        all.push_back (b.seconds);
        peakOne.push_back (a.peakMiB);
        peakAll.push_back (b.peakMiB);
        loadIntegrated = b.integrated;
        std::printf ("run %d: bytes %.2f s, fresh memory %.2f s, read %.2f s, file check %.2f s, open with 1 worker %.2f s, with %d workers %.2f s; "
                     "peak +%.0f / +%.0f MiB\n",
                     r + 1, raw.back(), touch.back(), read.back(), check.back(), a.seconds, hardware, b.seconds, a.peakMiB, b.peakMiB);
    }

    const auto ratio = [] (double a, double b) { return a / std::max (1.0e-9, b); };
    std::printf ("\nmedian of %d: the file's bytes %.2f s, touching as much fresh memory as its float samples %.2f s,\n"
                 "reading into float samples %.2f s, file check (read + measure, one thread) %.2f s\n",
                 repetitions, median (raw), median (touch), median (read), median (check));
    std::printf ("open (read + analyse), 1 worker:   %.2f s  (%.2f x the reading, %.2f x the file check)\n", median (one),
                 ratio (median (one), median (read)), ratio (median (one), median (check)));
    std::printf ("open (read + analyse), %d workers: %.2f s  (%.2f x the reading, %.2f x the file check; 1 worker / all = %.2f)\n",
                 hardware, median (all), ratio (median (all), median (read)), ratio (median (all), median (check)),
                 ratio (median (one), median (all)));
    std::printf ("integrated loudness: analysis %.2f LUFS, file check %.2f LUFS\n", loadIntegrated, checkIntegrated);
    std::printf ("peak memory added by a load: %.0f MiB (1 worker), %.0f MiB (all) = %.2f x the file, %.2f x its float samples\n",
                 median (peakOne), median (peakAll), median (peakAll) / fileMiB, median (peakAll) / floatMiB);
    return 0;
}
