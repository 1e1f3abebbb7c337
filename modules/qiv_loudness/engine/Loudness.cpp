/*
 * Ties together the parameters, the three loudness measurements, the look-ahead delay lines, the
 * level timeline, the history and the optimization state. Activation goes through prepareToPlay:
 * reactivate first tries to restart the meters of an unchanged set-up, either in place or by
 * asking the worker; otherwise runPreparation rebuilds everything under preparationMutex and then
 * engineMutex. Inside the engine lock the preparation takes timelineMutex, historyMutex and
 * peakHoldMutex in that order, and clearOptimization takes the first two in the same order. Set-up
 * values are also published in atomics, so readers without the engine lock see them. Listeners are
 * told about state, latency and preparation changes.
 */
#include <qiv_loudness/engine/Loudness.h>

#include <qiv_loudness/params/LoudnessClock.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/util/PluginFormat.h>
#include <common/util/PluginShownText.h>

#include <algorithm>
#include <cmath>
#include <thread>

//==============================================================================
const LoudnessParams& Loudness::Hosts::getHistoryParams() const { return engine; }
int Loudness::Hosts::getHistoryChannelCount() const { return engine.preparedInputChannels.load(); }
// A non-negative blockTimeMs, set for the block in progress, wins over the current clock time.
double Loudness::Hosts::getHistoryTimeMs() const { return blockTimeMs >= 0.0 ? blockTimeMs : getCurrentTimeMs (engine); }
const LoudnessParams& Loudness::Hosts::getHistogramParams() const { return engine; }
LoudnessDistribution& Loudness::Hosts::getTargetDistribution() { return engine.distribution; }
const LoudnessReferenceDistribution& Loudness::Hosts::getReferenceDistribution() const { return engine.referenceDistribution; }
unsigned Loudness::Hosts::getHistogramTypes() const { return engine.neededMeasurementTypes(); }
bool Loudness::Hosts::usesDeltaHistograms() const { return isDeltaRasterType (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE)); }

//==============================================================================
Loudness::Loudness()
    : LoudnessGlobals (static_cast<LoudnessParams&> (*this), this),
      LoudnessChannelArrangements (this),
      LoudnessParams(),
      LoudnessPresets<0> (this),
      LoudnessPresets<1> (this),
      history (this, &hosts)
{
    PluginParams::resetExcept (true, true, 1, nullptr);

    // Every hold starts at minus infinity, so the first real level always replaces it.
    for (auto& row : peakHolds)
        row.fill (minusInf);
    peakHoldLatest.fill (minusInf);

    // A shared look-and-feel is used when the factory has one; otherwise the engine creates its
    // own and keeps ownership in ownLookAndFeel, and lookAndFeel points at whichever was chosen.
    lookAndFeel = PluginLookAndFeelFactory::getShared();
    if (lookAndFeel == nullptr)
    {
        ownLookAndFeel = PluginLookAndFeelFactory::create();
        lookAndFeel = ownLookAndFeel.get();
    }
    LoudnessGlobals::setSlot (1, getLookAndFeelManager());
    history.setSlot (1, getLookAndFeelManager());
    distribution.setSlot (0, this);
    distribution.setSlot (1, getLookAndFeelManager());
    distribution.refresh (0.0f);

    loadGlobalSettings();

    PluginParams::addListener (this);
}

Loudness::~Loudness()
{
    // Deferred work is stopped before the optimization task is waited for and the settings are
    // saved.
    deferredWork.stop();

    // This does the same as finishOptimization: in state 4 it waits for the task and then sets
    // state 3.
    if (getOptimizationState() == 4)
    {
        waitForOptimizationTask();
        setOptimizationState (3);
    }
    // A task whose state was changed while it ran may still be ending: it uses the engine.
    waitForOptimizationTask();
    setOptimizationState (3);

    // The parameter listener is removed only after both waits have returned.
    PluginParams::removeListener (this);

    // The storage parameters are written before the global settings are saved on close.
    setStorageParameters();
    saveGlobalSettingsOnClose();
}

void Loudness::waitForOptimizationTask()
{
    // The future is moved out under timelineMutex and waited on after the lock is released, so the
    // wait never holds timelineMutex. A moved-from std::future is invalid, so a second call finds
    // nothing to wait for.
    std::future<void> task;
    {
        std::lock_guard lock (timelineMutex);
        task = std::move (optimizationTask);
    }
    // No task (the state was set without one): nothing to wait for.
    if (task.valid())
        task.wait();
}

//==============================================================================
void Loudness::addListener (LoudnessListener* listener)
{
    listeners.add (listener);
}

void Loudness::removeListener (LoudnessListener* listener)
{
    listeners.remove (listener);
}

void Loudness::notifyListenersSlot5()
{
    forEachListener ([] (LoudnessListener& l) { l.updateRequested(); });
}

void Loudness::notifyListenersSlot6()
{
    forEachListener ([] (LoudnessListener& l) { l.rebuildRequested(); });
}

