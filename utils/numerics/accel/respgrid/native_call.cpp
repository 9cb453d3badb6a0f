// native_call.cpp: the rows of one respgrid_cy call built without NumPy.
#include "respgrid/native_call.hpp"

#include "frame/convert.hpp"
#include "respgrid/kernel/channel_loop.hpp"
#include "respgrid/kernel/native_row.hpp"
#include "respgrid/module.hpp"
#include "respgrid/numpy/native_rows.hpp"
#include "respgrid/numpy/own.hpp"
#include "respgrid/respgrid_cy.hpp"

#include <limits>

namespace accel::respgrid {
namespace {

using namespace driver;

bool plain_ndarray(PyObject *obj)
{
    return Py_TYPE(obj) == numpy::ndarray_type;
}

/// Rows NumPy sums as the kernel does: aligned, with a positive stride.
bool summable_rows(const frame::NdBuffer &matrix)
{
    constexpr auto item = static_cast<std::intptr_t>(sizeof(double));
    return reinterpret_cast<std::intptr_t>(matrix.data()) % item == 0 &&
           matrix.stride(0) % item == 0 && matrix.stride(1) % item == 0 &&
           (matrix.stride(1) > 0 || matrix.extent(1) <= 1);
}

}  // namespace

NativeCall::NativeCall(PyObject *const *args, const frame::NdBuffer *buffers) : buffers_(buffers)
{
    for (int k = response_matrix; k <= requested_E_axis; ++k)
        if (!plain_ndarray(args[k]))
            return;
    // Each row takes writable views of these: a read-only one is NumPy's to refuse.
    for (const int k : {ref_indices, ref_E_axis, requested_E_axis})
        if (buffers[k].readonly())
            return;
    const frame::NdBuffer &matrix = buffers[response_matrix];
    const std::int64_t columns = buffers[requested_E_axis].extent(0);
    max_value_ = ordinary_max(buffers[requested_E_axis].as_1d());
    if (!numpy::native_sums(sum_chunk_) || !summable_rows(matrix) || std::isnan(max_value_) ||
        columns - 1 > std::numeric_limits<std::int32_t>::max())
        return;
    variant_ = &native_variant();
    acted_on_ = kernel::FpExceptions::acted_on(numpy::underflow_ignored());
    for (Slot &slot : slots_) {
        slot.values.resize(static_cast<std::size_t>(matrix.extent(1)));
        slot.pairs.resize(2 * static_cast<std::size_t>(matrix.extent(1)));
    }
    out_.resize(static_cast<std::size_t>(columns));
    const kernel::Strided1D axis = buffers[ref_E_axis].as_1d();
    axis_running_max_.resize(static_cast<std::size_t>(axis.n));
    axis_.emplace(axis, axis_running_max_.data());
    axis_pairs_.resize(2 * static_cast<std::size_t>(axis.n));
    make_pairs(axis, axis_pairs_.data());   // for every variant: the same values
    ordered_ = finite_ordered(buffers[requested_E_axis].as_1d());
    increasing_ = finite_ordered(axis, true);
    on_ = true;
}

const NativeCall::Slot *NativeCall::normalised(std::int64_t index, std::int64_t keep)
{
    for (Slot &slot : slots_)
        if (slot.index == index)
            return slot.ordinary ? &slot : nullptr;
    Slot &slot = slots_[0].index == keep ? slots_[1] : slots_[0];
    const frame::NdBuffer &matrix = buffers_[response_matrix];
    const kernel::Strided1D row{matrix.data() + index * matrix.stride(0), matrix.extent(1),
                                matrix.stride(1)};
    slot.index = index;
    slot.ordinary = variant_->normalise({row.data, row.n, row.stride, acted_on_.flags, sum_chunk_,
                                         slot.values.data(), slot.pairs.data(), &slot.zero_from});
    return slot.ordinary ? &slot : nullptr;
}

NativeCall::Outcome NativeCall::row(double v, std::int64_t idx_lo, std::int64_t idx_hi,
                                    double E_lo, double E_hi, double stored_above,
                                    CsrStorage &storage, int &line)
{
    if (idx_hi >= buffers_[response_matrix].extent(0))
        return Outcome::through_numpy;   // NumPy's IndexError
    frame::Ref np = frame::lookup_global(description, name::np);
    if (!np) {
        line = line::row_hi;
        return Outcome::failed;
    }
    if (!numpy::row_calls_are_own(np.get()))
        return Outcome::through_numpy;
    const std::int64_t columns = buffers_[requested_E_axis].extent(0);
    bool columns_full;
    if (!storage.make_room(columns, columns_full)) {
        line = columns_full ? line::append_col : line::append_value;
        return Outcome::failed;
    }
    std::int64_t stored;
    {
        frame::GilRelease nogil;   // raw memory only: the buffers stay acquired
        const Slot *hi = normalised(idx_hi, idx_lo);
        const Slot *lo = normalised(idx_lo, idx_hi);
        stored = -1;
        if (lo && hi) {
            const kernel::Strided1D channels = buffers_[requested_E_axis].as_1d();
            const kernel::Strided1D axis = buffers_[ref_E_axis].as_1d();
            const NativeRowArgs args{v,
                                     E_lo,
                                     E_hi,
                                     max_value_,
                                     acted_on_.flags,
                                     sum_chunk_,
                                     channels.data,
                                     channels.n,
                                     channels.stride,
                                     axis.data,
                                     axis.n,
                                     axis.stride,
                                     ordered_,
                                     increasing_,
                                     axis_pairs_.data(),
                                     lo->pairs.data(),
                                     hi->pairs.data(),
                                     lo->values.data(),
                                     hi->values.data(),
                                     lo->zero_from,
                                     hi->zero_from,
                                     axis_->running_max(),
                                     axis_->finite_prefix(),
                                     out_.data()};
            stored = variant_->row(args, stored_above, storage.next_columns(),
                                   storage.next_values());
        }
    }
    if (stored < 0)
        return Outcome::through_numpy;
    storage.close_row(stored);
    return Outcome::done;
}

}  // namespace accel::respgrid
