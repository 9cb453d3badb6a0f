// native_rows.cpp: when a response row may be built without NumPy.
#include "respgrid/numpy/api.hpp"
#include "respgrid/numpy/native_rows.hpp"
#include "respgrid/numpy/assumptions.hpp"
#include "respgrid/numpy/own.hpp"
#include "respgrid/numpy/shortcuts.hpp"

#include "kernel/fp_status.hpp"
#include "respgrid/kernel/pairwise_sum.hpp"
#include "respgrid/kernel/probe_values.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace accel::respgrid::numpy {
namespace {

using frame::Ref;

constexpr std::size_t row_calls = std::size(assumed::row_call_names);

struct RowCall {
    PyObject *name;       // interned
    PyObject *original;   // strong
};
RowCall captured[row_calls];

PyObject *geterr = nullptr;        // NumPy's own np.geterr, captured at import
PyObject *version = nullptr;       // numpy.__version__
// The context variable holding NumPy's settings object (null where NumPy has
// none under the name looked for: then the settings are asked for every row).
PyObject *settings_variable = nullptr;

enum class Sums { unchecked, checking, match, differ };
Sums sums = Sums::unchecked;

enum class Probe { sum, nansum };

/// Fills a vector of n values at `stride` elements apart (NaN at every
/// seventh for np.nansum, -0.0 throughout when `zeros`) and compares NumPy's
/// result with the kernel's bit for bit. 1 equal, 0 different, -1 with an
/// exception set.
int compare(ProbeValues &values, std::int64_t n, std::int64_t stride, Probe probe, bool zeros)
{
    Ref base = new_array(n * stride, Element::float64);
    if (!base)
        return -1;
    auto *data = static_cast<double *>(data_of(base.get()));
    for (std::int64_t i = 0; i < n * stride; ++i)
        data[i] = zeros ? -0.0 : probe == Probe::nansum && i % 7 == 3 ? std::nan("") : values.next();
    Ref step = Ref::steal(PyLong_FromLongLong(stride));
    Ref every = step ? Ref::steal(PySlice_New(nullptr, nullptr, step.get())) : Ref{};
    Ref vector = every ? Ref::steal(PyObject_GetItem(base.get(), every.get())) : Ref{};
    if (!vector)
        return -1;
    PyObject *function = probe == Probe::sum ? originals.add_reduce : originals.nansum;
    Ref result = Ref::steal(PyObject_CallOneArg(function, vector.get()));
    if (!result)
        return -1;
    const double numpy_result = PyFloat_AsDouble(result.get());
    if (numpy_result == -1.0 && PyErr_Occurred())
        return -1;
    const kernel::Strided1D strided{reinterpret_cast<const char *>(data), n,
                                    stride * std::int64_t{sizeof(double)}};
    const double native = probe == Probe::sum ? numpy_sum(strided) : numpy_nansum(strided);
    return std::memcmp(&native, &numpy_result, sizeof native) == 0;
}

/// Whether the running NumPy is one that sums a whole vector pairwise.
/// -1 with an exception set.
int recent_enough()
{
    const char *text = version && PyUnicode_Check(version) ? PyUnicode_AsUTF8(version) : nullptr;
    if (!text)
        return PyErr_Occurred() ? -1 : 0;
    // "major.minor..." read by hand: sscanf is a newer symbol of the C
    // library, which would raise the wheel's platform tag.
    int major = 0, minor = 0;
    const char *c = text;
    for (; *c >= '0' && *c <= '9'; ++c)
        major = major * 10 + (*c - '0');
    if (c == text || *c++ != '.' || *c < '0' || *c > '9')
        return 0;
    for (; *c >= '0' && *c <= '9'; ++c)
        minor = minor * 10 + (*c - '0');
    const int *first = assumed::first_version;
    return major > first[0] || (major == first[0] && minor >= first[1]);
}

/// 1 when every probe agrees, 0 when one does not, -1 with an exception set.
int compare_all()
{
    if (const int recent = recent_enough(); recent != 1)
        return recent;
    ProbeValues values;
    for (const Probe probe : {Probe::sum, Probe::nansum})
        for (const std::int64_t stride : assumed::probe_strides) {
            for (const std::int64_t n : assumed::probe_lengths)
                if (const int same = compare(values, n, stride, probe, false); same != 1)
                    return same;
            for (std::int64_t n = 1; n <= 9; ++n)   // the sign of a sum of zeros
                if (const int same = compare(values, n, stride, probe, true); same != 1)
                    return same;
        }
    return 1;
}

/// Whether np.errstate ignores underflow in the calling thread (NumPy's
/// default): then an underflow in a native row is nothing NumPy would act on.
bool underflow_ignored()
{
    Ref modes = Ref::steal(PyObject_CallNoArgs(geterr));
    PyObject *found = nullptr;
    const bool has_mode = modes && PyDict_GetItemStringRef(modes.get(), "under", &found) > 0;
    Ref mode = Ref::steal(found);
    const bool ignored = has_mode && PyUnicode_Check(mode.get()) &&
                         PyUnicode_CompareWithASCIIString(mode.get(), "ignore") == 0;
    PyErr_Clear();   // when in doubt, an underflow counts
    return ignored;
}

/// NumPy's settings object in the calling thread, or null (no exception
/// set) where it cannot be read.
Ref current_settings()
{
    PyObject *value = nullptr;
    if (!settings_variable || PyContextVar_Get(settings_variable, nullptr, &value) < 0) {
        PyErr_Clear();
        return {};
    }
    return Ref::steal(value);
}

/// An attribute that NumPy may lack under this name: a new reference, or
/// null, with no exception set, where it does.
Ref optional_attribute(const char *module, const char *name)
{
    Ref found = Ref::steal(PyImport_ImportModule(module));
    if (found)
        found = Ref::steal(PyObject_GetAttrString(found.get(), name));
    if (!found && (PyErr_ExceptionMatches(PyExc_ImportError) ||
                   PyErr_ExceptionMatches(PyExc_AttributeError)))
        PyErr_Clear();
    return found;
}

}  // namespace

