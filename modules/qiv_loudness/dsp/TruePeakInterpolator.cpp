/*
 * Finds the true peak of each channel's block by running it through a 2x or 4x polyphase
 * interpolation filter and keeping the largest absolute output. prepare designs the 49-tap
 * windowed-sinc coefficients, derives gainBound, chooses the AVX kernel when it can, and sizes the
 * per-channel history and one shared work buffer. For each channel the caller fills the work
 * buffer through getInput and then calls process. process puts that channel's saved inputs in
 * front, runs one of three kernels and saves the newest inputs back. The work buffer is shared, so
 * each channel's input must be processed before the next channel's input is written.
 */
#include <qiv_loudness/dsp/TruePeakInterpolator.h>
#include <common/dsp/PluginVectors.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
using PluginVectors::absOf;
using PluginVectors::Float4;

inline Float4 maxOf (Float4 a, Float4 b) noexcept { return a > b ? a : b; }

float largestMagnitude (const float* values, int count) noexcept
{
    // The lanes start at zero, so the result is never negative and a range shorter than four
    // values still gives a defined maximum.
    Float4 m = {};
    int i = 0;
    for (; i + 4 <= count; i += 4)
        m = maxOf (m, absOf (Float4 { values[i], values[i + 1], values[i + 2], values[i + 3] }));
    // Reduce the four lanes, then fold in the 0 to 3 samples left over when count is not a
    // multiple of 4.
    float result = std::max (std::max (m[0], m[1]), std::max (m[2], m[3]));
    for (; i < count; ++i)
        result = std::max (result, std::fabs (values[i]));
    return result;
}

/** Largest |output| over `frames` inputs (input[delay - 1] is the first new one) for factor 4:
    the four phases are the four lanes of one vector, and four frames are computed together so
    that four independent accumulator chains keep the vector units busy. */
float peakOfFactor4 (const float* coefficients, const float* input, int frames, float floor, float gainBound) noexcept
{
    // With 49 taps, delay is 13, so there are 13 x 4 = 52 coefficient slots and the last three
    // stay zero.
    constexpr int delay = (TruePeakInterpolator::taps - 1 + 4) / 4;
    constexpr int span = 32;
    // h[i] holds tap i of all four phases, lane f being phase f, matching the tap-major
    // coefficient layout.
    Float4 h[delay];
    for (int i = 0; i < delay; ++i)
        for (int f = 0; f < 4; ++f)
            h[i][f] = coefficients[i * 4 + f];

    // Seeding every lane with floor makes the result at least floor, as process promises.
    Float4 peak = { floor, floor, floor, floor };
    float known = floor;
    int n = 0;
    // Whole 32-frame stretches go through the skip test and the unrolled filter; the remaining
    // frames are done one by one below, without skipping.
    for (; n + span <= frames; n += span)
    {
        // No output of these frames can exceed gainBound times their largest input: skip them
        // when that cannot raise the peak.
        if (largestMagnitude (input + n, span + delay - 1) * gainBound <= known)
            continue;

        // Four frames per step, so a stretch takes eight steps: a0..a3 are frames m..m+3, each
        // lane one phase. A stretch reads inputs n to n + 43, the same 44 values the skip test
        // scanned.
        for (int m = n; m < n + span; m += 4)
        {
            // x points at the newest input of frame m, and x[-i] is the input that tap i
            // multiplies.
            const float* x = input + m + delay - 1;
            Float4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
            for (int i = 0; i < delay; ++i)
            {
                a0 += h[i] * x[-i];
                a1 += h[i] * x[1 - i];
                a2 += h[i] * x[2 - i];
                a3 += h[i] * x[3 - i];
            }
            peak = maxOf (peak, maxOf (maxOf (absOf (a0), absOf (a1)), maxOf (absOf (a2), absOf (a3))));
        }
        // known rises only after a stretch has been filtered; a skipped stretch cannot change it.
        known = std::max (std::max (peak[0], peak[1]), std::max (peak[2], peak[3]));
    }
    // Leftover frames (frames mod 32) are filtered one at a time and are never skipped.
    for (; n < frames; ++n)
    {
        const float* x = input + n + delay - 1;
        Float4 a0 = {};
        for (int i = 0; i < delay; ++i)
            a0 += h[i] * x[-i];
        peak = maxOf (peak, absOf (a0));
    }
    return std::max (std::max (peak[0], peak[1]), std::max (peak[2], peak[3]));
}

