// Differential tests against the reference library (libebur128): noise and bursts at several
// rates and channel counts, fed in random call sizes.
#include "LoudnessKernelTestHelpers.h"
#include "TestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <random>

using namespace qiv::test;

namespace
{
struct ReferenceDeleter
{
    // ebur128_destroy takes the pointer's address and frees the state behind it.
    void operator() (ebur128_state* state) const { ebur128_destroy (&state); }
};
using ReferencePtr = std::unique_ptr<ebur128_state, ReferenceDeleter>;

/** Pink noise bursts at random levels with silent gaps, so that both gates take effect. */
std::vector<float> makeBursts (int channels, double rate, double seconds, std::uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> level (-45.0, -3.0), length (0.05, 2.5);
    std::vector<float> signal;
    const auto total = (std::size_t) (seconds * rate);
    // The last burst can run past the total; the resize below trims it.
    while (signal.size() / (std::size_t) channels < total)
    {
        const auto frames = (std::size_t) (length (rng) * rate);
        auto burst = makePinkNoise (channels, frames, (float) dbToGain (level (rng)), (std::uint32_t) rng());
        // About one burst in four is silenced, leaving gaps below the absolute gate.
        if (rng() % 4 == 0)
            std::fill (burst.begin(), burst.end(), 0.0f);
        signal.insert (signal.end(), burst.begin(), burst.end());
    }
    signal.resize (total * (std::size_t) channels);
    return signal;
}

/** Both read silence (below -200 LUFS: filter tails, which the kernel flushes to zero), or
    both read the same loudness. */
void expectSameLoudness (double actual, double expected, const char* what, std::size_t fed)
{
    // Filter tails the reference never flushes leave values far below -200 LUFS, so any reading
    // below -200 counts as silence.
    if (expected < -200.0)
        EXPECT_LT (actual, -200.0) << what << " after " << fed;
    else
        EXPECT_NEAR (actual, expected, 0.01) << what << " after " << fed;
}

/** EBU Tech 3342 over the reference library's short-term loudness, read every 100 ms (the hop
    of the kernel's short-term blocks): absolute gate -70 LUFS, relative gate -20 LU, the 10 %
    and 95 % points of the sorted energies. */
double referenceRange (const std::vector<float>& signal, unsigned channels, unsigned rate)
{
    ReferencePtr ref (ebur128_init (channels, rate, EBUR128_MODE_S));
    // Rounds like the kernel's framesPer100ms: (44105 + 5) / 10 = 4411.
    const std::size_t step = (rate + 5) / 10;
    const std::size_t frames = signal.size() / channels;
    // -70 LUFS turned into an energy: 10^((L + 0.691) / 10).
    const double absoluteGate = std::pow (10.0, (-70.0 + 0.691) / 10.0);
    std::vector<double> energies;
    const juce::ScopedNoDenormals noDenormals;

    for (std::size_t done = 0; done + step <= frames; done += step)
    {
        ebur128_add_frames_float (ref.get(), signal.data() + done * channels, step);
        double shortTerm = 0.0;
        // Short-term values are taken only once 30 steps (3 s) have been fed.
        if (done + step >= 30 * step && ebur128_loudness_shortterm (ref.get(), &shortTerm) == EBUR128_SUCCESS)
        {
            const double energy = std::pow (10.0, (shortTerm + 0.691) / 10.0);
            if (energy >= absoluteGate)
                energies.push_back (energy);
        }
    }
    if (energies.empty())
        return 0.0;

    double mean = 0.0;
    for (const double e : energies)
        mean += e / (double) energies.size();
    std::vector<double> gated;
    for (const double e : energies)
        if (e >= mean * 0.01)
            gated.push_back (e);
    std::sort (gated.begin(), gated.end());
    const auto n = gated.size();
    // Rounded percentile indices: with n = 101, low is gated[10] and high is gated[95].
    const double low = gated[(std::size_t) ((double) (n - 1) * 0.1 + 0.5)];
    const double high = gated[(std::size_t) ((double) (n - 1) * 0.95 + 0.5)];
    return 10.0 * std::log10 (high / low);
}

struct Case
{
    unsigned rate;
    unsigned channels;
    bool bursts;
    bool histogram;
};

void compareWithReference (const Case& c, int runningBlock)
{
    SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels, " << (c.bursts ? "bursts" : "noise")
                                     << (c.histogram ? ", histogram" : ", list") << ", running block " << runningBlock);
    const auto signal = c.bursts ? makeBursts ((int) c.channels, c.rate, 24.0, c.rate + c.channels)
                                 : makeWhiteNoise ((int) c.channels, (std::size_t) c.rate * 12, 0.3f, c.rate + c.channels);

    const unsigned histogram = c.histogram ? LoudnessMeterMode::Histogram : 0u;
    auto st = makeState (c.channels, c.rate, LoudnessMeterMode::Integrated | LoudnessMeterMode::Range | LoudnessMeterMode::TruePeak | histogram, runningBlock);
    ReferencePtr ref (ebur128_init (c.channels, c.rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | (c.histogram ? EBUR128_MODE_HISTOGRAM : 0)));
    ASSERT_NE (st, nullptr);
    ASSERT_NE (ref, nullptr);

    // Window lengths are taken from the kernel's step, so both sides use the same frame counts at
    // rates that are not multiples of ten.
    const std::size_t momentaryFrames = 4 * st->d->framesPer100ms;
    const std::size_t shortTermFrames = 30 * st->d->framesPer100ms;
    std::size_t referenceFed = 0;
    int windowsCompared = 0;

