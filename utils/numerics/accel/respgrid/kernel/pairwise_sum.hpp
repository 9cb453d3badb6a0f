// pairwise_sum.hpp: the sums NumPy's float64 reductions make, operation for
// operation.
//
// np.add.reduce of a float64 vector starts from the identity 0.0 and adds a
// pairwise sum: fewer than 8 values are added one by one to -0.0; up to 128
// go into eight accumulators, one per position modulo 8, which are combined
// as ((r0 + r1) + (r2 + r3)) + ((r4 + r5) + (r6 + r7)) before the values
// after the last full block of 8 are added one by one; longer vectors are
// split in two at half the length rounded down to a multiple of 8, and the
// two halves' sums added. np.nansum is the same sum with every NaN read as
// 0.0. Whether this really is what the running NumPy does is checked against
// its own results before the first native row (numpy/native_rows.cpp);
// where it is not, the module calls NumPy. No interpreter calls.
#pragma once

#include "kernel/isa.hpp"
#include "kernel/simd.hpp"
#include "kernel/strided.hpp"

#include <cstdint>

namespace accel::respgrid {
inline namespace ACCEL_ISA {

/// Each value as it is.
struct AsIs {
    template <class V>
    static V read(V x)
    {
        return x;
    }
};

/// Each value, NaN read as 0.0.
struct NanAsZero {
    template <class V>
    static V read(V x)
    {
        return zero_nan(x);
    }
};

inline constexpr std::int64_t pairwise_block = 128;

template <typename Read>
double pairwise(kernel::Strided1D a, std::int64_t first, std::int64_t n)
{
    using kernel::Scalar;
    if (n < 8) {
        double sum = -0.0;
        for (std::int64_t i = 0; i < n; ++i)
            sum += Read::read(Scalar{a[first + i]}).v;
        return sum;
    }
    if (n <= pairwise_block) {
        // Eight running sums, one per position modulo 8, a vector of them at
        // a time where the values lie one after another.
        double r[8];
        const std::int64_t blocks_end = n - n % 8;
        const auto accumulate = [&]<class V>(std::int64_t stride) {
            constexpr int vectors = 8 / V::lanes;
            const auto at = [&](std::int64_t i) { return a.data + (first + i) * stride; };
            V sums[vectors];
            for (int v = 0; v < vectors; ++v)
                sums[v] = Read::read(V::load(at(v * V::lanes)));
            for (std::int64_t i = 8; i < blocks_end; i += 8)
                for (int v = 0; v < vectors; ++v)
                    sums[v] = sums[v] + Read::read(V::load(at(i + v * V::lanes)));
            for (int v = 0; v < vectors; ++v)
                sums[v].store(r + v * V::lanes);
        };
        if (a.stride == sizeof(double))
            accumulate.template operator()<kernel::Wide>(sizeof(double));
        else
            accumulate.template operator()<Scalar>(a.stride);
        double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (std::int64_t i = blocks_end; i < n; ++i)
            sum += Read::read(Scalar{a[first + i]}).v;
        return sum;
    }
    std::int64_t half = n / 2;
    half -= half % 8;
    return pairwise<Read>(a, first, half) + pairwise<Read>(a, first + half, n - half);
}

/// np.add.reduce(a) for a float64 vector: the pairwise sum added to the
/// reduction's identity 0.0.
inline double numpy_sum(kernel::Strided1D a)
{
    return 0.0 + pairwise<AsIs>(a, 0, a.n);
}

/// np.nansum(a) for a float64 vector.
inline double numpy_nansum(kernel::Strided1D a)
{
    return 0.0 + pairwise<NanAsZero>(a, 0, a.n);
}

}  // namespace ACCEL_ISA
}  // namespace accel::respgrid
