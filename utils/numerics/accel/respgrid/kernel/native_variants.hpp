// native_variants.hpp: native rows built once per instruction set.
//
// native_row.hpp is compiled by native_row_baseline.cpp and, where the
// compiler can target it, by native_row_avx2.cpp (-mavx2), each in a
// namespace of its own. They meet the rest of the module through plain data
// only, and the variant for the processor is chosen once per process; the
// private switch ACCEL_RESPGRID_ISA=baseline (read once) forces the baseline
// variant, so that tests run both. No interpreter calls.
#pragma once

#include <cstdint>

namespace accel::respgrid {

/// One row's inputs, as kernel/native_row.hpp's native_row takes them.
struct NativeRowArgs {
    double E_requested, E_lo, E_hi, max_value;
    int acted_on;   // the floating-point exceptions NumPy would act on (fenv flags)
    std::int64_t sum_chunk;   // how many values NumPy's reductions take at a time (0: all)
    const char *requested_E_axis;
    std::int64_t requested_n, requested_stride;
    const char *ref_E_axis;
    std::int64_t ref_n, ref_stride;
    bool ordered;   // requested_E_axis finite and never decreasing
    bool increasing;   // ref_E_axis finite and strictly increasing
    const double *axis_pairs, *lo_pairs, *hi_pairs, *row_lo, *row_hi;
    std::int64_t lo_zero_from, hi_zero_from;   // where each row's zero tail starts
    const double *axis_running_max;   // of ref_E_axis, up to its first NaN
    std::int64_t axis_finite_prefix;
    double *out;   // requested_n values
};

/// A reference row to normalise into values[0 .. n) and pairs[0 .. 2n),
/// and where its zero tail starts (n when its last value is not zero).
struct ReferenceRowArgs {
    const char *data;
    std::int64_t n, stride;
    int acted_on;
    std::int64_t sum_chunk;
    double *values, *pairs;
    std::int64_t *zero_from;
};

struct NativeVariant {
    const char *name;
    /// native_row: the count of entries written, or -1 (not ordinary).
    std::int64_t (*row)(const NativeRowArgs &args, double stored_above, std::int32_t *columns,
                        double *values);
    /// normalise_reference_row and make_pairs: false when not ordinary.
    bool (*normalise)(const ReferenceRowArgs &args);
};

extern const NativeVariant native_baseline;
extern const NativeVariant native_avx2;   // only where ACCEL_NATIVE_AVX2 is built

/// The variant for this processor and build, chosen once.
const NativeVariant &native_variant();

}  // namespace accel::respgrid
