// spectra.hpp: the arrays of a rebinning of many spectra, as the layer's
// native helpers take them: counts (rows, n), edges (1 or rows, n + 1),
// new_edges (m + 1), and a flat result of rows * m values.
#pragma once

#include "frame/nd_buffer.hpp"
#include "frame/typed_view.hpp"
#include "kernel/strided.hpp"

#include <cstdint>

namespace accel::native {

/// The acquired arrays, their extents checked against each other.
struct Spectra {
    frame::NdBuffer counts, edges, new_edges;
    frame::TypedView new_counts;
    std::int64_t rows = 0, old_n = 0, new_n = 0;

    /// Acquires counts and edges (2-D float64), new_edges (1-D float64, at
    /// least two) and new_counts (a writable 1-D double buffer of rows *
    /// new_n values). False with ValueError (naming `function`) when an
    /// array is refused or the extents disagree.
    [[nodiscard]] bool acquire(const char *function, PyObject *counts_obj, PyObject *edges_obj,
                               PyObject *new_edges_obj, PyObject *new_counts_obj);

    /// Row r of a 2-D buffer of `extent` values per row.
    static kernel::Strided1D row(const frame::NdBuffer &a, std::int64_t r, std::int64_t extent)
    {
        return {a.data() + r * a.stride(0), extent, a.stride(1)};
    }
    kernel::Strided1D counts_row(std::int64_t r) const { return row(counts, r, old_n); }
    /// The edges of spectrum r: row r, or the one row all spectra share.
    kernel::Strided1D edges_row(std::int64_t r) const
    {
        return row(edges, edges.extent(0) == 1 ? 0 : r, old_n + 1);
    }
    kernel::MutStrided1D new_counts_row(std::int64_t r) const
    {
        const kernel::MutStrided1D all = new_counts.as_mut_1d();
        return {all.data + r * new_n * all.stride, new_n, all.stride};
    }
    bool shared_edges() const { return edges.extent(0) == 1; }

    /// Whether the new edges and the edges of every spectrum (those all
    /// spectra share, once) are finite and strictly ascending. Reads the
    /// arrays as they are now: take it after anything that may run Python
    /// code. No interpreter calls.
    bool edges_pass() const;

    /// Whether a spectrum on `edges` reaches below the first new edge or
    /// above the last. No interpreter calls.
    bool reaches_outside(kernel::Strided1D edges) const;

    /// The new edges for a spectrum on `edges`: the new edges themselves,
    /// or, with `clip` where the spectrum reaches outside them, a copy in
    /// `copy` (new_n + 1 values) whose first and last edge are moved out to
    /// the spectrum's own, so that the end bins take what lies beyond. No
    /// interpreter calls.
    kernel::Strided1D new_edges_for(kernel::Strided1D edges, bool clip, double *copy) const;
};

/// Bins from which a walk runs without the interpreter lock: below, taking
/// the lock back costs more than other threads gain.
inline constexpr std::int64_t without_lock_from = std::int64_t{1} << 16;

}  // namespace accel::native
