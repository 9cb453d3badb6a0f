// native_rows.hpp: when a response row may be built without NumPy.
//
// A row's NumPy calls (np.sum of both reference rows and their division,
// np.max of the axis, np.asarray of the boundary lists and their arithmetic,
// np.nansum of the row and the in-place division) can be done natively, with
// the interpreter lock released for the whole row (kernel/native_row.hpp),
// where the rule of own.hpp holds: `np` is NumPy's module itself, the twelve
// names of its namespace that those calls use or reach (native_rows.cpp)
// still hold the objects they held at import, and NumPy's sums are the ones
// the kernel reproduces, which is checked at import. What NumPy's private
// modules hold is not looked at: a patch there is not seen.
#pragma once

#include "frame/ref.hpp"

#include <cstdint>

namespace accel::respgrid::numpy {

/// At import: the functions of NumPy's namespace that a row's calls reach,
/// and the context variable that holds NumPy's floating-point settings.
[[nodiscard]] bool capture_row_calls(PyObject *numpy_module);

/// At import: the kernel's sums against np.add.reduce and np.nansum on probe
/// vectors of many lengths and strides, summed whole or, failing that, a
/// buffer (np.getbufsize()) at a time as NumPy before 2.3 does. Where both
/// differ, or the private switch ACCEL_RESPGRID_ROWS=numpy (for tests) asks
/// for it, every row goes through NumPy. Never fails: false only with an
/// exception of the interpreter's own that must propagate (MemoryError and
/// the like).
[[nodiscard]] bool check_native_sums();

/// Whether NumPy's sums matched the kernel's at import, whole or a buffer
/// at a time (RowSettings says, for each row, whether they still do).
bool sums_matched();

/// NumPy's floating-point settings in the calling thread, as far as a
/// native row depends on them: which floating-point exceptions np.errstate
/// acts on (underflow only where it is not ignored, NumPy's default), and,
/// where NumPy sums a buffer at a time, its buffer size. np.errstate,
/// np.seterr and np.setbufsize each put a new settings object into a context
/// variable of NumPy's, and a settings object never changes, so the settings
/// are asked of NumPy (np.geterr, np.getbufsize) again only when that object
/// is another one than last time. Taken with the interpreter lock held, for
/// each row: Python code between rows may change them.
class RowSettings {
public:
    /// Takes the settings as they are now. False when rows may not be native
    /// under them: NumPy's sums did not match the kernel's at import, or
    /// NumPy sums a buffer at a time and its size is no longer the one they
    /// matched with. `changed` says whether what rows depend on differs from
    /// the last time (always, the first time).
    bool take(bool &changed);

    int acted_on() const { return acted_on_; }
    /// How many values NumPy's reductions take at a time (0: all).
    std::int64_t sum_chunk() const { return sum_chunk_; }

private:
    frame::Ref seen_;   // NumPy's settings object they were taken from
    bool taken_ = false, native_ = false;
    int acted_on_ = 0;
    std::int64_t sum_chunk_ = 0;
};

/// Whether `array`, a plain ndarray, is writable now: Python code can make
/// an array read-only at any time.
bool writable(PyObject *array);

/// Whether `np`, as looked up for this row, is NumPy itself with its own
/// functions behind every call of the row. Looks them up, in NumPy's
/// namespace, with the interpreter lock held.
bool row_calls_are_own(PyObject *np);

}  // namespace accel::respgrid::numpy
