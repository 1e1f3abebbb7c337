// Whole-file analysis of one hour of generated stereo 48 kHz audio held in memory, with one
// worker, a few in between and one per hardware thread; prints the times, the speed-up and the
// parallel efficiency, then times the optimisation task on the analysed timeline.
//
//   qiv_analysis_bench [minutes (default 60)] [repetitions (default 3)] [all | selected]
//
// "all" (the default setting) analyses every loudness type, "selected" only the selected type
// and its integrated partner. Because other work on the machine takes cores away, the same
// worker counts also run a loop of pure arithmetic with no shared data: its speed-up is the most
// any analysis could reach at that moment.

#include <qiv_loudness/engine/Loudness.h>

#include "BenchSupport.h"

#include "ProgrammeSignal.h"

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{
using qiv::bench::median;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

double cpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

struct Timing
{
    double wall = 0.0, cpu = 0.0;
};

std::unique_ptr<Loudness> makeEngine (bool analyzeAll)
{
    auto engine = std::make_unique<Loudness>();
    engine->setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0);
    engine->setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, (float) blockSize);
    engine->setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, analyzeAll);
    engine->prepareToPlay (blockSize, 2, 2, rate);
    return engine;
}

Timing analyse (const juce::AudioBuffer<float>& buffer, bool analyzeAll, int workers)
{
    auto engine = makeEngine (analyzeAll);
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = engine->analyzeBuffer (buffer, [] (float) { return true; }, workers);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (! ok)
        std::fprintf (stderr, "analysis failed\n");
    return { elapsed.count(), cpuSeconds() - cpu };
}

/** The same total amount of independent arithmetic split over `threads` threads. */
double arithmeticSeconds (int threads)
{
    constexpr long total = 1L << 28;
    std::vector<std::thread> pool;
    std::vector<double> results ((std::size_t) threads);
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([t, threads, &results] {
            double x = 1.0 + t;
            for (long i = 0; i < total / threads; ++i)
                x = x * 1.0000001 + 1.0e-9;
            results[(std::size_t) t] = x;
        });
    for (auto& thread : pool)
        thread.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (results[0] == 0.0)
        std::fprintf (stderr, "?\n");
    return elapsed.count();
}

} // namespace

int main (int argc, char** argv)
{
    const int minutes = argc > 1 ? std::max (1, std::atoi (argv[1])) : 60;
    const int repetitions = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    const bool analyzeAll = ! (argc > 3 && std::strcmp (argv[3], "selected") == 0);

    // The engine reads and writes the global settings file: keep it away from the user's.
    const auto config = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("qiv-analysis-bench");
    config.createDirectory();
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    juce::initialiseJuce_GUI();
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    const int hardware = (int) std::max (1u, std::thread::hardware_concurrency());
    std::vector<int> counts { 1 };
    for (int n : { 2, 4, hardware })
        if (n <= hardware && n > counts.back())
            counts.push_back (n);

    std::printf ("Generating %d min of stereo 48 kHz audio; analysing %s\n", minutes,
                 analyzeAll ? "every loudness type" : "the selected type and its integrated partner");
    const auto buffer = qiv::test::makeProgramme ((int) (rate * 60.0 * minutes), rate, 42);

    std::vector<std::vector<double>> wall (counts.size()), cpu (counts.size()), arithmetic (counts.size());
    for (int r = 0; r < repetitions; ++r)
    {
        std::printf ("  run %d:", r + 1);
        for (std::size_t i = 0; i < counts.size(); ++i)
        {
            const auto t = analyse (buffer, analyzeAll, counts[i]);
            wall[i].push_back (t.wall);
            cpu[i].push_back (t.cpu);
            arithmetic[i].push_back (arithmeticSeconds (counts[i]));
            std::printf ("  %d: %.2f s", counts[i], t.wall);
            std::fflush (stdout);
        }
        std::printf ("\n");
    }

    const double single = median (wall[0]), singleArithmetic = median (arithmetic[0]);
    std::printf ("\nMedians over %d runs, %d min of audio:\n", repetitions, minutes);
    std::printf ("  workers   time s  x realtime  CPU s  speed-up  efficiency  arithmetic speed-up\n");
    for (std::size_t i = 0; i < counts.size(); ++i)
    {
        const double t = median (wall[i]);
        const double speedUp = single / t;
        std::printf ("  %7d %8.2f %11.0f %6.1f %9.2f %10.0f %% %12.2f\n", counts[i], t, 60.0 * minutes / t,
                     median (cpu[i]), speedUp, 100.0 * speedUp / counts[i], singleArithmetic / median (arithmetic[i]));
    }
    const double parallel = median (wall.back());
    std::printf ("\n  1 worker %.2f s, %d workers %.2f s: speed-up %.2f, parallel efficiency %.0f %%\n", single,
                 counts.back(), parallel, single / parallel, 100.0 * single / parallel / counts.back());

    // The optimisation task on the analysed timeline, on the bounded workers and on one thread.
    auto engine = makeEngine (analyzeAll);
    engine->analyzeBuffer (buffer, {}, hardware);
    engine->enterState3();
    const auto timeTask = [&] (bool parallelTask) {
        const auto start = std::chrono::steady_clock::now();
        engine->startOptimizing (true, parallelTask, [] (float) { return true; });
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count();
    };
    std::vector<double> taskParallel, taskSerial;
    for (int r = 0; r < repetitions; ++r)
    {
        taskParallel.push_back (timeTask (true));
        taskSerial.push_back (timeTask (false));
    }
    int blocks = 0;
    {
        std::lock_guard lock (engine->timelineMutex);
        blocks = engine->optimizationTimeline.getBlockCount();
    }
    std::printf ("  optimisation task over %d blocks: %.2f s in parallel, %.2f s on one thread\n", blocks,
                 median (taskParallel), median (taskSerial));

    engine.reset();
    juce::shutdownJuce_GUI();
    config.deleteRecursively();
    return 0;
}
