// traceback.cpp: one frame per failure point, made over an empty code object.
//
// The code object carries the source path as file name, the qualified name as
// function name and the failure line as its first line, so the traceback shows
// that line without any line table. Code objects are kept per (name, line).
#include "frame/traceback.hpp"

#include <exception>
#include <frameobject.h>
#include <new>

namespace accel::frame {
namespace {

/// A new reference to the code object of (qualname, line), or null with an
/// exception set.
PyObject *code_for(const ModuleDescription &module, const char *qualname, int line)
{
    ModuleState &state = *module.state;
    for (const CachedCode &entry : state.code_cache)
        if (entry.qualname == qualname && entry.line == line)
            return Py_NewRef(entry.code);
    PyObject *code = reinterpret_cast<PyObject *>(
        PyCode_NewEmpty(module.names.source_path, qualname, line));
    if (!code)
        return nullptr;
    if (line != 0) {
        try {
            state.code_cache.push_back({qualname, line, code});
            Py_INCREF(code);   // the cache's own reference
        } catch (const std::bad_alloc &) {
            // Not kept; the next failure at this line makes it again.
        }
    }
    return code;
}

}  // namespace

void add_traceback(const Routine &routine, int line) noexcept
{
    const ModuleDescription &module = *routine.module;
    Ref frame;
    {
        ErrorStash pending;   // the code object and frame are made with no exception set
        Ref code = Ref::steal(code_for(module, routine.qualname.c_str(), line));
        if (code)
            frame = Ref::steal(reinterpret_cast<PyObject *>(PyFrame_New(
                PyThreadState_Get(), reinterpret_cast<PyCodeObject *>(code.get()),
                module.state->dict, nullptr)));
        PyErr_Clear();   // a failure to make the entry must not replace the error
    }
    if (frame && PyErr_Occurred())
        PyTraceBack_Here(reinterpret_cast<PyFrameObject *>(frame.get()));
}

void raise_handled_exception() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &error) {
        PyErr_Format(PyExc_RuntimeError, "internal error: %s", error.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "internal error: unknown C++ exception");
    }
}

}  // namespace accel::frame
