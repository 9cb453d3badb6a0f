// native_row_avx2.cpp: native rows built for AVX2 (-mavx2, ACCEL_ISA=avx2):
// four channels to an instruction. Run only where the processor has AVX2.
#include "respgrid/kernel/native_row_variant.hpp"

namespace accel::respgrid {

const NativeRows native_rows_avx2 = native_rows_here;

}  // namespace accel::respgrid