bool capture_row_calls(PyObject *numpy_module)
{
    PyObject *own_geterr = PyObject_GetAttrString(numpy_module, "geterr");
    if (!own_geterr)
        return false;
    Py_XSETREF(geterr, own_geterr);
    PyObject *own_version = PyObject_GetAttrString(numpy_module, "__version__");
    if (!own_version)
        return false;
    Py_XSETREF(version, own_version);
    Ref variable = optional_attribute(assumed::settings_module, assumed::settings_variable);
    if (!variable && PyErr_Occurred())
        return false;
    Py_XSETREF(settings_variable,
               variable && PyContextVar_CheckExact(variable.get()) ? variable.release() : nullptr);
    for (std::size_t i = 0; i < row_calls; ++i) {
        if (!captured[i].name &&
            !(captured[i].name = PyUnicode_InternFromString(assumed::row_call_names[i])))
            return false;
        PyObject *value = PyObject_GetAttr(numpy_module, captured[i].name);
        if (!value)
            return false;
        Py_XSETREF(captured[i].original, value);
    }
    sums = Sums::unchecked;   // checked again for the NumPy of this import
    return true;
}

int sums_match()
{
    if (sums == Sums::match || sums == Sums::differ || sums == Sums::checking)
        return sums == Sums::match;
    // NumPy's calls may let other threads run: they find the check under
    // way and build their rows through NumPy meanwhile.
    sums = Sums::checking;
    const int same = compare_all();
    if (same < 0) {
        sums = Sums::unchecked;
        // The interpreter's own trouble propagates; anything NumPy raised
        // only means that its sums are not the kernel's.
        if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError))
            return -1;
        PyErr_Clear();
    }
    sums = same == 1 ? Sums::match : Sums::differ;
    return same == 1;
}

bool RowSettings::take(bool &asked)
{
    Ref current = current_settings();
    asked = !(taken_ && current && current.get() == seen_.get());
    if (!asked)
        return false;
    const int acted_on = kernel::FpExceptions::acted_on(underflow_ignored()).flags;
    const bool changed = !taken_ || acted_on != acted_on_;
    taken_ = true;
    acted_on_ = acted_on;
    seen_ = std::move(current);
    return changed;
}

bool writable(PyObject *array)
{
    return PyArray_ISWRITEABLE(reinterpret_cast<PyArrayObject *>(array));
}

bool row_calls_are_own(PyObject *np)
{
    if (np != originals.numpy || Py_TYPE(np) != &PyModule_Type)
        return false;
    PyObject *names = PyModule_GetDict(np);   // borrowed; np is NumPy's module
    for (const RowCall &call : captured) {
        PyObject *value = PyDict_GetItemWithError(names, call.name);   // borrowed
        if (value != call.original) {
            PyErr_Clear();   // a lookup of an interned str in a module's dict
            return false;
        }
    }
    return true;
}

}  // namespace accel::respgrid::numpy
