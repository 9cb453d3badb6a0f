// native_variants.hpp: native rows, built once per instruction set.
//
// native_row.hpp is compiled by native_row_baseline.cpp and, where the
// compiler can target it, by native_row_avx2.cpp (-mavx2), each in a
// namespace of its own, into a table of functions. They meet the rest of the
// module through plain data only; the table that runs is the registry's
// choice (kernel/variants.hpp), made once per process. No interpreter calls.
#pragma once

#include <cstdint>

namespace accel::respgrid {

/// One row's inputs, as kernel/native_row.hpp's native_row takes them: the
/// caller's arrays as private packed copies.
struct NativeRowArgs {
    double E_requested, E_lo, E_hi, max_value;
    int acted_on;   // the floating-point exceptions NumPy would act on (fenv flags)
    const double *requested_E_axis;
    std::int64_t requested_n;
    const double *ref_E_axis;
    std::int64_t ref_n;
    bool ordered;   // requested_E_axis finite and never decreasing
    bool increasing;   // ref_E_axis finite and strictly increasing
    const double *axis_pairs, *lo_pairs, *hi_pairs, *row_lo, *row_hi;
    std::int64_t lo_zero_from, hi_zero_from;   // where each row's zero tail starts
    const double *axis_running_max;   // of ref_E_axis, up to its first NaN
    std::int64_t axis_finite_prefix;
    double *out;   // requested_n values
};

/// A reference row row[0 .. n) to normalise into values[0 .. n) and
/// pairs[0 .. 2n), and where its zero tail starts (n when its last value is
/// not zero).
struct ReferenceRowArgs {
    const double *row;
    std::int64_t n;
    int acted_on;
    double *values, *pairs;
    std::int64_t *zero_from;
};

/// The functions of one variant.
struct NativeRows {
    /// native_row: the count of entries written, or -1 (not ordinary).
    std::int64_t (*row)(const NativeRowArgs &args, double stored_above, std::int32_t *columns,
                        double *values);
    /// normalise_reference_row and make_pairs: false when not ordinary.
    bool (*normalise)(const ReferenceRowArgs &args);
};

extern const NativeRows native_rows_baseline;
extern const NativeRows native_rows_avx2;   // only where ACCEL_BUILT_AVX2

/// The variant this process runs, chosen once; null where none runs
/// (ACCEL_ISA=none): then every row goes through NumPy.
const NativeRows *native_rows();

}  // namespace accel::respgrid
