// Writes the assets of the built-in self tests into a folder (the "test/" folder below the
// working directory of a self-test run), from fixed seeds, 24-bit WAV at 44.1 kHz stereo:
//   pink-noise-5s-stereo.wav  5 s of pink noise, exactly 220500 frames: an even number of
//                             blocks of 1024 and of 2048 samples (216 and 108, the last one
//                             padded), as the block-size test compares them pairwise;
//   drum-loop-stereo.wav      6 s of kick, snare, hi-hat and roll hits on a 16th-note grid at
//                             120 BPM, every hit starting at full level and cut to exact digital
//                             silence at least 50 ms (2204 frames) before the next one. The loop
//                             starts with a hit and ends in silence.
// The self tests state what they expect of these files; changing them changes those numbers.
#include "TestAudioFiles.h"

#include <cmath>
#include <iostream>
#include <numbers>
#include <string>

namespace
{
constexpr double assetRate = 44100.0;
constexpr int stepFrames = 5512;  // a 16th note at 120 BPM
constexpr int loopSteps = 48;     // three bars
constexpr int tailFrames = 3528;  // 80 ms of silence after the last hit

// One step per character: K kick, S snare, H hi-hat, R roll (a short buzz), . rest.
constexpr const char* pattern = "KHSHKHSRKHSHKKSHKHSHKHSRKH.HKHSRKHSHKKSHKHSRKHSH";
static_assert (std::char_traits<char>::length ("KHSHKHSRKHSHKKSHKHSHKHSRKH.HKHSRKHSHKKSHKHSRKHSH") == loopSteps);

struct Hit
{
    double seconds;     ///< length before the cut to silence
    double decay;       ///< time constant of the envelope, s
    double startHz;     ///< pitch of the tone part at the onset
    double endHz;       ///< pitch it falls to
    double tone, noise; ///< amplitudes of the tone and the noise part
    double right;       ///< level of the right channel relative to the left
};

Hit hitOf (char symbol)
{
    switch (symbol)
    {
        case 'K': return { 0.075, 0.020, 160.0, 50.0, 0.85, 0.05, 0.9 };
        case 'S': return { 0.075, 0.018, 220.0, 180.0, 0.35, 0.45, 0.8 };
        case 'H': return { 0.035, 0.010, 0.0, 0.0, 0.0, 0.35, 1.0 };
        default: return { 0.075, 0.025, 240.0, 200.0, 0.25, 0.40, 0.75 }; // roll
    }
}

juce::AudioBuffer<float> makeDrumLoop()
{
    const int frames = loopSteps * stepFrames + tailFrames;
    juce::AudioBuffer<float> loop (2, frames);
    loop.clear();
    const auto noise = qiv::test::makeWhiteNoise (1, (std::size_t) frames, 1.0f, 1770);

    for (int step = 0; step < loopSteps; ++step)
    {
        if (pattern[step] == '.')
            continue;
        const auto hit = hitOf (pattern[step]);
        const int start = step * stepFrames;
        const int length = std::min ((int) std::lround (hit.seconds * assetRate), frames - start);
        double phase = std::numbers::pi / 2.0; // full level at the onset
        for (int i = 0; i < length; ++i)
        {
            const double t = i / assetRate;
            const double envelope = std::exp (-t / hit.decay);
            const double pitch = hit.endHz + (hit.startHz - hit.endHz) * std::exp (-t / 0.03);
            phase += 2.0 * std::numbers::pi * pitch / assetRate;
            const double x = envelope * (hit.tone * std::sin (phase) + hit.noise * noise[(std::size_t) (start + i)]);
            loop.setSample (0, start + i, (float) x);
            loop.setSample (1, start + i, (float) (x * hit.right));
        }
    }
    return loop;
}

juce::AudioBuffer<float> makePinkNoise()
{
    constexpr int frames = 220500;
    return qiv::test::toBuffer (qiv::test::makePinkNoise (2, frames, 0.5f, 5000), 2);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "Usage: qiv_make_test_assets <folder>\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "Cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    const std::pair<const char*, juce::AudioBuffer<float>> assets[] { { "pink-noise-5s-stereo.wav", makePinkNoise() },
                                                                      { "drum-loop-stereo.wav", makeDrumLoop() } };
    for (const auto& [name, samples] : assets)
    {
        const auto file = folder.getChildFile (name);
        if (! qiv::test::writeAudioFile (file, samples, assetRate))
        {
            std::cerr << "Cannot write " << file.getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}
