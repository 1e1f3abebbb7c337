/*
 * Supplies the engine's millisecond clock and a clamped cubic ease; in a capture run the time
 * follows the rendered sample position rather than the wall clock.
 */
#include <qiv_loudness/params/LoudnessClock.h>

#include <common/params/PluginParams.h>
#include <common/util/PluginRunFlags.h>

#include <chrono>

double getCurrentTimeMs (const PluginParams& params)
{
    if (isCaptureRun())
        return static_cast<double> (params.getSamplePosition()) / static_cast<double> (params.getSampleRate()) * 1000.0;

    using Clock = std::chrono::steady_clock;
    // Set once, on the first call that is not a capture run; C++ static initialisation makes that
    // one-time set-up thread-safe.
    static const Clock::time_point start = Clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start);
    return static_cast<double> (elapsed.count()) / 1000000.0;
}

float smoothStep (float edge0, float edge1, float x)
{
    float t;
    if (edge1 == edge0)
    {
        t = x >= edge1 ? 1.0f : 0.0f;
    }
    else
    {
        t = (x - edge0) / (edge1 - edge0);
        if (t < 0.0f) t = 0.0f;
        else if (t > 1.0f) t = 1.0f;
    }
    return (3.0f - 2.0f * t) * t * t;
}
