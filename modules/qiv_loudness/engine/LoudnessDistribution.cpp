/*
 * Evaluates the two target densities with Boost.Math. refresh caches the skew-normal's shape and
 * its cumulative values at 0 and 1, whose difference is the mass that normalDensity divides by, so
 * the density integrates to 1 over [0, 1]. normalDensity uses the shape of the last refresh.
 */
#include <qiv_loudness/engine/LoudnessDistribution.h>

#include <boost/math/distributions/skew_normal.hpp>
#include <boost/math/distributions/uniform.hpp>

#include <cmath>
#include <limits>

// The infinite cached shape differs from every finite shape, and refresh turns a non-finite shape
// into 0, so the first refresh always computes.
LoudnessDistribution::LoudnessDistribution()
    : LoudnessInterfaceObserver ("LoudnessDistribution"),
      cdfAtZero (-std::numeric_limits<float>::infinity()),
      cdfAtOne (std::numeric_limits<float>::infinity()),
      cachedShape (-std::numeric_limits<float>::infinity())
{
}

LoudnessDistribution::~LoudnessDistribution() = default;

void LoudnessDistribution::refresh (float shape)
{
    if (! std::isfinite (shape))
        shape = 0.0f;

    if (shape == cachedShape)
        return;

    const boost::math::skew_normal_distribution<float> skewNormal (location, scale, shape);
    cdfAtZero = boost::math::cdf (skewNormal, 0.0f);
    cdfAtOne = boost::math::cdf (skewNormal, 1.0f);
    mass = cdfAtOne - cdfAtZero;
    skewShape = shape;
    cachedShape = shape;
}

float LoudnessDistribution::uniformDensity (float u) const
{
    if (! std::isfinite (u))
        return 0.0f;

    return boost::math::pdf (boost::math::uniform_distribution<float> (lower, upper), u);
}

float LoudnessDistribution::normalDensity (float u) const
{
    // The negated tests also turn away a NaN u and a mass that is not positive.
    if (! (u >= 0.0f && u <= 1.0f) || ! (mass > 0.0f))
        return 0.0f;

    return boost::math::pdf (boost::math::skew_normal_distribution<float> (location, scale, skewShape), u) / mass;
}
