/*
 * Resizes the three per-channel range tables of the optimisation state to one channel count.
 */
#include <qiv_loudness/engine/LoudnessOptimizationState.h>

void LoudnessOptimizationState::resizeOptimizationChannels (int channelCount)
{
    learnedRange.resize (channelCount);
    distributionRange.resize (channelCount);
    distributionCentre.resize (channelCount);
}
