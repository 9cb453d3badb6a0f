// rebin_spectra.hpp: rebin_spectra(counts, edges, new_edges, variances,
// new_counts, new_variances, clip), the layer's checked rebinning of many
// spectra in one call.
#pragma once

#include "frame/function.hpp"

namespace accel::native {

/// rebin_spectra -> int: the counts (and variances) of every spectrum
/// rebinned into the flat results, after one pass over the values that
/// checks them; 0 when a check failed (the layer then finds and names the
/// fault), 1 when done, 2 when done and some spectrum's edges reach outside
/// the new edges (counts may have been lost there).
extern frame::FunctionDecl *const rebin_spectra_decl;

}  // namespace accel::native