// The old value is read before the exchange, and listeners get old and new values only when they
// differ.
void Loudness::setPlaybackState (int newState)
{
    const int old = getPlaybackState();
    playbackState.exchange (newState);
    if (old != newState)
        forEachListener ([&] (LoudnessListener& l) { l.playbackStateChanged (old, newState); });
}

// Listeners hear of a transition only when the value really changes. Repeated calls with the same
// state, as in the destructor, notify nobody.
void Loudness::setOptimizationState (int newState)
{
    const int old = getOptimizationState();
    state.exchange (newState);
    if (old != newState)
        forEachListener ([&] (LoudnessListener& l) { l.optimizationStateChanged (old, newState); });
}

// The layout is applied and the engine updated before listeners learn of it. An empty optional is
// passed on as it came.
void Loudness::setChannelTypes (std::optional<juce::AudioChannelSet> newLayout)
{
    setLayout (newLayout);
    update (true);
    forEachListener ([&] (LoudnessListener& l) { l.channelTypesChanged (newLayout); });
}

void Loudness::channelArrangementChanged()
{
    // swapMeasurements replaces processingState members, so it runs under engineMutex. The
    // measurements are rebuilt only after a preparation with a positive rate and at least one
    // input channel.
    std::lock_guard lock (engineMutex);
    if (getSampleRate() > 0.0f && processingState.inputChannels > 0)
        swapMeasurements (nullptr, nullptr, nullptr, makeChannelTypes());
}

//==============================================================================
Loudness::OptimizationGuard::OptimizationGuard (Loudness& engine) : owner (engine)
{
    // Lets a block in progress finish; a block that starts later sees the raised count (both
    // sides are sequentially consistent).
    if (owner.guardCount.fetch_add (1) <= 0)
        while (owner.blockInProgress.load())
            std::this_thread::yield();
}

Loudness::OptimizationGuard::~OptimizationGuard()
{
    // fetch_sub returns the value before the decrement. A count that would end below zero is set
    // back to 0.
    if (owner.guardCount.fetch_sub (1) - 1 < 0)
        owner.guardCount.store (0);
}

// Only state 4 involves a wait; the function returns the state that results, so a caller can see
// whether a task ended.
int Loudness::finishOptimization()
{
    if (getOptimizationState() == 4)
    {
        waitForOptimizationTask();
        setOptimizationState (3);
    }
    return getOptimizationState();
}

void Loudness::stopOptimization()
{
    finishOptimization();
    // State 3 is set even when finishOptimization left another state.
    setOptimizationState (3);
}

void Loudness::clearOptimization()
{
    // The reference distribution is cleared whatever the current state is.
    referenceDistribution.reset();

    const int current = getOptimizationState();
    // States 5 and above are stopped, state 4 is finished, and state 2 is moved to 3 with a wait
    // for the analysis workers.
    if (current >= 5)
        stopOptimization();
    else if (current == 4)
        finishOptimization();
    else if (current == 2)
    {
        // Stops the chunks of a running analysis; the caller may free the analysed buffer next.
        setOptimizationState (3);
        analysisGate.waitForWorkers();
    }

    // States below 3, such as 0 and 1, return here, leaving the timeline and the histograms as
    // they were.
    if (getOptimizationState() < 3)
        return;

    // timelineMutex is taken before historyMutex, the order runPreparation also uses.
    std::lock_guard timelineLock (timelineMutex);
    std::lock_guard historyLock (historyMutex);
    optimizationTimeline.clear (optimizationTimeline.getChannelCount());
    history.getLevelHistograms().reset (-1, LOUDNESS_TYPE_CURRENT, LoudnessHistograms::allSets);
    history.getDeltaHistograms().reset (-1, LOUDNESS_TYPE_CURRENT, LoudnessHistograms::allSets);
    history.noteChange();
    // State 0 is set only after the timeline and both histogram sets are cleared.
    setOptimizationState (0);
}

