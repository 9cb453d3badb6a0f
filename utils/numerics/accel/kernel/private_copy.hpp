// private_copy.hpp: private copies of a caller's values, for stretches
// without the interpreter lock.
//
// A caller's buffer stays acquired while a kernel reads it, but its values
// may change at any moment: another thread writes them, or Python code run
// between two stretches (a NumPy call, a finaliser) does. What a stretch
// decides from values (that they ascend, where a search stops) therefore
// holds only for values that nothing else can write: a private copy, taken
// afresh when the caller's values differ from it. With nobody writing, the
// copy is exactly what the caller's buffer holds at that moment. No
// interpreter calls.
#pragma once

#include "kernel/isa.hpp"
#include "kernel/strided.hpp"

#include <cstdint>
#include <cstring>

namespace accel::kernel {
inline namespace ACCEL_ISA {

/// Makes copy[0 .. a.n) hold the values of `a`, bit for bit; true when it
/// did not already (a comparison, and a copy only where they differ).
inline bool refresh_copy(Strided1D a, double *copy)
{
    constexpr auto item = static_cast<std::int64_t>(sizeof(double));
    if (a.n <= 0)
        return false;
    if (a.stride == item) {
        const auto bytes = static_cast<std::size_t>(a.n) * sizeof(double);
        if (std::memcmp(copy, a.data, bytes) == 0)
            return false;
        // memmove: the C library's memcpy of a run-time size is a newer
        // symbol, which would raise the wheel's platform tag.
        std::memmove(copy, a.data, bytes);
        return true;
    }
    std::int64_t i = 0;
    for (; i < a.n; ++i) {
        const double value = a[i];
        if (std::memcmp(&value, copy + i, sizeof value) != 0)
            break;
    }
    if (i == a.n)
        return false;
    for (; i < a.n; ++i)
        copy[i] = a[i];
    return true;
}

}  // namespace ACCEL_ISA
}  // namespace accel::kernel
