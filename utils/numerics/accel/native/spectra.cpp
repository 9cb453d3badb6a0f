// spectra.cpp: acquiring the arrays of a rebinning of many spectra.
#include "native/spectra.hpp"

#include "native/kernel/value_checks.hpp"

namespace accel::native {

bool Spectra::acquire(const char *function, PyObject *counts_obj, PyObject *edges_obj,
                      PyObject *new_edges_obj, PyObject *new_counts_obj)
{
    // Only the three input arrays are refused here when None; the results buffer is left to its
    // own acquire below.
    if (counts_obj == Py_None || edges_obj == Py_None || new_edges_obj == Py_None) {
        PyErr_Format(PyExc_TypeError, "%s: counts, edges and new_edges must be arrays",
                     function);
        return false;
    }
    // The arrays are acquired in order and the chain stops at the first refusal, so later arrays
    // are then not acquired.
    if (!counts.acquire(counts_obj, 2) || !edges.acquire(edges_obj, 2) ||
        !new_edges.acquire(new_edges_obj, 1) ||
        !frame::acquire_view(new_counts_obj, 1, frame::double_element, new_counts))
        return false;
    rows = counts.extent(0);
    old_n = counts.extent(1);
    new_n = new_edges.extent(0) - 1;
    const std::int64_t edge_rows = edges.extent(0);
    // Dividing before multiplying keeps rows * new_n from overflowing; the comparison on the next
    // line runs only after this test. Example: counts (3, 100), edges (1, 101) shared, 51 new
    // edges give new_n 50 and need 150 results.
    if (new_n < 1 || rows > PY_SSIZE_T_MAX / new_n || (edge_rows != rows && edge_rows != 1) ||
        edges.extent(1) != old_n + 1 || new_counts.length() != rows * new_n) {
        PyErr_Format(PyExc_ValueError,
                     "%s: counts (%lld, %lld), edges (%lld, %lld), %lld new edges and %zd "
                     "results do not fit together",
                     function, static_cast<long long>(rows), static_cast<long long>(old_n),
                     static_cast<long long>(edge_rows), static_cast<long long>(edges.extent(1)),
                     static_cast<long long>(new_n + 1), new_counts.length());
        return false;
    }
    return true;
}

bool Spectra::edges_pass() const
{
    if (!finite_strictly_ascending(new_edges.as_1d()))
        return false;
    // With shared edges every row reads row 0, so it is checked once.
    for (std::int64_t r = 0; r < rows; ++r)
        if ((r == 0 || !shared_edges()) && !finite_strictly_ascending(edges_row(r)))
            return false;
    return true;
}

bool Spectra::reaches_outside(kernel::Strided1D edges) const
{
    const kernel::Strided1D given = new_edges.as_1d();
    // Only the end edges are compared, since edges_pass found them ascending; a NaN end compares
    // false and does not count as outside.
    return edges[0] < given[0] || edges[old_n] > given[new_n];
}

kernel::Strided1D Spectra::new_edges_for(kernel::Strided1D edges, bool clip, double *copy) const
{
    const kernel::Strided1D given = new_edges.as_1d();
    const double first = edges[0], last = edges[old_n];
    const double lowest = given[0], highest = given[new_n];
    if (!clip || !(first < lowest || last > highest))
        return given;
    for (std::int64_t k = 0; k <= new_n; ++k)
        copy[k] = given[k];
    // Example: new edges [0, 1, 2] and spectrum edges from -0.5 to 2.5 give the copy [-0.5, 1,
    // 2.5].
    copy[0] = first < lowest ? first : lowest;
    copy[new_n] = last > highest ? last : highest;
    // The view points into `copy`, so it is valid only while the caller keeps that buffer.
    return {reinterpret_cast<const char *>(copy), new_n + 1, sizeof(double)};
}

}  // namespace accel::native
