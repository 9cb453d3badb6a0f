// assumptions.hpp: everything the module assumes of NumPy, in one place.
//
// The module calls NumPy through its global `np`. Where it goes around a call
// (own.hpp), it does so on the strength of what NumPy is known to do; each
// such fact is stated here, with where it is used and how it is checked.
// Where a check fails, the module makes the NumPy call instead, which is
// always exact. No interpreter calls in this header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace accel::respgrid::numpy::assumed {

/// Summation order. np.add.reduce and np.nansum of a float64 vector add a
/// pairwise sum (fewer than 8 values one by one onto -0.0; up to 128 in eight
/// running sums, one per position modulo 8, combined as ((r0 + r1) + (r2 +
/// r3)) + ((r4 + r5) + (r6 + r7)), then the rest one by one; longer vectors
/// split at half the length rounded down to a multiple of 8) to the
/// identity 0.0, np.nansum reading NaN as 0.0, whatever the vector's stride.
/// kernel/pairwise_sum.hpp does the same. From NumPy 2.3 on the whole vector
/// is summed so; earlier releases sum a buffer (np.getbufsize() values) at
/// a time, which the kernel does not follow: there, every row goes through
/// NumPy. Checked before the first native row against NumPy's own results
/// on the vector lengths and strides below (native_rows.cpp).
inline constexpr int first_version[] = {2, 3};
/// Lengths that take each of the pairwise sum's paths and every way a
/// vector ends in its blocks: all up to two blocks of 8, around the block of
/// 128 and its halvings, and past a buffer of 8192 values.
inline constexpr std::int64_t probe_lengths[] = {
    0,   1,   2,   3,   4,   5,   6,    7,    8,    9,    10,   11,   12,    13,    14,   15,
    16,  17,  23,  24,  63,  64,  65,   127,  128,  129,  135,  136,  255,   256,   257,
    263, 264, 999, 1000, 1031, 8191, 8192, 8193, 16391, 65541};
/// Strides, in elements: contiguous rows, and rows of a matrix in Fortran
/// order, which NumPy sums through the same loop.
inline constexpr std::int64_t probe_strides[] = {1, 3};

/// The twelve names of NumPy's namespace that a row's calls use (np.sum,
/// np.max, np.nansum, np.asarray, np.float64) or reach inside NumPy
/// (np.nansum calls np.sum, np.isnan, np.copyto, ...): a native row is
/// built only while each holds what it held at import, and while `np` is
/// NumPy's module itself, of exactly the module type (a subclass could
/// answer lookups otherwise than its namespace does). NumPy's private
/// modules are not looked at. Checked for every row (native_rows.cpp).
inline constexpr const char *row_call_names[] = {
    "sum", "max",   "nansum",     "asarray", "float64", "add",
    "maximum", "_NoValue", "asanyarray", "isnan", "array", "copyto",
};

/// Alignment. NumPy sums the rows of a matrix with the loop above only where
/// the data and both strides are multiples of 8 bytes and the rows run
/// forwards; other layouts go through NumPy (native_call.cpp).
inline constexpr std::int64_t summed_alignment = 8;

/// Floating-point settings. NumPy warns or raises on the exceptions that
/// np.errstate does not ignore (underflow is ignored by default) and keeps
/// its settings in a context variable, numpy._core.umath._extobj_contextvar,
/// whose value is replaced, never changed, when they change: the settings
/// are read again only when that value is another object (native_rows.cpp).
inline constexpr const char *settings_module = "numpy._core.umath";
inline constexpr const char *settings_variable = "_extobj_contextvar";

/// The maximum of the channel energies. np.max of a vector holding a NaN is
/// NaN; of zeros of both signs it may be either zero, as its loop pairs them.
/// Rows whose maximum is NaN or a zero go through NumPy
/// (kernel/native_row.hpp, ordinary_max).

/// The message with which np.asarray(list, dtype=np.int32) refuses an int
/// beyond int32 (csr_storage.cpp), its int in the placeholder.
inline constexpr const char int32_overflow[] = "Python integer %lld out of bounds for int32";

}  // namespace accel::respgrid::numpy::assumed
