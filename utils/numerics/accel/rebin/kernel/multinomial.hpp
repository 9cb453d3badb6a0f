// multinomial.hpp: whole counts moved onto new bins at random, each count of
// an old bin to one new bin with the probability of the share of the old bin
// that the new bin covers.
//
// The counts of an old bin are split as a multinomial by conditional
// binomials, always in the same order: first the part below the first new
// edge (drawn, and lost), then the new bins it overlaps in ascending order.
// New bin k takes, of the counts still left, a binomial draw with
// probability overlap / (old_right - lower), where lower = max(new_left,
// old_left): the share of what is left of the old bin from the new bin's
// left edge on, so that the draws together are the multinomial of the
// shares overlap / old_width. A new bin that reaches the old bin's right
// edge takes all that is left (probability exactly 1, no draw), so counts
// are never lost inside the new range; what lies beyond the last new edge
// stays undrawn and is lost. Nothing is drawn once no count is left.
//
// The draw itself is the caller's (`Draw`: n, p -> a whole number from 0 to
// n): this header knows no random library. Probabilities outside (0, 1),
// which only edges changed during the walk can give, take no draw: none or
// all of what is left. Every step moves on by at least one bin, whatever
// the edges hold. No interpreter calls.
#pragma once

#include "kernel/isa.hpp"
#include "kernel/strided.hpp"

#include <cstdint>

namespace accel::rebin {
inline namespace ACCEL_ISA {

/// The largest count a bin may hold: every whole number up to it is exact
/// in a double.
inline constexpr double most_counts = 9007199254740992.0;   // 2**53

/// How many of `left` counts a share `p` of them takes: a draw for p in
/// (0, 1), none for less (or NaN), all for more.
template <typename Draw>
inline std::int64_t take(Draw &draw, std::int64_t left, double p)
{
    if (!(p > 0.0))
        return 0;
    if (!(p < 1.0))
        return left;
    const std::int64_t taken = draw(left, p);
    return taken < 0 ? 0 : taken > left ? left : taken;
}

/// Adds to new_counts[0 .. new_n) the whole counts of every old bin, placed
/// at random. The caller guarantees old_edges.n > old_n, counts.n >= old_n,
/// new_edges.n > new_n, new_counts.n >= new_n and new_n >= 1. Counts are
/// read once each; anything but a whole number from 0 to 2**53 is read as
/// its whole part within those bounds (NaN as 0).
template <typename Draw>
inline void place_counts(kernel::Strided1D old_edges, kernel::Strided1D counts,
                         std::int64_t old_n, kernel::Strided1D new_edges, std::int64_t new_n,
                         kernel::MutStrided1D new_counts, Draw &draw)
{
    const double first = new_edges[0];
    std::int64_t i = 0;   // first new bin that can still receive counts
    for (std::int64_t j = 0; j < old_n; ++j) {
        const double count = counts[j];
        if (!(count >= 1.0))
            continue;
        std::int64_t left = static_cast<std::int64_t>(count < most_counts ? count : most_counts);
        const double old_left = old_edges[j];
        const double old_right = old_edges[j + 1];
        const double old_width = old_right - old_left;
        if (!(old_width > 0))
            continue;
        const double below = (old_right < first ? old_right : first) - old_left;
        if (below > 0)
            left -= take(draw, left, below / old_width);
        while (i < new_n && new_edges[i + 1] <= old_left)
            ++i;
        for (std::int64_t k = i; left > 0 && k < new_n && new_edges[k] < old_right; ++k) {
            const double new_left = new_edges[k], new_right = new_edges[k + 1];
            const double upper = old_right > new_right ? new_right : old_right;
            const double lower = new_left > old_left ? new_left : old_left;
            const double overlap = upper - lower;
            if (!(overlap > 0))
                continue;
            const std::int64_t taken = take(draw, left, overlap / (old_right - lower));
            new_counts.store(k, new_counts[k] + static_cast<double>(taken));
            left -= taken;
        }
    }
}

}  // namespace ACCEL_ISA
}  // namespace accel::rebin
