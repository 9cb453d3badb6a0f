// native_row_baseline.cpp: native rows for every processor of the platform.
#include "respgrid/kernel/native_row_variant.hpp"

#include <cstdlib>
#include <cstring>

namespace accel::respgrid {

const NativeVariant native_baseline{"baseline", native_row_here, normalise_here};

const NativeVariant &native_variant()
{
    static const NativeVariant &chosen = [] () -> const NativeVariant & {
        const char *forced = std::getenv("ACCEL_RESPGRID_ISA");
        if (forced && std::strcmp(forced, "baseline") == 0)
            return native_baseline;
#if defined(ACCEL_NATIVE_AVX2)
        if (__builtin_cpu_supports("avx2"))
            return native_avx2;
#endif
        return native_baseline;
    }();
    return chosen;
}

}  // namespace accel::respgrid
