// own.hpp: NumPy's own functions, and when the module may go around them.
//
// The module calls NumPy through its global `np`, looked up at every use, so
// that whatever a caller binds there (another `np`, a replaced numpy.sum) is
// what gets called. Where what `np` gives at a use is NumPy's own function,
// captured here at import, the module may get the same work done another
// way, but only where the result, every warning and every error can only be
// the same as that call's. Every such shortcut lives in this folder and
// states why it is the same.
#pragma once

#include "frame/ref.hpp"

namespace accel::respgrid::numpy {

/// numpy.ndarray: the type of every float64 ndarray argument and variable.
extern PyTypeObject *ndarray_type;

/// NumPy's own module, functions and dtypes, fetched at import and held for
/// the process.
struct Originals {
    PyObject *numpy;
    PyObject *asarray, *empty, *float64, *int32, *int64;
    PyObject *add_reduce, *nansum;   // np.add.reduce and np.nansum, for the check of the sums
};
extern Originals originals;

/// Initialisation steps (compat.cpp): NumPy's core extension and its
/// interface table must be compatible with the headers the module was built
/// against (an ImportError otherwise), and the types whose layout those
/// headers describe must be at least as large as recorded; the originals
/// above are captured, and what native rows look at (native_rows.cpp). Each
/// returns false with an exception set.
[[nodiscard]] bool import_core();
[[nodiscard]] bool check_types();

}  // namespace accel::respgrid::numpy
