// rebin_histogram.cpp: rebin_histogram_cy, its argument handling and result.
//
// The three arguments are taken as writable one-dimensional double views
// (read in place through their strides, never written); the result is a
// np.zeros array that the sweep fills and that np.asarray hands back through
// the view object holding it, so no element is copied.
#include "rebin/rebin_histogram.hpp"

#include "frame/convert.hpp"
#include "frame/typed_view.hpp"
#include "rebin/kernel/lane_variants.hpp"
#include "rebin/kernel/sweep.hpp"
#include "rebin/module.hpp"

#include <cstdint>

namespace accel::rebin {
namespace {

using frame::Ref;
using frame::TypedView;

namespace line {
constexpr int def = 3;
constexpr int energy_axis = 4;
constexpr int count_axis = 5;
constexpr int new_energy_axis = 6;
constexpr int new_counts = 12;
constexpr int old_left = 22;
constexpr int old_right = 23;
constexpr int result = 47;
}  // namespace line

PyObject *rebin_histogram_cy(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

constinit frame::Function rebin_histogram_cy_fn{
    description,
    names,
    "rebin_histogram_cy",
    line::def,
    {"energy_axis", "count_axis", "new_energy_axis"},
    rebin_histogram_cy,
    {"old_n", "new_n", "new_counts", "i", "j", "k", "old_left", "old_right", "new_left",
     "new_right", "overlap", "old_width"}};

constexpr const frame::Routine &routine = rebin_histogram_cy_fn.routine();

/// np.zeros(new_n, dtype=np.float64), taken as a writable view.
bool allocate_counts(std::int64_t new_n, TypedView &new_counts)
{
    Ref size = Ref::steal(PyLong_FromLongLong(new_n));
    if (!size)
        return false;
    Ref array = frame::call_global_attr(description, name::np, name::zeros, size.get(),
                                        name::dtype, name::float64);
    if (!array)
        return false;
    if (!frame::acquire_view(array.get(), 1, frame::double_element, new_counts))
        return false;
    // np may be rebound to anything: never write past what it handed back.
    if (new_counts.length() < new_n) {
        PyErr_Format(PyExc_ValueError,
                     "np.zeros(%lld) returned an array of %zd elements",
                     static_cast<long long>(new_n), new_counts.length());
        return false;
    }
    return true;
}

/// np.asarray over the view object that holds new_counts: None for the view
/// of None, which a rebound np.zeros may hand back.
PyObject *as_result(const TypedView &new_counts)
{
    Ref asarray = frame::lookup_global_attr(description, name::np, name::asarray);
    if (!asarray)
        return nullptr;
    PyObject *owner = new_counts.owner();
    return PyObject_CallOneArg(asarray.get(), owner ? owner : Py_None);
}

/// Bins from which a rebinning runs without the interpreter lock: below,
/// taking the lock back costs more than other threads gain.
constexpr std::int64_t without_lock_from = std::int64_t{1} << 16;

bool contiguous(kernel::Strided1D a)
{
    return a.stride == static_cast<std::int64_t>(sizeof(double));
}

PyObject *rebin_histogram_cy(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    const auto a = rebin_histogram_cy_fn.bind(args, nargs, kwnames);
    if (!a)
        return frame::fail(routine, line::def);
    TypedView energy_axis, count_axis, new_energy_axis;
    if (!frame::acquire_view(a[0], 1, frame::double_element, energy_axis))
        return frame::fail(routine, line::energy_axis);
    if (!frame::acquire_view(a[1], 1, frame::double_element, count_axis))
        return frame::fail(routine, line::count_axis);
    if (!frame::acquire_view(a[2], 1, frame::double_element, new_energy_axis))
        return frame::fail(routine, line::new_energy_axis);

    // Lengths are never negative (the frame refuses such buffers), so this
    // is -1 at the least: np.zeros refuses that.
    const std::int64_t old_n = count_axis.length();
    const std::int64_t new_n = new_energy_axis.length() - 1;
    TypedView new_counts;
    if (!allocate_counts(new_n, new_counts))
        return frame::fail(routine, line::new_counts);

    // Old bin j reads edges j and j + 1, each with a bounds test. The sweep has
    // no effect but on new_counts, which a failure discards, so the first read
    // that would fail is found before sweeping: edge len(energy_axis), read as
    // the left edge of bin 0 when there is none, else as a right edge.
    if (old_n > 0 && energy_axis.length() <= old_n) {
        frame::raise_out_of_bounds(0);
        return frame::fail(routine, energy_axis.length() == 0 ? line::old_left : line::old_right);
    }
    const kernel::Strided1D old_edges = energy_axis.as_1d(), counts = count_axis.as_1d(),
                            new_edges = new_energy_axis.as_1d();
    const kernel::MutStrided1D out = new_counts.as_mut_1d();
    const auto rebin = [&] {
        const bool walked =
            contiguous(old_edges) && contiguous(counts) && contiguous(new_edges) &&
            contiguous(out) &&
            rebin_by_lanes({old_edges.data, counts.data, old_n, new_edges.data, new_n, out.data});
        if (!walked)
            rebin_sweep(old_edges, counts, old_n, new_edges, new_n, out);
    };
    // A long walk lets other threads run meanwhile: the views keep every
    // buffer acquired, and the walk touches raw memory only.
    if (old_n + new_n >= without_lock_from) {
        frame::GilRelease nogil;
        rebin();
    } else {
        rebin();
    }

    PyObject *result = as_result(new_counts);
    if (!result)
        return frame::fail(routine, line::result);
    return result;
}

}  // namespace

constinit frame::FunctionDecl *const rebin_histogram_cy_decl = rebin_histogram_cy_fn.decl();

}  // namespace accel::rebin
