// The measurement library's C-style entry points, as thin functions over LoudnessMeterState.
// They live in our namespace so that no global C symbol of that name is defined.
#pragma once

#include <qiv_loudness/dsp/LoudnessMeterState.h>

#include <cstddef>

namespace qiv::ebur128
{
using ebur128_state = LoudnessMeterState;

/** A state for 1 to 64 channels at 16 to 2,822,400 Hz, or nullptr. `mode` holds
    LoudnessMeterMode bits (31: momentary, short-term, integrated, range and sample peak);
    a non-zero maxBlock keeps running window sums rebased to that block length.
    gainCorrection is accepted for the callers' sake; the kernel measures the signal as given. */
ebur128_state* ebur128_init (unsigned channels, unsigned sampleRate, int mode, int maxBlock, int gainCorrection);

/** Frees the state and sets the pointer to nullptr. */
void ebur128_destroy (ebur128_state** state);

/** Position of a channel (a LoudnessChannelPosition value); 0 or 3. */
int ebur128_set_channel (ebur128_state* state, unsigned channel, int position);

/** Feeds `frames` interleaved frames. */
int ebur128_add_frames_float (ebur128_state* state, const float* src, std::size_t frames);

/** Loudness of the last `frames` frames (0 or UINT_MAX: 400 ms) from the momentary window
    sums, resized to that length first when the state keeps running sums; 2 when the window
    is longer than the state's history. */
int ebur128_energy_window (ebur128_state* state, double* loudness, unsigned frames);

/** Queries as named: 0 on success, 2 when the mode lacks the measurement. */
int ebur128_loudness_momentary (ebur128_state* state, double* loudness);
int ebur128_loudness_shortterm (ebur128_state* state, double* loudness);
int ebur128_loudness_global (ebur128_state* state, double* loudness);
int ebur128_loudness_range (ebur128_state* state, double* range);

/** Linear peaks of the last add_frames call. */
int ebur128_prev_sample_peak (ebur128_state* state, unsigned channel, double* peak);
int ebur128_prev_true_peak (ebur128_state* state, unsigned channel, double* peak);
} // namespace qiv::ebur128
