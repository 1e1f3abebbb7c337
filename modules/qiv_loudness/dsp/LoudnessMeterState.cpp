/*
 * Measures the loudness of interleaved float frames for one LoudnessMeterState. Each block is
 * split into chunks that end on 100 ms boundaries, the first one completing 400 ms. Each chunk is
 * weighted by the state's filter, or copied from another state's ring, into a ring of doubles and
 * squared; the squares feed the 100 ms segment sums, the running window sums and any pending
 * window sums. Every completed piece stores a gating block and, once 3 s have come, a short-term
 * block, in a histogram or a list that gatedLoudness and loudnessRange read. A one-channel state
 * can follow one channel of a leader and read its sums, until feeding it apart, restart or destroy
 * ends this; several sum routines add in matching orders so that different paths over the same
 * frames give equal results.
 */
#include <qiv_loudness/dsp/LoudnessMeterState.h>
#include <common/dsp/PluginVectors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace
{
// Bins 0.1 LU wide from -70 LUFS upwards, so 1000 bins cover -70 to +30 LUFS (see tables()).
constexpr std::size_t binCount = 1000;
constexpr double negligibleSquare = 1.0e-40;  // |x| below 1e-20, -400 dBFS
using Mode = LoudnessMeterMode;
using Error = LoudnessMeterError;

using namespace PluginVectors;

// Declared ahead because releaseFollowers, restart and destroy call them before their definitions.
void stopFollowing (LoudnessMeterState& st);
/** Before a state starts over or goes: it stops following, with nothing copied (what it read
    goes with it), and its followers go on alone with what they read. */
void letGo (LoudnessMeterState& st);
void endFollowing (LoudnessMeterState& st);
bool keepsAlike (const LoudnessMeterState& st, const LoudnessMeterState& leader) noexcept;

/** Sum with four independent accumulators, so the adds pipeline. */
double sumOf (const double* values, std::size_t count) noexcept
{
    // Four partial sums, joined as (s0 + s1) + (s2 + s3); sumOfPair keeps exactly this order, so
    // both give equal results for the same values.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        s0 += values[i];
        s1 += values[i + 1];
        s2 += values[i + 2];
        s3 += values[i + 3];
    }
    // The last count % 4 values all go to s0, the same way sumOfPair adds its tail.
    for (; i < count; ++i)
        s0 += values[i];
    return (s0 + s1) + (s2 + s3);
}

/** sumOf of two ranges at once, each summed exactly as sumOf sums it. */
void sumOfPair (const double* a, const double* b, std::size_t count, double* out) noexcept
{
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        a0 += a[i];
        a1 += a[i + 1];
        a2 += a[i + 2];
        a3 += a[i + 3];
        b0 += b[i];
        b1 += b[i + 1];
        b2 += b[i + 2];
        b3 += b[i + 3];
    }
    for (; i < count; ++i)
    {
        a0 += a[i];
        b0 += b[i];
    }
    // Same grouping as sumOf, so each output equals sumOf of its range.
    out[0] = (a0 + a1) + (a2 + a3);
    out[1] = (b0 + b1) + (b2 + b3);
}

/** Sum of squares of one channel of an interleaved block. */
double sumOfSquares (const double* interleaved, std::size_t frames, std::size_t stride) noexcept
{
    // Even frames go to s0 and odd frames to s1, with a lone last frame added to s0;
    // sumOfSquaresStereo and the pending window sums keep this parity split so that their results
    // match.
    double s0 = 0.0, s1 = 0.0;
    std::size_t i = 0;
    for (; i + 2 <= frames; i += 2)
    {
        const double a = interleaved[i * stride];
        const double b = interleaved[(i + 1) * stride];
        s0 += a * a;
        s1 += b * b;
    }
    for (; i < frames; ++i)
    {
        const double a = interleaved[i * stride];
        s0 += a * a;
    }
    return s0 + s1;
}

// A 4-channel state maps to L R Ls Rs, and a 5-channel state to L R C Ls Rs. Any other count uses
// L R C, an excluded fourth channel, then Ls Rs, and every channel past the sixth is excluded; a
// stereo state gets Left and Right.
LoudnessChannelPosition defaultPosition (unsigned index, unsigned channels) noexcept
{
    using P = LoudnessChannelPosition;
    if (channels == 4)
    {
        constexpr P map[] = { P::Left, P::Right, P::LeftSurround, P::RightSurround };
        return map[index];
    }
    if (channels == 5)
    {
        constexpr P map[] = { P::Left, P::Right, P::Centre, P::LeftSurround, P::RightSurround };
        return map[index];
    }
    constexpr P map[] = { P::Left, P::Right, P::Centre, P::Excluded, P::LeftSurround, P::RightSurround };
    return index < 6 ? map[index] : P::Excluded;
}

/** One more count in a bin of a histogram whose counted bins lie in [first, end). */
void countBin (std::vector<std::uint32_t>& histogram, std::size_t bin, std::size_t& first, std::size_t& end) noexcept
{
    // first == end marks an empty span: counting bin 5 into an empty histogram gives [5, 6), and
    // then bin 3 widens it to [3, 6).
    ++histogram[bin];
    first = first == end ? bin : std::min (first, bin);
    end = std::max (end, bin + 1);
}

/** Start bin of the part of a histogram at or above the gate g. */
std::size_t gateStartBin (double gate) noexcept
{
    // Returns the first bin whose centre energy (binEnergy) is at or above the gate. A gate equal
    // to a centre keeps that bin, as the list path keeps e >= threshold; a gate below the lowest
    // boundary keeps every bin.
    const auto& t = LoudnessMeterState::tables();
    if (gate < t.binBoundary[0])
        return 0;
    std::size_t index = LoudnessMeterState::histogramIndex (gate);
    if (gate > t.binEnergy[index])
        ++index;
    return index;
}
} // namespace

