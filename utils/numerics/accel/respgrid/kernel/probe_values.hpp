// probe_values.hpp: the values of the vectors on which NumPy's sums are
// checked against the kernel's (numpy/native_rows.cpp, before the first
// native row; tests/native/kernel_tests.cpp, against sums recorded from
// NumPy). Deterministic, of both signs and over sixty binary orders of
// magnitude, so that every change of summation order shows. No interpreter
// calls.
#pragma once

#include <cstdint>
#include <cstring>

namespace accel::respgrid {

/// xorshift64: sign, binary exponent -30 .. 30 and 52 bits of mantissa.
struct ProbeValues {
    std::uint64_t state = 0x9E3779B97F4A7C15u;

    double next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const std::uint64_t sign = (state & 1) << 63;
        const std::uint64_t exponent = 1023 - 30 + state % 61;
        const std::uint64_t bits = sign | exponent << 52 | (state >> 12);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

}  // namespace accel::respgrid
