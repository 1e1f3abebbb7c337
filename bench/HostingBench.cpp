// The built VST3 plug-in hosted through JUCE's VST3 hosting, as a host drives it, beside the
// engine called directly in the same run:
//   - loading: creating an instance, its first prepareToPlay, a release and prepare again with the
//     same set-up, a state save and a state load (medians and worst of N instances); creating and
//     preparing alternates with the same of a pass-through plug-in built the same way (the
//     reference: what the host and the wrapper cost on their own);
//   - memory: resident set size before and after creating and preparing N instances (48 kHz
//     stereo with the side-chain bus, defaults, editor closed), per instance;
//   - every host parameter's change cost on the audio thread: the time of the change and of the
//     32-sample block after it, less the median block without a change (mean and worst of K
//     changes); times exclude what the scheduler kept the thread waiting (shared machine);
//   - program loads as the host's controller makes them (on the message thread);
//   - the live path at defaults (48 kHz, 512-sample blocks, side-chain bus) with the editor open,
//     as times real time, beside the engine's own per-block path (by wall clock, and by wall
//     clock less the time preempted).
//
//   qiv_hosting_bench [plug-in .so or .vst3 bundle] [--reference <pass-through .so or bundle>] [--instances N]
//                     [--changes K] [--runs R] [--seconds S] [--only loading|changes|programs|live]
//
// Needs a display for the editor (run under xvfb-run). Times are wall-clock on a shared machine:
// read medians and ratios.

#include <qiv_loudness/engine/Loudness.h>

#include "BenchSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef QIV_HOSTING_BENCH_PLUGIN
#define QIV_HOSTING_BENCH_PLUGIN ""
#endif
#ifndef QIV_HOSTING_BENCH_REFERENCE
#define QIV_HOSTING_BENCH_REFERENCE ""
#endif

namespace
{
using qiv::bench::median;

constexpr double rate = 48000.0;
constexpr int liveBlock = 512;
constexpr int changeBlock = 32;

using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

double maximum (const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::max_element (values.begin(), values.end());
}

double mean (const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / (double) values.size();
}

/** Resident set size of this process in MiB, after returning freed heap to the system. */
double residentMiB()
{
    malloc_trim (0);
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0.0;
}

/** The calling thread's time so far waiting for a processor while runnable (from the kernel's
    scheduler statistics), in ms: on a shared machine a block may be preempted, and that time
    is not the plug-in's. */
struct RunQueueClock
{
    int fd = ::open ("/proc/thread-self/schedstat", O_RDONLY);
    ~RunQueueClock()
    {
        if (fd >= 0) ::close (fd);
    }
    double waitedMs() const
    {
        char text[128] = {};
        if (fd < 0 || ::pread (fd, text, sizeof (text) - 1, 0) <= 0)
            return 0.0;
        unsigned long long running = 0, waiting = 0;
        return std::sscanf (text, "%llu %llu", &running, &waiting) == 2 ? (double) waiting / 1.0e6 : 0.0;
    }
};

/** Runs f on a thread of its own (the host's audio thread) and waits for it. */
void onAudioThread (const std::function<void()>& f)
{
    std::thread audio (f);
    audio.join();
}

struct Host
{
    juce::AudioPluginFormatManager manager;
    juce::PluginDescription description;

    bool find (const juce::String& path)
    {
        manager.addFormat (new juce::VST3PluginFormat());
        auto bundle = juce::File (path);
        if (bundle.existsAsFile()) // the library inside X.vst3/Contents/<arch>/
            bundle = bundle.getParentDirectory().getParentDirectory().getParentDirectory();
        juce::OwnedArray<juce::PluginDescription> found;
        manager.getFormat (0)->findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
            return false;
        description = *found[0];
        return true;
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto instance = manager.createPluginInstance (description, rate, liveBlock, error);
        if (instance == nullptr)
        {
            std::fprintf (stderr, "cannot create the plug-in: %s\n", error.toRawUTF8());
            return nullptr;
        }
        instance->enableAllBuses();
        return instance;
    }
};

/** Time the audio thread spent in the plug-in's process calls: wall clock, and wall clock less
    the time it was preempted meanwhile. */
/** Seconds spent in the process calls. The time preempted is read from the scheduler once per
    run, not per block: two system calls around every block would leave it to run with cold
    caches, and would count themselves. */
struct Busy
{
    double wall = 0.0, unpreempted = 0.0;