#if defined(__x86_64__) || defined(__i386__)
// Only on x86 builds; the define also switches on the AVX dispatch in prepare and process.
#define QIV_TRUE_PEAK_AVX 1
typedef float Float8 __attribute__ ((vector_size (32)));
typedef int Int8 __attribute__ ((vector_size (32)));

/** Whether every value of a range is finite: then no output is NaN and the largest magnitude
    does not depend on the order in which the outputs are compared. */
[[gnu::target ("avx")]] bool allFinite (const float* values, int count) noexcept
{
    const Float8 infinity = { HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF };
    // Clearing the sign bit gives the magnitude; NaN and infinity both fail magnitude < infinity,
    // so only finite lanes stay all-ones.
    const Int8 signless = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    // All bits set: every lane starts as true and is ANDed down.
    Int8 finite = ~Int8 {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        Int8 bits;
        std::memcpy (&bits, values + i, sizeof (bits));
        bits &= signless;
        Float8 magnitude;
        std::memcpy (&magnitude, &bits, sizeof (magnitude));
        finite &= magnitude < infinity;
    }
    bool result = true;
    for (int k = 0; k < 8; ++k)
        result = result && finite[k] != 0;
    for (; i < count; ++i)
        result = result && std::isfinite (values[i]);
    return result;
}

