// Integrated loudness and loudness range of the file check against libebur128's exact gating
// (its default mode, every block energy kept), on signals whose 400 ms blocks sit within a
// hundredth of a LU of the relative gate, where binned energies would flip blocks in or out.
#include "FileCheckFixtures.h"
#include "ProgrammeSignal.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace Check = LoudnessFileCheck;
using qiv::test::FixtureFolder;

namespace
{
struct Reference
{
    double integrated = 0.0, range = 0.0, relativeGate = 0.0;
};

/** EBU Tech 3342 over short-term energies: absolute gate at -70 LUFS, relative gate 20 LU
    below their mean, then the 10th and 95th percentiles (nearest rank, as libebur128's exact
    mode ranks them). */
double rangeOf (std::vector<double> energies)
{
    std::erase_if (energies, [] (double e) { return ! (e >= std::pow (10.0, (-70.0 + 0.691) / 10.0)); });
    if (energies.empty())
        return 0.0;
    std::sort (energies.begin(), energies.end());
    double sum = 0.0;
    for (const double e : energies)
        sum += e;
    const auto first = std::lower_bound (energies.begin(), energies.end(), sum / (double) energies.size() * 0.01);
    const std::vector<double> kept (first, energies.end());
    if (kept.empty())
        return 0.0;
    const auto at = [&kept] (double p) { return 10.0 * std::log10 (kept[(std::size_t) ((double) (kept.size() - 1) * p + 0.5)]); };
    return at (0.95) - at (0.1);
}

/** libebur128 in its exact mode over a planar buffer (default channel map), fed 100 ms at a
    time. Integrated loudness and the relative gate are its own; the range is taken over its
    short-term loudness read after every 100 ms from 3 s on (the file check's rate of
    short-term blocks; libebur128's own range takes one per second). */
Reference exactReference (const juce::AudioBuffer<float>& buffer, unsigned rate)
{
    const auto channels = (unsigned) buffer.getNumChannels();
    auto* st = ebur128_init (channels, rate, EBUR128_MODE_I | EBUR128_MODE_S);
    const auto hop = (int) (rate + 5) / 10;
    std::vector<float> interleaved ((std::size_t) hop * channels);
    std::vector<double> shortTerm;
    for (int start = 0; start < buffer.getNumSamples(); start += hop)
    {
        const int n = std::min (hop, buffer.getNumSamples() - start);
        for (int i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c)
                interleaved[(std::size_t) i * channels + c] = buffer.getSample ((int) c, start + i);
        ebur128_add_frames_float (st, interleaved.data(), (std::size_t) n);
        double loudness = 0.0;
        if (n == hop && start + n >= 30 * hop && ebur128_loudness_shortterm (st, &loudness) == EBUR128_SUCCESS)
            shortTerm.push_back (std::pow (10.0, (loudness + 0.691) / 10.0));
    }
    Reference out;
    ebur128_loudness_global (st, &out.integrated);
    ebur128_relative_threshold (st, &out.relativeGate);
    out.range = rangeOf (shortTerm);
    ebur128_destroy (&st);
    return out;
}

/** A 1 kHz stereo tone (right channel 6 dB down): 6 s at -20 dBFS, then one 3 s section per
    offset, each at the level whose blocks read that many LU above the relative gate. A 400 ms
    block holds whole periods at every rate, so the blocks of a section share one energy. The
    gate moves with the quiet levels, so the levels are tuned until it stands still. */
juce::AudioBuffer<float> tonesAtTheGate (int rate, const std::vector<double>& offsets)
{
    const int loudFrames = 6 * rate, sectionFrames = 3 * rate;
    const auto render = [&] (const std::vector<double>& gains) {
        juce::AudioBuffer<float> buffer (2, loudFrames + sectionFrames * (int) gains.size());
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const int section = (i - loudFrames) / sectionFrames;
            const double gain = i < loudFrames ? 0.1 : gains[(std::size_t) section];
            const auto x = (float) (gain * std::sin (2.0 * std::numbers::pi * 1000.0 * i / rate));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, 0.5f * x);
        }
        return buffer;
    };

    // Loudness of the tone at gain 1 (a steady tone: its integrated value is its block value).
    juce::AudioBuffer<float> steady (2, 2 * rate);
    for (int i = 0; i < steady.getNumSamples(); ++i)
    {
        const auto x = (float) std::sin (2.0 * std::numbers::pi * 1000.0 * i / rate);
        steady.setSample (0, i, x);
        steady.setSample (1, i, 0.5f * x);
    }
    const double unitLoudness = exactReference (steady, (unsigned) rate).integrated;

    std::vector<double> gains (offsets.size(), 0.01);
    for (int iteration = 0; iteration < 5; ++iteration)
    {
        const double gate = exactReference (render (gains), (unsigned) rate).relativeGate;
        for (std::size_t k = 0; k < offsets.size(); ++k)
            gains[k] = std::pow (10.0, (gate + offsets[k] - unitLoudness) / 20.0);
    }
    auto buffer = render (gains);

    // The sections' blocks sit where they were meant to, against the gate of the final signal.
    const double gate = exactReference (buffer, (unsigned) rate).relativeGate;
    for (std::size_t k = 0; k < offsets.size(); ++k)
        EXPECT_NEAR (unitLoudness + 20.0 * std::log10 (gains[k]) - gate, offsets[k], 0.0002) << rate << " Hz, section " << k;
    return buffer;
}
} // namespace

TEST (LoudnessFileCheckExactGating, IntegratedAndRangeAgreeWithExactGatingNearTheRelativeGate)
{
    struct Signal
    {
        const char* name;
        std::function<juce::AudioBuffer<float> (int rate)> make;
    };
    const std::vector<double> nearGate { -0.009, -0.004, -0.001, 0.001, 0.004, 0.009 };
    const std::vector<Signal> signals {
        { "tones tuned to the gate", [&] (int rate) { return tonesAtTheGate (rate, nearGate); } },
        { "tones just below the gate", [] (int rate) { return tonesAtTheGate (rate, { -0.006, -0.002, -0.0005 }); } },
        { "programme noise", [] (int rate) { return qiv::test::makeProgramme (24 * rate, rate, 7); } },
    };

    FixtureFolder folder;
    for (const int rate : { 8000, 44100, 48000, 96000, 192000 })
        for (const auto& signal : signals)
        {
            SCOPED_TRACE (juce::String (signal.name) + " at " + juce::String (rate) + " Hz");
            const auto buffer = signal.make (rate);
            const auto reference = exactReference (buffer, (unsigned) rate);
            const auto file = folder.file ("gate.wav");
            ASSERT_TRUE (qiv::test::writeAudioFile (file, buffer, rate, qiv::test::TestAudioFormat::wavFloat32));

            const auto result = Check::measure (file);
            ASSERT_EQ (result.state, Check::ScanState::Complete) << result.message;
            EXPECT_NEAR (result.values[Check::Integrated], reference.integrated, 0.01);
            EXPECT_NEAR (result.values[Check::Lra], reference.range, 0.01);
        }
}
