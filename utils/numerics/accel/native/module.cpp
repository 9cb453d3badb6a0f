// module.cpp: the _native extension module: its description and entry point.
#include "native/module.hpp"

#include "frame/module_init.hpp"
#include "native/isa_variant.hpp"

namespace accel::native {
namespace {

frame::ModuleState state;
frame::FunctionDecl *const functions[] = {isa_variant_decl};

}  // namespace

constinit const frame::ModuleDescription description{
    .names = names,
    .functions = functions,
    .interned = {},
    .numpy_import_line = 1,
    .state = &state,
};

}  // namespace accel::native

PyMODINIT_FUNC PyInit__native()
{
    using namespace accel::native;
    return accel::frame::init_module<description, names>();
}
