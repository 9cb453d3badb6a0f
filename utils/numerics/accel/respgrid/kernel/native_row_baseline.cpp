// native_row_baseline.cpp: native rows for every processor of the platform,
// and the variant this process runs.
#include "kernel/variants.hpp"
#include "respgrid/kernel/native_row_variant.hpp"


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
    static const NativeRows *const *const chosen =
        kernel::chosen_entry(built, kernel::respgrid_variants);
    return chosen ? *chosen : nullptr;
}

}  // namespace accel::respgrid
