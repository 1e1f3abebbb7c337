/*
 * Works out the tick values, tick labels and a 32-bit layout hash for the visualization's dB axes,
 * so the grid image is redrawn only when the hash changes. ticks calls roundedShownRange to pick
 * which multiples of the step to try, then keeps those that fall inside the margin range.
 * layoutHash passes every input through the Hash::add overloads, and each one folds that value's
 * bytes into the running state.
 */
#include <qiv_loudness/editor/LoudnessAxisGrid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace LoudnessAxisGrid
{
std::pair<float, float> roundedShownRange (float a, float b) noexcept
{
    // Floors a to 0.01 and ceils max(lo2, b), so an inverted pair collapses to one value instead
    // of giving hi2 below lo2. For example, a = -23.456 and b = -10.001 give about -23.46 and
    // -10.00.
    float lo2 = std::floor (a / 0.01f) * 0.01f;
    const float hi2 = std::ceil (std::max (lo2, b) / 0.01f) * 0.01f;
    // Float rounding can still leave hi2 a hair under lo2; this keeps lo2 <= hi2.
    lo2 = std::min (lo2, hi2);
    return { lo2, hi2 };
}

std::vector<Tick> ticks (float lo, float hi, float a, float b, float step)
{
    std::vector<Tick> result;
    const float span = hi - lo;
    // The negated comparisons also reject NaN, because every comparison with NaN is false.
    if (! std::isfinite (span) || ! (span > 0.0f) || ! std::isfinite (step) || ! (step > 0.0f))
        return result;
    const auto [lo2, hi2] = roundedShownRange (a, b);
    if (! std::isfinite (lo2) || ! std::isfinite (hi2))
        return result;
    // Indices of the step multiples from at or below lo2 to at or above hi2, in double. For
    // example, lo2 = -23.46, hi2 = -10 and step 6 give k from -4 to -1, which is the values -24,
    // -18, -12 and -6.
    const double first = std::floor ((double) lo2 / step), last = std::ceil ((double) hi2 / step);
    // Bounded: a range this long would never be drawn tick by tick.
    if (last - first > 10000.0)
        return result;
    for (double k = first; k <= last; k += 1.0)
    {
        const float v = (float) (k * step);
        const float f = (v - lo) / span;
        // Ticks just outside the margin range (within 0.0001) are kept and clamped, so rounding
        // does not drop the end ticks.
        if (f < -0.0001f || f > 1.0001f)
            continue;
        result.push_back ({ v, std::clamp (f, 0.0f, 1.0f) });
    }
    return result;
}

juce::String label (float value, bool alongX)
{
    // Rounded to what is shown first, so that no label reads "-0.00".
    double shown = std::round ((double) value * 100.0) / 100.0;
    // True for -0.0 as well; the assignment turns it into +0.0.
    if (shown == 0.0)
        shown = 0.0;
    char buffer[64];
    // Along X only spaces pad the value; otherwise it is right-aligned in 7 characters so that a
    // column of labels lines up.
    std::snprintf (buffer, sizeof (buffer), alongX ? " %1.02f " : " %7.02f ", shown);
    return buffer;
}

void Hash::fold (const void* bytes, size_t size) noexcept
{
    // Each call hashes its bytes with FNV-1a on its own and then mixes that result into h, so the
    // order of the add calls changes the hash.
    std::uint32_t f = 0x811C9DC5u;
    const auto* p = static_cast<const unsigned char*> (bytes);
    for (size_t i = 0; i < size; ++i)
    {
        f ^= p[i];
        f *= 16777619u;
    }
    h ^= f + 0x7F4A7C15u + (h << 6) + (h >> 2);
}

void Hash::add (std::int32_t v) noexcept { fold (&v, sizeof (v)); }
void Hash::add (std::uint32_t v) noexcept { fold (&v, sizeof (v)); }
void Hash::add (float v) noexcept
{
    // -0.0f compares equal to 0.0f, so this stores +0 and both zeros fold the same bytes.
    if (v == 0.0f)
        v = 0.0f;
    fold (&v, sizeof (v));
}
void Hash::add (bool v) noexcept
{
    // Folds one byte, 0 or 1, whatever size and representation bool has.
    const unsigned char byte = v ? 1 : 0;
    fold (&byte, 1);
}
void Hash::add (juce::Rectangle<float> r) noexcept
{
    add (r.getX());
    add (r.getY());
    add (r.getWidth());
    add (r.getHeight());
}

std::uint32_t layoutHash (const LayoutInputs& in, const std::vector<LoudnessVisualizationLayout::AxisArea>& areas,
                          const std::vector<LayoutInputs::AreaRanges>& ranges)
{
    Hash h;
    h.add ((std::int32_t) in.renderWidth);
    h.add ((std::int32_t) in.renderHeight);
    h.add (in.view);
    h.add (in.rowHeight);
    h.add (in.labelWidth);
    h.add (in.bandHeight);
    h.add (in.lineAlpha);
    h.add (in.normal);
    h.add (in.source);
    h.add (in.target);
    h.add (in.output);
    // Orientation itself is not folded; orientation 1 only swaps the order in which the main and
    // alternate flags are folded.
    if (in.orientation == 1)
    {
        h.add (in.showAltAxis);
        h.add (in.showAxis);
        h.add (in.showAltAxisLines);
        h.add (in.showAxisLines);
    }
    else
    {
        h.add (in.showAxis);
        h.add (in.showAltAxis);
        h.add (in.showAxisLines);
        h.add (in.showAltAxisLines);
    }
    h.add ((std::int32_t) in.fftScaleType);
    h.add (in.openGLUsable);
    // Folding the count keeps lists that differ by an added or removed area apart.
    h.add ((std::int32_t) areas.size());
    for (size_t i = 0; i < areas.size(); ++i)
    {
        const auto& area = areas[i];
        h.add (area.labelArea);
        h.add (area.band);
        h.add (area.strip);
        h.add ((std::int32_t) area.set);
        h.add (area.labelsAlongX);
        h.add (area.dbAxis);
        // Ranges pair with areas by index; they are folded only for dB areas that have an entry.
        if (area.dbAxis && i < ranges.size())
        {
            const auto& r = ranges[i];
            h.add (r.lo);
            h.add (r.hi);
            h.add (r.lo2);
            h.add (r.hi2);
            h.add (r.step);
        }
    }
    return h.get();
}
} // namespace LoudnessAxisGrid
