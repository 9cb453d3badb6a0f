// lanes.hpp: the walk over old and new bins together, for ascending edges.
//
// With finite, non-decreasing edges the sweep is a merge. Old and new bins are
// walked together, always moving past the bin that ends first (both when they
// end together): every pair of bins with a positive overlap is met, in
// ascending order of old bins for each new bin, and each contribution is
// computed by the same operations as in the general sweep, so the result is
// identical to it.
//
// One walk waits on its own last step: the next edges to compare depend on the
// comparison just made. So the new bins are split into eight runs, and a lane
// walks each run from the first old bin that can reach it. A new bin receives
// the shares of its own lane only, in the same order as in the whole walk, so
// the lanes can run interleaved; two lanes share one register, and so one
// division instruction.
//
// The vector step takes no data-dependent branch: nothing is added where the
// overlap is not positive by adding -0.0, which leaves every value, -0.0
// included, as it is.
//
// Every step moves a lane past at least one bin, whatever the edges hold: a
// lane moves past its new bin unless the old bin ends strictly before it, so
// a NaN (which no check can rule out, since the arrays may change under the
// walk) moves it on instead of holding it in place. A walk therefore ends
// after at most old_n + new_n steps per lane.
//
// What a walk accumulates beside the counts is a parameter, as in the sweep
// (sweep.hpp): each step hands it the lanes' fractions; the counts' steps are
// the same whatever it is.
//
// Included once by each instruction-set variant (lanes_<isa>.cpp), whose
// ACCEL_ISA puts all of it in a namespace of its own; no std template is
// used, so nothing here is shared between variants.
#pragma once

#include "kernel/isa.hpp"
#include "kernel/simd.hpp"
#include "kernel/strided.hpp"
#include "rebin/kernel/lane_variants.hpp"
#include "rebin/kernel/sweep.hpp"

#include <cstdint>

