// module.hpp: what the parts of the _native module share.
//
// _native holds the private native helpers of the package's Python layer and
// of its tests; none of it is public. It is built with the same frame as the
// kernels' modules.
#pragma once

#include "frame/module.hpp"

namespace accel::native {

inline constexpr frame::ModuleNames names{"_native", "vantor.utils.numerics.accel._native",
                                          "vantor/utils/numerics/accel/_native"};

/// The module's description (module.cpp), to which its routines belong.
extern const frame::ModuleDescription description;

/// Names the functions look up, interned at import.
namespace name {
extern frame::InternedName capsule, lock, acquire, release;
}

}  // namespace accel::native
