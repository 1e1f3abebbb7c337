// State of the analysis and optimisation workflow (0 no data, 1, 2 analysing, 3 analysed,
// 4 optimising, 5 optimised) and the per-channel range tables of the target distribution.
#pragma once

#include <qiv_loudness/dsp/LoudnessRangeTable.h>

#include <atomic>

class LoudnessOptimizationState
{
public:
    LoudnessOptimizationState() = default;
    virtual ~LoudnessOptimizationState() = default;

    virtual int getOptimizationState() const { return state.load(); }
    /** Stores the state by atomic exchange; the engine's override also tells its listeners. */
    virtual void setOptimizationState (int newState) { state.exchange (newState); }
    virtual void enterState1() { setOptimizationState (1); }
    virtual void enterState0() { setOptimizationState (0); }
    virtual void enterState2() { setOptimizationState (2); }
    virtual void enterState3() { setOptimizationState (3); }
    virtual void clearOptimization() { setOptimizationState (0); }
    virtual void startOptimizingAsync() { setOptimizationState (4); }
    virtual int finishOptimization()
    {
        setOptimizationState (3);
        return getOptimizationState();
    }
    virtual void enterState5() { setOptimizationState (5); }
    virtual void stopOptimization() { setOptimizationState (3); }

    /** Gives the three tables channelCount zeroed records. */
    void resizeOptimizationChannels (int channelCount);

    std::atomic<int> state { 0 };
    LoudnessRangeTable learnedRange;       ///< (low, high) learned source range per type and channel
    LoudnessRangeTable distributionRange;  ///< (minimum, maximum) of the target distribution
    LoudnessRangeTable distributionCentre; ///< (centre, width) of the target distribution
};
