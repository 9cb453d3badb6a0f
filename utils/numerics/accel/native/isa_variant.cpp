// isa_variant.cpp: which instruction-set variant a module's kernels run, as
// the registry of kernel/variants.hpp chooses it.
#include "native/isa_variant.hpp"

#include "kernel/variants.hpp"
#include "native/module.hpp"

#include <cstring>

namespace accel::native {
namespace {

namespace line {
// The line that frame::fail reports with the routine when binding the arguments fails.
constexpr int def = 1;
}

PyObject *isa_variant(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// Built at compile time with a single argument, "module"; its declaration goes into the module's
// function table.
constinit frame::Function isa_variant_fn{description, names, "isa_variant", line::def,
                                         {"module"}, isa_variant};

PyObject *isa_variant(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    // A null result means the arguments did not bind, with an exception already set.
    const auto a = isa_variant_fn.bind(args, nargs, kwnames);
    if (!a)
        return frame::fail(isa_variant_fn.routine(), line::def);
    // A non-str argument leaves module null and ends in the ValueError below; PyErr_Occurred
    // catches a str that PyUnicode_AsUTF8 could not encode.
    const char *module = PyUnicode_Check(a[0]) ? PyUnicode_AsUTF8(a[0]) : nullptr;
    if (PyErr_Occurred())
        return nullptr;
    std::span<const kernel::Isa> built;
    if (module && std::strcmp(module, "respgrid") == 0)
        built = kernel::respgrid_variants;
    else if (module && std::strcmp(module, "rebin") == 0)
        built = kernel::rebin_variants;
    else
        return PyErr_Format(PyExc_ValueError,
                            "isa_variant: module must be 'respgrid' or 'rebin', not %R", a[0]);
    // Gives "none" under ACCEL_ISA=none.
    return PyUnicode_FromString(kernel::chosen_variant_name(built));
}

}  // namespace

constinit frame::FunctionDecl *const isa_variant_decl = isa_variant_fn.decl();

}  // namespace accel::native
