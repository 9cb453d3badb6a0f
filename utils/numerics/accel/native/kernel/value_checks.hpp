// value_checks.hpp: one-pass checks of the values a rebinning reads: edges
// finite and strictly ascending, counts finite, variances finite and not
// negative. Each says only yes or no; the Python layer finds and names what
// is wrong when one says no.
//
// Written once over the vector vocabulary (kernel/simd.hpp), for packed
// arrays; other strides take the one-value form. A value x is finite when
// 1 > x - x (x - x is NaN for an infinity or a NaN, and every comparison with
// NaN is false). No interpreter calls.
#pragma once

#include "kernel/isa.hpp"
#include "kernel/simd.hpp"
#include "kernel/strided.hpp"

#include <cstdint>

namespace accel::native {
inline namespace ACCEL_ISA {

using kernel::Scalar;
using kernel::Wide;

namespace detail {

inline bool packed(kernel::Strided1D a)
{
    return a.stride == static_cast<std::int64_t>(sizeof(double));
}

/// Whether `test` (taking a vector type and an index, returning a mask of
/// lanes that pass) passes every lane of every element in [0, count) of a
/// packed array; the vector part stops at the first failing block.
template <typename Test>
inline bool every_lane(std::int64_t count, Test &&test)
{
    constexpr int full = (1 << Wide::lanes) - 1;
    std::int64_t i = 0;
    while (i + Wide::lanes <= count) {
        // Blocks of 1024 values, each with one exit test.
        const std::int64_t stop = count - Wide::lanes < i + 1024 ? count - Wide::lanes : i + 1024;
        int passed = full;
        for (; i <= stop; i += Wide::lanes)
            passed &= test.template operator()<Wide>(i);
        if (passed != full)
            return false;
    }
    for (; i < count; ++i)
        if (!test.template operator()<Scalar>(i))
            return false;
    return true;
}

}  // namespace detail

/// True when every value of `a` is finite.
inline bool all_finite(kernel::Strided1D a)
{
    if (!detail::packed(a)) {
        for (std::int64_t i = 0; i < a.n; ++i)
            if (!(1.0 > a[i] - a[i]))
                return false;
        return true;
    }
    return detail::every_lane(a.n, [&]<typename V>(std::int64_t i) {
        const V x = V::load(a.data + i * std::int64_t{sizeof(double)});
        return greater_mask(V::splat(1.0), x - x);
    });
}

/// True when every value of `a` is finite and not below 0.
inline bool all_finite_non_negative(kernel::Strided1D a)
{
    if (!detail::packed(a)) {
        for (std::int64_t i = 0; i < a.n; ++i)
            if (!(1.0 > a[i] - a[i]) || 0.0 > a[i])
                return false;
        return true;
    }
    constexpr int full = (1 << Wide::lanes) - 1;
    return detail::every_lane(a.n, [&]<typename V>(std::int64_t i) {
        const V x = V::load(a.data + i * std::int64_t{sizeof(double)});
        const int all = V::lanes == 1 ? 1 : full;
        return greater_mask(V::splat(1.0), x - x) & (all ^ greater_mask(V::splat(0.0), x));
    });
}

/// True when `edges` holds at least one value, all finite and strictly
/// ascending. Ascending values lie between the first and the last, so only
/// those two need the test of finiteness; a NaN fails the comparison with a
/// neighbour.
inline bool finite_strictly_ascending(kernel::Strided1D edges)
{
    if (edges.n < 1 || !(1.0 > edges[0] - edges[0]) ||
        !(1.0 > edges[edges.n - 1] - edges[edges.n - 1]))
        return false;
    if (!detail::packed(edges)) {
        for (std::int64_t i = 0; i + 1 < edges.n; ++i)
            if (!(edges[i + 1] > edges[i]))
                return false;
        return true;
    }
    constexpr auto item = std::int64_t{sizeof(double)};
    return detail::every_lane(edges.n - 1, [&]<typename V>(std::int64_t i) {
        return greater_mask(V::load(edges.data + (i + 1) * item), V::load(edges.data + i * item));
    });
}

}  // namespace ACCEL_ISA
}  // namespace accel::native
