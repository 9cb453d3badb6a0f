// pairwise_sum.hpp: the sums NumPy's float64 reductions make, operation for
// operation.
//
// np.add.reduce of a float64 vector starts from the identity 0.0 and adds a
// pairwise sum: fewer than 8 values are added one by one to -0.0; up to 128
// go into eight accumulators, one per position modulo 8, which are combined
// as ((r0 + r1) + (r2 + r3)) + ((r4 + r5) + (r6 + r7)) before the values
// after the last full block of 8 are added one by one; longer vectors are
// split in two at half the length rounded down to a multiple of 8, and the
// two halves' sums added. NumPy before 2.3 makes such a sum of each buffer's
// worth (np.getbufsize() values) in turn and adds them to the total one by
// one. np.nansum is the same sum with every NaN read as 0.0. Whether this
// really is what the running NumPy does is checked at import against its own
// results (numpy/native_rows.cpp); where it is not, the module calls NumPy.
// No interpreter calls.
#pragma once

#include "kernel/isa.hpp"
#include "kernel/strided.hpp"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace accel::respgrid {
inline namespace ACCEL_ISA {

/// Each value as it is.
struct AsIs {
    static double read(double x) { return x; }
};

/// Each value, NaN read as 0.0.
struct NanAsZero {
    static double read(double x) { return x != x ? 0.0 : x; }
};

inline constexpr std::int64_t pairwise_block = 128;

template <typename Read>
double pairwise(kernel::Strided1D a, std::int64_t first, std::int64_t n)
{
    if (n < 8) {
        double sum = -0.0;
        for (std::int64_t i = 0; i < n; ++i)
            sum += Read::read(a[first + i]);
        return sum;
    }
    if (n <= pairwise_block) {
        double r[8];
        for (int j = 0; j < 8; ++j)
            r[j] = Read::read(a[first + j]);
        const std::int64_t blocks_end = n - n % 8;
        std::int64_t i = 8;
#if defined(__SSE2__)
        if (a.stride == sizeof(double)) {   // the same additions, two lanes at a time
            const kernel::Packed1D p{a.data};
            const auto load = [&](std::int64_t at) {
                return _mm_set_pd(Read::read(p[at + 1]), Read::read(p[at]));
            };
            __m128d r01 = _mm_set_pd(r[1], r[0]), r23 = _mm_set_pd(r[3], r[2]);
            __m128d r45 = _mm_set_pd(r[5], r[4]), r67 = _mm_set_pd(r[7], r[6]);
            for (; i < blocks_end; i += 8) {
                const std::int64_t at = first + i;
                r01 = _mm_add_pd(r01, load(at));
                r23 = _mm_add_pd(r23, load(at + 2));
                r45 = _mm_add_pd(r45, load(at + 4));
                r67 = _mm_add_pd(r67, load(at + 6));
            }
            _mm_storeu_pd(r, r01);
            _mm_storeu_pd(r + 2, r23);
            _mm_storeu_pd(r + 4, r45);
            _mm_storeu_pd(r + 6, r67);
        }
#endif
        for (; i < blocks_end; i += 8)
            for (int j = 0; j < 8; ++j)
                r[j] += Read::read(a[first + i + j]);
        double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i)
            sum += Read::read(a[first + i]);
        return sum;
    }
    std::int64_t half = n / 2;
    half -= half % 8;
    return pairwise<Read>(a, first, half) + pairwise<Read>(a, first + half, n - half);
}

/// The pairwise sums NumPy's reduction adds to its identity 0.0: one of the
/// whole vector, or, with `chunk` > 0, one of each `chunk` values in turn
/// (NumPy before 2.3 reduces a vector a buffer at a time).
template <typename Read>
double numpy_reduction(kernel::Strided1D a, std::int64_t chunk)
{
    if (chunk <= 0 || a.n <= chunk)
        return 0.0 + pairwise<Read>(a, 0, a.n);
    double total = 0.0;
    for (std::int64_t first = 0; first < a.n; first += chunk)
        total += pairwise<Read>(a, first, a.n - first < chunk ? a.n - first : chunk);
    return total;
}

/// np.add.reduce(a) for a float64 vector.
inline double numpy_sum(kernel::Strided1D a, std::int64_t chunk)
{
    return numpy_reduction<AsIs>(a, chunk);
}

/// np.nansum(a) for a float64 vector.
inline double numpy_nansum(kernel::Strided1D a, std::int64_t chunk)
{
    return numpy_reduction<NanAsZero>(a, chunk);
}

}  // namespace ACCEL_ISA
}  // namespace accel::respgrid