//==============================================================================
void Loudness::prepareToPlay (int maxBlockSize, int inputChannels, int outputChannels, double rate)
{
    // Hosts release and prepare again with the same set-up, often on their audio thread.
    if (reactivate (maxBlockSize, inputChannels, outputChannels, rate))
        return;

    // Work that parameter changes raised before the activation is done first, so that the blocks
    // after it meet a settled engine (unless the worker is busy with it: then it stays the
    // worker's). The owner's work is not the activation's to do.
    deferredWork.runPendingIfIdle (~(unsigned) (workHost | workReconfigure | workReconfigureForced));
    // A finished optimization task is collected before the engine lock is taken.
    finishOptimization();
    bool hostBlockGrew = false;
    {
        std::lock_guard lock (engineMutex);
        auto& ps = processingState;
        // A set-up that matches here (the first activation after a preparation of the engine's
        // own, or one that settled meanwhile) restarts the meters as reactivate does. Otherwise
        // the preparation below rebuilds everything, the measurements included (a look-ahead
        // budget always does).
        hostBlockGrew = maxBlockSize > hostMaxBlockSize && hostMaxBlockSize > 0;
        // Example: a host block that grows from 512 to 1024 forces a full rebuild even with
        // everything else equal. While hostMaxBlockSize is still 0, growth is not counted. Rate is
        // compared after the same clamp to at least 1 that runPreparation stores.
        const bool rebuilds = hostBlockGrew || inputChannels != ps.inputChannels || outputChannels != ps.outputChannels
                           || ps.blockSize != std::max (1, getBlockSizeSamples())
                           || (float) std::max (rate, 1.0) != ps.preparedSampleRate
                           || getLookaheadBudgetSamples() + getAttackBudgetSamples() != ps.latencySamples;
        if (! rebuilds)
        {
            // With an unchanged set-up the meters are restarted, and allocation is allowed here.
            restartMeters (true);
            restartPending = false;
        }
        // Stored before prepare, because rebuildDelayLines sizes the delay lines from
        // hostMaxBlockSize.
        hostMaxBlockSize = maxBlockSize;
    }
    // A grown host block is passed as force, so the preparation rebuilds even when its own
    // comparison finds nothing changed.
    prepare (inputChannels, outputChannels, hostBlockGrew, rate);
}

bool Loudness::reactivate (int maxBlockSize, int inputChannels, int outputChannels, double rate)
{
    const int host = hostMaxBlockSize.load();
    // With no earlier activation, or with a larger host block than the delay lines were sized for,
    // only a full preparation will do.
    if (host <= 0 || maxBlockSize > host)
        return false;
    const float newRate = (float) std::max (rate, 1.0);
    const int blockSize = std::max (1, getBlockSizeSamples());
    const int budget = getLookaheadBudgetSamples() + getAttackBudgetSamples();
    const bool compensated = getBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION);
    // Also requires the latency reported to the host to match. Example: a budget of 480 with delay
    // compensation on needs a reported latency of 480; with it off, 0.
    const auto sameSetUp = [&] (int inputs, int outputs, int block, float preparedAt, int latency) {
        return inputs == inputChannels && outputs == outputChannels && block == blockSize && preparedAt == newRate
            && latency == budget && (compensated ? latency : 0) == reportedLatency.load();
    };

    // In place when nothing else holds the engine; otherwise the worker restarts the meters.
    bool restarted = false;
    {
        // try_to_lock never blocks: when another thread holds the engine, the restart goes to the
        // worker instead.
        std::unique_lock lock (engineMutex, std::try_to_lock);
        if (lock.owns_lock())
        {
            const auto& ps = processingState;
            // A set-up that differs, or a host output line with the wrong channel count, sends the
            // host through the full preparation.
            if (! sameSetUp (ps.inputChannels, ps.outputChannels, ps.blockSize, ps.preparedSampleRate, ps.latencySamples)
                || ps.hostOutput.getNumChannels() != ps.outputChannels)
                return false;
            // With allocation forbidden, restartMeters returns false when a window length changed
            // or a measurement cannot restart in place.
            restarted = restartMeters (false);
            if (restarted)
                restartPending = false;
        }
    }
    if (! restarted)
    {
        // The published set-up; a preparation under way publishes its own before it finishes,
        // and a rebuild leaves the meters fresh anyway.
        if (! sameSetUp (preparedInputChannels.load(), preparedOutputChannels.load(), preparedBlockSize.load(),
                         preparedRate.load(), preparedLatency.load()))
            return false;
        // The flag is set before the request, so the worker sees a pending restart when it runs
        // the job.
        restartPending = true;
        requestWork (workRestartMeters);
    }

    hostMaxBlockSize = maxBlockSize;
    // What the rest of a preparation with an unchanged set-up does.
    deferredWork.discard (workReconfigure | workReconfigureForced);
    setTempo (getHostTempo());
    trackTimedSelection (selectionFloat, -1);
    const double preparedRateValue = std::max (rate, 1.0);
    // The final false tells listeners that this preparation was not forced.
    forEachListener ([&] (LoudnessListener& l) { l.prepared (inputChannels, outputChannels, preparedRateValue, false); });
    return true;
}