    void setPreempted (double waitedMs) { unpreempted = std::max (wall - waitedMs / 1000.0, 1.0e-9); }
};

/** Runs `seconds` of the noise through the instance in blocks of `block`. */
Busy runAudio (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& noise, double seconds, int block)
{
    const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    const int blocks = (int) (seconds * rate) / block;
    RunQueueClock runQueue;
    const double queued = runQueue.waitedMs();
    Busy busy;
    for (int b = 0; b < blocks; ++b)
    {
        const int start = (b * block) % (noise.getNumSamples() - block);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, noise, c % noise.getNumChannels(), start, block);
        const auto t = Clock::now();
        plugin.processBlock (buffer, midi);
        busy.wall += msSince (t) / 1000.0;
    }
    busy.setPreempted (runQueue.waitedMs() - queued);
    return busy;
}

//==============================================================================
void benchLoading (Host& host, Host* reference, int instances)
{
    std::printf ("\n== Loading and activation (%d instances, 48 kHz, %d-sample blocks, defaults) ==\n", instances, liveBlock);

    std::vector<double> create, prepare, reprepare, load, save, setState;
    std::vector<double> referenceCreate, referencePrepare, referenceLoad;
    juce::MemoryBlock defaultState;
    {
        auto first = host.create();
        if (first == nullptr)
            return;
        first->getStateInformation (defaultState);
        if (reference != nullptr && reference->create() == nullptr) // loads the module once, as for the meter
            reference = nullptr;
    }

    const double before = residentMiB();
    // The pass-through instances stay open as the meter's do: otherwise each would be the only one
    // of its module and pay for the wrapper's message thread and display connection again.
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins, passThroughs;
    const auto noise = qiv::bench::makeSmoothedNoise (4, (int) rate, 3);
    for (int i = 0; i < instances; ++i)
    {
        auto t = Clock::now();
        auto plugin = host.create();
        if (plugin == nullptr)
            return;
        create.push_back (msSince (t));

        t = Clock::now();
        plugin->prepareToPlay (rate, liveBlock);
        prepare.push_back (msSince (t));
        load.push_back (create.back() + prepare.back());
        onAudioThread ([&] { (void) runAudio (*plugin, noise, 1.0, liveBlock); });
        plugins.push_back (std::move (plugin));

        // The reference right after, on the same thread and the same machine load.
        if (reference != nullptr)
        {
            t = Clock::now();
            auto passThrough = reference->create();
            referenceCreate.push_back (msSince (t));
            t = Clock::now();
            if (passThrough != nullptr)
                passThrough->prepareToPlay (rate, liveBlock);
            referencePrepare.push_back (msSince (t));
            referenceLoad.push_back (referenceCreate.back() + referencePrepare.back());
            passThroughs.push_back (std::move (passThrough));
        }
    }
    passThroughs.clear();
    const double after = residentMiB();

    for (auto& plugin : plugins)
    {
        plugin->releaseResources();
        const auto t = Clock::now();
        plugin->prepareToPlay (rate, liveBlock);
        reprepare.push_back (msSince (t));
    }

    for (auto& plugin : plugins)
    {
        juce::MemoryBlock state;
        auto t = Clock::now();
        plugin->getStateInformation (state);
        save.push_back (msSince (t));
        t = Clock::now();
        plugin->setStateInformation (defaultState.getData(), (int) defaultState.getSize());
        setState.push_back (msSince (t));
    }

    const auto row = [] (const char* what, const std::vector<double>& v) { std::printf ("  %-38s median %9.3f ms   worst %9.3f ms\n", what, median (v), maximum (v)); };
    // The first of the run comes after every instance of the module was closed: the toolkit's
    // plug-in wrapper starts its message thread and connects it to the display again for it.
    const auto loadRows = [&row] (const juce::String& prefix, const std::vector<double>& created, const std::vector<double>& prepared,
                                  const std::vector<double>& loaded) {
        row ((prefix + "create instance").toRawUTF8(), created);
        row ((prefix + "first prepareToPlay").toRawUTF8(), prepared);
        row ((prefix + "create + prepare (load)").toRawUTF8(), loaded);
        row ("  the first, none open before", { loaded.front() });
        if (loaded.size() > 1)
            row ("  the others", std::vector<double> (loaded.begin() + 1, loaded.end()));
    };
    loadRows ({}, create, prepare, load);
    if (! referenceLoad.empty())
    {
        loadRows ("pass-through: ", referenceCreate, referencePrepare, referenceLoad);
        std::printf ("  %-38s median %9.3f ms   worst %9.3f ms\n", "meter less pass-through (load)",
                     median (load) - median (referenceLoad), maximum (load) - maximum (referenceLoad));
    }
    row ("prepareToPlay after release, same set-up", reprepare);
    row ("getStateInformation", save);
    row ("setStateInformation (default state)", setState);

    std::printf ("\n== Memory (resident, editor closed, after 1 s of audio each) ==\n");
    std::printf ("  before %.1f MiB, after %d instances %.1f MiB: %.2f MiB per instance\n", before, instances, after,
                 (after - before) / instances);

    plugins.clear();
}

