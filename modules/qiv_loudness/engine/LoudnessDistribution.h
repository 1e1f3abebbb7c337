// The target densities onto which a Source histogram is mapped: a uniform density on [0, 1]
// and a skew-normal density (location 0.5, scale 0.5) renormalised to [0, 1].
#pragma once

#include <qiv_loudness/interfaces/LoudnessInterfaces.h>

/** An engine member and interface observer ("LoudnessDistribution"); its interface slot 0 is
    the engine, and without one the mapping uses shape 0. Not synchronised: users hold the
    engine's history mutex. */
class LoudnessDistribution : public LoudnessInterfaceObserver
{
public:
    LoudnessDistribution();
    ~LoudnessDistribution() override;

    /** Rebuilds the skew-normal density when the shape changed since the last refresh.
        A non-finite shape counts as 0. */
    void refresh (float shape);

    /** Uniform density at u over [lower, upper]; 0 outside and for a non-finite u. */
    float uniformDensity (float u) const;

    /** Skew-normal density at u divided by its mass on [0, 1]; 0 outside [0, 1] and for a
        non-finite u. */
    float normalDensity (float u) const;

    bool hasEngine() const { return getLoudness() != nullptr; }

    float getLower() const noexcept { return lower; }
    float getUpper() const noexcept { return upper; }
    float getCdfAtZero() const noexcept { return cdfAtZero; }
    float getCdfAtOne() const noexcept { return cdfAtOne; }
    float getMass() const noexcept { return mass; }
    float getCachedShape() const noexcept { return cachedShape; }

private:
    static constexpr float location = 0.5f;
    static constexpr float scale = 0.5f;

    float lower = 0.0f;
    float upper = 1.0f;
    // The skew-normal's shape; the distribution object is made where it is used, so that the
    // engine's header does not bring Boost.Math into every file that includes it.
    float skewShape = 0.0f;
    float cdfAtZero;
    float cdfAtOne;
    float mass = 1.0f;
    float cachedShape;
};
