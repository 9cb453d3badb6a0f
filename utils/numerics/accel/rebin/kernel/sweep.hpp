// sweep.hpp: the sweep that shares old bins' counts among new bins.
//
// Each old bin j (edges old_edges[j], old_edges[j+1]) hands each new bin k
// the fraction overlap / old_width of its count, where the overlap is
// min(old_right, new_right) - max(new_left, old_left). New bins whose right
// edge lies at or left of the old bin's left edge are passed over for good,
// so with ascending edges the sweep is linear. Every comparison with a NaN is
// false, which decides where NaN edges and counts end up. No interpreter
// calls; any strides, any values.
#pragma once

#include "kernel/isa.hpp"
#include "kernel/strided.hpp"

#include <cstdint>

namespace accel::rebin {
inline namespace ACCEL_ISA {

/// Adds to new_counts[k] the share of an old bin's count (edges old_left,
/// old_right, width old_width) that falls into a new bin (new_left,
/// new_right), if they overlap: the quotient first, then the product, then
/// the sum. The one place of this arithmetic outside the vector step of
/// lanes.hpp.
template <typename Counts>
inline void add_share(const Counts &new_counts, std::int64_t k, double old_left,
                      double old_right, double old_width, double new_left, double new_right,
                      double count)
{
    const double upper = old_right > new_right ? new_right : old_right;
    const double lower = new_left > old_left ? new_left : old_left;
    const double overlap = upper - lower;
    if (overlap > 0)
        new_counts.store(k, new_counts[k] + (overlap / old_width) * count);
}

/// Adds every old bin's shares into new_counts[0 .. new_n). The caller
/// guarantees old_edges.n > old_n, counts.n >= old_n, new_edges.n > new_n and
/// new_counts.n >= new_n.
inline void rebin_sweep(kernel::Strided1D old_edges, kernel::Strided1D counts,
                        std::int64_t old_n, kernel::Strided1D new_edges, std::int64_t new_n,
                        kernel::MutStrided1D new_counts)
{
    std::int64_t i = 0;   // first new bin that can still receive counts
    for (std::int64_t j = 0; j < old_n; ++j) {
        const double old_left = old_edges[j];
        const double old_right = old_edges[j + 1];
        const double old_width = old_right - old_left;
        if (old_width <= 0)
            continue;   // empty or reversed: its count is dropped (a NaN width goes on)
        while (i < new_n && new_edges[i + 1] <= old_left)
            ++i;
        for (std::int64_t k = i; k < new_n && new_edges[k] < old_right; ++k)
            add_share(new_counts, k, old_left, old_right, old_width, new_edges[k],
                      new_edges[k + 1], counts[j]);
    }
}

}  // namespace ACCEL_ISA
}  // namespace accel::rebin
