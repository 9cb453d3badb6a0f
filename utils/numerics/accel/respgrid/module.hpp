// module.hpp: what the parts of the respgrid module share.
#pragma once

#include "frame/module.hpp"

namespace accel::respgrid {

inline constexpr frame::ModuleNames names{
    "respgrid", "vantor.utils.numerics.accel.respgrid", "vantor/utils/numerics/accel/respgrid"};

/// The module's description (module.cpp), to which its routines belong.
extern const frame::ModuleDescription description;

/// Names the code looks up or passes to NumPy, interned at import.
namespace name {
extern frame::InternedName np, empty, sum, nansum, max, asarray, dtype, float64, int32,
    int64;
}

}  // namespace accel::respgrid
