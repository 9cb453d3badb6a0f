// simd.hpp: the instruction-set headers, and the widest vector of doubles
// the translation unit is built for (four with AVX, two with SSE2, none
// otherwise), for loops that do the same to every element.
#pragma once

#include "kernel/isa.hpp"
#include "kernel/strided.hpp"

#if defined(__AVX__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace accel::kernel {
inline namespace ACCEL_ISA {

#if defined(__AVX__) || defined(__SSE2__)
#if defined(__AVX__)
using Widest = __m256d;
inline Widest splat(double x) { return _mm256_set1_pd(x); }
inline Widest divide(Widest a, Widest b) { return _mm256_div_pd(a, b); }
/// Bit i set where lane i of a is greater than b (a NaN is not).
inline int greater_mask(Widest a, Widest b)
{
    return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GT_OQ));
}
#else
using Widest = __m128d;
inline Widest splat(double x) { return _mm_set1_pd(x); }
inline Widest divide(Widest a, Widest b) { return _mm_div_pd(a, b); }
inline int greater_mask(Widest a, Widest b) { return _mm_movemask_pd(_mm_cmpgt_pd(a, b)); }
#endif
inline constexpr int widest_lanes = sizeof(Widest) / sizeof(double);
#else
inline constexpr int widest_lanes = 1;
#endif

}  // namespace ACCEL_ISA
}  // namespace accel::kernel
