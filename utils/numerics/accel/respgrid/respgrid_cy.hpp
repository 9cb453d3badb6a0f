// respgrid_cy.hpp: the response-matrix driver.
#pragma once

#include "frame/function.hpp"

namespace accel::respgrid {

/// respgrid_cy(response_matrix, ref_indices, ref_E_axis, requested_indices,
/// requested_E_axis) -> (indptr int64, col_indices int32, values float64), a
/// CSR matrix with one row per requested energy and one column per entry of
/// requested_E_axis; as the module lists it.
extern frame::FunctionDecl *const respgrid_cy_decl;

}  // namespace accel::respgrid