//==============================================================================
void benchParameterChanges (Host& host, int changes)
{
    std::printf ("\n== Host parameter changes on the audio thread (%d-sample blocks, %d random changes each) ==\n",
                 changeBlock, changes);
    auto plugin = host.create();
    if (plugin == nullptr)
        return;
    plugin->prepareToPlay (rate, changeBlock);

    const auto& parameters = plugin->getParameters();
    struct Row
    {
        juce::String name;
        double meanMs, worstMs;
    };
    std::vector<Row> rows;
    std::vector<double> plainBlocks;
    double sweepMs = 0.0;

    onAudioThread ([&] {
        const int channels = std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, changeBlock);
        juce::MidiBuffer midi;
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);

        RunQueueClock runQueue;
        // A block's time less the time the thread was preempted meanwhile.
        const auto block = [&] {
            buffer.clear();
            const double queued = runQueue.waitedMs();
            const auto t = Clock::now();
            plugin->processBlock (buffer, midi);
            const double took = msSince (t);
            return std::max (0.0, took - (runQueue.waitedMs() - queued));
        };
        for (int i = 0; i < 200; ++i)
            plainBlocks.push_back (block());

        const auto sweepStart = Clock::now();
        std::vector<std::vector<double>> costs ((std::size_t) parameters.size());
        for (int k = 0; k < changes; ++k)
        {
            for (int p = 0; p < parameters.size(); ++p)
            {
                // The change as a VST3 host makes it: inside the process call, on the audio thread.
                const double queued = runQueue.waitedMs();
                const auto t = Clock::now();
                parameters[p]->setValue (unit (rng));
                const double set = std::max (0.0, msSince (t) - (runQueue.waitedMs() - queued));
                costs[(std::size_t) p].push_back (set + block());
                plainBlocks.push_back (block());
            }
        }
        sweepMs = msSince (sweepStart);

        const double base = median (plainBlocks);
        for (int p = 0; p < parameters.size(); ++p)
        {
            auto& c = costs[(std::size_t) p];
            for (auto& v : c)
                v = std::max (0.0, v - base);
            rows.push_back ({ parameters[p]->getName (60), mean (c), maximum (c) });
        }
    });

    std::sort (rows.begin(), rows.end(), [] (const Row& a, const Row& b) { return a.worstMs > b.worstMs; });
    // The worst block without a change shows what the machine alone adds now and then.
    std::printf ("  block without a change: median %.4f ms, worst %.4f ms above the median; whole sweep %.1f ms\n",
                 median (plainBlocks), maximum (plainBlocks) - median (plainBlocks), sweepMs);
    std::printf ("  %-44s %12s %12s\n", "parameter (slowest first)", "mean ms", "worst ms");
    int over = 0;
    for (const auto& r : rows)
    {
        std::printf ("  %-44s %12.4f %12.4f\n", r.name.toRawUTF8(), r.meanMs, r.worstMs);
        over += r.worstMs > 0.1 ? 1 : 0;
    }
    std::printf ("  parameters with a worst change above 0.1 ms: %d of %d\n", over, (int) rows.size());
}

