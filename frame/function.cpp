// function.cpp: function objects with vectorcall and a code object.
//
// The entry trampoline catches every C++ exception a call throws and raises
// it as the interpreter's (raise_handled_exception), with the traceback entry
// of the function's definition line. None ever reaches std::terminate.
#include "frame/function.hpp"

#include <cstddef>
#include <structmember.h>

namespace accel::frame {
namespace {

// Every PyObject field is an owned reference that function_dealloc releases. `decl` is not owned:
// call_function dereferences it on every call, so the declaration must outlive the object.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const FunctionDecl *decl;
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;           // null: __doc__ is None
    PyObject *globals;
    PyObject *code;
    PyObject *defaults;      // null: no defaults
    PyObject *kwdefaults;    // null: no keyword-only defaults
    PyObject *annotations;
};

// Set by ready_function_type, which makes the type only while this is null.
PyTypeObject *function_type = nullptr;   // created once, never released

// Declared noexcept; the try block keeps any C++ exception from escaping into the interpreter. A
// normal return from the entry, null or not, goes straight back to the caller.
PyObject *call_function(PyObject *self, PyObject *const *args, size_t nargsf,
                        PyObject *kwnames) noexcept
{
    auto *fn = reinterpret_cast<FunctionObject *>(self);
    try {
        return fn->decl->entry(args, PyVectorcall_NARGS(nargsf), kwnames);
    } catch (...) {
        raise_handled_exception();
    }
    // Reached only after a caught exception has been raised as a Python one. fail then adds the
    // definition-line traceback entry.
    return fail(fn->decl->routine, fn->decl->def_line);
}

void function_dealloc(PyObject *self)
{
    auto *fn = reinterpret_cast<FunctionObject *>(self);
    // The type is read before tp_free, since each instance holds a reference to its heap type that
    // must be dropped after the memory is freed.
    PyTypeObject *type = Py_TYPE(self);
    Py_XDECREF(fn->name);
    Py_XDECREF(fn->qualname);
    Py_XDECREF(fn->module);
    Py_XDECREF(fn->doc);
    Py_XDECREF(fn->globals);
    Py_XDECREF(fn->code);
    Py_XDECREF(fn->defaults);
    Py_XDECREF(fn->kwdefaults);
    Py_XDECREF(fn->annotations);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject *function_repr(PyObject *self)
{
    auto *fn = reinterpret_cast<FunctionObject *>(self);
    // %U needs a non-null str, which new_function guarantees by failing when the name cannot be
    // made.
    return PyUnicode_FromFormat("<function %U at %p>", fn->qualname, self);
}

/// Not bound as a method when stored on a class, like a builtin function;
/// having __get__ also lets pydoc and inspect.isroutine see a routine.
PyObject *function_descr_get(PyObject *self, PyObject *, PyObject *)
{
    // Returns the same function with a new reference, whatever the instance and owner.
    return Py_NewRef(self);
}

/// Pickled by reference: the module attribute of that name.
PyObject *function_reduce(PyObject *self, PyObject *)
{
    // A string from __reduce__ makes pickle store the object as a global looked up by that name in
    // the object's module.
    return Py_NewRef(reinterpret_cast<FunctionObject *>(self)->qualname);
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// T_OBJECT members read a null field as None. A flags value of 0 makes __doc__ and __annotations__
// assignable.
#define FN_MEMBER(pyname, field, flags) \
    {pyname, T_OBJECT, offsetof(FunctionObject, field), flags, nullptr}

// This member tells the type machinery where the vectorcall pointer lives, which
// Py_TPFLAGS_HAVE_VECTORCALL needs with PyType_FromSpec.
PyMemberDef function_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY,
     nullptr},
    FN_MEMBER("__name__", name, READONLY),
    FN_MEMBER("__qualname__", qualname, READONLY),
    FN_MEMBER("__module__", module, READONLY),
    FN_MEMBER("__doc__", doc, 0),
    FN_MEMBER("__globals__", globals, READONLY),
    FN_MEMBER("__code__", code, READONLY),
    FN_MEMBER("__defaults__", defaults, READONLY),
    FN_MEMBER("__kwdefaults__", kwdefaults, READONLY),
    FN_MEMBER("__annotations__", annotations, 0),
    {nullptr, 0, 0, 0, nullptr},
};

#undef FN_MEMBER

PyType_Slot function_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(function_dealloc)},
    {Py_tp_repr, reinterpret_cast<void *>(function_repr)},
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void *>(function_descr_get)},
    {Py_tp_methods, function_methods},
    {Py_tp_members, function_members},
    {0, nullptr},
};

