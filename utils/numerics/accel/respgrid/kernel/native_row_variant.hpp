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
    double regions_running_max[8];
    const NativeRow in{a.E_requested,
                       a.E_lo,
                       a.E_hi,
                       a.max_value,
                       {a.acted_on},
                       a.sum_chunk,
                       {a.requested_E_axis, a.requested_n, a.requested_stride},
                       {a.ref_E_axis, a.ref_n, a.ref_stride},
                       a.ordered,
                       a.increasing,
                       a.axis_pairs,
                       a.lo_pairs,
                       a.hi_pairs,
                       a.row_lo,
                       a.row_hi,
                       a.lo_zero_from,
                       a.hi_zero_from,
                       &axis,
                       a.out,
                       regions_running_max};
    return native_row(in, stored_above, columns, values);
}

inline bool normalise_here(const ReferenceRowArgs &a)
{
    const kernel::Strided1D row{a.data, a.n, a.stride};
    if (!normalise_reference_row(row, a.values, {a.acted_on}, a.sum_chunk))
        return false;
    make_pairs({reinterpret_cast<const char *>(a.values), a.n, sizeof(double)}, a.pairs);
    std::int64_t zero_from = a.n;
    while (zero_from > 0 && a.values[zero_from - 1] == 0.0)
        --zero_from;
    *a.zero_from = zero_from;
    return true;
}

}  // namespace ACCEL_ISA
}  // namespace accel::respgrid
