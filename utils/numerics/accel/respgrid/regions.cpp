// regions.cpp: calculate_regions and its computing entry.
//
// The energies come from the kernel (kernel/regions.hpp); this builds the
// list: the lower end stays the int 0, also after sorting among the floats,
// and max_value is always a new float.
#include "respgrid/regions.hpp"

#include "frame/convert.hpp"
#include "respgrid/kernel/regions.hpp"
#include "respgrid/module.hpp"

namespace accel::respgrid {
namespace {

using frame::Ref;

namespace line {
// Traceback line numbers of calculate_regions, one for each step that can fail.
constexpr int def = 69;
constexpr int E_p = 70;
constexpr int max_value = 71;
constexpr int escape_truth = 82;
constexpr int list_of_6 = 83;
constexpr int list_of_8 = 88;
}  // namespace line

// Declared ahead because calculate_regions_fn names it before its definition.
PyObject *calculate_regions(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

/// A new list: the int 0, the photopeak energies, then max_value.
Ref boundary_list(const PhotopeakEnergies &energies, double max_value)
{
    // Two slots more than the photopeak energies, for the leading 0 and for max_value; four
    // energies give the list of six, six give the list of eight.
    Ref list = Ref::steal(PyList_New(energies.count + 2));
    if (!list)
        return {};
    PyList_SET_ITEM(list.get(), 0, PyLong_FromLong(0));   // small ints never fail
    // i runs up to count inclusive, and its last turn stores max_value at index count + 1.
    for (int i = 0; i <= energies.count; ++i) {
        PyObject *item = PyFloat_FromDouble(i < energies.count ? energies.energy[i] : max_value);
        // Returning empty releases the partly filled list along with the items it already holds.
        if (!item)
            return {};
        PyList_SET_ITEM(list.get(), i + 1, item);   // steals
    }
    return list;
}

}  // namespace

namespace {
constinit frame::Function calculate_regions_fn{description,
                                               names,
                                               "calculate_regions",
                                               line::def,
                                               {"E_p", "max_value", "has_escape_peaks"},
                                               calculate_regions};
}  // namespace

constinit frame::FunctionDecl *const calculate_regions_decl = calculate_regions_fn.decl();

Ref compute_regions(double E_p, double max_value, PyObject *has_escape_peaks)
{
    const frame::Routine &routine = calculate_regions_fn.routine();
    int escape;
    // True, False and None are settled by identity; any other object goes through the truth test,
    // where a negative result means an exception is set.
    if (has_escape_peaks == Py_True)
        escape = 1;
    else if (has_escape_peaks == Py_False || has_escape_peaks == Py_None)
        escape = 0;
    else if ((escape = PyObject_IsTrue(has_escape_peaks)) < 0)
        return frame::fail(routine, line::escape_truth);

    Ref list = boundary_list(photopeak_energies(E_p, escape), max_value);
    // The failing list is reported at the line for its length, six without escape peaks and eight
    // with them.
    if (!escape && !list)
        return frame::fail(routine, line::list_of_6);
    // Only the list with escape peaks is sorted, since those peaks sit just before max_value.
    // Sorting moves the int 0 but leaves it an int.
    if (escape && (!list || PyList_Sort(list.get()) < 0))
        return frame::fail(routine, line::list_of_8);
    return list;
}

namespace {

PyObject *calculate_regions(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    const frame::Routine &routine = calculate_regions_fn.routine();
    const auto a = calculate_regions_fn.bind(args, nargs, kwnames);
    if (!a)
        return frame::fail(routine, line::def);
    double E_p, max_value;
    if (!frame::to_double(a[0], E_p))
        return frame::fail(routine, line::E_p);
    if (!frame::to_double(a[1], max_value))
        return frame::fail(routine, line::max_value);
    // Only an exact bool passes here; this failure returns without a traceback entry of its own.
    if (!frame::check_exact(a[2], &PyBool_Type, calculate_regions_fn.param_name(2)))
        return nullptr;
    Ref regions = compute_regions(E_p, max_value, a[2]);
    // compute_regions has already added the entry for its failing line, and this adds the entry of
    // the call itself.
    if (!regions)
        return frame::fail(routine, line::def);
    return regions.release();
}

}  // namespace
}  // namespace accel::respgrid
