// Polyphase oversampling FIR (49 taps, Hann-windowed sinc) whose largest absolute output is the
// true peak of a signal.
#pragma once

#include <cstddef>
#include <vector>

/** Oversamples each channel by 2 or 4 and reports the largest absolute interpolated value.
    The coefficients are stored tap by tap with the phases side by side, so one input sample
    updates all phases with one short vector operation. Allocates in prepare only. */
class TruePeakInterpolator
{
public:
    static constexpr int taps = 49;

    TruePeakInterpolator() = default;

    /** Designs the filter for factor 2 or 4 and makes zeroed delay lines for `channels`,
        for runs of up to maxFrames samples. False (and cleared) for other arguments. */
    bool prepare (int factor, int channels, int maxFrames);

    /** Zeroes the delay lines. */
    void reset() noexcept;

    /** Buffer of maxFrames floats to fill with one channel's new input before process. */
    float* getInput() noexcept { return work.data() + (delay - 1); }

    /** Runs `frames` samples written to getInput() through the channel's delay line and
        returns the larger of `floor` and the largest absolute output. Stretches whose inputs
        cannot produce an output above the peak found so far are not filtered. */
    float process (int channel, int frames, float floor = 0.0f) noexcept;

    int getFactor() const noexcept { return factor; }
    int getDelay() const noexcept { return delay; }
    int getNumChannels() const noexcept { return channels; }

    /** Coefficient of tap `index` (0 .. delay - 1) of sub-filter `phase` (0 .. factor - 1). */
    float getCoefficient (int index, int phase) const noexcept { return coefficients[(std::size_t) (index * factor + phase)]; }

private:
    int factor = 0;
    int delay = 0;
    int channels = 0;
    int maxFrames = 0;
    float gainBound = 0.0f;            // largest sum of |coefficients| over the phases
    [[maybe_unused]] bool wide = false; // factor 4 on a processor with AVX: eight frames per vector
    std::vector<float> coefficients;   // delay x factor
    std::vector<float> history;        // (delay - 1) newest inputs per channel, oldest first
    std::vector<float> work;           // (delay - 1) history + maxFrames new inputs
};
