// variants.cpp: which instruction-set variant runs. The only reader of the
// private switch ACCEL_ISA.
#include "kernel/variants.hpp"

#include <cstdlib>
#include <cstring>

namespace accel::kernel {
namespace {

// On x86 the processor itself is asked about SSE4.1 and AVX2, and any other variant, baseline,
// counts as present; on other platforms only baseline does.
bool processor_has(Isa isa)
{
#if defined(__x86_64__) || defined(__i386__)
    switch (isa) {
    case Isa::sse41: return __builtin_cpu_supports("sse4.1");
    case Isa::avx2: return __builtin_cpu_supports("avx2");
    default: return true;
    }
#else
    return isa == Isa::baseline;
#endif
}

}  // namespace

const char *isa_name(Isa isa)
{
    switch (isa) {
    case Isa::sse41: return "sse41";
    case Isa::avx2: return "avx2";
    default: return "baseline";
    }
}

std::size_t chosen_variant(std::span<const Isa> built)
{
    // Static, so ACCEL_ISA is read once per process, and later changes to the environment have no
    // effect on the choice.
    static const char *const forced = std::getenv("ACCEL_ISA");
    std::size_t widest = 0;
    // Because `built` runs narrowest first, the last position the processor has is the widest; it
    // stays 0 when none of the wider ones is present.
    for (std::size_t i = 0; i < built.size(); ++i)
        if (processor_has(built[i]))
            widest = i;
    if (forced && std::strcmp(forced, "none") == 0)
        return no_variant;
    // A forced name is honoured only up to the widest position and only if the processor has it.
    // With built {baseline, avx2}, ACCEL_ISA=baseline gives 0, while an unknown name gives the
    // widest.
    if (forced)
        for (std::size_t i = 0; i <= widest; ++i)
            if (std::strcmp(forced, isa_name(built[i])) == 0 && processor_has(built[i]))
                return i;
    return widest;
}

const char *chosen_variant_name(std::span<const Isa> built)
{
    const std::size_t chosen = chosen_variant(built);
    return chosen == no_variant ? "none" : isa_name(built[chosen]);
}

}  // namespace accel::kernel
