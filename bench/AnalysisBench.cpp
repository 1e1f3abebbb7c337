// Whole-file analysis of one hour of generated stereo 48 kHz audio held in memory, with one
// worker and with one worker per hardware thread; prints both times and the speed-up.
//
//   qiv_analysis_bench [minutes (default 60)] [repetitions (default 3)]

#include "engine/Loudness.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::AudioBuffer<float> makeProgramme (int frames)
{
    juce::AudioBuffer<float> buffer (2, frames);
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    const float levels[] = { 0.3f, 0.05f, 0.6f, 0.001f, 0.2f };
    for (int i = 0; i < frames; ++i)
    {
        const float amplitude = levels[(i / (int) (rate * 4.0)) % 5];
        buffer.setSample (0, i, amplitude * dist (rng));
        buffer.setSample (1, i, 0.5f * amplitude * dist (rng));
    }
    return buffer;
}

double analyseSeconds (const juce::AudioBuffer<float>& buffer, int workers)
{
    Loudness engine;
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, (float) blockSize);
    engine.prepareToPlay (blockSize, 2, 2, rate);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = engine.analyzeBuffer (buffer, [] (float) { return true; }, workers);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (! ok)
        std::fprintf (stderr, "analysis failed\n");
    return elapsed.count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    const int minutes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;
    const int repetitions = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;

    // The engine reads and writes the global settings file: keep it away from the user's.
    const auto config = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qiv-analysis-bench");
    config.createDirectory();
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    juce::initialiseJuce_GUI();
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    const int hardware = (int) std::max (1u, std::thread::hardware_concurrency());
    std::printf ("Generating %d min of stereo 48 kHz audio\n", minutes);
    const auto buffer = makeProgramme ((int) (rate * 60.0 * minutes));

    std::vector<double> single, parallel;
    for (int r = 0; r < repetitions; ++r)
    {
        single.push_back (analyseSeconds (buffer, 1));
        parallel.push_back (analyseSeconds (buffer, hardware));
        std::printf ("  run %d: 1 worker %.3f s, %d workers %.3f s\n", r + 1, single.back(), hardware, parallel.back());
    }
    const double s = median (single), p = median (parallel);
    std::printf ("\nMedians over %d runs, %d min of audio:\n", repetitions, minutes);
    std::printf ("  1 worker    %8.3f s (%7.0fx realtime)\n", s, 60.0 * minutes / s);
    std::printf ("  %2d workers  %8.3f s (%7.0fx realtime)\n", hardware, p, 60.0 * minutes / p);
    std::printf ("  speed-up %.2f, parallel efficiency %.0f %%\n", s / p, 100.0 * s / p / hardware);

    juce::shutdownJuce_GUI();
    config.deleteRecursively();
    return 0;
}
