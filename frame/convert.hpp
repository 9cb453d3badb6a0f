// convert.hpp: scalar conversion, argument type tests and module-level names.
#pragma once

#include "frame/module.hpp"

namespace accel::frame {

/// Converts `obj` to a double: an exact float is read directly, anything
/// else goes through the interpreter's float conversion. False with an
/// exception set when that conversion fails.
[[nodiscard]] bool to_double(PyObject *obj, double &out);

/// Whether an argument test lets None through.
enum class NoneIs { accepted, refused };

/// None, or an object of exactly `type`. Otherwise TypeError naming
/// `param`.
[[nodiscard]] bool check_exact(PyObject *obj, PyTypeObject *type, const char *param);

/// An instance of `type` or of a subclass (or None, where accepted).
/// Otherwise TypeError naming `param`.
[[nodiscard]] bool check_instance(PyObject *obj, PyTypeObject *type, const char *param,
                                  NoneIs none = NoneIs::accepted);

/// The module-level name: the module namespace first, then the builtins.
/// Looked up at every use, never cached. NameError when neither has it.
Ref lookup_global(const ModuleDescription &module, const InternedName &name);

/// getattr(<module-level name>, attr), both fetched anew at every use.
Ref lookup_global_attr(const ModuleDescription &module, const InternedName &name,
                       const InternedName &attr);

/// callable(arg, <keyword>=value): one positional argument and one keyword.
Ref call_with_keyword(PyObject *callable, PyObject *arg, const InternedName &keyword,
                      PyObject *value);

/// <name>.<function>(arg, <keyword>=<name>.<attr>), as np.zeros(n,
/// dtype=np.float64) reads: the function looked up first, then the value.
Ref call_global_attr(const ModuleDescription &module, const InternedName &name,
                     const InternedName &function, PyObject *arg, const InternedName &keyword,
                     const InternedName &attr);

}  // namespace accel::frame
