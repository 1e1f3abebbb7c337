/*
 * Returns the number as a var, with NaN and the infinities given as text.
 */
#include <common/util/PluginFormat.h>

#include <cmath>

juce::var formatMinusInfinity (double value)
{
    if (std::isnan (value))
        return "nan";
    if (std::isinf (value))
        return value > 0 ? "inf" : "-inf";
    return value;
}
