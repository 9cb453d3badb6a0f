// place_counts.hpp: place_counts(counts, edges, new_edges, bit_generator,
// new_counts, clip), the layer's rebinning of whole counts at random.
#pragma once

#include "frame/function.hpp"

namespace accel::native {

/// place_counts -> bool: every count of every spectrum placed in one new bin
/// at random (rebin/kernel/multinomial.hpp), drawn from a NumPy bit
/// generator; False, with nothing drawn, when the edges fail their check
/// (the layer then finds and names the fault).
extern frame::FunctionDecl *const place_counts_decl;

}  // namespace accel::native