// Absolute value by clearing the sign bit of each lane.
[[gnu::target ("avx"), gnu::always_inline]] inline Float8 magnitudeOf (Float8 v) noexcept
{
    Int8 bits;
    std::memcpy (&bits, &v, sizeof (bits));
    bits &= Int8 { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    std::memcpy (&v, &bits, sizeof (v));
    return v;
}

[[gnu::target ("avx"), gnu::always_inline]] inline Float8 maxOf8 (Float8 a, Float8 b) noexcept { return a > b ? a : b; }

[[gnu::target ("avx"), gnu::always_inline]] inline float largestLane (Float8 v) noexcept
{
    float result = v[0];
    for (int k = 1; k < 8; ++k)
        result = std::max (result, v[k]);
    return result;
}

/** peakOfFactor4 with AVX, for inputs that are all finite: a vector holds one phase of eight
    consecutive frames, so each output is the same sum of the same products, added in the same
    order (no fused multiply-add: the target has none), in half the instructions. */
[[gnu::target ("avx")]] float peakOfFactor4Avx (const float* coefficients, const float* input, int frames, float floor,
                                                float gainBound) noexcept
{
    constexpr int delay = (TruePeakInterpolator::taps - 1 + 4) / 4;
    constexpr int span = 32;
    Float8 peak = { floor, floor, floor, floor, floor, floor, floor, floor };
    float known = floor;
    int n = 0;
    for (; n + span <= frames; n += span)
    {
        // As in peakOfFactor4: stretches that cannot raise the peak are not filtered.
        Float8 m = {};
        // Eight-wide scan of the first 40 of the stretch's 44 inputs (i = 0, 8, ..., 32); the last
        // four are folded in one by one below.
        for (int i = 0; i < span + delay - 1 - 4; i += 8)
        {
            Float8 v;
            std::memcpy (&v, input + n + i, sizeof (v));
            m = maxOf8 (m, magnitudeOf (v));
        }
        float inputPeak = largestLane (m);
        for (int i = span + delay - 1 - 4; i < span + delay - 1; ++i)
            inputPeak = std::max (inputPeak, std::fabs (input[n + i]));
        if (inputPeak * gainBound <= known)
            continue;

        // Sixteen frames per step in two vectors: lane j of a[p] is phase p of frame f + j, and
        // lane j of b[p] is phase p of frame f + 8 + j. A 32-frame stretch therefore takes two
        // steps.
        for (int f = n; f < n + span; f += 16)
        {
            const float* x = input + f + delay - 1;
            Float8 a[4] = {}, b[4] = {};
            for (int i = 0; i < delay; ++i)
            {
                Float8 xa, xb;
                // Unaligned loads of the inputs that tap i multiplies, for frames f..f+7 and
                // f+8..f+15.
                std::memcpy (&xa, x - i, sizeof (xa));
                std::memcpy (&xb, x - i + 8, sizeof (xb));
                for (int p = 0; p < 4; ++p)
                {
                    const float c = coefficients[i * 4 + p];
                    const Float8 h = { c, c, c, c, c, c, c, c };
                    a[p] += h * xa;
                    b[p] += h * xb;
                }
            }
            for (int p = 0; p < 4; ++p)
                peak = maxOf8 (peak, maxOf8 (magnitudeOf (a[p]), magnitudeOf (b[p])));
        }
        known = largestLane (peak);
    }

    // The leftover frames use the four-lane kernel one frame at a time, as in peakOfFactor4's
    // tail.
    float result = largestLane (peak);
    Float4 h[delay];
    for (int i = 0; i < delay; ++i)
        for (int f = 0; f < 4; ++f)
            h[i][f] = coefficients[i * 4 + f];
    for (; n < frames; ++n)
    {
        const float* x = input + n + delay - 1;
        Float4 a0 = {};
        for (int i = 0; i < delay; ++i)
            a0 += h[i] * x[-i];
        const Float4 m = absOf (a0);
        result = std::max (result, std::max (std::max (m[0], m[1]), std::max (m[2], m[3])));
    }
    return result;
}
#endif

/** The same for factor 2: lanes hold the two phases of two consecutive frames. */
float peakOfFactor2 (const float* coefficients, const float* input, int frames, float floor) noexcept
{
    // With 49 taps, delay is 25, so there are 50 slots and the last one stays zero.
    constexpr int delay = (TruePeakInterpolator::taps - 1 + 2) / 2;
    // Tap i of frame n and frame n + 1: lanes (n, phase 0), (n, phase 1), (n + 1, 0), (n + 1, 1).
    Float4 h[delay];
    for (int i = 0; i < delay; ++i)
        for (int f = 0; f < 4; ++f)
            h[i][f] = coefficients[i * 2 + (f & 1)];

    Float4 peak = { floor, floor, floor, floor };
    int n = 0;
    // Two vectors cover four frames: a0 holds frames n and n + 1, a1 holds frames n + 2 and n + 3.
    for (; n + 4 <= frames; n += 4)
    {
        const float* x = input + n + delay - 1;
        Float4 a0 = {}, a1 = {};
        for (int i = 0; i < delay; ++i)
        {
            const Float4 x01 = { x[-i], x[-i], x[1 - i], x[1 - i] };
            const Float4 x23 = { x[2 - i], x[2 - i], x[3 - i], x[3 - i] };
            a0 += h[i] * x01;
            a1 += h[i] * x23;
        }
        peak = maxOf (peak, maxOf (absOf (a0), absOf (a1)));
    }
    // Scalar tail for up to three frames; both phases fold into lane 0.
    for (; n < frames; ++n)
    {
        const float* x = input + n + delay - 1;
        float p0 = 0.0f, p1 = 0.0f;
        for (int i = 0; i < delay; ++i)
        {
            p0 += coefficients[i * 2] * x[-i];
            p1 += coefficients[i * 2 + 1] * x[-i];
        }
        peak[0] = std::max (peak[0], std::max (std::fabs (p0), std::fabs (p1)));
    }
    return std::max (std::max (peak[0], peak[1]), std::max (peak[2], peak[3]));
}
} // namespace

