/*
 * Designs and runs per-channel weighting filters over interleaved float input and writes double
 * output. KWeightingFilter multiplies a high-shelf biquad and a high-pass biquad into one
 * fourth-order recursion. SectionCascade runs a list of biquads in direct form II. WeightingFilter
 * holds one of the two in a variant: setup stores channels and rate, then setType designs ECMA-418
 * and ITU-468 from per-rate tables and A and C weighting from pole positions. Both filters keep
 * their state in rows of one value per channel, so neighbouring channels can be processed 4, 2 or
 * 1 at a time.
 */
#include <qiv_loudness/dsp/WeightingFilter.h>
#include <qiv_loudness/dsp/WeightingFilterTables.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>

namespace
{
using Complex = std::complex<double>;
using Section = SectionCascade::Section;

constexpr double pi = 3.14159265358979323846;

/** Largest prewarp angle pi f0 / fs. Corners at or above Nyquist (only at rates of a few kHz
    and below) are held just under it so that tan stays positive and the design stable. */
constexpr double maxPrewarpAngle = 0.49 * pi;

// piF0 is pi times the corner frequency, and the bilinear prewarp is tan(pi f0 / fs). At fs =
// 2000, the high shelf's 5284.08 / 2000 = 2.64 rad is held at 0.49 pi, about 1.539.
double prewarp (double piF0, double rate)
{
    return std::tan (std::min (piF0 / rate, maxPrewarpAngle));
}

// A non-positive or NaN frequency is evaluated at DC and anything above Nyquist at Nyquist; at fs
// = 8000, 6300 Hz stays 6300 and 9000 Hz becomes 4000.
double clampFrequency (double frequency, double rate)
{
    if (! (frequency > 0.0)) // also catches NaN
        return 0.0;
    return std::min (frequency, rate * 0.5);
}

/** A magnitude that can be used as a normalising divisor. */
bool isUsableGain (double magnitude)
{
    // Below 1e-9 or not finite, the caller leaves its gain unchanged instead of dividing.
    return std::isfinite (magnitude) && magnitude > 1.0e-9;
}

bool isValidSetup (int numChannels, double rate)
{
    // Rejects zero or negative channel counts and rates that are zero, negative, NaN or infinite.
    return numChannels > 0 && rate > 0.0 && std::isfinite (rate);
}

/** Scales the first section so that the cascade's gain at 1 kHz is one (when the gain there can
    be divided by), then gives the sections to the filter. */
bool setSectionsWithUnitGainAt1kHz (SectionCascade& filter, int numChannels, double rate, std::vector<Section>& sections)
{
    // Scaling only section 0's numerator scales the whole cascade: a magnitude of 0.5 at 1 kHz
    // doubles b0, b1 and b2 of the first section.
    const double magnitude = SectionCascade::magnitudeOf (sections, 1000.0, rate);
    if (isUsableGain (magnitude))
    {
        const double g = 1.0 / magnitude;
        sections[0].b0 *= g;
        sections[0].b1 *= g;
        sections[0].b2 *= g;
    }
    return filter.setSections (numChannels, rate, sections);
}
} // namespace

