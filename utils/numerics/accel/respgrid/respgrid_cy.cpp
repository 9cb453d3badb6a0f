// respgrid_cy.cpp: the response-matrix driver.
//
// For each requested energy v, one of two row builders makes the row and
// stores its entries above 1e-12 in the storage of the CSR result
// (csr_storage.hpp), which stands for the lists that np.asarray converts at
// the end: native rows (native_call.hpp), built without NumPy and without the
// interpreter lock wherever NumPy's own calls would build them, and rows
// through NumPy (numpy_rows.hpp) for all others. One predicate, asked for
// every row, chooses.
//
// Refused where the arithmetic would leave the arrays: None for any array;
// with at least one requested row, a matrix with fewer columns than
// ref_E_axis has entries, and any requested energy without a bracketing pair
// of reference energies (the search position would be below 1).
#include "respgrid/respgrid_cy.hpp"

#include "frame/convert.hpp"
#include "frame/nd_buffer.hpp"
#include "respgrid/csr_storage.hpp"
#include "respgrid/kernel/search.hpp"
#include "respgrid/module.hpp"
#include "respgrid/native_call.hpp"
#include "respgrid/numpy/own.hpp"
#include "respgrid/numpy_rows.hpp"

#include <cstdint>

namespace accel::respgrid {

namespace driver {

bool bracket_of(double v, std::int64_t i, kernel::Strided1D energies, Bracket &out)
{
    const std::int64_t idx_hi = find_first_not_below(v, energies);
    if (idx_hi < 1) {
        frame::Ref energy = frame::Ref::steal(PyFloat_FromDouble(v));
        if (!energy)
            return false;
        PyErr_Format(PyExc_ValueError,
                     "requested_indices[%lld] = %R is not bracketed by ref_indices: a "
                     "requested energy must lie above ref_indices[0] and at or below a later "
                     "reference energy",
                     static_cast<long long>(i), energy.get());
        return false;
    }
    out = {.idx_lo = idx_hi - 1,
           .idx_hi = idx_hi,
           .E_lo = energies[idx_hi - 1],
           .E_hi = energies[idx_hi]};
    return true;
}

}  // namespace driver

namespace {

using frame::NdBuffer;
using frame::Ref;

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

/// With rows requested, what every row needs of the arrays: enough matrix
/// columns for ref_E_axis, and a bracket for every requested energy. False
/// with ValueError and `line` the traceback line.
bool check_rows(const NdBuffer *buffers, int &line)
{
    line = line::def;
    if (buffers[response_matrix].extent(1) < buffers[ref_E_axis].extent(0)) {
        PyErr_Format(PyExc_ValueError,
                     "response_matrix has %zd columns, fewer than the %zd entries of "
                     "ref_E_axis",
                     buffers[response_matrix].extent(1), buffers[ref_E_axis].extent(0));
        return false;
    }
    line = line::bracket;
    const kernel::Strided1D requested = buffers[requested_indices].as_1d();
    Bracket bracket;
    for (std::int64_t i = 0; i < requested.n; ++i)
        if (!bracket_of(requested[i], i, buffers[ref_indices].as_1d(), bracket))
            return false;
    return true;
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

    const CallArrays call{.args = a.values.data(), .buffers = buffers};
    NumpyRows numpy_rows(call);
    if (!numpy_rows.make_out_row(buffers[requested_E_axis].extent(0)))
        return fail(line::out_row);

    const kernel::Strided1D requested = buffers[requested_indices].as_1d();
    int line;
    if (requested.n > 0 && !check_rows(buffers, line))
        return line == line::def ? frame::fail(respgrid_cy_fn.routine(), line::def) : fail(line);

    // The offsets after the checks: a call refused for its energies
    // allocates nothing for them, however many it requests.
    CsrStorage storage;   // stands for indptr [0], col_indices [], values []
    if (!storage.reserve_offsets(requested.n, buffers[requested_E_axis].extent(0)))
        return fail(line::indptr);

    NativeCall native(call);
    if (!native.prepare())
        return frame::fail(respgrid_cy_fn.routine(), line::def);
    for (std::int64_t i = 0; i < requested.n; ++i) {
        const double v = requested[i];
        if (native.on()) {
            switch (native.row(i, v, stored_above, storage, line)) {
            case NativeCall::Outcome::done: continue;
            case NativeCall::Outcome::failed: return fail(line);
            case NativeCall::Outcome::through_numpy: break;
            }
        }
        if (!numpy_rows.row(i, v, stored_above, storage, line))
            return fail(line);
        native.python_ran();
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