bool TruePeakInterpolator::prepare (int newFactor, int newChannels, int newMaxFrames)
{
    // Everything is cleared first, so a rejected call leaves an unprepared interpolator whose
    // process just returns floor.
    factor = delay = channels = maxFrames = 0;
    wide = false;
    coefficients.clear();
    history.clear();
    work.clear();

    if ((newFactor != 2 && newFactor != 4) || newChannels < 1 || newMaxFrames < 1)
        return false;

    factor = newFactor;
    // delay is ceil(49 / factor): 25 for factor 2 and 13 for factor 4.
    delay = (taps - 1 + factor) / factor;
    channels = newChannels;
    maxFrames = newMaxFrames;
    coefficients.assign ((std::size_t) (delay * factor), 0.0f);

    const double pi = 3.14159265358979323846;
    for (int k = 0; k < taps; ++k)
    {
        // Distance from the centre tap; it runs from -24 to 24.
        const double m = k - (taps - 1) / 2;
        double c = 1.0;
        if (std::abs (m) > 1.0e-6)
            c = std::sin (m * pi / factor) / (m * pi / factor);
        // Hann window over the 49 taps; it is zero at k = 0 and k = 48.
        c *= 0.5 * (1.0 - std::cos (2.0 * pi * k / (taps - 1)));
        // Near-zero values stay 0. These are the two end taps and the sinc's zero crossings at
        // nonzero multiples of factor, where sin gives only rounding noise.
        if (std::abs (c) > 1.0e-6)
            coefficients[(std::size_t) ((k / factor) * factor + k % factor)] = (float) c;
    }

    // Largest sum of |coefficients| of a phase, with room for the rounding of the float sums.
    gainBound = 0.0f;
    // No output can exceed gainBound times the largest input magnitude in its window; the kernels
    // rely on this to skip stretches.
    for (int f = 0; f < factor; ++f)
    {
        double sum = 0.0;
        for (int i = 0; i < delay; ++i)
            sum += std::abs (coefficients[(std::size_t) (i * factor + f)]);
        gainBound = std::max (gainBound, (float) (sum * (1.0 + 1.0e-4)));
    }

#if QIV_TRUE_PEAK_AVX
    // The AVX kernel exists only for factor 4, and the processor is asked at run time.
    wide = factor == 4 && __builtin_cpu_supports ("avx");
#endif
    // history keeps delay - 1 samples per channel, back to back; work has room for those plus
    // maxFrames new ones.
    history.assign ((std::size_t) ((delay - 1) * channels), 0.0f);
    work.assign ((std::size_t) (delay - 1 + maxFrames), 0.0f);
    return true;
}

void TruePeakInterpolator::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
}

float TruePeakInterpolator::process (int channel, int frames, float floor) noexcept
{
    // Unprepared, a bad channel or an empty run: nothing is filtered, history is untouched and
    // floor is returned.
    if (factor == 0 || channel < 0 || channel >= channels || frames <= 0)
        return floor;

    // Longer runs are cut to maxFrames, so only the first maxFrames written samples count.
    frames = std::min (frames, maxFrames);
    const int keep = delay - 1;
    float* lineState = history.data() + channel * keep;
    // The channel's saved inputs go in front of its new ones, so the first frames see the previous
    // block's tail.
    std::copy (lineState, lineState + keep, work.data());

    float peak = 0.0f;
#if QIV_TRUE_PEAK_AVX
    // The AVX kernel is taken only when every input, history included, is finite; otherwise the
    // four-lane kernel runs.
    if (wide && allFinite (work.data(), frames + keep))
        peak = peakOfFactor4Avx (coefficients.data(), work.data(), frames, floor, gainBound);
    else
#endif
        peak = factor == 4 ? peakOfFactor4 (coefficients.data(), work.data(), frames, floor, gainBound)
                           : peakOfFactor2 (coefficients.data(), work.data(), frames, floor);

    // Saves the newest delay - 1 inputs back. For factor 4 and 100 frames, work[100..111] becomes
    // the channel's history.
    std::copy (work.data() + frames, work.data() + frames + keep, lineState);
    return peak;
}
