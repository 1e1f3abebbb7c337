/*
 * Keeps the recent past of meter values: rolling windows per set, loudness type and channel, two
 * delta windows, and the level and delta histograms they feed. prepare derives the block counts
 * from the host's parameters and sizes the windows, queues and histograms. push and pushDelta
 * apply one value at a time: they count it in the histograms and drop the oldest window entries so
 * that window and histogram cover one span, unless histogram hold is on. enqueueValue and
 * enqueueDelta stamp entries with now() into fixed queues, and drain later applies those whose
 * stamp has come. Every mutating call first bumps the change counter through noteChange.
 */
#include <qiv_loudness/engine/LoudnessHistory.h>

#include <qiv_loudness/engine/LoudnessHistoryHost.h>
#include <qiv_loudness/params/LoudnessParams.h>

#include <algorithm>
#include <cmath>

LoudnessHistory::LoudnessHistory (Loudness* engine, LoudnessHistoryHost* historyHost)
    : host (historyHost)
{
    setSlot (0, engine);
}

LoudnessHistory::~LoudnessHistory() = default;

double LoudnessHistory::now() const
{
    if (host == nullptr)
        return 0.0;
    // Milliseconds times samples per millisecond; for example 500 ms at 48000 Hz gives 24000
    // samples.
    return host->getHistoryTimeMs() * (double) host->getHistoryParams().getSampleRate() / 1000.0;
}

bool LoudnessHistory::histogramHold() const
{
    return host != nullptr && host->getHistoryParams().getHistogramHold();
}

bool LoudnessHistory::isValid (int channel, LoudnessWindowType type, MeasurementType set) const noexcept
{
    // Kinds without storage have windows of zero channels, so this also rejects every channel of
    // them.
    return type >= 0 && type < LOUDNESS_TYPE_COUNT && set >= 0 && set < MEASUREMENT_TYPE_COUNT
        && channel >= 0 && channel < windows[(std::size_t) set][(std::size_t) type].getNumChannels();
}

//==============================================================================
void LoudnessHistory::prepare (bool resetWindows, bool resetHistograms)
{
    noteChange();
    if (host == nullptr)
        return;

    const auto& params = host->getHistoryParams();
    const int blockSize = std::max (1, params.getBlockSizeSamples());
    const int channels = std::max (0, host->getHistoryChannelCount());
    const int historySamples = params.getHistoryLengthSamples();
    const float sampleRate = params.getSampleRate();

    // The guard length rounded up to whole samples; a negative setting becomes 0.
    const int guardSamples = std::max (0, (int) std::ceil (params.getFloat (PLUGIN_PARAM_FLOAT_GUARD_WINDOW_MS) * sampleRate / 1000.0f));

    // Integer division floors, and the max keeps both counts at least one block; for example 48000
    // samples in 512-sample blocks gives 93 history blocks.
    historyBlocks = std::max (historySamples, blockSize) / blockSize;
    guardBlocks = std::max (guardSamples, blockSize) / blockSize;
    // Blocks per 1/90 s, rounded up, capped at a quarter of the history and kept at least 1; for
    // example 48000 / 90 / 512 = 1.04, which gives 2. With fewer than 4 history blocks the cap is
    // 0, and the outer max lifts it to 1.
    displayStep = std::max (1, std::min (historyBlocks / 4, (int) std::ceil ((double) sampleRate / 90.0 / blockSize)));

    if (resetWindows)
    {
        // Windows only for the kinds measured now; enableHistogramTypes adds more.
        windowTypes = host->getHistogramTypes();
        windowChannels = channels;
        for (auto& row : windows)
            for (int type = 0; type < LOUDNESS_TYPE_COUNT; ++type)
                row[(std::size_t) type].resize (((windowTypes >> type) & 1u) != 0 ? channels : 0, historyBlocks);
        deltaTargetWindow.resize (channels, historyBlocks);
        deltaOutputWindow.resize (channels, historyBlocks);

        // With an unchanged channel count the existing storage is re-lengthened and cleared;
        // otherwise resize rebuilds it for the new count, which is then remembered.
        if (channels == outputPeakChannels)
        {
            outputPeaks.setLength ((std::uint32_t) historyBlocks);
            outputPeaks.resetWithLength ((std::uint32_t) historyBlocks);
            outputPeaks.reset();
        }
        else
        {
            outputPeaks.resize ((std::uint32_t) historyBlocks, channels);
            outputPeakChannels = channels;
        }
    }

    // A spacing of one block makes the entries of one block share a stamp; queued entries are
    // dropped here, not applied.
    valueQueue.setSpacing ((double) blockSize);
    deltaQueue.setSpacing ((double) blockSize);
    valueQueue.clear();
    deltaQueue.clear();

    if (resetHistograms)
    {
        // Storage only for the kinds measured now (9,001 or 14,001 bins of 20 bytes each per
        // kind, set and channel); enableHistogramTypes adds more when more are measured.
        const unsigned types = host->getHistogramTypes();
        // With usesDeltaHistograms false, the delta histograms get no enabled kinds and so hold no
        // storage.
        levelHistograms.initialize (-70.0f, 20.0f, channels, 0.01f, host->getHistogramHost(),
                                    LoudnessHistograms::flagsOfTypes (types));
        deltaHistograms.initialize (-70.0f, 70.0f, channels, 0.01f, host->getHistogramHost(),
                                    LoudnessHistograms::flagsOfTypes (host->usesDeltaHistograms() ? types : 0u));
    }

    // When the windows are kept (at least one of the two resets is off) and hold is off, the
    // windows may hold more blocks than the new length. trim is then given the level histograms
    // along with the window before the length is set.
    const bool trimToHistory = ! (resetWindows && resetHistograms) && ! params.getHistogramHold();
    for (auto type : loudnessTypeVisitOrder)
    {
        for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
        {
            auto& window = windows[(std::size_t) set][(std::size_t) type];
            // Kinds without storage have zero channels, so the min skips them.
            for (int channel = 0; channel < std::min (channels, window.getNumChannels()); ++channel)
            {
                if (trimToHistory)
                    window.trim (levelHistograms, channel, type, (MeasurementType) set, historyBlocks);
                window.setLength (channel, historyBlocks);
            }
        }
    }

    for (int channel = 0; channel < std::min (channels, deltaTargetWindow.getNumChannels()); ++channel)
    {
        deltaTargetWindow.setLength (channel, historyBlocks);
        deltaOutputWindow.setLength (channel, historyBlocks);
    }
}

