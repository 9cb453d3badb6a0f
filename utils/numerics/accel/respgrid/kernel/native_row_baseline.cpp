// native_row_baseline.cpp: native rows for every processor of the platform,
// and the variant this process runs.
#include "kernel/variants.hpp"
#include "respgrid/kernel/native_row_variant.hpp"

#include <iterator>

namespace accel::respgrid {

const NativeRows native_rows_baseline = native_rows_here;

const NativeRows *native_rows()
{
    // In the order of kernel::respgrid_variants.
    static const NativeRows *const built[] = {
        &native_rows_baseline,
#if defined(ACCEL_BUILT_AVX2)
        &native_rows_avx2,
#endif
    };
    static_assert(std::size(built) == std::size(kernel::respgrid_variants));
    static const std::size_t chosen = kernel::chosen_variant(kernel::respgrid_variants);
    return chosen == kernel::no_variant ? nullptr : built[chosen];
}

}  // namespace accel::respgrid
