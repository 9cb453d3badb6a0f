// module.hpp: what a module hands to the frame, and what the frame keeps.
//
// A module is described by constants: its names (ModuleNames), its public
// functions (each a Function declared next to its code) and the names its
// code looks up. What import writes is kept for the life of the process and
// never released: the module object, its namespace and the code objects of
// traceback entries in the module's ModuleState, and each name's interned
// str in the InternedName that declares it.
#pragma once

#include "frame/raw_allocator.hpp"
#include "frame/ref.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace accel::frame {

/// A str interned once at module initialisation and kept for the process.
struct InternedName {
    const char *text;
    PyObject *obj = nullptr;
};

/// The names of a module; everything else it is called is composed of them.
struct ModuleNames {
    const char *name;          // "respgrid": the last part, also m_name
    const char *full_name;     // "vantor.utils.numerics.accel.respgrid"
    const char *source_path;   // file name of traceback entries
};

/// A name composed at compile time into storage of its own, so that its
/// address is stable (traceback code objects are kept per name).
class ComposedName {
public:
    constexpr ComposedName(std::initializer_list<const char *> parts)
    {
        std::size_t n = 0;
        for (const char *part : parts)
            for (const char *c = part; *c; ++c)
                text_[n++] = *c;   // a name too long for the storage fails the build
        text_[n] = '\0';
    }
    const char *c_str() const { return text_; }

private:
    char text_[96]{};
};

struct ModuleState;
struct ModuleDescription;

/// Whatever adds traceback entries under a qualified name of a module: a
/// public function, an internal routine or the module's initialisation.
struct Routine {
    const ModuleDescription *module;
    ComposedName qualname;

    /// "<module>.<name>".
    constexpr Routine(const ModuleDescription &module_, const ModuleNames &names,
                      const char *name)
        : module(&module_), qualname({names.full_name, ".", name})
    {
    }
    /// "init <module>": the routine of initialisation failures.
    constexpr Routine(const ModuleDescription &module_, const ModuleNames &names)
        : module(&module_), qualname({"init ", names.full_name})
    {
    }
};

/// The fast calling convention with keywords: positional arguments in a
/// vector, keyword values after them, their names in `kwnames` (or null).
using FastFunction = PyObject *(*)(PyObject *const *args, Py_ssize_t nargs,
                                   PyObject *kwnames);

/// What the frame needs of any public function.
struct FunctionDecl {
    const char *name;
    Routine routine;                         // qualified name, for traceback entries
    int def_line;                            // co_firstlineno; entry of binding failures
    std::span<InternedName> params;          // in parameter order, interned at import
    std::span<const char *const> locals;     // co_varnames after the parameters
    FastFunction entry;
};

struct ModuleDescription {
    ModuleNames names;
    std::span<FunctionDecl *const> functions;
    std::span<InternedName *const> interned;   // further names the code uses
    int numpy_import_line;                      // traceback line of `import numpy as np`
    // Initialisation steps of one module only; null where a module has none.
    // Each returns false with an exception set.
    bool (*import_numpy_core)() = nullptr;
    bool (*check_numpy_types)() = nullptr;
    ModuleState *state;
};

/// A code object made for a traceback entry, reused for the same line.
struct CachedCode {
    const char *qualname;
    int line;
    PyObject *code;   // strong
};

/// Written by the create and exec steps, then only read.
struct ModuleState {
    std::int64_t owner_interpreter = -1;
    PyObject *instance = nullptr;   // strong
    PyObject *dict = nullptr;       // borrowed from `instance`
    PyObject *builtins = nullptr;   // strong
    RawVector<CachedCode> code_cache;
};

}  // namespace accel::frame
