// Crossfades between two signals along a ramp of mixing ratios.
#pragma once

class PluginRampProcessor
{
public:
    struct Buffers
    {
        float* out;
        const float* from;
        const float* to;
    };

    /** Writes count samples out[i] = (1 - r) * from[i] + r * to[i]. The ratio r moves from
        `ratio` by `increment` per sample (the first sample already one step on) until it reaches
        `target`, and stays within [0, 1]; with no increment it is `ratio` throughout. Returns the
        last ratio used (`ratio` itself when count is not positive). `out` may be `from` or `to`. */
    static float crossfade (int count, Buffers buffers, float ratio, float target, float increment) noexcept;
};
