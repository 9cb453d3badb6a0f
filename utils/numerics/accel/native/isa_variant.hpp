// isa_variant.hpp: isa_variant(module), the instruction-set variant that a
// module's kernels run in this process.
#pragma once

#include "frame/function.hpp"

namespace accel::native {

/// isa_variant(module) -> str: "baseline", "sse41", "avx2" or "none", the
/// registry's choice for the kernels of module "respgrid" or "rebin" (the
/// same in every module of the process: it depends on the processor and the
/// private switch ACCEL_ISA only).
extern frame::FunctionDecl *const isa_variant_decl;

}  // namespace accel::native
