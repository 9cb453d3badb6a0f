// module.hpp: what the parts of the rebin module share.
#pragma once

#include "frame/module.hpp"

namespace accel::rebin {

inline constexpr frame::ModuleNames names{"rebin", "vantor.utils.numerics.accel.rebin",
                                          "vantor/utils/numerics/accel/rebin"};

/// The module's description (module.cpp), to which its routines belong.
extern const frame::ModuleDescription description;

/// Names the function looks up or passes to NumPy, interned at import.
namespace name {
extern frame::InternedName np, zeros, asarray, dtype, float64;
}

}  // namespace accel::rebin
