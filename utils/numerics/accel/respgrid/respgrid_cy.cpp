// respgrid_cy.cpp: the response-matrix driver.
//
// For each requested energy v: the first reference energy not below v gives
// idx_hi (and idx_lo = idx_hi - 1); both reference rows are normalised to
// unit sum with np.sum; interpolate_response_row fills out_row, which is
// divided in place by its np.nansum; entries above 1e-12 are written to the
// storage of the CSR result (csr_storage.hpp), which stands for the lists
// that np.asarray converts at the end. Where NumPy's own would do the row,
// it is built natively instead, without the interpreter lock
// (native_call.hpp).
//
// Refused where the arithmetic would leave the arrays: None for any array;
// with at least one requested row, a matrix with fewer columns than
// ref_E_axis has entries, and any requested energy without a bracketing pair
// of reference energies (the search position would be below 1).
#include "respgrid/respgrid_cy.hpp"

#include "frame/convert.hpp"
#include "frame/nd_buffer.hpp"
#include "frame/typed_view.hpp"
#include "respgrid/csr_storage.hpp"
#include "respgrid/kernel/search.hpp"
#include "respgrid/module.hpp"
#include "respgrid/native_call.hpp"
#include "respgrid/numpy/own.hpp"
#include "respgrid/row_interp.hpp"

#include <cstdint>

