// Whole-file analysis: the file is cut into chunks per loudness type that worker threads measure
// independently, each from one pre-roll before its start, recording every block of the chunk.
// Chunks of several types over the same samples are measured in one pass.
#include <qiv_loudness/engine/Loudness.h>

#include <common/dsp/PluginZeroedAllocator.h>
#include <common/util/PluginFormat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace
{
constexpr std::array<int, 12> analysisTypeOrder { 0, 1, 10, 2, 3, 4, 5, 6, 11, 7, 8, 9 };

bool isPerChannelType (int type) noexcept
{
    return (type >= 0 && type <= 4) || type == 10 || type == 13;
}

int integratedPartner (int selected) noexcept
{
    return Loudness::isLinkedType (selected) ? 11 : 10;
}
} // namespace

/** State shared by the watcher and the workers of one analysis; read-only after the start except
    for the queue (under its mutex) and the atomics. */
struct Loudness::AnalysisRun
{
    const juce::AudioBuffer<float>& buffer;
    std::int64_t length = 0;
    int blockSize = 1;
    int channels = 0;
    int preroll = 0;
    int selected = 0;
    int partner = 10;
    bool adaptiveStartup = false;
    bool adaptiveEdges = false;
    float adaptiveThreshold = 0.0f;
    int adaptiveType = 0;
    std::optional<juce::AudioChannelSet> layout;
    const std::atomic<std::int64_t>* written = nullptr; ///< frames of the buffer filled so far; null: all

    std::deque<std::vector<AnalysisChunk>> queue; ///< filled before the workers start; items over the same samples together
    std::mutex queueMutex;

    int batchBlocks = 1;                        ///< blocks after which a chunk tries to record them
    int maxBatchBlocks = 1;                     ///< blocks after which it waits for the locks to record them

    std::atomic<std::int64_t> total { 0 };      ///< samples of work queued
    std::atomic<std::int64_t> done { 0 };       ///< samples of work recorded
    std::atomic<std::int64_t> itemsLeft { 0 };  ///< items not yet finished (or abandoned)
    std::atomic<bool> cancelled { false };

    explicit AnalysisRun (const juce::AudioBuffer<float>& b) : buffer (b) {}
};

/** Blocks a chunk has measured but not yet recorded: per block its index and the value the
    range learning takes, per block and slot the type's value and the peak-hold reading. */
struct Loudness::AnalysisBatch
{
    int slots = 0;
    std::vector<int> blocks;
    std::vector<float> learnValues;
    std::vector<float> values;
    std::vector<PeakHoldReading> readings;

    AnalysisBatch (int slotCount, int capacity) : slots (slotCount)
    {
        blocks.reserve ((std::size_t) capacity);
        learnValues.reserve ((std::size_t) capacity);
        values.reserve ((std::size_t) (capacity * slotCount));
        readings.reserve ((std::size_t) (capacity * slotCount));
    }

    int size() const noexcept { return (int) blocks.size(); }

    void clear() noexcept
    {
        blocks.clear();
        learnValues.clear();
        values.clear();
        readings.clear();
    }
};

namespace
{
/** Set on the threads of a running analysis (its caller and its workers): waiting there for
    the analysis's own workers would never end. */
thread_local int analysisDepth = 0;

struct AnalysisThreadMark
{
    AnalysisThreadMark() noexcept { ++analysisDepth; }
    ~AnalysisThreadMark() { --analysisDepth; }
};

/** Seconds of audio after which a chunk records what it measured, if the timeline and history
    locks are free; while they are taken it measures on, up to the longer span, and only then
    waits for them. */
constexpr double batchSeconds = 2.0;
constexpr int batchesBeforeWaiting = 8;
} // namespace

//==============================================================================
Loudness::AnalysisGate::~AnalysisGate()
{
    std::unique_lock lock (mutex);
    idle.wait (lock, [this] { return running == 0; });
}

void Loudness::AnalysisGate::enter()
{
    std::lock_guard lock (mutex);
    ++running;
}

void Loudness::AnalysisGate::leave()
{
    std::lock_guard lock (mutex);
    --running;
    idle.notify_all();
}

void Loudness::AnalysisGate::workerStarted()
{
    std::lock_guard lock (mutex);
    ++workers;
}

