// native_row.hpp: a whole response row without the interpreter.
//
// What the driver does for a row through NumPy (normalise the two reference
// rows with np.sum, take np.max of the axis, make the boundary arrays and
// interpolate them, run the channel loop, divide the row by its np.nansum,
// keep the entries above 1e-12) done here with the same operations in the
// same order, so that the bits are the same. NumPy would warn or raise only
// where an operation raises a floating-point exception or meets values it
// treats apart; such a row is "not ordinary" and the driver does it again
// through NumPy, which says what it has to say. No interpreter calls.
#pragma once

#include "kernel/fp_status.hpp"
#include "kernel/simd.hpp"
#include "kernel/strided.hpp"
#include "respgrid/kernel/channel_loop.hpp"
#include "respgrid/kernel/native_variants.hpp"
#include "respgrid/kernel/pairwise_sum.hpp"
#include "respgrid/kernel/regions.hpp"
#include "respgrid/kernel/row_arithmetic.hpp"

#include <cmath>
#include <cstdint>

namespace accel::respgrid {
inline namespace ACCEL_ISA {

inline bool finite_nonzero(double x)
{
    return std::isfinite(x) && x != 0.0;
}

/// out[i] = a[i] / divisor for every i of a packed vector, one division
/// each, a vector at a time.
inline void divide_all(const double *a, std::int64_t n, double divisor, double *out)
{
    kernel::for_lanes(n, [&]<class V>(std::int64_t i) {
        (V::load(a + i) / V::splat(divisor)).store(out + i);
    });
}

/// `row / np.sum(row)` into out[0 .. n): false, with `out` undefined, where
/// the sum is not finite or is zero or an operation raises a floating-point
/// exception.
inline bool normalise_reference_row(const double *row, std::int64_t n, double *out,
                                    kernel::FpExceptions acted_on)
{
    kernel::clear_fp_exceptions();
    const double total = numpy_sum({reinterpret_cast<const char *>(row), n, sizeof(double)});
    divide_all(row, n, total, out);
    return !kernel::fp_exceptions_raised(acted_on) && finite_nonzero(total);
}

/// Whether the energies are finite and never decrease (`strictly`: and
/// always increase).
inline bool finite_ordered(kernel::Strided1D axis, bool strictly = false)
{
    for (std::int64_t i = 0; i < axis.n; ++i)
        if (!std::isfinite(axis[i]) ||
            (i > 0 && (strictly ? !(axis[i] > axis[i - 1]) : axis[i] < axis[i - 1])))
            return false;
    return true;
}

/// np.max of the channel energies, when it is an ordinary number: NaN (a NaN
/// among them, or none at all) or a zero (whose sign NumPy's reduction may
/// choose otherwise) make every row go through NumPy.
inline double ordinary_max(kernel::Strided1D axis)
{
    if (axis.n == 0)
        return std::nan("");
    double top = axis[0];
    for (std::int64_t i = 1; i < axis.n; ++i) {
        const double x = axis[i];
        if (std::isnan(x))
            return x;
        top = x > top ? x : top;
    }
    return top == 0.0 ? std::nan("") : top;
}

/// Writes the positions and values of the entries of out[0 .. n) above
/// `threshold` (NaN never is) to columns and values; returns how many.
/// Stretches of entries all above or all below it, as a response row has,
/// go a vector at a time.
inline std::int64_t extract(const double *out, std::int64_t n, double threshold,
                            std::int32_t *columns, double *values)
{
    std::int64_t stored = 0;
    kernel::for_lanes(n, [&]<class V>(std::int64_t i) {
        const V v = V::load(out + i);
        const int mask = greater_mask(v, V::splat(threshold));
        if (mask == (1 << V::lanes) - 1) {
            v.store(values + stored);
            for (int t = 0; t < V::lanes; ++t)
                columns[stored + t] = static_cast<std::int32_t>(i + t);
            stored += V::lanes;
        } else if (mask) {
            for (int t = 0; t < V::lanes; ++t)
                if (mask >> t & 1) {
                    columns[stored] = static_cast<std::int32_t>(i + t);
                    values[stored++] = out[i + t];
                }
        }
    });
    return stored;
}

/// The boundaries for E_requested from those of E_lo and E_hi, as
/// weight * (regions_hi - regions_lo) + regions_lo with NumPy's operators
/// (three loops, each rounding on its own). False where a boundary is not
/// finite or an operation raises a floating-point exception.
inline bool interpolated_boundaries(const NativeRowArgs &in, const Boundaries &lo,
                                    const Boundaries &hi, Boundaries &out)
{
    for (int k = 0; k < lo.count; ++k)
        if (!std::isfinite(lo.value[k]) || !std::isfinite(hi.value[k]))
            return false;
    const double weight = boundary_weight(in.E_requested, in.E_lo, in.E_hi);
    kernel::clear_fp_exceptions();
    out.count = lo.count;
    for (int k = 0; k < lo.count; ++k)
        out.value[k] = interpolated_boundary(weight, lo.value[k], hi.value[k]);
    return !kernel::fp_exceptions_raised({in.acted_on});
}

/// Builds the row and writes its entries above `stored_above`: their column
/// positions to columns[0 ..) and values to values[0 ..), in.requested_n at
/// the most. `axis` searches ref_E_axis; regions_running_max holds 8 values.
/// Returns how many, or -1 when the row is not ordinary (then nothing
/// written counts).
inline std::int64_t native_row(const NativeRowArgs &in, const NotBelowSearch &axis,
                               double *regions_running_max, double stored_above,
                               std::int32_t *columns, double *values)
{
    const bool escape_peaks = in.E_lo > double_escape;
    const Boundaries lo = boundaries(in.E_lo, in.max_value, escape_peaks);
    const Boundaries hi = boundaries(in.E_hi, in.max_value, escape_peaks);
    Boundaries regions;
    if (!interpolated_boundaries(in, lo, hi, regions))
        return -1;

    const std::int64_t n = in.requested_n, ref_n = in.ref_n;
    const auto packed = [](const double *p, std::int64_t count) {
        return kernel::Strided1D{reinterpret_cast<const char *>(p), count, sizeof(double)};
    };
    if (in.ordered && ref_n >= 2) {
        fill_packed_row({.E_requested = in.E_requested,
                         .E_lo = in.E_lo,
                         .E_hi = in.E_hi,
                         .requested_E_axis = in.requested_E_axis,
                         .n = n,
                         .axis_pairs = in.axis_pairs,
                         .axis = &axis,
                         .lo_pairs = in.lo_pairs,
                         .hi_pairs = in.hi_pairs,
                         .regions_lo = lo.value,
                         .regions_hi = hi.value,
                         .regions = regions.value,
                         .regions_n = regions.count,
                         .out = in.out,
                         .lo_zero_from = in.increasing ? in.lo_zero_from : ref_n,
                         .hi_zero_from = in.increasing ? in.hi_zero_from : ref_n},
                        regions_running_max);
    } else {
        fill_row({.E_requested = in.E_requested,
                  .E_lo = in.E_lo,
                  .E_hi = in.E_hi,
                  .requested_E_axis = packed(in.requested_E_axis, n),
                  .ref_E_axis = packed(in.ref_E_axis, ref_n),
                  .row_lo = packed(in.row_lo, ref_n),
                  .row_hi = packed(in.row_hi, ref_n),
                  .regions_lo = packed(lo.value, lo.count),
                  .regions_hi = packed(hi.value, hi.count),
                  .regions = packed(regions.value, regions.count),
                  .out_row = {reinterpret_cast<char *>(in.out), n, sizeof(double)}},
                 axis, regions_running_max);
    }

    // out_row /= np.nansum(out_row): NaN entries stay NaN.
    kernel::clear_fp_exceptions();
    const double total = numpy_nansum(packed(in.out, n));
    divide_all(in.out, n, total, in.out);
    if (kernel::fp_exceptions_raised({in.acted_on}) || !finite_nonzero(total))
        return -1;

    return extract(in.out, n, stored_above, columns, values);
}

}  // namespace ACCEL_ISA
}  // namespace accel::respgrid
