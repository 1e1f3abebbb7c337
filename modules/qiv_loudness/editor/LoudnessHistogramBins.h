// The arithmetic of a histogram layer: the engine's loudness buckets regrouped into bins of the
// panel's display range, the raster texels that draw them as bars mirrored about the line
// between a stereo pair's channels (or centred for other layouts), each bin's bar rectangle for
// the hover highlight and its caption text. Pure data, no drawing.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace LoudnessHistogramBins
{
/** The engine's bucket layout: a value v falls into bucket floor ((v - lowest) x bucketsPerDB). */
struct Geometry
{
    float bucketsPerDB = 0.0f;
    float lowest = 0.0f;
    int bucketCount = 0;
};

/** Bins along a value axis of a length: ceil (length / bucketSize), at least 1 for a positive length. */
int binCount (float length, float bucketSize) noexcept;

/** The bins of (lo, hi): each the bucket counts weighted by their overlap with the bin, over the
    buckets per bin. The engine's last bucket never contributes. Returns the largest bin value
    (0 without bins or counts). counts holds countSize buckets; out gets bins values. */
float binValues (const std::int32_t* counts, int countSize, const Geometry& geometry, float lo, float hi, int bins,
                 std::vector<float>& out);

/** Texels (index, top, bottom, flag) of the bins scaled by norm, as fractions across the count
    axis: channel type 0 centred, 1 against the far edge, 2 against the near edge. An empty bin
    beside a filled one closes the outline at the base line; other empty bins draw nothing. */
void makeTexels (const std::vector<float>& values, float norm, int channelType, std::vector<float>& texels);

/** The bar of bin i in a channel rectangle (render pixels, y up): binPx along the value axis,
    length across it placed by the channel type. vertical: values run along x. */
juce::Rectangle<float> barRect (juce::Rectangle<float> channel, int bin, float binPx, float length, bool vertical, int channelType) noexcept;

/** The unit of a histogram caption: by the loudness type, or for a non-delta Output layer by
    the meter type (1-7 the loudness type's, 8-10 " dB", else " LUFS"). */
juce::String unitOf (int loudnessType, bool delta, bool output, int meterType);

/** "<layer>: [lo unit, hi unit)" of bin i of bins over (lo, hi), led by the channel name when
    there is one and the loudness type is per channel. */
juce::String caption (const juce::String& layerName, const juce::String& channelName, int loudnessType, float lo, float hi, int bin,
                      int bins, const juce::String& unit);
} // namespace LoudnessHistogramBins