//==============================================================================
void benchPrograms (Host& host)
{
    auto plugin = host.create();
    if (plugin == nullptr)
        return;
    plugin->prepareToPlay (rate, liveBlock);
    std::vector<double> times;
    for (int round = 0; round < 2; ++round)
        for (int p = 0; p < plugin->getNumPrograms(); ++p)
        {
            const auto t = Clock::now();
            plugin->setCurrentProgram (p);
            times.push_back (msSince (t));
        }
    std::printf ("\n== Program changes through the controller (message thread), %d programs twice ==\n",
                 plugin->getNumPrograms());
    std::printf ("  median %.3f ms   worst %.3f ms\n", median (times), maximum (times));
}

//==============================================================================
Busy engineDirect (const juce::AudioBuffer<float>& noise, double seconds)
{
    auto engine = std::make_unique<Loudness>();
    engine->setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true);
    engine->prepareToPlay (liveBlock, 2, 2, rate);
    engine->runDeferredWork();
    juce::AudioBuffer<float> block (2, liveBlock);
    const int blocks = (int) (seconds * rate) / liveBlock;
    Busy busy;
    onAudioThread ([&] {
        RunQueueClock runQueue;
        const double queued = runQueue.waitedMs();
        juce::int64 position = 0;
        for (int b = 0; b < blocks; ++b)
        {
            const int start = (b * liveBlock) % (noise.getNumSamples() - liveBlock);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, noise, c, start, liveBlock);
            const auto t = Clock::now();
            engine->processBlock (2, 2, block, block, block, position, false);
            busy.wall += msSince (t) / 1000.0;
            position += liveBlock;
        }
        busy.setPreempted (runQueue.waitedMs() - queued);
    });
    return busy;
}

void benchLivePath (Host& host, int runs, double seconds)
{
    std::printf ("\n== Live path at defaults, 48 kHz, %d-sample blocks, %.0f s per run, %d runs (times real time) ==\n",
                 liveBlock, seconds, runs);
    auto plugin = host.create();
    if (plugin == nullptr)
        return;
    plugin->prepareToPlay (rate, liveBlock);
    const auto noise = qiv::bench::makeSmoothedNoise (4, (int) rate * 10, 1);

    struct Factors
    {
        std::vector<double> wall, unpreempted;
    };
    const auto add = [seconds] (Factors& f, const Busy& b) {
        f.wall.push_back (seconds / b.wall);
        f.unpreempted.push_back (seconds / b.unpreempted);
    };
    Factors closed, open, direct;
    for (int r = 0; r < runs; ++r)
    {
        Busy busy;
        onAudioThread ([&] { busy = runAudio (*plugin, noise, seconds, liveBlock); });
        add (closed, busy);
    }

    // The plug-in builds its editor when the host asks for the view; its timers run on the
    // plug-in's message thread whether or not a window shows it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    const bool editorShown = editor != nullptr;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    // Hosted and direct runs alternate, so that both see the same load of a shared machine.
    for (int r = 0; r < runs; ++r)
    {
        std::atomic<bool> done { false };
        Busy busy;
        std::thread audio ([&] { busy = runAudio (*plugin, noise, seconds, liveBlock); done = true; });
        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        audio.join();
        add (open, busy);
        add (direct, engineDirect (noise, seconds));
    }

    if (editor != nullptr)
        plugin->editorBeingDeleted (editor.get());
    editor.reset();

    const auto list = [] (const std::vector<double>& v) {
        std::string s;
        for (double x : v)
            s += juce::String (x, 0).toStdString() + " ";
        return s;
    };
    const auto rows = [&] (const char* what, const std::vector<double> Factors::* measure) {
        std::printf ("  %s:\n", what);
        std::printf ("    editor %-6s: median %7.0fx   runs %s\n", editorShown ? "open" : "NONE", median (open.*measure),
                     list (open.*measure).c_str());
        std::printf ("    editor closed: median %7.0fx   runs %s (blocks pass through unmeasured)\n", median (closed.*measure),
                     list (closed.*measure).c_str());
        std::printf ("    engine direct: median %7.0fx   runs %s\n", median (direct.*measure), list (direct.*measure).c_str());
        std::printf ("    hosted with editor / engine direct: %.2f\n", median (open.*measure) / median (direct.*measure));
    };
    rows ("by wall clock in the process calls", &Factors::wall);
    rows ("by wall clock less the time preempted", &Factors::unpreempted);
}
} // namespace

