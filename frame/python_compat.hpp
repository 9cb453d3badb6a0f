// python_compat.hpp: the C-API functions that the modules call and that the
// oldest supported interpreter lacks, defined here under their own names for
// it, so that every other file is written once against the current API.
//
// Built against 3.13 this header adds nothing. For 3.11 it defines the
// exception handling of 3.12 over the (type, value, traceback) triple of the
// older API, and the code constructor under its 3.12 name; before 3.13, the
// dict lookup by a C string that reports its errors (the older one swallows
// them on 3.12, and on 3.13 reports them as unraisable). Each does what the
// function of the newer version does, so that callers behave the same on every
// version.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000

/// `*result` = a new reference to p[key] (1), or null when the key is absent
/// (0) or on an error, which stays set (-1).
inline int PyDict_GetItemStringRef(PyObject *p, const char *key, PyObject **result) noexcept
{
    *result = nullptr;
    PyObject *name = PyUnicode_FromString(key);
    if (!name)
        return -1;
    PyObject *value = PyDict_GetItemWithError(p, name);   // borrowed
    Py_DECREF(name);
    if (!value)
        return PyErr_Occurred() ? -1 : 0;
    *result = Py_NewRef(value);
    return 1;
}

#endif

#if PY_VERSION_HEX < 0x030C0000

/// The pending exception as one exception object (normalised, its traceback
/// attached), which is no longer pending; null when none is pending.
inline PyObject *PyErr_GetRaisedException() noexcept
{
    PyObject *type;
    PyObject *value;
    PyObject *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (!type)
        return nullptr;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback)
        PyException_SetTraceback(value, traceback);
    Py_DECREF(type);
    Py_XDECREF(traceback);
    return value;
}

/// Makes `exc` (an exception object, stolen) the pending exception, with the
/// traceback it carries; null clears the pending exception.
inline void PyErr_SetRaisedException(PyObject *exc) noexcept
{
    if (!exc) {
        PyErr_Restore(nullptr, nullptr, nullptr);
        return;
    }
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(exc))), exc,
                  PyException_GetTraceback(exc));
}

/// 3.12 gave the code constructor this name; 3.11 has it without the prefix.
inline PyCodeObject *PyUnstable_Code_NewWithPosOnlyArgs(
    int argcount, int posonlyargcount, int kwonlyargcount, int nlocals, int stacksize,
    int flags, PyObject *code, PyObject *consts, PyObject *names, PyObject *varnames,
    PyObject *freevars, PyObject *cellvars, PyObject *filename, PyObject *name,
    PyObject *qualname, int firstlineno, PyObject *linetable,
    PyObject *exceptiontable) noexcept
{
    return PyCode_NewWithPosOnlyArgs(argcount, posonlyargcount, kwonlyargcount, nlocals,
                                     stacksize, flags, code, consts, names, varnames,
                                     freevars, cellvars, filename, name, qualname,
                                     firstlineno, linetable, exceptiontable);
}

#endif
