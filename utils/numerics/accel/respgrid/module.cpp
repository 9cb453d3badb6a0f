// module.cpp: the respgrid extension module: its description and entry point.
#include "respgrid/module.hpp"

#include "frame/module_init.hpp"
#include "respgrid/numpy/own.hpp"
#include "respgrid/regions.hpp"
#include "respgrid/respgrid_cy.hpp"

namespace accel::respgrid {

namespace name {
// The names declared extern in module.hpp; each is listed in `interned` below so that the frame
// can intern it when the module is imported.
frame::InternedName np{"np"}, empty{"empty"}, sum{"sum"}, nansum{"nansum"}, max{"max"},
    asarray{"asarray"}, dtype{"dtype"}, float64{"float64"}, int32{"int32"}, int64{"int64"};
}

namespace {

// The module's state, reached through `description.state` (compat.cpp reads `builtins` from it).
frame::ModuleState state;
// The two routines the module exposes: calculate_regions and respgrid_cy.
frame::FunctionDecl *const functions[] = {calculate_regions_decl, respgrid_cy_decl};
frame::InternedName *const interned[] = {&name::np,      &name::empty,   &name::sum,
                                         &name::nansum,  &name::max,     &name::asarray,
                                         &name::dtype,   &name::float64, &name::int32,
                                         &name::int64};

}  // namespace

// `constinit` makes the description a constant-initialised object with a fixed address, which lets
// `init_module` take it as a template argument.
constinit const frame::ModuleDescription description{
    .names = names,
    .functions = functions,
    .interned = interned,
    .numpy_import_line = 6,
    .import_numpy_core = numpy::import_core,
    .check_numpy_types = numpy::check_types,
    .state = &state,
};

}  // namespace accel::respgrid

PyMODINIT_FUNC PyInit_respgrid()
{
    using namespace accel::respgrid;
    return accel::frame::init_module<description, names>();
}
