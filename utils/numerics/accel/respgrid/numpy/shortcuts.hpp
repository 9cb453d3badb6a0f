// shortcuts.hpp: the arrays of the result, with the shortcut that the rule of
// own.hpp allows when np.asarray and the dtypes are NumPy's own.
#pragma once

#include "frame/ref.hpp"

#include <cstdint>

namespace accel::respgrid::numpy {

/// The element types of the result arrays.
enum class Element { int64, int32, float64 };

/// A new contiguous array of `count` elements, uninitialised, from NumPy's
/// own empty (arrays.cpp); its untouched pages take no memory.
frame::Ref new_array(std::int64_t count, Element element);

/// The data of an array new_array made.
void *data_of(PyObject *array);

/// ndarray.resize of such an array to `count` elements, in place; what it
/// grows by is left uninitialised, its pages untouched.
[[nodiscard]] bool resize(PyObject *array, std::int64_t count);

/// np.asarray(<list of the first `count` items of `storage`>, dtype=np.<type>)
/// with `np` looked up anew: `storage` itself, cut to `count`, where
/// np.asarray and the dtype are NumPy's own.
frame::Ref as_result(PyObject *storage, std::int64_t count, Element element);

}  // namespace accel::respgrid::numpy
