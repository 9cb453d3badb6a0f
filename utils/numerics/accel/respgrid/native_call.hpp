// native_call.hpp: the rows of one respgrid_cy call built without NumPy.
//
// Where the rule of numpy/own.hpp holds for a call (NumPy's sums checked at
// import, plain ndarrays, the arrays that rows take writable views of
// writable, an ordinary maximum of the axis), each row is tried natively with
// the interpreter lock released for all of it (kernel/native_row.hpp): `np`
// is looked up for the row and must be NumPy's own; the normalised reference
// rows are kept from one row to the next. A row that is not ordinary goes
// through NumPy instead, which then says what it has to say.
#pragma once

#include "frame/nd_buffer.hpp"
#include "frame/raw_allocator.hpp"
#include "respgrid/csr_storage.hpp"
#include "kernel/fp_status.hpp"
#include "respgrid/kernel/native_variants.hpp"
#include "respgrid/kernel/search.hpp"

#include <cstdint>
#include <optional>

namespace accel::respgrid {

class NativeCall {
public:
    /// The arrays of the call, in parameter order, and their buffers.
    NativeCall(PyObject *const *args, const frame::NdBuffer *buffers);

    bool on() const { return on_; }

    enum class Outcome { done, through_numpy, failed };

    /// Row i: energy v between E_lo and E_hi, reference rows idx_lo and
    /// idx_hi. `done` when its entries are stored; `failed` with an
    /// exception set and `line` the traceback line of the failing step.
    Outcome row(double v, std::int64_t idx_lo, std::int64_t idx_hi, double E_lo, double E_hi,
                double stored_above, CsrStorage &storage, int &line);

private:
    struct Slot {
        std::int64_t index = -1;
        bool ordinary = false;
        frame::RawVector<double> values, pairs;   // the normalised row, and make_pairs of it
        std::int64_t zero_from = 0;               // where its zero tail starts
    };

    /// The normalised reference row `index`, computed unless kept; null when
    /// it is not ordinary. The slot holding `keep` is not reused.
    const Slot *normalised(std::int64_t index, std::int64_t keep);

    bool on_ = false;
    const frame::NdBuffer *buffers_;
    const NativeVariant *variant_ = nullptr;
    kernel::FpExceptions acted_on_{};
    std::int64_t sum_chunk_ = 0;   // values NumPy's reductions take at a time (0: all)
    double max_value_ = 0.0;
    Slot slots_[2];
    bool ordered_ = false, increasing_ = false;
    frame::RawVector<double> out_, axis_running_max_, axis_pairs_;
    std::optional<NotBelowSearch> axis_;
};

}  // namespace accel::respgrid
