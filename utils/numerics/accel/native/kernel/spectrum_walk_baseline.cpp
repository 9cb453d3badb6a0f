// spectrum_walk_baseline.cpp: one spectrum's walk for every processor of the
// platform, and the choice among the lane walk's variants.
#include "kernel/variants.hpp"
#include "native/kernel/spectrum_lanes.hpp"
#include "rebin/kernel/sweep.hpp"
#include "rebin/kernel/variances.hpp"

namespace accel::native {

bool spectrum_lanes_baseline(const SpectrumWindows &w)
{
    return spectrum_lanes_here(w);
}

void rebin_spectrum(const SpectrumWindows &w, bool edges_checked)
{
    // In the order of kernel::rebin_variants: the same variants, and the same
    // choice, as the rebin module's lane walk.
    static const SpectrumLaneWalk built[] = {
        spectrum_lanes_baseline,
#if defined(ACCEL_BUILT_SSE41)
        spectrum_lanes_sse41,
#endif
    };
    static const SpectrumLaneWalk *const chosen =
        kernel::chosen_entry(built, kernel::rebin_variants);
    if (edges_checked && chosen && (*chosen)(w))
        return;
    if (!w.variances) {
        rebin::rebin_sweep(w.old_edges, w.counts, w.old_n, w.new_edges, w.new_n, w.new_counts);
        return;
    }
    const rebin::AddVariances<kernel::Strided1D, kernel::MutStrided1D> also{
        .variances = *w.variances, .new_variances = *w.new_variances};
    rebin::rebin_sweep(w.old_edges, w.counts, w.old_n, w.new_edges, w.new_n, w.new_counts, also);
}

}  // namespace accel::native
