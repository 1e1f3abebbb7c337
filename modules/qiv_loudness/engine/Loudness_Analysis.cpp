// Whole-file analysis: the file is cut into chunks per loudness type that worker threads measure
// independently, each from one pre-roll before its start, recording every block of the chunk.
// Chunks of several types over the same samples are measured in one pass.
#include <qiv_loudness/engine/Loudness.h>

#include <common/dsp/PluginZeroedAllocator.h>
#include <common/util/PluginFormat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <deque>
#include <limits>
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

/** The integrated types, measured over the whole file in one pass each rather than in chunks. */
bool isWholeFileType (int type) noexcept
{
    return type == LOUDNESS_TYPE_INTEGRATED || type == LOUDNESS_TYPE_INTEGRATED_LINKED;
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
    const PluginFillProgress* written = nullptr; ///< frames of the buffer filled so far; null: all

    std::deque<std::vector<AnalysisChunk>> queue; ///< filled before the workers start; items over the same samples together
    std::mutex queueMutex;

    int batchBlocks = 1;                        ///< blocks after which a chunk tries to record them
    int maxBatchBlocks = 1;                     ///< blocks after which it waits for the locks to record them

    std::atomic<std::int64_t> total { 0 };      ///< samples of work queued
    std::atomic<std::int64_t> done { 0 };       ///< samples of work recorded
    std::atomic<std::int64_t> itemsLeft { 0 };  ///< items not yet finished (or abandoned)
    std::atomic<bool> cancelled { false };
    std::mutex watchMutex;                      ///< with `watch`: the watcher waits for the last item
    std::condition_variable watch;

    explicit AnalysisRun (const juce::AudioBuffer<float>& b) : buffer (b) {}
};

/** Blocks an item of a pass has measured but not yet recorded: per block its index and the
    value the range learning takes, per block and slot the type's value and the peak-hold
    reading. */
struct Loudness::AnalysisBatch
{
    AnalysisChunk item;
    unsigned types = 0; ///< the kinds the item's type measures (and reads)
    int slots = 0;
    bool isPartner = false;
    std::vector<int> blocks;
    std::vector<float> learnValues;
    std::vector<float> values;
    std::vector<PeakHoldReading> readings;

    AnalysisBatch (const AnalysisChunk& chunk, unsigned kinds, int slotCount, bool partner, int capacity)
        : item (chunk), types (kinds), slots (slotCount), isPartner (partner)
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

/** The timeline storage of a chunk's blocks, made resident ahead of its recording. */
class ChunkPages
{
public:
    ChunkPages() = default;
    ChunkPages (std::pair<void*, std::size_t> storage, std::size_t bytesPerBlock) noexcept
        : start (static_cast<char*> (storage.first)), bytes (storage.second), perBlock (bytesPerBlock)
    {
    }

    /** Makes the pages of the chunk's first `blocks` blocks resident, those not made yet. */
    void prefault (std::int64_t blocks) noexcept
    {
        const auto end = blocks >= (std::int64_t) (bytes / std::max<std::size_t> (1, perBlock)) ? bytes : (std::size_t) std::max<std::int64_t> (0, blocks) * perBlock;
        if (start != nullptr && end > made)
            PluginZeroedMemory::prefault (start + made, end - made);
        made = std::max (made, end);
    }

private:
    char* start = nullptr;
    std::size_t bytes = 0, perBlock = 0, made = 0;
};

/** One block of the buffer from `pos` into the measurement, channel by channel: silence for
    channels the buffer lacks and past its end, the last partial block padded with silence. */
void measureBlock (LoudnessMeasurement& m, const juce::AudioBuffer<float>& buffer, int channels, std::int64_t pos,
                   std::int64_t length, std::vector<float>& tail)
{
    const int blockSize = (int) tail.size();
    const int bufferChannels = std::min (channels, buffer.getNumChannels());
    const std::int64_t available = length - pos;
    for (int c = 0; c < channels; ++c)
    {
        if (c >= bufferChannels || available <= 0)
        {
            m.process (c, static_cast<const float*> (nullptr), blockSize);
        }
        else if (available >= blockSize)
        {
            m.process (c, buffer.getReadPointer (c, (int) pos), blockSize);
        }
        else
        {
            const auto* src = buffer.getReadPointer (c, (int) pos);
            std::fill (tail.begin(), tail.end(), 0.0f);
            std::copy (src, src + available, tail.begin());
            m.process (c, tail.data(), blockSize);
        }
    }
}

/** Frames a pass that has caught up with the reading lets it read ahead before going on: woken
    for every block read, the passes following it would cost the reading a wake-up each. */
constexpr std::int64_t followingSlack = 65536;

/** Workers from which the whole-file integrated items are measured in passes of their own. One
    pass weights the file once for both, but each pass runs start to end on one worker: with
    this many workers the chunks are done before it, and two shorter passes end sooner. */
constexpr int wholeFilePassesApartFrom = 4;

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
    std::stable_partition (items.begin(), items.end(), [] (const AnalysisChunk& item) { return isWholeFileType (item.type); });
    return items;
}