bool Loudness::restartMeters (bool mayAllocate)
{
    auto& ps = processingState;
    // Window lengths changed since the settings were applied (their run on the worker may be
    // under way) may grow the windows' storage.
    const auto windowsKept = [this] (const LoudnessMeasurement* m) {
        // Truncates milliseconds to samples. Example: a 400 ms window at 48000 Hz gives 19200
        // samples; any difference from the stored window length counts as changed.
        const auto samples = [m, this] (PluginParamFloat ms) { return (int) (getFloat (ms) / 1000.0f * (float) m->getSampleRate()); };
        return m == nullptr
            || (m->getRmsWindow() == samples (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS)
                && m->getMomentaryWindow() == samples (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS)
                && m->getShortTermWindow() == samples (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS));
    };
    // Without allocation, a changed window on any of the three measurements refuses the restart
    // before anything is cleared.
    if (! mayAllocate
        && ! (windowsKept (ps.detectorMeasurement.get()) && windowsKept (ps.inputMeasurement.get()) && windowsKept (ps.outputMeasurement.get())))
        return false;

    // The host output lines are cleared, with their channel count unchanged.
    ps.hostOutput.clear(); // no audio from before the release
    ps.hostOutputD.clear();
    const int type = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    // A measurement is restartable only when it exists, has as many channels as the prepared input
    // and restarts with the current type. The && chain stops at the first failure, so later
    // measurements are then not restarted.
    const auto restartable = [&] (std::unique_ptr<LoudnessMeasurement>& m) { return m != nullptr && m->getNumChannels() == std::max (0, ps.inputChannels) && m->restart (type); };
    if (! (restartable (ps.detectorMeasurement) && restartable (ps.inputMeasurement) && restartable (ps.outputMeasurement)))
    {
        // When allocation is allowed, fresh measurements replace the old ones and the call counts
        // as done; otherwise it reports failure.
        if (mayAllocate)
            swapMeasurements (nullptr, nullptr, nullptr, makeChannelTypes());
        return mayAllocate;
    }
    if (getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP))
        for (auto* m : { ps.detectorMeasurement.get(), ps.inputMeasurement.get(), ps.outputMeasurement.get() })
            m->restartWindows();
    // Cleared to -1 before the settings are applied again, as swapMeasurements also does.
    ps.appliedWeighting = { -1, -1, -1 };
    applyAllMeasurementSettings();
    ps.channelGainStates.assign ((std::size_t) std::max (0, ps.inputChannels), ChannelGainState {});
    ps.lookaheadTimeline.clear (std::max (0, ps.inputChannels));
    // Kinds asked for since the storage was made (allocates only then).
    if (mayAllocate)
    {
        // The only path that grows storage inside this call.
        growMeasurementStorage();
        return true;
    }
    // Without allocation, only the storage kinds that are lacking are worked out, and the growth
    // is left to the worker.
    unsigned needed = neededMeasurementTypes();
    for (const auto* m : { ps.detectorMeasurement.get(), ps.outputMeasurement.get() })
        needed |= m->getMissingTypes();
    // A measurement lacks kinds when any requested bit within allTypes is missing from its storage
    // types. The input measurement is checked only while the side-chain is on.
    const auto lacks = [] (const LoudnessMeasurement& m, unsigned kinds) { return (kinds & LoudnessMeasurement::allTypes & ~m.getStorageTypes()) != 0; };
    if (lacks (*ps.detectorMeasurement, needed) || lacks (*ps.outputMeasurement, needed)
        || (getBool (PLUGIN_PARAM_BOOL_SIDECHAIN) && lacks (*ps.inputMeasurement, needed | ps.inputMeasurement->getMissingTypes())))
        requestWork (workMeasurementStorage);
    return true;
}

void Loudness::prepare (int inputChannels, int outputChannels, bool force, double rate)
{
    // The preparation reads the parameters as they are now: a reconfiguration still waiting
    // for the worker has nothing left to do.
    deferredWork.discard (workReconfigure | workReconfigureForced);
    setTempo (getHostTempo());
    std::lock_guard preparation (preparationMutex);
    std::unique_lock lock (engineMutex);
    runPreparation (lock, inputChannels, outputChannels, force, rate);
}

void Loudness::reconfigure (bool force)
{
    std::lock_guard preparation (preparationMutex);
    std::unique_lock lock (engineMutex);
    // Reuses the prepared channel counts and the current sample rate, so only parameter-driven
    // sizes can change.
    runPreparation (lock, processingState.inputChannels, processingState.outputChannels, force, getSampleRate());
}

