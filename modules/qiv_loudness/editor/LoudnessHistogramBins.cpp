/*
 * Turns the engine's bucket counts into display bins, the bins into raster texels, and single bins
 * into hover rectangles and caption text. binCount picks how many bins an axis length gets, and
 * binValues resamples counts over a value range into that many bins, returning the largest.
 * makeTexels scales bins by a norm, and barRect and caption describe one bin. No state is shared
 * between the functions.
 */
#include <qiv_loudness/editor/LoudnessHistogramBins.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace LoudnessHistogramBins
{
int binCount (float length, float bucketSize) noexcept
{
    // A NaN bucketSize fails the comparison, so it yields 0 bins just like a non-positive or
    // infinite length.
    if (! (length > 0.0f) || ! (bucketSize > 0.0f) || ! std::isfinite (length))
        return 0;
    // A length of 100 with a bucketSize of 30 gives ceil (3.33) = 4 bins. Any tiny positive length
    // still gets 1.
    return std::max ((int) std::ceil (length / bucketSize), 1);
}

float binValues (const std::int32_t* counts, int countSize, const Geometry& g, float lo, float hi, int bins, std::vector<float>& out)
{
    // out always holds max (bins, 0) zeroed values, even on the early returns below.
    out.assign ((size_t) std::max (bins, 0), 0.0f);
    if (bins <= 0 || counts == nullptr || countSize < 1 || ! std::isfinite (lo) || ! std::isfinite (hi))
        return 0.0f;
    // first and n are bucket indices truncated toward zero, and n counts buckets from lo to hi
    // inclusive. With bucketsPerDB 10, lowest -70, lo -30 and hi -20: first is 400 and n is 500 -
    // 400 + 1 = 101.
    const int first = (int) (g.bucketsPerDB * (lo - g.lowest));
    const int n = (int) (g.bucketsPerDB * (hi - g.lowest)) - first + 1;
    // m is buckets per bin and may be fractional: 101 buckets over 10 bins gives m = 10.1. When hi
    // is below lo, m is not positive and the bins stay zero.
    const double m = (double) n / (double) bins;
    if (! (m > 0.0))
        return 0.0f;
    // The loop end is clamped to top and is exclusive, so bucket top itself is never summed.
    const int top = std::min (g.bucketCount, countSize) - 1;

    float maximum = 0.0f;
    for (int i = 0; i < bins; ++i)
    {
        const double a = first + i * m, b = a + m;
        double value = 0.0;
        const int end = std::min ((int) std::ceil (b), top);
        // Each bucket adds its count times its overlap with [a, b), divided by m, so a bin holds
        // the mean count per bucket. A bucket half inside a bin of m = 10.1 adds half its count /
        // 10.1. The start is clamped into 0..top.
        for (int k = std::max (std::min ((int) std::floor (a), top), 0); k < end; ++k)
            value += (double) counts[k] * (std::min ((double) k + 1.0, b) - std::max ((double) k, a)) / m;
        out[(size_t) i] = (float) value;
        maximum = std::max (maximum, (float) value);
    }
    return maximum;
}

void makeTexels (const std::vector<float>& values, float norm, int channelType, std::vector<float>& texels)
{
    const auto count = values.size();
    texels.resize (count * 4);
    // A top and bottom of -inf mark a texel that draws nothing.
    constexpr float none = -std::numeric_limits<float>::infinity();
    const auto scaled = [&values, norm] (size_t i) {
        const float v = values[i];
        // Non-finite bins count as empty.
        return std::isfinite (v) ? v * norm : 0.0f;
    };
    for (size_t i = 0; i < count; ++i)
    {
        const float e = scaled (i);
        const float ep = i > 0 ? scaled (i - 1) : 0.0f;
        const float eq = i + 1 < count ? scaled (i + 1) : 0.0f;
        float top = none, bottom = none;
        // With e = 0.4: type 0 gives 0.3 to 0.7 about the centre, type 1 gives 0.6 up to 2 (past
        // the far edge), and type 2 gives -1 up to 0.4.
        if (e > 0.0f)
        {
            switch (channelType)
            {
                case 1:
                    top = 2.0f;
                    bottom = 1.0f - e;
                    break;
                case 2:
                    top = e;
                    bottom = -1.0f;
                    break;
                default:
                    top = (1.0f + e) / 2.0f;
                    bottom = (1.0f - e) / 2.0f;
                    break;
            }
        }
        else if (ep > 0.0f || eq > 0.0f)
        {
            const float base = channelType == 1 ? 1.0f : channelType == 2 ? 0.0f
                                                                          : 0.5f;
            top = bottom = base;
        }
        // The texel holds the bin index first and a flag of 1 last.
        texels[i * 4 + 0] = (float) i;
        texels[i * 4 + 1] = top;
        texels[i * 4 + 2] = bottom;
        texels[i * 4 + 3] = 1.0f;
    }
}

juce::Rectangle<float> barRect (juce::Rectangle<float> c, int bin, float binPx, float length, bool vertical, int channelType) noexcept
{
    if (vertical)
    {
        // Type 1 places the bar against the larger-coordinate edge, type 2 against the origin
        // edge, and others centre it. With a height of 100 and a length of 40, centring gives y =
        // c.y + 30.
        const float y = channelType == 1 ? c.getY() + c.getHeight() - length : channelType == 2 ? c.getY()
                                                                                                : c.getY() + (c.getHeight() - length) / 2.0f;
        return { c.getX() + (float) bin * binPx, y, binPx, length };
    }
    const float x = channelType == 1 ? c.getX() + c.getWidth() - length : channelType == 2 ? c.getX()
                                                                                           : c.getX() + (c.getWidth() - length) / 2.0f;
    return { x, c.getY() + (float) bin * binPx, length, binPx };
}

juce::String unitOf (int loudnessType, bool delta, bool output, int meterType)
{
    const auto ofType = [] (int type) -> juce::String {
        // Types 2, 4, 7 and 9 read dBFS, types 3 and 8 dBTP, and every other type LUFS.
        if (type == 2 || type == 4 || type == 7 || type == 9)
            return " dBFS";
        if (type == 3 || type == 8)
            return " dBTP";
        return " LUFS";
    };
    // Only a non-delta output layer looks at the meter type. Delta layers and other layers go by
    // the loudness type.
    if (! delta && output)
    {
        if (meterType >= 1 && meterType <= 7)
            return ofType (loudnessType);
        if (meterType >= 8 && meterType <= 10)
            return " dB";
        return " LUFS";
    }
    return ofType (loudnessType);
}

juce::String caption (const juce::String& layerName, const juce::String& channelName, int loudnessType, float lo, float hi, int bin,
                      int bins, const juce::String& unit)
{
    if (bins <= 0)
        return {};
    // Bin edges are interpolated linearly: with 10 bins over -30 to -20, bin 3 spans -27 to -26.
    const float low = lo + (hi - lo) * (float) bin / (float) bins;
    const float high = lo + (hi - lo) * (float) (bin + 1) / (float) bins;
    auto text = layerName + ": [" + juce::String (low, 2) + unit + ", " + juce::String (high, 2) + unit + ")";
    // Types 5 to 9 and 11 count as linked, so their captions leave out the channel name.
    const bool linked = (loudnessType >= 5 && loudnessType <= 9) || loudnessType == 11;
    if (channelName.isNotEmpty() && ! linked)
        text = channelName + " " + text;
    return text;
}
} // namespace LoudnessHistogramBins
