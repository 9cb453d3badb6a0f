// rebin_spectra.cpp: rebin_spectra, the counts of many spectra (each on its
// own edges or all on the same) rebinned onto one set of new edges, with
// their variances where given, the values checked in the same call.
//
// Arguments: counts (rows, n) and edges (1 or rows, n + 1), any float64
// buffers (read-only ones too, any strides); new_edges (m + 1); variances
// None or like counts; new_counts and new_variances writable flat buffers of
// rows * m doubles, zero, which the walk adds into (new_variances None
// exactly when variances is); clip true to keep the counts outside the new
// edges in the first and last new bins.
//
// Each spectrum is checked before it is rebinned: its edges (once, when all
// spectra share them) finite and strictly ascending, its counts finite, its
// variances finite and not negative; the new edges once. A failed check
// returns 0 at once: the layer discards the results and finds the fault
// itself, to name it. The counts are rebin_histogram_cy's, bit for bit
// (native/kernel/spectrum_walk.hpp).
//
// The variances are added up in private memory, copied in from new_variances
// and back out after each spectrum's walk, placed so that its address lies
// half a page (modulo 4096 bytes) from that of the spectrum's new counts:
// stores to two arrays whose addresses share their low twelve bits stall
// every load that follows them (4K aliasing), which made the walk with
// variances twice as slow for rows whose lengths are multiples of 512.
//
// With clip, spectrum by spectrum the new edges are copied privately and
// their first and last moved out to the spectrum's own first and last edge
// where they lie inside them: the first new bin then takes everything below
// its right edge, and the last everything above its left edge.
//
// From 65536 bins in all the walk runs without the interpreter lock. The
// buffers stay acquired meanwhile, so none can move or shrink; any value
// may change under the walk, which no check can then rule out, but the
// walks stay inside their arrays and end whatever the values are.
#include "native/rebin_spectra.hpp"

#include "frame/nd_buffer.hpp"
#include "frame/raw_allocator.hpp"
#include "frame/typed_view.hpp"
#include "native/kernel/spectrum_walk.hpp"
#include "native/kernel/value_checks.hpp"
#include "native/module.hpp"
#include "native/spectra.hpp"

#include <cstdint>

