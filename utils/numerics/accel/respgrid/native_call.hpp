// native_call.hpp: the rows of one respgrid_cy call built without NumPy.
//
// Where the rule of numpy/own.hpp holds for a call (NumPy's sums the
// kernel's, checked before the first native row of the process; plain
// ndarrays; the arrays that rows take writable views of writable), each row is tried natively with the interpreter lock released
// for all of it (kernel/native_row.hpp): `np` is looked up for the row and
// must be NumPy's own. A row that is not ordinary goes through NumPy
// instead, which then says what it has to say.
//
// A row without the lock reads nothing but private copies of the arrays,
// which nothing else can write, and takes its verdicts (the axis ascends,
// its maximum is ordinary, where searches stop) from them: another thread
// writing into the arrays meanwhile changes values, never the memory a row
// touches. The copies are taken again (where the arrays' values differ from
// them) by the first native row of a call and by any native row after
// Python code has run in the calling thread: a row through NumPy, NumPy's
// settings read again, the result grown (an allocation may run the garbage
// collector's finalisers). So with one thread a native row reads the arrays
// as a row through NumPy would at that moment. The arrays' writable flags
// and NumPy's settings are taken for every row. Not looked for: Python code
// run by the lookup of `np` or of NumPy's names itself (a key object of
// one's own, with an __eq__ of its own, put into a namespace).
#pragma once

#include "frame/nd_buffer.hpp"
#include "frame/raw_allocator.hpp"
#include "respgrid/csr_storage.hpp"
#include "respgrid/kernel/native_variants.hpp"
#include "respgrid/kernel/search.hpp"
#include "respgrid/numpy/native_rows.hpp"
#include "respgrid/respgrid_cy.hpp"

#include <cstdint>
#include <optional>

namespace accel::respgrid {

class NativeCall {
public:
    explicit NativeCall(const driver::CallArrays &call) : call_(call) {}

    /// Whether the call's rows may be native at all (plain ndarrays of a
    /// layout NumPy sums as the kernel does, a variant running, NumPy's sums
    /// the kernel's: checked on the process's first such call), and the
    /// working memory for them. False only with an exception of the
    /// interpreter's own set (from the check of NumPy's sums).
    [[nodiscard]] bool prepare();

    /// Whether the next row may be tried natively: the call qualifies, and
    /// the arrays that a row through NumPy takes writable views of are still
    /// writable (Python code may have made one read-only since).
    bool on() const;

    enum class Outcome { done, through_numpy, failed };

    /// Requested row i, energy v. `done` when its entries are stored;
    /// `through_numpy` when NumPy must build it (nothing stored); `failed`
    /// with an exception set and `line` the traceback line of the failing
    /// step.
    Outcome row(std::int64_t i, double v, double stored_above, CsrStorage &storage, int &line);

    /// A row went through NumPy: its calls may have changed anything.
    void python_ran() { stale_ = true; }

private:
    /// A private copy of a caller's array, taken again whenever the array's
    /// values differ from it.
    struct PrivateCopy {
        frame::RawVector<double> values;
        bool taken = false;

        /// True when the copy changed (or was taken for the first time).
        bool refresh(kernel::Strided1D caller);
        kernel::Strided1D packed() const;
    };

    struct Slot {
        std::int64_t index = -1;
        bool ordinary = false;
        PrivateCopy row;                          // the reference row as the matrix holds it
        frame::RawVector<double> values, pairs;   // normalised, and make_pairs of it
        std::int64_t zero_from = 0;               // where its zero tail starts
    };

    /// Refreshes the private copies of both axes and the verdicts taken from
    /// them. No interpreter calls.
    void refresh_axes();

    /// The normalised reference row `index`, computed unless kept (and, after
    /// Python code ran, its values unchanged); null when it is not ordinary.
    /// The slot holding `keep` is not reused. No interpreter calls.
    const Slot *normalised(std::int64_t index, std::int64_t keep);

    bool on_ = false;
    bool stale_ = true;   // Python code may have run since the copies were taken
    driver::CallArrays call_;
    const NativeRows *variant_ = nullptr;
    numpy::RowSettings settings_;
    Slot slots_[2];
    // requested_E_axis and ref_E_axis as last read, and what follows from them.
    PrivateCopy channels_, axis_;
    double max_value_ = 0.0;
    bool ordered_ = false, increasing_ = false;
    frame::RawVector<double> out_, axis_running_max_, axis_pairs_;
    std::optional<NotBelowSearch> axis_search_;
};

}  // namespace accel::respgrid
