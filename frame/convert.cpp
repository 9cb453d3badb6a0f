// convert.cpp: scalar conversion, argument type tests and module-level names.
#include "frame/convert.hpp"

namespace accel::frame {
namespace {

// Always returns false, so a failing test can return it directly. The expected type and the
// argument's actual type are named by tp_name, each cut at 200 characters.
bool raise_incorrect_type(PyObject *obj, PyTypeObject *type, const char *param)
{
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 param, type->tp_name, Py_TYPE(obj)->tp_name);
    return false;
}

}  // namespace

bool to_double(PyObject *obj, double &out)
{
    // Only an exact float takes this path without a call. A float subclass or any other object
    // goes through PyFloat_AsDouble.
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    const double value = PyFloat_AsDouble(obj);
    // -1.0 is also a legitimate result, so only a pending exception marks failure.
    if (value == -1.0 && PyErr_Occurred())
        return false;
    out = value;
    return true;
}

bool check_exact(PyObject *obj, PyTypeObject *type, const char *param)
{
    // None passes before any type test. Py_IS_TYPE compares the type pointer, so a subclass of
    // `type` is refused.
    if (obj == Py_None || Py_IS_TYPE(obj, type))
        return true;
    return raise_incorrect_type(obj, type, param);
}

bool check_instance(PyObject *obj, PyTypeObject *type, const char *param, NoneIs none)
{
    // None is decided by `none` alone and is never tested against `type`.
    if (obj == Py_None ? none == NoneIs::accepted : PyObject_TypeCheck(obj, type))
        return true;
    return raise_incorrect_type(obj, type, param);
}

Ref lookup_global(const ModuleDescription &module, const InternedName &name)
{
    const ModuleState &state = *module.state;
    PyObject *found = PyDict_GetItemWithError(state.dict, name.obj);   // borrowed
    if (found)
        return Ref::borrow(found);
    // A null result with no error just means the name is absent. Errors derived from Exception,
    // such as a failing key comparison, are cleared and the lookup falls through to the builtins.
    // Any other error is returned as an empty Ref.
    if (PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_Exception))
            return {};
        PyErr_Clear();
    }
    Ref builtin = Ref::steal(PyObject_GetAttr(state.builtins, name.obj));
    // Only AttributeError turns into NameError. Any other error from the builtins lookup
    // propagates unchanged.
    if (!builtin && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.obj);
    }
    return builtin;
}

Ref lookup_global_attr(const ModuleDescription &module, const InternedName &name,
                       const InternedName &attr)
{
    Ref holder = lookup_global(module, name);
    if (!holder)
        return {};
    return Ref::steal(PyObject_GetAttr(holder.get(), attr.obj));
}

Ref call_with_keyword(PyObject *callable, PyObject *arg, const InternedName &keyword,
                      PyObject *value)
{
    // The kwnames tuple is built anew at every call.
    Ref kwnames = Ref::steal(PyTuple_Pack(1, keyword.obj));
    if (!kwnames)
        return {};
    // The vectorcall layout puts positional arguments first and keyword values after them. With
    // nargs of 1, `value` is passed as `keyword`.
    PyObject *args[] = {arg, value};
    return Ref::steal(PyObject_Vectorcall(callable, args, 1, kwnames.get()));
}

Ref call_global_attr(const ModuleDescription &module, const InternedName &name,
                     const InternedName &function, PyObject *arg, const InternedName &keyword,
                     const InternedName &attr)
{
    // If the function lookup fails, the attribute is never looked up.
    Ref callable = lookup_global_attr(module, name, function);
    if (!callable)
        return {};
    Ref value = lookup_global_attr(module, name, attr);
    if (!value)
        return {};
    return call_with_keyword(callable.get(), arg, keyword, value.get());
}

}  // namespace accel::frame