//==============================================================================
bool Loudness::analyzeBuffer (const juce::AudioBuffer<float>& buffer, std::function<bool (float)> progress, int workers,
                              const PluginFillProgress* written)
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
    run.written = written;
    if (! prepareAnalysisRun (run))
        return false;
    if (workers <= 0)
        workers = (int) std::thread::hardware_concurrency();
    workers = std::max (1, workers);
    queueAnalysis (run, workers);
    return runAnalysisWorkers (run, workers, progress); // workers are joined, then the gate is left
}

bool Loudness::prepareAnalysisRun (AnalysisRun& run)
{
    run.length = run.buffer.getNumSamples();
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

    // The timeline sized for every block of the file up front, without writing it: recording
    // then never reallocates or zeroes it while others wait for its lock, and no block past
    // the reserve is lost. Each chunk faults in its own pages beside the other workers.
    const std::int64_t blocks = ceilMultiple<std::int64_t> (run.length, run.blockSize) / run.blockSize;
    {
        std::lock_guard lock (timelineMutex);
        if (run.channels > 0 && blocks > 0
            && ! (optimizationTimeline.reserveBlocks (blocks) && optimizationTimeline.growInReserve (blocks)))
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
    return true;
}

void Loudness::queueAnalysis (AnalysisRun& run, int workers)
{
    // Chunks of the same samples go into one pass. With few workers, so do the whole-file
    // integrated items, the partner first: the pass reads the loudness range that measuring
    // the partner alone gives.
    const bool oneWholeFilePass = workers < wholeFilePassesApartFrom;
    std::lock_guard lock (run.queueMutex);
    std::map<std::pair<std::int64_t, bool>, std::size_t> passOf;
    for (const auto& item : planAnalysis (run.length))
    {
        run.total += item.end - item.start;
        const bool whole = isWholeFileType (item.type);
        const auto found = whole && ! oneWholeFilePass ? passOf.end() : passOf.find ({ item.start, whole });
        if (found != passOf.end() && run.queue[found->second].front().end == item.end)
        {
            auto& pass = run.queue[found->second];
            pass.insert ((int) item.type == run.partner ? pass.begin() : pass.end(), item);
            continue;
        }
        passOf[{ item.start, whole }] = run.queue.size();
        run.queue.push_back ({ item });
        ++run.itemsLeft;
    }

    // One worker measures every pass in turn. The whole-file pass goes last: first it would
    // follow the reading through the whole file, and wait for it when the reading is slower;
    // last, it finds every sample read, while each chunk, thirty seconds of audio, keeps behind
    // the reading with no wait.
    if (workers == 1 && ! run.queue.empty() && isWholeFileType (run.queue.front().front().type))
    {
        run.queue.push_back (std::move (run.queue.front()));
        run.queue.pop_front();
    }
}

bool Loudness::runAnalysisWorkers (AnalysisRun& run, int workers, const std::function<bool (float)>& progress)
{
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
            threads.emplace_back ([this, &run] { analysisWorker (run); });
        }
        catch (...)
        {
            analysisGate.workerFinished();
            // The workers already started may wait for the filling: they are told to stop
            // before the join.
            run.cancelled = true;
            if (run.written != nullptr)
                run.written->wake();
            throw;
        }
    }

    // Items stopped by a change of the optimisation state finish without recording their
    // samples, so the watch ends when no item is left rather than when every sample is done.
    // The progress is told every 10 ms meanwhile; a worker waiting for the filling is woken to
    // see a cancel or a change of state.
    std::unique_lock lock (run.watchMutex);
    while (! run.watch.wait_for (lock, std::chrono::milliseconds (10), [&run] { return run.itemsLeft.load() <= 0; }))
    {
        bool stop = false;
        if (progress)
        {
            // Told without the watch lock: a worker finishing the last item never waits for it.
            const auto t = run.total.load();
            lock.unlock();
            stop = ! progress (t > 0 ? (float) ((double) run.done.load() / (double) t) : 1.0f);
            lock.lock();
        }
        if (stop)
            run.cancelled = true;
        if ((stop || getOptimizationState() != 2) && run.written != nullptr)
            run.written->wake();
        if (stop)
            break;
    }
    return ! run.cancelled.load();
}

