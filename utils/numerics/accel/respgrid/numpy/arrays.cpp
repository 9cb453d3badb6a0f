// arrays.cpp: np.asarray of a list of Python numbers, without the list.
//
// np.asarray(list, dtype=...) of a list of Python ints or floats is, with
// NumPy's own asarray and dtype, a new contiguous array holding exactly the
// list's values; nothing of it can warn. So under the rule of own.hpp the
// array is made by NumPy's own empty and filled directly from the numbers:
// no Python object per value. With anything else bound to np (or an int32
// array of values beyond its range, which NumPy refuses from the list), the
// list is built and handed over as it is.
#include "respgrid/numpy/own.hpp"
#include "respgrid/numpy/shortcuts.hpp"

#include "frame/convert.hpp"
#include "respgrid/module.hpp"

#include <cstring>
#include <limits>
#include <type_traits>

namespace accel::respgrid::numpy {
namespace {

using frame::Ref;

/// The list of Python ints (or floats) holding `values`.
template <typename T>
Ref python_list(const frame::RawVector<T> &values)
{
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list)
        return {};
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject *item;
        if constexpr (std::is_floating_point_v<T>)
            item = PyFloat_FromDouble(values[i]);
        else
            item = PyLong_FromLongLong(values[i]);
        if (!item)
            return {};
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);   // steals
    }
    return list;
}

/// A new array of `values` converted to Element, made by NumPy's own empty
/// with `dtype`.
template <typename Element, typename T>
Ref filled_array(const frame::RawVector<T> &values, PyObject *dtype)
{
    Ref size = Ref::steal(PyLong_FromSize_t(values.size()));
    if (!size)
        return {};
    Ref array = frame::call_with_keyword(originals.empty, size.get(), name::dtype, dtype);
    if (!array)
        return {};
    Py_buffer buffer;
    if (PyObject_GetBuffer(array.get(), &buffer, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) < 0)
        return {};
    auto *out = static_cast<Element *>(buffer.buf);
    if constexpr (std::is_same_v<Element, T>) {
        if (!values.empty())   // memcpy's pointers must not be null, even for no bytes
            std::memcpy(out, values.data(), values.size() * sizeof(T));
    } else {
        for (std::size_t i = 0; i < values.size(); ++i)
            out[i] = static_cast<Element>(values[i]);
    }
    PyBuffer_Release(&buffer);
    return array;
}

/// np.asarray(<values as a list>, dtype=np.<dtype_name>).
template <typename Element, typename T>
Ref to_array(const frame::RawVector<T> &values, const frame::InternedName &dtype_name,
             PyObject *own_dtype, bool fits)
{
    Ref asarray = frame::lookup_global_attr(description, name::np, name::asarray);
    if (!asarray)
        return {};
    Ref dtype = frame::lookup_global_attr(description, name::np, dtype_name);
    if (!dtype)
        return {};
    if (fits && asarray.get() == originals.asarray && dtype.get() == own_dtype)
        return filled_array<Element>(values, dtype.get());
    Ref list = python_list(values);
    if (!list)
        return {};
    return frame::call_with_keyword(asarray.get(), list.get(), name::dtype, dtype.get());
}

}  // namespace

Ref int64_array(const frame::RawVector<std::int64_t> &values)
{
    return to_array<std::int64_t>(values, name::int64, originals.int64, true);
}

Ref int32_array(const frame::RawVector<std::int64_t> &values, std::int64_t largest)
{
    const bool fits = largest <= std::numeric_limits<std::int32_t>::max();
    return to_array<std::int32_t>(values, name::int32, originals.int32, fits);
}

Ref float64_array(const frame::RawVector<double> &values)
{
    return to_array<double>(values, name::float64, originals.float64, true);
}

}  // namespace accel::respgrid::numpy