void Loudness::runPreparation (std::unique_lock<std::mutex>& lock, int inputChannels, int outputChannels, bool force,
                               double rate)
{
    auto& ps = processingState;
    // Kept before any field is overwritten, for the unchanged test below.
    const int rememberedBlockSize = ps.blockSize;
    const float rememberedRate = ps.preparedSampleRate;

    const float newRate = (float) std::max (rate, 1.0);
    rate = std::max (rate, 1.0);
    // The clamped rate is published before the block size and the budgets are read.
    PluginParameterState::sampleRate.store (newRate);

    const int blockSize = std::max (1, getBlockSizeSamples());
    const int budget = getLookaheadBudgetSamples() + getAttackBudgetSamples();

    // force skips this comparison and always rebuilds.
    const bool unchanged = ! force && blockSize == rememberedBlockSize && inputChannels == ps.inputChannels
                        && outputChannels == ps.outputChannels && newRate == rememberedRate
                        && budget == ps.latencySamples;

    if (! unchanged)
    {
        preparing = true;

        // Releasing and retaking the lock gives a thread waiting on engineMutex the chance to run
        // before the rebuild.
        lock.unlock();
        lock.lock();
        finishOptimization();

        {
            std::lock_guard timelineLock (timelineMutex);
            std::lock_guard historyLock (historyMutex);
            std::lock_guard peakLock (peakHoldMutex);

            // Without a budget there is no latency, but the delay is still one block.
            if (budget <= 0)
            {
                ps.latencySamples = 0;
                ps.delaySamples = blockSize;
            }
            else
            {
                // Latency and delay come from the budget plus one block, rounded by ceilMultiple
                // with the block size.
                ps.latencySamples = ps.delaySamples = ceilMultiple (budget + blockSize, blockSize);
            }

            ps.inputAvailable = 0;
            ps.lookaheadOffset = 0;
            ps.inputChannels = inputChannels;
            ps.outputChannels = outputChannels;
            ps.blockSize = blockSize;
            ps.preparedSampleRate = newRate;
            // Published for readers that do not take engineMutex, such as reactivate and the
            // history host.
            preparedInputChannels = inputChannels;
            preparedOutputChannels = outputChannels;
            preparedBlockSize = blockSize;
            preparedRate = newRate;
            preparedLatency = ps.latencySamples;

            // Called after the fields above are set, because it reads the channel counts,
            // latencySamples and delaySamples from processingState.
            rebuildDelayLines (rate, blockSize);

            {
                std::lock_guard snapshotLock (snapshotMutex);
                snapshots.resize (inputChannels);
            }

            optimizationTimeline.clear (inputChannels);
            // The live blocks write block 0 only: its storage alone is reserved and made resident.
            levelTimeline.clear (inputChannels, 1);
            levelTimeline.makeResident (1);
            history.prepare (true, true);
            makeLearningStorageResident();
            clearPeakHoldsLocked();
        }

        // The timeline, history and peak locks are already released, but engineMutex is still
        // held.
        swapMeasurements (nullptr, nullptr, nullptr, makeChannelTypes());
        restartPending = false; // the meters are new
        if (lookAndFeel != nullptr)
            lookAndFeel->setColoursFromParameters (*this, getPreferDark());
        preparing = false;
    }

    trackTimedSelection (selectionFloat, -1);

    // The audio goes back to the host delayed by exactly the latency it is told: the look-ahead
    // with delay compensation on, otherwise none (the blocking into processing blocks happens
    // inside the engine and delays nothing the host hears).
    const int latency = getBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION) ? ps.latencySamples : 0;
    const bool latencyMoved = latency != reportedLatency.load();
    // The host output lines are rebuilt when the set-up changed, the latency moved or the channel
    // count does not match. Otherwise they keep their contents.
    if (! unchanged || latencyMoved || ps.hostOutput.getNumChannels() != ps.outputChannels)
    {
        ps.hostDelay = latency;
        ps.hostOutput.prepare (ps.outputChannels, latency);
        ps.hostOutputD.prepare (ps.outputChannels, latency);
    }
    reportedLatency = latency;
    delaySamplesShared = latency;

    // Listeners run without engineMutex held. It is a non-recursive std::mutex, so a listener that
    // calls getFirstMeasurement or a similar method would otherwise block forever.
    lock.unlock();

    if (! unchanged || latencyMoved)
        forEachListener ([&] (LoudnessListener& l) { l.latencyChanged (latency); });
    forEachListener ([&] (LoudnessListener& l) { l.prepared (inputChannels, outputChannels, rate, force); });
}

void Loudness::rebuildDelayLines (double, int blockSize)
{
    auto& ps = processingState;
    // When called with a block size of zero or less, the current input line's default advance is
    // used.
    if (blockSize <= 0)
        blockSize = ps.inputDelay.defaultAdvance;

    // Before the host has reported a block size, one processing block is assumed, with 1 as the
    // minimum.
    int host = hostMaxBlockSize;
    if (host <= 0)
        host = blockSize;
    if (host < 2)
        host = 1;

    // Example: host 512, block 256, latency 768 gives room for 512 + 768 = 1280 unread samples.
    // prepare reserves twice that.
    const int inputCapacity = host + std::max (blockSize, ps.latencySamples);
    ps.inputDelay.prepare (ps.inputChannels, blockSize, inputCapacity);
    ps.inputDelayD.prepare (ps.inputChannels, blockSize, inputCapacity);
    ps.detectorDelay.prepare (ps.inputChannels, blockSize, blockSize + host);
    ps.detectorDelayD.prepare (ps.inputChannels, blockSize, blockSize + host);
    // The output lines must hold the delay pre-fill plus a host block and a processing block.
    ps.outputDelay.prepare (ps.outputChannels, blockSize, ps.delaySamples + host + blockSize);
    ps.outputDelayD.prepare (ps.outputChannels, blockSize, ps.delaySamples + host + blockSize);

    // Ring indices and the read offset restart together with the empty lines.
    ps.ringWriteIndex = 0;
    ps.ringReadIndex = 0;
    ps.lookaheadOffset = 0; // the new input line is empty: read from its start again

    for (int c = 0; c < ps.outputChannels; ++c)
    {
        // Each output line starts with delaySamples zeros without a position, so the first reads
        // yield that much silence.
        ps.outputDelay.appendZeros (c, LookaheadDelay<float>::noPosition, ps.delaySamples);
        ps.outputDelayD.appendZeros (c, LookaheadDelay<double>::noPosition, ps.delaySamples);
    }

    // Reserved here so that later pushes of up to this many pointers do not allocate.
    outputBlockPointers.reserve ((std::size_t) std::max (ps.outputChannels, 0));
    outputBlockPointersD.reserve ((std::size_t) std::max (ps.outputChannels, 0));
}

