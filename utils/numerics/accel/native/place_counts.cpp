// place_counts.cpp: place_counts, whole counts moved onto new bins at random
// with NumPy's own random library.
//
// Arguments: counts (rows, n) holding whole numbers from 0 to 2**53 and
// edges (1 or rows, n + 1), float64 buffers of any strides; new_edges
// (m + 1); bit_generator, the bit generator of a numpy.random.Generator;
// new_counts, a writable flat buffer of rows * m doubles, zero, which the
// counts placed are added into; clip true to place the counts outside the
// new edges in the first and last new bins (the new edges moved out, as
// rebin_spectra does), false to lose them.
//
// The draws are binomial draws of NumPy's random library (random_binomial
// of libnpyrandom, the function behind Generator.binomial) from the bit
// generator's own state, which the generator's capsule hands over, while
// holding the bit generator's lock, as NumPy's own methods do. They are made
// in a fixed order: spectrum by spectrum, old bin by old bin, and within an
// old bin as rebin/kernel/multinomial.hpp says; so the same state of the
// generator (the same seed) gives the same counts, and they are the counts
// that rng.binomial(n, p) called in that order with the same probabilities
// gives.
//
// The lock is taken with the interpreter lock held, through its own
// acquire(), which lets other threads run while it waits; from 65536 bins
// in all, the draws then run without the interpreter lock. The buffers stay
// acquired meanwhile, so none can move or shrink; any value may change
// under the walk, but the walk stays inside its arrays, takes only
// probabilities within (0, 1) to the draws and ends whatever the values are.
#include "native/place_counts.hpp"

#include "frame/raw_allocator.hpp"
#include "native/module.hpp"
#include "native/spectra.hpp"
#include "rebin/kernel/multinomial.hpp"

#include <numpy/random/distributions.h>

#include <cstdint>

namespace accel::native {
namespace {

using frame::Ref;

namespace line {
constexpr int def = 1;
constexpr int arrays = 2;
constexpr int bit_generator = 3;
constexpr int clip = 4;
constexpr int lock = 5;
}  // namespace line

PyObject *place_counts(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

constinit frame::Function place_counts_fn{
    description,
    names,
    "place_counts",
    line::def,
    {"counts", "edges", "new_edges", "bit_generator", "new_counts", "clip"},
    place_counts};

constexpr const frame::Routine &routine = place_counts_fn.routine();

/// The bit generator's lock (a threading.Lock), held from acquire() until
/// release() or the end of the scope.
class HeldLock {
public:
    HeldLock() = default;
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    ~HeldLock()
    {
        if (held_) {
            frame::ErrorStash pending;   // on a failed path: its error stays the one raised
            Ref ignored = Ref::steal(PyObject_CallMethodNoArgs(lock_.get(), name::release.obj));
            PyErr_Clear();
        }
    }

    /// lock.acquire() of `bit_generator.lock`; false with an exception set.
    [[nodiscard]] bool acquire(PyObject *bit_generator)
    {
        lock_ = Ref::steal(PyObject_GetAttr(bit_generator, name::lock.obj));
        if (!lock_)
            return false;
        Ref got = Ref::steal(PyObject_CallMethodNoArgs(lock_.get(), name::acquire.obj));
        if (!got)
            return false;
        held_ = true;
        return true;
    }

    /// lock.release(); false with an exception set.
    [[nodiscard]] bool release()
    {
        held_ = false;
        Ref done = Ref::steal(PyObject_CallMethodNoArgs(lock_.get(), name::release.obj));
        return static_cast<bool>(done);
    }

private:
    Ref lock_;
    bool held_ = false;
};

/// The bitgen_t of a NumPy bit generator, from its capsule; null with an
/// exception set.
bitgen_t *bitgen_of(PyObject *bit_generator)
{
    Ref capsule = Ref::steal(PyObject_GetAttr(bit_generator, name::capsule.obj));
    if (!capsule)
        return nullptr;
    // The capsule holds a pointer into the bit generator, which the caller's
    // reference keeps alive for the call.
    return static_cast<bitgen_t *>(PyCapsule_GetPointer(capsule.get(), "BitGenerator"));
}

/// Every spectrum's counts placed, drawing from `bitgen`.
void place_all(const Spectra &s, bool clip, bitgen_t *bitgen, double *new_edges_copy)
{
    binomial_t state{};   // NumPy's cache of a binomial's set-up; no draw depends on it
    auto draw = [&](std::int64_t n, double p) -> std::int64_t {
        return random_binomial(bitgen, p, n, &state);
    };
    for (std::int64_t r = 0; r < s.rows; ++r) {
        const kernel::Strided1D edges = s.edges_row(r);
        rebin::place_counts(edges, s.counts_row(r), s.old_n,
                            s.new_edges_for(edges, clip, new_edges_copy), s.new_n,
                            s.new_counts_row(r), draw);
    }
}

PyObject *place_counts(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    const auto a = place_counts_fn.bind(args, nargs, kwnames);
    if (!a)
        return frame::fail(routine, line::def);
    Spectra s;
    if (!s.acquire("place_counts", a[0], a[1], a[2], a[4]))
        return frame::fail(routine, line::arrays);
    bitgen_t *bitgen = bitgen_of(a[3]);
    if (!bitgen)
        return frame::fail(routine, line::bit_generator);
    const int clip = PyObject_IsTrue(a[5]);
    if (clip < 0)
        return frame::fail(routine, line::clip);
    frame::RawVector<double> new_edges_copy(clip ? static_cast<std::size_t>(s.new_n + 1) : 0);
    HeldLock lock;
    if (!lock.acquire(a[3]))
        return frame::fail(routine, line::lock);
    // Checked after the last thing that may run Python code (the bit
    // generator's attributes, its lock), so that the verdict holds for the
    // walk; failed, nothing is drawn.
    const bool passed = s.edges_pass();
    if (passed && s.rows > 0 && s.old_n + s.new_n >= (without_lock_from + s.rows - 1) / s.rows) {
        frame::GilRelease nogil;   // raw memory and the bit generator only
        place_all(s, clip != 0, bitgen, new_edges_copy.data());
    } else if (passed) {
        place_all(s, clip != 0, bitgen, new_edges_copy.data());
    }
    if (!lock.release())
        return frame::fail(routine, line::lock);
    return PyBool_FromLong(passed);
}

}  // namespace

constinit frame::FunctionDecl *const place_counts_decl = place_counts_fn.decl();

}  // namespace accel::native
