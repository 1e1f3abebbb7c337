// What the histograms read from the engine: its parameters, its target distribution and its
// reference store. The engine implements it; tests provide their own.
#pragma once

class LoudnessParams;
class LoudnessDistribution;
class LoudnessReferenceDistribution;

class LoudnessHistogramHost
{
public:
    virtual ~LoudnessHistogramHost() = default;

    virtual const LoudnessParams& getHistogramParams() const = 0;
    virtual LoudnessDistribution& getTargetDistribution() = 0;
    virtual const LoudnessReferenceDistribution& getReferenceDistribution() const = 0;
};
