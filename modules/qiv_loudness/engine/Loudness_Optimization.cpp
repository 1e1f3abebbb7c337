// The optimisation task: every block of the analysed file gets the percentile rank of its value
// among the blocks of the same type and channel. The ranking runs on a private copy of the
// optimisation timeline, on a bounded set of workers, and the ranks are written back at the end.
#include <qiv_loudness/engine/Loudness.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
constexpr std::array<int, 12> rankingTypeOrder { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 };

bool isPerChannelType (int type) noexcept
{
    return (type >= 0 && type <= 4) || type == 10 || type == 13;
}

/** Strict order of values with NaN above every number (a plain < is no order once NaN appears). */
bool valueBefore (float a, float b) noexcept
{
    if (std::isnan (a))
        return false;
    return std::isnan (b) || a < b;
}
} // namespace

/** Owned by the task for its whole run; the jobs share it read-only apart from their own
    entries of the copy and the two atomics. */
struct Loudness::OptimizationRun
{
    bool parallel = false;
    std::function<bool (float)> progress;
    std::atomic<bool> cancelled { false };
    std::atomic<std::int64_t> progressCount { 0 };

    LoudnessTimeline copy;
    int blocks = 0;
    int window = 0;
    int half = 0;
    int rangeLength = 0;
    std::vector<std::pair<LoudnessWindowType, int>> jobs;
};

//==============================================================================
void Loudness::startOptimizingAsync()
{
    startOptimizing (false, true, [] (float) { return true; });
}

bool Loudness::startOptimizing (bool wait, bool parallel, std::function<bool (float)> progress)
{
    finishOptimization();
    enterState3();
    setOptimizationState (4);

    // A task that stopped on its own (its state was changed) may still be finishing.
    waitForOptimizationTask();

    auto run = std::make_shared<OptimizationRun>();
    run->parallel = parallel;
    run->progress = std::move (progress);

    {
        std::lock_guard lock (timelineMutex);
        optimizationTask = std::async (std::launch::async, [this, run] { runOptimization (*run); });
    }

    if (! wait)
        return true;

    waitForOptimizationTask();
    return ! run->cancelled.load();
}

//==============================================================================
void Loudness::runOptimization (OptimizationRun& run)
{
    {
        std::lock_guard lock (timelineMutex);
        run.copy = optimizationTimeline;
    }

    juce::ScopedNoDenormals noDenormals;

    const int blocks = run.copy.getBlockCount();
    run.blocks = blocks;
    run.window = blocks + (blocks & 1);
    run.half = run.window / 2;

    const int threads = run.parallel ? (int) std::max (1u, std::thread::hardware_concurrency()) : 1;
    const int per = (blocks + threads - 1) / threads;
    run.rangeLength = std::max (per, run.window);

    const auto addType = [&] (int type) {
        const int channels = isPerChannelType (type) ? run.copy.getChannelCount() : 1;
        for (int c = 0; c < channels; ++c)
            run.jobs.emplace_back ((LoudnessWindowType) type, c);
    };
    if (getBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL))
        for (int type : rankingTypeOrder)
            addType (type);
    else
        addType (getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));

    // With parallel, at most one worker per hardware thread pulls (type, channel) jobs, rather
    // than one thread for each: a many-channel file would otherwise start hundreds of threads.
    std::vector<std::future<void>> workers;
    if (run.parallel)
    {
        auto next = std::make_shared<std::atomic<std::size_t>> (0);
        const auto workerCount = std::min ((std::size_t) threads, run.jobs.size());
        for (std::size_t w = 0; w < workerCount; ++w)
        {
            workers.push_back (std::async (std::launch::async, [this, &run, next] {
                juce::ScopedNoDenormals workerNoDenormals;
                for (auto j = next->fetch_add (1); j < run.jobs.size(); j = next->fetch_add (1))
                {
                    if (run.cancelled.load() || getOptimizationState() != 4)
                        return;
                    rankChannel (run, run.jobs[j].first, run.jobs[j].second);
                }
            }));
        }

        // Waits on each worker's end; while one runs, the progress is reported every 10 ms.
        const double work = (double) run.jobs.size() * (double) blocks;
        for (auto& worker : workers)
            while (worker.wait_for (std::chrono::milliseconds (10)) != std::future_status::ready)
                if (run.progress && ! run.cancelled.load())
                    if (! run.progress (work > 0.0 ? (float) ((double) run.progressCount.load() / work) : 1.0f))
                        run.cancelled = true;
    }
    else
    {
        for (const auto& [type, channel] : run.jobs)
            rankChannel (run, type, channel);
    }

    std::lock_guard timelineLock (timelineMutex);
    if (getOptimizationState() == 4 && ! run.cancelled.load())
    {
        std::lock_guard historyLock (historyMutex);
        for (const auto& [type, channel] : run.jobs)
        {
            for (int b = 0; b < blocks; ++b)
            {
                if (const auto cell = run.copy.find (b, type, channel))
                {
                    const LoudnessTimelineCell entry = *cell;
                    setTimelineEntry (history, optimizationTimeline, b, type, channel, entry.values);
                }
            }
        }
        run.progressCount = 0;
        setOptimizationState (5);
    }
}

