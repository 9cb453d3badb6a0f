// numpy_rows.hpp: the rows of one respgrid_cy call built through NumPy.
//
// Each row as the driver's steps make it: the bracket searched in a writable
// view of ref_indices, both reference rows divided by np.sum, the row built
// by interpolate_response_row (row_interp.hpp), divided in place by its
// np.nansum, and its entries above the threshold stored. Every NumPy call
// goes through the module's `np`, looked up at each use. Always exact, for
// any `np`; native rows (native_call.hpp) stand in for it where they can.
#pragma once

#include "frame/nd_buffer.hpp"
#include "respgrid/csr_storage.hpp"
#include "respgrid/respgrid_cy.hpp"
#include "respgrid/row_interp.hpp"

#include <cstdint>

namespace accel::respgrid {

class NumpyRows {
public:
    explicit NumpyRows(const driver::CallArrays &call) : call_(call) {}

    /// out_row = np.empty(n_columns, dtype=np.float64). False with an
    /// exception set.
    [[nodiscard]] bool make_out_row(Py_ssize_t n_columns);

    /// Builds requested row i, energy v, and stores its entries above
    /// `stored_above`. False with an exception set and `line` the traceback
    /// line of the failing step.
    [[nodiscard]] bool row(std::int64_t i, double v, double stored_above, CsrStorage &storage,
                           int &line);

private:
    driver::CallArrays call_;
    frame::Ref out_row_;
    frame::NdBuffer out_row_buffer_;
    RowScratch scratch_;
};

}  // namespace accel::respgrid
