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

    /** The loudness kinds (bits by LoudnessWindowType) whose level histograms hold storage;
        the others count nothing until enabled. */
    virtual unsigned getHistogramTypes() const { return 0xfffu; }

    /** False while nothing feeds the delta histograms: they hold no storage then. */
    virtual bool usesDeltaHistograms() const { return true; }
};
