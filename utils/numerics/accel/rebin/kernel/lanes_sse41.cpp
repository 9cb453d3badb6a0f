// lanes_sse41.cpp: the lane walk built for SSE4.1 (-msse4.1, ACCEL_ISA=sse41),
// where one blendvpd makes each choice. Run only where the processor has
// SSE4.1.
#include "rebin/kernel/lanes.hpp"

namespace accel::rebin {

bool rebin_by_lanes_sse41(const BinArrays &bins)
{
    return rebin_by_lanes_here(bins);
}

}  // namespace accel::rebin
