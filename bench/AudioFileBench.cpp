// Opening a long file in audio-file mode: a generated stereo 48 kHz 24-bit WAV (60 minutes by
// default) is read whole into memory and analysed by the processor, with one analysis worker and
// with one per hardware thread, in the same run. Prints the median times, their ratio, the time
// of the reading alone, and the peak resident memory a load adds relative to the file's size
// and to its samples as floats.
//
//   qiv_audiofile_bench [minutes (default 60)] [repetitions (default 3)]
#include "processor/LoudnessAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int sampleRate = 48000;
constexpr int channels = 2;

/** Stereo noise with level steps and a silent second now and then, written in chunks. */
bool writeFixture (const juce::File& file, int minutes)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, channels, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();

    std::mt19937 rng (1234);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    juce::AudioBuffer<float> chunk (channels, sampleRate);
    for (int second = 0; second < minutes * 60; ++second)
    {
        const float gain = second % 17 == 13 ? 0.0f : 0.1f * std::pow (0.5f, (float) (second % 5));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < sampleRate; ++i)
                chunk.setSample (c, i, gain * noise (rng));
        if (! writer->writeFromAudioSampleBuffer (chunk, 0, sampleRate))
            return false;
    }
    return true;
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

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Load
{
    double seconds = 0.0, peakMiB = 0.0;
    bool ok = false;
};

Load openOnce (const juce::File& file, int workers)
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
    processor.closeAudioFile();
    return load;
}

double readOnce (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    PluginAudioFileData data;
    if (reader == nullptr || data.takeReaderProperties (*reader, 512).isNotEmpty())
        return 0.0;
    const auto start = std::chrono::steady_clock::now();
    data.readSamples (*reader, 512, {});
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main (int argc, char** argv)
{
    const int minutes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;
    const int repetitions = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    const juce::ScopedJuceInitialiser_GUI juce;

    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("qiv-audiofile-bench-" + juce::String (minutes) + "min.wav");
    if (! file.existsAsFile() && ! writeFixture (file, minutes))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    const double fileMiB = (double) file.getSize() / (1024.0 * 1024.0);
    const double floatMiB = (double) minutes * 60.0 * sampleRate * channels * sizeof (float) / (1024.0 * 1024.0);
    const int hardware = (int) std::max (1u, std::thread::hardware_concurrency());

    std::printf ("%d min stereo 48 kHz 24-bit WAV: %.0f MiB on disk, %.0f MiB as float samples; %d hardware threads\n",
                 minutes, fileMiB, floatMiB, hardware);

    std::vector<double> read, one, all, peakOne, peakAll;
    for (int r = 0; r < repetitions; ++r)
    {
        // Alternated, so that both see the same state of the machine.
        read.push_back (readOnce (file));
        const auto a = openOnce (file, 1);
        const auto b = openOnce (file, 0);
        if (! a.ok || ! b.ok)
        {
            std::fprintf (stderr, "load failed\n");
            return 1;
        }
        one.push_back (a.seconds);
        all.push_back (b.seconds);
        peakOne.push_back (a.peakMiB);
        peakAll.push_back (b.peakMiB);
        std::printf ("run %d: read %.2f s, open with 1 worker %.2f s, with %d workers %.2f s; peak +%.0f / +%.0f MiB\n", r + 1,
                     read.back(), a.seconds, hardware, b.seconds, a.peakMiB, b.peakMiB);
    }

    std::printf ("\nmedian of %d: reading alone %.2f s\n", repetitions, median (read));
    std::printf ("open (read + analyse), 1 worker:   %.2f s\n", median (one));
    std::printf ("open (read + analyse), %d workers: %.2f s  (1 worker / all = %.2f)\n", hardware, median (all),
                 median (one) / std::max (1.0e-9, median (all)));
    std::printf ("peak memory added by a load: %.0f MiB (1 worker), %.0f MiB (all) = %.2f x the file, %.2f x its float samples\n",
                 median (peakOne), median (peakAll), median (peakAll) / fileMiB, median (peakAll) / floatMiB);
    return 0;
}
