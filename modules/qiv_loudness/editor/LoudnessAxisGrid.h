// The arithmetic of the visualization's dB axes: where the ticks of an axis area lie and how
// their labels read, and the layout hash that decides when the cached grid image is drawn anew.
// Pure data, no drawing.
#pragma once

#include <qiv_loudness/editor/LoudnessVisualizationLayout.h>

#include <cstdint>
#include <vector>

namespace LoudnessAxisGrid
{
/** A tick of an axis: its value and where it lies in the margin range (0 at lo, 1 at hi). */
struct Tick
{
    float value = 0.0f;
    float fraction = 0.0f;
};

/** The shown range (a, b) rounded outwards to 0.01: (lo2, hi2). */
std::pair<float, float> roundedShownRange (float a, float b) noexcept;

/** The ticks of an area: multiples of step from below lo2 to above hi2, kept where they lie in
    the margin range (lo, hi) (within 0.0001), their fraction clamped to 0..1. None when the
    margin range has no positive finite span or the step is not a positive finite number. */
std::vector<Tick> ticks (float lo, float hi, float a, float b, float step);

/** The label of a tick: " %1.02f " along a bottom band, " %7.02f " along a right-hand band
    (whose tick is drawn as a short line); never "-0.00". */
juce::String label (float value, bool alongX);

/** Folds values into a 32-bit hash: h ^= fnv1a (bytes) + 0x7F4A7C15 + (h << 6) + (h >> 2). */
class Hash
{
public:
    void add (std::int32_t v) noexcept;
    void add (std::uint32_t v) noexcept;
    void add (float v) noexcept; ///< -0 folds as +0
    void add (bool v) noexcept;
    void add (juce::Rectangle<float> r) noexcept;
    std::uint32_t get() const noexcept { return h; }

private:
    void fold (const void* bytes, size_t size) noexcept;
    std::uint32_t h = 0;
};

/** What the grid image depends on. */
struct LayoutInputs
{
    int renderWidth = 0, renderHeight = 0;
    juce::Rectangle<float> view;
    float rowHeight = 0.0f, labelWidth = 0.0f, bandHeight = 0.0f, lineAlpha = 0.06f;
    std::uint32_t normal = 0, source = 0, target = 0, output = 0; ///< ARGB
    int orientation = 0;
    bool showAxis = false, showAltAxis = false, showAxisLines = false, showAltAxisLines = false;
    int fftScaleType = 0;
    bool openGLUsable = true;
    /** Per axis area, in list order: its margin range, rounded shown range and tick step. */
    struct AreaRanges
    {
        float lo = 0.0f, hi = 0.0f, lo2 = 0.0f, hi2 = 0.0f, step = 0.0f;
    };
};

std::uint32_t layoutHash (const LayoutInputs& inputs, const std::vector<LoudnessVisualizationLayout::AxisArea>& areas,
                          const std::vector<LayoutInputs::AreaRanges>& ranges);
} // namespace LoudnessAxisGrid