void Loudness::analysisWorker (AnalysisRun& run)
{
    const AnalysisThreadMark workerMark;
    struct Finished
    {
        AnalysisGate& gate;
        ~Finished() { gate.workerFinished(); }
    } finished { analysisGate };

    // A measurement per kind of pass (the chunks, each whole-file item), restarted for each pass
    // of that kind: a fresh one would allocate and clear megabytes of windows per chunk.
    // Everything is queued before the workers start, so a worker whose queue is empty is done.
    std::vector<std::pair<std::uint64_t, std::unique_ptr<LoudnessMeasurement>>> measurements;
    while (! run.cancelled.load())
    {
        std::unique_lock lock (run.queueMutex);
        if (run.queue.empty())
            return;
        const auto items = std::move (run.queue.front());
        run.queue.pop_front();
        const bool last = run.queue.empty();
        lock.unlock();

        // What a pass reads decides which running sums its measurement keeps.
        unsigned kinds = 0;
        for (const auto& item : items)
            kinds |= analysisTypes ((int) item.type);
        const bool range = items.front().type == run.partner;
        const unsigned rangeKinds = range ? analysisTypes ((int) items.front().type) : 0u;
        const auto key = ((std::uint64_t) kinds << 16) | rangeKinds;
        // Nothing is queued after the worker's last pass: the measurements of other kinds are
        // given back before it.
        if (last)
            measurements.erase (std::remove_if (measurements.begin(), measurements.end(), [key] (const auto& m) { return m.first != key; }),
                                measurements.end());
        auto found = std::find_if (measurements.begin(), measurements.end(), [key] (const auto& m) { return m.first == key; });
        if (found == measurements.end())
        {
            auto fresh = std::make_unique<LoudnessMeasurement>();
            fresh->setRunningSums (kinds, range, rangeKinds);
            fresh->shareChannelWork (true);
            measurements.emplace_back (key, std::move (fresh));
            found = measurements.end() - 1;
        }
        analyzeChunk (run, items, *found->second);
        // No other pass of the run measures what a whole-file pass does: its windows are given
        // back now rather than held beside the chunks' measurement to the end.
        if (isWholeFileType (items.front().type))
            measurements.erase (found);
        if (--run.itemsLeft <= 0)
        {
            std::lock_guard watchLock (run.watchMutex);
            run.watch.notify_all();
        }
    }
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

std::vector<Loudness::AnalysisBatch> Loudness::prepareChunkMeasurement (const AnalysisRun& run, const std::vector<AnalysisChunk>& items,
                                                                        LoudnessMeasurement& m)
{
    // The items share their samples and pre-roll. Each kind's state evolves the same whichever
    // other kinds are measured beside it; what one item reads is limited to the kinds its own
    // type measures.
    const int firstType = (int) items.front().type;
    if (! m.restart (firstType))
        m.prepare ((double) getSampleRate(), run.channels, firstType, run.blockSize, run.layout, nullptr);
    m.setWeightingType (getInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2));

    std::vector<AnalysisBatch> batches;
    batches.reserve (items.size());
    for (const auto& item : items)
    {
        const int type = (int) item.type;
        const unsigned types = analysisTypes (type);
        for (int t = 0; t < (int) LOUDNESS_TYPE_COUNT; ++t)
            if (((types >> t) & 1u) != 0)
                m.addLoudnessType (t);
        const int slotCount = isPerChannelType (type) ? run.channels : std::min (1, run.channels);
        batches.emplace_back (item, types, slotCount, type == run.partner, run.maxBatchBlocks);
        if (type == run.partner)
            m.setRangeTypes (types);
    }

    m.setRmsWindowMs (getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS));
    m.resizeMaxHold();
    m.setMomentaryWindowMs (getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS));
    m.setShortTermWindowMs (getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS));
    m.resizeMaxHold();
    m.adaptiveType = run.adaptiveType;
    m.adaptiveEdges = run.adaptiveEdges;
    m.adaptiveThreshold = run.adaptiveThreshold;
    if (run.adaptiveStartup && items.front().start == 0)
        m.restartWindows();
    return batches;
}

