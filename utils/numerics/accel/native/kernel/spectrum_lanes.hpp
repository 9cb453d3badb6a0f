// spectrum_lanes.hpp: the lane walk of one spectrum, with or without its
// variances, for the instruction set of the including translation unit
// (spectrum_walk_<isa>.cpp). No interpreter calls.
#pragma once

#include "native/kernel/spectrum_walk.hpp"
#include "rebin/kernel/lanes.hpp"
#include "rebin/kernel/variances.hpp"

namespace accel::native {
inline namespace ACCEL_ISA {

inline bool packed(kernel::Strided1D a)
{
    return a.stride == static_cast<std::int64_t>(sizeof(double));
}

inline bool spectrum_lanes_here(const SpectrumWindows &w)
{
    if (!packed(w.old_edges) || !packed(w.counts) || !packed(w.new_edges) ||
        !packed(w.new_counts))
        return false;
    const rebin::BinArrays bins{.old_edges = w.old_edges.data,
                                .counts = w.counts.data,
                                .old_n = w.old_n,
                                .new_edges = w.new_edges.data,
                                .new_n = w.new_n,
                                .new_counts = w.new_counts.data};
    if (!w.variances)
        return rebin::walk_by_lanes(bins, rebin::NothingElse{});
    if (!packed(*w.variances) || !packed(*w.new_variances))
        return false;
    const rebin::AddVariances<kernel::Packed1D, kernel::MutPacked1D> also{
        .variances = {w.variances->data}, .new_variances = {w.new_variances->data}};
    return rebin::walk_by_lanes(bins, also);
}

}  // namespace ACCEL_ISA
}  // namespace accel::native
