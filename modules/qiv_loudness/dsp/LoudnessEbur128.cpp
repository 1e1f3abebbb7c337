/*
 * Forwards the C-style measurement calls to LoudnessMeterState. Each function passes its arguments
 * on, casting the mode and the channel position to the state's types, and returns the state's
 * error code. The momentary and short-term queries read 4 or 30 segments of the state's 100 ms
 * frame count. The peak queries return the per-channel values that the last feed stored, after
 * checking the mode bit and the channel index.
 */
#include <qiv_loudness/dsp/LoudnessEbur128.h>

#include <limits>

namespace qiv::ebur128
{
ebur128_state* ebur128_init (unsigned channels, unsigned sampleRate, int mode, int maxBlock, int /*gainCorrection*/)
{
    return LoudnessMeterState::create (channels, sampleRate, (unsigned) mode, maxBlock);
}

void ebur128_destroy (ebur128_state** state)
{
    // Only the outer pointer is checked here; the state it holds is handed on as it is.
    if (state != nullptr)
        LoudnessMeterState::destroy (*state);
}

int ebur128_set_channel (ebur128_state* state, unsigned channel, int position)
{
    return LoudnessMeterState::setChannel (state, channel, (LoudnessChannelPosition) position);
}

int ebur128_add_frames_float (ebur128_state* state, const float* src, std::size_t frames)
{
    // A gain of 1.0 measures the samples unscaled.
    return LoudnessMeterState::addFrames (state, src, 1.0, frames);
}

int ebur128_energy_window (ebur128_state* state, double* loudness, unsigned frames)
{
    // Both sentinel counts become -1, which selects the state's default window; any other count,
    // for example 19200, is passed unchanged.
    const long window = frames == 0 || frames == std::numeric_limits<unsigned>::max() ? -1L : (long) frames;
    double value = 0.0;
    const int result = LoudnessMeterState::loudnessOfWindow (state, value, window);
    // The result is written only on success and only when a destination is given; the error code
    // is returned either way.
    if (result == LoudnessMeterError::Success && loudness != nullptr)
        *loudness = value;
    return result;
}

int ebur128_loudness_momentary (ebur128_state* state, double* loudness)
{
    // Four 100 ms segments make the 400 ms window; at 48 kHz framesPer100ms is 4800, so 19200
    // frames are read.
    return LoudnessMeterState::loudnessOfFrames (state, 4 * state->d->framesPer100ms, *loudness);
}

int ebur128_loudness_shortterm (ebur128_state* state, double* loudness)
{
    if (! LoudnessMeterState::isEnabled (state, LoudnessMeterMode::ShortTerm))
        return LoudnessMeterError::InvalidMode;
    // Thirty segments make 3 s, which is 144000 frames at 48 kHz.
    return LoudnessMeterState::loudnessOfFrames (state, 30 * state->d->framesPer100ms, *loudness);
}

int ebur128_loudness_global (ebur128_state* state, double* loudness)
{
    return LoudnessMeterState::gatedLoudness (state, *loudness);
}

int ebur128_loudness_range (ebur128_state* state, double* range)
{
    return LoudnessMeterState::loudnessRange (state, *range);
}

int ebur128_prev_sample_peak (ebur128_state* state, unsigned channel, double* peak)
{
    if (! LoudnessMeterState::isEnabled (state, LoudnessMeterMode::SamplePeak))
        return LoudnessMeterError::InvalidMode;
    if (channel >= state->channels)
        return LoudnessMeterError::InvalidChannel;
    *peak = state->d->samplePeak[channel];
    return LoudnessMeterError::Success;
}

int ebur128_prev_true_peak (ebur128_state* state, unsigned channel, double* peak)
{
    if (! LoudnessMeterState::isEnabled (state, LoudnessMeterMode::TruePeak))
        return LoudnessMeterError::InvalidMode;
    if (channel >= state->channels)
        return LoudnessMeterError::InvalidChannel;
    *peak = state->d->truePeak[channel];
    return LoudnessMeterError::Success;
}
} // namespace qiv::ebur128
