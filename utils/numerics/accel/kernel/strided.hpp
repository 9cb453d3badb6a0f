// strided.hpp: raw strided windows that kernels read and write.
//
// Free of interpreter types: a kernel that takes these runs without the
// interpreter lock; the frame hands its accepted buffers to kernels as these.
// Strides are in bytes, as the buffer gives them, and may be negative or
// larger than an element. Buffers need not be aligned (a float64
// array read from a file after a header of odd length is not), so every
// element goes through std::memcpy, which is defined at any address and
// compiles to the same single move as a plain load or store.
#pragma once

#include "kernel/isa.hpp"

#include <cstdint>
#include <cstring>

namespace accel::kernel {
inline namespace ACCEL_ISA {

/// The T (a double, a vector of them) at `p`, whatever its alignment.
template <typename T>
inline T load_at(const void *p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

/// Writes `value` at `p`, whatever its alignment.
template <typename T>
inline void store_at(void *p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

inline double load_double(const char *p)
{
    return load_at<double>(p);
}

inline void store_double(char *p, double value)
{
    store_at(p, value);
}

/// A read-only one-dimensional window of doubles.
struct Strided1D {
    const char *data;
    std::int64_t n;
    std::int64_t stride;

    double operator[](std::int64_t i) const { return load_double(data + i * stride); }
};

/// A writable one-dimensional window of doubles.
struct MutStrided1D {
    char *data;
    std::int64_t n;
    std::int64_t stride;

    double operator[](std::int64_t i) const { return load_double(data + i * stride); }
    void store(std::int64_t i, double value) const { store_double(data + i * stride, value); }
    operator Strided1D() const { return {data, n, stride}; }
};

/// Doubles stored one after another, at any alignment: a window whose stride
/// is known to be one element, so that indexing is a shift.
struct Packed1D {
    const char *data;

    const char *at(std::int64_t i) const { return data + i * std::int64_t{sizeof(double)}; }
    double operator[](std::int64_t i) const { return load_double(at(i)); }
};

/// The writable counterpart of Packed1D.
struct MutPacked1D {
    char *data;

    char *at(std::int64_t i) const { return data + i * std::int64_t{sizeof(double)}; }
    double operator[](std::int64_t i) const { return load_double(at(i)); }
    void store(std::int64_t i, double value) const { store_double(at(i), value); }
};

}  // namespace ACCEL_ISA
}  // namespace accel::kernel