void Loudness::AnalysisGate::workerFinished()
{
    std::lock_guard lock (mutex);
    --workers;
    idle.notify_all();
}

void Loudness::AnalysisGate::waitForWorkers()
{
    if (analysisDepth > 0)
        return;
    std::unique_lock lock (mutex);
    idle.wait (lock, [this] { return workers == 0; });
}

//==============================================================================
int Loudness::getPrerollSamples (int type) const
{
    const int blockSize = std::max (1, getBlockSizeSamples());
    const double seconds = type == 13 ? 3.0 : (double) getWindowLengthMs (type) / 1000.0 + 0.1;
    const int sum = blockSize + (int) ((double) getSampleRate() * seconds);
    return sum == 0 ? 0 : ceilMultiple (sum, blockSize);
}

std::vector<Loudness::AnalysisChunk> Loudness::planAnalysis (std::int64_t length) const
{
    std::vector<AnalysisChunk> items;
    const std::int64_t blockSize = std::max (1, getBlockSizeSamples());
    const std::int64_t padded = length > 0 ? ceilMultiple (length, blockSize) : 0;
    const int selected = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const int partner = integratedPartner (selected);
    const bool all = getBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL);
    const double rate = (double) getSampleRate();

    std::int64_t preroll = all ? ceilMultiple (blockSize + (std::int64_t) (3.0 * rate), blockSize)
                               : (std::int64_t) getPrerollSamples (selected);
    preroll = std::max (preroll, blockSize); // chunks are whole pre-rolls: never zero

    const auto queueType = [&] (int type) {
        const std::int64_t chunk = (type == 10 || type == 11)
                                     ? padded
                                     : ceilMultiple (std::max<std::int64_t> (1, (std::int64_t) (rate * 30.0)), preroll);
        for (std::int64_t start = 0; start < padded; start += chunk)
            items.push_back ({ (LoudnessWindowType) type, start, std::min (start + chunk, padded) });
    };

    if (all)
    {
        for (int type : analysisTypeOrder)
            queueType (type);
    }
    else
    {
        queueType (selected);
        if (partner != selected)
            queueType (partner);
    }

    // The whole-file items cannot be split: started last they would run on alone long after
    // every chunk is done, so they go first.
    std::stable_partition (items.begin(), items.end(), [] (const AnalysisChunk& item) { return item.type == LOUDNESS_TYPE_INTEGRATED || item.type == LOUDNESS_TYPE_INTEGRATED_LINKED; });
    return items;
}

