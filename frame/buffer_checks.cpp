// buffer_checks.cpp: checks and layout shared by ndarray buffers and views.
#include "frame/buffer_checks.hpp"

#include "frame/format_check.hpp"

#include <cstdint>

namespace accel::frame {

bool check_buffer(const Py_buffer &buffer, int ndim, const ElementType &element,
                  ItemSizeMessage sizes)
{
    if (buffer.ndim != ndim) {
        PyErr_Format(PyExc_ValueError,
                     "Buffer has wrong number of dimensions (expected %d, got %d)", ndim,
                     buffer.ndim);
        return false;
    }
    if (!check_format(buffer.format, element))
        return false;
    constexpr Py_ssize_t size = 8;
    if (buffer.itemsize != size) {
        const char *plural = buffer.itemsize > 1 ? "s" : "";
        if (sizes == ItemSizeMessage::signed_sizes)
            PyErr_Format(PyExc_ValueError,
                         "Item size of buffer (%zd byte%s) does not match size of '%s' "
                         "(%zd byte%s)",
                         buffer.itemsize, plural, element.name, size, "s");
        else
            PyErr_Format(PyExc_ValueError,
                         "Item size of buffer (%zu byte%s) does not match size of '%s' "
                         "(%zu byte%s)",
                         static_cast<size_t>(buffer.itemsize), plural, element.name,
                         static_cast<size_t>(size), "s");
        return false;
    }
    return true;
}

bool check_direct(const Py_buffer &buffer)
{
    if (!buffer.suboffsets || buffer.len <= 0)
        return true;
    for (int d = 0; d < buffer.ndim; ++d) {
        // As Layout::read takes it: one dimension without a shape holds
        // len / itemsize elements.
        const Py_ssize_t extent = buffer.shape         ? buffer.shape[d]
                                  : buffer.ndim == 1 ? buffer.len / buffer.itemsize
                                                      : 0;
        if (extent > 1 && !buffer.strides) {
            PyErr_SetString(PyExc_ValueError, "Buffer exposes suboffsets but no strides");
            return false;
        }
        if (buffer.suboffsets[d] >= 0) {
            PyErr_Format(PyExc_ValueError,
                         "Buffer not compatible with direct access in dimension %d.", d);
            return false;
        }
    }
    return true;
}

namespace {

bool refuse_layout(const char *message, int dim)
{
    PyErr_Format(PyExc_ValueError, message, dim);
    return false;
}

/// |a| as an unsigned number, also for the most negative value.
std::uint64_t magnitude(Py_ssize_t a)
{
    return a < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(a)
                 : static_cast<std::uint64_t>(a);
}

}  // namespace

bool Layout::read(const Py_buffer &buffer)
{
    const int ndim = buffer.ndim;
    if (buffer.shape) {
        for (int d = 0; d < ndim; ++d)
            shape[d] = buffer.shape[d];
    } else if (ndim == 1) {
        shape[0] = buffer.len / buffer.itemsize;
    } else if (ndim > 1) {
        PyErr_SetString(PyExc_ValueError, "Buffer has no shape");
        return false;
    }
    // Every extent and stride is checked before any arithmetic on it: the
    // element count times the item size, and the distance from the first
    // element to the last along each dimension, must be byte counts that fit
    // a Py_ssize_t. Kernels then index with plain arithmetic.
    Py_ssize_t bytes = buffer.itemsize;
    for (int d = ndim - 1; d >= 0; --d) {
        if (shape[d] < 0)
            return refuse_layout("Buffer has a negative extent in dimension %d", d);
        if (__builtin_mul_overflow(bytes, shape[d], &bytes))
            return refuse_layout("Buffer is too large: its extents overflow at dimension %d",
                                 d);
    }
    if (buffer.strides) {
        for (int d = 0; d < ndim; ++d)
            strides[d] = buffer.strides[d];
    } else {
        Py_ssize_t step = buffer.itemsize;   // cannot overflow: bounded by `bytes`
        for (int d = ndim - 1; d >= 0; --d) {
            strides[d] = step;
            step *= shape[d];
        }
    }
    // The byte offsets of all elements from the first lie between the sums
    // of the negative and of the positive spans of the dimensions.
    std::uint64_t forward = 0, backward = 0;
    constexpr auto most = static_cast<std::uint64_t>(PY_SSIZE_T_MAX);
    for (int d = 0; d < ndim; ++d) {
        if (shape[d] < 2)
            continue;
        const auto last = static_cast<std::uint64_t>(shape[d] - 1);
        if (magnitude(strides[d]) > most / last)
            return refuse_layout("Buffer is too large: its strides overflow at dimension %d", d);
        std::uint64_t &side = strides[d] < 0 ? backward : forward;
        side += magnitude(strides[d]) * last;
        if (side > most)
            return refuse_layout("Buffer is too large: its strides overflow at dimension %d", d);
    }
    return true;
}

}  // namespace accel::frame
