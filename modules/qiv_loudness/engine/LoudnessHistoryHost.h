// What the history reads from the engine: parameters, channel count, the engine clock and the
// object the histograms read. The engine implements it; tests provide their own.
#pragma once

class LoudnessParams;
class LoudnessHistogramHost;

class LoudnessHistoryHost
{
public:
    virtual ~LoudnessHistoryHost() = default;

    virtual const LoudnessParams& getHistoryParams() const = 0;

    /** The engine's channel count. */
    virtual int getHistoryChannelCount() const = 0;

    /** The engine clock in milliseconds (getCurrentTimeMs); called on the audio thread, so it
        must neither block nor allocate. */
    virtual double getHistoryTimeMs() const = 0;

    /** Passed on to the histograms; may be null. */
    virtual LoudnessHistogramHost* getHistogramHost() = 0;
};