//==============================================================================
bool Loudness::analyzeBuffer (const juce::AudioBuffer<float>& buffer, std::function<bool (float)> progress, int workers,
                              const std::atomic<std::int64_t>* written)
{
    analysisGate.enter();
    struct Leave
    {
        AnalysisGate& gate;
        ~Leave() { gate.leave(); }
    } leaveGate { analysisGate };
    const AnalysisThreadMark mark;

    enterState2();

    AnalysisRun run (buffer);
    run.length = buffer.getNumSamples();
    run.written = written;
    run.blockSize = std::max (1, getBlockSizeSamples());
    {
        std::lock_guard lock (engineMutex);
        run.channels = std::max (0, processingState.inputChannels);
    }
    run.selected = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    run.partner = integratedPartner (run.selected);
    const double rate = (double) getSampleRate();
    run.preroll = getBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL)
                    ? ceilMultiple (run.blockSize + (int) (3.0 * rate), run.blockSize)
                    : getPrerollSamples (run.selected);
    run.batchBlocks = std::max (1, (int) std::ceil (rate * batchSeconds / run.blockSize));
    run.maxBatchBlocks = run.batchBlocks * batchesBeforeWaiting;

    // Room for every block of the file up front: recording then never reallocates the
    // timeline while others wait for its lock, and no block past the reserve is lost.
    const std::int64_t blocks = ceilMultiple<std::int64_t> (run.length, run.blockSize) / run.blockSize;
    {
        std::lock_guard lock (timelineMutex);
        if (run.channels > 0 && blocks > 0 && ! optimizationTimeline.reserveBlocks (blocks))
            return false;
    }

    {
        // The run records every kind: history windows and histograms for all of them (the live
        // path only holds storage for the kinds it measures).
        std::lock_guard lock (historyMutex);
        history.enableHistogramTypes (LoudnessMeasurement::allTypes, hosts.usesDeltaHistograms());
        if (! getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD))
            history.getLevelHistograms().reset (-1, (LoudnessWindowType) 13, 1);
    }

    run.adaptiveStartup = getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP);
    run.adaptiveEdges = getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES);
    run.adaptiveThreshold = getFloat (PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD);
    run.adaptiveType = getInt (PLUGIN_PARAM_INT_ADAPTIVE_TYPE);
    run.layout = getLayout();

    {
        // Chunks of the same samples go into one pass; the integrated partner's whole-file item
        // reads the loudness range of what it measures and stays alone.
        std::lock_guard lock (run.queueMutex);
        std::map<std::int64_t, std::size_t> passOfStart;
        for (const auto& item : planAnalysis (run.length))
        {
            run.total += item.end - item.start;
            const bool alone = item.type == LOUDNESS_TYPE_INTEGRATED || item.type == LOUDNESS_TYPE_INTEGRATED_LINKED;
            const auto found = alone ? passOfStart.end() : passOfStart.find (item.start);
            if (found != passOfStart.end() && run.queue[found->second].front().end == item.end)
            {
                run.queue[found->second].push_back (item);
                continue;
            }
            if (! alone)
                passOfStart[item.start] = run.queue.size();
            run.queue.push_back ({ item });
            ++run.itemsLeft;
        }
    }

    if (workers <= 0)
        workers = (int) std::thread::hardware_concurrency();
    workers = std::max (1, workers);

    // Everything is queued before the workers start, so a worker whose queue is empty is done.
    const auto workerLoop = [this, &run] {
        const AnalysisThreadMark workerMark;
        struct Finished
        {
            AnalysisGate& gate;
            ~Finished() { gate.workerFinished(); }
        } finished { analysisGate };

        // A measurement per kind of pass (the chunks, each whole-file item), restarted for each
        // pass of that kind: a fresh one would allocate and clear megabytes of windows per chunk.
        std::vector<std::pair<std::uint64_t, std::unique_ptr<LoudnessMeasurement>>> measurements;

        while (! run.cancelled.load())
        {
            std::unique_lock lock (run.queueMutex);
            if (run.queue.empty())
                return;
            const auto items = std::move (run.queue.front());
            run.queue.pop_front();
            lock.unlock();

            // What a pass reads decides which running sums its measurement keeps.
            unsigned kinds = 0;
            for (const auto& item : items)
                kinds |= analysisTypes ((int) item.type);
            const bool range = items.front().type == run.partner;
            const auto key = ((std::uint64_t) kinds << 1) | (range ? 1u : 0u);
            auto found = std::find_if (measurements.begin(), measurements.end(), [key] (const auto& m) { return m.first == key; });
            if (found == measurements.end())
            {
                auto fresh = std::make_unique<LoudnessMeasurement>();
                fresh->setRunningSums (kinds, range);
                fresh->shareChannelWork (true);
                measurements.emplace_back (key, std::move (fresh));
                found = measurements.end() - 1;
            }
            analyzeChunk (run, items, *found->second);
            --run.itemsLeft;
        }
    };

    std::vector<std::thread> threads;
    threads.reserve ((std::size_t) workers);
    struct Join
    {
        std::vector<std::thread>& t;
        ~Join()
        {
            for (auto& thread : t)
                if (thread.joinable())
                    thread.join();
        }
    } joinWorkers { threads };

    for (int i = 0; i < workers; ++i)
    {
        analysisGate.workerStarted();
        try
        {
            threads.emplace_back (workerLoop);
        }
        catch (...)
        {
            analysisGate.workerFinished();
            throw;
        }
    }

    // Items stopped by a change of the optimisation state finish without recording their
    // samples, so the watch ends when no item is left rather than when every sample is done.
    while (run.itemsLeft.load() > 0)
    {
        if (progress)
        {
            const auto t = run.total.load();
            if (! progress (t > 0 ? (float) ((double) run.done.load() / (double) t) : 1.0f))
            {
                run.cancelled = true;
                break;
            }
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    const bool completed = ! run.cancelled.load();
    return completed; // workers are joined, then the gate is left
}

//==============================================================================
unsigned Loudness::analysisTypes (int type) const
{
    unsigned types = (1u << type) | (1u << (isLinkedType (type) ? LOUDNESS_TYPE_INTEGRATED_LINKED : LOUDNESS_TYPE_INTEGRATED));
    types |= meterTypeBits (type);
    if (getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE) || getBool (PLUGIN_PARAM_BOOL_LEARN_TARGET))
        types |= 1u << linkedVariant (type);
    return types;
}

