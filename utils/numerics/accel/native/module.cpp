// module.cpp: the _native extension module: its description and entry point.
#include "native/module.hpp"

#include "frame/module_init.hpp"
#include "native/isa_variant.hpp"
#include "native/place_counts.hpp"
#include "native/rebin_spectra.hpp"

namespace accel::native {

namespace name {
// The attribute and method names that place_counts looks up on the bit generator and its lock.
frame::InternedName capsule{"capsule"}, lock{"lock"}, acquire{"acquire"}, release{"release"};
}

namespace {

frame::ModuleState state;
// The three functions the module exposes, each declared in its own file.
frame::FunctionDecl *const functions[] = {isa_variant_decl, rebin_spectra_decl,
                                          place_counts_decl};
// Interned once at import, so the lookups in place_counts need no fresh strings.
frame::InternedName *const interned[] = {&name::capsule, &name::lock, &name::acquire,
                                         &name::release};

}  // namespace

constinit const frame::ModuleDescription description{
    .names = names,
    .functions = functions,
    .interned = interned,
    .numpy_import_line = 1,
    .state = &state,
};

}  // namespace accel::native

// The name must be PyInit_ followed by the module name "_native", or the import fails; init_module
// builds the module from the description.
PyMODINIT_FUNC PyInit__native()
{
    using namespace accel::native;
    return accel::frame::init_module<description, names>();
}
