// native_rows.cpp: when a response row may be built without NumPy.
#include "respgrid/numpy/api.hpp"
#include "respgrid/numpy/native_rows.hpp"
#include "respgrid/numpy/own.hpp"
#include "respgrid/numpy/shortcuts.hpp"

#include "respgrid/kernel/pairwise_sum.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace accel::respgrid::numpy {
namespace {

using frame::Ref;

/// What a row's calls reach in NumPy's namespace: the functions the module
/// calls, and those that np.sum, np.max and np.nansum call through it.
constexpr const char *row_call_names[] = {
    "sum", "max",   "nansum",     "asarray", "float64", "add",
    "maximum", "_NoValue", "asanyarray", "isnan", "array", "copyto",
};
constexpr std::size_t row_calls = std::size(row_call_names);

struct RowCall {
    PyObject *name;       // interned
    PyObject *original;   // strong
};
RowCall captured[row_calls];

enum class Sums { differ, whole, chunked };
Sums sums = Sums::differ;
std::int64_t import_chunk = 0;   // np.getbufsize() at import
PyObject *geterr = nullptr;      // NumPy's own np.geterr and np.getbufsize, captured at import
PyObject *getbufsize = nullptr;

/// Deterministic probe values of both signs over sixty binary orders of
/// magnitude, so that every change of summation order shows.
struct ProbeValues {
    std::uint64_t state = 0x9E3779B97F4A7C15u;

    double next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // sign, binary exponent -30 .. 30 and 52 bits of mantissa, as bits
        const std::uint64_t sign = (state & 1) << 63;
        const std::uint64_t exponent = 1023 - 30 + state % 61;
        const std::uint64_t bits = sign | exponent << 52 | (state >> 12);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

enum class Probe { sum, nansum };

/// Fills a vector of n values at `stride` elements apart (NaN at every
/// seventh for np.nansum, -0.0 throughout when `zeros`) and compares NumPy's
/// result with the kernel's (taking `chunk` values at a time) bit for bit.
/// 1 equal, 0 different, -1 with an exception set.
int compare(ProbeValues &values, std::int64_t n, std::int64_t stride, Probe probe, bool zeros,
            std::int64_t chunk)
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
    const double native =
        probe == Probe::sum ? numpy_sum(strided, chunk) : numpy_nansum(strided, chunk);
    return std::memcmp(&native, &numpy_result, sizeof native) == 0;
}

/// 1 when every probe agrees, 0 when one does not, -1 with an exception set.
int compare_all(std::int64_t chunk)
{
    ProbeValues values;
    constexpr std::int64_t long_lengths[] = {511,  512,  513,   1000,  1023,  1024,  1031,
                                             4095, 4096, 4103,  8191,  8192,  8193,  16383,
                                             16384, 16391, 24583, 65541};
    for (const Probe probe : {Probe::sum, Probe::nansum})
        for (const std::int64_t stride : {1, 2, 3}) {
            for (std::int64_t n = 0; n <= (stride == 1 ? 300 : 140); ++n)
                if (const int same = compare(values, n, stride, probe, false, chunk); same != 1)
                    return same;
            for (const std::int64_t n : long_lengths)
                if (const int same = compare(values, n, stride, probe, false, chunk); same != 1)
                    return same;
            for (std::int64_t n = 1; n <= 20; ++n)   // the sign of a sum of zeros
                if (const int same = compare(values, n, stride, probe, true, chunk); same != 1)
                    return same;
        }
    return 1;
}

}  // namespace

bool capture_row_calls(PyObject *numpy_module)
{
    PyObject *own_geterr = PyObject_GetAttrString(numpy_module, "geterr");
    if (!own_geterr)
        return false;
    Py_XSETREF(geterr, own_geterr);
    PyObject *own_getbufsize = PyObject_GetAttrString(numpy_module, "getbufsize");
    if (!own_getbufsize)
        return false;
    Py_XSETREF(getbufsize, own_getbufsize);
    for (std::size_t i = 0; i < row_calls; ++i) {
        if (!captured[i].name &&
            !(captured[i].name = PyUnicode_InternFromString(row_call_names[i])))
            return false;
        PyObject *value = PyObject_GetAttr(numpy_module, captured[i].name);
        if (!value)
            return false;
        Py_XSETREF(captured[i].original, value);
    }
    return true;
}

namespace {

/// np.getbufsize() as a positive count, or 0 (no exception set) when it is
/// anything else.
std::int64_t buffer_size()
{
    Ref size = Ref::steal(PyObject_CallNoArgs(getbufsize));
    const long long count = size && PyLong_Check(size.get()) ? PyLong_AsLongLong(size.get()) : 0;
    PyErr_Clear();
    return count > 0 ? count : 0;
}

}  // namespace

bool check_native_sums()
{
    sums = Sums::differ;
    const char *forced = std::getenv("ACCEL_RESPGRID_ROWS");
    if (forced && std::strcmp(forced, "numpy") == 0)
        return true;
    import_chunk = buffer_size();
    int same = compare_all(0);
    Sums found = Sums::whole;
    if (same == 0 && import_chunk > 0) {
        same = compare_all(import_chunk);
        found = Sums::chunked;
    }
    if (same < 0) {
        // The interpreter's own trouble propagates; anything NumPy raised
        // only means that its sums are not the kernel's.
        if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError))
            return false;
        PyErr_Clear();
    }
    if (same == 1)
        sums = found;
    return true;
}

bool native_sums(std::int64_t &chunk)
{
    chunk = 0;
    if (sums == Sums::whole)
        return true;
    // NumPy's buffer size can be changed at any time (np.setbufsize); the
    // chunks were checked at the size it had at import.
    if (sums == Sums::chunked && buffer_size() == import_chunk) {
        chunk = import_chunk;
        return true;
    }
    return false;
}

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

bool row_calls_are_own(PyObject *np)
{
    if (np != originals.numpy)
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