// Instances can come only from new_function, since Python code cannot instantiate the type or
// change it.
PyType_Spec function_spec = {
    .name = "vantor.utils.numerics.accel.function",
    .basicsize = sizeof(FunctionObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL |
             Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    .slots = function_slots,
};

/// co_varnames: the parameters, then the further locals, interned.
Ref varnames_of(const FunctionDecl &def)
{
    // Sized for the parameters plus the locals. A failed intern leaves the remaining slots null
    // when the tuple is released.
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(def.params.size() +
                                                               def.locals.size())));
    if (!tuple)
        return {};
    Py_ssize_t i = 0;
    const auto append = [&](const char *text) {
        PyObject *name = PyUnicode_InternFromString(text);
        if (name)
            PyTuple_SET_ITEM(tuple.get(), i++, name);   // steals
        return name != nullptr;
    };
    for (const InternedName &param : def.params)
        if (!append(param.text))
            return {};
    for (const char *local : def.locals)
        if (!append(local))
            return {};
    return tuple;
}

}  // namespace

bool ready_function_type()
{
    if (function_type)
        return true;
    function_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&function_spec));
    return function_type != nullptr;
}

Ref new_code_object(const FunctionDecl &def)
{
    Ref varnames = varnames_of(def);
    Ref empty_tuple = Ref::steal(PyTuple_New(0));
    Ref empty_bytes = Ref::steal(PyBytes_FromStringAndSize(nullptr, 0));
    Ref filename = Ref::steal(PyUnicode_FromString(def.routine.module->names.source_path));
    Ref name = Ref::steal(PyUnicode_InternFromString(def.name));
    // Any failure returns empty with the failing call's exception set, and the Refs already made
    // are released.
    if (!varnames || !empty_tuple || !empty_bytes || !filename || !name)
        return {};
    // Introspection only: no bytecode, no line table.
    return Ref::steal(reinterpret_cast<PyObject *>(PyUnstable_Code_NewWithPosOnlyArgs(
        static_cast<int>(def.params.size()), 0, 0,
        static_cast<int>(PyTuple_GET_SIZE(varnames.get())), 0, CO_OPTIMIZED | CO_NEWLOCALS,
        empty_bytes.get(), empty_tuple.get(), empty_tuple.get(), varnames.get(),
        empty_tuple.get(), empty_tuple.get(), filename.get(), name.get(), name.get(),
        def.def_line, empty_bytes.get(), empty_bytes.get())));
}

Ref new_function(const FunctionDecl &def, PyObject *code)
{
    // GenericAlloc zeroes the object, so doc, defaults and kwdefaults stay null (None). An early
    // return then releases only the fields already set.
    Ref self = Ref::steal(PyType_GenericAlloc(function_type, 0));
    if (!self)
        return {};
    auto *fn = reinterpret_cast<FunctionObject *>(self.get());
    fn->vectorcall = call_function;
    fn->decl = &def;
    fn->name = PyUnicode_InternFromString(def.name);
    // The qualname is the same object as the name. Py_XNewRef keeps it null if interning failed.
    fn->qualname = Py_XNewRef(fn->name);
    fn->module = PyUnicode_FromString(def.routine.module->names.full_name);
    fn->globals = Py_NewRef(def.routine.module->state->dict);
    fn->code = Py_NewRef(code);
    fn->annotations = PyDict_New();
    if (!fn->name || !fn->module || !fn->annotations)
        return {};
    return self;
}

}  // namespace accel::frame
