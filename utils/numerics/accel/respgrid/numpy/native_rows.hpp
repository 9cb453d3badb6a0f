// native_rows.hpp: when a response row may be built without NumPy.
//
// A row's NumPy calls (np.sum of both reference rows and their division,
// np.max of the axis, np.asarray of the boundary lists and their arithmetic,
// np.nansum of the row and the in-place division) can be done natively, with
// the interpreter lock released for the whole row (kernel/native_row.hpp),
// where the rule of own.hpp holds: `np` is NumPy itself, every function those
// calls reach through NumPy's namespace is its own, and NumPy's sums are the
// ones the kernel reproduces, which is checked at import.
#pragma once

#include "frame/ref.hpp"

#include <cstdint>

namespace accel::respgrid::numpy {

/// At import: the functions of NumPy's namespace that a row's calls reach.
[[nodiscard]] bool capture_row_calls(PyObject *numpy_module);

/// At import: the kernel's sums against np.add.reduce and np.nansum on probe
/// vectors of many lengths and strides, summed whole or, failing that, a
/// buffer (np.getbufsize()) at a time as NumPy before 2.3 does. Where both
/// differ, or the private switch ACCEL_RESPGRID_ROWS=numpy (for tests) asks
/// for it, every row goes through NumPy. Never fails: false only with an
/// exception of the interpreter's own that must propagate (MemoryError and
/// the like).
[[nodiscard]] bool check_native_sums();

/// Whether this call's rows may be native: the sums matched at import and,
/// where NumPy sums a buffer at a time, its buffer size is still the one
/// they matched with (then `chunk` is that size, otherwise 0). Calls
/// np.getbufsize in that case, with the interpreter lock held.
bool native_sums(std::int64_t &chunk);

/// Whether np.errstate ignores underflow in the calling thread (NumPy's
/// default): then an underflow in a native row is nothing NumPy would act on.
bool underflow_ignored();

/// Whether `np`, as looked up for this row, is NumPy itself with its own
/// functions behind every call of the row. Looks them up, in NumPy's
/// namespace, with the interpreter lock held.
bool row_calls_are_own(PyObject *np);

}  // namespace accel::respgrid::numpy
