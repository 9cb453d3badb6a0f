// shortcuts.hpp: NumPy calls of the module, with the shortcuts that the rule
// of own.hpp allows when what `np` gave is NumPy's own.
#pragma once

#include "frame/raw_allocator.hpp"
#include "frame/ref.hpp"

#include <cstdint>

namespace accel::respgrid::numpy {

/// np.sum(row), `sum` being what np.sum gave at this use (reductions.cpp).
frame::Ref sum_of(PyObject *sum, PyObject *row);

/// np.max(buffer_object), `max` being what np.max gave at this use; the
/// buffer object has `length` entries and no `max` method (reductions.cpp).
frame::Ref max_of(PyObject *max, PyObject *buffer_object, Py_ssize_t length);

/// np.asarray(values, dtype=np.<dtype>) of the list of Python ints or floats
/// holding `values`, with `np` looked up anew (arrays.cpp). An int32 array
/// of values beyond its range is NumPy's to refuse.
frame::Ref int64_array(const frame::RawVector<std::int64_t> &values);
frame::Ref int32_array(const frame::RawVector<std::int64_t> &values, std::int64_t largest);
frame::Ref float64_array(const frame::RawVector<double> &values);

}  // namespace accel::respgrid::numpy