std::shared_ptr<const LoudnessProcessingState::ChannelTypes> Loudness::makeChannelTypes() const
{
    // The published arrangement: the engine's worker builds measurements while the message
    // thread may be updating the arrangement.
    const AudioReader arrangement (*this);
    const auto& types = arrangement.get().channelTypes;
    // An empty arrangement, or one with every type 0, yields null rather than an empty list.
    bool any = false;
    for (int t : types)
        any = any || t != 0;
    if (! any)
        return nullptr;

    auto list = std::make_shared<LoudnessProcessingState::ChannelTypes>();
    for (int t : types)
        list->push_back ((juce::AudioChannelSet::ChannelType) t);
    return list;
}

std::unique_ptr<LoudnessMeasurement> Loudness::makeMeasurement (const LoudnessProcessingState::ChannelTypes* types,
                                                                unsigned neededTypes) const
{
    auto publishedLayout = AudioReader (*this).get().layout;
    auto m = std::make_unique<LoudnessMeasurement>();
    // Channel count and layout come from the published values, not from processingState, so the
    // worker can build measurements without the engine lock.
    m->prepare ((double) getSampleRate(), std::max (0, preparedInputChannels.load()), getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2),
                std::max (1, getBlockSizeSamples()), getBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION), std::move (publishedLayout), types,
                neededTypes);
    return m;
}

void Loudness::growMeasurementStorage()
{
    auto& ps = processingState;
    // Kinds that the detector or output measurement reports as missing are added to those the
    // parameters need.
    unsigned needed = neededMeasurementTypes();
    for (const auto* m : { ps.detectorMeasurement.get(), ps.outputMeasurement.get() })
        if (m != nullptr)
            needed |= m->getMissingTypes();
    if (ps.detectorMeasurement != nullptr)
        ps.detectorMeasurement->growStorage (needed);
    if (ps.outputMeasurement != nullptr)
        ps.outputMeasurement->growStorage (needed);
    // The input measurement grows only while the side-chain is on, matching the needs
    // swapMeasurements gives it.
    if (ps.inputMeasurement != nullptr && getBool (PLUGIN_PARAM_BOOL_SIDECHAIN))
        ps.inputMeasurement->growStorage (needed | ps.inputMeasurement->getMissingTypes());
    applyAllMeasurementSettings();

    std::lock_guard historyLock (historyMutex);
    history.enableHistogramTypes (needed, hosts.usesDeltaHistograms());
    makeLearningStorageResident();
}

void Loudness::makeLearningStorageResident()
{
    // Nothing is made resident unless source or target learning is on.
    if (! getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE) && ! getBool (PLUGIN_PARAM_BOOL_LEARN_TARGET))
        return;
    // The type parameter is clamped into the valid range before it is used as an index.
    const auto type = (LoudnessWindowType) std::clamp (getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 0, (int) LOUDNESS_TYPE_COUNT - 1);
    auto& histograms = history.getLevelHistograms();
    if (! histograms.isResident (0, type, MEASUREMENT_TYPE_NORMAL))
        histograms.makeResident (0, type, MEASUREMENT_TYPE_NORMAL);
}

void Loudness::swapMeasurements (std::unique_ptr<LoudnessMeasurement> input, std::unique_ptr<LoudnessMeasurement> detector,
                                 std::unique_ptr<LoudnessMeasurement> output,
                                 std::shared_ptr<const LoudnessProcessingState::ChannelTypes> types)
{
    auto& ps = processingState;
    const bool restart = getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP);

    const auto* typeList = types.get();
    const unsigned needed = neededMeasurementTypes();
    const auto install = [&] (std::unique_ptr<LoudnessMeasurement>& slot, std::unique_ptr<LoudnessMeasurement> given,
                              unsigned slotNeeds) {
        // A given measurement is installed as is; a null one is replaced by a fresh measurement
        // built with slotNeeds.
        slot = given != nullptr ? std::move (given) : makeMeasurement (typeList, slotNeeds);
        if (restart)
            slot->restartWindows();
    };
    // The input measurement is fed only while the side-chain is used.
    install (ps.detectorMeasurement, std::move (detector), needed);
    install (ps.inputMeasurement, std::move (input), getBool (PLUGIN_PARAM_BOOL_SIDECHAIN) ? needed : 0u);
    install (ps.outputMeasurement, std::move (output), needed);
    ps.channelTypes = std::move (types);
    ps.appliedWeighting = { -1, -1, -1 };
    applyAllMeasurementSettings();

    const int channels = std::max (0, ps.inputChannels);
    resizeOptimizationChannels (channels);
    ps.channelGainStates.assign ((std::size_t) channels, ChannelGainState {});
    // The number of blocks is latency divided by block size, at least 1. Example: a latency of 768
    // with blocks of 256 makes 3 blocks resident; no latency makes 1.
    ps.lookaheadTimeline.clear (channels);
    // The blocks the look-ahead ring goes round, in the sets it writes.
    ps.lookaheadTimeline.makeResident (ps.latencySamples > 0 ? std::max (1, ps.latencySamples / std::max (1, ps.blockSize)) : 1,
                                       { LoudnessProcessingState::lookaheadDetectorSet, LoudnessProcessingState::lookaheadInputSet });
}

