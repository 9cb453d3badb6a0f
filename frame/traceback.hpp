// traceback.hpp: traceback entries for failures inside compiled functions.
#pragma once

#include "frame/module.hpp"

namespace accel::frame {

/// Appends one entry (the routine's qualified name, its module's source path,
/// `line`) to the traceback of the pending exception. If the entry itself
/// cannot be made, the pending exception is left as it was.
void add_traceback(const Routine &routine, int line) noexcept;

/// Inside a catch block: raises the C++ exception being handled as the
/// interpreter's, MemoryError for std::bad_alloc and RuntimeError
/// "internal error: ..." for anything else. The frame's entry points (a call,
/// the exec step) catch every C++ exception and hand it here.
void raise_handled_exception() noexcept;

/// What a failing routine returns: it converts to every failure sentinel
/// (a null PyObject *, false, an empty Ref).
struct Failure {
    operator PyObject *() const { return nullptr; }
    operator bool() const { return false; }
    operator Ref() const { return {}; }
};

/// Adds the entries of `lines`, in order, to the pending exception:
/// `return fail(routine, line::x, line::def);`.
template <typename... Lines>
Failure fail(const Routine &routine, Lines... lines) noexcept
{
    (add_traceback(routine, lines), ...);
    return {};
}

}  // namespace accel::frame
