// csr_storage.cpp: where the entries of a CSR result are written, once.
#include "respgrid/csr_storage.hpp"

#include "respgrid/numpy/assumptions.hpp"
#include "respgrid/numpy/shortcuts.hpp"

#include <limits>

namespace accel::respgrid {
namespace {

/// The fewest entries reserved: below this, growing costs nothing worth saving.
constexpr std::int64_t fewest_reserved = std::int64_t{1} << 16;
/// Entries no reservation asks for: 12 bytes each would pass any address space.
constexpr std::int64_t never_reserved = std::int64_t{1} << 58;

}  // namespace

bool CsrStorage::reserve_offsets(std::int64_t rows, std::int64_t columns)
{
    rows_ = rows;
    columns_count_ = columns;
    indptr_array_ = numpy::new_array(rows + 1, numpy::Element::int64);
    if (!indptr_array_)
        return false;
    indptr_ = static_cast<std::int64_t *>(numpy::data_of(indptr_array_.get()));
    indptr_[0] = 0;
    return true;
}

bool CsrStorage::grow_to(std::int64_t capacity, bool &columns_full)
{
    ++growths_;
    if (!columns_array_) {
        columns_full = true;
        columns_array_ = numpy::new_array(capacity, numpy::Element::int32);
        if (!columns_array_)
            return false;
        columns_full = false;
        values_array_ = numpy::new_array(capacity, numpy::Element::float64);
        if (!values_array_)
            return false;
    } else {
        columns_full = true;
        if (!numpy::resize(columns_array_.get(), capacity))
            return false;
        columns_full = false;
        if (!numpy::resize(values_array_.get(), capacity))
            return false;
    }
    columns_ = static_cast<std::int32_t *>(numpy::data_of(columns_array_.get()));
    values_ = static_cast<double *>(numpy::data_of(values_array_.get()));
    capacity_ = capacity;
    return true;
}

bool CsrStorage::make_room(std::int64_t more, bool &columns_full)
{
    if (stored_ + more <= capacity_ && columns_array_)
        return true;
    if (!columns_array_) {
        // Every entry the call could store. The pages of a NumPy array that
        // are never written take no memory, so this costs address space
        // only, and the arrays never grow: growing an array reallocates it,
        // which may copy it (large blocks that the allocator has marked for
        // huge pages are copied), and NumPy's resize touches what it adds,
        // so that for a while the result would take twice its memory. Where
        // the system refuses that much address space, the most it grants
        // (a quarter at a time), and the arrays grow from there.
        std::int64_t all;
        if (__builtin_mul_overflow(rows_, columns_count_, &all) || all > never_reserved)
            all = never_reserved;
        for (std::int64_t want = all > more ? all : more;; want /= 4) {
            if (grow_to(want, columns_full))
                return true;
            if (!PyErr_ExceptionMatches(PyExc_MemoryError))
                return false;
            PyErr_Clear();
            columns_array_.reset();
            values_array_.reset();
            if (want / 4 < more || want / 4 < fewest_reserved)
                break;
        }
    }
    std::int64_t capacity = capacity_ ? capacity_ : fewest_reserved;
    while (capacity < stored_ + more)
        capacity *= 2;
    return grow_to(capacity, columns_full);
}

void CsrStorage::close_row(std::int64_t count)
{
    stored_ += count;
    indptr_[++closed_rows_] = stored_;
}

bool CsrStorage::add_row(kernel::Strided1D row, double threshold, bool &columns_full)
{
    if (!make_room(row.n, columns_full))
        return false;
    std::int32_t *columns = next_columns();
    double *values = next_values();
    std::int64_t count = 0;
    for (std::int64_t k = 0; k < row.n; ++k) {
        const double entry = row[k];
        if (entry > threshold) {
            if (k > std::numeric_limits<std::int32_t>::max() && unfit_column_ < 0)
                unfit_column_ = k;
            columns[count] = static_cast<std::int32_t>(k);
            values[count++] = entry;
        }
    }
    close_row(count);
    return true;
}

frame::Ref CsrStorage::indptr_array()
{
    return numpy::as_result(indptr_array_.get(), rows_ + 1, numpy::Element::int64);
}

frame::Ref CsrStorage::col_indices_array()
{
    if (unfit_column_ >= 0) {   // as NumPy refuses a position the int32 array cannot hold
        PyErr_Format(PyExc_OverflowError, numpy::assumed::int32_overflow,
                     static_cast<long long>(unfit_column_));
        return {};
    }
    bool columns_full;
    if (!make_room(0, columns_full))
        return {};
    return numpy::as_result(columns_array_.get(), stored_, numpy::Element::int32);
}

frame::Ref CsrStorage::values_array()
{
    bool columns_full;
    if (!make_room(0, columns_full))
        return {};
    return numpy::as_result(values_array_.get(), stored_, numpy::Element::float64);
}

}  // namespace accel::respgrid
