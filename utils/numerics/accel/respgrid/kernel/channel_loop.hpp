// channel_loop.hpp: the channel loop of one interpolated response row.
//
// Each output channel x is placed in region k of the requested energy's
// region boundaries (regions[k-1] < x <= regions[k]), mapped to the same
// relative position in region k of both reference rows' boundaries, read off
// each reference row by linear interpolation over ref_E_axis, and the two
// values are interpolated linearly in incident energy (row_arithmetic.hpp).
// A value that cannot be placed is NaN. fill_row does it for any input, one
// channel at a time; fill_packed_row for the ordered inputs of a native row,
// several channels to an instruction, with the same bits. No interpreter
// calls: this runs without the interpreter lock.
#pragma once

#include "kernel/simd.hpp"
#include "kernel/strided.hpp"
#include "respgrid/kernel/row_arithmetic.hpp"
#include "respgrid/kernel/search.hpp"

#include <cstdint>
#include <limits>

namespace accel::respgrid {
inline namespace ACCEL_ISA {

struct RowInputs {
    double E_requested, E_lo, E_hi;
    kernel::Strided1D requested_E_axis, ref_E_axis, row_lo, row_hi;
    kernel::Strided1D regions_lo, regions_hi, regions;
    kernel::MutStrided1D out_row;
};

inline constexpr double unplaced = std::numeric_limits<double>::quiet_NaN();

/// Linear interpolation of `row` over `axis` at y, with m the search result
/// for y on `axis`: NaN when m <= 0.
inline double interpolate_on_axis(double y, std::int64_t m, kernel::Strided1D axis,
                                  kernel::Strided1D row)
{
    if (m <= 0)
        return unplaced;
    return along_row(y, axis[m - 1], axis[m] - axis[m - 1], row[m - 1], row[m] - row[m - 1]);
}

/// Fills out_row[0 .. requested_E_axis.n), `axis` being the search over
/// in.ref_E_axis. The caller guarantees that row_lo and row_hi hold
/// ref_E_axis.n values, regions_lo and regions_hi regions.n, out_row
/// requested_E_axis.n, and that regions_scratch holds regions.n doubles.
inline void fill_row(const RowInputs &in, const NotBelowSearch &axis, double *regions_scratch)
{
    const NotBelowSearch bounds(in.regions, regions_scratch);
    const kernel::Strided1D &lo = in.regions_lo, &hi = in.regions_hi, &regions = in.regions;
    const double dE = in.E_requested - in.E_lo, span = in.E_hi - in.E_lo;
    std::int64_t k_hint = 0, m_lo_hint = 0, m_hi_hint = 0;
    for (std::int64_t i = 0; i < in.requested_E_axis.n; ++i) {
        const double x = in.requested_E_axis[i];
        const std::int64_t k = bounds.find(x, k_hint);
        if (k < 1) {   // at or below regions[0], NaN, or past every boundary
            in.out_row.store(i, unplaced);
            continue;
        }
        k_hint = k;
        const double frac = fraction_of(x, regions[k - 1], regions[k] - regions[k - 1]);
        const double y_hi = mapped(frac, hi[k - 1], hi[k] - hi[k - 1]);
        const double y_lo = mapped(frac, lo[k - 1], lo[k] - lo[k - 1]);
        const std::int64_t m_hi = axis.find(y_hi, m_hi_hint);
        const std::int64_t m_lo = axis.find(y_lo, m_lo_hint);
        m_hi_hint = m_hi;
        m_lo_hint = m_lo;
        const double v_hi = interpolate_on_axis(y_hi, m_hi, in.ref_E_axis, in.row_hi);
        const double v_lo = interpolate_on_axis(y_lo, m_lo, in.ref_E_axis, in.row_lo);
        in.out_row.store(i, in_energy(v_hi, v_lo, dE, span));
    }
}

/// Neighbouring points of a curve, two doubles for each position m >= 1:
/// [2m] = c[m-1] and [2m+1] = c[m] - c[m-1], the difference as the loop
/// would take it, so that one load gives both.
inline void make_pairs(kernel::Strided1D c, double *pairs)
{
    for (std::int64_t m = 1; m < c.n; ++m) {
        pairs[2 * m] = c[m - 1];
        pairs[2 * m + 1] = c[m] - c[m - 1];
    }
}

/// The channel loop of a native row: channel energies that are finite and
/// never decrease, reference rows and axis of at least two entries as pairs
/// (make_pairs), boundaries of at most eight entries.
struct PackedRow {
    double E_requested, E_lo, E_hi;
    const double *requested_E_axis;   // n values, one after another
    std::int64_t n;
    const double *axis_pairs;        // ref_E_axis
    const NotBelowSearch *axis;      // over ref_E_axis
    const double *lo_pairs, *hi_pairs;   // row_lo, row_hi
    const double *regions_lo, *regions_hi, *regions;
    int regions_n;
    double *out;   // n values
    // Where ref_E_axis is finite and strictly increasing (else both ref_n):
    // the first position from which row_lo and row_hi are zero to the end.
    std::int64_t lo_zero_from, hi_zero_from;
};

/// Whether every channel of a block maps into the zero tails of both
/// reference rows, inside the axis: then its value is a zero, (0 * dy) / dx
/// + 0 with a positive dx, on both rows and after the interpolation. Which
/// zero it is makes no difference (the row's sum of zeros is zero, and a row
/// summing to zero is not ordinary), so such a block is written as +0.0
/// without its searches.
inline bool in_zero_tails(const PackedRow &in, const double *y_hi, const double *y_lo,
                          int count)
{
    const std::int64_t n = in.axis->size();
    if (in.hi_zero_from >= n || in.lo_zero_from >= n)
        return false;
    const double *axis = in.axis->running_max();   // the axis itself: it increases
    const double hi_from = axis[in.hi_zero_from], lo_from = axis[in.lo_zero_from];
    const double last = axis[n - 1];
    bool zero = true;
    for (int j = 0; j < count; ++j)
        zero &= (y_hi[j] > hi_from) & (y_hi[j] <= last) & (y_lo[j] > lo_from) & (y_lo[j] <= last);
    return zero;
}

/// Probes searched at once by group_onwards, one per lane, and the entries
/// they are compared with: enough for the probes of a run of channels on an
/// axis like the reference axis, and no more compares.
inline constexpr int search_group = kernel::Wide::lanes;
inline constexpr int search_window = kernel::Wide::lanes >= 4 ? 6 : 4;

/// The search results of `search_group` probes y that never decrease, the
/// first of them not below the last result `hint`, into m_of, and `hint` to
/// the last of them: `hint` plus the count of the next search_window entries
/// below each probe. False, with nothing written, where those entries do not
/// reach the last probe.
inline bool group_onwards(const NotBelowSearch &axis, const double *y, std::int64_t &hint,
                          std::int64_t *m_of)
{
    const std::int64_t h = hint;
    if (h < 0 || h + search_window - 1 >= axis.finite_prefix() ||
        !(axis.running_max()[h + search_window - 1] >= y[search_group - 1]))
        return false;
    kernel::Wide::count_below(axis.running_max() + h, search_window, kernel::Wide::load(y), h,
                              m_of);
    hint = m_of[search_group - 1];
    return true;
}

/// One stream of searches: probes y[0 .. count) into m_of, from `hint`.
struct SearchStream {
    const double *y;
    std::int64_t *m_of;
    int count;
    std::int64_t hint;
};

/// The search results of the probes of both reference rows (y_hi, y_lo)
/// into m_hi_of and m_lo_of, `m_hi` and `m_lo` holding the last results
/// before them and afterwards their own last. Where a row's probes never
/// decrease (`onwards`), several probes are compared at once
/// (group_onwards); as each group waits on the one before it, every row's
/// probes are taken as two streams, and the four are stepped together.
inline void positions(const NotBelowSearch &axis, const double *y_hi, const double *y_lo,
                      int count, bool hi_onwards, bool lo_onwards, std::int64_t &m_hi,
                      std::int64_t &m_lo, std::int64_t *m_hi_of, std::int64_t *m_lo_of)
{
    if (!hi_onwards || !lo_onwards || search_group < 2 || count < 4 * search_group) {
        for (int j = 0; j < count; ++j) {
            m_hi_of[j] = m_hi = axis.find_near(y_hi[j], m_hi);
            m_lo_of[j] = m_lo = axis.find_near(y_lo[j], m_lo);
        }
        return;
    }
    const int half = count / 2 / search_group * search_group;
    SearchStream streams[4] = {
        {y_hi, m_hi_of, half, m_hi},
        {y_hi + half, m_hi_of + half, count - half, axis.find(y_hi[half], m_hi)},
        {y_lo, m_lo_of, half, m_lo},
        {y_lo + half, m_lo_of + half, count - half, axis.find(y_lo[half], m_lo)},
    };
    const auto step = [&](SearchStream &s, int at) {
        if (at + search_group <= s.count && group_onwards(axis, s.y + at, s.hint, s.m_of + at))
            return;
        const int end = at + search_group < s.count ? at + search_group : s.count;
        for (int t = at; t < end; ++t)
            s.m_of[t] = s.hint = axis.find_near(s.y[t], s.hint);
    };
    for (int at = 0; at < count - half; at += search_group) {
        step(streams[0], at);
        step(streams[1], at);
        step(streams[2], at);
        step(streams[3], at);
    }
    m_hi = streams[1].hint;
    m_lo = streams[3].hint;
}

/// fill_row for a PackedRow. The channels of each region form one run, found
/// by a binary search per boundary; in a run the region's constants are the
/// same for every channel, and where a reference row's region does not
/// shrink, the positions a channel maps to never decrease, so its search
/// starts where the last one stopped. The arithmetic goes a vector of
/// channels at a time; four divisions a channel bound it. Channels that
/// cannot be placed become NaN (which NaN makes no difference: the row's sum
/// ignores them and none is stored).
inline void fill_packed_row(const PackedRow &in, double *regions_scratch)
{
    using kernel::Wide;
    const NotBelowSearch bounds({reinterpret_cast<const char *>(in.regions), in.regions_n,
                                 sizeof(double)},
                                regions_scratch);
    const std::int64_t n = in.n;
    const double *x_of = in.requested_E_axis;
    // The channel where the count of boundaries below x passes c, for each c.
    std::int64_t passes[9];
    for (int c = 0; c < bounds.finite_prefix(); ++c) {
        const double boundary = bounds.running_max()[c];
        std::int64_t lo = c ? passes[c - 1] : 0, hi = n;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            if (x_of[mid] > boundary)
                hi = mid;
            else
                lo = mid + 1;
        }
        passes[c] = lo;
    }
    const int counted = static_cast<int>(bounds.finite_prefix());
    // Before the first boundary, and past the last one, nothing is placed.
    for (std::int64_t i = 0; i < (counted ? passes[0] : n); ++i)
        in.out[i] = unplaced;
    if (counted)
        for (std::int64_t i = passes[counted - 1]; i < n; ++i)
            in.out[i] = unplaced;

    // Whatever a search returned, no position is read past the last pair; a
    // position that stands for no interval (m <= 0) is read at m = 1 and its
    // channel made NaN afterwards.
    const std::int64_t last = in.axis->size() - 1;
    const auto pair_at = [last](std::int64_t m) { return 2 * (m < 1 ? 1 : m > last ? last : m); };
    const double dE = in.E_requested - in.E_lo, span = in.E_hi - in.E_lo;
    for (int k = 1; k < counted; ++k) {
        const std::int64_t first = passes[k - 1], end = passes[k];
        if (first == end)
            continue;
        const double R0 = in.regions[k - 1], dR = in.regions[k] - in.regions[k - 1];
        const double H0 = in.regions_hi[k - 1], dH = in.regions_hi[k] - in.regions_hi[k - 1];
        const double L0 = in.regions_lo[k - 1], dL = in.regions_lo[k] - in.regions_lo[k - 1];

        constexpr int block = 256;
        double y_hi[block], y_lo[block];
        std::int64_t m_hi_of[block], m_lo_of[block];
        std::int64_t m_hi = in.axis->find(H0, 0), m_lo = in.axis->find(L0, 0);
        for (std::int64_t start = first; start < end; start += block) {
            const int count = static_cast<int>(end - start < block ? end - start : block);
            // The positions each channel maps to in both reference rows' regions.
            kernel::for_lanes(count, [&]<class V>(std::int64_t j) {
                const V frac = fraction_of(V::load(x_of + start + j), V::splat(R0), V::splat(dR));
                mapped(frac, V::splat(H0), V::splat(dH)).store(y_hi + j);
                mapped(frac, V::splat(L0), V::splat(dL)).store(y_lo + j);
            });
            double *out = in.out + start;
            if (in_zero_tails(in, y_hi, y_lo, count)) {
                for (int j = 0; j < count; ++j)
                    out[j] = 0.0;
                // Later probes of the run lie in the tails too, where they never decrease.
                m_hi = dH >= 0 && m_hi <= in.hi_zero_from ? in.hi_zero_from + 1 : m_hi;
                m_lo = dL >= 0 && m_lo <= in.lo_zero_from ? in.lo_zero_from + 1 : m_lo;
                continue;
            }
            positions(*in.axis, y_hi, y_lo, count, dH >= 0, dL >= 0, m_hi, m_lo, m_hi_of,
                      m_lo_of);
            // Each reference row read at its position, then both interpolated
            // in incident energy.
            kernel::for_lanes(count, [&]<class V>(std::int64_t j) {
                std::int64_t at_hi[V::lanes], at_lo[V::lanes];
                for (int t = 0; t < V::lanes; ++t) {
                    at_hi[t] = pair_at(m_hi_of[j + t]);
                    at_lo[t] = pair_at(m_lo_of[j + t]);
                }
                V c0, dc, a0, da;
                V::pairs_at(in.hi_pairs, at_hi, c0, dc);
                V::pairs_at(in.axis_pairs, at_hi, a0, da);
                const V v_hi = along_row(V::load(y_hi + j), a0, da, c0, dc);
                V::pairs_at(in.lo_pairs, at_lo, c0, dc);
                V::pairs_at(in.axis_pairs, at_lo, a0, da);
                const V v_lo = along_row(V::load(y_lo + j), a0, da, c0, dc);
                in_energy(v_hi, v_lo, V::splat(dE), V::splat(span)).store(out + j);
            });
            for (int j = 0; j < count; ++j)
                if (m_hi_of[j] < 1 || m_lo_of[j] < 1)
                    out[j] = unplaced;
        }
    }
}

}  // namespace ACCEL_ISA
}  // namespace accel::respgrid