void Loudness::analyzeChunk (AnalysisRun& run, const std::vector<AnalysisChunk>& items, LoudnessMeasurement& m)
{
    juce::ScopedNoDenormals noDenormals;

    // The items share their samples and pre-roll. Each kind's state evolves the same whichever
    // other kinds are measured beside it; what one item reads is limited to the kinds its own
    // type measures.
    const auto& chunk = items.front();
    const int firstType = (int) chunk.type;
    const int channels = run.channels;
    const int blockSize = run.blockSize;
    const double rate = (double) getSampleRate();

    if (! m.restart (firstType))
        m.prepare (rate, channels, firstType, blockSize, run.layout, nullptr);
    m.setWeightingType (getInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2));

    const bool learnSource = getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE);
    struct Recording
    {
        AnalysisChunk item;
        unsigned types;
        int slotCount;
        bool isPartner;
        AnalysisBatch batch;
    };
    std::vector<Recording> recordings;
    recordings.reserve (items.size());
    for (const auto& item : items)
    {
        const int type = (int) item.type;
        const unsigned types = analysisTypes (type);
        for (int t = 0; t < (int) LOUDNESS_TYPE_COUNT; ++t)
            if (((types >> t) & 1u) != 0)
                m.addLoudnessType (t);
        const int slotCount = isPerChannelType (type) ? channels : std::min (1, channels);
        recordings.push_back ({ item, types, slotCount, type == run.partner, AnalysisBatch (slotCount, run.maxBatchBlocks) });
    }

    m.setRmsWindowMs (getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS));
    m.resizeMaxHold();
    m.setMomentaryWindowMs (getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS));
    m.setShortTermWindowMs (getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS));
    m.resizeMaxHold();
    m.adaptiveType = run.adaptiveType;
    m.adaptiveEdges = run.adaptiveEdges;
    m.adaptiveThreshold = run.adaptiveThreshold;
    if (run.adaptiveStartup && chunk.start == 0)
        m.restartWindows();

    // The timeline's pages for the chunk's blocks are made now, beside the other workers: the
    // recording, which holds the engine's locks, then writes memory that takes no page fault.
    // A whole-file item leaves that to the chunks of the other types.
    if (firstType != LOUDNESS_TYPE_INTEGRATED && firstType != LOUDNESS_TYPE_INTEGRATED_LINKED)
    {
        std::pair<void*, std::size_t> storage;
        {
            std::lock_guard lock (timelineMutex);
            storage = optimizationTimeline.reservedStorage (chunk.start / blockSize, (chunk.end - chunk.start + blockSize - 1) / blockSize);
        }
        PluginZeroedMemory::prefault (storage.first, storage.second);
    }

    const int bufferChannels = std::min (channels, run.buffer.getNumChannels());
    std::vector<float> tail ((std::size_t) blockSize, 0.0f);

    // While the buffer is being filled, a block waits until the filling has passed it.
    std::int64_t filled = run.written != nullptr ? run.written->load (std::memory_order_acquire) : run.length;
    for (std::int64_t pos = std::max<std::int64_t> (0, chunk.start - run.preroll);
         getOptimizationState() == 2 && pos < chunk.end; pos += blockSize)
    {
        const std::int64_t available = run.length - pos;
        while (filled < std::min<std::int64_t> (pos + blockSize, run.length) && ! run.cancelled.load()
               && getOptimizationState() == 2)
        {
            std::this_thread::sleep_for (std::chrono::microseconds (500));
            filled = run.written->load (std::memory_order_acquire);
        }
        if (filled < std::min<std::int64_t> (pos + blockSize, run.length))
            break;

        for (int c = 0; c < channels; ++c)
        {
            if (c >= bufferChannels || available <= 0)
            {
                m.process (c, static_cast<const float*> (nullptr), blockSize);
            }
            else if (available >= blockSize)
            {
                m.process (c, run.buffer.getReadPointer (c, (int) pos), blockSize);
            }
            else
            {
                // The file's last, partial block: its samples followed by silence.
                const auto* src = run.buffer.getReadPointer (c, (int) pos);
                std::fill (tail.begin(), tail.end(), 0.0f);
                std::copy (src, src + available, tail.begin());
                m.process (c, tail.data(), blockSize);
            }
        }

        if (pos < chunk.start)
            continue;
        if (run.cancelled.load())
            break;

        // What the recording needs of the measurement is read now; the shared state is written
        // a batch at a time. Block indexes by integer division stay exact on long files.
        for (auto& r : recordings)
        {
            auto& batch = r.batch;
            const auto type = r.item.type;
            batch.blocks.push_back ((int) (pos / blockSize));
            batch.learnValues.push_back (learnSource ? m.getMeasurement (0, linkedVariant (type)) : 0.0f);
            for (int s = 0; s < r.slotCount; ++s)
            {
                batch.values.push_back (m.getMeasurement (s, type));
                batch.readings.push_back (readPeakHolds (s, type, &m, r.isPartner, r.types));
            }
        }

        for (auto& r : recordings)
            if (r.batch.size() >= run.batchBlocks
                && commitAnalysisBatch (run, r.item, r.batch, r.batch.size() >= run.maxBatchBlocks) == BatchCommit::stopped)
                return;
    }

    for (auto& r : recordings)
        if (r.batch.size() > 0)
            commitAnalysisBatch (run, r.item, r.batch, true);
}

