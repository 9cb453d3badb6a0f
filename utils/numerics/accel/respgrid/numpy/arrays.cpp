// arrays.cpp: the arrays the module allocates, and np.asarray of its lists.
//
// The result of respgrid_cy is np.asarray(list, dtype=...) of three lists of
// Python ints and floats. With NumPy's own asarray and dtype that is a new
// contiguous array, owning its data, holding exactly the list's values;
// nothing of it can warn. So under the rule of own.hpp the module writes the
// values into an array that NumPy's own empty made, cuts it to length with
// ndarray.resize (in place, without copying) and returns it: no Python object
// per value, and an array indistinguishable from asarray's. With anything
// else bound to np, the list is built and handed over as it is.
#include "respgrid/numpy/api.hpp"
#include "respgrid/numpy/own.hpp"
#include "respgrid/numpy/shortcuts.hpp"

#include "frame/convert.hpp"
#include "respgrid/module.hpp"

namespace accel::respgrid::numpy {
namespace {

using frame::Ref;

struct ElementInfo {
    PyObject *Originals::*dtype;
    frame::InternedName *dtype_name;
};

ElementInfo info(Element element)
{
    switch (element) {
    case Element::int64: return {&Originals::int64, &name::int64};
    case Element::int32: return {&Originals::int32, &name::int32};
    default: return {&Originals::float64, &name::float64};
    }
}

/// Item i of a contiguous array of `element` as a new Python int or float.
PyObject *python_number(const void *data, std::int64_t i, Element element)
{
    switch (element) {
    case Element::int64: return PyLong_FromLongLong(static_cast<const std::int64_t *>(data)[i]);
    case Element::int32: return PyLong_FromLong(static_cast<const std::int32_t *>(data)[i]);
    default: return PyFloat_FromDouble(static_cast<const double *>(data)[i]);
    }
}

/// The list of Python numbers holding the first `count` items of `array`.
Ref python_list(PyObject *array, std::int64_t count, Element element)
{
    Ref list = Ref::steal(PyList_New(count));
    if (!list)
        return {};
    const void *data = data_of(array);
    for (std::int64_t i = 0; i < count; ++i) {
        PyObject *item = python_number(data, i, element);
        if (!item)
            return {};
        PyList_SET_ITEM(list.get(), i, item);   // steals
    }
    return list;
}

}  // namespace

Ref new_array(std::int64_t count, Element element)
{
    Ref size = Ref::steal(PyLong_FromLongLong(count));
    if (!size)
        return {};
    return frame::call_with_keyword(originals.empty, size.get(), name::dtype,
                                    originals.*info(element).dtype);
}

void *data_of(PyObject *array)
{
    return PyArray_DATA(reinterpret_cast<PyArrayObject *>(array));
}

bool resize(PyObject *array, std::int64_t count)
{
    Ref size = Ref::steal(PyLong_FromLongLong(count));
    Ref method = Ref::steal(PyUnicode_InternFromString("resize"));
    Ref kwnames = Ref::steal(Py_BuildValue("(s)", "refcheck"));
    if (!size || !method || !kwnames)
        return false;
    // ndarray.resize reallocates in place where the allocator can (a large
    // block is remapped, not copied) but then zero-fills what a writable
    // array grows by, which makes every page of the new part resident at
    // once: the result would hold twice the memory its entries need. NumPy
    // leaves the new part of a read-only array as it is, and every entry the
    // module keeps is written before it is read, so the array is resized
    // read-only and its pages are taken only as rows are written into them.
    auto *resized = reinterpret_cast<PyArrayObject *>(array);
    PyArray_CLEARFLAGS(resized, NPY_ARRAY_WRITEABLE);
    PyObject *args[] = {array, size.get(), Py_False};
    const Ref none = Ref::steal(
        PyObject_VectorcallMethod(method.get(), args, 2, kwnames.get()));
    PyArray_ENABLEFLAGS(resized, NPY_ARRAY_WRITEABLE);
    return static_cast<bool>(none);
}

Ref as_result(PyObject *storage, std::int64_t count, Element element)
{
    Ref asarray = frame::lookup_global_attr(description, name::np, name::asarray);
    if (!asarray)
        return {};
    const ElementInfo element_info = info(element);
    Ref dtype = frame::lookup_global_attr(description, name::np, *element_info.dtype_name);
    if (!dtype)
        return {};
    if (asarray.get() == originals.asarray && dtype.get() == originals.*element_info.dtype) {
        if (!resize(storage, count))
            return {};
        return Ref::borrow(storage);
    }
    Ref list = python_list(storage, count, element);
    if (!list)
        return {};
    return frame::call_with_keyword(asarray.get(), list.get(), name::dtype, dtype.get());
}

}  // namespace accel::respgrid::numpy