//==============================================================================
bool KWeightingFilter::design (int numChannels, double rate, bool normalise)
{
    clear();
    if (! isValidSetup (numChannels, rate))
        return false;

    try
    {
        // Five state rows (s0..s4), each one value per channel.
        state.assign ((size_t) numChannels * 5, 0.0);
    }
    catch (const std::bad_alloc&)
    {
        clear();
        return false;
    }

    // High shelf.
    {
        const double q = 0.7071752369554196;
        // Each biquad uses the bilinear transform with k as the prewarped tangent, and its
        // coefficients are divided by a0 so that the leading denominator term is 1.
        const double k = prewarp (5284.078578647628, rate);
        const double vh = std::pow (10.0, 0.19999219269866736);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        const double pb[3] = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0 };
        const double pa[3] = { 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

        // High-pass.
        const double hq = 0.5003270373238773;
        const double hk = prewarp (119.8061151453059, rate);
        const double ha0 = 1.0 + hk / hq + hk * hk;
        const double rb[3] = { 1.0, -2.0, 1.0 };
        const double ra[3] = { 1.0, 2.0 * (hk * hk - 1.0) / ha0, (1.0 - hk / hq + hk * hk) / ha0 };

        b = {};
        a = {};
        // Multiplying the two second-order polynomials gives the fourth-order ones: b[n] sums
        // pb[i] rb[j] over i + j = n, so b[1] = pb[0] rb[1] + pb[1] rb[0].
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
            {
                b[(size_t) (i + j)] += pb[i] * rb[j];
                a[(size_t) (i + j)] += pa[i] * ra[j];
            }
        // runKGroup never reads a[0] and assumes it is 1, which the product 1 x 1 already gives.
        a[0] = 1.0;
    }

    // These are stored before normalising because getMagnitude returns 1 while sampleRate is 0.
    channels = numChannels;
    sampleRate = rate;

    if (normalise)
    {
        // Dividing all five b coefficients by the 1 kHz magnitude gives unit gain there; an
        // unusable magnitude leaves b as designed.
        const double magnitude = getMagnitude (1000.0);
        if (isUsableGain (magnitude))
            for (auto& coefficient : b)
                coefficient *= 1.0 / magnitude;
    }
    return true;
}

namespace
{
/** Runs `run (group, firstChannel)` over the channels in groups of 4, then 2, then 1: the
    recursions of the channels in a group are independent, so a group keeps the pipeline full
    and maps onto vector registers. */
template <typename Run>
void forEachChannelGroup (size_t channels, Run&& run)
{
    // With 7 channels this runs a group of 4 at channel 0, a pair at 4 and a single at 6.
    size_t c0 = 0;
    for (; c0 + 4 <= channels; c0 += 4)
        run (std::integral_constant<int, 4> {}, c0);
    for (; c0 + 2 <= channels; c0 += 2)
        run (std::integral_constant<int, 2> {}, c0);
    for (; c0 < channels; ++c0)
        run (std::integral_constant<int, 1> {}, c0);
}
} // namespace

void KWeightingFilter::clear()
{
    channels = 0;
    sampleRate = 0.0;
    b = {};
    // Zero numerator and a trivial denominator; channels 0 also makes every process call return at
    // once.
    a = { 1.0, 0.0, 0.0, 0.0, 0.0 };
    // Swapping with an empty vector releases the memory, which emptying the vector alone would
    // keep.
    std::vector<double>().swap (state);
}

void KWeightingFilter::reset() noexcept
{
    std::fill (state.begin(), state.end(), 0.0);
}

void KWeightingFilter::processFloat (const float* input, double* output, int frames, double scale) noexcept
{
    // A zero scale, null buffers, no frames or an undesigned filter leave the output untouched.
    if (channels <= 0 || input == nullptr || output == nullptr || frames <= 0 || scale == 0.0)
        return;

    const auto stride = (size_t) channels;
    // The scale test is made once per call by picking a template instance, not once per sample.
    const bool unitScale = scale == 1.0;
    forEachChannelGroup (stride, [&] (auto group, size_t c0) {
        if (unitScale)
            runKGroup<decltype (group)::value, true> (input, output, frames, scale, c0, stride);
        else
            runKGroup<decltype (group)::value, false> (input, output, frames, scale, c0, stride);
    });
}

namespace
{
/** N doubles computed side by side; a vector the compiler maps onto SIMD registers for N > 1. */
template <int N>
struct Lanes
{
    // GCC vector extension: arithmetic applies lane by lane, and a scalar combined with a vector
    // is broadcast to all lanes.
    typedef double type __attribute__ ((vector_size (N * sizeof (double))));
};
// A single channel uses a plain double; getLane and setLane branch with if constexpr because a
// double cannot be subscripted.
template <>
struct Lanes<1>
{
    using type = double;
};

template <int N>
double getLane (const typename Lanes<N>::type& v, int k) noexcept
{
    if constexpr (N == 1)
        return v;
    else
        return v[k];
}

template <int N>
void setLane (typename Lanes<N>::type& v, int k, double value) noexcept
{
    if constexpr (N == 1)
        v = value;
    else
        v[k] = value;
}
} // namespace