//==============================================================================
void Loudness::rankChannel (OptimizationRun& run, LoudnessWindowType type, int channel)
{
    // The range length is never below the block count, so this is one range: [0, blocks).
    // Ranges run on the worker that owns the job.
    for (int first = 0; first < run.blocks; first += run.rangeLength)
    {
        if (getOptimizationState() != 4)
            return;
        rankRange (run, type, channel, first, std::min (first + run.rangeLength, run.blocks));
    }
}

void Loudness::rankRange (OptimizationRun& run, LoudnessWindowType type, int channel, int first, int last)
{
    const int blocks = run.blocks;
    const int low = std::min (run.half, first);
    int windowStart = first;
    if (blocks >= run.window)
    {
        const int d = std::min (run.half, blocks - first);
        windowStart = d + first - run.half - low;
    }

    std::vector<float> sources ((std::size_t) blocks, minusInf);
    for (int b = 0; b < blocks; ++b)
        if (const auto cell = run.copy.find (b, type, channel))
            sources[(std::size_t) b] = cell->getMeasurement (MEASUREMENT_TYPE_SOURCE);

    const float minimum = getSourceMin (type);
    const float maximum = getSourceMax (type);
    const bool fullScale = minimum <= -70.0f && maximum >= 0.0f;

    std::vector<int> references;
    references.reserve ((std::size_t) std::max (0, std::min (run.window, blocks - windowStart)));
    for (int i = std::max (0, windowStart), n = 0; i < blocks && n < run.window; ++i, ++n)
    {
        const float v = sources[(std::size_t) i];
        const bool kept = fullScale ? ! std::isinf (v) : (minimum <= v && v <= maximum);
        if (kept)
            references.push_back (i);
    }
    std::sort (references.begin(), references.end(), [&sources] (int a, int b) { return compareBlocks (sources, a, b); });
    const auto count = (std::int64_t) references.size();

    // The window spans every block (its length is the block count rounded up to even), so it
    // never has to slide.
    for (int j = first; j < last; ++j)
    {
        const float m = sources[(std::size_t) j];
        const auto below = std::lower_bound (references.begin(), references.end(), m,
                                             [&sources] (int ref, float value) { return valueBefore (sources[(std::size_t) ref], value); });
        const auto p = (std::int64_t) (below - references.begin());

        if (run.cancelled.load())
            return;

        const float rank = std::isinf (m) ? minusInf
                         : count == 1     ? 0.0f
                                          : (float) ((double) p / (double) (count - 1));

        if (auto cell = run.copy.tryAt (j, type, channel))
        {
            cell->setMeasurement (MEASUREMENT_TYPE_NORMAL, rank);
            cell->setMeasurement (MEASUREMENT_TYPE_OUTPUT, minusInf);
        }
        ++run.progressCount;
    }
}

bool Loudness::compareBlocks (const std::vector<float>& sources, int a, int b) noexcept
{
    const float va = sources[(std::size_t) a];
    const float vb = sources[(std::size_t) b];
    if (valueBefore (va, vb))
        return true;
    if (valueBefore (vb, va))
        return false;
    return a < b;
}