namespace accel::respgrid {
namespace {

using frame::NdBuffer;
using frame::Ref;
using frame::TypedView;

using namespace driver;

constexpr double stored_above = 1e-12;

PyObject *respgrid_cy(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

constinit frame::Function respgrid_cy_fn{
    description,
    names,
    "respgrid_cy",
    line::def,
    {"response_matrix", "ref_indices", "ref_E_axis", "requested_indices", "requested_E_axis"},
    respgrid_cy};

/// The entry of the failing line, then the entry of the call itself.
frame::Failure fail(int line)
{
    return frame::fail(respgrid_cy_fn.routine(), line, line::def);
}

/// np.empty(n, dtype=np.float64), bound to the float64 ndarray out_row.
bool make_out_row(Py_ssize_t n, Ref &out_row, NdBuffer &buffer)
{
    Ref size = Ref::steal(PyLong_FromSsize_t(n));
    if (!size)
        return false;
    Ref array = frame::call_global_attr(description, name::np, name::empty, size.get(),
                                        name::dtype, name::float64);
    return array &&
           frame::rebind_ndarray(out_row, buffer, std::move(array), 1, numpy::ndarray_type);
}

/// Refuses a requested energy that no pair of reference rows brackets.
bool check_bracket(std::int64_t idx_hi, std::int64_t i, double v)
{
    if (idx_hi >= 1)
        return true;
    Ref energy = Ref::steal(PyFloat_FromDouble(v));
    if (!energy)
        return false;
    PyErr_Format(PyExc_ValueError,
                 "requested_indices[%lld] = %R is not bracketed by ref_indices: a requested "
                 "energy must lie above ref_indices[0] and at or below a later reference "
                 "energy",
                 static_cast<long long>(i), energy.get());
    return false;
}

/// row / np.sum(row) for row `index` of the matrix, held as a writable view.
bool normalised_row(PyObject *matrix, std::int64_t index, Ref &row, TypedView &view)
{
    Ref position = Ref::steal(PyLong_FromLongLong(index));
    if (!position)
        return false;
    Ref selected = Ref::steal(PyObject_GetItem(matrix, position.get()));
    if (!selected)
        return false;
    Ref sum = frame::lookup_global_attr(description, name::np, name::sum);
    if (!sum)
        return false;
    Ref total = Ref::steal(PyObject_CallOneArg(sum.get(), selected.get()));
    if (!total)
        return false;
    row = Ref::steal(PyNumber_TrueDivide(selected.get(), total.get()));
    return row && frame::acquire_view(row.get(), 1, frame::double_element, view);
}

/// out_row /= np.nansum(out_row), the result bound to out_row again.
bool normalise_out_row(Ref &out_row, NdBuffer &buffer)
{
    Ref nansum = frame::lookup_global_attr(description, name::np, name::nansum);
    if (!nansum)
        return false;
    Ref total = Ref::steal(PyObject_CallOneArg(nansum.get(), out_row.get()));
    if (!total)
        return false;
    Ref quotient = Ref::steal(PyNumber_InPlaceTrueDivide(out_row.get(), total.get()));
    return quotient &&
           frame::rebind_ndarray(out_row, buffer, std::move(quotient), 1, numpy::ndarray_type);
}

PyObject *respgrid_cy(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    const auto a = respgrid_cy_fn.bind(args, nargs, kwnames);
    if (!a)
        return frame::fail(respgrid_cy_fn.routine(), line::def);
    // None passes the ndarray test, but every array is read below.
    constexpr std::size_t arity = decltype(respgrid_cy_fn)::arity;
    for (std::size_t k = 0; k < arity; ++k)
        if (!frame::check_instance(a[k], numpy::ndarray_type, respgrid_cy_fn.param_name(k),
                                   frame::NoneIs::refused))
            return nullptr;
    NdBuffer buffers[arity];

    for (std::size_t k = 0; k < arity; ++k)
        if (!buffers[k].acquire(a[k], k == response_matrix ? 2 : 1))
            return frame::fail(respgrid_cy_fn.routine(), line::def);

    CsrStorage storage;   // stands for indptr [0], col_indices [], values []
    if (!storage.reserve_offsets(buffers[requested_indices].extent(0),
                                 buffers[requested_E_axis].extent(0)))
        return fail(line::indptr);

    const Py_ssize_t n_columns = buffers[requested_E_axis].extent(0);
    Ref out_row;
    NdBuffer out_row_buffer;
    if (!make_out_row(n_columns, out_row, out_row_buffer))
        return fail(line::out_row);

    const kernel::Strided1D requested = buffers[requested_indices].as_1d();
    if (requested.n > 0) {
        if (buffers[response_matrix].extent(1) < buffers[ref_E_axis].extent(0)) {
            PyErr_Format(PyExc_ValueError,
                         "response_matrix has %zd columns, fewer than the %zd entries of "
                         "ref_E_axis",
                         buffers[response_matrix].extent(1), buffers[ref_E_axis].extent(0));
            return frame::fail(respgrid_cy_fn.routine(), line::def);
        }
        for (std::int64_t i = 0; i < requested.n; ++i)
            if (!check_bracket(find_first_not_below(requested[i], buffers[ref_indices].as_1d()),
                               i, requested[i]))
                return fail(line::bracket);
    }

    NativeCall native(a.values.data(), buffers);
    RowScratch scratch;
    for (std::int64_t i = 0; i < requested.n; ++i) {
        const double v = requested[i];
        // Asked for every row: NumPy calls of earlier rows may have changed
        // what a row may do (an array made read-only, say).
        const bool try_native = native.on();
        // Rows through NumPy take ref_indices as a writable view; for native
        // rows it is a writable ndarray, which gives the same memory.
        TypedView ref_view;
        if (!try_native &&
            !frame::acquire_view(a[ref_indices], 1, frame::double_element, ref_view))
            return fail(line::bracket);
        // Searched again: NumPy calls of earlier rows may have changed the array.
        const kernel::Strided1D energies =
            try_native ? buffers[ref_indices].as_1d() : ref_view.as_1d();
        const std::int64_t idx_hi = find_first_not_below(v, energies);
        if (!check_bracket(idx_hi, i, v))
            return fail(line::bracket);
        const std::int64_t idx_lo = idx_hi - 1;
        const double E_hi = energies[idx_hi];
        const double E_lo = energies[idx_lo];

        if (try_native) {
            int failing_line;
            switch (native.row(v, idx_lo, idx_hi, E_lo, E_hi, stored_above, storage,
                               failing_line)) {
            case NativeCall::Outcome::done: continue;
            case NativeCall::Outcome::failed: return fail(failing_line);
            case NativeCall::Outcome::through_numpy: break;
            }
        }

        Ref row_hi, row_lo;
        TypedView row_hi_view, row_lo_view;
        if (!normalised_row(a[response_matrix], idx_hi, row_hi, row_hi_view))
            return fail(line::row_hi);
        if (!normalised_row(a[response_matrix], idx_lo, row_lo, row_lo_view))
            return fail(line::row_lo);

        TypedView axis_view, ref_axis_view, out_view;
        if (!frame::acquire_view(a[requested_E_axis], 1, frame::double_element, axis_view) ||
            !frame::acquire_view(a[ref_E_axis], 1, frame::double_element, ref_axis_view) ||
            !frame::acquire_view(out_row.get(), 1, frame::double_element, out_view))
            return fail(line::interpolate);
        if (!interpolate_response_row(v, axis_view, ref_axis_view, E_lo, row_lo_view, E_hi,
                                      row_hi_view, out_view, scratch))
            return fail(line::interpolate);
        out_view.release();

        if (!normalise_out_row(out_row, out_row_buffer))
            return fail(line::normalise);

        bool columns_full;
        if (!storage.add_row(out_row_buffer.as_1d(), stored_above, columns_full))
            return fail(columns_full ? line::append_col : line::append_value);
    }

    Ref indptr_array = storage.indptr_array();
    if (!indptr_array)
        return fail(line::indptr_array);
    Ref col_array = storage.col_indices_array();
    if (!col_array)
        return fail(line::col_indices_array);
    Ref values_array = storage.values_array();
    if (!values_array)
        return fail(line::values_array);
    PyObject *result = PyTuple_Pack(3, indptr_array.get(), col_array.get(), values_array.get());
    if (!result)
        return fail(line::indptr_array);
    return result;
}

}  // namespace

constinit frame::FunctionDecl *const respgrid_cy_decl = respgrid_cy_fn.decl();

}  // namespace accel::respgrid
