// Short vectors that GCC and Clang map onto one SIMD register where the target has one, for the
// hand-vectorised DSP loops.
#pragma once

#include <cstring>

namespace PluginVectors
{
typedef double Double2 __attribute__ ((vector_size (16)));
typedef long long Index2 __attribute__ ((vector_size (16))); ///< shuffle masks of Double2
typedef float Float4 __attribute__ ((vector_size (16)));
typedef int Int4 __attribute__ ((vector_size (16)));

/** |v| per lane, by clearing the sign bits (NaNs stay NaNs). */
inline Float4 absOf (Float4 v) noexcept
{
    Int4 bits;
    std::memcpy (&bits, &v, sizeof (bits));
    bits &= Int4 { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    std::memcpy (&v, &bits, sizeof (v));
    return v;
}
} // namespace PluginVectors