void Loudness::clearPeakHoldsLocked()
{
    // The caller holds peakHoldMutex, as runPreparation and resetMeters do.
    for (auto type : loudnessTypeVisitOrder)
    {
        peakHolds[(std::size_t) type].fill (minusInf);
        peakHoldLatest[(std::size_t) type] = minusInf;
    }
}

void Loudness::resetMeters()
{
    auto types = makeChannelTypes();
    const unsigned needed = neededMeasurementTypes();
    // All three measurements are built before engineMutex is taken, so allocation happens outside
    // the lock.
    auto first = makeMeasurement (types.get(), needed);
    auto second = makeMeasurement (types.get(), getBool (PLUGIN_PARAM_BOOL_SIDECHAIN) ? needed : 0u);
    auto third = makeMeasurement (types.get(), needed);
    {
        std::lock_guard lock (engineMutex);
        // The second measurement, built with side-chain needs, goes to the input slot; the first
        // goes to the detector slot and the third to the output slot.
        swapMeasurements (std::move (second), std::move (first), std::move (third), std::move (types));
    }
    {
        std::lock_guard lock (peakHoldMutex);
        clearPeakHoldsLocked();
    }
    {
        std::lock_guard lock (historyMutex);
        history.prepare (true, true);
    }
    // The output peaks and the gain readout restart with the meters.
    outputPeakDb = minusInf;
    outputPeakHoldDb = minusInf;
    gainDb = 0.0f;
    setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, 0.0f, 0, nullptr);
}

void Loudness::resetMetersLocked()
{
    // The lock is taken here. The delay lines are rebuilt with the current block size, and the
    // rate argument is not used.
    std::lock_guard lock (engineMutex);
    swapMeasurements (nullptr, nullptr, nullptr, makeChannelTypes());
    rebuildDelayLines (0.0, processingState.blockSize);
}

void Loudness::resetHistory (bool resetHistograms)
{
    std::lock_guard lock (historyMutex);
    history.prepare (true, resetHistograms);
}

void Loudness::attachAudioFileHistory (int)
{
    std::lock_guard lock (historyMutex);
    history.prepare (true, false);
}

LoudnessMeasurement* Loudness::getFirstMeasurement()
{
    std::lock_guard lock (engineMutex);
    return processingState.detectorMeasurement.get();
}

LoudnessMeasurement* Loudness::getSecondMeasurement()
{
    std::lock_guard lock (engineMutex);
    return processingState.outputMeasurement.get();
}

int Loudness::getReportedLatency() const { return reportedLatency.load(); }
int Loudness::getDelaySamples() const { return delaySamplesShared.load(); }
int Loudness::getPreparedBlockSize() const { return preparedBlockSize.load(); }

//==============================================================================
Loudness::PeakHoldRow Loudness::getPeakHolds (LoudnessWindowType type)
{
    std::lock_guard lock (peakHoldMutex);
    // A type out of range gets a row of minus infinity instead of an index.
    if (type < 0 || type >= LOUDNESS_TYPE_COUNT)
    {
        PeakHoldRow none;
        none.fill (minusInf);
        return none;
    }
    return peakHolds[(std::size_t) type];
}

float Loudness::getPeakHoldLatest (LoudnessWindowType type)
{
    std::lock_guard lock (peakHoldMutex);
    return type >= 0 && type < LOUDNESS_TYPE_COUNT ? peakHoldLatest[(std::size_t) type] : minusInf;
}

LoudnessTimelineCell Loudness::getLevelCell (LoudnessWindowType type, int channel)
{
    std::lock_guard lock (timelineMutex);
    const auto cell = levelTimeline.find (0, type, channel);
    // When there is no cell for the type and channel, every value reads minus infinity.
    if (cell == nullptr)
    {
        LoudnessTimelineCell none;
        for (auto& v : none.values)
            v = minusInf;
        return none;
    }
    return *cell;
}

void Loudness::copySnapshot (MeasurementType from, MeasurementType to)
{
    // Enabling the target set is done before snapshotMutex is taken.
    setSnapshotEnable (to, true);
    std::lock_guard lock (snapshotMutex);
    snapshots.copySnapshot (from, to);
}

