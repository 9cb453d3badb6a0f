// rebin_histogram.hpp: rebin_histogram_cy(energy_axis, count_axis, new_energy_axis).
#pragma once

#include "frame/function.hpp"

namespace accel::rebin {

/// rebin_histogram_cy: the counts of the old bins redistributed onto the new
/// bins, a new float64 array of len(new_energy_axis) - 1 elements; as the
/// module lists it.
extern frame::FunctionDecl *const rebin_histogram_cy_decl;

}  // namespace accel::rebin