template <int N, bool unitScale, typename Sample>
void KWeightingFilter::runKGroup (const Sample* input, double* output, int frames, double scale, size_t c0, size_t ioStride) noexcept
{
    using V = typename Lanes<N>::type;
    // State rows are as wide as all channels, even though this call handles only the N channels
    // starting at c0.
    const auto stride = (size_t) channels;
    const double b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
    const double a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];

    // s0 .. s4 of channel c live at state[k * channels + c].
    V s1, s2, s3, s4;
    // s0 is not loaded, because each sample computes it afresh from the input and s1..s4.
    for (int k = 0; k < N; ++k)
    {
        setLane<N> (s1, k, state[1 * stride + c0 + (size_t) k]);
        setLane<N> (s2, k, state[2 * stride + c0 + (size_t) k]);
        setLane<N> (s3, k, state[3 * stride + c0 + (size_t) k]);
        setLane<N> (s4, k, state[4 * stride + c0 + (size_t) k]);
    }

    // Interleaved layout: frame i of channel c0 + k sits at i * ioStride + c0 + k.
    for (int i = 0; i < frames; ++i)
    {
        const Sample* in = input + (size_t) i * ioStride + c0;
        double* out = output + (size_t) i * ioStride + c0;
        V x;
        for (int k = 0; k < N; ++k)
            setLane<N> (x, k, (double) in[k]);
        // Dividing by a scale of 1 changes nothing, so it is skipped. The a1 term comes last:
        // the recursion's critical path is one multiply and one subtract per sample.
        if constexpr (! unitScale)
            x = x / scale;
        // Direct form II with four delays: s0 is the input minus the a-weighted delays, and the
        // output is the b-weighted sum of s0..s4.
        const V s0 = x - a4 * s4 - a3 * s3 - a2 * s2 - a1 * s1;
        const V y = b0 * s0 + b1 * s1 + b2 * s2 + b3 * s3 + b4 * s4;
        for (int k = 0; k < N; ++k)
            out[k] = getLane<N> (y, k);
        // The delay line shifts so that the newest value becomes s1 for the next sample.
        s4 = s3;
        s3 = s2;
        s2 = s1;
        s1 = s0;
    }

    // The delays are saved back so that the next call continues the recursion.
    for (int k = 0; k < N; ++k)
    {
        state[0 * stride + c0 + (size_t) k] = getLane<N> (s1, k);
        state[1 * stride + c0 + (size_t) k] = getLane<N> (s1, k);
        state[2 * stride + c0 + (size_t) k] = getLane<N> (s2, k);
        state[3 * stride + c0 + (size_t) k] = getLane<N> (s3, k);
        state[4 * stride + c0 + (size_t) k] = getLane<N> (s4, k);
    }
}

void KWeightingFilter::processDouble (const double* input, double* output, int count, double scale) noexcept
{
    if (channels <= 0 || input == nullptr || output == nullptr || count <= 0 || scale == 0.0)
        return;

    // The buffer is treated as one contiguous channel (c0 = 0, stride 1), so only channel 0's
    // state is read and updated.
    if (scale == 1.0)
        runKGroup<1, true> (input, output, count, scale, 0, 1);
    else
        runKGroup<1, false> (input, output, count, scale, 0, 1);
}

double KWeightingFilter::getMagnitude (double frequency) const noexcept
{
    if (! (sampleRate > 0.0))
        return 1.0;

    // At high rates the four poles sit close to z = 1 and the sums cancel heavily; the wider
    // accumulator keeps the evaluation accurate there.
    using Wide = std::complex<long double>;
    // Angular frequency in radians per sample, with the frequency clamped to 0 .. fs / 2.
    const long double w = 2.0L * (long double) pi * (long double) clampFrequency (frequency, sampleRate) / (long double) sampleRate;
    Wide num, den;
    for (int i = 0; i < 5; ++i)
    {
        // Evaluates the transfer function as sum b_i e^(-j w i) divided by sum a_i e^(-j w i).
        const Wide e = std::polar (1.0L, -w * (long double) i);
        num += (long double) b[(size_t) i] * e;
        den += (long double) a[(size_t) i] * e;
    }
    const long double d = std::abs (den);
    // A zero denominator yields 0 instead of a division.
    return d > 0.0L ? (double) (std::abs (num) / d) : 0.0;
}

