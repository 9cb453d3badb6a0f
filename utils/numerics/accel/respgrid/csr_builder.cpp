// csr_builder.cpp: the growing rows of a CSR result and their final arrays.
//
// The entries are collected as plain numbers; the result is what np.asarray
// makes of the lists [0, ...], [...] and [...] of Python ints and floats
// (numpy/arrays.cpp).
#include "respgrid/csr_builder.hpp"

#include "respgrid/numpy/shortcuts.hpp"

#include <algorithm>
#include <new>

namespace accel::respgrid {
namespace {

/// Room for `more` elements, growing geometrically like a list.
template <typename T>
bool make_room(frame::RawVector<T> &values, std::size_t more) noexcept
{
    const std::size_t needed = values.size() + more;
    if (needed <= values.capacity())
        return true;
    try {
        values.reserve(std::max(needed, 2 * values.capacity()));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace

CsrBuilder::Full CsrBuilder::add_row(kernel::Strided1D row, double threshold) noexcept
{
    std::size_t count = 0;
    for (std::int64_t k = 0; k < row.n; ++k)
        count += row[k] > threshold;
    if (!make_room(col_indices_, count))
        return Full::col_indices;
    if (!make_room(values_, count))
        return Full::values;
    if (!make_room(indptr_, 1))
        return Full::indptr;
    for (std::int64_t k = 0; k < row.n; ++k) {
        const double entry = row[k];
        if (entry > threshold) {
            col_indices_.push_back(k);
            values_.push_back(entry);
            max_column_ = std::max(max_column_, k);
        }
    }
    indptr_.push_back(static_cast<std::int64_t>(values_.size()));
    return Full::none;
}

frame::Ref CsrBuilder::indptr_array() const
{
    return numpy::int64_array(indptr_);
}

frame::Ref CsrBuilder::col_indices_array() const
{
    return numpy::int32_array(col_indices_, max_column_);
}

frame::Ref CsrBuilder::values_array() const
{
    return numpy::float64_array(values_);
}

}  // namespace accel::respgrid
