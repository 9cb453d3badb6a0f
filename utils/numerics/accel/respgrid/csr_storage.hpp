// csr_storage.hpp: where the entries of a CSR result are written, once.
//
// The result arrays are reserved up front for every entry the call could
// store (rows x columns), as NumPy arrays whose pages cost nothing until they
// are written; each row writes its entries straight into them, and at the end
// they are cut to what was stored, in place. So the memory a call takes is
// that of the entries it stores; nothing is copied to grow, and columns are
// 32-bit from the start. Where the reservation is refused (an address-space
// limit, say), the largest the system grants grows as rows need it.
#pragma once

#include "frame/raw_allocator.hpp"
#include "frame/ref.hpp"
#include "kernel/strided.hpp"

#include <cstdint>

namespace accel::respgrid {

class CsrStorage {
public:
    /// Room for the offsets of `rows` rows of `columns` columns. False with
    /// MemoryError.
    [[nodiscard]] bool reserve_offsets(std::int64_t rows, std::int64_t columns);

    /// Room for `more` entries after those stored. False with MemoryError;
    /// `columns_full` then says whether the column positions (rather than the
    /// values) could not grow.
    [[nodiscard]] bool make_room(std::int64_t more, bool &columns_full);

    /// How many times the storage has been allocated or grown: allocating
    /// may run Python code (the garbage collector's finalisers).
    std::int64_t growths() const { return growths_; }

    /// Where the next entries go; valid until make_room or the end. Usable
    /// without the interpreter lock.
    std::int32_t *next_columns() const { return columns_ + stored_; }
    double *next_values() const { return values_ + stored_; }

    /// Counts `count` entries written at next_columns()/next_values() and
    /// closes the row.
    void close_row(std::int64_t count);

    /// Appends the entries of `row` above `threshold` (NaN never is) and
    /// closes the row. False with MemoryError, `columns_full` as in make_room.
    [[nodiscard]] bool add_row(kernel::Strided1D row, double threshold, bool &columns_full);

    /// The result arrays: what np.asarray(..., dtype=...) makes of the lists
    /// [0, ...], [...] and [...] of the offsets, columns and values, `np`
    /// looked up anew. Null with an exception set.
    frame::Ref indptr_array();
    frame::Ref col_indices_array();
    frame::Ref values_array();

private:
    /// The storage of the column positions and values: NumPy arrays of
    /// `capacity_` entries, and their data.
    [[nodiscard]] bool grow_to(std::int64_t capacity, bool &columns_full);

    std::int64_t rows_ = 0, columns_count_ = 0, closed_rows_ = 0;
    std::int64_t unfit_column_ = -1;   // the first stored position beyond int32
    std::int64_t stored_ = 0, capacity_ = 0, growths_ = 0;
    frame::Ref indptr_array_, columns_array_, values_array_;
    std::int64_t *indptr_ = nullptr;
    std::int32_t *columns_ = nullptr;
    double *values_ = nullptr;
};

}  // namespace accel::respgrid