//==============================================================================
bool SectionCascade::setSections (int numChannels, double rate, const std::vector<Section>& newSections)
{
    // The old sections are freed first, so a failure leaves an empty cascade with channels 0.
    freeSections();
    if (! isValidSetup (numChannels, rate))
        return false;

    try
    {
        sections = newSections;
        // Two delays (w1, w2) per section per channel: 3 sections on 2 channels need 12 doubles.
        state.assign ((size_t) numChannels * newSections.size() * 2, 0.0);
    }
    catch (const std::bad_alloc&)
    {
        freeSections();
        return false;
    }

    channels = numChannels;
    sampleRate = rate;
    return true;
}

void SectionCascade::freeSections()
{
    channels = 0;
    sampleRate = 0.0;
    std::vector<Section>().swap (sections);
    std::vector<double>().swap (state);
}

void SectionCascade::reset() noexcept
{
    std::fill (state.begin(), state.end(), 0.0);
}

void SectionCascade::processFloat (const float* input, double* output, int frames, double scale) noexcept
{
    if (channels <= 0 || input == nullptr || output == nullptr || frames <= 0 || scale == 0.0)
        return;

    const auto stride = (size_t) channels;
    // Unlike the K filter there is no unit-scale instance here; the input is divided by scale even
    // when it is 1.
    forEachChannelGroup (stride, [&] (auto group, size_t c0) { runGroup<decltype (group)::value> (input, output, frames, scale, c0, stride); });
}

template <int N, typename Sample>
void SectionCascade::runGroup (const Sample* input, double* output, int frames, double scale, size_t c0, size_t ioStride) noexcept
{
    // w1 and w2 of section s, channel c live at state[(2 s) * channels + c] and the row after.
    const auto stride = (size_t) channels;
    // Sections run in list order, and each one's output becomes the next one's x.
    const size_t numSections = sections.size();
    const Section* secs = sections.data();
    double* st = state.data() + c0;

    for (int i = 0; i < frames; ++i)
    {
        const Sample* in = input + (size_t) i * ioStride + c0;
        double x[N];
        for (int k = 0; k < N; ++k)
            x[k] = (double) in[k] / scale;

        for (size_t s = 0; s < numSections; ++s)
        {
            const double b0 = secs[s].b0, b1 = secs[s].b1, b2 = secs[s].b2, a1 = secs[s].a1, a2 = secs[s].a2;
            // Row 2s holds w1 of section s for all channels and row 2s + 1 holds w2; __restrict
            // tells the compiler the two rows do not overlap.
            double* __restrict w1 = st + 2 * s * stride;
            double* __restrict w2 = w1 + stride;
            for (int k = 0; k < N; ++k)
            {
                const double v1 = w1[k], v2 = w2[k];
                // Direct form II: w is the recursive node, the output is b0 w + b1 w1 + b2 w2, and
                // then the two delays shift.
                const double w = x[k] - a1 * v1 - a2 * v2;
                x[k] = b0 * w + b1 * v1 + b2 * v2;
                w2[k] = v1;
                w1[k] = w;
            }
        }

        double* out = output + (size_t) i * ioStride + c0;
        for (int k = 0; k < N; ++k)
            out[k] = x[k];
    }
}

void SectionCascade::processDouble (const double* input, double* output, int count, double scale) noexcept
{
    if (channels <= 0 || input == nullptr || output == nullptr || count <= 0 || scale == 0.0)
        return;

    // As in the K filter, one contiguous channel that uses channel 0's state.
    runGroup<1> (input, output, count, scale, 0, 1);
}

double SectionCascade::magnitudeOf (const std::vector<Section>& sectionList, double frequency, double rate) noexcept
{
    if (! (rate > 0.0))
        return 1.0;

    // The cascade's magnitude is the product of each section's numerator magnitude divided by its
    // denominator magnitude.
    const double w = 2.0 * pi * clampFrequency (frequency, rate) / rate;
    const Complex e1 = std::polar (1.0, -w), e2 = std::polar (1.0, -2.0 * w);
    double magnitude = 1.0;

    for (const auto& s : sectionList)
    {
        const double den = std::abs (1.0 + s.a1 * e1 + s.a2 * e2);
        // A section whose denominator vanishes at this frequency makes the whole response report
        // 0.
        if (den < 1.0e-12)
            return 0.0;
        magnitude *= std::abs (s.b0 + s.b1 * e1 + s.b2 * e2) / den;
    }
    return magnitude;
}

