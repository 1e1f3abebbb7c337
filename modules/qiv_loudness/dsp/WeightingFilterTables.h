// Coefficient tables of the tabulated weighting designs (ECMA-418 cascades, ITU-R 468 poles).
#pragma once

namespace weighting_tables
{
constexpr int numRates = 8;
constexpr int numEcma418Sections = 22;

/** Per rate 22 sections of (b0, b1, b2, a1, a2); sections 1 to 20 are peaking (b1 = a1). */
extern const double ecma418[numRates][numEcma418Sections][5];

/** Per rate ten analogue pole parameters d0 .. d9 in rad/s. */
extern const double itu468Poles[numRates][10];
} // namespace weighting_tables
