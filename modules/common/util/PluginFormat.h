// Small value helpers shared by the text and JSON writers.
#pragma once

#include <juce_core/juce_core.h>

/** NaN gives "nan", +inf "inf", -inf "-inf"; every finite value the number itself. */
juce::var formatMinusInfinity (double value);

/** The smallest multiple of m that is not below n (m > 0). */
template <typename Int>
constexpr Int ceilMultiple (Int n, Int m) noexcept
{
    return ((n + m - 1) / m) * m;
}