Loudness::BatchCommit Loudness::commitAnalysisBatch (AnalysisRun& run, const AnalysisChunk& chunk, AnalysisBatch& batch, bool wait)
{
    const bool learnSource = getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE);
    const bool isPartner = (int) chunk.type == run.partner;
    PendingWrites pending;

    {
        std::unique_lock timelineLock (timelineMutex, std::defer_lock);
        std::unique_lock historyLock (historyMutex, std::defer_lock);
        if (wait)
        {
            timelineLock.lock();
            historyLock.lock();
        }
        else if (! timelineLock.try_lock() || ! historyLock.try_lock())
        {
            return BatchCommit::busy;
        }

        // A reset since the blocks were measured has emptied timeline and histograms: what was
        // measured before it must not land in them.
        if (getOptimizationState() != 2)
        {
            batch.clear();
            return BatchCommit::stopped;
        }

        for (int b = 0; b < batch.size(); ++b)
        {
            const int blockIndex = batch.blocks[(std::size_t) b];
            const int mode = getBlockMode (blockIndex);

            if (guardCount.load() <= 0)
            {
                if (learnSource)
                {
                    if (! learningActive.load())
                        history.getLevelHistograms().reset (0, (LoudnessWindowType) run.selected, 1);
                    history.noteChange();
                    updateAutoRange (batch.learnValues[(std::size_t) b], history, true, false, &pending);
                }
                else
                {
                    learningActive = false;
                }
            }

            for (int s = 0; s < batch.slots; ++s)
            {
                const auto k = (std::size_t) (b * batch.slots + s);
                const float value = batch.values[k];
                float values[MEASUREMENT_TYPE_COUNT] {};
                values[MEASUREMENT_TYPE_SOURCE] = value;
                setTimelineSlot (history, optimizationTimeline, blockIndex, chunk.type, s, values, MEASUREMENT_TYPE_SOURCE, true);
                if (mode == 0 || mode == 3)
                {
                    history.push (s, chunk.type, MEASUREMENT_TYPE_SOURCE, value);
                    const float meter = applyPeakHolds (history, s, chunk.type, batch.readings[k], isPartner, isPartner);
                    history.push (s, chunk.type, MEASUREMENT_TYPE_OUTPUT, meter);
                    history.push (s, chunk.type, MEASUREMENT_TYPE_NORMAL, value);
                }
            }
        }
        run.done += (std::int64_t) batch.size() * run.blockSize;
    }

    // Parameter writes notify listeners: never while the engine's locks are held.
    for (int i = 0; i < pending.count; ++i)
        setFloat (pending.writes[(std::size_t) i].first, pending.writes[(std::size_t) i].second, 0, nullptr);

    batch.clear();
    return BatchCommit::recorded;
}