namespace accel::native {
namespace {

using frame::NdBuffer;
using frame::TypedView;

namespace line {
constexpr int def = 1;
constexpr int arrays = 2;
constexpr int variances = 3;
constexpr int clip = 4;
}  // namespace line

PyObject *rebin_spectra(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

constinit frame::Function rebin_spectra_fn{
    description,
    names,
    "rebin_spectra",
    line::def,
    {"counts", "edges", "new_edges", "variances", "new_counts", "new_variances", "clip"},
    rebin_spectra};

constexpr const frame::Routine &routine = rebin_spectra_fn.routine();

enum Outcome : long { refused = 0, done = 1, done_reaching_outside = 2 };

/// Everything a walk over the spectra reads and writes, acquired.
struct Walk {
    const Spectra &s;
    const NdBuffer *variances;       // null: none
    const TypedView *new_variances;  // null exactly when variances is
    bool clip;
    double *new_edges_copy;          // new_n + 1 values, for clip
    double *variances_scratch;       // new_n + 512 values, with variances

    /// Where in variances_scratch the variances of a spectrum whose new counts
    /// start at `counts` are added up: half a page away from them.
    double *scratch_for(const char *counts) const
    {
        constexpr std::uintptr_t page = 4096;
        const auto from = reinterpret_cast<std::uintptr_t>(counts);
        const auto start = reinterpret_cast<std::uintptr_t>(variances_scratch);
        const std::uintptr_t gap = (from + page / 2 - start) % page;   // bytes to move on
        return variances_scratch + gap / sizeof(double);
    }

    Outcome run() const
    {
        if (!s.edges_pass())
            return refused;
        bool outside = false;
        for (std::int64_t r = 0; r < s.rows; ++r) {
            const kernel::Strided1D edges = s.edges_row(r), counts = s.counts_row(r);
            if (!all_finite(counts))
                return refused;
            kernel::Strided1D variances_row{};
            kernel::MutStrided1D new_variances_row{}, sums{};
            const kernel::MutStrided1D new_counts = s.new_counts_row(r);
            if (variances) {
                variances_row = Spectra::row(*variances, r, s.old_n);
                if (!all_finite_non_negative(variances_row))
                    return refused;
                const kernel::MutStrided1D all = new_variances->as_mut_1d();
                new_variances_row = {all.data + r * s.new_n * all.stride, s.new_n, all.stride};
                double *scratch = scratch_for(new_counts.data);
                for (std::int64_t k = 0; k < s.new_n; ++k)
                    scratch[k] = new_variances_row[k];
                sums = {reinterpret_cast<char *>(scratch), s.new_n, sizeof(double)};
            }
            outside |= s.reaches_outside(edges);
            rebin_spectrum({.old_edges = edges,
                            .counts = counts,
                            .old_n = s.old_n,
                            .new_edges = s.new_edges_for(edges, clip, new_edges_copy),
                            .new_n = s.new_n,
                            .new_counts = new_counts,
                            .variances = variances ? &variances_row : nullptr,
                            .new_variances = variances ? &sums : nullptr},
                           true);
            for (std::int64_t k = 0; variances && k < s.new_n; ++k)
                new_variances_row.store(k, sums[k]);
        }
        return outside && !clip ? done_reaching_outside : done;
    }
};

PyObject *rebin_spectra(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    const auto a = rebin_spectra_fn.bind(args, nargs, kwnames);
    if (!a)
        return frame::fail(routine, line::def);
    Spectra s;
    if (!s.acquire("rebin_spectra", a[0], a[1], a[2], a[4]))
        return frame::fail(routine, line::arrays);
    NdBuffer variances;
    TypedView new_variances;
    const bool with_variances = a[3] != Py_None;
    if (with_variances != (a[5] != Py_None)) {
        PyErr_SetString(PyExc_ValueError,
                        "rebin_spectra: variances and new_variances go together");
        return frame::fail(routine, line::variances);
    }
    if (with_variances) {
        if (!variances.acquire(a[3], 2) ||
            !frame::acquire_view(a[5], 1, frame::double_element, new_variances))
            return frame::fail(routine, line::variances);
        if (variances.extent(0) != s.rows || variances.extent(1) != s.old_n ||
            new_variances.length() != s.rows * s.new_n) {
            PyErr_SetString(PyExc_ValueError,
                            "rebin_spectra: variances must be shaped like counts, and "
                            "new_variances like new_counts");
            return frame::fail(routine, line::variances);
        }
    }
    const int clip = PyObject_IsTrue(a[6]);
    if (clip < 0)
        return frame::fail(routine, line::clip);
    frame::RawVector<double> new_edges_copy(clip ? static_cast<std::size_t>(s.new_n + 1) : 0);
    frame::RawVector<double> variances_scratch(
        with_variances ? static_cast<std::size_t>(s.new_n + 512) : 0);
    const Walk walk{.s = s,
                    .variances = with_variances ? &variances : nullptr,
                    .new_variances = with_variances ? &new_variances : nullptr,
                    .clip = clip != 0,
                    .new_edges_copy = new_edges_copy.data(),
                    .variances_scratch = variances_scratch.data()};
    Outcome outcome;
    if (s.rows > 0 && s.old_n + s.new_n >= (without_lock_from + s.rows - 1) / s.rows) {
        frame::GilRelease nogil;   // raw memory only until the end of the block
        outcome = walk.run();
    } else {
        outcome = walk.run();
    }
    return PyLong_FromLong(outcome);
}

}  // namespace

constinit frame::FunctionDecl *const rebin_spectra_decl = rebin_spectra_fn.decl();

}  // namespace accel::native
