// module.cpp: the rebin extension module: its description and entry point.
#include "rebin/module.hpp"

#include "frame/module_init.hpp"
#include "rebin/rebin_histogram.hpp"

namespace accel::rebin {

namespace name {
// Defined here and declared extern in module.hpp; each of these five is also listed in `interned`
// below.
frame::InternedName np{"np"}, zeros{"zeros"}, asarray{"asarray"}, dtype{"dtype"},
    float64{"float64"};
}

namespace {

frame::ModuleState state;
// rebin_histogram_cy is the only function the module lists.
frame::FunctionDecl *const functions[] = {rebin_histogram_cy_decl};
frame::InternedName *const interned[] = {&name::np, &name::zeros, &name::asarray, &name::dtype,
                                         &name::float64};

}  // namespace

// constinit makes this constant-initialised, so it is complete before PyInit_rebin runs.
constinit const frame::ModuleDescription description{
    .names = names,
    .functions = functions,
    .interned = interned,
    .numpy_import_line = 1,
    .state = &state,
};

}  // namespace accel::rebin

PyMODINIT_FUNC PyInit_rebin()
{
    using namespace accel::rebin;
    // description and names are template arguments here, so both need static storage.
    return accel::frame::init_module<description, names>();
}
