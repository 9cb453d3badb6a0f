// variants.hpp: the instruction-set variants of the kernels of every module,
// and the one switch that forces one.
//
// A kernel with variants is compiled once per instruction set, each time in
// a namespace of its own (isa.hpp), into a table of functions; a module holds
// one table per variant it was built with, in the order of `built` below, and
// runs the one chosen_variant names: the widest the processor has, chosen
// once per process. The private switch ACCEL_ISA, read in variants.cpp
// alone, is for tests: ACCEL_ISA=<name> forces a narrower variant, and
// ACCEL_ISA=none runs no variant at all, so that every response row goes
// through the NumPy calls and every rebinning takes the general sweep. Every
// choice gives the same results. No interpreter calls.
#pragma once

#include <cstddef>
#include <span>

namespace accel::kernel {

/// The instruction sets kernels are built for; baseline is the platform's
/// own (SSE2 on x86-64).
enum class Isa { baseline, sse41, avx2 };

const char *isa_name(Isa isa);

/// The variants each module is built with, narrowest first: the native rows
/// of respgrid and the lane walk of rebin. CMake defines the markers where
/// the compiler can target the instruction set.
inline constexpr Isa respgrid_variants[] = {
    Isa::baseline,
#if defined(ACCEL_BUILT_AVX2)
    Isa::avx2,
#endif
};
inline constexpr Isa rebin_variants[] = {
    Isa::baseline,
#if defined(ACCEL_BUILT_SSE41)
    Isa::sse41,
#endif
};

/// chosen_variant's answer under ACCEL_ISA=none.
inline constexpr std::size_t no_variant = static_cast<std::size_t>(-1);

/// The position in `built` of the variant to run: the widest this processor
/// has, unless ACCEL_ISA names another one of `built` that it has; or
/// no_variant under ACCEL_ISA=none.
std::size_t chosen_variant(std::span<const Isa> built);

/// The entry of `table` (one per variant of `built`, in its order) for the
/// variant chosen among `built`, or null under ACCEL_ISA=none.
template <class Entry, std::size_t N, std::size_t M>
const Entry *chosen_entry(const Entry (&table)[N], const Isa (&built)[M])
{
    static_assert(N == M, "one entry per variant built");
    const std::size_t chosen = chosen_variant(built);
    return chosen == no_variant ? nullptr : &table[chosen];
}

/// The name of the variant chosen among `built` ("none" for no_variant).
const char *chosen_variant_name(std::span<const Isa> built);

}  // namespace accel::kernel