int main (int argc, char** argv)
{
    juce::String path = QIV_HOSTING_BENCH_PLUGIN;
    juce::String referencePath = QIV_HOSTING_BENCH_REFERENCE;
    int instances = 8, changes = 20, runs = 5;
    double seconds = 20.0;
    juce::String only;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--instances" && hasValue)
            instances = std::max (1, juce::String (argv[++i]).getIntValue());
        else if (arg == "--changes" && hasValue)
            changes = std::max (1, juce::String (argv[++i]).getIntValue());
        else if (arg == "--runs" && hasValue)
            runs = std::max (1, juce::String (argv[++i]).getIntValue());
        else if (arg == "--seconds" && hasValue)
            seconds = std::max (1.0, juce::String (argv[++i]).getDoubleValue());
        else if (arg == "--only" && hasValue)
            only = argv[++i];
        else if (arg == "--reference" && hasValue)
            referencePath = argv[++i];
        else
            path = arg;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    // The host's own connection to the display, held for the run as a GUI host holds it. Without
    // one, closing the last instance leaves the X server without clients, Xvfb resets, and the
    // next instance's wrapper waits for the reset (150-400 ms) when it connects again.
    (void) juce::Desktop::getInstance().getDisplays();
    Host host;
    if (path.isEmpty() || ! host.find (path))
    {
        std::fprintf (stderr, "usage: qiv_hosting_bench <plug-in .so or .vst3 bundle> [--reference <.so or bundle>] [--instances N] "
                              "[--changes K] [--runs R] [--seconds S] [--only loading|changes|programs|live]\nno plug-in found at \"%s\"\n",
                      path.toRawUTF8());
        return 2;
    }
    std::printf ("Hosting %s %s (%s)\n", host.description.name.toRawUTF8(), host.description.version.toRawUTF8(),
                 host.description.fileOrIdentifier.toRawUTF8());

    Host reference;
    const bool hasReference = referencePath.isNotEmpty() && reference.find (referencePath);
    if (hasReference)
        std::printf ("Reference %s (%s)\n", reference.description.name.toRawUTF8(), reference.description.fileOrIdentifier.toRawUTF8());
    else
        std::printf ("No pass-through reference found%s\n", referencePath.isEmpty() ? "" : (" at " + referencePath).toRawUTF8());

    const auto wanted = [&] (const char* part) { return only.isEmpty() || only == part; };
    if (wanted ("loading"))
        benchLoading (host, hasReference ? &reference : nullptr, instances);
    if (wanted ("changes"))
        benchParameterChanges (host, changes);
    if (wanted ("programs"))
        benchPrograms (host);
    if (wanted ("live"))
        benchLivePath (host, runs, seconds);
    return 0;
}
