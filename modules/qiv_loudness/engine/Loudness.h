// The loudness measurement engine: the product's parameter set, the owner of the three signal
// measurements, history, histograms, snapshots and timelines, the listener list, and the
// per-block processing that meters live audio and delays it by the look-ahead latency.
#pragma once

#include <qiv_loudness/engine/LoudnessChannelArrangements.h>
#include <qiv_loudness/engine/LoudnessDeferredWork.h>
#include <qiv_loudness/engine/LoudnessDistribution.h>
#include <qiv_loudness/engine/LoudnessHistogramHost.h>
#include <qiv_loudness/engine/LoudnessHistory.h>
#include <qiv_loudness/engine/LoudnessHistoryHost.h>
#include <qiv_loudness/engine/LoudnessListener.h>
#include <qiv_loudness/engine/LoudnessOptimizationState.h>
#include <qiv_loudness/engine/LoudnessPresets.h>
#include <qiv_loudness/engine/LoudnessProcessingState.h>
#include <qiv_loudness/engine/LoudnessReferenceDistribution.h>
#include <qiv_loudness/engine/LoudnessSnapshots.h>
#include <qiv_loudness/engine/LoudnessTimeline.h>
#include <common/util/PluginOptionalBase.h>
#include <common/util/PluginPlaybackState.h>
#include <qiv_loudness/params/LoudnessParams.h>
#include <common/params/PluginParamsListener.h>
#include <qiv_loudness/settings/LoudnessGlobals.h>
#include <common/util/PluginFillProgress.h>
#include <common/util/PluginListenerList.h>
#include <common/util/PluginLookAndFeelHandle.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// The engine's optional features; all are disabled in this product.
struct LoudnessContourFrequencyResponseFeature;
struct LoudnessAdaptiveSPLFeature;
struct LoudnessLevelerFeature;
struct LoudnessCompensationFeature;
struct LoudnessLimiterMeterFeature;
struct LoudnessOptimizerCompensationFeature;
struct LoudnessSyncFeature;
struct LoudnessProgramChangeFeature;

/*  Threads and locks of the engine and its processor
    ===================================================
    Threads:
      audio     the host's process callback: LoudnessAudioProcessor::processBlock and the
                engine's processBlock / processInPlace. A host also sets parameters there (VST3
                automation, the processor's own gain-change write) and some activate on
                real-time threads (prepareToPlay).
      message   the toolkit's message thread: editors, state, presets, programs, file commands.
      worker    the engine's deferred-work thread (LoudnessDeferredWork): whatever a change on
                another thread asks that may allocate or wait (storage, resets, program loads).
      analysis  the whole-file analysis's workers and the optimisation's task and workers.
      offline   export and capture: they run blocks through processBlock from the message
                thread or a thread of their own, and may wait.

    Locks, outermost first: a thread holding one takes only locks further down. The audio
    thread takes none of them blocking; where it try-locks, the fallback is given.

      lock                                      audio thread                 held by (blocking)
      LoudnessAudioProcessor::programLock       never (a program change      message: program loads,
                                                there goes to the worker)    state get/set; worker
      LoudnessAudioProcessor::stateLock         try: else the block passes   message: state set (a
                                                as passBusyBlock passes it   save does not take it),
                                                (a loaded file's playback:   file open/close; export
                                                silence)                     around each block
      PluginAudioParameterState::treeLock       never (parameter changes     message; a host's
                                                off the message thread skip  state calls
                                                the tree)
      LoudnessAudioFilePlaybackState::chainLock try (file playback): else    message: attach, release,
                                                silence                      fades, seeks; export
        R8brainPositionableAudioSource::mutex   blocking, but only under the chain lock, so it never waits
      LoudnessAudioFile::sampleLock             try (file playback): else    message and the file
                                                silence                      reader: read, release, export
      preparationMutex                          never                        message, worker, activation
                                                                             of a changed set-up
      engineMutex                               try: else the block passes   message, worker, analysis,
                                                unmeasured (silent with a    activation of a changed
                                                latency)                     set-up, capture
      timelineMutex                             try, with the history lock:  message (readers, file
      historyMutex                              else the block is measured   commands), the editor's
                                                but its values are not       drawing, worker, analysis,
                                                recorded (a capture run      optimisation, offline
                                                waits: it renders offline)
      peakHoldMutex                             try: else the peak-hold row  message (readers), worker,
                                                is left as it is             analysis
      snapshotMutex                             never                        message, the editor's
                                                                             drawing, worker

    LoudnessDeferredWork's run lock is held around the deferred work by the thread carrying it
    out (the worker, runDeferredWork, an activation's runPendingIfIdle), and that work takes the
    locks above. The audio thread never takes it: it only raises bits (an atomic or and a
    semaphore release).

    An activation with the same set-up as the last (prepareToPlay, possibly on a real-time
    thread) waits for none of these locks: it try-locks the engine mutex and restarts the meters
    there without allocating; when the engine is taken (or restarting would allocate) it raises
    workRestartMeters instead, and blocks pass unmeasured until the worker has restarted them
    under the engine mutex.

    Leaves, never held while another of these is taken: the editors' list
    (LoudnessAudioProcessor::editorsLock, shared; the audio thread hands refreshes to the
    worker instead), the listener lists' edit locks (PluginListenerList: broadcasts take no
    lock, the audio thread's included), the analysis gate, the locks of a file
    read by ranges (its reader's error; its finished pieces, under which only the frames read
    are published), whose threads write the samples under the sample lock their starter holds.
    The toolkit's parameter listener lock is the toolkit's own: taken for every host parameter
    change, held elsewhere only while a listener is added or removed.

    TheAudioThreadNeverWaitsForALockHeldElsewhere (processor tests) holds each lock the audio
    thread may meet while blocks run. */