    // Same random call sizes for both; windows compared after every call once they are full.
    const auto peaks = feed (*st, signal, 0, c.rate ^ 0x5eed, [&] (std::size_t fed) {
        const juce::ScopedNoDenormals noDenormals;
        // The reference gets exactly the frames the kernel received since the last callback, so
        // both are read at the same point.
        ASSERT_EQ (ebur128_add_frames_float (ref.get(), signal.data() + referenceFed * c.channels, fed - referenceFed), EBUR128_SUCCESS);
        referenceFed = fed;

        double expected = 0.0, actual = 0.0;
        if (fed >= momentaryFrames)
        {
            ebur128_loudness_momentary (ref.get(), &expected);
            ASSERT_EQ (LoudnessMeterState::loudnessOfFrames (st.get(), momentaryFrames, actual), 0);
            expectSameLoudness (actual, expected, "momentary", fed);
            // The running momentary window exists only when a running block was asked for.
            if (runningBlock != 0)
            {
                ASSERT_EQ (LoudnessMeterState::loudnessOfWindow (st.get(), actual, -1), 0);
                expectSameLoudness (actual, expected, "running momentary", fed);
            }
            ++windowsCompared;
        }
        if (fed >= shortTermFrames)
        {
            ebur128_loudness_shortterm (ref.get(), &expected);
            ASSERT_EQ (LoudnessMeterState::loudnessOfFrames (st.get(), shortTermFrames, actual), 0);
            expectSameLoudness (actual, expected, "short-term", fed);
        }
    });
    EXPECT_GT (windowsCompared, 10);

    double expected = 0.0;
    ebur128_loudness_global (ref.get(), &expected);
    const double integrated = integratedOf (*st);
    ASSERT_TRUE (std::isfinite (expected));
    EXPECT_NEAR (integrated, expected, 0.05);
    // Histogram mode reports the percentiles at 0.1 LU bin centres.
    EXPECT_NEAR (rangeOf (*st), referenceRange (signal, c.channels, c.rate), c.histogram ? 0.1 + 1.0e-9 : 0.01);

    for (unsigned ch = 0; ch < c.channels; ++ch)
    {
        double refSample = 0.0, refTrue = 0.0;
        ebur128_sample_peak (ref.get(), ch, &refSample);
        ebur128_true_peak (ref.get(), ch, &refTrue);
        EXPECT_NEAR (toDb (peaks.sample[ch]), toDb (refSample), 1.0e-4) << "channel " << ch;
        // The kernel's true peak is raised to its sample peak before it is compared with the
        // reference's true peak.
        EXPECT_NEAR (toDb (std::max (peaks.truePeak[ch], peaks.sample[ch])), toDb (refTrue), 1.0e-4) << "channel " << ch;
        // At 192 kHz there is no interpolator, so the true peak stays 0 there.
        if (c.rate < 192000)
        {
            EXPECT_GT (peaks.truePeak[ch], 0.0);
        }
    }
}
} // namespace

TEST (LoudnessReference, MatchesTheReferenceLibrary)
{
    const Case cases[] = {
        { 44100, 2, true, true },
        { 48000, 1, true, true },
        { 48000, 2, false, false },
        { 48000, 6, true, true },
        { 96000, 2, true, false },
        { 96000, 6, false, true },
        { 192000, 2, true, true },
        { 44100, 6, false, false },
    };
    for (const auto& c : cases)
        compareWithReference (c, 0);
}

TEST (LoudnessReference, MatchesTheReferenceLibraryWithRunningSums)
{
    const Case cases[] = { { 48000, 2, true, true }, { 44100, 6, true, false }, { 96000, 1, false, true } };
    for (const auto& c : cases)
        compareWithReference (c, 4096);
}

TEST (LoudnessReference, ResultsDoNotDependOnCallSizes)
{
    const auto signal = makeBursts (2, 48000, 20.0, 99);
    const unsigned mode = LoudnessMeterMode::Integrated | LoudnessMeterMode::Range | LoudnessMeterMode::TruePeak | LoudnessMeterMode::Histogram;

    for (const int runningBlock : { 0, 4096 })
    {
        auto whole = makeState (2, 48000, mode, runningBlock);
        // The state fed in fixed 4096-frame calls is the baseline; each seed then feeds the same
        // signal in different random call sizes.
        const auto reference = feed (*whole, signal, 4096);
        for (const std::uint32_t seed : { 1u, 2u, 3u })
        {
            auto st = makeState (2, 48000, mode, runningBlock);
            const auto peaks = feed (*st, signal, 0, seed);
            EXPECT_NEAR (integratedOf (*st), integratedOf (*whole), 1.0e-9);
            EXPECT_NEAR (rangeOf (*st), rangeOf (*whole), 1.0e-9);
            EXPECT_EQ (st->d->storedBlocks, whole->d->storedBlocks);
            for (int ch = 0; ch < 2; ++ch)
            {
                // Sample peaks must match exactly, since they do not depend on how the frames are
                // split into calls; true peaks may differ by 1e-6.
                EXPECT_EQ (peaks.sample[(std::size_t) ch], reference.sample[(std::size_t) ch]);
                EXPECT_NEAR (peaks.truePeak[(std::size_t) ch], reference.truePeak[(std::size_t) ch], 1.0e-6);
            }
        }
    }
}