double SectionCascade::getMagnitude (double frequency) const noexcept
{
    return magnitudeOf (sections, frequency, sampleRate);
}

//==============================================================================
bool WeightingFilter::setup (int numChannels, int type, double rate)
{
    // setup starts from a cleared state, so a failed call keeps nothing of an earlier design.
    clear();
    if (! isValidSetup (numChannels, rate))
        return false;

    channels = numChannels;
    sampleRate = rate;
    // Designs made through setup use K weighting without 1 kHz normalisation.
    normaliseKWeighting = false;

    if (! setType (type))
    {
        clear();
        return false;
    }
    return true;
}

bool WeightingFilter::setType (int type)
{
    // This needs a valid channel count and rate already stored, so setup must have succeeded
    // first.
    if (type < 0 || type >= numTypes || ! isValidSetup (channels, sampleRate))
        return false;

    bool ok = false;
    if (type == kWeighting)
    {
        // emplace destroys the previous filter and its state, so changing the type restarts from
        // zero state.
        auto& k = form.emplace<KWeightingFilter>();
        ok = designKWeighting (k, sampleRate, channels, normaliseKWeighting);
    }
    else
    {
        auto& cascade = form.emplace<SectionCascade>();
        switch (type)
        {
            case ecma418: ok = designEcma418 (cascade, sampleRate, channels); break;
            case itu468: ok = designItu468 (cascade, sampleRate, channels); break;
            case aWeighting: ok = designAWeighting (cascade, sampleRate, channels); break;
            case cWeighting: ok = designCWeighting (cascade, sampleRate, channels); break;
            default: break;
        }
    }

    // On failure the variant holds a fresh, undesigned K filter: isDesigned reports false and
    // processFloat does nothing.
    activeType = ok ? type : kWeighting;
    if (! ok)
        form.emplace<KWeightingFilter>();
    return ok;
}

void WeightingFilter::clear()
{
    channels = 0;
    sampleRate = 0.0;
    activeType = kWeighting;
    form.emplace<KWeightingFilter>();
}

void WeightingFilter::reset() noexcept
{
    if (auto* k = std::get_if<KWeightingFilter> (&form))
        k->reset();
    else if (auto* s = std::get_if<SectionCascade> (&form))
        s->reset();
}

void WeightingFilter::processFloat (const float* input, double* output, int frames, double scale) noexcept
{
    // frames is not checked here; each filter's own processFloat returns on frames <= 0.
    if (channels <= 0 || input == nullptr || output == nullptr || scale == 0.0)
        return;

    if (auto* k = std::get_if<KWeightingFilter> (&form))
        k->processFloat (input, output, frames, scale);
    else if (auto* s = std::get_if<SectionCascade> (&form))
        s->processFloat (input, output, frames, scale);
}

double WeightingFilter::getMagnitude (double frequency) const noexcept
{
    if (auto* k = getKFilter())
        return k->getMagnitude (frequency);
    if (auto* s = getSectionFilter())
        return s->getMagnitude (frequency);
    return 1.0;
}

bool WeightingFilter::isDesigned() const noexcept
{
    if (auto* k = getKFilter())
        return k->getChannels() > 0;
    if (auto* s = getSectionFilter())
        return s->getChannels() > 0;
    return false;
}

