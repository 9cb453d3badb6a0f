// respgrid_cy.hpp: the response-matrix driver.
#pragma once

#include "frame/function.hpp"
#include "frame/nd_buffer.hpp"
#include "kernel/strided.hpp"

#include <cstdint>

namespace accel::respgrid {

/// respgrid_cy(response_matrix, ref_indices, ref_E_axis, requested_indices,
/// requested_E_axis) -> (indptr int64, col_indices int32, values float64), a
/// CSR matrix with one row per requested energy and one column per entry of
/// requested_E_axis; as the module lists it.
extern frame::FunctionDecl *const respgrid_cy_decl;

/// What the driver and its two row builders (numpy_rows.hpp, native_call.hpp)
/// share: the parameters in order, the traceback lines of the driver's steps
/// and the bracket search.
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

/// The arrays of one call, in parameter order, and their acquired buffers.
struct CallArrays {
    PyObject *const *args;
    const frame::NdBuffer *buffers;
};

/// The pair of reference rows that brackets a requested energy.
struct Bracket {
    std::int64_t idx_lo, idx_hi;
    double E_lo, E_hi;
};

/// The bracket of requested energy v (requested_indices[i]) among the
/// reference energies: idx_hi the first position not below v, idx_lo the
/// one before it. False, with ValueError, where no pair brackets it.
[[nodiscard]] bool bracket_of(double v, std::int64_t i, kernel::Strided1D energies,
                              Bracket &out);

}  // namespace driver

}  // namespace accel::respgrid
