// numpy_rows.cpp: the rows of one respgrid_cy call built through NumPy.
#include "respgrid/numpy_rows.hpp"

#include "frame/convert.hpp"
#include "frame/typed_view.hpp"
#include "respgrid/module.hpp"
#include "respgrid/numpy/own.hpp"
#include "respgrid/respgrid_cy.hpp"

namespace accel::respgrid {
namespace {

using frame::Ref;
using frame::TypedView;

using namespace driver;

/// x / np.<reduction>(x), divided by `divide` (true division, or in place).
Ref divided_by(PyObject *x, frame::InternedName &reduction, binaryfunc divide)
{
    // The global `np` is looked up at each call, so whatever a caller has bound there, or put in
    // place of its `sum` or `nansum`, is what gets called. `reduction` names that attribute.
    Ref function = frame::lookup_global_attr(description, name::np, reduction);
    if (!function)
        return {};
    Ref total = Ref::steal(PyObject_CallOneArg(function.get(), x));
    if (!total)
        return {};
    // With PyNumber_TrueDivide the quotient is a new object and `x` is left as it was. With
    // PyNumber_InPlaceTrueDivide it may be `x` itself or whatever `x`'s in-place division returns.
    return Ref::steal(divide(x, total.get()));
}

/// row / np.sum(row) for row `index` of the matrix, held as a writable view.
bool normalised_row(PyObject *matrix, std::int64_t index, Ref &row, TypedView &view)
{
    Ref position = Ref::steal(PyLong_FromLongLong(index));
    if (!position)
        return false;
    // matrix[index] goes through the matrix's own item lookup, so the row is whatever that returns
    // for an int position.
    Ref selected = Ref::steal(PyObject_GetItem(matrix, position.get()));
    if (!selected)
        return false;
    // True division gives a new array, so the response matrix is never changed by normalising its
    // rows.
    row = divided_by(selected.get(), name::sum, PyNumber_TrueDivide);
    // The quotient must be one-dimensional float64 for the interpolation; otherwise acquiring the
    // view fails with an exception set.
    return row && frame::acquire_view(row.get(), 1, frame::double_element, view);
}

/// out_row /= np.nansum(out_row), the result bound to out_row again.
bool normalise_out_row(Ref &out_row, frame::NdBuffer &buffer)
{
    // The in-place division may return another object, which is why out_row is bound to the
    // quotient afterwards rather than kept.
    Ref quotient = divided_by(out_row.get(), name::nansum, PyNumber_InPlaceTrueDivide);
    return quotient &&
           frame::rebind_ndarray(out_row, buffer, std::move(quotient), 1, numpy::ndarray_type);
}

}  // namespace

bool NumpyRows::make_out_row(Py_ssize_t n_columns)
{
    Ref size = Ref::steal(PyLong_FromSsize_t(n_columns));
    if (!size)
        return false;
    // np.empty(n_columns, dtype=np.float64), with `np`, `empty` and `float64` all looked up now;
    // out_row_ and its buffer then refer to that array.
    Ref array = frame::call_global_attr(description, name::np, name::empty, size.get(),
                                        name::dtype, name::float64);
    return array && frame::rebind_ndarray(out_row_, out_row_buffer_, std::move(array), 1,
                                          numpy::ndarray_type);
}

bool NumpyRows::row(std::int64_t i, double v, double stored_above, CsrStorage &storage,
                    int &line)
{
    TypedView ref_view;
    Bracket bracket;
    // The bracket is searched anew for each row, in a view of ref_indices acquired here, and a
    // failure of either step is reported at the bracket line.
    if (!frame::acquire_view(call_.args[ref_indices], 1, frame::double_element, ref_view) ||
        !bracket_of(v, i, ref_view.as_1d(), bracket)) {
        line = line::bracket;
        return false;
    }

    Ref row_hi, row_lo;
    TypedView row_hi_view, row_lo_view;
    // row_hi is made before row_lo, so a failure in the upper row never reaches the lower one and
    // keeps its own traceback line.
    if (!normalised_row(call_.args[response_matrix], bracket.idx_hi, row_hi, row_hi_view)) {
        line = line::row_hi;
        return false;
    }
    if (!normalised_row(call_.args[response_matrix], bracket.idx_lo, row_lo, row_lo_view)) {
        line = line::row_lo;
        return false;
    }

    // Set before the views and the interpolation, so that any of their failures is reported at
    // this one line.
    line = line::interpolate;
    TypedView axis_view, ref_axis_view, out_view;
    if (!frame::acquire_view(call_.args[requested_E_axis], 1, frame::double_element, axis_view) ||
        !frame::acquire_view(call_.args[ref_E_axis], 1, frame::double_element, ref_axis_view) ||
        !frame::acquire_view(out_row_.get(), 1, frame::double_element, out_view))
        return false;
    if (!interpolate_response_row(v, axis_view, ref_axis_view, bracket.E_lo, row_lo_view,
                                  bracket.E_hi, row_hi_view, out_view, scratch_))
        return false;
    // The view of out_row_ is released before the in-place division, which may rebind out_row_ to
    // another object.
    out_view.release();

    line = line::normalise;
    if (!normalise_out_row(out_row_, out_row_buffer_))
        return false;

    bool columns_full;
    if (!storage.add_row(out_row_buffer_.as_1d(), stored_above, columns_full)) {
        // columns_full tells which of the two appends ran out, and so which traceback line the
        // failure belongs to.
        line = columns_full ? line::append_col : line::append_value;
        return false;
    }
    return true;
}

}  // namespace accel::respgrid
