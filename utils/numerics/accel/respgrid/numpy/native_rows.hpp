// native_rows.hpp: when a response row may be built without NumPy.
//
// A row's NumPy calls (np.sum of both reference rows and their division,
// np.max of the axis, np.asarray of the boundary lists and their arithmetic,
// np.nansum of the row and the in-place division) can be done natively, with
// the interpreter lock released for the whole row (kernel/native_row.hpp),
// where what assumptions.hpp states of NumPy holds: `np` is NumPy's module
// itself, the names of its namespace that those calls use or reach still
// hold what they held at import, and NumPy's sums are the ones the kernel
// reproduces, which is checked before the first native row.
#pragma once

#include "frame/ref.hpp"

#include <cstdint>

namespace accel::respgrid::numpy {

/// At import: the functions of NumPy's namespace that a row's calls reach,
/// and the context variable that holds NumPy's floating-point settings.
[[nodiscard]] bool capture_row_calls(PyObject *numpy_module);

/// Whether NumPy's sums are the kernel's: checked on the first call that
/// asks (the process's first call that could build rows natively), against
/// NumPy's own results on probe vectors, with the interpreter lock held.
/// 1 when they are, 0 when not (also while another thread is checking), -1
/// with an exception of the interpreter's own set (MemoryError,
/// KeyboardInterrupt) that must propagate; anything NumPy raises only means
/// that its sums are not the kernel's.
int sums_match();

/// NumPy's floating-point settings in the calling thread, as far as a native
/// row depends on them: which floating-point exceptions np.errstate acts on
/// (underflow only where it is not ignored, NumPy's default). They are asked
/// of NumPy (np.geterr) again only when its settings object has changed
/// (assumptions.hpp). Taken with the interpreter lock held, for each row:
/// Python code between rows may change them.
class RowSettings {
public:
    /// Takes the settings as they are now; true when what rows depend on
    /// differs from the last time (always, the first time). `asked` says
    /// whether NumPy was called for them (Python code ran).
    bool take(bool &asked);

    int acted_on() const { return acted_on_; }

private:
    frame::Ref seen_;   // NumPy's settings object they were taken from
    bool taken_ = false;
    int acted_on_ = 0;
};

/// Whether `array`, a plain ndarray, is writable now: Python code can make
/// an array read-only at any time.
bool writable(PyObject *array);

/// Whether `np`, as looked up for this row, is NumPy's module itself, of
/// exactly the module type, with its own functions behind every call of the
/// row. Looks them up in NumPy's namespace, with the interpreter lock held.
bool row_calls_are_own(PyObject *np);

}  // namespace accel::respgrid::numpy
