// The engine's per-block state: delay lines, the three signal measurements, the look-ahead
// timeline, the per-channel gain states and the latency of the last preparation.
#pragma once

#include <qiv_loudness/dsp/LoudnessMeasurement.h>
#include <qiv_loudness/engine/LookaheadDelay.h>
#include <qiv_loudness/engine/LoudnessOutputDelay.h>
#include <qiv_loudness/engine/LoudnessTimeline.h>

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

/** Gain-stage record of one input channel. */
struct ChannelGainState
{
    bool notReady = false;      ///< the input delay line holds less than the latency
    float gainDb = 0.0f;        ///< gain applied in the last block
    float currentValue = -std::numeric_limits<float>::infinity(); ///< Source of the selected type
    std::array<float, 14> typeValues; ///< detector level per loudness type (13: current) of the last entry

    ChannelGainState() { typeValues.fill (-std::numeric_limits<float>::infinity()); }
};

/** Written under the engine mutex only; inputAvailable is also read by the display without it. */
struct LoudnessProcessingState
{
    using ChannelTypes = std::vector<juce::AudioChannelSet::ChannelType>;

    int inputChannels = 0;
    int outputChannels = 0;
    int latencySamples = 0;   ///< look-ahead latency L; 0 without budgets
    int delaySamples = 0;     ///< length of the internal output line, at least one block
    int hostDelay = 0;        ///< delay of the audio handed back: the reported latency
    int blockSize = 0;        ///< processing block B captured at the last preparation
    float preparedSampleRate = 0.0f;

    std::atomic<int> inputAvailable { 0 };
    int lookaheadOffset = 0;
    int ringWriteIndex = 0;
    int ringReadIndex = 0;

    LookaheadDelay<float> inputDelay, detectorDelay, outputDelay;
    LookaheadDelay<double> inputDelayD, detectorDelayD, outputDelayD;

    /** What the host gets back, delayed by hostDelay; outputDelay only feeds the output
        measurement and the output peaks. */
    LoudnessOutputDelay<float> hostOutput;
    LoudnessOutputDelay<double> hostOutputD;

    std::vector<ChannelGainState> channelGainStates;
    /** By ring block, the detector's values in one set and the side-chain input's in another. */
    LoudnessTimeline lookaheadTimeline;
    static constexpr auto lookaheadDetectorSet = MEASUREMENT_TYPE_SOURCE;
    static constexpr auto lookaheadInputSet = MEASUREMENT_TYPE_NORMAL;

    std::unique_ptr<LoudnessMeasurement> inputMeasurement;
    std::unique_ptr<LoudnessMeasurement> detectorMeasurement;
    std::unique_ptr<LoudnessMeasurement> outputMeasurement;

    /** The channel-type list the measurements point at; replaced together with them. */
    std::shared_ptr<const ChannelTypes> channelTypes;

    /** Weighting type last given to detector, input and output measurement (-1: none yet). */
    std::array<int, 3> appliedWeighting { -1, -1, -1 };
};
