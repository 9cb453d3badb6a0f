// lanes_sse2.cpp: the lane walk built for SSE2, which every x86-64
// processor has (ACCEL_ISA=sse2).
#include "rebin/kernel/lanes.hpp"

namespace accel::rebin {

bool rebin_by_lanes_sse2(const BinArrays &bins)
{
    return rebin_by_lanes_here(bins);
}

}  // namespace accel::rebin