void LoudnessHistory::enableHistogramTypes (unsigned types, bool delta)
{
    noteChange();
    for (int type = 0; type < LOUDNESS_TYPE_COUNT; ++type)
    {
        // Kinds already holding windows are skipped so their contents are kept; only newly
        // requested kinds get windows.
        if (((types >> type) & 1u) == 0 || ((windowTypes >> type) & 1u) != 0)
            continue;
        for (auto& row : windows)
        {
            auto& window = row[(std::size_t) type];
            // New windows take the channel count of the last window reset, not the host's current
            // count.
            window.resize (windowChannels, historyBlocks);
            for (int channel = 0; channel < windowChannels; ++channel)
                window.setLength (channel, historyBlocks);
        }
    }
    windowTypes |= types;

    levelHistograms.enableTypes (LoudnessHistograms::flagsOfTypes (types));
    if (delta)
        deltaHistograms.enableTypes (LoudnessHistograms::flagsOfTypes (types));
}

//==============================================================================
void LoudnessHistory::push (int channel, LoudnessWindowType type, MeasurementType set, float value)
{
    noteChange();
    if (! isValid (channel, type, set))
        return;

    auto& window = windows[(std::size_t) set][(std::size_t) type];
    // The Normal set is not counted in any histogram, so its window only drops the oldest entries
    // until there is room for one more.
    if (set == MEASUREMENT_TYPE_NORMAL)
    {
        while (window.getChannel (channel).values.size() >= (std::size_t) historyBlocks)
            window.dropOldest (channel);
    }
    else
    {
        // Counted before trimming, and always counted; with histogram hold on, the window is not
        // trimmed here.
        levelHistograms.add (channel, type, set, value);
        if (! histogramHold())
            window.trim (levelHistograms, channel, type, set, historyBlocks);
    }

    window.push (value, channel);
}

void LoudnessHistory::pushDelta (float targetDelta, int channel, LoudnessWindowType type, float outputDelta)
{
    noteChange();
    // Needs a valid (channel, type) for the Target level window as well as a channel the delta
    // windows have.
    if (! isValid (channel, type, MEASUREMENT_TYPE_TARGET) || channel >= deltaTargetWindow.getNumChannels())
        return;

    deltaHistograms.add (channel, type, MEASUREMENT_TYPE_TARGET, targetDelta);
    deltaHistograms.add (channel, type, MEASUREMENT_TYPE_OUTPUT, outputDelta);

    if (! histogramHold())
    {
        auto& targetRing = deltaTargetWindow.getChannel (channel).values;
        // Each dropped pair is uncounted from both delta histograms, so they keep matching the
        // delta windows. The empty check ends the loop once the ring has nothing left to drop.
        while (! targetRing.empty() && targetRing.size() >= (std::size_t) historyBlocks)
        {
            deltaHistograms.remove (channel, type, MEASUREMENT_TYPE_TARGET, deltaTargetWindow.dropOldest (channel));
            deltaHistograms.remove (channel, type, MEASUREMENT_TYPE_OUTPUT, deltaOutputWindow.dropOldest (channel));
        }
    }

    deltaTargetWindow.push (targetDelta, channel);
    deltaOutputWindow.push (outputDelta, channel);
}

