/*
 * Mixes two signals sample by sample, the ratio either stepping toward the target within [0, 1] or
 * held at the clamped start.
 */
#include <common/dsp/PluginRampProcessor.h>

#include <algorithm>

float PluginRampProcessor::crossfade (int count, Buffers buffers, float ratio, float target, float increment) noexcept
{
    if (count <= 0)
        return ratio;

    const auto mix = [&buffers] (int i, float r) { buffers.out[i] = (1.0f - r) * buffers.from[i] + r * buffers.to[i]; };

    if (increment > 0.0f || increment < 0.0f)
    {
        float r = ratio;
        for (int i = 0; i < count; ++i)
        {
            // Each ratio is worked out from the start ratio rather than added up step by step. For
            // example, ratio 0.5 with increment 0.1 gives 0.6, 0.7, 0.8, so no error builds up.
            const float stepped = ratio + (float) (i + 1) * increment;
            r = std::clamp (increment > 0.0f ? std::min (stepped, target) : std::max (stepped, target), 0.0f, 1.0f);
            mix (i, r);
        }
        return r;
    }

    const float r = std::clamp (ratio, 0.0f, 1.0f);
    for (int i = 0; i < count; ++i)
        mix (i, r);
    return r;
}
