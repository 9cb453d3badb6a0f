// native_call.cpp: the rows of one respgrid_cy call built without NumPy.
#include "respgrid/native_call.hpp"

#include "frame/convert.hpp"
#include "kernel/private_copy.hpp"
#include "respgrid/kernel/channel_loop.hpp"
#include "respgrid/kernel/native_row.hpp"
#include "respgrid/module.hpp"
#include "respgrid/numpy/assumptions.hpp"
#include "respgrid/numpy/own.hpp"
#include "respgrid/respgrid_cy.hpp"

#include <limits>

namespace accel::respgrid {
namespace {

using namespace driver;

// Compares the exact type, so an ndarray subclass is not plain and its call goes through NumPy.
bool plain_ndarray(PyObject *obj)
{
    return Py_TYPE(obj) == numpy::ndarray_type;
}

/// Rows NumPy sums as the kernel does (numpy/assumptions.hpp): aligned,
/// with a positive stride.
bool summable_rows(const frame::NdBuffer &matrix)
{
    constexpr auto item = numpy::assumed::summed_alignment;
    // For example, data at an address that is a multiple of 8 with strides of 8 and 800 bytes
    // passes. A negative column stride fails unless the row has at most one element.
    return reinterpret_cast<std::intptr_t>(matrix.data()) % item == 0 &&
           matrix.stride(0) % item == 0 && matrix.stride(1) % item == 0 &&
           (matrix.stride(1) > 0 || matrix.extent(1) <= 1);
}

/// The arrays that a row through NumPy takes writable views of.
constexpr Arg viewed_writable[] = {ref_indices, ref_E_axis, requested_E_axis};

}  // namespace

// `values` must already be sized to the caller's length, which prepare() does. `taken` makes the
// first refresh report a change even when the copy happens to match already.
bool NativeCall::PrivateCopy::refresh(kernel::Strided1D caller)
{
    const bool changed = kernel::refresh_copy(caller, values.data()) || !taken;
    taken = true;
    return changed;
}

// A contiguous view of the copy: n values at 8-byte steps.
kernel::Strided1D NativeCall::PrivateCopy::packed() const
{
    return {reinterpret_cast<const char *>(values.data()),
            static_cast<std::int64_t>(values.size()), sizeof(double)};
}

// Every reason to stay off returns true with `on_` still false. Only an error from the check of
// NumPy's sums returns false.
bool NativeCall::prepare()
{
    // Walks the Arg values from response_matrix to requested_E_axis, so it relies on their order
    // in the enumeration.
    for (int k = response_matrix; k <= requested_E_axis; ++k)
        if (!plain_ndarray(call_.args[k]))
            return true;
    // Each row takes writable views of these: a read-only one is NumPy's to refuse.
    for (const Arg k : viewed_writable)
        if (call_.buffers[k].readonly())
            return true;
    const frame::NdBuffer &matrix = call_.buffers[response_matrix];
    const std::int64_t columns = call_.buffers[requested_E_axis].extent(0);
    variant_ = native_rows();
    // Column indices must fit int32. With 2^31 + 1 channels, the last index would be 2^31, so the
    // call stays with NumPy.
    if (!variant_ || !summable_rows(matrix) ||
        columns - 1 > std::numeric_limits<std::int32_t>::max())
        return true;
    // A result of 1 means the sums match; 0 means they do not (stay off, no error); anything else
    // leaves an exception set.
    if (const int match = numpy::sums_match(); match != 1)
        return match == 0;
    const auto row_length = static_cast<std::size_t>(matrix.extent(1));
    for (Slot &slot : slots_) {
        slot.row.values.resize(row_length);
        slot.values.resize(row_length);
        // make_pairs writes two values per element, hence twice the row length.
        slot.pairs.resize(2 * row_length);
    }
    out_.resize(static_cast<std::size_t>(columns));
    channels_.values.resize(static_cast<std::size_t>(columns));
    const auto axis_length = static_cast<std::size_t>(call_.buffers[ref_E_axis].extent(0));
    axis_.values.resize(axis_length);
    axis_running_max_.resize(axis_length);
    axis_pairs_.resize(2 * axis_length);
    on_ = true;
    return true;
}

// Checked before each row, since Python code run between rows may clear a writable flag.
bool NativeCall::on() const
{
    if (!on_)
        return false;
    for (const Arg k : viewed_writable)
        if (!numpy::writable(call_.args[k]))
            return false;
    return true;
}

void NativeCall::refresh_axes()
{
    // The channel verdicts are recomputed only when the copy's values changed.
    if (channels_.refresh(call_.buffers[requested_E_axis].as_1d())) {
        max_value_ = ordinary_max(channels_.packed());
        ordered_ = finite_ordered(channels_.packed());
    }
    if (axis_.refresh(call_.buffers[ref_E_axis].as_1d())) {
        const kernel::Strided1D axis = axis_.packed();
        // The search is rebuilt over the new private copy, using `axis_running_max_` as its
        // buffer.
        axis_search_.emplace(axis, axis_running_max_.data());
        make_pairs(axis, axis_pairs_.data());   // for every variant: the same values
        increasing_ = finite_ordered(axis, true);
    }
}

// A slot already holding `index` is reused. Otherwise the slot not holding `keep` is overwritten:
// with slots holding rows 4 and 7, asking for 5 with keep 4 takes the slot of 7.
const NativeCall::Slot *NativeCall::normalised(std::int64_t index, std::int64_t keep)
{
    const frame::NdBuffer &matrix = call_.buffers[response_matrix];
    const kernel::Strided1D row{matrix.data() + index * matrix.stride(0), matrix.extent(1),
                                matrix.stride(1)};
    Slot *slot = nullptr;
    for (Slot &candidate : slots_)
        if (candidate.index == index)
            slot = &candidate;
    if (!slot)
        slot = slots_[0].index == keep ? &slots_[1] : &slots_[0];
    // A slot of another row, or of this one with other values since.
    if (slot->index != index || stale_) {
        // Same row and unchanged values: its earlier normalisation and verdict still hold.
        if (!slot->row.refresh(row) && slot->index == index)
            return slot->ordinary ? slot : nullptr;
        slot->index = index;
        slot->ordinary = variant_->normalise({.row = slot->row.values.data(),
                                              .n = row.n,
                                              .acted_on = settings_.acted_on(),
                                              .values = slot->values.data(),
                                              .pairs = slot->pairs.data(),
                                              .zero_from = &slot->zero_from});
    }
    return slot->ordinary ? slot : nullptr;
}

NativeCall::Outcome NativeCall::row(std::int64_t i, double v, double stored_above,
                                    CsrStorage &storage, int &line)
{
    // ref_indices is a writable ndarray (on()), so this is the memory that a
    // row through NumPy searches in its view.
    Bracket bracket;
    // On failure an exception is set and `line` tells the caller which traceback line to report.
    if (!bracket_of(v, i, call_.buffers[ref_indices].as_1d(), bracket)) {
        line = line::bracket;
        return Outcome::failed;
    }
    if (bracket.idx_hi >= call_.buffers[response_matrix].extent(0))
        return Outcome::through_numpy;   // NumPy's IndexError
    // `np` is looked up afresh for every row, as the Python code does.
    frame::Ref np = frame::lookup_global(description, name::np);
    if (!np) {
        line = line::row_hi;
        return Outcome::failed;
    }
    if (!numpy::row_calls_are_own(np.get()))
        return Outcome::through_numpy;
    bool asked;
    // Changed settings invalidate both cached normalised rows. Reading them may run Python, hence
    // `stale_`.
    if (settings_.take(asked))   // the normalised rows depend on them
        for (Slot &slot : slots_)
            slot.index = -1;
    stale_ |= asked;
    const std::int64_t columns = call_.buffers[requested_E_axis].extent(0);
    bool columns_full;
    const std::int64_t growths = storage.growths();
    // Growing the storage may allocate and so run finalisers; a growth marks the copies stale.
    if (!storage.make_room(columns, columns_full)) {
        line = columns_full ? line::append_col : line::append_value;
        return Outcome::failed;
    }
    stale_ |= storage.growths() != growths;
    std::int64_t stored = -1;
    {
        frame::GilRelease nogil;   // raw memory only: the buffers stay acquired
        // From here on the row reads nothing but private copies.
        if (stale_)
            refresh_axes();
        // hi first, keeping lo's slot, then lo, keeping hi's, so neither evicts the other. When
        // both indices are equal, both calls find the same slot.
        const Slot *hi = normalised(bracket.idx_hi, bracket.idx_lo);
        const Slot *lo = normalised(bracket.idx_lo, bracket.idx_hi);
        // Cleared only after the copies and slots are refreshed, so the next row trusts them until
        // Python code runs again.
        stale_ = false;
        // A NaN maximum, or a reference row that is not ordinary, leaves `stored` at -1.
        if (lo && hi && !std::isnan(max_value_)) {
            const NativeRowArgs args{.E_requested = v,
                                     .E_lo = bracket.E_lo,
                                     .E_hi = bracket.E_hi,
                                     .max_value = max_value_,
                                     .acted_on = settings_.acted_on(),
                                     .requested_E_axis = channels_.values.data(),
                                     .requested_n = static_cast<std::int64_t>(channels_.values.size()),
                                     .ref_E_axis = axis_.values.data(),
                                     .ref_n = static_cast<std::int64_t>(axis_.values.size()),
                                     .ordered = ordered_,
                                     .increasing = increasing_,
                                     .axis_pairs = axis_pairs_.data(),
                                     .lo_pairs = lo->pairs.data(),
                                     .hi_pairs = hi->pairs.data(),
                                     .row_lo = lo->values.data(),
                                     .row_hi = hi->values.data(),
                                     .lo_zero_from = lo->zero_from,
                                     .hi_zero_from = hi->zero_from,
                                     .axis_running_max = axis_search_->running_max(),
                                     .axis_finite_prefix = axis_search_->finite_prefix(),
                                     .out = out_.data()};
            // A negative count means the variant found the row not ordinary and wrote nothing.
            stored = variant_->row(args, stored_above, storage.next_columns(),
                                   storage.next_values());
        }
    }
    // Nothing was stored, so NumPy builds the row from scratch.
    if (stored < 0)
        return Outcome::through_numpy;
    storage.close_row(stored);
    return Outcome::done;
}

}  // namespace accel::respgrid
