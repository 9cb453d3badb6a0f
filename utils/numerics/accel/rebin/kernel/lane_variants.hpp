// lane_variants.hpp: the lane walk, built once per instruction set.
//
// The general sweep (sweep.hpp) serves any input. Contiguous arrays with
// finite ascending edges can take the lane walk of lanes.hpp instead, which
// adds the same contributions in the same order; it is compiled by
// lanes_baseline.cpp and, where the compiler can target it, by
// lanes_sse41.cpp (-msse4.1), each in a namespace of its own, and the one
// that runs is the registry's choice (kernel/variants.hpp), made once per
// process. No interpreter calls.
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

/// A lane walk: rebins `bins` when the edges suit it (finite, ascending,
/// enough bins), with the sweep's result; false, with nothing written, when
/// the sweep must do it.
using LaneWalk = bool (*)(const BinArrays &bins);

bool rebin_by_lanes_baseline(const BinArrays &bins);
bool rebin_by_lanes_sse41(const BinArrays &bins);   // only where ACCEL_BUILT_SSE41

/// The lane walk of the variant this process runs, chosen once (false where
/// none runs: ACCEL_ISA=none).
bool rebin_by_lanes(const BinArrays &bins);

}  // namespace accel::rebin
