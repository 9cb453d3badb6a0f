// channel_loop.hpp: the channel loop of one interpolated response row.
//
// Each output channel x is placed in region k of the requested energy's
// region boundaries (regions[k-1] < x <= regions[k]), mapped to the same
// relative position in region k of both reference rows' boundaries, read off
// each reference row by linear interpolation over ref_E_axis, and the two
// values are interpolated linearly in incident energy. Arithmetic follows the
// documented order, one rounding per operation. A value that cannot be
// placed is NaN. No interpreter calls: this runs without the interpreter lock.
#pragma once

#include "kernel/simd.hpp"
#include "kernel/strided.hpp"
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
    return (row[m] - row[m - 1]) * (y - axis[m - 1]) / (axis[m] - axis[m - 1]) + row[m - 1];
}

/// Fills out_row[0 .. requested_E_axis.n), `axis` being the search over
/// in.ref_E_axis. The caller guarantees that row_lo and row_hi hold
/// ref_E_axis.n values, regions_lo and regions_hi regions.n, out_row
/// requested_E_axis.n, and that regions_scratch holds regions.n doubles.
inline void fill_row(const RowInputs &in, const NotBelowSearch &axis, double *regions_scratch)
{
    const NotBelowSearch bounds(in.regions, regions_scratch);
    const kernel::Strided1D &lo = in.regions_lo, &hi = in.regions_hi, &regions = in.regions;
    std::int64_t k_hint = 0, m_lo_hint = 0, m_hi_hint = 0;
    for (std::int64_t i = 0; i < in.requested_E_axis.n; ++i) {
        const double x = in.requested_E_axis[i];
        const std::int64_t k = bounds.find(x, k_hint);
        if (k < 1) {   // at or below regions[0], NaN, or past every boundary
            in.out_row.store(i, unplaced);
            continue;
        }
        k_hint = k;
        const double frac = (x - regions[k - 1]) / (regions[k] - regions[k - 1]);
        const double y_hi = (hi[k] - hi[k - 1]) * frac + hi[k - 1];
        const double y_lo = (lo[k] - lo[k - 1]) * frac + lo[k - 1];
        const std::int64_t m_hi = axis.find(y_hi, m_hi_hint);
        const std::int64_t m_lo = axis.find(y_lo, m_lo_hint);
        m_hi_hint = m_hi;
        m_lo_hint = m_lo;
        const double v_hi = interpolate_on_axis(y_hi, m_hi, in.ref_E_axis, in.row_hi);
        const double v_lo = interpolate_on_axis(y_lo, m_lo, in.ref_E_axis, in.row_lo);
        in.out_row.store(
            i, (in.E_requested - in.E_lo) * (v_hi - v_lo) / (in.E_hi - in.E_lo) + v_lo);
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
    kernel::Strided1D requested_E_axis;
    const double *axis_pairs;        // ref_E_axis
    const NotBelowSearch *axis;      // over ref_E_axis
    const double *lo_pairs, *hi_pairs;   // row_lo, row_hi
    const double *regions_lo, *regions_hi, *regions;
    int regions_n;
    double *out;   // requested_E_axis.n values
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

/// The first position at or after `hint` (any position) whose value is not
/// below y, for finite probes that never decrease: the count of the next
/// entries below y when the answer is among the next four, as it is for most
/// channels, with no branch that depends on the count.
inline std::int64_t find_onwards(const NotBelowSearch &axis, double y, std::int64_t hint)
{
    if (hint >= 0 && hint + 3 < axis.finite_prefix()) {
        const double *w = axis.running_max() + hint;
#if defined(__SSE2__)
        const __m128d w01 = kernel::load_at<__m128d>(w);
        const __m128d w23 = kernel::load_at<__m128d>(w + 2);
        const __m128d probe = _mm_set1_pd(y);
        const int below = _mm_movemask_pd(_mm_cmplt_pd(w01, probe)) |
                          _mm_movemask_pd(_mm_cmplt_pd(w23, probe)) << 2;
        if (below < 8)   // w[3] >= y: the answer is here, after the entries below y
            return hint + (below & 1) + (below >> 1 & 1) + (below >> 2);
#else
        if (w[3] >= y)
            return hint + (w[0] < y) + (w[1] < y) + (w[2] < y);
#endif
    }
    return axis.find(y, hint);
}

#if defined(__AVX2__)
inline constexpr int search_group = 4;
inline constexpr int search_window = 6;   // enough for four channels of an axis like the
                                          // reference axis, and no more compares
#else
inline constexpr int search_group = 2;
inline constexpr int search_window = 4;
#endif

/// The search results of `search_group` probes y that never decrease, the
/// first of them not below the last result `hint`, into m_of, and `hint` to
/// the last of them: `hint` plus the count of the next search_window entries
/// below each probe, all probes compared with each entry at once. False,
/// with nothing written, where those entries do not reach the last probe.
inline bool group_onwards(const NotBelowSearch &axis, const double *y, std::int64_t &hint,
                          std::int64_t *m_of)
{
    constexpr int window = search_window;
    const std::int64_t h = hint;
    const double *running_max = axis.running_max() + h;
    if (h < 0 || h + window - 1 >= axis.finite_prefix() ||
        !(running_max[window - 1] >= y[search_group - 1]))
        return false;
#if defined(__AVX2__)
    const __m256d probes = _mm256_loadu_pd(y);
    __m256i below_a = _mm256_set1_epi64x(h), below_b = _mm256_setzero_si256();
    for (int e = 0; e < window; e += 2) {
        below_a = _mm256_sub_epi64(below_a, _mm256_castpd_si256(_mm256_cmp_pd(
                                                _mm256_broadcast_sd(running_max + e), probes,
                                                _CMP_LT_OQ)));
        below_b = _mm256_sub_epi64(below_b, _mm256_castpd_si256(_mm256_cmp_pd(
                                                _mm256_broadcast_sd(running_max + e + 1),
                                                probes, _CMP_LT_OQ)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(m_of), _mm256_add_epi64(below_a, below_b));
#elif defined(__SSE2__)
    const __m128d probes = _mm_loadu_pd(y);
    __m128i below_a = _mm_set1_epi64x(h), below_b = _mm_setzero_si128();
    for (int e = 0; e < window; e += 2) {
        below_a = _mm_sub_epi64(below_a, _mm_castpd_si128(
                                             _mm_cmplt_pd(_mm_load1_pd(running_max + e), probes)));
        below_b = _mm_sub_epi64(below_b, _mm_castpd_si128(_mm_cmplt_pd(
                                             _mm_load1_pd(running_max + e + 1), probes)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(m_of), _mm_add_epi64(below_a, below_b));
#else
    for (int t = 0; t < search_group; ++t) {
        m_of[t] = h;
        for (int e = 0; e < window; ++e)
            m_of[t] += running_max[e] < y[t];
    }
#endif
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
/// decrease (`onwards`), each search starts where the last stopped and
/// several probes are compared at once (group_onwards); as each group waits
/// on the one before it, every row's probes are taken as two streams, and
/// the four are stepped together.
inline void positions(const NotBelowSearch &axis, const double *y_hi, const double *y_lo,
                      int count, bool hi_onwards, bool lo_onwards, std::int64_t &m_hi,
                      std::int64_t &m_lo, std::int64_t *m_hi_of, std::int64_t *m_lo_of)
{
    if (!hi_onwards || !lo_onwards || count < 4 * search_group) {
        for (int j = 0; j < count; ++j) {
            m_hi_of[j] = m_hi = hi_onwards ? find_onwards(axis, y_hi[j], m_hi)
                                           : axis.find_near(y_hi[j], m_hi);
            m_lo_of[j] = m_lo = lo_onwards ? find_onwards(axis, y_lo[j], m_lo)
                                           : axis.find_near(y_lo[j], m_lo);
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
        if (at + search_group <= s.count) {
            if (!group_onwards(axis, s.y + at, s.hint, s.m_of + at))
                for (int t = at; t < at + search_group; ++t)
                    s.m_of[t] = s.hint = find_onwards(axis, s.y[t], s.hint);
        } else {
            for (int t = at; t < s.count; ++t)
                s.m_of[t] = s.hint = find_onwards(axis, s.y[t], s.hint);
        }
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

/// Channels [first, last) of region k (regions[k-1] < x <= regions[k]).
struct Run {
    std::int64_t first, last;
    int k;
};

/// fill_row for a PackedRow. The channels of each region form one run, found
/// by a binary search per boundary; in a run the region's constants are the
/// same for every channel, and where a reference row's region does not
/// shrink, the positions a channel maps to never decrease, so its search
/// starts where the last one stopped. The arithmetic goes two channels to an
/// instruction; four divisions a channel bound it. Channels that cannot be
/// placed become NaN (which NaN makes no difference: the row's sum ignores
/// them and none is stored).
inline void fill_packed_row(const PackedRow &in, double *regions_scratch)
{
    const NotBelowSearch bounds({reinterpret_cast<const char *>(in.regions), in.regions_n,
                                 sizeof(double)},
                                regions_scratch);
    const std::int64_t n = in.requested_E_axis.n;
    const kernel::Strided1D x_of = in.requested_E_axis;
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

    const double dE = in.E_requested - in.E_lo, span = in.E_hi - in.E_lo;
    for (int k = 1; k < counted; ++k) {
        const Run run{passes[k - 1], passes[k], k};
        if (run.first == run.last)
            continue;
        const double R0 = in.regions[k - 1], dR = in.regions[k] - in.regions[k - 1];
        const double H0 = in.regions_hi[k - 1], dH = in.regions_hi[k] - in.regions_hi[k - 1];
        const double L0 = in.regions_lo[k - 1], dL = in.regions_lo[k] - in.regions_lo[k - 1];

        constexpr int block = 256;
        double y_hi[block], y_lo[block];
        std::int64_t m_hi_of[block], m_lo_of[block];
        std::int64_t m_hi = in.axis->find(H0, 0), m_lo = in.axis->find(L0, 0);
        for (std::int64_t start = run.first; start < run.last; start += block) {
            const int count = static_cast<int>(run.last - start < block ? run.last - start : block);
            // frac = (x - regions[k-1]) / (regions[k] - regions[k-1]), and the
            // positions it maps to in both reference rows' regions.
            int j = 0;
#if defined(__AVX__)
            {
                const __m256d r0 = _mm256_set1_pd(R0), dr = _mm256_set1_pd(dR);
                const __m256d h0 = _mm256_set1_pd(H0), dh = _mm256_set1_pd(dH);
                const __m256d l0 = _mm256_set1_pd(L0), dl = _mm256_set1_pd(dL);
                for (; j + 4 <= count; j += 4) {
                    const std::int64_t i = start + j;
                    const __m256d x =
                        _mm256_set_pd(x_of[i + 3], x_of[i + 2], x_of[i + 1], x_of[i]);
                    const __m256d frac = _mm256_div_pd(_mm256_sub_pd(x, r0), dr);
                    _mm256_storeu_pd(y_hi + j, _mm256_add_pd(_mm256_mul_pd(dh, frac), h0));
                    _mm256_storeu_pd(y_lo + j, _mm256_add_pd(_mm256_mul_pd(dl, frac), l0));
                }
            }
#endif
#if defined(__SSE2__)
            const __m128d r0 = _mm_set1_pd(R0), dr = _mm_set1_pd(dR);
            const __m128d h0 = _mm_set1_pd(H0), dh = _mm_set1_pd(dH);
            const __m128d l0 = _mm_set1_pd(L0), dl = _mm_set1_pd(dL);
            for (; j + 2 <= count; j += 2) {
                const __m128d x = _mm_set_pd(x_of[start + j + 1], x_of[start + j]);
                const __m128d frac = _mm_div_pd(_mm_sub_pd(x, r0), dr);
                _mm_storeu_pd(y_hi + j, _mm_add_pd(_mm_mul_pd(dh, frac), h0));
                _mm_storeu_pd(y_lo + j, _mm_add_pd(_mm_mul_pd(dl, frac), l0));
            }
#endif
            for (; j < count; ++j) {
                const double frac = (x_of[start + j] - R0) / dR;
                y_hi[j] = dH * frac + H0;
                y_lo[j] = dL * frac + L0;
            }
            if (in_zero_tails(in, y_hi, y_lo, count)) {
                for (j = 0; j < count; ++j)
                    in.out[start + j] = 0.0;
                // Later probes of the run lie in the tails too, where they never decrease.
                m_hi = dH >= 0 && m_hi <= in.hi_zero_from ? in.hi_zero_from + 1 : m_hi;
                m_lo = dL >= 0 && m_lo <= in.lo_zero_from ? in.lo_zero_from + 1 : m_lo;
                continue;
            }
            positions(*in.axis, y_hi, y_lo, count, dH >= 0, dL >= 0, m_hi, m_lo, m_hi_of,
                      m_lo_of);
            bool all_placed = true;
            for (j = 0; j < count; ++j)
                all_placed &= (m_hi_of[j] >= 1) & (m_lo_of[j] >= 1);
            // v = (row[m] - row[m-1]) * (y - axis[m-1]) / (axis[m] - axis[m-1])
            //     + row[m-1] on each reference row, then the interpolation in
            // incident energy; a position that stands for no interval (m <= 0)
            // is read at m = 1 and its channel made NaN afterwards. Whatever
            // a search returned, no position is read past the last pair.
            const std::int64_t last = in.axis->size() - 1;
            const auto pair_at = [last](std::int64_t m) {
                return 2 * (m < 1 ? 1 : m > last ? last : m);
            };
            j = 0;
            double *out = in.out + start;
#if defined(__AVX__)
            {
                const __m256d dE4 = _mm256_set1_pd(dE), span4 = _mm256_set1_pd(span);
                // The (value, difference) pairs at four positions, as two
                // vectors: values and differences, lane by lane.
                const auto pairs4 = [&](const double *pairs, const std::int64_t *m,
                                        __m256d &first, __m256d &second) {
                    const __m128d p0 = kernel::load_at<__m128d>(pairs + pair_at(m[0]));
                    const __m128d p1 = kernel::load_at<__m128d>(pairs + pair_at(m[1]));
                    const __m128d p2 = kernel::load_at<__m128d>(pairs + pair_at(m[2]));
                    const __m128d p3 = kernel::load_at<__m128d>(pairs + pair_at(m[3]));
                    const __m256d a = _mm256_set_m128d(p2, p0), b = _mm256_set_m128d(p3, p1);
                    first = _mm256_unpacklo_pd(a, b);
                    second = _mm256_unpackhi_pd(a, b);
                };
                const auto value4 = [&](const double *pairs, const std::int64_t *m, __m256d y) {
                    __m256d c0, dc, a0, da;
                    pairs4(pairs, m, c0, dc);
                    pairs4(in.axis_pairs, m, a0, da);
                    return _mm256_add_pd(
                        _mm256_div_pd(_mm256_mul_pd(dc, _mm256_sub_pd(y, a0)), da), c0);
                };
                for (; j + 4 <= count; j += 4) {
                    const __m256d hi = value4(in.hi_pairs, m_hi_of + j, _mm256_loadu_pd(y_hi + j));
                    const __m256d lo = value4(in.lo_pairs, m_lo_of + j, _mm256_loadu_pd(y_lo + j));
                    _mm256_storeu_pd(
                        out + j,
                        _mm256_add_pd(
                            _mm256_div_pd(_mm256_mul_pd(dE4, _mm256_sub_pd(hi, lo)), span4),
                            lo));
                }
            }
#endif
#if defined(__SSE2__)
            const __m128d dE2 = _mm_set1_pd(dE), span2 = _mm_set1_pd(span);
            const auto value = [&](const double *pairs, std::int64_t a, std::int64_t b,
                                   __m128d y) {
                const __m128d row_a = _mm_loadu_pd(pairs + pair_at(a));
                const __m128d row_b = _mm_loadu_pd(pairs + pair_at(b));
                const __m128d axis_a = _mm_loadu_pd(in.axis_pairs + pair_at(a));
                const __m128d axis_b = _mm_loadu_pd(in.axis_pairs + pair_at(b));
                return _mm_add_pd(
                    _mm_div_pd(_mm_mul_pd(_mm_unpackhi_pd(row_a, row_b),
                                          _mm_sub_pd(y, _mm_unpacklo_pd(axis_a, axis_b))),
                               _mm_unpackhi_pd(axis_a, axis_b)),
                    _mm_unpacklo_pd(row_a, row_b));
            };
            for (; j + 2 <= count; j += 2) {
                const __m128d hi = value(in.hi_pairs, m_hi_of[j], m_hi_of[j + 1],
                                         _mm_loadu_pd(y_hi + j));
                const __m128d lo = value(in.lo_pairs, m_lo_of[j], m_lo_of[j + 1],
                                         _mm_loadu_pd(y_lo + j));
                _mm_storeu_pd(out + j, _mm_add_pd(
                                           _mm_div_pd(_mm_mul_pd(dE2, _mm_sub_pd(hi, lo)), span2),
                                           lo));
            }
#endif
            const auto value_one = [&](const double *pairs, std::int64_t m, double y) {
                const double *c = pairs + pair_at(m), *a = in.axis_pairs + pair_at(m);
                return c[1] * (y - a[0]) / a[1] + c[0];
            };
            for (; j < count; ++j) {
                const double v_hi = value_one(in.hi_pairs, m_hi_of[j], y_hi[j]);
                const double v_lo = value_one(in.lo_pairs, m_lo_of[j], y_lo[j]);
                out[j] = dE * (v_hi - v_lo) / span + v_lo;
            }
            if (!all_placed)
                for (j = 0; j < count; ++j)
                    if (m_hi_of[j] < 1 || m_lo_of[j] < 1)
                        out[j] = unplaced;
        }
    }
}

}  // namespace ACCEL_ISA
}  // namespace accel::respgrid
