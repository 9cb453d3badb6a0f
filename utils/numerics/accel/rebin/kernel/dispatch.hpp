// dispatch.hpp: which walk rebins contiguous arrays.
//
// The general sweep (sweep.hpp) serves any input. Contiguous arrays with
// finite ascending edges can take the lane walk of lanes.hpp instead, which
// adds the same contributions in the same order; it is built once per
// instruction set (lanes_<isa>.cpp) and chosen here by what the processor
// has. A private switch, the environment variable ACCEL_REBIN_PATH read
// once per process ("sweep", "sse2" or "sse41"), forces a path, so that
// tests can run every path the machine has. No interpreter calls.
#pragma once

#include <cstdint>

namespace accel::rebin {

/// Contiguous arrays of a rebinning, at any alignment: old_edges[0 .. old_n],
/// counts[0 .. old_n), new_edges[0 .. new_n], new_counts[0 .. new_n). Plain
/// data, shared by every instruction-set variant.
struct BinArrays {
    const char *old_edges, *counts;
    std::int64_t old_n;
    const char *new_edges;
    std::int64_t new_n;
    char *new_counts;
};

/// Rebins `bins` by a lane walk when the chosen path has one and the edges
/// suit it (finite, ascending, enough bins): the same result as the sweep.
/// False, with nothing written, when the sweep must do it.
bool rebin_by_lanes(const BinArrays &bins);

/// The lane walk of each instruction-set variant; the same contract.
bool rebin_by_lanes_sse2(const BinArrays &bins);
bool rebin_by_lanes_sse41(const BinArrays &bins);

}  // namespace accel::rebin
