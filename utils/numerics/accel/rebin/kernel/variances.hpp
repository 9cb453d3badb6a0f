// variances.hpp: the variances of rebinned counts, accumulated in the same
// walk as the counts.
//
// A new bin's count is the sum over old bins of fraction * count, with
// fraction = overlap / old_width; for independent counts its variance is the
// sum of (fraction * fraction) * variance over the same old bins. The walks
// (sweep.hpp, lanes.hpp) hand this accumulator every fraction they compute,
// for the same pairs in the same order, and the counts' own arithmetic does
// not change: they come out as without it, bit for bit. No interpreter calls.
#pragma once

#include "kernel/isa.hpp"
#include "kernel/strided.hpp"
#include "rebin/kernel/lanes.hpp"

#include <cstdint>

namespace accel::rebin {
inline namespace ACCEL_ISA {

/// Adds (fraction * fraction) * variances[j] to new_variances[k]: over
/// strided windows (Strided1D, MutStrided1D) for the sweep, packed ones
/// (Packed1D, MutPacked1D) for the lanes.
template <typename In, typename Out>
struct AddVariances {
    In variances;
    Out new_variances;

    void add(std::int64_t k, std::int64_t j, double fraction) const
    {
        new_variances.store(k, new_variances[k] + (fraction * fraction) * variances[j]);
    }

#if defined(__SSE2__)
    /// The two-lane step: lane a in the low half, lane b in the high half,
    /// nothing added where the overlap is not positive (-0.0 is added, as
    /// for the counts).
    void add_two(const Lane &a, const Lane &b, __m128d fraction, __m128d positive) const
    {
        const __m128d share = _mm_mul_pd(_mm_mul_pd(fraction, fraction),
                                         kernel::load_two(variances, a.j, b.j));
        const __m128d sum = _mm_add_pd(kernel::load_two(new_variances, a.k, b.k),
                                       kernel::select(positive, share, _mm_set1_pd(-0.0)));
        kernel::store_two(new_variances, a.k, b.k, sum);
    }
#endif
};

}  // namespace ACCEL_ISA
}  // namespace accel::rebin
