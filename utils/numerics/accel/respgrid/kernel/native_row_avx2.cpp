// native_row_avx2.cpp: native rows built for AVX2 (-mavx2, ACCEL_ISA=avx2):
// four channels to an instruction. Called only where the processor has AVX2.
#include "respgrid/kernel/native_row_variant.hpp"

namespace accel::respgrid {

const NativeVariant native_avx2{"avx2", native_row_here, normalise_here};

}  // namespace accel::respgrid
