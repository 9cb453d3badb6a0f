// respgrid_cy.hpp: the response-matrix driver.
#pragma once

#include "frame/function.hpp"

namespace accel::respgrid {

/// respgrid_cy(response_matrix, ref_indices, ref_E_axis, requested_indices,
/// requested_E_axis) -> (indptr int64, col_indices int32, values float64), a
/// CSR matrix with one row per requested energy and one column per entry of
/// requested_E_axis; as the module lists it.
extern frame::FunctionDecl *const respgrid_cy_decl;

/// What the driver and its native rows (native_call.cpp) share: the
/// parameters in order, and the traceback lines of the driver's steps.
namespace driver {

enum Arg { response_matrix, ref_indices, ref_E_axis, requested_indices, requested_E_axis };

namespace line {
constexpr int def = 162;
constexpr int indptr = 190;
constexpr int out_row = 196;
constexpr int bracket = 209;
constexpr int row_hi = 212;   // also the first use of np in a row
constexpr int row_lo = 213;
constexpr int interpolate = 215;
constexpr int normalise = 216;
constexpr int append_col = 220;
constexpr int append_value = 221;
constexpr int indptr_array = 226;
constexpr int col_indices_array = 227;
constexpr int values_array = 228;
}  // namespace line

}  // namespace driver

}  // namespace accel::respgrid