//==============================================================================
template <typename Entry, typename Apply>
void LoudnessHistory::enqueue (LoudnessHistoryQueue<Entry>& queue, const Entry& entry, bool applyOnOverflow, double time, Apply&& apply)
{
    noteChange();
    // On overflow, with applyOnOverflow, every queued entry is applied in order; in both cases
    // restart then empties the queue and restamps from time.
    if (queue.isFull())
    {
        if (applyOnOverflow)
            for (int i = 0; i < queue.size(); ++i)
                apply (queue[i]);
        queue.restart (time);
    }

    auto stamped = entry;
    // stampFor keeps the previous stamp until time exceeds it by more than one spacing; for
    // example, with spacing 512 and last stamp 1000, time 1400 stamps 1000 and time 1600 stamps
    // 1600.
    stamped.time = queue.stampFor (time);
    queue.append (stamped);
}

void LoudnessHistory::enqueueValue (int channel, LoudnessWindowType type, MeasurementType set, float value, bool applyOnOverflow)
{
    // The zero time is overwritten by enqueue's stamp.
    enqueue (valueQueue, LoudnessValueEntry { 0.0, channel, (int) type, value, (int) set }, applyOnOverflow, now(),
             [this] (const LoudnessValueEntry& e) { push (e.channel, (LoudnessWindowType) e.type, (MeasurementType) e.set, e.value); });
}

void LoudnessHistory::enqueueDelta (int channel, LoudnessWindowType type, float targetDelta, float outputDelta, bool applyOnOverflow)
{
    enqueue (deltaQueue, LoudnessDeltaEntry { 0.0, channel, (int) type, targetDelta, outputDelta }, applyOnOverflow, now(),
             [this] (const LoudnessDeltaEntry& e) { pushDelta (e.targetDelta, e.channel, (LoudnessWindowType) e.type, e.outputDelta); });
}

int LoudnessHistory::drain (int maxEntries)
{
    const double time = now();
    int applied = 0;

    // Values go before deltas, and both share one maxEntries budget, so a value backlog can leave
    // deltas for the next call. Each loop stops at the first entry stamped later than now.
    while (applied < maxEntries && ! valueQueue.isEmpty() && time >= valueQueue.front().time)
    {
        const auto e = valueQueue.front();
        valueQueue.popFront();
        push (e.channel, (LoudnessWindowType) e.type, (MeasurementType) e.set, e.value);
        ++applied;
    }

    while (applied < maxEntries && ! deltaQueue.isEmpty() && time >= deltaQueue.front().time)
    {
        const auto e = deltaQueue.front();
        deltaQueue.popFront();
        pushDelta (e.targetDelta, e.channel, (LoudnessWindowType) e.type, e.outputDelta);
        ++applied;
    }
    return applied;
}

void LoudnessHistory::resetQueues()
{
    noteChange();
    const double time = now();
    // restart, unlike clear, also moves the stamp base to the current time.
    valueQueue.restart (time);
    deltaQueue.restart (time);
}

//==============================================================================
LoudnessChannelWindow* LoudnessHistory::getChannelWindow (int channel, LoudnessWindowType type, MeasurementType set, bool delta)
{
    if (! isValid (channel, type, set))
        return nullptr;

    if (! delta)
        return &windows[(std::size_t) set][(std::size_t) type].getChannel (channel);

    // Delta windows exist only for Target and Output; isValid above has already checked the level
    // window of (set, type).
    auto* window = set == MEASUREMENT_TYPE_TARGET ? &deltaTargetWindow
                 : set == MEASUREMENT_TYPE_OUTPUT ? &deltaOutputWindow
                                                  : nullptr;
    if (window == nullptr || channel >= window->getNumChannels())
        return nullptr;
    return &window->getChannel (channel);
}

std::int64_t LoudnessHistory::getPushedCount (int channel, LoudnessWindowType type, MeasurementType set, bool delta)
{
    const auto* window = getChannelWindow (channel, type, set, delta);
    // 0 when there is no such window.
    return window != nullptr ? window->pushedCount : 0;
}