void Loudness::analyzeChunk (AnalysisRun& run, const std::vector<AnalysisChunk>& items, LoudnessMeasurement& m)
{
    juce::ScopedNoDenormals noDenormals;
    const auto& chunk = items.front();
    const int blockSize = run.blockSize;
    auto batches = prepareChunkMeasurement (run, items, m);

    // The timeline's pages for the chunk's blocks (the Source values, all the recording writes)
    // are made beside the other workers, so that the recording, which holds the engine's locks,
    // writes memory that takes no page fault: a chunk's all at once, a whole-file item's a
    // batch ahead of its recording.
    const bool wholeFile = isWholeFileType (chunk.type);
    const std::int64_t firstBlock = chunk.start / blockSize;
    ChunkPages pages;
    {
        std::lock_guard lock (timelineMutex);
        pages = ChunkPages (optimizationTimeline.reservedStorage (firstBlock, (chunk.end - chunk.start + blockSize - 1) / blockSize,
                                                                  MEASUREMENT_TYPE_SOURCE),
                            (std::size_t) optimizationTimeline.getStride() * sizeof (float));
    }
    if (! wholeFile)
        pages.prefault (std::numeric_limits<std::int64_t>::max());

    const bool learnSource = getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE);
    std::vector<float> tail ((std::size_t) blockSize, 0.0f);

    // While the buffer is being filled, a block waits until the filling has passed it.
    std::int64_t filled = run.written != nullptr ? run.written->get() : run.length;
    for (std::int64_t pos = std::max<std::int64_t> (0, chunk.start - run.preroll);
         getOptimizationState() == 2 && pos < chunk.end; pos += blockSize)
    {
        const std::int64_t needed = std::min<std::int64_t> (pos + blockSize, run.length);
        if (filled < needed)
            filled = run.written->waitFor (std::min (needed + followingSlack, run.length),
                                           [&] { return run.cancelled.load() || getOptimizationState() != 2; });
        if (filled < needed)
            break;

        measureBlock (m, run.buffer, run.channels, pos, run.length, tail);
        if (pos < chunk.start)
            continue;
        if (run.cancelled.load())
            break;

        // What the recording needs of the measurement is read now; the shared state is written
        // a batch at a time. Block indexes by integer division stay exact on long files.
        for (auto& batch : batches)
        {
            const auto type = batch.item.type;
            batch.blocks.push_back ((int) (pos / blockSize));
            batch.learnValues.push_back (learnSource ? m.getMeasurement (0, linkedVariant (type)) : 0.0f);
            for (int s = 0; s < batch.slots; ++s)
            {
                batch.values.push_back (m.getMeasurement (s, type));
                batch.readings.push_back (readPeakHolds (s, type, &m, batch.isPartner, batch.types));
            }
        }

        if (wholeFile && batches.front().size() >= run.batchBlocks)
            pages.prefault (pos / blockSize - firstBlock + 1 + run.maxBatchBlocks);
        for (auto& batch : batches)
            if (batch.size() >= run.batchBlocks
                && commitAnalysisBatch (run, batch, batch.size() >= run.maxBatchBlocks) == BatchCommit::stopped)
                return;
    }

    for (auto& batch : batches)
        if (batch.size() > 0)
            commitAnalysisBatch (run, batch, true);
}

Loudness::BatchCommit Loudness::commitAnalysisBatch (AnalysisRun& run, AnalysisBatch& batch, bool wait)
{
    const auto& chunk = batch.item;
    const bool learnSource = getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE);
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

        // Every record's store into the peak-hold row writes the same entries: only the last
        // one's is made, under one lock.
        std::optional<std::pair<std::size_t, PeakHoldRow>> lastHolds;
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
                    float meter = minusInf;
                    if (const auto& reading = batch.readings[k]; reading.valid)
                    {
                        lastHolds.emplace (k, peakHoldValues (history, s, chunk.type, reading));
                        meter = meterValue (lastHolds->second);
                    }
                    history.push (s, chunk.type, MEASUREMENT_TYPE_OUTPUT, meter);
                    history.push (s, chunk.type, MEASUREMENT_TYPE_NORMAL, value);
                }
            }
        }
        if (lastHolds)
            storePeakHolds (chunk.type, batch.readings[lastHolds->first], lastHolds->second, batch.isPartner, batch.isPartner, true);
        run.done += (std::int64_t) batch.size() * run.blockSize;
    }

    // Parameter writes notify listeners: never while the engine's locks are held.
    for (int i = 0; i < pending.count; ++i)
        setFloat (pending.writes[(std::size_t) i].first, pending.writes[(std::size_t) i].second, 0, nullptr);

    batch.clear();
    return BatchCommit::recorded;
}
