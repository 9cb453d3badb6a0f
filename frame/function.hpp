// function.hpp: public functions, declared once next to their code.
//
// A Function holds everything about one public function: its name and
// qualified name, its parameters (interned at import), its definition line,
// the locals its code object lists and its entry point. The module's table
// lists these declarations; the frame makes the function objects from them.
// They are called with the fast calling convention with keywords and carry
// what `inspect` needs to treat them as functions: __code__, __defaults__,
// __kwdefaults__, __annotations__, __globals__.
#pragma once

#include "frame/binding.hpp"
#include "frame/module.hpp"
#include "frame/traceback.hpp"

#include <array>
#include <cstddef>

namespace accel::frame {

/// The bound arguments of a call, one per parameter, borrowed; false when
/// binding failed (TypeError set).
template <std::size_t N>
struct Args {
    std::array<PyObject *, N> values{};
    bool bound = false;

    explicit operator bool() const { return bound; }
    PyObject *operator[](std::size_t i) const { return values[i]; }
};

/// A public function with N parameters and L further locals. Declared once,
/// next to the function's code, with its arity deduced from the lists:
///
///     constinit frame::Function respgrid_cy_fn{description, names, "respgrid_cy",
///                                              line::def, {"response_matrix", ...},
///                                              respgrid_cy};
template <std::size_t N, std::size_t L>
class Function {
public:
    static constexpr std::size_t arity = N;

    consteval Function(const ModuleDescription &module, const ModuleNames &names,
                       const char *name, int def_line, const char *const (&params)[N],
                       FastFunction entry, const char *const (&locals)[L])
        : decl_{name, Routine(module, names, name), def_line, param_names_, locals_, entry}
    {
        for (std::size_t i = 0; i < N; ++i)
            param_names_[i] = {params[i]};
        for (std::size_t i = 0; i < L; ++i)
            locals_[i] = locals[i];
    }
    consteval Function(const ModuleDescription &module, const ModuleNames &names,
                       const char *name, int def_line, const char *const (&params)[N],
                       FastFunction entry)
        : decl_{name, Routine(module, names, name), def_line, param_names_, locals_, entry}
    {
        for (std::size_t i = 0; i < N; ++i)
            param_names_[i] = {params[i]};
    }

    /// The declaration the module's function table lists.
    constexpr FunctionDecl *decl() { return &decl_; }
    constexpr const Routine &routine() const { return decl_.routine; }
    const char *param_name(std::size_t i) const { return param_names_[i].text; }

    /// The call's arguments bound to the parameters, or unbound with
    /// TypeError set.
    [[nodiscard]] Args<N> bind(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) const
    {
        Args<N> out;
        out.bound = bind_args(decl_.name, decl_.params, args, nargs, kwnames, out.values.data());
        return out;
    }

private:
    InternedName param_names_[N];
    std::array<const char *, L> locals_{};
    FunctionDecl decl_;
};

template <std::size_t N>
Function(const ModuleDescription &, const ModuleNames &, const char *, int,
         const char *const (&)[N], FastFunction) -> Function<N, 0>;
template <std::size_t N, std::size_t L>
Function(const ModuleDescription &, const ModuleNames &, const char *, int,
         const char *const (&)[N], FastFunction, const char *const (&)[L]) -> Function<N, L>;

/// Creates the function type once per process. False with an exception set.
[[nodiscard]] bool ready_function_type();

/// The introspection code object of `def`: its parameters and locals as
/// co_varnames, the module's source path as co_filename.
Ref new_code_object(const FunctionDecl &def);

/// A function object for `def` over `code`, with the module namespace as
/// its globals.
Ref new_function(const FunctionDecl &def, PyObject *code);

}  // namespace accel::frame
