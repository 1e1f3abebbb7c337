// The recent past of every meter value: rolling windows per measurement set, loudness type and
// channel, the delta windows, the level and delta histograms they feed, and the queues through
// which the per-block processing hands its values to the thread that draws the meters.
#pragma once

#include <qiv_loudness/engine/LoudnessHistograms.h>
#include <qiv_loudness/engine/LoudnessHistoryQueue.h>
#include <qiv_loudness/engine/LoudnessHistoryWindow.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>
#include <qiv_loudness/engine/LoudnessWindowStats.h>
#include <common/params/PluginParamIds.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

class Loudness;
class LoudnessHistoryHost;

/** Not synchronised: every operation runs under the engine's history mutex, which the
    per-block processing also holds while it enqueues. The enqueue operations allocate nothing;
    with applyOnOverflow false they never touch windows or histograms. Windows and histograms
    are empty until the first prepare and have storage only for the kinds the host measures;
    values for channels, types or sets outside them are ignored. */
class LoudnessHistory : public LoudnessInterfaces<false, false, false, false>
{
public:
    static constexpr int queueCapacity = 16384;

    LoudnessHistory (Loudness* engine, LoudnessHistoryHost* host);
    ~LoudnessHistory() override;

    /** Recomputes the lengths from the parameters, resizes or re-lengthens the windows, empties
        the queues and optionally rebuilds the histograms. */
    void prepare (bool resetWindows, bool resetHistograms);

    /** Gives the windows and level histograms of the kinds in `types` (and, with delta, the
        delta histograms) storage they lack, keeping what is counted. Allocates. */
    void enableHistogramTypes (unsigned types, bool delta);

    /** One meter value into the window of (set, type) and, except for the Normal set, the level
        histograms. */
    void push (int channel, LoudnessWindowType type, MeasurementType set, float value);

    /** One pair of delta values into the delta windows and histograms. */
    void pushDelta (float targetDelta, int channel, LoudnessWindowType type, float outputDelta);

    /** Queue a value stamped with the current time. A full queue is first flushed: applied in
        order with applyOnOverflow, dropped otherwise. */
    void enqueueValue (int channel, LoudnessWindowType type, MeasurementType set, float value, bool applyOnOverflow);
    void enqueueDelta (int channel, LoudnessWindowType type, float targetDelta, float outputDelta, bool applyOnOverflow);

    /** Applies the queued entries whose time has come, oldest first, at most maxEntries of them
        (values first, then deltas); returns how many it applied. A caller that gets maxEntries
        back may release the history mutex between calls, so a long backlog never holds it long. */
    int drain (int maxEntries = std::numeric_limits<int>::max());

    /** Empties both queues and restarts their stamps at the current time. */
    void resetQueues();

    /** The window of (set, type), or with delta the delta window of set Target or Output;
        null for any other set or an index outside the windows. */
    LoudnessChannelWindow* getChannelWindow (int channel, LoudnessWindowType type, MeasurementType set, bool delta);
    std::int64_t getPushedCount (int channel, LoudnessWindowType type, MeasurementType set, bool delta);

    LoudnessHistoryWindow& getWindow (MeasurementType set, LoudnessWindowType type) { return windows[(std::size_t) set][(std::size_t) type]; }
    LoudnessHistoryWindow& getDeltaTargetWindow() noexcept { return deltaTargetWindow; }
    LoudnessHistoryWindow& getDeltaOutputWindow() noexcept { return deltaOutputWindow; }

    LoudnessHistograms& getLevelHistograms() noexcept { return levelHistograms; }
    const LoudnessHistograms& getLevelHistograms() const noexcept { return levelHistograms; }
    LoudnessHistograms& getDeltaHistograms() noexcept { return deltaHistograms; }
    const LoudnessHistograms& getDeltaHistograms() const noexcept { return deltaHistograms; }

    /** Output-peak levels of the per-block processing: one slot per channel. */
    LoudnessWindowStats& getOutputPeaks() noexcept { return outputPeaks; }

    int getHistoryBlocks() const noexcept { return historyBlocks; }
    int getGuardBlocks() const noexcept { return guardBlocks; }
    int getDisplayStep() const noexcept { return displayStep; }

    const LoudnessHistoryQueue<LoudnessValueEntry>& getValueQueue() const noexcept { return valueQueue; }
    const LoudnessHistoryQueue<LoudnessDeltaEntry>& getDeltaQueue() const noexcept { return deltaQueue; }

    /** The current time in samples: the engine clock scaled by the sample rate. */
    double now() const;

    /** Grows with every change a drawing of the history could show: values pushed or queued, a
        preparation, a queue reset, and what the callers note (a measured block, histograms
        cleared). Any thread, without the history mutex. */
    std::uint64_t getChangeCount() const noexcept { return changes.load (std::memory_order_relaxed); }
    void noteChange() noexcept { changes.fetch_add (1, std::memory_order_relaxed); }

private:
    bool isValid (int channel, LoudnessWindowType type, MeasurementType set) const noexcept;
    bool histogramHold() const;
    template <typename Entry, typename Apply>
    void enqueue (LoudnessHistoryQueue<Entry>& queue, const Entry& entry, bool applyOnOverflow, double time, Apply&& apply);

    LoudnessHistoryHost* host;

    int historyBlocks = 64;
    int guardBlocks = 64;
    int displayStep = 1;
    int outputPeakChannels = 0;
    unsigned windowTypes = 0;   // kinds (bits by LoudnessWindowType) whose windows have storage
    int windowChannels = 0;
    LoudnessWindowStats outputPeaks;
    std::array<std::array<LoudnessHistoryWindow, LOUDNESS_TYPE_COUNT>, MEASUREMENT_TYPE_COUNT> windows;
    LoudnessHistoryWindow deltaTargetWindow;
    LoudnessHistoryWindow deltaOutputWindow;
    LoudnessHistoryQueue<LoudnessValueEntry> valueQueue;
    LoudnessHistoryQueue<LoudnessDeltaEntry> deltaQueue;
    LoudnessHistograms levelHistograms;
    LoudnessHistograms deltaHistograms;
    std::atomic<std::uint64_t> changes { 0 };
};
