// binding.hpp: binding a fast call's arguments to a function's parameters.
#pragma once

#include "frame/module.hpp"

#include <span>

namespace accel::frame {

/// Fills values[0 .. params.size()) with borrowed references to the
/// arguments of a call made with the fast calling convention, or raises
/// TypeError (naming `function_name`) and returns false. Every parameter is
/// required. Functions bind through Function::bind, which sizes `values`.
[[nodiscard]] bool bind_args(const char *function_name, std::span<const InternedName> params,
                             PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                             PyObject **values);

}  // namespace accel::frame