class Loudness : public PluginBase,
                 public PluginAllocMonitor,
                 public PluginParamsListener,
                 public LoudnessGlobals,
                 public LoudnessChannelArrangements,
                 public LoudnessParams,
                 public LoudnessPresets<0>,
                 public LoudnessPresets<1>,
                 public PluginPlaybackState,
                 public LoudnessOptimizationState,
                 public PluginOptionalBase<LoudnessContourFrequencyResponseFeature, 0>,
                 public PluginOptionalBase<LoudnessAdaptiveSPLFeature, 0>,
                 public PluginOptionalBase<LoudnessLevelerFeature, 0>,
                 public PluginOptionalBase<LoudnessCompensationFeature, 0>,
                 public PluginOptionalBase<LoudnessLimiterMeterFeature, 0>,
                 public PluginOptionalBase<LoudnessOptimizerCompensationFeature, 0>,
                 public PluginOptionalBase<LoudnessSyncFeature, 0>,
                 public PluginOptionalBase<LoudnessProgramChangeFeature, 0>
{
public:
    static constexpr int numMeterValues = 11;
    /** The level of silence and of a value not yet measured (dB). */
    static constexpr float minusInf = -std::numeric_limits<float>::infinity();
    using PeakHoldRow = std::array<float, numMeterValues>;

    Loudness();
    ~Loudness() override;

    Loudness (const Loudness&) = delete;
    Loudness& operator= (const Loudness&) = delete;

    //==============================================================================
    // Parameter handling: the handlers run on the thread that set the parameter, the audio
    // thread included (they only raise deferred work there).
    void paramFloatChanged (PluginParamFloat index, float oldValue, float newValue, int notifyTag) override;
    void paramIntChanged (PluginParamInt index, int oldValue, int newValue, int notifyTag) override;
    void paramBoolChanged (PluginParamBool index, bool oldValue, bool newValue, int notifyTag) override;
    /** Build settings: whole-file analysis is part of the product, the loudness optimiser is not. */
    static constexpr bool hasAnalysis = true;
    static constexpr bool isOptimizer = false;
    virtual bool jumpOnReset() const { return ! hasAnalysis; }
    virtual bool jumpOnDiscontinuity() const { return isOptimizer; }

    /** Message thread or worker (a preset load). */
    void reset (bool resetMain, bool resetBlockSize, int notifyTag) override;
    void resetExcept (bool resetMain, bool resetBlockSize, int notifyTag, PluginParamExclusion exclude);

    /** What a parameter change asks of the engine beyond storing the value. The handlers run on
        the thread that made the change, a host's audio thread included, so everything that
        rebuilds storage or waits for a lock is raised here and carried out by the engine's
        worker; the per-block processing takes the result up at a block boundary. */
    enum DeferredWork : unsigned
    {
        workReconfigure = 1u << 0,        ///< reconfigure (false)
        workReconfigureForced = 1u << 1,  ///< reconfigure (true)
        workClearSnapshotsAndHistory = 1u << 2,
        workMeterTypeReset = 1u << 3,
        workHistoryLength = 1u << 4,      ///< history prepare (false, false)
        workHistoryReset = 1u << 5,       ///< history prepare (true, true)
        workKaiser = 1u << 6,             ///< history prepare (true, true) under the engine mutex too
        workSnapshotSource = 1u << 7,     ///< snapshot row armed or cleared from its enable switch
        workSnapshotTarget = 1u << 8,
        workSnapshotOutput = 1u << 9,
        workResetMeters = 1u << 10,       ///< resetMeters, as a host asks on its audio thread (reset on play)
        workHost = 1u << 11,              ///< the owner's work (see setHostWork)
        workMeasurementSettings = 1u << 12, ///< window lengths, weighting, adaptive settings into the measurements
        workDiscontinuity = 1u << 13,     ///< histograms and peak holds cleared after a jump of the host position
        workMeasurementStorage = 1u << 14, ///< storage for the kinds measured now (measurements, histograms)
        workRestartMeters = 1u << 15      ///< the meters of a re-activation with the same set-up, which found the engine busy
    };
    /** Any thread, the audio thread included: never waits or allocates. */
    void requestWork (unsigned bits) noexcept { deferredWork.request (bits); }
    /** Carries out the pending work on the calling thread (state loading, tests); not the audio thread. */
    void runDeferredWork() { deferredWork.runPending(); }
    bool hasDeferredWork() const noexcept { return deferredWork.hasPending(); }
    /** Work of the engine's owner run by the worker for workHost; set before any is raised. */
    void setHostWork (std::function<void()> work) { hostWork = std::move (work); }
    /** Ends the worker; the owner calls it before the members its host work uses go away, and a
        capture run at its start (it carries the work out with runDeferredWork between blocks). */
    void stopDeferredWork() { deferredWork.stop(); }

    //==============================================================================
    // Preparation: the message thread, the worker, or a host's activation (possibly on a
    // real-time thread while no block runs); they wait for the engine's locks, except an
    // activation with the same set-up as the last one. Never concurrently with processBlock from
    // the same host.
    /** With the same set-up (channels, rate, a host block no larger, the engine's block and
        latency unchanged) the meters start afresh in the storage they have: no wait, no
        allocation. While the engine is busy the worker restarts them, and blocks pass unmeasured
        until it has. Any other set-up is prepared in full. */
    void prepareToPlay (int maxBlockSize, int inputChannels, int outputChannels, double rate);
    void prepare (int inputChannels, int outputChannels, bool force, double rate);
    void reconfigure (bool force);

    /** Worker or message thread (a host's reset on play raises workResetMeters instead). */
    void resetMeters();
    void resetMetersLocked();
    void resetHistory (bool resetHistograms);
    /** Under the history mutex: restarts the history's rolling windows and queues, keeping the
        histograms' counts; before a whole-file analysis (flag 1) and before a render of the loaded
        file or its playback (flag 0). */
    void attachAudioFileHistory (int flag);
    /** Under the history mutex: clears the level and delta histograms of a type (13: all). */
    void resetHistogramsForType (int type);

    LoudnessMeasurement* getFirstMeasurement();
    LoudnessMeasurement* getSecondMeasurement();

    void setChannelTypes (std::optional<juce::AudioChannelSet> newLayout);
    void channelArrangementChanged() override;

    // The getters below read atomics or prepared values: any thread.
    /** Latency reported to the host: the look-ahead latency with delay compensation on, else 0. */
    int getReportedLatency() const;
    /** The delay of the audio handed back, measured or not: the reported latency. */
    int getDelaySamples() const;
    /** Processing block size captured by the last preparation. */
    int getPreparedBlockSize() const;
    int getPreparedInputChannels() const noexcept { return preparedInputChannels.load(); }
    int getPreparedOutputChannels() const noexcept { return preparedOutputChannels.load(); }

    //==============================================================================
    // Per-block processing
    /** One host block through the engine (float or double): input, detector (the side-chain
        while "sidechain" is set, else the input again) and output, which may share memory.
        The audio thread, or an offline render (export, capture, file playback); one thread at
        a time. Never allocates; it only try-locks, except that a capture run's blocks wait for
        the timeline and history locks (see the lock map above the class). */
    template <typename T>
    void processBlock (int inputChannels, int outputChannels, const juce::AudioBuffer<T>& input,
                       const juce::AudioBuffer<T>& detector, juce::AudioBuffer<T>& output,
                       juce::int64 position, bool bypassed);
    /** A block the engine cannot take now (its lock is held elsewhere, or the owner's state is
        in use): with no reported latency the input passes through the same per-sample stage as
        a measured block (input gain, inaudible channels muted), unmeasured; with a latency the
        delayed samples are out of reach and the output comes back silent. With `hostLayout`
        (the owner's buses, while the engine may be prepared for another layout, a file's) the
        arrangement applies only when it was made for that layout; otherwise every channel passes
        with the input gain. Any thread, the audio thread included: never waits or allocates. */
    template <typename T>
    void passBusyBlock (int inputChannels, int outputChannels, const juce::AudioBuffer<T>& input,
                        juce::AudioBuffer<T>& output, const juce::AudioChannelSet* hostLayout = nullptr);
    void processInPlace (int inputChannels, int outputChannels, juce::AudioBuffer<float>& buffer, juce::int64 position);

    //==============================================================================
    // Routines of the per-block processing: the audio thread under the engine's locks, or an
    // analysis under the timeline and history locks.
    float computeTransfer (float detectorLevel, float inputLevel, float* levelOut, float holdOffset) const;
    /** With waitForLock false (the audio thread) the peak-hold row is left as it is when the
        peak-hold mutex is taken elsewhere; the value is returned all the same. */
    float updatePeakHolds (LoudnessHistory& hist, int channel, LoudnessWindowType type,
                           LoudnessMeasurement* measurement, bool update, bool allTypes, bool waitForLock = true);

    /** What updatePeakHolds takes from the measurement for one channel and type, so that the
        reading (which may finish the block's loudness range) can happen apart from the rest. */
    struct PeakHoldReading
    {
        bool valid = false;
        float current, integrated, integratedChannel, integratedLinked, psr, crest, plr, lra;
    };
    /** Only the kinds in visibleTypes are read (the others count as not measured), so that a
        measurement of many kinds gives the reading of one that measures only those. */
    static PeakHoldReading readPeakHolds (int channel, LoudnessWindowType type, LoudnessMeasurement* measurement, bool update,
                                          unsigned visibleTypes = LoudnessMeasurement::allTypes);
    /** The part of updatePeakHolds after the reading: peak-hold row and history statistics. */
    float applyPeakHolds (LoudnessHistory& hist, int channel, LoudnessWindowType type, const PeakHoldReading& reading,
                          bool update, bool allTypes, bool waitForLock = true);
    /** applyPeakHolds in its parts: the meter values of a valid reading, with the history
        statistics as they are now; their store into the peak-hold row (each store writes the
        same entries, so of several in a row only the last one's values stay); the meter's value. */
    PeakHoldRow peakHoldValues (LoudnessHistory& hist, int channel, LoudnessWindowType type, const PeakHoldReading& reading);
    void storePeakHolds (LoudnessWindowType type, const PeakHoldReading& reading, const PeakHoldRow& values, bool update,
                         bool allTypes, bool waitForLock);
    float meterValue (const PeakHoldRow& values) const;

    /** Parameter writes of the range learning that wait until the engine's locks are released. */
    struct PendingWrites
    {
        static constexpr int capacity = 4;
        std::array<std::pair<PluginParamFloat, float>, capacity> writes {};
        int count = 0;
    };
    /** With `pending`, the parameter moves go there (and the next call reads them back) instead
        of being written or deferred through the per-block processing's list. */
    void updateAutoRange (float value, LoudnessHistory& hist, bool learnSource, bool learnTarget,
                          PendingWrites* pending = nullptr);
    void addMeterTypeFlags (LoudnessMeasurement* measurement, int type) const;
    /** The kinds the output meter's type adds to the measurement of `type` (bits by LoudnessWindowType). */
    unsigned meterTypeBits (int type) const;
    bool needsStatistics() const;
    /** The kinds the per-block processing measures with the parameters as they are (bits by
        LoudnessWindowType): what the measurements and histograms keep storage for. */
    unsigned neededMeasurementTypes() const;
    int getBlockMode (int block) const;
    int getLookaheadBlocks() const;
    void recordBlockEntry (LoudnessProcessingState& state, LoudnessTimeline& timeline, int channel,
                           LoudnessWindowType type, float detectorLevel, float inputLevel);
    void setTimelineEntry (LoudnessHistory& hist, LoudnessTimeline& timeline, int block, LoudnessWindowType type,
                           int channel, const float values[MEASUREMENT_TYPE_COUNT]);
    void setTimelineSlot (LoudnessHistory& hist, LoudnessTimeline& timeline, int block, LoudnessWindowType type,
                          int channel, const float values[MEASUREMENT_TYPE_COUNT], MeasurementType slot,
                          bool updateHistograms);

    static bool isLinkedType (int type) noexcept { return (type >= 5 && type <= 9) || type == 11; }
    /** The linked type of the same algorithm (5 for anything unknown). */
    static LoudnessWindowType linkedVariant (int type) noexcept;

    //==============================================================================
    // Meter readers: the message thread or the editor's drawing (each takes its lock); the
    // atomic getters any thread.
    PeakHoldRow getPeakHolds (LoudnessWindowType type);
    float getPeakHoldLatest (LoudnessWindowType type);
    /** A copy of the level-timeline cell of the last processed block. */
    LoudnessTimelineCell getLevelCell (LoudnessWindowType type, int channel);
    float getOutputPeakDb() const noexcept { return outputPeakDb.load (std::memory_order_relaxed); }
    float getOutputPeakHoldDb() const noexcept { return outputPeakHoldDb.load (std::memory_order_relaxed); }
    float getGainDb() const noexcept { return gainDb.load (std::memory_order_relaxed); }
    float getGainStageLevelDb() const noexcept { return gainStageLevelDb.load (std::memory_order_relaxed); }
    int getInputAvailable() const noexcept { return processingState.inputAvailable.load (std::memory_order_relaxed); }

    //==============================================================================
    // Listeners: added and removed on the message thread (they wait for the list's edit lock);
    // notifications from any thread, the audio thread included.
    using PluginParams::addListener;
    using PluginParams::removeListener;
    void addListener (LoudnessListener* listener);
    void removeListener (LoudnessListener* listener);
    void notifyListenersSlot5();
    void notifyListenersSlot6();
    /** The refresh request of the audio-file code and the capture: updateRequested on every listener. */
    void notifyRefresh() { notifyListenersSlot5(); }
    void setPlaybackState (int state) override;
    void setOptimizationState (int state) override;

    /** Calls f on every listener in list order. Any thread, the audio thread included: never
        waits or allocates (a nested broadcast is allowed). */
    template <typename Function>
    void forEachListener (Function&& f)
    {
        listeners.forEach (f);
    }
    /** Held while a listener is added or removed; broadcasts never take it. */
    std::mutex& getEngineListenerEditLock() noexcept { return listeners.getEditLock(); }

    //==============================================================================
    // Optimisation state: the message thread (the ranking runs on a task of its own); never the
    // audio thread, which only reads the state.
    void clearOptimization() override;
    void startOptimizingAsync() override;
    int finishOptimization() override;
    void stopOptimization() override;

    /** Ranks every block of the optimisation timeline on a copy and writes the ranks back
        (state 4, then 5). With wait, returns after the task with false when the progress
        callback stopped it; otherwise returns true at once. */
    bool startOptimizing (bool wait, bool parallel, std::function<bool (float)> progress);

    /** Copies the learned source ranges of a type (13: all) into the distribution tables, unless
        preset ranges win or there are no analysis results (states other than 3 and 4). */
    void learnDistributionRange (int type);
    /** Band between two fractions of the Source histogram of a type (13: current) and channel
        (-1: every channel of the type); low starts at 0 and high at -70 before widening. */
    void getHistogramValue (float lowFraction, float* low, float* high, float highFraction, LoudnessWindowType type, int channel);

    /** Suspends the per-block bookkeeping (learning) while many parameters change. */
    class OptimizationGuard
    {
    public:
        explicit OptimizationGuard (Loudness& engine);
        ~OptimizationGuard();
        OptimizationGuard (const OptimizationGuard&) = delete;
        OptimizationGuard& operator= (const OptimizationGuard&) = delete;

    private:
        Loudness& owner;
    };

    //==============================================================================
    // Whole-file analysis: called on the message thread or a file command's thread; measures on
    // workers of its own.
    /** One work item of an analysis: a loudness type over the samples [start, end). */
    struct AnalysisChunk
    {
        LoudnessWindowType type;
        std::int64_t start;
        std::int64_t end;
    };

    /** Measures every block of a prepared file into timeline, history and histograms on worker
        threads (workers 0: one per hardware thread). False when the progress callback stopped it
        or the timeline cannot hold the file. With `written`, the buffer is still being filled
        from its start: a block is measured once `written` has passed its end (the workers wait
        on it), so the analysis follows the reading; the progress callback must stop the
        analysis when the filling fails. */
    bool analyzeBuffer (const juce::AudioBuffer<float>& buffer, std::function<bool (float)> progress, int workers = 0,
                        const PluginFillProgress* written = nullptr);
    /** The work items an analysis of length samples queues, in queue order: the whole-file
        integrated items first, then the chunks of the other types. */
    std::vector<AnalysisChunk> planAnalysis (std::int64_t length) const;
    /** Samples measured before a chunk's start so that the type's window is full there. */
    int getPrerollSamples (int type) const;

    //==============================================================================
    // Snapshots: the message thread.
    void copySnapshot (MeasurementType from, MeasurementType to);
    /** Reads a snapshot file (checked: size, XML bounds, no document type) and, only when it is
        a valid snapshot, switches the set's snapshot on and stores the file's snapshot in it;
        otherwise nothing changes and the result says why (a row that cannot be read whole
        refuses the file). */
    juce::Result importSnapshotFile (MeasurementType set, const juce::File& file);
    /** Writes the set's stored snapshot; fails (no file) saying whether there is none or the
        writing failed. */
    juce::Result exportSnapshotFile (MeasurementType set, const juce::File& file);

    /** The look-and-feel manager this engine uses: the standalone application's, else its own;
        null when no GUI library installed a manager factory (headless builds). */
    PluginLookAndFeelManager* getLookAndFeelManager() noexcept { return lookAndFeel != nullptr ? lookAndFeel->getManager() : nullptr; }

    //==============================================================================
    // Members (in construction order; the locks in the order of the map above the class)
    struct SnapshotChooser
    {
        std::function<void()> callback;
    } snapshotChooser;

    /** Keeps preparations apart (the host's, the worker's reconfigurations): a preparation lets
        go of the engine mutex on its way. Taken before the engine mutex, never by the audio thread. */
    std::mutex preparationMutex;
    std::mutex engineMutex;
    LoudnessProcessingState processingState;

    std::mutex timelineMutex;
    std::future<void> optimizationTask;
    LoudnessTimeline levelTimeline;
    LoudnessTimeline optimizationTimeline;

private:
    /** What history and histograms read from the engine. */
    class Hosts : public LoudnessHistoryHost, public LoudnessHistogramHost
    {
    public:
        explicit Hosts (Loudness& e) : engine (e) {}
        const LoudnessParams& getHistoryParams() const override;
        int getHistoryChannelCount() const override;
        double getHistoryTimeMs() const override;
        LoudnessHistogramHost* getHistogramHost() override { return this; }
        unsigned getHistogramTypes() const override;
        bool usesDeltaHistograms() const override;
        const LoudnessParams& getHistogramParams() const override;
        LoudnessDistribution& getTargetDistribution() override;
        const LoudnessReferenceDistribution& getReferenceDistribution() const override;

        /** Under the history mutex: the clock of the history, or with a time set (the per-block
            processing sets one per host block) that time. */
        double blockTimeMs = -1.0;

    private:
        Loudness& engine;
    };
    Hosts hosts { *this };

public:
    std::mutex historyMutex;
    LoudnessHistory history;

    std::mutex peakHoldMutex;
    std::array<PeakHoldRow, LOUDNESS_TYPE_COUNT> peakHolds;
    std::array<float, LOUDNESS_TYPE_COUNT> peakHoldLatest;

    std::mutex snapshotMutex;
    LoudnessSnapshots snapshots;

    std::atomic<bool> learningActive { false };

private:
    PluginListenerList<LoudnessListener> listeners;

    std::unique_ptr<PluginLookAndFeelHandle> ownLookAndFeel;
    PluginLookAndFeelHandle* lookAndFeel = nullptr;

public:
    LoudnessDistribution distribution;

    std::vector<const float*> outputBlockPointers;
    std::vector<const double*> outputBlockPointersD;
    std::atomic<float> outputPeakDb { -std::numeric_limits<float>::infinity() };
    std::atomic<float> outputPeakHoldDb { -std::numeric_limits<float>::infinity() };
    std::atomic<float> gainDb { 0.0f };
    std::atomic<float> gainStageLevelDb { -std::numeric_limits<float>::infinity() };
    LoudnessReferenceDistribution referenceDistribution;

    std::atomic<bool> preparing { false };
    std::atomic<int> guardCount { 0 };
    /** True while the audio thread runs a measured block (it holds the engine): what an
        OptimizationGuard waits for, instead of the engine itself, which the worker may hold for
        long while it rebuilds storage. */
    std::atomic<bool> blockInProgress { false };
    std::atomic<bool> exporting { false };
    std::atomic<bool> editorOpen { true };
    std::atomic<bool> endOfFile { false }; ///< set by audio-file rendering for blocks past the end of the file
    std::atomic<int> hostMaxBlockSize { 0 };

protected:
    int getEngineChannelCount() const override { return preparedInputChannels.load(); }

private:
    /** One measured host block in its stages (Loudness_Processing.cpp). */
    template <typename T>
    class LiveBlock;
    template <typename T>
    void processBlockImpl (int inputChannels, int outputChannels, const juce::AudioBuffer<T>& input,
                           const juce::AudioBuffer<T>& detector, juce::AudioBuffer<T>& output,
                           juce::int64 position);
    /** The input through the per-sample stage, without the latency's delay; `hostLayout` as
        for passBusyBlock. */
    template <typename T>
    void passThrough (int inputChannels, int outputChannels, const juce::AudioBuffer<T>& input,
                      juce::AudioBuffer<T>& output, const juce::AudioChannelSet* hostLayout = nullptr);
    /** The per-sample stage of every block that passes audio, measured or not: the input gain,
        silence on the channels the arrangement makes inaudible and, while exporting, the output
        gain on the metered ones; `channels` channels of `n` samples. Without `arranged` every
        channel counts as one beyond the arrangement. Reads atomics and the published
        arrangement only: no lock, no allocation. */
    template <typename T>
    void writeAudioStage (const LoudnessChannelArrangements::AudioReader& arrangement, float inputGain, int channels,
                          const juce::AudioBuffer<T>& input, juce::AudioBuffer<T>& output, int n, bool arranged = true);

    bool shouldMeasure() const;
    /** prepareToPlay with the same set-up as the last preparation; false (nothing done) for
        another set-up. */
    bool reactivate (int maxBlockSize, int inputChannels, int outputChannels, double rate);
    /** With the engine mutex held: the meters start afresh in the storage they have. With
        mayAllocate, storage for kinds asked for since is added and measurements that cannot
        restart are replaced; without, the first is left to the worker, and the second or window
        lengths changed since the settings were applied give false: the restart is then the
        worker's. */
    bool restartMeters (bool mayAllocate);
    void runPreparation (std::unique_lock<std::mutex>& lock, int inputChannels, int outputChannels, bool force,
                         double rate);
    void rebuildDelayLines (double rate, int blockSize);
    std::shared_ptr<const LoudnessProcessingState::ChannelTypes> makeChannelTypes() const;
    std::unique_ptr<LoudnessMeasurement> makeMeasurement (const LoudnessProcessingState::ChannelTypes* types,
                                                          unsigned neededTypes) const;
    /** With the engine mutex held: storage for the kinds measured now and for those the last
        blocks found missing. */
    void growMeasurementStorage();
    /** With the history mutex held, off the audio thread: while range learning is on, gives the
        histogram it writes its memory, so that the audio thread takes no page fault there. */
    void makeLearningStorageResident();
    void swapMeasurements (std::unique_ptr<LoudnessMeasurement> input, std::unique_ptr<LoudnessMeasurement> detector,
                           std::unique_ptr<LoudnessMeasurement> output,
                           std::shared_ptr<const LoudnessProcessingState::ChannelTypes> types);
    void applyMeasurementSettings (float scale, LoudnessMeasurement& measurement, int slot);
    /** The measurement settings of the parameters into the three measurements, with their
        storage made ready for the processing block; with the engine mutex held, never on the
        audio thread (window storage may grow). */
    void applyAllMeasurementSettings();
    void clearPeakHoldsLocked();
    void performDeferredWork (unsigned bits);
    void clearSnapshotsAndHistory();
    void meterTypeReset();
    void setDistributionRange (float minimum, float maximum);
    void setDistributionCentre (float centre, float width);
    void waitForOptimizationTask();
    void deferFloatWrite (PluginParamFloat index, float value) noexcept;
    /** Writes the parameter changes made while the engine's locks were held. */
    void flushDeferredWrites();

    struct DeferredWrite
    {
        PluginParamFloat index;
        float value;
    };
    static constexpr int maxDeferredWrites = 8;
    std::array<DeferredWrite, maxDeferredWrites> deferredWrites {};
    int deferredWriteCount = 0;
    bool deferWrites = false;

    std::atomic<int> preparedInputChannels { 0 };
    std::atomic<int> preparedOutputChannels { 0 };
    std::atomic<int> reportedLatency { 0 };
    std::atomic<int> delaySamplesShared { 0 };
    std::atomic<int> preparedBlockSize { 0 };
    std::atomic<float> preparedRate { 0.0f };
    std::atomic<int> preparedLatency { 0 };
    /** An activation left the meters' restart to the worker: blocks pass unmeasured until then. */
    std::atomic<bool> restartPending { false };

    struct OptimizationRun;
    void runOptimization (OptimizationRun& run);
    void rankChannel (OptimizationRun& run, LoudnessWindowType type, int channel);
    void rankRange (OptimizationRun& run, LoudnessWindowType type, int channel, int first, int last);
    /** Order of the ranking's references: by Source value (NaN above every number), then by
        block; `sources` holds the Source values of one type and channel by block. */
    static bool compareBlocks (const std::vector<float>& sources, int a, int b) noexcept;

    std::function<void()> hostWork;
    LoudnessDeferredWork deferredWork { [this] (unsigned bits) { performDeferredWork (bits); } };

    struct AnalysisRun;
    struct AnalysisBatch;
    /** The run's settings from the engine; the timeline sized for the whole buffer and the
        history for every kind. False when the timeline cannot hold the buffer. */
    bool prepareAnalysisRun (AnalysisRun& run);
    /** Fills the run's queue with its passes for `workers` workers (the items over the same
        samples together; the whole-file items in one pass only with few workers). */
    void queueAnalysis (AnalysisRun& run, int workers);
    /** Starts the workers and tells the progress until no item is left or it stops the run;
        false when it did. Returns with the workers joined. */
    bool runAnalysisWorkers (AnalysisRun& run, int workers, const std::function<bool (float)>& progress);
    /** A worker: measures the queue's passes until it is empty or the run is cancelled. */
    void analysisWorker (AnalysisRun& run);
    /** The kinds the analysis of `type` measures: the type, its integrated partner, what the
        output meter needs and, while learning, the linked variant. */
    unsigned analysisTypes (int type) const;
    /** Readies the measurement for a pass over the items (the kinds of all, the settings of the
        run); a batch per item. */
    std::vector<AnalysisBatch> prepareChunkMeasurement (const AnalysisRun& run, const std::vector<AnalysisChunk>& items,
                                                        LoudnessMeasurement& measurement);
    /** Measures items over the same samples in one pass; each records what a pass of its own
        type alone would record. */
    void analyzeChunk (AnalysisRun& run, const std::vector<AnalysisChunk>& items, LoudnessMeasurement& measurement);
    enum class BatchCommit
    {
        recorded,
        busy,
        stopped
    };
    /** Records a batch under the timeline and history locks; without wait only when both are
        free at once. Stopped (the batch dropped) when the analysis state has changed. */
    BatchCommit commitAnalysisBatch (AnalysisRun& run, AnalysisBatch& batch, bool wait);

    /** Counts running analyses and their workers; its destructor waits for the analyses, after
        the engine's destructor has moved the state away from 2 (which stops every chunk).
        Declared last: destroyed first. */
    class AnalysisGate
    {
    public:
        AnalysisGate() = default;
        ~AnalysisGate();
        void enter();
        void leave();
        void workerStarted();
        void workerFinished();
        /** Returns once no worker of any analysis reads its buffer any more; at once on a thread
            of an analysis (its caller joins its own workers before it returns). */
        void waitForWorkers();

    private:
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
        int workers = 0;
    };
    AnalysisGate analysisGate;
};