namespace accel::rebin {
inline namespace ACCEL_ISA {

/// The arrays of BinArrays, indexed.
struct Bins {
    kernel::Packed1D old_edges, counts;
    std::int64_t old_n;
    kernel::Packed1D new_edges;
    std::int64_t new_n;
    kernel::MutPacked1D new_counts;
};

/// One lane of the walk: pair (j, k) is the next to visit; the lane owns the
/// new bins before k_end and stops there or when the old bins run out.
struct Lane {
    std::int64_t j, k, k_end;

    bool done(const Bins &b) const { return j >= b.old_n || k >= k_end; }
};

constexpr int lane_count = 8;

inline std::int64_t smaller(std::int64_t a, std::int64_t b)
{
    return a < b ? a : b;
}

/// One pair of the walk; the lane is not done.
template <typename Also>
inline void merge_step(const Bins &b, Lane &l, const Also &also)
{
    const double old_left = b.old_edges[l.j], old_right = b.old_edges[l.j + 1];
    const double new_left = b.new_edges[l.k], new_right = b.new_edges[l.k + 1];
    add_share(b.new_counts, l.k, old_left, old_right, old_right - old_left, new_left, new_right,
              b.counts[l.j], also, l.j);
    l.j += old_right <= new_right;
    l.k += !(old_right < new_right);   // new_right <= old_right, or a NaN
}

template <typename Also>
inline void finish_lane(const Bins &b, Lane &l, const Also &also)
{
    while (!l.done(b))
        merge_step(b, l, also);
}

/// Where a lane that starts at new bin kb (1 <= kb <= new_n) starts among the
/// old bins: at the first whose right edge is not below new_edges[kb], the
/// left edge of new bin kb. The old bins before it end before new bin kb
/// begins, so they share nothing with it or the new bins after it; from
/// there the walk meets every pair that overlaps, as the whole walk does
/// (an old bin that ends just where new bin kb begins adds nothing).
inline std::int64_t first_old_bin_for(const Bins &b, std::int64_t kb)
{
    const double left = b.new_edges[kb];
    std::int64_t lo = 0, hi = b.old_n;   // old bins before lo end below `left`
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (b.old_edges[mid + 1] < left)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

/// Splits the walk into lanes of about equal length (a lane's steps are about
/// the old and new bins it passes). Returns how many lanes there are: fewer
/// than lane_count when the walk ends early.
inline int split_lanes(const Bins &b, Lane (&lanes)[lane_count])
{
    const std::int64_t steps = b.old_n + b.new_n;
    lanes[0] = {0, 0, b.new_n};
    int used = 1;
    for (int t = 1; t < lane_count; ++t) {
        // The first new bin from which the walk has made a t-th of its steps;
        // the first old bin only grows with the new bin.
        const std::int64_t target = steps / lane_count * t;
        std::int64_t lo = lanes[used - 1].k + 1, hi = b.new_n;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (mid + first_old_bin_for(b, mid) >= target)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (lo >= b.new_n)
            break;
        const std::int64_t j = first_old_bin_for(b, lo);
        if (j >= b.old_n)
            break;   // no old bin reaches new bin lo
        lanes[used - 1].k_end = lo;
        lanes[used++] = {j, lo, b.new_n};
    }
    return used;
}

/// True when edges[0 .. n] are finite and never decrease. Edges that never
/// decrease lie between the first and the last, so only those two need to be
/// finite; a NaN fails the comparison with its neighbour.
inline bool finite_ascending(kernel::Packed1D edges, std::int64_t n)
{
    const auto finite = [](double x) { return x - x == 0.0; };   // NaN for an infinity or NaN
    if (!finite(edges[0]) || !finite(edges[n]))
        return false;
    std::int64_t i = 0;
#if defined(__SSE2__)
    // Four neighbouring pairs per step, with an exit test every 4096 edges.
    while (i + 4 <= n) {
        const std::int64_t stop = smaller(i + 4096, n - 3);
        __m128d bad_low = _mm_setzero_pd(), bad_high = _mm_setzero_pd();
        for (; i < stop; i += 4) {
            const auto pair = [&](std::int64_t at) { return kernel::load_at<__m128d>(edges.at(at)); };
            bad_low = _mm_or_pd(bad_low, _mm_cmpnle_pd(pair(i), pair(i + 1)));
            bad_high = _mm_or_pd(bad_high, _mm_cmpnle_pd(pair(i + 2), pair(i + 3)));
        }
        if (_mm_movemask_pd(_mm_or_pd(bad_low, bad_high)))
            return false;
    }
#endif
    for (; i < n; ++i)
        if (!(edges[i] <= edges[i + 1]))
            return false;
    return true;
}

#if defined(__SSE2__)
using kernel::load_two;
using kernel::select;
using kernel::store_two;

/// Two lanes stepped together, lane a in the low half of each register and
/// lane b in the high half. The left edges of the current bins stay in
/// registers, taken over from the right edges as the lanes move on, so that
/// a step loads only the right edges.
struct LanePair {
    Lane a, b;
    __m128d old_left, new_left;

    LanePair(const Bins &bins, const Lane &a_, const Lane &b_)
        : a(a_), b(b_), old_left(load_two(bins.old_edges, a.j, b.j)),
          new_left(load_two(bins.new_edges, a.k, b.k))
    {
    }
};

/// One step of both lanes; neither is done.
template <typename Also>
[[gnu::always_inline]] inline void step(const Bins &bins, LanePair &p, const Also &also)
{
    Lane &a = p.a, &b = p.b;
    const __m128d old_right = load_two(bins.old_edges, a.j + 1, b.j + 1);
    const __m128d new_right = load_two(bins.new_edges, a.k + 1, b.k + 1);
    // min(new_right, old_right) is old_right > new_right ? new_right : old_right,
    // max(new_left, old_left) is new_left > old_left ? new_left : old_left.
    const __m128d overlap =
        _mm_sub_pd(_mm_min_pd(new_right, old_right), _mm_max_pd(p.new_left, p.old_left));
    const __m128d fraction = _mm_div_pd(overlap, _mm_sub_pd(old_right, p.old_left));
    const __m128d share = _mm_mul_pd(fraction, load_two(bins.counts, a.j, b.j));
    const __m128d positive = _mm_cmpgt_pd(overlap, _mm_setzero_pd());
    const __m128d sum = _mm_add_pd(load_two(bins.new_counts, a.k, b.k),
                                   select(positive, share, _mm_set1_pd(-0.0)));
    store_two(bins.new_counts, a.k, b.k, sum);
    also.add_two(a, b, fraction, positive);
    const __m128d past_old = _mm_cmple_pd(old_right, new_right);
    const __m128d past_new = _mm_cmpnlt_pd(old_right, new_right);   // or a NaN
    p.old_left = select(past_old, old_right, p.old_left);
    p.new_left = select(past_new, new_right, p.new_left);
    const int old_mask = _mm_movemask_pd(past_old), new_mask = _mm_movemask_pd(past_new);
    a.j += old_mask & 1;
    b.j += old_mask >> 1;
    a.k += new_mask & 1;
    b.k += new_mask >> 1;
}

/// Steps the lanes may take together: every step moves a lane past at least
/// one bin, so none can be done before.
inline std::int64_t common_stretch(const Bins &bins, const Lane (&lanes)[lane_count])
{
    std::int64_t stretch = INT64_MAX;
    for (const Lane &l : lanes)
        stretch = smaller(stretch, smaller(bins.old_n - l.j, l.k_end - l.k));
    return stretch;
}

/// Walks all the lanes in step while each has a stretch left; the caller
/// finishes them one by one. Eight lanes keep enough steps in flight to
/// cover the wait of each on its own last step; they live in locals for the
/// stretch, so that their indices stay in registers.
template <typename Also>
inline void walk_lanes(const Bins &bins, Lane (&lanes)[lane_count], const Also &also)
{
    static_assert(lane_count == 8);
    for (std::int64_t stretch; (stretch = common_stretch(bins, lanes)) >= 8;) {
        LanePair ab(bins, lanes[0], lanes[1]), cd(bins, lanes[2], lanes[3]);
        LanePair ef(bins, lanes[4], lanes[5]), gh(bins, lanes[6], lanes[7]);
        for (std::int64_t n = 0; n < stretch; ++n) {
            step(bins, ab, also);
            step(bins, cd, also);
            step(bins, ef, also);
            step(bins, gh, also);
        }
        lanes[0] = ab.a;
        lanes[1] = ab.b;
        lanes[2] = cd.a;
        lanes[3] = cd.b;
        lanes[4] = ef.a;
        lanes[5] = ef.b;
        lanes[6] = gh.a;
        lanes[7] = gh.b;
    }
}
#endif

/// Bins below which the sweep is as fast as the lanes.
constexpr std::int64_t few_bins = 1024;

/// The lane walk over `arrays`, whose edges the caller has found finite and
/// never decreasing (any values are safe, but only those give the sweep's
/// result), handing `also` every fraction; false, with nothing written,
/// when there are too few bins for it to pay.
template <typename Also>
inline bool walk_by_lanes(const BinArrays &arrays, const Also &also)
{
    const Bins bins{{arrays.old_edges}, {arrays.counts}, arrays.old_n,
                    {arrays.new_edges}, arrays.new_n,    {arrays.new_counts}};
    if (bins.old_n < 1 || bins.new_n < 1 || bins.old_n + bins.new_n < few_bins)
        return false;
    Lane lanes[lane_count];
    const int used = split_lanes(bins, lanes);
#if defined(__SSE2__)
    if (used == lane_count)
        walk_lanes(bins, lanes, also);
#endif
    for (int t = 0; t < used; ++t)
        finish_lane(bins, lanes[t], also);
    return true;
}

/// The contract of a LaneWalk (lane_variants.hpp), for this variant.
inline bool rebin_by_lanes_here(const BinArrays &arrays)
{
    if (arrays.old_n < 1 || arrays.new_n < 1 || arrays.old_n + arrays.new_n < few_bins ||
        !finite_ascending({arrays.old_edges}, arrays.old_n) ||
        !finite_ascending({arrays.new_edges}, arrays.new_n))
        return false;
    return walk_by_lanes(arrays, NothingElse{});
}

}  // namespace ACCEL_ISA
}  // namespace accel::rebin
