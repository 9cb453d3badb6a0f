// lanes_baseline.cpp: the lane walk for every processor of the platform (on
// x86-64, SSE2's two lanes), and the variant this process runs.
#include "kernel/variants.hpp"
#include "rebin/kernel/lanes.hpp"

namespace accel::rebin {

bool rebin_by_lanes_baseline(const BinArrays &bins)
{
    return rebin_by_lanes_here(bins);
}

bool rebin_by_lanes(const BinArrays &bins)
{
    // In the order of kernel::rebin_variants.
    static const LaneWalk built[] = {
        rebin_by_lanes_baseline,
#if defined(ACCEL_BUILT_SSE41)
        rebin_by_lanes_sse41,
#endif
    };
    static const LaneWalk *const chosen = kernel::chosen_entry(built, kernel::rebin_variants);
    return chosen && (*chosen)(bins);
}

}  // namespace accel::rebin
