// spectrum_walk.hpp: one spectrum's rebinning for the package's layer: the
// counts, and their variances where it asks for them, in one walk.
//
// The counts are those of rebin_histogram_cy, bit for bit: packed arrays
// with enough bins take the lane walk of rebin/kernel/lanes.hpp, anything
// else the general sweep of rebin/kernel/sweep.hpp, both with the same
// operations in the same order. The variances ride along in the same walk
// (rebin/kernel/variances.hpp). The lane walk is built once per
// instruction set of kernel::rebin_variants (spectrum_walk_<isa>.cpp), and
// the one that runs is the registry's choice, as for the rebin module. No
// interpreter calls; any values are safe.
#pragma once

#include "kernel/strided.hpp"

#include <cstdint>

namespace accel::native {

/// One spectrum: old_edges[0 .. old_n], counts[0 .. old_n) (variances too,
/// when given), new_edges[0 .. new_n], and the results new_counts[0 ..
/// new_n) (new_variances too, when given), which the walk adds into.
struct SpectrumWindows {
    kernel::Strided1D old_edges, counts;
    std::int64_t old_n;
    kernel::Strided1D new_edges;
    std::int64_t new_n;
    kernel::MutStrided1D new_counts;
    const kernel::Strided1D *variances;        // null: no variances
    const kernel::MutStrided1D *new_variances;  // null exactly when variances is
};

/// The lane walk of one variant over packed windows whose edges the caller
/// found finite and ascending; false, with nothing written, when it does not
/// pay (too few bins).
using SpectrumLaneWalk = bool (*)(const SpectrumWindows &w);

bool spectrum_lanes_baseline(const SpectrumWindows &w);
bool spectrum_lanes_sse41(const SpectrumWindows &w);   // only where ACCEL_BUILT_SSE41

/// Rebins one spectrum, adding into its results. `edges_checked`: the caller
/// found both edge arrays finite and strictly ascending, which lets packed
/// windows take the lane walk.
void rebin_spectrum(const SpectrumWindows &w, bool edges_checked);

}  // namespace accel::native
