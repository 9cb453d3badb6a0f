// module_init.hpp: the create and exec steps of multi-phase initialisation.
//
// A module's entry point returns init_module<description, init>(), whose
// slots are create_step and exec_step for that module: the frame serves
// whichever module hands it its description.
#pragma once

#include "frame/module.hpp"

namespace accel::frame {

PyObject *create_module(const ModuleDescription &module, PyObject *spec) noexcept;
int exec_module(const ModuleDescription &module, const Routine &init, PyObject *self) noexcept;

/// What a module's PyInit_<name> returns: its definition, for multi-phase
/// initialisation. No docstring, no methods (the functions are added by the
/// exec step), no per-module state.
template <const ModuleDescription &M, const ModuleNames &names>
PyObject *init_module() noexcept
{
    static constinit const Routine init{M, names};   // "init <module>" entries
    static PyModuleDef_Slot slots[] = {
        {Py_mod_create, reinterpret_cast<void *>(+[](PyObject *spec, PyModuleDef *) noexcept {
             return create_module(M, spec);
         })},
        {Py_mod_exec, reinterpret_cast<void *>(+[](PyObject *self) noexcept {
             return exec_module(M, init, self);
         })},
        {0, nullptr},
    };
    static PyModuleDef definition = {
        .m_base = PyModuleDef_HEAD_INIT,
        .m_name = M.names.name,
        .m_doc = nullptr,
        .m_size = 0,
        .m_methods = nullptr,
        .m_slots = slots,
    };
    return PyModuleDef_Init(&definition);
}

/// Line of the traceback entries of initialisation failures that name no
/// line of their own.
inline constexpr int init_line = 1;

}  // namespace accel::frame