//==============================================================================
bool LoudnessEnergyList::append (double energy) noexcept
{
    // With no capacity the energy is dropped but reported as taken, so the caller still counts the
    // block.
    if (maximum == 0)
        return true;

    // Once full, the list works as a ring: the oldest entry, at head, is overwritten.
    if (entries.size() >= maximum)
    {
        entries[head] = energy;
        head = (head + 1) % maximum;
        return true;
    }

    // push_back can allocate; on failure the list is unchanged and false goes back, which callers
    // turn into OutOfMemory.
    try
    {
        entries.push_back (energy);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

//==============================================================================
LoudnessMeterState::LoudnessMeterState() = default;
LoudnessMeterState::~LoudnessMeterState() = default;

const LoudnessMeterState::Tables& LoudnessMeterState::tables() noexcept
{
    // Built once, on the first call, by a function-local static. relativeGateFactor is -10 dB in
    // energy (0.1) and rangeGateFactor is -20 dB (0.01). Boundary i lies at loudness -70 + i/10
    // once energyToLoudness takes off its 0.691, and binEnergy is each bin's centre.
    static const Tables shared = [] {
        Tables t;
        t.relativeGateFactor = std::pow (10.0, -10.0 / 10.0);
        t.rangeGateFactor = std::pow (10.0, -20.0 / 10.0);
        for (std::size_t i = 0; i <= binCount; ++i)
            t.binBoundary[i] = std::pow (10.0, ((double) i / 10.0 - 70.0 + 0.691) / 10.0);
        for (std::size_t i = 0; i < binCount; ++i)
            t.binEnergy[i] = std::pow (10.0, ((double) i / 10.0 - 69.95 + 0.691) / 10.0);
        return t;
    }();
    return shared;
}

double LoudnessMeterState::positionWeight (LoudnessChannelPosition position) noexcept
{
    using P = LoudnessChannelPosition;
    switch (position)
    {
        case P::Excluded: return 0.0;
        case P::LeftSurround:
        case P::RightSurround:
        case P::MPlus060:
        case P::MMinus060:
        case P::MPlus090:
        case P::MMinus090: return 1.41;
        case P::EBUR128_DUAL_MONO: return 2.0;
        default: return 1.0;
    }
}

// Binary search for the largest lo in [0, 999] with boundary[lo] <= energy. Energies below
// boundary[0] give 0 and those above the top boundary give 999, so callers gate out low energies
// first.
std::size_t LoudnessMeterState::histogramIndex (double energy) noexcept
{
    const auto& boundary = tables().binBoundary;
    std::size_t lo = 0, hi = binCount;
    while (hi - lo > 1)
    {
        const std::size_t mid = (lo + hi) / 2;
        if (energy >= boundary[mid])
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// The negated test also sends NaN, and anything not above silenceEnergy, to minus infinity. The
// 0.691 offset makes the energy of a 0 dB 997 Hz sine read close to 0 LUFS; the offset is the
// well-known BS.1770 constant.
double LoudnessMeterState::energyToLoudness (double energy) noexcept
{
    if (! (energy > silenceEnergy))
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10 (energy) - 0.691;
}

// Mean energy per channel in dB, without the loudness offset.
double LoudnessMeterState::energyToLevel (double energy, double channels) noexcept
{
    if (! (energy > silenceEnergy))
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10 (energy / channels);
}

//==============================================================================
LoudnessMeterState* LoudnessMeterState::create (unsigned channels, unsigned sampleRate, unsigned mode, int runningBlock)
{
    // Keeps every running sum the mode can use.
    return create (channels, sampleRate, mode, runningBlock, allRunningSums);
}

LoudnessMeterState* LoudnessMeterState::create (unsigned channels, unsigned sampleRate, unsigned mode, int runningBlock,
                                                unsigned runningSums, bool sparseRing)
{
    // With all running sums asked for, the true-peak interpolator is made below 192 kHz even if
    // the mode lacks TruePeak, so that a later mode with true peaks needs no allocation.
    const bool everything = runningSums == allRunningSums;
    // Out-of-range channel counts or rates, or a mode without Momentary, give null rather than a
    // state.
    if (channels < 1 || channels > maxChannels || sampleRate < minSampleRate || sampleRate > maxSampleRate)
        return nullptr;
    if ((mode & Mode::Momentary) == 0)
        return nullptr;

    (void) tables();

    try
    {
        // Held in a unique_ptr so that every early return below, on a failed filter or
        // interpolator setup, frees the partial state.
        std::unique_ptr<LoudnessMeterState> st (new LoudnessMeterState());
        st->mode = mode;
        st->channels = channels;
        st->sampleRate = sampleRate;
        st->d = std::make_unique<LoudnessMeterData>();
        auto& d = *st->d;

        d.channelMap.resize (channels);
        for (unsigned c = 0; c < channels; ++c)
            d.channelMap[c] = defaultPosition (c, channels);

        d.samplePeak.assign (channels, 0.0);
        d.truePeak.assign (channels, 0.0);
        d.createdMode = mode;
        d.useHistogram = (mode & Mode::Histogram) != 0;
        // Rounded to the nearest frame: 48000 gives 4800 and 11025 gives (11025 + 5) / 10 = 1103.
        d.framesPer100ms = (sampleRate + 5) / 10;
        // Only a mode with every ShortTerm bit set keeps 3 s of weighted samples; others keep 400
        // ms.
        d.windowMs = (mode & Mode::ShortTerm) == Mode::ShortTerm ? 3000u : 400u;
        d.runningBlock = runningBlock;

        const std::size_t fp100 = d.framesPer100ms;
        // runningBlock 0 makes no running sums at all, so blockEnergy and the loudness reads fall
        // back to summing the ring.
        if (runningBlock != 0)
        {
            // Each running sum exists only if its bit is in runningSums, with a window in frames:
            // 400 ms for gating and momentary, 3 s for range and short-term.
            auto make = [&] (unsigned bit, std::size_t window) -> std::unique_ptr<PluginRunningStatistics> {
                if ((runningSums & bit) == 0)
                    return nullptr;
                auto sums = std::make_unique<PluginRunningStatistics>();
                sums->prepare ((int) window, (int) channels);
                return sums;
            };
            d.gatingSums = make (gatingSumsBit, 4 * fp100);
            d.rangeSums = make (rangeSumsBit, 30 * fp100);
            d.momentarySums = make (momentarySumsBit, 4 * fp100);
            d.shortTermSums = make (shortTermSumsBit, 30 * fp100);
        }

        // The ring holds the window rounded up to whole 100 ms segments, and never less than
        // the blocks read from it (at very low rates the rounded window is shorter).
        std::size_t ringFrames = (std::size_t) d.windowMs * sampleRate / 1000;
        // Rounds the window up to whole segments, because the write index wraps only on segment
        // boundaries (measureChunk) and segmentSums needs one entry per segment.
        if (ringFrames % fp100 != 0)
            ringFrames += fp100 - ringFrames % fp100;
        ringFrames = std::max (ringFrames, (d.windowMs == 3000 ? 30 : 4) * fp100);
        d.ringFrames = ringFrames;
        // A sparse ring takes zeroed pages on first write, so a ring that is never written, as in
        // shared channel work, costs no memory.
        if (sparseRing)
            d.ring = decltype (d.ring) (PluginZeroedChoiceAllocator<double> (PluginZeroedMemory::Pages::onFirstWrite));
        // Interleaved frames, channel c of frame f at f * channels + c.
        d.ring.resize (ringFrames * channels);
        // One sum of squares per 100 ms segment and channel, interleaved the same way as the ring.
        d.segmentSums.resize ((ringFrames / fp100) * channels);
        // Chunks never exceed 400 ms, because neededFrames starts at 4 * fp100 and later drops to
        // fp100. squareChunk reuses the first row for each channel in turn, and squareStereoChunk
        // uses two rows.
        d.squares.resize (4 * fp100 * std::min (channels, 2u)); // a row per channel of a stereo state
        // Only the part of the squares a chunk can use is made resident: chunks never exceed 400
        // ms, and they also stay within runningBlock when that is set.
        const std::size_t audioChunk = runningBlock > 0 ? std::min ((std::size_t) runningBlock, 4 * fp100) : 4 * fp100;
        PluginZeroedMemory::makeResident (d.squares.data(), audioChunk * std::min (channels, 2u) * sizeof (double));

        // A filter is set up for every weighting type, so that changing weightingIndex later
        // allocates nothing; any failed setup fails create.
        for (int type = 0; type < WeightingFilter::numTypes; ++type)
            if (! d.filters[(size_t) type].setup ((int) channels, type, (double) sampleRate))
                return nullptr;

        // The histograms exist only in histogram mode; otherwise the blocks go to blockList and
        // shortTermList.
        if (d.useHistogram)
        {
            d.blockHistogram.assign (binCount, 0);
            d.shortTermHistogram.assign (binCount, 0);
        }
        // List capacities come from d.history; a capacity of 0 makes append drop every energy.
        d.blockList.maximum = (std::size_t) (d.history / 100);
        d.shortTermList.maximum = (std::size_t) (d.history / 3000);

        // No interpolator is made at 192 kHz and above, so filterChunk never measures true peaks
        // there (wantTrue needs one). The interpolator oversamples 4 times below 96 kHz and 2
        // times up to 192 kHz.
        if (sampleRate < 192000 && (everything || (mode & Mode::TruePeak) == Mode::TruePeak))
        {
            d.interpolator = std::make_unique<TruePeakInterpolator>();
            if (! d.interpolator->prepare (sampleRate < 96000 ? 4 : 2, (int) channels, (int) (4 * fp100)))
                return nullptr;
        }

        // The first chunk must complete 400 ms before a gating block can be stored.
        d.neededFrames = 4 * fp100;
        d.writeIndex = 0;
        return st.release();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

LoudnessMeterState* LoudnessMeterState::createWeighting (unsigned channels, unsigned sampleRate)
{
    // No running sums (runningBlock 0) and weighOnly: filterChunk only writes the weighted samples
    // into the ring, which other states then read through addFramesFrom.
    auto* state = create (channels, sampleRate, Mode::Momentary | Mode::TruePeak, 0, 0);
    if (state != nullptr)
        state->d->weighOnly = true;
    return state;
}

// Returns the state to its freshly created condition, keeping all storage.
void LoudnessMeterState::restart (LoudnessMeterState* state)
{
    auto& d = *state->d;
    // Done first: its followers go on alone with copies of what they read, and it stops reading a
    // leader, before any sums are reset.
    letGo (*state);
    const auto channels = state->channels;
    const std::size_t fp100 = d.framesPer100ms;

    // The mode and channel map go back to their creation values, so callers set them again after a
    // restart.
    state->mode = d.createdMode;
    state->weightingIndex = 0;
    state->bypassWeighting = 0;

    for (unsigned c = 0; c < channels; ++c)
        d.channelMap[c] = defaultPosition (c, channels);
    std::fill (d.samplePeak.begin(), d.samplePeak.end(), 0.0);
    std::fill (d.truePeak.begin(), d.truePeak.end(), 0.0);

    // Gating from the momentary sums has to be asked for again with shareGatingSums after a
    // restart.
    d.gatingFromMomentary = false;
    if (d.gatingSums != nullptr)
        d.gatingSums->restart ((int) (4 * fp100));
    if (d.rangeSums != nullptr)
        d.rangeSums->restart ((int) (30 * fp100));
    if (d.momentarySums != nullptr)
        d.momentarySums->restart ((int) (4 * fp100));
    if (d.shortTermSums != nullptr)
        d.shortTermSums->restart ((int) (30 * fp100));

    // Storage no sample reached since it was made or zeroed is zero still (the squares are
    // scratch, written before each read).
    if (d.ringWritten)
    {
        // Only the prefix writes reached (ringUsed) is zeroed; the rest is still zero from
        // creation.
        std::fill (d.ring.begin(), d.ring.begin() + (std::ptrdiff_t) d.ringUsed, 0.0);
        std::fill (d.segmentSums.begin(), d.segmentSums.end(), 0.0);
        d.ringWritten = false;
        d.ringUsed = 0;
    }
    // Clears the filter history, so audio fed before the restart cannot leak into the next
    // samples.
    for (auto& filter : d.filters)
        filter.reset();

    std::fill (d.blockHistogram.begin(), d.blockHistogram.end(), 0u);
    std::fill (d.shortTermHistogram.begin(), d.shortTermHistogram.end(), 0u);
    d.blockBinsFirst = d.blockBinsEnd = 0;
    d.shortTermBinsFirst = d.shortTermBinsEnd = 0;
    d.blockList.entries.clear();
    d.blockList.head = 0;
    d.shortTermList.entries.clear();
    d.shortTermList.head = 0;
    d.storedBlocks = 0;
    d.rangeBlocks = 0;
    d.shortTermCounter = 0;

    if (d.interpolator != nullptr)
        d.interpolator->reset();
    // Pending window sums refer to frame counts from before the restart, so they are dropped along
    // with the written count.
    d.windowSums.clear();
    d.windowSums.written = 0;

    d.neededFrames = 4 * fp100;
    d.writeIndex = 0;
}

// letGo first, so that no leader or follower keeps a pointer to the deleted state; the caller's
// pointer is then set to null through the reference.
void LoudnessMeterState::destroy (LoudnessMeterState*& state)
{
    if (state != nullptr && state->d != nullptr)
        letGo (*state);
    delete state;
    state = nullptr;
}

// Only a mono state's channel 0 may be dual mono, which positionWeight counts twice; anything else
// fails with InvalidChannel and leaves the map unchanged.
int LoudnessMeterState::setChannel (LoudnessMeterState* state, unsigned index, LoudnessChannelPosition position)
{
    if (index >= state->channels)
        return Error::InvalidChannel;

    if (position == LoudnessChannelPosition::EBUR128_DUAL_MONO && (state->channels != 1 || index != 0))
    {
        std::fputs ("EBUR128_DUAL_MONO only works with mono files!\n", stderr);
        return Error::InvalidChannel;
    }

    state->d->channelMap[index] = position;
    return Error::Success;
}

//==============================================================================
namespace
{
/** The state whose weighted samples another state takes instead of filtering its input: the
    channel of the source for each of its channels, and the source's ring frame of the chunk's
    first sample. */
struct WeightedSource
{
    // The source state whose ring is read; it has to stay alive while addFramesFrom runs.
    const LoudnessMeterState* state;
    // Maps each of the reader's channels to one of the source's channels.
    const unsigned* channels;
    // Advanced and wrapped by copySourceRing, or by filterChunk when it squares the source ring in
    // place.
    std::size_t frame;
    // When false, the reader may use the start of its own ring as scratch for the chunk.
    bool keepRing = true;
};

/** Largest magnitudes of both channels of a stereo chunk into the sample peaks, two frames per
    vector: lanes 0 and 2 hold the left channel. */
[[gnu::always_inline]] inline void stereoSamplePeaks (LoudnessMeterData& d, const float* src, std::size_t frames, double absScale)
{
    // Each vector holds two stereo frames, so lanes 0 and 2 keep the left maximum and lanes 1 and
    // 3 keep the right.
    Float4 m = {};
    std::size_t i = 0;
    for (; i + 2 <= frames; i += 2)
    {
        Float4 v;
        std::memcpy (&v, src + 2 * i, sizeof (v));
        v = absOf (v);
        // A lane-wise select, taking the larger value in each lane.
        m = m < v ? v : m;
    }
    float largest[2] = { std::max (m[0], m[2]), std::max (m[1], m[3]) };
    // An odd frame count leaves one frame for the scalar code.
    if (i < frames)
        for (std::size_t c = 0; c < 2; ++c)
            largest[c] = std::max (largest[c], std::fabs (src[2 * i + c]));
    // Peaks are in the caller's units, the magnitude divided by |scale|; a scale of 0 leaves them
    // as they are.
    if (absScale > 0.0)
        for (std::size_t c = 0; c < 2; ++c)
            d.samplePeak[c] = std::max (d.samplePeak[c], (double) largest[c] / absScale);
}

/** Largest magnitude of channel c of an interleaved chunk; its samples (divided by scale) go to
    the true-peak interpolator's input, whose peak of the chunk updates the channel's true peak. */
[[gnu::always_inline]] inline float truePeakChannel (LoudnessMeterData& d, const float* src, double scale, std::size_t frames,
                                                     std::size_t channels, std::size_t c)
{
    // Fills the interpolator's input with channel c, divided by scale, and returns the channel's
    // largest raw magnitude. The interpolator then folds the chunk into the channel's true peak.
    const float* x = src + c;
    float m0 = 0.0f, m1 = 0.0f;
    float* in = d.interpolator->getInput();
    std::size_t i = 0;
    if (channels == 2 && scale == 1.0)
    {
        // Four frames at a time, the channel's lanes picked from two vectors.
        Float4 m = {};
        // The indices span both vectors: c and c + 2 pick frames i and i + 1 from a, and c + 4 and
        // c + 6 pick frames i + 2 and i + 3 from b.
        const Int4 pick = { (int) c, (int) c + 2, (int) c + 4, (int) c + 6 };
        for (; i + 4 <= frames; i += 4)
        {
            Float4 a, b;
            std::memcpy (&a, src + 2 * i, sizeof (a));
            std::memcpy (&b, src + 2 * i + 4, sizeof (b));
            const Float4 v = __builtin_shuffle (a, b, pick);
            std::memcpy (in + i, &v, sizeof (v));
            const Float4 magnitude = absOf (v);
            m = m < magnitude ? magnitude : m;
        }
        // The vector part's maximum seeds m0, and the scalar loop below goes on from the frame
        // where the vector part stopped.
        m0 = std::max (std::max (m[0], m[1]), std::max (m[2], m[3]));
    }
    for (; i + 2 <= frames; i += 2)
    {
        const float v0 = x[i * channels], v1 = x[(i + 1) * channels];
        m0 = std::max (m0, std::fabs (v0));
        m1 = std::max (m1, std::fabs (v1));
        in[i] = scale == 1.0 ? v0 : (float) (v0 / scale);
        in[i + 1] = scale == 1.0 ? v1 : (float) (v1 / scale);
    }
    if (i < frames)
    {
        const float v0 = x[i * channels];
        m0 = std::max (m0, std::fabs (v0));
        in[i] = scale == 1.0 ? v0 : (float) (v0 / scale);
    }
    // The interpolator is given the previous true peak and returns the larger of that and the
    // chunk's interpolated peak.
    d.truePeak[c] = (double) d.interpolator->process ((int) c, (int) frames, (float) d.truePeak[c]);
    return std::max (m0, m1);
}

/** Largest magnitude of channel c of an interleaved chunk. */
[[gnu::always_inline]] inline float largestOfChannel (const float* src, std::size_t frames, std::size_t channels, std::size_t c)
{
    const float* x = src + c;
    float m0 = 0.0f, m1 = 0.0f;
    std::size_t i = 0;
    for (; i + 2 <= frames; i += 2)
    {
        m0 = std::max (m0, std::fabs (x[i * channels]));
        m1 = std::max (m1, std::fabs (x[(i + 1) * channels]));
    }
    if (i < frames)
        m0 = std::max (m0, std::fabs (x[i * channels]));
    return std::max (m0, m1);
}

/** Sample and true peaks of a chunk, as the state's mode asks. */
[[gnu::always_inline]] inline void chunkPeaks (LoudnessMeterState& st, const float* src, double scale, std::size_t frames, bool wantSample, bool wantTrue)
{
    auto& d = *st.d;
    const std::size_t channels = st.channels;
    const double absScale = std::abs (scale);
    // A stereo state that needs only sample peaks takes the vector path for both channels.
    if (wantSample && ! wantTrue && channels == 2)
    {
        stereoSamplePeaks (d, src, frames, absScale);
        return;
    }
    for (std::size_t c = 0; c < channels; ++c)
    {
        // With true peaks wanted, the interpolator pass also yields the sample peak, so the chunk
        // is read only once.
        const float largest = wantTrue ? truePeakChannel (d, src, scale, frames, channels, c)
                                       : largestOfChannel (src, frames, channels, c);
        if (wantSample && absScale > 0.0)
            d.samplePeak[c] = std::max (d.samplePeak[c], (double) largest / absScale);
    }
}

/** The weighted samples of a chunk copied from the source state's ring into `out`, in pieces up
    to the end of the source's ring. */
[[gnu::always_inline]] inline void copySourceRing (const LoudnessMeterState& st, WeightedSource& source, std::size_t frames, double* out)
{
    // whole: same channel count and identity mapping, so each piece is a plain copy.
    const std::size_t channels = st.channels;
    const auto& from = *source.state->d;
    const std::size_t stride = source.state->channels;
    bool whole = channels == stride;
    for (std::size_t c = 0; c < channels && whole; ++c)
        whole = source.channels[c] == c;
    std::size_t done = 0;
    while (done < frames)
    {
        // Pieces stop at the source ring's end. For example, a 17640-frame ring read from frame
        // 17000 for 1000 frames gives pieces of 640 and 360 frames, the second starting at frame
        // 0.
        const std::size_t piece = std::min (frames - done, from.ringFrames - source.frame);
        const double* in = from.ring.data() + source.frame * stride;
        if (whole)
        {
            std::copy (in, in + piece * stride, out + done * channels);
        }
        else if (channels == 1 && stride == 2)
        {
            // One channel of a stereo source: two frames per pair of vectors.
            const Index2 pick = { (long long) source.channels[0], (long long) source.channels[0] + 2 };
            const double* x = in;
            double* y = out + done;
            std::size_t i = 0;
            for (; i + 2 <= piece; i += 2)
            {
                Double2 a, b;
                std::memcpy (&a, x + 2 * i, sizeof (a));
                std::memcpy (&b, x + 2 * i + 2, sizeof (b));
                const Double2 v = __builtin_shuffle (a, b, pick);
                std::memcpy (y + i, &v, sizeof (v));
            }
            for (; i < piece; ++i)
                y[i] = x[2 * i + source.channels[0]];
        }
        else
        {
            for (std::size_t c = 0; c < channels; ++c)
            {
                const double* x = in + source.channels[c];
                double* y = out + done * channels + c;
                for (std::size_t i = 0; i < piece; ++i)
                    y[i * channels] = x[i * stride];
            }
        }
        done += piece;
        source.frame = (source.frame + piece) % from.ringFrames;
    }
}

/** The chunk's weighted samples into the ring at `out`: the source's, silence for a scale of 0,
    the unweighted signal while the weighting is bypassed, else the weighting filter's output. */
[[gnu::always_inline]] inline void weighChunk (LoudnessMeterState& st, const float* src, double scale, std::size_t frames, WeightedSource* source, double* out)
{
    auto& d = *st.d;
    const std::size_t channels = st.channels;
    // The filter index is clamped into the valid types, so a stray weightingIndex still selects an
    // existing filter.
    const auto typeIndex = (std::size_t) std::clamp (st.weightingIndex, 0, WeightingFilter::numTypes - 1);
    // A source wins over everything else; a scale of 0 writes silence without running the filter;
    // bypass copies the signal divided by scale.
    if (source != nullptr)
    {
        copySourceRing (st, *source, frames, out);
    }
    else if (scale == 0.0)
    {
        std::fill (out, out + frames * channels, 0.0);
    }
    else if (st.bypassWeighting != 0 && scale == 1.0)
    {
        // x / 1.0 is x: the division is left out where it changes nothing.
        for (std::size_t i = 0; i < frames * channels; ++i)
            out[i] = (double) src[i];
    }
    else if (st.bypassWeighting != 0)
    {
        for (std::size_t i = 0; i < frames * channels; ++i)
            out[i] = (double) src[i] / scale;
    }
    else
    {
        d.filters[typeIndex].processFloat (src, out, (int) frames, scale);
    }
}

/** The running sums the chunk's squares go to (those of the enabled measurements); their count. */
[[gnu::always_inline]] inline int runningTargets (LoudnessMeterState& st, PluginRunningStatistics* (&targets)[4])
{
    const auto& d = *st.d;
    int targetCount = 0;
    // No running sums are fed when the state has none or when the mode's low four measurement bits
    // are all off.
    if (d.runningBlock == 0 || (st.mode & 0x0fu) == 0)
        return 0;
    const auto add = [&] (unsigned measurement, PluginRunningStatistics* sums) {
        if (sums != nullptr && LoudnessMeterState::isEnabled (&st, measurement))
            targets[targetCount++] = sums;
    };
    // Momentary frames the gating sums would not take end the sharing.
    if (d.gatingFromMomentary && ! LoudnessMeterState::isEnabled (&st, Mode::Integrated))
        LoudnessMeterState::ownGatingSums (&st);
    add (Mode::Momentary, d.momentarySums.get());
    add (Mode::ShortTerm, d.shortTermSums.get());
    // While gating shares the momentary sums, only the momentary sums are fed, and that serves
    // both.
    if (! d.gatingFromMomentary)
        add (Mode::Integrated, d.gatingSums.get());
    add (Mode::Range, d.rangeSums.get());
    return targetCount;
}

/** Each target once, those with windows of one length two at a time (`both`), the others
    alone (`one`): windows that fill and wrap alike take a block in one pass. */
template <typename One, typename Both>
[[gnu::always_inline]] inline void forTargets (PluginRunningStatistics* const* targets, int targetCount, One&& one, Both&& both)
{
    // Targets are paired by equal window length so that each pair takes a block in one pass. For
    // example, windows of 400 ms, 3 s, 400 ms and 3 s pair as 0 with 2 and 1 with 3; a target left
    // without a partner goes alone.
    bool done[4] = {};
    for (int t = 0; t < targetCount; ++t)
    {
        if (done[t])
            continue;
        int partner = t + 1;
        while (partner < targetCount && (done[partner] || targets[partner]->getWindowLength() != targets[t]->getWindowLength()))
            ++partner;
        if (partner < targetCount)
        {
            done[partner] = true;
            both (*targets[t], *targets[partner]);
        }
        else
        {
            one (*targets[t]);
        }
    }
}

/** Adds frames [i0, i1) of a stereo chunk's rows of squares to K pending windows: lane 0 of
    each channel's pair of accumulators takes frames i0, i0 + 2, ..., and is the window's even
    sum or, where `odd` says so, its odd sum. */
template <std::size_t K>
[[gnu::always_inline]] inline void addToWindows (LoudnessWindowSums::Window* const (&windows)[K], const bool (&odd)[K], const double* left,
                                                 const double* right, std::size_t i0, std::size_t i1) noexcept
{
    // Each accumulator pair holds a window's even-offset and odd-offset sums. Lane 0 is loaded
    // with whichever one frame i0 belongs to, so every square lands in the accumulator of its
    // parity within the window, just as sumOfSquares splits frames.
    Double2 l[K], r[K];
    for (std::size_t k = 0; k < K; ++k)
    {
        const auto& s = windows[k]->sums;
        const std::size_t a = odd[k] ? 1 : 0;
        l[k] = Double2 { s[0][a], s[0][1 - a] };
        r[k] = Double2 { s[1][a], s[1][1 - a] };
    }
    std::size_t i = i0;
    for (; i + 2 <= i1; i += 2)
    {
        Double2 a, b;
        std::memcpy (&a, left + i, sizeof (a));
        std::memcpy (&b, right + i, sizeof (b));
        for (std::size_t k = 0; k < K; ++k)
        {
            l[k] += a;
            r[k] += b;
        }
    }
    // A lone last frame has an even offset from i0 and so goes to lane 0, like sumOfSquares' tail.
    if (i < i1)
        for (std::size_t k = 0; k < K; ++k)
        {
            l[k][0] += left[i];
            r[k][0] += right[i];
        }
    for (std::size_t k = 0; k < K; ++k)
    {
        auto& s = windows[k]->sums;
        const std::size_t a = odd[k] ? 1 : 0;
        s[0][a] = l[k][0];
        s[0][1 - a] = l[k][1];
        s[1][a] = r[k][0];
        s[1][1 - a] = r[k][1];
    }
}

/** The part of a pending window before the ring's wrap is complete: its sum is kept apart, as
    the pass over the ring sums the two parts apart. */
void finishOlderPart (LoudnessWindowSums::Window& w) noexcept
{
    // The window's sums start again at zero after the ring's wrap. The final sum is then (after +
    // before), the same order in which ringSums adds its recent and older parts.
    for (std::size_t c = 0; c < 2; ++c)
    {
        w.older[c] = w.sums[c][0] + w.sums[c][1];
        w.sums[c][0] = w.sums[c][1] = 0.0;
    }
    w.olderDone = true;
}

#if defined(__x86_64__) || defined(__i386__)
// Four doubles in a 32-byte vector, for the AVX path.
typedef double Double4 __attribute__ ((vector_size (32)));

/** addToWindows of whole chunks with AVX: a window's four accumulators in one vector. */
template <std::size_t K>
[[gnu::target ("avx")]] void addToWindowsWide (LoudnessWindowSums::Window* const* windows, const bool* odd, const double* left,
                                               const double* right, std::size_t frames) noexcept
{
    Double4 sums[K];
    for (std::size_t k = 0; k < K; ++k)
    {
        const auto& s = windows[k]->sums;
        const std::size_t a = odd[k] ? 1 : 0;
        // Lanes hold left even, left odd, right even and right odd, each with the same parity swap
        // as addToWindows.
        sums[k] = Double4 { s[0][a], s[0][1 - a], s[1][a], s[1][1 - a] };
    }
    std::size_t i = 0;
    for (; i + 2 <= frames; i += 2)
    {
        const Double4 v = { left[i], left[i + 1], right[i], right[i + 1] };
        for (std::size_t k = 0; k < K; ++k)
            sums[k] += v;
    }
    if (i < frames)
        for (std::size_t k = 0; k < K; ++k)
        {
            // The odd last frame goes to lanes 0 and 2, the first lane of each channel.
            sums[k][0] += left[i];
            sums[k][2] += right[i];
        }
    for (std::size_t k = 0; k < K; ++k)
    {
        auto& s = windows[k]->sums;
        const std::size_t a = odd[k] ? 1 : 0;
        s[0][a] = sums[k][0];
        s[0][1 - a] = sums[k][1];
        s[1][a] = sums[k][2];
        s[1][1 - a] = sums[k][3];
    }
}
#endif

/** Windows that hold a whole chunk take its squares together: eight or four at a time with
    AVX, else four at a time. */
void addToWholeWindows (LoudnessWindowSums::Window* const* group, const bool* odd, std::size_t count, const double* left, const double* right,
                        std::size_t frames) noexcept
{
    // AVX support is checked at run time. For example, 7 windows with AVX take one wide group of 4
    // and then addToWindows<3>; without AVX they take addToWindows<4> and then <3>.
    std::size_t k = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports ("avx"))
    {
        for (; k + 8 <= count; k += 8)
            addToWindowsWide<8> (group + k, odd + k, left, right, frames);
        for (; k + 4 <= count; k += 4)
            addToWindowsWide<4> (group + k, odd + k, left, right, frames);
    }
#endif
    for (; k + 4 <= count; k += 4)
        addToWindows<4> ({ group[k], group[k + 1], group[k + 2], group[k + 3] }, { odd[k], odd[k + 1], odd[k + 2], odd[k + 3] }, left, right, 0,
                         frames);
    switch (count - k)
    {
        case 1: addToWindows<1> ({ group[k] }, { odd[k] }, left, right, 0, frames); break;
        case 2: addToWindows<2> ({ group[k], group[k + 1] }, { odd[k], odd[k + 1] }, left, right, 0, frames); break;
        case 3: addToWindows<3> ({ group[k], group[k + 1], group[k + 2] }, { odd[k], odd[k + 1], odd[k + 2] }, left, right, 0, frames); break;
        default: break;
    }
}

/** A stereo chunk's squares (rows `left` and `right`) into the pending windows they belong to:
    those that hold the whole chunk several at a time, in one pass over the rows. */
void feedWindowSums (LoudnessWindowSums& ws, const double* left, const double* right, std::size_t frames) noexcept
{
    // from and to count frames since the start, in the same units as each window's end.
    const std::uint64_t from = ws.written, to = from + frames;
    LoudnessWindowSums::Window* group[8] = {};
    bool odd[8] = {};
    std::size_t grouped = 0;
    const auto flush = [&] {
        addToWholeWindows (group, odd, grouped, left, right, frames);
        grouped = 0;
    };

    for (std::size_t j = 0; j < ws.count; ++j)
    {
        auto& w = ws.windows[(ws.first + j) % LoudnessWindowSums::capacity];
        // A pending window covers the frames [end - length, end); [lo, hi) is the part of it this
        // chunk holds.
        const std::uint64_t start = w.end - ws.length;
        const std::uint64_t lo = std::max (start, from), hi = std::min (w.end, to);
        if (lo >= hi)
            continue;
        // A chunk never spans the ring's end: it lies wholly before the wrap or after it.
        std::uint64_t partStart = start;
        // Once the chunk lies past the ring's wrap, the part before the wrap is closed, and parity
        // counts from the wrap from then on.
        if (w.wrap != 0 && lo >= w.wrap)
        {
            if (! w.olderDone)
                finishOlderPart (w);
            partStart = w.wrap;
        }
        // Parity of the chunk's first frame within the current part. For example, a part starting
        // at 100 with lo at 103 is odd, so frame lo goes to the odd accumulator.
        const bool isOdd = ((lo - partStart) & 1u) != 0;
        // Windows that take the whole chunk are batched, up to 8 at a time; a window that starts
        // or ends inside the chunk gets its own pass over just its sub-range.
        if (lo == from && hi == to)
        {
            group[grouped] = &w;
            odd[grouped] = isOdd;
            if (++grouped == 8)
                flush();
        }
        else
        {
            addToWindows<1> ({ &w }, { isOdd }, left, right, (std::size_t) (lo - from), (std::size_t) (hi - from));
        }
    }
    // Adds the windows still batched; with none left, addToWholeWindows does nothing.
    flush();
}

/** Squares of the new ring samples of a stereo state, both channels at once: a row of squares
    each, their running sums and segment energies side by side. Filter tails below -400 dB are
    set to exact zeros (in the ring too), so that digital silence after loud audio measures
    minus infinity. */
[[gnu::always_inline]] inline void squareStereoChunk (LoudnessMeterState& st, const double* in, double* out, std::size_t frames,
                                                      PluginRunningStatistics* const* targets, int targetCount)
{
    auto& d = *st.d;
    const std::size_t fp100 = d.framesPer100ms;
    // Frame index in the ring; in is either this ring (out == in) or a source's ring (out null),
    // and only the squares are kept in that case.
    const std::size_t startFrame = d.writeIndex / 2;
    const auto included = [&d] (std::size_t c) { return d.channelMap[c] != LoudnessChannelPosition::Excluded; };
    double* squares = d.squares.data();
    const Double2 limit = { negligibleSquare, negligibleSquare };
    const Double2 zero = {};
    double* left = squares;
    double* right = squares + frames;
    std::size_t i = 0;
    for (; i + 2 <= frames; i += 2)
    {
        Double2 a, b;
        std::memcpy (&a, in + 2 * i, sizeof (a));
        std::memcpy (&b, in + 2 * i + 2, sizeof (b));
        // Squares below the limit become exact zeros before they are stored or squared again, so
        // that the ring, the rows and the sums all agree.
        a = a * a < limit ? zero : a;
        b = b * b < limit ? zero : b;
        if (out != nullptr)
        {
            std::memcpy (out + 2 * i, &a, sizeof (a));
            std::memcpy (out + 2 * i + 2, &b, sizeof (b));
        }
        const Double2 qa = a * a, qb = b * b;
        // qa holds frame i as (L, R) and qb holds frame i + 1, so l gets (L_i, L_i+1) and r gets
        // (R_i, R_i+1).
        const Double2 l = __builtin_shuffle (qa, qb, Index2 { 0, 2 });
        const Double2 r = __builtin_shuffle (qa, qb, Index2 { 1, 3 });
        std::memcpy (left + i, &l, sizeof (l));
        std::memcpy (right + i, &r, sizeof (r));
    }
    for (; i < frames; ++i)
        for (std::size_t c = 0; c < 2; ++c)
        {
            const double v = in[2 * i + c];
            const double kept = v * v < negligibleSquare ? 0.0 : v;
            if (out != nullptr)
                out[2 * i + c] = kept;
            squares[c * frames + i] = kept * kept;
        }

    // Running sums take only included channels; with both included, each target takes both rows in
    // one call.
    if (included (0) && included (1))
    {
        forTargets (
            targets, targetCount, [&] (PluginRunningStatistics& t) { t.pushRawBlockPair (left, right, (int) frames, 0, 1); },
            [&] (PluginRunningStatistics& a, PluginRunningStatistics& b) { a.pushRawBlockPairBoth (b, left, right, (int) frames); });
    }
    else
    {
        for (std::size_t c = 0; c < 2; ++c)
            if (included (c))
                forTargets (
                    targets, targetCount, [&] (PluginRunningStatistics& t) { t.pushRawBlock (squares + c * frames, (int) frames, (int) c); },
                    [&] (PluginRunningStatistics& a, PluginRunningStatistics& b) {
                        a.pushRawBlockBoth (b, squares + c * frames, (int) frames, (int) c, (int) c);
                    });
    }

    // Per 100 ms segment: a piece that starts a segment replaces its sum, others add to it.
    std::size_t done = 0;
    // A piece that starts a segment replaces its stale sum from the previous lap of the ring. For
    // example, with fp100 4800, startFrame 4000 and 1600 frames, 800 frames add to segment 0 and
    // 800 replace segment 1.
    while (done < frames)
    {
        const std::size_t frame = startFrame + done;
        const std::size_t offset = frame % fp100;
        const std::size_t piece = std::min (frames - done, fp100 - offset);
        double sums[2];
        sumOfPair (left + done, right + done, piece, sums);
        double* segment = &d.segmentSums[(frame / fp100) * 2];
        segment[0] = offset == 0 ? sums[0] : segment[0] + sums[0];
        segment[1] = offset == 0 ? sums[1] : segment[1] + sums[1];
        done += piece;
    }

    // Pending window sums exist only after ringSquareSums has set one up.
    if (d.windowSums.count != 0)
        feedWindowSums (d.windowSums, left, right, frames);
}

/** As squareStereoChunk for any channel count, one channel after the other. */
[[gnu::always_inline]] inline void squareChunk (LoudnessMeterState& st, double* out, std::size_t frames, PluginRunningStatistics* const* targets,
                                                int targetCount)
{
    auto& d = *st.d;
    const std::size_t channels = st.channels;
    const std::size_t fp100 = d.framesPer100ms;
    // Works in place on the ring at the write position; each channel's squares reuse the first row
    // of the scratch in turn.
    const std::size_t startFrame = d.writeIndex / channels;
    double* squares = d.squares.data();
    for (std::size_t c = 0; c < channels; ++c)
    {
        double* y = out + c;
        for (std::size_t i = 0; i < frames; ++i)
        {
            const double v = y[i * channels];
            const bool negligible = v * v < negligibleSquare;
            const double kept = negligible ? 0.0 : v;
            y[i * channels] = kept;
            squares[i] = kept * kept;
        }

        // An excluded channel is still zeroed below the limit and summed into its segments, but
        // running sums never see it.
        if (d.channelMap[c] != LoudnessChannelPosition::Excluded)
            forTargets (
                targets, targetCount, [&] (PluginRunningStatistics& t) { t.pushRawBlock (squares, (int) frames, (int) c); },
                [&] (PluginRunningStatistics& a, PluginRunningStatistics& b) { a.pushRawBlockBoth (b, squares, (int) frames, (int) c, (int) c); });

        // Per 100 ms segment: a piece that starts a segment replaces its sum, others add to it.
        std::size_t done = 0;
        while (done < frames)
        {
            const std::size_t frame = startFrame + done;
            const std::size_t offset = frame % fp100;
            const std::size_t piece = std::min (frames - done, fp100 - offset);
            const double sum = sumOf (squares + done, piece);
            double& segment = d.segmentSums[(frame / fp100) * channels + c];
            segment = offset == 0 ? sum : segment + sum;
            done += piece;
        }
    }
}

/** The source's ring frames of the chunk, when they are those of a stereo state, both channels
    in order, without a wrap; else null. */
const double* wholeStereoSource (const LoudnessMeterState& st, const WeightedSource& source, std::size_t frames) noexcept
{
    const auto& from = *source.state->d;
    // The fast path needs a stereo reader, a stereo source in identity order, and no wrap of the
    // source ring within the chunk.
    if (st.channels != 2 || source.state->channels != 2 || source.channels[0] != 0 || source.channels[1] != 1
        || source.frame + frames > from.ringFrames)
        return nullptr;
    return from.ring.data() + source.frame * 2;
}

/** Peaks, ring samples, segment energies and running sums of one chunk; with `source` the
    ring samples are its and the peaks are left to the caller. */
void filterChunk (LoudnessMeterState& st, const float* src, double scale, std::size_t frames, WeightedSource* source = nullptr)
{
    auto& d = *st.d;
    // Peaks are only measured from the raw input; a source-fed state receives them from
    // takeSourcePeaks instead. True peaks also need an interpolator and a nonzero scale.
    const bool wantSample = source == nullptr && LoudnessMeterState::isEnabled (&st, Mode::SamplePeak);
    const bool wantTrue = source == nullptr && LoudnessMeterState::isEnabled (&st, Mode::TruePeak) && d.interpolator != nullptr && scale != 0.0;
    if (wantSample || wantTrue)
        chunkPeaks (st, src, scale, frames, wantSample, wantTrue);
    // A follower neither filters nor squares; it only counts frames, so that its window
    // bookkeeping stays in step with its leader.
    if (d.leader != nullptr)
    {
        // Its squares, running sums and 100 ms sums are its leader's; its ring is not read.
        d.windowSums.written += frames;
        return;
    }

    // A state that keeps no ring takes each chunk at the ring's start, where it stays in cache;
    // a stereo one squares a whole stereo source's samples where they lie.
    d.ringWritten = true;
    // Scratch use needs a source that lets the ring go (keepRing false) and a chunk that fits the
    // ring.
    const bool scratch = source != nullptr && ! source->keepRing && frames <= d.ringFrames;
    if (const double* in = scratch && ! d.weighOnly ? wholeStereoSource (st, *source, frames) : nullptr)
    {
        // This path skips copySourceRing, so the source position is advanced here by hand; the own
        // ring is left untouched.
        source->frame = (source->frame + frames) % source->state->d->ringFrames;
        PluginRunningStatistics* targets[4] = {};
        const int targetCount = runningTargets (st, targets);
        squareStereoChunk (st, in, nullptr, frames, targets, targetCount);
        d.windowSums.written += frames;
        return;
    }
    // Scratch chunks go to the ring's start; other chunks go to the write position.
    double* out = d.ring.data() + (scratch ? 0 : d.writeIndex);
    // High-water mark of written ring values, which restart zeroes.
    d.ringUsed = std::min (d.ring.size(), std::max (d.ringUsed, (std::size_t) (out - d.ring.data()) + frames * st.channels));
    weighChunk (st, src, scale, frames, source, out);
    // A weighing-only state stops here: other states read its ring, and it keeps no sums of its
    // own.
    if (d.weighOnly)
    {
        d.windowSums.written += frames;
        return;
    }

    PluginRunningStatistics* targets[4] = {};
    const int targetCount = runningTargets (st, targets);
    if (st.channels == 2)
        squareStereoChunk (st, out, out, frames, targets, targetCount);
    else
        squareChunk (st, out, frames, targets, targetCount);
    d.windowSums.written += frames;
}

/** Sums of squares of both channels of an interleaved stereo block: per channel exactly what
    sumOfSquares gives, the two channels' accumulators side by side. */
void sumOfSquaresStereo (const double* interleaved, std::size_t frames, double* out) noexcept
{
    // s0 takes the even frames and s1 the odd ones, both channels side by side, so each lane
    // equals sumOfSquares of its channel.
    Double2 s0 = {}, s1 = {};
    std::size_t i = 0;
    for (; i + 2 <= frames; i += 2)
    {
        Double2 a, b;
        std::memcpy (&a, interleaved + 2 * i, sizeof (a));
        std::memcpy (&b, interleaved + 2 * i + 2, sizeof (b));
        s0 += a * a;
        s1 += b * b;
    }
    for (; i < frames; ++i)
    {
        Double2 a;
        std::memcpy (&a, interleaved + 2 * i, sizeof (a));
        s0 += a * a;
    }
    const Double2 sum = s0 + s1;
    out[0] = sum[0];
    out[1] = sum[1];
}

/** Per channel the sum of squares of the last `frames` frames of the ring; channels of no
    weight are skipped (0). */
void ringSums (const LoudnessMeterState& st, std::size_t frames, double* sums)
{
    const auto& d = *st.d;
    const std::size_t channels = st.channels;
    const std::size_t fp100 = d.framesPer100ms;
    const std::size_t writeFrame = d.writeIndex / channels;
    const std::size_t segments = d.ringFrames / fp100;
    // Aligned windows are read from the segment sums: frames / fp100 lookups instead of a pass
    // over the frames.
    const bool aligned = frames % fp100 == 0 && writeFrame % fp100 == 0;
    const auto included = [&d] (std::size_t c) { return LoudnessMeterState::positionWeight (d.channelMap[c]) != 0.0; };

    // Back from the write position, wrapping once.
    const std::size_t recent = std::min (frames, writeFrame);
    const std::size_t older = frames - recent;
    // Unaligned stereo with both channels weighted: both are summed in one pass each part, recent
    // part first.
    if (! aligned && channels == 2 && included (0) && included (1))
    {
        sumOfSquaresStereo (d.ring.data() + (writeFrame - recent) * 2, recent, sums);
        if (older > 0)
        {
            double more[2];
            sumOfSquaresStereo (d.ring.data() + (d.ringFrames - older) * 2, older, more);
            sums[0] += more[0];
            sums[1] += more[1];
        }
        return;
    }

    // A follower's 100 ms sums are a column of its leader's.
    const double* segmentSums = d.leader != nullptr ? d.leader->d->segmentSums.data() + d.leaderChannel : d.segmentSums.data();
    const std::size_t segmentStride = d.leader != nullptr ? d.leader->channels : channels;
    for (std::size_t c = 0; c < channels; ++c)
    {
        double sum = 0.0;
        if (included (c) && aligned)
        {
            std::size_t segment = writeFrame / fp100;
            for (std::size_t k = 0; k < frames / fp100; ++k)
            {
                // Walks back from the segment before the write frame, wrapping from segment 0 to
                // the last.
                segment = (segment == 0 ? segments : segment) - 1;
                sum += segmentSums[segment * segmentStride + c];
            }
        }
        else if (included (c))
        {
            sum = sumOfSquares (d.ring.data() + (writeFrame - recent) * channels + c, recent, channels);
            if (older > 0)
                sum += sumOfSquares (d.ring.data() + (d.ringFrames - older) * channels + c, older, channels);
        }
        // A channel of weight 0 reads 0, so weightedEnergy may skip it.
        sums[c] = sum;
    }
}

/** Weighted energy of per-channel sums of squares (not yet divided). */
double weightedEnergy (const LoudnessMeterState& st, const double* sums)
{
    double energy = 0.0;
    for (std::size_t c = 0; c < st.channels; ++c)
    {
        const double weight = LoudnessMeterState::positionWeight (st.d->channelMap[c]);
        if (weight != 0.0)
            energy += sums[c] * weight;
    }
    return energy;
}

/** Weighted energy sum of the last `frames` frames from the ring (not yet divided). */
double ringEnergy (const LoudnessMeterState& st, std::size_t frames)
{
    double sums[LoudnessMeterState::maxChannels];
    ringSums (st, frames, sums);
    return weightedEnergy (st, sums);
}

/** What a follower reads for one of its own running sums: its leader's of the same kind. */
const PluginRunningStatistics& followedSums (const LoudnessMeterData& d, const PluginRunningStatistics& own) noexcept
{
    const auto& l = *d.leader->d;
    // The kind is told by which of the follower's own sums was passed; anything else counts as
    // gating, which the leader may serve from its momentary sums.
    if (&own == d.momentarySums.get())
        return *l.momentarySums;
    if (&own == d.shortTermSums.get())
        return *l.shortTermSums;
    if (&own == d.rangeSums.get())
        return *l.rangeSums;
    return l.gatingFromMomentary ? *l.momentarySums : *l.gatingSums;
}

double runningEnergy (const LoudnessMeterState& st, const PluginRunningStatistics& own)
{
    const auto& d = *st.d;
    const auto& sums = d.leader != nullptr ? followedSums (d, own) : own;
    // A follower's channel 0 is its leader's channel leaderChannel; leader channels beyond the
    // sums' count are skipped.
    const unsigned first = d.leader != nullptr ? d.leaderChannel : 0u;
    double energy = 0.0;
    const int available = sums.getNumChannels();
    for (unsigned c = 0; c < st.channels && (int) (first + c) < available; ++c)
    {
        const double weight = LoudnessMeterState::positionWeight (d.channelMap[c]);
        if (weight != 0.0)
            energy += std::max (0.0, sums.getWindowSum ((int) (first + c))) * weight;
    }
    return energy;
}

void countShortTermBlock (LoudnessMeterState& st, bool& failed)
{
    auto& d = *st.d;
    const std::size_t frames = 30 * d.framesPer100ms;
    // A state keeping only 400 ms has no 3 s block to count.
    if (frames > d.ringFrames)
        return;

    double energy = 0.0;
    // With out given, blockEnergy only computes the mean energy; without range sums it sums the
    // ring instead.
    LoudnessMeterState::blockEnergy (&st, frames, &energy, d.rangeSums.get());
    // binBoundary[0] is -70 LUFS, the absolute gate; blocks below it, or NaN, are not counted.
    if (! (energy >= LoudnessMeterState::tables().binBoundary[0]))
        return;

    if (d.useHistogram)
        countBin (d.shortTermHistogram, LoudnessMeterState::histogramIndex (energy), d.shortTermBinsFirst, d.shortTermBinsEnd);
    else if (! d.shortTermList.append (energy))
    {
        failed = true;
        return;
    }
    ++d.rangeBlocks;
}
} // namespace

namespace
{
/** One chunk of addFrames, at most the frames that complete the current 100 ms (the first:
    400 ms) piece; a completed piece stores its gating and short-term blocks. */
int measureChunk (LoudnessMeterState* state, const float* src, double scale, std::size_t chunk, WeightedSource* shared)
{
    auto& d = *state->d;
    const std::size_t channels = state->channels;
    const std::size_t fp100 = d.framesPer100ms;

    filterChunk (*state, src, scale, chunk, shared);
    d.writeIndex += chunk * channels;
    // An unfinished piece only moves the counters on. The short-term counter is only advanced
    // while Range is enabled, so that blocks count from when the range is measured.
    if (chunk < d.neededFrames)
    {
        if (LoudnessMeterState::isEnabled (state, Mode::Range))
            d.shortTermCounter += chunk;
        d.neededFrames -= chunk;
        return Error::Success;
    }

    if (LoudnessMeterState::isEnabled (state, Mode::Integrated))
    {
        const auto* gating = d.gatingFromMomentary ? d.momentarySums.get() : d.gatingSums.get();
        // Stores the 400 ms gating block that ends at this piece's end.
        const int result = LoudnessMeterState::blockEnergy (state, 4 * fp100, nullptr, gating);
        if (result != Error::Success)
            return result;
    }

    if (LoudnessMeterState::isEnabled (state, Mode::Range))
    {
        d.shortTermCounter += chunk;
        // The first short-term block comes after 3 s of counted frames. Resetting to 29 pieces
        // makes one more block every 100 ms: at 4800 frames per 100 ms, blocks come at 144000
        // counted frames, then every 4800.
        if (d.shortTermCounter >= 30 * fp100)
        {
            bool failed = false;
            countShortTermBlock (*state, failed);
            if (failed)
                return Error::OutOfMemory;
            d.shortTermCounter = 29 * fp100;
        }
    }

    // Every later piece completes 100 ms, the step between gating blocks.
    d.neededFrames = fp100;
    // The ring is whole segments and every piece ends on a segment boundary, so the write index
    // reaches the end exactly and wraps.
    if (d.writeIndex == d.ringFrames * channels)
        d.writeIndex = 0;
    return Error::Success;
}

/** The chunks of addFrames: the first completes the 400 ms a gating block needs, the others
    end on 100 ms boundaries. */
int measureFrames (LoudnessMeterState* state, const float* samples, double scale, std::size_t frames, WeightedSource* shared)
{
    const std::size_t channels = state->channels;
    const float* src = samples;
    while (frames > 0)
    {
        const std::size_t chunk = std::min (frames, state->d->neededFrames);
        const int result = measureChunk (state, src, scale, chunk, shared);
        if (result != Error::Success)
            return result;
        // Source-fed calls pass null samples, so only the frame count moves.
        if (src != nullptr)
            src += chunk * channels;
        frames -= chunk;
    }
    return Error::Success;
}

/** Off its leader's list of followers, with nothing copied. */
void leaveLeader (LoudnessMeterState& st) noexcept
{
    auto& d = *st.d;
    if (d.leader == nullptr)
        return;
    auto& list = d.leader->d->followers;
    list.erase (std::remove (list.begin(), list.end(), &st), list.end());
    d.leader = nullptr;
}

/** Its followers go on alone, each with an exact copy of what it read. */
void releaseFollowers (LoudnessMeterState& st)
{
    // Each stopFollowing removes the follower from this list through leaveLeader, so the loop ends
    // once all have gone.
    auto& followers = st.d->followers;
    while (! followers.empty())
        stopFollowing (*followers.back());
}

/** A follower stops following and goes on with an exact copy of what it read. */
void stopFollowing (LoudnessMeterState& st)
{
    auto& d = *st.d;
    if (d.leader == nullptr)
        return;
    const auto& l = *d.leader->d;
    const auto c = (int) d.leaderChannel;
    // Copies the leader's channel c into the follower's own channel 0, per kind.
    const auto copy = [c] (PluginRunningStatistics* own, const PluginRunningStatistics* from) {
        if (own != nullptr && from != nullptr)
            own->copyChannelExactly (*from, c, 0);
    };
    copy (d.momentarySums.get(), l.momentarySums.get());
    copy (d.shortTermSums.get(), l.shortTermSums.get());
    copy (d.rangeSums.get(), l.rangeSums.get());
    if (! d.gatingFromMomentary)
        copy (d.gatingSums.get(), l.gatingFromMomentary ? l.momentarySums.get() : l.gatingSums.get());
    const std::size_t stride = d.leader->channels;
    for (std::size_t s = 0; s < d.segmentSums.size(); ++s)
        d.segmentSums[s] = l.segmentSums[s * stride + d.leaderChannel];
    // Marks the own storage as written, since the copied segment sums have to be zeroed on
    // restart.
    d.ringWritten = true;
    leaveLeader (st);
}

void letGo (LoudnessMeterState& st)
{
    leaveLeader (st);
    releaseFollowers (st);
}

/** A follower, and the followers of a leader, go on alone. */
void endFollowing (LoudnessMeterState& st)
{
    stopFollowing (st);
    releaseFollowers (st);
}

/** Whether a one-channel state keeps what a channel of `leader` keeps: rate, 100 ms, ring,
    running block and running sums with their windows. */
bool keepsAlike (const LoudnessMeterState& st, const LoudnessMeterState& leader) noexcept
{
    const auto& d = *st.d;
    const auto& l = *leader.d;
    const auto same = [] (const PluginRunningStatistics* a, const PluginRunningStatistics* b) {
        return (a == nullptr) == (b == nullptr) && (a == nullptr || a->getWindowLength() == b->getWindowLength());
    };
    // The windows and positions must match for the follower's reads of the leader's sums to mean
    // the same frames as its own.
    return st.channels == 1 && st.sampleRate == leader.sampleRate && d.framesPer100ms == l.framesPer100ms && d.ringFrames == l.ringFrames
        && d.runningBlock == l.runningBlock && d.gatingFromMomentary == l.gatingFromMomentary
        && same (d.momentarySums.get(), l.momentarySums.get()) && same (d.shortTermSums.get(), l.shortTermSums.get())
        && same (d.gatingSums.get(), l.gatingSums.get()) && same (d.rangeSums.get(), l.rangeSums.get());
}

/** Whether a follower can take the next frames in step with its leader: fed alike since both
    started, keeping alike, with the same running sums fed (mode), its channel included in both. */
bool inStep (const LoudnessMeterState& st, const LoudnessMeterState& leader) noexcept
{
    const auto& d = *st.d;
    const auto& l = *leader.d;
    // The follower's write index counts one-channel values, so it equals the leader's frame
    // position. The same low mode bits mean that the same running sums are fed.
    return d.leader == &leader && keepsAlike (st, leader) && d.neededFrames == l.neededFrames
        && d.writeIndex == l.writeIndex / leader.channels && d.windowSums.written == l.windowSums.written
        && (st.mode & 0x0fu) == (leader.mode & 0x0fu) && (! d.gatingFromMomentary || LoudnessMeterState::isEnabled (&st, Mode::Integrated))
        && d.channelMap[0] != LoudnessChannelPosition::Excluded && l.channelMap[d.leaderChannel] != LoudnessChannelPosition::Excluded;
}

/** The peaks an addFrames of a source's last frames would find, as the source found them. */
void takeSourcePeaks (LoudnessMeterState& st, const LoudnessMeterState& source, const unsigned* channels) noexcept
{
    auto& d = *st.d;
    const auto& from = *source.d;
    for (std::size_t c = 0; c < st.channels; ++c)
    {
        // A disabled kind reads 0, as a fresh addFrames would leave it.
        d.samplePeak[c] = LoudnessMeterState::isEnabled (&st, Mode::SamplePeak) ? from.samplePeak[channels[c]] : 0.0;
        d.truePeak[c] = LoudnessMeterState::isEnabled (&st, Mode::TruePeak) && d.interpolator != nullptr ? from.truePeak[channels[c]] : 0.0;
    }
}

WeightedSource sourceOfLast (const LoudnessMeterState& source, const unsigned* channels, std::size_t frames, bool keepRing) noexcept
{
    const auto& from = *source.d;
    const std::size_t ring = from.ringFrames;
    // The source ring frame frames back from the source's write position. For example, a
    // 17640-frame ring at frame 1000 and 4800 frames gives (1000 + 17640 - 4800) % 17640 = 13840.
    return { &source, channels, (from.writeIndex / source.channels + ring - frames % ring) % ring, keepRing };
}
} // namespace

int LoudnessMeterState::addFrames (LoudnessMeterState* state, const float* samples, double scale, std::size_t frames)
{
    auto& d = *state->d;
    if (d.leader != nullptr || ! d.followers.empty())
        endFollowing (*state); // fed apart from its leader or followers
    // Peaks are per call: each call starts them at 0.
    std::fill (d.samplePeak.begin(), d.samplePeak.end(), 0.0);
    std::fill (d.truePeak.begin(), d.truePeak.end(), 0.0);

    // Null samples measure nothing: no frames are added and the ring does not move.
    if (samples == nullptr)
        return Error::Success;
    return measureFrames (state, samples, scale, frames, nullptr);
}

int LoudnessMeterState::addFramesFrom (LoudnessMeterState* state, const LoudnessMeterState* source, const unsigned* channels, std::size_t frames,
                                       bool keepRing)
{
    if (state->d->leader != nullptr || ! state->d->followers.empty())
        endFollowing (*state); // fed apart from its leader or followers
    WeightedSource shared = sourceOfLast (*source, channels, frames, keepRing);
    takeSourcePeaks (*state, *source, channels);
    return measureFrames (state, nullptr, 1.0, frames, &shared);
}

int LoudnessMeterState::addFramesFrom (LoudnessMeterState* state, const LoudnessMeterState* source, const unsigned* channels, std::size_t frames,
                                       bool keepRing, const Follower* followers, std::size_t followerCount)
{
    auto& d = *state->d;
    followerCount = std::min<std::size_t> (followerCount, maxChannels);
    // Only followers listed with keepRing false may go on following.
    const auto given = [&] (const LoudnessMeterState* f) {
        for (std::size_t i = 0; i < followerCount; ++i)
            if (followers[i].state == f)
                return ! followers[i].keepRing;
        return false;
    };
    // Those not fed in step now go on alone, before this state moves on.
    stopFollowing (*state);
    for (std::size_t i = d.followers.size(); i-- > 0;)
        if (auto* f = d.followers[i]; ! given (f) || ! inStep (*f, *state))
            stopFollowing (*f);
    // A listed state following another leader, or none, goes on alone, its own followers too.
    for (std::size_t i = 0; i < followerCount; ++i)
        if (followers[i].state->d->leader != state)
            endFollowing (*followers[i].state);

    std::array<WeightedSource, maxChannels> sources;
    WeightedSource shared = sourceOfLast (*source, channels, frames, keepRing);
    takeSourcePeaks (*state, *source, channels);
    for (std::size_t i = 0; i < followerCount; ++i)
    {
        sources[i] = sourceOfLast (*source, followers[i].channels, frames, followers[i].keepRing);
        takeSourcePeaks (*followers[i].state, *source, followers[i].channels);
    }

    int result = Error::Success;
    // Each chunk goes to the leader first, then to each in-step follower with the same chunk
    // length, so they complete their pieces together. A follower's error is kept for the end,
    // while the leader's returns at once.
    for (std::size_t left = frames; left > 0;)
    {
        const std::size_t chunk = std::min (left, d.neededFrames);
        if (const int r = measureChunk (state, nullptr, 1.0, chunk, &shared); r != Error::Success)
            return r;
        for (std::size_t i = 0; i < followerCount; ++i)
            if (followers[i].state->d->leader == state)
                if (const int r = measureChunk (followers[i].state, nullptr, 1.0, chunk, &sources[i]); r != Error::Success)
                    result = r;
        left -= chunk;
    }
    // Listed states that do not follow this one take the same frames from the source afterwards,
    // on their own.
    for (std::size_t i = 0; i < followerCount; ++i)
        if (followers[i].state->d->leader != state)
            if (const int r = measureFrames (followers[i].state, nullptr, 1.0, frames, &sources[i]); r != Error::Success)
                result = r;
    return result;
}

int LoudnessMeterState::blockEnergy (LoudnessMeterState* state, std::size_t frames, double* out, const PluginRunningStatistics* sums)
{
    auto& d = *state->d;
    // Zero frames would divide by zero, so the call fails instead.
    if (frames == 0)
        return Error::InvalidMode;

    const double sum = sums != nullptr ? runningEnergy (*state, *sums) : ringEnergy (*state, std::min (frames, d.ringFrames));
    // Divided by frames, not channels: the energy is the weighted sum of the channels' mean
    // squares.
    const double energy = sum / (double) frames;

    if (out != nullptr)
    {
        *out = energy;
        return Error::Success;
    }

    // The -70 LUFS absolute gate; NaN is dropped too.
    if (! (energy >= tables().binBoundary[0]))
        return Error::Success;

    if (d.useHistogram)
        countBin (d.blockHistogram, histogramIndex (energy), d.blockBinsFirst, d.blockBinsEnd);
    else if (! d.blockList.append (energy))
        return Error::OutOfMemory;

    // Counted even when a list without capacity dropped the energy.
    ++d.storedBlocks;
    return Error::Success;
}

void LoudnessMeterState::shareGatingSums (LoudnessMeterState* state) noexcept
{
    auto& d = *state->d;
    const auto untouched = [] (const PluginRunningStatistics& sums) {
        for (int c = 0; c < sums.getNumChannels(); ++c)
            if (sums.getCount (c) != 0.0 || ! sums.getValues (c).empty())
                return false;
        return true;
    };
    // Sharing is only switched on while both sums are unused and shaped alike, so their contents
    // are still identical; once on, it stays on until ownGatingSums or restart.
    d.gatingFromMomentary = d.gatingFromMomentary
                         || (d.gatingSums != nullptr && d.momentarySums != nullptr
                             && d.gatingSums->getWindowLength() == d.momentarySums->getWindowLength()
                             && d.gatingSums->getNumChannels() == d.momentarySums->getNumChannels() && untouched (*d.gatingSums)
                             && untouched (*d.momentarySums));
}

void LoudnessMeterState::ownGatingSums (LoudnessMeterState* state)
{
    auto& d = *state->d;
    if (! d.gatingFromMomentary)
        return;
    // The momentary sums hold exactly what the gating sums would hold, so an exact copy takes over
    // from them.
    d.gatingSums->copyExactly (*d.momentarySums);
    d.gatingFromMomentary = false;
}

void LoudnessMeterState::follow (LoudnessMeterState* state, LoudnessMeterState* leader, unsigned channel)
{
    auto& d = *state->d;
    auto& l = *leader->d;
    // Quietly does nothing unless both states are unfed, neither weighs only, the state is free of
    // any link, the leader follows no one, and the channel exists; a leader may take several
    // followers.
    if (state == leader || d.leader != nullptr || ! d.followers.empty() || l.leader != nullptr || channel >= leader->channels
        || d.windowSums.written != 0 || l.windowSums.written != 0 || d.weighOnly || l.weighOnly)
        return;
    if (! keepsAlike (*state, *leader))
        return;
    d.leader = leader;
    d.leaderChannel = channel;
    l.followers.push_back (state);
}

void LoudnessMeterState::ownSums (LoudnessMeterState* state)
{
    endFollowing (*state);
    ownGatingSums (state);
}

void LoudnessMeterState::rebaseRunningSums (LoudnessMeterState* state)
{
    auto& d = *state->d;
    ownSums (state);
    // Each running sum keeps only its last runningBlock values.
    for (auto* sums : { d.gatingSums.get(), d.rangeSums.get(), d.momentarySums.get(), d.shortTermSums.get() })
        if (sums != nullptr)
            sums->retainRecent (d.runningBlock);
}

//==============================================================================
int LoudnessMeterState::gatedLoudness (const LoudnessMeterState* state, double& out)
{
    if (! isEnabled (state, Mode::Integrated))
        return Error::InvalidMode;

    const auto& d = *state->d;
    const auto& t = tables();
    double count = 0.0, sum = 0.0;

    // Empty bins add exact zeros to the sums: they are passed over.
    if (d.useHistogram)
    {
        for (std::size_t i = d.blockBinsFirst; i < d.blockBinsEnd; ++i)
        {
            if (d.blockHistogram[i] == 0)
                continue;
            count += d.blockHistogram[i];
            // Histogram mode stands each block in for its bin's centre energy.
            sum += d.blockHistogram[i] * t.binEnergy[i];
        }
    }
    else
    {
        count = (double) d.blockList.size();
        sum = sumOf (d.blockList.entries.data(), d.blockList.size());
    }

    if (count == 0.0)
    {
        out = -std::numeric_limits<double>::infinity();
        return Error::Success;
    }

    const double threshold = sum / count * t.relativeGateFactor;
    double gatedCount = 0.0, gatedSum = 0.0;

    if (d.useHistogram)
    {
        // Bins below the counted span are empty, so the loop starts at the later of the gate bin
        // and the span's start.
        for (std::size_t i = std::max (gateStartBin (threshold), d.blockBinsFirst); i < d.blockBinsEnd; ++i)
        {
            if (d.blockHistogram[i] == 0)
                continue;
            gatedCount += d.blockHistogram[i];
            gatedSum += d.blockHistogram[i] * t.binEnergy[i];
        }
    }
    else
    {
        for (const double e : d.blockList.entries)
        {
            if (e >= threshold)
            {
                gatedCount += 1.0;
                gatedSum += e;
            }
        }
    }

    out = gatedCount == 0.0 ? -std::numeric_limits<double>::infinity() : energyToLoudness (gatedSum / gatedCount);
    return Error::Success;
}

int LoudnessMeterState::loudnessRange (const LoudnessMeterState* state, double& out)
{
    if (! isEnabled (state, Mode::Range))
        return Error::InvalidMode;

    const auto& d = *state->d;
    const auto& t = tables();

    if (d.useHistogram)
    {
        const auto& hist = d.shortTermHistogram;
        // Empty bins add exact zeros to the sums: only the counted span is summed.
        double count = 0.0, power = 0.0;
        for (std::size_t i = d.shortTermBinsFirst; i < d.shortTermBinsEnd; ++i)
        {
            count += hist[i];
            power += hist[i] * t.binEnergy[i];
        }
        if (count == 0.0)
        {
            out = 0.0;
            return Error::Success;
        }

        // The range gate lies 20 dB below the mean energy of the counted short-term blocks.
        const std::size_t start = gateStartBin (power / count * t.rangeGateFactor);
        std::uint64_t above = 0;
        for (std::size_t i = std::max (start, d.shortTermBinsFirst); i < d.shortTermBinsEnd; ++i)
            above += hist[i];
        if (above == 0)
        {
            out = 0.0;
            return Error::Success;
        }

        // Ranks of the 10th and 95th percentiles among the blocks above the gate, rounded: with 21
        // blocks, low is 2 and high is 19.
        const auto low = (std::uint64_t) ((double) (above - 1) * 0.1 + 0.5);
        const auto high = (std::uint64_t) ((double) (above - 1) * 0.95 + 0.5);
        std::uint64_t running = 0;
        std::size_t j = start;
        // Adds bins until the count passes the rank, so bin j - 1 holds it. This always ends
        // within the counted bins, since low and high are below above.
        while (running <= low && j < binCount)
            running += hist[j++];
        const double lowEnergy = t.binEnergy[j - 1];
        while (running <= high && j < binCount)
            running += hist[j++];
        const double highEnergy = t.binEnergy[j - 1];

        out = energyToLoudness (highEnergy) - energyToLoudness (lowEnergy);
        return Error::Success;
    }

    std::vector<double> energies;
    // Copied so that the stored list, which may be a ring in arrival order, is not changed by the
    // sort; the copy can fail on allocation.
    try
    {
        energies = d.shortTermList.entries;
    }
    catch (const std::bad_alloc&)
    {
        return Error::OutOfMemory;
    }

    if (energies.empty())
    {
        out = 0.0;
        return Error::Success;
    }

    std::sort (energies.begin(), energies.end());
    const double gate = sumOf (energies.data(), energies.size()) / (double) energies.size() * t.rangeGateFactor;
    // Short-term blocks at or above the range gate stay, as in the histogram path.
    const auto first = std::lower_bound (energies.begin(), energies.end(), gate);
    const auto remaining = (std::size_t) (energies.end() - first);
    if (remaining == 0)
    {
        out = 0.0;
        return Error::Success;
    }

    const double* kept = &*first;
    // The same rounded ranks as the histogram path: 11 kept blocks pick index 10 for the high end
    // and 1 for the low end.
    const double highEnergy = kept[(std::size_t) ((double) (remaining - 1) * 0.95 + 0.5)];
    const double lowEnergy = kept[(std::size_t) ((double) (remaining - 1) * 0.1 + 0.5)];
    out = energyToLoudness (highEnergy) - energyToLoudness (lowEnergy);
    return Error::Success;
}

int LoudnessMeterState::loudnessOfFrames (const LoudnessMeterState* state, std::size_t frames, double& out)
{
    if (! holdsFrames (state, frames))
        return Error::InvalidMode;

    out = energyToLoudness (ringEnergy (*state, frames) / (double) frames);
    return Error::Success;
}

bool LoudnessMeterState::holdsFrames (const LoudnessMeterState* state, std::size_t frames) noexcept
{
    const auto& d = *state->d;
    // The frames must fit both the kept window in whole milliseconds and the ring. At 48 kHz with
    // 400 ms, 19200 frames pass; 19201 frames still round down to 400 ms but exceed the
    // 19200-frame ring.
    return frames != 0 && d.windowMs >= frames * 1000 / state->sampleRate && d.ringFrames >= frames;
}

void LoudnessMeterState::ringSquareSums (const LoudnessMeterState* state, std::size_t frames, double* sums)
{
    auto& d = *state->d;
    auto& ws = d.windowSums;
    const std::size_t writeFrame = d.writeIndex / state->channels;
    // Pending window sums are only kept for a stereo state with both channels weighted whose
    // written count matches its ring position, that is, whose chunks went to the write position
    // and not to scratch.
    const bool followed = state->channels == 2 && ! d.weighOnly && frames > 0 && frames <= d.ringFrames
                       && positionWeight (d.channelMap[0]) != 0.0 && positionWeight (d.channelMap[1]) != 0.0
                       && ws.written % d.ringFrames == writeFrame;
    if (followed && ws.windows.empty())
    {
        try
        {
            // A failed allocation leaves the list empty, and the state falls back to summing the
            // ring.
            ws.windows.resize (LoudnessWindowSums::capacity);
        }
        catch (const std::bad_alloc&)
        {
        }
    }
    if (! followed || ws.windows.empty())
    {
        ws.clear();
        ringSums (*state, frames, sums);
        return;
    }

    const auto at = [&ws] (std::size_t j) -> LoudnessWindowSums::Window& { return ws.windows[(ws.first + j) % LoudnessWindowSums::capacity]; };
    const auto pop = [&ws] {
        ws.first = (ws.first + 1) % LoudnessWindowSums::capacity;
        --ws.count;
    };
    // An ask for a new length drops the pending windows of the old one.
    if (ws.length != frames)
        ws.first = ws.count = 0;
    // Windows whose end has already passed were never asked for, and are dropped.
    while (ws.count > 0 && at (0).end < ws.written)
        pop();

    // Windows that end on 100 ms boundaries are read from the segment sums (see ringSums).
    const bool aligned = frames % d.framesPer100ms == 0 && writeFrame % d.framesPer100ms == 0;
    // A window ending now is read from its accumulators, and is unaligned, since an aligned one is
    // read from the segment sums just as cheaply.
    if (ws.count > 0 && at (0).end == ws.written && ! aligned)
    {
        auto& w = at (0);
        if (w.wrap != 0 && ! w.olderDone)
            finishOlderPart (w);
        for (std::size_t c = 0; c < 2; ++c)
        {
            sums[c] = w.sums[c][0] + w.sums[c][1];
            if (w.wrap != 0)
                sums[c] += w.older[c];
        }
        pop();
    }
    else
    {
        ringSums (*state, frames, sums);
    }

    // The window of the ask `ahead` steps on is the first whose frames have not come yet; those
    // before it are pending from the earlier asks.
    const std::uint64_t step = ws.asked && ws.written > ws.lastAsk ? ws.written - ws.lastAsk : 0;
    ws.lastAsk = ws.written;
    ws.asked = true;
    ws.length = frames;
    if (step == 0)
        return;
    // ahead = ceil(frames / step), so the window ending ahead asks from now starts at or after the
    // current frame and all its frames are still to come: for example, 19200 frames asked every
    // 4800 frames end 4 asks ahead.
    const std::uint64_t ahead = (frames + step - 1) / step;
    const std::uint64_t end = ws.written + ahead * step;
    // Nothing is added when the list is full, the window lies too many asks ahead, or a window
    // ending at or after it is already pending.
    if (ahead >= LoudnessWindowSums::capacity || ws.count >= LoudnessWindowSums::capacity || (ws.count > 0 && at (ws.count - 1).end >= end))
        return;
    auto& w = at (ws.count++);
    w = LoudnessWindowSums::Window();
    w.end = end;
    const std::uint64_t endFrame = end % d.ringFrames;
    // wrap is the frame count where the ring's end falls inside the window, or 0 if it does not.
    // For example, with a 17640-frame ring, end 40000 and 13230 frames, the end frame 4720 lies
    // below 13230, so wrap is 35280.
    w.wrap = endFrame < frames ? end - endFrame : 0;
}

int LoudnessMeterState::loudnessOfSums (const LoudnessMeterState* state, std::size_t frames, const double* sums, double& out)
{
    if (! holdsFrames (state, frames))
        return Error::InvalidMode;

    out = energyToLoudness (weightedEnergy (*state, sums) / (double) frames);
    return Error::Success;
}

int LoudnessMeterState::loudnessOfWindow (LoudnessMeterState* state, double& out, long frames)
{
    auto& d = *state->d;
    // -1 asks for the default 400 ms window.
    if (frames == -1)
        frames = (long) (4 * d.framesPer100ms);
    if (frames <= 0)
        return Error::InvalidMode;

    if (d.momentarySums != nullptr && d.momentarySums->getWindowLength() != (int) frames)
    {
        try
        {
            // The sums stop being shared or followed first, since a new window length would no
            // longer match a leader's or the gating sums'; setWindowLength can fail on allocation.
            ownSums (state);
            d.momentarySums->setWindowLength ((int) frames);
        }
        catch (const std::bad_alloc&)
        {
            return Error::OutOfMemory;
        }
        // Keeps the recent values for the new length.
        d.momentarySums->retainRecent ((int) frames);
    }

    // The ring check comes after the resize, so a window longer than the ring still leaves the
    // momentary sums resized.
    if (d.ringFrames < (std::size_t) frames)
        return Error::InvalidMode;

    double energy = 0.0;
    // Read from the momentary sums when they exist, else from the ring.
    blockEnergy (state, (std::size_t) frames, &energy, d.momentarySums.get());
    out = energyToLoudness (energy);
    return Error::Success;
}
