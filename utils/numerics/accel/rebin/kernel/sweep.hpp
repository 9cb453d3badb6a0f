// sweep.hpp: the sweep that shares old bins' counts among new bins.
//
// Each old bin j (edges old_edges[j], old_edges[j+1]) hands each new bin k
// the fraction overlap / old_width of its count, where the overlap is
// min(old_right, new_right) - max(new_left, old_left). New bins whose right
// edge lies at or left of the old bin's left edge are passed over for good,
// so with ascending edges the sweep is linear. Every comparison with a NaN is
// false, which decides where NaN edges and counts end up. No interpreter
// calls; any strides, any values.
//
// What else a walk accumulates for each share is a parameter (`Also`): by
// default nothing, or the variances of the counts (variances.hpp), which
// take the same fraction squared. The counts' arithmetic is the same either
// way, so they come out bit for bit alike.
#pragma once

#include "kernel/isa.hpp"
#include "kernel/strided.hpp"

#include <cstdint>

namespace accel::rebin {
inline namespace ACCEL_ISA {

/// Accumulates nothing beside the counts: the walks of the rebin module.
struct NothingElse {
    void add(std::int64_t /*k*/, std::int64_t /*j*/, double /*fraction*/) const {}
    /// The two-lane step's hook (lanes.hpp).
    template <typename... Any>
    void add_two(const Any &...) const {}
};

/// Adds to new_counts[k] the share of the count of old bin j (edges
/// old_left, old_right, width old_width) that falls into a new bin
/// (new_left, new_right), if they overlap: the quotient first, then the
/// product, then the sum; and hands `also` the same quotient. The one place
/// of this arithmetic outside the vector step of lanes.hpp.
template <typename Counts, typename Also = NothingElse>
inline void add_share(const Counts &new_counts, std::int64_t k, double old_left,
                      double old_right, double old_width, double new_left, double new_right,
                      double count, const Also &also = {}, std::int64_t j = 0)
{
    const double upper = old_right > new_right ? new_right : old_right;
    const double lower = new_left > old_left ? new_left : old_left;
    const double overlap = upper - lower;
    if (overlap > 0) {
        const double fraction = overlap / old_width;
        new_counts.store(k, new_counts[k] + fraction * count);
        also.add(k, j, fraction);
    }
}

/// Adds every old bin's shares into new_counts[0 .. new_n), and hands them
/// to `also`. The caller guarantees old_edges.n > old_n, counts.n >= old_n,
/// new_edges.n > new_n and new_counts.n >= new_n (and what `also` needs).
template <typename Also = NothingElse>
inline void rebin_sweep(kernel::Strided1D old_edges, kernel::Strided1D counts,
                        std::int64_t old_n, kernel::Strided1D new_edges, std::int64_t new_n,
                        kernel::MutStrided1D new_counts, const Also &also = {})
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
                      new_edges[k + 1], counts[j], also, j);
    }
}

}  // namespace ACCEL_ISA
}  // namespace accel::rebin
