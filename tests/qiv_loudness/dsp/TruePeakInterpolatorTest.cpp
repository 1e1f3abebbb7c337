// The oversampling interpolator's outputs, whatever the vector width it runs with: each output is
// the sum of its phase's taps times the inputs, added tap after tap from the newest input.
#include <qiv_loudness/dsp/TruePeakInterpolator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

TEST (TruePeakInterpolator, EachOutputIsItsTapsAddedInOrder)
{
    // Noise whose level changes every 700 frames (quiet stretches the interpolator may pass over
    // once the peak is known), a silent stretch, and single loud samples.
    constexpr int channels = 2, frames = 24000, maxFrames = 4800;
    std::vector<std::vector<float>> signal (channels, std::vector<float> (frames));
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const float level = (i / 700) % 4 == 0 ? 0.9f : ((i / 700) % 4 == 1 ? 1.0e-3f : 0.05f * (float) (c + 1));
            signal[(std::size_t) c][(std::size_t) i] = i >= 15000 && i < 16000 ? 0.0f : level * noise (rng);
        }
    signal[0][9001] = 1.5f;
    signal[1][17777] = -2.0f;

    for (const int factor : { 4, 2 })
    {
        SCOPED_TRACE (factor);
        TruePeakInterpolator interpolator;
        ASSERT_TRUE (interpolator.prepare (factor, channels, maxFrames));
        const int delay = interpolator.getDelay();

        // The largest |output| of frames [from, from + count) of a channel, added in float.
        const auto reference = [&] (int c, int from, int count) {
            float peak = 0.0f;
            for (int n = from; n < from + count; ++n)
                for (int p = 0; p < factor; ++p)
                {
                    float sum = 0.0f;
                    for (int i = 0; i < delay; ++i)
                        sum += interpolator.getCoefficient (i, p) * (n - i >= 0 ? signal[(std::size_t) c][(std::size_t) (n - i)] : 0.0f);
                    peak = std::max (peak, std::fabs (sum));
                }
            return peak;
        };

        // Calls of many sizes, around the interpolator's stretches of 16 and 32 frames; every
        // other call passes the peak so far as the floor, as the kernel does within a block.
        const int sizes[] = { 1, 7, 31, 32, 33, 100, 512, 4800, 47, 2048, 16, 999 };
        int done = 0, call = 0;
        float floors[channels] = {};
        while (done < frames)
        {
            const int n = std::min (frames - done, sizes[call % std::size (sizes)]);
            for (int c = 0; c < channels; ++c)
            {
                std::copy_n (signal[(std::size_t) c].begin() + done, n, interpolator.getInput());
                const float floor = call % 2 == 0 ? 0.0f : floors[c];
                const float peak = interpolator.process (c, n, floor);
                ASSERT_EQ (peak, std::max (floor, reference (c, done, n))) << "channel " << c << ", frames " << done << " + " << n;
                floors[c] = std::max (floors[c], peak);
            }
            done += n;
            ++call;
        }
    }
}
