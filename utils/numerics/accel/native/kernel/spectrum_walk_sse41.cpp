// spectrum_walk_sse41.cpp: one spectrum's lane walk built for SSE4.1
// (-msse4.1, ACCEL_ISA=sse41). Run only where the processor has SSE4.1.
#include "native/kernel/spectrum_lanes.hpp"

namespace accel::native {

bool spectrum_lanes_sse41(const SpectrumWindows &w)
{
    return spectrum_lanes_here(w);
}

}  // namespace accel::native