// Linear search for the tabulated rate closest to rate; for a rate exactly between two entries,
// the earlier entry wins.
int WeightingFilter::nearestRateIndex (double rate) noexcept
{
    int best = 0;
    double bestDistance = std::abs (rate - tabulatedRates[0]);
    for (int i = 1; i < (int) tabulatedRates.size(); ++i)
    {
        const double distance = std::abs (rate - tabulatedRates[(size_t) i]);
        if (distance < bestDistance) // strict: a tie keeps the lower rate
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<SectionCascade::Section> WeightingFilter::getEcma418Table (int rateIndex)
{
    std::vector<Section> table;
    if (rateIndex < 0 || rateIndex >= weighting_tables::numRates)
        return table;

    table.reserve ((size_t) weighting_tables::numEcma418Sections);
    for (const auto& c : weighting_tables::ecma418[rateIndex])
        table.push_back ({ c[0], c[1], c[2], c[3], c[4] });
    return table;
}

std::array<double, 10> WeightingFilter::getItu468PoleRow (int rateIndex)
{
    std::array<double, 10> row {};
    // Out of range, the row stays all zero, and designItu468 then turns every pole into -1e-9 with
    // imaginary parts of plus or minus 1e-9.
    if (rateIndex >= 0 && rateIndex < weighting_tables::numRates)
        std::copy (std::begin (weighting_tables::itu468Poles[rateIndex]), std::end (weighting_tables::itu468Poles[rateIndex]), row.begin());
    return row;
}

//==============================================================================
bool WeightingFilter::designKWeighting (KWeightingFilter& filter, double rate, int numChannels, bool normalise)
{
    return filter.design (numChannels, rate, normalise);
}

bool WeightingFilter::designEcma418 (SectionCascade& filter, double rate, int numChannels)
{
    // Freed first, so every failing path leaves the cascade empty.
    filter.freeSections();
    if (! isValidSetup (numChannels, rate))
        return false;

    try
    {
        // The table row comes from the nearest tabulated rate, but the cascade is set up with the
        // actual rate.
        return filter.setSections (numChannels, rate, getEcma418Table (nearestRateIndex (rate)));
    }
    catch (const std::bad_alloc&)
    {
        filter.freeSections();
        return false;
    }
}

bool WeightingFilter::designItu468 (SectionCascade& filter, double rate, int numChannels)
{
    filter.freeSections();
    if (! isValidSetup (numChannels, rate))
        return false;

    const auto d = getItu468PoleRow (nearestRateIndex (rate));

    // Analogue poles: real, four complex pairs, real. One analogue zero at s = 0.
    // A real part stored with a positive sign (rows 32000 and 176400) is mirrored into the
    // left half-plane, which keeps the magnitude response; pinning it to -1e-9 instead would
    // put a pole on the zero at DC and lift everything below 1 kHz by some 40 dB.
    auto realPart = [] (double value) { return std::min (-1.0e-9, -std::abs (value)); };
    // d[0] is the first real pole, d[1..8] give four pairs as alternating real and imaginary
    // parts, and d[9] is the last real pole.
    Complex analoguePoles[10];
    analoguePoles[0] = { realPart (d[0]), 0.0 };
    for (int k = 1; k <= 4; ++k)
    {
        const double re = realPart (d[(size_t) (2 * k - 1)]);
        // Imaginary parts are kept at least 1e-9, so each pair stays a distinct conjugate pair.
        const double im = std::max (1.0e-9, std::abs (d[(size_t) (2 * k)]));
        analoguePoles[2 * k - 1] = { re, im };
        analoguePoles[2 * k] = { re, -im };
    }
    analoguePoles[9] = { realPart (d[9]), 0.0 };

    // Bilinear transform with the actual rate.
    const double twoFs = 2.0 * rate;
    // Bilinear map z = (2 fs + s) / (2 fs - s), without prewarping; a left-half-plane s lands
    // inside the unit circle.
    auto bilinear = [twoFs] (Complex s) { return (twoFs + s) / (twoFs - s); };

    Complex poles[10], zeros[10];
    for (int i = 0; i < 10; ++i)
        poles[i] = bilinear (analoguePoles[i]);

    // s = 0 maps to exactly z = 1, so the reflection below leaves it in place.
    zeros[0] = bilinear (Complex (0.0, 0.0));
    if (std::abs (zeros[0]) > 1.0)
        zeros[0] = 1.0 / std::conj (zeros[0]);
    // The other nine zeros sit at z = -1, which is Nyquist.
    for (int i = 1; i < 10; ++i)
        zeros[i] = { -1.0, 0.0 };

    // Gain for +12.2 dB at 6300 Hz.
    const double w0 = 2.0 * pi * clampFrequency (6300.0, rate) / rate;
    const Complex z0 = std::polar (1.0, w0);
    Complex h (1.0, 0.0);
    for (int i = 0; i < 10; ++i)
        h *= (z0 - zeros[i]) / (z0 - poles[i]);
    const double hMagnitude = std::abs (h);
    // 10^0.61 is +12.2 dB (20 x 0.61); dividing by |H| at 6300 Hz, clamped to Nyquist, places the
    // response at that level there.
    const double gain = isUsableGain (hMagnitude) ? std::pow (10.0, 0.61) / (hMagnitude + 1.0e-30) : 1.0;

    // c1 = -(r1 + r2) and c2 = Re(r1 r2); for a conjugate pair re plus or minus j im this gives -2
    // re and re^2 + im^2.
    auto pairCoefficients = [] (Complex r1, Complex r2, double& c1, double& c2) {
        c1 = -(r1.real() + r2.real());
        c2 = r1.real() * r2.real() - r1.imag() * r2.imag();
    };

    // Poles grouped as (first, last), (1, 2), (3, 4), ...; zeros in consecutive pairs.
    const int poleGroups[5][2] = { { 0, 9 }, { 1, 2 }, { 3, 4 }, { 5, 6 }, { 7, 8 } };
    std::vector<Section> sections;
    try
    {
        sections.resize (5);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    // Section 0 takes zeros 1 and -1, giving the numerator 1 + 0 z^-1 - z^-2 times the gain.
    // Sections 1 to 4 each take two zeros at -1, giving 1 + 2 z^-1 + z^-2.
    for (int i = 0; i < 5; ++i)
    {
        auto& s = sections[(size_t) i];
        pairCoefficients (poles[poleGroups[i][0]], poles[poleGroups[i][1]], s.a1, s.a2);
        double z1 = 0.0, z2 = 0.0;
        pairCoefficients (zeros[2 * i], zeros[2 * i + 1], z1, z2);
        const double g = i == 0 ? gain : 1.0;
        s.b0 = g;
        s.b1 = g * z1;
        s.b2 = g * z2;
    }

    return filter.setSections (numChannels, rate, sections);
}

bool WeightingFilter::designAWeighting (SectionCascade& filter, double rate, int numChannels)
{
    filter.freeSections();
    if (! isValidSetup (numChannels, rate))
        return false;

    // e(2 pi f) = exp(-2 pi f / fs) turns an analogue real pole into a z-plane radius; at fs =
    // 48000, e(129.43) is about 0.99731.
    auto e = [rate] (double twoPiF) { return std::exp (-twoPiF / rate); };
    const double e1 = e (129.42731529303637), e2 = e (676.4015487589464);
    const double e3 = e (4636.125122258764), e4 = e (76618.52508695953);

    std::vector<Section> sections;
    try
    {
        // Two sections with a double zero at z = 1 give four zeros at DC. The poles are a double
        // at e1, a pair at e2 and e3, and a double at e4 in a section with no zeros.
        sections = { { 1.0, -2.0, 1.0, -2.0 * e1, e1 * e1 },
                     { 1.0, -2.0, 1.0, -(e2 + e3), e2 * e3 },
                     { 1.0, 0.0, 0.0, -2.0 * e4, e4 * e4 } };
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    return setSectionsWithUnitGainAt1kHz (filter, numChannels, rate, sections);
}

bool WeightingFilter::designCWeighting (SectionCascade& filter, double rate, int numChannels)
{
    filter.freeSections();
    if (! isValidSetup (numChannels, rate))
        return false;

    auto e = [rate] (double twoPiF) { return std::exp (-twoPiF / rate); };
    const double e1 = e (129.4336173278995), e2 = e (76654.86074759095);

    std::vector<Section> sections;
    try
    {
        // A double zero at DC, with double poles at e1 and e2; the 1 kHz gain is set afterwards.
        sections = { { 1.0, -2.0, 1.0, -2.0 * e1, e1 * e1 },
                     { 1.0, 0.0, 0.0, -2.0 * e2, e2 * e2 } };
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    return setSectionsWithUnitGainAt1kHz (filter, numChannels, rate, sections);
}

//==============================================================================
double getReferenceSpl (const juce::var& preset)
{
    // A preset without a finite "spl" property falls back to 83.
    if (preset.hasProperty ("spl"))
    {
        const double spl = preset["spl"];
        if (std::isfinite (spl))
            return spl;
    }
    return 83.0;
}