juce::Result Loudness::importSnapshotFile (MeasurementType set, const juce::File& file)
{
    // The checks run in this order: the set is in range, the file reads as a snapshot, and the
    // import matches the current channel count.
    const auto quoted = "\"" + shownText (file.getFileName()) + "\"";
    if (set < 0 || set >= MEASUREMENT_TYPE_COUNT)
        return juce::Result::fail ("There is no such snapshot set.");
    const auto tree = LoudnessSnapshots::readSnapshotFile (file);
    if (! tree.isValid())
        return juce::Result::fail (quoted + " is not a snapshot file.");
    {
        std::lock_guard lock (snapshotMutex);
        if (const auto refused = LoudnessSnapshots::checkImport (tree, snapshots.getChannelCount()); refused.isNotEmpty())
            return juce::Result::fail (quoted + " was not imported: " + refused);
    }
    // snapshotMutex is released before enabling and taken again to read, so the channel count may
    // change between the check and the read.
    setSnapshotEnable (set, true);
    std::lock_guard lock (snapshotMutex);
    snapshots.readFromValueTree (tree, set, true);
    return juce::Result::ok();
}

juce::Result Loudness::exportSnapshotFile (MeasurementType set, const juce::File& file)
{
    std::lock_guard lock (snapshotMutex);
    // An empty tree for the set means nothing has been saved there yet, so the export is refused.
    if (snapshots.writeToValueTree (snapshots.getChannelCount(), set, true).getNumChildren() == 0)
        return juce::Result::fail ("There is no saved snapshot to export: save one first.");
    if (! snapshots.exportToFile (set, file))
        return juce::Result::fail ("\"" + shownPath (file) + "\" could not be written.");
    return juce::Result::ok();
}

void Loudness::resetHistogramsForType (int type)
{
    std::lock_guard lock (historyMutex);
    // Channel -1 and allSets reset both the level and the delta histograms of this type.
    history.getLevelHistograms().reset (-1, (LoudnessWindowType) type, LoudnessHistograms::allSets);
    history.getDeltaHistograms().reset (-1, (LoudnessWindowType) type, LoudnessHistograms::allSets);
    history.noteChange();
}

//==============================================================================
void Loudness::learnDistributionRange (int type)
{
    // Learning is skipped while preset ranges are loaded.
    if (LoudnessUserSettings::access()->loadPresetRanges || LoudnessPresets<0>::forceLoadPresetRanges)
        return;
    const int current = getOptimizationState();
    // Only states 3 and 4 have a learned range to use.
    if (current != 3 && current != 4)
        return;

    const int channels = std::max (0, preparedInputChannels.load());
    for (auto t : loudnessTypeVisitOrder)
    {
        if (type != LOUDNESS_TYPE_CURRENT && type != t)
            continue;

        // Starting values for min and max; with no channels they are stored unchanged.
        float low = 20.0f, high = -70.0f;
        // Linked types read channel 0 only.
        const int count = isLinkedType (t) ? 1 : channels;
        for (int c = 0; c < count; ++c)
        {
            low = std::min (low, LoudnessRangeTable::lowestFirst (learnedRange, t, c));
            high = std::max (high, LoudnessRangeTable::highestSecond (learnedRange, t, c));
        }
        LoudnessRangeTable::fillFirst (distributionRange, t, -1, low);
        LoudnessRangeTable::fillSecond (distributionRange, t, -1, high);
        // The centre table holds the midpoint first and the width second. Example: low -30 and
        // high -10 store -20 and 20.
        LoudnessRangeTable::fillFirst (distributionCentre, t, -1, (low + high) * 0.5f);
        LoudnessRangeTable::fillSecond (distributionCentre, t, -1, high - low);
    }
}

void Loudness::getHistogramValue (float lowFraction, float* low, float* high, float highFraction, LoudnessWindowType type, int channel)
{
    // A CURRENT type is resolved to the loudness type parameter.
    if (type == LOUDNESS_TYPE_CURRENT)
        type = (LoudnessWindowType) getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);

    std::lock_guard lock (historyMutex);
    // Returned as they are when no channel is read.
    float lo = 0.0f, hi = -70.0f;
    const auto& histograms = history.getLevelHistograms();
    if (channel >= 0)
    {
        histograms.getPercentileRange (channel, type, MEASUREMENT_TYPE_SOURCE, lo, hi, lowFraction, highFraction);
    }
    else
    {
        // Linked types read at most channel 0, and none when no inputs are prepared.
        const int count = isLinkedType (type) ? std::min (1, preparedInputChannels.load()) : preparedInputChannels.load();
        for (int c = 0; c < count; ++c)
            histograms.getPercentileRange (c, type, MEASUREMENT_TYPE_SOURCE, lo, hi, lowFraction, highFraction);
    }
    // Either output pointer may be null and is then skipped.
    if (low != nullptr)
        *low = lo;
    if (high != nullptr)
        *high = hi;
}
