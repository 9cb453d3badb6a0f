// native_row_variant.hpp: the functions of one instruction-set variant of
// native rows, for native_row_<isa>.cpp to define once each.
#pragma once

#include "respgrid/kernel/native_row.hpp"
#include "respgrid/kernel/native_variants.hpp"

namespace accel::respgrid {
inline namespace ACCEL_ISA {

inline std::int64_t native_row_here(const NativeRowArgs &a, double stored_above,
                                    std::int32_t *columns, double *values)
{
    const NotBelowSearch axis(a.axis_running_max, a.ref_n, a.axis_finite_prefix);
    // Eight values, as native_row requires for regions_running_max, one per possible region
    // boundary.
    double regions_running_max[8];
    return native_row(a, axis, regions_running_max, stored_above, columns, values);
}

inline bool normalise_here(const ReferenceRowArgs &a)
{
    if (!normalise_reference_row(a.row, a.n, a.values, {a.acted_on}))
        return false;
    make_pairs({reinterpret_cast<const char *>(a.values), a.n, sizeof(double)}, a.pairs);
    // Walks back past trailing zeros (-0.0 counts too); an all-zero row gives 0, a row ending in a
    // nonzero value gives n.
    std::int64_t zero_from = a.n;
    while (zero_from > 0 && a.values[zero_from - 1] == 0.0)
        --zero_from;
    *a.zero_from = zero_from;
    return true;
}

// Fields in NativeRows order: row first, then normalise.
inline constexpr NativeRows native_rows_here{native_row_here, normalise_here};

}  // namespace ACCEL_ISA
}  // namespace accel::respgrid
